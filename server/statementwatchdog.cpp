/*
 * Ends overdue Firebird statements from a background thread. watch() stores a deadline and the
 * connection's handle in a map, loop() polls that map, and release() removes the entry and reports
 * a cancel. An overdue entry is cancelled first and, if still present five seconds later, has its
 * connection closed. The map and its flags are guarded by m_mutex.
 */
#include "server/statementwatchdog.h"
#include <QSqlDriver>
#include <QVariant>
#include <dlfcn.h>

namespace {
// How long a cancelled statement has to end before its connection is closed.
constexpr auto kCancelGrace = std::chrono::seconds(5);
constexpr unsigned short kCancelRaise = 3; // fb_cancel_raise
constexpr unsigned short kCancelAbort = 4; // fb_cancel_abort: closes the connection's client side
}

StatementWatchdog::StatementWatchdog(int seconds) : m_seconds(seconds)
{
    // With no limit there is no thread and no cancel function, so watch() returns 0 and the map
    // stays empty.
    if (m_seconds <= 0)
        return;
    if (void *lib = dlopen("libfbclient.so.2", RTLD_NOW | RTLD_NOLOAD))
        m_cancel = reinterpret_cast<CancelFn>(dlsym(lib, "fb_cancel_operation"));
    if (!m_cancel)
        if (void *lib = dlopen("libfbclient.so.2", RTLD_NOW))
            m_cancel = reinterpret_cast<CancelFn>(dlsym(lib, "fb_cancel_operation"));
    // Started last, because loop() reads m_cancel and uses the mutex at once.
    m_thread = std::thread([this] { loop(); });
}

StatementWatchdog::~StatementWatchdog()
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_stop = true;
    }
    m_wake.notify_all();
    if (m_thread.joinable())
        m_thread.join();
}

quint64 StatementWatchdog::watch(const QSqlDatabase &db)
{
    if (m_seconds <= 0 || !m_cancel || db.driverName() != QLatin1String("QIBASE"))
        return 0;
    const QVariant h = db.driver()->handle();
    // The handle is read as an unsigned int below, so any other size is left unwatched.
    if (!h.isValid() || h.metaType().sizeOf() != sizeof(unsigned int))
        return 0;
    std::lock_guard<std::mutex> lock(m_mutex);
    // Ids start at 1; 0 means "not watched" to release().
    const quint64 id = ++m_next;
    m_items[id] = Item{std::chrono::steady_clock::now() + std::chrono::seconds(m_seconds),
                       *static_cast<const unsigned int *>(h.constData()), false};
    return id;
}

bool StatementWatchdog::release(quint64 id)
{
    if (!id)
        return false;
    // Cancels run under this mutex, so once release() returns none can still hit the connection.
    std::lock_guard<std::mutex> lock(m_mutex);
    auto it = m_items.find(id);
    const bool cancelled = it != m_items.end() && it->second.cancelled;
    if (it != m_items.end())
        m_items.erase(it);
    return cancelled;
}

void StatementWatchdog::loop()
{
    std::unique_lock<std::mutex> lock(m_mutex);
    while (!m_stop) {
        // With a 30 second limit the cancel comes at about 30 to 30.25 seconds.
        m_wake.wait_for(lock, std::chrono::milliseconds(250));
        const auto now = std::chrono::steady_clock::now();
        for (auto &[id, item] : m_items) {
            if (item.aborted || item.deadline > now)
                continue;
            long status[20] = {};
            unsigned int handle = item.handle;
            if (!item.cancelled) {
                m_cancel(status, &handle, kCancelRaise);
                item.cancelled = true;
                item.deadline = now + kCancelGrace;
            } else {
                m_cancel(status, &handle, kCancelAbort);
                item.aborted = true;
            }
        }
    }
}

void StatementWatchdog::abortAll()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    for (auto &[id, item] : m_items) {
        if (item.aborted || !m_cancel)
            continue;
        long status[20] = {};
        unsigned int handle = item.handle;
        m_cancel(status, &handle, kCancelAbort);
        // Both flags are set: release() then returns true, and loop() leaves the entry alone.
        item.cancelled = item.aborted = true;
    }
}
