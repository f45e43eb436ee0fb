#pragma once
#include <QString>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

// A TCP relay on loopback between a seat and a server, with the faults of a shop's network: it passes the
// bytes, holds each piece the seat sends for a while, stalls (keeps every connection open and moves nothing,
// as a hung server or a pulled cable does: the seat's kernel still gets its segments acknowledged), or
// resets every connection, or lets the next request through and loses its answer (the link dropped just
// after the server did the work). New connections meet the same fault.
class FaultProxy
{
public:
    // CutAnswer: passes what the seat sends; the first answer the server sends back is not passed but
    // resets that connection, and the relay passes again from then on.
    enum class Mode { Pass, Delay, Stall, Reset, CutAnswer };

    // Relays 127.0.0.1:port() to `host`:`port`.
    FaultProxy(const QString &host, quint16 port);
    ~FaultProxy();
    FaultProxy(const FaultProxy &) = delete;
    FaultProxy &operator=(const FaultProxy &) = delete;

    quint16 port() const { return m_listenPort; }
    // From now on; Delay holds each piece the seat sends for `delayMs` before it goes on. Leaving Stall
    // moves on what was held.
    void setMode(Mode mode, int delayMs = 0);
    // Connections accepted so far.
    int accepted() const { return m_accepted.load(); }
    // Connections open now.
    int open() const { return m_open.load(); }

private:
    struct Pair;
    void run();

    QString m_host;
    quint16 m_port;
    int m_listen = -1;
    quint16 m_listenPort = 0;
    int m_wake[2] = {-1, -1};
    std::atomic<int> m_mode{int(Mode::Pass)};
    std::atomic<int> m_delayMs{0};
    std::atomic<int> m_accepted{0};
    std::atomic<int> m_open{0};
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};
