#pragma once
#include "app/linkwatch.h"
#include "catalog/provider.h"
#include <QString>
#include <atomic>
#include <functional>
#include <mutex>
#include <vector>

namespace Firebird {
class IAttachment;
class IStatement;
class IStatus;
}

// A list read through Firebird's own client interface, straight from the engine's message
// buffer into the compact row store: no QVariant per value, which is where the Qt driver
// spends a third of a long fetch. One attachment belongs to one thread at a time; a worker
// thread opens its own. Writes stay on the Qt connection.
class NativeAttachment
{
public:
    NativeAttachment() = default;
    ~NativeAttachment();
    NativeAttachment(const NativeAttachment &) = delete;
    NativeAttachment &operator=(const NativeAttachment &) = delete;

    // Database name as the catalogue gives it: a file path (embedded), "host:path" or
    // "host/port:path". Attaches lazily, at the first fetch.
    void setDatabase(const QString &name, const QString &user, const QString &password);
    bool attached() const;
    void detach();

    // Rows handed over while the fetch runs: the first batch as soon as the engine returns
    // `firstBatch` rows (or the end), later ones every `batch` rows. Returning false stops.
    using RowSink = std::function<bool(std::vector<QByteArray> &rows)>;
    struct Options
    {
        RowSink sink;                             // none: every row lands in out.rows
        int firstBatch = 64;
        int batch = 4096;
        const std::atomic<bool> *cancel = nullptr; // checked between rows
    };

    enum class Result { Done, Cancelled, NotHandled };
    // Runs a SELECT with ":NAME" parameters. Fills out.fields (unless already set: then each
    // column lands in the field of the same name) and, without a sink, out.rows. NotHandled
    // when the statement is not a plain query or a parameter value cannot travel this way:
    // the caller then uses the Qt path. Throws DataError with the database's message.
    Result fetch(const QString &sql, const Params &params, ResultTable &out, const Options &options);
    Result fetch(const QString &sql, const Params &params, ResultTable &out) { return fetch(sql, params, out, Options()); }

    // Reads every row of a SELECT with ":NAME" parameters in a read-committed transaction that neither
    // waits nor reads past uncommitted versions. False when another transaction holds one of the rows
    // (its change not yet committed), true when none is held. Throws DataError for any other failure.
    bool rowsFree(const QString &sql, const Params &params);

    // From any thread: makes the running fetch of this attachment stop at once, even while
    // the engine is still working towards its first row.
    void cancelRunning();
    // The user gave up waiting: the running call is cancelled (its link cut when the server does not answer
    // the cancel), and so is every call until clearCancel().
    void cancelNow()
    {
        m_link.cancelNow();
        cancelRunning();
    }
    void clearCancel() { m_link.clearCancel(); }
    // Shuts the attachment's link to the server, so that its next call (a detach) fails at once: for a link
    // found dead.
    void abortLink() { m_link.abort(); }
    // Whether the attachment the server had is still served (true when there is none): one the server let
    // go (a restart, an administrator) is let go here too, so the next call attaches afresh. Throws DataError
    // when the server does not answer in time.
    bool stillServed();

private:
    Firebird::IAttachment *attachment();
    void releaseTests();
    void releaseTest(int slot);
    // Throws the database's message for a failed call; a connection found lost is dropped first.
    [[noreturn]] void fail(Firebird::IAttachment *att, Firebird::IStatus *status);

    QString m_database;
    QByteArray m_user;
    QByteArray m_password;
    Firebird::IAttachment *m_attachment = nullptr;
    std::mutex m_cancelLock; // guards m_attachment against cancelRunning from another thread
    // The rowsFree() statements used last, prepared (a long job alternates a cheap test of a span of
    // rows with the exact one), and the slot used last.
    struct Test
    {
        QString sql;
        Firebird::IStatement *statement = nullptr;
    };
    Test m_tests[2];
    int m_lastTest = 0;
    LinkGuard m_link;
};
