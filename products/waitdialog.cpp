#include "products/waitdialog.h"
#include <QApplication>
#include <QCloseEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

WaitDialog::WaitDialog(const QString &objectName, const QString &title, const QString &text, QWidget *parent)
    : QDialog(parent)
{
    setObjectName(objectName);
    setWindowTitle(title);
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
    connect(BtnCancelar, &QPushButton::clicked, this, &WaitDialog::reject);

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
}

WaitDialog::~WaitDialog() { QApplication::restoreOverrideCursor(); }

void WaitDialog::showNow()
{
    show();
    raise();
    activateWindow();
}

void WaitDialog::reject()
{
    cancelRequested();
    LbTempo->setText(QStringLiteral("Cancelando…"));
    BtnCancelar->setEnabled(false);
}

void WaitDialog::closeEvent(QCloseEvent *event)
{
    // Closing it is cancelling; it goes away when the waiting code lets it go.
    event->ignore();
    reject();
}
