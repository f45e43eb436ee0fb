// The HTTP(S) transport to the integration server: connection, certificate checks, requests and their
// failures.
#include "catalog/remotetransport.h"
#include "catalog/remotetoken.h"
#include "app/dataerror.h"
#include <QFile>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QUrl>
#include <csignal>
#include <httplib.h>
#include <mutex>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <sys/socket.h>

struct RemoteConnection::Impl
{
    std::mutex lock; // guards `client` against stopRunning from another thread
    std::unique_ptr<httplib::Client> client;
    QString prefix;
    // The cancel flag of the running postStreaming: a socket opened after it is set is shut at once.
    std::atomic<const std::atomic<bool> *> cancel{nullptr};
};

RemoteConnection::RemoteConnection(const QString &name, const RemoteSettings &settings)
    : m_name(name), m_settings(settings), m_impl(std::make_unique<Impl>())
{
}
RemoteConnection::~RemoteConnection() = default;

void RemoteConnection::setSettings(const RemoteSettings &settings)
{
    // A kept-alive connection was made from the old ones.
    if (settings.baseUrl != m_settings.baseUrl || settings.token != m_settings.token || settings.caFile != m_settings.caFile
        || settings.readSeconds != m_settings.readSeconds)
        close();
    m_settings = settings;
}

void RemoteConnection::setBaseUrl(const QString &url)
{
    RemoteSettings s = m_settings;
    s.baseUrl = url;
    setSettings(s);
}

void RemoteConnection::setToken(const QString &token)
{
    RemoteSettings s = m_settings;
    s.token = token;
    setSettings(s);
}

void RemoteConnection::setCaFile(const QString &file)
{
    RemoteSettings s = m_settings;
    s.caFile = file;
    setSettings(s);
}

std::unique_ptr<RemoteConnection> RemoteConnection::another(const QString &name)
{
    open();
    return std::make_unique<RemoteConnection>(name, m_settings);
}

bool RemoteConnection::connected() const { return m_impl->client != nullptr; }

void IgnoreBrokenPipes() { std::signal(SIGPIPE, SIG_IGN); }

void RemoteConnection::open()
{
    if (m_impl->client)
        return;
    IgnoreBrokenPipes();
    if (beforeConnect)
        beforeConnect(*this);
    const QString &baseUrl = m_settings.baseUrl;
    const QString &caFile = m_settings.caFile;
    const QUrl url(baseUrl);
    const bool https = url.scheme() == QLatin1String("https");
    if (!url.isValid() || (url.scheme() != QLatin1String("http") && !https) || url.host().isEmpty())
        throw DataError(RemoteFailureText(RemoteFailure::BadAddress, m_name, baseUrl,
                                          QStringLiteral("%1: invalid server address \"%2\"").arg(m_name, baseUrl)));
    std::unique_ptr<httplib::Client> client;
    if (https) {
        if (!caFile.isEmpty() && !QFileInfo(caFile).isReadable())
            throw DataError(RemoteFailureText(RemoteFailure::CaFile, m_name, baseUrl,
                                              QStringLiteral("%1: cannot read the CA file %2").arg(m_name, caFile)));
        const QString host = url.host().contains(QLatin1Char(':')) ? QLatin1Char('[') + url.host() + QLatin1Char(']') : url.host();
        client = std::make_unique<httplib::Client>(QStringLiteral("https://%1:%2").arg(host).arg(url.port(443)).toStdString());
        // The peer must prove it is the server named in the address; there is no way around it.
        client->enable_server_certificate_verification(true);
        if (!caFile.isEmpty())
            client->set_ca_cert_path(QFile::encodeName(caFile).toStdString());
    } else {
        client = std::make_unique<httplib::Client>(url.host().toStdString(), url.port(80));
    }
    client->set_tcp_nodelay(true);
    // A stop that comes while the request is still connecting finds no socket to shut: the new
    // one is shut here. Runs under the client's own lock, so it takes none of ours.
    client->set_socket_options([impl = m_impl.get()](socket_t fd) {
        const std::atomic<bool> *cancel = impl->cancel.load();
        if (cancel && cancel->load())
            ::shutdown(fd, SHUT_RDWR);
    });
    client->set_keep_alive(true);
    client->set_connection_timeout(5, 0);
    // The read deadline is set per request, by what it does (deadlineOf).
    client->set_write_timeout(m_settings.readSeconds, 0);
    if (m_settings.token.isEmpty()) {
        QString refusal;
        m_settings.token = IntegrationServerToken(&refusal);
        // Without it every request would only get "missing or wrong access token".
        if (m_settings.token.isEmpty() && !refusal.isEmpty())
            throw DataError(refusal);
    }
    if (!m_settings.token.isEmpty())
        client->set_bearer_token_auth(m_settings.token.toStdString());
    QString prefix = url.path();
    while (prefix.endsWith(QLatin1Char('/')))
        prefix.chop(1);
    m_impl->prefix = prefix;
    std::lock_guard<std::mutex> g(m_impl->lock);
    m_impl->client = std::move(client);
}

