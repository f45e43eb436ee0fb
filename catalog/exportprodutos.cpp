/*
 * Writes spreadsheets and file copies so that the target changes only when the new content is
 * complete. ReplacingFile creates a hidden file in the target's folder, and its commit renames
 * that file over the target. Workbook lets the spreadsheet library write to that hidden path,
 * turns library errors into DataError and commits after a successful close; leaving it without
 * close drops the file. Product exports and plain tables both go through Workbook, while plain
 * copies use ReplacingFile directly. Errno values and library codes end up as Portuguese messages.
 */
#include "catalog/exportprodutos.h"
#include "app/numericlocale.h"
#include "app/ufuncoescomuns.h"
#include "catalog/clientdataset.h"
#include <QDir>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QTemporaryFile>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>
#include <xlsxwriter.h>

namespace {

// These are the errno values for which FileWriteError has a specific cause, so the two lists must
// be kept in step. A value missing here makes lxwMessage fall back to the free-space test and then
// to its general text.
bool knownFileError(int errorNumber)
{
    switch (errorNumber) {
    case ENOSPC: case EDQUOT: case EFBIG: case EACCES: case EPERM: case EROFS: case ENOENT: case ENOTDIR:
    case EISDIR: case ENAMETOOLONG: case EBUSY: case ETXTBSY: case EIO:
        return true;
    default:
        return false;
    }
}

// The library's own texts are English and name no file: each failure said for the user. `errorNumber` is
// errno right after the failing call, which tells a full disk from a lost permission.
QString lxwMessage(const QString &path, lxw_error err, int errorNumber = 0)
{
    switch (err) {
    case LXW_ERROR_CREATING_XLSX_FILE:
    case LXW_ERROR_CREATING_TMPFILE:
    case LXW_ERROR_READING_TMPFILE:
    case LXW_ERROR_ZIP_FILE_OPERATION:
    case LXW_ERROR_ZIP_PARAMETER_ERROR:
    case LXW_ERROR_ZIP_BAD_ZIP_FILE:
    case LXW_ERROR_ZIP_INTERNAL_ERROR:
    case LXW_ERROR_ZIP_FILE_ADD:
    case LXW_ERROR_ZIP_CLOSE: {
        // A specific errno wins over the library's code, which says only which stage failed. With
        // the default 0 this test is false and the disk is asked instead.
        if (knownFileError(errorNumber))
            return FileWriteError(path, errorNumber);
        // The folder is queried because the file may not exist. f_bavail counts the blocks open to
        // ordinary users: errno 0 with no such block left is still reported as a full disk.
        struct statvfs fs {};
        if (::statvfs(QFile::encodeName(QFileInfo(path).absolutePath()).constData(), &fs) == 0 && fs.f_bavail == 0)
            return FileWriteError(path, ENOSPC);
        return QStringLiteral("Não foi possível gravar a planilha \"%1\" (erro %2 ao montar o arquivo). Confira o espaço "
                              "livre no disco e se você pode gravar na pasta, e tente de novo.")
            .arg(QDir::toNativeSeparators(path))
            .arg(int(err));
    }
    case LXW_ERROR_MEMORY_MALLOC_FAILED:
        return QStringLiteral("Não há memória suficiente para montar a planilha \"%1\": feche outros programas ou "
                              "exporte menos produtos.").arg(QDir::toNativeSeparators(path));
    case LXW_ERROR_MAX_STRING_LENGTH_EXCEEDED:
        return QStringLiteral("Não foi possível gravar a planilha \"%1\": um texto passa de 32.767 caracteres, o "
                              "máximo de uma célula.").arg(QDir::toNativeSeparators(path));
    case LXW_ERROR_WORKSHEET_INDEX_OUT_OF_RANGE:
        return QStringLiteral("Não foi possível gravar a planilha \"%1\": ela passaria de 1.048.576 linhas ou 16.384 "
                              "colunas, o máximo de uma planilha. Exporte menos produtos de cada vez.")
            .arg(QDir::toNativeSeparators(path));
    default:
        return QStringLiteral("Não foi possível gravar a planilha \"%1\" (erro %2 da biblioteca de planilhas).")
            .arg(QDir::toNativeSeparators(path))
            .arg(int(err));
    }
}

// The library prints its failures in English on stderr (a cron mail, the terminal) beside ours, which say
// the same for the user: they are silenced while it writes the file.
class QuietLibrary
{
public:
    // If stderr cannot be duplicated, m_saved is -1 and nothing is redirected, since there would
    // be no way back. The redirection holds for the whole process, so an instance should live only
    // around the library call.
    QuietLibrary() : m_saved(::dup(STDERR_FILENO))
    {
        const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
        if (m_saved >= 0 && null >= 0)
            ::dup2(null, STDERR_FILENO);
        // After dup2, descriptor 2 keeps the null device open by itself, so this extra descriptor
        // can go.
        if (null >= 0)
            ::close(null);
    }
    ~QuietLibrary()
    {
        if (m_saved >= 0) {
            ::dup2(m_saved, STDERR_FILENO);
            ::close(m_saved);
        }
    }

private:
    int m_saved;
};

// Owns a workbook until it is closed (written) or dropped after a failure.
class Workbook
{
public:
    explicit Workbook(const QString &path) : m_path(path), m_file(path)
    {
        lxw_workbook_options options = {};
        // Rows are flushed as the next one starts instead of being held in memory, so cells must
        // be written in ascending row order and a finished row cannot be changed.
        options.constant_memory = LXW_TRUE;
        // The option holds a bare pointer, so the encoded path is kept in a member instead of a
        // temporary that would die with its statement.
        m_tmpdir = QFile::encodeName(QDir::tempPath());
        options.tmpdir = m_tmpdir.data();
        // The library gets the temporary path, while m_path keeps the user's path for the
        // messages.
        m_wb = workbook_new_opt(QFile::encodeName(m_file.tempPath()).constData(), &options);
        if (!m_wb)
            throw DataError(QStringLiteral("Não foi possível criar a planilha \"%1\".").arg(QDir::toNativeSeparators(path)));
    }
    ~Workbook()
    {
        // Dropped after a failure: the half-written file goes with m_file, and the target stays as it was.
        if (m_wb) {
            const QuietLibrary quiet;
            // Closing is also what frees the workbook. Its result is ignored because a destructor
            // must not throw, and the file is being discarded anyway.
            workbook_close(m_wb);
        }
    }
    lxw_workbook *get() const { return m_wb; }
    // Bold with a line under it, for the first row.
    lxw_format *headerFormat() const
    {
        // The workbook owns the format and frees it on closing, so the pointer must not be used
        // after close().
        lxw_format *f = workbook_add_format(m_wb);
        format_set_bold(f);
        format_set_bottom(f, LXW_BORDER_THIN);
        return f;
    }
    void close()
    {
        lxw_workbook *wb = m_wb;
        // workbook_close frees the workbook even when it fails. Clearing the member first keeps
        // the destructor from closing it a second time when the error below is thrown.
        m_wb = nullptr;
        lxw_error err;
        int errorNumber;
        {
            const QuietLibrary quiet;
            // A success does not reset errno, so an old value could otherwise be taken for the
            // cause of this failure.
            errno = 0;
            err = workbook_close(wb);
            // Read before `quiet` is destroyed, because restoring stderr makes system calls that
            // may change errno.
            errorNumber = errno;
        }
        if (err != LXW_NO_ERROR)
            throw DataError(lxwMessage(m_path, err, errorNumber));
        // The file is complete only after workbook_close, so the rename waits for it. A throw
        // above leaves the temporary file to m_file's destructor.
        m_file.commit();
    }
    void check(lxw_error err) const
    {
        // The workbook stays open here; the exception unwinds to the destructor, which drops it.
        if (err != LXW_NO_ERROR)
            throw DataError(lxwMessage(m_path, err));
    }

private:
    // The library formats the sheet's numbers with printf: under a decimal-comma locale a file
    // that spreadsheet programs misread or refuse.
    CNumericScope m_numbers;
    QString m_path;
    QByteArray m_tmpdir;
    // Members are destroyed after the destructor's body, so the library has finished with the
    // temporary file before this one removes it. m_numbers, declared first, goes last and covers
    // that final write too.
    ReplacingFile m_file;
    lxw_workbook *m_wb = nullptr;
};

bool isPrice(const FieldDef &f)
{
    // Names are compared exactly, case included. Only real-typed fields are asked about, so a
    // price field of another type is exported as text.
    return f.name == QLatin1String("PRECOVENDA") || f.name == QLatin1String("PRECOCUSTO")
           || f.name == QLatin1String("PRECOCOMPRA");
}

int displayWidth(const FieldDef &f)
{
    // Text without a size and non-text fields count as 10. The export adds 10 more: a text of 30
    // gets width 40, a date 20.
    return isTextType(f.type) && f.size > 0 ? f.size : 10;
}

} // namespace

