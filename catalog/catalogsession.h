#pragma once
#include "app/dataerror.h"
#include "catalog/fields.h"
#include "catalog/provider.h"
#include <QElapsedTimer>
#include <functional>
#include <list>
#include <QHash>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVector>
#include <map>
#include <memory>

class LocalConnection;
class QSqlQuery;
class CatalogTransaction;

// When a catalogue transaction commits by itself while work goes on.
struct CommitPolicy
{
    enum class Kind {
        AtEnd,         // once, when the work ends
        EveryNRows,    // after every `every` rows done, and at the end
        EveryMs,       // at the first row done `every` ms or more after the last commit, and at the end
        EachStatement, // no transaction of ours: the driver commits each statement by itself
    };
    Kind kind = Kind::AtEnd;
    int every = 0;

    static CommitPolicy atEnd() { return {Kind::AtEnd, 0}; }
    static CommitPolicy everyRows(int n) { return {Kind::EveryNRows, n}; }
    static CommitPolicy everyMs(int ms) { return {Kind::EveryMs, ms}; }
    static CommitPolicy eachStatement() { return {Kind::EachStatement, 0}; }
};

// A catalogue statement with ":NAME" parameters, handed out by a CatalogTransaction and
// kept by it: prepared on its first run and run again with new values without preparing.
// A prepared statement belongs to the transaction it was prepared in, so once that
// transaction ends (commit, rollback, closed connection) the next run prepares it afresh.
// Results are read by column index: reading by name costs a metadata query per value
// for NUMERIC columns; resolve names once with column().
class CatalogStatement
{
public:
    ~CatalogStatement();
    CatalogStatement(const CatalogStatement &) = delete;
    CatalogStatement &operator=(const CatalogStatement &) = delete;

    // Value of a parameter for the next run (names compare case-insensitively; a name
    // the statement does not use is ignored). Parameters not bound since the last run are null.
    CatalogStatement &bind(const QString &name, const QVariant &value);
    // Every value of `params` at once.
    CatalogStatement &bind(const Params &params);
    // Runs it. Returns the rows affected (INSERT, UPDATE, DELETE); for a query the rows are
    // then read with next()/value(). Throws DataError with the database's message.
    int exec();
    // Runs a statement that touches no rows (DDL, GRANT and the like): exec() without asking for
    // the rows affected, which the driver cannot tell for it.
    void run();
    // The next row of the query's result; false at the end (the cursor is then closed).
    bool next();
    QVariant value(int column) const;
    // Index of a result column by name, -1 when the result has none. Valid after exec().
    int column(const QString &name) const;
    // Runs the query and gives the first column of its first row (invalid when there is no
    // row; `found` says which); the cursor is closed.
    QVariant scalar(bool *found = nullptr);
    // Closes the cursor of a query that was not read to its end.
    void finish();
    // Runs the query and reads its whole result into `out`, cursor closed after. Without field definitions
    // in `out` it gets the result's own; with them, each result column goes into the field of its name
    // and columns without one are dropped. CHAR(n) text comes trimmed, as value() gives it.
    void readAll(ResultTable &out);

    QString sql() const { return m_sql; }
    QStringList parameterNames() const { return m_names; }
    // How many times it was prepared: once per transaction it ran in.
    int prepareCount() const { return m_prepareCount; }

private:
    friend class CatalogTransaction;
    CatalogStatement(LocalConnection *connection, const QString &sql);
    void prepare();
    void execute();
    void executeHere();
    void readAllHere(ResultTable &out);
    void readShape() const;

    LocalConnection *m_connection;
    QString m_sql;
    QString m_positional;
    QStringList m_names;                 // parameter of each marker, in order, upper-case
    QHash<QString, QVector<int>> m_slots; // parameter -> its markers
    QVector<QVariant> m_values;
    std::unique_ptr<QSqlQuery> m_query;
    quint64 m_preparedIn = 0; // the connection's transaction serial when prepared
    int m_prepareCount = 0;
    bool m_open = false;      // a query's cursor is open
    mutable QHash<QString, int> m_columns;
    mutable QVector<bool> m_fixedChar;
    mutable bool m_shapeRead = false;
};

