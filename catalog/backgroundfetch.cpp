/*
 * Runs list queries on a worker thread and hands the rows over in batches through a shared job. A
 * caller puts a job in the worker's single slot; the worker takes it, lets the job's source supply
 * a suitable reader, and the reader's sink moves rows into the job and calls its wake function.
 * Two locks divide the state: the worker's guards the slot, the running job and the reader, and
 * the job's guards its rows and outcome. Cancelling waits a short time and then abandons a worker
 * that does not come back, putting a new one in its place.
 */
#include "catalog/backgroundfetch.h"
#include "catalog/localprovider.h"

namespace {
class NativeListReader : public ListReader
{
public:
    void setTarget(const QString &database, const QString &user, const QString &password)
    {
        m_database = database;
        m_user = user;
        m_password = password;
    }

    NativeAttachment::Result read(FetchJob &job, ResultTable &out, const Sink &sink) override
    {
        NativeAttachment::Options o;
        o.cancel = &job.cancel;
        o.firstBatch = 50; // about a screen of rows: shown while the engine goes on
        o.batch = 2000;
        // This reader never marks a batch as the last; the end of its lists shows in the job's
        // done flag.
        o.sink = [&](std::vector<QByteArray> &rows) { return sink(rows, false); };
        // A cancel aimed at the job before may still reach the attachment: that one is run again.
        for (int attempt = 0;; ++attempt) {
            // Each attempt starts from an empty table with the job's fixed fields, so nothing of a
            // failed attempt stays in it.
            out = ResultTable();
            out.fields = job.fixed;
            try {
                m_attachment.setDatabase(m_database, m_user, m_password);
                return m_attachment.fetch(job.sql, job.params, out, o);
            } catch (const DataError &e) {
                // Only a first failure that speaks of a cancel, in a job nobody cancelled, is
                // tried again. A second failure, another error or a real cancel goes to the
                // caller.
                if (attempt > 0 || job.cancel || !e.message().contains(QLatin1String("cancel"), Qt::CaseInsensitive))
                    throw;
            }
        }
    }
    void cancelRunning() override { m_attachment.cancelRunning(); }
    void release() override { m_attachment.detach(); }

private:
    QString m_database, m_user, m_password;
    NativeAttachment m_attachment;
};

class NativeSource : public ListSource
{
public:
    // The target is copied here, on the caller's thread, so the worker never has to touch the
    // LocalConnection.
    explicit NativeSource(const LocalConnection &c) { c.target(&m_database, &m_user, &m_password); }
    void prepare(std::unique_ptr<ListReader> &reader) const override
    {
        // The cast gives null both for an empty pointer and for a reader of another kind, and
        // either is replaced. After this the static_cast below is certain to fit.
        if (!dynamic_cast<NativeListReader *>(reader.get()))
            reader = std::make_unique<NativeListReader>();
        static_cast<NativeListReader &>(*reader).setTarget(m_database, m_user, m_password);
    }

private:
    QString m_database, m_user, m_password;
};
}

std::shared_ptr<ListSource> NativeListSource(const LocalConnection &connection)
{
    return std::make_shared<NativeSource>(connection);
}

// State shared by the thread and its BackgroundReader. Both hold it by shared_ptr, so an abandoned
// thread can still use it after the owner has moved on to another.
struct BackgroundReader::Worker
{
    std::mutex lock;
    std::condition_variable wake;
    std::shared_ptr<FetchJob> next;
    std::shared_ptr<FetchJob> current;
    bool quit = false;
    std::unique_ptr<ListReader> reader; // replaced only under lock
    std::thread thread;
};

namespace {
// Marks a job ended for whoever waits on it.
void endJob(FetchJob &job)
{
    {
        std::lock_guard<std::mutex> j(job.lock);
        job.done = true;
    }
    job.finished.notify_all();
}

bool waitUntilDone(FetchJob &job, int ms)
{
    std::unique_lock<std::mutex> j(job.lock);
    // The condition is needed because the same variable is also notified for new rows, which must
    // not count as the end.
    return job.finished.wait_for(j, std::chrono::milliseconds(ms), [&] { return job.done; });
}
}

BackgroundReader::BackgroundReader() : m_worker(std::make_shared<Worker>())
{
    // The thread captures the shared state and not this object, which it may outlive once cancel()
    // has detached it.
    m_worker->thread = std::thread([w = m_worker] { run(w); });
}

BackgroundReader::~BackgroundReader()
{
    std::shared_ptr<FetchJob> running;
    {
        std::lock_guard<std::mutex> g(m_worker->lock);
        running = m_worker->current ? m_worker->current : m_worker->next;
    }
    // Cancelling comes before the join, which would otherwise last as long as the running query.
    // It may also replace m_worker, so the quit flag below is set on whichever worker is there
    // afterwards.
    if (running)
        cancel(running);
    {
        std::lock_guard<std::mutex> g(m_worker->lock);
        m_worker->quit = true;
    }
    m_worker->wake.notify_all();
    m_worker->thread.join();
}

void BackgroundReader::start(const std::shared_ptr<FetchJob> &job)
{
    {
        std::lock_guard<std::mutex> g(m_worker->lock);
        // This is one slot and not a queue: a second start before the worker wakes takes the first
        // job's place.
        m_worker->next = job;
    }
    m_worker->wake.notify_all();
}

