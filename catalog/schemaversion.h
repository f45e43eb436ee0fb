#pragma once
#include <QString>
#include <QVector>
#include <functional>

class LocalConnection;

// The version of the catalogue's tables. It is kept in the one-row table VERSAOBANCO (db/versao.sql);
// catalogues made before that table existed are recognised by the tables each release added:
//   1  the first release: the catalogue's tables (db/catalogo.sql)
//   2  the journal: HISTORICO, HISTORICOCAMPO, IX_HISTORICOCAMPO, GEN_HISTORICO
//   3  HISTORICO.LOGINBANCO, the database login of each job
//   4  VERSAOBANCO itself
// A seat works only on a catalogue of its own version and never changes the tables: the administrator
// brings an older one up to date once with `produtosverko-batch atualizar-banco` (upgrade() below).
namespace SchemaVersion {

constexpr int First = 1;
constexpr int Current = 4;

// What the administrator runs on an older catalogue.
extern const QString UpgradeCommand;

// The version of the catalogue of `connection`, read outside any transaction; 0 when the database holds
// no catalogue at all (neither VERSAOBANCO nor PRODUTOS). Throws DataError when it cannot be read.
int read(LocalConnection &connection);

// Throws DataError, in words for the user, when the catalogue of `connection` is of another version
// than this program's. A database without a catalogue passes: its statements say what is missing.
void check(LocalConnection &connection);

struct Step
{
    int version = 0;     // the version the step brings the catalogue to
    QString description; // in words for the administrator
    qint64 job = 0;      // its job in the journal
};
struct UpgradeResult
{
    int from = 0, to = 0;
    QVector<Step> steps; // those done by this run, in order
};
// Brings the catalogue of `connection` (opened without the version check) from any earlier version to
// Current, one transaction per step, each step a job of the journal ("atualizar-banco"): in the step's
// own transaction once the journal is complete, otherwise (the steps that build the journal) right
// after it, as soon as it is. A step that fails is rolled back whole; those before it stay, and a new
// run goes on from there. Nothing to do on a current catalogue. Throws DataError, in words for the
// administrator, naming the step. `stepDone` hears each step as it commits.
UpgradeResult upgrade(LocalConnection &connection, const std::function<void(const Step &)> &stepDone = {});
}
