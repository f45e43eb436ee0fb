#pragma once
#include "catalog/sheetreader.h"
#include "catalog/sheetupdate.h"
#include <QDialog>
#include <array>
#include <memory>

class Catalogue;
class TDm;
class QCheckBox;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QRadioButton;
class QSpinBox;
class QToolButton;
class QTableWidget;
class QLabel;

// "Atualizar Por XLS": updates chosen product fields from a spreadsheet file.
class TFAtuPorExcel : public QDialog
{
    Q_OBJECT
public:
    explicit TFAtuPorExcel(Catalogue &catalogue, QWidget *parent = nullptr);
    ~TFAtuPorExcel() override;

    int CodProduto = 0;
    int Alterados = 0;

    QLineEdit *EdArquivo;
    QToolButton *SpeedButton1;
    QSpinBox *EdInicio;
    QSpinBox *EdNrLinhas;
    QRadioButton *RbRef;
    QRadioButton *RbCodigo;
    QSpinBox *SpColRef;
    QCheckBox *CbTipo;
    QLineEdit *EdColTipo;
    QCheckBox *CbPrCusto;
    QLineEdit *EdColCusto;
    QCheckBox *CbPrVenda;
    QLineEdit *EdColVenda;
    QCheckBox *CbComissao;
    QLineEdit *EdColComiss;
    QCheckBox *CbMatPrima;
    QLineEdit *EdColMatPrima;
    QCheckBox *CbTipoCalc;
    QLineEdit *EdColTipoCalc;
    QCheckBox *CbConsumo;
    QLineEdit *EdColconsumo;
    QProgressBar *Gauge1;
    QPushButton *BtnSimular;
    QPushButton *SpeedButton2;
    QPushButton *SpeedButton3;

    // Loads the workbook and shows its path; errors are shown and leave the window as it was.
    bool OpenFile(const QString &path);
    // The options the controls describe.
    SheetUpdateOptions options() const;
    // The last simulation (for tests and its export).
    const SheetUpdateResult &lastSimulation() const { return m_simulation; }

    // A run under way: its button reads "Cancelar", and it, Esc and the close box stop it at the next row.
    bool running() const { return m_running; }
    bool stopRequested() const { return m_stopRequested; }
    void requestStop();

public slots:
    void SpeedButton1Click();
    void SpeedButton2Click();
    void BtnSimularClick();
    void SpeedButton3Click() { reject(); }
    void reject() override;

private:
    // The run's catalogue and its data module, whose datasets this window binds to.
    Catalogue &m_catalogue;
    TDm *m_dm;
    void FormCreate();
    // "Linha Final" follows the ID column of the opened file until the user types a row of their own.
    void suggestLastRow();
    // Checks the file and the column boxes; reads the rows and columns the run uses from EdArquivo.
    bool prepareRun();
    // Runs the update (or its simulation) with the progress bar moving and the window locked.
    SheetUpdateResult runWithProgress(bool simulate);
    void showSimulation(const SheetUpdateResult &result);

    // The field check boxes and column boxes, in SheetUpdateField order.
    std::array<QCheckBox *, SheetUpdateFieldCount> m_fieldChecks{};
    std::array<QLineEdit *, SheetUpdateFieldCount> m_fieldColumns{};
    std::unique_ptr<SheetData> m_sheet; // the rows of the run under way
    SheetData m_opened;                 // the opened file's extent, without its cells
    bool m_lastRowTyped = false;        // the user set "Linha Final" for the opened file
    bool m_suggesting = false;
    SheetUpdateResult m_simulation;
    bool m_running = false;
    bool m_stopRequested = false;
    QPushButton *m_runButton = nullptr; // the button that started the run, "Cancelar" meanwhile
};

// The table of what a simulated run would change, with its export.
class SheetSimulationDialog : public QDialog
{
    Q_OBJECT
public:
    SheetSimulationDialog(const SheetUpdateResult &result, const QLocale &locale, QWidget *parent = nullptr);
    QTableWidget *table() const { return m_table; }
    QStringList headers() const;
    QList<QStringList> rowsAsText() const;
    // Writes the table to an .xlsx file. Throws DataError.
    void exportTo(const QString &path) const;

public slots:
    void BtnExportarClick();

private:
    QTableWidget *m_table;
    QLabel *m_summary;
};
