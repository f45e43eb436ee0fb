/*
 * Reads the first sheet of an .xlsx, .xls or .csv file into a SheetData, and reports failures as a
 * SheetError with a Portuguese message for the user. ReadFirstSheet() picks the reader from the
 * file's first bytes and then its suffix. For .xlsx, an XlsxRead goes through the package part by
 * part: workbook, relationships, styles, sheet, and last the shared strings that the kept cells
 * turned out to need. The readers call keepOnly() before storing anything, so that setCell() can
 * drop unwanted cells while still counting them in the sheet's size. Limits on bytes, cells, rows
 * and columns are checked during reading, before memory is spent on the excess.
 */
#include "catalog/sheetreader.h"
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QStringDecoder>
#include <QXmlStreamReader>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <freexl.h>
#include <functional>
#include <sys/stat.h>
#include <unzip.h>

namespace {

QString unreadable(const QString &path, const QString &why)
{
    return QStringLiteral("Não foi possível ler a planilha \"%1\": %2").arg(QDir::toNativeSeparators(path), why);
}

// Only a regular file is read, and that is checked before anything opens it: opening a pipe would
// wait for a writer that never comes, and a folder or a device would read as a missing file or as
// endless bytes.
void requireRegularFile(const QString &path)
{
    struct stat st = {};
    if (::stat(QFile::encodeName(path).constData(), &st) != 0) {
        // Copied at once, because building the messages below makes calls that may change errno.
        const int err = errno;
        if (err == ENOENT || err == ENOTDIR)
            throw SheetError(unreadable(path, QStringLiteral("o arquivo não existe.")));
        // For stat() this means a folder on the way cannot be searched. A file that merely cannot
        // be read passes here and fails later, when it is opened.
        if (err == EACCES)
            throw SheetError(unreadable(path, QStringLiteral("sem permissão para chegar ao arquivo. Peça acesso à pasta "
                                                             "ou copie o arquivo para uma pasta sua.")));
        throw SheetError(unreadable(path, QString::fromLocal8Bit(strerror(err))));
    }
    // stat() follows symbolic links, so a link to a regular file is accepted.
    if (S_ISREG(st.st_mode))
        return;
    if (S_ISDIR(st.st_mode))
        throw SheetError(unreadable(path, QStringLiteral("é uma pasta, não um arquivo. Escolha o arquivo da planilha "
                                                         "(.xlsx, .xls ou .csv) dentro dela.")));
    const QString what = S_ISFIFO(st.st_mode)                         ? QStringLiteral("é um pipe")
                         : S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode) ? QStringLiteral("é um dispositivo")
                         : S_ISSOCK(st.st_mode)                       ? QStringLiteral("é um socket")
                                                                      : QStringLiteral("é de um tipo especial");
    throw SheetError(unreadable(path, QStringLiteral("não é um arquivo comum (%1). Escolha uma planilha salva em disco "
                                                     "(.xlsx, .xls ou .csv).").arg(what)));
}

// Begins with a space because it is appended directly to a finished sentence.
const QString kSaveAgain = QStringLiteral(" Abra o arquivo na planilha eletrônica e salve-o de novo.");

// Spreadsheet serial day number (days since 1899-12-30 in the 1900 system) to a date and time.
QDateTime fromSerial(double serial, bool date1904)
{
    // The 1900 system counts a 29 February 1900 that never existed, so the base lies one day
    // earlier than expected and dates from March 1900 on come out right. Serial 45292.5 gives
    // 2024-01-01 12:00.
    const QDate base = date1904 ? QDate(1904, 1, 1) : QDate(1899, 12, 30);
    const double days = std::floor(serial);
    // The day fraction is rounded to the nearest millisecond, since binary fractions seldom hit a
    // time exactly. A fraction that rounds up to a full day is carried into the next date by
    // addMSecs().
    const qint64 ms = qint64(std::llround((serial - days) * 86400000.0));
    return QDateTime(base.addDays(qint64(days)), QTime(0, 0)).addMSecs(ms);
}

} // namespace

// ---------------------------------------------------------------- SheetData

SheetCell SheetData::cell(int row, int column) const
{
    // Cells are stored sparsely: a position that was never set, or was not kept, yields a default
    // SheetCell, so callers cannot tell the two apart from this result.
    return m_cells.value(key(row, column));
}

// Must be called before the first setCell(), because the filter is applied as cells arrive and
// does not remove those already stored.
void SheetData::keepOnly(const SheetReadOptions &options)
{
    m_firstKept = options.firstRow;
    m_lastKept = options.lastRow;
    m_keptColumns.clear();
    if (!options.columns.isEmpty()) {
        // Indexed directly by the 1-based column number, hence the extra element; index 0 is
        // unused. The list stays empty when no columns were asked for. If the requested ones are
        // all out of range it is filled but marks none.
        m_keptColumns.fill(false, kSheetMaxColumns + 1);
        for (int c : options.columns)
            if (c >= 1 && c <= kSheetMaxColumns)
                m_keptColumns[c] = true;
    }
}

// Rows and columns count from 1. The sheet's size is updated before the filter is consulted, so it
// covers cells that are then dropped. An empty cell leaves no trace unless it is an uncalculated
// formula, which must stay visible to the caller.
void SheetData::setCell(int row, int column, SheetCell c)
{
    if ((c.kind == SheetCell::Kind::Empty && !c.uncalculated) || row < 1 || column < 1)
        return;
    m_rows = qMax(m_rows, row);
    m_columns = qMax(m_columns, column);
    // A formula giving "" looks empty to the user: it ends no column.
    if (!c.uncalculated && !(c.kind == SheetCell::Kind::Text && c.text.isEmpty()))
        noteValue(row, column);
    if (keeps(row, column))
        m_cells.insert(key(row, column), std::move(c));
}

// Column letters are a base-26 count without a zero, hence the c - 1 on each round. For column 28,
// 27 % 26 = 1 gives B, then c = 27 / 26 = 1 gives A, so the result is "AB".
QString SheetCellName(int row, int column)
{
    QString letters;
    for (int c = column; c > 0; c = (c - 1) / 26)
        letters.prepend(QChar(char16_t(u'A' + (c - 1) % 26)));
    return letters + QString::number(row);
}

