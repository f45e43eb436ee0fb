/*
 * Writes the product list and plain text tables to .xlsx workbooks with libxlsxwriter, and takes
 * the product export from a temporary file to the place the user picks.
 * ExportProductListInteractive() fills the temporary file through ExportProductList(), asks for a
 * name, copies the file there and opens it. Both writers hold a Workbook, and its close() must
 * succeed for the file to stay: leaving the scope earlier, as an exception does, deletes it.
 * Library errors become DataError exceptions on the way.
 */
#include "sheets/exportprodutos.h"
#include "app/messages.h"
#include "app/numericlocale.h"
#include "app/uiaction.h"
#include "app/ufuncoescomuns.h"
#include "data/udm.h"
#include <QApplication>
#include <QDesktopServices>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QTemporaryFile>
#include <QUrl>
#include <xlsxwriter.h>

namespace SheetExportHooks {
// When set, it replaces the dialog in ChooseXlsxSaveName(); the name it returns still gets the
// .xlsx suffix.
std::function<QString(QWidget *parent)> chooseSaveFile;
// When false, OpenWithDesktop() only records the path in lastOpened.
bool openWithDesktop = true;
QString lastOpened;
}

namespace {

QString lxwMessage(const QString &path, lxw_error err)
{
    return QStringLiteral("Não foi possível gravar a planilha \"%1\": %2")
        .arg(QDir::toNativeSeparators(path), QString::fromUtf8(lxw_strerror(err)));
}

// Owns a workbook until it is closed (written) or dropped after a failure.
class Workbook
{
public:
    explicit Workbook(const QString &path) : m_path(path)
    {
        lxw_workbook_options options = {};
        // The library keeps just the current row in memory, so cells have to be written row by row
        // from the top; a row already passed cannot be filled in later.
        options.constant_memory = LXW_TRUE;
        // The options take a bare char pointer, so the bytes live in a member that lasts as long
        // as the workbook.
        m_tmpdir = QFile::encodeName(QDir::tempPath());
        options.tmpdir = m_tmpdir.data();
        m_wb = workbook_new_opt(QFile::encodeName(path).constData(), &options);
        if (!m_wb)
            throw DataError(QStringLiteral("Não foi possível criar a planilha \"%1\".").arg(QDir::toNativeSeparators(path)));
    }
    // Does nothing after close(), which has cleared m_wb by then.
    ~Workbook()
    {
        if (m_wb) {
            // Dropped after a failure: write nothing usable and leave no half file behind.
            workbook_close(m_wb);
            QFile::remove(m_path);
        }
    }
    lxw_workbook *get() const { return m_wb; }
    // Bold with a line under it, for the first row.
    lxw_format *headerFormat() const
    {
        // The format belongs to the workbook and is freed with it, so callers must not use it
        // after close().
        lxw_format *f = workbook_add_format(m_wb);
        format_set_bold(f);
        format_set_bottom(f, LXW_BORDER_THIN);
        return f;
    }
    void close()
    {
        lxw_workbook *wb = m_wb;
        // workbook_close() frees the workbook even when it fails. Clearing the pointer first keeps
        // the destructor from closing it a second time when the throw below unwinds; for the same
        // reason the failed file is removed here and not left to the destructor.
        m_wb = nullptr;
        const lxw_error err = workbook_close(wb);
        if (err != LXW_NO_ERROR) {
            QFile::remove(m_path);
            throw DataError(lxwMessage(m_path, err));
        }
    }
    // Wraps each library call that can fail; the exception leaves the writer's scope, and the
    // destructor then drops the file.
    void check(lxw_error err) const
    {
        if (err != LXW_NO_ERROR)
            throw DataError(lxwMessage(m_path, err));
    }

private:
    // The library formats the sheet's numbers with printf: under a decimal-comma locale a file
    // that spreadsheet programs misread or refuse.
    CNumericScope m_numbers;
    QString m_path;
    QByteArray m_tmpdir;
    lxw_workbook *m_wb = nullptr;
};

// Asked only about real-typed fields: these three are written as formatted text, other reals as
// numbers.
bool isPrice(const FieldDef &f)
{
    return f.name == QLatin1String("PRECOVENDA") || f.name == QLatin1String("PRECOCUSTO")
           || f.name == QLatin1String("PRECOCOMPRA");
}

// In characters. A text field of size 40 gives 40, and a number or a text field without a size
// gives 10; ExportProductList() adds 10 more, for columns of 50 and 20.
int displayWidth(const FieldDef &f)
{
    return isTextType(f.type) && f.size > 0 ? f.size : 10;
}

} // namespace

