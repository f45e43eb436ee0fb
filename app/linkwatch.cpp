#include "app/linkwatch.h"
#include <QRegularExpression>
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <dirent.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <thread>
#include <time.h>
#include <unistd.h>

namespace {
std::atomic<int> g_connectSeconds{LinkDeadlines().connectSeconds};
std::atomic<int> g_answerSeconds{LinkDeadlines().answerSeconds};
std::atomic<qint64> g_hurryAt{0};

qint64 nowNs()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

constexpr qint64 kSecond = 1000000000;
// After the statement was cancelled, how long the server has to say so before the link is closed.
constexpr qint64 kCancelGrace = 3 * kSecond;
// What a call still gets once the program is asked to stop.
constexpr qint64 kHurry = 2 * kSecond;

// A call that began at stage 0 and is past the time a stop request leaves it.
bool hurried(qint64 now)
{
    const qint64 at = g_hurryAt.load(std::memory_order_relaxed);
    return at && now >= at + kHurry;
}

// "host:path", "host/port:path" or "inet://host[:port]/path"; the host part and the port it names.
struct ServerName
{
    bool remote = false;
    QString host;
    quint16 port = 3050;
};

ServerName parse(const QString &database)
{
    ServerName s;
    const QString name = database.trimmed();
    static const QRegularExpression url(QStringLiteral("^inet[46]?://(\\[[^\\]]+\\]|[^/:]+)(?::([^/]+))?/"),
                                        QRegularExpression::CaseInsensitiveOption);
    // A host of one letter is a Windows drive, not a server.
    static const QRegularExpression legacy(QStringLiteral("^(\\[[^\\]]+\\]|[^:/\\\\]{2,})(?:/([^:]+))?:"));
    QRegularExpressionMatch m = url.match(name);
    if (!m.hasMatch())
        m = legacy.match(name);
    if (!m.hasMatch())
        return s;
    s.remote = true;
    s.host = m.captured(1);
    const QString service = m.captured(2);
    if (!service.isEmpty()) {
        bool ok = false;
        const int port = service.toInt(&ok);
        if (ok && port > 0 && port < 65536) {
            s.port = quint16(port);
        } else if (const servent *e = getservbyname(service.toLatin1().constData(), "tcp")) {
            s.port = quint16(ntohs(quint16(e->s_port)));
        }
    }
    return s;
}

// The TCP sockets this process holds: descriptor and inode.
std::vector<std::pair<int, ino_t>> tcpSockets()
{
    std::vector<std::pair<int, ino_t>> out;
    DIR *dir = opendir("/proc/self/fd");
    if (!dir)
        return out;
    while (dirent *e = readdir(dir)) {
        char *end = nullptr;
        const long fd = strtol(e->d_name, &end, 10);
        if (!end || *end || fd < 0 || fd == dirfd(dir))
            continue;
        struct stat st;
        if (fstat(int(fd), &st) != 0 || !S_ISSOCK(st.st_mode))
            continue;
        int domain = 0, type = 0;
        socklen_t len = sizeof domain;
        if (getsockopt(int(fd), SOL_SOCKET, SO_DOMAIN, &domain, &len) != 0 || (domain != AF_INET && domain != AF_INET6))
            continue;
        len = sizeof type;
        if (getsockopt(int(fd), SOL_SOCKET, SO_TYPE, &type, &len) != 0 || type != SOCK_STREAM)
            continue;
        out.emplace_back(int(fd), st.st_ino);
    }
    closedir(dir);
    return out;
}

quint16 peerPort(int fd, bool *connected)
{
    sockaddr_storage a{};
    socklen_t len = sizeof a;
    *connected = getpeername(fd, reinterpret_cast<sockaddr *>(&a), &len) == 0;
    if (!*connected)
        return 0;
    if (a.ss_family == AF_INET)
        return ntohs(reinterpret_cast<sockaddr_in *>(&a)->sin_port);
    if (a.ss_family == AF_INET6)
        return ntohs(reinterpret_cast<sockaddr_in6 *>(&a)->sin6_port);
    return 0;
}
}

int SecondsSetting(const QString &setting, int minimum, int maximum, int fallback)
{
    bool ok = false;
    const int v = setting.trimmed().toInt(&ok);
    return ok && v >= minimum && v <= maximum ? v : fallback;
}

