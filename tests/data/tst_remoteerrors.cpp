/*
 * Drives remote and local catalogue connections into failure and checks the text that reaches the
 * caller: a Portuguese sentence first, the technical detail last. Most tests build a connection
 * and a provider on top of it, make a call that must fail, and match the text that FailureOf hands
 * back. The faults come from a stalling proxy, a listener that closes connections, a capped
 * server, wrong settings or a stopped server. One server is shared through a member;
 * realFailuresArriveInPortuguese stops it, so a test that needs it has to be declared earlier,
 * since QtTest runs the slots in order of declaration.
 */
#include "catalog/localprovider.h"
#include "catalog/remoteprovider.h"
#include "tests/server/closinglistener.h"
#include "tests/server/testcerts.h"
#include "faultproxy.h"
#include "testserver.h"
#include "testsupport.h"
#include <QElapsedTimer>
#include <QJsonDocument>
#include <QJsonObject>
#include <QtTest>
#include <arpa/inet.h>
#include <memory>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {
// The point at which the listener hangs up. Plain goes with an http address and the other two with
// https; AfterHandshake is the one case where the listener is given a certificate.
enum class Closing { Plain, AfterHandshake, BeforeHandshake };
}
// Needed for Closing to travel through addColumn and QFETCH, which store values as QVariant. The
// macro has to stand at global scope, outside the namespace above.
Q_DECLARE_METATYPE(Closing)

// Failures of the integration server and of the catalogue connection reach the user in Portuguese, saying
// what to do, with the technical (English) text kept below for support.
class TestRemoteErrors : public QObject
{
    Q_OBJECT
    std::unique_ptr<TestServer> server;


private slots:
    // Runs once before the other slots. If the check here fails, QtTest does not run the tests, so
    // they may take a running server for granted.
    void initTestCase()
    {
        server = std::make_unique<TestServer>();
        QVERIFY2(server->isRunning(), qPrintable(server->errorString()));
    }

    // A server that stops answering (a pulled cable, a hung machine): a read gives up after its deadline with
    // words that say so, a write too, saying it may have been done; once the link is back the next request
    // works.
    void aServerThatStopsAnsweringIsGivenUpInTime()
    {
        // The proxy sits between client and server, so the link can go silent while the server
        // itself keeps running.
        FaultProxy proxy(QStringLiteral("127.0.0.1"), quint16(server->tcpPort()));
        RemoteSettings settings;
        // The address names the proxy's port, not the server's, and the failure texts below are
        // expected to quote this same address.
        settings.baseUrl = QStringLiteral("http://127.0.0.1:%1/datasnap").arg(proxy.port());
        settings.token = server->token();
        // The two deadlines differ on purpose: "2 s" or "3 s" in the text then shows which of them
        // was applied.
        settings.readSeconds = 2;
        settings.writeSeconds = 3;
        RemoteConnection connection(QStringLiteral("SQLConnection1"), settings);
        RemoteProvider reader(QStringLiteral("DSpPesquisaIntegracao"), &connection);
        RemoteProvider writer(QStringLiteral("DspExecIntegracao"), &connection);
        const QString sql = QStringLiteral("SELECT 1 AS N FROM RDB$DATABASE");
        ResultTable rows;
        // A read that succeeds before the stall shows that address, token and provider are right,
        // so the next failure can be put down to the silence alone.
        reader.open(sql, Params(), rows);

        proxy.setMode(FaultProxy::Mode::Stall);
        QElapsedTimer clock;
        clock.start();
        const QString read = FailureOf([&] { reader.open(sql, Params(), rows); });
        const qint64 took = clock.elapsed();
        QVERIFY2(read.startsWith(QStringLiteral("O servidor de integração em %1 não respondeu em 2 s").arg(settings.baseUrl)),
                 qPrintable(read));
        QVERIFY2(read.contains(QStringLiteral("Verifique a rede")), qPrintable(read));
        // The lower bound leaves 100 ms of slack under the 2 s deadline. The upper one catches a
        // silent second try: two waits of 2 s would take 4000 ms and fail.
        QVERIFY2(took >= 1900 && took < 4000, qPrintable(QString::number(took)));
        // The list reader's streamed read says the same.
        const std::atomic<bool> cancel{false};
        // The cancel flag stays false throughout, so the call cannot end by cancellation.
        const QString streamed = FailureOf([&] {
            connection.postStreaming(QStringLiteral("DSpPesquisaIntegracao"), QStringLiteral("open"),
                                     QJsonDocument(QJsonObject{{QStringLiteral("sql"), sql}}).toJson(), &cancel,
                                     [](const char *, size_t) { return true; });
        });
        QCOMPARE(streamed.section(QLatin1Char(':'), 0, 1), read.section(QLatin1Char(':'), 0, 1));
        clock.restart();
        // WHERE 1 = 0 matches no row, so the shared server's data stays the same even if the
        // statement does get through.
        const QString write = FailureOf(
            [&] { writer.execute(QStringLiteral("UPDATE ESPECIES SET REFERENCIA = REFERENCIA WHERE 1 = 0"), Params()); });
        // A write must admit that its outcome is unknown: the server may have carried it out and
        // only the answer got lost.
        QVERIFY2(write.startsWith(QStringLiteral("O servidor de integração em %1 não respondeu em 3 s").arg(settings.baseUrl))
                     && write.contains(QStringLiteral("Não se sabe se ele concluiu a gravação")),
                 qPrintable(write));
        // The clock was restarted for the write, so this covers its 3 s deadline alone; a second
        // full wait would take 6 s and fail.
        QVERIFY2(clock.elapsed() < 5000, qPrintable(QString::number(clock.elapsed())));
        QVERIFY(!write.contains(settings.token));

        // Reader and connection are the same objects that timed out, with no close in between, so
        // the recovery has to happen inside them. RDB$DATABASE holds a single row, hence the count
        // of 1.
        proxy.setMode(FaultProxy::Mode::Pass);
        reader.open(sql, Params(), rows);
        QCOMPARE(rows.rows.rowCount(), 1);
    }

