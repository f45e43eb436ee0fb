#include "server/httpfront.h"
#include <QRegularExpression>
#include <httplib.h>
#include <arpa/inet.h>
#include <atomic>
#include <cstdio>
#include <dirent.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

struct HttpFront::Running
{
    httplib::Server server;
    std::thread thread;
};

namespace {
// Compares without an early exit, so the time taken says nothing about the token.
bool sameSecret(const std::string &a, const std::string &b)
{
    unsigned char diff = a.size() == b.size() ? 0 : 1;
    const size_t n = std::max(a.size(), b.size());
    for (size_t i = 0; i < n; ++i) {
        const unsigned char x = i < a.size() ? static_cast<unsigned char>(a[i]) : 0;
        const unsigned char y = i < b.size() ? static_cast<unsigned char>(b[i]) : 0;
        diff |= x ^ y;
    }
    return diff == 0;
}

void sendJson(httplib::Response &res, const SqlAnswer &a)
{
    res.status = a.status;
    res.set_content(a.body, "application/json; charset=utf-8");
}

std::string escapeRegex(const QString &s)
{
    return QRegularExpression::escape(s).toStdString();
}
}

HttpFront::HttpFront(const ServerConfig &config, SqlService &service) : m_config(config), m_service(service) {}

HttpFront::~HttpFront() { stop(); }

QString HttpFront::bind()
{
    const std::string expected = "Bearer " + m_config.token.toStdString();
    for (const EndpointConfig &e : m_config.endpoints) {
        auto r = std::make_unique<Running>();
        httplib::Server &svr = r->server;
        const int threads = m_config.threads;
        svr.new_task_queue = [threads] { return new httplib::ThreadPool(size_t(threads)); };
        svr.set_tcp_nodelay(true);
        svr.set_keep_alive_max_count(1000000);
        svr.set_keep_alive_timeout(m_config.keepAliveSeconds);
        svr.set_read_timeout(60, 0);
        svr.set_write_timeout(300, 0);
        svr.set_payload_max_length(size_t(m_config.maxBodyBytes));

        svr.set_pre_routing_handler([expected](const httplib::Request &req, httplib::Response &res) {
            const std::string given = req.get_header_value("Authorization");
            if (given.empty() || !sameSecret(given, expected)) {
                res.set_header("WWW-Authenticate", "Bearer");
                sendJson(res, SqlService::error(401, QStringLiteral("missing or wrong access token")));
                return httplib::Server::HandlerResponse::Handled;
            }
            return httplib::Server::HandlerResponse::Unhandled;
        });

        const std::string base = escapeRegex(e.prefix);
        const QString endpointName = e.name;
        auto handler = [this, endpointName](const httplib::Request &req, httplib::Response &res) {
            const QString name = QString::fromStdString(req.matches[1].str());
            const bool openRows = req.matches[2].str() == "open";
            const ProviderConfig *p = m_config.provider(endpointName, name);
            if (!p) {
                sendJson(res, SqlService::error(404, QStringLiteral("provider \"%1\" not found on this server").arg(name)));
                return;
            }
            const SqlAnswer answer = m_service.run(*p, req.body, openRows);
            // Failures of the server's own side are worth an administrator's look; the request's
            // text and the token are not written.
            if (answer.status >= 500)
                std::fprintf(stderr, "integration-server: %d %s\n", answer.status, answer.body.c_str());
            sendJson(res, answer);
        };
        svr.Post(base + "/providers/([^/]+)/(open|execute)", handler);
        svr.Get(base + "/health", [](const httplib::Request &, httplib::Response &res) {
            res.set_content("{\"status\":\"ok\"}", "application/json");
        });
        svr.set_error_handler([](const httplib::Request &, httplib::Response &res) {
            if (!res.body.empty())
                return;
            QString text;
            switch (res.status) {
            case 404: text = QStringLiteral("no such address on the integration server"); break;
            case 413: text = QStringLiteral("the request is too large"); break;
            default: text = QStringLiteral("HTTP error %1").arg(res.status);
            }
            sendJson(res, SqlService::error(res.status, text));
        });
        svr.set_exception_handler([](const httplib::Request &, httplib::Response &res, std::exception_ptr ep) {
            QString text = QStringLiteral("internal error");
            try {
                if (ep)
                    std::rethrow_exception(ep);
            } catch (const std::exception &ex) {
                text = QStringLiteral("internal error: %1").arg(QString::fromLocal8Bit(ex.what()));
            } catch (...) {
            }
            sendJson(res, SqlService::error(500, text));
        });

        int port = e.port;
        if (port == 0) {
            port = svr.bind_to_any_port(e.address.toStdString());
            if (port <= 0)
                return QStringLiteral("cannot listen on %1 (any port) for endpoint %2").arg(e.address, e.name);
        } else if (!svr.bind_to_port(e.address.toStdString(), port)) {
            return QStringLiteral("cannot listen on %1:%2 for endpoint %3 (in use or not allowed)")
                .arg(e.address)
                .arg(port)
                .arg(e.name);
        }
        m_ports.push_back(port);
        m_running.push_back(std::move(r));
    }
    return QString();
}

void HttpFront::start()
{
    for (auto &r : m_running) {
        httplib::Server *svr = &r->server;
        r->thread = std::thread([svr] { svr->listen_after_bind(); });
    }
}

namespace {
// Idle kept-alive connections would hold a request thread until their time-out. Closing
// their reading side ends them at once, while a request still running writes its answer.
void endIdleConnections(const std::vector<int> &ports)
{
    DIR *dir = opendir("/proc/self/fd");
    if (!dir)
        return;
    while (dirent *e = readdir(dir)) {
        const int fd = atoi(e->d_name);
        if (fd <= 2 || fd == dirfd(dir))
            continue;
        struct stat st{};
        if (fstat(fd, &st) != 0 || !S_ISSOCK(st.st_mode))
            continue;
        sockaddr_storage addr{};
        socklen_t len = sizeof addr;
        if (getsockname(fd, reinterpret_cast<sockaddr *>(&addr), &len) != 0)
            continue;
        int port = -1;
        if (addr.ss_family == AF_INET)
            port = ntohs(reinterpret_cast<sockaddr_in *>(&addr)->sin_port);
        else if (addr.ss_family == AF_INET6)
            port = ntohs(reinterpret_cast<sockaddr_in6 *>(&addr)->sin6_port);
        sockaddr_storage peer{};
        socklen_t peerLen = sizeof peer;
        const bool connected = getpeername(fd, reinterpret_cast<sockaddr *>(&peer), &peerLen) == 0;
        if (connected && std::find(ports.begin(), ports.end(), port) != ports.end())
            shutdown(fd, SHUT_RD);
    }
    closedir(dir);
}
}

void HttpFront::stop()
{
    if (m_running.empty())
        return;
    for (auto &r : m_running)
        r->server.stop();
    std::atomic<bool> done{false};
    const std::vector<int> ports = m_ports;
    std::thread sweeper([&] {
        while (!done) {
            endIdleConnections(ports);
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
    });
    for (auto &r : m_running)
        if (r->thread.joinable())
            r->thread.join();
    done = true;
    sweeper.join();
    m_running.clear();
}
