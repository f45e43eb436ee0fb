// The spreadsheet readers on files saved by a real spreadsheet application, and on damaged files.
#include "sheets/sheetreader.h"
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

namespace {
QString fixture(const QString &name)
{
    return QStringLiteral(VERKO_SOURCE_DIR "/tests/fixtures/") + name;
}
const QLocale ptBR(QLocale::Portuguese, QLocale::Brazil);
const QLocale enUS(QLocale::English, QLocale::UnitedStates);
}

class TestSheetReaders : public QObject
{
    Q_OBJECT
private slots:
    void workbooks_data()
    {
        QTest::addColumn<QString>("file");
        QTest::newRow("xlsx") << QStringLiteral("planilha.xlsx");
        QTest::newRow("xls") << QStringLiteral("planilha.xls");
    }
    // The same sheet saved as .xlsx and .xls reads the same, cell by cell.
    void workbooks()
    {
        QFETCH(QString, file);
        const SheetData s = ReadFirstSheet(fixture(file));
        QCOMPARE(s.rowCount(), 6);
        QCOMPARE(s.columnCount(), 8);
        struct Case
        {
            int row, col;
            const char *pt, *en;
        };
        const Case cases[] = {
            {1, 1, "Referencia", "Referencia"},
            {2, 1, "MD00012", "MD00012"},
            {2, 2, "12,5", "12.5"},
            {3, 2, "1234,5", "1234.5"},           // no grouping, as a cell converted to text
            {2, 5, "Pinus tratado ação", "Pinus tratado ação"},
            {3, 1, "  MD00013 ", "  MD00013 "},   // blanks kept: the run trims them
            {4, 1, "", ""},                       // empty cell
            {4, 2, "0", "0"},
            {3, 4, "", ""},
            {5, 1, "", ""},                       // empty row
            {6, 1, "15", "15"},                   // whole number without decimals
            {6, 2, "15", "15"},                   // the text "15"
            {6, 3, "", ""},                       // gap of a sparse row
            {6, 8, "-0,0625", "-0.0625"},
            {2, 4, "15/03/2026", "3/15/26"},      // a date in the short date format
            {40, 40, "", ""},                     // far outside the sheet
        };
        for (const Case &c : cases) {
            QCOMPARE(s.cellText(c.row, c.col, ptBR), QString::fromUtf8(c.pt));
            QCOMPARE(s.cellText(c.row, c.col, enUS), QString::fromUtf8(c.en));
        }
        QCOMPARE(s.cell(2, 2).kind, SheetCell::Kind::Number);
        QCOMPARE(s.cell(2, 4).kind, SheetCell::Kind::Date);
        QCOMPARE(s.cell(2, 4).when.date(), QDate(2026, 3, 15));
        // Only the first worksheet is read: "nao ler" stands on the second one.
        for (int r = 1; r <= s.rowCount(); ++r)
            for (int c = 1; c <= s.columnCount(); ++c)
                QVERIFY(s.cellText(r, c) != QLatin1String("nao ler"));
    }

    void booleans()
    {
        // .xlsx keeps the boolean type; .xls (BIFF) hands it over as a number.
        const SheetData x = ReadFirstSheet(fixture(QStringLiteral("planilha.xlsx")));
        QCOMPARE(x.cell(2, 3).kind, SheetCell::Kind::Boolean);
        QCOMPARE(x.cellText(2, 3), QStringLiteral("True"));
        QCOMPARE(x.cellText(3, 3), QStringLiteral("False"));
        const SheetData b = ReadFirstSheet(fixture(QStringLiteral("planilha.xls")));
        QVERIFY(!b.cellText(2, 3).isEmpty());
        QVERIFY(b.cellText(2, 3) != b.cellText(3, 3));
    }

    void csvWithSemicolonsQuotesAndBom()
    {
        const SheetData s = ReadFirstSheet(fixture(QStringLiteral("planilha_ponto_virgula.csv")));
        QCOMPARE(s.cellText(1, 1), QStringLiteral("Referencia")); // the byte-order mark is not part of the text
        QCOMPARE(s.cellText(2, 1), QStringLiteral("MD00012"));
        QCOMPARE(s.cellText(2, 2), QStringLiteral("12,5"));
        QCOMPARE(s.cellText(2, 3), QStringLiteral("texto com ; e \"aspas\""));
        QCOMPARE(s.cellText(3, 1), QStringLiteral("  MD00013 "));
        QCOMPARE(s.cellText(3, 3), QString());
        QCOMPARE(s.cellText(4, 1), QString());
        QCOMPARE(s.cellText(4, 2), QStringLiteral("0"));
        QCOMPARE(s.cellText(4, 3), QStringLiteral("duas\nlinhas"));
        QCOMPARE(s.rowCount(), 4);
    }

    void csvWithCommasWithoutBom()
    {
        const SheetData s = ReadFirstSheet(fixture(QStringLiteral("planilha_virgula.csv")));
        QCOMPARE(s.cellText(2, 1), QStringLiteral("MD00012"));
        QCOMPARE(s.cellText(2, 2), QStringLiteral("12.5"));
        QCOMPARE(s.columnCount(), 2);
    }

    void badFilesGiveMessagesNamingThem_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QByteArray>("content");
        QFile damaged(fixture(QStringLiteral("danificada.xlsx")));
        QVERIFY(damaged.open(QIODevice::ReadOnly));
        QTest::newRow("truncated xlsx") << QStringLiteral("cortada.xlsx") << damaged.readAll();
        QTest::newRow("zip without workbook") << QStringLiteral("vazia.xlsx")
                                              << QByteArray::fromBase64("UEsFBgAAAAAAAAAAAAAAAAAAAAAAAA==");
        QTest::newRow("garbage xls") << QStringLiteral("lixo.xls")
                                     << QByteArray("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1garbage", 15);
        QTest::newRow("text named xlsx") << QStringLiteral("texto.xlsx") << QByteArray("not a workbook");
        QTest::newRow("unsupported") << QStringLiteral("foto.png") << QByteArray("\x89PNG\r\n\x1a\n", 8);
        QTest::newRow("open quote csv") << QStringLiteral("aberta.csv") << QByteArray("a;\"b\n");
        QTest::newRow("missing") << QStringLiteral("nao_existe.xlsx") << QByteArray();
    }
    void badFilesGiveMessagesNamingThem()
    {
        QFETCH(QString, name);
        QFETCH(QByteArray, content);
        QTemporaryDir dir;
        const QString path = dir.filePath(name);
        if (!content.isEmpty()) {
            QFile f(path);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write(content);
        }
        try {
            ReadFirstSheet(path);
            QFAIL("no error");
        } catch (const SheetError &e) {
            QVERIFY2(e.message().contains(name), qPrintable(e.message()));
        }
    }
};

QTEST_GUILESS_MAIN(TestSheetReaders)
#include "tst_sheetreaders.moc"
