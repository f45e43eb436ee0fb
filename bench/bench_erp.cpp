// ERP copy at scale: N generated ERP products copied through a real integration server on
// loopback into an empty catalogue by ErpCopyCommand, against the same INSERT statements
// (groups, units, locations, products) run directly on a second empty catalogue with one
// prepared statement per table, committed at the same points as the copy commits; then the
// price update over the same listed rows.
#include "benchsupport.h"
#include "catalog/udm.h"
#include "catalog/erpcommands.h"
#include "catalog/erpsql.h"
#include "testserver.h"
#include "testsupport.h"
#include <QApplication>
#include <QElapsedTimer>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>
#include <cstdio>
#include <memory>
#include <stdexcept>

namespace {

// Each row keeps its values in the order of the column list inside insert, so value i of a row
// belongs to the i-th "?" marker.
struct TableRows
{
    QString insert;              // the statement with "?" markers
    QList<QVariantList> rows;
};

// What the copy wrote, read back in key order, as the statements that wrote it.
TableRows readBack(TDm *dm, const QString &table, const QString &columns, const QString &key,
                   const QString &where = QStringLiteral("1=1"))
{
    // The table, columns, key and where texts go into the SQL as they stand, so pass only fixed
    // text. The columns are split at every comma, which means an expression containing a comma
    // would yield too many markers.
    TableRows out;
    const QStringList cols = columns.split(QLatin1Char(','));
    QStringList marks;
    for (int i = 0; i < cols.size(); ++i)
        marks << QStringLiteral("?");
    // Columns "A,B" of table T give "INSERT INTO T (A,B) VALUES (?,?)".
    out.insert = QStringLiteral("INSERT INTO %1 (%2) VALUES (%3)").arg(table, columns, marks.join(QLatin1Char(',')));
    QSqlQuery q(dm->FDTalvero.database());
    q.setForwardOnly(true);
    // The numbers, not the positions in the text, pick the arguments: where is the fourth argument
    // and fills %4, although it stands before the key in %3.
    if (!q.exec(QStringLiteral("SELECT %1 FROM %2 WHERE %4 ORDER BY %3").arg(columns, table, key, where)))
        throw std::runtime_error(q.lastError().text().toStdString());
    while (q.next()) {
        QVariantList r;
        for (int i = 0; i < cols.size(); ++i)
            r << q.value(i);
        out.rows << r;
    }
    return out;
}

// Replays the rows table by table in list order and returns the elapsed nanoseconds. Opening the
// connection is outside the measured time; preparing, binding, executing and committing are inside
// it. commitEvery is the number of rows per transaction.
qint64 runDirect(const QString &database, const QList<TableRows> &tables, int commitEvery)
{
    qint64 ns = 0;
    {
        // The connection handle and its queries live in this inner block so that they are
        // destroyed before removeDatabase, which requires that nothing still uses the named
        // connection.
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QIBASE"), QStringLiteral("direct"));
        QString user, password;
        DatabaseCredentials(&user, &password);
        db.setDatabaseName(database);
        db.setUserName(user);
        db.setPassword(password);
        db.setConnectOptions(QStringLiteral("ISC_DPB_LC_CTYPE=UTF8"));
        if (!db.open())
            throw std::runtime_error(db.lastError().text().toStdString());
        QElapsedTimer t;
        t.start();
        db.transaction();
        // Counts rows across table boundaries, so a transaction may span tables. With commitEvery
        // at 500, 300 rows of the first table and 200 of the second make one commit.
        int since = 0;
        for (const TableRows &table : tables) {
            // A QIBASE statement belongs to the transaction it was prepared in: prepared again after each commit.
            auto q = std::make_unique<QSqlQuery>(db);
            if (!q->prepare(table.insert))
                throw std::runtime_error(q->lastError().text().toStdString());
            for (const QVariantList &r : table.rows) {
                for (int i = 0; i < r.size(); ++i)
                    q->bindValue(i, r[i]);
                if (!q->exec())
                    throw std::runtime_error(q->lastError().text().toStdString());
                if (++since >= commitEvery) {
                    // The statement is released before the commit ends its transaction; its
                    // replacement is prepared only once the next transaction has begun.
                    q.reset();
                    db.commit();
                    db.transaction();
                    since = 0;
                    q = std::make_unique<QSqlQuery>(db);
                    if (!q->prepare(table.insert))
                        throw std::runtime_error(q->lastError().text().toStdString());
                }
            }
        }
        // Commits the rows left since the last full batch, still inside the measured time.
        db.commit();
        ns = t.nsecsElapsed();
        db.close();
    }
    QSqlDatabase::removeDatabase(QStringLiteral("direct"));
    return ns;
}

// The company has code 1 to match the codempresa=1 setting given to the test environment, and the
// manufacturer belongs to that company.
const char *kSetup = "INSERT INTO EMPRESA (CODEMPRESA, NOME) VALUES (1, 'BENCH');\n"
                     "INSERT INTO FABRICANTE (CODFABRICANTE, DESCRICAO, CODEMPRESA, STATUS, LIXEIRA, PADRAO) "
                     "VALUES (1, 'PRODUCAO PROPRIA', 1, 'A', 'N', 'S');\n";
}