QString ExportResult::stopText() const
{
    if (!stopped)
        return QString();
    return StoppedAt(written, total, QStringLiteral("produtos exportados"));
}

// Needs an open list and reads it by row index, so the list's cursor stays put until the file is
// closed. Returns how many rows were written and whether the user stopped it.
ExportResult ExportProductList(ClientDataSet &list, const QString &path, ExportProgress *progress, const QLocale &locale)
{
    // Calls finish() on every way out, the exception for a closed list included. It is declared
    // before the workbook, so it is destroyed after it: progress ends once the file is closed or
    // dropped.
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
    // Prices are written as text, which spreadsheets align to the left by default.
    format_set_align(priceFormat, LXW_ALIGN_RIGHT);

    enum Kind : quint8 { Text, Price, Real };
    struct Column
    {
        int field;
        Kind kind;
    };
    // The position in this vector is the sheet column, and `field` is the index in the list. With
    // fields 0, 2 and 5 marked for export, they land in sheet columns 0, 1 and 2 without gaps.
    QVector<Column> columns;
    const FieldDefs &fields = list.fields();
    for (int i = 0; i < fields.size(); ++i) {
        const FieldDef &f = fields[i];
        if (!f.exportMark)
            continue;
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
        // Row 0 holds the headers, so record 0 goes to sheet row 1.
        const lxw_row_t row = lxw_row_t(r + 1);
        for (int c = 0; c < columns.size(); ++c) {
            const int fi = columns[c].field;
            // A null leaves its cell unwritten, which keeps it apart from a zero.
            if (rows.isNull(r, fi))
                continue;
            switch (columns[c].kind) {
            case Price:
                // The text follows `locale`, whatever the spreadsheet's own settings are. Being
                // text, the cell is skipped by sums over the column.
                utf8 = FormatFloat(pricePattern, rows.real(r, fi), locale).toUtf8();
                book.check(worksheet_write_string(ws, row, lxw_col_t(c), utf8.constData(), priceFormat));
                break;
            case Real:
                // A true number cell, which formulas can use.
                book.check(worksheet_write_number(ws, row, lxw_col_t(c), ArredondaCasa(rows.real(r, fi), 3), nullptr));
                break;
            case Text:
                utf8 = rows.text(r, fi).toUtf8();
                if (!utf8.isEmpty())
                    book.check(worksheet_write_string(ws, row, lxw_col_t(c), utf8.constData(), nullptr));
                break;
            }
        }
        // Counted only after the whole row is in, so the total matches the rows in the file.
        ++result.written;
        if (progress) {
            progress->step();
            // Between rows only: the file holds every product written, each whole.
            if (r + 1 < count && progress->stopRequested()) {
                // A stop requested during the last row is not counted as one: with 10 records, at
                // r = 9 the test 10 < 10 fails and the export is reported as whole.
                result.stopped = true;
                break;
            }
        }
    }
    // Over the rows written: a stopped export's filter ends with its last product.
    if (!columns.isEmpty())
        book.check(worksheet_autofilter(ws, 0, 0, lxw_row_t(result.written), lxw_col_t(columns.size() - 1)));
    // Must come before the cursor moves: if the file cannot be completed this throws, and the list
    // stays where it was.
    book.close();
    // The list ends past its last row, as after walking it.
    if (count > 0) {
        // Also done after a stopped export; an empty list is left alone.
        list.last();
        list.next();
    }
    return result;
}

