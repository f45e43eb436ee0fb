// The ERP jobs against an integration server that speaks HTTPS with the company's own authority, as a
// shop deploys it: the browser's engine in the process, and the batch tool as cron runs it.
#include "catalog/erpcommands.h"
#include "catalog/erpsql.h"
#include "erpworld.h"
#include "tests/server/closinglistener.h"
#include "tests/server/testcerts.h"
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>

namespace {
// The batch tool in a program folder whose INI gives these lines; its exit and what it wrote.
struct ToolRun
{
    QProcess::ExitStatus status = QProcess::CrashExit;
    int code = -1;
    QByteArray out, err;
};
ToolRun runTool(TestEnvironment &env, const QString &token, const QStringList &args)
{
    const QString tool = env.folder() + QStringLiteral("/produtosverko-batch");
    if (!QFile::exists(tool))
        QFile::copy(QStringLiteral(VERKO_BINARY_DIR "/produtosverko-batch"), tool);
    env.dm()->FDTalvero.close(); // one process per database file in embedded mode: the tool's turn
    QProcess p;
    QProcessEnvironment e = QProcessEnvironment::systemEnvironment();
    e.insert(QStringLiteral("VERKO_SERVER_TOKEN"), token);
    p.setProcessEnvironment(e);
    p.start(tool, args);
    ToolRun r;
    if (!p.waitForFinished(120000))
        return r;
    r.status = p.exitStatus();
    r.code = p.exitCode();
    r.out = p.readAllStandardOutput();
    r.err = p.readAllStandardError();
    return r;
}

enum class Closing { Plain, AfterHandshake, BeforeHandshake };

class Progress : public ErpProgress
{
public:
    void appendLog(const QString &line) override { log << line; }
    void setResultText(const QString &text) override { result = text; }
    QStringList log;
    QString result;
};

int count(TDm *dm, const QString &sql)
{
    ClientDataSet &q = *dm->CdsPesquisa;
    q.close();
    q.setCommandText(sql);
    q.open();
    const int n = q.isEmpty() ? -1 : q.value(0, 0).toInt();
    q.close();
    return n;
}
}

Q_DECLARE_METATYPE(Closing)

class TestErpTls : public QObject
{
    Q_OBJECT
    QTemporaryDir dir;
    std::unique_ptr<TestPki> pki;
    TestPki::Issued certificate;

    // An ERP of a few products behind an HTTPS server; the client's INI names the authority.
    std::unique_ptr<ErpWorld> httpsWorld()
    {
        TestServer::Options o = ErpWorld::options(0);
        o.serverLines = QStringLiteral("certificate = %1\nprivate_key = %2").arg(certificate.certificate, certificate.key);
        o.caFile = pki->caFile();
        auto w = std::make_unique<ErpWorld>(o);
        if (!w->erp(QString::fromUtf8(kErpCommandRows)) || !w->start())
            return nullptr;
        return w;
    }

private slots:
    void initTestCase()
    {
        QVERIFY(dir.isValid());
        pki = std::make_unique<TestPki>(dir.path(), QStringLiteral("empresa"));
        certificate = pki->issue(QStringLiteral("servidor"), {QStringLiteral("localhost")}, {QStringLiteral("127.0.0.1")});
    }

