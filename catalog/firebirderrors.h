#pragma once
#include <QString>

class QSqlError;

// Firebird's own words are English and name constraints and columns: the user is told instead
// what happened and what to do, and the database's text stays below, for support.
namespace FirebirdErrors {

// What kind of fault an error of the catalogue is, from the SQL code the driver reports (its
// native error code) and, where one code covers several faults, the database's text.
enum class Fault {
    Conflict,          // -913 update conflict or deadlock; -901 lock conflict or lock time-out
    Duplicate,         // -803 primary or unique key
    MissingReference,  // -530 the row referred to does not exist
    ReferencedRow,     // -530 other rows still refer to this one
    MissingValue,      // -625 a required column left empty
    RuleBroken,        // -297 a CHECK constraint
    TextTooLong,       // -802 string right truncation
    NumberOutOfRange,  // -802 numeric overflow
    DivideByZero,      // -802 division by zero
    Conversion,        // -413 a value that is not of the column's type
    ConnectionLost,    // -902 connection shut down or lost
    NoPermission,      // -551
    TableUnknown,      // -204
    ColumnUnknown,     // -206
    Refused,           // -836 an exception raised by the catalogue's own triggers or procedures
    Other,
};

Fault Classify(const QString &nativeCode, const QString &databaseText);

// Firebird's words for an attachment the server no longer serves: the server restarted or went down, the
// database was shut down, an administrator ended the attachment, or the network dropped it. They come
// with several codes, so the words decide.
bool SaysConnectionLost(const QString &text);

// The text for the user: what happened and what to do, then "Detalhe técnico:" and the database's text.
QString Message(const QString &nativeCode, const QString &databaseText);
QString Message(const QSqlError &e);

} // namespace FirebirdErrors
