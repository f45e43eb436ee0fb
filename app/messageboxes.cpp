/*
 * Presents the message seam's texts as modal QMessageBox dialogs, looking up the parent window
 * anew for each box. Install registers one Boxes object as the presenter.
 */
#include "app/messageboxes.h"
#include "app/messages.h"
#include <QApplication>
#include <QMessageBox>

namespace {
QWidget *parentWindow()
{
    // An open modal dialog comes first, so that the box lies over it; null is possible and gives a
    // box without a parent.
    QWidget *w = QApplication::activeModalWidget();
    return w ? w : QApplication::activeWindow();
}

class Boxes : public MessageSink
{
public:
    void error(const QString &text) override
    {
        QMessageBox::critical(parentWindow(), QApplication::applicationName(), text);
    }
    void information(const QString &text) override
    {
        QMessageBox::information(parentWindow(), QApplication::applicationName(), text);
    }
    bool question(const QString &text) override
    {
        return QMessageBox::question(parentWindow(), QStringLiteral("Atenção"), text,
                                     QMessageBox::Yes | QMessageBox::No, QMessageBox::No)
            == QMessageBox::Yes;
    }
};
}

namespace MessageBoxes {
void Install()
{
    // Static because the seam keeps only the pointer.
    static Boxes boxes;
    Messages::installPresenter(&boxes);
}
}
