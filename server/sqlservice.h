#pragma once
#include "server/serverconfig.h"
#include <string>

// Runs the SQL a client sends to one provider and renders the JSON answer.
// Each request thread keeps its own database connection per provider (a QSqlDatabase
// connection belongs to the thread that made it); they are closed when the thread ends.
struct SqlAnswer
{
    int status = 200;
    std::string body; // JSON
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
    SqlAnswer run(const ProviderConfig &provider, const std::string &requestBody, bool openRows);

    // Opens and closes every provider's database once; returns an error text or empty.
    QString checkDatabases() const;

    static SqlAnswer error(int status, const QString &message);

private:
    const ServerConfig &m_config;
    StatementWatchdog *m_watchdog;
};
