#include "server/sqlservice.h"
#include "server/jsonanswer.h"
#include "server/providerconnections.h"
#include "server/sqlcheck.h"
#include "server/sqlrequest.h"
#include "server/statementwatchdog.h"
#include "app/linkwatch.h"
#include <algorithm>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include "app/sqlparams.h"
#include <QSqlQuery>
#include <QSqlRecord>

using namespace JsonAnswer;
using namespace ProviderConnections;

namespace {
// Size of the pieces a big answer is sent in.
constexpr size_t kStreamPiece = 256 * 1024;

// Another transaction changed the row and committed while this statement waited for it.
bool isUpdateConflict(const QSqlError &e)
{
    return e.nativeErrorCode() == QLatin1String("-913") ||
           e.databaseText().contains(QLatin1String("update conflicts with concurrent update"), Qt::CaseInsensitive);
}

QString conflictText(const ProviderConfig &p, const QSqlError &e)
{
    return QStringLiteral("provider %1: another user changed the same row at the same time; nothing was saved. "
                          "Read the row again and repeat the change (%2)").arg(p.name, errorText(e));
}

// How writing a result's rows ended; a failure after the first streamed piece can only cut the answer short.
struct RowsOutcome
{
    bool ok = true;
    int status = 400;
    QString failure;
    bool clientGone = false; // the stream refused a piece
    qint64 rows = 0;
};

// Writes the executed query's field list and rows into the answer. A big answer leaves through the
// stream in pieces while the rows are read; the row limit and a fetch error end it as a failure.
// `rowsToRead`: all (-1), or the one row (or none) of a statement the driver would repeat it for.
RowsOutcome writeRows(QSqlQuery &q, const QSqlDatabase &db, bool firebird, const ProviderConfig &provider,
                      qint64 maxRows, int rowsToRead, AnswerStream *stream, SqlAnswer &answer)
{
    RowsOutcome outcome;
    const QSqlRecord rec = q.record();
    const int n = rec.count();
    const std::vector<Column> columns = describeColumns(db, rec, firebird);
    std::string &out = answer.body;
    out.reserve(1 << 16);
    out += "{\"fields\":";
    appendFieldList(out, rec, columns);
    out += ",\"rows\":[";
    qint64 rows = 0;
    if (n > 0) {
        while ((rowsToRead < 0 || rows < rowsToRead) && q.next()) {
            if (++rows > maxRows) {
                outcome.ok = false;
                outcome.status = 413;
                outcome.failure = QStringLiteral("provider %1: the result has more than %2 rows; narrow the query")
                                  .arg(provider.name)
                                  .arg(maxRows);
                break;
            }
            if (rows > 1)
                out += ',';
            appendRow(out, columns, q);
            // A big answer leaves in pieces while the rows are read; a small one keeps its
            // own status (an error or the row limit) until the end.
            if (stream && out.size() >= kStreamPiece) {
                answer.streamed = true;
                if (!stream->write(std::move(out))) {
                    outcome.ok = false;
                    outcome.clientGone = true;
                    outcome.failure = QStringLiteral("provider %1: %2").arg(provider.name, QString::fromStdString(stream->stopReason()));
                    break;
                }
                out.clear();
                out.reserve(kStreamPiece + (1 << 14));
            }
        }
        if (outcome.ok && q.lastError().isValid()) {
            outcome.ok = false;
            outcome.failure = QStringLiteral("provider %1: %2").arg(provider.name, errorText(q.lastError()));
        }
    }
    out += "]}";
    outcome.rows = rows;
    return outcome;
}
}

// The checks /health asks for, run one at a time on a thread of their own with connections of its own.
// A check that hangs on a dead database holds that thread, never a request thread: later checks then find
// the thread busy and report what has not answered as down.
struct SqlService::HealthChecks
{
    struct Ask
    {
        std::vector<const ProviderConfig *> providers;
        std::vector<QString> states;
        std::vector<bool> known;
        std::mutex lock;
        std::condition_variable done;
    };
    SqlService *service = nullptr;
    std::mutex lock;
    std::condition_variable wake;
    std::deque<std::shared_ptr<Ask>> asks;
    bool quit = false;
    bool started = false;

