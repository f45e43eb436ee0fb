/*
 * Runs SQL on the catalogue's connection: statements with named parameters, transactions that
 * commit by a policy, one-call helpers, and the wait for rows another user has locked. Driver work
 * is passed to the connection's own thread through onWire, and calls to the server are bracketed
 * by a LinkCall. A prepared statement belongs to the transaction it was prepared in; the
 * connection's transaction serial tells when that one has ended, and the statement then prepares
 * again by itself. A transaction object made while another is open joins it and leaves commit and
 * rollback to the owner. Plain reads outside a transaction first try the native attachment and
 * fall back to Qt.
 */
#include "catalog/catalogsession.h"
#include "app/sqlparams.h"
#include "catalog/firebirderrors.h"
#include "catalog/localprovider.h"
#include <QCoreApplication>
#include <QEventLoop>
#include <QThread>
#include <QTimer>
#include <QRegularExpression>
#include <QSqlError>
#include <QSqlField>
#include <QSqlQuery>
#include <QSqlRecord>
#include <atomic>
#include <exception>

namespace {
constexpr int kSqlText = 452; // Firebird's CHAR(n); the low bit marks a nullable column

// Clearing the low bit makes 452 and its nullable form 453 compare equal.
bool isFixedChar(const QSqlField &f) { return (f.typeID() & ~1) == kSqlText; }

// Chooses the field type from the Qt type the driver reports. Anything not listed is treated as
// text, where only the driver's type number tells a padded CHAR from a VARCHAR.
FieldType typeOf(const QSqlField &f)
{
    switch (f.metaType().id()) {
    case QMetaType::Int:
    case QMetaType::Short:
        return FieldType::Integer;
    case QMetaType::LongLong:
        return FieldType::BigInt;
    case QMetaType::Float:
        return FieldType::Float;
    case QMetaType::Double:
        return FieldType::Double;
    case QMetaType::QDate:
        return FieldType::Date;
    case QMetaType::QTime:
        return FieldType::Time;
    case QMetaType::QDateTime:
        return FieldType::Timestamp;
    case QMetaType::QByteArray:
        return FieldType::Blob;
    case QMetaType::Bool:
        return FieldType::Boolean;
    default:
        return isFixedChar(f) ? FieldType::FixedString : FieldType::String;
    }
}
}

// ---------------------------------------------------------------- statement

CatalogStatement::CatalogStatement(LocalConnection *connection, const QString &sql) : m_connection(connection), m_sql(sql)
{
    // The driver gets positional markers, and one name may stand at several of them: with :ID used
    // twice, m_slots maps ID to positions 0 and 1, and one bind() fills both.
    const PositionalSql p = ToPositional(WithoutTrailingSemicolon(sql));
    m_positional = p.sql;
    m_names = p.names;
    m_values.resize(m_names.size());
    for (int i = 0; i < m_names.size(); ++i)
        m_slots[m_names[i]] << i;
}

// The driver's statement is freed on the connection's own thread, where it lives.
CatalogStatement::~CatalogStatement()
{
    if (m_query)
        m_connection->onWire([&] { m_query.reset(); });
}

CatalogStatement &CatalogStatement::bind(const QString &name, const QVariant &value)
{
    const auto it = m_slots.constFind(name.toUpper());
    // A name the statement does not use is skipped without an error, so one set of parameters can
    // serve statements that each need only part of it.
    if (it != m_slots.constEnd())
        for (int i : *it)
            m_values[i] = value;
    return *this;
}

CatalogStatement &CatalogStatement::bind(const Params &params)
{
    for (const auto &item : params.items())
        bind(item.first, item.second);
    return *this;
}

