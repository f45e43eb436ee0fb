#pragma once
#include "catalog/fields.h"
#include <QByteArray>
#include <vector>

// Rows are kept as one byte buffer each: a null bitmap, a fixed slot per column
// (4 or 8 bytes) and the text bytes (UTF-8) after the slots. A 100k x 90 list
// then costs a few hundred bytes a row instead of a QVariant per cell.
class RowLayout
{
public:
    RowLayout() = default;
    explicit RowLayout(const FieldDefs &fields);
    int columnCount() const { return int(m_types.size()); }
    FieldType type(int c) const { return m_types[c]; }
    int slot(int c) const { return m_slots[c]; }
    int fixedSize() const { return m_fixedSize; }
    int bitmapSize() const { return (columnCount() + 7) / 8; }

private:
    std::vector<FieldType> m_types;
    std::vector<int> m_slots;
    int m_fixedSize = 0;
};

class RowBuilder
{
public:
    explicit RowBuilder(const RowLayout &layout);
    void reset();
    void setNull(int c);
    void setInt(int c, qint64 v);
    void setReal(int c, double v);
    void setText(int c, const QString &v);
    void setUtf8(int c, const char *data, int size);
    void setDate(int c, const QDate &d);
    void setTime(int c, const QTime &t);
    void setTimestamp(int c, const QDateTime &dt);
    // Converts by the column's type; throws DataError when the value does not fit.
    void setVariant(int c, const QVariant &v);
    QByteArray take();

private:
    void markSet(int c);
    void putSlot(int c, const void *src, int width);
    const RowLayout &m_layout;
    QByteArray m_buf;
};

class RowStore
{
public:
    RowStore() = default;
    explicit RowStore(const FieldDefs &fields) : m_layout(fields) {}
    const RowLayout &layout() const { return m_layout; }
    void reset(const FieldDefs &fields);
    int rowCount() const { return int(m_rows.size()); }
    void reserve(int n) { m_rows.reserve(n); }
    void append(QByteArray row) { m_rows.push_back(std::move(row)); }
    void insert(int at, QByteArray row) { m_rows.insert(m_rows.begin() + at, std::move(row)); }
    void replace(int at, QByteArray row) { m_rows[at] = std::move(row); }
    void remove(int at) { m_rows.erase(m_rows.begin() + at); }
    void clear() { m_rows.clear(); m_rows.shrink_to_fit(); }
    void swapRows(std::vector<QByteArray> &rows) { m_rows.swap(rows); }
    const QByteArray &raw(int row) const { return m_rows[row]; }

    bool isNull(int row, int c) const;
    QVariant value(int row, int c) const;   // typed; an invalid QVariant for null
    QString text(int row, int c) const;     // plain text of the value; empty for null
    double real(int row, int c) const;      // 0 for null
    qint64 integer(int row, int c) const;   // 0 for null
    QVariantList values(int row) const;
    QByteArray encode(const QVariantList &values) const;
    size_t bytesUsed() const;

private:
    RowLayout m_layout;
    std::vector<QByteArray> m_rows;
};

// Plain text of a value as a field of type t shows it (no grouping).
QString plainText(FieldType t, const QVariant &v);
