// HTTPS between the client and integration-server, with certificates the test makes: what the
// server accepts to start with, and what the client's data module accepts to talk to.
#include "catalog/remoteprovider.h"
#include "catalog/udm.h"
#include "closinglistener.h"
#include "frontserver.h"
#include "testcerts.h"
#include "testserver.h"
#include "testsupport.h"
#include <QtTest>
#include <QElapsedTimer>
#include <QRegularExpression>
#include <QThread>
#include <arpa/inet.h>
#include <functional>
#include <map>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <sys/socket.h>
#include <unistd.h>
#include <memory>

namespace {
// Answers with one row, CODESPECIE 1. The checks rely on that: openBothSides wants a record count
// of 1, and refusedHandshakesAreLogged looks for "rows=1" in the server's log. Changing the
// statement means changing both.
const char *kSpecies = "SELECT CODESPECIE, DESCRICAO FROM ESPECIES WHERE CODESPECIE = 1";
// Path part of the WEBSERVICE address in the client's INI. clientOverTls puts it straight after
// the port, so it has to start with a slash.
const char *kSoapPrefix = "/talvero/serverromaneio.dll/soap/idm";

// The result has no newline at either end: whoever inserts it into a configuration supplies the
// line breaks around it, as serverLines does.
QString tlsLines(const TestPki::Issued &cert)
{
    return QStringLiteral("certificate = %1\nprivate_key = %2").arg(cert.certificate, cert.key);
}

// The TCP-side endpoint listens on every address instead of loopback.
void onAnyAddress(QString &config, const QString &extraEndpointLines = QString())
{
    // The match is on exact text, and a configuration without these two lines comes back unchanged
    // with no error. Extra lines go in right before whatever followed the address, so they must
    // end with their own newline, as "allow_plain_http = true\n" does.
    config.replace(QStringLiteral("[endpoint:tcp]\naddress = 127.0.0.1\n"),
                   QStringLiteral("[endpoint:tcp]\naddress = 0.0.0.0\n") + extraEndpointLines);
}

// Which server a clientOverTls row talks to, and also the key of the servers map. Expired has no
// entry in that map and is handled apart, through expiredServer.
enum class Side { Good, WrongHost, Expired, Plain };
// What the client's INI says about authorities. OurCa and OtherCa name an existing CA file,
// MissingFile names a path where the test puts nothing, and SystemOnly writes no CASERVERSP line.
enum class Trust { OurCa, OtherCa, SystemOnly, MissingFile };
}
// The test tables carry these types through addColumn and QFETCH, which go through Qt's meta-type
// system. The macro specialises a Qt template, so it has to stand outside the anonymous namespace.
Q_DECLARE_METATYPE(Side)
Q_DECLARE_METATYPE(Trust)
Q_DECLARE_METATYPE(std::function<void(QString &)>)

class TestTls : public QObject
{
    Q_OBJECT
    QTemporaryDir dir;
    std::unique_ptr<TestPki> pki;      // the company's authority
    std::unique_ptr<TestPki> otherPki; // an authority the servers do not use
    // Filled once by initTestCase and shared by the later tests, so their logs keep growing: a
    // test that reads a log first notes its size and looks at what came after. Side::Expired is
    // absent, and at() would throw for it.
    std::map<Side, std::unique_ptr<FrontServer>> servers;
    // Our server does not start with an expired certificate: another server shows one to the client.
    std::unique_ptr<ClosingListener> expiredServer;

