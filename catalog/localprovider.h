#pragma once
#include "app/linkwatch.h"
#include "catalog/nativefetch.h"
#include "catalog/wirethread.h"
#include "catalog/provider.h"
#include <QSqlDatabase>
#include <QSqlError>
#include <optional>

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
    // Lets a connection go whose server is gone or does not answer: both attachments' links are shut first,
    // so that nothing waits on them.
    void closeLost() { drop(true); }
    // Before an action outside a transaction: attachments the server let go while the seat was idle (a
    // restart, an administrator) are found by a ping and let go, so the action opens new ones instead of
    // failing. Throws DataError when the server does not answer in time.
    void heal();
    // The same for the attachment the rows' test of a lock wait reads on, once per transaction (a long job
    // tests its rows chunk after chunk). Runs where the connection's calls run.
    void healNative();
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
    // The last failure was the link's (lost or out of time), not the database refusing the work.
    bool lastFailureWasLink() const { return m_lastFailureWasLink; }
    // Said when the link went while a commit was being confirmed: whether it went through is not known.
    static const QString LostAtCommitMessage;

    // Changes whenever a transaction starts or ends or the connection closes: a statement
    // prepared under another value belongs to a transaction that is gone.
    quint64 transactionSerial() const { return m_serial; }

    // The Qt side's link to a Firebird server, timed by the link watch (linkwatch.h).
    LinkGuard &link() { return m_link; }

    // Lists are read through Firebird's own interface on an attachment of this thread (on by
    // default); off, they go through the Qt driver like writes do.
    void setNativeFetch(bool on) { m_nativeFetch = on; }
    bool nativeFetch() const { return m_nativeFetch; }
    NativeAttachment &native();
    // Runs the connection's calls to the database on a thread of its own (the windows' way: their thread then
    // never blocks on the network, see wirethread.h); off, on the thread that makes them. Statements and
    // reads go on being made as before either way; only the Qt database handle from database() is not for
    // use elsewhere while it is on.
    void setOwnThread(bool on);
    bool ownThread() const { return m_wire != nullptr; }
    // Runs `call` where the connection's calls run, and returns when it is over.
    template <class F>
    void onWire(F &&call)
    {
        if (!m_wire || m_wire->onWire())
            call();
        else
            m_wire->run(std::forward<F>(call), [this] { cancelRunning(); });
    }
    // The user gave up waiting for the running call (from another thread): it is cancelled, and a server
    // that does not answer the cancel has its link closed; the call then fails with CancelledMessage.
    void cancelRunning();
    static const QString CancelledMessage;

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
    bool m_lastFailureWasLink = false;
    // Opened since the last look before an action: nothing can have let it go yet, so it is not pinged.
    bool m_fresh = false;
    quint64 m_nativeChecked = ~quint64(0); // the transaction serial the native attachment was last looked at in
    quint64 m_serial = 0;
    bool m_nativeFetch = true;
    bool m_schemaCheck = true;
    NativeAttachment m_native;
    LinkGuard m_link;
    std::unique_ptr<WireThread> m_wire;
    void openHere();
    // Lets both attachments go; a link found dead is shut first, so that letting go does not wait on it.
    void drop(bool dead);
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

// When the link watch stopped the last call of `link` (the user cancelled it, or it ran out of time), the error
// to raise for it, in the user's words, with `detail` (the engine's own) below when there is one; false
// otherwise none. The caller lets the attachment go.
std::optional<DataError> LinkStopped(const LinkGuard &link, const QString &database, const QString &detail);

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
