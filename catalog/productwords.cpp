/*
 * Reads a product list on a worker thread and turns its rows into a SpellingIndex that replaces
 * the last one once complete. rebuild() starts the worker, run() makes one read through a
 * BackgroundReader and feeds the rows to the index builder as they arrive, and the result is
 * announced by a queued signal. m_lock guards what the worker shares with callers, while m_stop is
 * atomic so the worker can test it between batches. A request during a read sets m_again, and the
 * same worker then reads once more.
 */
#include "catalog/productwords.h"
#include "catalog/backgroundfetch.h"
#include "catalog/localprovider.h"
#include <QElapsedTimer>
#include <QMetaObject>
#ifdef __linux__
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>
#endif

namespace {
// Not owned: the destructor of the object it points to sets it back to null.
ProductWords *g_catalogue = nullptr;

// The words are read at a lower priority than the user's own work: on a busy machine the list the
// user asked for gets the processor first.
void yieldToTheUser()
{
#ifdef __linux__
    // On Linux a thread id given to PRIO_PROCESS changes that thread alone, so the rest of the
    // process keeps its priority.
    setpriority(PRIO_PROCESS, pid_t(syscall(SYS_gettid)), 10);
#endif
}

// The list read by a reader whose thread gives way to the user's.
class YieldingSource : public ListSource
{
public:
    explicit YieldingSource(std::shared_ptr<const ListSource> inner) : m_inner(std::move(inner)) {}
    void prepare(std::unique_ptr<ListReader> &reader) const override
    {
        yieldToTheUser(); // on the reader's own thread, made for this read alone
        m_inner->prepare(reader);
    }

private:
    std::shared_ptr<const ListSource> m_inner;
};

// Gives -1 for a column the result lacks; run() tests for that before it reads the column.
int columnOf(const FieldDefs &fields, const char *name)
{
    for (int i = 0; i < fields.size(); ++i)
        if (fields[i].name.compare(QLatin1String(name), Qt::CaseInsensitive) == 0)
            return i;
    return -1;
}
}

// STATUS is selected and not filtered on, so inactive products reach the index too, marked as
// inactive by run().
const QString ProductWords::CatalogueSql = QStringLiteral(
    "SELECT P.DESCRICAO, P.NOMECOMERCIAL, P.STATUS, P.REFERENCIA, P.CODBARRAS FROM PRODUTOS P "
    "WHERE (P.LIXEIRA IS NULL OR P.LIXEIRA='N') AND P.CODEMPRESA=:CODEMPRESA");

const QString ProductWords::ErpSql = QStringLiteral(
    "SELECT P.B1_DESC, P.B1_COD FROM SB1010 P WHERE TRIM(P.D_E_L_E_T_)<>:DEL AND P.B1_MSBLQL=:B1_MSBLQL");

Params ProductWords::ErpParams()
{
    Params p;
    p.set(QStringLiteral("DEL"), QStringLiteral("*"));
    p.set(QStringLiteral("B1_MSBLQL"), QStringLiteral("2"));
    return p;
}

std::unique_ptr<ProductWords> ProductWords::ForCatalogue(const LocalConnection &connection, const QString &company,
                                                         QObject *parent)
{
    Params params;
    params.set(QStringLiteral("CODEMPRESA"), company.trimmed());
    // The shape has to fit the statement, because run() looks the columns up by the names that
    // belong to the shape.
    return std::make_unique<ProductWords>(NativeListSource(connection), CatalogueSql, params, Shape::Catalogue, parent);
}

ProductWords::ProductWords(std::shared_ptr<const ListSource> source, const QString &sql, const Params &params,
                           Shape shape, QObject *parent)
    : QObject(parent), m_source(std::move(source)), m_sql(sql), m_params(params), m_shape(shape)
{
}

