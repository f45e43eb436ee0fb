#include "server/httpfront.h"
#include "server/crashtrace.h"
#include <QJsonDocument>
#include <QJsonObject>
#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/core/detect_ssl.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <openssl/err.h>
#include <openssl/x509.h>
#include <QFile>
#include <QSet>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <atomic>
#include <ctime>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <functional>
#include <limits>
#include <map>
#include <mutex>
#include <optional>
#include <sys/resource.h>
#include <thread>
#include <unistd.h>
#include <unordered_map>

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

namespace {
// /health answers within this, whatever the databases do.
constexpr int kHealthWaitMs = 1000;
// On SIGTERM: how long running requests may still take, and how long after their statements were
// cancelled the server waits before it exits anyway.
constexpr int kStopWaitSeconds = 10;
constexpr int kStopAbortSeconds = 3;
// A request body arrives within this (an answer piece must be taken within write_timeout_seconds).
constexpr auto kBodyTimeout = std::chrono::seconds(60);
// After an error answer the rest of what the client sends is read and dropped for a moment,
// so that closing does not reset the connection before the client has read the answer.
constexpr auto kLingerTimeout = std::chrono::seconds(2);
constexpr size_t kLingerBytes = 64u << 20;
constexpr unsigned kHeaderLimit = 16 * 1024;
// Answer bytes a streaming worker may queue in memory ahead of the client; beyond them the answer
// waits in its spill file, read back in slices of kSpillSlice.
constexpr size_t kStreamAhead = 1u << 20;
constexpr size_t kSpillSlice = 256u << 10;

// Compares without an early exit, so the time taken says nothing about the token.
bool sameSecret(std::string_view a, std::string_view b)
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

const char *reasonPhrase(int status)
{
    switch (status) {
    case 100: return "Continue";
    case 200: return "OK";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 408: return "Request Timeout";
    case 409: return "Conflict";
    case 413: return "Payload Too Large";
    case 426: return "Upgrade Required";
    case 429: return "Too Many Requests";
    case 431: return "Request Header Fields Too Large";
    case 500: return "Internal Server Error";
    case 503: return "Service Unavailable";
    case 504: return "Gateway Timeout";
    default: return "Status";
    }
}

// The status line and headers of a JSON answer; without a length the body is chunked.
std::string responseHead(int status, bool keepAlive, std::optional<size_t> length, const char *extraHeaders = "")
{
    std::string h = "HTTP/1.1 " + std::to_string(status) + ' ' + reasonPhrase(status) + "\r\n";
    h += "Content-Type: application/json; charset=utf-8\r\n";
    if (length)
        h += "Content-Length: " + std::to_string(*length) + "\r\n";
    else
        h += "Transfer-Encoding: chunked\r\n";
    if (!keepAlive)
        h += "Connection: close\r\n";
    h += extraHeaders;
    h += "\r\n";
    return h;
}

std::string fullResponse(int status, const std::string &body, bool keepAlive, const char *extraHeaders = "")
{
    return responseHead(status, keepAlive, body.size(), extraHeaders) + body;
}

std::string errorBody(int status, const QString &text) { return SqlService::error(status, text).body; }

// The log: one line per request and per refused TLS handshake on stderr (the journal under systemd).
// Fields are separated by spaces; what a client sent (a provider name) is written byte by byte, and
// every byte that could end a line, split a field or fool a terminal is written as \xHH instead.
std::string logText(std::string_view text, bool keepSpaces = false)
{
    static const char hex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size());
    for (const char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        if ((c > 0x20 && c < 0x7f && c != '\\') || (keepSpaces && c == ' ')) {
            out += ch;
        } else {
            out += "\\x";
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out.empty() ? std::string("-") : out;
}

std::string logTime()
{
    const std::time_t now = std::time(nullptr);
    tm utc{};
    gmtime_r(&now, &utc);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
    return text;
}

// One write for the whole line, so lines of different threads never mix; no lock.
void writeLogLine(const std::string &line)
{
    size_t done = 0;
    while (done < line.size()) {
        const ssize_t n = ::write(STDERR_FILENO, line.data() + done, line.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return;
        done += size_t(n);
    }
}

// What the line of a request says besides its end: set when its head has arrived.
struct RequestLog
{
    std::string provider = "-"; // as the client sent it
    std::string verb = "-";     // open, execute, health, live, or - for any other address
    std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();
};

void logRequest(const std::string &peer, const RequestLog &r, int status, qint64 rows)
{
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - r.start).count();
    writeLogLine(logTime() + ' ' + logText(peer) + ' ' + logText(r.provider) + ' ' + r.verb + ' ' + std::to_string(status) +
                 " rows=" + (rows < 0 ? std::string("-") : std::to_string(rows)) + " ms=" + std::to_string(ms) + '\n');
}

void logRefusedHandshake(const std::string &peer, std::string_view reason)
{
    writeLogLine(logTime() + ' ' + logText(peer) + " TLS handshake refused: " + logText(reason, true) + '\n');
}

// The database workers of one endpoint. Each keeps its own database connections (they belong
// to the thread that opened them) and closes them when it ends.
class WorkerPool
{
public:
    explicit WorkerPool(int threads)
    {
        for (int i = 0; i < threads; ++i)
            m_threads.emplace_back([this] {
                CrashTrace::prepareThread();
                loop();
            });
    }
    ~WorkerPool() { stop(); }
    void post(std::function<void()> job)
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_jobs.push_back(std::move(job));
        }
        m_wake.notify_one();
    }
    // Runs what is queued, then joins.
    void stop()
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_stop = true;
        }
        m_wake.notify_all();
        for (std::thread &t : m_threads)
            if (t.joinable())
                t.join();
        m_threads.clear();
    }

private:
    void loop()
    {
        for (;;) {
            std::function<void()> job;
            {
                std::unique_lock<std::mutex> lock(m_mutex);
                m_wake.wait(lock, [this] { return m_stop || !m_jobs.empty(); });
                if (m_jobs.empty())
                    return;
                job = std::move(m_jobs.front());
                m_jobs.pop_front();
            }
            job();
        }
    }
    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::deque<std::function<void()>> m_jobs;
    std::vector<std::thread> m_threads;
    bool m_stop = false;
};

// An unnamed file for the part of an answer a slow client has not taken yet: no name in the folder
// (O_TMPFILE, or a name removed at once where the file system lacks it), owner-only, gone with its
// descriptor. -1 with errno set when it cannot be made.
int openSpillFile(const QString &folder)
{
    const QByteArray dir = QFile::encodeName(folder);
    int fd = ::open(dir.constData(), O_TMPFILE | O_RDWR | O_CLOEXEC | O_EXCL, 0600);
    if (fd >= 0 || (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL))
        return fd;
    QByteArray name = dir + "/.integration-server-spill-XXXXXX";
    fd = ::mkostemp(name.data(), O_CLOEXEC);
    if (fd >= 0)
        ::unlink(name.constData());
    return fd;
}

