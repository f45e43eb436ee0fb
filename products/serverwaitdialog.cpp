#include "products/serverwaitdialog.h"
#include "catalog/wirethread.h"
#include <QApplication>
#include <QCloseEvent>
#include <QElapsedTimer>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

ServerWaitDialog::ServerWaitDialog(WireTask &task, QWidget *parent) : QDialog(parent), m_task(task)
{
    setObjectName(QStringLiteral("ServerWaitDialog"));
    setWindowTitle(QStringLiteral("Aguardando o servidor"));
    // The action is still under way: nothing else may be started meanwhile.
    setWindowModality(Qt::ApplicationModal);
    LbMensagem = new QLabel(QStringLiteral("Aguardando a resposta do servidor do catálogo…"), this);
    LbMensagem->setObjectName(QStringLiteral("LbMensagem"));
    LbMensagem->setWordWrap(true);
    LbTempo = new QLabel(this);
    LbTempo->setObjectName(QStringLiteral("LbTempo"));
    LbTempo->setWordWrap(true);
    BtnCancelar = new QPushButton(QStringLiteral("Cancelar - Esc"), this);
    BtnCancelar->setObjectName(QStringLiteral("BtnCancelar"));
    BtnCancelar->setDefault(true);
    connect(BtnCancelar, &QPushButton::clicked, this, &ServerWaitDialog::reject);
    auto *buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(BtnCancelar);
    auto *layout = new QVBoxLayout(this);
    layout->addWidget(LbMensagem);
    layout->addWidget(LbTempo);
    layout->addLayout(buttons);
    setMinimumWidth(420);
    waited(0);
    // The action's wait cursor would say nothing can be done: here the user can cancel.
    QApplication::setOverrideCursor(Qt::ArrowCursor);
    show();
    raise();
    activateWindow();
}

ServerWaitDialog::~ServerWaitDialog() { QApplication::restoreOverrideCursor(); }

void ServerWaitDialog::waited(int seconds)
{
    if (m_task.cancelled())
        return;
    LbTempo->setText(QStringLiteral("Aguardando há %1 s. Se a rede caiu, o programa desiste sozinho; \"Cancelar\" "
                                    "desiste agora, sem concluir a ação.")
                         .arg(seconds));
}

void ServerWaitDialog::reject()
{
    m_task.cancel();
    LbTempo->setText(QStringLiteral("Cancelando…"));
    BtnCancelar->setEnabled(false);
}

void ServerWaitDialog::closeEvent(QCloseEvent *event)
{
    // Closing it is cancelling; it goes away when the call is over.
    event->ignore();
    reject();
}

void ServerWaitDialog::Install()
{
    SetWireWait([](WireTask &task) {
        QElapsedTimer clock;
        clock.start();
        std::unique_ptr<ServerWaitDialog> dialog;
        while (!task.done()) {
            // Until the dialog shows the user's input waits; once it shows it takes the input, being modal.
            QCoreApplication::processEvents(dialog ? QEventLoop::AllEvents : QEventLoop::ExcludeUserInputEvents, 10);
            if (task.waitFor(10))
                break;
            if (!dialog && clock.elapsed() >= ShowAfterMs && qobject_cast<QApplication *>(QCoreApplication::instance()))
                dialog = std::make_unique<ServerWaitDialog>(task, QApplication::activeWindow());
            if (dialog)
                dialog->waited(int(clock.elapsed() / 1000));
        }
    });
}