    // Opens the species on the TCP side, then on the SOAP side; the error the user would see, or empty.
    static QString openBothSides(TDm *dm)
    {
        // A DataError from either side ends the sequence and its message becomes the result. When
        // the TCP side fails the SOAP side is not opened, so in a failing row the text comes from
        // the first side that refused.
        try {
            ClientDataSet *tcp = dm->CdsPesqTlWeb;
            tcp->close();
            tcp->setCommandText(QString::fromLatin1(kSpecies));
            tcp->open();
            // An open without an exception is not enough: the row must also be the expected one.
            // The accented description shows that text survives the trip as well.
            if (tcp->recordCount() != 1 || tcp->fieldByName(QStringLiteral("DESCRICAO")).asString() != QStringLiteral("IPÊ"))
                return QStringLiteral("wrong rows on the TCP side");
            ClientDataSet *soap = dm->CdsLote;
            soap->close();
            soap->setCommandText(QString::fromLatin1(kSpecies));
            soap->open();
            if (soap->recordCount() != 1 || soap->fieldByName(QStringLiteral("DESCRICAO")).asString() != QStringLiteral("IPÊ"))
                return QStringLiteral("wrong rows on the SOAP side");
        } catch (const DataError &e) {
            return e.message();
        }
        return QString();
    }

private slots:
    void initTestCase()
    {
        // The authorities write into this directory and the servers read from it, so nothing below
        // makes sense without it.
        QVERIFY(dir.isValid());
        pki = std::make_unique<TestPki>(dir.path(), QStringLiteral("empresa"));
        otherPki = std::make_unique<TestPki>(dir.path(), QStringLiteral("outra"));
        const QStringList names{QStringLiteral("localhost")};
        const QStringList addresses{QStringLiteral("127.0.0.1")};
        const TestPki::Issued good = pki->issue(QStringLiteral("bom"), names, addresses);
        const TestPki::Issued wrongHost = pki->issue(QStringLiteral("outro-host"), {QStringLiteral("erp.outra-empresa.com.br")}, {});
        // The last two arguments are the start and end of validity in seconds from now: valid from
        // two days ago until one day ago. It carries the same names and address as the good
        // certificate, so the dates are the one thing wrong with it.
        const TestPki::Issued expired = pki->issue(QStringLiteral("vencido"), names, addresses, -2 * 86400, -86400);
        servers[Side::Good] = std::make_unique<FrontServer>(tlsLines(good));
        servers[Side::WrongHost] = std::make_unique<FrontServer>(tlsLines(wrongHost));
        expiredServer = std::make_unique<ClosingListener>(expired.certificate, expired.key);
        // Without certificate lines the server starts in clear, which the loop below confirms
        // through its https flag.
        servers[Side::Plain] = std::make_unique<FrontServer>(QString());
        for (auto &[side, server] : servers) {
            QVERIFY2(server->running(), server->errors.constData());
            QCOMPARE(server->https, side != Side::Plain);
        }
    }
    void cleanupTestCase()
    {
        servers.clear();
        expiredServer.reset();
    }