// What the spill files may hold: per answer, per peer address, in all. Shared by every endpoint.
class SpillBudget
{
public:
    explicit SpillBudget(const ServerConfig &c) : m_config(c) {}
    // Takes `bytes` more for an answer to `peer` whose file holds `held` already; else says which bound.
    std::optional<std::string> take(const std::string &peer, qint64 held, qint64 bytes)
    {
        auto mb = [](qint64 b) { return std::to_string(b >> 20) + " MB"; };
        if (held + bytes > m_config.spillAnswerBytes)
            return "the client read too slowly: the part of the answer waiting for it passed spill_answer_mb (" +
                   mb(m_config.spillAnswerBytes) + ")";
        std::lock_guard<std::mutex> lock(m_mutex);
        qint64 &address = m_perAddress[peer];
        if (address + bytes > m_config.spillAddressBytes) {
            if (address == 0)
                m_perAddress.erase(peer);
            return "the client read too slowly: the answers waiting for " + logText(peer) + " passed spill_address_mb (" +
                   mb(m_config.spillAddressBytes) + ")";
        }
        if (m_total + bytes > m_config.spillTotalBytes) {
            if (address == 0)
                m_perAddress.erase(peer);
            return "the client read too slowly: the answers waiting for slow clients passed spill_total_mb (" +
                   mb(m_config.spillTotalBytes) + ")";
        }
        address += bytes;
        m_total += bytes;
        return std::nullopt;
    }
    void give(const std::string &peer, qint64 bytes)
    {
        if (bytes <= 0)
            return;
        std::lock_guard<std::mutex> lock(m_mutex);
        m_total -= bytes;
        auto it = m_perAddress.find(peer);
        if (it != m_perAddress.end() && (it->second -= bytes) <= 0)
            m_perAddress.erase(it);
    }

private:
    const ServerConfig &m_config;
    std::mutex m_mutex;
    std::unordered_map<std::string, qint64> m_perAddress;
    qint64 m_total = 0;
};

struct Endpoint
{
    QString name;
    std::string prefix;
    std::vector<const ProviderConfig *> providers;
    std::unique_ptr<tcp::acceptor> acceptor;
    std::unique_ptr<WorkerPool> pool;
    std::unique_ptr<asio::steady_timer> retry;
    std::unique_ptr<asio::ssl::context> tls; // set when the endpoint serves HTTPS
};

class Session;
class StreamChannel;
}

struct HttpFront::Impl
{
    Impl(const ServerConfig &c, SqlService &s)
        : config(c), service(s), expectedAuth("Bearer " + c.token.toStdString())
    {
        rlimit rl{};
        if (getrlimit(RLIMIT_NOFILE, &rl) == 0 && rl.rlim_cur != RLIM_INFINITY)
            maxOpen = rl.rlim_cur > 128 ? size_t(rl.rlim_cur) - 96 : 32;
    }

    const ServerConfig &config;
    SqlService &service;
    const std::string expectedAuth;
    SpillBudget spill{config};
    asio::io_context ioc{1};
    std::vector<std::unique_ptr<Endpoint>> endpoints;
    std::thread ioThread;
    std::optional<asio::executor_work_guard<asio::io_context::executor_type>> work;
    bool started = false;

    // Open connections: per peer address, in all, and the sessions to close at stop.
    std::mutex mutex;
    std::condition_variable allClosed;
    std::unordered_map<std::string, int> perAddress;
    std::map<const Session *, std::weak_ptr<Session>> sessions;
    size_t maxOpen = 4000;
    std::atomic<bool> stopping{false};

    void accept(Endpoint &ep);
    void release(const Session *s, const std::string &peer)
    {
        std::lock_guard<std::mutex> lock(mutex);
        auto it = perAddress.find(peer);
        if (it != perAddress.end() && --it->second <= 0)
            perAddress.erase(it);
        sessions.erase(s);
        if (sessions.empty())
            allClosed.notify_all();
    }
};

namespace {
// One client connection. Its handlers run on its strand; database work runs on a worker,
// which hands the answer back through the strand.
class Session : public std::enable_shared_from_this<Session>
{
public:
    Session(HttpFront::Impl &front, Endpoint &ep, tcp::socket socket, std::string peer)
        : m_front(front), m_ep(ep), m_peer(std::move(peer))
    {
        if (ep.tls)
            m_tls.emplace(std::move(socket), *ep.tls);
        else
            m_plain.emplace(std::move(socket));
    }
    ~Session() { m_front.release(this, m_peer); }

    const std::string &peer() const { return m_peer; }
    auto executor() { return lowest().get_executor(); }

    void start()
    {
        beast::error_code ec;
        lowest().socket().set_option(tcp::no_delay(true), ec);
        if (!m_tls) {
            readHead();
            return;
        }
        // The handshake has the head's deadline: a peer that stalls in it holds only its socket.
        m_state = State::Head;
        lowest().expires_after(std::chrono::seconds(m_front.config.headerTimeoutSeconds));
        beast::async_detect_ssl(lowest(), m_buffer, [self = shared_from_this()](beast::error_code ec, bool isTls) {
            if (ec) {
                self->closeNow();
                return;
            }
            if (!isTls) {
                self->plainRequestOnTls();
                return;
            }
            self->m_tls->async_handshake(asio::ssl::stream_base::server, self->m_buffer.data(),
                                         [self](beast::error_code ec, size_t used) {
                                             self->m_buffer.consume(used);
                                             if (ec) {
                                                 logRefusedHandshake(self->m_peer, ec.message());
                                                 self->closeNow();
                                             } else {
                                                 self->readHead();
                                             }
                                         });
        });
    }

    // At stop: a connection with no request running ends now.
    void closeIfIdle()
    {
        if (m_state == State::Idle || m_state == State::Head || m_state == State::Body)
            closeNow();
    }

    // Called on the strand when a streaming worker has queued a piece.
    void pump();
    void streamFailed(beast::error_code ec);
    // The worker ended the answer (a spill bound): the connection closes now, cut short.
    void abandonStream(const StreamChannel *which);

private:
    friend class StreamChannel;
    enum class State { Idle, Head, Body, Working, Writing, Closing, Closed };

    HttpFront::Impl &m_front;
    Endpoint &m_ep;
    // One of the two: plain HTTP, or HTTP inside TLS on an endpoint with a certificate.
    std::optional<beast::tcp_stream> m_plain;
    std::optional<beast::ssl_stream<beast::tcp_stream>> m_tls;
    std::string m_peer;
    beast::flat_buffer m_buffer;
    std::optional<http::request_parser<http::string_body>> m_parser;
    State m_state = State::Idle;
    bool m_keepAlive = true;
    std::string m_out;
    std::shared_ptr<StreamChannel> m_channel;
    bool m_pumping = false;
    bool m_resetOnClose = false; // SO_LINGER 0 while a streamed answer is under way
    char m_scratch[16384];
    size_t m_lingered = 0;
    // The request being answered, until its line is written; the rows its answer carries.
    std::optional<RequestLog> m_log;
    qint64 m_answerRows = -1;
    bool m_anyHead = false; // a request head has arrived on this connection