QString FileWriteError(const QString &path, int errorNumber)
{
    const QString file = QDir::toNativeSeparators(path);
    QString cause;
    // A cause is written without its final period, because the sentence at the end adds one.
    switch (errorNumber) {
    case ENOSPC:
    case EDQUOT:
        cause = QStringLiteral("o disco está cheio (ou acabou a sua cota de espaço). Libere espaço no disco ou grave em "
                               "outro lugar");
        break;
    case EFBIG:
        cause = QStringLiteral("o arquivo passa do tamanho máximo que o sistema deixa gravar. Grave em outro disco ou "
                               "exporte menos produtos de cada vez");
        break;
    case EACCES:
    case EPERM:
        cause = QStringLiteral("você não tem permissão para gravar nessa pasta ou nesse arquivo. Escolha outra pasta (a "
                               "sua pasta pessoal, por exemplo) ou peça a permissão ao administrador");
        break;
    case EROFS:
        cause = QStringLiteral("o disco só permite leitura. Grave em outro disco ou pasta");
        break;
    case ENOENT:
        cause = QStringLiteral("a pasta \"%1\" não existe. Crie a pasta ou escolha outra")
                    .arg(QDir::toNativeSeparators(QFileInfo(path).absolutePath()));
        break;
    case ENOTDIR:
        cause = QStringLiteral("uma parte do caminho não é uma pasta. Confira o caminho");
        break;
    case EISDIR:
        // The suggestion keeps the extension: a folder "/x/lista.xlsx" gives
        // "/x/lista.xlsx/Produtos.xlsx".
        cause = QStringLiteral("é uma pasta. Informe o nome de um arquivo dentro dela, por exemplo \"%1\"")
                    .arg(QDir::toNativeSeparators(QDir(path).filePath(QStringLiteral("Produtos.") + QFileInfo(path).suffix())));
        break;
    case ENAMETOOLONG:
        cause = QStringLiteral("o nome é longo demais. Escolha um nome mais curto");
        break;
    case EBUSY:
    case ETXTBSY:
        cause = QStringLiteral("o arquivo está em uso por outro programa. Feche-o e tente de novo");
        break;
    case EIO:
        cause = QStringLiteral("houve um erro de leitura ou gravação no disco. Confira o disco ou grave em outro");
        break;
    default:
        cause = QStringLiteral("erro %1 do sistema (%2). Confira o caminho e o espaço livre no disco")
                    .arg(errorNumber)
                    .arg(QString::fromLocal8Bit(std::strerror(errorNumber)));
        break;
    }
    // Both texts go in with one arg call, so a "%2" inside a file name is not taken for a
    // placeholder.
    return QStringLiteral("Não foi possível gravar \"%1\": %2.").arg(file, cause);
}

