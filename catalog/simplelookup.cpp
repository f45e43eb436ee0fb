/*
 * Joins the callers' pieces into a lookup SELECT with no checking; the condition built here opens
 * with AND, so it can only follow a WHERE clause already present.
 */
#include "catalog/simplelookup.h"
#include "app/ufuncoescomuns.h"

QString SimpleLookupSql(const QString &campos, const QString &tabela, const QString &sqlInicial, const QString &sqlAux,
                        const QString &campoMostrar)
{
    return QStringLiteral("SELECT ") + campos + QStringLiteral(" FROM  ") + tabela + QStringLiteral(" ") + sqlInicial +
           QStringLiteral(" ") + sqlAux + QStringLiteral(" ORDER BY ") + campoMostrar;
}

QString SimpleLookupCondition(const QString &campoPesquisa, const QString &typed)
{
    return QStringLiteral(" AND ") + TextMatches(campoPesquisa, typed);
}
