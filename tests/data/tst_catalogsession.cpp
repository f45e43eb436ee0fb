// Catalogue transactions and their prepared statements, on a real embedded catalogue.
#include "catalog/catalogsession.h"
#include "catalog/localprovider.h"
#include "testsupport.h"
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QtTest>
#include <memory>

namespace {
const char *kTable = R"SQL(
CREATE TABLE SESSAO (ID INTEGER NOT NULL PRIMARY KEY, NOME VARCHAR(40), VALOR NUMERIC(15,2), SIGLA CHAR(4));
CREATE GENERATOR GEN_SESSAO;
)SQL";

const QString kInsert = QStringLiteral("INSERT INTO SESSAO (ID, NOME, VALOR) VALUES (:ID, :NOME, :VALOR);");

// A fresh catalogue with the test table, its connection, and a second connection that sees
// only what was committed.
class CatalogueFile
{
public:
    CatalogueFile()
    {
        static int serial = 0;
        ++serial;
        path = TestDb::freshCatalogue(dir.path());
        ok = TestDb::runScript(path, QString::fromUtf8(kTable));
        connection = std::make_unique<LocalConnection>(QStringLiteral("Sessao%1").arg(serial));
        connection->setDatabaseName(path);
        observer = std::make_unique<LocalConnection>(QStringLiteral("Observador%1").arg(serial));
        observer->setDatabaseName(path);
    }
    // Rows of SESSAO another connection sees now.
    int committed(const QString &where = QString())
    {
        QSqlQuery q(observer->database());
        const QString sql = QStringLiteral("SELECT COUNT(*) FROM SESSAO") + (where.isEmpty() ? QString() : " WHERE " + where);
        if (!q.exec(sql) || !q.next())
            return -1;
        const int n = q.value(0).toInt();
        q.finish();
        return n;
    }
    void insert(CatalogTransaction &tx, int id, const QString &name = QStringLiteral("PINUS"))
    {
        tx.statement(kInsert).bind("ID", id).bind("NOME", name).bind("VALOR", 1.5).exec();
    }

    QTemporaryDir dir;
    QString path;
    bool ok = false;
    std::unique_ptr<LocalConnection> connection;
    std::unique_ptr<LocalConnection> observer;
};
}

class TestCatalogSession : public QObject
{
    Q_OBJECT
private slots:
    void commitsWhenTheScopeEnds()
    {
        CatalogueFile c;
        QVERIFY(c.ok);
        {
            CatalogTransaction tx(*c.connection);
            QVERIFY(tx.owned());
            c.insert(tx, 1);
            c.insert(tx, 2);
            QCOMPARE(c.committed(), 0);
        }
        QVERIFY(!c.connection->inTransaction());
        QCOMPARE(c.committed(), 2);
    }

    void rollsBackWhenAnExceptionLeavesTheScope()
    {
        CatalogueFile c;
        QVERIFY(c.ok);
        QString message;
        try {
            CatalogTransaction tx(*c.connection, CommitPolicy::everyRows(10));
            c.insert(tx, 1);
            tx.rowDone();
            c.insert(tx, 1); // the key again: the database refuses it
            QFAIL("a repeated key was accepted");
        } catch (const DataError &e) {
            message = e.message();
        }
        QVERIFY2(message.contains("PRIMARY", Qt::CaseInsensitive) || message.contains("violation", Qt::CaseInsensitive),
                 qPrintable(message));
        QVERIFY(!c.connection->inTransaction());
        QCOMPARE(c.committed(), 0);
        // The connection goes on working after the rollback.
        {
            CatalogTransaction tx(*c.connection);
            c.insert(tx, 1);
        }
        QCOMPARE(c.committed(), 1);
    }

