/*
 * Keeps the windows alive while a catalogue call runs, and offers to give the call up if it lasts.
 * Install registers a wait function that alternates short turns of the event loop with short waits
 * on the task, creates the dialog once the delay has passed, and then feeds it the elapsed
 * seconds. Cancelling only marks the task; the loop ends when the task is done.
 */
#include "products/serverwaitdialog.h"
#include "catalog/wirethread.h"
#include <QApplication>
#include <QElapsedTimer>
#include <QLabel>

ServerWaitDialog::ServerWaitDialog(WireTask &task, QWidget *parent)
    : WaitDialog(QStringLiteral("ServerWaitDialog"), QStringLiteral("Aguardando o servidor"),
                 QStringLiteral("Aguardando a resposta do servidor do catálogo…"), parent),
      m_task(task)
{
    waited(0);
    showNow();
}

void ServerWaitDialog::waited(int seconds)
{
    // After a cancel the text is left alone, so the counter no longer overwrites it.
    if (m_task.cancelled())
        return;
    LbTempo->setText(QStringLiteral("Aguardando há %1 s. Se a rede caiu, o programa desiste sozinho; \"Cancelar\" "
                                    "desiste agora, sem concluir a ação.")
                         .arg(seconds));
}

void ServerWaitDialog::cancelRequested() { m_task.cancel(); }

void ServerWaitDialog::Install()
{
    SetWireWait([](WireTask &task) {
        QElapsedTimer clock;
        clock.start();
        std::unique_ptr<ServerWaitDialog> dialog;
        // At least one turn: a run of quick calls lets the windows repaint too.
        QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents, 5);
        while (!task.done()) {
            // Until the dialog shows the user's input waits; once it shows it takes the input, being modal.
            QCoreApplication::processEvents(dialog ? QEventLoop::AllEvents : QEventLoop::ExcludeUserInputEvents, 10);
            if (task.waitFor(10))
                break;
            // Widgets need a QApplication, so under a plain QCoreApplication the loop waits
            // without a dialog.
            if (!dialog && clock.elapsed() >= ShowAfterMs && qobject_cast<QApplication *>(QCoreApplication::instance()))
                dialog = std::make_unique<ServerWaitDialog>(task, QApplication::activeWindow());
            if (dialog)
                dialog->waited(int(clock.elapsed() / 1000));
        }
    });
}