    // The TCP connection under TLS or not: its deadlines and its socket.
    beast::tcp_stream &lowest() { return m_tls ? m_tls->next_layer() : *m_plain; }
    // Runs an I/O step on the stream the connection speaks HTTP on.
    template <class F>
    void io(F &&f)
    {
        if (m_tls)
            f(*m_tls);
        else
            f(*m_plain);
    }

    // A plain HTTP request on a TLS endpoint: told in plain HTTP to use https (426), then closed.
    void plainRequestOnTls()
    {
        logRefusedHandshake(m_peer, "plain HTTP on the HTTPS port (answered 426)");
        beast::tcp_stream plain(std::move(m_tls->next_layer()));
        m_tls.reset();
        m_plain.emplace(std::move(plain));
        respond(426, errorBody(426, QStringLiteral("this endpoint speaks HTTPS only; use an https:// address")), true,
                "Upgrade: TLS/1.2, HTTP/1.1\r\n");
    }

    void waitForRequest()
    {
        if (m_front.stopping) {
            gracefulClose();
            return;
        }
        if (m_buffer.size() > 0) {
            readHead();
            return;
        }
        // A kept-alive connection may wait this long for the first byte of its next request.
        m_state = State::Idle;
        lowest().expires_after(std::chrono::seconds(m_front.config.keepAliveSeconds));
        io([this](auto &stream) {
            stream.async_read_some(m_buffer.prepare(4096), [self = shared_from_this()](beast::error_code ec, size_t n) {
                self->m_buffer.commit(n);
                if (ec)
                    self->closeNow();
                else
                    self->readHead();
            });
        });
    }

    void readHead()
    {
        m_state = State::Head;
        m_parser.emplace();
        m_parser->header_limit(kHeaderLimit);
        // The size bound applies once the token is checked (a body is never read before).
        // (Not boost::none: this Beast compares a length against it as smaller than any value.)
        m_parser->body_limit(std::numeric_limits<std::uint64_t>::max());
        // The whole head within the deadline, however slowly its bytes come.
        lowest().expires_after(std::chrono::seconds(m_front.config.headerTimeoutSeconds));
        io([this](auto &stream) {
            http::async_read_header(stream, m_buffer, *m_parser,
                                    [self = shared_from_this()](beast::error_code ec, size_t) { self->onHead(ec); });
        });
    }

    void onHead(beast::error_code ec)
    {
        m_log.emplace();
        m_answerRows = -1;
        if (ec && m_tls && !m_anyHead && m_buffer.size() == 0 &&
            (ec == http::error::end_of_stream || ec == asio::error::eof || ec == asio::error::connection_reset ||
             ec == asio::ssl::error::stream_truncated)) {
            // The handshake went through, then the peer left without a word: what a client does that
            // checks the certificate after the handshake and does not trust it.
            logRefusedHandshake(m_peer, "the peer closed the connection right after the handshake, before any request "
                                        "(a seat that does not trust this server's certificate does so)");
            m_log.reset();
            closeNow();
            return;
        }
        if (!ec)
            m_anyHead = true;
        if (ec) {
            if (ec == http::error::header_limit)
                respond(431, errorBody(431, QStringLiteral("the request head is too large")), true);
            else if (ec == beast::error::timeout || ec == asio::error::operation_aborted || ec == http::error::end_of_stream ||
                     ec == asio::error::eof || ec == asio::error::connection_reset)
                closeNow();
            else
                respond(400, errorBody(400, QStringLiteral("malformed HTTP request: %1").arg(QString::fromStdString(ec.message()))), true);
            return;
        }
        auto &req = m_parser->get();
        m_keepAlive = req.keep_alive();
        const bool bodyPending = !m_parser->is_done();
        describeForLog(req);

        // The end of a body must be found one way only: a proxy in front that found it elsewhere
        // would pass what follows as a request of its own. A length alone, or "chunked" alone.
        if (const size_t encodings = req.count(http::field::transfer_encoding); encodings > 0) {
            beast::string_view te = req[http::field::transfer_encoding];
            while (!te.empty() && (te.front() == ' ' || te.front() == '\t'))
                te.remove_prefix(1);
            while (!te.empty() && (te.back() == ' ' || te.back() == '\t'))
                te.remove_suffix(1);
            if (encodings > 1 || !beast::iequals(te, "chunked") || req.count(http::field::content_length) > 0) {
                respond(400, errorBody(400, QStringLiteral("only \"Transfer-Encoding: chunked\" alone, or a Content-Length alone, "
                                                           "may give the length of a request body")), true);
                return;
            }
        }

        // Liveness for monitoring: answered without the token, so it says nothing about the databases,
        // the providers or the program.
        if (req.method() == http::verb::get) {
            std::string_view target(req.target().data(), req.target().size());
            target = target.substr(0, target.find('?'));
            if (target.size() == m_ep.prefix.size() + 5 && target.substr(0, m_ep.prefix.size()) == m_ep.prefix
                && target.substr(m_ep.prefix.size()) == "/live") {
                respond(200, "{\"status\":\"alive\"}", bodyPending);
                return;
            }
        }

        // Nothing is routed, read or run for a request without the token.
        const auto given = req[http::field::authorization];
        if (given.empty() || !sameSecret(std::string_view(given.data(), given.size()), m_front.expectedAuth)) {
            respond(401, errorBody(401, QStringLiteral("missing or wrong access token")), bodyPending,
                    "WWW-Authenticate: Bearer\r\n");
            return;
        }

        std::string_view target(req.target().data(), req.target().size());
        if (const size_t q = target.find('?'); q != std::string_view::npos)
            target = target.substr(0, q);
        const std::string &prefix = m_ep.prefix;
        if (target.substr(0, prefix.size()) != prefix) {
            notFound(bodyPending);
            return;
        }
        const std::string_view rest = target.substr(prefix.size());
        if (rest == "/health" && req.method() == http::verb::get) {
            if (bodyPending)
                m_keepAlive = false;
            health();
            return;
        }
        constexpr std::string_view providers = "/providers/";
        if (req.method() != http::verb::post || rest.substr(0, providers.size()) != providers) {
            notFound(bodyPending);
            return;
        }
        const std::string_view tail = rest.substr(providers.size());
        const size_t slash = tail.find('/');
        const std::string_view verb = slash == std::string_view::npos ? std::string_view() : tail.substr(slash + 1);
        if (slash == 0 || slash == std::string_view::npos || (verb != "open" && verb != "execute")) {
            notFound(bodyPending);
            return;
        }
        const QString name = QString::fromUtf8(tail.data(), qsizetype(slash));
        const bool openRows = verb == "open";

        m_parser->body_limit(std::uint64_t(m_front.config.maxBodyBytes));
        if (const auto length = m_parser->content_length(); length && *length > std::uint64_t(m_front.config.maxBodyBytes)) {
            respond(413, errorBody(413, QStringLiteral("the request is too large")), true);
            return;
        }
        auto readBody = [self = shared_from_this(), name, openRows] {
            self->m_state = State::Body;
            self->lowest().expires_after(kBodyTimeout);
            self->io([&](auto &stream) {
                http::async_read(stream, self->m_buffer, *self->m_parser,
                                 [self, name, openRows](beast::error_code ec, size_t) { self->onBody(ec, name, openRows); });
            });
        };
        if (bodyPending && beast::iequals(req[http::field::expect], "100-continue")) {
            m_out = "HTTP/1.1 100 Continue\r\n\r\n";
            lowest().expires_after(std::chrono::seconds(m_front.config.writeTimeoutSeconds));
            io([&](auto &stream) {
                asio::async_write(stream, asio::buffer(m_out), [self = shared_from_this(), readBody](beast::error_code ec, size_t) {
                    if (ec)
                        self->closeNow();
                    else
                        readBody();
                });
            });
            return;
        }
        readBody();
    }

