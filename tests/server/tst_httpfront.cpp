// The integration server's HTTP front under hostile and heavy clients: a real server process
// with few database workers and short limits, raw sockets that misbehave, and after each
// misbehaviour a real request that must still be answered.
#include "data/udm.h"
#include "testserver.h"
#include "testsupport.h"
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>
#include <QRegularExpression>
#include <QtTest>
#include <arpa/inet.h>
#include <csignal>
#include <httplib.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/prctl.h>
#include <unistd.h>

namespace {
// Every (type, row) pair of two system tables: some tens of thousands of numbered rows, several
// megabytes of JSON, from any Firebird database.
const char *kManyRows = "SELECT ROW_NUMBER() OVER () N, 'linha ' || ROW_NUMBER() OVER () || ' peroba' T "
                        "FROM RDB$TYPES A CROSS JOIN RDB$TYPES B";
const char *kManyRowsCount = "SELECT COUNT(*) FROM RDB$TYPES A CROSS JOIN RDB$TYPES B";

std::string requestJson(const QString &sql)
{
    return QJsonDocument(QJsonObject{{QStringLiteral("sql"), sql}}).toJson(QJsonDocument::Compact).toStdString();
}

// A server of our own on the databases of a TestServer (which is stopped: one process per
// database file), with the same token and extra [server] settings; ports are chosen freely.
class FrontServer
{
public:
    explicit FrontServer(const QString &serverLines, const QString &extraSections = QString(),
                         const TestServer::Options &options = TestServer::Options())
        : m_base(options)
    {
        m_base.stop();
        QFile in(m_base.configPath());
        if (!in.open(QIODevice::ReadOnly))
            return;
        QString text = QString::fromUtf8(in.readAll());
        text.replace(QRegularExpression(QStringLiteral("(?m)^port = \\d+$")), QStringLiteral("port = 0"));
        // Later keys win: the settings go at the end of [server].
        text.replace(QStringLiteral("\n\n[endpoint:tcp]"), QLatin1Char('\n') + serverLines + QStringLiteral("\n\n[endpoint:tcp]"));
        text += extraSections;
        m_config = QFileInfo(m_base.configPath()).absolutePath() + QStringLiteral("/front.ini");
        QFile out(m_config);
        if (!out.open(QIODevice::WriteOnly))
            return;
        out.setPermissions(QFile::ReadOwner | QFile::WriteOwner);
        out.write(text.toUtf8());
        out.close();
        m_process.setChildProcessModifier([] { prctl(PR_SET_PDEATHSIG, SIGKILL); });
        m_process.start(QStringLiteral(VERKO_BINARY_DIR) + QStringLiteral("/integration-server"),
                        {QStringLiteral("--config"), m_config});
        QByteArray outText;
        QElapsedTimer t;
        t.start();
        while (!outText.contains("ready\n") && t.elapsed() < 30000 && m_process.state() != QProcess::NotRunning) {
            m_process.waitForReadyRead(200);
            outText += m_process.readAllStandardOutput();
        }
        static const QRegularExpression re(QStringLiteral("endpoint (\\w+) listening on http://[^:]+:(\\d+)"));
        auto it = re.globalMatch(QString::fromUtf8(outText));
        while (it.hasNext()) {
            const auto m = it.next();
            (m.captured(1) == QLatin1String("tcp") ? tcpPort : soapPort) = m.captured(2).toInt();
        }
        if (!outText.contains("ready\n"))
            qWarning("server did not start: %s", qPrintable(QString::fromUtf8(outText + m_process.readAllStandardError())));
    }
    ~FrontServer()
    {
        if (m_process.state() != QProcess::NotRunning) {
            m_process.terminate();
            if (!m_process.waitForFinished(20000))
                m_process.kill();
            m_process.waitForFinished(5000);
        }
    }
    bool running() const { return m_process.state() == QProcess::Running && tcpPort > 0; }
    qint64 pid() const { return m_process.processId(); }
    QProcess &process() { return m_process; }
    std::string token() const { return m_base.token().toStdString(); }
    QString integrationDatabase() const { return m_base.integrationDatabase(); }