void RemoteConnection::close()
{
    std::unique_ptr<httplib::Client> gone;
    {
        std::lock_guard<std::mutex> g(m_impl->lock);
        gone = std::move(m_impl->client);
    }
}

void RemoteConnection::stopRunning()
{
    std::lock_guard<std::mutex> g(m_impl->lock);
    if (m_impl->client)
        m_impl->client->stop();
}

namespace {
// How long a request may wait for its answer, by what it does.
int deadlineOf(const RemoteSettings &s, const QString &verb)
{
    return verb == QLatin1String("execute") ? s.writeSeconds : s.readSeconds;
}

// A read that failed once its whole deadline had passed ran out of time: the server did not close anything.
bool ranOutOfTime(httplib::Error error, qint64 elapsedMs, int seconds)
{
    return (error == httplib::Error::Read || error == httplib::Error::Write || error == httplib::Error::SSLConnection)
           && elapsedMs >= qint64(seconds) * 1000 - 250;
}

// A request that got no usable answer, in the user's words.
[[noreturn]] void throwTransportFailure(httplib::Error error, httplib::Client &client, const QString &provider,
                                        const QString &baseUrl, const QString &caFile)
{
    QString reason = QString::fromStdString(httplib::to_string(error));
    int kind = RemoteFailure::NoAnswer;
    if (error == httplib::Error::SSLServerVerification) {
        kind = RemoteFailure::Certificate;
        const long verify = client.get_openssl_verify_result();
        reason = verify != X509_V_OK ? QString::fromLatin1(X509_verify_cert_error_string(verify))
                                     : QStringLiteral("the certificate is not issued for %1").arg(QUrl(baseUrl).host());
    } else if (error == httplib::Error::SSLConnection) {
        // A server that closes the connection at once (over its connection cap, or stopping) ends
        // the handshake early without a word; one that speaks something else answers garbage. The
        // first error queued is the handshake's (the last, the closing of the half-made session).
        const unsigned long why = ERR_peek_error();
        const int sslReason = ERR_GET_LIB(why) == ERR_LIB_SSL ? ERR_GET_REASON(why) : 0;
        if (why == 0 || sslReason == SSL_R_UNEXPECTED_EOF_WHILE_READING || sslReason == SSL_R_SHUTDOWN_WHILE_IN_INIT) {
            kind = RemoteFailure::Dropped;
            reason = QStringLiteral("the connection was closed during the TLS handshake");
        } else {
            kind = RemoteFailure::SecureConnection;
            reason = QStringLiteral("TLS handshake failed");
        }
    } else if (error == httplib::Error::Write || error == httplib::Error::Read) {
        kind = RemoteFailure::Dropped;
        reason = QStringLiteral("the connection was closed before the answer came: %1").arg(reason);
    } else if (error == httplib::Error::SSLLoadingCerts) {
        kind = RemoteFailure::CaFile;
        reason = QStringLiteral("cannot load the certificate authorities from %1")
                     .arg(caFile.isEmpty() ? QStringLiteral("the system store") : caFile);
    }
    ERR_clear_error();
    throw DataError(RemoteFailureText(kind, provider, baseUrl,
                                      QStringLiteral("Cannot reach the integration server at %1 (%2)").arg(baseUrl, reason)));
}

// The request failed without an answer: the connection is dropped (it cannot carry another) and the
// failure told in the user's words.
[[noreturn]] void failAndClose(RemoteConnection &connection, httplib::Client &client, httplib::Error error,
                               const QString &provider, const QString &verb, qint64 elapsedMs)
{
    try {
        const int seconds = deadlineOf(connection.settings(), verb);
        if (ranOutOfTime(error, elapsedMs, seconds)) {
            ERR_clear_error();
            throw DataError(RemoteTimeoutText(connection.baseUrl(), seconds, verb == QLatin1String("execute"),
                                              QStringLiteral("%1: no answer from %2 within %3 s")
                                                  .arg(provider, connection.baseUrl())
                                                  .arg(seconds)));
        }
        throwTransportFailure(error, client, provider, connection.baseUrl(), connection.caFile());
    } catch (...) {
        connection.close();
        throw;
    }
}

std::string providerPath(const QString &prefix, const QString &provider, const QString &verb)
{
    return (prefix + QStringLiteral("/providers/") + QString::fromLatin1(QUrl::toPercentEncoding(provider)) + QLatin1Char('/')
            + verb)
        .toStdString();
}

// An answer other than 200, with the server's own words from its JSON body. A 503 that says when to
// come back is the server's own state (full, stopping), not its databases'.
void checkStatus(int status, bool retryLater, const QByteArray &answer, const QString &provider, const QString &baseUrl)
{
    if (status == 409)
        throw DataError(QStringLiteral("%1: outro usuário alterou o mesmo registro ao mesmo tempo, e esta alteração "
                                       "não foi gravada. Abra os dados de novo e repita a alteração.").arg(provider));
    if (status != 200) {
        QString message = QJsonDocument::fromJson(answer).object().value(QLatin1String("error")).toString();
        if (message.isEmpty())
            message = QStringLiteral("HTTP %1").arg(status);
        const int kind = status == 503 && retryLater ? int(RemoteFailure::Busy) : status;
        throw DataError(RemoteFailureText(kind, provider, baseUrl, QStringLiteral("%1: %2").arg(provider, message)));
    }
}
}

