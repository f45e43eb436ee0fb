#pragma once
#include "catalog/catalogsession.h"
#include <QDialog>

class QLabel;
class QPushButton;

// Shown while a save or a bulk change waits for rows another seat is changing: says so, counts the
// seconds against the limit, and offers "Cancelar" (Esc, or closing it), after which nothing is written.
// Shown without a loop of its own: the waiting code runs the events and asks cancelled().
class LockWaitDialog : public QDialog, public LockWaitView
{
    Q_OBJECT
public:
    explicit LockWaitDialog(const QString &text, QWidget *parent = nullptr);
    ~LockWaitDialog() override;

    void waited(int seconds, int limitSeconds) override;
    bool cancelled() const override { return m_cancelled; }

    // Makes the windows show waits with this dialog, over the active window.
    static void Install();

    QLabel *LbMensagem;
    QLabel *LbTempo;
    QPushButton *BtnCancelar;

protected:
    void reject() override;
    void closeEvent(QCloseEvent *event) override;

private:
    bool m_cancelled = false;
};
