#include "server/providerconnections.h"
#include <atomic>
#include <string>
#include <unordered_map>

namespace {
std::atomic<int> g_connectionCounter{0};

// The connection name of each provider's connection of this thread. Statements are prepared
// per request: the driver binds a prepared statement to the transaction it first ran in, so
// one kept across requests would run outside the request's own transaction.
struct ThreadConnections
{
    std::unordered_map<std::string, QString> providers;
    ~ThreadConnections()
    {
        for (auto &[provider, name] : providers) {
            QSqlDatabase::database(name, false).close();
            QSqlDatabase::removeDatabase(name);
        }
    }
};
thread_local ThreadConnections t_connections;

QString &connectionName(const ProviderConfig &p)
{
    return t_connections.providers[p.name.toStdString()];
}
}

namespace ProviderConnections {
void configure(QSqlDatabase &db, const ProviderConfig &p)
{
    db.setDatabaseName(p.database);
    if (!p.host.isEmpty())
        db.setHostName(p.host);
    if (p.port > 0)
        db.setPort(p.port);
    db.setUserName(p.user);
    db.setPassword(p.password);
    if (!p.connectOptions.isEmpty())
        db.setConnectOptions(p.connectOptions);
}

QString errorText(const QSqlError &e)
{
    QString text = e.databaseText().trimmed();
    if (text.isEmpty())
        text = e.driverText().trimmed();
    if (text.isEmpty())
        text = e.text().trimmed();
    return text;
}

QSqlDatabase connectionFor(const ProviderConfig &p, QString *error)
{
    QString &connection = connectionName(p);
    if (connection.isEmpty()) {
        const QString name = QStringLiteral("provider-%1-%2").arg(p.name).arg(++g_connectionCounter);
        QSqlDatabase db = QSqlDatabase::addDatabase(p.driver, name);
        if (!db.isValid()) {
            QSqlDatabase::removeDatabase(name);
            *error = QStringLiteral("the database driver %1 is not available").arg(p.driver);
            return QSqlDatabase();
        }
        configure(db, p);
        connection = name;
    }
    QSqlDatabase db = QSqlDatabase::database(connection, false);
    if (!db.isOpen() && !db.open()) {
        *error = QStringLiteral("cannot open the database of provider %1: %2").arg(p.name, errorText(db.lastError()));
        return QSqlDatabase();
    }
    return db;
}

void dropConnection(const ProviderConfig &p)
{
    const QString &connection = connectionName(p);
    if (!connection.isEmpty())
        QSqlDatabase::database(connection, false).close();
}
}