    void onBody(beast::error_code ec, const QString &name, bool openRows)
    {
        if (ec) {
            if (ec == http::error::body_limit)
                respond(413, errorBody(413, QStringLiteral("the request is too large")), true);
            else if (ec == beast::error::timeout || ec == asio::error::operation_aborted || ec == http::error::end_of_stream ||
                     ec == asio::error::eof || ec == asio::error::connection_reset || ec == http::error::partial_message)
                closeNow();
            else
                respond(400, errorBody(400, QStringLiteral("malformed HTTP request body")), true);
            return;
        }
        const ProviderConfig *p = m_front.config.provider(m_ep.name, name);
        if (!p) {
            respond(404, errorBody(404, QStringLiteral("provider \"%1\" not found on this server").arg(name)), false);
            return;
        }
        runQuery(*p, openRows);
    }

    // The provider and verb of the line, from the address alone (also for a request refused before routing).
    void describeForLog(const http::request<http::string_body> &req)
    {
        std::string_view target(req.target().data(), req.target().size());
        target = target.substr(0, target.find('?'));
        if (target.substr(0, m_ep.prefix.size()) != m_ep.prefix)
            return;
        const std::string_view rest = target.substr(m_ep.prefix.size());
        constexpr std::string_view providers = "/providers/";
        if (rest == "/health" && req.method() == http::verb::get) {
            m_log->verb = "health";
        } else if (rest == "/live" && req.method() == http::verb::get) {
            m_log->verb = "live";
        } else if (req.method() == http::verb::post && rest.substr(0, providers.size()) == providers) {
            const std::string_view tail = rest.substr(providers.size());
            const size_t slash = tail.find('/');
            if (slash == 0 || slash == std::string_view::npos)
                return;
            const std::string_view verb = tail.substr(slash + 1);
            if (verb == "open" || verb == "execute") {
                m_log->provider = std::string(tail.substr(0, slash));
                m_log->verb = std::string(verb);
            }
        }
    }

    void writeRequestLine(int status, qint64 rows)
    {
        if (!m_log)
            return;
        logRequest(m_peer, *m_log, status, rows);
        m_log.reset();
    }

    void notFound(bool bodyPending)
    {
        respond(404, errorBody(404, QStringLiteral("no such address on the integration server")), bodyPending);
    }

    void runQuery(const ProviderConfig &p, bool openRows);
    void health();

    // Answers from the strand; `close` ends the connection after the answer.
    void respond(int status, const std::string &body, bool close, const char *extraHeaders = "")
    {
        if (close)
            m_keepAlive = false;
        writeRequestLine(status, m_answerRows);
        m_state = State::Writing;
        m_out = fullResponse(status, body, m_keepAlive, extraHeaders);
        lowest().expires_after(std::chrono::seconds(m_front.config.writeTimeoutSeconds));
        io([this](auto &stream) {
            asio::async_write(stream, asio::buffer(m_out), [self = shared_from_this()](beast::error_code ec, size_t) {
                self->m_out.clear();
                self->answered(ec);
            });
        });
    }

    void answered(beast::error_code ec)
    {
        if (ec) {
            closeNow();
            return;
        }
        if (!m_keepAlive || m_front.stopping) {
            gracefulClose();
            return;
        }
        waitForRequest();
    }

    // Stops sending, then drops whatever the client still sends until it closes.
    void gracefulClose()
    {
        if (m_state == State::Closing || m_state == State::Closed)
            return;
        m_state = State::Closing;
        beast::error_code ignored;
        lowest().socket().shutdown(tcp::socket::shutdown_send, ignored);
        lowest().expires_after(kLingerTimeout);
        linger();
    }
    void linger()
    {
        io([this](auto &stream) {
            stream.async_read_some(asio::buffer(m_scratch), [self = shared_from_this()](beast::error_code ec, size_t n) {
                self->m_lingered += n;
                if (ec || self->m_lingered > kLingerBytes)
                    self->closeNow();
                else
                    self->linger();
            });
        });
    }

    // Ends an answer cut short at once: what the kernel still holds for the client is dropped (a reset),
    // instead of waiting on a client that does not read.
    void resetNow()
    {
        beast::error_code ignored;
        lowest().socket().set_option(asio::socket_base::linger(true, 0), ignored);
        closeNow();
    }

    void closeNow()
    {
        if (m_state == State::Closed)
            return;
        m_state = State::Closed;
        beast::error_code ignored;
        lowest().socket().shutdown(tcp::socket::shutdown_both, ignored);
        lowest().close();
    }
};

// Carries a streamed answer from the worker producing it to the connection's strand. The worker
// never waits for the client: what the client has not taken beyond kStreamAhead waits in an unnamed
// spill file (within the spill bounds), so a slow reader holds no worker and no database connection,
// only its socket and its part of the spill folder. A bound reached ends that answer, cut short.
class StreamChannel : public AnswerStream
{
public:
    StreamChannel(std::shared_ptr<Session> session, bool keepAlive, SpillBudget &budget, QString folder, std::string peer,
                  std::string provider)
        : m_session(std::move(session)), m_keepAlive(keepAlive), m_budget(budget), m_folder(std::move(folder)),
          m_peer(std::move(peer)), m_provider(std::move(provider))
    {
    }
    ~StreamChannel() override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        dropFileLocked();
        if (m_record && !m_lineWritten)
            writeLineLocked();
    }

