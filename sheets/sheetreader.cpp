/*
 * Turns an .xlsx, .xls or .csv file into a SheetData, a sparse map of typed cells counted from 1,
 * and turns those cells back into text for a locale. ReadFirstSheet looks at the leading bytes,
 * then at the extension, and hands the path to one of three readers, which opens the file again
 * for itself. The .xlsx reader has to go through the workbook, relationships, shared strings and
 * styles before the worksheet, because the cells refer to those parts by number. The three readers
 * store through setCell, which drops empty cells and keeps the row and column totals. Problems
 * leave as a thrown SheetError, so no half-filled sheet is returned.
 */
#include "sheets/sheetreader.h"
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QStringDecoder>
#include <QXmlStreamReader>
#include <cmath>
#include <freexl.h>
#include <unzip.h>

namespace {

QString unreadable(const QString &path, const QString &why)
{
    // The two texts go into a single arg call, which replaces both markers in one pass. With two
    // chained calls, a path containing "%2" would have the reason pasted into the file name.
    return QStringLiteral("Não foi possível ler a planilha \"%1\": %2").arg(QDir::toNativeSeparators(path), why);
}

// Spreadsheet serial day number (days since 1899-12-30 in the 1900 system) to a date and time.
QDateTime fromSerial(double serial, bool date1904)
{
    // The two bases are 1462 days apart, so the workbook's date1904 flag must be known before a
    // serial is converted. Serial 45292 in the 1900 system and 43830 in the 1904 system are both
    // 2024-01-01.
    const QDate base = date1904 ? QDate(1904, 1, 1) : QDate(1899, 12, 30);
    // floor rather than truncation keeps the day fraction between 0 and 1 for negative serials
    // too. Serial 45292.5 gives 45292 days and 0.5 * 86400000 = 43200000 ms, which is noon on
    // 2024-01-01.
    const double days = std::floor(serial);
    // Rounding to the millisecond hides the binary error of the fraction. A fraction that rounds
    // up to the full 86400000 ms moves on to midnight of the next day, because the time is added
    // to the date with addMSecs.
    const qint64 ms = qint64(std::llround((serial - days) * 86400000.0));
    return QDateTime(base.addDays(qint64(days)), QTime(0, 0)).addMSecs(ms);
}

} // namespace

// ---------------------------------------------------------------- SheetData

SheetCell SheetData::cell(int row, int column) const
{
    // A position that was never stored yields a default SheetCell, whose kind is Empty, so callers
    // may ask for any row and column without testing the bounds first.
    return m_cells.value(key(row, column));
}

// Empty cells and positions below 1 are dropped before the totals change, so a styled but empty
// cell far down the sheet does not raise rowCount. A second value for the same position replaces
// the first, but an Empty one does not erase what is already there.
void SheetData::setCell(int row, int column, SheetCell c)
{
    if (c.kind == SheetCell::Kind::Empty || row < 1 || column < 1)
        return;
    m_rows = qMax(m_rows, row);
    m_columns = qMax(m_columns, column);
    m_cells.insert(key(row, column), std::move(c));
}

// Whole numbers and fractions take different routes, so that 1234567 does not turn into exponent
// form and 2.5 still gets the decimal separator of the locale, "2,5" in Brazilian Portuguese.
QString SheetNumberText(double value, const QLocale &locale)
{
    // Infinity and NaN have no integer form, so they leave as empty text before the conversion to
    // qint64 below.
    if (!std::isfinite(value))
        return QString();
    // The option is set on a copy, which leaves the caller's locale with its own grouping.
    QLocale loc = locale;
    loc.setNumberOptions(QLocale::OmitGroupSeparator);
    // Below 1e15 a whole double fits qint64 exactly, and negative zero comes out as "0". From 1e15
    // upwards the general format below takes over and writes an exponent.
    if (value == std::trunc(value) && std::fabs(value) < 1e15)
        return loc.toString(qint64(value));
    // Fifteen significant digits hide the noise of binary fractions: 0.1 + 0.2 is held as
    // 0.30000000000000004 and comes out as 0.3.
    return loc.toString(value, 'g', 15);
}

