#pragma once
#include <QString>
#include <functional>

class Catalogue;
class ExportProgress;
class QWidget;

// The window side of the export: the save dialog, the desktop's spreadsheet application and what the
// user is told. The workbook itself is written by the engine (catalog/exportprodutos.h).

// The export button of the main window: fills a workbook in a temporary file, offers to save
// it ("Arquivos Excel", .xlsx added to a name without extension), then opens the saved file, or
// the temporary one when the user cancels, with the desktop's spreadsheet application.
// Errors are shown with Messages::error. A stopped export is kept and saved the same way; the
// user is told how far it got and where the file is.
void ExportProductListInteractive(Catalogue &catalogue, QWidget *parent, ExportProgress *progress = nullptr);

// Offers a save dialog for an .xlsx file; returns the chosen name with ".xlsx" added when it
// has no extension, or an empty text when cancelled.
QString ChooseXlsxSaveName(QWidget *parent, const QString &suggestedName = QString());

// Opens a file with the desktop's default application; when no program is set to open it, tells
// the user where the file is.
void OpenWithDesktop(const QString &path);

// Seams for tests: the save dialog and the desktop opener can be replaced or switched off.
namespace SheetExportHooks {
// Returns the chosen file name, or an empty text for a cancelled dialog.
extern std::function<QString(QWidget *parent)> chooseSaveFile;
// False: files are not handed to the desktop (the last one is kept in lastOpened).
extern bool openWithDesktop;
extern QString lastOpened;
// Hands a file to the desktop (QDesktopServices::openUrl when empty); false: no program took it.
extern std::function<bool(const QString &path)> desktopOpener;
}
