// The ERP product search (10,000 rows) opened through the integration server into
// CdsPesqZudav, against the same SQL fetched directly from a copy of the same database by a bare
// QSqlQuery loop; and small requests per second over one kept-alive connection.
#include "benchsupport.h"
#include "app/uconsts.h"
#include "data/udm.h"
#include "testserver.h"
#include "testsupport.h"
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QTemporaryDir>
#include <climits>
#include <cstdio>

namespace {
// The browser's search without text or group: every released, not deleted product.
const char *kSearch =
    "SELECT P.B1_COD, P.B1_DESC, B1_PRV1, P.B1_GRUPO, P.B1_UM, P.B1_LOCPAD, P.B1_MSBLQL,  P.B1_TS, P.B1_TE, P.B1_SEGUM, "
    "P.B1_CUSTD, P.B1_MARKUP, P.B1_RASTRO, P.B1_POSIPI, P.B1_X_MOEDA, P.B1_CONV, P.B1_X_ESPEC, P.B1_TIPO, P.D_E_L_E_T_,   "
    "B1_TS, B1_X_BTPLP,    B1_PROC,   B1_X_UMIDA, B1_X_BTMMP,  B1_X_BTMMB, B1_X_CMPRP, B1_X_M3PLP, B1_X_M3MMP, B1_X_M3MMB, "
    "(SELECT G.BM_DESC FROM SBM010 G WHERE G.BM_GRUPO=P.B1_GRUPO) GRUPO  FROM SB1010 P  WHERE TRIM(P.D_E_L_E_T_)<>:DEL  "
    "AND P.B1_MSBLQL=:B1_MSBLQL  ORDER BY P.B1_DESC";
double secs(qint64 ns) { return double(ns) / 1e9; }
}

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    // 10,310 generated products: 2 % blocked and 1 % deleted leave exactly 10,000 listed.
    const int products = argc > 1 ? atoi(argv[1]) : 10310;
    const int trips = argc > 2 ? atoi(argv[2]) : 20000;

    TestServer::Options options;
    options.erpProducts = products;
    TestServer server(options);
    if (!server.isRunning())
        qFatal("%s", qPrintable(server.errorString()));
    TestEnvironment env(false, {QStringLiteral("codempresa=1")}, server.iniLines());
    server.setToken(env.dm());

    QTemporaryDir dir;
    const QString copy = TestDb::freshRemote(dir.path(), QStringLiteral("erp"), true, products);
    QSqlDatabase direct = QSqlDatabase::addDatabase(QStringLiteral("QIBASE"), QStringLiteral("direct"));
    direct.setDatabaseName(copy);
    direct.setUserName(QStringLiteral("SYSDBA"));
    if (!direct.open())
        qFatal("cannot open the ERP copy");

    ClientDataSet *ds = Dm->CdsPesqZudav;
    auto ours = [&] {
        QElapsedTimer t;
        t.start();
        ds->close();
        ds->setCommandText(QString::fromLatin1(kSearch));
        ds->setParam(QStringLiteral("B1_MSBLQL"), QStringLiteral("2"));
        ds->setParam(QStringLiteral("DEL"), QStringLiteral("*"));
        ds->open();
        ds->last();
        return t.nsecsElapsed();
    };
    int bareRows = 0;
    auto bare = [&] {
        QElapsedTimer t;
        t.start();
        direct.transaction();
        QSqlQuery q(direct);
        q.setForwardOnly(true);
        q.prepare(QString::fromLatin1(kSearch).replace(QStringLiteral(":DEL"), QStringLiteral("?")).replace(QStringLiteral(":B1_MSBLQL"), QStringLiteral("?")));
        q.addBindValue(QStringLiteral("*"));
        q.addBindValue(QStringLiteral("2"));
        q.exec();
        bareRows = Bench::drain(q);
        q.finish();
        direct.rollback();
        return t.nsecsElapsed();
    };
    ours();
    bare();
    qint64 bestOurs = LLONG_MAX, bestBare = LLONG_MAX;
    for (int i = 0; i < 3; ++i) {
        bestBare = qMin(bestBare, bare());
        bestOurs = qMin(bestOurs, ours());
    }
    if (ds->recordCount() != bareRows)
        qFatal("row counts differ: %d against %d", ds->recordCount(), bareRows);

    // Small requests: one species by key, through the client's connection (kept alive).
    ClientDataSet *small = Dm->CdsPesqTlWeb;
    auto trip = [&](int id) {
        small->close();
        small->setCommandText(QStringLiteral("SELECT CODESPECIE, DESCRICAO FROM ESPECIES WHERE CODESPECIE=:ID"));
        small->setParam(QStringLiteral("ID"), id);
        small->open();
    };
    for (int i = 0; i < 200; ++i)
        trip(i);
    QElapsedTimer t;
    t.start();
    for (int i = 0; i < trips / 4; ++i)
        trip(i % 20);
    const double queriesPerSecond = (trips / 4) / secs(t.nsecsElapsed());

    // The protocol alone: the bare "COMMIT;" the species editor sends, through the same
    // client connection (token check, JSON in and out, provider lookup).
    ClientDataSet *exec = Dm->CdsExecTlWeb;
    exec->close();
    exec->setCommandText(QStringLiteral("COMMIT;"));
    for (int i = 0; i < 200; ++i)
        exec->execute();
    t.start();
    for (int i = 0; i < trips; ++i)
        exec->execute();
    const double tripsPerSecond = trips / secs(t.nsecsElapsed());

    const double ratio = double(bestOurs) / double(bestBare);
    printf("ERP search: %d rows x %d columns through the server into CdsPesqZudav: %.3f s; bare QSqlQuery loop on a copy: %.3f s\n",
           ds->recordCount(), ds->fieldCount(), secs(bestOurs), secs(bestBare));
    printf("one-row SELECT by key through CdsPesqTlWeb (transaction, prepare, rollback each): %.0f/s\n", queriesPerSecond);
    printf("small requests (bare COMMIT through CdsExecTlWeb) over one kept-alive connection: %.0f/s\n", tripsPerSecond);
    printf("remote: ratio %.2f (ours %.3f s, limit %.3f s), trips %.0f/s\n", ratio, secs(bestOurs), secs(bestBare), tripsPerSecond);
    ds->close();
    small->close();
    return 0;
}