QString SheetNumberText(double value, const QLocale &locale)
{
    if (!std::isfinite(value))
        return QString();
    QLocale loc = locale;
    loc.setNumberOptions(QLocale::OmitGroupSeparator);
    // Whole numbers are printed as integers, so that a code such as 1234567 gets neither decimals
    // nor an exponent. The 1e15 limit also keeps the cast to qint64 in range.
    if (value == std::trunc(value) && std::fabs(value) < 1e15)
        return loc.toString(qint64(value));
    // Fifteen significant digits hide the binary rounding tail: 0.1 + 0.2 appears as 0.3.
    return loc.toString(value, 'g', 15);
}

// Numbers and dates follow the given locale, while booleans are the fixed words True and False
// whatever the locale. Error cells show the error text stored in the file.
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
        return locale.toString(c.when.date(), QLocale::ShortFormat);
    case SheetCell::Kind::DateTime:
        return locale.toString(c.when, QLocale::ShortFormat);
    }
    return QString();
}

// ---------------------------------------------------------------- .xlsx

namespace {

QString tooBig(const QString &path, qint64 maxBytes)
{
    // The shift by 20 turns bytes into MB: 268435456 bytes become 256.
    return unreadable(path, QStringLiteral("o conteúdo descompactado passa de %1 MB, o limite para uma planilha. "
                                           "Divida o arquivo em partes menores.").arg(maxBytes >> 20));
}

// One entry of the archive, decompressed as it is read, so that a part is never held whole.
// Every byte read counts against the workbook's budget; past it, reading stops.
class ZipEntryDevice : public QIODevice
{
public:
    // Reads the entry the archive currently points at, so unzLocateFile() must come before
    // start(). The budget belongs to the ZipArchive and is shared by the parts read through it:
    // what the sheet uses up is no longer available to the shared strings.
    ZipEntryDevice(void *zip, qint64 *budget) : m_zip(zip), m_budget(budget) {}
    ~ZipEntryDevice() override
    {
        // Closes an entry that was not read to its end, for instance when the parse callback
        // throws. After a complete read, readData() has already closed it and cleared the flag.
        if (m_opened)
            unzCloseCurrentFile(m_zip);
    }
    bool start()
    {
        if (unzOpenCurrentFile(m_zip) != UNZ_OK)
            return false;
        m_opened = true;
        return QIODevice::open(QIODevice::ReadOnly | QIODevice::Unbuffered);
    }
    bool isSequential() const override { return true; }
    bool overBudget() const { return m_overBudget; }
    bool damaged() const { return m_damaged; }

protected:
    qint64 readData(char *data, qint64 maxSize) override
    {
        // The three end states are final. The XML reader may ask again after an end or an error,
        // and the entry might already be closed.
        if (m_finished || m_overBudget || m_damaged)
            return -1;
        // A call delivers at most 1 MiB, which also keeps the length within the unsigned
        // parameter.
        const int n = unzReadCurrentFile(m_zip, data, unsigned(qMin<qint64>(maxSize, 1 << 20)));
        if (n < 0) {
            m_damaged = true;
            return -1;
        }
        if (n == 0) {
            m_finished = true;
            m_opened = false;
            // minizip compares the checksum when a fully read entry is closed, so this kind of
            // damage shows up only after the last byte. parse() therefore asks damaged() once the
            // callback is done.
            if (unzCloseCurrentFile(m_zip) != UNZ_OK) // the checksum of the whole entry
                m_damaged = true;
            return -1;
        }
        *m_budget -= n;
        // Counts the bytes actually decompressed, so the limit holds even if the entry's header
        // declares a smaller size.
        if (*m_budget < 0) {
            m_overBudget = true;
            return -1;
        }
        return n;
    }
    qint64 writeData(const char *, qint64) override { return -1; }

private:
    void *m_zip;
    qint64 *m_budget;
    bool m_opened = false, m_finished = false, m_overBudget = false, m_damaged = false;
};

class ZipArchive
{
public:
    // A failed open leaves m_zip null. isOpen() must be checked before contains() or parse(), as
    // ReadXlsx() does.
    ZipArchive(const QString &path, qint64 maxBytes) : m_path(path), m_maxBytes(maxBytes), m_budget(maxBytes)
    {
        m_zip = unzOpen64(QFile::encodeName(path).constData());
    }
    ~ZipArchive()
    {
        if (m_zip)
            unzClose(m_zip);
    }
    bool isOpen() const { return m_zip != nullptr; }
    bool contains(const QString &name) { return unzLocateFile(m_zip, name.toUtf8().constData(), 0) == UNZ_OK; }

