// The integration server's answers read as they arrive, straight into the row store.
#include "catalog/remoteanswer.h"
#include "catalog/remotetransport.h"
#include "app/dataerror.h"
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <charconv>
#include <cstring>

namespace {
// The malformed answers found in this code end here as one DataError. Being noreturn, it lets
// callers go on without a return value of their own.
[[noreturn]] void throwUnreadable(const QString &provider)
{
    throw DataError(RemoteFailureText(RemoteFailure::Unreadable, provider, QString(),
                                      QStringLiteral("%1: the integration server sent an unreadable answer").arg(provider)));
}

}

// For an answer that is already here in full. A top level that is not an object is refused as
// well, for example a bare array.
QJsonObject ParseRemoteAnswer(const QByteArray &answer, const QString &provider)
{
    QJsonParseError err{};
    const QJsonDocument doc = QJsonDocument::fromJson(answer, &err);
    if (err.error != QJsonParseError::NoError || !doc.isObject())
        throwUnreadable(provider);
    return doc.object();
}

namespace {
// Turns one JSON cell into the value for a column type. Null gives an invalid QVariant, which is
// how an empty column is told from 0 or an empty text.
QVariant cellValue(FieldType t, const QJsonValue &v)
{
    if (v.isNull() || v.isUndefined())
        return QVariant();
    switch (t) {
    case FieldType::Integer:
    case FieldType::Boolean:
        // Booleans are stored as 1 and 0, the same as integers.
        return v.isBool() ? QVariant(v.toBool() ? 1 : 0) : QVariant(v.toInt());
    case FieldType::BigInt:
        // Text is accepted because a JSON number read as a double is exact only up to 2^53, while
        // a string carries all 64 bits.
        return v.isString() ? QVariant(v.toString().toLongLong()) : QVariant(qint64(v.toDouble()));
    case FieldType::Float:
    case FieldType::Double:
    case FieldType::Numeric:
        return v.isString() ? QVariant(v.toString().toDouble()) : QVariant(v.toDouble());
    case FieldType::Date:
        // The first ten characters are the ISO date; a time part behind them is dropped.
        return QDate::fromString(v.toString().left(10), Qt::ISODate);
    case FieldType::Timestamp:
        return QDateTime::fromString(v.toString(), Qt::ISODateWithMs);
    case FieldType::Time:
        return QTime::fromString(v.toString(), Qt::ISODateWithMs);
    case FieldType::Blob:
        return QByteArray::fromBase64(v.toString().toLatin1());
    default:
        return v.toString();
    }
}
}

