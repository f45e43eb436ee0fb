/*
 * Runs the integration server as a child process for a test and talks to it over HTTP.
 * Construction copies the two databases, runs optional SQL on them, writes a token file and starts
 * the process. Each start rewrites the INI from the options and the ports known so far; the ports
 * the server prints feed the URLs, the client's INI lines and the next start. Raw requests pass
 * from open() or execute() through request() to post(), which adds the token.
 */
#include "testserver.h"
#include "catalog/udm.h"
#include "testsupport.h"
#include <QThread>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QTest>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <httplib.h>
#include <sys/prctl.h>

namespace {
const char *kSoapPrefix = "/talvero/serverromaneio.dll/soap/idm";
}

namespace TestDb {
// The variant is part of the template's file name, so each kind and size keeps its own template:
// ("erp", true, 5000) gives test-template-erp-scale5000.fdb, built with --scale 5000. A positive
// erpProducts wins over demo.
QString freshRemote(const QString &dir, const QString &kind, bool demo, int erpProducts)
{
    QString variant = demo ? QStringLiteral("demo") : QStringLiteral("empty");
    QStringList args{kind, QStringLiteral("{file}")};
    if (erpProducts > 0) {
        variant = QStringLiteral("scale%1").arg(erpProducts);
        args << QStringLiteral("--scale") << QString::number(erpProducts);
    } else if (demo) {
        args << QStringLiteral("--demo");
    }
    // Both SQL files count as sources even for an empty database, so a change to the demo rows
    // rebuilds that template too.
    return freshCopy(dir, kind, QStringLiteral("test-template-%1-%2.fdb").arg(kind, variant),
                     QStringLiteral("db/create_remote.sh"), args,
                     {QStringLiteral("db/") + kind + QStringLiteral(".sql"),
                      QStringLiteral("db/demo_") + kind + QStringLiteral(".sql")});
}
}

TestServer::TestServer() : TestServer(Options()) {}

TestServer::TestServer(const Options &options) : m_options(options)
{
    m_erp = TestDb::freshRemote(m_dir.path(), QStringLiteral("erp"), options.demo, options.erpProducts);
    m_integration = TestDb::freshRemote(m_dir.path(), QStringLiteral("integracao"), options.demo);
    if (!options.erpScript.isEmpty() && !TestDb::runScript(m_erp, options.erpScript))
        m_error = QStringLiteral("the ERP script failed");
    if (!options.integrationScript.isEmpty() && !TestDb::runScript(m_integration, options.integrationScript))
        m_error = QStringLiteral("the integration script failed");
    // A failed script leaves the object without a token or a process; isRunning() is false and
    // errorString() holds the reason.
    if (!m_error.isEmpty()) {
        qWarning("%s", qPrintable(m_error));
        return;
    }
    QByteArray raw(32, Qt::Uninitialized);
    QRandomGenerator::system()->fillRange(reinterpret_cast<quint32 *>(raw.data()), raw.size() / 4);
    m_token = QString::fromLatin1(raw.toHex());
    QFile tokenFile(m_dir.path() + QStringLiteral("/server.token"));
    if (!tokenFile.open(QIODevice::WriteOnly))
        qFatal("cannot write the test token");
    // Access is narrowed while the file is still empty, before the token goes in.
    tokenFile.setPermissions(QFile::ReadOwner | QFile::WriteOwner);
    tokenFile.write(m_token.toLatin1());
    tokenFile.close();
    start();
}

// The process has to be gone before m_dir is removed, since its databases, configuration and log
// lie there.
TestServer::~TestServer() { stop(); }

QString TestServer::configPath() const { return m_dir.path() + QStringLiteral("/server.ini"); }

namespace {
QString logFile(const QTemporaryDir &dir) { return dir.path() + QStringLiteral("/server.log"); }

// Gives the file's bytes from `offset` on, or nothing when it cannot be opened or positioned.
QByteArray readFrom(const QString &path, qint64 offset)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly) || !f.seek(offset))
        return QByteArray();
    return f.readAll();
}
}

QString TestServer::log() const { return QString::fromUtf8(readFrom(logFile(m_dir), 0)); }

namespace {
// The login's password for a database on the Firebird server of the tests (the file is owner-only).
QString serverPassword()
{
    // Without the variable no password line is written. Quotes inside the value are doubled: ab"c
    // is written as "ab""c".
    const QString password = qEnvironmentVariable("ISC_PASSWORD");
    if (password.isEmpty())
        return QString();
    return QStringLiteral("password = \"%1\"\n").arg(QString(password).replace(QLatin1Char('"'), QStringLiteral("\"\"")));
}
}

