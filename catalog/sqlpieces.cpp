/*
 * Builds SQL text for product searches, IN lists and lookup filters without running any of it. The
 * product pieces count on a query that gives PRODUTOS the alias P. An IN list loses its duplicates
 * first, then its width is fitted to the item and byte limits, and last it is cut into chunks
 * whose names and values pair by position. ProductFilterCondition takes the key that a LookupOf
 * entry hands back.
 */
#include "catalog/sqlpieces.h"
#include "app/dataerror.h"
#include "app/ufuncoescomuns.h"
#include <QSet>

namespace SqlPieces {

QString ProductCodeAlternative(const QString &typed)
{
    // Digits that can be a product code (a 32-bit integer). Longer digit runs (a barcode, say)
    // could never name a product and, past 18 digits, make the database refuse the whole search.
    const QString digits = SoNumero(typed);
    bool ok = false;
    // The conversion fails on a value past 64 bits, while 3000000000 converts and is turned away
    // by the range test. Leading zeros stay in the SQL: 007 gives P.CODPRODUTO=007, which compares
    // as the number 7.
    const qulonglong v = digits.toULongLong(&ok);
    if (digits.isEmpty() || !ok || v > 2147483647ULL)
        return QString();
    return QStringLiteral(" or (P.CODPRODUTO=") + digits + QStringLiteral(")");
}

QString ProductTextAlternatives(const QString &typed)
{
    const QString quoted = QuotedStr(typed);
    return QStringLiteral("((") + TextMatches(QStringLiteral("P.DESCRICAO"), typed) + QStringLiteral(") or (P.CODBARRAS=")
         + quoted + QStringLiteral(") or (P.REFERENCIA=") + quoted + QStringLiteral(") ") + ProductCodeAlternative(typed);
}

// ---------------------------------------------------------------- IN lists

QString InMarkers(int width, const QString &prefix)
{
    QString markers;
    // Room per item for a colon, a comma, the prefix and four digits, enough for index 1499, the
    // last that MaxInListItems allows.
    markers.reserve(width * (prefix.size() + 6));
    for (int i = 0; i < width; ++i) {
        if (i)
            markers += QLatin1Char(',');
        markers += QLatin1Char(':') + prefix + QString::number(i);
    }
    return markers;
}

QList<InChunk> ChunkedIn(const QString &before, const QVariantList &values, const QString &after, int perChunk,
                         bool sameShape)
{
    QVariantList distinct;
    distinct.reserve(values.size());
    QSet<QString> seen;
    for (const QVariant &v : values) {
        // Values of one list share a type: their text tells them apart.
        const QString key = v.isNull() ? QStringLiteral("\x01null") : v.toString();
        if (!seen.contains(key)) {
            seen.insert(key);
            distinct << v;
        }
    }
    QList<InChunk> chunks;
    if (distinct.isEmpty())
        return chunks;

    // A perChunk of zero or less counts as 1. The cap at the number of distinct values keeps
    // sameShape from padding a lone chunk.
    int width = qBound(1, perChunk, MaxInListItems);
    width = int(qMin<qsizetype>(width, distinct.size()));
    // The markers are ASCII; only the fixed text can hold wider characters.
    const qsizetype fixedBytes = before.toUtf8().size() + after.toUtf8().size();
    // Dropping one marker per 8 excess characters frees at most 7 of them, so the width cannot
    // shrink past the widest list that fits; near the end it steps by one. 1500 markers take 9389
    // characters, so fixed text of up to 56146 bytes leaves the full width.
    for (qsizetype over; width > 0 && (over = fixedBytes + InMarkers(width).size() - MaxStatementBytes) > 0;)
        width -= int(qMax<qsizetype>(1, over / 8)); // a marker with its comma is 3 to 7 characters
    if (width < 1)
        throw DataError(QStringLiteral("O comando ficou grande demais para o banco de dados (mais de %1 bytes) e não foi "
                                       "executado. Avise o suporte.").arg(MaxStatementBytes));

    QStringList names;
    names.reserve(width);
    // These names must match what InMarkers writes with its default prefix, or binding by name
    // would miss the markers.
    for (int i = 0; i < width; ++i)
        names << QStringLiteral("C%1").arg(i);
    // Five distinct values with a width of 2 give chunks of 2, 2 and 1; with sameShape the last
    // one binds the fifth value twice, which does not change what an IN list matches.
    for (qsizetype from = 0; from < distinct.size(); from += width) {
        const int n = int(qMin<qsizetype>(width, distinct.size() - from));
        const int shown = sameShape ? width : n;
        InChunk c;
        c.sql = before + InMarkers(shown) + after;
        c.names = names.mid(0, shown);
        c.values = distinct.mid(from, n);
        while (c.values.size() < shown)
            c.values << c.values.last();
        chunks << c;
    }
    return chunks;
}

QList<InChunk> ChunkedIn(const QString &before, const QStringList &values, const QString &after, int perChunk,
                         bool sameShape)
{
    QVariantList v;
    v.reserve(values.size());
    for (const QString &s : values)
        v << s;
    return ChunkedIn(before, v, after, perChunk, sameShape);
}

// ---------------------------------------------------------------- lookups

const LookupTable &LookupOf(SimpleLookup lookup)
{
    // The company is bound, never spliced.
    const QString ofCompany = QStringLiteral(" WHERE STATUS='A' AND CODEMPRESA=:CODEMPRESA");
    const QString descricao = QStringLiteral("DESCRICAO");
    // Rows stand in the order of the SimpleLookup enumerators, because the enum value is the
    // index: a new enumerator needs its row at the same position. The array is built on the first
    // call and lives on, so the returned reference stays valid.
    static const LookupTable tables[] = {
        // columns                                      shown      key                table             table title          column title          condition  company remote
        {QStringLiteral("CODFABRICANTE, DESCRICAO"), descricao, QStringLiteral("CODFABRICANTE"), QStringLiteral("FABRICANTE"),
         QStringLiteral("Fabrincantes"), QStringLiteral("Descricao"), ofCompany, true, false},
        {QStringLiteral("CODGRUPO, DESCRICAO"), descricao, QStringLiteral("CODGRUPO"), QStringLiteral("GRUPO"),
         QStringLiteral("Grupos"), QStringLiteral("Descrição"), ofCompany, true, false},
        {QStringLiteral("CODLOCALESTOQUE, DESCRICAO"), descricao, QStringLiteral("CODLOCALESTOQUE"),
         QStringLiteral("LOCALDEESTOQUE"), QStringLiteral("Local de Estoque"), QStringLiteral("Descrição"), ofCompany, true,
         false},
        {QStringLiteral("CODESPECIE, REFERENCIA,  DESCRICAO"), descricao, QStringLiteral("REFERENCIA"),
         QStringLiteral("ESPECIES"), QStringLiteral("Espécies"), QStringLiteral("Descrição"),
         QStringLiteral(" WHERE STATUS='A' AND REFERENCIA<>''"), false, true},
        {QStringLiteral("CODESPECIE, REFERENCIA, DESCRICAO"), descricao, QStringLiteral("REFERENCIA"),
         QStringLiteral("ESPECIES"), QStringLiteral("Espécies"), QStringLiteral("Descrição"),
         QStringLiteral(" WHERE STATUS='A' AND REFERENCIA<>''"), false, true},
        {QStringLiteral("CODFORNECEDOR, NOME"), QStringLiteral("NOME"), QStringLiteral("CODFORNECEDOR"),
         QStringLiteral("FORNECEDORES"), QStringLiteral("Fornecedores"), QStringLiteral("Nome"),
         QStringLiteral(" WHERE STATUS='A'"), false, false},
    };
    return tables[int(lookup)];
}

bool CompanyBound(SimpleLookup lookup) { return LookupOf(lookup).companyBound; }

QString ProductFilterCondition(SimpleLookup lookup, const QString &retorno)
{
    // A code is spliced as it stands, so retorno must be the key picked in the lookup; an empty
    // one would leave the comparison without a right side.
    switch (lookup) {
    case SimpleLookup::Manufacturer:
        return QStringLiteral(" AND P.CODFABRICANTE=") + retorno;
    case SimpleLookup::Group:
        return QStringLiteral(" AND P.CODGRUPO=") + retorno;
    case SimpleLookup::StockLocation:
        return QStringLiteral(" AND P.CODLOCALESTOQUE=") + retorno;
    case SimpleLookup::SpeciesFilter:
    case SimpleLookup::SpeciesBulkChange:
        // The species reference is text: quoted, and without the blanks of its CHAR column.
        return QStringLiteral(" AND P.ESPECIE=") + QuotedStr(retorno.trimmed());
    // A supplier adds no condition: the empty string leaves the product list as it was.
    case SimpleLookup::Supplier:
        break;
    }
    return QString();
}

} // namespace SqlPieces
