/*
 * Converts between the wire type enum and its protocol names through one table indexed by the
 * enumerator's value, so the table's order has to follow the enum's.
 */
#include "app/wiretypes.h"
#include <iterator>

namespace {
const char *const kNames[] = {"integer", "bigint", "float", "double", "numeric", "text", "char",
                              "date", "timestamp", "time", "blobtext", "blob", "boolean"};
static_assert(std::size(kNames) == size_t(WireType::Boolean) + 1, "one name for each type");
}

const char *const WireNullType = "null";

const char *WireTypeName(WireType t)
{
    return kNames[size_t(t)];
}

// The comparison is case-sensitive; an unknown name leaves `*t` as it was.
bool WireTypeFromName(const QString &name, WireType *t)
{
    for (size_t i = 0; i < std::size(kNames); ++i)
        if (name == QLatin1String(kNames[i])) {
            *t = WireType(i);
            return true;
        }
    return false;
}
