/*
 * Packs each table row into one byte array and reads it back as typed values or text. RowLayout
 * turns the field list into offsets: a bitmap of set columns, then a fixed-width slot per column,
 * with text and blob bytes after the slots. RowBuilder fills a scratch buffer column by column;
 * take() hands out the finished row and clears the buffer for the next. RowStore decodes through
 * its own layout, so rows must have been built with the same field list.
 */
#include "catalog/rowstore.h"
#include <cstring>

namespace {
// Width in bytes of a column's slot. The 8-byte default covers 64-bit numbers, doubles and
// timestamps, and also text and blobs, whose slot holds a 32-bit offset and a 32-bit length. The
// setters and readers below copy these same widths, so a change here must be made there too.
int slotWidth(FieldType t)
{
    switch (t) {
    case FieldType::Integer:
    case FieldType::Float:
    case FieldType::Date:
    case FieldType::Time:
    case FieldType::Boolean:
        return 4;
    default:
        return 8;
    }
}

constexpr qint64 kMsPerDay = 86400000;

template <typename T> T readSlot(const QByteArray &row, int offset)
{
    // Slots are packed without alignment, so the value is copied out rather than read through a
    // cast pointer.
    T v;
    std::memcpy(&v, row.constData() + offset, sizeof(T));
    return v;
}

QString floatText(float f)
{
    // Seven significant digits hide the noise of widening: 0.1f printed as a double with 15 digits
    // gives 0.100000001490116, here 0.1.
    return QString::number(double(f), 'g', 7);
}
}

RowLayout::RowLayout(const FieldDefs &fields)
{
    m_types.reserve(fields.size());
    // One bit per column, rounded up to whole bytes: 9 fields take (9 + 7) / 8 = 2. With Integer,
    // Double and a text column the bitmap takes 1 byte, the slots start at 1, 5 and 13, and the
    // fixed part is 21 bytes.
    int offset = (fields.size() + 7) / 8;
    for (const FieldDef &f : fields) {
        m_types.push_back(f.type);
        m_slots.push_back(offset);
        offset += slotWidth(f.type);
    }
    m_fixedSize = offset;
}

RowBuilder::RowBuilder(const RowLayout &layout) : m_layout(layout) { reset(); }

void RowBuilder::reset()
{
    m_buf.resize(m_layout.fixedSize());
    // A zero bit means null, so a column that nobody sets stays null.
    std::memset(m_buf.data(), 0, size_t(m_layout.fixedSize()));
}

// Column 10 is bit 2 of byte 1.
void RowBuilder::markSet(int c) { m_buf.data()[c >> 3] |= char(1 << (c & 7)); }

// Clears the bit and leaves the slot's bytes, so a reader must test isNull before using a slot.
void RowBuilder::setNull(int c) { m_buf.data()[c >> 3] &= char(~(1 << (c & 7))); }

void RowBuilder::putSlot(int c, const void *src, int width)
{
    std::memcpy(m_buf.data() + m_layout.slot(c), src, size_t(width));
    markSet(c);
}

void RowBuilder::setInt(int c, qint64 v)
{
    switch (m_layout.type(c)) {
    case FieldType::Integer:
    case FieldType::Boolean: {
        const qint32 x = qint32(v);
        putSlot(c, &x, 4);
        break;
    }
    case FieldType::BigInt:
        putSlot(c, &v, 8);
        break;
    default:
        // setVariant converts by column type and does not call setInt back, so the two cannot
        // loop.
        setVariant(c, QVariant(v));
    }
}

void RowBuilder::setReal(int c, double v)
{
    switch (m_layout.type(c)) {
    case FieldType::Float: {
        const float x = float(v);
        putSlot(c, &x, 4);
        break;
    }
    case FieldType::Double:
    case FieldType::Numeric:
        putSlot(c, &v, 8);
        break;
    default:
        setVariant(c, QVariant(v));
    }
}

void RowBuilder::setUtf8(int c, const char *data, int size)
{
    // Drops the padding of fixed-width text: "AB   " is stored with length 2. A value of spaces
    // alone becomes an empty text, which is still not null.
    if (m_layout.type(c) == FieldType::FixedString)
        while (size > 0 && data[size - 1] == ' ')
            --size;
    // Text goes to the end of the buffer and its offset counts from the start of the row, so the
    // row can be copied freely. After a 21-byte fixed part, "abc" gets offset 21 and length 3.
    const quint32 offset = quint32(m_buf.size());
    const quint32 len = quint32(size);
    m_buf.append(data, size);
    quint32 slot[2] = {offset, len};
    putSlot(c, slot, 8);
}

void RowBuilder::setText(int c, const QString &v)
{
    const FieldType t = m_layout.type(c);
    if (isTextType(t) || t == FieldType::Blob) {
        const QByteArray u = v.toUtf8();
        setUtf8(c, u.constData(), int(u.size()));
    } else {
        setVariant(c, QVariant(v));
    }
}

