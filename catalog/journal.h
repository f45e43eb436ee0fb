#pragma once
#include <QDateTime>
#include <QJsonObject>
#include <QLocale>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVector>
#include <functional>

class CatalogStatement;
class CatalogTransaction;
class LocalConnection;

// The journal of the jobs that change the catalogue: who ran each job, when, with which parameters and
// result, and every field it changed or row it created. It is written through the job's own
// CatalogTransaction, so its rows commit and roll back with the changes they describe.
namespace Journal {

// Kinds of job, as stored in HISTORICO.TIPO.
extern const QString BulkGroup, BulkManufacturer, BulkLocation, BulkSpecies, SheetUpdate, ErpCopy, ErpLots,
    ErpPrice, ErpDeactivate, Undo, SchemaUpgrade;
// The kind in words for the user ("Troca de grupo").
QString kindLabel(const QString &kind);

// Where jobs of this process start: "janela" (the client's windows, the default) or "batch".
void setOrigin(const QString &origin);
QString origin();

// Throws DataError, in words for the user, when the catalogue has no journal tables (they come with
// the catalogue's version: a seat never creates them).
void ensureSchema(LocalConnection &connection);

// The job the last Recorder of this process began (0: none); it exists only if its transaction committed.
qint64 lastJobBegun();

// A value as the journal stores it: null stays null, reals keep every digit of the stored value.
QString valueText(const QVariant &value);
// Whether writing `newValue` over `oldValue` changes nothing as the column stores it (what changed() leaves out).
bool sameValue(const QVariant &oldValue, const QVariant &newValue);

// The journal of one running job.
class Recorder
{
public:
    // Inserts the job's row (who, when, kind, parameters) in `tx`.
    Recorder(CatalogTransaction &tx, const QString &kind, const QJsonObject &parameters, const QString &company);
    // Writes what is still buffered; if that fails, rolls the transaction back: no change without its journal.
    ~Recorder();
    Recorder(const Recorder &) = delete;
    Recorder &operator=(const Recorder &) = delete;
    qint64 job() const { return m_job; }
    // A field of a row changed from `oldValue` to `newValue`; nothing is written when they are
    // equal as the column stores them. Returns whether it was written.
    bool changed(const QString &table, qint64 key, const QString &column, const QVariant &oldValue,
                 const QVariant &newValue);
    // A row the job created (undo deletes it when nothing refers to it), or one an undo deleted.
    void created(const QString &table, qint64 key);
    void deleted(const QString &table, qint64 key);
    // Sets the job's result and the count of entries written (and writes what is buffered).
    void finish(const QString &result);
    // Entries are buffered and written a batch per statement: when the batch is full, before each
    // commit of the transaction, and at finish().
    void flush();
    // Entries written per statement.
    static constexpr int BatchSize = 16;
    // Makes sure `count` (less than BatchSize) more entries go into the buffer without a write to the
    // catalogue in between, writing what is buffered first when they would not fit beside it.
    void makeRoom(int count);
    int entries() const { return m_entries; }
    // Binds :JOB, :SEQ and :NOVO of a changeJournaledSql() statement; after running it, addEntries()
    // with the REGISTRADOS it answered.
    void bindChangeJournaled(CatalogStatement &statement, const QVariant &newValue);
    void addEntries(int n);
    // A statement that sets <column> to :NOVO on the rows whose <keyColumn> is one of :C0..:C<keys-1>
    // and journals each value it changes, read from the row it updates: one run for many rows, no
    // round trip per row. Its one result row says how many rows it updated (ALTERADOS) and how many
    // entries it journaled (REGISTRADOS). Its entries share one SEQ: each key must come once.
    static QString changeJournaledSql(const QString &table, const QString &keyColumn, const QString &column, int keys);

private:
    void entry(QChar operation, const QString &table, qint64 key, const QVariant &column = QVariant(),
               const QVariant &before = QVariant(), const QVariant &after = QVariant());
    struct Pending
    {
        int seq;
        QChar operation;
        QString table;
        qint64 key;
        QVariant column, before, after;
    };
    QVector<Pending> m_pending;
    CatalogTransaction &m_tx;
    qint64 m_job = 0;
    int m_entries = 0;
    int m_seq = 0; // the last SEQ written
};

// One job as the journal lists it.
struct Job
{
    qint64 id = 0;
    QString kind;
    QDateTime when;
    QString user, machine, origin, company, parameters, result;
    QString login; // the database login (CURRENT_USER); empty for jobs written before it was kept
    int entries = 0;
    qint64 undoes = 0;   // the job this one undid
    qint64 undoneBy = 0; // the job that undid this one
};
// Who ran a job, for the user: "user@machine (login NAME)".
QString who(const Job &job);
// One entry of a job.
struct Entry
{
    qint64 id = 0; // its SEQ: the order in which the job wrote it
    QChar operation; // 'A' changed, 'C' created, 'E' deleted by an undo
    QString table;
    qint64 key = 0;
    QString column;
    QVariant oldValue, newValue; // text, or null
};

// The latest jobs first; `company` empty: every company.
QVector<Job> jobs(LocalConnection &connection, int limit = 200, const QString &company = QString());
Job job(LocalConnection &connection, qint64 id); // throws DataError when there is none
QVector<Entry> entries(LocalConnection &connection, qint64 job);
// Headers and rows of a job's entries, in words, for a table or a spreadsheet. The values as the journal
// keeps them (numbers with a point), for the batch tool's listing and its JSON.
QStringList entryHeaders();
QList<QStringList> entryRows(const QVector<Entry> &entries);
// The same for the user: numbers of the price, commission and consumption columns written under
// `locale` ("15,79" on a Brazilian workstation).
QList<QStringList> entryRows(const QVector<Entry> &entries, const QLocale &locale);

struct UndoResult
{
    qint64 undoJob = 0;
    int reverted = 0;       // fields set back and rows deleted
    QStringList skipped;    // what was left as it is, and why
    QString summary() const;
};
// Reverts every entry of `job`, newest first, in one transaction: a field whose value is no longer
// the one the job wrote is left as it is and listed; a created row that something refers to now is
// kept and listed. The undo is itself a job of the journal. Throws DataError (nothing then changes).
// `progress`, when given, hears how many entries are done out of how many, from 0 to all.
using UndoProgress = std::function<void(int done, int total)>;
UndoResult undo(LocalConnection &connection, qint64 job, const UndoProgress &progress = {});
}