// The cell's kind decides which member is read: text, number or when. Boolean words are fixed and
// do not follow the locale, unlike numbers and dates.
QString SheetData::cellText(int row, int column, const QLocale &locale) const
{
    const SheetCell c = cell(row, column);
    switch (c.kind) {
    case SheetCell::Kind::Empty:
        return QString();
    case SheetCell::Kind::Text:
    case SheetCell::Kind::Error:
        return c.text;
    case SheetCell::Kind::Number:
        return SheetNumberText(c.number, locale);
    case SheetCell::Kind::Boolean:
        return c.number != 0 ? QStringLiteral("True") : QStringLiteral("False");
    case SheetCell::Kind::Date:
        // Takes the date part alone, so that a Date cell does not show a midnight time.
        return locale.toString(c.when.date(), QLocale::ShortFormat);
    case SheetCell::Kind::DateTime:
        return locale.toString(c.when, QLocale::ShortFormat);
    }
    return QString();
}

// ---------------------------------------------------------------- .xlsx

namespace {

// Owns one minizip handle for as long as the object lives. ReadXlsx keeps it on the stack, so the
// archive is closed on a normal return and on each throw. Callers test isOpen before they use
// contains or read.
class ZipArchive
{
public:
    explicit ZipArchive(const QString &path) : m_path(path)
    {
        m_zip = unzOpen64(QFile::encodeName(path).constData());
    }
    ~ZipArchive()
    {
        if (m_zip)
            unzClose(m_zip);
    }
    bool isOpen() const { return m_zip != nullptr; }
    // Locating an entry also makes it the current one in the handle. That does not disturb read,
    // which locates its own entry again.
    bool contains(const QString &name) { return unzLocateFile(m_zip, name.toUtf8().constData(), 0) == UNZ_OK; }
    // The whole entry; throws when it is missing or damaged.
    QByteArray read(const QString &name)
    {
        if (unzLocateFile(m_zip, name.toUtf8().constData(), 0) != UNZ_OK)
            throw SheetError(unreadable(m_path, QStringLiteral("a parte \"%1\" da pasta de trabalho não existe.").arg(name)));
        unz_file_info64 info;
        if (unzGetCurrentFileInfo64(m_zip, &info, nullptr, 0, nullptr, 0, nullptr, 0) != UNZ_OK
            || unzOpenCurrentFile(m_zip) != UNZ_OK)
            throw SheetError(unreadable(m_path, QStringLiteral("o arquivo está danificado.")));
        QByteArray out;
        // The size comes from the archive's directory and serves just as a hint for the buffer. At
        // 2 GiB or more the hint is ignored, and the loop below grows the buffer by what is really
        // unpacked.
        if (info.uncompressed_size < (1ull << 31))
            out.reserve(qsizetype(info.uncompressed_size));
        char buf[65536];
        int n;
        while ((n = unzReadCurrentFile(m_zip, buf, sizeof buf)) > 0)
            out.append(buf, n);
        // The close result matters as much as the read result: minizip reports a checksum mismatch
        // when an entry that was read to its end is closed. The entry is closed before n is
        // tested, so a failed read does not leave it open.
        const int closeRc = unzCloseCurrentFile(m_zip);
        if (n < 0 || closeRc != UNZ_OK)
            throw SheetError(unreadable(m_path, QStringLiteral("o arquivo está danificado.")));
        return out;
    }

private:
    QString m_path;
    unzFile m_zip = nullptr;
};

// Relationship targets are either absolute from the archive root or relative to the folder of the
// part that names them. With base "xl", "worksheets/sheet1.xml" becomes
// "xl/worksheets/sheet1.xml", "/xl/styles.xml" loses its slash, and "../docs/a.xml" becomes
// "docs/a.xml". Entry names in the archive have no leading slash.
QString resolveTarget(const QString &baseDir, const QString &target)
{
    if (target.startsWith(QLatin1Char('/')))
        return target.mid(1);
    QStringList parts = baseDir.isEmpty() ? QStringList() : baseDir.split(QLatin1Char('/'));
    for (const QString &p : target.split(QLatin1Char('/'))) {
        if (p == QLatin1String(".."))
            parts.removeLast();
        else if (p != QLatin1String("."))
            parts << p;
    }
    return parts.join(QLatin1Char('/'));
}

// QXmlStreamReader::atEnd is also true after a parse error, so the reading loops end in the same
// way for good and broken XML. This call after each loop tells the two apart; without it a cut-off
// part would pass as a shorter one.
void failOnXmlError(const QXmlStreamReader &xml, const QString &path, const QString &part)
{
    if (xml.hasError())
        throw SheetError(unreadable(path, QStringLiteral("a parte \"%1\" está danificada (%2).").arg(part, xml.errorString())));
}

// Text of an <si> or <is> element: plain <t> or the <t> of each rich-text run (phonetic runs left out).
QString readStringItem(QXmlStreamReader &xml)
{
    // The reader must stand on the opening <si> or <is> when this is called, and is left on the
    // matching end tag, so the caller's next readNext goes on with what follows. On broken XML the
    // text so far is returned and the caller's failOnXmlError reports the fault.
    QString text;
    // Copied to a QString because name() is a view into the reader and changes with the next
    // token.
    const QString end = xml.name().toString();
    // Depth of open <rPh> elements; a <t> adds to the text just while it is 0. Runs "Ca" and "fé"
    // join to "Café".
    int skip = 0;
    while (!xml.atEnd()) {
        xml.readNext();
        if (xml.isStartElement()) {
            if (xml.name() == QLatin1String("rPh"))
                ++skip;
            else if (xml.name() == QLatin1String("t") && skip == 0)
                text += xml.readElementText();
        } else if (xml.isEndElement()) {
            if (xml.name() == QLatin1String("rPh"))
                --skip;
            else if (xml.name() == end)
                break;
        }
    }
    return text;
}

// Decides whether a number format shows a date or time, since a worksheet stores dates as plain
// numbers and nothing but the cell's style tells them apart.
bool isDateFormat(int id, const QString &code)
{
    // Built-in formats are known by number and need not have a format code in the styles part, so
    // these ranges are tested before an empty code is taken as no date.
    if ((id >= 14 && id <= 22) || (id >= 45 && id <= 47))
        return true;
    if (code.isEmpty())
        return false;
    // Leave out quoted text, escapes and colours/conditions before looking for date letters.
    QString plain;
    bool quoted = false;
    for (int i = 0; i < code.size(); ++i) {
        const QChar c = code[i];
        if (c == QLatin1Char('"')) {
            quoted = !quoted;
            continue;
        }
        if (quoted)
            continue;
        // Each of these marks makes the character after it a literal, a space of its width or a
        // filler. Both are skipped, so the d in 0\d does not make the number a date.
        if (c == QLatin1Char('\\') || c == QLatin1Char('_') || c == QLatin1Char('*')) {
            ++i;
            continue;
        }
        // A bracket is skipped as a whole: the d of [Red]0.00 must not count, while [h]:mm leaves
        // "h:mm" and is a time. Without a closing bracket the rest of the code is ignored.
        if (c == QLatin1Char('[')) {
            const int close = code.indexOf(QLatin1Char(']'), i);
            const QString inner = code.mid(i + 1, close - i - 1).toLower();
            // Elapsed-time brackets such as [h] are time formats.
            if (inner == QLatin1String("h") || inner == QLatin1String("hh") || inner == QLatin1String("mm")
                || inner == QLatin1String("ss"))
                plain += QLatin1Char('h');
            i = close < 0 ? code.size() : close;
            continue;
        }
        plain += c.toLower();
    }
    // General and 0.00 contain none of these letters, while dd/mm/yyyy does.
    static const QRegularExpression letters(QStringLiteral("[dmyh]"));
    return plain.contains(letters);
}

// Column number (from 1) of a cell reference such as "AB12"; 0 when it has none.
int columnOfRef(QStringView ref)
{
    // Reads the letters as digits in base 26 that run from 1 to 26 rather than from 0. For "AB12",
    // A gives 1, B gives 1 * 26 + 2 = 28, and the digit ends the loop.
    int col = 0;
    for (QChar c : ref) {
        const char16_t u = c.unicode();
        if (u >= 'A' && u <= 'Z')
            col = col * 26 + (u - 'A' + 1);
        else if (u >= 'a' && u <= 'z')
            col = col * 26 + (u - 'a' + 1);
        else
            break;
    }
    return col;
}

int rowOfRef(QStringView ref)
{
    // Skips the letters and converts the rest, so "AB12" gives 12. A reference without a row gives
    // 0, which the caller takes as a sign to keep the row it is in.
    int i = 0;
    while (i < ref.size() && ref[i].isLetter())
        ++i;
    return ref.mid(i).toInt();
}

} // namespace

