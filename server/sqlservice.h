#pragma once
#include "server/serverconfig.h"
#include <memory>
#include <string>
#include <vector>

// Runs the SQL a client sends to one provider and renders the JSON answer.
// Each request thread keeps its own database connection per provider (a QSqlDatabase
// connection belongs to the thread that made it); they are closed when the thread ends.
struct SqlAnswer
{
    int status = 200;
    std::string body;      // JSON
    bool streamed = false; // the answer went out through the AnswerStream; body is empty
    qint64 rows = -1;      // rows sent (open) or affected (execute), for the log; -1 on a failure
};

// Where a large answer goes while its rows are still being read, so the server never holds a
// whole big answer. The first write commits the answer to status 200; a failure after that
// can only cut the answer short (abort), which the client sees as an incomplete transfer.
class AnswerStream
{
public:
    virtual ~AnswerStream() = default;
    // Hands over the next piece of the body; blocks while the client is behind. False when the
    // client has gone: stop producing.
    virtual bool write(std::string &&piece) = 0;
    virtual void finish() = 0; // the body is complete
    virtual void abort() = 0;  // the body cannot be completed
    // After write() refused a piece: why the answer cannot go on (the client went away, read too
    // slowly, ...), in words for the log.
    virtual std::string stopReason() const = 0;
};

class StatementWatchdog;

class SqlService
{
public:
    explicit SqlService(const ServerConfig &config);
    ~SqlService();
    SqlService(const SqlService &) = delete;
    SqlService &operator=(const SqlService &) = delete;

    // `openRows`: true for "open" (rows and field definitions), false for "execute" (rows affected).
    // With a stream, an answer larger than a few hundred kilobytes is written through it as its
    // rows are read (the returned answer then says `streamed`).
    SqlAnswer run(const ProviderConfig &provider, const std::string &requestBody, bool openRows,
                  AnswerStream *stream = nullptr);

    // Whether this thread can reach the provider's database (runs a trivial statement,
    // reconnecting once); empty when it can, else the reason.
    QString providerState(const ProviderConfig &provider);
    // The state of each of `providers` (empty: reachable, else why not), known within `waitMs`: the checks
    // run on a thread of their own, so a database that does not answer holds the caller no longer than that,
    // and a provider whose check has not ended by then is down. Callable from any thread.
    std::vector<QString> providerStates(const std::vector<const ProviderConfig *> &providers, int waitMs);

    // The server is stopping and will not wait for its running statements any more: their connections'
    // client sides are closed, so each ends at once with an error.
    void abortRunning();

    // Opens and closes every provider's database once; returns an error text or empty.
    QString checkDatabases() const;

    static SqlAnswer error(int status, const QString &message);

private:
    const ServerConfig &m_config;
    StatementWatchdog *m_watchdog;
    struct HealthChecks;
    std::shared_ptr<HealthChecks> m_health;
};
