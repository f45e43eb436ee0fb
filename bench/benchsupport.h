#pragma once
// Shared pieces of the benchmarks: a scale catalogue and heap measurement.
#include <QString>
#include <cstddef>

namespace Bench {
// Creates (or reuses, when it already holds `products` generated rows) a catalogue file with the
// demo data plus `products` generated products of company 1, made with one prepared INSERT in one transaction.
QString scaleCatalogue(const QString &path, int products);
// Bytes of heap in use now (malloc's own count).
size_t heapInUse();
double seconds(qint64 nanoseconds);
}
