/*
 * Talks to the integration server over HTTP or HTTPS: statements go out as JSON, and lists come
 * back as JSON decoded while it arrives. RemoteConnection keeps one client, made by open() on
 * first use and dropped when settings change, a request gets no answer or a stream is cut short.
 * RemoteProvider::open() reads a whole answer with post(), while RemoteListReader feeds the chunks
 * of postStreaming() to the same RemoteAnswerReader and passes batches to its sink. Failures
 * become DataError with a Portuguese text and a technical detail. stopRunning() is the call meant
 * for another thread; Impl::lock keeps the client alive for it.
 */
#include "data/remoteprovider.h"
#include "app/wiretypes.h"
#include "data/backgroundfetch.h"
#include "data/localprovider.h"
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QUrl>
#include <charconv>
#include <csignal>
#include <cstring>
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
    // Path part of the base address without its trailing slash, put in front of each request path;
    // empty when the address has none.
    QString prefix;
    // The cancel flag of the running postStreaming: a socket opened after it is set is shut at once.
    std::atomic<const std::atomic<bool> *> cancel{nullptr};
};

RemoteConnection::RemoteConnection(const QString &name, const RemoteSettings &settings)
    : m_name(name), m_settings(settings), m_impl(std::make_unique<Impl>())
{
}
// Defaulted at a point where Impl is complete, which unique_ptr needs to delete it.
RemoteConnection::~RemoteConnection() = default;

QString RemoteFailureText(int status, const QString &provider, const QString &baseUrl, const QString &technical)
{
    // What the user can do comes first; the server's own words (in English) stay below for support.
    const QString retry = QStringLiteral(" Tente de novo; se o erro se repetir, avise o suporte e informe o detalhe abaixo.");
    QString text;
    // RemoteFailure kinds and HTTP status codes share this switch, so a new kind needs a number
    // that is no HTTP status. A status with no case of its own gets the general text of the
    // default branch.
    switch (status) {
    case RemoteFailure::BadAddress:
        text = QStringLiteral("O endereço do servidor de integração (\"%1\") não é válido. Corrija o endereço e a porta do "
                              "servidor na configuração do programa.").arg(baseUrl);
        break;
    case RemoteFailure::Certificate:
        text = QStringLiteral("O servidor de integração em %1 apresentou um certificado que não pôde ser confirmado, e a "
                              "conexão foi recusada para proteger os dados. Confira se o endereço do servidor está certo e se "
                              "o arquivo de certificados da configuração (CASERVERSP) é o da empresa; se estiverem certos, "
                              "avise o suporte e informe o detalhe abaixo.").arg(baseUrl);
        break;
    case RemoteFailure::SecureConnection:
        text = QStringLiteral("Não foi possível abrir uma conexão segura (HTTPS) com o servidor de integração em %1. Confira "
                              "se o servidor usa HTTPS nesse endereço e porta; se não usar, corrija a configuração do "
                              "programa ou avise o suporte.").arg(baseUrl);
        break;
    case RemoteFailure::CaFile:
        text = QStringLiteral("O arquivo de certificados do servidor de integração não pôde ser lido. Corrija o caminho na "
                              "chave CASERVERSP da configuração do programa ou avise o suporte.");
        break;
    case 426:
        text = QStringLiteral("O servidor de integração em %1 só aceita conexões seguras (HTTPS). Ative a conexão segura "
                              "na configuração do programa (HTTPSSERVERSP=S, ou um endereço https:// em WEBSERVICE).").arg(baseUrl);
        break;
    case RemoteFailure::Dropped:
        text = QStringLiteral("O servidor de integração em %1 fechou a conexão antes de responder. Isso acontece quando este "
                              "computador já tem conexões demais abertas com o servidor, ou quando o servidor está sendo "
                              "reiniciado. Feche as janelas e tarefas do programa que não estiver usando e tente de novo em "
                              "instantes; se continuar, avise o suporte e informe o detalhe abaixo.").arg(baseUrl);
        break;
    case RemoteFailure::Busy:
        text = QStringLiteral("O servidor de integração em %1 está ocupado ou sendo reiniciado e não aceitou o pedido agora. "
                              "Tente de novo em alguns segundos; se continuar, avise o suporte e informe o detalhe abaixo.")
                   .arg(baseUrl);
        break;
    case 429:
        text = QStringLiteral("O servidor de integração em %1 recusou a conexão: este computador já tem conexões demais abertas "
                              "com ele. Feche as janelas e tarefas do programa que não estiver usando e tente de novo; se "
                              "continuar, avise o suporte para conferir o limite de conexões por computador do servidor.")
                   .arg(baseUrl);
        break;
    case RemoteFailure::NoAnswer:
        text = QStringLiteral("Não foi possível falar com o servidor de integração em %1. Verifique se o servidor está "
                              "ligado e se este computador está na rede, e tente de novo.").arg(baseUrl);
        break;
    case RemoteFailure::Unreadable:
        text = QStringLiteral("O servidor de integração enviou uma resposta que não pôde ser lida.") + retry;
        break;
    case 401:
        text = QStringLiteral("O servidor de integração recusou o acesso deste computador: o token de acesso falta ou está "
                              "errado. Peça ao suporte para conferir o token do servidor de integração neste computador.");
        break;
    case 403:
        text = QStringLiteral("O serviço %1 do servidor de integração não permite esta operação.").arg(provider) + retry;
        break;
    case 404:
        // The two-value arg() fills both places in one pass, so a percent sign within the address
        // is not taken for a place mark.
        text = QStringLiteral("O servidor de integração em %1 não oferece o serviço %2. Confira o endereço e a porta do "
                              "servidor na configuração do programa; se estiverem certos, avise o suporte.").arg(baseUrl, provider);
        break;
    case 413:
    case 431:
        text = QStringLiteral("O pedido é grande demais para o servidor de integração. Escolha menos itens ou uma pesquisa "
                              "menor e tente de novo.");
        break;
    case 503:
        text = QStringLiteral("O servidor de integração está sem acesso ao banco de dados no momento. Tente de novo em "
                              "alguns minutos; se continuar, avise o suporte e informe o detalhe abaixo.");
        break;
    case 504:
        text = QStringLiteral("O servidor de integração demorou demais e cancelou a operação. Tente uma pesquisa menor; "
                              "se continuar, avise o suporte e informe o detalhe abaixo.");
        break;
    default:
        text = QStringLiteral("O servidor de integração não conseguiu atender o pedido do serviço %1.").arg(provider) + retry;
    }
    return text + QStringLiteral("\n\nDetalhe técnico: ") + technical;
}

