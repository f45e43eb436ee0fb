#pragma once
#include "data/nativefetch.h"
#include <condition_variable>
#include <memory>
#include <thread>

// One list read in the background: what to run, and the rows handed over so far.
struct FetchJob
{
    QString sql;
    Params params;
    FieldDefs fixed;     // the dataset's fixed fields, or empty
    QString database, user, password;
    std::function<void()> wake; // from the worker: new rows or the end are waiting

    std::atomic<bool> cancel{false};
    std::mutex lock;     // guards what follows
    std::vector<QByteArray> pending;
    FieldDefs fields;
    bool fieldsReady = false;
    bool done = false;
    QString error;       // the fetch failed (done is set too)
    bool notHandled = false; // not a plain query: to be run the ordinary way
    std::condition_variable finished; // the end, or rows handed over
};

// A worker thread with its own attachment (Firebird attachments are not shared between
// threads mid-fetch), kept between fetches so a new search does not pay for attaching.
// It runs one job at a time.
class BackgroundReader
{
public:
    BackgroundReader();
    ~BackgroundReader();
    BackgroundReader(const BackgroundReader &) = delete;
    BackgroundReader &operator=(const BackgroundReader &) = delete;

    void start(const std::shared_ptr<FetchJob> &job);
    // Stops the job at once (even while the engine is still looking for its first row) and
    // returns when the worker no longer touches it.
    void cancel(const std::shared_ptr<FetchJob> &job);
    // Returns when the job has ended.
    static void wait(FetchJob &job);
    // Returns when rows are waiting or the job has ended, or after `ms`.
    static void waitForRows(FetchJob &job, int ms);

private:
    void run();
    void execute(FetchJob &job);

    std::mutex m_lock;
    std::condition_variable m_wake;
    std::shared_ptr<FetchJob> m_next;
    std::shared_ptr<FetchJob> m_current;
    bool m_quit = false;
    NativeAttachment m_attachment;
    std::thread m_thread;
};
