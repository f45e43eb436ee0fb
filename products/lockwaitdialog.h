#pragma once
#include "catalog/catalogsession.h"
#include "products/waitdialog.h"

// Shown while a save or a bulk change waits for rows another seat is changing: says so, counts the
// seconds against the limit, and offers "Cancelar" (Esc, or closing it), after which nothing is written.
class LockWaitDialog : public WaitDialog, public LockWaitView
{
    Q_OBJECT
public:
    explicit LockWaitDialog(const QString &text, QWidget *parent = nullptr);

    void waited(int seconds, int limitSeconds) override;
    bool cancelled() const override { return m_cancelled; }

    // Makes the windows show waits with this dialog, over the active window.
    static void Install();

protected:
    void cancelRequested() override { m_cancelled = true; }

private:
    bool m_cancelled = false;
};