// Compares before storing: equal settings leave the open client alone, while a changed address,
// token or CA file drops it and the next request makes a new one. An empty token counts as a
// change once open() has filled one in from the environment.
void RemoteConnection::setSettings(const RemoteSettings &settings)
{
    // A kept-alive connection was made from the old ones.
    if (settings.baseUrl != m_settings.baseUrl || settings.token != m_settings.token || settings.caFile != m_settings.caFile)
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
    // Opened first so that beforeConnect and the token lookup have settled m_settings. The new
    // connection starts from the same address and token, with a client of its own made on its
    // first request.
    open();
    return std::make_unique<RemoteConnection>(name, m_settings);
}

// True once a client is built, which does not prove a live socket: httplib connects when a request
// is sent.
bool RemoteConnection::connected() const { return m_impl->client != nullptr; }

// Writing to a socket the server has closed raises SIGPIPE, which by default ends the process.
// Ignored, the write returns an error that can be reported. The setting holds for the whole
// process.
void IgnoreBrokenPipes() { std::signal(SIGPIPE, SIG_IGN); }

// Builds the client on first use; later calls return at once. The setup works on a local client
// that is published under the lock at the end, so a throw on the way leaves the connection closed
// and stopRunning() never meets a half-made one.
void RemoteConnection::open()
{
    if (m_impl->client)
        return;
    IgnoreBrokenPipes();
    // The hook gets the connection itself and can change its settings, so address and CA file are
    // read only after it has run.
    if (beforeConnect)
        beforeConnect(*this);
    const QString &baseUrl = m_settings.baseUrl;
    const QString &caFile = m_settings.caFile;
    const QUrl url(baseUrl);
    const bool https = url.scheme() == QLatin1String("https");
    // QUrl accepts more than can be used here: in "server:8080" it takes the word server for the
    // scheme, and this test refuses the address.
    if (!url.isValid() || (url.scheme() != QLatin1String("http") && !https) || url.host().isEmpty())
        throw DataError(RemoteFailureText(RemoteFailure::BadAddress, m_name, baseUrl,
                                          QStringLiteral("%1: invalid server address \"%2\"").arg(m_name, baseUrl)));
    std::unique_ptr<httplib::Client> client;
    if (https) {
        if (!caFile.isEmpty() && !QFileInfo(caFile).isReadable())
            throw DataError(RemoteFailureText(RemoteFailure::CaFile, m_name, baseUrl,
                                              QStringLiteral("%1: cannot read the CA file %2").arg(m_name, caFile)));
        // QUrl gives an IPv6 host without brackets, but next to a port it needs them: ::1 becomes
        // [::1], so the port's colon can be told from the host's.
        const QString host = url.host().contains(QLatin1Char(':')) ? QLatin1Char('[') + url.host() + QLatin1Char(']') : url.host();
        client = std::make_unique<httplib::Client>(QStringLiteral("https://%1:%2").arg(host).arg(url.port(443)).toStdString());
        // The peer must prove it is the server named in the address; there is no way around it.
        client->enable_server_certificate_verification(true);
        if (!caFile.isEmpty())
            client->set_ca_cert_path(QFile::encodeName(caFile).toStdString());
    } else {
        // Host and port are passed separately here, so an IPv6 host needs no brackets.
        client = std::make_unique<httplib::Client>(url.host().toStdString(), url.port(80));
    }
    client->set_tcp_nodelay(true);
    // A stop that comes while the request is still connecting finds no socket to shut: the new
    // one is shut here. Runs under the client's own lock, so it takes none of ours.
    client->set_socket_options([impl = m_impl.get()](socket_t fd) {
        // impl->cancel points at the caller's flag only while postStreaming() is sending and is
        // null otherwise, so sockets opened for post() are left alone.
        const std::atomic<bool> *cancel = impl->cancel.load();
        if (cancel && cancel->load())
            ::shutdown(fd, SHUT_RDWR);
    });
    client->set_keep_alive(true);
    // The values are seconds and microseconds: 5 s to connect, 60 s for a blocked write, and 300 s
    // of silence while reading, which gives a slow query time to produce its first bytes.
    client->set_connection_timeout(5, 0);
    client->set_read_timeout(300, 0);
    client->set_write_timeout(60, 0);
    // A token from the settings wins. One found in the environment is stored in m_settings, so
    // copies of the settings carry it. With no token and no refusal the client goes on without
    // one.
    if (m_settings.token.isEmpty()) {
        QString refusal;
        m_settings.token = IntegrationServerToken(&refusal);
        // Without it every request would only get "missing or wrong access token".
        if (m_settings.token.isEmpty() && !refusal.isEmpty())
            throw DataError(refusal);
    }
    if (!m_settings.token.isEmpty())
        client->set_bearer_token_auth(m_settings.token.toStdString());
    // A path of /api/ is kept as /api and a lone slash becomes empty, since providerPath() adds
    // its own leading slash.
    QString prefix = url.path();
    while (prefix.endsWith(QLatin1Char('/')))
        prefix.chop(1);
    m_impl->prefix = prefix;
    std::lock_guard<std::mutex> g(m_impl->lock);
    m_impl->client = std::move(client);
}

void RemoteConnection::close()
{
    // Taken out under the lock but destroyed when the function ends, after the lock is released,
    // so stopRunning() is not held up by the client's teardown.
    std::unique_ptr<httplib::Client> gone;
    {
        std::lock_guard<std::mutex> g(m_impl->lock);
        gone = std::move(m_impl->client);
    }
}

void RemoteConnection::stopRunning()
{
    // The lock keeps close() from taking the client away while stop() runs on it. Requests are
    // sent without holding it, so a stop gets through while one is running.
    std::lock_guard<std::mutex> g(m_impl->lock);
    if (m_impl->client)
        m_impl->client->stop();
}