// One unit of catalogue work on a connection: starts a transaction, hands out prepared
// statements cached by their SQL text, commits as its policy says while rows are done,
// commits when its scope ends normally and rolls back when an exception leaves it.
//
// On a connection already inside a transaction it joins that one: it never commits nor
// rolls back, the code that opened the transaction does.
//
// What ran before an error is kept only when the caller says so: catch the error inside the
// scope and call finish().
//
// The closing commit may throw from the destructor: keep the transaction a local (a
// unique_ptr's destructor may not throw), or end it with finish() yourself.
class CatalogTransaction
{
public:
    explicit CatalogTransaction(LocalConnection &connection, CommitPolicy policy = CommitPolicy::atEnd());
    // Commits when its scope ends normally (a failing commit throws DataError, after rolling
    // back); rolls back when an exception leaves the scope.
    ~CatalogTransaction() noexcept(false);
    CatalogTransaction(const CatalogTransaction &) = delete;
    CatalogTransaction &operator=(const CatalogTransaction &) = delete;

    // The statement of this SQL text, prepared when first run and kept across commits. The
    // transaction keeps the statementCapacity() statements asked for last and lets the least
    // recently used one go when a new text comes (never one whose rows are being read), so a text
    // of literals run in a loop cannot fill the memory and the attachment with prepared
    // statements. A reference stays valid until that many other statements were asked for.
    CatalogStatement &statement(const QString &sql);
    static constexpr int DefaultStatementCapacity = 64;
    void setStatementCapacity(int capacity); // at least 1
    int statementCapacity() const { return m_capacity; }
    int keptStatements() const { return int(m_statements.size()); }
    // A statement for text that will not come again (e.g. with a list of literals): not kept.
    std::unique_ptr<CatalogStatement> once(const QString &sql);

    // One row of work is done: commits and goes on in a new transaction when the policy says
    // so. Returns whether it committed.
    bool rowDone();
    // Commits what ran so far and goes on in a new transaction.
    void commit();
    // Commits what ran and ends: nothing is left to do at the end of the scope.
    void finish();
    // Undoes what ran since the last commit and ends.
    void rollback();

    // Runs just before each commit of this transaction (its work since the last commit still to be
    // written goes in: a journal's buffered rows). If it throws, the transaction rolls back and the
    // error goes on as a failed commit. Empty: nothing.
    // `owner` names who set it (transactionHook()), so only it clears it.
    void setBeforeCommit(std::function<void()> hook, const void *owner = nullptr)
    {
        m_hookOwner = hook ? owner : nullptr;
        m_beforeCommit = std::move(hook);
    }
    const void *transactionHook() const { return m_beforeCommit ? m_hookOwner : nullptr; }

    // The last of `count` values newly drawn from the generator `generator` (a fixed name of ours).
    qint64 drawKeys(const QString &generator, int count = 1);

    // A query that gives a row only once the closing commit went through (the journal's finished job). When
    // the link is lost while that commit is being confirmed, it is asked on a new connection: a commit that
    // went through is then taken as done, not reported as failed.
    void setCommitWitness(const QString &sql, const Params &params)
    {
        m_witnessSql = sql;
        m_witnessParams = params;
    }

    bool owned() const { return m_owned; }
    bool active() const { return m_active; }
    int commitCount() const { return m_commits; }
    LocalConnection &connection() const { return m_connection; }

private:
    void releaseStatements();

    LocalConnection &m_connection;
    CommitPolicy m_policy;
    bool m_owned = false;  // the transaction was started here
    bool m_active = false; // not yet finished nor rolled back
    int m_uncaught = 0;    // exceptions in flight when it began
    int m_rows = 0;        // rows done since the last commit
    int m_commits = 0;
    QElapsedTimer m_clock;
    // Kept statements, the one used last first, and each text's place among them.
    std::list<std::unique_ptr<CatalogStatement>> m_statements;
    std::map<QString, std::list<std::unique_ptr<CatalogStatement>>::iterator> m_statementOf;
    int m_capacity = DefaultStatementCapacity;
    void evictStatements();
    std::function<void()> m_beforeCommit;
    const void *m_hookOwner = nullptr;
    void runBeforeCommit();
    QString m_witnessSql;
    Params m_witnessParams;
    // The closing commit failed with the link: whether it went through after all (asked on a new
    // connection); throws the error to show when that cannot be told.
    bool committedAfterAll(const DataError &failure);
};

