#pragma once
#include <QSqlDatabase>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>

// Firebird 3 has no statement timeout of its own: a watchdog thread asks the client
// library to cancel the running operation of a connection whose statement is overdue.
class StatementWatchdog
{
public:
    explicit StatementWatchdog(int seconds);
    ~StatementWatchdog();
    StatementWatchdog(const StatementWatchdog &) = delete;
    StatementWatchdog &operator=(const StatementWatchdog &) = delete;
    // Watches a running statement of a connection; the handle is the driver's database handle.
    quint64 watch(const QSqlDatabase &db);
    // True when the statement was cancelled for running too long.
    bool release(quint64 id);
    int seconds() const { return m_seconds; }

private:
    using CancelFn = long (*)(long *status, unsigned int *db, unsigned short option);
    struct Item
    {
        std::chrono::steady_clock::time_point deadline;
        unsigned int handle;
        bool cancelled;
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