    void serverStartRules_data()
    {
        // `edit` changes the configuration text before the server starts. `says` has two uses: in
        // a refused row it is part of the error output, in a started row it is a line expected in
        // the log, and empty there means nothing to look for.
        QTest::addColumn<std::function<void(QString &)>>("edit");
        QTest::addColumn<bool>("starts");
        QTest::addColumn<bool>("https");
        QTest::addColumn<QString>("says");
        const QString d = dir.path();
        const TestPki::Issued cert = pki->issue(QStringLiteral("inicio"), {QStringLiteral("localhost")}, {QStringLiteral("127.0.0.1")});
        const TestPki::Issued other = pki->issue(QStringLiteral("inicio-outro"), {QStringLiteral("localhost")}, {});
        auto serverLines = [](const QString &lines) {
            // Makes an edit that adds lines at the end of the section before [endpoint:tcp]: the
            // text "\n\n[endpoint:tcp]" becomes a newline, the lines, and then the same blank line
            // and header again. The lines are captured by value because the edit runs long after
            // this function's locals are gone.
            return [lines](QString &c) { c.replace(QStringLiteral("\n\n[endpoint:tcp]"), QLatin1Char('\n') + lines + QStringLiteral("\n\n[endpoint:tcp]")); };
        };

        QTest::newRow("any address in clear: refused")
            << std::function<void(QString &)>([](QString &c) { onAnyAddress(c); }) << false << false
            << QStringLiteral("endpoint tcp would listen on 0.0.0.0 (any port), which other machines can reach, without TLS");
        QTest::newRow("any address in clear: allowed explicitly")
            << std::function<void(QString &)>([](QString &c) { onAnyAddress(c, QStringLiteral("allow_plain_http = true\n")); })
            << true << false << QString();
        QTest::newRow("any address with TLS")
            << std::function<void(QString &)>([=](QString &c) {
                   // Both edits look for the [endpoint:tcp] header and both put it back, so the
                   // second still finds its text after the first has run.
                   serverLines(tlsLines(cert))(c);
                   onAnyAddress(c);
               })
            << true << true << QString();
        QTest::newRow("a certificate without its key")
            << std::function<void(QString &)>(serverLines(QStringLiteral("certificate = ") + cert.certificate)) << false << false
            << QStringLiteral("[server] needs both certificate and private_key for HTTPS, or neither");
        // Both files exist and are well formed, but the key was issued with the other certificate,
        // so the pair is what has to be rejected.
        QTest::newRow("the key of another certificate")
            << std::function<void(QString &)>(serverLines(QStringLiteral("certificate = %1\nprivate_key = %2").arg(cert.certificate, other.key)))
            << false << false << QStringLiteral("does not belong to the certificate");
        QTest::newRow("no certificate file")
            << std::function<void(QString &)>(serverLines(QStringLiteral("certificate = %1/nenhum.pem\nprivate_key = %2").arg(d, cert.key)))
            << false << false << QStringLiteral("cannot use the certificate %1/nenhum.pem").arg(d);
        // Forty days ago until yesterday.
        const TestPki::Issued expired = pki->issue(QStringLiteral("inicio-vencido"), {QStringLiteral("localhost")}, {},
                                                   -40 * 86400, -86400);
        // Valid from tomorrow, so it is refused for its start date while its end is still far off.
        const TestPki::Issued early = pki->issue(QStringLiteral("inicio-futuro"), {QStringLiteral("localhost")}, {},
                                                 86400, 90 * 86400);
        // The spare hour keeps the count at 10 whole days while the test runs. The table is built
        // before its first row runs, so some seconds have passed when the server reads the file:
        // 10 * 86400 alone would leave 863,999 seconds or less, which is 9 whole days, and "(in 10
        // days)" would not match.
        const TestPki::Issued ending = pki->issue(QStringLiteral("inicio-acabando"), {QStringLiteral("localhost")}, {},
                                                  -86400, 10 * 86400 + 3600);
        const TestPki::Issued lasting = pki->issue(QStringLiteral("inicio-duradouro"), {QStringLiteral("localhost")}, {},
                                                   -86400, 90 * 86400);
        QTest::newRow("an expired certificate")
            << std::function<void(QString &)>(serverLines(tlsLines(expired))) << false << false
            << QStringLiteral("endpoint tcp: the certificate %1 expired on ").arg(expired.certificate);
        QTest::newRow("a certificate not valid yet")
            << std::function<void(QString &)>(serverLines(tlsLines(early))) << false << false
            << QStringLiteral("endpoint tcp: the certificate %1 is not valid until ").arg(early.certificate);
        // Starting, `says` is what the log must say (once, for the two endpoints that share the file).
        QTest::newRow("a certificate ending in 10 days: started, with a warning")
            << std::function<void(QString &)>(serverLines(tlsLines(ending))) << true << true
            << QStringLiteral("warning: the certificate %1 expires on ").arg(ending.certificate);
        QTest::newRow("a certificate for 90 days: no warning")
            << std::function<void(QString &)>(serverLines(tlsLines(lasting))) << true << true << QString();
        QTest::newRow("a key readable by others")
            << std::function<void(QString &)>([=](QString &c) {
                   // The mode is changed inside the edit, when this row runs, and not while the
                   // table is built. The same key file serves the earlier row about the key of
                   // another certificate, which expects a different message and must find the file
                   // with its original permissions. The change is not undone, so rows that use
                   // this key belong before this one.
                   QFile::setPermissions(other.key, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadOther);
                   serverLines(QStringLiteral("certificate = %1\nprivate_key = %2").arg(other.certificate, other.key))(c);
               })
            << false << false << QStringLiteral("the private key %1 is readable by other users").arg(other.key);
    }

