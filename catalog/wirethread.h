#pragma once
#include <condition_variable>
#include <deque>
#include <future>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

class QThread;

// One call handed to a connection's own thread, as the thread that handed it waits for it.
class WireTask
{
public:
    // The call is over (done or failed).
    bool done() const;
    // Waits up to `ms` for the end; true when it is over.
    bool waitFor(int ms) const;
    // The user gave up waiting: the connection is asked to stop the call (see WireThread).
    void cancel();
    bool cancelled() const { return m_cancelled; }

private:
    friend class WireThread;
    std::function<void()> m_call;
    std::function<void()> m_onCancel;
    std::exception_ptr m_error;
    mutable std::mutex m_lock;
    mutable std::condition_variable m_end;
    bool m_done = false;
    bool m_cancelled = false;
};

// How the thread that hands a call over waits for it. The engine's own way blocks; the windows install one
// that keeps their events running (they repaint, the user's input waits) and, for a call that takes a
// while, offers to cancel it. It is also called for a call already over, when a run of quick calls has kept
// the thread's events waiting for a while: it then lets them run once.
using WireWait = std::function<void(WireTask &task)>;
void SetWireWait(WireWait wait);

// A thread of its own for a database connection's calls, so that the thread that uses the connection (the
// windows') never blocks on the network. Calls run one at a time, in the order handed over; a call made from
// the wire thread itself (a nested one) runs at once.
class WireThread
{
public:
    WireThread();
    ~WireThread();
    WireThread(const WireThread &) = delete;
    WireThread &operator=(const WireThread &) = delete;

    bool onWire() const { return std::this_thread::get_id() == m_thread.get_id(); }
    // The thread as Qt knows it (what a QObject is moved to).
    QThread *qthread() const { return m_qthread; }

    // Runs `call` on the wire thread and returns when it is over, rethrowing what it threw. `onCancel` runs
    // (on the waiting thread) when the user gives up waiting.
    void run(const std::function<void()> &call, const std::function<void()> &onCancel = {});

private:
    void loop();
    std::mutex m_lock;
    std::condition_variable m_wake;
    std::deque<WireTask *> m_tasks;
    bool m_quit = false;
    QThread *m_qthread = nullptr;
    std::thread m_thread;
};
