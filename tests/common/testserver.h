#pragma once
#include <QByteArray>
#include <QJsonObject>
#include <QProcess>
#include <QStringList>
#include <QTemporaryDir>
#include <memory>

class TDm;

// A real integration-server process for a test, on fresh ERP and integration databases
// (copies of template files built once per build folder from db/*.sql), listening on free
// loopback ports with a random token. Stopped (SIGTERM) when the object goes away.
//
//   TestServer server;                                                  // demo ERP + integration data
//   TestEnvironment env(true, {QStringLiteral("codempresa=1")}, server.iniLines());
//   server.setToken(env.dm());                                          // its SQLConnection1 / SoapConnection1
//
// TestServer(TestServer::Options{.erpProducts = 5000}) serves a scale ERP database instead
// of the demo one (N generated products with groups and lots).
class TestServer
{
public:
    struct Options
    {
        bool demo = true;      // demo rows in both databases (otherwise empty tables)
        int erpProducts = 0;   // > 0: the ERP database is the scale one with this many products
        int statementTimeoutSeconds = 120;
        int maxRows = 500000;
        QString erpScript;         // SQL run (isql-fb) on the fresh ERP copy before the server starts
        QString integrationScript; // likewise on the integration copy
        // When set, the integration providers' database as the server names it (a Firebird server's, through a
        // relay), instead of the fresh copy.
        QString integrationDatabaseName;
        // What the writing provider accepts ("statements"): test fixtures fill rows through it.
        QString writerStatements = QStringLiteral("select, insert, update, delete");
        QString serverLines;       // more "key = value" lines for the [server] section
        // With a certificate and its key in serverLines: the authority the clients trust. The server
        // then speaks HTTPS, and iniLines(), the base URLs and post() do too.
        QString caFile;
    };
    TestServer();
    explicit TestServer(const Options &options);
    ~TestServer();
    TestServer(const TestServer &) = delete;
    TestServer &operator=(const TestServer &) = delete;

    bool isRunning() const;
    QString errorString() const { return m_error; } // why it did not start

    // INI lines for TestEnvironment: IPSERVERSP, PORTASERVERDSP and WEBSERVICE (and HTTPSSERVERSP and
    // CASERVERSP over HTTPS).
    QStringList iniLines() const;
    // Gives the token to the data module's two remote connections (closing them first).
    void setToken(TDm *dm) const;
    QString token() const { return m_token; }

    int tcpPort() const { return m_tcpPort; }
    int soapPort() const { return m_soapPort; }
    QString tcpBaseUrl() const;  // http(s)://127.0.0.1:PORT/datasnap
    QString soapBaseUrl() const; // http(s)://127.0.0.1:PORT/talvero/serverromaneio.dll/soap/idm
    bool https() const { return m_https; }
    QString erpDatabase() const { return m_erp; }
    QString integrationDatabase() const { return m_integration; }
    QString configPath() const;
    // What the server wrote to stderr (its log) over all its starts. Kept in a file, not a pipe: a
    // test that sends many requests without reading would otherwise stall the server on a full pipe.
    QString log() const;

    void stop();  // SIGTERM and wait; the databases stay
    // Changes a database behind the server: stops it, runs the SQL with isql-fb, starts it again.
    enum class Database { Erp, Integration };
    bool runScript(Database which, const QString &sql);
    int exitCode() const { return m_exitCode; } // of the last stop: 0 = clean; -1 = crashed or killed
    bool start(); // starts (again) on the same databases and the same ports when possible

    // One raw request to a provider, for tests of the server itself. `token` empty = the right one.
    struct Reply
    {
        int status = 0;        // 0: no answer
        QByteArray body;
        QJsonObject json;
    };
    enum class Side { Tcp, Soap };
    Reply post(const QString &provider, const QString &verb, const QByteArray &body, Side side = Side::Tcp,
               const QString &token = QString()) const;
    Reply open(const QString &provider, const QString &sql, const QJsonObject &params = {}) const;
    Reply execute(const QString &provider, const QString &sql, const QJsonObject &params = {}) const;

private:
    bool startOnce();
    void writeConfig();
    Reply request(const QString &verb, const QString &provider, const QString &sql, const QJsonObject &params) const;
    Options m_options;
    QTemporaryDir m_dir;
    QString m_erp;
    QString m_integration;
    QString m_token;
    QString m_error;
    int m_tcpPort = 0;
    int m_soapPort = 0;
    int m_exitCode = 0;
    bool m_https = false;
    std::unique_ptr<QProcess> m_process;
};

namespace TestDb {
// A fresh copy of the ERP ("erp") or integration ("integracao") template database in `dir`;
// `erpProducts` > 0 asks for the scale ERP database.
QString freshRemote(const QString &dir, const QString &kind, bool demo = true, int erpProducts = 0);
}