void BackgroundReader::cancel(const std::shared_ptr<FetchJob> &job)
{
    // Set before the locks are taken, so the sink stops at its next batch and the reader does not
    // take the engine's cancel error for a stray one and run the query again.
    job->cancel = true;
    bool dropped = false;
    {
        std::lock_guard<std::mutex> g(m_worker->lock);
        // A job still in the slot is just removed. A running one needs its reader interrupted,
        // under the lock because prepare() may replace the reader. For a job already over neither
        // applies, and the wait below returns at once.
        if (m_worker->next == job) {
            m_worker->next.reset();
            dropped = true;
        } else if (m_worker->current == job && m_worker->reader) {
            m_worker->reader->cancelRunning();
        }
    }
    // Whoever waits on a job the worker never took is told it ended, as the worker tells of those it ran.
    if (dropped)
        endJob(*job);
    if (waitUntilDone(*job, CancelWaitMs))
        return;
    // The server does not answer even the cancel. The worker is let go: it tells nobody of the job any more,
    // ends after the call returns, and a new one takes the next job.
    {
        // The sink copies the wake function under this same lock, so batches arriving after this
        // find none to call.
        std::lock_guard<std::mutex> j(job->lock);
        job->wake = nullptr;
    }
    {
        std::lock_guard<std::mutex> g(m_worker->lock);
        // The old worker sees this flag when its read returns, and leaves its loop without taking
        // another job.
        m_worker->quit = true;
        m_worker->next.reset();
    }
    m_worker->wake.notify_all();
    m_worker->thread.detach();
    m_worker = std::make_shared<Worker>();
    m_worker->thread = std::thread([w = m_worker] { run(w); });
    endJob(*job);
}

void BackgroundReader::wait(FetchJob &job)
{
    std::unique_lock<std::mutex> j(job.lock);
    job.finished.wait(j, [&] { return job.done; });
}

void BackgroundReader::waitForRows(FetchJob &job, int ms)
{
    std::unique_lock<std::mutex> j(job.lock);
    job.finished.wait_for(j, std::chrono::milliseconds(ms), [&] { return job.done || !job.pending.empty(); });
}

void BackgroundReader::run(const std::shared_ptr<Worker> &w)
{
    for (;;) {
        std::shared_ptr<FetchJob> job;
        {
            std::unique_lock<std::mutex> g(w->lock);
            // Quit is tested before the slot is emptied, so a worker told to end starts nothing
            // new.
            w->wake.wait(g, [&] { return w->quit || w->next; });
            if (w->quit)
                break;
            job = std::move(w->next);
            w->next.reset();
            w->current = job;
            // Done under the lock because it may replace the reader that cancel() calls from
            // another thread. A job without a source gets the reader of the job before, if there
            // is one.
            if (job->source)
                job->source->prepare(w->reader);
        }
        // Runs without the worker's lock; otherwise start() and cancel() would block for the
        // length of the query.
        execute(*w, *job);
        {
            std::lock_guard<std::mutex> g(w->lock);
            // Cleared before the job is marked done, so a late cancel of this job cannot interrupt
            // the reader when it is already on the next one.
            w->current.reset();
        }
        std::function<void()> wake;
        {
            std::lock_guard<std::mutex> j(job->lock);
            job->done = true;
            // Copied under the lock but called after it is released, so the function may lock the
            // job itself to fetch the rows.
            wake = job->wake;
        }
        job->finished.notify_all();
        if (wake)
            wake();
    }
    if (w->reader)
        w->reader->release();
}

void BackgroundReader::execute(Worker &w, FetchJob &job)
{
    ResultTable out;
    const ListReader::Sink sink = [&](std::vector<QByteArray> &rows, bool last) {
        bool wasEmpty;
        std::function<void()> wake;
        {
            std::lock_guard<std::mutex> j(job.lock);
            if (!job.fieldsReady) {
                job.fields = out.fields;
                job.fieldsReady = true;
            }
            // Wake is called only when the rows go from none to some. If batches of 50 and 2000
            // arrive before the receiver looks, it gets one call and finds 2050 rows.
            wasEmpty = job.pending.empty();
            wake = job.wake;
            if (wasEmpty)
                job.pending.swap(rows);
            else
                std::move(rows.begin(), rows.end(), std::back_inserter(job.pending));
            if (last)
                job.complete = true;
        }
        rows.clear();
        job.finished.notify_all(); // also wakes a wait for the first rows
        if (wasEmpty && wake)
            wake();
        return !job.cancel.load();
    };
    QString error;
    NativeAttachment::Result result = NativeAttachment::Result::Done;
    if (!w.reader) {
        error = QStringLiteral("no reader for this list");
    } else {
        try {
            result = w.reader->read(job, out, sink);
        } catch (const DataError &e) {
            error = e.message();
        }
    }
    std::lock_guard<std::mutex> j(job.lock);
    // A list without rows, or one that failed, never reached the sink; its fields are published
    // here so that the receiver still gets the columns known by then.
    if (!job.fieldsReady) {
        job.fields = out.fields;
        job.fieldsReady = true;
    }
    // After a cancel the error is usually just the engine reporting that cancel, so neither it nor
    // the result is passed on.
    if (!job.cancel) {
        job.error = error;
        job.notHandled = result == NativeAttachment::Result::NotHandled;
    }
}
