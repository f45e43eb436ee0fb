#pragma once
#include <QLocale>
#include <QString>
#include <QStringList>
#include <functional>

class ClientDataSet;

// What a long export reports while it fills the workbook (the main window shows it in its
// progress window).
class ExportProgress
{
public:
    virtual ~ExportProgress() = default;
    virtual void start(int maximum) = 0; // before the first product
    virtual void step() = 0;             // after each product
    virtual void finish() = 0;           // when filling ends, also after a failure
    // Polled after each product: true ends the export there, with the products written so far.
    virtual bool stopRequested() { return false; }
};

// How far an export got.
struct ExportResult
{
    int written = 0; // product rows in the file
    int total = 0;   // products of the list
    bool stopped = false;
    // "Interrompido pelo usuário: 1.200 de 4.850 produtos exportados"; empty when not stopped.
    QString stopText() const;
};

// Writes the products of `list` to a new .xlsx file: row 1 the display labels of the fields
// marked for export, in field order, each column as wide as the field's display width plus 10;
// then one row per product. Prices are written as text with "###,##0.00" under `locale`, other
// reals as numbers rounded to three decimals, integers and texts as text, nulls left empty.
// Leaves the list past its last row. A stop the progress asks for ends the file after the
// current product: a complete workbook with the products written so far. Throws DataError.
ExportResult ExportProductList(ClientDataSet &list, const QString &path, ExportProgress *progress = nullptr,
                               const QLocale &locale = QLocale());

// A file written beside its target under a hidden temporary name and renamed over it only once
// complete: a failure (a full disk, a lost permission, a stop) leaves the target as it was. A new
// file gets the user's umask, as any program's; a replaced one keeps the old file's permissions.
// Errors throw DataError with a Portuguese message naming the file, the cause and what to do.
class ReplacingFile
{
public:
    explicit ReplacingFile(const QString &target);
    ~ReplacingFile(); // removes the temporary file unless committed
    ReplacingFile(const ReplacingFile &) = delete;
    ReplacingFile &operator=(const ReplacingFile &) = delete;
    QString target() const { return m_target; }
    QString tempPath() const { return m_temp; }
    // Flushes the temporary file to the disk and renames it over the target.
    void commit();
    // Throws the message for a write to the temporary file that failed with `errorNumber`.
    [[noreturn]] void failed(int errorNumber) const;
    // Writes all of `size` bytes to `fd`, open on the temporary file; on a failure closes it and throws.
    void writeAll(int fd, const char *data, qint64 size) const;

private:
    QString m_target;
    QString m_temp;
    bool m_committed = false;
};

// "Não foi possível gravar "/x/lista.xlsx": o disco está cheio. Libere espaço ..." for an errno.
QString FileWriteError(const QString &path, int errorNumber);

// Copies `source` into `target` through a ReplacingFile. Throws DataError.
void ReplaceFileWithCopy(const QString &source, const QString &target);

// Writes a plain table (header row and text rows) to an .xlsx file. Throws DataError.
void WriteTableXlsx(const QString &path, const QString &sheetName, const QStringList &headers,
                    const QList<QStringList> &rows, const QList<int> &widths = {});