    // Every job of the browser reaches the server only through connections that trust the authority.
    void browserJobsOverHttps()
    {
        auto w = httpsWorld();
        QVERIFY(w);
        QVERIFY(w->server.https());
        TDm *dm = w->dm();
        const int productsBefore = count(dm, QStringLiteral("SELECT COUNT(*) FROM PRODUTOS"));
        QCOMPARE(ErpSql::OpenSearch(w->env.catalogue(), 0, QStringLiteral("TODOS"), QString()), 5);
        QVERIFY(dm->SQLConnection1.baseUrl().startsWith(QStringLiteral("https://")));

        Progress copyProgress;
        ErpCopyCommand copy(w->env.catalogue(), &copyProgress);
        copy.run();
        QVERIFY2(!copy.failed(), qPrintable(copy.errorMessage() + copyProgress.log.join(QLatin1Char('\n'))));
        QCOMPARE(copy.copied(), 4);
        QCOMPARE(count(dm, QStringLiteral("SELECT COUNT(*) FROM PRODUTOS")), productsBefore + 4);

        Progress lotProgress;
        ErpLotImportCommand lots(w->env.catalogue(), &lotProgress);
        lots.run();
        QVERIFY2(!lots.failed(), qPrintable(lots.errorMessage()));
        QVERIFY(lots.lotsAdded() > 0);

        Progress priceProgress;
        ErpPriceUpdateCommand prices(w->env.catalogue(), &priceProgress, QStringLiteral("TODOS"));
        prices.run();
        QVERIFY2(!prices.failed(), qPrintable(prices.errorMessage()));
        QCOMPARE(count(dm, QStringLiteral("SELECT COUNT(*) FROM PRODUTOS WHERE REFERENCIA='ERP0001' AND PRECOVENDA=12.75")), 1);
    }

    // The batch tool reads the same INI: the copy works over HTTPS as in the window.
    void batchCopyOverHttps()
    {
        auto w = httpsWorld();
        QVERIFY(w);
        TDm *dm = w->dm();
        const int productsBefore = count(dm, QStringLiteral("SELECT COUNT(*) FROM PRODUTOS"));
        const ToolRun r = runTool(w->env, w->server.token(), {QStringLiteral("copiar-proteus"), QStringLiteral("--json")});
        QCOMPARE(r.status, QProcess::NormalExit);
        QVERIFY2(r.code == 0, (r.out + r.err).constData());
        const QJsonObject o = QJsonDocument::fromJson(r.out).object();
        QVERIFY2(o.value(QStringLiteral("ok")).toBool(), r.out.constData());
        QCOMPARE(count(dm, QStringLiteral("SELECT COUNT(*) FROM PRODUTOS")), productsBefore + 4);
    }

    void batchToolOutlivesAServerThatCloses_data()
    {
        QTest::addColumn<Closing>("closing");
        QTest::newRow("plain") << Closing::Plain;
        QTest::newRow("https, closed after the handshake") << Closing::AfterHandshake;
        QTest::newRow("https, closed before the handshake") << Closing::BeforeHandshake;
    }

    // A server that drops each connection while the tool sends: the tool ends with its own exit code,
    // its JSON line and the reason, never killed by the closed socket.
    void batchToolOutlivesAServerThatCloses()
    {
        QFETCH(Closing, closing);
        std::unique_ptr<ClosingListener> gone = closing == Closing::AfterHandshake
                                                    ? std::make_unique<ClosingListener>(certificate.certificate, certificate.key)
                                                    : std::make_unique<ClosingListener>();
        QStringList ini{QStringLiteral("IPSERVERSP=127.0.0.1"), QStringLiteral("PORTASERVERDSP=%1").arg(gone->port())};
        if (closing != Closing::Plain)
            ini << QStringLiteral("HTTPSSERVERSP=S") << QStringLiteral("CASERVERSP=") + pki->caFile();
        TestEnvironment env(true, {QStringLiteral("codempresa=1")}, ini);
        const ToolRun r = runTool(env, QStringLiteral("0123456789abcdef0123"), {QStringLiteral("copiar-proteus"), QStringLiteral("--json")});
        QVERIFY2(r.status == QProcess::NormalExit, qPrintable(QStringLiteral("killed: %1").arg(r.code)));
        QCOMPARE(r.code, 1);
        const QJsonObject o = QJsonDocument::fromJson(r.out).object();
        QCOMPARE(o.value(QStringLiteral("ok")).toBool(true), false);
        QVERIFY2(o.value(QStringLiteral("erro")).toString().contains(QStringLiteral("fechou a conexão antes de responder")), r.out.constData());
        QVERIFY(gone->accepted() > 0);
    }
};

QTEST_MAIN(TestErpTls)
#include "tst_erptls.moc"