    void eachStatusSaysWhatToDo_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("says");
        // RemoteFailure values share the int column with HTTP statuses, because RemoteFailureText
        // takes both through one parameter; hence the casts.
        QTest::newRow("no answer") << int(RemoteFailure::NoAnswer) << QStringLiteral("Verifique se o servidor está ligado");
        QTest::newRow("bad address") << int(RemoteFailure::BadAddress) << QStringLiteral("Corrija o endereço");
        QTest::newRow("unreadable") << int(RemoteFailure::Unreadable) << QStringLiteral("não pôde ser lida");
        QTest::newRow("token") << 401 << QStringLiteral("token de acesso falta ou está errado");
        QTest::newRow("read-only") << 403 << QStringLiteral("não permite esta operação");
        QTest::newRow("unknown provider") << 404 << QStringLiteral("não oferece o serviço DspX");
        QTest::newRow("too large") << 413 << QStringLiteral("grande demais");
        QTest::newRow("head too large") << 431 << QStringLiteral("grande demais");
        QTest::newRow("database down") << 503 << QStringLiteral("sem acesso ao banco de dados");
        // Kept apart from 503 above: a busy server must not be reported as a database that cannot
        // be reached.
        QTest::newRow("busy or restarting") << int(RemoteFailure::Busy) << QStringLiteral("está ocupado ou sendo reiniciado");
        QTest::newRow("too many from this computer") << 429 << QStringLiteral("este computador já tem conexões demais abertas");
        QTest::newRow("closed mid-request") << int(RemoteFailure::Dropped) << QStringLiteral("fechou a conexão antes de responder");
        QTest::newRow("timeout") << 504 << QStringLiteral("demorou demais");
        QTest::newRow("bad statement") << 400 << QStringLiteral("avise o suporte");
        QTest::newRow("internal") << 500 << QStringLiteral("avise o suporte");
    }

    void eachStatusSaysWhatToDo()
    {
        QFETCH(int, status);
        QFETCH(QString, says);
        const QString technical = QStringLiteral("DspX: some English words from the server");
        const QString text = RemoteFailureText(status, QStringLiteral("DspX"), QStringLiteral("http://srv:8080"), technical);
        QVERIFY2(text.contains(says), qPrintable(text));
        // The text has to open as a Portuguese sentence, so the English words can't come first.
        QVERIFY2(text.startsWith(QStringLiteral("O ")) || text.startsWith(QStringLiteral("Não ")), qPrintable(text));
        // The technical text must come through unaltered and last, behind its label.
        QVERIFY2(text.endsWith(QStringLiteral("Detalhe técnico: ") + technical), qPrintable(text));
    }

    // The same texts through a real server: what the data layer throws is what a window shows.
    void realFailuresArriveInPortuguese()
    {
        RemoteConnection connection(QStringLiteral("teste"));
        connection.setBaseUrl(server->tcpBaseUrl());
        ResultTable rows;
        const QString sql = QStringLiteral("SELECT 1 FROM RDB$DATABASE");

        // One extra character makes the token wrong. The English "access token" expected below
        // shows that the technical words are kept as well.
        connection.setToken(server->token() + QStringLiteral("x"));
        RemoteProvider reader(QStringLiteral("DSpPesquisaIntegracao"), &connection);
        QString shown = FailureOf([&] { reader.open(sql, Params(), rows); });
        QVERIFY2(shown.startsWith(QStringLiteral("O servidor de integração recusou o acesso")) && shown.contains(QStringLiteral("access token")),
                 qPrintable(shown));

        // The reader holds a pointer to this connection, so the corrected token serves it too. The
        // later execute proves it: it is refused as read-only, no longer for its token.
        connection.close();
        connection.setToken(server->token());
        RemoteProvider missing(QStringLiteral("DspNaoExiste"), &connection);
        shown = FailureOf([&] { missing.open(sql, Params(), rows); });
        QVERIFY2(shown.contains(QStringLiteral("não oferece o serviço DspNaoExiste")) && shown.contains(QStringLiteral("not found")),
                 qPrintable(shown));

        // The provider that may read is refused a write. The statement has no WHERE, so the
        // refusal is all that keeps the rows of ESPECIES as they are.
        shown = FailureOf([&] { reader.execute(QStringLiteral("UPDATE ESPECIES SET REFERENCIA='Z'"), Params()); });
        QVERIFY2(shown.contains(QStringLiteral("não permite esta operação")) && shown.contains(QStringLiteral("read-only")),
                 qPrintable(shown));

        // A separate connection keeps the bad address away from the one still used below. The
        // address is set without complaint here and the failure is expected from open().
        RemoteConnection badAddress(QStringLiteral("teste"));
        badAddress.setToken(server->token());
        badAddress.setBaseUrl(QStringLiteral("ftp://srv"));
        shown = FailureOf([&] { badAddress.open(); });
        QVERIFY2(shown.startsWith(QStringLiteral("O endereço do servidor de integração")), qPrintable(shown));

        // Comes last because nothing can use the shared server afterwards. Closing the connection
        // makes the next read connect anew, and the text must then name the port that was tried.
        server->stop();
        connection.close();
        shown = FailureOf([&] { reader.open(sql, Params(), rows); });
        QVERIFY2(shown.startsWith(QStringLiteral("Não foi possível falar com o servidor de integração"))
                     && shown.contains(QString::number(server->tcpPort())),
                 qPrintable(shown));
    }

    void aClosedConnectionIsAFailureNotTheEnd_data()
    {
        QTest::addColumn<Closing>("closing");
        QTest::addColumn<int>("bodyBytes");
        // Three ways of closing times two sizes give six rows. 4 << 20 is 4194304 bytes, more than
        // socket buffers usually take at once, so the close tends to be met while still sending;
        // 200 bytes can leave in a single write.
        for (const int bytes : {200, 4 << 20}) {
            const QByteArray size = bytes > 1000 ? QByteArray("large request") : QByteArray("small request");
            QTest::newRow("plain, " + size) << Closing::Plain << bytes;
            QTest::newRow("https, closed after the handshake, " + size) << Closing::AfterHandshake << bytes;
            QTest::newRow("https, closed before the handshake, " + size) << Closing::BeforeHandshake << bytes;
        }
    }

    // A server that drops the connection while the request is being sent (over its connection cap,
    // restarting): the request fails with words that say so, and the process goes on.
    void aClosedConnectionIsAFailureNotTheEnd()
    {
        QFETCH(Closing, closing);
        QFETCH(int, bodyBytes);
        QTemporaryDir dir;
        TestPki pki(dir.path());
        const TestPki::Issued cert = pki.issue(QStringLiteral("servidor"), {QStringLiteral("localhost")}, {QStringLiteral("127.0.0.1")});
        // BeforeHandshake gets the same certificate-less listener as Plain; what sets it apart is
        // the https address, which has the client start a handshake that is never completed.
        std::unique_ptr<ClosingListener> gone = closing == Closing::AfterHandshake
                                                    ? std::make_unique<ClosingListener>(cert.certificate, cert.key)
                                                    : std::make_unique<ClosingListener>();
        RemoteSettings settings;
        settings.baseUrl = QStringLiteral("%1://127.0.0.1:%2/datasnap")
                               .arg(closing == Closing::Plain ? QStringLiteral("http") : QStringLiteral("https"))
                               .arg(gone->port());
        settings.token = QStringLiteral("0123456789abcdef0123");
        settings.caFile = pki.caFile();
        RemoteConnection connection(QStringLiteral("SQLConnection1"), settings);
        RemoteProvider provider(QStringLiteral("DspPesqProteus"), &connection);
        // The padding goes into the SQL text itself, so the request is larger than bodyBytes.
        const QString sql = QStringLiteral("SELECT B1_COD FROM SB1010 WHERE B1_DESC <> '%1'").arg(QString(bodyBytes, QLatin1Char('x')));
        // Repeated on one provider, because a failed attempt must leave the connection fit for
        // another. Writing to a closed socket can raise SIGPIPE, which by default ends the
        // process, so reaching the later rounds is part of the check.
        for (int attempt = 0; attempt < 3; ++attempt) {
            ResultTable rows;
            const QString shown = FailureOf([&] { provider.open(sql, Params(), rows); });
            QVERIFY2(shown.startsWith(QStringLiteral("O servidor de integração em %1 fechou a conexão antes de responder").arg(settings.baseUrl)),
                     qPrintable(shown));
            QVERIFY2(shown.contains(QStringLiteral("Detalhe técnico: ")), qPrintable(shown));
            QVERIFY(!shown.contains(settings.token));
            // The list reader's streamed read says the same.
            const std::atomic<bool> cancel{false};
            const QString streamed = FailureOf([&] {
                connection.postStreaming(QStringLiteral("DspPesqProteus"), QStringLiteral("open"),
                                         QJsonDocument(QJsonObject{{QStringLiteral("sql"), sql}}).toJson(), &cancel,
                                         [](const char *, size_t) { return true; });
            });
            // Just the first line is compared; what follows it may differ between the two calls.
            QCOMPARE(streamed.section(QLatin1Char('\n'), 0, 0), shown.section(QLatin1Char('\n'), 0, 0));
        }
        // Three rounds of two requests make six, so each request must have reached the listener on
        // a connection of its own. It is a lower bound, so extra connections are allowed.
        QVERIFY(gone->accepted() >= 6);
    }

    // One computer over the server's cap per address: told so, never as a database that cannot be reached.
    void overTheConnectionCapSaysSo()
    {
        // A server of its own, so the low cap affects no other test.
        TestServer::Options o;
        o.serverLines = QStringLiteral("max_connections_per_address = 2");
        TestServer capped(o);
        QVERIFY2(capped.isRunning(), qPrintable(capped.errorString()));
        std::vector<int> held;
        for (int i = 0; i < 2; ++i) {
            // These raw sockets send nothing; they just occupy the two places under the cap.
            // SOCK_CLOEXEC keeps a program started meanwhile from inheriting them and holding the
            // places longer.
            const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            sockaddr_in to{};
            to.sin_family = AF_INET;
            to.sin_port = htons(quint16(capped.tcpPort()));
            to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            QCOMPARE(::connect(fd, reinterpret_cast<sockaddr *>(&to), sizeof to), 0);
            held.push_back(fd);
        }
        // connect() returns once the kernel has set up the connection, which may be before the
        // server has accepted and counted it. The pause lets both be counted first.
        QTest::qWait(200);
        RemoteConnection connection(QStringLiteral("SQLConnection1"), RemoteSettings{capped.tcpBaseUrl(), capped.token(), QString()});
        RemoteProvider reader(QStringLiteral("DSpPesquisaIntegracao"), &connection);
        int told = 0;
        // Which of the two texts arrives depends on timing, so the case is tried ten times and
        // each answer must be one of them.
        for (int attempt = 0; attempt < 10; ++attempt) {
            ResultTable rows;
            const QString shown = FailureOf([&] { reader.open(QStringLiteral("SELECT 1 FROM RDB$DATABASE"), Params(), rows); });
            QVERIFY2(!shown.contains(QStringLiteral("sem acesso ao banco de dados")), qPrintable(shown));
            // The answer is read when it comes before the connection is gone; otherwise the closing is told.
            if (shown.contains(QStringLiteral("este computador já tem conexões demais abertas")))
                ++told;
            else
                QVERIFY2(shown.contains(QStringLiteral("fechou a conexão antes de responder")), qPrintable(shown));
        }
        // Reported, not checked: a run where the closing wins all ten times is valid too.
        qInfo("the cap's own answer read in %d of 10 attempts", told);
        // Released after the loop, so that the cap stayed full during the attempts.
        for (const int fd : held)
            ::close(fd);
    }

    // Setting the name opens nothing; the failure is expected from database(). Port 1 on the local
    // machine normally has no listener, so the attempt is refused at once instead of waiting on a
    // network.
    void catalogueThatCannotBeOpenedSaysWhatToCheck()
    {
        LocalConnection connection(QStringLiteral("teste-abrir"));
        connection.setDatabaseName(QStringLiteral("127.0.0.1/1:/nao/existe.fdb"));
        const QString shown = FailureOf([&] { connection.database(); });
        QVERIFY2(shown.startsWith(QStringLiteral("Não foi possível abrir o banco de dados do catálogo"))
                     && shown.contains(QStringLiteral("Detalhe técnico: ")),
                 qPrintable(shown));
        // Never opened: QSqlDatabase warns when a connection is removed while in use.
    }
};

// Runs on QCoreApplication, so the tests need no display.
QTEST_GUILESS_MAIN(TestRemoteErrors)
#include "tst_remoteerrors.moc"
