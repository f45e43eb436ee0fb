#pragma once
#include <QString>
#include <atomic>
#include <functional>
#include <memory>

// Everything a connection to the integration server is made from. A second connection beside
// one in use (another thread, a read ahead) is made from that one's settings, whole
// (RemoteConnection::another), so that no path can leave one of them out.
struct RemoteSettings
{
    // "http://host:port/prefix" or "https://host:port/prefix".
    QString baseUrl;
    // The bearer token of the installation (never logged); empty: IntegrationServerToken().
    QString token;
    // PEM file of the authorities trusted for https (empty: the system's).
    QString caFile;
    // Seconds the seat waits for the server to answer a read ("open": a list, a search) and a write
    // ("execute"), counted from the last byte that came. A write waits longer than the server's own statement
    // timeout (120 s by default), so that the server's answer, not the seat's guess, says how it ended.
    int readSeconds = DefaultReadSeconds;
    int writeSeconds = DefaultWriteSeconds;
    static constexpr int DefaultReadSeconds = 20;
    static constexpr int DefaultWriteSeconds = 150;
};

// The settings that give them: section DADOS of the INI file.
inline const char *const ServerReadDeadlineKey = "ESPERASERVIDOR";
inline const char *const ServerWriteDeadlineKey = "ESPERAGRAVACAO";
// Read with SecondsSetting (linkwatch.h), from 1 to MaxLinkDeadlineSeconds.

// A connection to one endpoint of the integration server (HTTP + JSON). Providers are reached
// below the base URL by name. Over https the server's certificate and host name are always
// verified, against the system's certificate authorities or the CA file given. Every request
// carries the bearer token of the installation (never logged).
class RemoteConnection
{
public:
    explicit RemoteConnection(const QString &name, const RemoteSettings &settings = RemoteSettings());
    ~RemoteConnection();
    RemoteConnection(const RemoteConnection &) = delete;
    RemoteConnection &operator=(const RemoteConnection &) = delete;

    QString name() const { return m_name; }
    const RemoteSettings &settings() const { return m_settings; }
    void setSettings(const RemoteSettings &settings);
    void setBaseUrl(const QString &url);
    QString baseUrl() const { return m_settings.baseUrl; }
    void setToken(const QString &token);
    QString token() const { return m_settings.token; }
    void setCaFile(const QString &file);
    QString caFile() const { return m_settings.caFile; }
    // Runs before every connection attempt; may change the settings.
    std::function<void(RemoteConnection &)> beforeConnect;

    // A new connection named `name` to where this one goes, made the way this one is: its settings
    // as the next connection attempt would have them (beforeConnect run, the token found). Throws
    // DataError as open() does.
    std::unique_ptr<RemoteConnection> another(const QString &name);

    bool connected() const;
    void open();   // connects (runs beforeConnect); throws DataError
    void close();  // drops the kept-alive connection

    // One request: POST <base>/providers/<provider>/<verb> with a JSON body; the JSON answer.
    QByteArray post(const QString &provider, const QString &verb, const QByteArray &body);
    // The same request, its answer read as it arrives: `receive` takes each piece of a good
    // answer's body and returns false to stop reading. Returns when the answer is read, when
    // `receive` stopped it, or when `cancel` was set (stopRunning); a failed request or an error
    // answer throws the same DataError as post().
    void postStreaming(const QString &provider, const QString &verb, const QByteArray &body,
                       const std::atomic<bool> *cancel, const std::function<bool(const char *, size_t)> &receive);
    // From another thread: the running postStreaming stops at once, even before the answer starts.
    void stopRunning();

private:
    struct Impl;
    QString m_name;
    RemoteSettings m_settings;
    std::unique_ptr<Impl> m_impl;
};

// What the user sees when a request to the integration server fails: a Portuguese text that says what to
// do, with `technical` (the transport's or the server's own words) kept below it for support. `status` is
// the HTTP status of the answer, or one of the RemoteFailure values when there was no usable answer.
namespace RemoteFailure {
enum : int {
    NoAnswer = -1,
    BadAddress = -2,
    Unreadable = -3,
    Certificate = -4,
    SecureConnection = -5,
    CaFile = -6,
    Dropped = -7, // the server closed the connection before it answered
    Busy = -8,    // 503 with Retry-After: the server is full or stopping, its databases are not at fault
    TimedOut = -9, // no answer within the deadline
};
}
// The words for a request that got no answer within `seconds`; `write`: the server may have done it.
QString RemoteTimeoutText(const QString &baseUrl, int seconds, bool write, const QString &technical);
QString RemoteFailureText(int status, const QString &provider, const QString &baseUrl, const QString &technical);

// A peer that closes a socket while this process writes to it must cost a failed request, not the
// process: cpp-httplib and OpenSSL write without MSG_NOSIGNAL, and SIGPIPE ends a process without a
// word. Called at the start of each program, before any thread, and by every connection.
void IgnoreBrokenPipes();