    std::unique_ptr<httplib::Client> client(int port) const
    {
        auto c = std::make_unique<httplib::Client>("127.0.0.1", port);
        c->set_tcp_nodelay(true);
        c->set_keep_alive(true);
        c->set_connection_timeout(10, 0);
        c->set_read_timeout(30, 0);
        c->set_bearer_token_auth(token());
        return c;
    }

    // One species by key, as the client asks for it: the answer must be right.
    bool realRequestServed(QString *why) const
    {
        auto c = client(tcpPort);
        auto r = c->Post("/datasnap/providers/DSpPesquisaIntegracao/open",
                         requestJson(QStringLiteral("SELECT CODESPECIE, DESCRICAO FROM ESPECIES WHERE CODESPECIE = 1")),
                         "application/json");
        if (!r) {
            *why = QStringLiteral("no answer: ") + QString::fromStdString(httplib::to_string(r.error()));
            return false;
        }
        const QJsonArray rows = QJsonDocument::fromJson(QByteArray::fromStdString(r->body)).object().value(QLatin1String("rows")).toArray();
        if (r->status != 200 || rows.size() != 1 || rows[0].toArray().at(1).toString() != QStringLiteral("IPÊ")) {
            *why = QStringLiteral("%1 %2").arg(r->status).arg(QString::fromStdString(r->body).left(300));
            return false;
        }
        return true;
    }

    int tcpPort = 0;
    int soapPort = 0;

private:
    TestServer m_base;
    QString m_config;
    QProcess m_process;
};

// A client socket that does exactly what it is told, from a chosen loopback address.
class RawSocket
{
public:
    RawSocket(int port, const char *from = "127.0.0.1")
    {
        m_fd = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in local{};
        local.sin_family = AF_INET;
        inet_pton(AF_INET, from, &local.sin_addr);
        ::bind(m_fd, reinterpret_cast<sockaddr *>(&local), sizeof local);
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(quint16(port));
        inet_pton(AF_INET, "127.0.0.1", &to.sin_addr);
        m_connected = ::connect(m_fd, reinterpret_cast<sockaddr *>(&to), sizeof to) == 0;
    }
    ~RawSocket()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    RawSocket(const RawSocket &) = delete;
    RawSocket &operator=(const RawSocket &) = delete;

    bool connected() const { return m_connected; }
    bool send(const QByteArray &bytes)
    {
        return ::send(m_fd, bytes.constData(), size_t(bytes.size()), MSG_NOSIGNAL) == ssize_t(bytes.size());
    }
    // Reads what has arrived without waiting; true once the server has closed the connection.
    bool closedByServer()
    {
        char buf[65536];
        for (;;) {
            const ssize_t n = ::recv(m_fd, buf, sizeof buf, MSG_DONTWAIT);
            if (n > 0) {
                received.append(buf, n);
                continue;
            }
            return n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK);
        }
    }
    // Waits up to `ms` for the server to close; what came is in `received`.
    bool waitClosed(int ms)
    {
        QElapsedTimer t;
        t.start();
        while (t.elapsed() < ms) {
            if (closedByServer())
                return true;
            QTest::qWait(20);
        }
        return closedByServer();
    }
    QByteArray received;

private:
    int m_fd = -1;
    bool m_connected = false;
};

QByteArray head(const std::string &token, const QByteArray &target, const QByteArray &extra = QByteArray())
{
    return "POST " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer " + QByteArray::fromStdString(token) +
           "\r\nContent-Type: application/json\r\n" + extra;
}

enum class Hostile { SlowHeaderBytes, ManyIdleSockets, OverCapFromOneAddress, EndlessHead, OversizeBody, OversizeBodyWithoutToken, DisconnectMidAnswer };
}
Q_DECLARE_METATYPE(Hostile)

