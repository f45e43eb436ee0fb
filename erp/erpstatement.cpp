/*
 * Turns a statement with named parameters into a positional one and runs it repeatedly on one
 * prepared query. Values wait in a list parallel to the names until exec binds them by position.
 */
#include "erp/erpstatement.h"
#include "app/sqlparams.h"
#include "data/fields.h"
#include "data/localprovider.h"
#include <QSqlError>
#include <QSqlQuery>

namespace {
}

RepeatedStatement::RepeatedStatement(LocalConnection *connection, const QString &sql) : m_connection(connection)
{
    const PositionalSql p = ToPositional(WithoutTrailingSemicolon(sql));
    m_sql = p.sql;
    m_names = p.names;
    m_values.resize(m_names.size());
}

RepeatedStatement::~RepeatedStatement() = default;

void RepeatedStatement::setParam(const QString &name, const QVariant &value)
{
    // A name used twice in the SQL fills both positions; an unknown name is ignored.
    const QString upper = name.toUpper();
    for (int i = 0; i < m_names.size(); ++i)
        if (m_names[i] == upper)
            m_values[i] = value;
}

int RepeatedStatement::exec()
{
    if (!m_query) {
        auto q = std::make_unique<QSqlQuery>(m_connection->database());
        if (!q->prepare(m_sql))
            throw DataError(SqlErrorText(q->lastError()));
        // Kept only once prepared, so a failed prepare is tried again next time.
        m_query = std::move(q);
    }
    for (int i = 0; i < m_values.size(); ++i)
        m_query->bindValue(i, m_values[i]);
    m_values.fill(QVariant());
    if (!m_query->exec()) {
        // Read before reset destroys the query holding the error.
        const QString message = SqlErrorText(m_query->lastError());
        m_query.reset();
        throw DataError(message);
    }
    return m_query->numRowsAffected();
}

void RepeatedStatement::reset() { m_query.reset(); }