    void run(std::shared_ptr<HealthChecks> self)
    {
        for (;;) {
            std::shared_ptr<Ask> ask;
            {
                std::unique_lock<std::mutex> l(lock);
                wake.wait(l, [&] { return quit || !asks.empty(); });
                if (quit)
                    return;
                ask = asks.front();
                asks.pop_front();
            }
            for (size_t i = 0; i < ask->providers.size(); ++i) {
                const QString state = service->providerState(*ask->providers[i]);
                std::lock_guard<std::mutex> l(ask->lock);
                ask->states[i] = state;
                ask->known[i] = true;
                ask->done.notify_all();
            }
        }
    }
};

SqlService::SqlService(const ServerConfig &config)
    : m_config(config), m_watchdog(new StatementWatchdog(config.statementTimeoutSeconds)),
      m_health(std::make_shared<HealthChecks>())
{
    m_health->service = this;
}

SqlService::~SqlService()
{
    {
        std::lock_guard<std::mutex> l(m_health->lock);
        m_health->quit = true;
    }
    m_health->wake.notify_all();
    delete m_watchdog;
}

std::vector<QString> SqlService::providerStates(const std::vector<const ProviderConfig *> &providers, int waitMs)
{
    auto ask = std::make_shared<HealthChecks::Ask>();
    ask->providers = providers;
    ask->states.resize(providers.size());
    ask->known.resize(providers.size(), false);
    {
        std::lock_guard<std::mutex> l(m_health->lock);
        if (!m_health->started) {
            // Detached: a check stuck on a dead database must not hold the server's exit.
            std::thread([h = m_health] { h->run(h); }).detach();
            m_health->started = true;
        }
        // One check waiting behind a stuck one is enough: more would only pile up.
        if (m_health->asks.size() < 2)
            m_health->asks.push_back(ask);
    }
    m_health->wake.notify_all();
    std::unique_lock<std::mutex> l(ask->lock);
    ask->done.wait_for(l, std::chrono::milliseconds(waitMs), [&] {
        return std::all_of(ask->known.begin(), ask->known.end(), [](bool k) { return k; });
    });
    std::vector<QString> out = ask->states;
    for (size_t i = 0; i < out.size(); ++i)
        if (!ask->known[i])
            out[i] = QStringLiteral("provider %1: no answer from its database within %2 ms")
                         .arg(providers[i]->name)
                         .arg(waitMs);
    return out;
}

void SqlService::abortRunning()
{
    m_watchdog->abortAll();
    // The connections' goodbyes to a database that does not answer would hold the threads' end as long.
    AbortAllLinks();
}

SqlAnswer SqlService::error(int status, const QString &message)
{
    SqlAnswer a;
    a.status = status;
    a.body = "{\"error\":";
    appendString(a.body, message);
    a.body += '}';
    return a;
}

QString SqlService::checkDatabases() const
{
    for (const ProviderConfig &p : m_config.providers) {
        const QString name = QStringLiteral("check-%1").arg(p.name);
        QString failure;
        {
            QSqlDatabase db = QSqlDatabase::addDatabase(p.driver, name);
            if (!db.isValid()) {
                failure = QStringLiteral("provider %1: the database driver %2 is not available").arg(p.name, p.driver);
            } else {
                configure(db, p);
                if (!db.open())
                    failure = QStringLiteral("provider %1: cannot open %2: %3").arg(p.name, p.database, errorText(db.lastError()));
                db.close();
            }
        }
        QSqlDatabase::removeDatabase(name);
        if (!failure.isEmpty())
            return failure;
    }
    return QString();
}

