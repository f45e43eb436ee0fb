/*
 * Relays TCP connections from a loopback port to a given host and port, and can delay, stall, cut
 * or reset them on demand. One thread runs a poll loop that owns the connection pairs; other
 * threads steer it through the mode and delay fields and a byte written to a wake pipe. Bytes from
 * the accepted side wait in a queue of timed pieces, while bytes coming back collect in a plain
 * string without delay. The constructor starts the thread and the destructor joins it before
 * closing the descriptors it polls.
 */
#include "faultproxy.h"
#include <arpa/inet.h>
#include <chrono>
#include <cstring>
#include <deque>
#include <fcntl.h>
#include <memory>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {
using Clock = std::chrono::steady_clock;

// One received chunk and the earliest time it may be sent on.
struct Piece
{
    Clock::time_point due;
    std::string bytes;
};

void nonBlocking(int fd) { fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK); }

// Linger with a zero timeout makes close drop unsent data and send a RST, so the peer sees a reset
// instead of an orderly end.
void resetClose(int fd)
{
    if (fd < 0)
        return;
    linger l{1, 0};
    setsockopt(fd, SOL_SOCKET, SO_LINGER, &l, sizeof l);
    close(fd);
}

// Tries each resolved address in turn and returns the first that connects, or -1. The connect
// blocks, so the relay loop stands still meanwhile; the socket becomes non-blocking only
// afterwards.
int connectTo(const QString &host, quint16 port)
{
    addrinfo hints{};
    hints.ai_socktype = SOCK_STREAM;
    addrinfo *res = nullptr;
    if (getaddrinfo(host.toUtf8().constData(), QByteArray::number(port).constData(), &hints, &res) != 0)
        return -1;
    int fd = -1;
    for (addrinfo *a = res; a && fd < 0; a = a->ai_next) {
        fd = socket(a->ai_family, a->ai_socktype, a->ai_protocol);
        if (fd < 0)
            continue;
        if (::connect(fd, a->ai_addr, a->ai_addrlen) != 0) {
            close(fd);
            fd = -1;
        }
    }
    freeaddrinfo(res);
    if (fd >= 0) {
        int one = 1;
        setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        nonBlocking(fd);
    }
    return fd;
}
}

// Owns both sockets of one relayed connection. A descriptor closed elsewhere must be set to -1, or
// the destructor would close that number again, perhaps after it was reused.
struct FaultProxy::Pair
{
    int seat = -1;
    int server = -1;
    std::deque<Piece> toServer;
    std::string toSeat;
    bool closing = false;
    ~Pair()
    {
        if (seat >= 0)
            close(seat);
        if (server >= 0)
            close(server);
    }
};

