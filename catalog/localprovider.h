#pragma once
#include "catalog/nativefetch.h"
#include "catalog/provider.h"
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

    // Shown when the database server dropped the connection (restarted, shut down, attachment ended).
    static const QString LostMessage;

    QString connectionName() const { return m_name; }
    void setDatabaseName(const QString &name);
    QString databaseName() const { return m_databaseName; }
    void setCredentials(const QString &user, const QString &password);
    bool connected() const;
    void close();
    // The open connection; connects first when needed. Throws DataError, also when the catalogue is of
    // another version than the program's (SchemaVersion::check), unless the check is off: only the
    // upgrade itself opens an older catalogue.
    QSqlDatabase database();
    void setSchemaCheck(bool on) { m_schemaCheck = on; }

    // Statements run between these belong to one transaction; without one each commits by itself.
    void startTransaction();
    void commit();
    void rollback();
    bool inTransaction() const { return m_inTransaction; }
    // The error to raise for a failed statement or transaction of this connection. When the server has
    // dropped the connection, the connection is closed, so that the next action connects again, and the
    // error says so in plain words (LostMessage, then the database's text).
    DataError failure(const QSqlError &e);

    // Changes whenever a transaction starts or ends or the connection closes: a statement
    // prepared under another value belongs to a transaction that is gone.
    quint64 transactionSerial() const { return m_serial; }

    // Lists are read through Firebird's own interface on an attachment of this thread (on by
    // default); off, they go through the Qt driver like writes do.
    void setNativeFetch(bool on) { m_nativeFetch = on; }
    bool nativeFetch() const { return m_nativeFetch; }
    NativeAttachment &native();
    // Gives another thread's attachment the same database and credentials.
    void configure(NativeAttachment &attachment) const;
    void target(QString *database, QString *user, QString *password) const
    {
        *database = m_databaseName;
        *user = m_user;
        *password = m_password;
    }

private:
    QString m_name;
    QString m_databaseName;
    QString m_user;
    QString m_password;
    QString m_credentialsRefusal;
    bool m_inTransaction = false;
    quint64 m_serial = 0;
    bool m_nativeFetch = true;
    bool m_schemaCheck = true;
    NativeAttachment m_native;
};

class LocalProvider : public Provider
{
public:
    LocalProvider(const QString &name, LocalConnection *connection) : m_name(name), m_connection(connection) {}
    QString name() const override { return m_name; }
    void open(const QString &sql, const Params &params, ResultTable &out) override;
    int execute(const QString &sql, const Params &params) override;
    LocalConnection *connection() const { return m_connection; }
    // Not inside a transaction of ours: another attachment would not see its writes.
    LocalConnection *backgroundSource() override
    {
        return m_connection->nativeFetch() && !m_connection->inTransaction() ? m_connection : nullptr;
    }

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
