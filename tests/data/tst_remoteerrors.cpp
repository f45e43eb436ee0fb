#include "data/localprovider.h"
#include "data/remoteprovider.h"
#include "testserver.h"
#include "testsupport.h"
#include <QtTest>
#include <memory>

// Failures of the integration server and of the catalogue connection reach the user in Portuguese, saying
// what to do, with the technical (English) text kept below for support.
class TestRemoteErrors : public QObject
{
    Q_OBJECT
    std::unique_ptr<TestServer> server;


private slots:
    void initTestCase()
    {
        server = std::make_unique<TestServer>();
        QVERIFY2(server->isRunning(), qPrintable(server->errorString()));
    }

    void eachStatusSaysWhatToDo_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("says");
        QTest::newRow("no answer") << int(RemoteFailure::NoAnswer) << QStringLiteral("Verifique se o servidor está ligado");
        QTest::newRow("bad address") << int(RemoteFailure::BadAddress) << QStringLiteral("Corrija o endereço");
        QTest::newRow("unreadable") << int(RemoteFailure::Unreadable) << QStringLiteral("não pôde ser lida");
        QTest::newRow("token") << 401 << QStringLiteral("token de acesso falta ou está errado");
        QTest::newRow("read-only") << 403 << QStringLiteral("não permite esta operação");
        QTest::newRow("unknown provider") << 404 << QStringLiteral("não oferece o serviço DspX");
        QTest::newRow("too large") << 413 << QStringLiteral("grande demais");
        QTest::newRow("head too large") << 431 << QStringLiteral("grande demais");
        QTest::newRow("database down") << 503 << QStringLiteral("sem acesso ao banco de dados");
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
        QVERIFY2(text.startsWith(QStringLiteral("O ")) || text.startsWith(QStringLiteral("Não ")), qPrintable(text));
        QVERIFY2(text.endsWith(QStringLiteral("Detalhe técnico: ") + technical), qPrintable(text));
    }

    // The same texts through a real server: what the data layer throws is what a window shows.
    void realFailuresArriveInPortuguese()
    {
        RemoteConnection connection(QStringLiteral("teste"));
        connection.setBaseUrl(server->tcpBaseUrl());
        ResultTable rows;
        const QString sql = QStringLiteral("SELECT 1 FROM RDB$DATABASE");

        connection.setToken(server->token() + QStringLiteral("x"));
        RemoteProvider reader(QStringLiteral("DSpPesquisaIntegracao"), &connection);
        QString shown = FailureOf([&] { reader.open(sql, Params(), rows); });
        QVERIFY2(shown.startsWith(QStringLiteral("O servidor de integração recusou o acesso")) && shown.contains(QStringLiteral("access token")),
                 qPrintable(shown));

        connection.close();
        connection.setToken(server->token());
        RemoteProvider missing(QStringLiteral("DspNaoExiste"), &connection);
        shown = FailureOf([&] { missing.open(sql, Params(), rows); });
        QVERIFY2(shown.contains(QStringLiteral("não oferece o serviço DspNaoExiste")) && shown.contains(QStringLiteral("not found")),
                 qPrintable(shown));

        shown = FailureOf([&] { reader.execute(QStringLiteral("UPDATE ESPECIES SET REFERENCIA='Z'"), Params()); });
        QVERIFY2(shown.contains(QStringLiteral("não permite esta operação")) && shown.contains(QStringLiteral("read-only")),
                 qPrintable(shown));

        RemoteConnection badAddress(QStringLiteral("teste"));
        badAddress.setToken(server->token());
        badAddress.setBaseUrl(QStringLiteral("ftp://srv"));
        shown = FailureOf([&] { badAddress.open(); });
        QVERIFY2(shown.startsWith(QStringLiteral("O endereço do servidor de integração")), qPrintable(shown));

        server->stop();
        connection.close();
        shown = FailureOf([&] { reader.open(sql, Params(), rows); });
        QVERIFY2(shown.startsWith(QStringLiteral("Não foi possível falar com o servidor de integração"))
                     && shown.contains(QString::number(server->tcpPort())),
                 qPrintable(shown));
    }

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

QTEST_GUILESS_MAIN(TestRemoteErrors)
#include "tst_remoteerrors.moc"