    // The administrator gets a line that says what is wrong and what to change, and exit code 1.
    void serverStartRules()
    {
        QFETCH(std::function<void(QString &)>, edit);
        QFETCH(bool, starts);
        QFETCH(bool, https);
        QFETCH(QString, says);
        // No TLS lines are given here: certificate settings come from the row's edit alone.
        FrontServer server(QString(), QString(), TestServer::Options(), edit);
        if (starts) {
            QVERIFY2(server.running(), server.errors.constData());
            QCOMPARE(server.https, https);
            // Some checks are chosen by the row's name: a tag starting with "any address" also
            // checks the listening line, and one ending with "no warning" also checks the log.
            // Renaming a row without care drops its check silently.
            const QString tag = QString::fromLatin1(QTest::currentDataTag());
            // This also proves that the edit took effect. Had onAnyAddress matched nothing, the
            // server would have started on loopback and the line would show 127.0.0.1.
            if (tag.startsWith(QLatin1String("any address")))
                QVERIFY(server.output.contains(https ? "listening on https://0.0.0.0:" : "listening on http://0.0.0.0:"));
            const QString log = server.log();
            if (tag.endsWith(QLatin1String("no warning")))
                QVERIFY2(!log.contains(QStringLiteral("warning")), qPrintable(log));
            // The fixed "(in 10 days)" fits because a single starting row has a text to look for,
            // the certificate that ends in 10 days. Another starting row with `says` would need
            // its own number of days.
            if (!says.isEmpty())
                QVERIFY2(log.count(says) == 1 && log.contains(QStringLiteral("(in 10 days)")), qPrintable(log));
            return;
        }
        QVERIFY(!server.running());
        // NormalExit tells a deliberate refusal from a crash, whose exit code would mean nothing.
        QCOMPARE(server.process().exitStatus(), QProcess::NormalExit);
        QCOMPARE(server.process().exitCode(), 1);
        QVERIFY2(QString::fromUtf8(server.errors).contains(says), server.errors.constData());
        // The refusal has to come before any endpoint is announced, even when just one of them is
        // at fault.
        QVERIFY(!server.output.contains("listening"));
    }

    void onlyForwardSecretAeadSuites_data()
    {
        // The key type must fit the suite, since ECDSA suites need an EC certificate and RSA
        // suites an RSA one; otherwise a refusal would prove nothing. The refused rows break the
        // two conditions separately: AES256-GCM-SHA384 is authenticated encryption without forward
        // secrecy, ECDHE-RSA-AES128-SHA is forward secret but uses CBC.
        QTest::addColumn<bool>("rsaKey");
        QTest::addColumn<QString>("suites"); // TLS 1.2 cipher list of the client; empty: TLS 1.3
        QTest::addColumn<bool>("accepted");
        QTest::newRow("static RSA, CBC-SHA1") << true << "AES128-SHA" << false;
        QTest::newRow("static RSA, GCM") << true << "AES256-GCM-SHA384" << false;
        QTest::newRow("ECDHE-RSA, CBC-SHA1") << true << "ECDHE-RSA-AES128-SHA" << false;
        QTest::newRow("ECDHE-RSA, CBC-SHA384") << true << "ECDHE-RSA-AES256-SHA384" << false;
        QTest::newRow("DHE-RSA, CBC-SHA1") << true << "DHE-RSA-AES256-SHA" << false;
        QTest::newRow("ECDHE-ECDSA, CBC-SHA1") << false << "ECDHE-ECDSA-AES128-SHA" << false;
        QTest::newRow("ECDHE-RSA, AES-GCM") << true << "ECDHE-RSA-AES128-GCM-SHA256" << true;
        QTest::newRow("ECDHE-RSA, ChaCha20") << true << "ECDHE-RSA-CHACHA20-POLY1305" << true;
        QTest::newRow("DHE-RSA, AES-GCM") << true << "DHE-RSA-AES256-GCM-SHA384" << true;
        QTest::newRow("ECDHE-ECDSA, AES-GCM") << false << "ECDHE-ECDSA-AES256-GCM-SHA384" << true;
        QTest::newRow("TLS 1.3, RSA key") << true << QString() << true;
        QTest::newRow("TLS 1.3, EC key") << false << QString() << true;
    }