void CatalogStatement::prepare()
{
    auto q = std::make_unique<QSqlQuery>(m_connection->database());
    // The driver then keeps no rows behind the cursor: a row must be read before the next one is
    // fetched.
    q->setForwardOnly(true);
    // NUMERIC columns come back as double, as the datasets read them.
    q->setNumericalPrecisionPolicy(QSql::LowPrecisionDouble);
    bool prepared = false;
    {
        LinkCall call(m_connection->link());
        prepared = q->prepare(m_positional);
    }
    // The query is still a local here, so a failed prepare leaves m_query empty and the next run
    // tries again.
    if (!prepared)
        throw m_connection->failure(q->lastError());
    m_query = std::move(q);
    m_columns.clear();
    m_fixedChar.clear();
    m_shapeRead = false;
    // Remembered so that executeHere() can tell when the transaction this was prepared in is over.
    m_preparedIn = m_connection->transactionSerial();
    ++m_prepareCount;
}

int CatalogStatement::exec()
{
    int rows = 0;
    // The rows affected are asked of the server: a round trip too.
    m_connection->onWire([&] {
        executeHere();
        // A query leaves its cursor open for next() and returns 0; only other statements are asked
        // for their row count.
        if (m_query->isSelect()) {
            m_open = true;
            return;
        }
        LinkCall call(m_connection->link());
        rows = m_query->numRowsAffected();
    });
    return rows;
}

// Like exec(), but without asking for the affected rows, which saves a trip to the server when
// nobody needs the number.
void CatalogStatement::run()
{
    execute();
    m_open = m_query->isSelect();
}

void CatalogStatement::execute()
{
    m_connection->onWire([&] { executeHere(); });
}

void CatalogStatement::executeHere()
{
    // The one place where a statement of an ended transaction is dropped.
    if (m_query && m_preparedIn != m_connection->transactionSerial()) {
        m_query.reset();
        m_open = false;
    }
    if (!m_query)
        prepare();
    // Closes a cursor left open by the run before, so its remaining rows are given up before the
    // new values are bound.
    finish();
    for (int i = 0; i < m_values.size(); ++i)
        m_query->bindValue(i, m_values[i]);
    // Values last for one run only. A parameter not bound again before the next run is sent as
    // null, not with its earlier value.
    m_values.fill(QVariant());
    bool ran = false;
    {
        LinkCall call(m_connection->link());
        ran = m_query->exec();
    }
    if (!ran) {
        // The error belongs to the query, so it is copied before the query is dropped. Dropping it
        // makes the next run prepare from scratch.
        const QSqlError error = m_query->lastError();
        m_query.reset();
        throw m_connection->failure(error);
    }
}

bool CatalogStatement::next()
{
    if (!m_open)
        return false;
    bool row = false;
    m_connection->onWire([&] {
        {
            LinkCall call(m_connection->link());
            row = m_query->next();
        }
        if (row)
            return;
        // The driver's next() returns false both at the end of the rows and on a failure; only
        // lastError() tells them apart. It is read before finish() touches the query.
        const QSqlError error = m_query->lastError();
        finish();
        if (error.isValid())
            throw m_connection->failure(error);
    });
    return row;
}

// The result's column names and CHAR columns, read once per prepare: the driver answers
// record() with a metadata query per NUMERIC column.
void CatalogStatement::readShape() const
{
    // Without a prepared query nothing is read and nothing marked as read, so a later call can
    // still fill the shape in.
    if (m_shapeRead || !m_query)
        return;
    QSqlRecord rec;
    m_connection->onWire([&] {
        LinkCall call(m_connection->link());
        rec = m_query->record();
    });
    m_fixedChar.resize(rec.count());
    for (int i = 0; i < rec.count(); ++i) {
        m_columns.insert(rec.fieldName(i).toUpper(), i);
        m_fixedChar[i] = (rec.field(i).typeID() & ~1) == kSqlText;
    }
    m_shapeRead = true;
}

