/*
 * Converts field types to and from protocol names by casting between two enums with the same
 * order, and sorts the types into text, real and integer groups.
 */
#include "catalog/fields.h"
#include "app/wiretypes.h"

// The field types are the protocol's, in its order.
static_assert(int(FieldType::String) == int(WireType::Text) && int(FieldType::FixedString) == int(WireType::Char)
                  && int(FieldType::Boolean) == int(WireType::Boolean),
              "FieldType follows WireType");

FieldDef Field(const QString &name, FieldType type, int size)
{
    // Scale, label and flags keep the struct's defaults.
    FieldDef d;
    d.name = name;
    d.type = type;
    d.size = size;
    return d;
}

QString fieldTypeName(FieldType t)
{
    return QLatin1String(WireTypeName(WireType(t)));
}

bool fieldTypeFromName(const QString &name, FieldType *t)
{
    WireType w;
    // On an unknown name `*t` is left untouched.
    if (!WireTypeFromName(name, &w))
        return false;
    *t = FieldType(w);
    return true;
}

bool isTextType(FieldType t)
{
    // Blob is left out: its bytes are not text.
    return t == FieldType::String || t == FieldType::FixedString || t == FieldType::BlobText;
}

bool isRealType(FieldType t)
{
    return t == FieldType::Float || t == FieldType::Double || t == FieldType::Numeric;
}

bool isIntegerType(FieldType t) { return t == FieldType::Integer || t == FieldType::BigInt; }