    // Parses the entry `name` with `parse(xml)`; throws when it is missing, damaged, not well
    // formed or beyond the budget. `reason` puts the cause in the words of what the part holds.
    template<typename Parse>
    void parse(const QString &name, Parse &&parse, const std::function<QString(const QString &)> &reason = {})
    {
        auto fail = [&](const QString &why) {
            return SheetError(unreadable(m_path, reason ? reason(why) : why));
        };
        if (unzLocateFile(m_zip, name.toUtf8().constData(), 0) != UNZ_OK)
            throw fail(QStringLiteral("a parte \"%1\" da pasta de trabalho não existe.").arg(name));
        unz_file_info64 info;
        if (unzGetCurrentFileInfo64(m_zip, &info, nullptr, 0, nullptr, 0, nullptr, 0) != UNZ_OK)
            throw fail(QStringLiteral("o arquivo está danificado."));
        // An entry whose declared size already exceeds the remaining budget is refused before any
        // decompression. qMax() is needed because a negative budget would turn into a huge number
        // when converted to unsigned.
        if (info.uncompressed_size > quint64(qMax<qint64>(m_budget, 0)))
            throw SheetError(tooBig(m_path, m_maxBytes));
        ZipEntryDevice device(m_zip, &m_budget);
        if (!device.start())
            throw fail(QStringLiteral("o arquivo está danificado."));
        QXmlStreamReader xml(&device);
        parse(xml);
        // The device is asked before the XML reader. When the device stops early, the XML is cut
        // off as well, and checking hasError() first would report invalid XML instead of the size
        // limit or the damage.
        if (device.overBudget())
            throw SheetError(tooBig(m_path, m_maxBytes));
        if (device.damaged())
            throw fail(QStringLiteral("o arquivo está danificado."));
        if (xml.hasError())
            throw fail(QStringLiteral("a parte \"%1\" está danificada (XML inválido na linha %2, coluna %3).")
                           .arg(name).arg(xml.lineNumber()).arg(xml.columnNumber()) + kSaveAgain);
    }

private:
    QString m_path;
    qint64 m_maxBytes;
    qint64 m_budget;
    unzFile m_zip = nullptr;
};

// Reads up to the part's root element and gives its name; empty when the XML ends or fails first
// (the parse then reports why).
QString rootElement(QXmlStreamReader &xml)
{
    while (!xml.atEnd()) {
        xml.readNext();
        if (xml.isStartElement())
            return xml.name().toString();
    }
    return QString();
}

// The part a relationship names, from the folder of the part that holds it; empty when the
// name leaves the package.
QString resolveTarget(const QString &baseDir, const QString &target)
{
    // Works like a path lookup in the package. From "xl", "worksheets/sheet1.xml" becomes
    // "xl/worksheets/sheet1.xml", "/xl/styles.xml" starts at the root and becomes "xl/styles.xml",
    // and "../../a.xml" climbs above the root and returns empty.
    QStringList parts;
    if (!target.startsWith(QLatin1Char('/')) && !baseDir.isEmpty())
        parts = baseDir.split(QLatin1Char('/'));
    for (const QString &p : target.split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
        if (p == QLatin1String("..")) {
            if (parts.isEmpty())
                return QString();
            parts.removeLast();
        } else if (p != QLatin1String(".")) {
            parts << p;
        }
    }
    return parts.join(QLatin1Char('/'));
}

// Text of an <si> or <is> element: plain <t> or the <t> of each rich-text run (phonetic runs left out).
QString readStringItem(QXmlStreamReader &xml)
{
    QString text;
    // The name of the element the reader stands on is remembered as the end mark, so one loop
    // serves both <si> and <is>. On return the reader is on that closing tag, where the callers
    // continue.
    const QString end = xml.name().toString();
    // Depth of phonetic elements: a <t> counts only at 0, otherwise the reading aid would be mixed
    // into the cell's text.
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

// Tells whether a number format displays a date or time, by looking for d, m, y or h in what
// remains after literals are removed. "General" and "0.00" contain none of them, while
// "dd/mm/yyyy" does.
bool isDateFormat(int id, const QString &code)
{
    // These are built-in date and time formats, which a file may use by number without writing a
    // format code for them.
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
        // Each of these characters takes the next one as its argument: shown literally, used as
        // padding width, or repeated to fill the cell. Both are skipped, so that the d in "0\d"
        // does not make a date.
        if (c == QLatin1Char('\\') || c == QLatin1Char('_') || c == QLatin1Char('*')) {
            ++i;
            continue;
        }
        if (c == QLatin1Char('[')) {
            // "[Red]0.00" loses its bracket and is a number, whereas "[h]:mm" contributes an h and
            // is a time. A bracket that is never closed ends the scan.
            const int close = code.indexOf(QLatin1Char(']'), i);
            const QString inner = close < 0 ? QString() : code.mid(i + 1, close - i - 1).toLower();
            // Elapsed-time brackets such as [h] are time formats.
            if (inner == QLatin1String("h") || inner == QLatin1String("hh") || inner == QLatin1String("mm")
                || inner == QLatin1String("ss"))
                plain += QLatin1Char('h');
            i = close < 0 ? code.size() : close;
            continue;
        }
        plain += c.toLower();
    }
    static const QRegularExpression letters(QStringLiteral("[dmyh]"));
    return plain.contains(letters);
}

// A whole number written plainly (digits only), within 1..max; 0 otherwise.
int boundedNumber(QStringView digits, int max)
{
    // Nine digits at most keep n within an int, so the multiplication below cannot overflow. Since
    // 0 signals failure, "0" itself counts as invalid; leading zeros are accepted.
    if (digits.isEmpty() || digits.size() > 9)
        return 0;
    int n = 0;
    for (QChar c : digits) {
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return 0;
        n = n * 10 + (c.unicode() - '0');
    }
    return n <= max ? n : 0;
}

// A cell reference such as "AB12": one to three letters and the row, inside the largest sheet.
bool parseCellRef(QStringView ref, int *row, int *column)
{
    // "AB12" is read as A = 1, then B = 1 * 26 + 2 = 28, and row 12. The loop accepts a fourth
    // letter only so that the check after it can refuse the reference. The outputs are written
    // only on success, so the caller's defaults survive a failure.
    int i = 0, col = 0;
    while (i < ref.size() && i < 4) {
        const char16_t u = ref[i].unicode();
        if (u >= 'A' && u <= 'Z')
            col = col * 26 + (u - 'A' + 1);
        else if (u >= 'a' && u <= 'z')
            col = col * 26 + (u - 'a' + 1);
        else
            break;
        ++i;
    }
    if (i == 0 || i > 3 || col > kSheetMaxColumns)
        return false;
    const int r = boundedNumber(ref.mid(i), kSheetMaxRows);
    if (r == 0)
        return false;
    *row = r;
    *column = col;
    return true;
}

// A reference as the file wrote it, shortened for a message.
QString quotedRef(QStringView ref)
{
    return QStringLiteral("\"%1\"").arg(ref.left(20).toString());
}

// A cell kept while the sheet is read whose text is in the shared strings, read afterwards.
struct SharedRef
{
    int row, column, index;
};

// One .xlsx file being read: its package and what the workbook says about its first sheet.
struct XlsxRead
{
    // Path and options are held by reference and must outlive the object. The read methods depend
    // on each other's results and have to run in the order ReadXlsx() uses.
    XlsxRead(const QString &p, const SheetReadOptions &o) : path(p), options(o), zip(p, o.maxExpandedBytes) {}