namespace {
// The answer's field list: the result's own definitions (`source`) and where each column lands in
// `out` (`target`, -1 for none). Sets out.fields unless they are fixed, and readies out.rows.
void takeFields(const QJsonArray &fields, ResultTable &out, FieldDefs &source, std::vector<int> &target)
{
    source.clear();
    for (const QJsonValue &fv : fields) {
        const QJsonObject f = fv.toObject();
        FieldDef d;
        d.name = f.value(QLatin1String("name")).toString().toUpper();
        // An unknown type name does not fail the answer: its cells are then kept as text.
        if (!fieldTypeFromName(f.value(QLatin1String("type")).toString(), &d.type))
            d.type = FieldType::String;
        d.size = f.value(QLatin1String("size")).toInt();
        d.scale = f.value(QLatin1String("scale")).toInt();
        source << d;
    }
    // With fixed fields B and C and an answer that brings A and B, target becomes {-1, 0}: A is
    // dropped, B goes to place 0 and C gets no value.
    target.assign(size_t(source.size()), -1);
    if (out.fields.isEmpty()) {
        out.fields = source;
        for (int i = 0; i < source.size(); ++i)
            target[size_t(i)] = i;
    } else {
        for (int i = 0; i < source.size(); ++i)
            for (int j = 0; j < out.fields.size(); ++j)
                if (out.fields[j].name.compare(source[i].name, Qt::CaseInsensitive) == 0) {
                    target[size_t(i)] = j;
                    break;
                }
    }
    // Comes after the fields are settled, because the row builder takes its layout from these
    // rows.
    out.rows.reset(out.fields);
}

bool isBlank(char c) { return c == ' ' || c == '\n' || c == '\r' || c == '\t'; }

// Checks one UTF-8 sequence at p (its lead byte >= 0x80); returns its length, 0 when malformed.
int utf8Length(const unsigned char *p, const unsigned char *end)
{
    const unsigned char c = *p;
    int n;
    // Bounds of the second byte, narrowed for four lead bytes. E0 and F0 would otherwise allow
    // overlong forms (E0 80 80 for U+0000), ED the surrogates and F4 code points above U+10FFFF.
    unsigned char lo = 0x80, hi = 0xBF;
    if (c >= 0xC2 && c <= 0xDF)
        n = 2;
    else if (c >= 0xE0 && c <= 0xEF) {
        n = 3;
        if (c == 0xE0)
            lo = 0xA0;
        else if (c == 0xED)
            hi = 0x9F;
    } else if (c >= 0xF0 && c <= 0xF4) {
        n = 4;
        if (c == 0xF0)
            lo = 0x90;
        else if (c == 0xF4)
            hi = 0x8F;
    } else
        return 0;
    // The length is tested first, so a sequence cut off by the end is refused before its second
    // byte is read.
    if (end - p < n || p[1] < lo || p[1] > hi)
        return 0;
    for (int i = 2; i < n; ++i)
        if (p[i] < 0x80 || p[i] > 0xBF)
            return 0;
    return n;
}

// Writes one code point in one to four bytes. For U+00E7 the top bits give C0|3 = C3 and the low
// six give 80|27 = A7.
void appendUtf8(std::string &out, char32_t cp)
{
    if (cp < 0x80) {
        out += char(cp);
    } else if (cp < 0x800) {
        out += char(0xC0 | (cp >> 6));
        out += char(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += char(0xE0 | (cp >> 12));
        out += char(0x80 | ((cp >> 6) & 0x3F));
        out += char(0x80 | (cp & 0x3F));
    } else {
        out += char(0xF0 | (cp >> 18));
        out += char(0x80 | ((cp >> 12) & 0x3F));
        out += char(0x80 | ((cp >> 6) & 0x3F));
        out += char(0x80 | (cp & 0x3F));
    }
}

// Reads exactly four hex digits and leaves p where it is, so the caller steps over them itself.
// "00e7" gives 14*16+7 = 231.
bool hex4(const char *p, const char *end, char32_t *v)
{
    if (end - p < 4)
        return false;
    *v = 0;
    for (int i = 0; i < 4; ++i) {
        const char c = p[i];
        int d;
        if (c >= '0' && c <= '9')
            d = c - '0';
        else if (c >= 'a' && c <= 'f')
            d = c - 'a' + 10;
        else if (c >= 'A' && c <= 'F')
            d = c - 'A' + 10;
        else
            return false;
        *v = *v * 16 + char32_t(d);
    }
    return true;
}

// A complete JSON string at p (on its opening quote); p ends after the closing quote.
bool readString(const char *&p, const char *end, QString *out)
{
    ++p;
    const char *start = p;
    bool plain = true;
    while (p < end && *p != '"') {
        const unsigned char c = static_cast<unsigned char>(*p);
        if (c < 0x20)
            return false;
        if (c == '\\') {
            plain = false;
            // Steps over the escaped byte too, so that \" does not end the string. What the escape
            // means is checked in the second pass.
            p += 2;
        } else if (c >= 0x80) {
            const int n = utf8Length(reinterpret_cast<const unsigned char *>(p), reinterpret_cast<const unsigned char *>(end));
            if (!n)
                return false;
            p += n;
        } else {
            ++p;
        }
    }
    // Also catches a backslash as the last byte, which takes p beyond the end.
    if (p >= end)
        return false;
    // Without escapes the bytes are already the text and are converted straight from the buffer.
    if (plain) {
        *out = QString::fromUtf8(start, p - start);
        ++p;
        return true;
    }
    std::string text;
    text.reserve(size_t(p - start));
    for (const char *q = start; q < p;) {
        if (*q != '\\') {
            text += *q++;
            continue;
        }
        ++q;
        // The first pass stepped over the backslash together with this byte, so it lies before the
        // closing quote.
        switch (*q++) {
        case '"': text += '"'; break;
        case '\\': text += '\\'; break;
        case '/': text += '/'; break;
        case 'b': text += '\b'; break;
        case 'f': text += '\f'; break;
        case 'n': text += '\n'; break;
        case 'r': text += '\r'; break;
        case 't': text += '\t'; break;
        case 'u': {
            char32_t cp;
            // Bounded by the closing quote, so an escape with fewer than four digits is refused.
            if (!hex4(q, p, &cp))
                return false;
            q += 4;
            if (cp >= 0xD800 && cp <= 0xDBFF) {
                char32_t low;
                if (p - q >= 6 && q[0] == '\\' && q[1] == 'u' && hex4(q + 2, p, &low) && low >= 0xDC00 && low <= 0xDFFF) {
                    cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
                    q += 6;
                } else {
                    // A lone half becomes the replacement character. q has not moved on, so
                    // whatever follows is read in its own right.
                    cp = 0xFFFD;
                }
            } else if (cp >= 0xDC00 && cp <= 0xDFFF) {
                cp = 0xFFFD;
            }
            appendUtf8(text, cp);
            break;
        }
        default:
            return false;
        }
    }
    *out = QString::fromStdString(text);
    ++p;
    return true;
}

// Compares the word alone and moves p only on a match. In "nullx" the x is left over, and takeRow
// refuses it because it expects a comma or a bracket.
bool literal(const char *&p, const char *end, const char *word)
{
    const size_t n = strlen(word);
    if (size_t(end - p) < n || memcmp(p, word, n) != 0)
        return false;
    p += n;
    return true;
}

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// A JSON number at p, by the JSON grammar.
bool readNumber(const char *&p, const char *end, QJsonValue *v)
{
    const char *start = p;
    if (p < end && *p == '-')
        ++p;
    if (p >= end || !isDigit(*p))
        return false;
    // A leading zero stands alone in JSON: of "012" only the 0 is taken, and the caller then fails
    // on the 1.
    if (*p == '0')
        ++p;
    else
        while (p < end && isDigit(*p))
            ++p;
    bool integral = true;
    if (p < end && *p == '.') {
        integral = false;
        ++p;
        if (p >= end || !isDigit(*p))
            return false;
        while (p < end && isDigit(*p))
            ++p;
    }
    if (p < end && (*p == 'e' || *p == 'E')) {
        integral = false;
        ++p;
        if (p < end && (*p == '+' || *p == '-'))
            ++p;
        if (p >= end || !isDigit(*p))
            return false;
        while (p < end && isDigit(*p))
            ++p;
    }
    // Whole numbers go through qint64 to keep their digits. One that does not fit, such as
    // 9223372036854775808, falls through and is read as a double.
    if (integral) {
        qint64 i = 0;
        const auto r = std::from_chars(start, p, i);
        if (r.ec == std::errc() && r.ptr == p) {
            *v = QJsonValue(i);
            return true;
        }
    }
    double d = 0;
    const auto r = std::from_chars(start, p, d);
    if (r.ptr != p)
        return false;
    *v = QJsonValue(d);
    return true;
}

// One cell of a row: null, true, false, a number or a string.
bool readScalar(const char *&p, const char *end, QJsonValue *v)
{
    if (p >= end)
        return false;
    switch (*p) {
    case 'n':
        *v = QJsonValue(QJsonValue::Null);
        return literal(p, end, "null");
    case 't':
        *v = QJsonValue(true);
        return literal(p, end, "true");
    case 'f':
        *v = QJsonValue(false);
        return literal(p, end, "false");
    case '"': {
        QString s;
        if (!readString(p, end, &s))
            return false;
        *v = QJsonValue(s);
        return true;
    }
    default:
        return readNumber(p, end, v);
    }
}

void skipBlanks(const char *&p, const char *end)
{
    while (p < end && isBlank(*p))
        ++p;
}
}

// A state machine over the bytes received so far. Each stage either consumes what it needs or
// returns with the stage unchanged, so the next feed carries on at the same spot however the
// answer was split.
struct RemoteAnswerReader::State
{
    // An object runs Key, Colon, Value, AfterValue and back to Key after a comma. The value of
    // "rows" instead goes through FirstRow, Row and AfterRow, one row at a time, and comes back at
    // AfterValue.
    enum class Stage { Start, Key, Colon, Value, AfterValue, FirstRow, Row, AfterRow, End };
    QString provider;
    ResultTable &out;
    std::string buf;
    // Bytes before this place have been read and are dropped at the next feed.
    size_t pos = 0;
    Stage stage = Stage::Start;
    // Lets a closing brace stand in place of a key in an empty object but not after a comma, so
    // {"a":1,} is refused.
    bool firstKey = true;
    QString key;
    bool sawFields = false;
    bool sawRows = false;
    // The value being scanned for its end: where it starts, how far scanned, the scanner's state.
    size_t valueStart = std::string::npos;
    // Remembered between calls so that a long value arriving in many pieces is scanned once and
    // not from its start each time.
    size_t scanPos = 0;
    int depth = 0;
    bool inString = false;
    bool escape = false;
    // The answer's own columns, whose types decide how cells are read; target holds the place of
    // each in the result.
    FieldDefs source;
    std::vector<int> target;
    std::unique_ptr<RowBuilder> builder;

