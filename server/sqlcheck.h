#pragma once
#include "server/serverconfig.h"
#include <QHash>
#include <QString>
#include <QStringList>
#include <QVariant>

class QSqlQuery;

// What the server checks before a statement reaches the database engine, and after the
// engine has prepared it but before it runs.
struct Refusal
{
    int status = 0; // 0: accepted
    QString message;
    explicit operator bool() const { return status != 0; }
};

// What the text of one statement holds, read token by token as the engine reads it (SqlLexer):
// words outside literals, quoted names and comments, case-insensitive.
struct StatementShape
{
    unsigned kind = StatementKind::Other; // one kind from the leading words
    unsigned uses = 0;                    // ExecuteStatement, Sequences, SetContext found anywhere
    int depth = 0;                        // an upper bound of the depth of the parsed tree
    int markers = 0;                      // "?" markers
    int parameters = 0;                   // ":NAME" parameters not yet rewritten
    qsizetype unterminated = -1;          // where a string, quoted name or comment without its end starts
};

// `stopAtDepth`: the scan ends early once the depth passes it (the text is refused anyway).
StatementShape ReadStatement(const QString &sql, int stopAtDepth);

// The checks on the text exactly as the engine will prepare it, after the ":NAME" rewrite
// (`parameters`: how many markers the rewrite made): NUL and unpaired surrogates, length, depth,
// literals and comments left open, markers of the client's own, and the kinds the provider accepts.
Refusal CheckStatementText(const QString &sql, int parameters, const ProviderConfig &provider, const ServerConfig &config);

// The text a Firebird statement reaches the engine with when prepared through QSqlQuery: Qt
// rewrites what it takes for ":name" placeholders once more, also inside q'...' literals and
// comments. The server sends nothing that this would change.
QString AsTheDriverSendsIt(const QString &sql);

// After the prepare: every bound value must fit the type of the marker it goes to, since the
// driver would otherwise turn "abc" into 0 or cut 100000 into a SMALLINT. Only for Firebird
// statements; `names` are the markers' parameter names in order.
Refusal CheckBoundValues(const QSqlQuery &prepared, const QStringList &names, const QHash<QString, QVariant> &values);

// The kind the engine gives a prepared Firebird statement (isc_info_sql_stmt_type); 0 when unknown.
namespace FirebirdStatement {
enum : int { Select = 1, ExecProcedure = 8, SelectForUpdate = 12 };
}
int PreparedStatementType(const QSqlQuery &prepared);
