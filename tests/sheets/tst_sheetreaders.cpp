// The spreadsheet readers on files saved by a real spreadsheet application, and on damaged files.
#include "app/numericlocale.h"
#include "catalog/sheetreader.h"
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>
#include <atomic>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <unzip.h>
#include <xlsxwriter.h>
#include <zip.h>

namespace {
// VERKO_SOURCE_DIR has to be a string literal, since it is joined to the next literal at compile
// time. The resulting path does not depend on the directory the test is started from.
QString fixture(const QString &name)
{
    return QStringLiteral(VERKO_SOURCE_DIR "/tests/fixtures/") + name;
}
// The two locales use opposite decimal separators, so 12.5 reads as "12,5" under ptBR and "12.5"
// under enUS. Passing them explicitly keeps the expected texts independent of the machine's own
// locale.
const QLocale ptBR(QLocale::Portuguese, QLocale::Brazil);
const QLocale enUS(QLocale::English, QLocale::UnitedStates);

using Parts = QList<QPair<QString, QByteArray>>;

// A zip archive of `parts`, each compressed; `chunks` adds an entry written piece by piece.
bool writeZip(const QString &path, const Parts &parts,
              const std::function<bool(zipFile)> &more = {})
{
    // APPEND_STATUS_CREATE starts a new archive and replaces a file already at that path.
    zipFile zf = zipOpen64(QFile::encodeName(path).constData(), APPEND_STATUS_CREATE);
    if (!zf)
        return false;
    for (const auto &p : parts) {
        zip_fileinfo info = {};
        if (zipOpenNewFileInZip64(zf, p.first.toUtf8().constData(), &info, nullptr, 0, nullptr, 0, nullptr, Z_DEFLATED, 6, 0) != ZIP_OK
            || zipWriteInFileInZip(zf, p.second.constData(), unsigned(p.second.size())) != ZIP_OK
            || zipCloseFileInZip(zf) != ZIP_OK)
            return false;
    }
    // `more` runs while the archive is still open, after the last of `parts`, because zipClose
    // writes the central directory and nothing can be added later. Its result is kept aside so
    // that the archive is closed even when it fails.
    const bool ok = !more || more(zf);
    return zipClose(zf, nullptr) == ZIP_OK && ok;
}

// It declares no part types at all, and the script workbooks below are still expected to read. The
// reader therefore has to find the sheet through the relationships.
const QByteArray kContentTypes = "<?xml version=\"1.0\"?><Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\"/>";

// `extra` lands after the sheet list, which is where a calcPr element belongs. The sheet's r:id
// "rId1" must match the Id in relsXml, or the workbook points at no part.
QByteArray workbookXml(const QByteArray &extra = {})
{
    return "<?xml version=\"1.0\"?><workbook xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\" "
           "xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\">"
           "<sheets><sheet name=\"Planilha1\" sheetId=\"1\" r:id=\"rId1\"/></sheets>" + extra + "</workbook>";
}

// A relative target is resolved against the folder of workbook.xml, so the default means
// xl/worksheets/sheet1.xml. One with a leading slash starts at the package root. The tests pass
// other targets to point the first sheet at a wrong part.
QByteArray relsXml(const QByteArray &sheetTarget = "worksheets/sheet1.xml")
{
    return "<?xml version=\"1.0\"?><Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
           "<Relationship Id=\"rId1\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/worksheet\" Target=\""
           + sheetTarget + "\"/>"
           "<Relationship Id=\"rId2\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/sharedStrings\" "
           "Target=\"sharedStrings.xml\"/></Relationships>";
}

// `rows` goes in unescaped and unchecked, which lets the tests plant bad references and values in
// otherwise well-formed XML.
QByteArray sheetXml(const QByteArray &rows)
{
    return "<?xml version=\"1.0\"?><worksheet xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\">"
           "<sheetData>" + rows + "</sheetData></worksheet>";
}

// A workbook as a script writes it: two shared strings, the given rows.
Parts workbookParts(const QByteArray &rows, const QByteArray &workbookExtra = {}, const QByteArray &sheetTarget = "worksheets/sheet1.xml")
{
    // The sheet must stay the last part: expansionBomb drops it with removeLast and writes its
    // own. The shared strings have indexes 0 (MD00001) and 1 (Pinus), so 2 is the first index that
    // does not exist.
    return {{QStringLiteral("[Content_Types].xml"), kContentTypes},
            {QStringLiteral("xl/workbook.xml"), workbookXml(workbookExtra)},
            {QStringLiteral("xl/_rels/workbook.xml.rels"), relsXml(sheetTarget)},
            {QStringLiteral("xl/sharedStrings.xml"),
             "<?xml version=\"1.0\"?><sst xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\">"
             "<si><t>MD00001</t></si><si><t>Pinus</t></si></sst>"},
            {QStringLiteral("xl/worksheets/sheet1.xml"), sheetXml(rows)}};
}

// A workbook as it is left after the user formatted the columns far down and noted a check under
// the prices: its used range (A1:C300) runs well past the 25 products.
bool writeFormattedWorkbook(const QString &path)
{
    // It has to live until the function returns, because the file is only produced in
    // workbook_close. With a comma as decimal separator, 1.5 would be written as 1,5, which is not
    // a valid number in the XML.
    const CNumericScope cNumbers; // the library writes numbers with printf
    lxw_workbook *wb = workbook_new(QFile::encodeName(path).constData());
    if (!wb)
        return false;
    lxw_worksheet *ws = workbook_add_worksheet(wb, "Preços maio");
    lxw_format *shaded = workbook_add_format(wb);
    format_set_bg_color(shaded, LXW_COLOR_YELLOW);
    worksheet_write_string(ws, 0, 0, "Referencia", nullptr);
    worksheet_write_string(ws, 0, 1, "Preco", nullptr);
    // The library counts rows from 0 and the reader from 1: r = 1 to 25 fills sheet rows 2 to 26,
    // with MD00001 to MD00025 in column A. That is why the last row expected for column 1 is 26.
    for (int r = 1; r <= 25; ++r) {
        worksheet_write_string(ws, lxw_row_t(r), 0, QStringLiteral("MD%1").arg(r, 5, 10, QLatin1Char('0')).toUtf8().constData(), nullptr);
        worksheet_write_number(ws, lxw_row_t(r), 1, r * 1.5, nullptr);
    }
    // These cells carry a format and no value, in sheet rows 27 to 300. They stretch the used
    // range without counting as content, so column 3, which holds nothing else, is expected to end
    // at 0.
    for (int r = 26; r < 300; ++r)
        for (lxw_col_t c = 0; c < 3; ++c)
            worksheet_write_blank(ws, lxw_row_t(r), c, shaded);
    // This replaces the blank cell at A28, so it must come after the loop. A formula whose result
    // is empty text does not count as a value either: column 1 still ends at row 26.
    worksheet_write_formula_str(ws, 27, 0, "=IF(B28=\"\",\"\",\"x\")", nullptr, ""); // gives empty text
    // Zero-based row 39 and column 1 are cell B40, the last real value of the sheet. It gives the
    // expected row count of 40 instead of 300.
    worksheet_write_string(ws, 39, 1, "conferido", nullptr);
    // workbook_close writes the file and also frees the workbook with its sheet and format, so
    // none of these pointers may be used afterwards.
    return workbook_close(wb) == LXW_NO_ERROR;
}

// Linux gives ru_maxrss in KiB, so the division yields MiB. It is the highest value the process
// has reached and never goes down, so a difference between two calls shows only growth beyond the
// earlier peak.
long peakRssMb()
{
    rusage u = {};
    getrusage(RUSAGE_SELF, &u);
    return u.ru_maxrss / 1024;
}
}

