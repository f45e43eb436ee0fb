#include "products/lockwaitdialog.h"
#include <QApplication>
#include <QCloseEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

LockWaitDialog::LockWaitDialog(const QString &text, QWidget *parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("LockWaitDialog"));
    setWindowTitle(QStringLiteral("Aguardando outro usuário"));
    // Nothing else may be started in the program while the work waits: it is still under way.
    setWindowModality(Qt::ApplicationModal);
    LbMensagem = new QLabel(text, this);
    LbMensagem->setObjectName(QStringLiteral("LbMensagem"));
    LbMensagem->setWordWrap(true);
    LbTempo = new QLabel(this);
    LbTempo->setObjectName(QStringLiteral("LbTempo"));
    LbTempo->setWordWrap(true);
    BtnCancelar = new QPushButton(QStringLiteral("Cancelar - Esc"), this);
    BtnCancelar->setObjectName(QStringLiteral("BtnCancelar"));
    BtnCancelar->setDefault(true);
    connect(BtnCancelar, &QPushButton::clicked, this, &LockWaitDialog::reject);

    auto *buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(BtnCancelar);
    auto *layout = new QVBoxLayout(this);
    layout->addWidget(LbMensagem);
    layout->addWidget(LbTempo);
    layout->addLayout(buttons);
    setMinimumWidth(420);
    // The work's wait cursor would say the program is busy: here the user can act.
    QApplication::setOverrideCursor(Qt::ArrowCursor);
    show();
    raise();
    activateWindow();
}

LockWaitDialog::~LockWaitDialog() { QApplication::restoreOverrideCursor(); }

void LockWaitDialog::waited(int seconds, int limitSeconds)
{
    LbTempo->setText(QStringLiteral("Aguardando há %1 s; desiste em %2 s. \"Cancelar\" volta sem gravar nada.")
                         .arg(seconds)
                         .arg(qMax(0, limitSeconds - seconds)));
}

void LockWaitDialog::reject()
{
    m_cancelled = true;
    LbTempo->setText(QStringLiteral("Cancelando…"));
    BtnCancelar->setEnabled(false);
}

void LockWaitDialog::closeEvent(QCloseEvent *event)
{
    // Closing it is cancelling; it goes away when the waiting code lets it go.
    event->ignore();
    reject();
}

void LockWaitDialog::Install()
{
    SetLockWaitView([](const QString &text) -> std::unique_ptr<LockWaitView> {
        return std::make_unique<LockWaitDialog>(text, QApplication::activeWindow());
    });
}