QByteArray RemoteConnection::post(const QString &provider, const QString &verb, const QByteArray &body)
{
    open();
    ERR_clear_error(); // what a failure leaves there is this request's
    m_impl->client->set_read_timeout(deadlineOf(m_settings, verb), 0);
    QElapsedTimer clock;
    clock.start();
    auto res = m_impl->client->Post(providerPath(m_impl->prefix, provider, verb), body.constData(), size_t(body.size()),
                                    "application/json");
    if (!res)
        failAndClose(*this, *m_impl->client, res.error(), provider, verb, clock.elapsed());
    const QByteArray answer(res->body.data(), qsizetype(res->body.size()));
    checkStatus(res->status, res->has_header("Retry-After"), answer, provider, m_settings.baseUrl);
    return answer;
}

void RemoteConnection::postStreaming(const QString &provider, const QString &verb, const QByteArray &body,
                                     const std::atomic<bool> *cancel,
                                     const std::function<bool(const char *, size_t)> &receive)
{
    open();
    httplib::Request req;
    req.method = "POST";
    req.path = providerPath(m_impl->prefix, provider, verb);
    req.body.assign(body.constData(), size_t(body.size()));
    req.set_header("Content-Type", "application/json");
    int status = 0;
    std::string refusal; // an error answer's body, read whole
    bool stopped = false;
    bool retryLater = false;
    req.response_handler = [&](const httplib::Response &r) {
        status = r.status;
        retryLater = r.has_header("Retry-After");
        return true;
    };
    req.content_receiver = [&](const char *data, size_t size, uint64_t, uint64_t) {
        if (status != 200) {
            if (refusal.size() < (1u << 20))
                refusal.append(data, size);
            return true;
        }
        if (!receive(data, size)) {
            stopped = true;
            return false;
        }
        return true;
    };
    m_impl->cancel = cancel;
    ERR_clear_error();
    httplib::Response res;
    httplib::Error error = httplib::Error::Success;
    m_impl->client->set_read_timeout(deadlineOf(m_settings, verb), 0);
    QElapsedTimer clock;
    clock.start();
    const bool ok = !(cancel && *cancel) && m_impl->client->send(req, res, error);
    m_impl->cancel = nullptr;
    if (stopped || (cancel && *cancel)) {
        close(); // the rest of the answer is not read: the connection cannot carry another
        return;
    }
    if (!ok)
        failAndClose(*this, *m_impl->client, error, provider, verb, clock.elapsed());
    checkStatus(res.status, retryLater, QByteArray(refusal.data(), qsizetype(refusal.size())), provider, m_settings.baseUrl);
}
