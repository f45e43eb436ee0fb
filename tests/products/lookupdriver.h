#pragma once
// Drives the next generic lookup dialog a window opens, as a user would.
#include "lookup/upesqsimplesgeral.h"
#include <QAbstractItemModel>
#include <QApplication>
#include <QLineEdit>
#include <QTableView>
#include <QTest>
#include <QStringList>
#include <QTimer>

struct LookupDriver
{
    bool seen = false;          // a dialog came up
    QString opening;            // its opening statement
    QString statement;          // the statement of the search
    QStringList shown;          // the rows the search showed

    // Searches `typed` and chooses the row showing `choose`; an empty `choose` presses Esc.
    void answerNext(const QString &typed, const QString &choose)
    {
        seen = false;
        QTimer::singleShot(0, [this, typed, choose] {
            auto *dlg = qobject_cast<TFPesqSimplesGeral *>(QApplication::activeModalWidget());
            if (!dlg)
                return;
            seen = true;
            opening = dlg->CdsPesquisaLocal->commandText();
            if (choose.isEmpty()) {
                QTest::keyClick(dlg->EdPesquisa, Qt::Key_Escape);
                return;
            }
            dlg->EdPesquisa->setText(typed);
            QTest::keyClick(dlg->EdPesquisa, Qt::Key_Return);
            statement = dlg->CdsPesquisaLocal->commandText();
            QAbstractItemModel *m = dlg->DBGrid1->model();
            shown.clear();
            for (int r = 0; r < m->rowCount(); ++r)
                shown << m->index(r, 0).data().toString();
            for (int r = 0; r < m->rowCount(); ++r) {
                if (m->index(r, 0).data().toString() == choose) {
                    dlg->DBGrid1->setCurrentIndex(m->index(r, 0));
                    QTest::keyClick(dlg->DBGrid1, Qt::Key_Return);
                    return;
                }
            }
            dlg->reject();
        });
    }
};
