// The ERP product search (10,000 rows) opened through the integration server into
// CdsPesqZudav (whole, and as the browser reads it: the time to its first rows), against the same SQL fetched directly from a copy of the same database by a bare
// QSqlQuery loop; small requests per second over one kept-alive connection; a real client's
// latency while 256 slow sockets trickle header bytes; 64 busy kept-alive clients at once; a real
// client's latency while 32 slow readers take 500,000-row answers; and how much the server's memory
// grows while it sends a large answer.
#include "benchsupport.h"
#include "app/uconsts.h"
#include "catalog/udm.h"
#include "catalog/erpsql.h"
#include "testserver.h"
#include "testsupport.h"
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QTemporaryDir>
#include <algorithm>
#include <arpa/inet.h>
#include <atomic>
#include <climits>
#include <cstdio>
#include <dirent.h>
#include <fstream>
#include <sstream>
#include <mutex>
#include <httplib.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace {
double secs(qint64 ns) { return double(ns) / 1e9; }

double percentile(std::vector<double> v, double p)
{
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, size_t(p * double(v.size())))];
}

// Connects `fd` to the server on loopback from 127.0.0.2..9 by `index`, so that the per-address cap
// does not refuse many of them outright.
bool connectFrom(int fd, int port, int index)
{
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_addr.s_addr = htonl(0x7F000002u + unsigned(index % 8));
    ::bind(fd, reinterpret_cast<sockaddr *>(&local), sizeof local);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(quint16(port));
    to.sin_addr.s_addr = htonl(0x7F000001u);
    return ::connect(fd, reinterpret_cast<sockaddr *>(&to), sizeof to) == 0;
}

// A socket that sends a request head one byte at a time and never finishes it, from one of
// several loopback addresses (so the per-address cap does not refuse it outright).
struct SlowSocket
{
    int fd = -1;
    int sent = 0;
    void open(int port, int index)
    {
        if (fd >= 0)
            ::close(fd);
        fd = socket(AF_INET, SOCK_STREAM, 0);
        connectFrom(fd, port, index);
        sent = 0;
    }
    ~SlowSocket()
    {
        if (fd >= 0)
            ::close(fd);
    }
};

// A client that asks for a large answer and then takes it a few bytes at a time through a small
// receive window, from one of several loopback addresses.
struct SlowReader
{
    int fd = -1;
    size_t got = 0;
    bool headSeen = false;
    std::string start; // the first bytes, until the head has come
    void open(int port, int index, const std::string &request)
    {
        fd = socket(AF_INET, SOCK_STREAM, 0);
        const int window = 4096;
        setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &window, sizeof window);
        if (connectFrom(fd, port, index))
            ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
    }
    void take(size_t bytes)
    {
        char buf[64];
        const ssize_t n = ::recv(fd, buf, std::min(bytes, sizeof buf), MSG_DONTWAIT);
        if (n <= 0)
            return;
        got += size_t(n);
        if (!headSeen) {
            start.append(buf, size_t(n));
            headSeen = start.find("\r\n\r\n") != std::string::npos;
        }
    }
    bool connected() const
    {
        tcp_info info{};
        socklen_t size = sizeof info;
        return getsockopt(fd, IPPROTO_TCP, TCP_INFO, &info, &size) == 0 && info.tcpi_state == TCP_ESTABLISHED;
    }
    ~SlowReader()
    {
        if (fd >= 0)
            ::close(fd);
    }
};

// The folder under /proc of the server process, found by its configuration path.
std::string serverProc(const QString &configPath)
{
    DIR *d = opendir("/proc");
    if (!d)
        return std::string();
    std::string found;
    while (dirent *e = readdir(d)) {
        const std::string dir = std::string("/proc/") + e->d_name;
        std::ifstream cmd(dir + "/cmdline", std::ios::binary);
        std::string text((std::istreambuf_iterator<char>(cmd)), std::istreambuf_iterator<char>());
        if (text.find("integration-server") != std::string::npos && text.find(configPath.toStdString()) != std::string::npos)
            found = dir;
    }
    closedir(d);
    return found;
}