ReplacingFile::ReplacingFile(const QString &target) : m_target(QFileInfo(target).absoluteFilePath())
{
    // A link keeps pointing where it did: the file it names is the one replaced, as a write in place would.
    if (QFileInfo(m_target).isSymLink() && QFileInfo::exists(m_target))
        m_target = QFileInfo(m_target).canonicalFilePath();
    const QFileInfo info(m_target);
    // A file cannot be renamed over a folder, so this is refused now instead of after all the
    // content has been written.
    if (info.isDir())
        throw DataError(FileWriteError(m_target, EISDIR));
    struct stat old {};
    const bool replacing = ::stat(QFile::encodeName(m_target).constData(), &old) == 0;
    // Hidden, so a file manager does not show a half file while it is written.
    for (int attempt = 0;; ++attempt) {
        // For example ".lista.xlsx.00a3f1.tmp". It sits in the target's own folder because rename
        // works only within one file system.
        m_temp = info.absolutePath() + QStringLiteral("/.") + info.fileName()
                 + QStringLiteral(".%1.tmp").arg(QRandomGenerator::global()->generate() & 0xffffff, 6, 16, QLatin1Char('0'));
        // 0666 under the umask, as any program creates a file (a temporary file's 0600 would lock colleagues out).
        const int fd = ::open(QFile::encodeName(m_temp).constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0) {
            // The mode given to open is cut by the umask, while fchmod is not: with umask 022 an
            // old 0664 file would come back as 0644. The mask 07777 drops the file type bits, and
            // a refusal is tolerated.
            if (replacing)
                (void)::fchmod(fd, old.st_mode & 07777);
            ::close(fd);
            return;
        }
        const int errorNumber = errno;
        // O_EXCL makes an existing name fail with EEXIST, so another process's file is not
        // overwritten. Only that error is worth a new random name, for at most 101 tries; others
        // would repeat and are reported at once.
        if (errorNumber != EEXIST || attempt >= 100) {
            m_temp.clear();
            throw DataError(FileWriteError(m_target, errorNumber));
        }
    }
}