// The one way a list or a statement of its own reaches the catalogue, beside the prepared statements
// of a CatalogTransaction: the datasets' providers, the journal and the version check come through
// here, and which driver carries the rows is decided here alone.
namespace CatalogSession {
// Reads every row of a query. Outside a transaction of ours the rows come through the connection's own
// Firebird attachment (nativefetch.h: several times faster for long lists); inside one, and for what that
// reader does not take, through a statement of the transaction, which sees its uncommitted writes.
// Throws DataError with the database's message, or the connection's own when it cannot be opened.
void read(LocalConnection &connection, const QString &sql, const Params &params, ResultTable &out);
// Runs a statement that gives no rows, inside the running transaction when there is one, else committed by
// itself. Returns the rows affected. Throws DataError.
int execute(LocalConnection &connection, const QString &sql, const Params &params = {});
// The first column of the first row of a query (invalid when there is none; `found` says which), read as
// execute() runs.
QVariant scalar(LocalConnection &connection, const QString &sql, const Params &params = {}, bool *found = nullptr);
}

// ---------------------------------------------------------------- waiting for another seat's rows
//
// A Firebird transaction that meets a row another seat changed and has not committed waits for that seat,
// with no limit. The Qt driver starts every transaction that way (it takes no transaction options), and a
// connection of Qt's may be used only by the thread that made it, so the waiting statement cannot be moved
// off the window's thread. So the wait happens before the statement: the rows it will take are first read
// in a transaction of the connection's own Firebird attachment (on this thread too) that neither waits nor
// reads past another transaction's uncommitted version, and while another seat holds one of them that
// read is repeated, with the window's events running, until the rows are free, the user gives up, or the
// time allowed is over. The statement then finds them free. (A seat that takes one of the rows in the few
// milliseconds between that read and the statement is still waited for inside the statement.)

// What the user sees while the rows are held: made when the wait starts, dropped when it ends.
class LockWaitView
{
public:
    virtual ~LockWaitView() = default;
    // Seconds waited so far, of the limit.
    virtual void waited(int seconds, int limitSeconds) = 0;
    // The user chose "Cancelar".
    virtual bool cancelled() const = 0;
};
using LockWaitViewFactory = std::function<std::unique_ptr<LockWaitView>(const QString &text)>;
// The windows' view of a wait (none: the wait goes on unseen until its limit, as in the batch tool).
void SetLockWaitView(LockWaitViewFactory factory);

// The user gave up waiting: nothing was written.
class LockWaitCancelled : public DataError
{
public:
    LockWaitCancelled();
    static const QString Message;
};

// Seconds a save or a bulk change waits for rows another seat holds, when the setting gives none.
constexpr int DefaultLockWaitSeconds = 30;
constexpr int MaxLockWaitSeconds = 3600;
// The setting that gives it: section DADOS of the INI file.
inline const char *const LockWaitKey = "ESPERABLOQUEIO";
// The setting's text as seconds: a whole number from 0 to MaxLockWaitSeconds; anything else is the default.
int LockWaitSeconds(const QString &setting);

// Returns once no other seat holds a row that `probeSql` (a SELECT of those rows, with ":NAME" parameters)
// reads. While one does, shows `waitingText` through the view and keeps the window's events
// running. Throws LockWaitCancelled when the user cancels, and DataError with the catalogue's message for
// a conflict once `limitSeconds` have passed (0: does not wait). Run it before the statement that takes
// the rows; an enclosing transaction is the caller's to roll back.
void WaitForFreeRows(LocalConnection &connection, const QString &probeSql, const Params &params,
                     const QString &waitingText, int limitSeconds);
// The same, first reading `coverSql` (with `coverParams`): a cheaper SELECT of rows among which are all
// those of `probeSql`, such as a span of keys. When none of those is held the rows are free at once;
// otherwise the exact test decides, so a held row the statement would not take is never waited for.
void WaitForFreeRows(LocalConnection &connection, const QString &coverSql, const Params &coverParams,
                     const QString &probeSql, const Params &params, const QString &waitingText, int limitSeconds);
