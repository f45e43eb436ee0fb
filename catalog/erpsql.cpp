/*
 * Builds and runs the SQL that searches the ERP products, reads the lots of one product and finds
 * which codes the catalogue already has. A search is joined from a fixed SELECT, an optional group
 * clause, an optional text clause and the ordering; OpenSearch then binds its two parameters and
 * counts the rows. Reference lookups split the codes into chunks and gather the matches of each
 * chunk in one set, through a dataset or through a statement of a running transaction.
 */
#include "catalog/erpsql.h"
#include "catalog/catalogsession.h"
#include "app/ufuncoescomuns.h"
#include "catalog/clientdataset.h"
#include "catalog/sqlpieces.h"
#include "catalog/catalogue.h"
#include "catalog/udm.h"

namespace ErpSql {

const QString Lotes = QStringLiteral(
    "SELECT R_E_C_N_O_ IDTAB, B8_LOTECTL, B8_NPECAS, B8_XQTDPEC  ,B8_XALTURA, B8_XLARGUR, B8_XCOMPRI, B8_LOCAL, "
    "B8_SALDO  FROM SB8010 S  WHERE S.D_E_L_E_T_<>'*' AND TRIM(B8_PRODUTO)=:ID AND B8_SALDO >0");

const QString GruposOrdenados = QStringLiteral("SELECT G.* FROM SBM010 G WHERE G.D_E_L_E_T_<>'*' ORDER BY BM_GRUPO ");

// The text ends inside the WHERE, so whatever is appended must start with AND or be the ORDER BY.
const QString PesquisaBase = QStringLiteral(
    "SELECT P.B1_COD, P.B1_DESC, B1_PRV1, P.B1_GRUPO, P.B1_UM, P.B1_LOCPAD, P.B1_MSBLQL,  P.B1_TS, P.B1_TE, "
    "P.B1_SEGUM, P.B1_CUSTD, P.B1_MARKUP, P.B1_RASTRO, P.B1_POSIPI, P.B1_X_MOEDA, P.B1_CONV, P.B1_X_ESPEC, "
    "P.B1_TIPO, P.D_E_L_E_T_,   B1_TS, B1_X_BTPLP,    B1_PROC,   B1_X_UMIDA, B1_X_BTMMP,  B1_X_BTMMB, "
    "B1_X_CMPRP, B1_X_M3PLP, B1_X_M3MMP, B1_X_M3MMB, "
    // A group code can be in SBM010 more than once (deleted rows stay): the name comes from
    // the oldest live row, so a duplicate never makes the search fail.
    "(SELECT FIRST 1 G.BM_DESC FROM SBM010 G WHERE G.BM_GRUPO=P.B1_GRUPO AND G.D_E_L_E_T_<>'*' ORDER BY G.R_E_C_N_O_) "
    "GRUPO  FROM SB1010 P  WHERE TRIM(P.D_E_L_E_T_)<>:DEL  AND P.B1_MSBLQL=:B1_MSBLQL ");

const QString PesquisaOrdem = QStringLiteral(" ORDER BY P.B1_DESC");

void OpenLotsOrdered(ClientDataSet &lots, const QString &sql, const QString &field, const QString &code)
{
    lots.close();
    // A column name cannot be a bound parameter, so it is joined to the text; the code can, and
    // goes through ID.
    lots.setCommandText(sql + QStringLiteral(" ORDER BY ") + field);
    lots.setParam(QStringLiteral("ID"), code);
    lots.open();
}

QString GroupClause(int groupIndex, const QString &groupCode)
{
    // A negative index, as a Qt list gives with nothing selected, also means no group filter.
    if (groupIndex <= 0)
        return QString();
    return QStringLiteral(" AND TRIM(P.B1_GRUPO)=") + QuotedStr(groupCode);
}

QString TextClause(const QString &typed)
{
    if (typed.isEmpty())
        return QString();
    // AND binds tighter than OR, hence the outer parentheses. Only the description is upper-cased:
    // a code has to be typed in its stored case.
    return QStringLiteral("  AND (UPPER(P.B1_DESC) LIKE ") + QuotedStr(SearchPattern(typed, false))
         + QStringLiteral("  OR (TRIM(P.B1_COD)=") + QuotedStr(typed.trimmed()) + QStringLiteral("))");
}

QString Search(int groupIndex, const QString &groupCode, const QString &typed)
{
    // Each clause brings its own leading blank and AND, so either may be empty; the ORDER BY has
    // to come last.
    return PesquisaBase + GroupClause(groupIndex, groupCode) + TextClause(typed) + PesquisaOrdem;
}

int OpenSearch(Catalogue &catalogue, int groupIndex, const QString &groupCode, const QString &typed)
{
    TDm *dm = &catalogue.dm();
    const QString sql = Search(groupIndex, groupCode, typed);
    dm->SQLConnection1.close();
    dm->SQLConnection1.open();
    ClientDataSet &ds = *dm->CdsPesqZudav;
    ds.close();
    ds.setCommandText(sql);
    ds.setParam(QStringLiteral("B1_MSBLQL"), QStringLiteral("2"));
    ds.setParam(QStringLiteral("DEL"), QStringLiteral("*"));
    ds.open();
    ds.last();
    return ds.recordCount();
}

QString Counted(int n, const QString &one, const QString &many)
{
    // Zero takes the plural: "0 produtos copiados".
    return QString::number(n) + QLatin1Char(' ') + (n == 1 ? one : many);
}

QString RightTrimmed(QString s)
{
    // Leading blanks stay. A text of blanks alone shrinks to empty, which ends the loop.
    while (s.endsWith(QLatin1Char(' ')))
        s.chop(1);
    return s;
}

namespace {
// The distinct trimmed codes, as statements of at most ChunkSize bound codes, all of one shape.
QList<SqlPieces::InChunk> referenceStatements(const QStringList &codes)
{
    QStringList trimmed;
    trimmed.reserve(codes.size());
    for (const QString &c : codes)
        trimmed << c.trimmed();
    // For example, 2,300 distinct codes need three statements.
    return SqlPieces::ChunkedIn(QStringLiteral("SELECT DISTINCT REFERENCIA FROM PRODUTOS WHERE REFERENCIA IN ("), trimmed,
                                QStringLiteral(")"), ChunkSize, true);
}
}

// The set holds the codes as stored, less trailing blanks, so a caller has to trim a code before
// looking it up.
QSet<QString> CatalogueReferences(ClientDataSet *catalogue, const QStringList &codes)
{
    QSet<QString> present;
    for (const SqlPieces::InChunk &chunk : referenceStatements(codes)) {
        catalogue->close();
        catalogue->setCommandText(chunk.sql);
        chunk.bindEach([&](const QString &name, const QVariant &value) { catalogue->setParam(name, value); });
        catalogue->open();
        // The database compares without trailing blanks; so does the set.
        for (int r = 0; r < catalogue->recordCount(); ++r)
            present.insert(RightTrimmed(catalogue->text(r, 0)));
        catalogue->close();
    }
    return present;
}

QSet<QString> CatalogueReferences(CatalogTransaction &catalogue, const QStringList &codes)
{
    QSet<QString> present;
    for (const SqlPieces::InChunk &chunk : referenceStatements(codes)) {
        // Every chunk has the same text: prepared once, run with each chunk's codes.
        CatalogStatement &q = catalogue.statement(chunk.sql);
        chunk.bindEach([&](const QString &name, const QVariant &value) { q.bind(name, value); });
        q.exec();
        while (q.next())
            present.insert(RightTrimmed(q.value(0).toString()));
    }
    return present;
}

} // namespace ErpSql