ReplacingFile::~ReplacingFile()
{
    if (!m_committed && !m_temp.isEmpty())
        ::unlink(QFile::encodeName(m_temp).constData());
}

void ReplacingFile::failed(int errorNumber) const
{
    throw DataError(FileWriteError(m_target, errorNumber));
}

void ReplacingFile::writeAll(int fd, const char *data, qint64 size) const
{
    // write may take only part of the data: if 400,000 of 1,048,576 bytes go out, the next turn
    // sends the remaining 648,576.
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size_t(size));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            // A write that returns 0 sets no errno, so it is reported as a full disk. The value is
            // saved before close can change it.
            const int errorNumber = n < 0 ? errno : ENOSPC;
            ::close(fd);
            // This does not return, and the descriptor is already closed: a caller must not close
            // it again after the exception.
            failed(errorNumber);
        }
        data += n;
        size -= n;
    }
}

void ReplacingFile::commit()
{
    const QByteArray temp = QFile::encodeName(m_temp);
    // On the disk before it takes the target's name: a crash then leaves the old file or the new one, whole.
    const int fd = ::open(temp.constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        failed(errno);
    // fsync works on the file, not on the descriptor that wrote it, so one opened for reading is
    // enough.
    if (::fsync(fd) != 0) {
        const int errorNumber = errno;
        ::close(fd);
        failed(errorNumber);
    }
    ::close(fd);
    if (::rename(temp.constData(), QFile::encodeName(m_target).constData()) != 0)
        failed(errno);
    // Set only after the rename, so any earlier failure still lets the destructor remove the
    // temporary file.
    m_committed = true;
    // The rename itself is a change to the folder and needs its own flush. Failures are ignored
    // here because the target has already been replaced.
    const int dir = ::open(QFile::encodeName(QFileInfo(m_target).absolutePath()).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
        (void)::fsync(dir);
        ::close(dir);
    }
}

void ReplaceFileWithCopy(const QString &source, const QString &target)
{
    QFile in(source);
    if (!in.open(QIODevice::ReadOnly))
        throw DataError(QStringLiteral("Não foi possível ler \"%1\": %2").arg(QDir::toNativeSeparators(source), in.errorString()));
    // Created only after the source has opened, so an unreadable source leaves no temporary file
    // behind.
    ReplacingFile out(target);
    const int fd = ::open(QFile::encodeName(out.tempPath()).constData(), O_WRONLY | O_TRUNC | O_CLOEXEC);
    if (fd < 0)
        out.failed(errno);
    QByteArray chunk;
    // An empty chunk means either the end of the source or a read error; the test after the loop
    // tells them apart.
    while (!(chunk = in.read(1 << 20)).isEmpty())
        out.writeAll(fd, chunk.constData(), chunk.size());
    // Some file systems report a delayed write error only on close.
    if (::close(fd) != 0)
        out.failed(errno);
    // Tested before the commit, so a copy cut short by a read error does not replace the target.
    if (in.error() != QFileDevice::NoError)
        throw DataError(QStringLiteral("Não foi possível ler \"%1\": %2").arg(QDir::toNativeSeparators(source), in.errorString()));
    out.commit();
}

QString ExportResult::stopText() const
{
    if (!stopped)
        return QString();
    return StoppedAt(written, total, QStringLiteral("produtos exportados"));
}

ExportResult ExportProductList(ClientDataSet &list, const QString &path, ExportProgress *progress, const QLocale &locale)
{
    // Runs on every way out, exceptions included. With a closed list, finish() therefore comes
    // without a start() before it.
    struct Finish {
        ExportProgress *p;
        ~Finish()
        {
            if (p)
                p->finish();
        }
    } finishProgress{progress};

    if (!list.active())
        throw DataError(QStringLiteral("A lista de produtos não está aberta: pesquise os produtos antes de exportar."));

    Workbook book(path);
    lxw_worksheet *ws = workbook_add_worksheet(book.get(), "Produtos");
    lxw_format *header = book.headerFormat();
    lxw_format *priceFormat = workbook_add_format(book.get());
    // Prices are written as text, which spreadsheets align left by default.
    format_set_align(priceFormat, LXW_ALIGN_RIGHT);

    enum Kind : quint8 { Text, Price, Real };
    struct Column
    {
        int field;
        Kind kind;
    };
    QVector<Column> columns;
    const FieldDefs &fields = list.fields();
    for (int i = 0; i < fields.size(); ++i) {
        const FieldDef &f = fields[i];
        if (!f.exportMark)
            continue;
        // The field index is kept because marked fields need not be adjacent: marks on fields 0, 2
        // and 5 become sheet columns 0, 1 and 2. Integers, dates and other non-real types fall
        // under Text.
        columns.push_back({i, isRealType(f.type) ? (isPrice(f) ? Price : Real) : Text});
    }

    const int count = list.recordCount();
    if (progress)
        progress->start(count);

    // Widths before any row: constant-memory mode writes rows as they come.
    for (int c = 0; c < columns.size(); ++c)
        book.check(worksheet_set_column(ws, lxw_col_t(c), lxw_col_t(c), displayWidth(fields[columns[c].field]) + 10, nullptr));
    worksheet_freeze_panes(ws, 1, 0);
    // Printed pages run across, each with the header row.
    worksheet_set_landscape(ws);
    worksheet_repeat_rows(ws, 0, 0);
    for (int c = 0; c < columns.size(); ++c)
        book.check(worksheet_write_string(ws, 0, lxw_col_t(c), fields[columns[c].field].label().toUtf8().constData(), header));

    ExportResult result;
    result.total = count;
    const RowStore &rows = list.rows();
    const QString pricePattern = QStringLiteral("###,##0.00");
    QByteArray utf8;
    for (int r = 0; r < count; ++r) {
        // Sheet row 0 is the header, so list row r goes to r + 1.
        const lxw_row_t row = lxw_row_t(r + 1);
        for (int c = 0; c < columns.size(); ++c) {
            const int fi = columns[c].field;
            if (rows.isNull(r, fi))
                continue;
            switch (columns[c].kind) {
            case Price:
                utf8 = FormatFloat(pricePattern, rows.real(r, fi), locale).toUtf8();
                book.check(worksheet_write_string(ws, row, lxw_col_t(c), utf8.constData(), priceFormat));
                break;
            case Real:
                book.check(worksheet_write_number(ws, row, lxw_col_t(c), ArredondaCasa(rows.real(r, fi), 3), nullptr));
                break;
            case Text:
                utf8 = rows.text(r, fi).toUtf8();
                if (!utf8.isEmpty())
                    book.check(worksheet_write_string(ws, row, lxw_col_t(c), utf8.constData(), nullptr));
                break;
            }
        }
        ++result.written;
        if (progress) {
            progress->step();
            // Between rows only: the file holds every product written, each whole.
            if (r + 1 < count && progress->stopRequested()) {
                result.stopped = true;
                break;
            }
        }
    }
    // Over the rows written: a stopped export's filter ends with its last product.
    if (!columns.isEmpty())
        book.check(worksheet_autofilter(ws, 0, 0, lxw_row_t(result.written), lxw_col_t(columns.size() - 1)));
    // A failure here throws before the list is moved.
    book.close();
    // The list ends past its last row, as after walking it.
    if (count > 0) {
        list.last();
        list.next();
    }
    return result;
}

void WriteTableXlsx(const QString &path, const QString &sheetName, const QStringList &headers,
                    const QList<QStringList> &rows, const QList<int> &widths)
{
    Workbook book(path);
    // A sheet name may have at most 31 characters.
    lxw_worksheet *ws = workbook_add_worksheet(book.get(), sheetName.left(31).toUtf8().constData());
    lxw_format *header = book.headerFormat();
    for (int c = 0; c < headers.size(); ++c) {
        // Without a given width, a header of 20 characters gets 24 and a short one gets 12.
        const int w = c < widths.size() ? widths[c] : qMax(12, int(headers[c].size()) + 4);
        book.check(worksheet_set_column(ws, lxw_col_t(c), lxw_col_t(c), w, nullptr));
    }
    worksheet_freeze_panes(ws, 1, 0);
    for (int c = 0; c < headers.size(); ++c)
        book.check(worksheet_write_string(ws, 0, lxw_col_t(c), headers[c].toUtf8().constData(), header));
    for (int r = 0; r < rows.size(); ++r)
        for (int c = 0; c < rows[r].size(); ++c)
            if (!rows[r][c].isEmpty())
                book.check(worksheet_write_string(ws, lxw_row_t(r + 1), lxw_col_t(c), rows[r][c].toUtf8().constData(), nullptr));
    // Without this call the destructor would discard the table.
    book.close();
}
