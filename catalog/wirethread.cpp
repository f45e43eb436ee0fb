/*
 * Runs calls one after another on a thread of its own while the caller of run waits. A task lives
 * on the caller's stack and the queue holds its address, so run does not return before the task is
 * done. What a queued call throws is caught in loop and thrown again in run. A hook shared by the
 * whole process can let the waiting thread handle its events meanwhile.
 */
#include "catalog/wirethread.h"
#include <QThread>
#include <chrono>

namespace {
WireWait &wireWait()
{
    static WireWait wait;
    return wait;
}

// When the waiting thread last let its events run: a job of many quick calls gives them a turn too.
thread_local std::chrono::steady_clock::time_point t_lastTurn = std::chrono::steady_clock::now();
constexpr auto kTurnEvery = std::chrono::milliseconds(40);
}

void SetWireWait(WireWait wait) { wireWait() = std::move(wait); }

bool WireTask::done() const
{
    std::lock_guard<std::mutex> l(m_lock);
    return m_done;
}

bool WireTask::waitFor(int ms) const
{
    std::unique_lock<std::mutex> l(m_lock);
    return m_end.wait_for(l, std::chrono::milliseconds(ms), [&] { return m_done; });
}

// Marks the task and calls m_onCancel once, outside the lock; run still waits until the call
// itself ends.
void WireTask::cancel()
{
    {
        std::lock_guard<std::mutex> l(m_lock);
        if (m_done || m_cancelled)
            return;
        m_cancelled = true;
    }
    if (m_onCancel)
        m_onCancel();
}

WireThread::WireThread()
{
    std::promise<QThread *> started;
    std::future<QThread *> qthread = started.get_future();
    m_thread = std::thread([this, &started] {
        started.set_value(QThread::currentThread());
        loop();
    });
    m_qthread = qthread.get();
}

WireThread::~WireThread()
{
    {
        std::lock_guard<std::mutex> l(m_lock);
        m_quit = true;
    }
    m_wake.notify_all();
    m_thread.join();
}

void WireThread::run(const std::function<void()> &call, const std::function<void()> &onCancel)
{
    // A call made from the wire thread runs at once: queued, it would wait for itself forever.
    if (onWire()) {
        call();
        return;
    }
    WireTask task;
    task.m_call = call;
    task.m_onCancel = onCancel;
    {
        std::lock_guard<std::mutex> l(m_lock);
        m_tasks.push_back(&task);
    }
    m_wake.notify_all();
    // Most calls end within a moment: then nothing else runs meanwhile on the waiting thread, unless a run of
    // them has kept its events waiting for a while.
    const bool quick = task.waitFor(15);
    // With quick calls of 5 ms each, the eighth since the last turn reaches the 40 ms and gets the
    // hook.
    if (wireWait() && (!quick || std::chrono::steady_clock::now() - t_lastTurn >= kTurnEvery)) {
        wireWait()(task);
        t_lastTurn = std::chrono::steady_clock::now();
    }
    if (!quick) {
        std::unique_lock<std::mutex> l(task.m_lock);
        task.m_end.wait(l, [&] { return task.m_done; });
    }
    if (task.m_error)
        std::rethrow_exception(task.m_error);
}

void WireThread::loop()
{
    for (;;) {
        WireTask *task = nullptr;
        {
            std::unique_lock<std::mutex> l(m_lock);
            m_wake.wait(l, [&] { return m_quit || !m_tasks.empty(); });
            // An empty queue here means m_quit is set; tasks still queued at that moment run
            // first.
            if (m_tasks.empty())
                return;
            task = m_tasks.front();
            m_tasks.pop_front();
        }
        try {
            task->m_call();
        } catch (...) {
            // Set before m_done, so run can read it without the lock.
            task->m_error = std::current_exception();
        }
        {
            std::lock_guard<std::mutex> l(task->m_lock);
            task->m_done = true;
        }
        task->m_end.notify_all();
    }
}
