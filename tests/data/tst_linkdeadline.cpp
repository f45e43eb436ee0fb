// A seat whose link to the Firebird server stalls (a pulled cable, a hung server), is reset or slows down:
// every call gives up within its deadline with words that say so, nothing is half written, and the next
// action once the link is back works.
#include "catalog/catalogsession.h"
#include "catalog/clientdataset.h"
#include "catalog/journal.h"
#include "app/linkwatch.h"
#include "catalog/localprovider.h"
#include "faultproxy.h"
#include "testsupport.h"
#include <QElapsedTimer>
#include <QJsonObject>
#include <QRegularExpression>
#include <QtTest>

namespace {
Params one(const QString &name, const QVariant &value)
{
    Params p;
    p.set(name, value);
    return p;
}

// The server database of `database` ("localhost:/path") reached through `proxy` instead.
QString through(const FaultProxy &proxy, const QString &database)
{
    QString path = database;
    path.remove(QRegularExpression(QStringLiteral("^[^:]+:")));
    return QStringLiteral("127.0.0.1/%1:%2").arg(proxy.port()).arg(path);
}

// What each kind of job does on the wire.
void act(LocalConnection &c, const QString &how, int code)
{
    if (how == QLatin1String("list")) {
        ResultTable t;
        CatalogSession::read(c, QStringLiteral("SELECT CODPRODUTO, DESCRICAO FROM PRODUTOS"), {}, t);
    } else if (how == QLatin1String("statement")) {
        CatalogSession::execute(c, QStringLiteral("UPDATE PRODUTOS SET SKU = :S WHERE CODPRODUTO = 1"),
                                one(QStringLiteral("S"), QStringLiteral("S%1").arg(code)));
    } else if (how == QLatin1String("transaction")) {
        CatalogTransaction t(c);
        t.statement(QStringLiteral("UPDATE PRODUTOS SET MODELO = :M WHERE CODPRODUTO = 1"))
            .bind(QStringLiteral("M"), QStringLiteral("M%1").arg(code))
            .exec();
        t.statement(QStringLiteral("UPDATE PRODUTOS SET MODELO = :M WHERE CODPRODUTO = 2"))
            .bind(QStringLiteral("M"), QStringLiteral("M%1").arg(code))
            .exec();
        t.finish();
    } else if (how == QLatin1String("lockTest")) {
        WaitForFreeRows(c, QStringLiteral("SELECT CODPRODUTO FROM PRODUTOS WHERE CODPRODUTO = 1"), {},
                        QStringLiteral("aguardando"), 5);
    }
}

QString modelOf(const QString &database, int code)
{
    LocalConnection c(QStringLiteral("Conferencia"));
    c.setDatabaseName(database);
    return CatalogSession::scalar(c, QStringLiteral("SELECT MODELO FROM PRODUTOS WHERE CODPRODUTO = :C"),
                                  one(QStringLiteral("C"), code))
        .toString();
}
}

class TestLinkDeadline : public QObject
{
    Q_OBJECT
private:
    QTemporaryDir m_dir;
    QString m_database;
    LinkDeadlines m_saved;

private slots:
    void initTestCase()
    {
        m_saved = CurrentLinkDeadlines();
        SetLinkDeadlines({2, 2});
        if (TestDb::onServer())
            m_database = TestDb::freshCatalogue(m_dir.path(), true);
    }
    void init()
    {
        const QByteArray name = QTest::currentTestFunction();
        if (!TestDb::onServer() && !name.startsWith("settings") && !name.startsWith("serverNames"))
            QSKIP("a link to a Firebird server is needed: runs in the fbserver pass");
    }
    void cleanupTestCase() { SetLinkDeadlines(m_saved); }

    void settingsReadAsWholeSecondsInRange_data()
    {
        QTest::addColumn<QString>("connect");
        QTest::addColumn<QString>("answer");
        QTest::addColumn<int>("connectSeconds");
        QTest::addColumn<int>("answerSeconds");
        QTest::newRow("empty: defaults") << "" << "" << 10 << 25;
        QTest::newRow("given") << "5" << " 60 " << 5 << 60;
        QTest::newRow("zero and negative") << "0" << "-3" << 10 << 25;
        QTest::newRow("not whole") << "2,5" << "abc" << 10 << 25;
        QTest::newRow("too long") << "3601" << "3600" << 10 << 3600;
    }
    void settingsReadAsWholeSecondsInRange()
    {
        QFETCH(QString, connect);
        QFETCH(QString, answer);
        const LinkDeadlines d = LinkDeadlinesFrom(connect, answer);
        QFETCH(int, connectSeconds);
        QFETCH(int, answerSeconds);
        QCOMPARE(d.connectSeconds, connectSeconds);
        QCOMPARE(d.answerSeconds, answerSeconds);
    }