    State(const QString &p, ResultTable &o) : provider(p), out(o) {}

    [[noreturn]] void fail() const { throwUnreadable(provider); }

    // The next byte that is not a blank; false when none has arrived yet.
    bool next(char *c)
    {
        while (pos < buf.size() && isBlank(buf[pos]))
            ++pos;
        if (pos >= buf.size())
            return false;
        *c = buf[pos];
        return true;
    }

    // Scans the value starting at `pos` up to its end, carrying on where the last call stopped;
    // true with *end set once the whole value has arrived.
    bool scanValue(size_t *end)
    {
        if (valueStart == std::string::npos) {
            valueStart = pos;
            scanPos = pos;
            depth = 0;
            inString = false;
            escape = false;
        }
        // The first byte decides the ending: a container ends where its depth returns to 0, a
        // string at its closing quote, and a number or word at the delimiter after it.
        const char first = buf[valueStart];
        const bool container = first == '[' || first == '{';
        for (; scanPos < buf.size(); ++scanPos) {
            const char c = buf[scanPos];
            if (inString) {
                // Kept as state because a backslash may be the last byte of one piece and the
                // quote it escapes the first byte of the next.
                if (escape)
                    escape = false;
                else if (c == '\\')
                    escape = true;
                else if (c == '"') {
                    inString = false;
                    if (!container && depth == 0) {
                        *end = scanPos + 1;
                        valueStart = std::string::npos;
                        return true;
                    }
                }
                continue;
            }
            if (c == '"') {
                inString = true;
            } else if (container && (c == '[' || c == '{')) {
                // Both kinds of bracket share one counter. A mismatch such as [1} is still taken
                // as a whole value here and is refused when the value is parsed.
                ++depth;
            } else if (container && (c == ']' || c == '}')) {
                if (--depth == 0) {
                    *end = scanPos + 1;
                    valueStart = std::string::npos;
                    return true;
                }
            } else if (!container && (c == ',' || c == '}' || c == ']' || isBlank(c))) {
                *end = scanPos;
                valueStart = std::string::npos;
                return true;
            }
        }
        return false;
    }

