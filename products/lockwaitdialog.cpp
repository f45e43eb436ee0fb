/*
 * Supplies the dialog for lock waits: Install() registers a factory that builds one on request,
 * and waited() rewrites its countdown.
 */
#include "products/lockwaitdialog.h"
#include <QApplication>
#include <QLabel>

LockWaitDialog::LockWaitDialog(const QString &text, QWidget *parent)
    : WaitDialog(QStringLiteral("LockWaitDialog"), QStringLiteral("Aguardando outro usuário"), text, parent)
{
    showNow();
}

void LockWaitDialog::waited(int seconds, int limitSeconds)
{
    // After 12 s of a 30 s limit this shows 12 and 18; past the limit it stays at 0.
    LbTempo->setText(QStringLiteral("Aguardando há %1 s; desiste em %2 s. \"Cancelar\" volta sem gravar nada.")
                         .arg(seconds)
                         .arg(qMax(0, limitSeconds - seconds)));
}

void LockWaitDialog::Install()
{
    SetLockWaitView([](const QString &text) -> std::unique_ptr<LockWaitView> {
        return std::make_unique<LockWaitDialog>(text, QApplication::activeWindow());
    });
}
