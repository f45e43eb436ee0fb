#pragma once
#include "server/serverconfig.h"
#include "server/sqlservice.h"
#include <memory>
#include <vector>

namespace httplib { class Server; }

// The HTTP side: one listening server per endpoint, each with its own thread pool.
// Every request must carry "Authorization: Bearer <token>"; anything else is answered
// 401 before routing, so nothing runs.
class HttpFront
{
public:
    HttpFront(const ServerConfig &config, SqlService &service);
    ~HttpFront();

    // Binds every endpoint; on failure returns the reason (nothing is left listening).
    QString bind();
    // The port an endpoint is bound to (useful with port 0 = any free port).
    int boundPort(int endpoint) const { return m_ports.at(size_t(endpoint)); }
    void start(); // starts serving on background threads
    void stop();  // stops accepting, lets running requests end, joins the threads

private:
    struct Running;
    const ServerConfig &m_config;
    SqlService &m_service;
    std::vector<std::unique_ptr<Running>> m_running;
    std::vector<int> m_ports;
};
