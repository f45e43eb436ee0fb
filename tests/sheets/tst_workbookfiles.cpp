// Every workbook the program writes, read back by a strict reader of the format (openpyxl), in whatever
// locale this test runs under: the numbers in the file are the catalogue's, never written with the
// user's decimal comma.
#include "catalog/udm.h"
#include "catalog/exportprodutos.h"
#include "sheets/exportinteractive.h"
#include "testsupport.h"
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QTemporaryDir>
#include <QtTest>
#include <cmath>

namespace {

void exec(TDm *dm, const QString &sql)
{
    dm->CdsExec->close();
    dm->CdsExec->setCommandText(sql);
    dm->CdsExec->execute();
}

const QString kWhere = QStringLiteral("P.CODPRODUTO IN (40, 41, 42)");

void openList(TDm *dm)
{
    dm->CdsPesqProd->close();
    dm->CdsPesqProd->setCommandText(TDm::PesqProdSql + QStringLiteral(" WHERE ") + kWhere
                                    + QStringLiteral(" ORDER BY P.CODPRODUTO"));
    dm->CdsPesqProd->open();
}

// Values with at most three decimals, so the export's rounding keeps them as stored.
void setNumbers(TDm *dm)
{
    exec(dm, QStringLiteral("UPDATE PRODUTOS SET MARKUP=1.5, CONSUMOMATPRIMA=0.015, FATORCONVERSAO=2.25 WHERE CODPRODUTO=40"));
    exec(dm, QStringLiteral("UPDATE PRODUTOS SET MARKUP=35.125, CONSUMOMATPRIMA=1.5, CODPRODMATERIAPRIMA=15 WHERE CODPRODUTO=41"));
}

// The workbook as the strict reader sees it; `error` when it refuses the file.
QJsonObject readStrictly(const QString &path)
{
    QProcess p;
    p.start(QStringLiteral("/usr/bin/python3"), {QStringLiteral(VERKO_SOURCE_DIR "/tests/tools/strict_xlsx.py"), path});
    if (!p.waitForFinished(60000) || p.exitCode() != 0)
        return {{QStringLiteral("error"), QStringLiteral("the reader failed: ") + QString::fromUtf8(p.readAllStandardError())}};
    return QJsonDocument::fromJson(p.readAllStandardOutput()).object();
}

// Every number in the sheet's cells, column widths and margins was read as a number.
void checkLayoutNumbers(const QJsonObject &sheet)
{
    const QJsonObject widths = sheet.value(QStringLiteral("widths")).toObject();
    QVERIFY(!widths.isEmpty());
    for (auto w = widths.begin(); w != widths.end(); ++w)
        QVERIFY2(w.value().isDouble() && w.value().toDouble() >= 8, qPrintable(w.key()));
    for (const QJsonValue m : sheet.value(QStringLiteral("margins")).toArray())
        QVERIFY(m.isDouble() && m.toDouble() > 0 && m.toDouble() < 2);
}

// The product list's numeric cells equal the catalogue's values of the same products, read by the list's
// own SQL through a plain query.
void checkProductNumbers(TDm *dm, const QString &path, int atLeast)
{
    const QJsonObject book = readStrictly(path);
    QVERIFY2(!book.contains(QStringLiteral("error")), qPrintable(book.value(QStringLiteral("error")).toString()));
    const QJsonObject sheet = book.value(QStringLiteral("sheets")).toArray().first().toObject();
    checkLayoutNumbers(sheet);

    QSqlQuery q(dm->FDTalvero.database());
    QVERIFY(q.exec(TDm::PesqProdSql));
    QMap<QString, QSqlRecord> stored;
    while (q.next())
        stored.insert(q.value(QStringLiteral("CODPRODUTO")).toString(), q.record());

    QMap<int, QString> headers;
    QMap<int, QString> codeOfRow;
    const QJsonArray cells = sheet.value(QStringLiteral("cells")).toArray();
    for (const QJsonValue v : cells) {
        const QJsonArray c = v.toArray();
        if (c[0].toInt() == 1)
            headers[c[1].toInt()] = c[3].toString();
    }
    QVERIFY(headers.size() >= 30);
    for (const QJsonValue v : cells) {
        const QJsonArray c = v.toArray();
        if (headers.value(c[1].toInt()) == QLatin1String("CODPRODUTO") && c[0].toInt() > 1)
            codeOfRow[c[0].toInt()] = c[3].toVariant().toString();
    }
    int numbers = 0, fractions = 0;
    for (const QJsonValue v : cells) {
        const QJsonArray c = v.toArray();
        const int row = c[0].toInt();
        if (row == 1 || c[2].toString() != QLatin1String("n"))
            continue;
        const QString header = headers.value(c[1].toInt());
        QVERIFY2(stored.contains(codeOfRow.value(row)), qPrintable(QStringLiteral("row %1").arg(row)));
        const QSqlRecord &r = stored[codeOfRow.value(row)];
        QVERIFY2(r.indexOf(header) >= 0, qPrintable(header));
        const double expected = std::round(r.value(header).toDouble() * 1000) / 1000;
        QVERIFY2(std::fabs(c[3].toDouble() - expected) < 1e-9,
                 qPrintable(QStringLiteral("%1 of product %2: %3 in the file, %4 stored")
                                .arg(header, codeOfRow.value(row)).arg(c[3].toDouble()).arg(r.value(header).toString())));
        ++numbers;
        fractions += expected != std::floor(expected);
    }
    QVERIFY2(numbers >= atLeast && fractions >= 3, qPrintable(QStringLiteral("%1 numbers, %2 fractions").arg(numbers).arg(fractions)));
}

} // namespace

