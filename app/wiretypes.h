#pragma once
#include <QString>

// The type names of the client's and integration-server's JSON protocol: of the result columns the
// server describes and of the parameters the client sends. One list for both ends.
enum class WireType : unsigned char {
    Integer,   // 32-bit
    BigInt,    // 64-bit, sent as text so no digit is lost
    Float,     // single precision
    Double,
    Numeric,   // fixed point
    Text,
    Char,      // CHAR(n)
    Date,
    Timestamp,
    Time,
    BlobText,
    Blob,
    Boolean,
};

// "integer", "bigint", "float", "double", "numeric", "text", "char", "date", "timestamp", "time",
// "blobtext", "blob", "boolean".
const char *WireTypeName(WireType t);
bool WireTypeFromName(const QString &name, WireType *t);
// A parameter given as a database null.
extern const char *const WireNullType;
