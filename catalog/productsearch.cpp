/*
 * Builds the SQL text of the product list from parts joined in a fixed order. Head ends inside its
 * WHERE clause, so the conditions added after it start with AND, and ORDER BY comes last. The text
 * and filter conditions are made from the shared pieces in SqlPieces. Nothing here runs SQL:
 * whoever runs the text binds the parameters named in Head and OneProduct.
 */
#include "catalog/productsearch.h"
#include "app/ufuncoescomuns.h"
#include "catalog/sqlpieces.h"

namespace ProductSearch {

// The plain JOIN leaves out a product without a matching unit, while the LEFT JOINs keep one
// without raw material, stock location or branch. The alias MATERIAPRINA is also a field name in
// PesqProdFieldDefs, so both have to change together.
const QString Head = QStringLiteral(
    "SELECT P.*, FL.NOME FILIAL, MP.DESCRICAO MATERIAPRINA, MP.PRECOVENDA VLMATPRIMA, L.DESCRICAO LOCALESTOQUE, "
    "U.DESCRICAO UNIDADE, U.SIGLA,  (SELECT DESCRICAO FROM GRUPO G WHERE G.CODGRUPO=P.CODGRUPO) GRUPO , "
    "(SELECT DESCRICAO FROM FABRICANTE F WHERE F.CODFABRICANTE=P.CODFABRICANTE) FABRICANTE FROM PRODUTOS P "
    "JOIN UNIDADEMEDIDA U ON U.CODUNIDADE=P.CODUNIDADE LEFT JOIN PRODUTOS MP ON MP.CODPRODUTO=P.CODPRODMATERIAPRIMA  "
    "LEFT JOIN LOCALDEESTOQUE L ON L.CODLOCALESTOQUE=P.CODLOCALESTOQUE  LEFT JOIN FILIAIS FL ON FL.CODFILIAL=P.CODFILIAL  "
    "WHERE (P.LIXEIRA IS NULL or P.LIXEIRA='N') AND P.CODEMPRESA=:CODEMPRESA");

QString OneProduct() { return Head + QStringLiteral(" AND P.CODPRODUTO=:CODPRODUTO"); }

QString StatusCondition(bool ativos)
{
    return ativos ? QStringLiteral(" AND P.STATUS='A' ") : QStringLiteral(" AND P.STATUS='I' ");
}

QString ProductCodeAlternative(const QString &typed) { return SqlPieces::ProductCodeAlternative(typed); }

QString TextCondition(const QString &typed)
{
    if (typed.isEmpty())
        return QString();
    // The second closing parenthesis ends the group begun by the shared alternatives, which keeps
    // the OR from bypassing the conditions on company and status.
    return QStringLiteral(" AND ") + SqlPieces::ProductTextAlternatives(typed) + QStringLiteral(" OR (")
         + TextMatches(QStringLiteral("P.NOMECOMERCIAL"), typed) + QStringLiteral("))");
}

QString Statement(const QString &statusCondition, const QString &filterConditions, const QString &pesqAux,
                  const QString &ordem)
{
    return Head + statusCondition + filterConditions + pesqAux + QStringLiteral(" ORDER BY ") + ordem;
}

QString PanelText(int count, const QString &pesqAux)
{
    return QString::number(count) + QStringLiteral(" Produtos econtrados com ") + pesqAux;
}

Ordering OrderingForField(const QString &field)
{
    static const char *const plain[][2] = {
        {"CODPRODUTO", " P.CODPRODUTO"}, {"DESCRICAO", " P.DESCRICAO"}, {"PRECOVENDA", " P.PRECOVENDA"},
        {"REFERENCIA", " P.REFERENCIA"}, {"FABRICANTE", " FABRICANTE"},   {"GRUPO", " GRUPO"},
        {"SIGLA", " SIGLA"},
    };
    for (const auto &row : plain)
        if (field == QLatin1String(row[0]))
            return {QLatin1String(row[1]), QLatin1String(row[0])};
    // A field missing from the table, such as ESPECIE, sorts by description and highlights that
    // column.
    return {QStringLiteral(" P.DESCRICAO"), QStringLiteral("DESCRICAO")};
}

QString ManufacturerCondition(const QString &retorno)
{
    return SqlPieces::ProductFilterCondition(SqlPieces::SimpleLookup::Manufacturer, retorno);
}
QString GroupCondition(const QString &retorno)
{
    return SqlPieces::ProductFilterCondition(SqlPieces::SimpleLookup::Group, retorno);
}
QString StockLocationCondition(const QString &retorno)
{
    return SqlPieces::ProductFilterCondition(SqlPieces::SimpleLookup::StockLocation, retorno);
}
QString SpeciesCondition(const QString &retorno)
{
    return SqlPieces::ProductFilterCondition(SqlPieces::SimpleLookup::SpeciesFilter, retorno);
}
}