// Qt Test runs each private slot as a test. A slot named like another plus "_data" fills a table
// first, and the test then runs once per row, fetching the columns by name with QFETCH. Column
// names and types must agree in both places.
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
        // The eighth column is there only because of the value in row 6, column 8. The gap before
        // it still counts towards the width.
        QCOMPARE(s.columnCount(), 8);
        struct Case
        {
            // Rows and columns count from 1, as in the reader. The two texts are what the cell
            // gives under ptBR and under enUS.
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
            // The expected texts are UTF-8 literals with accented letters such as "ação", so they
            // are converted explicitly before the comparison.
            QCOMPARE(s.cellText(c.row, c.col, ptBR), QString::fromUtf8(c.pt));
            QCOMPARE(s.cellText(c.row, c.col, enUS), QString::fromUtf8(c.en));
        }
        // The text alone would not show that a number or a date had been turned into a string on
        // reading, so the kind is checked as well.
        QCOMPARE(s.cell(2, 2).kind, SheetCell::Kind::Number);
        QCOMPARE(s.cell(2, 4).kind, SheetCell::Kind::Date);
        QCOMPARE(s.cell(2, 4).when.date(), QDate(2026, 3, 15));
        // Only the first worksheet is read: "nao ler" stands on the second one.
        for (int r = 1; r <= s.rowCount(); ++r)
            for (int c = 1; c <= s.columnCount(); ++c)
                QVERIFY(s.cellText(r, c) != QLatin1String("nao ler"));
    }

    // How far each column really goes, and the sheet's name, whatever else the file holds below;
    // the same whether or not the cells are kept.
    void lastRowWithAValue_data()
    {
        QTest::addColumn<QString>("file"); // a fixture, or a file the test writes
        QTest::addColumn<QString>("sheet");
        QTest::addColumn<int>("rows");
        QTest::addColumn<QList<int>>("lastRows"); // columns 1, 2, 3...
        // Entry i of the list belongs to column i + 1. Columns 6 and 7 hold no value and give 0,
        // although column 8 reaches row 6. The ninth entry lies past the sheet's 8 columns and
        // must give 0 too.
        QTest::newRow("xlsx saved by an application") << fixture(QStringLiteral("planilha.xlsx")) << "Produtos" << 6
                                                       << QList<int>{6, 6, 3, 2, 4, 0, 0, 6, 0};
        QTest::newRow("xls saved by an application") << fixture(QStringLiteral("planilha.xls")) << "Produtos" << 6
                                                      << QList<int>{6, 6, 3, 2, 4, 0, 0, 6, 0};
        QTest::newRow("xlsx formatted far down") << "formatada.xlsx" << "Preços maio" << 40 << QList<int>{26, 40, 0};
        // Rows 7 and 8 of the text hold only separators and do not count, so the size is 6, from
        // "conferido". Column 1 ends at MD2 in row 3, and the empty third column gives 0. A CSV
        // has no sheet name, so the file name without its suffix stands in.
        QTest::newRow("csv with trailing separators") << "precos.csv" << "precos" << 6 << QList<int>{3, 6, 0};
    }
    void lastRowWithAValue()
    {
        QFETCH(QString, file);
        QFETCH(QString, sheet);
        QFETCH(int, rows);
        QFETCH(QList<int>, lastRows);
        QTemporaryDir dir;
        // The bare names in the table mark files to be made here. `file` then becomes the full
        // path in the temporary folder, while the fixture rows already hold a complete path.
        if (file == QLatin1String("formatada.xlsx")) {
            file = dir.filePath(file);
            QVERIFY(writeFormattedWorkbook(file));
        } else if (file == QLatin1String("precos.csv")) {
            file = dir.filePath(file);
            QFile f(file);
            QVERIFY(f.open(QIODevice::WriteOnly));
            // `f` is closed at the end of this block, which puts the buffered bytes on disk before
            // ReadFirstSheet opens the same path.
            f.write("Referencia;Preco;\r\nMD1;1;\r\nMD2;2;\r\n;;\r\n;;\r\n;conferido;\r\n;;\r\n;;\r\n");
        }
        SheetReadOptions sizeOnly;
        // With rows counted from 1, a last row of 0 asks for no cells at all.
        sizeOnly.lastRow = 0;
        SheetReadOptions oneColumn;
        oneColumn.columns = {1};
        // Names, sizes and last rows must come out equal with everything kept, with nothing kept
        // and with one column kept. They have to be gathered while reading, not worked out from
        // the stored cells.
        for (const SheetReadOptions &what : {SheetReadOptions(), sizeOnly, oneColumn}) {
            const SheetData s = ReadFirstSheet(file, what);
            QCOMPARE(s.sheetName(), sheet);
            QCOMPARE(s.rowCount(), rows);
            for (int c = 1; c <= lastRows.size(); ++c)
                QCOMPARE(s.lastRowIn(c), lastRows[c - 1]);
            // Column numbers outside 1 to kSheetMaxColumns are answered with 0, so callers need
            // not check the range first.
            QCOMPARE(s.lastRowIn(0), 0);
            QCOMPARE(s.lastRowIn(kSheetMaxColumns + 1), 0);
        }
    }

    void booleans()
    {
        // .xlsx keeps the boolean type; .xls (BIFF) hands it over as a number.
        const SheetData x = ReadFirstSheet(fixture(QStringLiteral("planilha.xlsx")));
        QCOMPARE(x.cell(2, 3).kind, SheetCell::Kind::Boolean);
        QCOMPARE(x.cellText(2, 3), QStringLiteral("True"));
        QCOMPARE(x.cellText(3, 3), QStringLiteral("False"));
        const SheetData b = ReadFirstSheet(fixture(QStringLiteral("planilha.xls")));
        // The exact text is left open for .xls. It is enough that the true cell is not empty and
        // reads differently from the false one.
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
        // An empty field and a cell that was never stored both read as empty text.
        QCOMPARE(s.cellText(3, 3), QString());
        QCOMPARE(s.cellText(4, 1), QString());
        QCOMPARE(s.cellText(4, 2), QStringLiteral("0"));
        // A line break inside quotes belongs to the field and does not start a row, so row 4 is
        // still the last one in the count below.
        QCOMPARE(s.cellText(4, 3), QStringLiteral("duas\nlinhas"));
        QCOMPARE(s.rowCount(), 4);
    }

    // The CSV reader works through the file in pieces of 1 MiB: a line end or a doubled quote
    // split between two pieces reads as one.
    void csvAcrossPieces_data()
    {
        QTest::addColumn<QByteArray>("content");
        const int piece = 1 << 20;
        const QByteArray head = "A;B\r\n";
        // The header takes 5 bytes and the filler piece - 6, so piece - 1 bytes come before the
        // line end. The '\r' is then the last byte of the first piece and '\n' the first of the
        // second. Changing `head` is fine, as its size is subtracted.
        QByteArray crlf = head + QByteArray(piece - 1 - head.size(), 'x');
        crlf += "\r\nC;\"d\"\"e\"\n"; // '\r' ends the first piece
        // Seven bytes of the tail, \r \n C ; " d ", must fit before the boundary, hence piece - 7.
        // The second quote of the pair then opens the next piece. If the tail changes, the 7 has
        // to change with it.
        QByteArray quotes = head + QByteArray(piece - 7 - head.size(), 'x') + "\r\nC;\"d\"\"e\"\n";
        QTest::newRow("line end split") << crlf;
        QTest::newRow("doubled quote split") << quotes; // the first '"' of "" ends the first piece
    }
    void csvAcrossPieces()
    {
        QFETCH(QByteArray, content);
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("grande.csv"));
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(content);
        // `f` lives until the end of the test, so without this call the end of the content could
        // still sit in its buffer when the reader opens the file.
        f.close();
        const SheetData s = ReadFirstSheet(path);
        // A split "\r\n" taken for two line ends would add an empty row, giving 4 rows and moving
        // C out of row 3.
        QCOMPARE(s.rowCount(), 3);
        QCOMPARE(s.cellText(3, 1), QStringLiteral("C"));
        QCOMPARE(s.cellText(3, 2), QStringLiteral("d\"e"));
        // The search starts at 5 to pass over the header and its own '\r'. The result is the
        // length of the filler: 1048570 characters in the first case and 1048564 in the second, so
        // none may be lost or doubled at the boundary.
        QCOMPARE(s.cellText(2, 1).size(), content.indexOf('\r', 5) - 5);
    }

    void csvWithCommasWithoutBom()
    {
        const SheetData s = ReadFirstSheet(fixture(QStringLiteral("planilha_virgula.csv")));
        QCOMPARE(s.cellText(2, 1), QStringLiteral("MD00012"));
        // Both CSV tests read with the same default locale, yet one expects "12,5" and this one
        // "12.5". A CSV field is given back as written, not parsed and formatted again.
        QCOMPARE(s.cellText(2, 2), QStringLiteral("12.5"));
        QCOMPARE(s.columnCount(), 2);
    }

    // ----- hostile and script-written workbooks

    void scriptWorkbooks_data()
    {
        QTest::addColumn<QByteArray>("rows");
        QTest::addColumn<QByteArray>("workbookExtra");
        QTest::addColumn<QString>("cell");      // where to look
        QTest::addColumn<QString>("text");      // what it reads, under enUS
        QTest::addColumn<bool>("uncalculated");
        // fullCalcOnLoad asks the application to recalculate on opening, so results stored beside
        // formulas may be mere placeholders.
        const QByteArray recalc = "<calcPr calcId=\"124519\" fullCalcOnLoad=\"1\"/>";
        QTest::newRow("shared string") << QByteArray("<row r=\"1\"><c r=\"A1\" t=\"s\"><v>1</v></c></row>") << QByteArray()
                                       << "A1" << "Pinus" << false;
        // A formula with no stored result reads as empty and is flagged, so that a caller can tell
        // it from a cell that is really empty.
        QTest::newRow("formula without value") << QByteArray("<row r=\"2\"><c r=\"B2\"><f>A1*2</f></c></row>") << QByteArray()
                                               << "B2" << "" << true;
        QTest::newRow("formula with empty value") << QByteArray("<row r=\"2\"><c r=\"B2\"><f>A1*2</f><v></v></c></row>")
                                                  << QByteArray() << "B2" << "" << true;
        // Three rows together fix the rule: a 0 beside a formula is doubted only when the workbook
        // asks to be recalculated. A stored 6 in such a workbook is kept, and so is a 0 in a
        // workbook without the flag.
        QTest::newRow("placeholder 0 of a workbook to recalculate")
            << QByteArray("<row r=\"2\"><c r=\"B2\"><f>A1*2</f><v>0</v></c></row>") << recalc << "B2" << "" << true;
        QTest::newRow("a result given by the script") << QByteArray("<row r=\"2\"><c r=\"B2\"><f>A1*2</f><v>6</v></c></row>")
                                                      << recalc << "B2" << "6" << false;
        QTest::newRow("a calculated 0 of a saved workbook") << QByteArray("<row r=\"2\"><c r=\"B2\"><f>A1*0</f><v>0</v></c></row>")
                                                            << QByteArray() << "B2" << "0" << false;
        // The difference from the empty value above is t="str": the formula was calculated and its
        // result is empty text, so the cell is not flagged.
        QTest::newRow("empty text result") << QByteArray("<row r=\"2\"><c r=\"B2\" t=\"str\"><f>\"\"</f><v></v></c></row>")
                                           << QByteArray() << "B2" << "" << false;
        // Cells without an r attribute take the next column of their row: the first is A3, the
        // second B3. B3 holds shared string 0, MD00001.
        QTest::newRow("cells without references") << QByteArray("<row r=\"3\"><c><v>1</v></c><c t=\"s\"><v>0</v></c></row>")
                                                  << QByteArray() << "B3" << "MD00001" << false;
        // Both limits are met exactly: row 1048576 is 2^20, and XFD is 24 * 676 + 6 * 26 + 4 =
        // 16384. The hostile rows A1048577 and XFE1 lie one step beyond.
        QTest::newRow("last cell of the largest sheet") << QByteArray("<row r=\"1048576\"><c r=\"XFD1048576\"><v>2.5</v></c></row>")
                                                        << QByteArray() << "XFD1048576" << "2.5" << false;
    }
    void scriptWorkbooks()
    {
        QFETCH(QByteArray, rows);
        QFETCH(QByteArray, workbookExtra);
        QFETCH(QString, cell);
        QFETCH(QString, text);
        QFETCH(bool, uncalculated);
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("script.xlsx"));
        QVERIFY(writeZip(path, workbookParts(rows, workbookExtra)));
        const SheetData s = ReadFirstSheet(path);
        int r = 0, c = 0;
        // At the first digit the name is split: the letters on the left form the column as a
        // base-26 number with A = 1, and the rest is the row. "B2" splits at i = 1 and gives row
        // 2, column 2.
        for (int i = 0; i < cell.size(); ++i)
            if (cell[i].isDigit()) {
                r = cell.mid(i).toInt();
                for (QChar l : cell.left(i))
                    c = c * 26 + (l.unicode() - 'A' + 1);
                break;
            }
        // Turning the numbers back into a name checks the small parser above before its result is
        // used to look up a cell.
        QCOMPARE(SheetCellName(r, c), cell);
        QCOMPARE(s.cellText(r, c, enUS), text);
        QCOMPARE(s.cell(r, c).uncalculated, uncalculated);
    }

    // Every one of these is refused with a message naming the file and what is wrong where.
    void hostileWorkbooks_data()
    {
        QTest::addColumn<Parts>("parts");
        QTest::addColumn<QString>("named"); // the message names this too
        auto rows = [](const char *xml) { return workbookParts(QByteArray(xml)); };
        // The target climbs above the root of the package. It must be refused and quoted as
        // written, not shortened to some part that happens to exist.
        QTest::newRow("part outside the package")
            << workbookParts("<row r=\"1\"/>", {}, "../../../../../worksheets/sheet1.xml") << "../../../../../worksheets/sheet1.xml";
        QTest::newRow("absolute part outside the package")
            << workbookParts("<row r=\"1\"/>", {}, "/../sheet1.xml") << "/../sheet1.xml";
        // This is the largest 32-bit int. Adding 1 to it, as a count or an offset might, would
        // overflow, so the range has to be checked before any arithmetic.
        QTest::newRow("row 2^31 - 1") << rows("<row r=\"1\"><c r=\"A2147483647\"><v>1</v></c></row>") << "A2147483647";
        QTest::newRow("row beyond the sheet") << rows("<row r=\"1\"><c r=\"A1048577\"><v>1</v></c></row>") << "A1048577";
        // Here the row element itself carries the number. Its row must be checked too, not just
        // the references of cells.
        QTest::newRow("row element 2^31 - 1") << rows("<row r=\"2147483647\"><v>1</v></row>") << "2147483647";
        // Eight letters Z come to 217180147158 in base 26, far more than 32 bits hold. The limit
        // has to be tested while the letters are added up, not only at the end.
        QTest::newRow("column that overflows") << rows("<row r=\"1\"><c r=\"ZZZZZZZZ1\"><v>1</v></c></row>") << "ZZZZZZZZ1";
        QTest::newRow("column beyond the sheet") << rows("<row r=\"1\"><c r=\"XFE1\"><v>1</v></c></row>") << "XFE1";
        QTest::newRow("reference with junk") << rows("<row r=\"1\"><c r=\"A1x\"><v>1</v></c></row>") << "A1x";
        QTest::newRow("shared string that is no number") << rows("<row r=\"1\"><c r=\"C1\" t=\"s\"><v>abc</v></c></row>") << "C1";
        // The table holds two strings, so index 2 is the first one past its end.
        QTest::newRow("shared string that does not exist") << rows("<row r=\"1\"><c r=\"C1\" t=\"s\"><v>2</v></c></row>") << "C1";
        QTest::newRow("negative shared string") << rows("<row r=\"1\"><c r=\"C1\" t=\"s\"><v>-1</v></c></row>") << "C1";
        QTest::newRow("date that is garbage") << rows("<row r=\"1\"><c r=\"D1\" t=\"d\"><v>ontem</v></c></row>") << "D1";
        QTest::newRow("number that is garbage") << rows("<row r=\"1\"><c r=\"E1\"><v>1x</v></c></row>") << "E1";
        QTest::newRow("boolean that is garbage") << rows("<row r=\"1\"><c r=\"F1\" t=\"b\"><v>talvez</v></c></row>") << "F1";
        // With no references each cell moves one column on, so the 16385th falls just past the
        // last column. The message names the limit, as there is no reference to quote.
        QTest::newRow("too many columns without references")
            << workbookParts("<row r=\"1\">" + QByteArray("<c><v>1</v></c>").repeated(16385) + "</row>") << "16384";
    }
    void hostileWorkbooks()
    {
        QFETCH(Parts, parts);
        QFETCH(QString, named);
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("hostil.xlsx"));
        QVERIFY(writeZip(path, parts));
        try {
            ReadFirstSheet(path);
            // QFAIL returns from the slot. It is reached only when the file was read without an
            // error, which is the failure here.
            QFAIL("no error");
        } catch (const SheetError &e) {
            QVERIFY2(e.message().contains(QLatin1String("hostil.xlsx")) && e.message().contains(named), qPrintable(e.message()));
        }
    }

    // A small file that expands to 600 MB of XML is refused at the default bound, and so is the same
    // entry claiming to hold 100 bytes, both without holding much memory.
    void expansionBomb()
    {
        QTemporaryDir dir;
        const QString honest = dir.filePath(QStringLiteral("honesta.xlsx"));
        const QByteArray blanks(1 << 20, ' ');
        // The empty argument is a sheet without rows, and it is discarded on the next line. Only
        // the other four parts are wanted.
        Parts parts = workbookParts({});
        parts.removeLast(); // the sheet is written piece by piece
        QVERIFY(writeZip(honest, parts, [&](zipFile zf) {
            zip_fileinfo info = {};
            if (zipOpenNewFileInZip64(zf, "xl/worksheets/sheet1.xml", &info, nullptr, 0, nullptr, 0, nullptr, Z_DEFLATED, 1, 1) != ZIP_OK)
                return false;
            const QByteArray head = sheetXml("<row r=\"1\"><c r=\"A1\"><v>1</v></c></row>");
            // The text stops just before </sheetData>, so the blanks fall inside the open element,
            // where XML allows them. The parser finds no error to stop at early and has to go on
            // until the bound ends it.
            zipWriteInFileInZip(zf, head.constData(), unsigned(head.indexOf("</sheetData>")));
            for (int i = 0; i < 600; ++i)
                zipWriteInFileInZip(zf, blanks.constData(), unsigned(blanks.size()));
            return zipCloseFileInZip(zf) == ZIP_OK;
        }));
        // The same compressed bytes under a header that lies about their size.
        const QString bomb = dir.filePath(QStringLiteral("bomba.xlsx"));
        unzFile uz = unzOpen64(QFile::encodeName(honest).constData());
        QVERIFY(uz && unzLocateFile(uz, "xl/worksheets/sheet1.xml", 0) == UNZ_OK);
        int method = 0, level = 0;
        // The final 1 asks for raw mode: the reads below return the compressed bytes as they stand
        // in the archive, without expanding them.
        QVERIFY(unzOpenCurrentFile2(uz, &method, &level, 1) == UNZ_OK);
        QByteArray raw;
        char buf[65536];
        int n;
        // A result of 0 is the end of the entry and a negative one an error; both end the loop.
        while ((n = unzReadCurrentFile(uz, buf, sizeof buf)) > 0)
            raw.append(buf, n);
        unzCloseCurrentFile(uz);
        unzClose(uz);
        // The shift binds tighter than the comparison, so this reads as below 4 MiB. It confirms
        // that the bytes were copied compressed and that the file is small beside the 600 MiB it
        // expands to.
        QVERIFY(raw.size() < 4 << 20);
        QVERIFY(writeZip(bomb, parts, [&](zipFile zf) {
            zip_fileinfo info = {};
            // The last 1 opens the entry in raw mode, so the bytes already deflated are stored as
            // given and not compressed again. Method and level must match those of the first
            // archive.
            return zipOpenNewFileInZip2(zf, "xl/worksheets/sheet1.xml", &info, nullptr, 0, nullptr, 0, nullptr, Z_DEFLATED, 1, 1) == ZIP_OK
                   && zipWriteInFileInZip(zf, raw.constData(), unsigned(raw.size())) == ZIP_OK
                   && zipCloseFileInZipRaw64(zf, 100, 0) == ZIP_OK;
        }));
        // Taken only now, because building the two archives raises the peak as well and must not
        // be counted against the reader.
        const long before = peakRssMb();
        for (const QString &path : {honest, bomb}) {
            try {
                ReadFirstSheet(path);
                QFAIL("no error");
            } catch (const SheetError &e) {
                // The lying entry reads as damaged: the archive reader stops at the size it claims.
                QVERIFY2(e.message().contains(QFileInfo(path).fileName())
                             && e.message().contains(path == honest ? QStringLiteral("512 MB") : QStringLiteral("danificado")),
                         qPrintable(e.message()));
            }
        }
        // The limit of 64 MiB is far below both the 512 MB bound and the expanded size. It holds
        // only if the XML is parsed as it is expanded, not collected first.
        QVERIFY2(peakRssMb() - before < 64, qPrintable(QString::number(peakRssMb() - before)));
    }

    void boundsAreSettings_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QByteArray>("content"); // empty: an .xlsx of 2,000 cells
        QTest::addColumn<qint64>("maxBytes");
        QTest::addColumn<qint64>("maxCells");
        QTest::addColumn<QString>("says");
        QByteArray csv;
        // Each line has two fields, such as "MD1;1,5", which makes 2000 cells in about 12 KB. A
        // bound of 1999 cells or of 1000 bytes is therefore exceeded, one at a time.
        for (int r = 1; r <= 1000; ++r)
            csv += "MD" + QByteArray::number(r) + ";" + QByteArray::number(r) + ",5\n";
        // Only one bound is tight in each row, and the expected text tells which. Here 1999 is one
        // less than the number of cells.
        QTest::newRow("xlsx cells") << "muitas.xlsx" << QByteArray() << qint64(512) << qint64(1999) << "1999";
        QTest::newRow("xlsx bytes") << "muitas.xlsx" << QByteArray() << qint64(20000) << qint64(1000000) << "MB";
        QTest::newRow("csv cells") << "muitas.csv" << csv << qint64(512) << qint64(1999) << "1999";
        QTest::newRow("csv bytes") << "muitas.csv" << csv << qint64(1000) << qint64(1000000) << "MB";
    }
    void boundsAreSettings()
    {
        QFETCH(QString, name);
        QFETCH(QByteArray, content);
        QFETCH(qint64, maxBytes);
        QFETCH(qint64, maxCells);
        QFETCH(QString, says);
        QTemporaryDir dir;
        const QString path = dir.filePath(name);
        if (content.isEmpty()) {
            QByteArray rows;
            // The same shape as the CSV: a shared string in column A and a number in column B,
            // 2000 cells. The rows come to about 74 KB of XML, above the 20000 bytes of one case
            // and well under 1 MiB.
            for (int r = 1; r <= 1000; ++r)
                rows += "<row r=\"" + QByteArray::number(r) + "\"><c r=\"A" + QByteArray::number(r) + "\" t=\"s\"><v>0</v></c><c r=\"B"
                        + QByteArray::number(r) + "\"><v>" + QByteArray::number(r) + "</v></c></row>";
            QVERIFY(writeZip(path, workbookParts(rows)));
        } else {
            QFile f(path);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write(content);
        }
        SheetReadOptions o;
        // The rows that test the byte bound give it in bytes. The others give it in MiB, and the
        // shift by 20 turns 512 into 536870912, too high to be what stops them.
        o.maxExpandedBytes = maxBytes << (says == QLatin1String("MB") ? 0 : 20);
        o.maxCells = maxCells;
        try {
            ReadFirstSheet(path, o);
            QFAIL("no error");
        } catch (const SheetError &e) {
            QVERIFY2(e.message().contains(name) && e.message().contains(says), qPrintable(e.message()));
        }
        // The file has exactly 2000 cells, so the bound is inclusive: reaching it is allowed and
        // only passing it is an error.
        o.maxCells = 2000;
        o.maxExpandedBytes = 1 << 20;
        QCOMPARE(ReadFirstSheet(path, o).rowCount(), 1000); // the same file within the bounds
    }

    // Only the rows and columns asked for are kept; the sheet's size is still known.
    void keepsOnlyWhatIsAsked_data()
    {
        QTest::addColumn<QString>("file");
        QTest::newRow("xlsx") << QStringLiteral("planilha.xlsx");
        QTest::newRow("xls") << QStringLiteral("planilha.xls");
        QTest::newRow("csv") << QStringLiteral("planilha_ponto_virgula.csv");
    }
    void keepsOnlyWhatIsAsked()
    {
        QFETCH(QString, file);
        const SheetData all = ReadFirstSheet(fixture(file));
        SheetReadOptions o;
        // Both ends are included, and the columns are listed by their number from 1. What remains
        // is rows 2 and 3 of column 2.
        o.firstRow = 2;
        o.lastRow = 3;
        o.columns = {2};
        const SheetData part = ReadFirstSheet(fixture(file), o);
        QCOMPARE(part.rowCount(), all.rowCount());
        QCOMPARE(part.columnCount(), all.columnCount());
        // The loop covers the whole sheet, so it finds a missing cell as well as one that was kept
        // without being asked for. Cells left out must read as empty text, not fail.
        for (int r = 1; r <= all.rowCount(); ++r)
            for (int c = 1; c <= all.columnCount(); ++c)
                QCOMPARE(part.cellText(r, c, ptBR), (r >= 2 && r <= 3 && c == 2) ? all.cellText(r, c, ptBR) : QString());
        // Without this the loop above would also pass if both reads gave nothing but empty cells.
        QVERIFY(!part.cellText(2, 2).isEmpty());
        o.lastRow = 0; // nothing kept: the size alone
        QCOMPARE(ReadFirstSheet(fixture(file), o).rowCount(), all.rowCount());
    }

    void badFilesGiveMessagesNamingThem_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QByteArray>("content");
        // The content is copied from the fixture and written again under the name in the table,
        // since the message must name the file that was opened.
        QFile damaged(fixture(QStringLiteral("danificada.xlsx")));
        QVERIFY(damaged.open(QIODevice::ReadOnly));
        QTest::newRow("truncated xlsx") << QStringLiteral("cortada.xlsx") << damaged.readAll();
        QTest::newRow("zip without workbook") << QStringLiteral("vazia.xlsx")
                                              << QByteArray::fromBase64("UEsFBgAAAAAAAAAAAAAAAAAAAAAAAA==");
        // The length counts the 8 escaped bytes and the 7 letters. The word must not begin with a
        // hexadecimal digit, or the compiler would take that letter into the \xE1 escape.
        QTest::newRow("garbage xls") << QStringLiteral("lixo.xls")
                                     << QByteArray("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1garbage", 15);
        QTest::newRow("text named xlsx") << QStringLiteral("texto.xlsx") << QByteArray("not a workbook");
        QTest::newRow("unsupported") << QStringLiteral("foto.png") << QByteArray("\x89PNG\r\n\x1a\n", 8);
        // The quote is never closed, so the file ends inside a field. That must be an error, not a
        // last field silently taken as complete.
        QTest::newRow("open quote csv") << QStringLiteral("aberta.csv") << QByteArray("a;\"b\n");
        QTest::newRow("missing") << QStringLiteral("nao_existe.xlsx") << QByteArray();
    }
    void badFilesGiveMessagesNamingThem()
    {
        QFETCH(QString, name);
        QFETCH(QByteArray, content);
        QTemporaryDir dir;
        const QString path = dir.filePath(name);
        // Empty content stands for a file that is not created, which is what the "missing" row
        // needs.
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

    // ----- the reason given for a file that cannot be read

    // What is not a regular file says what it is, without waiting on a pipe; what is missing says so.
    void notARegularFile_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("reason");
        QTest::newRow("folder") << "folder" << QStringLiteral("é uma pasta, não um arquivo");
        QTest::newRow("FIFO") << "fifo" << QStringLiteral("não é um arquivo comum (é um pipe)");
        QTest::newRow("/dev/zero") << "device" << QStringLiteral("não é um arquivo comum (é um dispositivo)");
        QTest::newRow("missing") << "missing" << QStringLiteral("o arquivo não existe");
        QTest::newRow("link to a folder") << "link" << QStringLiteral("é uma pasta, não um arquivo");
    }
    void notARegularFile()
    {
        QFETCH(QString, kind);
        QFETCH(QString, reason);
        QTemporaryDir dir;
        QString path = dir.filePath(QStringLiteral("entrada.xlsx"));
        if (kind == QLatin1String("folder")) {
            QVERIFY(QDir().mkdir(path));
        } else if (kind == QLatin1String("fifo")) {
            // Nobody writes to this pipe, so a plain blocking open for reading would never return.
            // The reader has to look at the kind of file before opening it.
            QCOMPARE(mkfifo(QFile::encodeName(path).constData(), 0600), 0);
        } else if (kind == QLatin1String("device")) {
            // The path changes here, so the name expected in the message is "zero" and no longer
            // entrada.xlsx.
            path = QStringLiteral("/dev/zero");
        } else if (kind == QLatin1String("link")) {
            QVERIFY(QDir().mkdir(dir.filePath(QStringLiteral("pasta"))));
            // The link itself is called entrada.xlsx. The message must use that name, but the
            // reason comes from what the link leads to.
            QVERIFY(QFile::link(dir.filePath(QStringLiteral("pasta")), path));
        }
        // A reader stuck opening the pipe is let go after a while, and the test fails.
        std::atomic<bool> done{false}, rescued{false};
        // It looks at `done` every 50 ms, at most 100 times, so it steps in after about 5 seconds
        // and ends soon after a normal read.
        std::thread watchdog([&] {
            for (int i = 0; i < 100 && !done; ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
            if (!done && kind == QLatin1String("fifo")) {
                rescued = true;
                // Opening the write end releases a reader blocked in open, and closing it at once
                // lets that reader see the end of the data. O_NONBLOCK makes the call fail instead
                // of blocking if no reader is there.
                const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_NONBLOCK);
                if (fd >= 0)
                    ::close(fd);
            }
        });
        QString message;
        try {
            ReadFirstSheet(path);
        } catch (const SheetError &e) {
            message = e.message();
        }
        // The thread must be told to stop and joined before the checks below. A failing QVERIFY
        // returns from the slot, and destroying a thread that is still joinable ends the whole
        // program.
        done = true;
        watchdog.join();
        // Being released by the watchdog means that the reader did wait on the pipe, even if its
        // message turned out right.
        QVERIFY(!rescued);
        QVERIFY2(message.contains(QFileInfo(path).fileName()) && message.contains(reason), qPrintable(message));
    }

    // Parts that are there but are not what the workbook's relationships say: the structure is broken,
    // and the reader says so rather than read an empty sheet or blame a cell.
    void brokenStructureSaysSo_data()
    {
        QTest::addColumn<Parts>("parts");
        QTest::addColumn<QString>("reason");
        const QString structure = QStringLiteral("a estrutura da pasta de trabalho está danificada");
        // The text ends with the part's name because each cause has its own continuation. Only the
        // row for the missing part checks that too.
        const QString shared = QStringLiteral("os textos da pasta de trabalho não podem ser lidos, porque a parte \"xl/sharedStrings.xml\"");
        // Index 1 exists in the intact shared strings, so the cell itself is sound. A complaint
        // about B6 would hide the real cause, the broken part.
        const QByteArray rows = "<row r=\"6\"><c r=\"B6\" t=\"s\"><v>1</v></c></row>";
        // The target is relative, and the message names the part after resolving it against xl/.
        // The next row begins with a slash and so names a part at the root.
        QTest::newRow("sheet pointing at workbook.xml")
            << workbookParts(rows, {}, "workbook.xml") << structure + QStringLiteral(": a primeira planilha aponta para \"xl/workbook.xml\"");
        QTest::newRow("sheet pointing at [Content_Types].xml")
            << workbookParts(rows, {}, "/[Content_Types].xml") << structure + QStringLiteral(": a primeira planilha aponta para \"[Content_Types].xml\"");
        QTest::newRow("sheet pointing at the relationships")
            << workbookParts(rows, {}, "_rels/workbook.xml.rels") << structure;
        // Returns a fresh set of parts in which only the content of the shared strings differs;
        // the relationships still point to them.
        auto withShared = [&](const QByteArray &content) {
            Parts parts = workbookParts(rows);
            for (auto &p : parts)
                if (p.first == QLatin1String("xl/sharedStrings.xml"))
                    p.second = content;
            return parts;
        };
        QTest::newRow("shared strings not XML") << withShared("isto não é XML") << shared;
        QTest::newRow("shared strings cut short")
            << withShared("<?xml version=\"1.0\"?><sst xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\"><si><t>MD0")
            << shared;
        QTest::newRow("shared strings empty") << withShared("") << shared;
        // This one is well-formed XML with the wrong root element, so parsing without an error is
        // not enough to accept a part.
        QTest::newRow("shared strings that are another part") << withShared(workbookXml()) << shared;
        Parts missing = workbookParts(rows);
        // Only the part goes; relsXml still names it. A workbook that promises shared strings it
        // does not have is broken, not merely one without texts.
        missing.removeIf([](const QPair<QString, QByteArray> &p) { return p.first == QLatin1String("xl/sharedStrings.xml"); });
        QTest::newRow("shared strings missing") << missing << shared + QStringLiteral(" não existe");
    }
    void brokenStructureSaysSo()
    {
        QFETCH(Parts, parts);
        QFETCH(QString, reason);
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("estrutura.xlsx"));
        QVERIFY(writeZip(path, parts));
        QString message;
        try {
            const SheetData s = ReadFirstSheet(path);
            // If the file is read after all, this text lacks the file name, so the check below
            // fails and prints how many rows came back.
            message = QStringLiteral("read: %1 row(s)").arg(s.rowCount());
        } catch (const SheetError &e) {
            message = e.message();
        }
        QVERIFY2(message.contains(QLatin1String("estrutura.xlsx")) && message.contains(reason), qPrintable(message));
        // That wording belongs to a cell pointing at a text that does not exist. It must not
        // appear when the table of texts itself is unreadable.
        QVERIFY2(!message.contains(QStringLiteral("aponta para um texto que não existe")), qPrintable(message));
    }
};


// The guiless main creates a QCoreApplication, so the tests run without a display. The .moc file
// is included after it because the Q_OBJECT class is declared in this .cpp and not in a header.
QTEST_GUILESS_MAIN(TestSheetReaders)
#include "tst_sheetreaders.moc"