    void errorCaughtInsideTheScopeKeepsWhatRanWhenFinished()
    {
        CatalogueFile c;
        QVERIFY(c.ok);
        CatalogTransaction tx(*c.connection);
        c.insert(tx, 1);
        try {
            tx.statement("UPDATE SESSAO SET NOME=:NOME WHERE NADA=1").bind("NOME", "X").exec();
            QFAIL("an unknown column was accepted");
        } catch (const DataError &e) {
            QVERIFY2(e.message().contains("NADA"), qPrintable(e.message()));
        }
        c.insert(tx, 2);
        tx.finish();
        QCOMPARE(c.committed(), 2);
    }

    void joinedTransactionLeavesCommitAndRollbackToItsOwner()
    {
        CatalogueFile c;
        QVERIFY(c.ok);
        {
            CatalogTransaction outer(*c.connection);
            try {
                CatalogTransaction inner(*c.connection, CommitPolicy::everyRows(1));
                QVERIFY(!inner.owned());
                c.insert(inner, 1);
                QVERIFY(!inner.rowDone());
                throw DataError("stop");
            } catch (const DataError &) {
            }
            QVERIFY(c.connection->inTransaction());
            QCOMPARE(c.committed(), 0);
        }
        QCOMPARE(c.committed(), 1);
    }

    // Lists and one-off statements (the datasets' providers, the journal, the version check) go through the
    // same session: inside a transaction of ours they are part of it, outside it each commits by itself.
    void oneOffStatementsAndReadsJoinTheRunningTransaction()
    {
        CatalogueFile c;
        QVERIFY(c.ok);
        LocalProvider provider(QStringLiteral("DspSessao"), c.connection.get());
        Params p;
        p.set("ID", 7);
        p.set("NOME", "CEDRINHO");
        p.set("VALOR", 12.5);
        try {
            CatalogTransaction tx(*c.connection);
            QCOMPARE(provider.execute(kInsert, p), 1);
            ResultTable seen;
            provider.open(QStringLiteral("SELECT ID, NOME, VALOR FROM SESSAO WHERE ID=:ID"), p, seen);
            QCOMPARE(seen.rows.rowCount(), 1); // its own uncommitted row
            QCOMPARE(CatalogSession::scalar(*c.connection, QStringLiteral("SELECT COUNT(*) FROM SESSAO")).toInt(), 1);
            QCOMPARE(c.committed(), 0);
            throw DataError("stop");
        } catch (const DataError &) {
        }
        QCOMPARE(c.committed(), 0);
        // Outside a transaction the statement commits at once, and the database's own words travel with
        // the message.
        QCOMPARE(CatalogSession::execute(*c.connection, kInsert, p), 1);
        QCOMPARE(c.committed(), 1);
        try {
            CatalogSession::execute(*c.connection, kInsert, p);
            QFAIL("a repeated key was accepted");
        } catch (const DataError &e) {
            QVERIFY2(e.detail().contains("PRIMARY", Qt::CaseInsensitive) || e.detail().contains("violation"),
                     qPrintable(e.detail()));
            QVERIFY(e.message() != e.detail());
        }
        bool found = true;
        QVERIFY(CatalogSession::scalar(*c.connection, QStringLiteral("SELECT NOME FROM SESSAO WHERE ID=-1"), {}, &found)
                    .isNull());
        QVERIFY(!found);
        QVERIFY(!c.connection->inTransaction());
    }

    void commitPolicy_data()
    {
        QTest::addColumn<int>("kind");
        QTest::addColumn<int>("every");
        QTest::addColumn<QList<int>>("seen"); // rows another connection sees after each row done
        using K = CommitPolicy::Kind;
        QTest::newRow("at end") << int(K::AtEnd) << 0 << QList<int>{0, 0, 0, 0, 0};
        QTest::newRow("every 2 rows") << int(K::EveryNRows) << 2 << QList<int>{0, 2, 2, 4, 4};
        QTest::newRow("every 0 ms") << int(K::EveryMs) << 0 << QList<int>{1, 2, 3, 4, 5};
        QTest::newRow("every hour") << int(K::EveryMs) << 3600000 << QList<int>{0, 0, 0, 0, 0};
        QTest::newRow("each statement") << int(K::EachStatement) << 0 << QList<int>{1, 2, 3, 4, 5};
    }