    const QString &path;
    const SheetReadOptions &options;
    ZipArchive zip;
    // The workbook: its first sheet and how it keeps dates and formulas.
    QString sheetRelId;
    QString sheetName;
    bool date1904 = false;
    bool recalculate = false; // written without calculating: cached formula values are placeholders
    // The parts the relationships name.
    QString sheetPart, sharedPart, stylesPart;
    // Which cell styles show a date.
    QVector<bool> dateStyle;
    // What the sheet walk leaves for the shared strings.
    QVector<SharedRef> sharedRefs; // kept cells whose text is a shared string
    // Covers cells that are not kept too, so a reference beyond the end of the shared strings is
    // noticed anywhere in the sheet. The value -1 means that no cell uses one.
    int maxShared = -1;            // the highest shared string any cell names, and that cell
    QString maxSharedCell;

    // A relationship that names a part of another kind: reading it would give an empty sheet, no
    // texts or no dates without a word.
    SheetError brokenStructure(const QString &why) const
    {
        return SheetError(unreadable(path, QStringLiteral("a estrutura da pasta de trabalho está danificada: ") + why + kSaveAgain));
    }
    SheetError outside(const QString &target) const
    {
        return SheetError(unreadable(path, QStringLiteral("a pasta de trabalho aponta para uma parte fora do arquivo (\"%1\").")
                                               .arg(target.left(200))));
    }
    SheetError badCell(const QString &name, const QString &why) const
    {
        return SheetError(unreadable(path, QStringLiteral("a célula %1 %2").arg(name, why)));
    }

