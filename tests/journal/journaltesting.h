#pragma once
#include "catalog/udm.h"
#include <QSqlError>
#include <QSqlQuery>
#include <QVariant>

// Direct reads and writes on the test catalogue, each committed by itself.
namespace JournalTesting {
inline QVariant value(TDm *dm, const QString &sql)
{
    QSqlQuery q(dm->FDTalvero.database());
    q.setNumericalPrecisionPolicy(QSql::LowPrecisionDouble);
    if (!q.exec(sql))
        qFatal("%s: %s", qPrintable(sql), qPrintable(q.lastError().text()));
    return q.next() ? q.value(0) : QVariant();
}
inline int count(TDm *dm, const QString &sql) { return value(dm, sql).toInt(); }
inline void exec(TDm *dm, const QString &sql)
{
    QSqlQuery q(dm->FDTalvero.database());
    if (!q.exec(sql))
        qFatal("%s: %s", qPrintable(sql), qPrintable(q.lastError().text()));
}
// A trigger that fails the statement changing `column` of product `code` to `value`: a job stops there.
inline void failOn(TDm *dm, int code, const QString &column, const QString &value)
{
    exec(dm, QStringLiteral("CREATE EXCEPTION E_TESTE 'falha de teste'"));
    exec(dm, QStringLiteral("CREATE TRIGGER T_FALHA FOR PRODUTOS BEFORE UPDATE AS BEGIN "
                            "IF (NEW.CODPRODUTO = %1 AND NEW.%2 IS NOT DISTINCT FROM %3) THEN EXCEPTION E_TESTE; END")
                 .arg(code)
                 .arg(column, value));
}
}