// Reads the parts in order of dependence: the workbook gives the first sheet's relationship id and
// the date system, the relationships turn the id into a part name, and shared strings and styles
// are loaded before the cells that index them.
SheetData ReadXlsx(const QString &path)
{
    ZipArchive zip(path);
    if (!zip.isOpen())
        throw SheetError(unreadable(path, QStringLiteral("o arquivo não é uma pasta de trabalho .xlsx válida.")));

    // The first worksheet in the workbook's order, through the workbook's relationships.
    QString sheetRelId;
    bool date1904 = false;
    {
        QXmlStreamReader xml(zip.read(QStringLiteral("xl/workbook.xml")));
        while (!xml.atEnd()) {
            xml.readNext();
            if (!xml.isStartElement())
                continue;
            if (xml.name() == QLatin1String("workbookPr")) {
                const QString v = xml.attributes().value(QLatin1String("date1904")).toString();
                date1904 = v == QLatin1String("1") || v == QLatin1String("true");
            } else if (xml.name() == QLatin1String("sheet") && sheetRelId.isEmpty()) {
                // A <sheet> element carries the relationship id in a namespaced attribute, usually
                // written r:id. The namespace test keeps a plain id attribute from being taken for
                // it.
                for (const QXmlStreamAttribute &a : xml.attributes())
                    if (a.name() == QLatin1String("id") && !a.namespaceUri().isEmpty())
                        sheetRelId = a.value().toString();
            }
        }
        failOnXmlError(xml, path, QStringLiteral("xl/workbook.xml"));
    }
    if (sheetRelId.isEmpty())
        throw SheetError(unreadable(path, QStringLiteral("a pasta de trabalho não tem planilhas.")));

    QString sheetPart, sharedPart, stylesPart;
    {
        QXmlStreamReader xml(zip.read(QStringLiteral("xl/_rels/workbook.xml.rels")));
        while (!xml.atEnd()) {
            xml.readNext();
            if (!xml.isStartElement() || xml.name() != QLatin1String("Relationship"))
                continue;
            const QXmlStreamAttributes at = xml.attributes();
            const QString type = at.value(QLatin1String("Type")).toString();
            const QString target = resolveTarget(QStringLiteral("xl"), at.value(QLatin1String("Target")).toString());
            // The sheet is matched by id, while the other two parts are known by the ending of
            // their type. The leading address of the type is left out of the comparison because it
            // can differ between workbooks.
            if (at.value(QLatin1String("Id")) == sheetRelId)
                sheetPart = target;
            else if (type.endsWith(QLatin1String("/sharedStrings")))
                sharedPart = target;
            else if (type.endsWith(QLatin1String("/styles")))
                stylesPart = target;
        }
        failOnXmlError(xml, path, QStringLiteral("xl/_rels/workbook.xml.rels"));
    }
    if (sheetPart.isEmpty())
        throw SheetError(unreadable(path, QStringLiteral("a primeira planilha não foi encontrada.")));

    QStringList shared;
    // Both this part and the styles are optional. Without shared strings, a cell that refers to
    // one is reported further down; without styles, numbers stay numbers.
    if (!sharedPart.isEmpty() && zip.contains(sharedPart)) {
        QXmlStreamReader xml(zip.read(sharedPart));
        while (!xml.atEnd()) {
            xml.readNext();
            // Every <si> adds one entry, even when its text is empty, because cells refer to these
            // strings by position.
            if (xml.isStartElement() && xml.name() == QLatin1String("si"))
                shared << readStringItem(xml);
        }
        failOnXmlError(xml, path, sharedPart);
    }

    // Which cell styles show a date.
    QVector<bool> dateStyle;
    if (!stylesPart.isEmpty() && zip.contains(stylesPart)) {
        QHash<int, QString> formats;
        QXmlStreamReader xml(zip.read(stylesPart));
        bool inCellXfs = false;
        while (!xml.atEnd()) {
            xml.readNext();
            if (xml.isStartElement()) {
                if (xml.name() == QLatin1String("numFmt"))
                    formats.insert(xml.attributes().value(QLatin1String("numFmtId")).toInt(),
                                   xml.attributes().value(QLatin1String("formatCode")).toString());
                else if (xml.name() == QLatin1String("cellXfs"))
                    inCellXfs = true;
                else if (inCellXfs && xml.name() == QLatin1String("xf")) {
                    const int id = xml.attributes().value(QLatin1String("numFmtId")).toInt();
                    // Custom codes stand before <cellXfs> in a styles part, so formats is already
                    // filled here. For a built-in id the lookup gives an empty code and
                    // isDateFormat decides by number.
                    dateStyle << isDateFormat(id, formats.value(id));
                }
            } else if (xml.isEndElement() && xml.name() == QLatin1String("cellXfs")) {
                inCellXfs = false;
            }
        }
        failOnXmlError(xml, path, stylesPart);
    }

    SheetData data;
    data.setFileName(path);
    QXmlStreamReader xml(zip.read(sheetPart));
    // Position to use when the file leaves out the r attributes: a row without a number follows
    // the previous one, and a cell without a reference follows the cell to its left.
    int row = 0, nextCol = 1;
    while (!xml.atEnd()) {
        xml.readNext();
        if (!xml.isStartElement())
            continue;
        const QStringView name = xml.name();
        if (name == QLatin1String("row")) {
            const int r = xml.attributes().value(QLatin1String("r")).toInt();
            row = r > 0 ? r : row + 1;
            nextCol = 1;
        } else if (name == QLatin1String("col")) {
            const QXmlStreamAttributes at = xml.attributes();
            const int min = at.value(QLatin1String("min")).toInt();
            // One <col> can span the whole width of a sheet. The limit bounds the loop: min 1 and
            // max 16384 set widths for columns 1 to 1025.
            const int max = qMin(at.value(QLatin1String("max")).toInt(), min + 1024);
            bool ok = false;
            const double width = at.value(QLatin1String("width")).toDouble(&ok);
            if (ok && min > 0)
                for (int c = min; c <= max; ++c)
                    data.setColumnWidth(c, width);
        } else if (name == QLatin1String("c")) {
            const QXmlStreamAttributes at = xml.attributes();
            const QStringView ref = at.value(QLatin1String("r"));
            int col = nextCol;
            int r = row;
            // An explicit reference wins over the running position. "D7" sets column 4 and row 7,
            // and a following cell without a reference lands in column 5. A reference without
            // letters gives column 0, which setCell drops.
            if (!ref.isEmpty()) {
                col = columnOfRef(ref);
                const int rr = rowOfRef(ref);
                if (rr > 0)
                    r = rr;
            }
            nextCol = col + 1;
            const QString type = at.value(QLatin1String("t")).toString();
            const int style = at.value(QLatin1String("s")).toInt();
            QString value;
            bool hasValue = false;
            QString inlineText;
            bool hasInline = false;
            // Consumes the children up to </c>, so the outer loop never sees them. A formula is
            // skipped as a whole, and the result saved with it in <v> is what the cell gets.
            while (!xml.atEnd()) {
                xml.readNext();
                if (xml.isStartElement()) {
                    if (xml.name() == QLatin1String("v")) {
                        value = xml.readElementText();
                        hasValue = true;
                    } else if (xml.name() == QLatin1String("is")) {
                        inlineText = readStringItem(xml);
                        hasInline = true;
                    } else {
                        xml.skipCurrentElement();
                    }
                } else if (xml.isEndElement() && xml.name() == QLatin1String("c")) {
                    break;
                }
            }
            SheetCell cell;
            if (type == QLatin1String("inlineStr")) {
                if (hasInline) {
                    cell.kind = SheetCell::Kind::Text;
                    cell.text = inlineText;
                }
            } else if (!hasValue) {
                // a styled cell without a value is empty
            } else if (type == QLatin1String("s")) {
                // The value is an index from 0 into the shared strings. An index outside the list
                // is an error, since a silent blank would hide lost data.
                const int i = value.toInt();
                if (i < 0 || i >= shared.size())
                    throw SheetError(unreadable(path, QStringLiteral("a célula %1 aponta para um texto que não existe.").arg(ref)));
                cell.kind = SheetCell::Kind::Text;
                cell.text = shared.at(i);
            } else if (type == QLatin1String("str")) {
                cell.kind = SheetCell::Kind::Text;
                cell.text = value;
            } else if (type == QLatin1String("b")) {
                cell.kind = SheetCell::Kind::Boolean;
                cell.number = value.trimmed() == QLatin1String("1") ? 1 : 0;
            } else if (type == QLatin1String("e")) {
                cell.kind = SheetCell::Kind::Error;
                cell.text = value;
            } else if (type == QLatin1String("d")) {
                QDateTime when = QDateTime::fromString(value, Qt::ISODateWithMs);
                if (!when.isValid())
                    when = QDateTime(QDate::fromString(value, Qt::ISODate), QTime(0, 0));
                cell.kind = when.time() == QTime(0, 0) ? SheetCell::Kind::Date : SheetCell::Kind::DateTime;
                cell.when = when;
            } else {
                bool ok = false;
                const double v = value.toDouble(&ok);
                if (!ok)
                    throw SheetError(unreadable(path, QStringLiteral("a célula %1 tem um número inválido.").arg(ref)));
                if (style >= 0 && style < dateStyle.size() && dateStyle[style]) {
                    cell.when = fromSerial(v, date1904);
                    // A date style with a whole serial is a pure date; with a fraction it also has
                    // a time. 45292 becomes a Date and 45292.5 a DateTime.
                    cell.kind = v == std::floor(v) ? SheetCell::Kind::Date : SheetCell::Kind::DateTime;
                } else {
                    cell.kind = SheetCell::Kind::Number;
                    cell.number = v;
                }
            }
            data.setCell(r, col, std::move(cell));
        }
    }
    failOnXmlError(xml, path, sheetPart);
    return data;
}

