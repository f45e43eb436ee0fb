#pragma once
#include "products/waitdialog.h"

class WireTask;

// Shown while a call to the catalogue's server takes longer than a moment (a slow or dropped network, a
// server that does not answer): says so, counts the seconds, and offers "Cancelar" (Esc, or closing it),
// which gives the call up; what the action was doing is then not done. Until it shows, and around it, the
// windows keep repainting; the user's input waits for the call, as it would for any short one.
class ServerWaitDialog : public WaitDialog
{
    Q_OBJECT
public:
    explicit ServerWaitDialog(WireTask &task, QWidget *parent = nullptr);

    // Makes the catalogue's calls wait this way (wirethread.h): the windows' thread never blocks on them.
    static void Install();
    // How long a call runs before the dialog shows.
    static constexpr int ShowAfterMs = 500;

    void waited(int seconds);

protected:
    void cancelRequested() override;

private:
    WireTask &m_task;
};