QVariant CatalogStatement::value(int column) const
{
    if (!m_query)
        return QVariant();
    QVariant v = m_query->value(column);
    // Nulls, numbers and dates need no trimming, so they return before the shape is asked for.
    if (v.isNull() || v.typeId() != QMetaType::QString)
        return v;
    readShape();
    // CHAR(n) comes back padded to its length; the data layer compares it trimmed.
    if (column >= 0 && column < m_fixedChar.size() && m_fixedChar[column]) {
        QString s = v.toString();
        qsizetype end = s.size();
        while (end > 0 && s[end - 1] == QLatin1Char(' '))
            --end;
        // "UN   " becomes "UN"; spaces in front are kept, and a value of blanks alone becomes an
        // empty text that is not null.
        s.truncate(end);
        return s;
    }
    return v;
}

// The case of the name does not matter; -1 means there is no such column, or no prepared query.
int CatalogStatement::column(const QString &name) const
{
    readShape();
    return m_columns.value(name.toUpper(), -1);
}

// Returns the first column of the first row and closes the cursor. A null result is ambiguous by
// itself: `found` is true when a row held a null and false when there was no row.
QVariant CatalogStatement::scalar(bool *found)
{
    exec();
    const bool row = next();
    const QVariant v = row ? value(0) : QVariant();
    finish();
    if (found)
        *found = row;
    return v;
}

// Closes the cursor but keeps the statement prepared for its next run. With no rows open it makes
// no call to the server, so it can be repeated freely.
void CatalogStatement::finish()
{
    if (m_open && m_query)
        m_connection->onWire([&] {
            LinkCall call(m_connection->link());
            m_query->finish();
        });
    m_open = false;
}

void CatalogStatement::readAll(ResultTable &out)
{
    // One passage to the connection's thread covers the whole list, instead of one for each row.
    m_connection->onWire([&] { readAllHere(out); });
}

void CatalogStatement::readAllHere(ResultTable &out)
{
    exec();
    LinkCall call(m_connection->link());
    const QSqlRecord rec = m_query->record();
    const int n = rec.count();
    // Maps each result column to a field, with -1 for a column that has none and is skipped. For
    // fields A and B and a result of B, A, X the map is 1, 0, -1.
    std::vector<int> target(size_t(n), -1);
    std::vector<bool> trim(size_t(n), false);
    if (out.fields.isEmpty()) {
        for (int i = 0; i < n; ++i) {
            const QSqlField f = rec.field(i);
            FieldDef d;
            d.name = f.name().toUpper();
            d.type = typeOf(f);
            // Qt reports an unknown length or precision as -1, which is stored as 0.
            d.size = isTextType(d.type) ? qMax(0, f.length()) : 0;
            d.scale = qMax(0, f.precision());
            out.fields << d;
            target[size_t(i)] = i;
        }
    } else {
        for (int i = 0; i < n; ++i) {
            const QString name = rec.fieldName(i);
            for (int j = 0; j < out.fields.size(); ++j)
                if (out.fields[j].name.compare(name, Qt::CaseInsensitive) == 0) {
                    target[size_t(i)] = j;
                    break;
                }
        }
    }
    for (int i = 0; i < n; ++i)
        trim[size_t(i)] = isFixedChar(rec.field(i));

    // The row layout is built from the fields, so they must be complete by this point.
    out.rows.reset(out.fields);
    RowBuilder b(out.rows.layout());
    std::vector<QByteArray> rows;
    // Read straight from the driver's row: value() would look at the column's shape for every value.
    while (m_open && m_query->next()) {
        // The single LinkCall spans the whole loop, so each row is reported to it as a sign that
        // the server is still answering.
        call.progress();
        for (int i = 0; i < n; ++i) {
            const int t = target[size_t(i)];
            if (t < 0)
                continue;
            const QVariant v = m_query->value(i);
            if (v.isNull())
                continue;
            if (v.typeId() == QMetaType::QString) {
                // Trimming works on the UTF-8 bytes: a space is one byte and never part of a
                // longer character, so cutting here cannot split one. If the target field is not a
                // text type, the trimmed text goes through setVariant() instead.
                const QByteArray u = v.toString().toUtf8();
                int len = int(u.size());
                if (trim[size_t(i)])
                    while (len > 0 && u[len - 1] == ' ')
                        --len;
                if (isTextType(out.fields[t].type))
                    b.setUtf8(t, u.constData(), len);
                else
                    b.setVariant(t, QString::fromUtf8(u.constData(), len));
            } else if (out.fields[t].type == FieldType::BlobText && v.typeId() == QMetaType::QByteArray) {
                // The blob's bytes are stored as UTF-8 text just as they came.
                const QByteArray bytes = v.toByteArray();
                b.setUtf8(t, bytes.constData(), int(bytes.size()));
            } else {
                b.setVariant(t, v);
            }
        }
        rows.push_back(b.take());
    }
    const QSqlError error = m_query->lastError();
    finish();
    if (error.isValid())
        throw m_connection->failure(error);
    // Reached only when the cursor ended without an error, so a read that breaks off half way does
    // not pass its first rows on as a complete list.
    out.rows.swapRows(rows);
}