// ---------------------------------------------------------------- .xls

SheetData ReadXls(const QString &path)
{
    const void *handle = nullptr;
    const int rc = freexl_open(QFile::encodeName(path).constData(), &handle);
    if (rc != FREEXL_OK) {
        // The library may have filled the handle even though opening failed. It is closed here
        // because the Closer below does not exist yet.
        if (handle)
            freexl_close(handle);
        throw SheetError(unreadable(path, QStringLiteral("o arquivo não é uma pasta de trabalho .xls válida (código %1).").arg(rc)));
    }
    // Closes the workbook on every way out from here on, including the throws inside the cell
    // loop.
    struct Closer {
        const void *h;
        ~Closer() { freexl_close(h); }
    } closer{handle};

    unsigned int sheets = 0;
    if (freexl_get_info(handle, FREEXL_BIFF_SHEET_COUNT, &sheets) != FREEXL_OK || sheets == 0)
        throw SheetError(unreadable(path, QStringLiteral("a pasta de trabalho não tem planilhas.")));
    if (freexl_select_active_worksheet(handle, 0) != FREEXL_OK)
        throw SheetError(unreadable(path, QStringLiteral("a primeira planilha não pode ser aberta.")));
    unsigned int rows = 0;
    unsigned short cols = 0;
    if (freexl_worksheet_dimensions(handle, &rows, &cols) != FREEXL_OK)
        throw SheetError(unreadable(path, QStringLiteral("a primeira planilha está danificada.")));

    SheetData data;
    data.setFileName(path);
    for (unsigned int r = 0; r < rows; ++r) {
        for (unsigned short c = 0; c < cols; ++c) {
            FreeXL_CellValue v;
            // FreeXL counts rows and columns from 0. The message and setCell add 1 to match
            // SheetData, so its cell 0, 0 is stored as 1, 1.
            if (freexl_get_cell_value(handle, r, c, &v) != FREEXL_OK)
                throw SheetError(unreadable(path, QStringLiteral("a célula da linha %1, coluna %2 está danificada.").arg(r + 1).arg(c + 1)));
            SheetCell cell;
            switch (v.type) {
            case FREEXL_CELL_INT:
                cell.kind = SheetCell::Kind::Number;
                cell.number = v.value.int_value;
                break;
            case FREEXL_CELL_DOUBLE:
                cell.kind = SheetCell::Kind::Number;
                cell.number = v.value.double_value;
                break;
            case FREEXL_CELL_TEXT:
            case FREEXL_CELL_SST_TEXT:
                cell.kind = SheetCell::Kind::Text;
                cell.text = QString::fromUtf8(v.value.text_value);
                break;
            case FREEXL_CELL_DATE:
                cell.kind = SheetCell::Kind::Date;
                // FreeXL delivers dates as ISO text that is already converted from the serial, so
                // fromSerial and the date system play no part here.
                cell.when = QDateTime(QDate::fromString(QString::fromLatin1(v.value.text_value), Qt::ISODate), QTime(0, 0));
                break;
            case FREEXL_CELL_DATETIME:
                cell.kind = SheetCell::Kind::DateTime;
                cell.when = QDateTime::fromString(QString::fromLatin1(v.value.text_value), QStringLiteral("yyyy-MM-dd HH:mm:ss"));
                break;
            case FREEXL_CELL_TIME:
                // Kind has no value for a time without a date, so it is kept as the text the
                // library gives.
                cell.kind = SheetCell::Kind::Text;
                cell.text = QString::fromLatin1(v.value.text_value);
                break;
            default:
                // Other cell types leave the kind at Empty, and setCell then stores nothing for
                // them.
                break;
            }
            data.setCell(int(r) + 1, int(c) + 1, std::move(cell));
        }
    }
    return data;
}