class TestHttpFront : public QObject
{
    Q_OBJECT
    // Two database workers: a front that gave each connection a thread would stop at the third.
    std::unique_ptr<FrontServer> server;

private slots:
    void initTestCase()
    {
        // A client writing to a connection the server closed gets an error, not a signal.
        std::signal(SIGPIPE, SIG_IGN);
        server = std::make_unique<FrontServer>(
            QStringLiteral("threads = 2\nheader_timeout_seconds = 2\nkeep_alive_seconds = 2\nmax_connections_per_address = 12"));
        QVERIFY(server->running());
        QString why;
        QVERIFY2(server->realRequestServed(&why), qPrintable(why));
    }
    void cleanupTestCase() { server.reset(); }

    void hostileConnections_data()
    {
        QTest::addColumn<Hostile>("pattern");
        QTest::newRow("slow-loris header bytes") << Hostile::SlowHeaderBytes;
        QTest::newRow("many idle sockets") << Hostile::ManyIdleSockets;
        QTest::newRow("over the cap from one address") << Hostile::OverCapFromOneAddress;
        QTest::newRow("a head that never ends") << Hostile::EndlessHead;
        QTest::newRow("oversize body") << Hostile::OversizeBody;
        QTest::newRow("oversize body without token") << Hostile::OversizeBodyWithoutToken;
        QTest::newRow("disconnect mid-answer") << Hostile::DisconnectMidAnswer;
    }

    // Each pattern is answered or closed as designed, and a real request is served while the
    // hostile connections are still open and again afterwards.
    void hostileConnections()
    {
        QFETCH(Hostile, pattern);
        const int port = server->tcpPort;
        const std::string token = server->token();
        std::vector<std::unique_ptr<RawSocket>> sockets;
        auto openFrom = [&](int count, const char *address) {
            for (int i = 0; i < count; ++i) {
                sockets.push_back(std::make_unique<RawSocket>(port, address));
                QVERIFY(sockets.back()->connected());
            }
        };
        QString why;
        switch (pattern) {
        case Hostile::SlowHeaderBytes: {
            // More trickling heads than workers, from several addresses, one byte at a time.
            const char *from[] = {"127.0.0.2", "127.0.0.3"};
            for (const char *a : from)
                openFrom(4, a);
            const QByteArray start = head(token, "/datasnap/providers/DSpPesquisaIntegracao/open");
            QElapsedTimer t;
            t.start();
            int sent = 0;
            bool servedMeanwhile = false;
            int closed = 0;
            while (t.elapsed() < 9000 && closed < int(sockets.size())) {
                closed = 0;
                for (auto &s : sockets) {
                    if (s->closedByServer()) {
                        ++closed;
                        continue;
                    }
                    if (sent < start.size())
                        s->send(start.mid(sent, 1));
                    else
                        s->send("X");
                }
                ++sent;
                if (sent == 3) {
                    servedMeanwhile = server->realRequestServed(&why);
                    QVERIFY2(servedMeanwhile, qPrintable(why));
                }
                QTest::qWait(250);
            }
            QVERIFY(servedMeanwhile);
            // The whole head did not come within its deadline: every one of them was closed.
            QCOMPARE(closed, int(sockets.size()));
            for (auto &s : sockets)
                QVERIFY2(!s->received.contains("200 OK"), s->received.constData());
            break;
        }
        case Hostile::ManyIdleSockets: {
            const char *from[] = {"127.0.0.2", "127.0.0.3", "127.0.0.4", "127.0.0.5"};
            for (const char *a : from)
                openFrom(10, a);
            QVERIFY2(server->realRequestServed(&why), qPrintable(why));
            for (auto &s : sockets)
                QVERIFY(s->waitClosed(8000));
            break;
        }
        case Hostile::OverCapFromOneAddress: {
            openFrom(12, "127.0.0.6");
            QTest::qWait(100);
            RawSocket extra(port, "127.0.0.6");
            QVERIFY(extra.waitClosed(5000));
            QVERIFY2(extra.received.startsWith("HTTP/1.1 503"), extra.received.constData());
            QVERIFY(extra.received.contains("too many connections from this address"));
            // The others from that address are still open, and other addresses are served.
            for (auto &s : sockets)
                QVERIFY(!s->closedByServer());
            QVERIFY2(server->realRequestServed(&why), qPrintable(why));
            break;
        }
        case Hostile::EndlessHead: {
            openFrom(1, "127.0.0.7");
            RawSocket &s = *sockets.back();
            s.send(head(token, "/datasnap/health"));
            const QByteArray filler = "X-Filler: " + QByteArray(1000, 'a') + "\r\n";
            for (int i = 0; i < 200 && s.send(filler); ++i) {
            }
            QVERIFY(s.waitClosed(5000));
            QVERIFY2(s.received.startsWith("HTTP/1.1 431"), s.received.constData());
            QVERIFY2(server->realRequestServed(&why), qPrintable(why));
            break;
        }
        case Hostile::OversizeBody:
        case Hostile::OversizeBodyWithoutToken: {
            openFrom(1, "127.0.0.7");
            RawSocket &s = *sockets.back();
            const QByteArray h = pattern == Hostile::OversizeBody
                                     ? head(token, "/datasnap/providers/DSpPesquisaIntegracao/open")
                                     : head("not-the-token", "/datasnap/providers/DSpPesquisaIntegracao/open");
            // Only the head: the answer must come before the (announced) body is sent.
            QVERIFY(s.send(h + "Content-Length: 100000000\r\n\r\n{\"sql\":\""));
            QVERIFY(s.waitClosed(5000));
            const QByteArray expected = pattern == Hostile::OversizeBody ? "HTTP/1.1 413" : "HTTP/1.1 401";
            QVERIFY2(s.received.startsWith(expected), s.received.constData());
            QVERIFY(s.received.contains("\"error\""));
            QVERIFY2(server->realRequestServed(&why), qPrintable(why));
            break;
        }
        case Hostile::DisconnectMidAnswer: {
            // More walk-aways than workers: each worker must be freed when its client goes.
            for (int i = 0; i < 5; ++i) {
                RawSocket s(port);
                const QByteArray body = QByteArray::fromStdString(requestJson(QString::fromLatin1(kManyRows)));
                QVERIFY(s.send(head(token, "/datasnap/providers/DSpPesquisaIntegracao/open",
                                    "Content-Length: " + QByteArray::number(body.size()) + "\r\n\r\n") + body));
                QElapsedTimer t;
                t.start();
                while (s.received.size() < 4096 && t.elapsed() < 20000) {
                    QVERIFY(!s.closedByServer());
                    QTest::qWait(10);
                }
                QVERIFY2(s.received.startsWith("HTTP/1.1 200"), s.received.left(200).constData());
                QVERIFY(s.received.contains("Transfer-Encoding: chunked"));
            }
            QVERIFY2(server->realRequestServed(&why), qPrintable(why));
            break;
        }
        }
        sockets.clear();
        QVERIFY2(server->realRequestServed(&why), qPrintable(why));
    }

