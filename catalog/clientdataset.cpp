/*
 * Holds a query result in memory and lets callers walk, search and edit it one current row at a
 * time. Rows come in one go from the provider in open(), or in batches from a worker through a
 * shared job whose pending rows takeFetched() moves into the table on this object's thread. Edits
 * collect in a separate buffer and reach the table in post(), which each move to another row calls
 * first. Calls that need the whole list, such as last(), locate() and append(), wait for a running
 * fetch to end.
 */
#include "catalog/clientdataset.h"
#include "catalog/backgroundfetch.h"
#include "catalog/localprovider.h"

const FieldDef &FieldRef::def() const { return m_ds->fields()[m_index]; }
// A FieldRef keeps the dataset and a column index, not a value, so one taken before a loop reads
// the new row after each move.
QVariant FieldRef::value() const { return m_ds->currentValue(m_index); }
bool FieldRef::isNull() const
{
    const QVariant v = value();
    return !v.isValid() || v.isNull();
}
QString FieldRef::asString() const
{
    return plainText(def().type, value());
}
int FieldRef::asInteger() const
{
    const QVariant v = value();
    if (!v.isValid() || v.isNull())
        return 0;
    // Text must be a whole number once trimmed: " 42 " gives 42, while "4x" or empty text throws
    // instead of passing for 0.
    if (v.typeId() == QMetaType::QString) {
        bool ok = false;
        const int x = v.toString().trimmed().toInt(&ok);
        if (!ok)
            throw DataError(QStringLiteral("'%1' is not a valid integer value").arg(v.toString()));
        return x;
    }
    // Rounds to the nearest whole number: 2.6 gives 3.
    if (v.typeId() == QMetaType::Double)
        return int(qRound64(v.toDouble()));
    return v.toInt();
}
qint64 FieldRef::asLargeInt() const
{
    const QVariant v = value();
    // Text goes through QVariant's own conversion here, so text that is not a number gives 0 and
    // no DataError.
    return (!v.isValid() || v.isNull()) ? 0 : v.toLongLong();
}
double FieldRef::asFloat() const
{
    const QVariant v = value();
    if (!v.isValid() || v.isNull())
        return 0;
    if (v.typeId() == QMetaType::QString) {
        bool ok = false;
        const double x = v.toString().trimmed().toDouble(&ok);
        if (!ok)
            throw DataError(QStringLiteral("'%1' is not a valid floating point value").arg(v.toString()));
        return x;
    }
    return v.toDouble();
}
QDate FieldRef::asDate() const
{
    const QVariant v = value();
    // A null value gives an invalid QDate, so callers test isValid() and not a special date.
    return v.typeId() == QMetaType::QDateTime ? v.toDateTime().date() : v.toDate();
}
void FieldRef::setValue(const QVariant &v) { m_ds->setCurrentValue(m_index, v); }

ClientDataSet::ClientDataSet(const QString &name, QObject *parent) : QObject(parent)
{
    setObjectName(name);
}

// The job's wake callback holds this object as a plain pointer, so a running fetch is cancelled
// before the members go.
ClientDataSet::~ClientDataSet() { stopFetch(); }

namespace {
// The longest time, in milliseconds, that openInBackground() holds the calling thread for the
// first rows.
constexpr int kFirstRowsWaitMs = 80;
}

void ClientDataSet::openInBackground()
{
    close();
    if (!m_provider)
        throw DataError(QStringLiteral("%1: Missing data provider or data packet").arg(objectName()));
    std::shared_ptr<ListSource> source;
    // A local connection is read through its native source and other providers through the list
    // source they offer; with neither, the plain open() below does the work.
    if (LocalConnection *local = m_provider->backgroundSource()) {
        local->database(); // a connection that cannot be opened is told now, as by open()
        source = NativeListSource(*local);
    } else {
        source = m_provider->listSource();
    }
    if (!source) {
        open();
        return;
    }
    // Made on the first background open and kept for later ones.
    if (!m_reader)
        m_reader = std::make_unique<BackgroundReader>();
    auto job = std::make_shared<FetchJob>();
    job->sql = m_sql;
    job->params = m_params;
    job->fixed = m_fixed;
    job->source = source;
    // Used only to compare with m_job. A shared_ptr captured in the job's own callback would make
    // the job keep itself alive.
    FetchJob *id = job.get();
    job->wake = [this, id] {
        // Runs on the worker; the rows are taken on this object's thread.
        QMetaObject::invokeMethod(
            this,
            [this, id] {
                if (m_job.get() != id)
                    return; // a fetch already stopped
                const QString error = takeFetched();
                if (!error.isEmpty())
                    emit fetchFailed(error);
            },
            Qt::QueuedConnection);
    };
    // With fixed fields the row layout is known now. Without them the table stays without columns
    // until takeFetched() gets them from the job.
    m_table = ResultTable();
    m_table.fields = m_fixed;
    m_table.rows.reset(m_table.fields);
    m_state = State::Browse;
    m_current = -1;
    m_eof = m_bof = true;
    // Set before the start and before opened(), so slots already see fetching() as true. The local
    // pointer keeps the job alive for the waits below even if a slot closes the dataset.
    m_job = job;
    m_reader->start(job);
    emit opened();
    // A short list is complete, and a long one has its first screen, a moment after the engine
    // starts: taken at once, the window does not flash an empty list first.
    BackgroundReader::waitForRows(*job, kFirstRowsWaitMs);
    bool ending;
    {
        // The worker writes these flags too, so both are read under the job's lock.
        std::lock_guard<std::mutex> g(job->lock);
        ending = job->complete && !job->done;
    }
    if (ending)
        BackgroundReader::wait(*job); // nothing is read any more: the end is a moment away
    // A failure this early is thrown to the caller and not signalled; takeFetched() has closed the
    // dataset by then.
    const QString error = takeFetched();
    if (!error.isEmpty())
        throw DataError(error);
}