// ---------------------------------------------------------------- transaction

CatalogTransaction::CatalogTransaction(LocalConnection &connection, CommitPolicy policy)
    : m_connection(connection), m_policy(policy), m_uncaught(std::uncaught_exceptions())
{
    // Healing is left out inside a transaction, which belongs to the present connection and would
    // not carry over to another.
    if (!m_connection.inTransaction())
        m_connection.heal();
    // Only the object that starts the transaction owns it. One made inside another's, or with the
    // each-statement policy, never commits or rolls back.
    if (m_policy.kind != CommitPolicy::Kind::EachStatement && !m_connection.inTransaction()) {
        m_connection.startTransaction();
        m_owned = true;
    }
    m_active = true;
    m_clock.start();
}

// Leaving the scope normally commits, and leaving it through an exception rolls back. The commit
// can fail and has to reach the caller, hence noexcept(false).
CatalogTransaction::~CatalogTransaction() noexcept(false)
{
    if (!m_active)
        return;
    // Compared with the count at construction, not with zero: an object created while one
    // exception is already in flight has 1 on both sides and still commits.
    if (std::uncaught_exceptions() > m_uncaught)
        rollback();
    else
        finish();
}

// Returns a kept statement for the same text or makes one. The list runs from last used to least
// recently used, and splice() moves an entry without invalidating the iterator stored in the map.
// The reference holds until the statement is evicted, so take it anew rather than keep it across
// requests for other texts.
CatalogStatement &CatalogTransaction::statement(const QString &sql)
{
    const auto known = m_statementOf.find(sql);
    if (known != m_statementOf.end()) {
        m_statements.splice(m_statements.begin(), m_statements, known->second); // used last
        return *m_statements.front();
    }
    m_statements.emplace_front(new CatalogStatement(&m_connection, sql));
    m_statementOf.emplace(sql, m_statements.begin());
    evictStatements();
    return *m_statements.front();
}

void CatalogTransaction::setStatementCapacity(int capacity)
{
    m_capacity = qMax(1, capacity);
    evictStatements();
}

// The least recently used go first; one whose rows are still being read stays, and so does the one
// just asked for.
void CatalogTransaction::evictStatements()
{
    // Walks from the back and stops before the front entry. With D, C, B, A in the list, C still
    // open and a capacity of 1, A and B go, C is passed over, and the list stays at two until a
    // later call.
    auto it = m_statements.end();
    while (int(m_statements.size()) > m_capacity && it != std::next(m_statements.begin())) {
        --it;
        if ((*it)->m_open)
            continue;
        // The map entry goes first, because its key is read from the statement that the next line
        // destroys.
        m_statementOf.erase((*it)->m_sql);
        it = m_statements.erase(it);
    }
}