ProductWords::~ProductWords()
{
    if (g_catalogue == this)
        g_catalogue = nullptr;
    // Set before the lock is taken, so no read slips through: either run() sees the flag and does
    // not start its reader, or it has already registered the reader and the cancel below reaches
    // it.
    m_stop = true;
    {
        // Held while the read stops: the worker cannot drop its reader meanwhile.
        std::lock_guard<std::mutex> g(m_lock);
        if (m_job && m_reader)
            m_reader->cancel(m_job);
    }
    // Joined without holding m_lock, which the worker still needs to finish. The members it uses
    // must outlive it.
    if (m_worker.joinable())
        m_worker.join();
}

ProductWords *ProductWords::catalogue() { return g_catalogue; }
void ProductWords::setCatalogue(ProductWords *words) { g_catalogue = words; }

void ProductWords::rebuild()
{
    {
        std::lock_guard<std::mutex> g(m_lock);
        // Several calls during one read set the same flag and so cost one further read, not one
        // each.
        if (m_running) {
            // The list changed while it was read: read it once more when this read ends.
            m_again = true;
            return;
        }
        m_running = true;
    }
    // Assigning to a std::thread that is still joinable would end the program, so the finished one
    // is joined first.
    if (m_worker.joinable())
        m_worker.join(); // the last build has ended; its thread is only finishing
    m_worker = std::thread([this] {
        yieldToTheUser();
        for (;;) {
            auto job = std::make_shared<FetchJob>();
            job->sql = m_sql;
            job->params = m_params;
            job->source = m_source ? std::make_shared<YieldingSource>(m_source) : nullptr;
            run(job);
            // Held from the test of m_again until m_running is cleared: a rebuild() at this moment
            // is either seen here or finds no build running and starts its own.
            std::lock_guard<std::mutex> g(m_lock);
            m_job.reset();
            if (!m_again || m_stop) {
                m_running = false;
                m_again = false;
                break;
            }
            m_again = false;
        }
        m_idle.notify_all();
    });
}