    // A client that offers only one suite: the server takes it only when it is forward secret and
    // authenticated encryption (the "intermediate" profile); TLS 1.3 as OpenSSL has it.
    void onlyForwardSecretAeadSuites()
    {
        QFETCH(bool, rsaKey);
        QFETCH(QString, suites);
        QFETCH(bool, accepted);
        // One server for each key type, started by the first row that needs it and kept for the
        // rest, so the twelve rows start two servers. `server` is a reference into the map:
        // assigning to it below is what stores the server for later rows.
        static std::map<bool, std::unique_ptr<FrontServer>> byKey;
        std::unique_ptr<FrontServer> &server = byKey[rsaKey];
        if (!server) {
            const TestPki::Issued cert = pki->issue(rsaKey ? QStringLiteral("suites-rsa") : QStringLiteral("suites-ec"),
                                                    {QStringLiteral("localhost")}, {QStringLiteral("127.0.0.1")}, -3600,
                                                    86400 * 90, rsaKey ? TestPki::KeyType::Rsa : TestPki::KeyType::Ec);
            server = std::make_unique<FrontServer>(tlsLines(cert));
            server->caFile = pki->caFile();
        }
        QVERIFY2(server->running(), server->errors.constData());
        std::unique_ptr<SSL_CTX, decltype(&SSL_CTX_free)> ctx(SSL_CTX_new(TLS_client_method()), &SSL_CTX_free);
        // The cipher list rules TLS 1.2 and older and leaves the TLS 1.3 suites enabled. Without
        // the 1.2 ceiling in the other branch, a client offering AES128-SHA would still connect
        // over TLS 1.3 and the refusal would not be seen. An empty list does the reverse and sets
        // 1.3 as the floor.
        if (suites.isEmpty()) {
            SSL_CTX_set_min_proto_version(ctx.get(), TLS1_3_VERSION);
        } else {
            SSL_CTX_set_max_proto_version(ctx.get(), TLS1_2_VERSION);
            // The client's own policy out of the way: what is refused, the server refused.
            QVERIFY(SSL_CTX_set_cipher_list(ctx.get(), (suites + QStringLiteral(":@SECLEVEL=0")).toLatin1().constData()) == 1);
        }
        QVERIFY(SSL_CTX_load_verify_locations(ctx.get(), QFile::encodeName(pki->caFile()).constData(), nullptr) == 1);
        SSL_CTX_set_verify(ctx.get(), SSL_VERIFY_PEER, nullptr);
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(quint16(server->tcpPort));
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        QCOMPARE(::connect(fd, reinterpret_cast<sockaddr *>(&to), sizeof to), 0);
        // A server that stays silent makes SSL_connect fail after 10 seconds instead of blocking
        // the test run.
        timeval limit{10, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
        SSL *ssl = SSL_new(ctx.get());
        SSL_set_fd(ssl, fd);
        const bool done = SSL_connect(ssl) == 1;
        // Read before SSL_free, because the name belongs to the session. In a refused row it is
        // the failure message, showing which suite was agreed on.
        const QString got = done ? QString::fromLatin1(SSL_get_cipher_name(ssl)) : QString();
        // SSL_set_fd does not hand over the descriptor, so freeing the SSL object leaves the
        // socket open and it needs its own close.
        SSL_free(ssl);
        ::close(fd);
        // OpenSSL keeps its errors in a queue for each thread. What a refused handshake leaves
        // there could be taken for the failure of a later TLS call on this thread, such as those
        // of the request below.
        ERR_clear_error();
        if (accepted) {
            QVERIFY2(done, qPrintable(suites));
            // With one suite offered, the agreed name must be that suite. The TLS 1.3 rows offer
            // no particular one, so there the handshake itself is the result.
            if (!suites.isEmpty())
                QCOMPARE(got, suites);
        } else {
            QVERIFY2(!done, qPrintable(got));
        }
        QString why;
        // Checked after refused handshakes too: turning one client away must leave the server able
        // to answer the next.
        QVERIFY2(server->realRequestServed(&why), qPrintable(why));
        // Stops the shared servers after the table's last row instead of leaving them to the end
        // of the process. The tag has to stay that of the last row: a row added after it would
        // start a server again.
        if (QTest::currentDataTag() == QByteArray("TLS 1.3, EC key"))
            byKey.clear();
    }

    // A seat that cannot speak TLS with the server leaves a line in the server's log: who, and
    // OpenSSL's reason. A good one leaves only its request's line.
    void refusedHandshakesAreLogged_data()
    {
        QTest::addColumn<int>("client");   // 0: trusts our authority, 1: trusts another one, 2: plain HTTP
        QTest::addColumn<QString>("reason"); // in the refused-handshake line; empty: no such line
        QTest::newRow("trusts our authority") << 0 << QString();
        // Here it is the client that rejects the certificate. The server learns the reason from
        // the TLS alert the client sends, hence "unknown ca" in the server's own log.
        QTest::newRow("trusts another authority") << 1 << QStringLiteral("unknown ca");
        QTest::newRow("plain HTTP") << 2 << QStringLiteral("plain HTTP");
    }
    void refusedHandshakesAreLogged()
    {
        QFETCH(int, client);
        QFETCH(QString, reason);
        FrontServer &server = *servers.at(Side::Good);
        // The server is shared with other tests, so only text added from here on counts.
        const qsizetype from = server.log().size();
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(quint16(server.tcpPort));
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        QCOMPARE(::connect(fd, reinterpret_cast<sockaddr *>(&to), sizeof to), 0);
        timeval limit{10, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
        // A complete request written by hand, so that the same bytes can go out in clear or
        // through TLS. Content-Length is the byte size of the same JSON that follows the headers.
        const QByteArray request = "POST /datasnap/providers/DSpPesquisaIntegracao/open HTTP/1.1\r\nHost: x\r\n"
                                   "Authorization: Bearer " + QByteArray::fromStdString(server.token()) +
                                   "\r\nConnection: close\r\nContent-Length: " + QByteArray::number(qsizetype(requestJson(QString::fromLatin1(kSpecies)).size())) +
                                   "\r\n\r\n" + QByteArray::fromStdString(requestJson(QString::fromLatin1(kSpecies)));
        if (client == 2) {
            ::send(fd, request.constData(), size_t(request.size()), MSG_NOSIGNAL);
            char buf[512];
            // The server must send something back to a client that speaks plain HTTP, not just
            // drop the connection.
            QVERIFY(::recv(fd, buf, sizeof buf, 0) > 0);
        } else {
            std::unique_ptr<SSL_CTX, decltype(&SSL_CTX_free)> ctx(SSL_CTX_new(TLS_client_method()), &SSL_CTX_free);
            const QString ca = client == 0 ? pki->caFile() : otherPki->caFile();
            QVERIFY(SSL_CTX_load_verify_locations(ctx.get(), QFile::encodeName(ca).constData(), nullptr) == 1);
            SSL_CTX_set_verify(ctx.get(), SSL_VERIFY_PEER, nullptr);
            SSL *ssl = SSL_new(ctx.get());
            SSL_set_fd(ssl, fd);
            const bool done = SSL_connect(ssl) == 1;
            // Client 0 must finish the handshake and client 1 must not: with SSL_VERIFY_PEER, a
            // certificate that does not lead to the loaded authority ends it.
            QCOMPARE(done, client == 0);
            if (done) {
                SSL_write(ssl, request.constData(), int(request.size()));
                char buf[512];
                // Waiting for the reply before closing makes sure the request was handled, so that
                // its log line can be expected.
                QVERIFY(SSL_read(ssl, buf, sizeof buf) > 0);
                SSL_shutdown(ssl);
            }
            SSL_free(ssl);
            ERR_clear_error();
        }
        ::close(fd);
        QElapsedTimer t;
        t.start();
        // The log is written by another process and may lag behind the socket, so this waits up to
        // 5 seconds for it to grow. Running out of time is not reported here: the line count below
        // then fails.
        while (server.log().size() <= from && t.elapsed() < 5000)
            QThread::msleep(20);
        // Leaves time for a second, unwanted line to arrive. Without this pause, the check for
        // exactly one line could pass too early.
        QThread::msleep(300);
        const QStringList lines = server.log().mid(from).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        QVERIFY2(lines.size() == 1, qPrintable(lines.join(QLatin1Char('|'))));
        if (reason.isEmpty()) {
            // Together with the count of one, this shows that a good client leaves no handshake
            // line.
            QVERIFY2(lines[0].contains(QStringLiteral(" 127.0.0.1 DSpPesquisaIntegracao open 200 rows=1 ")), qPrintable(lines[0]));
            return;
        }
        static const QRegularExpression refused(
            QStringLiteral("^\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\dZ 127\\.0\\.0\\.1 TLS handshake refused: (.+)$"));
        const auto m = refused.match(lines[0]);
        // The whole line must have the expected shape, but the reason is only searched for inside
        // it, so other words around "unknown ca" do no harm.
        QVERIFY2(m.hasMatch() && m.captured(1).contains(reason), qPrintable(lines[0]));
    }

    void clientOverTls_data()
    {
        QTest::addColumn<Side>("side");
        QTest::addColumn<QString>("host");
        QTest::addColumn<QString>("httpsSetting");
        QTest::addColumn<Trust>("trust");
        QTest::addColumn<QString>("says");      // empty: both sides answer
        QTest::addColumn<QString>("technical"); // the reason kept for support
        const QString refused = QStringLiteral("apresentou um certificado que não pôde ser confirmado");
        QTest::newRow("good, by address") << Side::Good << QStringLiteral("127.0.0.1") << QStringLiteral("S") << Trust::OurCa << QString() << QString();
        QTest::newRow("good, by name") << Side::Good << QStringLiteral("localhost") << QStringLiteral("1") << Trust::OurCa << QString() << QString();
        QTest::newRow("wrong authority") << Side::Good << QStringLiteral("127.0.0.1") << QStringLiteral("S") << Trust::OtherCa << refused
                                         << QStringLiteral("unable to get local issuer certificate");
        QTest::newRow("system authorities only") << Side::Good << QStringLiteral("127.0.0.1") << QStringLiteral("S") << Trust::SystemOnly
                                                 << refused << QStringLiteral("unable to get local issuer certificate");
        QTest::newRow("wrong host name") << Side::WrongHost << QStringLiteral("127.0.0.1") << QStringLiteral("S") << Trust::OurCa << refused
                                         << QStringLiteral("the certificate is not issued for 127.0.0.1");
        // The expired certificate does cover localhost and comes from the trusted authority, so
        // the date is the sole ground for refusal.
        QTest::newRow("expired") << Side::Expired << QStringLiteral("localhost") << QStringLiteral("S") << Trust::OurCa << refused
                                 << QStringLiteral("certificate has expired");
        QTest::newRow("plain client, TLS server") << Side::Good << QStringLiteral("127.0.0.1") << QString() << Trust::OurCa
                                                  << QStringLiteral("só aceita conexões seguras (HTTPS)")
                                                  << QStringLiteral("this endpoint speaks HTTPS only");
        QTest::newRow("TLS client, plain server") << Side::Plain << QStringLiteral("127.0.0.1") << QStringLiteral("S") << Trust::OurCa
                                                  << QStringLiteral("Não foi possível abrir uma conexão segura (HTTPS)")
                                                  << QStringLiteral("TLS handshake failed");
        QTest::newRow("authority file missing") << Side::Good << QStringLiteral("127.0.0.1") << QStringLiteral("S") << Trust::MissingFile
                                                << QStringLiteral("O arquivo de certificados do servidor de integração não pôde ser lido")
                                                << QStringLiteral("cannot read the CA file");
    }

    // The data module's two connections, set from the INI as an installation sets them.
    void clientOverTls()
    {
        QFETCH(Side, side);
        QFETCH(QString, host);
        QFETCH(QString, httpsSetting);
        QFETCH(Trust, trust);
        QFETCH(QString, says);
        QFETCH(QString, technical);
        // For Expired, the good server supplies just the token and the log, while both ports point
        // at the listener that shows the expired certificate. One port can stand for both sides
        // because the handshake fails before any path is asked for.
        const FrontServer &server = *servers.at(side == Side::Expired ? Side::Good : side);
        const int tcpPort = side == Side::Expired ? expiredServer->port() : server.tcpPort;
        const int soapPort = side == Side::Expired ? expiredServer->port() : server.soapPort;
        const bool https = !httpsSetting.isEmpty();
        QStringList ini{QStringLiteral("IPSERVERSP=") + host, QStringLiteral("PORTASERVERDSP=%1").arg(tcpPort),
                        QStringLiteral("WEBSERVICE=%1://%2:%3%4")
                            .arg(https ? QStringLiteral("https") : QStringLiteral("http"), host)
                            .arg(soapPort)
                            .arg(QLatin1String(kSoapPrefix))};
        if (https)
            ini << QStringLiteral("HTTPSSERVERSP=") + httpsSetting;
        switch (trust) {
        case Trust::OurCa: ini << QStringLiteral("CASERVERSP=") + pki->caFile(); break;
        case Trust::OtherCa: ini << QStringLiteral("CASERVERSP=") + otherPki->caFile(); break;
        case Trust::MissingFile: ini << QStringLiteral("CASERVERSP=") + dir.path() + QStringLiteral("/nenhuma-ca.pem"); break;
        case Trust::SystemOnly: break;
        }
        TestEnvironment env(false, {QStringLiteral("codempresa=1")}, ini);
        const QString token = QString::fromStdString(server.token());
        // Both connections get the server's own token, so a failing row fails over TLS and not
        // over authorisation.
        env.dm()->SQLConnection1.setToken(token);
        env.dm()->SoapConnection1.setToken(token);

        const qsizetype logFrom = server.log().size();
        const QString failure = openBothSides(env.dm());
        if (says.isEmpty()) {
            QVERIFY2(failure.isEmpty(), qPrintable(failure));
            // Shows that the INI setting really reached the connection and that the rows were
            // fetched over HTTPS.
            QVERIFY(env.dm()->SQLConnection1.baseUrl().startsWith(QStringLiteral("https://")));
            return;
        }
        QVERIFY2(failure.contains(says), qPrintable(failure));
        // The server's administrator sees the seat that gave up on the certificate.
        if (trust == Trust::OtherCa || trust == Trust::SystemOnly) {
            QElapsedTimer t;
            t.start();
            // Leaving this loop by timeout is not a failure in itself; the check after it decides,
            // and prints what was logged.
            while (!server.log().mid(logFrom).contains(QStringLiteral("TLS handshake refused")) && t.elapsed() < 5000)
                QThread::msleep(20);
            const QString logged = server.log().mid(logFrom);
            QVERIFY2(logged.contains(QStringLiteral(" 127.0.0.1 TLS handshake refused: the peer closed the connection right "
                                                    "after the handshake")),
                     qPrintable(logged));
        }
        // The message carries two layers, a sentence for the user and the reason for support after
        // "Detalhe técnico: ". Both must be there, so that rows sharing the same user sentence are
        // still told apart by their cause.
        QVERIFY2(failure.contains(QStringLiteral("Detalhe técnico: ")) && failure.contains(technical), qPrintable(failure));
        // The token never shows in what the user sees.
        QVERIFY(!failure.contains(token));
    }
};

QTEST_MAIN(TestTls)
#include "tst_tls.moc"
