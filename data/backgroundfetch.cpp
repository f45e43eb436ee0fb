/*
 * Runs list queries on one worker thread and hands their rows over in batches. start() puts a job
 * in m_next, run() moves it to m_current, and execute() fetches it into job.pending until the
 * fetch ends and run() sets done. m_lock guards the two job slots and m_quit, while job.lock
 * guards what a job has delivered; where both are held, m_lock is taken first.
 */
#include "data/backgroundfetch.h"

// The thread uses the other members as soon as it starts, so m_thread has to stay the last one
// declared.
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
    {
        // Held across cancelRunning(), so run() cannot clear m_current and take another job in
        // between. A job still queued is ended here, as the worker will not see it.
        std::lock_guard<std::mutex> g(m_lock);
        if (m_next == job) {
            m_next.reset();
            std::lock_guard<std::mutex> j(job->lock);
            job->done = true;
        } else if (m_current == job) {
            m_attachment.cancelRunning();
        }
    }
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
        }
        execute(*job);
        {
            // Cleared before done is set: once a waiter sees the end, a late cancel() finds this
            // job in neither slot and leaves the attachment alone.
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
    m_attachment.detach();
}

void BackgroundReader::execute(FetchJob &job)
{
    ResultTable out;
    NativeAttachment::Options o;
    o.cancel = &job.cancel;
    o.firstBatch = 50; // about a screen of rows: shown while the engine goes on
    o.batch = 2000;
    o.sink = [&](std::vector<QByteArray> &rows) {
        bool wasEmpty;
        {
            std::lock_guard<std::mutex> j(job.lock);
            if (!job.fieldsReady) {
                job.fields = out.fields;
                job.fieldsReady = true;
            }
            // Only the step from empty to filled calls wake: if 50 rows still wait when 2000 more
            // come, they become 2050 without a second call, so whoever is woken has to empty
            // pending.
            wasEmpty = job.pending.empty();
            if (wasEmpty)
                job.pending.swap(rows);
            else
                std::move(rows.begin(), rows.end(), std::back_inserter(job.pending));
        }
        rows.clear();
        job.finished.notify_all(); // also wakes a wait for the first rows
        if (wasEmpty && job.wake)
            job.wake();
        return !job.cancel.load();
    };
    QString error;
    NativeAttachment::Result result = NativeAttachment::Result::Done;
    // A cancel aimed at the job before may still reach the attachment: that one is run again.
    for (int attempt = 0; attempt < 2; ++attempt) {
        out = ResultTable();
        out.fields = job.fixed;
        error.clear();
        try {
            m_attachment.setDatabase(job.database, job.user, job.password);
            result = m_attachment.fetch(job.sql, job.params, out, o);
            break;
        } catch (const DataError &e) {
            error = e.message();
            // Only an error that speaks of a cancel this job did not ask for earns the second
            // attempt.
            if (job.cancel || !error.contains(QLatin1String("cancel"), Qt::CaseInsensitive))
                break;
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