// ---------------------------------------------------------------- .csv

SheetData ReadCsv(const QString &path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        throw SheetError(unreadable(path, f.errorString()));
    QByteArray bytes = f.readAll();
    if (bytes.startsWith("\xEF\xBB\xBF"))
        bytes.remove(0, 3);
    QString text;
    {
        QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
        // The decoder does its work when the result is assigned to text, so hasError has an answer
        // only after this line. In stateless mode a character cut off at the end of the file
        // counts as an error too.
        text = utf8.decode(bytes);
        if (utf8.hasError()) // not UTF-8: the Windows code page spreadsheets save CSV in
            text = QString::fromLatin1(bytes);
    }
    if (text.contains(QChar(0)))
        throw SheetError(unreadable(path, QStringLiteral("o arquivo não é um texto CSV.")));

    // Delimiter: the one of ';' and ',' that appears more often outside quotes on the first line.
    int semicolons = 0, commas = 0;
    {
        bool quoted = false;
        // Line breaks inside quotes do not end the first line, and a doubled quote toggles twice,
        // so the state is right again after it.
        for (QChar c : text) {
            if (c == QLatin1Char('"'))
                quoted = !quoted;
            else if (!quoted && (c == QLatin1Char('\n') || c == QLatin1Char('\r')))
                break;
            else if (!quoted && c == QLatin1Char(';'))
                ++semicolons;
            else if (!quoted && c == QLatin1Char(','))
                ++commas;
        }
    }
    // A tie goes to the semicolon, because commas may be decimal separators: "A1;2,50" has one of
    // each and is split at the semicolon. With neither present the comma is used and the line is
    // one field.
    const QChar delim = semicolons >= commas && semicolons > 0 ? QLatin1Char(';') : QLatin1Char(',');

    SheetData data;
    data.setFileName(path);
    int row = 1, col = 1;
    QString field;
    bool quoted = false, wasQuoted = false;
    // Stores the field at the current position and clears it for the next. Moving row and col is
    // left to the caller. An empty field stores nothing, but its column still counts, so "a;;b"
    // fills columns 1 and 3. Values stay text, even those that look like numbers.
    auto flush = [&] {
        if (!field.isEmpty() || wasQuoted) {
            SheetCell cell;
            if (!field.isEmpty()) {
                cell.kind = SheetCell::Kind::Text;
                cell.text = field;
            }
            data.setCell(row, col, cell);
        }
        field.clear();
        wasQuoted = false;
    };
    const int n = int(text.size());
    for (int i = 0; i < n; ++i) {
        const QChar c = text[i];
        if (quoted) {
            if (c == QLatin1Char('"')) {
                // Two quotes inside a quoted field stand for one, so "a""b" gives a"b. The second
                // is stepped over so that it does not close the field.
                if (i + 1 < n && text[i + 1] == QLatin1Char('"')) {
                    field += c;
                    ++i;
                } else {
                    quoted = false;
                }
            } else {
                field += c;
            }
        } else if (c == QLatin1Char('"') && field.isEmpty()) {
            quoted = true;
            wasQuoted = true;
        } else if (c == delim) {
            flush();
            ++col;
        } else if (c == QLatin1Char('\r') || c == QLatin1Char('\n')) {
            // CR LF counts as one line end, and a lone CR or LF also ends a line. Without the
            // skip, each Windows line would be followed by an empty row.
            if (c == QLatin1Char('\r') && i + 1 < n && text[i + 1] == QLatin1Char('\n'))
                ++i;
            flush();
            ++row;
            col = 1;
        } else {
            field += c;
        }
    }
    // Tested before the last flush, since an open quote has swallowed the rest of the file into
    // one field. The row is the record in which the quote opened; line breaks inside quotes do not
    // raise it.
    if (quoted)
        throw SheetError(unreadable(path, QStringLiteral("há aspas sem fechamento na linha %1.").arg(row)));
    // Stores the last field of a file that does not end in a line break. After a final line break
    // the field is empty and nothing is added.
    flush();
    return data;
}