    void commitPolicy()
    {
        QFETCH(int, kind);
        QFETCH(int, every);
        QFETCH(QList<int>, seen);
        CatalogueFile c;
        QVERIFY(c.ok);
        {
            CatalogTransaction tx(*c.connection, CommitPolicy{CommitPolicy::Kind(kind), every});
            QList<int> got;
            for (int id = 1; id <= seen.size(); ++id) {
                c.insert(tx, id);
                tx.rowDone();
                got << c.committed();
            }
            QCOMPARE(got, seen);
        }
        QCOMPARE(c.committed(), seen.size());
    }

    void statementIsReusedAndPreparedAgainAfterACommit()
    {
        CatalogueFile c;
        QVERIFY(c.ok);
        {
            CatalogTransaction tx(*c.connection, CommitPolicy::everyRows(2));
            CatalogStatement &insert = tx.statement(kInsert);
            QCOMPARE(&tx.statement(kInsert), &insert);
            for (int id = 1; id <= 5; ++id) {
                insert.bind("ID", id).bind("NOME", "PINUS").exec();
                tx.rowDone();
            }
            // Rows 1-2, 3-4 and 5 ran in three transactions: one prepare each, not one per row.
            QCOMPARE(insert.prepareCount(), 3);
            QCOMPARE(tx.commitCount(), 2);
        }
        QCOMPARE(c.committed(), 5);

        // A statement of a joined transaction survives the commits its owner makes.
        CatalogTransaction owner(*c.connection, CommitPolicy::everyRows(1));
        CatalogTransaction joined(*c.connection);
        CatalogStatement &update = joined.statement("UPDATE SESSAO SET NOME=:NOME WHERE ID=:ID");
        for (int id = 1; id <= 3; ++id) {
            QCOMPARE(update.bind("NOME", "CEDRO").bind("ID", id).exec(), 1);
            QVERIFY(owner.rowDone());
        }
        QCOMPARE(update.prepareCount(), 3);
        QCOMPARE(c.committed("NOME='CEDRO'"), 3);
    }

    // A run of statements of literals keeps only the last few prepared: the least recently used goes,
    // one whose rows are being read stays, and a text asked for again after it went runs as before.
    void statementCacheKeepsTheRecentlyUsed()
    {
        CatalogueFile c;
        QVERIFY(c.ok);
        CatalogTransaction tx(*c.connection);
        QCOMPARE(tx.statementCapacity(), CatalogTransaction::DefaultStatementCapacity);
        tx.setStatementCapacity(4);
        for (int id = 1; id <= 3; ++id)
            c.insert(tx, id, QStringLiteral("IPÊ %1").arg(id));
        const QString byId = QStringLiteral("SELECT NOME FROM SESSAO WHERE ID=:ID");
        CatalogStatement *reading = &tx.statement(QStringLiteral("SELECT ID FROM SESSAO ORDER BY ID"));
        reading->exec();
        QVERIFY(reading->next());
        QCOMPARE(tx.statement(byId).bind("ID", 1).scalar().toString(), QStringLiteral("IPÊ 1"));
        for (int i = 0; i < 20; ++i) {
            QCOMPARE(tx.statement(QStringLiteral("SELECT %1 FROM RDB$DATABASE").arg(i)).scalar().toInt(), i);
            QVERIFY(tx.keptStatements() <= 4);
        }
        QCOMPARE(tx.keptStatements(), 4);
        // The open cursor was kept and reads on.
        QCOMPARE(reading->value(0).toInt(), 1);
        QVERIFY(reading->next());
        QCOMPARE(reading->value(0).toInt(), 2);
        reading->finish();
        // The statement by id went; asked for again it is prepared afresh and gives its rows.
        CatalogStatement &again = tx.statement(byId);
        QCOMPARE(again.prepareCount(), 0);
        QCOMPARE(again.bind("ID", 3).scalar().toString(), QStringLiteral("IPÊ 3"));
        QCOMPARE(again.prepareCount(), 1);
        // The recently used stay prepared: asked for again, the same statement, not prepared again.
        CatalogStatement &recent = tx.statement(QStringLiteral("SELECT 19 FROM RDB$DATABASE"));
        QCOMPARE(recent.prepareCount(), 1);
        QCOMPARE(recent.scalar().toInt(), 19);
        QCOMPARE(recent.prepareCount(), 1);
        c.insert(tx, 4); // the insert went too and comes back
        QCOMPARE(tx.keptStatements(), 4);
        tx.finish();
        QCOMPARE(c.committed(), 4);
    }

