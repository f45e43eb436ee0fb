/*
 * Turns SQL results into JSON text appended to a caller's string. describeColumns settles once per
 * result how each column is written; the vector it returns then drives appendFieldList for the
 * header and appendRow for the rows. Both go through it by index, so it must come from the same
 * result, in the same column order. Threads share one thing here, the cache of blob sub-types,
 * which a mutex guards.
 */
#include "server/jsonanswer.h"
#include <QDate>
#include <QDateTime>
#include <QHash>
#include <QSqlField>
#include <charconv>
#include <cmath>
#include <mutex>

using namespace JsonAnswer;

namespace {
// JSON string straight from UTF-16 into the answer, without an intermediate UTF-8 copy.
void appendUtf16(std::string &out, const QChar *p, qsizetype n)
{
    out += '"';
    for (qsizetype i = 0; i < n; ++i) {
        const char16_t c = p[i].unicode();
        if (c < 0x80) {
            if (c == '"' || c == '\\') {
                out += '\\';
                out += char(c);
            } else if (c >= 0x20) {
                out += char(c);
            } else if (c == '\n') {
                out += "\\n";
            } else if (c == '\r') {
                out += "\\r";
            } else if (c == '\t') {
                out += "\\t";
            } else {
                char buf[8];
                snprintf(buf, sizeof buf, "\\u%04x", unsigned(c));
                out += buf;
            }
        } else if (c < 0x800) {
            out += char(0xC0 | (c >> 6));
            out += char(0x80 | (c & 0x3F));
        } else if (QChar::isHighSurrogate(c) && i + 1 < n && QChar::isLowSurrogate(p[i + 1].unicode())) {
            // A surrogate pair is one character of four bytes: D83D DE00 is U+1F600 and becomes F0
            // 9F 98 80. The extra step of i skips the low half, which would otherwise be written
            // again as a replacement character.
            const char32_t cp = QChar::surrogateToUcs4(c, p[i + 1].unicode());
            ++i;
            out += char(0xF0 | (cp >> 18));
            out += char(0x80 | ((cp >> 12) & 0x3F));
            out += char(0x80 | ((cp >> 6) & 0x3F));
            out += char(0x80 | (cp & 0x3F));
        } else {
            // A surrogate without its partner has no valid UTF-8 form, so U+FFFD (EF BF BD) takes
            // its place and strict parsers still accept the answer.
            const char16_t u = QChar::isSurrogate(c) ? char16_t(0xFFFD) : c;
            out += char(0xE0 | (u >> 12));
            out += char(0x80 | ((u >> 6) & 0x3F));
            out += char(0x80 | (u & 0x3F));
        }
    }
    out += '"';
}

void appendNumber(std::string &out, double v)
{
    // JSON has no NaN or infinity; a bare nan would make the whole answer unparsable.
    if (!std::isfinite(v)) {
        out += "null";
        return;
    }
    char buf[32];
    // The shortest text that reads back as the same double, whatever the locale: 0.1 stays 0.1,
    // and 100000 may come out as 1e+05, which is valid JSON. The longest takes 24 characters.
    const auto r = std::to_chars(buf, buf + sizeof buf, v);
    out.append(buf, r.ptr);
}

// Firebird's SQL types as the driver reports them.
enum : int {
    SqlVarying = 448, SqlText = 452, SqlDouble = 480, SqlFloat = 482, SqlLong = 496, SqlShort = 500,
    SqlTimestamp = 510, SqlBlob = 520, SqlDFloat = 530, SqlTime = 560, SqlDate = 570, SqlInt64 = 580,
    SqlBoolean = 32764
};



Column describe(const QSqlField &f, bool firebird)
{
    // Firebird marks a nullable column by an odd type code, so the low bit is cleared: 497 is
    // SqlLong (496) too. With other databases, -1 matches none of the codes.
    const int sqlType = firebird ? (f.typeID() & ~1) : -1;
    const int id = f.metaType().id();
    Column c{Kind::Text};
    // The driver reports lengths of text in bytes of its UTF-8 connection: 4 per character.
    const int chars = firebird ? f.length() / 4 : f.length();
    switch (id) {
    case QMetaType::Int:
    case QMetaType::Short:
    case QMetaType::UInt:
    case QMetaType::UShort:
        c = {Kind::Integer};
        break;
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
        c = {Kind::BigInt};
        break;
    case QMetaType::Double:
    case QMetaType::Float:
        // A double with decimals is Numeric if Firebird stores it as a scaled integer, or if the
        // database is another one (sqlType is -1). A true Firebird DOUBLE or FLOAT goes on to the
        // branches below.
        if (f.precision() > 0 && (sqlType == SqlLong || sqlType == SqlShort || sqlType == SqlInt64 || sqlType < 0)) {
            c = {Kind::Numeric, f.length(), f.precision()};
        } else if (sqlType == SqlFloat || id == QMetaType::Float) {
            c = {Kind::Float};
        } else {
            c = {Kind::Double};
        }
        break;
    case QMetaType::QDate:
        c = {Kind::Date};
        break;
    case QMetaType::QDateTime:
        c = {Kind::Timestamp};
        break;
    case QMetaType::QTime:
        c = {Kind::Time};
        break;
    case QMetaType::Bool:
        c = {Kind::Boolean};
        break;
    case QMetaType::QByteArray:
        c = {Kind::Blob};
        break;
    case QMetaType::QString:
        if (sqlType == SqlText)
            c = {Kind::Char, chars};
        else if (sqlType == SqlBlob)
            c = {Kind::BlobText};
        else if (sqlType == SqlLong || sqlType == SqlShort || sqlType == SqlInt64)
            c = {Kind::Numeric, f.length(), f.precision()}; // high-precision decimal as text
        else
            c = {Kind::Text, chars};
        break;
    default:
        c = {Kind::Text, chars};
    }
    return c;
}

void appendValue(std::string &out, const Column &c, const QVariant &v)
{
    if (v.isNull()) {
        out += "null";
        return;
    }
    switch (c.kind) {
    case Kind::Integer:
        appendInteger(out, v.toLongLong());
        break;
    case Kind::BigInt:
        // Quoted, because many JSON readers keep numbers as doubles, exact only up to 2^53:
        // 9007199254740993 would arrive as 9007199254740992.
        out += '"';
        appendInteger(out, v.toLongLong());
        out += '"';
        break;
    case Kind::Float:
    case Kind::Double:
        appendNumber(out, v.toDouble());
        break;
    case Kind::Numeric:
        // Text from the driver stays text, so that digits beyond a double's precision survive; the
        // reader gets a string or a number accordingly.
        if (v.typeId() == QMetaType::QString)
            appendString(out, v.toString());
        else
            appendNumber(out, v.toDouble());
        break;
    case Kind::Boolean:
        out += v.toBool() ? "true" : "false";
        break;
    case Kind::Date:
        appendString(out, v.toDate().toString(Qt::ISODate));
        break;
    case Kind::Timestamp:
        appendString(out, v.toDateTime().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz")));
        break;
    case Kind::Time:
        appendString(out, v.toTime().toString(QStringLiteral("HH:mm:ss.zzz")));
        break;
    case Kind::BlobText:
        if (v.typeId() == QMetaType::QByteArray)
            appendString(out, QString::fromUtf8(v.toByteArray()));
        else
            appendString(out, v.toString());
        break;
    case Kind::Blob:
        // Bytes go out as base64, 01 02 03 as "AQID"; a value that is already a string is written
        // as it is.
        if (v.typeId() == QMetaType::QString)
            appendString(out, v.toString());
        else
            appendString(out, QString::fromLatin1(v.toByteArray().toBase64()));
        break;
    case Kind::Char:
    case Kind::Text:
        if (v.typeId() == QMetaType::QString) {
            // Refers to the variant's own string instead of copying it; the type check above makes
            // the cast valid. Blanks are cut by lowering n alone.
            const QString &s = *static_cast<const QString *>(v.constData());
            qsizetype n = s.size();
            // The driver pads fixed-length text to its byte length; the blanks carry nothing.
            if (c.kind == Kind::Char)
                while (n > 0 && s.at(n - 1) == QLatin1Char(' '))
                    --n;
            appendUtf16(out, s.constData(), n);
        } else {
            appendString(out, v.toString());
        }
        break;
    default:
        appendString(out, v.toString());
    }
}

// The driver hands text blobs over as bytes; the column's sub-type says which it is.
// Looked up once per table column; an expression column counts as text when cast so.
bool isTextBlob(const QSqlDatabase &db, const QSqlField &f)
{
    static std::mutex mutex;
    static QHash<QString, bool> known;
    const QString key = db.databaseName() + QLatin1Char('|') + f.tableName() + QLatin1Char('|') + f.name();
    {
        // The lock is let go before the catalogue query, so a slow database does not hold up other
        // threads. Two threads may then ask about the same column and store the same answer.
        std::lock_guard<std::mutex> lock(mutex);
        auto it = known.constFind(key);
        if (it != known.constEnd())
            return it.value();
    }
    bool text = false;
    // Without a table name there is nothing to look up and the answer is false. A failed query or
    // a missing row also gives false, but uncached, so the next result asks again.
    if (!f.tableName().isEmpty()) {
        QSqlQuery m(db);
        m.prepare(QStringLiteral("SELECT F.RDB$FIELD_SUB_TYPE FROM RDB$RELATION_FIELDS R JOIN RDB$FIELDS F "
                                 "ON F.RDB$FIELD_NAME = R.RDB$FIELD_SOURCE WHERE R.RDB$RELATION_NAME = ? AND R.RDB$FIELD_NAME = ?"));
        m.addBindValue(f.tableName());
        m.addBindValue(f.name());
        if (m.exec() && m.next()) {
            // Sub-type 1 is Firebird's text blob. The entry stays for the life of the process, so
            // a column whose sub-type changes keeps the old answer until a restart.
            text = m.value(0).toInt() == 1;
            std::lock_guard<std::mutex> lock(mutex);
            known.insert(key, text);
            return text;
        }
    }
    return text;
}
}

namespace JsonAnswer {
void appendString(std::string &out, const QString &s) { appendUtf16(out, s.constData(), s.size()); }

void appendInteger(std::string &out, qint64 v)
{
    // The longest qint64, -9223372036854775808, has 20 characters, so the buffer cannot run out.
    char buf[24];
    const auto r = std::to_chars(buf, buf + sizeof buf, v);
    out.append(buf, r.ptr);
}

std::vector<Column> describeColumns(const QSqlDatabase &db, const QSqlRecord &rec, bool firebird)
{
    const int n = rec.count();
    std::vector<Column> columns;
    columns.reserve(size_t(n));
    for (int i = 0; i < n; ++i) {
        const QSqlField f = rec.field(i);
        columns.push_back(describe(f, firebird));
        // Only blobs that arrive as bytes lead to the catalogue, by a second query on the caller's
        // connection.
        if (firebird && columns.back().kind == Kind::Blob && isTextBlob(db, f))
            columns.back() = {Kind::BlobText};
    }
    return columns;
}

void appendFieldList(std::string &out, const QSqlRecord &rec, const std::vector<Column> &columns)
{
    out += '[';
    for (size_t i = 0; i < columns.size(); ++i) {
        const Column &c = columns[i];
        if (i)
            out += ',';
        out += "{\"name\":";
        appendString(out, rec.fieldName(int(i)));
        out += ",\"type\":\"";
        out += WireTypeName(c.kind);
        out += '"';
        if (c.size > 0) {
            out += ",\"size\":";
            appendInteger(out, c.size);
        }
        if (c.scale > 0) {
            out += ",\"scale\":";
            appendInteger(out, c.scale);
        }
        out += '}';
    }
    out += ']';
}

void appendRow(std::string &out, const std::vector<Column> &columns, const QSqlQuery &q)
{
    out += '[';
    for (size_t i = 0; i < columns.size(); ++i) {
        if (i)
            out += ',';
        appendValue(out, columns[i], q.value(int(i)));
    }
    out += ']';
}
}