// The statement belongs to the caller and takes no place among the kept ones. It must not outlive
// the connection, which its destructor uses.
std::unique_ptr<CatalogStatement> CatalogTransaction::once(const QString &sql)
{
    return std::unique_ptr<CatalogStatement>(new CatalogStatement(&m_connection, sql));
}

// Call after each row written; true means that the rows so far have just been committed. With
// every = 500 the 500th call commits and counting starts again from 0. The time policy is looked
// at only here, so a long pause between rows commits nothing by itself.
bool CatalogTransaction::rowDone()
{
    if (!m_owned || !m_active)
        return false;
    ++m_rows;
    bool due = false;
    switch (m_policy.kind) {
    case CommitPolicy::Kind::EveryNRows:
        due = m_rows >= qMax(1, m_policy.every);
        break;
    case CommitPolicy::Kind::EveryMs:
        due = m_clock.elapsed() >= m_policy.every;
        break;
    default:
        break;
    }
    if (due)
        commit();
    return due;
}

// Statements are let go while their transaction still exists; each prepares again on its next run.
void CatalogTransaction::releaseStatements()
{
    // Only the driver's queries are dropped. The statement objects stay in the list, so references
    // to them remain usable after a commit.
    m_connection.onWire([&] {
        for (auto &s : m_statements) {
            s->finish();
            s->m_query.reset();
        }
    });
}

void CatalogTransaction::runBeforeCommit()
{
    if (!m_beforeCommit)
        return;
    try {
        m_beforeCommit();
    } catch (...) {
        // Set first, so that the destructor does not try to end the transaction a second time
        // while the exception passes through.
        m_active = false;
        releaseStatements();
        m_connection.rollback();
        throw;
    }
}

void CatalogTransaction::commit()
{
    if (!m_owned || !m_active)
        return;
    // The hook runs while its writes can still join this transaction, and before the statements it
    // may use are released.
    runBeforeCommit();
    releaseStatements();
    try {
        m_connection.commit();
    } catch (const DataError &) {
        // A failed commit ends this object: the work is rolled back, no new transaction is
        // started, and later calls to commit() or rowDone() do nothing.
        m_active = false;
        m_connection.rollback();
        throw;
    }
    ++m_commits;
    m_rows = 0;
    // Work goes on in a new transaction at once, so the caller's loop need not know that a commit
    // took place.
    m_connection.startTransaction();
    m_clock.restart();
}

void CatalogTransaction::finish()
{
    if (!m_active)
        return;
    // Someone may have closed the connection meanwhile: then there is nothing left to commit.
    if (m_owned && m_connection.inTransaction())
        runBeforeCommit();
    // Cleared before the commit, so a failure thrown from here does not make the destructor finish
    // again.
    m_active = false;
    if (!m_owned || !m_connection.inTransaction())
        return;
    releaseStatements();
    try {
        m_connection.commit();
    } catch (const DataError &e) {
        m_connection.rollback();
        // When the link broke during the commit, the server may have completed it before the
        // answer was lost. The failure is dropped only if the witness query shows that the data is
        // there; any other failure is passed on.
        if (!m_connection.lastFailureWasLink() || !committedAfterAll(e))
            throw;
    }
    ++m_commits;
}

// Has three outcomes: true when the witness row is found, false when the check ran and found none,
// and an exception saying the result is unknown when there is no witness query or the check itself
// fails.
bool CatalogTransaction::committedAfterAll(const DataError &failure)
{
    const QString detail = failure.detail().isEmpty() ? failure.message() : failure.detail();
    const DataError unknown(LocalConnection::LostAtCommitMessage + QStringLiteral("\n\nDetalhe técnico: ") + detail,
                            detail);
    if (m_witnessSql.isEmpty())
        throw unknown;
    QString database, user, password;
    m_connection.target(&database, &user, &password);
    static std::atomic<int> serial{0};
    bool found = false;
    try {
        // The check uses a connection of its own, because the old one has just failed. The counter
        // keeps its name unique, as Qt would replace an existing connection of the same name.
        LocalConnection check(QStringLiteral("%1-confere-%2").arg(m_connection.connectionName()).arg(++serial));
        check.setDatabaseName(database);
        check.setCredentials(user, password);
        check.setNativeFetch(false);
        CatalogSession::scalar(check, m_witnessSql, m_witnessParams, &found);
    } catch (const DataError &) {
        throw unknown;
    }
    return found;
}