QString ClientDataSet::takeFetched()
{
    if (!m_job)
        return QString();
    std::vector<QByteArray> rows;
    bool done, fieldsNow = false, notHandled;
    QString error;
    {
        // Swapping leaves the worker an empty vector and keeps the lock short. Signals are emitted
        // after it is released, so no slot runs while the worker is held up.
        std::lock_guard<std::mutex> g(m_job->lock);
        rows.swap(m_job->pending);
        done = m_job->done;
        error = m_job->error;
        notHandled = m_job->notHandled;
        // Columns are taken from the job once, and only when no fixed fields set the layout.
        if (m_fixed.isEmpty() && m_table.fields.isEmpty() && m_job->fieldsReady) {
            m_table.fields = m_job->fields;
            fieldsNow = true;
        }
    }
    if (done) {
        // Dropped before any signal or close(), so fetching() is already false in the slots and
        // close() has no job left to cancel.
        m_job.reset();
        // Rows that came with the error are thrown away, as are those taken earlier: a failed list
        // is closed, not shown in part.
        if (!error.isEmpty()) {
            close();
            return error;
        }
        if (notHandled) {
            // The reader did not handle this statement, so it is read the plain way. open()
            // returns at once on an active dataset, hence the step to Inactive first.
            m_state = State::Inactive;
            try {
                open();
            } catch (const DataError &e) {
                return e.message();
            }
            emit fetchFinished();
            return QString();
        }
    }
    if (fieldsNow) {
        m_table.rows.reset(m_table.fields);
        emit opened(); // the columns are known now
    }
    if (!rows.empty()) {
        // Both ends are inclusive: with 100 rows in and 50 new ones, the signals carry 100 and
        // 149.
        const int first = recordCount();
        const int last = first + int(rows.size()) - 1;
        // Listeners hear of the range before the row count changes and again after it, the pairing
        // an item model needs for its insert calls.
        emit rowsAboutToBeAppended(first, last);
        m_table.rows.reserve(last + 1);
        for (QByteArray &r : rows)
            m_table.rows.append(std::move(r));
        emit rowsAppended(first, last);
        // The first batch makes row 0 current. Later batches leave the user's row alone and only
        // clear the end mark, since more rows now follow.
        if (m_current < 0) {
            m_eof = m_bof = false;
            moveTo(0);
        } else {
            m_eof = false;
        }
    }
    if (done)
        emit fetchFinished();
    return QString();
}

void ClientDataSet::waitForAll()
{
    // takeFetched() drops m_job once the job is done, which ends the loop; until then each pass
    // stores what has arrived.
    while (m_job) {
        BackgroundReader::wait(*m_job);
        const QString error = takeFetched();
        if (!error.isEmpty())
            throw DataError(error); // the waiting caller tells it
    }
}

void ClientDataSet::stopFetch()
{
    if (!m_job)
        return;
    // Moved out before cancelling, so a wake already queued finds another m_job and does nothing.
    std::shared_ptr<FetchJob> job = std::move(m_job);
    m_job.reset();
    m_reader->cancel(job);
}

void ClientDataSet::setCommandText(const QString &sql)
{
    m_sql = sql;
    m_params.clear();
}

int ClientDataSet::fieldIndex(const QString &name) const
{
    // Case is ignored and the first match wins when two columns share a name.
    const FieldDefs &defs = fields();
    for (int i = 0; i < defs.size(); ++i)
        if (defs[i].name.compare(name, Qt::CaseInsensitive) == 0)
            return i;
    return -1;
}

