/*
 * Turns three signals into an ordinary Qt shutdown: a notifier on the signalfd empties it, sets
 * g_requested, rejects the visible dialogs and quits the application.
 */
#include "app/termination.h"
#include <QApplication>
#include <QCoreApplication>
#include <QDialog>
#include <QSocketNotifier>
#include <csignal>
#include <sys/signalfd.h>
#include <unistd.h>

namespace {
bool g_requested = false;

// Both functions take the same mask, since only a signal that is blocked waits to be read from the
// signalfd.
sigset_t terminationSignals()
{
    sigset_t mask;
    sigemptyset(&mask);
    sigaddset(&mask, SIGTERM);
    sigaddset(&mask, SIGINT);
    sigaddset(&mask, SIGHUP);
    return mask;
}
}

void BlockTerminationSignals()
{
    const sigset_t mask = terminationSignals();
    pthread_sigmask(SIG_BLOCK, &mask, nullptr);
}

void QuitOnTerminationSignals()
{
    const sigset_t mask = terminationSignals();
    const int fd = signalfd(-1, &mask, SFD_CLOEXEC | SFD_NONBLOCK);
    if (fd < 0)
        return;
    auto *notifier = new QSocketNotifier(fd, QSocketNotifier::Read, QCoreApplication::instance());
    QObject::connect(notifier, &QSocketNotifier::activated, notifier, [fd] {
        signalfd_siginfo info{};
        // Several signals may be waiting. The descriptor is non-blocking, so the read after the
        // last one fails and ends the loop instead of freezing the event loop.
        while (read(fd, &info, sizeof info) == ssize_t(sizeof info)) {
        }
        g_requested = true;
        // Open modal dialogs (a start-up error box among them) end too; quit alone
        // does nothing before the main loop runs.
        for (QWidget *w : QApplication::topLevelWidgets())
            if (auto *dialog = qobject_cast<QDialog *>(w); dialog && dialog->isVisible())
                dialog->reject();
        QCoreApplication::quit();
    });
}

bool TerminationRequested() { return g_requested; }