// Does nothing on an object already ended. One that joined another's transaction only ends itself:
// the writes stay pending for the owner to decide.
void CatalogTransaction::rollback()
{
    if (!m_active)
        return;
    m_active = false;
    if (!m_owned)
        return;
    releaseStatements();
    m_connection.rollback();
}

// Reserves `count` keys in one trip and returns the last of them. GEN_ID adds first and then
// answers: a generator at 100 asked for 5 returns 105, and the caller owns 101 to 105.
qint64 CatalogTransaction::drawKeys(const QString &generator, int count)
{
    // Only fixed generator names reach here; refuse anything else rather than run it.
    static const QRegularExpression ident(QStringLiteral("^[A-Za-z_][A-Za-z0-9_$]*$"));
    // The name becomes part of the SQL text, since an identifier cannot be bound as a parameter;
    // it must therefore be a plain identifier.
    if (!ident.match(generator).hasMatch() || count < 1)
        throw DataError(QStringLiteral("Invalid generator request: %1, %2").arg(generator).arg(count));
    const QString sql = QStringLiteral("SELECT GEN_ID(%1, %2) FROM RDB$DATABASE").arg(generator).arg(count);
    bool found = false;
    // Single keys come again and again; blocks vary in size, so their text is not kept.
    const QVariant v = count == 1 ? statement(sql).scalar(&found) : once(sql)->scalar(&found);
    if (!found)
        throw DataError(QStringLiteral("The generator %1 gave no value").arg(generator));
    return v.toLongLong();
}

// ---------------------------------------------------------------- session

namespace CatalogSession {

void read(LocalConnection &connection, const QString &sql, const Params &params, ResultTable &out)
{
    // Inside a transaction of ours a read must see its own uncommitted writes: only the Qt connection does.
    // (The statement's own transaction below looks at the connection before the action itself.)
    if (connection.nativeFetch() && !connection.inTransaction()) {
        connection.heal();
        // Connecting here first keeps the connection's own error messages for a database that cannot be opened.
        connection.database();
        // Filled apart from `out`, so that an error, or a statement this way does not handle,
        // leaves the caller's table unchanged for the ordinary read below.
        ResultTable table;
        table.fields = out.fields;
        NativeAttachment::Result result;
        try {
            connection.onWire([&] { result = connection.native().fetch(sql, params, table); });
        } catch (const DataError &) {
            // A lost attachment means the engine went away: the Qt side's is as dead, so it goes too and
            // the next action opens both afresh.
            if (!connection.native().attached())
                connection.closeLost();
            throw;
        }
        if (result != NativeAttachment::Result::NotHandled) {
            out = std::move(table);
            return;
        }
    }
    CatalogTransaction tx(connection, CommitPolicy::eachStatement());
    tx.once(sql)->bind(params).readAll(out);
}

int execute(LocalConnection &connection, const QString &sql, const Params &params)
{
    CatalogTransaction tx(connection, CommitPolicy::eachStatement());
    // The temporary statement lives to the end of this expression, so it is gone before the
    // transaction object is. The result is the number of affected rows, or 0 for a query.
    return tx.once(sql)->bind(params).exec();
}

QVariant scalar(LocalConnection &connection, const QString &sql, const Params &params, bool *found)
{
    CatalogTransaction tx(connection, CommitPolicy::eachStatement());
    return tx.once(sql)->bind(params).scalar(found);
}
}

// ---------------------------------------------------------------- waiting for another seat's rows