void ProductWords::run(std::shared_ptr<FetchJob> job)
{
    QElapsedTimer timer;
    timer.start();
    // A reader (and its database attachment) for this read alone: between reads nothing stays attached.
    std::unique_ptr<BackgroundReader> reader = std::make_unique<BackgroundReader>();
    {
        std::lock_guard<std::mutex> g(m_lock);
        if (m_stop)
            return;
        m_job = job;
        m_reader = reader.get();
        reader->start(job);
    }
    SpellingIndex::Builder builder, leading;
    leading.setFromStart(true);
    RowStore store;
    int desc = -1, name = -1, status = -1, reference = -1, barcode = -1;
    bool laidOut = false;
    QString error;
    for (;;) {
        // Rows and the done flag are taken under one lock, and the rows are handled before the
        // loop ends on done, so a last batch that comes with the end is not lost. Swapping keeps
        // the lock short.
        std::vector<QByteArray> rows;
        bool done;
        {
            std::unique_lock<std::mutex> j(job->lock);
            job->finished.wait(j, [&] { return job->done || !job->pending.empty(); });
            rows.swap(job->pending);
            done = job->done;
            if (!laidOut && job->fieldsReady) {
                store.reset(job->fields);
                const FieldDefs &f = job->fields;
                if (m_shape == Shape::Catalogue) {
                    desc = columnOf(f, "DESCRICAO");
                    name = columnOf(f, "NOMECOMERCIAL");
                    status = columnOf(f, "STATUS");
                    reference = columnOf(f, "REFERENCIA");
                    barcode = columnOf(f, "CODBARRAS");
                } else {
                    desc = columnOf(f, "B1_DESC");
                    reference = columnOf(f, "B1_COD");
                }
                laidOut = true;
            }
            if (done) {
                error = job->error;
                // A job can end unhandled without an error text; it gets one here so that it does
                // not pass for an empty list.
                if (error.isEmpty() && job->notHandled)
                    error = QStringLiteral("a lista de palavras não pôde ser lida");
            }
        }
        if (m_stop)
            break;
        if (!rows.empty() && laidOut && desc >= 0) {
            store.swapRows(rows);
            for (int r = 0; r < store.rowCount(); ++r) {
                if (m_shape == Shape::Erp) {
                    const QString text = store.text(r, desc);
                    const QString code = reference >= 0 ? store.text(r, reference) : QString();
                    // The text before the first blank goes to the leading index: "PARAFUSO
                    // SEXTAVADO" adds "PARAFUSO" there and the full text to the main one.
                    leading.addProduct(text.section(QLatin1Char(' '), 0, 0), QString(), SpellingIndex::Active, code);
                    builder.addProduct(text, QString(), SpellingIndex::Active, code);
                    continue;
                }
                // Any status other than "I", an empty one included, counts as active.
                const bool inactive = status >= 0 && store.text(r, status).trimmed() == QLatin1String("I");
                builder.addProduct(store.text(r, desc), name >= 0 ? store.text(r, name) : QString(),
                                   inactive ? SpellingIndex::Inactive : SpellingIndex::Active,
                                   reference >= 0 ? store.text(r, reference) : QString(),
                                   barcode >= 0 ? store.text(r, barcode) : QString());
            }
            store.clear();
        }
        if (done)
            break;
    }
    {
        // The pointer is cleared under the lock before the reader is destroyed, so the destructor
        // cannot cancel a reader that is gone.
        std::lock_guard<std::mutex> g(m_lock);
        m_reader = nullptr;
        m_job.reset();
    }
    reader.reset();
    if (m_stop)
        return;
    if (error.isEmpty() && desc < 0 && laidOut)
        error = QStringLiteral("a lista de palavras não tem a coluna da descrição");
    // Both stay null after an error. The searches then keep the previous index, while m_error is
    // replaced either way, so a good build clears the old message.
    std::shared_ptr<const SpellingIndex> index, lead;
    if (error.isEmpty()) {
        index = std::make_shared<const SpellingIndex>(builder.finish());
        if (m_shape == Shape::Erp)
            lead = std::make_shared<const SpellingIndex>(leading.finish());
    }
    const double seconds = timer.nsecsElapsed() / 1e9;
    {
        std::lock_guard<std::mutex> g(m_lock);
        m_error = error;
        if (index) {
            m_index = index;
            m_leading = lead;
            m_lastSeconds = seconds;
        }
    }
    // Queued, so the signals are emitted in this object's thread and not in the worker. A slot may
    // still find building() true, as the worker clears m_running after run() returns.
    QMetaObject::invokeMethod(
        this,
        [this, error] {
            if (error.isEmpty())
                emit ready();
            else
                emit failed(error);
        },
        Qt::QueuedConnection);
}

// The caller gets a share of the index and can go on searching it after a newer one has taken its
// place.
std::shared_ptr<const SpellingIndex> ProductWords::index() const
{
    std::lock_guard<std::mutex> g(m_lock);
    return m_index;
}

bool ProductWords::building() const
{
    std::lock_guard<std::mutex> g(m_lock);
    return m_running;
}

// Blocks the calling thread, and returns at once when no build was started. The repeat asked for
// by m_again is waited for too, as m_running stays true between the two reads.
void ProductWords::waitUntilIdle()
{
    std::unique_lock<std::mutex> g(m_lock);
    m_idle.wait(g, [&] { return !m_running; });
}

QString ProductWords::lastError() const
{
    std::lock_guard<std::mutex> g(m_lock);
    return m_error;
}

double ProductWords::lastBuildSeconds() const
{
    std::lock_guard<std::mutex> g(m_lock);
    return m_lastSeconds;
}

// Null for Shape::Catalogue, whose builds make no leading index.
std::shared_ptr<const SpellingIndex> ProductWords::leadingIndex() const
{
    std::lock_guard<std::mutex> g(m_lock);
    return m_leading;
}
