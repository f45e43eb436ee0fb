#pragma once
#include "catalog/journal.h"
#include "catalog/sheetreader.h"
#include <QJsonObject>
#include <QLocale>
#include <QString>
#include <QVariant>
#include <QVector>
#include <array>
#include <functional>

class Catalogue;
class CatalogTransaction;

// How a spreadsheet row names its product.
enum class SheetFindBy { None, Reference, Code };

// The product fields a spreadsheet can update, in the order each row writes them.
enum SheetUpdateField { FieldTipo, FieldCusto, FieldVenda, FieldComissao, FieldMatPrima, FieldTipoCalc, FieldConsumo,
                        SheetUpdateFieldCount };

struct SheetUpdateFieldInfo
{
    const char *label;          // as the window's check box shows it
    const char *column;         // column of PRODUTOS
    bool numeric;               // the cell is converted to a number
    const char *missingColumn;  // message when the column box is empty
};
const SheetUpdateFieldInfo &SheetFieldInfo(int field);

struct SheetUpdateOptions
{
    int firstRow = 0;
    int lastRow = 0;
    SheetFindBy findBy = SheetFindBy::None;
    int idColumn = 0;
    struct Choice
    {
        bool checked = false;
        QString column; // the column box's text
    };
    std::array<Choice, SheetUpdateFieldCount> fields;
    QLocale locale; // the user's regional settings, for cells read as numbers
};

// One change a run makes (or would make), or a row whose product was not found.
struct SheetChange
{
    enum class Kind { Field, Price, NotFound };
    Kind kind = Kind::Field;
    int row = 0;
    int codProduto = 0;
    QString key;          // the product's reference or code as the row gives it
    QString column;       // column of PRODUTOS written
    QVariant oldValue;    // only known to the simulation
    QVariant newValue;
    bool operator==(const SheetChange &o) const
    {
        return kind == o.kind && row == o.row && codProduto == o.codProduto && column == o.column
               && newValue == o.newValue;
    }
};

// The simulation's preview as the window shows it and the batch tool prints it: its column titles,
// and the six cells of one change (row, product, reference or code, field, current and new value).
QStringList SheetPreviewHeaders();
QStringList SheetPreviewCells(const SheetChange &change, const QLocale &locale);

// A reference (or code) that names more than one live product of the company: the run updates
// the first of them, by product code.
struct SheetSharedKey
{
    int row = 0;          // the first row that names it
    QString key;
    QVector<int> codes;   // every product it names, in product code order; codes[0] is updated
};

struct SheetUpdateResult
{
    int alterados = 0;     // rows whose product was found and whose writes were committed
    QString error;         // why the run stopped early; empty when it ran to the end
    int errorRow = 0;
    QVector<SheetChange> changes; // real changes only: a field that already holds the value is not one
    int unchanged = 0;             // fields (and prices) the sheet gives the value they already hold
    QVector<SheetSharedKey> sharedKeys;
    bool failed() const { return !error.isEmpty(); }
    // The error as the user reads it: the row, the cause, and the products written before it, which
    // stay written. Empty when the run did not fail.
    QString failureText() const;
    // A warning for the user naming the shared references; empty when there are none.
    QString sharedKeysNote() const;
    // Ended by a stop the user asked for, after rowsDone of the rowsTotal rows; what those rows
    // wrote is committed, with its journal.
    bool stopped = false;
    int rowsDone = 0;
    int rowsTotal = 0;
    // "Interrompido pelo usuário: 1.200 de 4.850 linhas"; empty when not stopped.
    QString stopText() const;
};

// The update of product fields from a spreadsheet: walks the rows, finds each row's product by
// reference or code, writes every non-empty checked field with its own UPDATE and recomputes the
// sale price after a new raw material or consumption. A simulation follows the same rules on an
// in-memory copy of what it would have written, so it reports exactly what a real run then does.
class SheetUpdateRun
{
public:
    SheetUpdateRun(Catalogue &catalogue, const SheetData &sheet, const SheetUpdateOptions &options);

    // The message for the first checked field whose column box is empty or not a column
    // number; empty when every checked field can run.
    static QString checkColumns(const SheetUpdateOptions &options);

    // Runs rows firstRow..lastRow; `afterRow` is called after each row (progress), then
    // `stopRequested`: when it says true the run ends there, as if that row were the last.
    // Errors stop the run and are returned in the result; the rows before stay written, the failing
    // row is not written at all.
    SheetUpdateResult run(bool simulate, const std::function<void(int row)> &afterRow = {},
                          const std::function<bool()> &stopRequested = {});

    // A real run commits what it wrote about this often (and when it ends or stops), rather
    // than once per statement.
    static int commitIntervalMs;

private:
    struct Product
    {
        QVariant precoVenda, tipoCalc, consumo, matPrima;
    };
    class Failure;

    bool findProduct(int row, const QString &key, int *cod);
    bool lookUp(const QString &key, QVector<int> *codes);
    // The product's updatable columns as the catalogue holds them; false when there is no such product.
    bool storedFields(int cod, QHash<QString, QVariant> *out);
    bool readProduct(int cod, Product *out);
    QVariant currentValue(int cod, const QString &column);
    void write(int row, const QString &key, SheetChange::Kind kind, const QString &column, int cod, const QVariant &value);
    void writeRow(int cod);
    void updateRow(int row, const QString &key);
    void visitRow(int row);
    QJsonObject jobParameters() const;
    void recomputePrice(int row, const QString &key, int cod, bool afterRawMaterial, const QVariant &rawMaterialCode);
    QString cellText(int row, int column) const;
    // The cell as a number: number cells by value, text under the user's settings.
    double cellNumber(int row, int column, const QString &text, const char *label) const;

    Catalogue &m_catalogue;
    const SheetData &m_sheet;
    SheetUpdateOptions m_options;
    bool m_simulate = false;
    int m_codProduto = 0;
    SheetUpdateResult *m_result = nullptr;
    CatalogTransaction *m_tx = nullptr; // the run's statements and commits
    QHash<int, QHash<QString, QVariant>> m_pending; // writes not in the catalogue yet (simulated, or the row under way), by product and column
    QHash<int, QPair<bool, QHash<QString, QVariant>>> m_stored; // simulation: each product as read (exists, columns)
    QHash<QString, int> m_found;                     // product of each key looked up; -1 for none
    // A real run's journal, and the values it last saw of the products it writes (the journal's old values).
    Journal::Recorder *m_journal = nullptr;
    QHash<int, QHash<QString, QVariant>> m_live;
    QVariant liveValue(int cod, const QString &column);
    // A real run writes each row in one UPDATE at its end and its journal right after, with no other
    // write between (the journal's old value of each write kept here): a row is written whole or not
    // at all.
    struct RowWrite
    {
        SheetChange change;
        QVariant before;
    };
    QVector<RowWrite> m_rowWrites;
};
