/*
 * Maps field types to their names and back through one table, and sorts types into text, real and
 * integer groups for code that formats or converts values.
 */
#include "data/fields.h"

namespace {
struct TypeName { FieldType type; const char *name; };
const TypeName kNames[] = {
    {FieldType::Integer, "integer"},   {FieldType::BigInt, "bigint"},
    {FieldType::Float, "float"},       {FieldType::Double, "double"},
    {FieldType::Numeric, "numeric"},   {FieldType::String, "text"},
    {FieldType::FixedString, "char"},  {FieldType::Date, "date"},
    {FieldType::Timestamp, "timestamp"}, {FieldType::Time, "time"},
    {FieldType::BlobText, "blobtext"}, {FieldType::Blob, "blob"},
    {FieldType::Boolean, "boolean"},
};
}

QString fieldTypeName(FieldType t)
{
    for (const auto &n : kNames)
        if (n.type == t)
            return QLatin1String(n.name);
    // A type without an entry is named text, which reads back as String.
    return QStringLiteral("text");
}

bool fieldTypeFromName(const QString &name, FieldType *t)
{
    // The match is exact and case-sensitive; on false the caller's t is left as it was, so the
    // caller must choose a fallback.
    for (const auto &n : kNames)
        if (name == QLatin1String(n.name)) {
            *t = n.type;
            return true;
        }
    return false;
}

bool isTextType(FieldType t)
{
    return t == FieldType::String || t == FieldType::FixedString || t == FieldType::BlobText;
}

bool isRealType(FieldType t)
{
    return t == FieldType::Float || t == FieldType::Double || t == FieldType::Numeric;
}

bool isIntegerType(FieldType t) { return t == FieldType::Integer || t == FieldType::BigInt; }