namespace {
// Held in a function so that it exists from the first use, whatever the order in which statics are
// set up. An empty factory means that waits show no window.
LockWaitViewFactory &lockWaitView()
{
    static LockWaitViewFactory factory;
    return factory;
}

// Lets the window's events run for about `ms`. False when the program is ending: its loops run no more.
bool pause(int ms)
{
    // Without an application object there are no events to serve, so a plain sleep does.
    if (!QCoreApplication::instance()) {
        QThread::msleep(ulong(ms));
        return true;
    }
    QEventLoop loop;
    // The timer leaves the loop with code 1, so any other result means that something else ended
    // it.
    QTimer::singleShot(ms, &loop, [&loop] { loop.exit(1); });
    return loop.exec() == 1;
}
}

void SetLockWaitView(LockWaitViewFactory factory) { lockWaitView() = std::move(factory); }

const QString LockWaitCancelled::Message =
    QStringLiteral("A espera foi cancelada: nada foi gravado. Tente de novo quando o outro usuário terminar.");

LockWaitCancelled::LockWaitCancelled() : DataError(Message) {}

int LockWaitSeconds(const QString &setting)
{
    return SecondsSetting(setting, 0, MaxLockWaitSeconds, DefaultLockWaitSeconds);
}

namespace {
void waitOnServedAttachment(LocalConnection &connection, const QString &probeSql, const Params &params,
                            const QString &waitingText, int limitSeconds);
}

void WaitForFreeRows(LocalConnection &connection, const QString &coverSql, const Params &coverParams,
                     const QString &probeSql, const Params &params, const QString &waitingText, int limitSeconds)
{
    bool free = false;
    connection.onWire([&] {
        connection.healNative();
        // One query over all the rows settles the usual case, in which nobody holds them. Only
        // when it finds some taken does the repeated wait with the probe query begin.
        free = connection.native().rowsFree(coverSql, coverParams);
    });
    if (!free)
        waitOnServedAttachment(connection, probeSql, params, waitingText, limitSeconds);
}

void WaitForFreeRows(LocalConnection &connection, const QString &probeSql, const Params &params,
                     const QString &waitingText, int limitSeconds)
{
    connection.onWire([&] { connection.healNative(); });
    waitOnServedAttachment(connection, probeSql, params, waitingText, limitSeconds);
}

namespace {
// The wait itself, on an attachment just found served (an idle one the server let go is not waited through).
void waitOnServedAttachment(LocalConnection &connection, const QString &probeSql, const Params &params,
                            const QString &waitingText, int limitSeconds)
{
    // Short enough that "Cancelar" answers at once, long enough that the test costs nothing.
    constexpr int kStepMs = 100;
    QElapsedTimer clock;
    clock.start();
    // Created after the first probe has failed, so free rows never bring up a window.
    std::unique_ptr<LockWaitView> view;
    for (;;) {
        bool free = false;
        // Each probe is a separate passage to the connection's thread, which is left free during
        // the pause between two probes.
        connection.onWire([&] { free = connection.native().rowsFree(probeSql, params); });
        if (free)
            return;
        const qint64 waited = clock.elapsed();
        // Tested after a probe, so a limit of 0 still tries once before giving up. With a limit of
        // 5 the error comes after the first failed probe at or past 5000 ms.
        if (waited >= qint64(limitSeconds) * 1000)
            // The words the catalogue's own conflict gives: another user holds the data; try again later.
            throw DataError(FirebirdErrors::Message(
                QStringLiteral("-901"),
                QStringLiteral("lock time-out: the rows were still held by another transaction after %1 s")
                    .arg(limitSeconds)));
        if (!view && lockWaitView())
            view = lockWaitView()(waitingText);
        if (view)
            view->waited(int(waited / 1000), limitSeconds);
        // The program ending gives up as the user would: nothing is written.
        if (!pause(kStepMs) || (view && view->cancelled()))
            throw LockWaitCancelled();
    }
}
}