// The CPU time the server process has used, in clock ticks.
long serverCpuTicks(const std::string &proc)
{
    std::ifstream stat(proc + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    const size_t close = text.rfind(')');
    if (close == std::string::npos)
        return -1;
    std::istringstream rest(text.substr(close + 2));
    std::string field;
    long utime = 0, stime = 0;
    for (int i = 3; i <= 15 && rest >> field; ++i) {
        if (i == 14)
            utime = atol(field.c_str());
        if (i == 15)
            stime = atol(field.c_str());
    }
    return utime + stime;
}

// The server process's peak resident memory (kB), found by its configuration path.
long serverPeakKb(const QString &configPath)
{
    DIR *d = opendir("/proc");
    if (!d)
        return -1;
    long kb = -1;
    while (dirent *e = readdir(d)) {
        const std::string dir = std::string("/proc/") + e->d_name;
        std::ifstream cmd(dir + "/cmdline", std::ios::binary);
        std::string text((std::istreambuf_iterator<char>(cmd)), std::istreambuf_iterator<char>());
        if (text.find("integration-server") == std::string::npos || text.find(configPath.toStdString()) == std::string::npos)
            continue;
        std::ifstream status(dir + "/status");
        std::string line;
        while (std::getline(status, line))
            if (line.rfind("VmHWM:", 0) == 0)
                kb = atol(line.c_str() + 6);
    }
    closedir(d);
    return kb;
}

std::unique_ptr<httplib::Client> benchClient(const TestServer &server)
{
    auto c = std::make_unique<httplib::Client>("127.0.0.1", server.tcpPort());
    c->set_tcp_nodelay(true);
    c->set_keep_alive(true);
    c->set_read_timeout(60, 0);
    c->set_bearer_token_auth(server.token().toStdString());
    return c;
}

const std::string kOneRow = "{\"sql\":\"SELECT CODESPECIE, DESCRICAO FROM ESPECIES WHERE CODESPECIE = 3\"}";
const char *kOneRowPath = "/datasnap/providers/DSpPesquisaIntegracao/open";

// Sends `body` to the one-row provider and counts the bytes of its answer as they arrive; stops the
// benchmark when it fails.
size_t answerBytes(const TestServer &server, const std::string &body, const char *what)
{
    size_t bytes = 0;
    auto c = benchClient(server);
    httplib::Request req;
    req.method = "POST";
    req.path = kOneRowPath;
    req.body = body;
    req.set_header("Content-Type", "application/json");
    req.content_receiver = [&](const char *, size_t n, uint64_t, uint64_t) {
        bytes += n;
        return true;
    };
    auto r = c->send(req);
    if (!r || r->status != 200)
        qFatal("%s failed", what);
    return bytes;
}

// Times one-row SELECTs over one kept-alive connection; failures counted apart.
void timeOneRowSelects(const TestServer &server, int count, std::vector<double> *millis, std::atomic<int> *failures)
{
    auto c = benchClient(server);
    for (int i = 0; i < count; ++i) {
        QElapsedTimer t;
        t.start();
        auto r = c->Post(kOneRowPath, kOneRow, "application/json");
        const double ms = double(t.nsecsElapsed()) / 1e6;
        if (!r || r->status != 200 || r->body.find("CUMARU") == std::string::npos)
            ++*failures;
        else
            millis->push_back(ms);
    }
}
}

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    // 10,310 generated products: 2 % blocked and 1 % deleted leave exactly 10,000 listed.
    const int products = argc > 1 ? atoi(argv[1]) : 10310;
    const int trips = argc > 2 ? atoi(argv[2]) : 20000;

    TestServer::Options options;
    options.erpProducts = products;
    // The slow readers below take 8 bytes a second: they must stay connected until the real client has been
    // measured (the answers of 32 at once take the embedded engine about a minute), longer than the default 60 s
    // in which a piece of an answer must be taken.
    options.serverLines = QStringLiteral("write_timeout_seconds = 600");
    TestServer server(options);
    if (!server.isRunning())
        qFatal("%s", qPrintable(server.errorString()));
    TestEnvironment env(false, {QStringLiteral("codempresa=1")}, server.iniLines());
    server.setToken(env.dm());

    QTemporaryDir dir;
    const QString copy = TestDb::freshRemote(dir.path(), QStringLiteral("erp"), true, products);
    QSqlDatabase direct = QSqlDatabase::addDatabase(QStringLiteral("QIBASE"), QStringLiteral("direct"));
    direct.setDatabaseName(copy);
    direct.setUserName(QStringLiteral("SYSDBA"));
    if (!direct.open())
        qFatal("cannot open the ERP copy");

    ClientDataSet *ds = env.dm()->CdsPesqZudav;
    // The browser's search without text or group: every released, not deleted product.
    const QString search = ErpSql::Search(0, QString(), QString());
    auto prepareSearch = [&] {
        ds->close();
        ds->setCommandText(search);
        ds->setParam(QStringLiteral("B1_MSBLQL"), QStringLiteral("2"));
        ds->setParam(QStringLiteral("DEL"), QStringLiteral("*"));
    };
    auto ours = [&] {
        QElapsedTimer t;
        t.start();
        prepareSearch();
        ds->open();
        ds->last();
        return t.nsecsElapsed();
    };
    int bareRows = 0;
    auto bare = [&] {
        QElapsedTimer t;
        t.start();
        direct.transaction();
        QSqlQuery q(direct);
        q.setForwardOnly(true);
        q.prepare(QString(search).replace(QStringLiteral(":DEL"), QStringLiteral("?")).replace(QStringLiteral(":B1_MSBLQL"), QStringLiteral("?")));
        q.addBindValue(QStringLiteral("*"));
        q.addBindValue(QStringLiteral("2"));
        q.exec();
        bareRows = Bench::drain(q);
        q.finish();
        direct.rollback();
        return t.nsecsElapsed();
    };
    ours();
    bare();
    qint64 bestOurs = LLONG_MAX, bestBare = LLONG_MAX;
    for (int i = 0; i < 3; ++i) {
        bestBare = qMin(bestBare, bare());
        bestOurs = qMin(bestOurs, ours());
    }
    if (ds->recordCount() != bareRows)
        qFatal("row counts differ: %d against %d", ds->recordCount(), bareRows);

    // The browser's way: the first rows as the server sends them, the rest in the background. The time
    // to the first rows in the dataset, and to the whole list.
    qint64 streamedWhole = 0;
    auto firstRows = [&] {
        QElapsedTimer t;
        t.start();
        prepareSearch();
        ds->openInBackground();
        while (ds->recordCount() == 0 && ds->fetching())
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        const qint64 first = t.nsecsElapsed();
        ds->waitForAll();
        streamedWhole = t.nsecsElapsed();
        return first;
    };
    firstRows();
    qint64 bestFirst = LLONG_MAX, bestStreamed = LLONG_MAX;
    for (int i = 0; i < 3; ++i) {
        bestFirst = qMin(bestFirst, firstRows());
        bestStreamed = qMin(bestStreamed, streamedWhole);
    }
    if (ds->recordCount() != bareRows)
        qFatal("streamed row counts differ: %d against %d", ds->recordCount(), bareRows);

    // Small requests: one species by key, through the client's connection (kept alive).
    ClientDataSet *small = env.dm()->CdsPesqTlWeb;
    auto trip = [&](int id) {
        small->close();
        small->setCommandText(QStringLiteral("SELECT CODESPECIE, DESCRICAO FROM ESPECIES WHERE CODESPECIE=:ID"));
        small->setParam(QStringLiteral("ID"), id);
        small->open();
    };
    for (int i = 0; i < 200; ++i)
        trip(i);
    QElapsedTimer t;
    t.start();
    for (int i = 0; i < trips / 4; ++i)
        trip(i % 20);
    const double queriesPerSecond = (trips / 4) / secs(t.nsecsElapsed());

    // The protocol alone: the bare "COMMIT;" the species editor sends, through the same
    // client connection (token check, JSON in and out, provider lookup).
    ClientDataSet *exec = env.dm()->CdsExecTlWeb;
    exec->close();
    exec->setCommandText(QStringLiteral("COMMIT;"));
    for (int i = 0; i < 200; ++i)
        exec->execute();
    t.start();
    for (int i = 0; i < trips; ++i)
        exec->execute();
    const double tripsPerSecond = trips / secs(t.nsecsElapsed());

    // A real client while 256 sockets trickle header bytes (reopened when the server drops them).
    std::vector<SlowSocket> slow(256);
    for (size_t i = 0; i < slow.size(); ++i)
        slow[i].open(server.tcpPort(), int(i));
    std::atomic<bool> trickling{true};
    std::thread trickler([&] {
        const std::string head = "POST /datasnap/providers/DSpPesquisaIntegracao/open HTTP/1.1\r\nHost: x\r\nX-Slow: ";
        while (trickling) {
            for (size_t i = 0; i < slow.size(); ++i) {
                SlowSocket &s = slow[i];
                const char c = s.sent < int(head.size()) ? head[size_t(s.sent)] : 'a';
                if (::send(s.fd, &c, 1, MSG_NOSIGNAL) != 1)
                    s.open(server.tcpPort(), int(i));
                else
                    ++s.sent;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(500));
        }
    });
    std::this_thread::sleep_for(std::chrono::seconds(1));
    std::vector<double> slowMillis;
    std::atomic<int> slowFailures{0};
    timeOneRowSelects(server, 1000, &slowMillis, &slowFailures);
    trickling = false;
    trickler.join();
    slow.clear();
    const double slowP99 = percentile(slowMillis, 0.99);

    // 64 kept-alive clients, each sending one-row SELECTs as fast as answered.
    const int busyClients = 64, perClient = 100;
    std::vector<std::vector<double>> busyMillis(busyClients);
    std::atomic<int> busyFailures{0};
    std::vector<std::thread> busy;
    t.start();
    for (int i = 0; i < busyClients; ++i)
        busy.emplace_back([&, i] { timeOneRowSelects(server, perClient, &busyMillis[size_t(i)], &busyFailures); });
    for (auto &b : busy)
        b.join();
    const double busySeconds = secs(t.nsecsElapsed());
    std::vector<double> allBusy;
    for (const auto &v : busyMillis)
        allBusy.insert(allBusy.end(), v.begin(), v.end());
    const double busyP99 = percentile(allBusy, 0.99);
    const int busyServed = int(allBusy.size());

    // 32 clients that ask for a 500,000-row answer each and take it 4 bytes every half second. Once the
    // answers have started and been read from the database, a real client sends one-row SELECTs on a fixed schedule (one every 5 ms for 5 s; a late answer delays the
    // ones after it, and that delay counts), while the slow readers are still connected.
    const std::string slowSql = "{\"sql\":\"SELECT FIRST 500000 ROW_NUMBER() OVER () N, 'linha ' || ROW_NUMBER() OVER () || "
                                "' peroba' T FROM RDB$TYPES A CROSS JOIN RDB$TYPES B CROSS JOIN (SELECT FIRST 8 RDB$TYPE "
                                "FROM RDB$TYPES) C\"}";
    t.start();
    const size_t slowAnswerBytes = answerBytes(server, slowSql, "the 500,000-row answer");
    const qint64 fastReadNs = t.nsecsElapsed();
    const int slowReaders = 32;
    std::vector<SlowReader> readers(slowReaders);
    {
        const std::string request = "POST " + std::string(kOneRowPath) + " HTTP/1.1\r\nHost: x\r\nAuthorization: Bearer " +
                                    server.token().toStdString() + "\r\nContent-Type: application/json\r\nContent-Length: " +
                                    std::to_string(slowSql.size()) + "\r\n\r\n" + slowSql;
        for (int i = 0; i < slowReaders; ++i)
            readers[size_t(i)].open(server.tcpPort(), i, request);
    }
    std::mutex readersMutex;
    std::atomic<bool> reading{true};
    std::thread slowTaker([&] {
        while (reading) {
            {
                std::lock_guard<std::mutex> lock(readersMutex);
                for (SlowReader &r : readers)
                    r.take(4);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(500));
        }
    });
    auto startedReaders = [&] {
        std::lock_guard<std::mutex> lock(readersMutex);
        return int(std::count_if(readers.begin(), readers.end(), [](const SlowReader &r) { return r.headSeen; }));
    };
    // Until every answer has started (a worker took it) and the workers have gone quiet: the server's CPU
    // below a tenth of a core over half a second, so that every answer has been read from the database.
    t.start();
    while (startedReaders() < slowReaders && t.elapsed() < 90000)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    const int slowStarted = startedReaders();
    const std::string proc = serverProc(server.configPath());
    const long ticksPerSecond = sysconf(_SC_CLK_TCK);
    for (long before = serverCpuTicks(proc); t.elapsed() < 180000;) {
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        const long now = serverCpuTicks(proc);
        if (now - before <= ticksPerSecond / 20)
            break;
        before = now;
    }
    const double producedSeconds = double(t.elapsed()) / 1000;
    std::vector<double> readerMillis;
    int readerFailures = 0;
    {
        auto c = benchClient(server);
        c->set_read_timeout(90, 0);
        const auto begin = std::chrono::steady_clock::now();
        const auto giveUp = begin + std::chrono::seconds(95);
        for (int i = 0; i < 1000; ++i) {
            const auto due = begin + std::chrono::milliseconds(5 * i);
            std::this_thread::sleep_until(due);
            bool ok = false;
            if (std::chrono::steady_clock::now() < giveUp) {
                auto r = c->Post(kOneRowPath, kOneRow, "application/json");
                ok = r && r->status == 200 && r->body.find("CUMARU") != std::string::npos;
            }
            readerFailures += ok ? 0 : 1;
            readerMillis.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - due).count());
        }
    }
    int slowStillConnected = 0;
    {
        std::lock_guard<std::mutex> lock(readersMutex);
        for (const SlowReader &r : readers)
            slowStillConnected += r.connected() ? 1 : 0;
    }
    reading = false;
    slowTaker.join();
    readers.clear();
    const double readerP99 = percentile(readerMillis, 0.99);

    // A large answer (every type pair times four): how far the server's peak memory moves.
    const long peakBefore = serverPeakKb(server.configPath());
    const size_t bigBytes = answerBytes(server,
                                        "{\"sql\":\"SELECT A.RDB$TYPE_NAME, B.RDB$TYPE_NAME, C.RDB$TYPE, A.RDB$FIELD_NAME FROM "
                                        "RDB$TYPES A CROSS JOIN RDB$TYPES B CROSS JOIN (SELECT FIRST 4 RDB$TYPE FROM RDB$TYPES) C\"}",
                                        "the large answer");
    const long peakAfter = serverPeakKb(server.configPath());

    const double ratio = double(bestOurs) / double(bestBare);
    printf("ERP search: %d rows x %d columns through the server into CdsPesqZudav: %.3f s; bare QSqlQuery loop on a copy: %.3f s\n",
           ds->recordCount(), ds->fieldCount(), secs(bestOurs), secs(bestBare));
    printf("ERP search read as it arrives (the browser's way): first rows in the dataset after %.1f ms, whole list %.3f s\n",
           double(bestFirst) / 1e6, secs(bestStreamed));
    printf("one-row SELECT by key through CdsPesqTlWeb (transaction, prepare, rollback each): %.0f/s\n", queriesPerSecond);
    printf("small requests (bare COMMIT through CdsExecTlWeb) over one kept-alive connection: %.0f/s\n", tripsPerSecond);
    printf("one-row SELECT over one kept-alive connection while 256 slow sockets trickle header bytes: p50 %.2f ms, p99 %.2f ms, "
           "%d failed\n",
           percentile(slowMillis, 0.5), slowP99, slowFailures.load());
    printf("%d kept-alive clients x %d one-row SELECTs: %d served, %d failed, p50 %.2f ms, p99 %.2f ms, %.0f/s\n", busyClients,
           perClient, busyServed, busyFailures.load(), percentile(allBusy, 0.5), busyP99, busyServed / busySeconds);
    printf("one-row SELECT every 5 ms while %d slow readers (%d started) take 500,000-row answers of %.1f MB 4 bytes every "
           "0.5 s: p50 %.2f ms, p99 %.2f ms, %d failed, %d readers still connected (a fast read of one: %.2f s; the server was "
           "quiet %.1f s after the readers asked)\n",
           slowReaders, slowStarted, double(slowAnswerBytes) / 1e6, percentile(readerMillis, 0.5), readerP99, readerFailures,
           slowStillConnected, secs(fastReadNs), producedSeconds);
    printf("large answer of %.1f MB: server peak memory %.1f MB before, %.1f MB after\n", double(bigBytes) / 1e6,
           double(peakBefore) / 1024, double(peakAfter) / 1024);
    printf("remote: ratio %.2f (ours %.3f s, limit %.3f s), trips %.0f/s, slow-socket p99 %.1f ms (%.2f of the 100 ms goal), "
           "busy-64 p99 %.1f ms (%.2f of the 50 ms goal, %d/%d served), first rows %.1f ms, slow-reader-32 p99 %.1f ms (%.2f of "
           "the 100 ms goal)\n",
           ratio, secs(bestOurs), secs(bestBare), tripsPerSecond, slowP99, slowP99 / 100.0, busyP99, busyP99 / 50.0, busyServed,
           busyClients * perClient, double(bestFirst) / 1e6, readerP99, readerP99 / 100.0);
    ds->close();
    small->close();
    return 0;
}
