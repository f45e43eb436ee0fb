#pragma once
#include <QString>
#include <QStringList>
#include <QVariant>

class ClientDataSet;
class Catalogue;

// The main window's commands on products, without any widget.
namespace ProductCommands {

// The codes of every row of a list, in list order, joined by "," without blanks;
// the list stays on its current row.
QString CodesOfList(ClientDataSet *list);

// Reads the product again and switches it: "A" becomes "I" (blocked "1"), anything
// else "A" (released "2"). Returns the new status. Throws DataError.
QString ToggleStatus(Catalogue &catalogue, int codProduto);

// One of the four changes applied to every listed product.
enum class BulkField { Group, Manufacturer, StockLocation, Species };
struct BulkChange
{
    QString head;      // the UPDATE up to "IN ("
    QString parameter; // the parameter bound to the new value
    QString words;     // the notification's leading words
};
const BulkChange &BulkChangeOf(BulkField field);

// The question asked before a bulk change, naming the count (pt_BR grouping) and the new
// value: "Trocar o grupo de 2.501 produtos para TABUAS?".
QString BulkQuestion(BulkField field, int count, const QString &target);

// Codes per statement. The database refuses IN lists longer than 1,500 items, and a long
// list costs far more to prepare and to test each row against than a hundred codes.
constexpr int BulkChunkSize = 100;

// The change's statement for `width` codes, bound as :C0, :C1...
QString BulkStatement(const BulkChange &change, int width);

// Reads the rows of `width` codes (:C0, :C1...), to learn whether another seat holds one (WaitForFreeRows).
QString BulkLockTestSql(int width);
// Shown while another seat holds one of the listed products.
extern const QString BulkWaitingText;

// The journal's kind of job for a change.
QString BulkJournalKind(const BulkChange &change);

// Applies `value` (bound as text) to every product in `codes` (the list's own integers),
// in code order, BulkChunkSize codes per execution of one prepared statement, all inside
// one transaction: every product changes, or none, and so does the journal of each field changed.
// While another seat holds one of the products (its change not yet committed) it waits with the
// window's events running (WaitForFreeRows): "Cancelar" throws LockWaitCancelled and the limit of the
// setting ESPERABLOQUEIO a DataError. Returns the rows changed. Throws DataError after rolling back.
int ApplyBulkChange(Catalogue &catalogue, const BulkChange &change, const QString &value, const QStringList &codes);
}
