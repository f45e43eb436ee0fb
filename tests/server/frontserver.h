#pragma once
// An integration-server of a test's own, on the databases of a TestServer (which is stopped: one
// process per database file), with the same token and extra settings; ports are chosen freely.
// With a CA file set, its clients speak HTTPS and trust that authority.
#include "testserver.h"
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QTest>
#include <csignal>
#include <httplib.h>
#include <sys/prctl.h>

inline std::string requestJson(const QString &sql)
{
    return QJsonDocument(QJsonObject{{QStringLiteral("sql"), sql}}).toJson(QJsonDocument::Compact).toStdString();
}

class FrontServer
{
public:
    // `serverLines` go at the end of [server]; `edit`, when given, changes the whole file text last.
    explicit FrontServer(const QString &serverLines, const QString &extraSections = QString(),
                         const TestServer::Options &options = TestServer::Options(),
                         const std::function<void(QString &)> &edit = {})
        : m_base(options)
    {
        m_base.stop();
        QFile in(m_base.configPath());
        if (!in.open(QIODevice::ReadOnly))
            return;
        QString text = QString::fromUtf8(in.readAll());
        text.replace(QRegularExpression(QStringLiteral("(?m)^port = \\d+$")), QStringLiteral("port = 0"));
        // Later keys win: the settings go at the end of [server].
        text.replace(QStringLiteral("\n\n[endpoint:tcp]"), QLatin1Char('\n') + serverLines + QStringLiteral("\n\n[endpoint:tcp]"));
        text += extraSections;
        if (edit)
            edit(text);
        m_config = QFileInfo(m_base.configPath()).absolutePath() + QStringLiteral("/front.ini");
        QFile out(m_config);
        if (!out.open(QIODevice::WriteOnly))
            return;
        out.setPermissions(QFile::ReadOwner | QFile::WriteOwner);
        out.write(text.toUtf8());
        out.close();
        m_process.setChildProcessModifier([] { prctl(PR_SET_PDEATHSIG, SIGKILL); });
        // Its log goes to a file: a pipe nobody reads would stall the server once full.
        m_process.setStandardErrorFile(logFile());
        m_process.start(QStringLiteral(VERKO_BINARY_DIR) + QStringLiteral("/integration-server"),
                        {QStringLiteral("--config"), m_config});
        QElapsedTimer t;
        t.start();
        while (!output.contains("ready\n") && t.elapsed() < 30000 && m_process.state() != QProcess::NotRunning) {
            m_process.waitForReadyRead(200);
            output += m_process.readAllStandardOutput();
        }
        static const QRegularExpression re(QStringLiteral("endpoint (\\w+) listening on (https?)://[^:]+:(\\d+)"));
        auto it = re.globalMatch(QString::fromUtf8(output));
        while (it.hasNext()) {
            const auto m = it.next();
            (m.captured(1) == QLatin1String("tcp") ? tcpPort : soapPort) = m.captured(3).toInt();
            https = m.captured(2) == QLatin1String("https");
        }
        if (!output.contains("ready\n")) {
            m_process.waitForFinished(10000);
            errors = log().toUtf8();
        }
    }
    ~FrontServer()
    {
        if (m_process.state() != QProcess::NotRunning) {
            m_process.terminate();
            if (!m_process.waitForFinished(20000))
                m_process.kill();
            m_process.waitForFinished(5000);
        }
    }
    bool running() const { return m_process.state() == QProcess::Running && tcpPort > 0; }
    qint64 pid() const { return m_process.processId(); }
    QProcess &process() { return m_process; }
    std::string token() const { return m_base.token().toStdString(); }
    QString integrationDatabase() const { return m_base.integrationDatabase(); }
    QString folder() const { return QFileInfo(m_base.configPath()).absolutePath(); }
    QString logFile() const { return folder() + QStringLiteral("/front.log"); }
    // What it wrote to stderr so far.
    QString log() const
    {
        QFile f(logFile());
        return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
    }

    std::unique_ptr<httplib::Client> client(int port) const
    {
        std::unique_ptr<httplib::Client> c;
        if (!caFile.isEmpty()) {
            c = std::make_unique<httplib::Client>("https://127.0.0.1:" + std::to_string(port));
            c->enable_server_certificate_verification(true);
            c->set_ca_cert_path(caFile.toStdString());
        } else {
            c = std::make_unique<httplib::Client>("127.0.0.1", port);
        }
        c->set_tcp_nodelay(true);
        c->set_keep_alive(true);
        c->set_connection_timeout(10, 0);
        c->set_read_timeout(30, 0);
        c->set_bearer_token_auth(token());
        return c;
    }

    // One species by key, as the client asks for it: the answer must be right.
    bool realRequestServed(QString *why) const
    {
        auto c = client(tcpPort);
        auto r = c->Post("/datasnap/providers/DSpPesquisaIntegracao/open",
                         requestJson(QStringLiteral("SELECT CODESPECIE, DESCRICAO FROM ESPECIES WHERE CODESPECIE = 1")),
                         "application/json");
        if (!r) {
            *why = QStringLiteral("no answer: ") + QString::fromStdString(httplib::to_string(r.error()));
            return false;
        }
        const QJsonArray rows = QJsonDocument::fromJson(QByteArray::fromStdString(r->body)).object().value(QLatin1String("rows")).toArray();
        if (r->status != 200 || rows.size() != 1 || rows[0].toArray().at(1).toString() != QStringLiteral("IPÊ")) {
            *why = QStringLiteral("%1 %2").arg(r->status).arg(QString::fromStdString(r->body).left(300));
            return false;
        }
        return true;
    }

    int tcpPort = 0;
    int soapPort = 0;
    bool https = false;     // the endpoints said https
    QString caFile;         // set by the test: clients then speak HTTPS trusting it
    QByteArray output;      // what it printed until ready (or until it ended)
    QByteArray errors;      // its stderr when it did not get ready

private:
    TestServer m_base;
    QString m_config;
    QProcess m_process;
};
