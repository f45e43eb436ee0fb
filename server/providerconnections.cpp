#include "server/providerconnections.h"
#include "app/linkwatch.h"
#include <memory>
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
    // Each connection's link to a Firebird server, timed while it connects.
    std::unordered_map<std::string, std::unique_ptr<LinkGuard>> links;
    ~ThreadConnections()
    {
        for (auto &[provider, name] : providers) {
            close(provider, name);
            QSqlDatabase::removeDatabase(name);
        }
    }
    // A close says goodbye to the database: timed too, so a dead link cannot hold the thread's end.
    void close(const std::string &provider, const QString &name)
    {
        QSqlDatabase db = QSqlDatabase::database(name, false);
        if (!db.isOpen())
            return;
        const auto link = links.find(provider);
        if (link == links.end() || !link->second) {
            db.close();
            return;
        }
        LinkCall call(*link->second);
        db.close();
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
    if (db.isOpen())
        return db;
    // A database server that does not answer would hold the request thread for minutes: the connect has the
    // configured time, and its socket is shut past it.
    std::unique_ptr<LinkGuard> &link = t_connections.links[p.name.toStdString()];
    if (!link) {
        link = std::make_unique<LinkGuard>();
        QString name = p.database;
        if (!p.host.isEmpty())
            name = p.host + (p.port > 0 ? QStringLiteral("/%1").arg(p.port) : QString()) + QLatin1Char(':') + p.database;
        link->setDatabase(p.driver == QLatin1String("QIBASE") ? name : QString());
    }
    bool opened = false;
    {
        LinkCall call(*link, LinkGuard::Phase::Connect);
        opened = db.open();
    }
    if (!opened) {
        *error = link->timedOut()
                     ? QStringLiteral("cannot open the database of provider %1: no answer from its server within %2 s")
                           .arg(p.name)
                           .arg(link->timedOutAfter())
                     : QStringLiteral("cannot open the database of provider %1: %2").arg(p.name, errorText(db.lastError()));
        return QSqlDatabase();
    }
    return db;
}

void dropConnection(const ProviderConfig &p)
{
    const QString &connection = connectionName(p);
    if (!connection.isEmpty())
        t_connections.close(p.name.toStdString(), connection);
}
}