SqlAnswer SqlService::run(const ProviderConfig &provider, const std::string &requestBody, bool openRows,
                          AnswerStream *stream)
{
    SqlRequest request;
    QString problem;
    if (!ParseSqlRequest(requestBody, &request, &problem))
        return error(400, problem);

    // A bare COMMIT: every statement already commits (or rolls back) on its own.
    if (IsBareCommit(request.sql)) {
        SqlAnswer a;
        a.body = openRows ? "{\"fields\":[],\"rows\":[]}" : "{\"rowsAffected\":0}";
        a.rows = 0;
        return a;
    }
    // The check reads the very text the engine will prepare.
    const PositionalSql positional = ToPositional(WithoutTrailingSemicolon(request.sql));
    const bool firebird = provider.driver == QLatin1String("QIBASE");
    if (firebird && AsTheDriverSendsIt(positional.sql) != positional.sql)
        return error(400, QStringLiteral("provider %1: the SQL text holds a colon and a name inside a q'...' literal or a "
                                         "comment, which the database driver would take for a parameter; write it "
                                         "another way (as a parameter, or in a '...' literal); nothing was run")
                              .arg(provider.name));
    if (const Refusal refused = CheckStatementText(positional.sql, int(positional.names.size()), provider, m_config))
        return error(refused.status, refused.message);

    QSqlDatabase db = connectionFor(provider, &problem);
    if (!db.isValid() || !db.isOpen())
        return error(503, problem);

    // Starting the transaction and ending it reach the database too: a dead link there is timed as well.
    auto noAnswer = [&] {
        dropConnection(provider); // it was closed under the call
        return error(504, QStringLiteral("provider %1: its database did not answer within %2 s")
                              .arg(provider.name)
                              .arg(m_watchdog->seconds()));
    };
    bool late = false;
    auto begin = [&] {
        const quint64 w = m_watchdog->watch(db);
        const bool ok = db.transaction();
        late = m_watchdog->release(w);
        return ok;
    };
    if (!begin()) {
        if (late)
            return noAnswer();
        // A connection the database dropped: open it again once.
        dropConnection(provider);
        db = connectionFor(provider, &problem);
        if (!db.isOpen() || !begin()) {
            if (late)
                return noAnswer();
            return error(503, QStringLiteral("provider %1: cannot start a transaction: %2")
                                  .arg(provider.name, db.isOpen() ? errorText(db.lastError()) : problem));
        }
    }

    bool endLate = false;
    auto finish = [&](bool ok) {
        const quint64 w = m_watchdog->watch(db);
        bool result = ok;
        if (ok && !provider.readOnly)
            result = db.commit();
        else
            db.rollback();
        if (m_watchdog->release(w)) {
            endLate = true;
            dropConnection(provider);
            return false;
        }
        return result;
    };

    QSqlQuery q(db);
    q.setForwardOnly(true);
    q.setNumericalPrecisionPolicy(QSql::HighPrecision);
    // The timeout covers the prepare too: a pathological statement can spend minutes there.
    const quint64 watch = m_watchdog->watch(db);
    if (!q.prepare(positional.sql)) {
        const QString text = errorText(q.lastError());
        const bool cancelled = m_watchdog->release(watch);
        finish(false);
        if (cancelled)
            dropConnection(provider); // it may have been closed under the statement
        if (cancelled)
            return error(504, QStringLiteral("provider %1: the statement took longer than %2 s to prepare and was cancelled")
                                  .arg(provider.name)
                                  .arg(m_watchdog->seconds()));
        return error(400, QStringLiteral("provider %1: %2").arg(provider.name, text));
    }
    // A statement that returns one row without a cursor (EXECUTE PROCEDURE, ... RETURNING): the
    // driver hands that row out again on every read.
    bool singleRow = false;
    if (firebird) {
        Refusal refused = CheckBoundValues(q, positional.names, request.params);
        const int type = PreparedStatementType(q);
        singleRow = type == FirebirdStatement::ExecProcedure;
        if (!refused && type == FirebirdStatement::SelectForUpdate)
            refused = {400, QStringLiteral("SELECT ... FOR UPDATE is not served: each request is a transaction of its "
                                           "own, so its locks would end with the answer, and the driver reads no rows "
                                           "of it; leave out FOR UPDATE and WITH LOCK; nothing was run")};
        if (refused) {
            m_watchdog->release(watch);
            q.finish();
            q.clear();
            finish(false);
            return error(refused.status, QStringLiteral("provider %1: %2").arg(provider.name, refused.message));
        }
    }
    for (int i = 0; i < positional.names.size(); ++i)
        q.bindValue(i, request.params.value(positional.names[i]));

    bool ok = q.exec();
    SqlAnswer answer;
    QString failure;
    int failureStatus = 400;
    bool clientGone = false;
    if (ok && openRows) {
        // UPDATE or DELETE ... RETURNING that matched no row still hands out a row of nulls.
        int rowsToRead = -1;
        if (singleRow)
            rowsToRead = (ReadStatement(positional.sql, m_config.maxStatementDepth).kind
                          & (StatementKind::Update | StatementKind::Delete)) && q.numRowsAffected() == 0 ? 0 : 1;
        const RowsOutcome rows = writeRows(q, db, firebird, provider, m_config.maxRows, rowsToRead, stream, answer);
        ok = rows.ok;
        failureStatus = rows.status;
        failure = rows.failure;
        clientGone = rows.clientGone;
        answer.rows = rows.rows;
    } else if (ok) {
        answer.rows = qMax(0, q.numRowsAffected());
        answer.body = "{\"rowsAffected\":";
        appendInteger(answer.body, answer.rows);
        answer.body += '}';
    } else {
        if (isUpdateConflict(q.lastError())) {
            failureStatus = 409;
            failure = conflictText(provider, q.lastError());
        } else {
            failure = QStringLiteral("provider %1: %2").arg(provider.name, errorText(q.lastError()));
        }
    }
    const bool cancelled = m_watchdog->release(watch);
    q.finish();
    q.clear();
    if (ok && !finish(true)) {
        ok = false;
        failure = endLate ? QStringLiteral("provider %1: its database did not answer the commit within %2 s; whether "
                                           "it was done is not known")
                                .arg(provider.name)
                                .arg(m_watchdog->seconds())
                          : QStringLiteral("provider %1: cannot commit: %2").arg(provider.name, errorText(db.lastError()));
        failureStatus = endLate ? 504 : failureStatus;
        if (!endLate)
            db.rollback();
    } else if (!ok) {
        finish(false);
    }
    if (cancelled)
        dropConnection(provider); // it may have been closed under the statement
    if (!ok) {
        SqlAnswer failed = cancelled ? error(504, QStringLiteral("provider %1: the statement ran longer than %2 s and was cancelled")
                                                      .arg(provider.name)
                                                      .arg(m_watchdog->seconds()))
                                     : error(failureStatus, failure);
        if (answer.streamed) {
            // Part of the answer is out already: cut it short, never let it pass as whole.
            if (!clientGone)
                stream->abort();
            failed.streamed = true;
        }
        return failed;
    }
    if (answer.streamed) {
        if (stream->write(std::move(answer.body)))
            stream->finish();
        answer.body.clear();
    }
    return answer;
}

QString SqlService::providerState(const ProviderConfig &provider)
{
    QString problem;
    for (int attempt = 0; attempt < 2; ++attempt) {
        QSqlDatabase db = connectionFor(provider, &problem);
        if (!db.isValid() || !db.isOpen())
            return problem;
        QSqlQuery q(db);
        q.setForwardOnly(true);
        // A statement, not just isOpen(): a connection the database dropped still says open.
        const QString probe = provider.driver == QLatin1String("QIBASE") ? QStringLiteral("SELECT 1 FROM RDB$DATABASE")
                                                                         : QStringLiteral("SELECT 1");
        const bool ok = q.exec(probe) && q.next();
        if (!ok)
            problem = QStringLiteral("provider %1: %2").arg(provider.name, errorText(q.lastError()));
        q.finish();
        q.clear();
        if (ok)
            return QString();
        dropConnection(provider);
    }
    return problem;
}