    bool write(std::string &&piece) override
    {
        std::string frame;
        if (!m_started) {
            m_started = true;
            frame = responseHead(200, m_keepAlive, std::nullopt);
        }
        if (piece.empty() && frame.empty())
            return !failed();
        if (!piece.empty()) {
            char size[20];
            std::snprintf(size, sizeof size, "%zx\r\n", piece.size());
            frame.reserve(frame.size() + piece.size() + 24);
            frame += size;
            frame += piece;
            frame += "\r\n";
        }
        return push(std::move(frame), Item::Data);
    }
    void finish() override { push(std::string("0\r\n\r\n"), Item::Last); }
    void abort() override { push(std::string(), Item::Abort); }
    std::string stopReason() const override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_reason.empty() ? std::string("the answer was ended") : m_reason;
    }

    struct Item
    {
        std::string data;
        enum Kind { Data, Last, Abort } kind = Data;
        bool fromMemory = true;
    };

    // Strand side: the next piece to send, from memory or read back from the spill file.
    bool take(Item *item)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_failed || m_queue.empty())
            return false;
        Segment &front = m_queue.front();
        if (!front.inFile) {
            item->data = std::move(front.data);
            item->kind = front.kind;
            item->fromMemory = true;
            m_queue.pop_front();
            return true;
        }
        const size_t n = std::min(front.length, kSpillSlice);
        item->data.resize(n);
        item->kind = Item::Data;
        item->fromMemory = false;
        for (size_t done = 0; done < n;) {
            const ssize_t r = ::pread(m_fd, item->data.data() + done, n - done, off_t(front.offset + done));
            if (r < 0 && errno == EINTR)
                continue;
            if (r <= 0) {
                failLocked(std::string("the part of the answer waiting for a slow client could not be read back from its spill "
                                       "file (") + (r < 0 ? std::strerror(errno) : "shorter than written") + ")");
                return false;
            }
            done += size_t(r);
        }
        front.offset += n;
        front.length -= n;
        if (front.length == 0) {
            m_queue.pop_front();
            // All of the file is out: its room goes back to the budget.
            if (--m_fileSegments == 0)
                resetFileLocked();
        }
        return true;
    }
    void written(const Item &item)
    {
        if (!item.fromMemory)
            return;
        std::lock_guard<std::mutex> lock(m_mutex);
        m_ahead -= item.data.size();
    }
    // The client's side ended the transfer (it went away, read too slowly): logged once, with why.
    void fail(const std::string &reason)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        failLocked(reason);
    }
    // The worker's own failure (already logged by it) reached the strand.
    void endAborted()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_failed = true;
        m_queue.clear();
        dropFileLocked();
    }
    bool failed() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_failed;
    }
    bool endedByClient() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_failed && !m_reason.empty();
    }
    bool started() const { return m_started; }
    void detach() { m_session.reset(); }

    // The request line of a streamed answer is written when both the worker is done with it and
    // its transfer has ended, whichever comes last.
    void produced(const RequestLog &record, qint64 rows)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_record = record;
        m_rows = rows;
        if (m_transferEnded)
            writeLineLocked();
    }
    void transferEnded()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_transferEnded = true;
        if (m_record)
            writeLineLocked();
    }

private:
    // A piece in memory, or a stretch of the spill file.
    struct Segment
    {
        std::string data;
        Item::Kind kind = Item::Data;
        bool inFile = false;
        qint64 offset = 0;
        size_t length = 0;
    };

    bool push(std::string &&data, Item::Kind kind)
    {
        std::shared_ptr<Session> session;
        bool ended = false;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            if (m_failed)
                return false;
            if (kind == Item::Data && m_ahead >= kStreamAhead) {
                ended = !spillLocked(data);
            } else {
                m_ahead += data.size();
                Segment s;
                s.data = std::move(data);
                s.kind = kind;
                m_queue.push_back(std::move(s));
            }
            session = m_session;
        }
        if (session && ended)
            asio::post(session->executor(), [session, which = this] { session->abandonStream(which); });
        else if (session)
            asio::post(session->executor(), [session] { session->pump(); });
        return !ended;
    }

    // Appends a piece to the spill file, within the bounds; false (the answer ended) otherwise.
    bool spillLocked(const std::string &data)
    {
        if (m_fd < 0) {
            m_fd = openSpillFile(m_folder);
            if (m_fd < 0) {
                failLocked("the client read too slowly, and the rest of its answer cannot wait in spill_folder " +
                           m_folder.toStdString() + " (" + std::strerror(errno) + ")");
                return false;
            }
        }
        if (auto refused = m_budget.take(m_peer, m_fileEnd, qint64(data.size()))) {
            failLocked(*refused);
            return false;
        }
        m_reserved += qint64(data.size());
        for (size_t done = 0; done < data.size();) {
            const ssize_t r = ::pwrite(m_fd, data.data() + done, data.size() - done, off_t(m_fileEnd + qint64(done)));
            if (r < 0 && errno == EINTR)
                continue;
            if (r <= 0) {
                failLocked("the client read too slowly, and the rest of its answer could not be written to its spill file in " +
                           m_folder.toStdString() + " (" + std::strerror(r < 0 ? errno : ENOSPC) + ")");
                return false;
            }
            done += size_t(r);
        }
        if (!m_queue.empty() && m_queue.back().inFile && m_queue.back().offset + qint64(m_queue.back().length) == m_fileEnd) {
            m_queue.back().length += data.size();
        } else {
            Segment s;
            s.inFile = true;
            s.offset = m_fileEnd;
            s.length = data.size();
            m_queue.push_back(std::move(s));
            ++m_fileSegments;
        }
        m_fileEnd += qint64(data.size());
        return true;
    }
    void resetFileLocked()
    {
        if (m_fd >= 0 && ::ftruncate(m_fd, 0) != 0) {
            ::close(m_fd);
            m_fd = -1;
        }
        m_budget.give(m_peer, m_reserved);
        m_reserved = 0;
        m_fileEnd = 0;
    }
    void dropFileLocked()
    {
        m_budget.give(m_peer, m_reserved);
        m_reserved = 0;
        m_fileEnd = 0;
        m_fileSegments = 0;
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = -1;
    }
    void failLocked(const std::string &reason)
    {
        if (m_failed)
            return;
        m_failed = true;
        m_reason = reason;
        m_queue.clear();
        dropFileLocked();
        writeLogLine("integration-server: answer cut short: provider " + logText(m_provider) + " for " + logText(m_peer) +
                     ": " + reason + '\n');
        m_transferEnded = true;
        if (m_record)
            writeLineLocked();
    }
    void writeLineLocked()
    {
        if (m_lineWritten)
            return;
        m_lineWritten = true;
        logRequest(m_peer, *m_record, 200, m_rows);
    }

    std::shared_ptr<Session> m_session;
    const bool m_keepAlive;
    SpillBudget &m_budget;
    const QString m_folder;
    const std::string m_peer;
    const std::string m_provider;
    bool m_started = false; // worker side only
    mutable std::mutex m_mutex;
    std::deque<Segment> m_queue;
    size_t m_ahead = 0; // bytes queued in memory
    int m_fd = -1;
    qint64 m_fileEnd = 0;
    qint64 m_reserved = 0;   // of the spill budget
    int m_fileSegments = 0;  // stretches of the file still queued
    bool m_failed = false;
    std::string m_reason;    // set when the client's side ended the answer
    std::optional<RequestLog> m_record;
    qint64 m_rows = -1;
    bool m_transferEnded = false;
    bool m_lineWritten = false;
};

