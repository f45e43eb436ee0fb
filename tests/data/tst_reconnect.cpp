// A catalogue connection that the server drops in the middle of a session (server restarted, attachment
// ended by the administrator): the next action works, on the same data module, without restarting the
// program; a connection lost while an action runs is said so in plain words and the next action works.
#include "catalog/catalogsession.h"
#include "catalog/udm.h"
#include "testsupport.h"
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSqlError>
#include <QSqlQuery>
#include <QtTest>

namespace {
// Ends every other attachment to the catalogue, as an administrator would: a real loss of the connection
// for the data module, on either engine.
void dropOtherAttachments(const QString &database)
{
    LocalConnection admin(QStringLiteral("Administrador"));
    admin.setDatabaseName(database);
    QSqlQuery q(admin.database());
    QVERIFY2(q.exec(QStringLiteral("DELETE FROM MON$ATTACHMENTS WHERE MON$ATTACHMENT_ID <> CURRENT_CONNECTION")),
             qPrintable(q.lastError().text()));
}

// Restarts the test server (stopped, then started again on the same databases), as an administrator would.
bool restartServer()
{
    QProcess p;
    p.start(QStringLiteral(VERKO_SOURCE_DIR "/tests/firebird-server.sh"),
            {QStringLiteral("restart"), qEnvironmentVariable("VERKO_TEST_FB_DIR")});
    p.waitForFinished(60000);
    if (p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) {
        qWarning("%s", p.readAllStandardError().constData());
        return false;
    }
    return true;
}

int products(TDm *dm)
{
    dm->CdsPesquisa->close();
    dm->CdsPesquisa->setCommandText(QStringLiteral("SELECT COUNT(*) AS N FROM PRODUTOS"));
    dm->CdsPesquisa->open();
    return dm->CdsPesquisa->fieldByName(QStringLiteral("N")).asInteger();
}

// The three ways the program reaches the catalogue: a dataset's read, a dataset's statement, and a unit
// of work in a transaction.
void act(TDm *dm, const QString &how)
{
    if (how == QLatin1String("read")) {
        products(dm);
    } else if (how == QLatin1String("statement")) {
        dm->CdsExec->close();
        dm->CdsExec->setCommandText(QStringLiteral("UPDATE PRODUTOS SET SKU = 'X1' WHERE CODPRODUTO = 1"));
        dm->CdsExec->execute();
    } else {
        CatalogTransaction t(dm->FDTalvero);
        t.statement(QStringLiteral("UPDATE PRODUTOS SET MODELO = :M WHERE CODPRODUTO = 1")).bind("M", "M2").exec();
        t.finish();
    }
}
}

class TestReconnect : public QObject
{
    Q_OBJECT
private slots:
    void nextActionWorks_data()
    {
        QTest::addColumn<QString>("how");
        QTest::newRow("read") << "read";
        QTest::newRow("statement") << "statement";
        QTest::newRow("transaction") << "transaction";
    }
    void nextActionWorks()
    {
        QFETCH(QString, how);
        TestEnvironment env(true);
        TDm *dm = env.dm();
        const int count = products(dm);
        QVERIFY(count > 0);
        QVERIFY(dm->FDTalvero.connected());

        dropOtherAttachments(env.databasePath());

        // The idle connection the server let go is found before the action and opened afresh.
        act(dm, how);
        QVERIFY(dm->FDTalvero.connected());
        QCOMPARE(products(dm), count);
        act(dm, how);
    }

    // The server lets the connection go in the middle of a transaction: that action says so in plain words,
    // nothing of it is kept, and the next one works.
    void lostInsideATransactionSaysSo()
    {
        TestEnvironment env(true);
        TDm *dm = env.dm();
        const int count = products(dm);
        QString shown;
        try {
            CatalogTransaction t(dm->FDTalvero);
            t.statement(QStringLiteral("UPDATE PRODUTOS SET MODELO = 'PERDIDO' WHERE CODPRODUTO = 1")).exec();
            dropOtherAttachments(env.databasePath());
            t.statement(QStringLiteral("UPDATE PRODUTOS SET MODELO = 'PERDIDO' WHERE CODPRODUTO = 2")).exec();
            t.finish();
        } catch (const DataError &e) {
            shown = e.message();
        }
        QVERIFY2(shown.startsWith(LocalConnection::LostMessage), qPrintable(shown));
        QVERIFY(!dm->FDTalvero.inTransaction());
        act(dm, QStringLiteral("transaction"));
        QCOMPARE(products(dm), count);
        QCOMPARE(StoredRow(*dm, QStringLiteral("SELECT MODELO FROM PRODUTOS WHERE CODPRODUTO = 1"))
                     .value(QStringLiteral("MODELO"))
                     .toString(),
                 QStringLiteral("M2"));
    }

    // The real thing: the Firebird server restarts while the client is open.
    void serverRestartMidSession()
    {
        if (!TestDb::onServer())
            QSKIP("needs the catalogue on a server (VERKO_TEST_ENGINE=server)");
        TestEnvironment env(true);
        TDm *dm = env.dm();
        const int count = products(dm);
        QVERIFY(restartServer());

        // The next action works on the same data module, on either path.
        act(dm, QStringLiteral("transaction"));
        QCOMPARE(products(dm), count);
        QVERIFY(restartServer());
        QCOMPARE(products(dm), count);
    }

    // An error that is not a lost connection leaves the connection as it was.
    void otherErrorsKeepTheConnection()
    {
        TestEnvironment env(true);
        TDm *dm = env.dm();
        products(dm);
        dm->CdsPesquisa->close();
        dm->CdsPesquisa->setCommandText(QStringLiteral("SELECT NO_SUCH_COLUMN FROM PRODUTOS"));
        QVERIFY_THROWS_EXCEPTION(DataError, dm->CdsPesquisa->open());
        QVERIFY(dm->FDTalvero.connected());
    }
};

QTEST_MAIN(TestReconnect)
#include "tst_reconnect.moc"