    void readWorkbook();
    void readRelationships();
    void readStyles();
    void walkSheet(SheetData &data);
    // Puts the value of the cell element the reader stands on into `data`, or notes its shared string.
    void readCell(QXmlStreamReader &xml, SheetData &data, int r, int col, const QXmlStreamAttributes &at);
    void readSharedStrings(SheetData &data);
};

// The first worksheet in the workbook's order, through the workbook's relationships.
void XlsxRead::readWorkbook()
{
    zip.parse(QStringLiteral("xl/workbook.xml"), [&](QXmlStreamReader &xml) {
        while (!xml.atEnd()) {
            xml.readNext();
            if (!xml.isStartElement())
                continue;
            if (xml.name() == QLatin1String("workbookPr")) {
                const QStringView v = xml.attributes().value(QLatin1String("date1904"));
                date1904 = v == QLatin1String("1") || v == QLatin1String("true");
            } else if (xml.name() == QLatin1String("calcPr")) {
                const QStringView v = xml.attributes().value(QLatin1String("fullCalcOnLoad"));
                recalculate = v == QLatin1String("1") || v == QLatin1String("true");
            } else if (xml.name() == QLatin1String("sheet") && sheetRelId.isEmpty()) {
                // The relationship id is recognised by its local name and by having a namespace,
                // because the prefix is the writer's choice. A <sheet> without such an id leaves
                // sheetRelId empty, and the next one is tried.
                for (const QXmlStreamAttribute &a : xml.attributes())
                    if (a.name() == QLatin1String("id") && !a.namespaceUri().isEmpty())
                        sheetRelId = a.value().toString();
                sheetName = xml.attributes().value(QLatin1String("name")).toString();
            }
        }
    });
    if (sheetRelId.isEmpty())
        throw SheetError(unreadable(path, QStringLiteral("a pasta de trabalho não tem planilhas.")));
}

void XlsxRead::readRelationships()
{
    zip.parse(QStringLiteral("xl/_rels/workbook.xml.rels"), [&](QXmlStreamReader &xml) {
        while (!xml.atEnd()) {
            xml.readNext();
            if (!xml.isStartElement() || xml.name() != QLatin1String("Relationship"))
                continue;
            const QXmlStreamAttributes at = xml.attributes();
            const QString type = at.value(QLatin1String("Type")).toString();
            // Types are matched by their ending, since the URI before it differs between the
            // transitional and strict variants of the format.
            const bool wanted = at.value(QLatin1String("Id")) == sheetRelId || type.endsWith(QLatin1String("/sharedStrings"))
                                || type.endsWith(QLatin1String("/styles"));
            if (!wanted || at.value(QLatin1String("TargetMode")) == QLatin1String("External"))
                continue;
            const QString raw = at.value(QLatin1String("Target")).toString();
            const QString target = resolveTarget(QStringLiteral("xl"), raw);
            if (target.isEmpty())
                throw outside(raw);
            // The id is tested first: whatever the relationship with the sheet's id claims as its
            // type, it is taken as the sheet, and walkSheet() checks the root element.
            if (at.value(QLatin1String("Id")) == sheetRelId)
                sheetPart = target;
            else if (type.endsWith(QLatin1String("/sharedStrings")))
                sharedPart = target;
            else
                stylesPart = target;
        }
    });
    if (sheetPart.isEmpty())
        throw SheetError(unreadable(path, QStringLiteral("a primeira planilha não foi encontrada.")));
}

void XlsxRead::readStyles()
{
    // Styles are optional. Without them dateStyle stays empty and readCell() treats dates as plain
    // numbers.
    if (stylesPart.isEmpty() || !zip.contains(stylesPart))
        return;
    zip.parse(stylesPart, [&](QXmlStreamReader &xml) {
        const QString root = rootElement(xml);
        if (!root.isEmpty() && root != QLatin1String("styleSheet"))
            throw brokenStructure(QStringLiteral("os estilos apontam para \"%1\", que não é uma parte de estilos.").arg(stylesPart));
        QHash<int, QString> formats;
        // <xf> elements also occur under cellStyleXfs. Counting those would shift the positions
        // that a cell's "s" attribute refers to.
        bool inCellXfs = false;
        while (!xml.atEnd()) {
            xml.readNext();
            if (xml.isStartElement()) {
                if (xml.name() == QLatin1String("numFmt")) {
                    // The limits on entries and code length keep a huge styles part from filling
                    // memory.
                    if (formats.size() < 65536)
                        formats.insert(xml.attributes().value(QLatin1String("numFmtId")).toInt(),
                                       xml.attributes().value(QLatin1String("formatCode")).left(255).toString());
                } else if (xml.name() == QLatin1String("cellXfs")) {
                    inCellXfs = true;
                } else if (inCellXfs && xml.name() == QLatin1String("xf") && dateStyle.size() < 65536) {
                    const int id = xml.attributes().value(QLatin1String("numFmtId")).toInt();
                    // Position in dateStyle equals the style number. If the third <xf> has format
                    // 14, dateStyle[2] is true, and a cell with s="2" and value 45292 becomes the
                    // date 2024-01-01. A code is found only if its <numFmt> came earlier, which is
                    // the order the format prescribes.
                    dateStyle << isDateFormat(id, formats.value(id));
                }
            } else if (xml.isEndElement() && xml.name() == QLatin1String("cellXfs")) {
                inCellXfs = false;
            }
        }
    });
}

// The sheet's rows, column widths and cells, in the order the file holds them.
void XlsxRead::walkSheet(SheetData &data)
{
    // Counts every <c> element, including empty styled cells and cells outside the kept range, so
    // the limit bounds the work done and not just the memory used.
    qint64 cells = 0;
    zip.parse(sheetPart, [&](QXmlStreamReader &xml) {
        const QString root = rootElement(xml);
        if (root == QLatin1String("chartsheet") || root == QLatin1String("dialogsheet"))
            throw SheetError(unreadable(path, QStringLiteral("a primeira planilha da pasta de trabalho (\"%1\") é um gráfico ou "
                                                             "uma caixa de diálogo, sem células. Ponha a planilha com os dados "
                                                             "em primeiro lugar e salve o arquivo de novo.").arg(sheetName)));
        if (!root.isEmpty() && root != QLatin1String("worksheet"))
            throw brokenStructure(QStringLiteral("a primeira planilha aponta para \"%1\", que não é uma planilha.").arg(sheetPart));
        int row = 0, nextCol = 1;
        while (!xml.atEnd()) {
            xml.readNext();
            if (!xml.isStartElement())
                continue;
            const QStringView name = xml.name();
            if (name == QLatin1String("row")) {
                const QStringView r = xml.attributes().value(QLatin1String("r"));
                if (r.isEmpty()) {
                    // A row without a number follows the previous one. The limit check after this
                    // block is what stops such rows, since boundedNumber() has already checked the
                    // written ones.
                    row = row + 1;
                } else {
                    row = boundedNumber(r, kSheetMaxRows);
                    if (row == 0)
                        throw SheetError(unreadable(path, QStringLiteral("a linha %1 não existe numa planilha (o máximo é %2).")
                                                              .arg(quotedRef(r)).arg(kSheetMaxRows)));
                }
                if (row > kSheetMaxRows)
                    throw SheetError(unreadable(path, QStringLiteral("a planilha passa de %1 linhas.").arg(kSheetMaxRows)));
                nextCol = 1;
            } else if (name == QLatin1String("col")) {
                const QXmlStreamAttributes at = xml.attributes();
                const int min = at.value(QLatin1String("min")).toInt();
                // One <col> may span the whole sheet, so a range is cut to 1025 columns: min 1
                // with max 16384 sets no more than columns 1 to 1025. A max below min sets
                // nothing.
                const int max = qMin(qMin(at.value(QLatin1String("max")).toInt(), min + 1024), kSheetMaxColumns);
                bool ok = false;
                const double width = at.value(QLatin1String("width")).toDouble(&ok);
                if (ok && min > 0)
                    for (int c = min; c <= max; ++c)
                        data.setColumnWidth(c, width);
            } else if (name == QLatin1String("c")) {
                if (++cells > options.maxCells)
                    throw SheetError(unreadable(path, QStringLiteral("a planilha tem mais de %1 células, o limite para uma "
                                                                     "atualização. Divida o arquivo em partes menores.")
                                                          .arg(options.maxCells)));
                const QXmlStreamAttributes at = xml.attributes();
                const QStringView ref = at.value(QLatin1String("r"));
                // A cell without a reference takes the column after the previous cell: after C7 in
                // row 7 it is D7. A written reference overrides both row and column. qMax() gives
                // row 1 to a cell that appears before any row.
                int col = nextCol;
                int r = qMax(row, 1);
                if (!ref.isEmpty()) {
                    if (!parseCellRef(ref, &r, &col))
                        throw SheetError(unreadable(path, QStringLiteral("a referência de célula %1 não existe numa planilha "
                                                                         "(o máximo é %2 linhas e %3 colunas).")
                                                              .arg(quotedRef(ref)).arg(kSheetMaxRows).arg(kSheetMaxColumns)));
                } else if (col > kSheetMaxColumns) {
                    throw SheetError(unreadable(path, QStringLiteral("a linha %1 passa de %2 colunas.").arg(r).arg(kSheetMaxColumns)));
                }
                nextCol = col + 1;
                readCell(xml, data, r, col, at);
            }
        }
    });
}

// Consumes the element up to </c>, collecting its parts first, because the meaning of the value
// depends on the type, the style and the presence of a formula. Shared texts are only noted in
// sharedRefs; other results go to setCell(), which drops the empty ones.
void XlsxRead::readCell(QXmlStreamReader &xml, SheetData &data, int r, int col, const QXmlStreamAttributes &at)
{
    const QString cellName = SheetCellName(r, col);
    const QString type = at.value(QLatin1String("t")).toString();
    const int style = at.value(QLatin1String("s")).toInt();
    QString value;
    bool hasValue = false, hasFormula = false;
    QString inlineText;
    bool hasInline = false;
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
                // Only the presence of the formula matters. Skipping the element whole keeps its
                // content out of this loop.
                hasFormula = hasFormula || xml.name() == QLatin1String("f");
                xml.skipCurrentElement();
            }
        } else if (xml.isEndElement() && xml.name() == QLatin1String("c")) {
            break;
        }
    }
    const bool keep = data.keeps(r, col);
    SheetCell cell;
    const bool numeric = type.isEmpty() || type == QLatin1String("n");
    // An empty <v> with type "str" counts as a genuine "" result unless the workbook asks for a
    // full recalculation. Likewise a numeric 0 is distrusted only in such a workbook; elsewhere it
    // is taken as the formula's real result.
    if (hasFormula
        && (!hasValue || (value.isEmpty() && (numeric || recalculate))
            || (recalculate && numeric && value.trimmed() == QLatin1String("0")))) {
        // Scripts write formulas without calculating them: no value, or a placeholder 0.
        cell.uncalculated = true;
    } else if (type == QLatin1String("inlineStr")) {
        if (hasInline) {
            cell.kind = SheetCell::Kind::Text;
            cell.text = inlineText;
        }
    } else if (!hasValue) {
        // a styled cell without a value is empty
    } else if (type == QLatin1String("s")) {
        bool ok = false;
        const int index = value.trimmed().toInt(&ok);
        if (!ok || index < 0)
            throw badCell(cellName, QStringLiteral("deveria apontar para um texto, mas contém %1.").arg(quotedRef(value)));
        // Noted before the keep test, so that readSharedStrings() can also check the references of
        // cells that are dropped.
        if (index > maxShared) {
            maxShared = index;
            maxSharedCell = cellName;
        }
        if (keep) {
            // Returns without touching the sheet's size; the later setCell() in
            // readSharedStrings() does that once the text is known.
            sharedRefs << SharedRef{r, col, index};
            return;
        }
        data.noteExtent(r, col); // not kept: counts for the sheet's size only
        return;
    } else if (type == QLatin1String("str")) {
        cell.kind = SheetCell::Kind::Text;
        cell.text = value;
    } else if (type == QLatin1String("b")) {
        const QString b = value.trimmed();
        if (b != QLatin1String("0") && b != QLatin1String("1"))
            throw badCell(cellName, QStringLiteral("deveria ser verdadeiro ou falso, mas contém %1.").arg(quotedRef(value)));
        cell.kind = SheetCell::Kind::Boolean;
        cell.number = b == QLatin1String("1") ? 1 : 0;
    } else if (type == QLatin1String("e")) {
        cell.kind = SheetCell::Kind::Error;
        cell.text = value;
    } else if (type == QLatin1String("d")) {
        const QString v = value.trimmed();
        QDateTime when = QDateTime::fromString(v, Qt::ISODateWithMs);
        // Second attempt for a value that holds a date alone, which is then set to midnight.
        // Midnight is also what marks a value as a Date rather than a DateTime below.
        if (!when.isValid())
            when = QDateTime(QDate::fromString(v, Qt::ISODate), QTime(0, 0));
        if (!when.isValid())
            throw badCell(cellName, QStringLiteral("deveria ser uma data, mas contém %1.").arg(quotedRef(value)));
        cell.kind = when.time() == QTime(0, 0) ? SheetCell::Kind::Date : SheetCell::Kind::DateTime;
        cell.when = when;
    } else if (numeric) {
        bool ok = false;
        const double v = value.toDouble(&ok);
        if (!ok || !std::isfinite(v))
            throw badCell(cellName, QStringLiteral("tem um número inválido (%1).").arg(quotedRef(value)));
        // Dates beyond the year 9999 are shown as numbers.
        if (style >= 0 && style < dateStyle.size() && dateStyle[style] && v >= 0 && v < 2958466) {
            cell.when = fromSerial(v, date1904);
            // A serial without a fraction is a pure date: 45292 becomes a Date and 45292.5 a
            // DateTime at noon.
            cell.kind = v == std::floor(v) ? SheetCell::Kind::Date : SheetCell::Kind::DateTime;
        } else {
            cell.kind = SheetCell::Kind::Number;
            cell.number = v;
        }
    } else {
        throw badCell(cellName, QStringLiteral("tem um tipo desconhecido (%1).").arg(quotedRef(type)));
    }
    data.setCell(r, col, std::move(cell));
}

