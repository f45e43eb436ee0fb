#pragma once
#include "server/serverconfig.h"
#include <QSqlDatabase>
#include <QSqlError>

// Each request thread keeps its own database connection per provider (a QSqlDatabase connection
// belongs to the thread that made it); they are closed when the thread ends.
namespace ProviderConnections {
// This thread's open connection to the provider's database, made or reopened as needed;
// an invalid one with *error set when it cannot be opened.
QSqlDatabase connectionFor(const ProviderConfig &p, QString *error);
// Closes this thread's connection to the provider, so the next connectionFor opens it afresh.
void dropConnection(const ProviderConfig &p);
// Sets a connection's database, host, port, credentials and options from the provider.
void configure(QSqlDatabase &db, const ProviderConfig &p);
// The database's own message, else the driver's.
QString errorText(const QSqlError &e);
}
