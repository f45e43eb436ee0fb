#pragma once
#include <QSet>
#include <QString>
#include <QStringList>

class CatalogTransaction;
class ClientDataSet;
class Catalogue;

// The statements of the ERP browser and its commands, and the pieces of the search.
namespace ErpSql {

// Lot balances of one product (parameter ID = trimmed ERP code).
extern const QString Lotes;
// Reopens `lots` with the lot statement `sql` (parameter ID = the trimmed ERP code `code`) ordered by
// `field`, one of the result's own fields, never typed text. Throws DataError.
void OpenLotsOrdered(ClientDataSet &lots, const QString &sql, const QString &field, const QString &code);
// ERP groups, for the browser's group list.
extern const QString GruposOrdenados;
// The search's fixed part; the group and text clauses follow it, then SearchOrder.
extern const QString PesquisaBase;
extern const QString PesquisaOrdem;

// " AND TRIM(P.B1_GRUPO)='<code>'" for a chosen group; empty for "TODOS" (index 0).
QString GroupClause(int groupIndex, const QString &groupCode);

// The text condition: description pattern or exact trimmed code, in one group so the
// code alternative stays inside the deletion, block and group conditions.
// Empty when nothing was typed.
QString TextClause(const QString &typed);

// The whole search statement (parameters DEL and B1_MSBLQL).
QString Search(int groupIndex, const QString &groupCode, const QString &typed);

// Runs the search on the data module's CdsPesqZudav as the browser does: the remote
// connection opened afresh, live (not deleted, not blocked) rows, all fetched, left on
// the last row. Returns the row count. Throws DataError.
int OpenSearch(Catalogue &catalogue, int groupIndex, const QString &groupCode, const QString &typed);

// "1 produto copiado" / "2 produtos copiados": the count and the words for one or for many.
QString Counted(int n, const QString &one, const QString &many);

// Codes per IN list: Firebird refuses lists past 1,500 items, so codes go 1,000 at a time.
constexpr int ChunkSize = 1000;

// The text without its trailing blanks, as the database compares CHAR values.
QString RightTrimmed(QString s);

// The trimmed codes among `codes` that are the REFERENCIA of some catalogue product
// (any company). One query per chunk on `catalogue` (a local dataset), left closed.
QSet<QString> CatalogueReferences(ClientDataSet *catalogue, const QStringList &codes);
// The same, inside the catalogue transaction of a running command.
QSet<QString> CatalogueReferences(CatalogTransaction &catalogue, const QStringList &codes);

} // namespace ErpSql
