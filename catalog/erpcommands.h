#pragma once
#include <QHash>
#include <QPair>
#include <QVector>
#include <QJsonObject>
#include <QSet>
#include <QString>
#include <QVariant>
#include <future>
#include <memory>

class CatalogTransaction;
namespace Journal {
class Recorder;
}
class ClientDataSet;
class Catalogue;
class TDm;

// What a long ERP command shows while it runs. The browser maps it onto its log
// (Memo1), its result label (LbErro), the progress window and its grid; a command
// run without a window uses the do-nothing defaults.
class ErpProgress
{
public:
    virtual ~ErpProgress() = default;
    virtual void clearLog() {}
    virtual void appendLog(const QString &line) { Q_UNUSED(line) }
    virtual void setResultText(const QString &text) { Q_UNUSED(text) }
    // Progress text emptied, bar at 0, window shown.
    virtual void showProgress() {}
    virtual void raiseProgress() {}
    virtual void hideProgress() {}
    virtual void pause(int ms) { Q_UNUSED(ms) }
    // Progress text, shown at once.
    virtual void setStatus(const QString &text) { Q_UNUSED(text) }
    virtual void setMaximum(int max) { Q_UNUSED(max) }
    virtual void setPosition(int position) { Q_UNUSED(position) }
    // Bar one step on; the progress window and the browser shown as they are now.
    virtual void advance() {}
    // The grid stops following the walked rows until resumed.
    virtual void suspendControls() {}
    virtual void resumeControls() {}
    // The walk moved to another row of the search result.
    virtual void rowMoved(int row) { Q_UNUSED(row) }
    // Polled at every row boundary: true ends the walk there, keeping what was written.
    virtual bool stopRequested() { return false; }
};

// The frame every long command of the ERP browser runs in: start, walk over every
// row of the search result (the data module's CdsPesqZudav), end of each row, closing and errors.
// Errors never leave run(): they stop the walk where it failed, leave what was
// written, and are reported where the command reports them.
class ErpBatchCommand
{
public:
    // Catalogue writes are committed every this many rows walked, at the end, and
    // before an error is reported: one commit per row costs more than the row itself.
    static constexpr int CommitEvery = 250;

    ErpBatchCommand(Catalogue &catalogue, ErpProgress *progress);
    virtual ~ErpBatchCommand();

    void run();
    bool failed() const { return !m_error.isNull(); }
    QString errorMessage() const { return m_error; }
    // After a failure, what was written before it ("3 lotes adicionados antes do erro"); empty when nothing was.
    QString writtenBeforeError() const { return m_beforeError; }
    // Ended by a stop the user asked for, after walked() of the listed rows.
    bool stopped() const { return m_stopped; }
    int walked() const { return m_walked; }
    // "Interrompido pelo usuário: 1.200 de 4.850 produtos"; empty when not stopped.
    QString stopText() const;

protected:
    enum class ErrorTo { Log, Result };
    struct Frame
    {
        bool clearsLog = false;
        bool backwards = false;
        ErrorTo errorTo = ErrorTo::Result;
    };
    virtual Frame frame() const = 0;
    // Work before the walk, inside the error trap.
    virtual void beforeWalk() {}
    // The work of the current row of `rows`. Returns whether the row ends with the
    // usual progress step (description shown, bar advanced).
    virtual bool processRow(ClientDataSet &rows) = 0;
    // What the command wrote, in words ("2 lotes adicionados"): shown when it ends, and
    // with " antes do erro" when it stops on an error. Empty: nothing to say.
    virtual QString summary() const { return QString(); }
    virtual QString closingText() const { return summary(); }
    virtual QString logLine() const { return QString(); }
    // The journal's kind of this job (empty: not journaled) and its parameters.
    virtual QString journalKind() const { return QString(); }
    virtual QJsonObject journalParameters() const { return QJsonObject(); }

    // Trimmed text of a column of the current row; empty when the column is absent.
    static QString trimmedText(ClientDataSet &ds, const QString &field);
    static QVariant valueOf(ClientDataSet &ds, const QString &field);
    // Each catalogue product of a reference with its value of `column`, before a change is journaled.
    QVector<QPair<qint64, QVariant>> journalBefore(const QString &column, const QString &reference);
    // The command's own dataset on the ERP provider, for its reads of groups, locations, lots and
    // prices: the data module's datasets stay as the windows showing them left them.
    ClientDataSet &erpReads();

    TDm *m_dm;
    ErpProgress *m_progress;
    // The catalogue work of the running command; set while run() runs.
    CatalogTransaction *m_tx = nullptr;
    // The journal of the running command, written in m_tx; set while run() runs.
    Journal::Recorder *m_journal = nullptr;
    int m_rowCount = 0; // rows of the search result walked by this run
    int m_walked = 0;   // rows finished before the walk ended
    bool m_stopped = false;
    ErpProgress m_silent;

private:
    void walk(ClientDataSet &rows);
    QString m_error;
    QString m_beforeError;
    std::unique_ptr<ClientDataSet> m_erpReads;
};

