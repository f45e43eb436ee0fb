// The configurations we ship, as shipped: the example file of the package and the sample of the server's
// README, with only their placeholders filled in (certificate, databases, users, ports), start a real
// integration-server that answers a client over HTTPS.
#include "catalog/remoteprovider.h"
#include "frontserver.h"
#include "testcerts.h"
#include "testserver.h"
#include "testsupport.h"
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QtTest>
#include <csignal>
#include <sys/prctl.h>
#include <sys/stat.h>

namespace {
using Substitutions = QList<QPair<QString, QString>>;
// One request to send to the started server and the answer it must give.
struct Query
{
    QString endpoint; // as the start line names it
    // The path between the port and the provider's own route; it differs between the tcp and soap
    // endpoints.
    QString prefix;
    QString provider;
    QString sql;
    QString expected; // the first column of the first row
};
}
// QtTest needs these to carry the types through addColumn and QFETCH. The alias is needed here:
// the comma inside QPair<QString, QString> would split the macro's argument.
Q_DECLARE_METATYPE(Substitutions)
Q_DECLARE_METATYPE(QList<Query>)

class TestExampleConfig : public QObject
{
    Q_OBJECT
    QTemporaryDir pkiDir;
    // One authority serves every case. It is made in initTestCase(), once its folder is known to
    // be valid.
    std::unique_ptr<TestPki> pki;

    // Reads from the source tree. A file that cannot be opened gives an empty text, which
    // startsAsShipped() reports as a failure.
    static QString shipped(const QString &relative)
    {
        QFile f(QStringLiteral(VERKO_SOURCE_DIR "/") + relative);
        return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
    }
    // The ```ini block of the server's README.
    static QString readmeSample()
    {
        const QString readme = shipped(QStringLiteral("server/README.md"));
        const int start = readme.indexOf(QStringLiteral("```ini\n"));
        // The 7 is the length of the opening fence with its line break, so the search for the
        // closing fence begins after it and cannot find the opening one again. Only the first ini
        // block is taken.
        const int end = readme.indexOf(QStringLiteral("```"), start + 7);
        return start < 0 || end < 0 ? QString() : readme.mid(start + 7, end - start - 7);
    }

private slots:
    void initTestCase()
    {
        QVERIFY(pkiDir.isValid());
        pki = std::make_unique<TestPki>(pkiDir.path(), QStringLiteral("empresa"));
    }

