#pragma once
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVector>
#include <memory>

class LocalConnection;
class QSqlQuery;

// A catalogue statement with :NAME parameters, prepared once and run many times inside
// the current transaction. The driver ties a prepared statement to the transaction it was
// prepared in, so it is dropped at every commit (reset) and prepared again on next use.
class RepeatedStatement
{
public:
    RepeatedStatement(LocalConnection *connection, const QString &sql);
    ~RepeatedStatement();
    // Binds by name for the next exec; names not bound since the last exec are null.
    void setParam(const QString &name, const QVariant &value);
    int exec(); // throws DataError; returns the rows affected
    void reset();

private:
    LocalConnection *m_connection;
    QString m_sql;
    QStringList m_names;
    QVector<QVariant> m_values;
    std::unique_ptr<QSqlQuery> m_query;
};