int run(int products);

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    try {
        // Without an argument 5000 products are generated. atoi turns text that is not a number
        // into 0.
        return run(argc > 1 ? atoi(argv[1]) : 5000);
    } catch (const std::exception &e) {
        fprintf(stderr, "bench_erp: %s\n", e.what());
        return 1;
    }
}

// Every failure throws, so the server is stopped on the way out.
int run(int products)
{
    TestServer::Options options;
    options.demo = true;
    options.erpProducts = products;
    TestServer server(options);
    if (!server.isRunning())
        throw std::runtime_error("integration-server did not start: " + server.errorString().toStdString());

    // The server has to be running by now, because its ini lines configure this environment.
    TestEnvironment env(false, {QStringLiteral("codempresa=1")}, server.iniLines());
    server.setToken(env.dm());
    TDm *dm = env.dm();
    // The script below opens the catalogue by its file path, so the data module's own connection
    // is closed first.
    dm->FDTalvero.close();
    if (!TestDb::runScript(env.databasePath(), QString::fromUtf8(kSetup)))
        throw std::runtime_error("cannot prepare the catalogue");

    // Groups deleted in the ERP are not brought over by the copy: give them a catalogue group,
    // as an administrator would, so that every product can be copied.
    {
        ClientDataSet &aux = *dm->CdsPesqZudavAux;
        // DISTINCT on the trimmed code gives one row per missing group, however many products use
        // it.
        aux.setCommandText(QStringLiteral("SELECT DISTINCT TRIM(B1_GRUPO) G FROM SB1010 WHERE TRIM(B1_GRUPO) NOT IN "
                                          "(SELECT TRIM(BM_GRUPO) FROM SBM010 WHERE D_E_L_E_T_<>'*')"));
        aux.open();
        for (int r = 0; r < aux.recordCount(); ++r) {
            dm->CdsExec->setCommandText(QStringLiteral("INSERT INTO GRUPO (CODGRUPO, DESCRICAO, REFGRUPO, CODEMPRESA, STATUS, "
                                                       "LIXEIRA) VALUES (:C, :D, :R, 1, 'A', 'N')"));
            // Codes from 100000 upwards mark these groups as added here, so the readBack of GRUPO
            // below can leave them out with CODGRUPO < 100000 and replay only lower codes.
            dm->CdsExec->setParam(QStringLiteral("C"), 100000 + r);
            dm->CdsExec->setParam(QStringLiteral("D"), aux.text(r, 0));
            dm->CdsExec->setParam(QStringLiteral("R"), aux.text(r, 0));
            dm->CdsExec->execute();
        }
        aux.close();
    }

    // The listing is opened before the clock starts, so its cost is not part of the copy time.
    const int listed = ErpSql::OpenSearch(env.catalogue(), 0, QStringLiteral("TODOS"), QString());
    QElapsedTimer t;
    t.start();
    ErpCopyCommand copy(env.catalogue(), nullptr);
    copy.run();
    const qint64 oursNs = t.nsecsElapsed();
    if (copy.failed())
        throw std::runtime_error("copy failed: " + copy.errorMessage().toStdString());

    // The same rows, written directly into a second empty catalogue.
    QList<TableRows> tables;
    // Read back before the price update runs, so the direct inserts carry the values the copy
    // left. GRUPO, UNIDADEMEDIDA and LOCALDEESTOQUE come ahead of PRODUTOS, whose rows hold their
    // codes.
    tables << readBack(dm, QStringLiteral("GRUPO"), QStringLiteral("CODGRUPO,DESCRICAO,REFGRUPO,CODEMPRESA,STATUS,LIXEIRA"),
                       QStringLiteral("CODGRUPO"), QStringLiteral("CODGRUPO < 100000"))
           << readBack(dm, QStringLiteral("UNIDADEMEDIDA"), QStringLiteral("CODUNIDADE,DESCRICAO,SIGLA,EQUIVALENCIA,CODFAMILIA"),
                       QStringLiteral("CODUNIDADE"))
           << readBack(dm, QStringLiteral("LOCALDEESTOQUE"), QStringLiteral("CODLOCALESTOQUE,DESCRICAO,STATUS,LIXEIRA,CODEMPRESA"),
                       QStringLiteral("CODLOCALESTOQUE"))
           << readBack(dm, QStringLiteral("PRODUTOS"),
                       QStringLiteral("CODPRODUTO,CODMOEDA,CODFABRICANTE,CODUNIDADE,CODGRUPO,DESCRICAO,CODBARRAS,PRECOVENDA,TIPO,"
                                      "STATUS,PRECOCOMPRA,REFERENCIA,CODLOCALESTOQUE,LIXEIRA,CODEMPRESA,CODNCM,CST,ORIGEM,CEST,"
                                      "ESPECIE,FATORCONVERSAO,MOEDA,TSPADRAO,TEPADRAO,BLOQUEADO,CONTROLALOTE,MARKUP,"
                                      "CUSTOSTANDARD,SEGUM,COMISSAO,SEGTIPO,TS,XBTPLP,PROC,XUMIDA,XBTMMP,XBTMMB,XCMPRP,"
                                      "XM3PLP,XM3MMP,XM3MMB"),
                       QStringLiteral("CODPRODUTO"));
    int statements = 0;
    for (const TableRows &tr : tables)
        statements += int(tr.rows.size());
    // The directory is deleted when this object goes out of scope, so it must outlive the direct
    // run.
    QTemporaryDir directDir;
    const QString direct = TestDb::freshCatalogue(directDir.path());
    // Uses the copy's own batch size, so a change to CommitEvery affects both sides of the
    // comparison.
    const qint64 limitNs = runDirect(direct, tables, ErpBatchCommand::CommitEvery);

    // Restarting leaves the read-back and the direct run out of the price update's time.
    t.restart();
    ErpPriceUpdateCommand prices(env.catalogue(), nullptr, QStringLiteral("TODOS"));
    prices.run();
    const qint64 pricesNs = t.nsecsElapsed();
    if (prices.failed())
        throw std::runtime_error("price update failed: " + prices.errorMessage().toStdString());

    const double ours = Bench::seconds(oursNs);
    const double limit = Bench::seconds(limitNs);
    printf("listed %d ERP products; copied %d (%d groups created); %d INSERTs written directly\n", listed,
           copy.copied(), copy.groupsCreated(), statements);
    // The two figures have different divisors: products for the copy, rows of all four tables for
    // the direct run. If 5000 products take 10 s, the first is 2.000 ms. qMax avoids a division by
    // zero when nothing was copied or written.
    printf("copy: %.3f ms per product (ours), %.3f ms per INSERT (direct)\n", 1000.0 * ours / qMax(1, copy.copied()),
           1000.0 * limit / qMax(1, statements));
    printf("price update: %d rows in %.2f s\n", prices.count(), Bench::seconds(pricesNs));
    // The ratio compares total times, not times per row: 10 s for the copy against 4 s direct
    // prints 2.50, meaning the copy took two and a half times as long.
    printf("erp: copy ratio %.2f (ours %.2f s, limit %.2f s), rate %.0f products/s, prices %.0f rows/s\n", ours / limit, ours,
           limit, copy.copied() / ours, prices.count() / Bench::seconds(pricesNs));
    return 0;
}
