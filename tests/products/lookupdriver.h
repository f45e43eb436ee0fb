#pragma once
// Drives the next generic lookup dialog a window opens, as a user would.
#include "lookup/upesqsimplesgeral.h"
#include "whenmodal.h"
#include <QAbstractItemModel>
#include <QApplication>
#include <QLineEdit>
#include <QTableView>
#include <QTest>
#include <QStringList>

struct LookupDriver
{
    bool seen = false;          // a dialog came up
    QString opening;            // its opening statement
    QString statement;          // the statement of the search
    QStringList shown;          // the rows the search showed

    // Searches `typed` and chooses the row showing `choose`; an empty `choose` presses Esc. The answer
    // waits for the next lookup dialog until one comes, the next answer replaces it or the driver goes.
    void answerNext(const QString &typed, const QString &choose)
    {
        seen = false;
        m_answer = WhenModal::of<TFPesqSimplesGeral>([this, typed, choose](TFPesqSimplesGeral *dlg) {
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

private:
    WhenModal m_answer; // declared last: it goes first, before the results its action writes
};