    void takeFieldList(size_t end)
    {
        QJsonParseError err{};
        // fromRawData does not copy, which works because the buffer stays unchanged until the
        // document has been read.
        const QJsonDocument doc = QJsonDocument::fromJson(QByteArray::fromRawData(buf.data() + pos, qsizetype(end - pos)), &err);
        if (err.error != QJsonParseError::NoError || !doc.isArray())
            fail();
        takeFields(doc.array(), out, source, target);
        builder = std::make_unique<RowBuilder>(out.rows.layout());
        sawFields = true;
    }

    void checkSkipped(size_t end)
    {
        // A QJsonDocument holds an array or object at the top, so a bare 5 is checked as [5]. The
        // value itself is not kept.
        const QByteArray wrapped = '[' + QByteArray(buf.data() + pos, qsizetype(end - pos)) + ']';
        QJsonParseError err{};
        QJsonDocument::fromJson(wrapped, &err);
        if (err.error != QJsonParseError::NoError)
            fail();
    }

    // Reads one whole row, from its opening bracket up to end. Cells beyond the known columns are
    // still checked for syntax but dropped, and a short row leaves its last columns unset.
    QByteArray takeRow(size_t end)
    {
        const char *p = buf.data() + pos;
        const char *e = buf.data() + end;
        ++p; // '['
        skipBlanks(p, e);
        const int n = int(source.size());
        int i = 0;
        if (p < e && *p == ']') {
            ++p;
        } else {
            for (;;) {
                QJsonValue v;
                if (!readScalar(p, e, &v))
                    fail();
                // The type comes from the answer's definition, while the place is the one in the
                // result, and the two can differ when the fields are fixed.
                if (i < n && target[size_t(i)] >= 0)
                    builder->setVariant(target[size_t(i)], cellValue(source[i].type, v));
                ++i;
                skipBlanks(p, e);
                if (p < e && *p == ',') {
                    ++p;
                    skipBlanks(p, e);
                    continue;
                }
                if (p < e && *p == ']') {
                    ++p;
                    break;
                }
                fail();
            }
        }
        // The row's closing bracket has to be the byte at which the scan ended.
        if (p != e)
            fail();
        return builder->take();
    }

