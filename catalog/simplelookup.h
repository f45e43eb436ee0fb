#pragma once
#include <QString>

// The statements of the generic lookup dialog, without a window. Columns, table and fixed condition
// are the caller's own text; typed text reaches them only through SimpleLookupCondition.

// "SELECT <campos> FROM  <tabela> <sqlInicial> <sqlAux> ORDER BY <campoMostrar>".
QString SimpleLookupSql(const QString &campos, const QString &tabela, const QString &sqlInicial, const QString &sqlAux,
                        const QString &campoMostrar);

// " AND " and the column matching the typed text, ignoring case and accents.
QString SimpleLookupCondition(const QString &campoPesquisa, const QString &typed);
