#include "data/remoteprovider.h"
#include "data/localprovider.h"
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QUrl>
#include <httplib.h>
#include <openssl/x509.h>

struct RemoteConnection::Impl
{
    std::unique_ptr<httplib::Client> client;
    QString prefix;
};

RemoteConnection::RemoteConnection(const QString &name) : m_name(name), m_impl(std::make_unique<Impl>()) {}
RemoteConnection::~RemoteConnection() = default;

QString RemoteFailureText(int status, const QString &provider, const QString &baseUrl, const QString &technical)
{
    // What the user can do comes first; the server's own words (in English) stay below for support.
    const QString retry = QStringLiteral(" Tente de novo; se o erro se repetir, avise o suporte e informe o detalhe abaixo.");
    QString text;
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

void RemoteConnection::setBaseUrl(const QString &url)
{
    if (url != m_baseUrl)
        close();
    m_baseUrl = url;
}

void RemoteConnection::setCaFile(const QString &file)
{
    if (file != m_caFile)
        close();
    m_caFile = file;
}

bool RemoteConnection::connected() const { return m_impl->client != nullptr; }

void RemoteConnection::open()
{
    if (m_impl->client)
        return;
    if (beforeConnect)
        beforeConnect(*this);
    const QUrl url(m_baseUrl);
    const bool https = url.scheme() == QLatin1String("https");
    if (!url.isValid() || (url.scheme() != QLatin1String("http") && !https) || url.host().isEmpty())
        throw DataError(RemoteFailureText(RemoteFailure::BadAddress, m_name, m_baseUrl,
                                          QStringLiteral("%1: invalid server address \"%2\"").arg(m_name, m_baseUrl)));
    std::unique_ptr<httplib::Client> client;
    if (https) {
        if (!m_caFile.isEmpty() && !QFileInfo(m_caFile).isReadable())
            throw DataError(RemoteFailureText(RemoteFailure::CaFile, m_name, m_baseUrl,
                                              QStringLiteral("%1: cannot read the CA file %2").arg(m_name, m_caFile)));
        const QString host = url.host().contains(QLatin1Char(':')) ? QLatin1Char('[') + url.host() + QLatin1Char(']') : url.host();
        client = std::make_unique<httplib::Client>(QStringLiteral("https://%1:%2").arg(host).arg(url.port(443)).toStdString());
        // The peer must prove it is the server named in the address; there is no way around it.
        client->enable_server_certificate_verification(true);
        if (!m_caFile.isEmpty())
            client->set_ca_cert_path(QFile::encodeName(m_caFile).toStdString());
    } else {
        client = std::make_unique<httplib::Client>(url.host().toStdString(), url.port(80));
    }
    client->set_tcp_nodelay(true);
    client->set_keep_alive(true);
    client->set_connection_timeout(5, 0);
    client->set_read_timeout(300, 0);
    client->set_write_timeout(60, 0);
    if (m_token.isEmpty()) {
        QString refusal;
        m_token = IntegrationServerToken(&refusal);
        // Without it every request would only get "missing or wrong access token".
        if (m_token.isEmpty() && !refusal.isEmpty())
            throw DataError(refusal);
    }
    if (!m_token.isEmpty())
        client->set_bearer_token_auth(m_token.toStdString());
    QString prefix = url.path();
    while (prefix.endsWith(QLatin1Char('/')))
        prefix.chop(1);
    m_impl->prefix = prefix;
    m_impl->client = std::move(client);
}

void RemoteConnection::close() { m_impl->client.reset(); }

QByteArray RemoteConnection::post(const QString &provider, const QString &verb, const QByteArray &body)
{
    open();
    const std::string path = (m_impl->prefix + QStringLiteral("/providers/") + QString::fromLatin1(QUrl::toPercentEncoding(provider))
                              + QLatin1Char('/') + verb)
                                 .toStdString();
    auto res = m_impl->client->Post(path, body.constData(), size_t(body.size()), "application/json");
    if (!res) {
        const httplib::Error error = res.error();
        QString reason = QString::fromStdString(httplib::to_string(error));
        int kind = RemoteFailure::NoAnswer;
        if (error == httplib::Error::SSLServerVerification) {
            kind = RemoteFailure::Certificate;
            const long verify = m_impl->client->get_openssl_verify_result();
            reason = verify != X509_V_OK
                         ? QString::fromLatin1(X509_verify_cert_error_string(verify))
                         : QStringLiteral("the certificate is not issued for %1").arg(QUrl(m_baseUrl).host());
        } else if (error == httplib::Error::SSLConnection) {
            kind = RemoteFailure::SecureConnection;
            reason = QStringLiteral("TLS handshake failed");
        } else if (error == httplib::Error::SSLLoadingCerts) {
            kind = RemoteFailure::CaFile;
            reason = QStringLiteral("cannot load the certificate authorities from %1")
                         .arg(m_caFile.isEmpty() ? QStringLiteral("the system store") : m_caFile);
        }
        close();
        throw DataError(RemoteFailureText(kind, provider, m_baseUrl,
                                          QStringLiteral("Cannot reach the integration server at %1 (%2)").arg(m_baseUrl, reason)));
    }
    const QByteArray answer(res->body.data(), qsizetype(res->body.size()));
    if (res->status == 409)
        throw DataError(QStringLiteral("%1: outro usuário alterou o mesmo registro ao mesmo tempo, e esta alteração "
                                       "não foi gravada. Abra os dados de novo e repita a alteração.").arg(provider));
    if (res->status != 200) {
        QString message = QJsonDocument::fromJson(answer).object().value(QLatin1String("error")).toString();
        if (message.isEmpty())
            message = QStringLiteral("HTTP %1").arg(res->status);
        throw DataError(RemoteFailureText(res->status, provider, m_baseUrl, QStringLiteral("%1: %2").arg(provider, message)));
    }
    return answer;
}

namespace {
QJsonObject paramsJson(const Params &params)
{
    QJsonObject out;
    for (const auto &item : params.items()) {
        const QVariant &v = item.second;
        QJsonObject p;
        if (!v.isValid() || v.isNull()) {
            p[QLatin1String("type")] = QStringLiteral("null");
        } else {
            switch (v.typeId()) {
            case QMetaType::Int:
            case QMetaType::Short:
            case QMetaType::UInt:
                p[QLatin1String("type")] = QStringLiteral("integer");
                p[QLatin1String("value")] = v.toInt();
                break;
            case QMetaType::LongLong:
            case QMetaType::ULongLong:
                p[QLatin1String("type")] = QStringLiteral("bigint");
                p[QLatin1String("value")] = QString::number(v.toLongLong());
                break;
            case QMetaType::Double:
            case QMetaType::Float:
                p[QLatin1String("type")] = QStringLiteral("double");
                p[QLatin1String("value")] = v.toDouble();
                break;
            case QMetaType::Bool:
                p[QLatin1String("type")] = QStringLiteral("boolean");
                p[QLatin1String("value")] = v.toBool();
                break;
            case QMetaType::QDate:
                p[QLatin1String("type")] = QStringLiteral("date");
                p[QLatin1String("value")] = v.toDate().toString(Qt::ISODate);
                break;
            case QMetaType::QDateTime:
                p[QLatin1String("type")] = QStringLiteral("timestamp");
                p[QLatin1String("value")] = v.toDateTime().toString(Qt::ISODateWithMs);
                break;
            default:
                p[QLatin1String("type")] = QStringLiteral("text");
                p[QLatin1String("value")] = v.toString();
            }
        }
        out[item.first] = p;
    }
    return out;
}

QByteArray requestBody(const QString &sql, const Params &params)
{
    QJsonObject body;
    body[QLatin1String("sql")] = sql;
    body[QLatin1String("params")] = paramsJson(params);
    return QJsonDocument(body).toJson(QJsonDocument::Compact);
}

QJsonObject parseAnswer(const QByteArray &answer, const QString &provider)
{
    QJsonParseError err{};
    const QJsonDocument doc = QJsonDocument::fromJson(answer, &err);
    if (err.error != QJsonParseError::NoError || !doc.isObject())
        throw DataError(RemoteFailureText(RemoteFailure::Unreadable, provider, QString(),
                                          QStringLiteral("%1: the integration server sent an unreadable answer").arg(provider)));
    return doc.object();
}

QVariant cellValue(FieldType t, const QJsonValue &v)
{
    if (v.isNull() || v.isUndefined())
        return QVariant();
    switch (t) {
    case FieldType::Integer:
    case FieldType::Boolean:
        return v.isBool() ? QVariant(v.toBool() ? 1 : 0) : QVariant(v.toInt());
    case FieldType::BigInt:
        return v.isString() ? QVariant(v.toString().toLongLong()) : QVariant(qint64(v.toDouble()));
    case FieldType::Float:
    case FieldType::Double:
    case FieldType::Numeric:
        return v.isString() ? QVariant(v.toString().toDouble()) : QVariant(v.toDouble());
    case FieldType::Date:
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

void RemoteProvider::open(const QString &sql, const Params &params, ResultTable &out)
{
    const QJsonObject answer = parseAnswer(
        m_connection->post(m_name, QStringLiteral("open"), requestBody(sql, params)), m_name);
    const QJsonArray fields = answer.value(QLatin1String("fields")).toArray();
    const QJsonArray rows = answer.value(QLatin1String("rows")).toArray();
    FieldDefs source;
    for (const QJsonValue &fv : fields) {
        const QJsonObject f = fv.toObject();
        FieldDef d;
        d.name = f.value(QLatin1String("name")).toString().toUpper();
        if (!fieldTypeFromName(f.value(QLatin1String("type")).toString(), &d.type))
            d.type = FieldType::String;
        d.size = f.value(QLatin1String("size")).toInt();
        d.scale = f.value(QLatin1String("scale")).toInt();
        source << d;
    }
    std::vector<int> target(size_t(source.size()), -1);
    if (out.fields.isEmpty()) {
        out.fields = source;
        for (int i = 0; i < source.size(); ++i)
            target[size_t(i)] = i;
    } else {
        for (int i = 0; i < source.size(); ++i)
            for (int j = 0; j < out.fields.size(); ++j)
                if (out.fields[j].name.compare(source[i].name, Qt::CaseInsensitive) == 0) {
                    target[size_t(i)] = j;
                    break;
                }
    }
    out.rows.reset(out.fields);
    out.rows.reserve(int(rows.size()));
    RowBuilder b(out.rows.layout());
    for (const QJsonValue &rv : rows) {
        const QJsonArray row = rv.toArray();
        for (int i = 0; i < source.size() && i < row.size(); ++i) {
            const int t = target[size_t(i)];
            if (t >= 0)
                b.setVariant(t, cellValue(source[i].type, row[i]));
        }
        out.rows.append(b.take());
    }
}

int RemoteProvider::execute(const QString &sql, const Params &params)
{
    const QJsonObject answer = parseAnswer(
        m_connection->post(m_name, QStringLiteral("execute"), requestBody(sql, params)), m_name);
    return answer.value(QLatin1String("rowsAffected")).toInt();
}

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
    return QString::fromUtf8(f.readAll()).trimmed();
}

QString IntegrationServerScheme(const QString &httpsSetting)
{
    static const QStringList no{QStringLiteral("0"), QStringLiteral("N"), QStringLiteral("NAO"), QStringLiteral("NÃO"),
                                QStringLiteral("NO"), QStringLiteral("FALSE")};
    const QString v = httpsSetting.trimmed().toUpper();
    return v.isEmpty() || no.contains(v) ? QStringLiteral("http") : QStringLiteral("https");
}