class TestWorkbookFiles : public QObject
{
    Q_OBJECT
private slots:
    void cleanup()
    {
        SheetExportHooks::chooseSaveFile = nullptr;
        SheetExportHooks::openWithDesktop = true;
    }

    void productListExport()
    {
        TestEnvironment env(true);
        setNumbers(env.dm());
        openList(env.dm());
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("lista.xlsx"));
        ExportProductList(*env.dm()->CdsPesqProd, path);
        checkProductNumbers(env.dm(), path, 9);
    }

    void productListExportFromTheWindow()
    {
        TestEnvironment env(true);
        setNumbers(env.dm());
        openList(env.dm());
        QTemporaryDir dir;
        SheetExportHooks::chooseSaveFile = [&](QWidget *) { return dir.filePath(QStringLiteral("Produtos.xlsx")); };
        SheetExportHooks::openWithDesktop = false;
        ExportProductListInteractive(env.catalogue(), nullptr);
        QVERIFY2(env.messages.errors.isEmpty(), qPrintable(env.messages.errors.join(QLatin1Char('\n'))));
        checkProductNumbers(env.dm(), dir.filePath(QStringLiteral("Produtos.xlsx")), 9);
    }

    // The batch tool is its own process: what its start-up does about the locale counts here. It
    // exports every active product.
    void productListExportByTheBatchTool()
    {
        TestEnvironment env(true);
        setNumbers(env.dm());
        const QString tool = env.folder() + QStringLiteral("/produtosverko-batch");
        QVERIFY(QFile::copy(QStringLiteral(VERKO_BINARY_DIR "/produtosverko-batch"), tool));
        const QString path = env.folder() + QStringLiteral("/lote.xlsx");
        env.dm()->FDTalvero.close(); // one process per database file in embedded mode
        QProcess p;
        p.start(tool, {QStringLiteral("exportar"), path});
        QVERIFY(p.waitForFinished(120000));
        QVERIFY2(p.exitCode() == 0, qPrintable(QString::fromUtf8(p.readAllStandardError())));
        checkProductNumbers(env.dm(), path, 100);
    }

    // The preview of a spreadsheet run and the journal's export write text tables.
    void textTable()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("tabela.xlsx"));
        WriteTableXlsx(path, QStringLiteral("Simulação"), {QStringLiteral("Linha"), QStringLiteral("Valor")},
                       {{QStringLiteral("2"), QStringLiteral("1,5")}, {QStringLiteral("3"), QStringLiteral("IPÊ")}},
                       {8, 20});
        const QJsonObject book = readStrictly(path);
        QVERIFY2(!book.contains(QStringLiteral("error")), qPrintable(book.value(QStringLiteral("error")).toString()));
        const QJsonObject sheet = book.value(QStringLiteral("sheets")).toArray().first().toObject();
        QCOMPARE(sheet.value(QStringLiteral("title")).toString(), QStringLiteral("Simulação"));
        checkLayoutNumbers(sheet);
        QStringList texts;
        for (const QJsonValue v : sheet.value(QStringLiteral("cells")).toArray())
            texts << v.toArray()[3].toVariant().toString();
        QCOMPARE(texts, (QStringList{"Linha", "Valor", "2", "1,5", "3", "IPÊ"}));
    }
};

QTEST_MAIN(TestWorkbookFiles)
#include "tst_workbookfiles.moc"