void Session::pump()
{
    if (m_pumping || !m_channel || m_state == State::Closed)
        return;
    auto item = std::make_shared<StreamChannel::Item>();
    if (!m_channel->take(item.get())) {
        if (m_channel->failed()) {
            m_channel.reset();
            resetNow();
        }
        return;
    }
    if (item->kind == StreamChannel::Item::Abort) {
        // The answer cannot be completed: the client must not take what it got as whole.
        m_channel->endAborted();
        m_channel.reset();
        closeNow();
        return;
    }
    m_pumping = true;
    m_state = State::Writing;
    if (!m_resetOnClose) {
        // While the answer is under way a close (also the stream's own, on the write deadline) resets the
        // connection: a client that stopped reading would otherwise keep the unsent rest in the kernel.
        beast::error_code ignored;
        lowest().socket().set_option(asio::socket_base::linger(true, 0), ignored);
        m_resetOnClose = true;
    }
    lowest().expires_after(std::chrono::seconds(m_front.config.writeTimeoutSeconds));
    io([&](auto &stream) {
        asio::async_write(stream, asio::buffer(item->data), [self = shared_from_this(), item](beast::error_code ec, size_t) {
            self->m_pumping = false;
            if (!self->m_channel)
                return;
            if (ec) {
                self->streamFailed(ec);
                return;
            }
            self->m_channel->written(*item);
            if (item->kind == StreamChannel::Item::Last) {
                self->m_channel->transferEnded();
                self->m_channel.reset();
                beast::error_code ignored;
                self->lowest().socket().set_option(asio::socket_base::linger(false, 0), ignored);
                self->m_resetOnClose = false;
                self->answered(ec);
                return;
            }
            self->pump();
        });
    });
}

void Session::streamFailed(beast::error_code ec)
{
    if (m_channel) {
        m_channel->fail(ec == beast::error::timeout
                            ? "the client read too slowly: a piece of the answer was not taken within " +
                                  std::to_string(m_front.config.writeTimeoutSeconds) + " s (write_timeout_seconds)"
                            : "the client closed the connection (" + ec.message() + ")");
        m_channel.reset();
    }
    resetNow();
}

void Session::abandonStream(const StreamChannel *which)
{
    if (m_channel.get() != which)
        return;
    m_channel.reset();
    resetNow();
}

// A short text for the crash line: which provider and verb, never the statement.
std::string activity(const ProviderConfig &p, bool openRows, size_t bytes)
{
    return "running " + std::string(openRows ? "open" : "execute") + " on provider " + p.name.toStdString() + " (" +
           std::to_string(bytes) + " bytes of request)";
}

void Session::runQuery(const ProviderConfig &p, bool openRows)
{
    m_state = State::Working;
    lowest().expires_never();
    auto channel = std::make_shared<StreamChannel>(shared_from_this(), m_keepAlive, m_front.spill, m_front.config.spillFolder,
                                                   m_peer, p.name.toStdString());
    m_channel = channel;
    auto body = std::make_shared<std::string>(std::move(m_parser->get().body()));
    m_parser.reset();
    const ProviderConfig *provider = &p;
    RequestLog record = m_log.value_or(RequestLog());
    m_log.reset();
    m_ep.pool->post([self = shared_from_this(), channel, body, provider, openRows, record] {
        CrashTrace::setActivity(activity(*provider, openRows, body->size()).c_str());
        SqlAnswer answer;
        try {
            answer = self->m_front.service.run(*provider, *body, openRows, channel.get());
        } catch (const std::exception &e) {
            answer = SqlService::error(500, QStringLiteral("internal error: %1").arg(QString::fromLocal8Bit(e.what())));
            if (channel->started()) {
                channel->abort();
                answer.streamed = true;
            }
        }
        CrashTrace::setActivity(nullptr);
        channel->detach();
        // The client's side ended it (the channel said why, once); else failures of the server's own side are
        // worth an administrator's look. The request's text and the token are not written.
        const bool byClient = answer.streamed && channel->endedByClient();
        if (answer.streamed && answer.status != 200 && !byClient)
            std::fprintf(stderr, "integration-server: answer cut short: %d %s\n", answer.status, answer.body.c_str());
        else if (!answer.streamed && answer.status >= 500)
            std::fprintf(stderr, "integration-server: %d %s\n", answer.status, answer.body.c_str());
        if (answer.streamed) {
            // A whole answer (or one its client ended) gets its line when its transfer ends; one the
            // database or a limit cut short, now.
            if (answer.status == 200 || byClient)
                channel->produced(record, answer.status == 200 ? answer.rows : -1);
            else
                logRequest(self->m_peer, record, answer.status, answer.rows);
            return;
        }
        asio::post(self->executor(), [self, record, answer = std::move(answer)] {
            self->m_channel.reset();
            self->m_log = record;
            self->m_answerRows = answer.rows;
            if (self->m_state != State::Closed)
                self->respond(answer.status, answer.body, false);
            else
                self->writeRequestLine(answer.status, answer.rows);
        });
    });
}

void Session::health()
{
    m_state = State::Working;
    lowest().expires_never();
    m_parser.reset();
    RequestLog record = m_log.value_or(RequestLog());
    m_log.reset();
    // Not on the request threads: when a database hangs they may all be waiting on it, and /health must
    // still answer, within a second, that it is down.
    std::thread([self = shared_from_this(), record] {
        CrashTrace::setActivity("checking the databases for /health");
        QJsonObject states;
        bool allUp = true;
        const std::vector<QString> problems = self->m_front.service.providerStates(self->m_ep.providers, kHealthWaitMs);
        for (size_t i = 0; i < problems.size(); ++i) {
            const ProviderConfig *p = self->m_ep.providers[i];
            const QString &problem = problems[i];
            QJsonObject s{{QStringLiteral("state"), problem.isEmpty() ? QStringLiteral("ok") : QStringLiteral("down")}};
            if (!problem.isEmpty()) {
                s.insert(QStringLiteral("error"), problem);
                allUp = false;
            }
            states.insert(p->name, s);
        }
        CrashTrace::setActivity(nullptr);
        const QJsonObject o{{QStringLiteral("status"), allUp ? QStringLiteral("ok") : QStringLiteral("unavailable")},
                            {QStringLiteral("providers"), states}};
        std::string body = QJsonDocument(o).toJson(QJsonDocument::Compact).toStdString();
        asio::post(self->executor(), [self, record, body = std::move(body), allUp] {
            self->m_log = record;
            if (self->m_state != State::Closed)
                self->respond(allUp ? 200 : 503, body, false);
            else
                self->writeRequestLine(allUp ? 200 : 503, -1);
        });
    }).detach();
}

