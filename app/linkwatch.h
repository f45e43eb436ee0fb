#pragma once
#include <QString>
#include <atomic>
#include <functional>
#include <mutex>
#include <utility>
#include <vector>
#include <sys/types.h>

// Deadlines on the link to a Firebird server. Linux gives a silent link (a pulled cable, a hung server)
// about 15 minutes of retries before a blocked call returns, and a stopped server that still answers at the
// TCP level never lets it return at all. So every call a catalogue connection makes to a server is timed by
// one watch thread: when an answer is overdue, the running statement is cancelled; when even that gets no
// answer, the client side of the attachment is closed, so that the call returns at once with the link lost.
// The embedded engine has no link and is not watched.

// Seconds allowed, from the INI's section DADOS.
struct LinkDeadlines
{
    int connectSeconds = 10; // opening an attachment (the network connect, the login)
    int answerSeconds = 25;  // any one answer: a statement, a batch of rows, a commit, a detach
};
inline const char *const ConnectDeadlineKey = "ESPERACONEXAO";
inline const char *const AnswerDeadlineKey = "ESPERARESPOSTA";
constexpr int MaxLinkDeadlineSeconds = 3600;
// A setting's text as whole seconds from `minimum` to `maximum`; anything else is `fallback`.
int SecondsSetting(const QString &setting, int minimum, int maximum, int fallback);
// The settings' texts as deadlines: whole seconds from 1 to MaxLinkDeadlineSeconds; anything else keeps the
// default.
LinkDeadlines LinkDeadlinesFrom(const QString &connectSetting, const QString &answerSetting);
// The deadlines every connection of the process uses from its next call on.
void SetLinkDeadlines(const LinkDeadlines &deadlines);
LinkDeadlines CurrentLinkDeadlines();

// The program is asked to stop (callable from a signal handler): a call on the wire gets two more seconds
// before it is cancelled, and the grace after that, whatever its deadline.
void HurryLinks();

// Shuts the link of every watched attachment of the process now: the program is ending and will not wait
// for any of them (their calls, a detach among them, then fail at once).
void AbortAllLinks();

// True when a database name reaches a server over the network ("host:path", "host/port:path"), false for a
// file of the embedded engine.
bool IsServerDatabase(const QString &database);

// One attachment's link, watched while a call of its owner is on the wire. Made by the attachment's owner
// and kept for its life; the owner tells it the attachment's database and how to stop its calls.
class LinkGuard
{
public:
    LinkGuard();
    ~LinkGuard();
    LinkGuard(const LinkGuard &) = delete;
    LinkGuard &operator=(const LinkGuard &) = delete;

    // The database the attachment reaches; an embedded one is never watched.
    void setDatabase(const QString &database);
    bool watched() const { return m_remote; }

    // How the watch cancels the running statement of the attachment from its own thread. Set once the
    // attachment exists, cleared (empty) before it is let go; both under the guard's lock, so the watch never
    // reaches a freed attachment. Without one, or when the cancel gets no answer either, the watch shuts the
    // attachment's socket, which no call of Firebird's can outlast.
    void setCanceller(std::function<void()> canceller);

    // The last watched call ran out of time (and was stopped). Cleared by the next call that starts.
    bool timedOut() const { return m_timedOut.load(); }
    // Seconds the call that ran out of time was allowed.
    int timedOutAfter() const { return m_timedOutAfter.load(); }
    // Whether that call was opening the attachment.
    bool timedOutConnecting() const { return m_timedOutConnecting.load(); }

    // Shuts the attachment's socket now, from the owner's thread: its next calls (a detach among them) fail
    // at once instead of waiting on a dead link.
    void abort();
    // The attachment is gone: its socket is no longer its.
    void detached();

    // The user gave up waiting (from any thread): the running call is cancelled now, and its link cut when the
    // cancel gets no answer; calls that begin after it, until clearCancel(), are cancelled at once.
    void cancelNow();
    bool cancelledByUser() const { return m_userCancelled.load(); }
    // A new action of the user's begins.
    void clearCancel() { m_userCancelled = false; }

    enum class Phase { Connect, Answer };

private:
    friend class LinkCall;
    friend struct LinkWatchThread;
    void begin(Phase phase);
    void end();
    void touch();
    // From the watch thread: what to do with a call that began at `since` (steady clock, ns).
    void overdue(qint64 now);

    bool m_remote = false;
    quint16 m_port = 3050;
    int m_depth = 0; // calls of the owner's thread in progress (nested calls count once)
    std::mutex m_lock;
    std::function<void()> m_canceller;
    std::atomic<qint64> m_since{0};   // when the outermost call began; 0: none
    std::atomic<qint64> m_deadline{0};
    Phase m_phase = Phase::Answer;
    int m_allowed = 0;
    std::atomic<int> m_stage{0}; // 0 on time, 1 the statement cancelled, 2 the link closed
    std::atomic<bool> m_timedOut{false};
    std::atomic<int> m_timedOutAfter{0};
    std::atomic<bool> m_timedOutConnecting{false};
    std::atomic<bool> m_userCancelled{false};
    // TCP sockets of the process when the connect began: one that appears meanwhile is the attachment's.
    std::vector<ino_t> m_socketsBefore;
    // The attachment's own sockets (by inode: a descriptor number may be reused).
    std::vector<ino_t> m_sockets;
    std::vector<std::pair<int, ino_t>> openedByConnect(bool connecting) const;
    void cutSockets();
};

// One call on the wire, timed from its start to its end by the guard's deadline for its phase.
class LinkCall
{
public:
    explicit LinkCall(LinkGuard &guard, LinkGuard::Phase phase = LinkGuard::Phase::Answer) : m_guard(guard)
    {
        if (m_guard.m_remote)
            m_guard.begin(phase);
    }
    ~LinkCall()
    {
        if (m_guard.m_remote)
            m_guard.end();
    }
    LinkCall(const LinkCall &) = delete;
    LinkCall &operator=(const LinkCall &) = delete;
    // An answer came (a row of a long list): the deadline starts again, so a long read over a slow link
    // is not cut while rows keep coming.
    void progress()
    {
        if (m_guard.m_remote)
            m_guard.touch();
    }

private:
    LinkGuard &m_guard;
};

// What the user reads when a call ran out of time: the server did not answer within the deadline, the
// connection is closed and what the action was doing was not done.
QString LinkTimeoutText(const QString &database, int seconds, bool connecting);