// "Importar": brings the ERP groups over, then copies every listed ERP product whose
// code is no catalogue reference yet, with its unit, stock location and group.
class ErpCopyCommand : public ErpBatchCommand
{
public:
    ErpCopyCommand(Catalogue &catalogue, ErpProgress *progress);
    ~ErpCopyCommand() override;
    static const QString InsertProduto;
    int copied() const { return m_copied; }
    int groupsCreated() const { return m_groupsCreated; }

protected:
    Frame frame() const override { return {true, true, ErrorTo::Log}; }
    void beforeWalk() override;
    bool processRow(ClientDataSet &rows) override;
    QString logLine() const override { return QStringLiteral("Finalizado"); }
    QString summary() const override;
    QString journalKind() const override;

private:
    void prefetch(ClientDataSet &rows);
    void readAhead(ClientDataSet &rows, int last);
    int defaultManufacturer(const QString &code);
    int groupOf(const QString &groupCode, const QString &code);
    // A lookup table the copy fills as it goes: rows found by their trimmed DESCRICAO, new ones keyed
    // from `generator`; `status` (if any) is shown once the table was asked.
    struct LookupTable
    {
        const char *name;
        const char *key;
        const char *generator;
        const char *status;
    };
    // The code of the row of `table` described `description`: from `known`, the table, or a new row
    // written with `columns` (name and value, in the column order of the INSERT) beside key and DESCRICAO.
    int findOrCreate(QHash<QString, int> &known, const LookupTable &table, const QString &description,
                     const QList<QPair<QString, QVariant>> &columns);
    int unitOf(const QString &unit);
    int locationOf(const QString &locationCode);
    int nextProductKey();

    int m_copied = 0;
    int m_groupsCreated = 0;
    int m_gone = 0; // listed, but with no live ERP row left to copy from
    // Looked up once per run; what the copy creates is added as it goes.
    int m_manufacturer = -1;
    QHash<QString, int> m_groups;
    QHash<QString, int> m_units;
    QHash<QString, int> m_locations;      // by description
    QHash<QString, QString> m_locationNames; // ERP location code -> trimmed description
    // Filled ahead of the walk, a chunk of rows at a time.
    int m_prefetchedUntil = -1;           // rows from here on (walking back) are prefetched
    QSet<QString> m_present;
    QSet<QString> m_compositions;
    bool m_compositionsRead = false;
    QHash<QString, QVariantList> m_erpRows;
    QStringList m_erpColumns;
    // The ERP rows of the next chunk are read on a second connection while this one is copied.
    struct ErpRows
    {
        QHash<QString, QVariantList> rows;
        QStringList columns;
    };
    std::future<ErpRows> m_ahead;
    int m_aheadFirst = -1;
    // Product keys are drawn from the generator a block at a time: as many as the
    // chunk still has products to copy.
    int m_toCopyInChunk = 0;
    qint64 m_nextKey = 0;
    qint64 m_lastKey = -1;
};

// "Importar Lotes": adds the ERP lots with a positive balance of each listed product
// that is in the catalogue, skipping lots brought over before.
class ErpLotImportCommand : public ErpBatchCommand
{
public:
    using ErpBatchCommand::ErpBatchCommand;
    static const QString InsertLote;
    int lotsAdded() const { return m_added; }

protected:
    Frame frame() const override { return {false, true, ErrorTo::Result}; }
    bool processRow(ClientDataSet &rows) override;
    QString summary() const override;
    QString journalKind() const override;

private:
    int m_added = 0;
};

// "Atualizar preco de venda": the ERP sale price onto every catalogue product of the
// listed codes; a code with no ERP price (null, or no live ERP row) keeps its catalogue
// price and is listed in the log. `groupText` is the group chosen for the search ("TODOS" for all).
class ErpPriceUpdateCommand : public ErpBatchCommand
{
public:
    ErpPriceUpdateCommand(Catalogue &catalogue, ErpProgress *progress, const QString &groupText);
    ~ErpPriceUpdateCommand() override;
    int count() const { return m_count; }

protected:
    Frame frame() const override { return {true, false, ErrorTo::Log}; }
    bool processRow(ClientDataSet &rows) override;
    QString summary() const override;
    QString logLine() const override;
    QString journalKind() const override;
    QJsonObject journalParameters() const override;

private:
    void prefetch(ClientDataSet &rows);
    QString m_groupText;
    int m_count = 0;
    int m_kept = 0; // rows whose catalogue price was kept: no ERP price, or no live ERP row
    int m_prefetchedUntil = 0;
    QHash<QString, QVariant> m_prices; // trimmed code -> B1_PRV1 of the first ERP row
};

// "Atualizar Status": catalogue products of listed codes blocked in the ERP become inactive.
class ErpDeactivateCommand : public ErpBatchCommand
{
public:
    using ErpBatchCommand::ErpBatchCommand;
    int count() const { return m_count; }

protected:
    Frame frame() const override { return {false, false, ErrorTo::Result}; }
    bool processRow(ClientDataSet &rows) override;
    QString closingText() const override { return QString::number(m_count) + QStringLiteral(" Inativados"); }
    QString journalKind() const override;

private:
    int m_count = 0;
};
