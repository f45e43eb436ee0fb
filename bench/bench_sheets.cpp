// Spreadsheet exchange at scale:
//  - export of the full product list (100k products x 40 exported columns) through ExportProductList,
//    against raw libxlsxwriter writing the same cells in constant-memory mode, with the peak memory
//    the export adds on top of the list;
//  - update of 10,000 spreadsheet rows x 3 fields through SheetUpdateRun, against the same UPDATEs
//    run directly by prepared statements in one transaction.
#include "app/numericlocale.h"
#include "benchsupport.h"
#include "catalog/catalogue.h"
#include "app/uconsts.h"
#include "app/ufuncoescomuns.h"
#include "catalog/udm.h"
#include "catalog/exportprodutos.h"
#include "catalog/sheetreader.h"
#include "catalog/sheetupdate.h"
#include "testsupport.h"
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QSqlError>
#include <QSqlQuery>
#include <cstdio>
#include <xlsxwriter.h>

namespace {

long procStatusKb(const char *key)
{
    QFile f(QStringLiteral("/proc/self/status"));
    if (!f.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray &line : f.readAll().split('\n'))
        if (line.startsWith(key))
            return line.mid(int(strlen(key))).trimmed().split(' ').first().toLong();
    return 0;
}

// Starts a new peak: the kernel's high-water mark of resident memory goes back to the current size.
void resetPeak()
{
    QFile f(QStringLiteral("/proc/self/clear_refs"));
    if (f.open(QIODevice::WriteOnly))
        f.write("5");
}

// The same cells with nothing but libxlsxwriter and C formatting.
qint64 rawExport(ClientDataSet &list, const QString &path)
{
    QElapsedTimer t;
    t.start();
    lxw_workbook_options options = {};
    options.constant_memory = LXW_TRUE;
    const CNumericScope cNumbers; // the library writes numbers with printf
    lxw_workbook *wb = workbook_new_opt(QFile::encodeName(path).constData(), &options);
    lxw_worksheet *ws = workbook_add_worksheet(wb, "Produtos");
    const FieldDefs &fields = list.fields();
    std::vector<int> cols;
    std::vector<int> kind; // 0 text, 1 price, 2 real
    for (int i = 0; i < fields.size(); ++i)
        if (fields[i].exportMark) {
            cols.push_back(i);
            const bool price = fields[i].name.startsWith(QLatin1String("PRECO"));
            kind.push_back(isRealType(fields[i].type) ? (price ? 1 : 2) : 0);
        }
    for (size_t c = 0; c < cols.size(); ++c) {
        worksheet_set_column(ws, lxw_col_t(c), lxw_col_t(c), 20, nullptr);
        worksheet_write_string(ws, 0, lxw_col_t(c), fields[cols[c]].label().toUtf8().constData(), nullptr);
    }
    const RowStore &rows = list.rows();
    char buf[64];
    for (int r = 0; r < rows.rowCount(); ++r) {
        for (size_t c = 0; c < cols.size(); ++c) {
            const int fi = cols[c];
            if (rows.isNull(r, fi))
                continue;
            if (kind[c] == 1) {
                snprintf(buf, sizeof buf, "%.2f", rows.real(r, fi));
                worksheet_write_string(ws, lxw_row_t(r + 1), lxw_col_t(c), buf, nullptr);
            } else if (kind[c] == 2) {
                worksheet_write_number(ws, lxw_row_t(r + 1), lxw_col_t(c), rows.real(r, fi), nullptr);
            } else {
                worksheet_write_string(ws, lxw_row_t(r + 1), lxw_col_t(c), rows.text(r, fi).toUtf8().constData(), nullptr);
            }
        }
    }
    if (workbook_close(wb) != LXW_NO_ERROR)
        qFatal("raw export failed");
    return t.nsecsElapsed();
}

} // namespace

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    const int products = argc > 1 ? atoi(argv[1]) : 100000;
    const int updateRows = argc > 2 ? atoi(argv[2]) : 10000;
    if (4 * updateRows > products)
        qFatal("the update needs 4 x %d generated products", updateRows);
    const QString dir = Bench::dataFolder();
    const QString work = dir + QStringLiteral("/sheets");
    QDir().mkpath(work);
    const QString scale = Bench::scaleCatalogue(dir + QStringLiteral("/scale.fdb"), products);
    // Our own copy: the update writes to it, and an embedded database serves one process.
    const QString db = work + QStringLiteral("/sheets.fdb");
    QFile::remove(db);
    if (!QFile::copy(scale, db))
        qFatal("cannot copy %s", qPrintable(scale));
    RecordingMessages messages; // the run's boxes are recorded, never shown
    const std::unique_ptr<Catalogue> catalogue = Bench::openCatalogue(work, db);
    TDm &dm = catalogue->dm();

    // ---- export
    dm.CdsPesqProd->close();
    dm.CdsPesqProd->setCommandText(TDm::PesqProdSql);
    dm.CdsPesqProd->open();
    const int listed = dm.CdsPesqProd->recordCount();
    int exported = 0;
    for (const FieldDef &f : dm.CdsPesqProd->fields())
        exported += f.exportMark ? 1 : 0;
    const QString oursPath = work + QStringLiteral("/ours.xlsx");
    const QString rawPath = work + QStringLiteral("/raw.xlsx");
    const QLocale locale(QLocale::Portuguese, QLocale::Brazil);

    long peakKb = 0;
    qint64 bestOurs = LLONG_MAX, bestRaw = LLONG_MAX;
    // Best of three each, taking turns at going first: the machine is shared and noisy.
    for (int i = 0; i < 3; ++i) {
        if (i % 2 == 1)
            bestRaw = qMin(bestRaw, rawExport(*dm.CdsPesqProd, rawPath));
        const long baseKb = procStatusKb("VmRSS:");
        resetPeak();
        QElapsedTimer t;
        t.start();
        ExportProductList(*dm.CdsPesqProd, oursPath, nullptr, locale);
        bestOurs = qMin(bestOurs, t.nsecsElapsed());
        peakKb = qMax(peakKb, procStatusKb("VmHWM:") - baseKb);
        if (i % 2 == 0)
            bestRaw = qMin(bestRaw, rawExport(*dm.CdsPesqProd, rawPath));
    }
    const SheetData check = ReadFirstSheet(oursPath);
    if (check.rowCount() != listed + 1 || check.columnCount() != exported)
        qFatal("export has %d rows x %d columns", check.rowCount(), check.columnCount());
    printf("export: %d products x %d columns; ours %.2f s, raw libxlsxwriter %.2f s; peak beyond the list %.1f MB; "
           "file %.1f MB\n",
           listed, exported, Bench::seconds(bestOurs), Bench::seconds(bestRaw), peakKb / 1024.0,
           QFileInfo(oursPath).size() / 1048576.0);
    dm.CdsPesqProd->close();

    // ---- update: a sheet of reference, cost, sale price and commission for products 100000..
    const QString sheetPath = work + QStringLiteral("/precos.xlsx");
    // Each measured run updates products no other run touched, so that none pays for the record
    // versions another one left behind.
    auto writeSheet = [&](int first, double factor) {
        const CNumericScope cNumbers; // the library writes numbers with printf
        lxw_workbook *wb = workbook_new(QFile::encodeName(sheetPath).constData());
        lxw_worksheet *ws = workbook_add_worksheet(wb, nullptr);
        for (int r = 0; r < updateRows; ++r) {
            const int code = first + r;
            worksheet_write_string(ws, lxw_row_t(r), 0, QStringLiteral("SC%1").arg(code, 7, 10, QLatin1Char('0')).toUtf8().constData(), nullptr);
            worksheet_write_number(ws, lxw_row_t(r), 1, (10 + r % 500) * factor, nullptr);
            worksheet_write_number(ws, lxw_row_t(r), 2, (20 + r % 700) * factor, nullptr);
            worksheet_write_number(ws, lxw_row_t(r), 3, double(r % 7), nullptr);
        }
        workbook_close(wb);
    };
    SheetUpdateOptions o;
    o.firstRow = 1;
    o.lastRow = updateRows;
    o.findBy = SheetFindBy::Reference;
    o.idColumn = 1;
    o.locale = locale;
    o.fields[FieldCusto] = {true, QStringLiteral("2")};
    o.fields[FieldVenda] = {true, QStringLiteral("3")};
    o.fields[FieldComissao] = {true, QStringLiteral("4")};

    qint64 bestRun = LLONG_MAX, bestDirect = LLONG_MAX, readNs = 0;
    for (int i = 0; i < 2; ++i) {
        writeSheet(100000 + 2 * i * updateRows, 1.0 + i * 0.5);
        QElapsedTimer t;
        t.start();
        const SheetData sheet = ReadFirstSheet(sheetPath);
        readNs = t.nsecsElapsed();
        t.restart();
        const SheetUpdateResult result = SheetUpdateRun(*catalogue, sheet, o).run(false);
        bestRun = qMin(bestRun, t.nsecsElapsed());
        if (result.failed() || result.alterados != updateRows)
            qFatal("update: %d rows, %s", result.alterados, qPrintable(result.error));

        // The same UPDATEs, prepared once, in one transaction.
        t.restart();
        QSqlDatabase sql = dm.FDTalvero.database();
        sql.transaction();
        QSqlQuery qc(sql), qv(sql), qm(sql);
        qc.prepare(QStringLiteral("UPDATE PRODUTOS SET PRECOCUSTO=? WHERE CODPRODUTO=?"));
        qv.prepare(QStringLiteral("UPDATE PRODUTOS SET PRECOVENDA=? WHERE CODPRODUTO=?"));
        qm.prepare(QStringLiteral("UPDATE PRODUTOS SET COMISSAO=? WHERE CODPRODUTO=?"));
        const double factor = 1.25 + i;
        for (int r = 0; r < updateRows; ++r) {
            const int code = 100000 + (2 * i + 1) * updateRows + r;
            const double values[] = {(10 + r % 500) * factor, (20 + r % 700) * factor, double(r % 7)};
            QSqlQuery *qs[] = {&qc, &qv, &qm};
            for (int k = 0; k < 3; ++k) {
                qs[k]->addBindValue(values[k]);
                qs[k]->addBindValue(code);
                if (!qs[k]->exec())
                    qFatal("direct update: %s", qPrintable(qs[k]->lastError().text()));
            }
        }
        sql.commit();
        bestDirect = qMin(bestDirect, t.nsecsElapsed());
    }
    printf("update: %d rows x 3 fields; ours %.2f s (reading the .xlsx %.2f s more), direct UPDATEs %.2f s\n",
           updateRows, Bench::seconds(bestRun), Bench::seconds(readNs), Bench::seconds(bestDirect));
    printf("sheets: export ratio %.2f (ours %.2f s, limit %.2f s), peak %.0f MB, update ratio %.2f\n",
           double(bestOurs) / double(bestRaw), Bench::seconds(bestOurs), Bench::seconds(bestRaw), peakKb / 1024.0,
           double(bestRun) / double(bestDirect));
    SetExeFolderForTesting(QString());
    return 0;
}
