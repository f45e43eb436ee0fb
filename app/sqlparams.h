#pragma once
#include <QString>
#include <QStringList>

// A statement with ":NAME" parameters turned into positional "?" markers.
// Text the engine reads as a literal (also q'...' and X'...'), a quoted name or a comment is left
// alone, and nothing else changes: a "?" the text already holds stays as it is.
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
