// The integration server's HTTP front under hostile and heavy clients: a real server process
// with few database workers and short limits, raw sockets that misbehave, and after each
// misbehaviour a real request that must still be answered.
#include "catalog/udm.h"
#include "frontserver.h"
#include "testcerts.h"
#include "testserver.h"
#include "testsupport.h"
#include <QDir>
#include <algorithm>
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
#include <sys/stat.h>
#include <sys/prctl.h>
#include <unistd.h>
#include <fcntl.h>
#include <openssl/err.h>
#include <openssl/ssl.h>

namespace {
// Every (type, row) pair of two system tables: some tens of thousands of numbered rows, several
// megabytes of JSON, from any Firebird database.
const char *kManyRows = "SELECT ROW_NUMBER() OVER () N, 'linha ' || ROW_NUMBER() OVER () || ' peroba' T "
                        "FROM RDB$TYPES A CROSS JOIN RDB$TYPES B";
const char *kManyRowsCount = "SELECT COUNT(*) FROM RDB$TYPES A CROSS JOIN RDB$TYPES B";
// Four times as many: more than the kernel's socket buffers and the front's own window together.
const char *kBigAnswer = "SELECT ROW_NUMBER() OVER () N, 'linha ' || ROW_NUMBER() OVER () || ' peroba' T "
                         "FROM RDB$TYPES A CROSS JOIN RDB$TYPES B CROSS JOIN (SELECT FIRST 4 RDB$TYPE FROM RDB$TYPES) C";

// A client socket that does exactly what it is told, from a chosen loopback address; over TLS
// when given a context (the handshake done at once unless `handshake` is false).
class RawSocket
{
public:
    // `receiveBuffer` > 0: a small kernel receive window, so that what the client does not read stays
    // at the server.
    RawSocket(int port, const char *from = "127.0.0.1", SSL_CTX *tls = nullptr, bool handshake = true, int receiveBuffer = 0)
    {
        m_fd = socket(AF_INET, SOCK_STREAM, 0);
        if (receiveBuffer > 0)
            setsockopt(m_fd, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
        sockaddr_in local{};
        local.sin_family = AF_INET;
        inet_pton(AF_INET, from, &local.sin_addr);
        ::bind(m_fd, reinterpret_cast<sockaddr *>(&local), sizeof local);
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(quint16(port));
        inet_pton(AF_INET, "127.0.0.1", &to.sin_addr);
        m_connected = ::connect(m_fd, reinterpret_cast<sockaddr *>(&to), sizeof to) == 0;
        if (m_connected && tls && handshake) {
            m_ssl = SSL_new(tls);
            SSL_set_fd(m_ssl, m_fd);
            SSL_set1_host(m_ssl, "127.0.0.1");
            timeval limit{10, 0};
            setsockopt(m_fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
            m_connected = SSL_connect(m_ssl) == 1;
        }
    }
    ~RawSocket()
    {
        if (m_ssl)
            SSL_free(m_ssl);
        if (m_fd >= 0)
            ::close(m_fd);
    }
    RawSocket(const RawSocket &) = delete;
    RawSocket &operator=(const RawSocket &) = delete;

    bool connected() const { return m_connected; }
    bool send(const QByteArray &bytes)
    {
        if (m_ssl) {
            size_t written = 0;
            return SSL_write_ex(m_ssl, bytes.constData(), size_t(bytes.size()), &written) == 1 && written == size_t(bytes.size());
        }
        return ::send(m_fd, bytes.constData(), size_t(bytes.size()), MSG_NOSIGNAL) == ssize_t(bytes.size());
    }
    // Reads what has arrived without waiting; true once the server has closed the connection.
    bool closedByServer()
    {
        char buf[65536];
        if (m_ssl) {
            const int flags = fcntl(m_fd, F_GETFL);
            fcntl(m_fd, F_SETFL, flags | O_NONBLOCK);
            bool closed = false;
            for (;;) {
                size_t n = 0;
                if (SSL_read_ex(m_ssl, buf, sizeof buf, &n) == 1) {
                    received.append(buf, qsizetype(n));
                    continue;
                }
                const int e = SSL_get_error(m_ssl, 0);
                closed = e != SSL_ERROR_WANT_READ && e != SSL_ERROR_WANT_WRITE;
                break;
            }
            fcntl(m_fd, F_SETFL, flags);
            ERR_clear_error();
            return closed;
        }
        for (;;) {
            const ssize_t n = ::recv(m_fd, buf, sizeof buf, MSG_DONTWAIT);
            if (n > 0) {
                received.append(buf, n);
                continue;
            }
            return n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK);
        }
    }
    // Takes at most `bytes` of what has arrived, without waiting; false once the server has closed.
    bool readSome(size_t bytes)
    {
        char buf[64];
        bytes = std::min(bytes, sizeof buf);
        if (m_ssl) {
            const int flags = fcntl(m_fd, F_GETFL);
            fcntl(m_fd, F_SETFL, flags | O_NONBLOCK);
            size_t n = 0;
            bool open = true;
            if (SSL_read_ex(m_ssl, buf, bytes, &n) == 1) {
                received.append(buf, qsizetype(n));
            } else {
                const int e = SSL_get_error(m_ssl, 0);
                open = e == SSL_ERROR_WANT_READ || e == SSL_ERROR_WANT_WRITE;
            }
            fcntl(m_fd, F_SETFL, flags);
            ERR_clear_error();
            return open;
        }
        const ssize_t n = ::recv(m_fd, buf, bytes, MSG_DONTWAIT);
        if (n > 0)
            received.append(buf, n);
        return n > 0 || (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK));
    }
    // Whether the server has closed, without taking anything that is waiting to be read.
    bool stillOpen()
    {
        char c;
        const ssize_t n = ::recv(m_fd, &c, 1, MSG_PEEK | MSG_DONTWAIT);
        return n > 0 || (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK));
    }
    // Whether the server has ended the connection, read or not what it sent before.
    bool endedByServer() const
    {
        tcp_info info{};
        socklen_t size = sizeof info;
        return getsockopt(m_fd, IPPROTO_TCP, TCP_INFO, &info, &size) != 0 || info.tcpi_state != TCP_ESTABLISHED;
    }
    void closeNow()
    {
        if (m_ssl) {
            SSL_free(m_ssl);
            m_ssl = nullptr;
        }
        ::close(m_fd);
        m_fd = -1;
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
    SSL *m_ssl = nullptr;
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
    // The same limits on a plain and on an HTTPS front.
    std::unique_ptr<FrontServer> plainServer;
    std::unique_ptr<FrontServer> tlsServer;
    QTemporaryDir pkiDir;
    std::unique_ptr<TestPki> pki;
    SSL_CTX *tlsClient = nullptr;

    static QString limits()
    {
        return QStringLiteral("threads = 2\nheader_timeout_seconds = 2\nkeep_alive_seconds = 2\nmax_connections_per_address = 12");
    }
    QString tlsLines() const
    {
        const TestPki::Issued cert = pki->issue(QStringLiteral("servidor"), {QStringLiteral("localhost")}, {QStringLiteral("127.0.0.1")});
        return QStringLiteral("\ncertificate = %1\nprivate_key = %2").arg(cert.certificate, cert.key);
    }

    static void tlsColumn()
    {
        QTest::addColumn<bool>("tls");
        QTest::newRow("plain") << false;
        QTest::newRow("tls") << true;
    }

private slots:
    void initTestCase()
    {
        // A client writing to a connection the server closed gets an error, not a signal.
        std::signal(SIGPIPE, SIG_IGN);
        pki = std::make_unique<TestPki>(pkiDir.path());
        plainServer = std::make_unique<FrontServer>(limits());
        tlsServer = std::make_unique<FrontServer>(limits() + tlsLines());
        tlsServer->caFile = pki->caFile();
        QVERIFY2(plainServer->running(), plainServer->errors.constData());
        QVERIFY2(tlsServer->running() && tlsServer->https, tlsServer->errors.constData());
        tlsClient = SSL_CTX_new(TLS_client_method());
        QVERIFY(SSL_CTX_load_verify_locations(tlsClient, QFile::encodeName(pki->caFile()).constData(), nullptr) == 1);
        SSL_CTX_set_verify(tlsClient, SSL_VERIFY_PEER, nullptr);
        QString why;
        QVERIFY2(plainServer->realRequestServed(&why), qPrintable(why));
        QVERIFY2(tlsServer->realRequestServed(&why), qPrintable(why));
    }
    void cleanupTestCase()
    {
        plainServer.reset();
        tlsServer.reset();
        SSL_CTX_free(tlsClient);
    }

    void hostileConnections_data()
    {
        QTest::addColumn<Hostile>("pattern");
        QTest::addColumn<bool>("tls");
        const std::pair<const char *, Hostile> patterns[] = {
            {"slow-loris header bytes", Hostile::SlowHeaderBytes},
            {"many idle sockets", Hostile::ManyIdleSockets},
            {"over the cap from one address", Hostile::OverCapFromOneAddress},
            {"a head that never ends", Hostile::EndlessHead},
            {"oversize body", Hostile::OversizeBody},
            {"oversize body without token", Hostile::OversizeBodyWithoutToken},
            {"disconnect mid-answer", Hostile::DisconnectMidAnswer}};
        for (const bool tls : {false, true})
            for (const auto &[name, pattern] : patterns)
                QTest::addRow("%s%s", name, tls ? ", tls" : "") << pattern << tls;
    }

    // Each pattern is answered or closed as designed, and a real request is served while the
    // hostile connections are still open and again afterwards; over TLS as in the clear.
    void hostileConnections()
    {
        QFETCH(Hostile, pattern);
        QFETCH(bool, tls);
        FrontServer *server = tls ? tlsServer.get() : plainServer.get();
        SSL_CTX *ctx = tls ? tlsClient : nullptr;
        const int port = server->tcpPort;
        const std::string token = server->token();
        std::vector<std::unique_ptr<RawSocket>> sockets;
        auto openFrom = [&](int count, const char *address, bool handshake = true) {
            for (int i = 0; i < count; ++i) {
                sockets.push_back(std::make_unique<RawSocket>(port, address, ctx, handshake));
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
            // Over TLS half of them never start the handshake: that too has the head's deadline.
            const char *from[] = {"127.0.0.2", "127.0.0.3", "127.0.0.4", "127.0.0.5"};
            for (const char *a : from) {
                openFrom(5, a);
                openFrom(5, a, false);
            }
            QVERIFY2(server->realRequestServed(&why), qPrintable(why));
            for (auto &s : sockets)
                QVERIFY(s->waitClosed(8000));
            break;
        }
        case Hostile::OverCapFromOneAddress: {
            openFrom(12, "127.0.0.6");
            QTest::qWait(100);
            RawSocket extra(port, "127.0.0.6", ctx);
            QVERIFY(extra.waitClosed(5000));
            if (tls) {
                // Closed before any handshake: nothing to read, no session.
                QVERIFY(!extra.connected());
            } else {
                QVERIFY2(extra.received.startsWith("HTTP/1.1 429"), extra.received.constData());
                QVERIFY(extra.received.contains("too many connections from this address"));
            }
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
                RawSocket s(port, "127.0.0.1", ctx);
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

    void bodyFramingThatCouldBeReadTwoWays_data()
    {
        QTest::addColumn<bool>("tls");
        QTest::addColumn<QByteArray>("framing"); // header lines; {N} is the body's length
        QTest::addColumn<bool>("chunkedBody");
        QTest::addColumn<bool>("accepted");
        for (const bool tls : {false, true}) {
            const QByteArray side = tls ? " (tls)" : " (plain)";
            QTest::newRow("xchunked beside a length" + side) << tls << QByteArray("Transfer-Encoding: xchunked\r\nContent-Length: {N}\r\n") << false << false;
            QTest::newRow("chunked, identity beside a length" + side)
                << tls << QByteArray("Transfer-Encoding: chunked, identity\r\nContent-Length: {N}\r\n") << false << false;
            QTest::newRow("chunked beside a length" + side)
                << tls << QByteArray("Content-Length: {N}\r\nTransfer-Encoding: chunked\r\n") << true << false;
            QTest::newRow("identity beside a length" + side) << tls << QByteArray("Transfer-Encoding: identity\r\nContent-Length: {N}\r\n") << false << false;
            QTest::newRow("two encodings headers" + side)
                << tls << QByteArray("Transfer-Encoding: chunked\r\nTransfer-Encoding: identity\r\n") << true << false;
            QTest::newRow("gzip, chunked" + side) << tls << QByteArray("Transfer-Encoding: gzip, chunked\r\n") << true << false;
            QTest::newRow("chunked alone" + side) << tls << QByteArray("Transfer-Encoding: Chunked\r\n") << true << true;
            QTest::newRow("length alone" + side) << tls << QByteArray("Content-Length: {N}\r\n") << false << true;
        }
    }

    // A body whose end two readers could place differently (a proxy in front, this server) is refused
    // whole, before anything runs: nothing is written, and the server goes on serving.
    void bodyFramingThatCouldBeReadTwoWays()
    {
        QFETCH(bool, tls);
        QFETCH(QByteArray, framing);
        QFETCH(bool, chunkedBody);
        QFETCH(bool, accepted);
        FrontServer *server = tls ? tlsServer.get() : plainServer.get();
        const QByteArray mark = accepted ? "'" + QByteArray(QTest::currentDataTag()).left(3).toUpper() + "'" : "'ZZZ'";
        const QByteArray body = QByteArray::fromStdString(
            requestJson(QStringLiteral("UPDATE ESPECIES SET REFERENCIA = %1 WHERE CODESPECIE = 2").arg(QString::fromLatin1(mark))));
        framing.replace("{N}", QByteArray::number(body.size()));
        const QByteArray sent = chunkedBody ? QByteArray::number(body.size(), 16) + "\r\n" + body + "\r\n0\r\n\r\n" : body;
        RawSocket s(server->tcpPort, "127.0.0.1", tls ? tlsClient : nullptr);
        QVERIFY(s.connected());
        QVERIFY(s.send(head(server->token(), "/datasnap/providers/DspExecIntegracao/execute", framing + "\r\n") + sent));
        if (accepted) {
            QElapsedTimer t;
            t.start();
            while (!s.received.contains("rowsAffected") && t.elapsed() < 10000 && !s.closedByServer())
                QTest::qWait(20);
            QVERIFY2(s.received.startsWith("HTTP/1.1 200") && s.received.contains("\"rowsAffected\":1"), s.received.constData());
        } else {
            QVERIFY(s.waitClosed(5000));
            QVERIFY2(s.received.startsWith("HTTP/1.1 400") && s.received.contains("Transfer-Encoding"), s.received.constData());
        }
        auto c = server->client(server->tcpPort);
        auto r = c->Post("/datasnap/providers/DSpPesquisaIntegracao/open",
                         requestJson(QStringLiteral("SELECT REFERENCIA FROM ESPECIES WHERE CODESPECIE = 2")), "application/json");
        QVERIFY(r && r->status == 200);
        QVERIFY2(QByteArray::fromStdString(r->body).contains(accepted ? mark.mid(1, 3) : QByteArray("JAT")), r->body.c_str());
        if (accepted) {
            auto back = c->Post("/datasnap/providers/DspExecIntegracao/execute",
                                requestJson(QStringLiteral("UPDATE ESPECIES SET REFERENCIA = 'JAT' WHERE CODESPECIE = 2")), "application/json");
            QVERIFY(back && back->status == 200);
        }
    }

    // Many kept-alive clients at once (five times the workers, under the address cap): all
    // get right answers.
    void manyKeptAliveClients_data() { tlsColumn(); }
    void manyKeptAliveClients()
    {
        QFETCH(bool, tls);
        FrontServer *server = tls ? tlsServer.get() : plainServer.get();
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

    void bigAnswerIsStreamedWhole_data() { tlsColumn(); }
    void bigAnswerIsStreamedWhole()
    {
        QFETCH(bool, tls);
        FrontServer *server = tls ? tlsServer.get() : plainServer.get();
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
        QStringList ini{QStringLiteral("IPSERVERSP=127.0.0.1"), QStringLiteral("PORTASERVERDSP=%1").arg(server->tcpPort),
                        QStringLiteral("WEBSERVICE=%1://127.0.0.1:%2/talvero/serverromaneio.dll/soap/idm")
                            .arg(tls ? QStringLiteral("https") : QStringLiteral("http"))
                            .arg(server->soapPort)};
        if (tls)
            ini << QStringLiteral("HTTPSSERVERSP=S") << QStringLiteral("CASERVERSP=") + pki->caFile();
        TestEnvironment env(false, {QStringLiteral("codempresa=1")}, ini);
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

    static QByteArray bigAnswerRequest(const std::string &token)
    {
        const QByteArray body = QByteArray::fromStdString(requestJson(QString::fromLatin1(kBigAnswer)));
        return head(token, "/datasnap/providers/DSpPesquisaIntegracao/open",
                    "Connection: close\r\nContent-Length: " + QByteArray::number(body.size()) + "\r\n\r\n") + body;
    }
    // Reads a few bytes from each, as a client on a slow line would; false when one was closed.
    static bool trickle(std::vector<std::unique_ptr<RawSocket>> &sockets)
    {
        bool open = true;
        for (auto &s : sockets)
            open = s->readSome(8) && open;
        return open;
    }

    // The server's open descriptor of a spill file in `folder`, once there is one (up to 20 s).
    static QString waitForSpillFile(const FrontServer &s, const QString &folder)
    {
        QElapsedTimer t;
        for (t.start(); t.elapsed() < 20000; QTest::qWait(50)) {
            const QDir fds(QStringLiteral("/proc/%1/fd").arg(s.pid()));
            for (const QString &fd : fds.entryList(QDir::NoDotAndDotDot | QDir::AllEntries | QDir::System))
                if (QFile::symLinkTarget(fds.filePath(fd)).startsWith(folder + QLatin1Char('/')))
                    return fds.filePath(fd);
        }
        return QString();
    }

    // The room an answer took in the spill folder comes back when it ends, however it ends: more answers
    // than the total bound would hold together are all served in turn.
    void spillRoomComesBack()
    {
        QTemporaryDir spill;
        FrontServer s(QStringLiteral("threads = 2\nspill_folder = %1\nspill_total_mb = 10").arg(spill.path()));
        QVERIFY2(s.running(), s.errors.constData());
        for (const bool leaves : {true, true, true, false, false}) {
            std::vector<std::unique_ptr<RawSocket>> reader;
            reader.push_back(std::make_unique<RawSocket>(s.tcpPort, "127.0.0.1", nullptr, true, 4096));
            QVERIFY(reader[0]->send(bigAnswerRequest(s.token())));
            QVERIFY(trickle(reader));
            QVERIFY(!waitForSpillFile(s, spill.path()).isEmpty());
            QTest::qWait(300);
            if (leaves) {
                reader[0]->closeNow();
                continue;
            }
            QVERIFY(reader[0]->waitClosed(60000));
            QVERIFY2(reader[0]->received.startsWith("HTTP/1.1 200") && reader[0]->received.endsWith("\r\n0\r\n\r\n"),
                     qPrintable(s.log()));
        }
        QVERIFY2(!s.log().contains(QLatin1String("spill_total_mb")), qPrintable(s.log()));
    }

    // Clients that take their answers a few bytes a second hold no database worker: with as many of
    // them as there are workers, a real request is answered while they are all still connected; and
    // each of them, reading on at last, gets its answer byte for byte as a fast client got it.
    void slowReadersHoldNoWorker_data() { tlsColumn(); }
    void slowReadersHoldNoWorker()
    {
        QFETCH(bool, tls);
        FrontServer *server = tls ? tlsServer.get() : plainServer.get();
        SSL_CTX *ctx = tls ? tlsClient : nullptr;
        const QByteArray request = bigAnswerRequest(server->token());
        RawSocket fast(server->tcpPort, "127.0.0.1", ctx);
        QVERIFY(fast.connected() && fast.send(request));
        QVERIFY(fast.waitClosed(60000));
        QVERIFY2(fast.received.startsWith("HTTP/1.1 200") && fast.received.endsWith("\r\n0\r\n\r\n"),
                 fast.received.left(300).constData());
        QVERIFY2(fast.received.size() > (6 << 20), qPrintable(QString::number(fast.received.size())));

        std::vector<std::unique_ptr<RawSocket>> slow;
        for (const char *from : {"127.0.0.8", "127.0.0.9"}) {
            slow.push_back(std::make_unique<RawSocket>(server->tcpPort, from, ctx, true, 4096));
            QVERIFY(slow.back()->connected() && slow.back()->send(request));
        }
        auto allStarted = [&] {
            return std::all_of(slow.begin(), slow.end(), [](auto &s) { return s->received.contains("\r\n\r\n"); });
        };
        QElapsedTimer t;
        t.start();
        while (!allStarted() && t.elapsed() < 30000) {
            QVERIFY(trickle(slow));
            QTest::qWait(250);
        }
        QVERIFY(allStarted());
        for (int i = 0; i < 4; ++i) {
            QVERIFY(trickle(slow));
            QTest::qWait(250);
        }
        QString why;
        QVERIFY2(server->realRequestServed(&why), qPrintable(why));
        for (auto &s : slow)
            QVERIFY(s->stillOpen());
        QVERIFY(trickle(slow));
        for (auto &s : slow) {
            QVERIFY(s->waitClosed(60000));
            QCOMPARE(s->received.size(), fast.received.size());
            QVERIFY(s->received == fast.received);
        }
    }

    // How a slow client's answer ends when it cannot be completed, and what the log says: a client that
    // stopped reading is not one that closed the connection; a spill limit reached ends only that answer.
    void slowReaderEndsAreToldApart_data()
    {
        QTest::addColumn<QString>("lines");
        QTest::addColumn<bool>("leaves"); // the client closes instead of reading on
        QTest::addColumn<QString>("says");
        QTest::newRow("stops reading") << "write_timeout_seconds = 2" << false
                                       << "the client read too slowly: a piece of the answer was not taken within 2 s "
                                          "(write_timeout_seconds)";
        QTest::newRow("goes away") << "" << true << "the client closed the connection";
        QTest::newRow("answer over its spill limit") << "spill_answer_mb = 1" << false
                                                     << "the client read too slowly: the part of the answer waiting for it "
                                                        "passed spill_answer_mb (1 MB)";
        QTest::newRow("address over its spill limit") << "spill_address_mb = 1" << false
                                                      << "the client read too slowly: the answers waiting for 127.0.0.1 "
                                                         "passed spill_address_mb (1 MB)";
        QTest::newRow("all over the spill limit") << "spill_total_mb = 1" << false
                                                  << "the client read too slowly: the answers waiting for slow clients "
                                                     "passed spill_total_mb (1 MB)";
    }
    void slowReaderEndsAreToldApart()
    {
        QFETCH(QString, lines);
        QFETCH(bool, leaves);
        QFETCH(QString, says);
        QTemporaryDir spill;
        FrontServer s(QStringLiteral("threads = 2\nspill_folder = %1\n%2").arg(spill.path(), lines));
        QVERIFY2(s.running(), s.errors.constData());
        std::vector<std::unique_ptr<RawSocket>> reader;
        reader.push_back(std::make_unique<RawSocket>(s.tcpPort, "127.0.0.1", nullptr, true, 4096));
        QVERIFY(reader[0]->send(bigAnswerRequest(s.token())));
        QElapsedTimer t;
        t.start();
        while (!reader[0]->received.contains("\r\n\r\n") && t.elapsed() < 30000) {
            QVERIFY(trickle(reader));
            QTest::qWait(100);
        }
        QVERIFY2(reader[0]->received.startsWith("HTTP/1.1 200"), reader[0]->received.constData());
        if (leaves) {
            // Meanwhile the rest of the answer waits in a file of the spill folder that has no name there and
            // that only the server may read.
            const QString spillFile = waitForSpillFile(s, spill.path());
            QVERIFY2(!spillFile.isEmpty(), "no spill file while the client is behind");
            QVERIFY2(QFile::symLinkTarget(spillFile).endsWith(QLatin1String(" (deleted)")), qPrintable(QFile::symLinkTarget(spillFile)));
            struct stat st{};
            QCOMPARE(::stat(QFile::encodeName(spillFile).constData(), &st), 0);
            QCOMPARE(int(st.st_mode & 07777), 0600);
            QVERIFY(QDir(spill.path()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries | QDir::Hidden).isEmpty());
            reader[0]->closeNow();
        } else {
            // Nothing more is read: the server ends the answer, cut short.
            while (!reader[0]->endedByServer() && t.elapsed() < 40000)
                QTest::qWait(100);
            QVERIFY2(reader[0]->endedByServer(), qPrintable(s.log()));
            reader[0]->waitClosed(5000);
            QVERIFY(!reader[0]->received.endsWith("\r\n0\r\n\r\n"));
        }
        t.restart();
        while (!s.log().contains(says) && t.elapsed() < 30000)
            QTest::qWait(100);
        const QString log = s.log();
        QVERIFY2(log.contains(says), qPrintable(log));
        if (!leaves)
            QVERIFY2(!log.contains(QLatin1String("closed the connection")), qPrintable(log));
        QString why;
        QVERIFY2(s.realRequestServed(&why), qPrintable(why));
        QVERIFY(QDir(spill.path()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries | QDir::Hidden).isEmpty());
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

        // Monitoring asks only whether the server answers: no token, and nothing about the databases, even
        // with one of them down.
        QVERIFY(QFile::rename(spare, spare + QStringLiteral(".fora")));
        httplib::Client soapAnonymous("127.0.0.1", s.soapPort);
        for (auto [client, path] : {std::pair{&anonymous, std::string("/datasnap/live")},
                                    std::pair{&soapAnonymous, std::string("/talvero/serverromaneio.dll/soap/idm/live")}}) {
            auto live = client->Get(path);
            QVERIFY2(live, path.c_str());
            QCOMPARE(live->status, 200);
            QCOMPARE(QByteArray::fromStdString(live->body), QByteArray("{\"status\":\"alive\"}"));
            // Only a plain GET; the rest still needs the token.
            auto posted = client->Post(path, "{}", "application/json");
            QVERIFY(posted);
            QCOMPARE(posted->status, 401);
        }
        QVERIFY(QFile::rename(spare + QStringLiteral(".fora"), spare));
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
        const QString err = s.log();
        QVERIFY2(err.contains(QLatin1String("integration-server: crashed: fatal signal 11 (SIGSEGV)")), qPrintable(err));
    }
};

QTEST_MAIN(TestHttpFront)
#include "tst_httpfront.moc"