    void serverNamesAreToldFromFiles_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("server");
        QTest::newRow("host") << "dbhost:/srv/firebird/catalogo.fdb" << true;
        QTest::newRow("host and port") << "10.0.0.5/3051:/srv/catalogo.fdb" << true;
        QTest::newRow("url") << "inet://dbhost:3050//srv/catalogo.fdb" << true;
        QTest::newRow("file") << "/srv/firebird/catalogo.fdb" << false;
        QTest::newRow("relative file") << "demo/catalogo.fdb" << false;
        QTest::newRow("windows drive") << "C:\\dados\\catalogo.fdb" << false;
    }
    void serverNamesAreToldFromFiles()
    {
        QFETCH(QString, name);
        QFETCH(bool, server);
        QCOMPARE(IsServerDatabase(name), server);
    }

    // The link stalls after the connection is open: every kind of call gives up within its deadline (2 s,
    // plus the grace the cancelled statement gets), says the server did not answer, writes nothing, and once
    // the link is back the next action works on the same connection object.
    void stalledLinkGivesUpInTimeAndTheNextActionWorks_data()
    {
        QTest::addColumn<QString>("how");
        QTest::newRow("list") << "list";
        QTest::newRow("statement") << "statement";
        QTest::newRow("transaction") << "transaction";
        QTest::newRow("lock test") << "lockTest";
    }
    void stalledLinkGivesUpInTimeAndTheNextActionWorks()
    {
        QFETCH(QString, how);
        FaultProxy proxy(QStringLiteral("127.0.0.1"), 3050);
        LocalConnection c(QStringLiteral("Posto"));
        c.setDatabaseName(through(proxy, m_database));
        act(c, how, 1);
        const QString before = modelOf(m_database, 1);

        proxy.setMode(FaultProxy::Mode::Stall);
        QElapsedTimer clock;
        clock.start();
        const QString failure = FailureOf([&] { act(c, how, 2); });
        const qint64 took = clock.elapsed();
        qInfo("%s: gave up after %lld ms", qPrintable(how), took);
        QVERIFY2(failure.contains(QStringLiteral("não respondeu em 2 s")), qPrintable(failure));
        QVERIFY2(took < 7000, qPrintable(QString::number(took)));
        // Nothing of the stalled work is in the catalogue.
        QCOMPARE(modelOf(m_database, 1), before);
        QCOMPARE(modelOf(m_database, 2) == QStringLiteral("M2"), false);

        proxy.setMode(FaultProxy::Mode::Pass);
        act(c, how, 3);
        if (how == QLatin1String("transaction"))
            QCOMPARE(modelOf(m_database, 2), QStringLiteral("M3"));
    }

    // A server that accepts the connection and never answers (stopped, or the link stalls during the login).
    void stalledConnectGivesUpInTime()
    {
        FaultProxy proxy(QStringLiteral("127.0.0.1"), 3050);
        proxy.setMode(FaultProxy::Mode::Stall);
        LocalConnection c(QStringLiteral("Posto"));
        c.setDatabaseName(through(proxy, m_database));
        QElapsedTimer clock;
        clock.start();
        const QString failure = FailureOf([&] { act(c, QStringLiteral("list"), 1); });
        QVERIFY2(failure.contains(QStringLiteral("não respondeu em 2 s ao abrir a conexão")), qPrintable(failure));
        QVERIFY2(clock.elapsed() < 5000, qPrintable(QString::number(clock.elapsed())));
        proxy.setMode(FaultProxy::Mode::Pass);
        act(c, QStringLiteral("list"), 1);
    }

    // A link reset while the seat is idle (the server restarted, a router dropped its connections): the next
    // action finds out before it begins, connects again and works, without waiting.
    void resetLinkIsHealedByTheNextAction()
    {
        FaultProxy proxy(QStringLiteral("127.0.0.1"), 3050);
        LocalConnection c(QStringLiteral("Posto"));
        c.setDatabaseName(through(proxy, m_database));
        act(c, QStringLiteral("transaction"), 4);
        act(c, QStringLiteral("list"), 4);
        const int before = proxy.accepted();
        proxy.setMode(FaultProxy::Mode::Reset);
        QTRY_COMPARE(proxy.open(), 0);
        proxy.setMode(FaultProxy::Mode::Pass);
        QElapsedTimer clock;
        clock.start();
        act(c, QStringLiteral("transaction"), 6);
        act(c, QStringLiteral("list"), 6);
        QVERIFY2(clock.elapsed() < 2000, qPrintable(QString::number(clock.elapsed())));
        QVERIFY(proxy.accepted() > before);
        QCOMPARE(modelOf(m_database, 2), QStringLiteral("M6"));
    }

    // The link drops just after the server committed a job, before its answer came back: the job is known to
    // be done from its journal and is reported done. Without a journal the seat says it cannot tell, never
    // that nothing was done.
    void commitWhoseAnswerIsLost()
    {
        FaultProxy proxy(QStringLiteral("127.0.0.1"), 3050);
        LocalConnection c(QStringLiteral("Posto"));
        c.setDatabaseName(through(proxy, m_database));
        act(c, QStringLiteral("list"), 0);
        const QString before = modelOf(m_database, 1);
        {
            CatalogTransaction t(c);
            Journal::Recorder journal(t, Journal::BulkGroup, QJsonObject{}, QStringLiteral("1"));
            t.statement(QStringLiteral("UPDATE PRODUTOS SET MODELO = 'COM DIARIO' WHERE CODPRODUTO = 1")).exec();
            journal.changed(QStringLiteral("PRODUTOS"), 1, QStringLiteral("MODELO"), before, QStringLiteral("COM DIARIO"));
            journal.finish(QStringLiteral("1 produto alterado"));
            proxy.setMode(FaultProxy::Mode::CutAnswer);
            t.finish();
        }
        QCOMPARE(modelOf(m_database, 1), QStringLiteral("COM DIARIO"));

        const QString failure = FailureOf([&] {
            CatalogTransaction t(c);
            t.statement(QStringLiteral("UPDATE PRODUTOS SET MODELO = 'SEM DIARIO' WHERE CODPRODUTO = 1")).exec();
            proxy.setMode(FaultProxy::Mode::CutAnswer);
            t.finish();
        });
        QVERIFY2(failure.startsWith(LocalConnection::LostAtCommitMessage), qPrintable(failure));
        QCOMPARE(modelOf(m_database, 1), QStringLiteral("SEM DIARIO"));
        // And the next action works.
        act(c, QStringLiteral("transaction"), 8);
        QCOMPARE(modelOf(m_database, 2), QStringLiteral("M8"));
    }

    // A search whose server stops answering is stopped at once when the clerk presses Esc (the reader is let go
    // and ends on its own within the link's deadline), and the next search works once the link is back.
    void searchOnAStalledServerStopsAtOnce()
    {
        FaultProxy proxy(QStringLiteral("127.0.0.1"), 3050);
        LocalConnection c(QStringLiteral("Posto"));
        c.setDatabaseName(through(proxy, m_database));
        LocalProvider provider(QStringLiteral("Lista"), &c);
        ClientDataSet list(QStringLiteral("CdsLista"));
        list.setProvider(&provider);
        list.setCommandText(QStringLiteral("SELECT CODPRODUTO, DESCRICAO FROM PRODUTOS"));
        list.openInBackground();
        list.waitForAll();
        const int rows = list.recordCount();
        QVERIFY(rows > 0);

        proxy.setMode(FaultProxy::Mode::Stall);
        list.openInBackground();
        QVERIFY(list.fetching());
        QElapsedTimer clock;
        clock.start();
        list.close(); // Esc on the search: the running fetch stops
        QVERIFY2(clock.elapsed() < 500, qPrintable(QString::number(clock.elapsed())));
        QVERIFY(!list.fetching());

        proxy.setMode(FaultProxy::Mode::Pass);
        list.openInBackground();
        list.waitForAll();
        QCOMPARE(list.recordCount(), rows);
    }

    // A program ending while the link is stalled lets its connection go within the deadlines, never waiting on
    // the dead link for the system's quarter of an hour.
    void closingOnAStalledLinkDoesNotHang()
    {
        FaultProxy proxy(QStringLiteral("127.0.0.1"), 3050);
        QElapsedTimer clock;
        {
            LocalConnection c(QStringLiteral("Posto"));
            c.setDatabaseName(through(proxy, m_database));
            act(c, QStringLiteral("list"), 0);
            act(c, QStringLiteral("transaction"), 0);
            proxy.setMode(FaultProxy::Mode::Stall);
            clock.start();
        }
        qInfo("let go after %lld ms", clock.elapsed());
        // Each attachment gets the answer deadline (2 s here); no cancel is sent to a goodbye.
        QVERIFY2(clock.elapsed() < 9000, qPrintable(QString::number(clock.elapsed())));
    }

    // A slow link that keeps answering is not cut: each answer comes within the deadline.
    void slowLinkIsNotCut()
    {
        FaultProxy proxy(QStringLiteral("127.0.0.1"), 3050);
        proxy.setMode(FaultProxy::Mode::Delay, 300);
        LocalConnection c(QStringLiteral("Posto"));
        c.setDatabaseName(through(proxy, m_database));
        act(c, QStringLiteral("transaction"), 7);
        act(c, QStringLiteral("list"), 7);
        QCOMPARE(modelOf(m_database, 2), QStringLiteral("M7"));
    }
};

QTEST_GUILESS_MAIN(TestLinkDeadline)
#include "tst_linkdeadline.moc"
