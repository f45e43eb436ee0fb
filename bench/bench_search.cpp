// The main window's search on a 100k catalogue: from the search action to the first screen painted,
// and to the grid holding every row with the count panel set, against the same SQL with the same
// bound company fetched by a bare loop on Firebird's own interface (and, for reference, by a bare
// QSqlQuery loop); the paint of one screen of the grid at 1,000 and at 100,000 rows; a bulk change
// over 50,000 listed products against one direct UPDATE of the same rows.
#include "benchsupport.h"
#include "catalog/catalogue.h"
#include "nativelimit.h"
#include "app/uconsts.h"
#include "app/sqlparams.h"
#include "catalog/udm.h"
#include "catalog/productcommands.h"
#include "catalog/productsearch.h"
#include "products/upesqprodutos.h"
#include "testsupport.h"
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QLabel>
#include <QProcess>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QTableView>
#include <cstdio>

namespace {
// Lets the list's background rows in until it is complete.
void untilComplete(ClientDataSet *list)
{
    while (list->fetching())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
}

qint64 bestOf(int n, const std::function<qint64()> &run)
{
    qint64 best = LLONG_MAX;
    for (int i = 0; i < n; ++i)
        best = qMin(best, run());
    return best;
}

// The worst of a repaint of the first screen and of one in the middle of the list.
qint64 paintScreen(TForm1 &form)
{
    QTableView *grid = form.Grid;
    qint64 worst = 0;
    for (double at : {0.0, 0.5}) {
        grid->verticalScrollBar()->setValue(int(grid->verticalScrollBar()->maximum() * at));
        QApplication::processEvents();
        const qint64 t = bestOf(15, [&] {
            QElapsedTimer timer;
            timer.start();
            grid->viewport()->repaint();
            return timer.nsecsElapsed();
        });
        worst = qMax(worst, t);
    }
    grid->verticalScrollBar()->setValue(0);
    return worst;
}
}

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    const int products = argc > 1 ? atoi(argv[1]) : 100000;
    const QString dir = Bench::dataFolder();
    const QString db = Bench::scaleCatalogueInDataFolder(products, true);
    RecordingMessages messages; // the commands' boxes are answered, never shown
    const std::unique_ptr<Catalogue> catalogue = Bench::openCatalogue(dir, db);
    TDm &dm = catalogue->dm();

    TForm1 form(*catalogue);
    form.resize(1280, 800);
    form.show();
    QApplication::processEvents();

    // 1. The search action: every active product of the company. The first screen counts once painted.
    ClientDataSet *list = dm.CdsPesqProd;
    qint64 firstScreen = 0;
    auto ours = [&] {
        form.PnQtd->clear();
        QElapsedTimer t;
        t.start();
        form.EdPesquisa->clear();
        form.BtnPes->click();
        while (list->recordCount() == 0 && list->fetching())
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        form.Grid->viewport()->repaint();
        firstScreen = t.nsecsElapsed();
        untilComplete(list);
        const qint64 ns = t.nsecsElapsed();
        if (form.Grid->model()->rowCount() != list->recordCount() || form.PnQtd->text().isEmpty())
            qFatal("the grid does not hold the list");
        return ns;
    };
    ours();
    const QString sql = list->commandText();
    Bench::NativeLimit limit(db);
    qint64 engineFirstRow = 0;
    int limitRows = 0;
    auto native = [&](const QString &statement, int *rows, qint64 *first) {
        QElapsedTimer t;
        t.start();
        const PositionalSql p = ToPositional(statement);
        std::vector<QByteArray> binds;
        for (int i = 0; i < p.names.size(); ++i)
            binds.push_back(dm._CodEmpresa.toUtf8());
        *rows = limit.run(p.sql.toUtf8(), binds, first);
        return t.nsecsElapsed();
    };
    // The same statement with the same bound company, fetched by a bare loop reading every value by index.
    auto bareOf = [&](const QString &statement, int *rows) {
        QElapsedTimer t;
        t.start();
        const PositionalSql p = ToPositional(statement);
        QSqlQuery q(dm.FDTalvero.database());
        q.setForwardOnly(true);
        q.setNumericalPrecisionPolicy(QSql::LowPrecisionDouble);
        q.prepare(p.sql);
        q.addBindValue(dm._CodEmpresa);
        if (!q.exec())
            qFatal("%s", qPrintable(q.lastError().text()));
        *rows = Bench::drain(q);
        return t.nsecsElapsed();
    };
    int bareRows = 0;
    auto bare = [&] { return bareOf(sql, &bareRows); };
    bare();
    native(sql, &limitRows, &engineFirstRow);
    qint64 bestOurs = LLONG_MAX, bestBare = LLONG_MAX, bestLimit = LLONG_MAX, bestFirst = LLONG_MAX,
           bestEngineFirst = LLONG_MAX;
    for (int i = 0; i < 3; ++i) {
        bestBare = qMin(bestBare, bare());
        bestLimit = qMin(bestLimit, native(sql, &limitRows, &engineFirstRow));
        bestEngineFirst = qMin(bestEngineFirst, engineFirstRow);
        bestOurs = qMin(bestOurs, ours());
        bestFirst = qMin(bestFirst, firstScreen);
    }
    const int listed = list->recordCount();
    if (listed != bareRows || listed != limitRows)
        qFatal("row counts differ: %d against %d and %d", listed, bareRows, limitRows);
    printf("search of %d listed products (%d columns): first screen %.1f ms, whole list %.3f s; native bare loop "
           "%.3f s (first row %.1f ms); QSqlQuery bare loop %.3f s\n",
           listed, list->fieldCount(), bestFirst / 1e6, Bench::seconds(bestOurs), Bench::seconds(bestLimit),
           bestEngineFirst / 1e6, Bench::seconds(bestBare));

    // 1b. A text search ("tabua ipe": words in order, either text column) through the window, against
    // the same SQL by a bare loop, and against the bare loop of the plain upper-cased condition
    // (accent- and case-sensitive), which shows what the matching itself costs.
    const QString typed = QStringLiteral("tabua ipe");
    auto oursText = [&] {
        form.PnQtd->clear();
        QElapsedTimer t;
        t.start();
        form.EdPesquisa->setText(typed);
        form.BtnPes->click();
        untilComplete(list);
        const qint64 ns = t.nsecsElapsed();
        if (form.Grid->model()->rowCount() != dm.CdsPesqProd->recordCount() || form.PnQtd->text().isEmpty())
            qFatal("the grid does not hold the list");
        return ns;
    };
    oursText();
    const int textListed = dm.CdsPesqProd->recordCount();
    const QString textSql = dm.CdsPesqProd->commandText();
    const QString upperSql = ProductSearch::Statement(
        ProductSearch::StatusCondition(true), QString(),
        QStringLiteral(" AND ((UPPER(P.DESCRICAO) LIKE '%TABUA%IPE%') or (P.CODBARRAS='tabua ipe') or "
                       "(P.REFERENCIA='tabua ipe')  OR (UPPER(P.NOMECOMERCIAL) LIKE '%TABUA%IPE%'))"),
        form.Ordem);
    int textBareRows = 0, upperRows = 0;
    qint64 bestOursText = LLONG_MAX, bestBareText = LLONG_MAX, bestUpper = LLONG_MAX;
    for (int i = 0; i < 3; ++i) {
        bestBareText = qMin(bestBareText, native(textSql, &textBareRows, nullptr));
        bestUpper = qMin(bestUpper, bareOf(upperSql, &upperRows));
        bestOursText = qMin(bestOursText, oursText());
    }
    if (textBareRows != textListed)
        qFatal("text search row counts differ: %d against %d", textListed, textBareRows);
    printf("text search \"%s\" (%d listed): ours %.3f s, native bare loop %.3f s; upper-cased condition, QSqlQuery bare loop "
           "%.3f s (%d rows)\n",
           qPrintable(typed), textListed, Bench::seconds(bestOursText), Bench::seconds(bestBareText),
           Bench::seconds(bestUpper), upperRows);
    form.EdPesquisa->clear();
    ours(); // the full list again, for the paint below

    // 2. One screen of the grid, at 100,000 and at 1,000 rows.
    QApplication::processEvents();
    const qint64 paintBig = paintScreen(form);
    const int bigRows = form.Grid->model()->rowCount();
    form.Pesquisa(QStringLiteral(" AND P.CODPRODUTO < 101112"));
    untilComplete(list);
    QApplication::processEvents();
    const int smallRows = form.Grid->model()->rowCount();
    const qint64 paintSmall = paintScreen(form);
    printf("paint one screen: %.2f ms at %d rows, %.2f ms at %d rows\n", paintSmall / 1e6, smallRows, paintBig / 1e6,
           bigRows);

    // 3. A bulk change over 50,000 listed products against one direct UPDATE of the same rows.
    form.Pesquisa(QStringLiteral(" AND P.CODPRODUTO BETWEEN 100000 AND 155470"));
    untilComplete(list);
    const int bulkRows = dm.CdsPesqProd->recordCount();
    const QString range = QStringLiteral("CODEMPRESA=1 AND STATUS='A' AND (LIXEIRA IS NULL OR LIXEIRA='N') AND "
                                         "CODPRODUTO BETWEEN 100000 AND 155470");
    // Reading the rows first lets the engine collect the versions the previous run left, so
    // neither side pays for the other's garbage.
    auto visit = [&] {
        QSqlQuery q(dm.FDTalvero.database());
        if (!q.exec(QStringLiteral("SELECT COUNT(*) FROM PRODUTOS WHERE CODGRUPO > 0 AND ") + range))
            qFatal("%s", qPrintable(q.lastError().text()));
    };
    int group = 1;
    auto bulk = [&] {
        group = group % 8 + 1;
        visit();
        QElapsedTimer t;
        t.start();
        const QStringList codes = form.CodProdutosLista().split(QLatin1Char(','));
        const int changed = ProductCommands::ApplyBulkChange(*catalogue, ProductCommands::BulkChangeOf(ProductCommands::BulkField::Group), QString::number(group), codes);
        const qint64 ns = t.nsecsElapsed();
        if (changed != bulkRows)
            qFatal("bulk changed %d of %d", changed, bulkRows);
        return ns;
    };
    auto direct = [&] {
        group = group % 8 + 1;
        visit();
        QElapsedTimer t;
        t.start();
        QSqlDatabase d = dm.FDTalvero.database();
        d.transaction();
        QSqlQuery q(d);
        q.prepare(QStringLiteral("UPDATE PRODUTOS SET CODGRUPO = ? WHERE ") + range);
        q.addBindValue(QString::number(group));
        if (!q.exec())
            qFatal("%s", qPrintable(q.lastError().text()));
        const int changed = q.numRowsAffected();
        d.commit();
        const qint64 ns = t.nsecsElapsed();
        if (changed != bulkRows)
            qFatal("direct changed %d of %d", changed, bulkRows);
        return ns;
    };
    bulk();
    direct();
    qint64 bestBulk = LLONG_MAX, bestDirect = LLONG_MAX;
    for (int i = 0; i < 4; ++i) {
        bestDirect = qMin(bestDirect, direct());
        bestBulk = qMin(bestBulk, bulk());
    }
    printf("bulk change of %d listed products: ours %.3f s (chunks of %d), one direct UPDATE %.3f s\n", bulkRows,
           Bench::seconds(bestBulk), ProductCommands::BulkChunkSize, Bench::seconds(bestDirect));

    printf("text search ratio %.2f (against the upper-cased condition %.2f)\n", double(bestOursText) / double(bestBareText),
           double(bestOursText) / double(bestUpper));
    printf("search: first screen %.1f ms (engine first row %.1f ms), ratio %.2f (ours %.3f s, limit %.3f s), "
           "paint ratio %.2f, bulk ratio %.2f\n",
           bestFirst / 1e6, bestEngineFirst / 1e6, double(bestOurs) / double(bestLimit), Bench::seconds(bestOurs),
           Bench::seconds(bestLimit), double(paintBig) / double(paintSmall), double(bestBulk) / double(bestDirect));
    SetExeFolderForTesting(QString());
    return 0;
}