    // Many kept-alive clients at once (five times the workers, under the address cap): all
    // get right answers.
    void manyKeptAliveClients()
    {
        std::atomic<int> wrong{0};
        std::vector<std::thread> clients;
        for (int c = 0; c < 10; ++c)
            clients.emplace_back([&, c] {
                QString why;
                auto client = server->client(server->tcpPort);
                for (int i = 0; i < 30; ++i) {
                    const int id = 1 + (c + i) % 3;
                    auto r = client->Post("/datasnap/providers/DSpPesquisaIntegracao/open",
                                          requestJson(QStringLiteral("SELECT CODESPECIE FROM ESPECIES WHERE CODESPECIE = %1").arg(id)),
                                          "application/json");
                    if (!r || r->status != 200 || r->body.find("\"rows\":[[" + std::to_string(id) + "]]") == std::string::npos)
                        ++wrong;
                }
            });
        for (auto &t : clients)
            t.join();
        QCOMPARE(wrong.load(), 0);
    }

    void bigAnswerIsStreamedWhole()
    {
        auto c = server->client(server->tcpPort);
        auto count = c->Post("/datasnap/providers/DSpPesquisaIntegracao/open", requestJson(QString::fromLatin1(kManyRowsCount)),
                             "application/json");
        QVERIFY(count && count->status == 200);
        const int expected = QJsonDocument::fromJson(QByteArray::fromStdString(count->body))
                                 .object()[QLatin1String("rows")].toArray()[0].toArray()[0].toVariant().toInt();
        QVERIFY2(expected > 20000, qPrintable(QString::number(expected)));

        auto r = c->Post("/datasnap/providers/DSpPesquisaIntegracao/open", requestJson(QString::fromLatin1(kManyRows)),
                         "application/json");
        QVERIFY(r);
        QCOMPARE(r->status, 200);
        QCOMPARE(r->get_header_value("Transfer-Encoding"), std::string("chunked"));
        QJsonParseError pe{};
        const QJsonObject o = QJsonDocument::fromJson(QByteArray::fromStdString(r->body), &pe).object();
        QVERIFY2(pe.error == QJsonParseError::NoError, qPrintable(pe.errorString()));
        QCOMPARE(o[QLatin1String("fields")].toArray().size(), 2);
        const QJsonArray rows = o[QLatin1String("rows")].toArray();
        QCOMPARE(rows.size(), expected);
        std::vector<bool> seen(size_t(expected) + 1, false);
        for (const QJsonValue &v : rows) {
            const QJsonArray row = v.toArray();
            const int n = row[0].toVariant().toInt(); // a bigint: sent as text
            QVERIFY(n >= 1 && n <= expected && !seen[size_t(n)]);
            seen[size_t(n)] = true;
            QCOMPARE(row[1].toString(), QStringLiteral("linha %1 peroba").arg(n));
        }

        // The same through the client's data module.
        TestEnvironment env(false, {QStringLiteral("codempresa=1")},
                            {QStringLiteral("IPSERVERSP=127.0.0.1"), QStringLiteral("PORTASERVERDSP=%1").arg(server->tcpPort),
                             QStringLiteral("WEBSERVICE=http://127.0.0.1:%1/talvero/serverromaneio.dll/soap/idm").arg(server->soapPort)});
        env.dm()->SQLConnection1.close();
        env.dm()->SQLConnection1.setToken(QString::fromStdString(server->token()));
        ClientDataSet *ds = env.dm()->CdsPesqTlWeb;
        ds->close();
        ds->setCommandText(QString::fromLatin1(kManyRows));
        ds->open();
        QCOMPARE(ds->recordCount(), expected);
        ds->last();
        QVERIFY(ds->fieldByName(QStringLiteral("T")).asString().startsWith(QLatin1String("linha ")));
        ds->close();
    }

