#pragma once
#include "data/provider.h"
#include <QSqlDatabase>
#include <QSqlError>

// The catalogue connection: a Firebird database through Qt's QIBASE driver.
// Connects on demand; user and password come from the installation's settings.
class LocalConnection
{
public:
    explicit LocalConnection(const QString &connectionName);
    ~LocalConnection();
    LocalConnection(const LocalConnection &) = delete;
    LocalConnection &operator=(const LocalConnection &) = delete;

    QString connectionName() const { return m_name; }
    void setDatabaseName(const QString &name);
    QString databaseName() const { return m_databaseName; }
    void setCredentials(const QString &user, const QString &password);
    bool connected() const;
    void close();
    // The open connection; connects first when needed. Throws DataError.
    QSqlDatabase database();

    // Statements run between these belong to one transaction; without one each commits by itself.
    void startTransaction();
    void commit();
    void rollback();
    bool inTransaction() const { return m_inTransaction; }
    // Changes whenever a transaction starts or ends or the connection closes: a statement
    // prepared under another value belongs to a transaction that is gone.
    quint64 transactionSerial() const { return m_serial; }

private:
    QString m_name;
    QString m_databaseName;
    QString m_user;
    QString m_password;
    QString m_credentialsRefusal;
    bool m_inTransaction = false;
    quint64 m_serial = 0;
};

class LocalProvider : public Provider
{
public:
    LocalProvider(const QString &name, LocalConnection *connection) : m_name(name), m_connection(connection) {}
    QString name() const override { return m_name; }
    void open(const QString &sql, const Params &params, ResultTable &out) override;
    int execute(const QString &sql, const Params &params) override;
    LocalConnection *connection() const { return m_connection; }

private:
    QString m_name;
    LocalConnection *m_connection;
};

// Firebird credentials from ISC_USER / ISC_PASSWORD, or from the owner-only file
// named by VERKO_DB_CREDENTIALS (lines "user=..." and "password="...). Empty when none;
// `refusal` then says which file was refused and why.
void DatabaseCredentials(QString *user, QString *password, QString *refusal = nullptr);

// Why a file holding a secret is not to be trusted (missing, unreadable, readable or
// changeable by other users), in words for the user; empty when it is fine.
QString SecretFileProblem(const QString &path);

// The message to show for a database error: what happened and what to do, in Portuguese, with
// the database's own text kept below it.
QString SqlErrorText(const QSqlError &e);
// The database's own text of an error, else the driver's.
QString SqlErrorDetail(const QSqlError &e);