namespace {
// A request that got no usable answer, in the user's words.
[[noreturn]] void throwTransportFailure(httplib::Error error, httplib::Client &client, const QString &provider,
                                        const QString &baseUrl, const QString &caFile)
{
    QString reason = QString::fromStdString(httplib::to_string(error));
    int kind = RemoteFailure::NoAnswer;
    if (error == httplib::Error::SSLServerVerification) {
        kind = RemoteFailure::Certificate;
        // When the verify result is X509_V_OK the certificate chain itself was accepted, so what
        // failed is the match between certificate and host name.
        const long verify = client.get_openssl_verify_result();
        reason = verify != X509_V_OK ? QString::fromLatin1(X509_verify_cert_error_string(verify))
                                     : QStringLiteral("the certificate is not issued for %1").arg(QUrl(baseUrl).host());
    } else if (error == httplib::Error::SSLConnection) {
        // A server that closes the connection at once (over its connection cap, or stopping) ends
        // the handshake early without a word; one that speaks something else answers garbage. The
        // first error queued is the handshake's (the last, the closing of the half-made session).
        const unsigned long why = ERR_peek_error();
        // OpenSSL numbers its reasons separately for each library, so the number is compared only
        // when the error comes from the SSL library.
        const int sslReason = ERR_GET_LIB(why) == ERR_LIB_SSL ? ERR_GET_REASON(why) : 0;
        // An empty queue or an early end means the peer closed in the middle of the handshake and
        // is told as Dropped. Other errors become SecureConnection, whose text asks whether the
        // server uses HTTPS at that address and port.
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
    // OpenSSL's error queue belongs to the thread and outlives the request, so it is emptied here;
    // otherwise a later failure could read this one's entries.
    ERR_clear_error();
    throw DataError(RemoteFailureText(kind, provider, baseUrl,
                                      QStringLiteral("Cannot reach the integration server at %1 (%2)").arg(baseUrl, reason)));
}

// The request failed without an answer: the connection is dropped (it cannot carry another) and the
// failure told in the user's words.
[[noreturn]] void failAndClose(RemoteConnection &connection, httplib::Client &client, httplib::Error error,
                               const QString &provider)
{
    // The text is built first because it reads the client's verify result, and close() destroys
    // that client. The same exception then goes on to the caller.
    try {
        throwTransportFailure(error, client, provider, connection.baseUrl(), connection.caFile());
    } catch (...) {
        connection.close();
        throw;
    }
}

// Encodes the provider name so that a slash or blank in it cannot change the path: prefix /api,
// provider A B and verb open give /api/providers/A%20B/open.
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
    // A conflict has its own text, since the user has to read the data again and repeat the
    // change; the advice in RemoteFailureText() would not help.
    if (status == 409)
        throw DataError(QStringLiteral("%1: outro usuário alterou o mesmo registro ao mesmo tempo, e esta alteração "
                                       "não foi gravada. Abra os dados de novo e repita a alteração.").arg(provider));
    if (status != 200) {
        // A body that is not JSON, or has no error text, yields an empty string here, and the
        // detail falls back to HTTP and the status number.
        QString message = QJsonDocument::fromJson(answer).object().value(QLatin1String("error")).toString();
        if (message.isEmpty())
            message = QStringLiteral("HTTP %1").arg(status);
        const int kind = status == 503 && retryLater ? int(RemoteFailure::Busy) : status;
        throw DataError(RemoteFailureText(kind, provider, baseUrl, QStringLiteral("%1: %2").arg(provider, message)));
    }
}
}

// Sends one request and returns its whole body, but only for status 200; other outcomes leave as
// DataError. A request without an answer also drops the client, while an error status keeps it for
// the next request.
QByteArray RemoteConnection::post(const QString &provider, const QString &verb, const QByteArray &body)
{
    open();
    ERR_clear_error(); // what a failure leaves there is this request's
    auto res = m_impl->client->Post(providerPath(m_impl->prefix, provider, verb), body.constData(), size_t(body.size()),
                                    "application/json");
    if (!res)
        failAndClose(*this, *m_impl->client, res.error(), provider);
    const QByteArray answer(res->body.data(), qsizetype(res->body.size()));
    checkStatus(res->status, res->has_header("Retry-After"), answer, provider, m_settings.baseUrl);
    return answer;
}

