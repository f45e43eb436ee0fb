#pragma once
#include <QList>
#include <QString>
#include <stdexcept>

// Settings of the integration server, read from its INI file.
//
//   [server]
//   token_file = /etc/verko/server.token   ; owner-only file holding the bearer token
//   ; token = ...                           ; or the token itself (the INI must then be owner-only)
//   threads = 16                            ; database worker threads per endpoint (idle connections hold none)
//   keep_alive_seconds = 5                  ; an idle client connection is closed after this
//   header_timeout_seconds = 10             ; a request head must arrive whole within this
//   max_connections_per_address = 128       ; open connections one peer address may hold
//   max_body_bytes = 8388608
//   max_rows = 500000
//   statement_timeout_seconds = 120
//
//   [endpoint:tcp]
//   address = 127.0.0.1                     ; loopback unless the administrator says otherwise
//   port = 45990
//   prefix = /datasnap
//
//   [provider:DspPesqProteus]
//   endpoint = tcp
//   driver = QIBASE
//   database = /srv/erp.fdb
//   user = SYSDBA
//   password =
//   readonly = true
struct EndpointConfig
{
    QString name;
    QString address = QStringLiteral("127.0.0.1");
    int port = 0;
    QString prefix; // without a trailing '/', may be empty
};

struct ProviderConfig
{
    QString name;
    QString endpoint;
    QString driver = QStringLiteral("QIBASE");
    QString database;
    QString host;
    int port = 0;
    QString user;
    QString password;
    QString connectOptions;
    bool readOnly = true;
};

struct ServerConfig
{
    QString token;
    int threads = 16;
    int keepAliveSeconds = 5;
    qint64 maxBodyBytes = 8 * 1024 * 1024;
    qint64 maxRows = 500000;
    int statementTimeoutSeconds = 120;
    int headerTimeoutSeconds = 10;
    int maxConnectionsPerAddress = 128;
    QList<EndpointConfig> endpoints;
    QList<ProviderConfig> providers;

    const ProviderConfig *provider(const QString &endpoint, const QString &name) const;
};

class ConfigError : public std::runtime_error
{
public:
    explicit ConfigError(const QString &message) : std::runtime_error(message.toStdString()) {}
};

// Reads and checks the file; throws ConfigError with a message for the administrator.
ServerConfig LoadServerConfig(const QString &path);
