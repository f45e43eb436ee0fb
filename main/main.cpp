#include "app/messageboxes.h"
#include "app/numericlocale.h"
#include "app/qttranslations.h"
#include "app/termination.h"
#include "app/uiaction.h"
#include "catalog/catalogue.h"
#include "catalog/localprovider.h"
#include "catalog/remotetransport.h"
#include "erp/upesqlotes.h"
#include "erp/uprogresso.h"
#include "products/lockwaitdialog.h"
#include "products/serverwaitdialog.h"
#include "products/upesqprodutos.h"
#include <QApplication>

int main(int argc, char *argv[])
{
    IgnoreBrokenPipes();
    BlockTerminationSignals();
    QApplication app(argc, argv);
    UseCNumericFormatting();
    QApplication::setApplicationName(QStringLiteral("ProdutosVerko"));
    MessageBoxes::Install();
    InstallQtTranslations();
    // The main window carries the taskbar button; closing it ends the run.
    QApplication::setQuitOnLastWindowClosed(false);
    QuitOnTerminationSignals();

    QStringList arguments = QApplication::arguments();
    arguments.removeFirst();

    // A save or a bulk change that meets another seat's rows waits in a dialog the user can cancel.
    LockWaitDialog::Install();
    // The one catalogue of the run; every window gets it from here. A start-up error is shown and the
    // program goes on, so the user can read it and close the window.
    // The catalogue's calls run on a thread of their own: the windows repaint while the server answers, and
    // a slow answer can be given up.
    ServerWaitDialog::Install();
    Catalogue catalogue;
    catalogue.connection().setOwnThread(true);
    UiAction::run([&] { catalogue.open(arguments); }, UiAction::Cursor::Keep);
    TForm1 form1(catalogue);
    Form1 = &form1;
    Tfprogresso progresso;
    fprogresso = &progresso;
    TFpesqLotes lotes(catalogue);
    FpesqLotes = &lotes;

    // Closing the main window ends the program, even while the lot viewer or the progress window is open.
    QObject::connect(&form1, &TForm1::closed, &app, &QApplication::quit, Qt::QueuedConnection);
    form1.show();
    const int rc = TerminationRequested() ? 0 : app.exec();
    FpesqLotes = nullptr;
    fprogresso = nullptr;
    Form1 = nullptr;
    return rc;
}