void RowBuilder::setDate(int c, const QDate &d)
{
    if (!d.isValid())
        return setNull(c);
    // A date in a timestamp column becomes midnight of that day. setTimestamp redirects the other
    // way for Date columns only, so the calls end after one hop.
    if (m_layout.type(c) == FieldType::Timestamp)
        return setTimestamp(c, QDateTime(d, QTime(0, 0)));
    const qint32 jd = qint32(d.toJulianDay());
    putSlot(c, &jd, 4);
}

void RowBuilder::setTime(int c, const QTime &t)
{
    if (!t.isValid())
        return setNull(c);
    const qint32 ms = t.msecsSinceStartOfDay();
    putSlot(c, &ms, 4);
}

void RowBuilder::setTimestamp(int c, const QDateTime &dt)
{
    if (!dt.isValid())
        return setNull(c);
    if (m_layout.type(c) == FieldType::Date)
        return setDate(c, dt.date());
    // Milliseconds counted from Julian day 0, with no time zone kept. 2000-01-01 00:00:01 is
    // 2451545 * 86400000 + 1000 = 211813488001000.
    const qint64 v = dt.date().toJulianDay() * kMsPerDay + dt.time().msecsSinceStartOfDay();
    putSlot(c, &v, 8);
}

// Converts by the type of the column, not of the value. Text that is not a number throws DataError
// before the column is touched.
void RowBuilder::setVariant(int c, const QVariant &v)
{
    if (!v.isValid() || v.isNull()) {
        setNull(c);
        return;
    }
    const FieldType t = m_layout.type(c);
    bool ok = true;
    switch (t) {
    case FieldType::Integer:
    case FieldType::BigInt:
    case FieldType::Boolean: {
        qint64 x = 0;
        // Rounds rather than cuts: 2.6 becomes 3.
        if (v.typeId() == QMetaType::Double || v.typeId() == QMetaType::Float)
            x = qRound64(v.toDouble());
        else if (v.typeId() == QMetaType::Bool)
            x = v.toBool() ? 1 : 0;
        else if (v.typeId() == QMetaType::QString) {
            const QString s = v.toString().trimmed();
            // Blank text in a number column means no value, not an error; the floating point
            // branch below does the same.
            if (s.isEmpty())
                return setNull(c);
            x = s.toLongLong(&ok);
        } else
            x = v.toLongLong(&ok);
        if (!ok)
            throw DataError(QStringLiteral("'%1' is not a valid integer value").arg(v.toString()));
        if (t == FieldType::BigInt) {
            putSlot(c, &x, 8);
        } else {
            const qint32 y = qint32(x);
            putSlot(c, &y, 4);
        }
        break;
    }
    case FieldType::Float:
    case FieldType::Double:
    case FieldType::Numeric: {
        double x = 0;
        if (v.typeId() == QMetaType::QString) {
            const QString s = v.toString().trimmed();
            if (s.isEmpty())
                return setNull(c);
            x = s.toDouble(&ok);
            // The plain form with a decimal point is tried first, the user's locale second: "1,5"
            // fails the first and gives 1.5 where the comma is the decimal sign.
            if (!ok)
                x = QLocale().toDouble(s, &ok);
        } else
            x = v.toDouble(&ok);
        if (!ok)
            throw DataError(QStringLiteral("'%1' is not a valid floating point value").arg(v.toString()));
        // setReal narrows to 4 bytes for Float columns, so the slot's width is respected.
        setReal(c, x);
        break;
    }
    case FieldType::Date:
        if (v.typeId() == QMetaType::QDateTime)
            setDate(c, v.toDateTime().date());
        else
            setDate(c, v.toDate());
        break;
    case FieldType::Time:
        setTime(c, v.toTime());
        break;
    case FieldType::Timestamp:
        if (v.typeId() == QMetaType::QDate)
            setDate(c, v.toDate());
        else
            setTimestamp(c, v.toDateTime());
        break;
    case FieldType::Blob: {
        const QByteArray b = v.toByteArray();
        setUtf8(c, b.constData(), int(b.size()));
        break;
    }
    default: {
        QString s;
        if (v.typeId() == QMetaType::Double)
            s = QString::number(v.toDouble(), 'g', 15);
        else if (v.typeId() == QMetaType::Float)
            s = floatText(v.toFloat());
        else
            s = v.toString();
        const QByteArray u = s.toUtf8();
        setUtf8(c, u.constData(), int(u.size()));
    }
    }
}

QByteArray RowBuilder::take()
{
    // A copy of exactly the row's size; the scratch buffer keeps its room for the next row.
    QByteArray out(m_buf.constData(), m_buf.size());
    // Cuts off the text of the finished row and clears its bits; without this the next row would
    // inherit values from it.
    m_buf.resize(m_layout.fixedSize());
    std::memset(m_buf.data(), 0, size_t(m_layout.fixedSize()));
    return out;
}

void RowStore::reset(const FieldDefs &fields)
{
    // Rows do not carry their layout, so the old ones must go when the fields change.
    m_rows.clear();
    m_layout = RowLayout(fields);
}

bool RowStore::isNull(int row, int c) const
{
    const QByteArray &r = m_rows[row];
    return !(r.constData()[c >> 3] & (1 << (c & 7)));
}