    // A row limit crossed after the answer has started cuts the transfer: the client gets an
    // error, never a partial list taken as whole.
    void rowLimitAfterStreamingStartedIsNeverPartial()
    {
        FrontServer limited(QStringLiteral("threads = 2\nmax_rows = 15000"));
        QVERIFY(limited.running());
        auto c = limited.client(limited.tcpPort);
        auto r = c->Post("/datasnap/providers/DSpPesquisaIntegracao/open", requestJson(QString::fromLatin1(kManyRows)),
                         "application/json");
        QVERIFY2(!r || r->status != 200, r ? r->body.substr(0, 200).c_str() : "");
        // Under the limit: whole, and the server goes on serving.
        auto small = c->Post("/datasnap/providers/DSpPesquisaIntegracao/open",
                             requestJson(QStringLiteral("SELECT FIRST 10 RDB$TYPE FROM RDB$TYPES")), "application/json");
        QVERIFY(small && small->status == 200);
        QString why;
        QVERIFY2(limited.realRequestServed(&why), qPrintable(why));
    }

    void healthReportsEachProvider()
    {
        // A spare provider on the second endpoint, on a database of its own that we can take away.
        QTemporaryDir spareDir;
        const QString spare = TestDb::freshRemote(spareDir.path(), QStringLiteral("integracao"));
        FrontServer s(QStringLiteral("threads = 2"),
                      QStringLiteral("[provider:ReservaIntegracao]\nendpoint = soap\ndriver = QIBASE\ndatabase = %1\nuser = SYSDBA\nreadonly = true\n")
                          .arg(spare));
        QVERIFY(s.running());
        auto tcp = s.client(s.tcpPort);
        auto soap = s.client(s.soapPort);
        const std::string soapHealth = "/talvero/serverromaneio.dll/soap/idm/health";

        auto up = tcp->Get("/datasnap/health");
        QVERIFY(up);
        QCOMPARE(up->status, 200);
        QJsonObject o = QJsonDocument::fromJson(QByteArray::fromStdString(up->body)).object();
        QCOMPARE(o[QLatin1String("status")].toString(), QStringLiteral("ok"));
        const QJsonObject providers = o[QLatin1String("providers")].toObject();
        QCOMPARE(providers.keys(), (QStringList{QStringLiteral("DSpPesquisaIntegracao"), QStringLiteral("DspExecIntegracao"),
                                                QStringLiteral("DspPesqProteus"), QStringLiteral("DspPesqTalveroDesktop")}));
        for (const QJsonValue &v : providers)
            QCOMPARE(v.toObject()[QLatin1String("state")].toString(), QStringLiteral("ok"));

        // The spare database goes away: that endpoint's health says which provider is down.
        QVERIFY(QFile::rename(spare, spare + QStringLiteral(".fora")));
        auto down = soap->Get(soapHealth);
        QVERIFY(down);
        QCOMPARE(down->status, 503);
        o = QJsonDocument::fromJson(QByteArray::fromStdString(down->body)).object();
        QCOMPARE(o[QLatin1String("status")].toString(), QStringLiteral("unavailable"));
        const QJsonObject states = o[QLatin1String("providers")].toObject();
        QCOMPARE(states[QLatin1String("DSpPesqTalvero")].toObject()[QLatin1String("state")].toString(), QStringLiteral("ok"));
        const QJsonObject spareState = states[QLatin1String("ReservaIntegracao")].toObject();
        QCOMPARE(spareState[QLatin1String("state")].toString(), QStringLiteral("down"));
        QVERIFY(!spareState[QLatin1String("error")].toString().isEmpty());
        // The other endpoint is not affected.
        QCOMPARE(tcp->Get("/datasnap/health")->status, 200);

        // Back again: healthy again.
        QVERIFY(QFile::rename(spare + QStringLiteral(".fora"), spare));
        auto again = soap->Get(soapHealth);
        QVERIFY(again);
        QCOMPARE(again->status, 200);

        // The token is needed here too.
        httplib::Client anonymous("127.0.0.1", s.tcpPort);
        auto refused = anonymous.Get("/datasnap/health");
        QVERIFY(refused);
        QCOMPARE(refused->status, 401);
    }