// Runs before each start, with the ports of the last successful one. Before the first they are 0,
// which asks for free ports.
void TestServer::writeConfig()
{
    QString text;
    text += QStringLiteral("[server]\ntoken_file = server.token\nthreads = 6\nmax_rows = %1\nstatement_timeout_seconds = %2\n\n")
                .arg(m_options.maxRows)
                .arg(m_options.statementTimeoutSeconds);
    // Must stay ahead of the first endpoint header, or these lines would land in that section.
    if (!m_options.serverLines.isEmpty())
        text += m_options.serverLines + QStringLiteral("\n\n");
    text += QStringLiteral("[endpoint:tcp]\naddress = 127.0.0.1\nport = %1\nprefix = /datasnap\n\n").arg(m_tcpPort);
    text += QStringLiteral("[endpoint:soap]\naddress = 127.0.0.1\nport = %1\nprefix = %2\n\n").arg(m_soapPort).arg(QLatin1String(kSoapPrefix));
    struct P { const char *name; const char *endpoint; QString db; bool readOnly; };
    const QString integration = m_options.integrationDatabaseName.isEmpty() ? m_integration
                                                                              : m_options.integrationDatabaseName;
    const P providers[] = {{"DspPesqProteus", "tcp", m_erp, true},
                           {"DspPesqTalveroDesktop", "tcp", integration, true},
                           {"DSpPesquisaIntegracao", "tcp", integration, true},
                           {"DspExecIntegracao", "tcp", integration, false},
                           {"DSpPesqTalvero", "soap", integration, true}};
    // The template ends in two newlines and chopped(1) takes one off, so the optional statements
    // and password lines join the provider's block and the blank line follows them. All four
    // values go through one arg() call, so a %1 inside a database path is not taken for a
    // placeholder.
    for (const P &p : providers)
        text += QStringLiteral("[provider:%1]\nendpoint = %2\ndriver = QIBASE\ndatabase = %3\nuser = SYSDBA\nreadonly = %4\n\n")
                    .arg(QLatin1String(p.name), QLatin1String(p.endpoint), p.db,
                         p.readOnly ? QStringLiteral("true") : QStringLiteral("false"))
                    .chopped(1)
                + (p.readOnly ? QString() : QStringLiteral("statements = %1\n").arg(m_options.writerStatements))
                + (p.db == integration && !m_options.integrationDatabaseName.isEmpty() ? serverPassword() : QString())
                + QStringLiteral("\n");
    QFile f(configPath());
    if (!f.open(QIODevice::WriteOnly))
        qFatal("cannot write the test server configuration");
    f.setPermissions(QFile::ReadOwner | QFile::WriteOwner);
    f.write(text.toUtf8());
}

bool TestServer::start()
{
    // A restart keeps its ports (the client's INI names them), and they come from the ephemeral range: an
    // outgoing connection of another test may hold one for a moment. Wait for it rather than fail.
    for (int attempt = 0;; ++attempt) {
        if (startOnce())
            return true;
        // The server says it in the locale it runs in (the tests run in pt_BR: "Endereço já em uso").
        const bool portTaken = m_error.contains(QLatin1String("Address already in use")) ||
                               m_error.contains(QString::fromLocal8Bit(std::strerror(EADDRINUSE)));
        // Attempts 0 to 20 make at most 21 starts with 20 pauses of half a second, about ten
        // seconds besides the starts themselves. Any other failure returns at once.
        if (attempt == 20 || !portTaken)
            return false;
        QThread::msleep(500);
    }
}

// One attempt. On failure m_process is empty again and m_error holds the text that start()
// searches for a taken port.
bool TestServer::startOnce()
{
    stop();
    writeConfig();
    m_error.clear();
    // Call from a thread that lives as long as the server is needed: on Linux the death signal set
    // below fires when the thread that created the child ends.
    m_process = std::make_unique<QProcess>();
    m_process->setWorkingDirectory(m_dir.path());
    // The log grows over all starts. Its size before this one lets the error quote just the new
    // text; an old address-in-use message would otherwise make start() retry after an unrelated
    // failure.
    const qint64 logStart = QFileInfo(logFile(m_dir)).size();
    m_process->setStandardErrorFile(logFile(m_dir), QIODevice::Append);
    // The server ends with the test (or benchmark) even when that one crashes.
    m_process->setChildProcessModifier([] { prctl(PR_SET_PDEATHSIG, SIGTERM); });
    m_process->start(QStringLiteral(VERKO_BINARY_DIR) + QStringLiteral("/integration-server"),
                     {QStringLiteral("--config"), configPath()});
    if (!m_process->waitForStarted(10000)) {
        m_error = QStringLiteral("integration-server did not start: ") + m_process->errorString();
        m_process.reset();
        qWarning("%s", qPrintable(m_error));
        return false;
    }
    QByteArray out;
    QElapsedTimer timer;
    timer.start();
    // Output comes in pieces, so it is gathered until the ready line or for about 30 seconds. The
    // state check ends the wait early when the server exits.
    while (!out.contains("ready\n") && timer.elapsed() < 30000 && m_process->state() == QProcess::Running) {
        m_process->waitForReadyRead(200);
        out += m_process->readAllStandardOutput();
    }
    if (!out.contains("ready\n")) {
        // Lets a server that is already failing finish its log before the log is quoted; one that
        // hangs is killed below.
        m_process->waitForFinished(2000);
        m_error = QStringLiteral("integration-server did not get ready: ") +
                  QString::fromUtf8(out + readFrom(logFile(m_dir), logStart));
        m_process->kill();
        m_process->waitForFinished(5000);
        m_process.reset();
        qWarning("%s", qPrintable(m_error));
        return false;
    }
    static const QRegularExpression re(QStringLiteral("endpoint (\\w+) listening on (https?)://[^:]+:(\\d+)"));
    auto it = re.globalMatch(QString::fromUtf8(out));
    while (it.hasNext()) {
        const auto m = it.next();
        (m.captured(1) == QLatin1String("tcp") ? m_tcpPort : m_soapPort) = m.captured(3).toInt();
        m_https = m.captured(2) == QLatin1String("https");
    }
    return true;
}

