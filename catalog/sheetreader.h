#pragma once
#include "catalog/fields.h"
#include <QDateTime>
#include <QHash>
#include <QLocale>
#include <QMap>
#include <QString>
#include <QVector>
#include <climits>

// A file that cannot be read as a workbook; the message names the file and says what to do.
class SheetError : public DataError
{
public:
    using DataError::DataError;
};

// One cell of a worksheet as the spreadsheet holds it.
struct SheetCell
{
    enum class Kind : quint8 { Empty, Text, Number, Boolean, Date, DateTime, Error };
    Kind kind = Kind::Empty;
    double number = 0;   // Number, Boolean (0/1); Date and DateTime use `when`
    QString text;        // Text and Error
    QDateTime when;      // Date (time 00:00) and DateTime
    bool uncalculated = false; // a formula whose value the file does not hold; reads as empty
};

// The largest sheet a spreadsheet holds.
constexpr int kSheetMaxRows = 1048576;
constexpr int kSheetMaxColumns = 16384;

// What a reader keeps of the first worksheet, and how far it goes before refusing a file.
struct SheetReadOptions
{
    int firstRow = 1;           // rows whose cells are kept, inclusive; none when lastRow < firstRow
    int lastRow = kSheetMaxRows;
    QList<int> columns;         // columns whose cells are kept; empty keeps every column
    // Bounds against files that expand beyond reason: the XML of a workbook once decompressed (all
    // parts read, together) or the size of a CSV file, and the cells the sheet may hold.
    qint64 maxExpandedBytes = qint64(512) << 20;
    qint64 maxCells = 10'000'000;
};

// The first worksheet of a workbook, cells addressed by row and column counted from 1 (column A is 1).
class SheetData
{
public:
    QString fileName() const { return m_fileName; }
    // The worksheet's own name; for a CSV file, the file's name without its extension.
    QString sheetName() const { return m_sheetName; }
    // The last row and column holding a cell, whether or not the reader kept it.
    int rowCount() const { return m_rows; }
    int columnCount() const { return m_columns; }
    // The last row holding a value in `column`, whether or not the reader kept it; 0 when none.
    // Cells that are only formatted, formulas without a stored value and empty text do not count.
    int lastRowIn(int column) const { return column >= 1 && column < m_lastRowIn.size() ? m_lastRowIn[column] : 0; }
    SheetCell cell(int row, int column) const;
    // The cell's value as text: a number in `locale`'s way (decimal separator, no grouping),
    // a date in its short date format, a boolean as True/False, an empty cell as empty text.
    QString cellText(int row, int column, const QLocale &locale = QLocale()) const;
    // Column widths in characters, as the file stores them (column from 1); empty when not set.
    QMap<int, double> columnWidths() const { return m_widths; }

    // Filled by the readers.
    void setFileName(const QString &name) { m_fileName = name; }
    void setSheetName(const QString &name) { m_sheetName = name; }
    // Which cells setCell keeps; every cell by default.
    void keepOnly(const SheetReadOptions &options);
    bool keeps(int row, int column) const
    {
        return row >= m_firstKept && row <= m_lastKept
               && (m_keptColumns.isEmpty() || (column < m_keptColumns.size() && m_keptColumns[column]));
    }
    void setCell(int row, int column, SheetCell cell);
    // A cell that is not kept still counts for the sheet's size.
    void noteExtent(int row, int column)
    {
        m_rows = qMax(m_rows, row);
        m_columns = qMax(m_columns, column);
        noteValue(row, column);
    }
    void setColumnWidth(int column, double width) { m_widths.insert(column, width); }

private:
    static quint64 key(int row, int column) { return (quint64(quint32(row)) << 32) | quint32(column); }
    void noteValue(int row, int column)
    {
        if (column < 1 || column > kSheetMaxColumns)
            return;
        if (column >= m_lastRowIn.size())
            m_lastRowIn.resize(column + 1);
        m_lastRowIn[column] = qMax(m_lastRowIn[column], row);
    }
    QString m_fileName;
    QString m_sheetName;
    QVector<int> m_lastRowIn; // by column number
    QHash<quint64, SheetCell> m_cells;
    QMap<int, double> m_widths;
    int m_rows = 0;
    int m_columns = 0;
    int m_firstKept = 1;
    int m_lastKept = INT_MAX;
    QVector<bool> m_keptColumns; // by column number; empty keeps all
};

// Reads the first worksheet of an .xlsx, .xls or .csv file (chosen by the file's content, then
// its extension). Throws SheetError for a missing, damaged, unsupported or oversized file, and for
// a cell that cannot be what it claims (the message names the file and the cell).
SheetData ReadFirstSheet(const QString &path, const SheetReadOptions &options = {});

// The readers by format; each throws SheetError.
SheetData ReadXlsx(const QString &path, const SheetReadOptions &options = {});
SheetData ReadXls(const QString &path, const SheetReadOptions &options = {});
SheetData ReadCsv(const QString &path, const SheetReadOptions &options = {});

// "AB12" from row 12 and column 28.
QString SheetCellName(int row, int column);

// Number as the spreadsheet shows it converted to text under `locale`: no grouping, up to 15
// significant digits, integers without decimals.
QString SheetNumberText(double value, const QLocale &locale);