// Shared strings last, keeping only those the kept cells name.
void XlsxRead::readSharedStrings(SheetData &data)
{
    // With no shared text in use, the part is not even looked for, so a workbook without one is
    // valid.
    if (maxShared < 0)
        return;
    QHash<int, QString> texts;
    // Only the needed indexes get an entry, and cells sharing a text share that entry. Memory thus
    // follows the kept cells and not the size of the part.
    for (const SharedRef &s : std::as_const(sharedRefs))
        texts.insert(s.index, QString());
    int count = 0;
    // Cells name texts by number: without their part every one of them would be wrong.
    auto textsUnreadable = [](const QString &why) {
        return QStringLiteral("os textos da pasta de trabalho não podem ser lidos, porque ") + why;
    };
    if (sharedPart.isEmpty())
        throw SheetError(unreadable(path, textsUnreadable(QStringLiteral("a pasta de trabalho não diz onde eles estão "
                                                                          "(a célula %1 usa um deles).").arg(maxSharedCell))
                                              + kSaveAgain));
    if (!zip.contains(sharedPart))
        throw SheetError(unreadable(path, textsUnreadable(QStringLiteral("a parte \"%1\" não existe.").arg(sharedPart))
                                              + kSaveAgain));
    zip.parse(
        sharedPart,
        [&](QXmlStreamReader &xml) {
            const QString root = rootElement(xml);
            if (!root.isEmpty() && root != QLatin1String("sst"))
                throw SheetError(unreadable(path, textsUnreadable(QStringLiteral("a parte \"%1\" não contém textos (a "
                                                                                  "estrutura da pasta de trabalho está danificada).")
                                                                       .arg(sharedPart))
                                                      + kSaveAgain));
            while (!xml.atEnd()) {
                xml.readNext();
                if (xml.isStartElement() && xml.name() == QLatin1String("si")) {
                    // The count advances for every <si>, wanted or not, because a text's number is
                    // simply its position. Reading goes on to the end of the part so that the
                    // total is known for the check that follows.
                    const auto wanted = texts.find(count++);
                    if (wanted != texts.end())
                        *wanted = readStringItem(xml);
                    else
                        xml.skipCurrentElement();
                }
            }
        },
        textsUnreadable);
    // Indexes start at 0: with five texts the highest valid index is 4, so a cell naming 5 is
    // reported.
    if (maxShared >= count)
        throw badCell(maxSharedCell, QStringLiteral("aponta para um texto que não existe."));
    for (const SharedRef &s : std::as_const(sharedRefs)) {
        SheetCell cell;
        cell.kind = SheetCell::Kind::Text;
        cell.text = texts.value(s.index);
        data.setCell(s.row, s.column, std::move(cell));
    }
}

} // namespace

