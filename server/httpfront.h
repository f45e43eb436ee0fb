#pragma once
#include "server/serverconfig.h"
#include "server/sqlservice.h"
#include <memory>
#include <vector>

// The HTTP side. Connections are served by one event-driven network thread: an idle or slow
// connection holds no thread, only its socket. A request whose head (and body) arrived whole
// goes to the endpoint's pool of database workers; only database work occupies a worker.
// Every request must carry "Authorization: Bearer <token>"; anything else is answered 401
// before routing, so nothing runs. A request head must arrive within header_timeout_seconds,
// and one peer address may hold at most max_connections_per_address connections. An endpoint
// with a certificate speaks HTTPS under the same limits (the handshake within the head's deadline).
class HttpFront
{
public:
    HttpFront(const ServerConfig &config, SqlService &service);
    ~HttpFront();

    // Binds every endpoint; on failure returns the reason (nothing is left listening): also an
    // endpoint on a non-loopback address without TLS that does not allow plain HTTP, and a
    // certificate or key that cannot be used.
    QString bind();
    // The port an endpoint is bound to (useful with port 0 = any free port).
    int boundPort(int endpoint) const { return m_ports.at(size_t(endpoint)); }
    void start(); // starts serving on background threads
    void stop();  // stops accepting, closes idle connections, lets running requests end, joins the threads

    struct Impl;

private:
    std::unique_ptr<Impl> m_impl;
    std::vector<int> m_ports;
};
