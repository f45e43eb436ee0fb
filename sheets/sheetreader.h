#pragma once
#include "data/fields.h"
#include <QDateTime>
#include <QHash>
#include <QLocale>
#include <QMap>
#include <QString>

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
};

// The first worksheet of a workbook, cells addressed by row and column counted from 1 (column A is 1).
class SheetData
{
public:
    QString fileName() const { return m_fileName; }
    int rowCount() const { return m_rows; }       // the last row holding a cell
    int columnCount() const { return m_columns; } // the last column holding a cell
    SheetCell cell(int row, int column) const;
    // The cell's value as text: a number in `locale`'s way (decimal separator, no grouping),
    // a date in its short date format, a boolean as True/False, an empty cell as empty text.
    QString cellText(int row, int column, const QLocale &locale = QLocale()) const;
    // Column widths in characters, as the file stores them (column from 1); empty when not set.
    QMap<int, double> columnWidths() const { return m_widths; }

    // Filled by the readers.
    void setFileName(const QString &name) { m_fileName = name; }
    void setCell(int row, int column, SheetCell cell);
    void setColumnWidth(int column, double width) { m_widths.insert(column, width); }

private:
    static quint64 key(int row, int column) { return (quint64(quint32(row)) << 32) | quint32(column); }
    QString m_fileName;
    QHash<quint64, SheetCell> m_cells;
    QMap<int, double> m_widths;
    int m_rows = 0;
    int m_columns = 0;
};

// Reads the first worksheet of an .xlsx, .xls or .csv file (chosen by the file's content, then
// its extension). Throws SheetError for a missing, damaged or unsupported file.
SheetData ReadFirstSheet(const QString &path);

// The readers by format; each throws SheetError.
SheetData ReadXlsx(const QString &path);
SheetData ReadXls(const QString &path);
SheetData ReadCsv(const QString &path);

// Number as the spreadsheet shows it converted to text under `locale`: no grouping, up to 15
// significant digits, integers without decimals.
QString SheetNumberText(double value, const QLocale &locale);
