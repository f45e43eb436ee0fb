#pragma once
#include <QList>
#include <QString>
#include <stdexcept>

// Settings of the integration server, read from its INI file. A ';' or '#' at the start of a line or
// after a blank starts a comment; "quoted" values are taken whole ("" is one quote).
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
//   statement_timeout_seconds = 120          ; covers the prepare as well as the run
//   max_statement_chars = 131072            ; longer SQL texts are refused before the database sees them
//   max_statement_depth = 256               ; deeper brackets / longer operator chains likewise
//   write_timeout_seconds = 60              ; a piece of an answer must be taken by the client within this
//   spill_folder = /var/lib/integration-server ; where a slow client's answer waits (default: the
//                                           ; service's state folder, else /var/tmp)
//   spill_answer_mb = 256                   ; at most this much of one answer waits there ...
//   spill_address_mb = 1024                 ; ... of all answers to one peer address ...
//   spill_total_mb = 4096                   ; ... and of all answers together
//
//   certificate = /etc/verko/server.pem     ; HTTPS on every endpoint: certificate chain (PEM) ...
//   private_key = /etc/verko/server.key     ; ... and its key (owner-only); an endpoint may name its own
//
//   [endpoint:tcp]
//   address = 127.0.0.1                     ; loopback unless the administrator says otherwise
//   port = 45990
//   prefix = /datasnap
//   ; allow_plain_http = true               ; listen on a non-loopback address without TLS
//
//   [provider:DspPesqProteus]
//   endpoint = tcp
//   driver = QIBASE
//   database = /srv/erp.fdb
//   user = SYSDBA
//   password =
//   readonly = true
//   statements = select                     ; kinds of statement accepted (see StatementKind)
struct EndpointConfig
{
    QString name;
    QString address = QStringLiteral("127.0.0.1");
    int port = 0;
    QString prefix; // without a trailing '/', may be empty
    // HTTPS when both are set (PEM files; the key owner-only). Without them the endpoint
    // listens only on a loopback address, unless allowPlainHttp says otherwise.
    QString certificate;
    QString privateKey;
    bool allowPlainHttp = false;
    bool tls() const { return !certificate.isEmpty(); }
};

// Kinds of statement a provider may accept, named in its "statements" key.
namespace StatementKind {
enum : unsigned {
    Select = 1u << 0,           // select: SELECT, WITH
    Insert = 1u << 1,           // insert
    Update = 1u << 2,           // update
    Delete = 1u << 3,           // delete
    Merge = 1u << 4,            // merge: MERGE, UPDATE OR INSERT
    Procedure = 1u << 5,        // procedure: EXECUTE PROCEDURE
    Block = 1u << 6,            // block: EXECUTE BLOCK
    ExecuteStatement = 1u << 7, // execute_statement: dynamic SQL, which can reach other databases
    Ddl = 1u << 8,              // ddl: CREATE, ALTER, DROP, RECREATE, COMMENT, DECLARE, GRANT, REVOKE
    Sequences = 1u << 9,        // sequences: GEN_ID, NEXT VALUE FOR (they ignore rollback)
    SetContext = 1u << 10,      // set_context: RDB$SET_CONTEXT (outlives the request on a kept connection)
    Other = 1u << 11,           // anything else (SET ..., SAVEPOINT ...): only through "any"
    Any = (1u << 12) - 1,
};
// The defaults: what the client sends to each kind of provider.
constexpr unsigned ReadOnlyDefault = Select;
constexpr unsigned WritingDefault = Select | Update;
// "select, update" from a mask, in the order above.
QString Names(unsigned mask);
}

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
    unsigned statements = StatementKind::ReadOnlyDefault;
};

struct ServerConfig
{
    QString token;
    int threads = 16;
    int keepAliveSeconds = 5;
    qint64 maxBodyBytes = 8 * 1024 * 1024;
    qint64 maxRows = 500000;
    int statementTimeoutSeconds = 120;
    // How long opening a connection to a provider's database on a Firebird server may take (connect and
    // login); past it the request is answered 503.
    int connectTimeoutSeconds = 10;
    int headerTimeoutSeconds = 10;
    int maxConnectionsPerAddress = 128;
    // The client's longest statements (IN lists of 1,000 codes) stay under 20,000 characters
    // and a depth of 30; the engine crashes near 25,000 chained terms.
    int maxStatementChars = 131072;
    int maxStatementDepth = 256;
    int writeTimeoutSeconds = 60;
    // A streamed answer the client takes more slowly than the database gives it waits in an unnamed
    // file in this folder, so that its database worker goes on; within these bounds (in bytes).
    QString spillFolder;
    qint64 spillAnswerBytes = qint64(256) << 20;
    qint64 spillAddressBytes = qint64(1024) << 20;
    qint64 spillTotalBytes = qint64(4096) << 20;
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