// Sends one request and passes the body of a 200 answer to receive() chunk by chunk. A null cancel
// means there is no flag to watch. When receive() returns false or the flag is set, the method
// returns normally, so the caller must check for itself whether it got the whole answer.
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
    // httplib calls this once the headers are in and before the body, so the receiver below knows
    // whether it is getting rows or an error text.
    req.response_handler = [&](const httplib::Response &r) {
        status = r.status;
        retryLater = r.has_header("Retry-After");
        return true;
    };
    req.content_receiver = [&](const char *data, size_t size, uint64_t, uint64_t) {
        if (status != 200) {
            // Keeps about 1 MiB of an error body and lets the rest pass, because reading to the
            // end leaves the connection usable. The size is tested before the append, so the last
            // chunk kept may go past the limit.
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
    // Set before send() so that the socket options callback sees it, and cleared right after,
    // because the flag belongs to the caller and may be gone once this call returns.
    m_impl->cancel = cancel;
    ERR_clear_error();
    httplib::Response res;
    httplib::Error error = httplib::Error::Success;
    // With the flag already set nothing is sent, and the next test treats it like a cancel in
    // mid-answer.
    const bool ok = !(cancel && *cancel) && m_impl->client->send(req, res, error);
    m_impl->cancel = nullptr;
    // Tested before ok, since a stopped request also comes back as failed and would otherwise be
    // shown to the user as an error.
    if (stopped || (cancel && *cancel)) {
        close(); // the rest of the answer is not read: the connection cannot carry another
        return;
    }
    if (!ok)
        failAndClose(*this, *m_impl->client, error, provider);
    checkStatus(res.status, retryLater, QByteArray(refusal.data(), qsizetype(refusal.size())), provider, m_settings.baseUrl);
}

namespace {
// Makes an object with one entry per parameter name, holding the wire type and the value. A null
// or invalid value sends the null type and no value; a repeated name keeps the last one.
QJsonObject paramsJson(const Params &params)
{
    QJsonObject out;
    for (const auto &item : params.items()) {
        const QVariant &v = item.second;
        QJsonObject p;
        if (!v.isValid() || v.isNull()) {
            p[QLatin1String("type")] = QLatin1String(WireNullType);
        } else {
            switch (v.typeId()) {
            case QMetaType::Int:
            case QMetaType::Short:
            case QMetaType::UInt:
                p[QLatin1String("type")] = QLatin1String(WireTypeName(WireType::Integer));
                p[QLatin1String("value")] = v.toInt();
                break;
            case QMetaType::LongLong:
            case QMetaType::ULongLong:
                p[QLatin1String("type")] = QLatin1String(WireTypeName(WireType::BigInt));
                // Sent as a string, because a JSON number read as a double loses digits above 2 to
                // the 53rd: 9007199254740993 would turn into 9007199254740992. cellValue() accepts
                // big integers as strings too.
                p[QLatin1String("value")] = QString::number(v.toLongLong());
                break;
            case QMetaType::Double:
            case QMetaType::Float:
                p[QLatin1String("type")] = QLatin1String(WireTypeName(WireType::Double));
                p[QLatin1String("value")] = v.toDouble();
                break;
            case QMetaType::Bool:
                p[QLatin1String("type")] = QLatin1String(WireTypeName(WireType::Boolean));
                p[QLatin1String("value")] = v.toBool();
                break;
            case QMetaType::QDate:
                p[QLatin1String("type")] = QLatin1String(WireTypeName(WireType::Date));
                p[QLatin1String("value")] = v.toDate().toString(Qt::ISODate);
                break;
            case QMetaType::QDateTime:
                p[QLatin1String("type")] = QLatin1String(WireTypeName(WireType::Timestamp));
                p[QLatin1String("value")] = v.toDateTime().toString(Qt::ISODateWithMs);
                break;
            // A type without a case of its own goes as whatever text QVariant makes of it.
            default:
                p[QLatin1String("type")] = QLatin1String(WireTypeName(WireType::Text));
                p[QLatin1String("value")] = v.toString();
            }
        }
        out[item.first] = p;
    }
    return out;
}

// Builds the body shared by the open and execute requests: the statement under sql and the typed
// values under params.
QByteArray requestBody(const QString &sql, const Params &params)
{
    QJsonObject body;
    body[QLatin1String("sql")] = sql;
    body[QLatin1String("params")] = paramsJson(params);
    return QJsonDocument(body).toJson(QJsonDocument::Compact);
}

[[noreturn]] void throwUnreadable(const QString &provider)
{
    throw DataError(RemoteFailureText(RemoteFailure::Unreadable, provider, QString(),
                                      QStringLiteral("%1: the integration server sent an unreadable answer").arg(provider)));
}

// Serves short answers read in one piece, as execute() gets them; lists go through
// RemoteAnswerReader. Bad JSON and a top level other than an object both end in the same
// DataError.
QJsonObject parseAnswer(const QByteArray &answer, const QString &provider)
{
    QJsonParseError err{};
    const QJsonDocument doc = QJsonDocument::fromJson(answer, &err);
    if (err.error != QJsonParseError::NoError || !doc.isObject())
        throwUnreadable(provider);
    return doc.object();
}

// Turns one JSON cell into the value for a column of type t. Null gives an invalid QVariant, which
// keeps it apart from an empty string or 0.
QVariant cellValue(FieldType t, const QJsonValue &v)
{
    if (v.isNull() || v.isUndefined())
        return QVariant();
    switch (t) {
    case FieldType::Integer:
    case FieldType::Boolean:
        return v.isBool() ? QVariant(v.toBool() ? 1 : 0) : QVariant(v.toInt());
    case FieldType::BigInt:
        // The string form keeps all 64 bits; a plain number passes through a double and is sure to
        // be exact only up to 2 to the 53rd.
        return v.isString() ? QVariant(v.toString().toLongLong()) : QVariant(qint64(v.toDouble()));
    case FieldType::Float:
    case FieldType::Double:
    case FieldType::Numeric:
        return v.isString() ? QVariant(v.toString().toDouble()) : QVariant(v.toDouble());
    case FieldType::Date:
        // Only the first ten characters count, so a time that follows the yyyy-MM-dd part is
        // ignored.
        return QDate::fromString(v.toString().left(10), Qt::ISODate);
    case FieldType::Timestamp:
        return QDateTime::fromString(v.toString(), Qt::ISODateWithMs);
    case FieldType::Time:
        return QTime::fromString(v.toString(), Qt::ISODateWithMs);
    case FieldType::Blob:
        return QByteArray::fromBase64(v.toString().toLatin1());
    default:
        return v.toString();
    }
}
}

namespace {
// The answer's field list: the result's own definitions (`source`) and where each column lands in
// `out` (`target`, -1 for none). Sets out.fields unless they are fixed, and readies out.rows.
void takeFields(const QJsonArray &fields, ResultTable &out, FieldDefs &source, std::vector<int> &target)
{
    source.clear();
    for (const QJsonValue &fv : fields) {
        const QJsonObject f = fv.toObject();
        FieldDef d;
        d.name = f.value(QLatin1String("name")).toString().toUpper();
        // An unknown type name is read as text and not refused; a missing size or scale becomes 0.
        if (!fieldTypeFromName(f.value(QLatin1String("type")).toString(), &d.type))
            d.type = FieldType::String;
        d.size = f.value(QLatin1String("size")).toInt();
        d.scale = f.value(QLatin1String("scale")).toInt();
        source << d;
    }
    target.assign(size_t(source.size()), -1);
    if (out.fields.isEmpty()) {
        out.fields = source;
        for (int i = 0; i < source.size(); ++i)
            target[size_t(i)] = i;
    } else {
        // With fixed fields the order of the answer does not matter: fixed NAME, ID against an
        // answer of ID, NAME, X gives targets 1, 0, -1, and takeRow() drops the X cells.
        for (int i = 0; i < source.size(); ++i)
            for (int j = 0; j < out.fields.size(); ++j)
                if (out.fields[j].name.compare(source[i].name, Qt::CaseInsensitive) == 0) {
                    target[size_t(i)] = j;
                    break;
                }
    }
    // Comes last, because the row layout is made from the final field list.
    out.rows.reset(out.fields);
}

bool isBlank(char c) { return c == ' ' || c == '\n' || c == '\r' || c == '\t'; }

// Checks one UTF-8 sequence at p (its lead byte >= 0x80); returns its length, 0 when malformed.
int utf8Length(const unsigned char *p, const unsigned char *end)
{
    const unsigned char c = *p;
    int n;
    // Limits for the second byte only, narrowed after four lead bytes: E0 and F0 to shut out
    // overlong forms, ED to shut out surrogates, and F4 to stay within U+10FFFF. C0 and C1 match
    // no branch, as they could only begin overlong forms of ASCII.
    unsigned char lo = 0x80, hi = 0xBF;
    if (c >= 0xC2 && c <= 0xDF)
        n = 2;
    else if (c >= 0xE0 && c <= 0xEF) {
        n = 3;
        if (c == 0xE0)
            lo = 0xA0;
        else if (c == 0xED)
            hi = 0x9F;
    } else if (c >= 0xF0 && c <= 0xF4) {
        n = 4;
        if (c == 0xF0)
            lo = 0x90;
        else if (c == 0xF4)
            hi = 0x8F;
    } else
        return 0;
    // The length is tested first, so p[1] is read only when the whole sequence is there.
    if (end - p < n || p[1] < lo || p[1] > hi)
        return 0;
    for (int i = 2; i < n; ++i)
        if (p[i] < 0x80 || p[i] > 0xBF)
            return 0;
    return n;
}

// Each trailing byte carries six bits and the lead byte the rest: U+20AC becomes E2 82 AC. No
// surrogates arrive here, as readString() has paired or replaced them.
void appendUtf8(std::string &out, char32_t cp)
{
    if (cp < 0x80) {
        out += char(cp);
    } else if (cp < 0x800) {
        out += char(0xC0 | (cp >> 6));
        out += char(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += char(0xE0 | (cp >> 12));
        out += char(0x80 | ((cp >> 6) & 0x3F));
        out += char(0x80 | (cp & 0x3F));
    } else {
        out += char(0xF0 | (cp >> 18));
        out += char(0x80 | ((cp >> 12) & 0x3F));
        out += char(0x80 | ((cp >> 6) & 0x3F));
        out += char(0x80 | (cp & 0x3F));
    }
}

// Reads exactly four hex digits: 20AC gives 0x20AC. p is passed by value, so the caller steps over
// the digits itself, and after false the number in v is not to be used.
bool hex4(const char *p, const char *end, char32_t *v)
{
    if (end - p < 4)
        return false;
    *v = 0;
    for (int i = 0; i < 4; ++i) {
        const char c = p[i];
        int d;
        if (c >= '0' && c <= '9')
            d = c - '0';
        else if (c >= 'a' && c <= 'f')
            d = c - 'a' + 10;
        else if (c >= 'A' && c <= 'F')
            d = c - 'A' + 10;
        else
            return false;
        *v = *v * 16 + char32_t(d);
    }
    return true;
}

// A complete JSON string at p (on its opening quote); p ends after the closing quote.
bool readString(const char *&p, const char *end, QString *out)
{
    // Works in two passes: the first finds the closing quote and checks the bytes, the second
    // decodes escapes and runs only when there are some. After a failure p may stand anywhere in
    // the string, so the caller has to give up the answer.
    ++p;
    const char *start = p;
    bool plain = true;
    while (p < end && *p != '"') {
        const unsigned char c = static_cast<unsigned char>(*p);
        if (c < 0x20)
            return false;
        if (c == '\\') {
            plain = false;
            // Steps over the escaped character too, so an escaped quote does not end the string.
            // This can carry p past the end, which the test after the loop catches; the second
            // pass decides whether the escape is a valid one.
            p += 2;
        } else if (c >= 0x80) {
            const int n = utf8Length(reinterpret_cast<const unsigned char *>(p), reinterpret_cast<const unsigned char *>(end));
            if (!n)
                return false;
            p += n;
        } else {
            ++p;
        }
    }
    if (p >= end)
        return false;
    if (plain) {
        *out = QString::fromUtf8(start, p - start);
        ++p;
        return true;
    }
    std::string text;
    text.reserve(size_t(p - start));
    for (const char *q = start; q < p;) {
        if (*q != '\\') {
            text += *q++;
            continue;
        }
        ++q;
        switch (*q++) {
        case '"': text += '"'; break;
        case '\\': text += '\\'; break;
        case '/': text += '/'; break;
        case 'b': text += '\b'; break;
        case 'f': text += '\f'; break;
        case 'n': text += '\n'; break;
        case 'r': text += '\r'; break;
        case 't': text += '\t'; break;
        case 'u': {
            char32_t cp;
            // The limit is p, the closing quote, so digits are not taken from beyond the string.
            if (!hex4(q, p, &cp))
                return false;
            q += 4;
            if (cp >= 0xD800 && cp <= 0xDBFF) {
                char32_t low;
                if (p - q >= 6 && q[0] == '\\' && q[1] == 'u' && hex4(q + 2, p, &low) && low >= 0xDC00 && low <= 0xDFFF) {
                    // For example, D83D followed by DE00 gives 0x10000 + (0x3D << 10) + 0x200 =
                    // 0x1F600.
                    cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
                    q += 6;
                } else {
                    // A high half without its low half becomes the replacement character, and q
                    // stays where it is so that what follows is read on its own.
                    cp = 0xFFFD;
                }
            } else if (cp >= 0xDC00 && cp <= 0xDFFF) {
                cp = 0xFFFD;
            }
            appendUtf8(text, cp);
            break;
        }
        default:
            return false;
        }
    }
    *out = QString::fromStdString(text);
    ++p;
    return true;
}

// Moves p only on a match. What follows the word is left to the caller, so nullx fails in
// takeRow(), which wants a comma or a bracket next.
bool literal(const char *&p, const char *end, const char *word)
{
    const size_t n = strlen(word);
    if (size_t(end - p) < n || memcmp(p, word, n) != 0)
        return false;
    p += n;
    return true;
}

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// A JSON number at p, by the JSON grammar.
bool readNumber(const char *&p, const char *end, QJsonValue *v)
{
    const char *start = p;
    if (p < end && *p == '-')
        ++p;
    if (p >= end || !isDigit(*p))
        return false;
    // A leading zero stands alone: in 012 the number ends after the 0, and takeRow() then refuses
    // the 1.
    if (*p == '0')
        ++p;
    else
        while (p < end && isDigit(*p))
            ++p;
    bool integral = true;
    if (p < end && *p == '.') {
        integral = false;
        ++p;
        if (p >= end || !isDigit(*p))
            return false;
        while (p < end && isDigit(*p))
            ++p;
    }
    if (p < end && (*p == 'e' || *p == 'E')) {
        integral = false;
        ++p;
        if (p < end && (*p == '+' || *p == '-'))
            ++p;
        if (p >= end || !isDigit(*p))
            return false;
        while (p < end && isDigit(*p))
            ++p;
    }
    // Whole numbers that fit 64 bits stay exact; larger ones, such as 9223372036854775808, fall
    // through to the double below.
    if (integral) {
        qint64 i = 0;
        const auto r = std::from_chars(start, p, i);
        if (r.ec == std::errc() && r.ptr == p) {
            *v = QJsonValue(i);
            return true;
        }
    }
    double d = 0;
    const auto r = std::from_chars(start, p, d);
    if (r.ptr != p)
        return false;
    *v = QJsonValue(d);
    return true;
}

// One cell of a row: null, true, false, a number or a string.
bool readScalar(const char *&p, const char *end, QJsonValue *v)
{
    if (p >= end)
        return false;
    switch (*p) {
    case 'n':
        *v = QJsonValue(QJsonValue::Null);
        return literal(p, end, "null");
    case 't':
        *v = QJsonValue(true);
        return literal(p, end, "true");
    case 'f':
        *v = QJsonValue(false);
        return literal(p, end, "false");
    case '"': {
        QString s;
        if (!readString(p, end, &s))
            return false;
        *v = QJsonValue(s);
        return true;
    }
    // An opening bracket or brace also lands here and fails as a number, so nested values are
    // refused as cells.
    default:
        return readNumber(p, end, v);
    }
}

void skipBlanks(const char *&p, const char *end)
{
    while (p < end && isBlank(*p))
        ++p;
}
}

// Keeps the place in an answer that arrives in pieces of arbitrary size. Bytes wait in buf until a
// whole key, value or row is there, and stage says what is expected next, so advance() can stop at
// a gap and go on after the next feed().
struct RemoteAnswerReader::State
{
    // Members run through Key, Colon, Value and AfterValue, then back to Key. The value of rows
    // goes through FirstRow, Row and AfterRow instead, the last two repeating, and joins again at
    // AfterValue.
    enum class Stage { Start, Key, Colon, Value, AfterValue, FirstRow, Row, AfterRow, End };
    QString provider;
    // Held by reference, so the table has to outlive the reader.
    ResultTable &out;
    std::string buf;
    size_t pos = 0;
    Stage stage = Stage::Start;
    // Allows an empty object but refuses a closing brace that follows a comma.
    bool firstKey = true;
    QString key;
    bool sawFields = false;
    bool sawRows = false;
    // The value being scanned for its end: where it starts, how far scanned, the scanner's state.
    size_t valueStart = std::string::npos;
    size_t scanPos = 0;
    int depth = 0;
    bool inString = false;
    bool escape = false;
    // source and target run in parallel, one entry per column of the answer; builder stays null
    // until they are filled.
    FieldDefs source;
    std::vector<int> target;
    std::unique_ptr<RowBuilder> builder;

    State(const QString &p, ResultTable &o) : provider(p), out(o) {}

    [[noreturn]] void fail() const { throwUnreadable(provider); }

    // The next byte that is not a blank; false when none has arrived yet.
    bool next(char *c)
    {
        // Consumes the blanks only and leaves the byte it found for the caller to step over.
        while (pos < buf.size() && isBlank(buf[pos]))
            ++pos;
        if (pos >= buf.size())
            return false;
        *c = buf[pos];
        return true;
    }

    // Scans the value starting at `pos` up to its end, carrying on where the last call stopped;
    // true with *end set once the whole value has arrived.
    bool scanValue(size_t *end)
    {
        if (valueStart == std::string::npos) {
            valueStart = pos;
            scanPos = pos;
            depth = 0;
            inString = false;
            escape = false;
        }
        const char first = buf[valueStart];
        const bool container = first == '[' || first == '{';
        // Brackets within strings do not count: in [1,"a]b"] the first closing bracket is passed
        // over and depth falls to 0 only at the last byte. If the data breaks off inside the
        // string, inString carries over to the next call. The two kinds of bracket are not told
        // apart here; that is left to the parsing that follows.
        for (; scanPos < buf.size(); ++scanPos) {
            const char c = buf[scanPos];
            if (inString) {
                if (escape)
                    escape = false;
                else if (c == '\\')
                    escape = true;
                else if (c == '"') {
                    inString = false;
                    if (!container && depth == 0) {
                        *end = scanPos + 1;
                        valueStart = std::string::npos;
                        return true;
                    }
                }
                continue;
            }
            if (c == '"') {
                inString = true;
            } else if (container && (c == '[' || c == '{')) {
                ++depth;
            } else if (container && (c == ']' || c == '}')) {
                if (--depth == 0) {
                    *end = scanPos + 1;
                    valueStart = std::string::npos;
                    return true;
                }
            } else if (!container && (c == ',' || c == '}' || c == ']' || isBlank(c))) {
                *end = scanPos;
                valueStart = std::string::npos;
                return true;
            }
        }
        // A bare number at the end of the data also ends up here: 12 may still go on as 123, so
        // only a delimiter closes it.
        return false;
    }

    void takeFieldList(size_t end)
    {
        QJsonParseError err{};
        const QJsonDocument doc = QJsonDocument::fromJson(QByteArray::fromRawData(buf.data() + pos, qsizetype(end - pos)), &err);
        if (err.error != QJsonParseError::NoError || !doc.isArray())
            fail();
        takeFields(doc.array(), out, source, target);
        // Has to follow takeFields(), which gives out.rows the layout the builder works with.
        builder = std::make_unique<RowBuilder>(out.rows.layout());
        sawFields = true;
    }

    void checkSkipped(size_t end)
    {
        // Values under other keys are not used but are still parsed. The brackets are added
        // because QJsonDocument takes only an array or an object at the top level: 12 is checked
        // as [12].
        const QByteArray wrapped = '[' + QByteArray(buf.data() + pos, qsizetype(end - pos)) + ']';
        QJsonParseError err{};
        QJsonDocument::fromJson(wrapped, &err);
        if (err.error != QJsonParseError::NoError)
            fail();
    }

    QByteArray takeRow(size_t end)
    {
        const char *p = buf.data() + pos;
        const char *e = buf.data() + end;
        ++p; // '['
        skipBlanks(p, e);
        const int n = int(source.size());
        int i = 0;
        if (p < e && *p == ']') {
            ++p;
        } else {
            for (;;) {
                QJsonValue v;
                if (!readScalar(p, e, &v))
                    fail();
                // Cells beyond the known columns are parsed and dropped; a row with fewer cells
                // leaves the remaining columns unset in the builder.
                if (i < n && target[size_t(i)] >= 0)
                    builder->setVariant(target[size_t(i)], cellValue(source[i].type, v));
                ++i;
                skipBlanks(p, e);
                // Another cell has to follow a comma, so a trailing comma makes readScalar() fail
                // on the closing bracket.
                if (p < e && *p == ',') {
                    ++p;
                    skipBlanks(p, e);
                    continue;
                }
                if (p < e && *p == ']') {
                    ++p;
                    break;
                }
                fail();
            }
        }
        // The cells must end just where scanValue() found the end of the row.
        if (p != e)
            fail();
        return builder->take();
    }

    // Reads as far as the bytes that have arrived allow.
    void advance(std::vector<QByteArray> &rows)
    {
        char c;
        // Goes round until a stage lacks bytes and returns, or until the text breaks the expected
        // layout and fail() throws. Only blanks are consumed before a return, so the next call
        // enters the same stage again.
        for (;;) {
            switch (stage) {
            case Stage::Start:
                if (!next(&c))
                    return;
                if (c != '{')
                    fail();
                ++pos;
                stage = Stage::Key;
                break;
            case Stage::Key: {
                if (!next(&c))
                    return;
                if (c == '}' && firstKey) {
                    ++pos;
                    stage = Stage::End;
                    break;
                }
                if (c != '"')
                    fail();
                // A key is short: read once it has arrived whole.
                size_t q = pos + 1;
                // An escape counts as two bytes, so an escaped quote does not end the key. An
                // unfinished key is scanned again from its start on the next call.
                while (q < buf.size() && buf[q] != '"')
                    q += buf[q] == '\\' ? 2 : 1;
                if (q >= buf.size())
                    return;
                const char *p = buf.data() + pos;
                if (!readString(p, buf.data() + q + 1, &key))
                    fail();
                pos = q + 1;
                firstKey = false;
                stage = Stage::Colon;
                break;
            }
            case Stage::Colon:
                if (!next(&c))
                    return;
                if (c != ':')
                    fail();
                ++pos;
                stage = Stage::Value;
                break;
            case Stage::Value: {
                if (!next(&c))
                    return;
                // The rows array is not scanned as one value: it is opened here and its rows are
                // read one at a time, so the text of a long list need not be held in full.
                if (key == QLatin1String("rows")) {
                    // The rows can only be read once the fields are known.
                    if (!sawFields || sawRows || c != '[')
                        fail();
                    sawRows = true;
                    ++pos;
                    stage = Stage::FirstRow;
                    break;
                }
                // A second field list is refused, since rows may already have been built with the
                // layout of the first.
                if (key == QLatin1String("fields") && (sawFields || c != '['))
                    fail();
                size_t end;
                if (!scanValue(&end))
                    return;
                if (key == QLatin1String("fields"))
                    takeFieldList(end);
                else
                    checkSkipped(end);
                pos = end;
                stage = Stage::AfterValue;
                break;
            }
            case Stage::AfterValue:
                if (!next(&c))
                    return;
                ++pos;
                if (c == ',')
                    stage = Stage::Key;
                else if (c == '}')
                    stage = Stage::End;
                else
                    fail();
                break;
            case Stage::FirstRow:
                if (!next(&c))
                    return;
                // Only here may the closing bracket stand in place of a row: [] is an empty list,
                // while after a comma the Row stage refuses it.
                if (c == ']') {
                    ++pos;
                    stage = Stage::AfterValue;
                } else {
                    stage = Stage::Row;
                }
                break;
            case Stage::Row: {
                if (!next(&c))
                    return;
                if (c != '[')
                    fail();
                size_t end;
                if (!scanValue(&end))
                    return;
                // Rows go to the caller's vector and not into out.rows, so a streaming caller can
                // pass them on before the answer ends.
                rows.push_back(takeRow(end));
                pos = end;
                stage = Stage::AfterRow;
                break;
            }
            case Stage::AfterRow:
                if (!next(&c))
                    return;
                ++pos;
                if (c == ',')
                    stage = Stage::Row;
                else if (c == ']')
                    stage = Stage::AfterValue;
                else
                    fail();
                break;
            case Stage::End:
                if (next(&c))
                    fail(); // nothing may follow the answer
                return;
            }
        }
    }
};

RemoteAnswerReader::RemoteAnswerReader(const QString &provider, ResultTable &out) : m(std::make_unique<State>(provider, out)) {}
RemoteAnswerReader::~RemoteAnswerReader() = default;

void RemoteAnswerReader::feed(const char *data, size_t size, std::vector<QByteArray> &rows)
{
    // What was read is dropped; a value still arriving keeps its start.
    const size_t keep = m->valueStart != std::string::npos ? m->valueStart : m->pos;
    // For example, with pos and valueStart at 400 and scanPos at 450, the first 400 bytes go and
    // the three become 0, 0 and 50, so the scan continues where it was.
    if (keep > 0) {
        m->buf.erase(0, keep);
        m->pos -= keep;
        if (m->valueStart != std::string::npos) {
            m->valueStart -= keep;
            m->scanPos -= keep;
        }
    }
    m->buf.append(data, size);
    m->advance(rows);
}

bool RemoteAnswerReader::fieldsKnown() const { return m->sawFields; }

// Has to be called after the last piece is in. An empty object ends properly but has no rows, so
// it fails too.
void RemoteAnswerReader::finish() const
{
    // An answer without its rows, or cut short, is never taken for a whole (and empty) list.
    if (m->stage != State::Stage::End || !m->sawRows)
        m->fail();
}

// Fields already set in out are kept, and the answer's columns are matched to them by name. Rows
// are appended only after finish() has accepted the answer, so a broken one adds none.
void RemoteProvider::open(const QString &sql, const Params &params, ResultTable &out)
{
    // The one reader of the answer's layout, given the whole answer at once.
    const QByteArray answer = m_connection->post(m_name, QStringLiteral("open"), requestBody(sql, params));
    RemoteAnswerReader reader(m_name, out);
    std::vector<QByteArray> rows;
    reader.feed(answer.constData(), size_t(answer.size()), rows);
    reader.finish();
    out.rows.reserve(int(rows.size()));
    for (QByteArray &r : rows)
        out.rows.append(std::move(r));
}

namespace {
// Reads lists on the worker through a connection of its own to the same server.
class RemoteListReader : public ListReader
{
public:
    void setTarget(const QString &provider, const QString &connectionName, const RemoteSettings &settings)
    {
        m_provider = provider;
        // The same name keeps its connection, and setSettings() decides whether the client
        // survives; another name gets a new connection.
        if (!m_connection || m_connection->name() != connectionName)
            m_connection = std::make_unique<RemoteConnection>(connectionName, settings);
        else
            m_connection->setSettings(settings); // kept alive while they stay the same
    }

    NativeAttachment::Result read(FetchJob &job, ResultTable &out, const Sink &sink) override
    {
        out = ResultTable();
        out.fields = job.fixed;
        RemoteAnswerReader answer(m_provider, out);
        std::vector<QByteArray> batch;
        bool firstHanded = false;
        bool stopped = false;
        QString failure;
        m_connection->postStreaming(m_provider, QStringLiteral("open"), requestBody(job.sql, job.params), &job.cancel,
                                    [&](const char *data, size_t size) {
                                        if (job.cancel)
                                            return false;
                                        // The exception is not let through the HTTP library: its
                                        // text is kept, false stops the transfer, and the throw
                                        // follows once postStreaming() has closed the connection.
                                        try {
                                            answer.feed(data, size, batch);
                                        } catch (const DataError &e) {
                                            failure = e.message();
                                            return false;
                                        }
                                        // About a screen of rows first, shown while the rest arrives.
                                        if (batch.size() >= (firstHanded ? 2000u : 50u)) {
                                            firstHanded = true;
                                            if (!sink(batch, false)) {
                                                stopped = true;
                                                return false;
                                            }
                                        }
                                        return true;
                                    });
        if (!failure.isEmpty())
            throw DataError(failure);
        // Tested before finish(), because a stopped answer is cut short and would be reported as
        // unreadable.
        if (stopped || job.cancel)
            return NativeAttachment::Result::Cancelled;
        answer.finish();
        // Runs with an empty batch too, so each completed read makes exactly one call with true.
        sink(batch, true);
        return NativeAttachment::Result::Done;
    }

    void cancelRunning() override
    {
        if (m_connection)
            m_connection->stopRunning();
    }
    void release() override
    {
        // Drops the client but keeps the connection object, so a later read() opens it again with
        // the same settings.
        if (m_connection)
            m_connection->close();
    }

private:
    QString m_provider;
    std::unique_ptr<RemoteConnection> m_connection;
};

class RemoteSource : public ListSource
{
public:
    // Copies the name and settings, so prepare() does not touch the original connection and later
    // changes to that one are not seen here.
    RemoteSource(const QString &provider, const RemoteConnection &c)
        : m_provider(provider), m_name(c.name()), m_settings(c.settings())
    {
    }
    void prepare(std::unique_ptr<ListReader> &reader) const override
    {
        // The reader passed in may be null or of another kind and is then replaced. One of this
        // kind is kept together with its open connection.
        if (!dynamic_cast<RemoteListReader *>(reader.get()))
            reader = std::make_unique<RemoteListReader>();
        static_cast<RemoteListReader &>(*reader).setTarget(m_provider, m_name, m_settings);
    }

private:
    QString m_provider, m_name;
    RemoteSettings m_settings;
};
}

std::shared_ptr<ListSource> RemoteProvider::listSource()
{
    // An address or a token that cannot be used is told now, as by open(); the worker's own
    // connection then goes where this one went.
    m_connection->open();
    return std::make_shared<RemoteSource>(m_name, *m_connection);
}

int RemoteProvider::execute(const QString &sql, const Params &params)
{
    const QJsonObject answer = parseAnswer(
        m_connection->post(m_name, QStringLiteral("execute"), requestBody(sql, params)), m_name);
    // An answer without rowsAffected counts as 0 rows; a statement the server refused has already
    // thrown in post().
    return answer.value(QLatin1String("rowsAffected")).toInt();
}

// Looks in VERKO_SERVER_TOKEN first and reads the file named by VERKO_SERVER_TOKEN_FILE only when
// that is empty. An empty result means neither gave a token. refusal may be null and is written
// only when SecretFileProblem() turns the file down, so the caller should pass in an empty text.
QString IntegrationServerToken(QString *refusal)
{
    const QString token = qEnvironmentVariable("VERKO_SERVER_TOKEN");
    if (!token.isEmpty())
        return token;
    const QString file = qEnvironmentVariable("VERKO_SERVER_TOKEN_FILE");
    if (file.isEmpty())
        return QString();
    const QString why = SecretFileProblem(file);
    if (!why.isEmpty()) {
        if (refusal)
            *refusal = QStringLiteral("O arquivo do token do servidor de integração %1 foi recusado: %2").arg(file, why);
        return QString();
    }
    QFile f(file);
    if (!f.open(QIODevice::ReadOnly))
        return QString();
    // Trimmed, because a newline at the end of the file would otherwise become part of the token.
    return QString::fromUtf8(f.readAll()).trimmed();
}

QString IntegrationServerScheme(const QString &httpsSetting)
{
    static const QStringList no{QStringLiteral("0"), QStringLiteral("N"), QStringLiteral("NAO"), QStringLiteral("NÃO"),
                                QStringLiteral("NO"), QStringLiteral("FALSE")};
    // Case and outer blanks do not matter: n with a blank on each side becomes N and gives http,
    // while S gives https. An empty setting gives http, and other text that is not in the list
    // counts as yes.
    const QString v = httpsSetting.trimmed().toUpper();
    return v.isEmpty() || no.contains(v) ? QStringLiteral("http") : QStringLiteral("https");
}