FieldRef ClientDataSet::fieldByName(const QString &name)
{
    const int i = fieldIndex(name);
    if (i < 0)
        throw DataError(QStringLiteral("%1: Field '%2' not found").arg(objectName(), name));
    return FieldRef(this, i);
}

void ClientDataSet::open()
{
    // Opening an active dataset does nothing: to run a new text or new parameters, close it first.
    if (active())
        return;
    if (!m_provider)
        throw DataError(QStringLiteral("%1: Missing data provider or data packet").arg(objectName()));
    // Filled apart from m_table, so when the provider throws, the dataset stays closed with its
    // earlier members untouched.
    ResultTable table;
    table.fields = m_fixed;
    m_provider->open(m_sql, m_params, table);
    m_table = std::move(table);
    m_state = State::Browse;
    m_current = -1;
    m_eof = m_bof = true;
    if (m_table.rows.rowCount() > 0)
        moveTo(0);
    emit opened();
}

void ClientDataSet::close()
{
    stopFetch();
    if (!active())
        return;
    m_state = State::Inactive;
    m_table.rows.clear();
    // With fixed fields, fields() falls back to them after closing. Without, the columns of the
    // last result stay known.
    if (hasFixedFields())
        m_table.fields.clear();
    // An edit still open is dropped here, not posted.
    m_buffer.clear();
    m_insertedRow = -1;
    m_current = -1;
    m_eof = m_bof = true;
    emit closed();
}

int ClientDataSet::execute()
{
    if (!m_provider)
        throw DataError(QStringLiteral("%1: Missing data provider").arg(objectName()));
    return m_provider->execute(m_sql, m_params);
}

void ClientDataSet::requireActive() const
{
    if (!active())
        throw DataError(QStringLiteral("%1: Cannot perform this operation on a closed dataset").arg(objectName()));
}

void ClientDataSet::moveTo(int row)
{
    // Leaving a row saves its edit. If post() throws, the move does not happen and the row stays
    // in edit.
    if (m_state == State::Edit || m_state == State::Insert)
        post();
    m_current = row;
    emit currentChanged(row);
}

void ClientDataSet::setRecNo(int row)
{
    requireActive();
    // Out-of-range rows are ignored silently, and so is a row that a background fetch has not
    // delivered yet.
    if (row < 0 || row >= recordCount())
        return;
    m_eof = m_bof = false;
    moveTo(row);
}

void ClientDataSet::first()
{
    requireActive();
    if (recordCount() == 0)
        waitForAll(); // none arrived yet: an empty list is only known at the end
    m_bof = true;
    m_eof = recordCount() == 0;
    if (recordCount() > 0)
        moveTo(0);
}

void ClientDataSet::last()
{
    requireActive();
    waitForAll();
    m_eof = true;
    m_bof = recordCount() == 0;
    if (recordCount() > 0)
        moveTo(recordCount() - 1);
}

void ClientDataSet::next()
{
    requireActive();
    // A walk over the list sees all of it: at the end of what arrived, it waits for the rest.
    if (m_current + 1 >= recordCount())
        waitForAll();
    // On the last row the position stays and only the end mark is set: with 3 rows, next() on row
    // 2 leaves recNo() at 2 and eof() true.
    if (m_current + 1 < recordCount()) {
        m_bof = false;
        moveTo(m_current + 1);
    } else {
        if (m_state == State::Edit || m_state == State::Insert)
            post();
        m_eof = true;
    }
}

void ClientDataSet::prior()
{
    requireActive();
    if (m_current > 0) {
        m_eof = false;
        moveTo(m_current - 1);
    } else {
        if (m_state == State::Edit || m_state == State::Insert)
            post();
        m_bof = true;
    }
}

bool ClientDataSet::locate(const QString &fieldName, const QVariant &value, bool caseInsensitive,
                           bool partialKey)
{
    requireActive();
    // The search covers the whole list from row 0, not from the current row. When nothing matches,
    // the position stays as it was.
    waitForAll();
    const int c = fieldByName(fieldName).index();
    const FieldType t = fields()[c].type;
    const bool textual = isTextType(t) || value.typeId() == QMetaType::QString;
    const QString wanted = value.toString();
    const Qt::CaseSensitivity cs = caseInsensitive ? Qt::CaseInsensitive : Qt::CaseSensitive;
    for (int r = 0; r < recordCount(); ++r) {
        bool match = false;
        // Searching for null finds the first row whose field is null; any other value skips null
        // fields.
        if (!value.isValid() || value.isNull())
            match = isNull(r, c);
        else if (isNull(r, c))
            match = false;
        else if (isRealType(t) || isIntegerType(t)) {
            // Number columns compare as numbers even when the wanted value is text, so "12.0"
            // finds 12 and text that is no number finds nothing.
            bool ok = false;
            const double w = value.toDouble(&ok);
            match = ok && m_table.rows.real(r, c) == w;
        } else if (textual) {
            const QString have = text(r, c);
            match = partialKey ? have.startsWith(wanted, cs) : have.compare(wanted, cs) == 0;
        } else
            match = m_table.rows.value(r, c) == value;
        if (match) {
            m_eof = m_bof = false;
            moveTo(r);
            return true;
        }
    }
    return false;
}

