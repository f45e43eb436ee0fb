// IN lists as bound markers in chunks, run on a real embedded catalogue at Firebird's limits.
#include "catalog/catalogsession.h"
#include "catalog/clientdataset.h"
#include "catalog/localprovider.h"
#include "catalog/sqlpieces.h"
#include "testsupport.h"
#include <QSqlQuery>
#include <QtTest>
#include <memory>

namespace {
// Codes as the ERP stores them (CHAR, padded), a quote in one of them.
const char *kCodes = R"SQL(
CREATE TABLE CODIGOS (COD CHAR(15) NOT NULL, NOME VARCHAR(40));
SET TERM ^;
EXECUTE BLOCK AS DECLARE I INTEGER = 1; BEGIN
  WHILE (I <= 1600) DO BEGIN
    INSERT INTO CODIGOS (COD, NOME) VALUES ('C' || LPAD(:I, 5, '0'), 'CÓDIGO ' || :I);
    I = I + 1;
  END
END^
SET TERM ;^
INSERT INTO CODIGOS (COD, NOME) VALUES ('D''AGUA', 'COM ASPA');
COMMIT;
)SQL";

QString code(int i) { return QStringLiteral("C%1").arg(i, 5, 10, QLatin1Char('0')); }
}

class TestSqlPieces : public QObject
{
    Q_OBJECT
private slots:
    void chunkShapes_data()
    {
        QTest::addColumn<int>("values");
        QTest::addColumn<int>("perChunk");
        QTest::addColumn<bool>("sameShape");
        QTest::addColumn<QList<int>>("widths");
        QTest::newRow("none") << 0 << 100 << false << QList<int>{};
        QTest::newRow("one") << 1 << 100 << true << QList<int>{1};
        QTest::newRow("exact") << 200 << 100 << false << QList<int>{100, 100};
        QTest::newRow("short last") << 250 << 100 << false << QList<int>{100, 100, 50};
        QTest::newRow("short last padded") << 250 << 100 << true << QList<int>{100, 100, 100};
        QTest::newRow("never past 1500") << 3001 << 5000 << false << QList<int>{1500, 1500, 1};
        QTest::newRow("at least one") << 3 << 0 << false << QList<int>{1, 1, 1};
    }
    void chunkShapes()
    {
        QFETCH(int, values);
        QFETCH(int, perChunk);
        QFETCH(bool, sameShape);
        QFETCH(QList<int>, widths);
        QStringList v;
        for (int i = 0; i < values; ++i)
            v << code(i);
        const QList<SqlPieces::InChunk> chunks = SqlPieces::ChunkedIn(QStringLiteral("X IN ("), v, QStringLiteral(")"), perChunk, sameShape);
        QList<int> got;
        QStringList bound;
        for (const SqlPieces::InChunk &c : chunks) {
            got << int(c.names.size());
            QCOMPARE(c.values.size(), c.names.size());
            QCOMPARE(c.sql, QStringLiteral("X IN (") + SqlPieces::InMarkers(int(c.names.size())) + QStringLiteral(")"));
            for (const QVariant &x : c.values)
                if (!bound.contains(x.toString()))
                    bound << x.toString();
        }
        QCOMPARE(got, widths);
        QCOMPARE(bound, v); // every value, once, in order
    }

    void duplicatesGoOnceInFirstSeenOrder()
    {
        const auto chunks = SqlPieces::ChunkedIn(QStringLiteral("("), QStringList{"B", "A", "B", "C", "A"}, QStringLiteral(")"), 10);
        QCOMPARE(chunks.size(), 1);
        QCOMPARE(chunks[0].sql, QStringLiteral("(:C0,:C1,:C2)"));
        QCOMPARE(chunks[0].values, (QVariantList{"B", "A", "C"}));
    }