// Refused connections get a short answer, written without waiting, and are closed. On a TLS
// endpoint they are only closed: an answer would need a handshake first. One peer over its own cap
// is told 429; a full or stopping server 503 with a time to come back, which the client tells apart
// from a database that cannot be reached.
struct Refusal
{
    int status;
    const char *why;
};
void refuse(tcp::socket &socket, const Refusal &refusal, bool tls)
{
    const std::string r = fullResponse(refusal.status, errorBody(refusal.status, QString::fromLatin1(refusal.why)), false,
                                       refusal.status == 503 ? "Retry-After: 5\r\n" : "");
    beast::error_code ec;
    socket.non_blocking(true, ec);
    if (!tls)
        socket.write_some(asio::buffer(r), ec);
    socket.shutdown(tcp::socket::shutdown_both, ec);
    socket.close(ec);
}
}

void HttpFront::Impl::accept(Endpoint &ep)
{
    ep.acceptor->async_accept(asio::make_strand(ioc), [this, &ep](beast::error_code ec, tcp::socket socket) {
        if (ec == asio::error::operation_aborted || stopping)
            return;
        if (ec) {
            // Out of file descriptors, say: try again shortly rather than spin.
            ep.retry->expires_after(std::chrono::milliseconds(100));
            ep.retry->async_wait([this, &ep](beast::error_code e) {
                if (!e && !stopping)
                    accept(ep);
            });
            return;
        }
        beast::error_code peerError;
        const tcp::endpoint remote = socket.remote_endpoint(peerError);
        std::string peer = peerError ? std::string("?") : remote.address().to_string();
        std::shared_ptr<Session> session;
        std::optional<Refusal> refusal;
        {
            std::lock_guard<std::mutex> lock(mutex);
            int &count = perAddress[peer];
            if (stopping)
                refusal = Refusal{503, "the server is stopping"};
            else if (count >= config.maxConnectionsPerAddress)
                refusal = Refusal{429, "too many connections from this address; close idle ones and try again"};
            else if (sessions.size() >= maxOpen)
                refusal = Refusal{503, "the server has too many open connections; try again shortly"};
            if (count == 0 && refusal)
                perAddress.erase(peer);
            if (!refusal) {
                ++count;
                session = std::make_shared<Session>(*this, ep, std::move(socket), peer);
                sessions[session.get()] = session;
            }
        }
        if (refusal)
            refuse(socket, *refusal, ep.tls != nullptr);
        else
            asio::dispatch(session->executor(), [session] { session->start(); });
        accept(ep);
    });
}

namespace {
QString asnTime(const ASN1_TIME *t)
{
    tm when{};
    if (ASN1_TIME_to_tm(t, &when) != 1)
        return QStringLiteral("?");
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S UTC", &when);
    return QString::fromLatin1(text);
}

// The seats refuse a certificate out of its dates, so the server does not start with one; one that
// ends within 30 days is written to the log at every start, while there is time to renew it.
QString certificateDates(SSL_CTX *ctx, const QString &file)
{
    std::vector<X509 *> chain;
    if (X509 *leaf = SSL_CTX_get0_certificate(ctx))
        chain.push_back(leaf);
    STACK_OF(X509) *extra = nullptr;
    if (SSL_CTX_get0_chain_certs(ctx, &extra) == 1 && extra)
        for (int i = 0; i < sk_X509_num(extra); ++i)
            chain.push_back(sk_X509_value(extra, i));
    static QSet<QString> warned; // a file two endpoints share is told once
    for (size_t i = 0; i < chain.size(); ++i) {
        const QString which = i == 0 ? QStringLiteral("the certificate %1").arg(file)
                                     : QStringLiteral("certificate %1 of the chain in %2").arg(i + 1).arg(file);
        const ASN1_TIME *from = X509_get0_notBefore(chain[i]);
        const ASN1_TIME *until = X509_get0_notAfter(chain[i]);
        if (X509_cmp_current_time(from) > 0)
            return QStringLiteral("%1 is not valid until %2; check this machine's clock, or use a certificate valid now")
                .arg(which, asnTime(from));
        if (X509_cmp_current_time(until) < 0)
            return QStringLiteral("%1 expired on %2; renew it (the seats refuse an expired certificate)").arg(which, asnTime(until));
        int days = 0, seconds = 0;
        if (ASN1_TIME_diff(&days, &seconds, nullptr, until) == 1 && days < 30 && !warned.contains(which)) {
            warned.insert(which);
            std::fprintf(stderr, "integration-server: warning: %s expires on %s (in %d days); renew it before then, or the "
                                 "seats will refuse it\n",
                         qPrintable(which), qPrintable(asnTime(until)), days);
        }
    }
    return QString();
}

// TLS 1.2 or newer, with the certificate chain and the key the endpoint names.
std::unique_ptr<asio::ssl::context> tlsContext(const EndpointConfig &e, QString *problem)
{
    auto ctx = std::make_unique<asio::ssl::context>(asio::ssl::context::tls_server);
    ctx->set_options(asio::ssl::context::default_workarounds | asio::ssl::context::no_sslv2 |
                     asio::ssl::context::no_sslv3 | asio::ssl::context::no_tlsv1 | asio::ssl::context::no_tlsv1_1 |
                     asio::ssl::context::single_dh_use);
    // TLS 1.2 offers only forward-secret key exchange with authenticated encryption (the "intermediate"
    // profile); TLS 1.3 has nothing else. DHE uses the library's built-in groups.
    SSL_CTX_set_cipher_list(ctx->native_handle(),
                            "ECDHE-ECDSA-AES128-GCM-SHA256:ECDHE-RSA-AES128-GCM-SHA256:ECDHE-ECDSA-AES256-GCM-SHA384:"
                            "ECDHE-RSA-AES256-GCM-SHA384:ECDHE-ECDSA-CHACHA20-POLY1305:ECDHE-RSA-CHACHA20-POLY1305:"
                            "DHE-RSA-AES128-GCM-SHA256:DHE-RSA-AES256-GCM-SHA384:DHE-RSA-CHACHA20-POLY1305");
    SSL_CTX_set_dh_auto(ctx->native_handle(), 1);
    beast::error_code ec;
    ctx->use_certificate_chain_file(e.certificate.toStdString(), ec);
    if (ec) {
        *problem = QStringLiteral("cannot use the certificate %1 (%2)").arg(e.certificate, QString::fromStdString(ec.message()));
        return nullptr;
    }
    ctx->use_private_key_file(e.privateKey.toStdString(), asio::ssl::context::pem, ec);
    if (ec && ec.category() == asio::error::get_ssl_category() && ERR_GET_REASON(ec.value()) == X509_R_KEY_VALUES_MISMATCH) {
        *problem = QStringLiteral("the private key %1 does not belong to the certificate %2").arg(e.privateKey, e.certificate);
        return nullptr;
    }
    if (ec) {
        *problem = QStringLiteral("cannot use the private key %1 (%2)").arg(e.privateKey, QString::fromStdString(ec.message()));
        return nullptr;
    }
    if (SSL_CTX_check_private_key(ctx->native_handle()) != 1) {
        *problem = QStringLiteral("the private key %1 does not belong to the certificate %2").arg(e.privateKey, e.certificate);
        return nullptr;
    }
    *problem = certificateDates(ctx->native_handle(), e.certificate);
    if (!problem->isEmpty())
        return nullptr;
    return ctx;
}
}