// Without a process nothing happens and the last exit code stays. SIGTERM gets 15 seconds to work
// before the process is killed.
void TestServer::stop()
{
    if (!m_process)
        return;
    if (m_process->state() != QProcess::NotRunning) {
        m_process->terminate();
        if (!m_process->waitForFinished(15000)) {
            m_process->kill();
            m_process->waitForFinished(5000);
        }
    }
    m_exitCode = m_process->exitStatus() == QProcess::NormalExit ? m_process->exitCode() : -1;
    m_process.reset();
}

bool TestServer::runScript(Database which, const QString &sql)
{
    stop();
    const bool ok = TestDb::runScript(which == Database::Erp ? m_erp : m_integration, sql);
    // start() stands first so that the server comes back even when the SQL failed; with ok first,
    // && would skip the restart.
    return start() && ok;
}

bool TestServer::isRunning() const { return m_process && m_process->state() == QProcess::Running; }

QString TestServer::tcpBaseUrl() const
{
    return QStringLiteral("%1://127.0.0.1:%2/datasnap").arg(m_https ? QStringLiteral("https") : QStringLiteral("http")).arg(m_tcpPort);
}

QString TestServer::soapBaseUrl() const
{
    return QStringLiteral("%1://127.0.0.1:%2%3")
        .arg(m_https ? QStringLiteral("https") : QStringLiteral("http"))
        .arg(m_soapPort)
        .arg(QLatin1String(kSoapPrefix));
}

// Uses the ports of the last successful start, so call it once the server is up.
QStringList TestServer::iniLines() const
{
    QStringList lines{QStringLiteral("IPSERVERSP=127.0.0.1"), QStringLiteral("PORTASERVERDSP=%1").arg(m_tcpPort),
                      QStringLiteral("WEBSERVICE=") + soapBaseUrl()};
    if (m_https)
        lines << QStringLiteral("HTTPSSERVERSP=S") << QStringLiteral("CASERVERSP=") + m_options.caFile;
    return lines;
}

void TestServer::setToken(TDm *dm) const
{
    dm->SQLConnection1.close();
    dm->SoapConnection1.close();
    dm->SQLConnection1.setToken(m_token);
    dm->SoapConnection1.setToken(m_token);
}

// Makes a new client for each call. A body that is not a JSON object leaves json empty, while body
// still holds the bytes.
TestServer::Reply TestServer::post(const QString &provider, const QString &verb, const QByteArray &body, Side side,
                                   const QString &token) const
{
    Reply r;
    const int port = side == Side::Tcp ? m_tcpPort : m_soapPort;
    httplib::Client client(m_https ? "https://127.0.0.1:" + std::to_string(port) : "http://127.0.0.1:" + std::to_string(port));
    if (m_https) {
        client.enable_server_certificate_verification(true);
        client.set_ca_cert_path(QFile::encodeName(m_options.caFile).toStdString());
    }
    client.set_tcp_nodelay(true);
    client.set_read_timeout(300, 0);
    client.set_bearer_token_auth((token.isEmpty() ? m_token : token).toStdString());
    const std::string prefix = side == Side::Tcp ? std::string("/datasnap") : std::string(kSoapPrefix);
    auto res = client.Post(prefix + "/providers/" + provider.toStdString() + "/" + verb.toStdString(), body.constData(),
                           size_t(body.size()), "application/json");
    if (!res)
        return r;
    r.status = res->status;
    r.body = QByteArray(res->body.data(), qsizetype(res->body.size()));
    r.json = QJsonDocument::fromJson(r.body).object();
    return r;
}

TestServer::Reply TestServer::request(const QString &verb, const QString &provider, const QString &sql,
                                      const QJsonObject &params) const
{
    QJsonObject o{{QStringLiteral("sql"), sql}, {QStringLiteral("params"), params}};
    // The name picks the port and prefix and must agree with the provider table in writeConfig().
    // To try a provider on the other endpoint, call post() with the side.
    return post(provider, verb, QJsonDocument(o).toJson(QJsonDocument::Compact),
                provider == QLatin1String("DSpPesqTalvero") ? Side::Soap : Side::Tcp);
}

TestServer::Reply TestServer::open(const QString &provider, const QString &sql, const QJsonObject &params) const
{
    return request(QStringLiteral("open"), provider, sql, params);
}

TestServer::Reply TestServer::execute(const QString &provider, const QString &sql, const QJsonObject &params) const
{
    return request(QStringLiteral("execute"), provider, sql, params);
}
