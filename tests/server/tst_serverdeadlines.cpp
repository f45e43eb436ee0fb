// The integration server keeps its deadlines when the link to a database on a Firebird server stalls (a pulled
// cable, a hung machine): an overdue statement is answered 504 within its timeout and a few seconds, /health
// says the database is down within a second, SIGTERM ends the server within its documented time, and once
// the link is back the next request works.
#include "faultproxy.h"
#include "testserver.h"
#include "testsupport.h"
#include <QElapsedTimer>
#include <QRegularExpression>
#include <QtTest>
#include <future>
#include <httplib.h>

class TestServerDeadlines : public QObject
{
    Q_OBJECT
    QTemporaryDir m_dir;
    QString m_database;

    static QString through(const FaultProxy &proxy, QString database)
    {
        database.remove(QRegularExpression(QStringLiteral("^[^:]+:")));
        return QStringLiteral("127.0.0.1/%1:%2").arg(proxy.port()).arg(database);
    }

    // A server whose integration providers reach the catalogue's server through `proxy`, with one answered
    // statement behind it (its connection open).
    std::unique_ptr<TestServer> serverBehind(const FaultProxy &proxy, int statementTimeoutSeconds)
    {
        TestServer::Options o;
        o.statementTimeoutSeconds = statementTimeoutSeconds;
        o.integrationDatabaseName = through(proxy, m_database);
        auto server = std::make_unique<TestServer>(o);
        if (!server->isRunning())
            qWarning("%s", qPrintable(server->errorString()));
        else if (server->open(QStringLiteral("DSpPesquisaIntegracao"), kSql).status != 200)
            qWarning("the first statement was not answered");
        return server;
    }
    static inline const QString kSql = QStringLiteral("SELECT COUNT(*) AS N FROM RDB$DATABASE");

    static int health(const TestServer &server, QByteArray *body)
    {
        httplib::Client client("127.0.0.1", server.tcpPort());
        client.set_read_timeout(30, 0);
        client.set_bearer_token_auth(server.token().toStdString());
        auto res = client.Get("/datasnap/health");
        if (!res)
            return 0;
        *body = QByteArray(res->body.data(), qsizetype(res->body.size()));
        return res->status;
    }

private slots:
    void initTestCase()
    {
        if (!TestDb::onServer())
            QSKIP("a database on a Firebird server is needed: runs in the fbserver pass");
        m_database = TestDb::freshCatalogue(m_dir.path());
    }

    void stalledDatabaseLinkKeepsTheDeadlines()
    {
        FaultProxy proxy(QStringLiteral("127.0.0.1"), 3050);
        const std::unique_ptr<TestServer> running = serverBehind(proxy, 2);
        QVERIFY(running->isRunning());
        TestServer &server = *running;
        const QString &sql = kSql;

        proxy.setMode(FaultProxy::Mode::Stall);
        QElapsedTimer clock;
        clock.start();
        const TestServer::Reply late = server.open(QStringLiteral("DSpPesquisaIntegracao"), sql);
        const qint64 tookMs = clock.elapsed();
        qInfo("stalled statement answered %d after %lld ms: %s", late.status, tookMs, late.body.constData());
        // 504 on a connection already open, 503 when the request's thread had to connect.
        QVERIFY2(late.status == 504 || late.status == 503, late.body.constData());
        QVERIFY2(late.body.contains("did not answer") || late.body.contains("no answer"), late.body.constData());
        QVERIFY2(tookMs < 12000, qPrintable(QString::number(tookMs)));

        clock.restart();
        QByteArray body;
        const int status = health(server, &body);
        qInfo("health answered %d after %lld ms", status, clock.elapsed());
        QCOMPARE(status, 503);
        QVERIFY2(clock.elapsed() < 2500, qPrintable(QString::number(clock.elapsed())));
        QVERIFY2(body.contains("\"down\""), body.constData());

        // The link comes back: the next request works, and /health says so (its checker may still be held).
        proxy.setMode(FaultProxy::Mode::Pass);
        QTRY_COMPARE_WITH_TIMEOUT(server.open(QStringLiteral("DSpPesquisaIntegracao"), sql).status, 200, 15000);
        QTRY_COMPARE_WITH_TIMEOUT(health(server, &body), 200, 15000);

        server.stop();
    }

    // A request held by a stalled link when SIGTERM comes does not hold the server's exit beyond its documented
    // time, even with a long statement timeout.
    void stopIsNotHeldByAStalledRequest()
    {
        FaultProxy proxy(QStringLiteral("127.0.0.1"), 3050);
        const std::unique_ptr<TestServer> running = serverBehind(proxy, 120);
        QVERIFY(running->isRunning());
        TestServer &server = *running;
        const QString &sql = kSql;
        proxy.setMode(FaultProxy::Mode::Stall);
        std::future<TestServer::Reply> held =
            std::async(std::launch::async, [&] { return server.open(QStringLiteral("DSpPesquisaIntegracao"), sql); });
        QTest::qWait(500);
        QElapsedTimer clock;
        clock.start();
        server.stop();
        const qint64 stopMs = clock.elapsed();
        qInfo("stopped %lld ms after SIGTERM, exit code %d", stopMs, server.exitCode());
        if (server.exitCode() != 0)
            qWarning("%s", qPrintable(server.log().right(3000)));
        QVERIFY2(stopMs < 16000, qPrintable(QString::number(stopMs)));
        QCOMPARE(server.exitCode(), 0);
        held.wait();
        QVERIFY(held.get().status != 200);
    }
};

QTEST_GUILESS_MAIN(TestServerDeadlines)
#include "tst_serverdeadlines.moc"
