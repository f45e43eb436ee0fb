#include "sheets/exportinteractive.h"
#include "app/messages.h"
#include "app/uiaction.h"
#include "catalog/catalogue.h"
#include "catalog/udm.h"
#include "catalog/exportprodutos.h"
#include <QDesktopServices>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QMimeDatabase>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryFile>
#include <QUrl>

namespace SheetExportHooks {
std::function<QString(QWidget *parent)> chooseSaveFile;
bool openWithDesktop = true;
QString lastOpened;
std::function<bool(const QString &path)> desktopOpener;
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
    if (QFileInfo(chosen).suffix().compare(QLatin1String("xlsx"), Qt::CaseInsensitive) != 0)
        chosen += QStringLiteral(".xlsx");
    return chosen;
}

namespace {

// False when no program is set to open the file: the desktop's opener may start and then do nothing.
bool handToDesktop(const QString &path)
{
    SheetExportHooks::lastOpened = path;
    if (!SheetExportHooks::openWithDesktop)
        return true;
    if (SheetExportHooks::desktopOpener)
        return SheetExportHooks::desktopOpener(path);
    const QString xdgMime = QStandardPaths::findExecutable(QStringLiteral("xdg-mime"));
    if (!xdgMime.isEmpty()) {
        QProcess query;
        query.start(xdgMime, {QStringLiteral("query"), QStringLiteral("default"),
                              QMimeDatabase().mimeTypeForFile(path, QMimeDatabase::MatchExtension).name()});
        if (query.waitForFinished(3000) && query.exitStatus() == QProcess::NormalExit
            && query.readAllStandardOutput().trimmed().isEmpty())
            return false;
    }
    return QDesktopServices::openUrl(QUrl::fromLocalFile(path));
}

QString noProgramText(const QString &path)
{
    return QStringLiteral("Nenhum programa está configurado para abrir arquivos .%1: abra o arquivo numa planilha "
                          "eletrônica (o LibreOffice Calc, por exemplo).")
        .arg(QFileInfo(path).suffix().toLower());
}

} // namespace

void OpenWithDesktop(const QString &path)
{
    if (!handToDesktop(path))
        Messages::information(QStringLiteral("O arquivo foi gravado em \"%1\". ").arg(QDir::toNativeSeparators(path))
                              + noProgramText(path));
}

void ExportProductListInteractive(Catalogue &catalogue, QWidget *parent, ExportProgress *progress)
{
    // The filled workbook waits in a temporary file until the user says where it goes.
    QString temp;
    {
        QTemporaryFile file(QDir::temp().filePath(QStringLiteral("Produtos-XXXXXX.xlsx")));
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
            result = ExportProductList(*catalogue.dm().CdsPesqProd, temp, progress);
        } catch (...) {
            // No half-written file is left behind.
            QFile::remove(temp);
            throw;
        }
    });
    if (!written)
        return;
    // A stopped export is a complete workbook of the products written so far: it is kept, as the
    // user may want them, and saved like a whole one.
    auto open = [&](const QString &path) {
        const bool opened = handToDesktop(path);
        QString text;
        if (result.stopped)
            text = QStringLiteral("%1. A planilha com esses produtos está em \"%2\".")
                       .arg(result.stopText(), QDir::toNativeSeparators(path));
        if (!opened)
            text += (text.isEmpty() ? QStringLiteral("A planilha foi gravada em \"%1\". ").arg(QDir::toNativeSeparators(path))
                                    : QStringLiteral(" "))
                    + noProgramText(path);
        if (!text.isEmpty())
            Messages::information(text);
    };

    const QString chosen = ChooseXlsxSaveName(parent, QStringLiteral("Produtos.xlsx"));
    if (chosen.isEmpty()) {
        open(temp);
        return;
    }
    // Copied beside the chosen name and renamed over it when whole: a failure leaves an older file there as
    // it was, and the new file gets the user's permissions, not the temporary file's private ones.
    try {
        ReplaceFileWithCopy(temp, chosen);
    } catch (const DataError &e) {
        Messages::error(e.message() + QStringLiteral(" A planilha será aberta de um arquivo temporário."));
        open(temp);
        return;
    }
    QFile::remove(temp);
    open(chosen);
}
