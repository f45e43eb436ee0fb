#pragma once
#include "catalog/nativefetch.h"
#include <condition_variable>
#include <memory>
#include <thread>

struct FetchJob;
class LocalConnection;

// Reads one list at a time on the worker thread, through a connection of its own that is kept
// between lists (a new search does not pay for connecting again).
class ListReader
{
public:
    virtual ~ListReader() = default;
    // Takes rows as they are read; `last` marks the final hand-over, after which nothing more is
    // read. Returning false stops the read.
    using Sink = std::function<bool(std::vector<QByteArray> &rows, bool last)>;
    // On the worker: runs the job's statement. Fills out.fields (unless already set: then each
    // column lands in the field of the same name) before the first rows reach the sink.
    // NotHandled: the statement is to be run the ordinary way. Throws DataError.
    virtual NativeAttachment::Result read(FetchJob &job, ResultTable &out, const Sink &sink) = 0;
    // From any thread: the running read stops at once, even before its first row.
    virtual void cancelRunning() = 0;
    // On the worker, when it ends.
    virtual void release() {}
};

// Where a worker reads a list from, settled on the caller's thread when the list is asked for.
class ListSource
{
public:
    virtual ~ListSource() = default;
    // On the worker: makes `reader` one that reads from here, keeping the one it has when it is
    // of the right kind (its connection is then reused).
    virtual void prepare(std::unique_ptr<ListReader> &reader) const = 0;
};

// The catalogue's lists, read through Firebird's own interface on an attachment of the worker.
std::shared_ptr<ListSource> NativeListSource(const LocalConnection &connection);

// One list read in the background: what to run, and the rows handed over so far.
struct FetchJob
{
    QString sql;
    Params params;
    FieldDefs fixed;     // the dataset's fixed fields, or empty
    std::shared_ptr<const ListSource> source;
    std::function<void()> wake; // from the worker: new rows or the end are waiting

    std::atomic<bool> cancel{false};
    std::mutex lock;     // guards what follows
    std::vector<QByteArray> pending;
    FieldDefs fields;
    bool fieldsReady = false;
    bool complete = false; // the last rows are handed over; the end follows at once
    bool done = false;
    QString error;       // the fetch failed (done is set too)
    bool notHandled = false; // not a plain query: to be run the ordinary way
    std::condition_variable finished; // the end, or rows handed over
};

// A worker thread with its own reader (Firebird attachments and HTTP connections are not
// shared between threads mid-fetch), kept between fetches. It runs one job at a time.
class BackgroundReader
{
public:
    BackgroundReader();
    ~BackgroundReader();
    BackgroundReader(const BackgroundReader &) = delete;
    BackgroundReader &operator=(const BackgroundReader &) = delete;

    void start(const std::shared_ptr<FetchJob> &job);
    // Stops the job at once (even while the engine is still looking for its first row) and returns when the
    // worker no longer touches it. A worker stuck on a server that does not answer the cancel is not waited
    // for: it is let go with its connection (it ends once the call returns, which the link's deadline bounds),
    // the job is marked ended, and the next job gets a new worker.
    void cancel(const std::shared_ptr<FetchJob> &job);
    // Returns when the job has ended.
    static void wait(FetchJob &job);
    // Returns when rows are waiting or the job has ended, or after `ms`.
    static void waitForRows(FetchJob &job, int ms);
    // How long cancel() waits for the worker before letting it go.
    static constexpr int CancelWaitMs = 150;

private:
    struct Worker;
    static void run(const std::shared_ptr<Worker> &w);
    static void execute(Worker &w, FetchJob &job);
    std::shared_ptr<Worker> m_worker;
};