// Writes every cell as text and skips empty ones. `widths` may be shorter than `headers`, and a
// row may have more cells than there are headers; the extra columns keep the default width.
void WriteTableXlsx(const QString &path, const QString &sheetName, const QStringList &headers,
                    const QList<QStringList> &rows, const QList<int> &widths)
{
    Workbook book(path);
    // Excel allows at most 31 characters in a sheet name, and the library refuses a longer one.
    lxw_worksheet *ws = workbook_add_worksheet(book.get(), sheetName.left(31).toUtf8().constData());
    lxw_format *header = book.headerFormat();
    for (int c = 0; c < headers.size(); ++c) {
        // Without a given width, a header of 4 letters gets max(12, 8) = 12 and one of 20 letters
        // gets 24.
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
    book.close();
}

QString ChooseXlsxSaveName(QWidget *parent, const QString &suggestedName)
{
    QString chosen;
    if (SheetExportHooks::chooseSaveFile) {
        chosen = SheetExportHooks::chooseSaveFile(parent);
    } else {
        QFileDialog dialog(parent, QStringLiteral("Salvar planilha"));
        dialog.setAcceptMode(QFileDialog::AcceptSave);
        dialog.setFileMode(QFileDialog::AnyFile);
        dialog.setNameFilter(QStringLiteral("Arquivos Excel (*.xlsx)"));
        dialog.setDefaultSuffix(QStringLiteral("xlsx"));
        if (!suggestedName.isEmpty())
            dialog.selectFile(suggestedName);
        if (dialog.exec() == QDialog::Accepted && !dialog.selectedFiles().isEmpty())
            chosen = dialog.selectedFiles().constFirst();
    }
    if (chosen.isEmpty())
        return QString();
    // "lista" becomes "lista.xlsx" and "lista.v2" becomes "lista.v2.xlsx", while "LISTA.XLSX" is
    // kept, since case is ignored.
    if (QFileInfo(chosen).suffix().compare(QLatin1String("xlsx"), Qt::CaseInsensitive) != 0)
        chosen += QStringLiteral(".xlsx");
    return chosen;
}

void OpenWithDesktop(const QString &path)
{
    // Recorded before the switch is tested, so the path is known even when nothing is opened.
    SheetExportHooks::lastOpened = path;
    if (SheetExportHooks::openWithDesktop)
        QDesktopServices::openUrl(QUrl::fromLocalFile(path));
}

void ExportProductListInteractive(QWidget *parent, ExportProgress *progress)
{
    // The filled workbook waits in a temporary file until the user says where it goes.
    QString temp;
    {
        QTemporaryFile file(QDir::temp().filePath(QStringLiteral("Produtos-XXXXXX.xlsx")));
        // The object serves only to reserve a unique name. The file must outlive this block,
        // because the workbook is written to it by path afterwards; from here on this function has
        // to remove it.
        file.setAutoRemove(false);
        if (!file.open()) {
            Messages::error(QStringLiteral("Não foi possível criar um arquivo temporário em \"%1\": %2")
                                .arg(QDir::toNativeSeparators(QDir::tempPath()), file.errorString()));
            return;
        }
        temp = file.fileName();
    }
    ExportResult result;
    const bool written = UiAction::run([&] {
        try {
            result = ExportProductList(*Dm->CdsPesqProd, temp, progress);
        } catch (...) {
            // No half-written file is left behind.
            QFile::remove(temp);
            // The catch also covers a failure before any Workbook exists, such as a list that is
            // not open, when the empty temporary file would remain. Rethrowing lets UiAction::run
            // see the error.
            throw;
        }
    });
    if (!written)
        return;
    // A stopped export is a complete workbook of the products written so far: it is kept, as the
    // user may want them, and saved like a whole one.
    auto open = [&](const QString &path) {
        if (result.stopped)
            Messages::information(QStringLiteral("%1. A planilha com esses produtos está em \"%2\".")
                                      .arg(result.stopText(), QDir::toNativeSeparators(path)));
        OpenWithDesktop(path);
    };

    const QString chosen = ChooseXlsxSaveName(parent, QStringLiteral("Produtos.xlsx"));
    // Cancelling the dialog does not discard the export: the temporary file is opened and
    // therefore not deleted.
    if (chosen.isEmpty()) {
        open(temp);
        return;
    }
    // QFile::copy() does not overwrite, so an existing file has to be removed first.
    if (QFileInfo::exists(chosen) && !QFile::remove(chosen)) {
        Messages::error(QStringLiteral("Não foi possível substituir \"%1\": o arquivo pode estar aberto em outro programa. "
                                       "A planilha será aberta de um arquivo temporário.")
                            .arg(QDir::toNativeSeparators(chosen)));
        open(temp);
        return;
    }
    if (!QFile::copy(temp, chosen)) {
        Messages::error(QStringLiteral("Não foi possível salvar a planilha em \"%1\". Verifique se a pasta existe e "
                                       "se você pode gravar nela. A planilha será aberta de um arquivo temporário.")
                            .arg(QDir::toNativeSeparators(chosen)));
        open(temp);
        return;
    }
    // Only now is the temporary file no longer needed; each earlier exit after a successful export
    // opens it.
    QFile::remove(temp);
    open(chosen);
}