// ---------------------------------------------------------------- by content

SheetData ReadFirstSheet(const QString &path)
{
    QFile f(path);
    if (!QFileInfo(path).isFile())
        throw SheetError(unreadable(path, QStringLiteral("o arquivo não existe.")));
    if (!f.open(QIODevice::ReadOnly))
        throw SheetError(unreadable(path, f.errorString()));
    const QByteArray head = f.read(8);
    f.close();
    // Content goes before the extension, so a workbook renamed to .csv still reaches its proper
    // reader. A file shorter than a signature simply does not match.
    if (head.startsWith("PK\x03\x04"))
        return ReadXlsx(path);
    if (head.startsWith("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1"))
        return ReadXls(path);
    const QString suffix = QFileInfo(path).suffix().toLower();
    // CSV has no signature, so the extension has to vouch for it. A file named .xlsx or .xls that
    // gets this far lacks the bytes of its format and is reported as damaged.
    if (suffix == QLatin1String("csv") || suffix == QLatin1String("txt"))
        return ReadCsv(path);
    if (suffix == QLatin1String("xlsx") || suffix == QLatin1String("xls"))
        throw SheetError(unreadable(path, QStringLiteral("o arquivo está danificado ou não é uma planilha.")));
    throw SheetError(unreadable(path, QStringLiteral("formato não suportado; use .xlsx, .xls ou .csv.")));
}