    // Reads as far as the bytes that have arrived allow.
    void advance(std::vector<QByteArray> &rows)
    {
        char c;
        for (;;) {
            switch (stage) {
            case Stage::Start:
                if (!next(&c))
                    return;
                if (c != '{')
                    fail();
                ++pos;
                stage = Stage::Key;
                break;
            case Stage::Key: {
                if (!next(&c))
                    return;
                if (c == '}' && firstKey) {
                    ++pos;
                    stage = Stage::End;
                    break;
                }
                if (c != '"')
                    fail();
                // A key is short: read once it has arrived whole.
                size_t q = pos + 1;
                // An escape is stepped over as a pair. If the closing quote has not arrived, pos
                // has not moved, and the key is looked at again from its start.
                while (q < buf.size() && buf[q] != '"')
                    q += buf[q] == '\\' ? 2 : 1;
                if (q >= buf.size())
                    return;
                const char *p = buf.data() + pos;
                if (!readString(p, buf.data() + q + 1, &key))
                    fail();
                pos = q + 1;
                firstKey = false;
                stage = Stage::Colon;
                break;
            }
            case Stage::Colon:
                if (!next(&c))
                    return;
                if (c != ':')
                    fail();
                ++pos;
                stage = Stage::Value;
                break;
            case Stage::Value: {
                if (!next(&c))
                    return;
                // The array of rows is not scanned as one value. It is entered here, so rows can
                // be handed on before the rest of the list has arrived.
                if (key == QLatin1String("rows")) {
                    // The rows can only be read once the fields are known.
                    if (!sawFields || sawRows || c != '[')
                        fail();
                    sawRows = true;
                    ++pos;
                    stage = Stage::FirstRow;
                    break;
                }
                // A second field list would no longer fit the builder and the rows already made,
                // so it is refused.
                if (key == QLatin1String("fields") && (sawFields || c != '['))
                    fail();
                size_t end;
                // While the value is incomplete pos stays at its first byte, so the checks above
                // pass again on the next call.
                if (!scanValue(&end))
                    return;
                if (key == QLatin1String("fields"))
                    takeFieldList(end);
                else
                    checkSkipped(end);
                pos = end;
                stage = Stage::AfterValue;
                break;
            }
            case Stage::AfterValue:
                if (!next(&c))
                    return;
                ++pos;
                if (c == ',')
                    stage = Stage::Key;
                else if (c == '}')
                    stage = Stage::End;
                else
                    fail();
                break;
            case Stage::FirstRow:
                if (!next(&c))
                    return;
                // An empty list may close only here. After a comma the stage is Row, which demands
                // another row, so [[1],] is refused.
                if (c == ']') {
                    ++pos;
                    stage = Stage::AfterValue;
                } else {
                    stage = Stage::Row;
                }
                break;
            case Stage::Row: {
                if (!next(&c))
                    return;
                if (c != '[')
                    fail();
                size_t end;
                if (!scanValue(&end))
                    return;
                // Rows are added as soon as they are complete, so those read before a later
                // failure have already been handed to the vector.
                rows.push_back(takeRow(end));
                pos = end;
                stage = Stage::AfterRow;
                break;
            }
            case Stage::AfterRow:
                if (!next(&c))
                    return;
                ++pos;
                if (c == ',')
                    stage = Stage::Row;
                else if (c == ']')
                    stage = Stage::AfterValue;
                else
                    fail();
                break;
            case Stage::End:
                if (next(&c))
                    fail(); // nothing may follow the answer
                return;
            }
        }
    }
};

// The result is held by reference and filled during feed, so it has to outlive the reader.
RemoteAnswerReader::RemoteAnswerReader(const QString &provider, ResultTable &out) : m(std::make_unique<State>(provider, out)) {}
// Defined here, where State is a complete type.
RemoteAnswerReader::~RemoteAnswerReader() = default;

// Adds the next piece and appends the rows it completes to the vector, which is not cleared first.
// The piece may end anywhere, even inside an escape or a UTF-8 sequence.
void RemoteAnswerReader::feed(const char *data, size_t size, std::vector<QByteArray> &rows)
{
    // What was read is dropped; a value still arriving keeps its start.
    const size_t keep = m->valueStart != std::string::npos ? m->valueStart : m->pos;
    if (keep > 0) {
        m->buf.erase(0, keep);
        // The positions move with the erased bytes: with pos and valueStart at 40 and scanPos at
        // 55, they become 0, 0 and 15. A valueStart of npos means no scan is under way and must
        // stay as it is.
        m->pos -= keep;
        if (m->valueStart != std::string::npos) {
            m->valueStart -= keep;
            m->scanPos -= keep;
        }
    }
    m->buf.append(data, size);
    m->advance(rows);
}

// True from the moment the field list is taken, which comes before the first row.
bool RemoteAnswerReader::fieldsKnown() const { return m->sawFields; }

// To be called after the last piece, since the end of the input cannot be seen from feed alone.
// Even a well-formed {} fails here, because it brought no rows.
void RemoteAnswerReader::finish() const
{
    // An answer without its rows, or cut short, is never taken for a whole (and empty) list.
    if (m->stage != State::Stage::End || !m->sawRows)
        m->fail();
}