// The order is fixed by what each part supplies: the workbook gives the sheet's relationship id,
// the relationships give the part names, the styles must be known before cells are interpreted,
// and the shared strings need the references the sheet walk collected.
SheetData ReadXlsx(const QString &path, const SheetReadOptions &options)
{
    requireRegularFile(path);
    XlsxRead read(path, options);
    if (!read.zip.isOpen())
        throw SheetError(unreadable(path, QStringLiteral("o arquivo não é uma pasta de trabalho .xlsx válida.")));
    read.readWorkbook();
    read.readRelationships();
    read.readStyles();
    SheetData data;
    data.setFileName(path);
    data.setSheetName(read.sheetName);
    data.keepOnly(options);
    read.walkSheet(data);
    read.readSharedStrings(data);
    return data;
}

SheetData ReadXls(const QString &path, const SheetReadOptions &options)
{
    requireRegularFile(path);
    // The library reads the whole file into memory before anything can be checked.
    if (QFileInfo(path).size() > options.maxExpandedBytes)
        throw SheetError(tooBig(path, options.maxExpandedBytes));
    const void *handle = nullptr;
    const int rc = freexl_open(QFile::encodeName(path).constData(), &handle);
    if (rc != FREEXL_OK) {
        // A failed open may still have allocated a handle, and the Closer that frees it on later
        // errors does not exist yet.
        if (handle)
            freexl_close(handle);
        throw SheetError(unreadable(path, QStringLiteral("o arquivo não é uma pasta de trabalho .xls válida (código %1).").arg(rc)));
    }
    // Frees the library's handle on normal return and on each throw that follows.
    struct Closer {
        const void *h;
        ~Closer() { freexl_close(h); }
    } closer{handle};

    unsigned int sheets = 0;
    if (freexl_get_info(handle, FREEXL_BIFF_SHEET_COUNT, &sheets) != FREEXL_OK || sheets == 0)
        throw SheetError(unreadable(path, QStringLiteral("a pasta de trabalho não tem planilhas.")));
    // The dimension and cell calls below act on the active worksheet, so one has to be selected
    // first.
    if (freexl_select_active_worksheet(handle, 0) != FREEXL_OK)
        throw SheetError(unreadable(path, QStringLiteral("a primeira planilha não pode ser aberta.")));
    unsigned int rows = 0;
    unsigned short cols = 0;
    if (freexl_worksheet_dimensions(handle, &rows, &cols) != FREEXL_OK)
        throw SheetError(unreadable(path, QStringLiteral("a primeira planilha está danificada.")));

    SheetData data;
    data.setFileName(path);
    const char *name = nullptr;
    if (freexl_get_worksheet_name(handle, 0, &name) == FREEXL_OK && name)
        data.setSheetName(QString::fromUtf8(name));
    data.keepOnly(options);
    // Checked before the loops, so that damaged dimensions neither start an enormous scan nor
    // produce positions beyond the largest sheet.
    if (rows > unsigned(kSheetMaxRows) || cols > kSheetMaxColumns)
        throw SheetError(unreadable(path, QStringLiteral("a primeira planilha está danificada.")));
    for (unsigned int r = 0; r < rows; ++r) {
        for (unsigned short c = 0; c < cols; ++c) {
            FreeXL_CellValue v;
            if (freexl_get_cell_value(handle, r, c, &v) != FREEXL_OK)
                throw SheetError(unreadable(path, QStringLiteral("a célula %1 está danificada.").arg(SheetCellName(int(r) + 1, c + 1))));
            // FreeXL counts from 0 and SheetData from 1, hence the + 1 throughout. A cell that is
            // not kept still extends the sheet's size if it holds something.
            if (!data.keeps(int(r) + 1, c + 1)) {
                if (v.type != FREEXL_CELL_NULL)
                    data.noteExtent(int(r) + 1, c + 1);
                continue;
            }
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
                // FreeXL delivers dates already formatted as text, so they are parsed back. A time
                // without a date remains text, as SheetCell has no kind for it.
                cell.when = QDateTime(QDate::fromString(QString::fromLatin1(v.value.text_value), Qt::ISODate), QTime(0, 0));
                break;
            case FREEXL_CELL_DATETIME:
                cell.kind = SheetCell::Kind::DateTime;
                cell.when = QDateTime::fromString(QString::fromLatin1(v.value.text_value), QStringLiteral("yyyy-MM-dd HH:mm:ss"));
                break;
            case FREEXL_CELL_TIME:
                cell.kind = SheetCell::Kind::Text;
                cell.text = QString::fromLatin1(v.value.text_value);
                break;
            default:
                break;
            }
            data.setCell(int(r) + 1, int(c) + 1, std::move(cell));
        }
    }
    return data;
}

// ---------------------------------------------------------------- .csv