LinkDeadlines LinkDeadlinesFrom(const QString &connectSetting, const QString &answerSetting)
{
    LinkDeadlines d;
    d.connectSeconds = SecondsSetting(connectSetting, 1, MaxLinkDeadlineSeconds, d.connectSeconds);
    d.answerSeconds = SecondsSetting(answerSetting, 1, MaxLinkDeadlineSeconds, d.answerSeconds);
    return d;
}

void SetLinkDeadlines(const LinkDeadlines &deadlines)
{
    g_connectSeconds = qBound(1, deadlines.connectSeconds, MaxLinkDeadlineSeconds);
    g_answerSeconds = qBound(1, deadlines.answerSeconds, MaxLinkDeadlineSeconds);
}

LinkDeadlines CurrentLinkDeadlines() { return {g_connectSeconds.load(), g_answerSeconds.load()}; }

bool IsServerDatabase(const QString &database) { return parse(database).remote; }

void HurryLinks()
{
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    qint64 expected = 0;
    g_hurryAt.compare_exchange_strong(expected, qint64(t.tv_sec) * kSecond + t.tv_nsec);
}

QString LinkTimeoutText(const QString &database, int seconds, bool connecting)
{
    const ServerName s = parse(database);
    const QString server = s.remote ? QStringLiteral("%1, porta %2").arg(s.host).arg(s.port) : database;
    if (connecting)
        return QStringLiteral("O servidor Firebird do catálogo (%1) não respondeu em %2 s ao abrir a conexão. Verifique "
                              "se ele está ligado e se a rede deste computador chega até ele (cabo, Wi-Fi), e tente de "
                              "novo.")
            .arg(server)
            .arg(seconds);
    return QStringLiteral("O servidor Firebird do catálogo (%1) não respondeu em %2 s: a rede até ele pode ter caído, ou "
                          "ele está parado. A conexão foi encerrada e o que esta ação fazia não foi concluído. Verifique a "
                          "rede e tente de novo: o programa se conecta outra vez.")
        .arg(server)
        .arg(seconds);
}

// ---------------------------------------------------------------- the watch thread

struct LinkWatchThread
{
    std::mutex lock;
    std::condition_variable wake;
    std::vector<LinkGuard *> guards;
    bool stop = false;
    std::thread thread;

    static LinkWatchThread &instance()
    {
        static LinkWatchThread w;
        return w;
    }

    void add(LinkGuard *g)
    {
        std::lock_guard<std::mutex> l(lock);
        guards.push_back(g);
        if (!thread.joinable())
            thread = std::thread([this] { run(); });
    }
    void remove(LinkGuard *g)
    {
        std::lock_guard<std::mutex> l(lock);
        guards.erase(std::remove(guards.begin(), guards.end(), g), guards.end());
    }
    void run()
    {
        std::unique_lock<std::mutex> l(lock);
        while (!stop) {
            // Often enough that a deadline is kept to a tenth of a second.
            wake.wait_for(l, std::chrono::milliseconds(100));
            const qint64 now = nowNs();
            for (LinkGuard *g : guards) {
                const qint64 since = g->m_since.load(std::memory_order_acquire);
                if (since && (now >= g->m_deadline.load(std::memory_order_acquire) || hurried(now)))
                    g->overdue(now);
            }
        }
    }
    ~LinkWatchThread()
    {
        {
            std::lock_guard<std::mutex> l(lock);
            stop = true;
        }
        wake.notify_all();
        if (thread.joinable())
            thread.join();
    }
};

void AbortAllLinks()
{
    LinkWatchThread &w = LinkWatchThread::instance();
    std::lock_guard<std::mutex> l(w.lock);
    for (LinkGuard *g : w.guards)
        g->abort();
}

LinkGuard::LinkGuard() {}

LinkGuard::~LinkGuard()
{
    if (m_remote)
        LinkWatchThread::instance().remove(this);
}

void LinkGuard::setDatabase(const QString &database)
{
    const ServerName s = parse(database);
    if (s.remote && !m_remote)
        LinkWatchThread::instance().add(this);
    else if (!s.remote && m_remote)
        LinkWatchThread::instance().remove(this);
    m_remote = s.remote;
    m_port = s.port;
}

