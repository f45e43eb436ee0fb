#pragma once
// Shared pieces of the benchmarks: a scale catalogue and heap measurement.
#include <QString>
#include <cstddef>
#include <memory>

class QSqlQuery;
class Catalogue;
class TDm;

namespace Bench {
// Creates (or reuses, when it already holds `products` generated rows) a catalogue file with the
// demo data plus `products` generated products of company 1, made with one prepared INSERT in one transaction.
QString scaleCatalogue(const QString &path, int products);
// The scale catalogue in the benchmarks' data folder, with page writes that wait for no disk sync (on a
// shared machine the syncs swamp both sides of every figure) when `asyncWrites`.
QString scaleCatalogueInDataFolder(int products, bool asyncWrites);
// Bytes of heap in use now (malloc's own count).
size_t heapInUse();
double seconds(qint64 nanoseconds);
// The folder the benchmarks keep their data in (under the build folder).
QString dataFolder();
// Makes `folder` the program folder with an INI naming `database`, and creates the catalogue (its data module) on it
// for company 1; stops the benchmark when the creation reports an error.
std::unique_ptr<Catalogue> openCatalogue(const QString &folder, const QString &database);
// Reads every value of an executed query by index, as a bare client loop does; returns the rows read.
int drain(QSqlQuery &q);
}
