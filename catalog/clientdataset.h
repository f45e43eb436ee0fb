#pragma once
#include "catalog/provider.h"
#include <QObject>
#include <functional>
#include <memory>

class BackgroundReader;
class ClientDataSet;
struct FetchJob;

// One field of a dataset's current row, read and written by name.
class FieldRef
{
public:
    FieldRef(ClientDataSet *ds, int index) : m_ds(ds), m_index(index) {}
    int index() const { return m_index; }
    const FieldDef &def() const;
    QVariant value() const;
    bool isNull() const;
    QString asString() const;      // empty for null; fixed-length text right-trimmed
    int asInteger() const;         // 0 for null
    qint64 asLargeInt() const;
    double asFloat() const;        // 0 for null
    QDate asDate() const;
    void setValue(const QVariant &v); // dataset must be in edit or insert
    void clear() { setValue(QVariant()); }

private:
    ClientDataSet *m_ds;
    int m_index;
};

// An in-memory result set filled by a named provider: SQL text with :NAME
// parameters, all rows fetched at open, a current row, browse/edit/insert states.
class ClientDataSet : public QObject
{
    Q_OBJECT
public:
    enum class State { Inactive, Browse, Edit, Insert };

    explicit ClientDataSet(const QString &name, QObject *parent = nullptr);
    ~ClientDataSet() override;

    QString name() const { return objectName(); }
    void setProvider(Provider *provider) { m_provider = provider; }
    Provider *provider() const { return m_provider; }
    QString providerName() const { return m_provider ? m_provider->name() : QString(); }

    // A new text starts with fresh parameters: the ones it names and nobody binds are null.
    void setCommandText(const QString &sql);
    QString commandText() const { return m_sql; }
    void setParam(const QString &name, const QVariant &value) { m_params.set(name, value); }
    QVariant param(const QString &name) const { return m_params.value(name); }
    const Params &params() const { return m_params; }

    // Fixed field definitions: result columns land in the field of the same name.
    void setFieldDefs(const FieldDefs &defs) { m_fixed = defs; }
    bool hasFixedFields() const { return !m_fixed.isEmpty(); }
    const FieldDefs &fields() const { return m_table.fields.isEmpty() ? m_fixed : m_table.fields; }
    int fieldCount() const { return fields().size(); }
    int fieldIndex(const QString &name) const; // -1 when unknown
    FieldRef fieldByName(const QString &name); // throws DataError when unknown
    FieldRef field(int index) { return FieldRef(this, index); }

    void open();     // throws DataError; the dataset stays closed then
    // Opens at once and shows the rows as the engine (or the integration server) returns them:
    // the rest arrive in the background, read by a worker thread on an attachment or a
    // connection of its own, while the user goes on. A list read whole within the first moment
    // is complete when this returns. Closing, or opening again, stops the running fetch. Where the provider cannot read
    // that way, this is open(). Throws DataError when the connection cannot be opened or the
    // statement fails at once; a failure later is told by fetchFailed, and the dataset is
    // then closed.
    void openInBackground();
    // Rows are still arriving.
    bool fetching() const { return m_job != nullptr; }
    // Returns when every row is in. Throws DataError when the fetch failed.
    void waitForAll();
    void close();
    int execute();   // runs the text as a statement; returns the rows affected
    bool active() const { return m_state != State::Inactive; }
    State state() const { return m_state; }

    int recordCount() const { return active() ? m_table.rows.rowCount() : 0; }
    bool isEmpty() const { return recordCount() == 0; }
    int recNo() const { return m_current; } // 0-based; -1 when empty
    void setRecNo(int row);
    void first();
    void last();
    void next();
    void prior();
    bool eof() const { return m_eof; }
    bool bof() const { return m_bof; }
    bool locate(const QString &fieldName, const QVariant &value, bool caseInsensitive = false,
                bool partialKey = false);

    // Values of any row, without moving.
    QVariant value(int row, int column) const;
    QString text(int row, int column) const;
    double real(int row, int column) const { return m_table.rows.real(row, column); }
    bool isNull(int row, int column) const;
    const RowStore &rows() const { return m_table.rows; }

    void edit();
    void append();
    void insert() { append(); }
    void post();
    void cancel();

    // Runs after a row is appended (defaults of new rows).
    std::function<void(ClientDataSet &)> afterInsert;

    // Current-row access used by FieldRef.
    QVariant currentValue(int column) const;
    void setCurrentValue(int column, const QVariant &v);

signals:
    void opened();
    void closed();
    void rowChanged(int row);       // values of a row were posted
    void rowInserted(int row);
    void rowRemoved(int row);
    void currentChanged(int row);
    void rowsAboutToBeAppended(int first, int last);
    void rowsAppended(int first, int last);
    void fetchFinished(); // the last rows of a background fetch are in
    void fetchFailed(const QString &message);

private:
    void requireActive() const;
    // Takes what the worker handed over; returns the error of a failed fetch.
    QString takeFetched();
    void stopFetch();
    void moveTo(int row);

    QString m_sql;
    Params m_params;
    Provider *m_provider = nullptr;
    FieldDefs m_fixed;
    ResultTable m_table;
    State m_state = State::Inactive;
    int m_current = -1;
    bool m_eof = true;
    bool m_bof = true;
    QVariantList m_buffer; // the current row while editing or inserting
    int m_insertedRow = -1;
    std::unique_ptr<BackgroundReader> m_reader;
    std::shared_ptr<FetchJob> m_job;
};