void LinkGuard::setCanceller(std::function<void()> canceller)
{
    std::lock_guard<std::mutex> l(m_lock);
    m_canceller = std::move(canceller);
}

void LinkGuard::abort()
{
    if (!m_remote)
        return;
    std::lock_guard<std::mutex> l(m_lock);
    cutSockets();
}

void LinkGuard::cancelNow()
{
    m_userCancelled = true;
    if (m_remote) {
        // The watch takes it from here, within a tenth of a second: cancel, then the link.
        m_deadline.store(nowNs(), std::memory_order_release);
        return;
    }
    std::lock_guard<std::mutex> l(m_lock);
    if (m_canceller)
        m_canceller();
}

void LinkGuard::detached()
{
    std::lock_guard<std::mutex> l(m_lock);
    m_sockets.clear();
}

// The TCP sockets that appeared since the connect began and go to the server's port; with `connecting`, also
// those not connected yet.
std::vector<std::pair<int, ino_t>> LinkGuard::openedByConnect(bool connecting) const
{
    std::vector<std::pair<int, ino_t>> out;
    for (const auto &s : tcpSockets()) {
        if (std::find(m_socketsBefore.begin(), m_socketsBefore.end(), s.second) != m_socketsBefore.end())
            continue;
        bool connected = false;
        const quint16 port = peerPort(s.first, &connected);
        if (connected ? port == m_port : connecting)
            out.push_back(s);
    }
    return out;
}

// Shuts the attachment's own sockets.
void LinkGuard::cutSockets()
{
    for (const auto &[fd, inode] : tcpSockets())
        if (std::find(m_sockets.begin(), m_sockets.end(), inode) != m_sockets.end())
            shutdown(fd, SHUT_RDWR);
}

void LinkGuard::begin(Phase phase)
{
    if (m_depth++)
        return;
    std::lock_guard<std::mutex> l(m_lock);
    const LinkDeadlines d = CurrentLinkDeadlines();
    m_phase = phase;
    m_allowed = phase == Phase::Connect ? d.connectSeconds : d.answerSeconds;
    m_stage = 0;
    m_timedOut = false;
    if (phase == Phase::Connect) {
        m_socketsBefore.clear();
        for (const auto &s : tcpSockets())
            m_socketsBefore.push_back(s.second);
    }
    const qint64 now = nowNs();
    m_deadline.store(m_userCancelled ? now : now + qint64(m_allowed) * kSecond, std::memory_order_release);
    m_since.store(now, std::memory_order_release);
}

void LinkGuard::end()
{
    if (--m_depth)
        return;
    m_since.store(0, std::memory_order_release);
    if (m_phase != Phase::Connect)
        return;
    // The socket the attachment opened, told apart by the server's port.
    std::lock_guard<std::mutex> l(m_lock);
    m_sockets.clear();
    for (const auto &s : openedByConnect(false))
        m_sockets.push_back(s.second);
}

void LinkGuard::touch()
{
    if (m_depth && m_stage.load(std::memory_order_relaxed) == 0)
        m_deadline.store(nowNs() + qint64(m_allowed) * kSecond, std::memory_order_release);
}

void LinkGuard::overdue(qint64 now)
{
    std::lock_guard<std::mutex> l(m_lock);
    if (!m_since.load() || (now < m_deadline.load() && !(m_stage == 0 && hurried(now))))
        return;
    // A call the user gave up is not one that ran out of time.
    if (!m_timedOut && !m_userCancelled) {
        m_timedOutAfter = m_allowed;
        m_timedOutConnecting = m_phase == Phase::Connect;
        m_timedOut = true;
    }
    // A server that still works answers a cancelled statement at once, and the connection stays sound; one
    // that does not gets its link closed.
    if (m_stage == 0 && m_phase == Phase::Answer && m_canceller) {
        m_canceller();
        m_stage = 1;
        m_deadline.store(now + kCancelGrace);
        return;
    }
    // While connecting the attachment's socket is not known yet: the one the connect opened meanwhile is
    // shut, which ends the connect or the login waiting on it.
    if (m_phase == Phase::Connect) {
        for (const auto &s : openedByConnect(true))
            shutdown(s.first, SHUT_RDWR);
    } else {
        cutSockets();
    }
    m_stage = 2;
    // Tried again each second until the call returns.
    m_deadline.store(now + kSecond);
}