    void namedParameters()
    {
        CatalogueFile c;
        QVERIFY(c.ok);
        CatalogTransaction tx(*c.connection);
        // One name in two places; names in any case.
        CatalogStatement &ins = tx.statement("INSERT INTO SESSAO (ID, NOME, SIGLA, VALOR) VALUES (:id, :Nome, :NOME, :VALOR)");
        QCOMPARE(ins.parameterNames(), (QStringList{"ID", "NOME", "NOME", "VALOR"}));
        ins.bind("ID", 1).bind("nome", "AB").bind("VALOR", 2.25).bind("NAO_USADO", 9).exec();
        // Not bound since the last run, or bound to null: null.
        ins.bind("ID", 2).exec();
        ins.bind("ID", 3).bind("NOME", QVariant()).bind("VALOR", QVariant()).exec();

        CatalogStatement &read = tx.statement("SELECT NOME, SIGLA, VALOR FROM SESSAO WHERE ID=:ID");
        read.bind("ID", 1).exec();
        QVERIFY(read.next());
        QCOMPARE(read.value(0), QVariant("AB"));
        QCOMPARE(read.value(1), QVariant("AB")); // CHAR(4), trimmed as the datasets trim it
        QCOMPARE(read.value(read.column("valor")).toDouble(), 2.25);
        QCOMPARE(read.column("NADA"), -1);
        QVERIFY(!read.next());
        for (int id : {2, 3}) {
            read.bind("ID", id).exec();
            QVERIFY(read.next());
            QVERIFY(read.value(0).isNull());
            QVERIFY(read.value(1).isNull());
            QVERIFY(read.value(2).isNull());
            read.finish();
        }
        bool found = true;
        QVERIFY(!tx.statement("SELECT NOME FROM SESSAO WHERE ID=:ID").bind("ID", 99).scalar(&found).isValid());
        QVERIFY(!found);
    }

    void badStatementAndFailedRunThrowAndLeaveTheStatementUsable()
    {
        CatalogueFile c;
        QVERIFY(c.ok);
        CatalogTransaction tx(*c.connection);
        QVERIFY_THROWS_EXCEPTION(DataError, tx.statement("SELECT X FROM TABELA_QUE_NAO_EXISTE").exec());
        CatalogStatement &insert = tx.statement(kInsert);
        c.insert(tx, 1);
        QVERIFY_THROWS_EXCEPTION(DataError, insert.bind("ID", 1).exec());
        QCOMPARE(insert.bind("ID", 2).exec(), 1);
        tx.finish();
        QCOMPARE(c.committed(), 2);
    }

    void drawKeys()
    {
        CatalogueFile c;
        QVERIFY(c.ok);
        CatalogTransaction tx(*c.connection);
        QCOMPARE(tx.drawKeys("GEN_SESSAO"), qint64(1));
        QCOMPARE(tx.drawKeys("GEN_SESSAO"), qint64(2));
        QCOMPARE(tx.drawKeys("GEN_SESSAO", 10), qint64(12));
        QVERIFY_THROWS_EXCEPTION(DataError, tx.drawKeys("GEN_SESSAO, 5) FROM RDB$DATABASE --"));
        QVERIFY_THROWS_EXCEPTION(DataError, tx.drawKeys("GEN_SESSAO", 0));
    }
};

QTEST_MAIN(TestCatalogSession)
#include "tst_catalogsession.moc"
