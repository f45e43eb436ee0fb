#pragma once
#include <QHash>
#include <QString>
#include <QVariant>
#include <string>

// What a client asks of a provider: {"sql": ..., "params": {NAME: {"type": ..., "value": ...}}}.
struct SqlRequest
{
    QString sql;
    QHash<QString, QVariant> params; // upper-case names
};

// False with *error saying what is wrong when the body is not such a request or a parameter's
// value does not fit its type.
bool ParseSqlRequest(const std::string &body, SqlRequest *r, QString *error);

// A bare COMMIT, which the service accepts and ignores: every statement commits on its own.
bool IsBareCommit(const QString &sql);