QVariant RowStore::value(int row, int c) const
{
    if (isNull(row, c))
        return QVariant();
    const QByteArray &r = m_rows[row];
    const int s = m_layout.slot(c);
    switch (m_layout.type(c)) {
    case FieldType::Integer:
        return QVariant(int(readSlot<qint32>(r, s)));
    case FieldType::Boolean:
        return QVariant(readSlot<qint32>(r, s) != 0);
    case FieldType::BigInt:
        return QVariant(qlonglong(readSlot<qint64>(r, s)));
    case FieldType::Float:
        return QVariant(double(readSlot<float>(r, s)));
    case FieldType::Double:
    case FieldType::Numeric:
        return QVariant(readSlot<double>(r, s));
    case FieldType::Date:
        return QVariant(QDate::fromJulianDay(readSlot<qint32>(r, s)));
    case FieldType::Time:
        return QVariant(QTime::fromMSecsSinceStartOfDay(readSlot<qint32>(r, s)));
    case FieldType::Timestamp: {
        const qint64 v = readSlot<qint64>(r, s);
        // Undoes setTimestamp: 211813488001000 divides into day 2451545, remainder 1000 ms.
        return QVariant(QDateTime(QDate::fromJulianDay(v / kMsPerDay),
                                  QTime::fromMSecsSinceStartOfDay(int(v % kMsPerDay))));
    }
    case FieldType::Blob: {
        const quint32 off = readSlot<quint32>(r, s), len = readSlot<quint32>(r, s + 4);
        return QVariant(r.mid(off, len));
    }
    default: {
        const quint32 off = readSlot<quint32>(r, s), len = readSlot<quint32>(r, s + 4);
        return QVariant(QString::fromUtf8(r.constData() + off, len));
    }
    }
}

QString RowStore::text(int row, int c) const
{
    if (isNull(row, c))
        return QString();
    // Reads the slot directly, sparing the trip through a QVariant; the result matches plainText,
    // which narrows back to float.
    if (m_layout.type(c) == FieldType::Float)
        return floatText(readSlot<float>(m_rows[row], m_layout.slot(c)));
    return plainText(m_layout.type(c), value(row, c));
}

// Null reads as 0, so a caller that must tell them apart asks isNull first. Numeric types skip the
// QVariant; the rest convert through value().
double RowStore::real(int row, int c) const
{
    if (isNull(row, c))
        return 0;
    const QByteArray &r = m_rows[row];
    const int s = m_layout.slot(c);
    switch (m_layout.type(c)) {
    case FieldType::Float: return double(readSlot<float>(r, s));
    case FieldType::Double:
    case FieldType::Numeric: return readSlot<double>(r, s);
    case FieldType::Integer: return readSlot<qint32>(r, s);
    case FieldType::BigInt: return double(readSlot<qint64>(r, s));
    default: return value(row, c).toDouble();
    }
}

qint64 RowStore::integer(int row, int c) const
{
    if (isNull(row, c))
        return 0;
    const QByteArray &r = m_rows[row];
    const int s = m_layout.slot(c);
    switch (m_layout.type(c)) {
    case FieldType::Integer: return readSlot<qint32>(r, s);
    case FieldType::BigInt: return readSlot<qint64>(r, s);
    // Floating point columns are rounded to the nearest whole number, as in setVariant; a true
    // Boolean gives 1.
    default: return qRound64(value(row, c).toDouble());
    }
}

QVariantList RowStore::values(int row) const
{
    QVariantList out;
    out.reserve(m_layout.columnCount());
    for (int c = 0; c < m_layout.columnCount(); ++c)
        out << value(row, c);
    return out;
}

// Returns a packed row without adding it to the store. A short list leaves the remaining columns
// null, and surplus values are ignored.
QByteArray RowStore::encode(const QVariantList &values) const
{
    RowBuilder b(m_layout);
    for (int c = 0; c < m_layout.columnCount() && c < values.size(); ++c)
        b.setVariant(c, values[c]);
    return b.take();
}

// An estimate from capacities rather than sizes, so room reserved but not yet used counts too.
size_t RowStore::bytesUsed() const
{
    size_t total = m_rows.capacity() * sizeof(QByteArray);
    for (const QByteArray &r : m_rows)
        total += size_t(r.capacity()) + 16; // allocation header
    return total;
}

// Null gives an empty text. Doubles print with 15 digits, enough to show 0.1 as "0.1"; dates use a
// fixed day-first form whatever the locale.
QString plainText(FieldType t, const QVariant &v)
{
    if (!v.isValid() || v.isNull())
        return QString();
    switch (t) {
    case FieldType::Float:
        return floatText(float(v.toDouble()));
    case FieldType::Double:
    case FieldType::Numeric:
        return QString::number(v.toDouble(), 'g', 15);
    case FieldType::Date:
        return v.toDate().toString(QStringLiteral("dd/MM/yyyy"));
    case FieldType::Timestamp:
        return v.toDateTime().toString(QStringLiteral("dd/MM/yyyy hh:mm:ss"));
    default:
        return v.toString();
    }
}