HttpFront::HttpFront(const ServerConfig &config, SqlService &service) : m_impl(std::make_unique<Impl>(config, service)) {}

HttpFront::~HttpFront() { stop(); }

QString HttpFront::bind()
{
    Impl &d = *m_impl;
    // Slow clients' answers wait there: a folder the server cannot write would cut them all.
    const int probe = openSpillFile(d.config.spillFolder);
    if (probe < 0)
        return QStringLiteral("cannot keep answers for slow clients in spill_folder %1 (%2); name a folder this server may write")
            .arg(d.config.spillFolder, QString::fromLocal8Bit(std::strerror(errno)));
    ::close(probe);
    for (const EndpointConfig &e : d.config.endpoints) {
        auto ep = std::make_unique<Endpoint>();
        ep->name = e.name;
        ep->prefix = e.prefix.toStdString();
        for (const ProviderConfig &p : d.config.providers)
            if (p.endpoint == e.name)
                ep->providers.push_back(&p);
        const QString where = e.port == 0 ? QStringLiteral("%1 (any port)").arg(e.address)
                                          : QStringLiteral("%1:%2").arg(e.address).arg(e.port);
        beast::error_code ec;
        tcp::resolver resolver(d.ioc);
        const auto found = resolver.resolve(e.address.toStdString(), std::to_string(e.port),
                                            tcp::resolver::passive | tcp::resolver::numeric_service, ec);
        if (ec || found.empty()) {
            d.endpoints.clear();
            m_ports.clear();
            return QStringLiteral("cannot listen on %1 for endpoint %2: unknown address").arg(where, e.name);
        }
        const tcp::endpoint at = found.begin()->endpoint();
        // Tokens, statements and rows cross the network in clear without TLS: only on the
        // machine itself, unless the administrator says so.
        if (!e.tls() && !at.address().is_loopback() && !e.allowPlainHttp) {
            d.endpoints.clear();
            m_ports.clear();
            return QStringLiteral("endpoint %1 would listen on %2, which other machines can reach, without TLS: the token "
                                  "and the data would travel in clear. Give [endpoint:%1] (or [server]) a certificate and "
                                  "a private_key, or set allow_plain_http = true in [endpoint:%1] to accept that.")
                .arg(e.name, where);
        }
        if (e.tls()) {
            QString problem;
            ep->tls = tlsContext(e, &problem);
            if (!ep->tls) {
                d.endpoints.clear();
                m_ports.clear();
                return QStringLiteral("endpoint %1: %2").arg(e.name, problem);
            }
        }
        auto acceptor = std::make_unique<tcp::acceptor>(d.ioc);
        acceptor->open(at.protocol(), ec);
        if (!ec)
            acceptor->set_option(asio::socket_base::reuse_address(true), ec);
        if (!ec)
            acceptor->bind(at, ec);
        if (!ec)
            acceptor->listen(asio::socket_base::max_listen_connections, ec);
        if (ec) {
            d.endpoints.clear();
            m_ports.clear();
            return QStringLiteral("cannot listen on %1 for endpoint %2 (%3)")
                .arg(where, e.name, QString::fromStdString(ec.message()));
        }
        m_ports.push_back(acceptor->local_endpoint().port());
        ep->acceptor = std::move(acceptor);
        ep->retry = std::make_unique<asio::steady_timer>(d.ioc);
        d.endpoints.push_back(std::move(ep));
    }
    return QString();
}

void HttpFront::start()
{
    Impl &d = *m_impl;
    if (d.started)
        return;
    d.started = true;
    for (auto &ep : d.endpoints) {
        ep->pool = std::make_unique<WorkerPool>(d.config.threads);
        d.accept(*ep);
    }
    d.work.emplace(d.ioc.get_executor());
    d.ioThread = std::thread([&d] {
        CrashTrace::prepareThread();
        d.ioc.run();
    });
}

void HttpFront::stop()
{
    Impl &d = *m_impl;
    if (!d.started)
        return;
    d.started = false;
    d.stopping = true;
    asio::post(d.ioc, [&d] {
        for (auto &ep : d.endpoints) {
            beast::error_code ignored;
            ep->acceptor->close(ignored);
            ep->retry->cancel();
        }
    });
    std::vector<std::shared_ptr<Session>> open;
    {
        std::lock_guard<std::mutex> lock(d.mutex);
        for (auto &[key, weak] : d.sessions)
            if (auto s = weak.lock())
                open.push_back(std::move(s));
    }
    for (auto &s : open)
        asio::post(s->executor(), [s] { s->closeIfIdle(); });
    open.clear();
    {
        // Running requests end and write their answers; their connections then close. A request still held
        // by a database that does not answer is not waited for beyond its time: its statement's connection is
        // closed under it, and it ends with an error.
        std::unique_lock<std::mutex> lock(d.mutex);
        if (!d.allClosed.wait_for(lock, std::chrono::seconds(kStopWaitSeconds), [&d] { return d.sessions.empty(); })) {
            lock.unlock();
            std::fprintf(stderr, "integration-server: requests still running after %d s: their statements are cancelled\n",
                         kStopWaitSeconds);
            d.service.abortRunning();
            lock.lock();
            d.allClosed.wait_for(lock, std::chrono::seconds(kStopAbortSeconds), [&d] { return d.sessions.empty(); });
        }
    }
    d.work.reset();
    d.ioc.stop();
    if (d.ioThread.joinable())
        d.ioThread.join();
    // The request threads close their database connections as they end; one whose database does not answer
    // the goodbye has its link shut after a moment, so that the exit is not held by it.
    std::mutex ended;
    std::condition_variable endedWake;
    bool poolsStopped = false;
    std::thread hurry([&] {
        std::unique_lock<std::mutex> l(ended);
        if (!endedWake.wait_for(l, std::chrono::seconds(kStopAbortSeconds), [&] { return poolsStopped; }))
            d.service.abortRunning();
    });
    for (auto &ep : d.endpoints)
        if (ep->pool)
            ep->pool->stop();
    {
        std::lock_guard<std::mutex> l(ended);
        poolsStopped = true;
    }
    endedWake.notify_all();
    hurry.join();
}