SheetData ReadCsv(const QString &path, const SheetReadOptions &options)
{
    requireRegularFile(path);
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        throw SheetError(unreadable(path, f.errorString()));
    if (f.size() > options.maxExpandedBytes)
        throw SheetError(tooBig(path, options.maxExpandedBytes));
    // The file is read in pieces, twice: once to learn its encoding, once to split it, so that
    // memory follows the cells kept rather than the size of the file.
    constexpr qint64 kPiece = 1 << 20;
    // peek() leaves the position where it is, so the first pass still sees the file from its
    // start.
    const bool bom = f.peek(3) == "\xEF\xBB\xBF";
    bool utf8 = true;
    {
        QStringDecoder probe(QStringDecoder::Utf8);
        while (utf8 && !f.atEnd()) {
            const QByteArray piece = f.read(kPiece);
            // A NUL byte does not occur in ordinary CSV text; it points to a binary file or to
            // UTF-16, neither of which can be split here.
            if (piece.contains('\0'))
                throw SheetError(unreadable(path, QStringLiteral("o arquivo não é um texto CSV.")));
            probe.decode(piece);
            utf8 = !probe.hasError(); // not UTF-8: the Windows code page spreadsheets save CSV in
        }
    }
    // Goes back for the second pass, past the byte order mark so that it does not end up in the
    // first cell.
    if (!f.seek(bom ? 3 : 0))
        throw SheetError(unreadable(path, f.errorString()));
    QStringDecoder decoder(utf8 ? QStringDecoder::Utf8 : QStringDecoder::Latin1);
    QString text = decoder.decode(f.read(kPiece));

    // Delimiter: the one of ';' and ',' that appears more often outside quotes on the first line.
    int semicolons = 0, commas = 0;
    {
        bool quoted = false;
        for (QChar c : std::as_const(text)) {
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
    // A tie goes to ';', so "a;b,c" is split at the semicolon. With neither on the first line the
    // delimiter is ',' and that line is a single cell.
    const QChar delim = semicolons >= commas && semicolons > 0 ? QLatin1Char(';') : QLatin1Char(',');

    SheetData data;
    data.setFileName(path);
    data.setSheetName(QFileInfo(path).completeBaseName());
    data.keepOnly(options);
    int row = 1, col = 1;
    qint64 cells = 0;
    QString field;
    bool quoted = false, wasQuoted = false;
    bool quoteInQuotes = false; // a '"' inside quotes: the end of the quotes, or the first of two
    bool afterCr = false;       // a '\n' right after '\r' ends no further line
    // Ends the current field and resets it; moving row and col is up to the caller. The limits
    // apply only to fields with content or quotes, so a line trailing off in empty delimiters is
    // no error. An empty quoted field counts towards the cell limit, but setCell() then drops it.
    auto flush = [&] {
        const bool hasCell = !field.isEmpty() || wasQuoted;
        if (hasCell) {
            if (col > kSheetMaxColumns)
                throw SheetError(unreadable(path, QStringLiteral("a linha %1 passa de %2 colunas.").arg(row).arg(kSheetMaxColumns)));
            if (row > kSheetMaxRows)
                throw SheetError(unreadable(path, QStringLiteral("o arquivo passa de %1 linhas.").arg(kSheetMaxRows)));
            if (++cells > options.maxCells)
                throw SheetError(unreadable(path, QStringLiteral("a planilha tem mais de %1 células, o limite para uma "
                                                                 "atualização. Divida o arquivo em partes menores.")
                                                      .arg(options.maxCells)));
        }
        if (!field.isEmpty() && !data.keeps(row, col)) {
            data.noteExtent(row, col);
        } else if (hasCell) {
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
    // Inside quotes a cell may be as long as the file; outside the kept cells nothing is held.
    auto add = [&](QChar c) {
        // Outside the kept cells the first character is still stored, because flush() and the
        // opening-quote test decide by whether the field is empty.
        if (data.keeps(row, col) || field.isEmpty())
            field += c;
    };
    // The parser's state lives outside this loop, so a quoted field, a doubled quote or a "\r\n"
    // may be split between two pieces.
    while (!text.isEmpty()) {
        for (const QChar c : std::as_const(text)) {
            const bool wasCr = afterCr;
            afterCr = false;
            if (quoted) {
                // A quote inside quotes is decided by the next character. In "a""b";c the second
                // of the doubled quotes is added as one quote, while the ';' after the last one
                // ends the quoting and is then handled below as a delimiter, giving a"b and c.
                if (quoteInQuotes) {
                    quoteInQuotes = false;
                    if (c == QLatin1Char('"')) {
                        add(c);
                        continue;
                    }
                    quoted = false; // the quotes ended: this character is outside them
                } else {
                    if (c == QLatin1Char('"'))
                        quoteInQuotes = true;
                    else
                        add(c);
                    continue;
                }
            }
            // Quotes open only at the start of a field, so the one in 5" is an ordinary character.
            // wasQuoted prevents a field that began with "" from opening a second time.
            if (c == QLatin1Char('"') && field.isEmpty() && !wasQuoted) {
                quoted = true;
                wasQuoted = true;
            } else if (c == delim) {
                flush();
                ++col;
            } else if (c == QLatin1Char('\n') && wasCr) {
                // the second half of "\r\n"
            } else if (c == QLatin1Char('\r') || c == QLatin1Char('\n')) {
                flush();
                // Line breaks inside quotes never get here, so row counts records rather than
                // lines of the file.
                ++row;
                col = 1;
                afterCr = c == QLatin1Char('\r');
            } else {
                add(c);
            }
        }
        text = decoder.decode(f.read(kPiece));
    }
    // If the file ends right after a quote, quoteInQuotes is still pending and the field is
    // properly closed. Only quotes with no closing mark at all are an error.
    if (quoted && !quoteInQuotes)
        throw SheetError(unreadable(path, QStringLiteral("há aspas sem fechamento na linha %1.").arg(row)));
    // Stores the last field of a file without a final line break. After a final break the field is
    // empty and nothing is added.
    flush();
    return data;
}

// ---------------------------------------------------------------- by content

SheetData ReadFirstSheet(const QString &path, const SheetReadOptions &options)
{
    // Repeated although the readers check as well, because this function opens the file itself
    // before choosing one of them.
    requireRegularFile(path);
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        throw SheetError(unreadable(path, f.errorString()));
    const QByteArray head = f.read(8);
    f.close();
    // Content goes before the name: a workbook saved as .xlsx but renamed to .xls or .csv still
    // reaches the right reader. A file shorter than the signature simply does not match.
    if (head.startsWith("PK\x03\x04"))
        return ReadXlsx(path, options);
    if (head.startsWith("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1"))
        return ReadXls(path, options);
    // Plain text has no signature, so CSV is recognised by suffix alone. A workbook suffix at this
    // point means the expected signature was absent, hence the message about damage.
    const QString suffix = QFileInfo(path).suffix().toLower();
    if (suffix == QLatin1String("csv") || suffix == QLatin1String("txt"))
        return ReadCsv(path, options);
    if (suffix == QLatin1String("xlsx") || suffix == QLatin1String("xls"))
        throw SheetError(unreadable(path, QStringLiteral("o arquivo está danificado ou não é uma planilha.")));
    throw SheetError(unreadable(path, QStringLiteral("formato não suportado; use .xlsx, .xls ou .csv.")));
}
