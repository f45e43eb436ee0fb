#pragma once
#include <QSqlDatabase>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>

// Firebird 3 has no statement timeout of its own: a watchdog thread asks the client
// library to cancel the running operation of a connection whose statement is overdue. A database
// that does not answer the cancel either (its link is dead, its server hung) gets the connection's
// client side closed a few seconds later, which no call can outlast.
class StatementWatchdog
{
public:
    explicit StatementWatchdog(int seconds);
    ~StatementWatchdog();
    StatementWatchdog(const StatementWatchdog &) = delete;
    StatementWatchdog &operator=(const StatementWatchdog &) = delete;
    // Watches a running statement of a connection; the handle is the driver's database handle.
    quint64 watch(const QSqlDatabase &db);
    // True when the statement was cancelled for running too long; the connection is then to be let go
    // (it may have been closed under the statement).
    bool release(quint64 id);
    int seconds() const { return m_seconds; }
    // Closes the client side of every watched connection now: the server is stopping and its running
    // statements are not waited for any more.
    void abortAll();

private:
    using CancelFn = long (*)(long *status, unsigned int *db, unsigned short option);
    struct Item
    {
        std::chrono::steady_clock::time_point deadline;
        unsigned int handle;
        bool cancelled;
        bool aborted = false;
    };
    void loop();
    int m_seconds;
    CancelFn m_cancel = nullptr;
    std::thread m_thread;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::map<quint64, Item> m_items;
    quint64 m_next = 0;
    bool m_stop = false;
};