    void stopsCleanlyWithConnectionsOpen()
    {
        FrontServer s(QStringLiteral("threads = 2\nkeep_alive_seconds = 60\nheader_timeout_seconds = 60"));
        QVERIFY(s.running());
        auto kept = s.client(s.tcpPort);
        QVERIFY(kept->Get("/datasnap/health"));
        RawSocket idle(s.tcpPort);
        RawSocket halfHead(s.tcpPort);
        QVERIFY(halfHead.send("POST /datasnap/providers/DSpPesquisaIntegracao/open HTTP/1.1\r\nHost: x\r\n"));
        QTest::qWait(100);
        s.process().terminate();
        QVERIFY(s.process().waitForFinished(15000));
        QCOMPARE(s.process().exitStatus(), QProcess::NormalExit);
        QCOMPARE(s.process().exitCode(), 0);
        QVERIFY(idle.waitClosed(1000));
        QVERIFY(halfHead.waitClosed(1000));
    }

    void crashLeavesATrace()
    {
        FrontServer s(QStringLiteral("threads = 2"));
        QVERIFY(s.running());
        QVERIFY(::kill(pid_t(s.pid()), SIGSEGV) == 0);
        QVERIFY(s.process().waitForFinished(10000));
        // A crash for the service manager (which restarts the server), and a line for the administrator.
        QCOMPARE(s.process().exitStatus(), QProcess::CrashExit);
        const QString err = QString::fromUtf8(s.process().readAllStandardError());
        QVERIFY2(err.contains(QLatin1String("integration-server: crashed: fatal signal 11 (SIGSEGV)")), qPrintable(err));
    }
};

QTEST_MAIN(TestHttpFront)
#include "tst_httpfront.moc"