    // The whole of Firebird's limits on a real database: 1,500 bound codes to a CHAR(15) column of a
    // UTF8 database, and a statement whose fixed text leaves room for few markers.
    void runsAtFirebirdsLimits()
    {
        QTemporaryDir dir;
        const QString path = TestDb::freshCatalogue(dir.path());
        QVERIFY(TestDb::runScript(path, QString::fromUtf8(kCodes)));
        LocalConnection connection(QStringLiteral("Pedacos"));
        connection.setDatabaseName(path);

        QStringList codes;
        for (int i = 1; i <= 1700; ++i) // 100 codes that are nowhere
            codes << code(i);
        codes << QStringLiteral("D'AGUA");
        // The fixed text alone takes most of the 64 KB a statement may have.
        const QString padding = QStringLiteral("/*") + QString(62000, QLatin1Char('x')) + QStringLiteral("*/");
        struct Case
        {
            const char *name;
            QString before;
            int perChunk;
            int statements;
        } cases[] = {
            {"1,500 markers a statement", QStringLiteral("SELECT COD FROM CODIGOS WHERE COD IN ("), 1500, 2},
            {"a long fixed text", QStringLiteral("SELECT COD ") + padding + QStringLiteral(" FROM CODIGOS WHERE COD IN ("), 1500, -1},
        };
        for (const Case &c : cases) {
            const QList<SqlPieces::InChunk> chunks = SqlPieces::ChunkedIn(c.before, codes, QStringLiteral(")"), c.perChunk, true);
            if (c.statements > 0)
                QCOMPARE(chunks.size(), c.statements);
            else
                QVERIFY2(chunks.size() > 2, c.name);
            QSet<QString> found;
            CatalogTransaction tx(connection);
            for (const SqlPieces::InChunk &chunk : chunks) {
                QVERIFY2(chunk.sql.toUtf8().size() <= SqlPieces::MaxStatementBytes, c.name);
                CatalogStatement &q = tx.statement(chunk.sql);
                chunk.bindEach([&](const QString &name, const QVariant &value) { q.bind(name, value); });
                q.exec();
                while (q.next())
                    found.insert(q.value(0).toString());
                // Every chunk runs on the one statement prepared for the first.
                QCOMPARE(q.prepareCount(), 1);
            }
            tx.finish();
            QCOMPARE(found.size(), 1601);
            QVERIFY2(found.contains(QStringLiteral("D'AGUA")), c.name);
            QVERIFY2(found.contains(code(1600)) && !found.contains(code(1601)), c.name);
        }
    }

    // The item limit the chunks stay under is the database's own. (The 64 KB statement bound is kept
    // for servers that enforce it; the embedded engine here takes longer texts.)
    void firebirdRefusesPastItsLimits()
    {
        QTemporaryDir dir;
        const QString path = TestDb::freshCatalogue(dir.path());
        QVERIFY(TestDb::runScript(path, QString::fromUtf8(kCodes)));
        LocalConnection connection(QStringLiteral("Limite"));
        connection.setDatabaseName(path);
        LocalProvider provider(QStringLiteral("Limite"), &connection);
        Params params;
        for (int i = 0; i < 1501; ++i)
            params.set(QStringLiteral("C%1").arg(i), code(i + 1));
        const QString head = QStringLiteral("SELECT COD FROM CODIGOS WHERE COD IN (");
        ResultTable out;
        QVERIFY_THROWS_EXCEPTION(DataError, provider.open(head + SqlPieces::InMarkers(1501) + QStringLiteral(")"), params, out));
        // At the limit it runs.
        provider.open(head + SqlPieces::InMarkers(1500) + QStringLiteral(")"), params, out);
        QCOMPARE(out.rows.rowCount(), 1500);
    }

    void nothingFitsIsAnError()
    {
        const QString huge = QString(SqlPieces::MaxStatementBytes, QLatin1Char('x'));
        QVERIFY_THROWS_EXCEPTION(DataError, SqlPieces::ChunkedIn(huge, QStringList{"A"}, QStringLiteral(")"), 10));
    }
};

QTEST_MAIN(TestSqlPieces)
#include "tst_sqlpieces.moc"