    // Each row gives a shipped text, the replacements to make in it and the queries its server
    // must answer. Values in braces stay symbolic here because the databases and the certificate
    // do not exist until startsAsShipped() runs. Port 0 lets the system choose a free port, which
    // the test then reads from the server's output.
    void startsAsShipped_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<Substitutions>("placeholders");
        QTest::addColumn<QList<Query>>("queries");
        // Asked through several providers, tcp and soap alike; the demo data names species 1
        // 'IPÊ'.
        const QString species = QStringLiteral("SELECT DESCRICAO FROM ESPECIES WHERE CODESPECIE = 1");
        const QString erp = QStringLiteral("SELECT B1_DESC FROM SB1010 WHERE B1_COD = 'MD00001'");
        const QString soapPrefix = QStringLiteral("/talvero/serverromaneio.dll/soap/idm");
        // {ERP} and {INTEGRACAO} stand for the test's databases, {CERT} for its certificate, {STATE} for a folder
        // of its own.
        QTest::newRow("packaging/integration-server.ini.example")
            << shipped(QStringLiteral("packaging/integration-server.ini.example"))
            << Substitutions{{QStringLiteral("/etc/verko/server.pem"), QStringLiteral("{CERT}")},
                             {QStringLiteral("dbhost:/srv/firebird/erp.fdb"), QStringLiteral("{ERP}")},
                             {QStringLiteral("dbhost:/srv/firebird/integracao.fdb"), QStringLiteral("{INTEGRACAO}")},
                             {QStringLiteral("VERKO_ERP"), QStringLiteral("SYSDBA")},
                             {QStringLiteral("VERKO_INTEGRACAO"), QStringLiteral("SYSDBA")},
                             {QStringLiteral("troque-esta-senha"), QStringLiteral("senha;do#teste")},
                             {QStringLiteral("port = 45990"), QStringLiteral("port = 0")},
                             {QStringLiteral("port = 45981"), QStringLiteral("port = 0")}}
            << QList<Query>{{QStringLiteral("tcp"), QStringLiteral("/datasnap"), QStringLiteral("DspPesqProteus"), erp,
                             QStringLiteral("PRANCHA BRUTA IPÊ")},
                            {QStringLiteral("tcp"), QStringLiteral("/datasnap"), QStringLiteral("DspExecIntegracao"), species,
                             QStringLiteral("IPÊ")},
                            {QStringLiteral("soap"), soapPrefix, QStringLiteral("DSpPesqTalvero"), species, QStringLiteral("IPÊ")}};
        // Unlike the row above, this one replaces no user or password, and it queries only the tcp
        // endpoint. Its spill folder has to be redirected to one that exists.
        QTest::newRow("the sample of server/README.md")
            << readmeSample()
            << Substitutions{{QStringLiteral("/etc/verko/server.pem"), QStringLiteral("{CERT}")},
                             {QStringLiteral("/srv/verko/erp.fdb"), QStringLiteral("{ERP}")},
                             {QStringLiteral("/srv/verko/integracao.fdb"), QStringLiteral("{INTEGRACAO}")},
                             // The unit's state folder, which exists only where the unit has run.
                             {QStringLiteral("spill_folder = /var/lib/integration-server"), QStringLiteral("spill_folder = {STATE}")},
                             {QStringLiteral("port = 45990"), QStringLiteral("port = 0")},
                             {QStringLiteral("port = 45981"), QStringLiteral("port = 0")}}
            << QList<Query>{{QStringLiteral("tcp"), QStringLiteral("/datasnap"), QStringLiteral("DspPesqProteus"), erp,
                             QStringLiteral("PRANCHA BRUTA IPÊ")},
                            {QStringLiteral("tcp"), QStringLiteral("/datasnap"), QStringLiteral("DspExecIntegracao"), species,
                             QStringLiteral("IPÊ")}};
    }

    // Fills in the placeholders, starts the real server on the result, reads the chosen ports from
    // its output, runs each query over HTTPS and finally asks for an orderly stop.
    void startsAsShipped()
    {
        QFETCH(QString, text);
        QFETCH(Substitutions, placeholders);
        QFETCH(QList<Query>, queries);
        // Empty means that the file could not be read or that the README has no complete ini
        // block.
        QVERIFY(!text.isEmpty());
        // Fresh demo databases and a token, from a test server that then gives them up.
        TestServer base;
        QVERIFY2(base.isRunning(), qPrintable(base.errorString()));
        // The databases must be released before the server under test opens them: one process per
        // database file.
        base.stop();
        QTemporaryDir dir;
        const TestPki::Issued cert = pki->issue(QStringLiteral("servidor"), {QStringLiteral("localhost")}, {QStringLiteral("127.0.0.1")});
        // The files the configuration names beside itself.
        QVERIFY(QFile::copy(cert.key, dir.filePath(QStringLiteral("server.key"))));
        // The shipped text refers to the key and the token by plain names, so these two files need
        // no placeholder: they only have to lie next to the configuration.
        QVERIFY(QFile::setPermissions(dir.filePath(QStringLiteral("server.key")), QFile::ReadOwner | QFile::WriteOwner));
        QFile token(dir.filePath(QStringLiteral("server.token")));
        QVERIFY(token.open(QIODevice::WriteOnly));
        // Permissions are narrowed while the file is still empty, so the token is not written to a
        // file that others could read.
        QVERIFY(token.setPermissions(QFile::ReadOwner | QFile::WriteOwner));
        token.write(base.token().toUtf8());
        token.close();

        for (const auto &[from, to] : placeholders) {
            // A replacement that finds nothing would change nothing and leave the sample's own
            // path or port in place, so a missing placeholder fails here by name. The check sees
            // the text as the earlier replacements left it.
            QVERIFY2(text.contains(from), qPrintable(QStringLiteral("the shipped text no longer has %1").arg(from)));
            // A copy, because the pair's own text is const and the braces are filled in place.
            QString value = to;
            value.replace(QStringLiteral("{CERT}"), cert.certificate)
                .replace(QStringLiteral("{ERP}"), base.erpDatabase())
                .replace(QStringLiteral("{INTEGRACAO}"), base.integrationDatabase())
                .replace(QStringLiteral("{STATE}"), QFileInfo(base.configPath()).absolutePath());
            // Every occurrence changes, including those inside comments of the shipped text.
            text.replace(from, value);
        }
        const QString config = dir.filePath(QStringLiteral("integration-server.ini"));
        QFile out(config);
        QVERIFY(out.open(QIODevice::WriteOnly));
        QVERIFY(out.setPermissions(QFile::ReadOwner | QFile::WriteOwner));
        out.write(text.toUtf8());
        out.close();

        QProcess server;
        // Runs in the child between fork and exec. The kernel then kills the server if the test
        // process dies, so that no stray server keeps the databases open.
        server.setChildProcessModifier([] { prctl(PR_SET_PDEATHSIG, SIGKILL); });
        server.start(QStringLiteral(VERKO_BINARY_DIR "/integration-server"), {QStringLiteral("--config"), config});
        QByteArray said;
        QElapsedTimer t;
        t.start();
        // Ends on the ready line, after 30 seconds or when the process exits. The test looks at
        // the accumulated output because the line may arrive split over two reads.
        while (!said.contains("ready\n") && t.elapsed() < 30000 && server.state() != QProcess::NotRunning) {
            server.waitForReadyRead(200);
            said += server.readAllStandardOutput();
        }
        if (!said.contains("ready\n")) {
            // Gives a server that is failing time to exit, so that its error output is complete
            // when it is read for the message.
            server.waitForFinished(5000);
            QFAIL(qPrintable(QStringLiteral("did not start: ") + QString::fromUtf8(said + server.readAllStandardError())));
        }
        QMap<QString, int> ports;
        static const QRegularExpression re(QStringLiteral("endpoint (\\w+) listening on https://[^:]+:(\\d+)"));
        for (auto it = re.globalMatch(QString::fromUtf8(said)); it.hasNext();) {
            const auto m = it.next();
            ports.insert(m.captured(1), m.captured(2).toInt());
        }
        for (const Query &q : queries) {
            // value() returns 0 for an endpoint that was not announced; the whole output is then
            // shown.
            QVERIFY2(ports.value(q.endpoint) > 0, said.constData());
            RemoteSettings settings;
            settings.baseUrl = QStringLiteral("https://127.0.0.1:%1%2").arg(ports.value(q.endpoint)).arg(q.prefix);
            settings.token = base.token();
            // The test's authority is in no system store, so the client has to be told to trust
            // it.
            settings.caFile = pki->caFile();
            RemoteConnection connection(QStringLiteral("SQLConnection1"), settings);
            RemoteProvider provider(q.provider, &connection);
            ResultTable rows;
            // An empty text means that the call went through; otherwise it is the message to show.
            const QString failure = FailureOf([&] { provider.open(q.sql, Params(), rows); });
            QVERIFY2(failure.isEmpty(), qPrintable(failure));
            QCOMPARE(rows.rows.rowCount(), 1);
            // Trimmed so that padding around the stored text does not matter.
            QCOMPARE(rows.rows.text(0, 0).trimmed(), q.expected);
        }
        // On Unix this sends SIGTERM. Exit code 0 shows that the server handled the signal and
        // ended by itself.
        server.terminate();
        QVERIFY(server.waitForFinished(20000));
        QCOMPARE(server.exitCode(), 0);
    }

    // Each row is one token line as written in the configuration. `token` is the value the server
    // must read from it; where that is empty, `says` is part of the error expected instead.
    void valuesAndComments_data()
    {
        QTest::addColumn<QString>("line");
        QTest::addColumn<QString>("token"); // what the value must be; empty: the start is refused
        QTest::addColumn<QString>("says");
        QTest::newRow("comment after a blank") << "token = tabua0123456789abcdef ; the token" << "tabua0123456789abcdef" << QString();
        QTest::newRow("hash comment") << "token = tabua0123456789abcdef\t# the token" << "tabua0123456789abcdef" << QString();
        // Neither mark follows a blank, so both belong to the value.
        QTest::newRow("';' and '#' inside a word") << "token = ta;bu#a0123456789abcdef" << "ta;bu#a0123456789abcdef" << QString();
        // Inside quotes the blank and the marks are literal; the comment begins only after the
        // closing quote.
        QTest::newRow("quoted, with ' ;' and ' #'") << "token = \"ta ;bu #a 0123456789abcdef\" ; quoted"
                                                 << "ta ;bu #a 0123456789abcdef" << QString();
        // A doubled quote stands for one: the file holds "say ""hi"" 0123456789abcdef" and the
        // value is say "hi" 0123456789abcdef.
        QTest::newRow("quoted, with a quote") << "token = \"say \"\"hi\"\" 0123456789abcdef\"" << "say \"hi\" 0123456789abcdef" << QString();
        // Of the three leading quotes the first opens the value, and the other two make one
        // literal quote.
        QTest::newRow("quoted, beginning with a quote") << "token = \"\"\"0123456789abcdef\"" << "\"0123456789abcdef" << QString();
        // The rest of the line, '; x' included, lies inside the open quote, so nothing ends the
        // value.
        QTest::newRow("no closing quote") << "token = \"0123456789abcdef ; x" << QString() << "the value has no closing quote";
        QTest::newRow("text after the quote") << "token = \"0123456789abcdef\"x" << QString() << "only a comment may follow a quoted value";
    }

    // The token written in the configuration (owner-only) is what a client must send: the value read
    // is exactly the one meant.
    void valuesAndComments()
    {
        QFETCH(QString, line);
        QFETCH(QString, token);
        QFETCH(QString, says);
        // `line` goes in at the end of [server], and the edit runs after that. Removing token_file
        // leaves the written token as the only source, and the changed header checks that a
        // comment may follow a section name too.
        FrontServer server(line, QString(), TestServer::Options(), [](QString &text) {
            text.remove(QStringLiteral("token_file = server.token\n"));
            text.replace(QStringLiteral("[server]"), QStringLiteral("[server] ; the section, with a comment"));
        });
        // FrontServer has already waited for the process to end before it filled `errors`, so the
        // exit code and the log can be read at once.
        if (token.isEmpty()) {
            QVERIFY(!server.running());
            QCOMPARE(server.process().exitCode(), 1);
            QVERIFY2(server.errors.contains(says.toUtf8()), server.errors.constData());
            return;
        }
        QVERIFY2(server.running(), server.errors.constData());
        const QString species = QStringLiteral("SELECT DESCRICAO FROM ESPECIES WHERE CODESPECIE = 1");
        // First the exact value, then one with an extra letter: tabua0123456789abcdef must pass
        // and tabua0123456789abcdefx must not. The second shows that the server really checks the
        // token, since the first alone would also pass if it accepted anything.
        for (const QString &sent : {token, token.trimmed() + QStringLiteral("x")}) {
            RemoteConnection connection(QStringLiteral("SQLConnection1"),
                                        RemoteSettings{QStringLiteral("http://127.0.0.1:%1/datasnap").arg(server.tcpPort), sent, QString()});
            RemoteProvider provider(QStringLiteral("DSpPesquisaIntegracao"), &connection);
            ResultTable rows;
            const QString failure = FailureOf([&] { provider.open(species, Params(), rows); });
            if (sent == token)
                QVERIFY2(failure.isEmpty(), qPrintable(failure));
            else
                QVERIFY2(failure.contains(QStringLiteral("token de acesso")), qPrintable(failure));
        }
    }

    // `which` names the file to swap and `kind` what takes its place. The %1 is filled with the
    // odd path when the log is checked.
    void refusesWhatIsNotAFile_data()
    {
        QTest::addColumn<QString>("which"); // config, token, certificate
        QTest::addColumn<QString>("kind");  // fifo, directory, device
        QTest::addColumn<QString>("says");
        QTest::newRow("configuration: FIFO") << "config" << "fifo" << "the configuration %1 is a FIFO, not an ordinary file";
        QTest::newRow("configuration: directory") << "config" << "directory" << "the configuration %1 is a directory, not an ordinary file";
        QTest::newRow("token file: FIFO") << "token" << "fifo" << "the token file %1 is a FIFO, not an ordinary file";
        QTest::newRow("token file: /dev/zero") << "token" << "device" << "the token file %1 is a device, not an ordinary file";
        QTest::newRow("token file: directory") << "token" << "directory" << "the token file %1 is a directory, not an ordinary file";
        QTest::newRow("certificate: FIFO") << "certificate" << "fifo" << "the certificate %1 is a FIFO, not an ordinary file";
    }

    // A FIFO, a folder or a device where a file is expected stops the start at once with a line that
    // says which, instead of waiting on it forever (deaf to SIGTERM) or reading it without end.
    void refusesWhatIsNotAFile()
    {
        QFETCH(QString, which);
        QFETCH(QString, kind);
        QFETCH(QString, says);
        TestServer base;
        QVERIFY2(base.isRunning(), qPrintable(base.errorString()));
        base.stop();
        QTemporaryDir dir;
        // /dev/zero already exists, while creating a device node would need privileges. The FIFO
        // and the folder are made under this name inside the test's own directory.
        const QString odd = kind == QLatin1String("device") ? QStringLiteral("/dev/zero") : dir.filePath(QStringLiteral("estranho"));
        if (kind == QLatin1String("fifo"))
            QCOMPARE(::mkfifo(QFile::encodeName(odd).constData(), 0600), 0);
        else if (kind == QLatin1String("directory"))
            QVERIFY(QDir().mkdir(odd));
        QFile in(base.configPath());
        QVERIFY(in.open(QIODevice::ReadOnly));
        QString text = QString::fromUtf8(in.readAll());
        in.close();
        // The edited configuration is written to another folder while server.token stays in the
        // first one, so the relative name has to become an absolute path.
        text.replace(QStringLiteral("token_file = server.token"), QStringLiteral("token_file = ") + QFileInfo(base.configPath()).absolutePath() + QStringLiteral("/server.token"));
        if (which == QLatin1String("token")) {
            // Makes sure the replacement above took effect; otherwise the next line would swap
            // nothing and the server would start normally.
            QVERIFY(text.contains(QStringLiteral("/server.token")));
            text.replace(QFileInfo(base.configPath()).absolutePath() + QStringLiteral("/server.token"), odd);
        } else if (which == QLatin1String("certificate")) {
            // The private key is a real one, so the certificate is the only odd file in this case.
            const TestPki::Issued cert = pki->issue(QStringLiteral("servidor"), {QStringLiteral("localhost")}, {});
            // Placed before the blank line that ends [server], so the settings belong to that
            // section. Passing both values in one arg() call keeps a % in the first path from
            // being taken for a marker.
            text.replace(QStringLiteral("\n\n[endpoint:tcp]"), QStringLiteral("\ncertificate = %1\nprivate_key = %2\n\n[endpoint:tcp]").arg(odd, cert.key));
        }
        QString config = dir.filePath(QStringLiteral("server.ini"));
        if (which == QLatin1String("config")) {
            // The odd path itself is handed to --config, so the edited text is not used.
            config = odd;
        } else {
            // The block ends before the server starts, and with it `out` is closed, so the whole
            // text is on disk by then.
            QFile out(config);
            QVERIFY(out.open(QIODevice::WriteOnly));
            QVERIFY(out.setPermissions(QFile::ReadOwner | QFile::WriteOwner));
            out.write(text.toUtf8());
        }
        QProcess server;
        server.setChildProcessModifier([] { prctl(PR_SET_PDEATHSIG, SIGKILL); });
        server.start(QStringLiteral(VERKO_BINARY_DIR "/integration-server"), {QStringLiteral("--config"), config});
        const bool ended = server.waitForFinished(15000);
        // A server that hangs is killed before the check below can leave the function, so a
        // failing case does not leave it running.
        if (!ended) {
            server.kill();
            server.waitForFinished(5000);
        }
        QVERIFY2(ended, "still waiting after 15 s");
        // Tells an orderly refusal from a crash, which would also end the process.
        QCOMPARE(server.exitStatus(), QProcess::NormalExit);
        QCOMPARE(server.exitCode(), 1);
        const QString log = QString::fromUtf8(server.readAllStandardError());
        QVERIFY2(log.contains(says.arg(odd)), qPrintable(log));
        // The refusal has to come before the server announces that it is ready.
        QVERIFY(!server.readAllStandardOutput().contains("ready"));
    }
};

// Runs the tests with a QCoreApplication, so no display is needed. The moc output is included
// below because the Q_OBJECT class is defined in this .cpp and not in a header.
QTEST_GUILESS_MAIN(TestExampleConfig)
#include "tst_exampleconfig.moc"
