// Opens the full product list of a 100k catalogue through CdsPesqProd, against the same SQL
// fetched by a bare loop on Firebird's own interface (the limit) and by a bare QSqlQuery loop
// (for reference), and compares the list's memory with a QSqlQueryModel's.
#include "benchsupport.h"
#include "catalog/catalogue.h"
#include "nativelimit.h"
#include "app/uconsts.h"
#include "app/ufuncwin.h"
#include "catalog/udm.h"
#include "testsupport.h"
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QSqlQuery>
#include <QSqlQueryModel>
#include <QSqlRecord>
#include <cstdio>

// Times three ways of running one SQL statement to the end: through the dataset, through QSqlQuery
// and through the native interface. Each timing lambda returns elapsed nanoseconds, and the two
// bare loops also leave their row counts in captured variables for the check that follows. The
// memory part then reopens the dataset and fills a QSqlQueryModel in turn, taking heap differences
// while only one of them holds rows.
int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    const int products = argc > 1 ? atoi(argv[1]) : 100000;
    const QString dir = Bench::dataFolder();
    const QString db = Bench::scaleCatalogueInDataFolder(products, false);
    const std::unique_ptr<Catalogue> catalogue = Bench::openCatalogue(dir, db);
    TDm &dm = catalogue->dm();

    const QString sql = TDm::PesqProdSql;
    auto ours = [&] {
        QElapsedTimer t;
        t.start();
        dm.CdsPesqProd->close();
        dm.CdsPesqProd->setCommandText(sql);
        dm.CdsPesqProd->open();
        return t.nsecsElapsed();
    };
    int bareRows = 0;
    auto bare = [&] {
        QElapsedTimer t;
        t.start();
        QSqlQuery q(dm.FDTalvero.database());
        // Forward-only lets the driver drop rows already passed, so this loop pays for no row
        // cache.
        q.setForwardOnly(true);
        q.setNumericalPrecisionPolicy(QSql::LowPrecisionDouble);
        q.exec(sql);
        bareRows = Bench::drain(q);
        return t.nsecsElapsed();
    };
    Bench::NativeLimit limit(db);
    int limitRows = 0;
    auto native = [&] {
        QElapsedTimer t;
        t.start();
        limitRows = limit.run(sql.toUtf8(), {});
        return t.nsecsElapsed();
    };
    ours();
    bare(); // warm the page cache for all
    native();
    qint64 bestOurs = LLONG_MAX, bestBare = LLONG_MAX, bestNative = LLONG_MAX;
    for (int i = 0; i < 3; ++i) {
        // The three ways alternate and each keeps its minimum, so a passing slowdown is unlikely
        // to spoil just one of them. The dataset goes last and stays open for the row count below.
        bestNative = qMin(bestNative, native());
        bestBare = qMin(bestBare, bare());
        bestOurs = qMin(bestOurs, ours());
    }
    const int rows = dm.CdsPesqProd->recordCount();
    if (rows != bareRows || rows != limitRows)
        qFatal("row counts differ: %d against %d and %d", rows, bareRows, limitRows);

    // Closed first so the baseline excludes the list's rows; the reopen uses the command text set
    // by the last timed run.
    dm.CdsPesqProd->close();
    const size_t before = Bench::heapInUse();
    dm.CdsPesqProd->open();
    const size_t oursBytes = Bench::heapInUse() - before;
    dm.CdsPesqProd->close();

    const size_t before2 = Bench::heapInUse();
    size_t modelBytes = 0;
    {
        QSqlQueryModel model;
        model.setQuery(sql, dm.FDTalvero.database());
        // The model fetches in batches, so without this loop its row count and memory would cover
        // only the first part.
        while (model.canFetchMore())
            model.fetchMore();
        if (model.rowCount() != rows)
            qFatal("model rows differ: %d", model.rowCount());
        // Read inside the block, while the model still holds its rows.
        modelBytes = Bench::heapInUse() - before2;
    }
    const int columns = dm.CdsPesqProd->fieldCount();
    printf("rows %d, columns %d\n", rows, columns);
    printf("list memory %.1f MB (%.1f bytes/cell), QSqlQueryModel %.1f MB (%.1f bytes/cell)\n",
           oursBytes / 1048576.0, double(oursBytes) / (double(rows) * columns), modelBytes / 1048576.0,
           double(modelBytes) / (double(rows) * columns));
    printf("bare QSqlQuery loop %.3f s (ratio to the native limit %.2f)\n", Bench::seconds(bestBare),
           double(bestBare) / double(bestNative));
    // A time ratio of 2.00 means the dataset took twice as long as the native loop.
    printf("fetch: ratio %.2f (ours %.3f s, limit %.3f s), memory ratio %.2f\n", double(bestOurs) / double(bestNative),
           Bench::seconds(bestOurs), Bench::seconds(bestNative), double(oursBytes) / double(modelBytes));
    SetExeFolderForTesting(QString());
    return 0;
}
