#pragma once
#include <QString>
#include <QStringList>

// A statement with ":NAME" parameters turned into positional "?" markers.
// Quoted literals, quoted identifiers and comments are left alone.
struct PositionalSql
{
    QString sql;          // the text with "?" in place of each ":NAME"
    QStringList names;    // parameter name of each marker, in order (upper-case)
};

PositionalSql ToPositional(const QString &sql);

// Distinct parameter names a statement uses, upper-case, in first-use order.
QStringList ParameterNames(const QString &sql);

// The text without a trailing ";" and blanks, as many client tools accept it.
QString WithoutTrailingSemicolon(const QString &sql);
