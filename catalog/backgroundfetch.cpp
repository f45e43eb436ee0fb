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
        o.sink = [&](std::vector<QByteArray> &rows) { return sink(rows, false); };
        // A cancel aimed at the job before may still reach the attachment: that one is run again.
        for (int attempt = 0;; ++attempt) {
            out = ResultTable();
            out.fields = job.fixed;
            try {
                m_attachment.setDatabase(m_database, m_user, m_password);
                return m_attachment.fetch(job.sql, job.params, out, o);
            } catch (const DataError &e) {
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
    explicit NativeSource(const LocalConnection &c) { c.target(&m_database, &m_user, &m_password); }
    void prepare(std::unique_ptr<ListReader> &reader) const override
    {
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

BackgroundReader::BackgroundReader() : m_thread([this] { run(); }) {}

BackgroundReader::~BackgroundReader()
{
    std::shared_ptr<FetchJob> running;
    {
        std::lock_guard<std::mutex> g(m_lock);
        m_quit = true;
        running = m_current ? m_current : m_next;
    }
    if (running)
        cancel(running);
    m_wake.notify_all();
    m_thread.join();
}

void BackgroundReader::start(const std::shared_ptr<FetchJob> &job)
{
    {
        std::lock_guard<std::mutex> g(m_lock);
        m_next = job;
    }
    m_wake.notify_all();
}

void BackgroundReader::cancel(const std::shared_ptr<FetchJob> &job)
{
    job->cancel = true;
    bool dropped = false;
    {
        std::lock_guard<std::mutex> g(m_lock);
        if (m_next == job) {
            m_next.reset();
            std::lock_guard<std::mutex> j(job->lock);
            job->done = true;
            dropped = true;
        } else if (m_current == job && m_reader) {
            m_reader->cancelRunning();
        }
    }
    // Whoever waits on a job the worker never took is told it ended, as the worker tells of those it ran.
    if (dropped)
        job->finished.notify_all();
    wait(*job);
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

void BackgroundReader::run()
{
    for (;;) {
        std::shared_ptr<FetchJob> job;
        {
            std::unique_lock<std::mutex> g(m_lock);
            m_wake.wait(g, [&] { return m_quit || m_next; });
            if (m_quit && !m_next)
                break;
            job = std::move(m_next);
            m_next.reset();
            m_current = job;
            if (job->source)
                job->source->prepare(m_reader);
        }
        execute(*job);
        {
            std::lock_guard<std::mutex> g(m_lock);
            m_current.reset();
        }
        {
            std::lock_guard<std::mutex> j(job->lock);
            job->done = true;
        }
        job->finished.notify_all();
        if (job->wake)
            job->wake();
    }
    if (m_reader)
        m_reader->release();
}

void BackgroundReader::execute(FetchJob &job)
{
    ResultTable out;
    const ListReader::Sink sink = [&](std::vector<QByteArray> &rows, bool last) {
        bool wasEmpty;
        {
            std::lock_guard<std::mutex> j(job.lock);
            if (!job.fieldsReady) {
                job.fields = out.fields;
                job.fieldsReady = true;
            }
            wasEmpty = job.pending.empty();
            if (wasEmpty)
                job.pending.swap(rows);
            else
                std::move(rows.begin(), rows.end(), std::back_inserter(job.pending));
            if (last)
                job.complete = true;
        }
        rows.clear();
        job.finished.notify_all(); // also wakes a wait for the first rows
        if (wasEmpty && job.wake)
            job.wake();
        return !job.cancel.load();
    };
    QString error;
    NativeAttachment::Result result = NativeAttachment::Result::Done;
    if (!m_reader) {
        error = QStringLiteral("no reader for this list");
    } else {
        try {
            result = m_reader->read(job, out, sink);
        } catch (const DataError &e) {
            error = e.message();
        }
    }
    std::lock_guard<std::mutex> j(job.lock);
    if (!job.fieldsReady) {
        job.fields = out.fields;
        job.fieldsReady = true;
    }
    if (!job.cancel) {
        job.error = error;
        job.notHandled = result == NativeAttachment::Result::NotHandled;
    }
}