FaultProxy::FaultProxy(const QString &host, quint16 port) : m_host(host), m_port(port)
{
    m_listen = socket(AF_INET, SOCK_STREAM, 0);
    int one = 1;
    setsockopt(m_listen, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    // The port stays zero, so the kernel picks a free one, which getsockname reads back below.
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(m_listen, reinterpret_cast<sockaddr *>(&a), sizeof a);
    listen(m_listen, 64);
    socklen_t len = sizeof a;
    getsockname(m_listen, reinterpret_cast<sockaddr *>(&a), &len);
    m_listenPort = ntohs(a.sin_port);
    nonBlocking(m_listen);
    if (pipe(m_wake) != 0)
        m_wake[0] = m_wake[1] = -1;
    // The loop drains this end until read fails, which would block forever on a blocking pipe.
    nonBlocking(m_wake[0]);
    // Started last, because run() uses the sockets and the pipe at once.
    m_thread = std::thread([this] { run(); });
}

FaultProxy::~FaultProxy()
{
    m_stop = true;
    if (m_wake[1] >= 0 && write(m_wake[1], "x", 1) < 0) {
    }
    m_thread.join();
    close(m_listen);
    close(m_wake[0]);
    close(m_wake[1]);
}

void FaultProxy::setMode(Mode mode, int delayMs)
{
    // Stored before the mode, so a loop that sees the new mode also finds its delay.
    m_delayMs = delayMs;
    m_mode = int(mode);
    if (write(m_wake[1], "x", 1) < 0) {
    }
}

void FaultProxy::run()
{
    std::vector<std::unique_ptr<Pair>> pairs;
    char buf[65536];
    while (!m_stop) {
        const Mode mode = Mode(m_mode.load());
        if (mode == Mode::Reset) {
            for (auto &p : pairs) {
                resetClose(p->seat);
                resetClose(p->server);
                p->seat = p->server = -1;
            }
            pairs.clear();
        }
        // In any mode but these and Reset, pairs stay connected but nothing is read or sent, so
        // both ends just wait.
        const bool moving = mode == Mode::Pass || mode == Mode::Delay || mode == Mode::CutAnswer;
        std::vector<pollfd> fds;
        fds.push_back({m_wake[0], POLLIN, 0});
        fds.push_back({m_listen, POLLIN, 0});
        const auto now = Clock::now();
        int timeout = 200;
        for (auto &p : pairs) {
            short seatEv = 0, serverEv = 0;
            if (moving) {
                // Past these limits the proxy stops reading, and TCP flow control slows the
                // sender. The check comes before the read, so toSeat can exceed 1 MiB by up to one
                // buffer.
                if (p->toServer.size() < 64)
                    seatEv |= POLLIN;
                if (p->toSeat.size() < (1 << 20))
                    serverEv |= POLLIN;
                if (!p->toServer.empty()) {
                    // Only the front piece counts. One queued without delay still waits behind an
                    // earlier delayed one, which keeps the byte order.
                    if (p->toServer.front().due <= now)
                        serverEv |= POLLOUT;
                    else
                        timeout = std::min<int>(
                            timeout,
                            int(std::chrono::duration_cast<std::chrono::milliseconds>(p->toServer.front().due - now)
                                    .count()) + 1);
                }
                if (!p->toSeat.empty())
                    seatEv |= POLLOUT;
            }
            fds.push_back({p->seat, seatEv, 0});
            fds.push_back({p->server, serverEv, 0});
        }
        poll(fds.data(), nfds_t(fds.size()), timeout);
        if (fds[0].revents & POLLIN)
            while (read(m_wake[0], buf, sizeof buf) > 0) {
            }
        if (fds[1].revents & POLLIN) {
            for (;;) {
                const int c = accept(m_listen, nullptr, nullptr);
                if (c < 0)
                    break;
                ++m_accepted;
                // Read afresh, since the mode may have changed while poll slept.
                if (Mode(m_mode.load()) == Mode::Reset) {
                    resetClose(c);
                    continue;
                }
                const int s = connectTo(m_host, m_port);
                if (s < 0) {
                    resetClose(c);
                    continue;
                }
                int one = 1;
                setsockopt(c, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
                nonBlocking(c);
                auto p = std::make_unique<Pair>();
                p->seat = c;
                p->server = s;
                pairs.push_back(std::move(p));
            }
        }
        const int delay = m_delayMs.load();
        // Pairs accepted in this round have no poll entries yet. With one old pair fds holds 4
        // entries: i = 0 needs index 3 and runs, i = 1 needs index 5 and stops the loop.
        for (size_t i = 0; i < pairs.size() && 2 + 2 * i + 1 < fds.size(); ++i) {
            Pair &p = *pairs[i];
            const pollfd &seat = fds[2 + 2 * i];
            const pollfd &server = fds[2 + 2 * i + 1];
            if (seat.revents & POLLIN) {
                const ssize_t n = recv(p.seat, buf, sizeof buf, 0);
                if (n <= 0)
                    p.closing = true;
                else
                    p.toServer.push_back({Clock::now() + std::chrono::milliseconds(mode == Mode::Delay ? delay : 0),
                                          std::string(buf, size_t(n))});
            }
            if (server.revents & POLLIN) {
                const ssize_t n = recv(p.server, buf, sizeof buf, 0);
                if (n <= 0) {
                    // Checks the current mode, not the round's copy: the first answer cut sets
                    // Pass, so another pair answering in the same round is relayed normally.
                    p.closing = true;
                } else if (Mode(m_mode.load()) == Mode::CutAnswer) {
                    resetClose(p.seat);
                    resetClose(p.server);
                    p.seat = p.server = -1;
                    p.toServer.clear();
                    p.toSeat.clear();
                    p.closing = true;
                    m_mode = int(Mode::Pass);
                    continue;
                } else {
                    p.toSeat.append(buf, size_t(n));
                }
            }
            if (server.revents & POLLOUT) {
                while (!p.toServer.empty() && p.toServer.front().due <= Clock::now()) {
                    std::string &b = p.toServer.front().bytes;
                    const ssize_t n = send(p.server, b.data(), b.size(), MSG_NOSIGNAL);
                    if (n < 0)
                        break;
                    // After a partial send, say 600 of 1000 bytes, the remaining 400 stay at the
                    // front, already due, and go out when the socket is next writable.
                    b.erase(0, size_t(n));
                    if (!b.empty())
                        break;
                    p.toServer.pop_front();
                }
            }
            if ((seat.revents & POLLOUT) && !p.toSeat.empty()) {
                const ssize_t n = send(p.seat, p.toSeat.data(), p.toSeat.size(), MSG_NOSIGNAL);
                if (n > 0)
                    p.toSeat.erase(0, size_t(n));
            }
            if ((seat.revents | server.revents) & (POLLERR | POLLHUP))
                p.closing = true;
        }
        // A side that closed ends the pair once what it sent has gone on.
        pairs.erase(std::remove_if(pairs.begin(), pairs.end(),
                                   [](const std::unique_ptr<Pair> &p) {
                                       return p->closing && p->toServer.empty() && p->toSeat.empty();
                                   }),
                    pairs.end());
        m_open = int(pairs.size());
    }
    for (auto &p : pairs) {
        resetClose(p->seat);
        resetClose(p->server);
        p->seat = p->server = -1;
    }
}