QVariant ClientDataSet::value(int row, int column) const
{
    // The row being edited is read from the buffer, so views show typed values before they are
    // posted.
    if ((m_state == State::Edit || m_state == State::Insert) && row == m_current)
        return m_buffer.value(column);
    return m_table.rows.value(row, column);
}

QString ClientDataSet::text(int row, int column) const
{
    if ((m_state == State::Edit || m_state == State::Insert) && row == m_current)
        return plainText(fields()[column].type, m_buffer.value(column));
    return m_table.rows.text(row, column);
}

bool ClientDataSet::isNull(int row, int column) const
{
    if ((m_state == State::Edit || m_state == State::Insert) && row == m_current) {
        const QVariant v = m_buffer.value(column);
        return !v.isValid() || v.isNull();
    }
    return m_table.rows.isNull(row, column);
}

QVariant ClientDataSet::currentValue(int column) const
{
    requireActive();
    if (column < 0 || column >= fieldCount())
        throw DataError(QStringLiteral("%1: field index out of range").arg(objectName()));
    if (m_state == State::Edit || m_state == State::Insert)
        return m_buffer.value(column);
    if (m_current < 0)
        return QVariant();
    return m_table.rows.value(m_current, column);
}

void ClientDataSet::setCurrentValue(int column, const QVariant &v)
{
    requireActive();
    if (m_state != State::Edit && m_state != State::Insert)
        throw DataError(QStringLiteral("%1: Dataset not in edit or insert mode").arg(objectName()));
    // Convert through the field's type now, so a bad value fails at the assignment.
    RowStore probe(FieldDefs{fields()[column]});
    RowBuilder b(probe.layout());
    b.setVariant(0, v);
    probe.append(b.take());
    // The value is read back from the probe, so the buffer holds it in the form the row store
    // gives.
    m_buffer[column] = probe.value(0, 0);
}

void ClientDataSet::edit()
{
    requireActive();
    if (m_state == State::Edit || m_state == State::Insert)
        return;
    // With no row to edit, editing starts a new one.
    if (m_current < 0)
        return append();
    m_buffer = m_table.rows.values(m_current);
    m_state = State::Edit;
}

void ClientDataSet::append()
{
    requireActive();
    waitForAll(); // a new row goes after the last one
    if (m_state == State::Edit || m_state == State::Insert)
        post();
    if (m_table.fields.isEmpty() && hasFixedFields()) {
        m_table.fields = m_fixed;
        m_table.rows.reset(m_fixed);
    }
    m_buffer = QVariantList();
    for (int i = 0; i < fieldCount(); ++i)
        m_buffer << QVariant();
    const int row = m_table.rows.rowCount();
    // An empty row is stored at once so that recordCount() and views include it. Its values live
    // in the buffer until post(), and cancel() removes it.
    m_table.rows.append(m_table.rows.encode(m_buffer));
    m_insertedRow = row;
    m_current = row;
    m_eof = m_bof = false;
    m_state = State::Insert;
    emit rowInserted(row);
    emit currentChanged(row);
    // Called last, when the dataset is in Insert state, so the callback can set default values
    // through the fields.
    if (afterInsert)
        afterInsert(*this);
}

void ClientDataSet::post()
{
    if (m_state != State::Edit && m_state != State::Insert)
        return;
    const int row = m_current;
    // Encoded before the state changes: if it throws, the edit and its buffer are still there.
    m_table.rows.replace(row, m_table.rows.encode(m_buffer));
    m_state = State::Browse;
    m_buffer.clear();
    m_insertedRow = -1;
    emit rowChanged(row);
}

void ClientDataSet::cancel()
{
    if (m_state == State::Insert) {
        const int row = m_insertedRow;
        // The state changes before the signals, so slots read stored rows and not the cleared
        // buffer.
        m_state = State::Browse;
        m_buffer.clear();
        m_insertedRow = -1;
        m_table.rows.remove(row);
        emit rowRemoved(row);
        // The row before the removed one becomes current: cancelling new row 5 leaves 5 rows and
        // selects 4. If it was the only row, the result is -1.
        m_current = qMin(row, recordCount() - 1);
        m_eof = m_bof = recordCount() == 0;
        emit currentChanged(m_current);
    } else if (m_state == State::Edit) {
        m_state = State::Browse;
        m_buffer.clear();
        // Nothing stored has changed, but views must drop the typed values they were showing.
        emit rowChanged(m_current);
    }
}
