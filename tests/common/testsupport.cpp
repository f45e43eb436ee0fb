/*
 * Gives tests their databases, their INI and an opened catalogue. A script builds each template
 * database, again when its sources are newer, and tests work on copies, so their writes stay
 * apart. TestEnvironment joins a copy, the INI that names it and a Catalogue. Environment
 * variables choose whether catalogues are reached through a Firebird server or embedded, and
 * whether they come from today's scripts or from a first-release database upgraded by the batch
 * tool. The helpers at the end add rows, read one back and turn a DataError into text.
 */
#include "testsupport.h"
#include "catalog/localprovider.h"
#include "app/uconsts.h"
#include "app/ufuncwin.h"
#include "catalog/catalogue.h"
#include "catalog/udm.h"
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLockFile>
#include <QProcess>
#include <QSqlError>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTest>
#include <grp.h>
#include <pwd.h>
#include <unistd.h>

// install() hands back the previous handler for the destructor to restore, so nested recorders
// must end in reverse order of creation.
RecordingMessages::RecordingMessages() : m_previous(Messages::install(this)) {}
RecordingMessages::~RecordingMessages() { Messages::install(m_previous); }

namespace TestDb {
// Feeds the script through stdin, after a SET NAMES so that its text is read as UTF-8. -bail stops
// at the first failing statement with a non-zero exit code; what the script committed before that
// stays. Once the tool has started, `output` is filled on failure too.
bool runScript(const QString &database, const QString &sql, QString *output)
{
    QProcess p;
    // isql-fb reads the script in the locale's character set and drops what that cannot hold.
    QProcessEnvironment e = QProcessEnvironment::systemEnvironment();
    e.insert(QStringLiteral("LC_ALL"), QStringLiteral("C.UTF-8"));
    p.setProcessEnvironment(e);
    p.start(QStringLiteral("isql-fb"), {QStringLiteral("-q"), QStringLiteral("-bail"), QStringLiteral("-ch"),
                                        QStringLiteral("UTF8"), database});
    if (!p.waitForStarted())
        return false;
    p.write(QByteArray("SET NAMES UTF8;\n") + sql.toUtf8() + "\n");
    // End of input is what lets isql-fb finish after the last statement.
    p.closeWriteChannel();
    p.waitForFinished(120000);
    const QString out = QString::fromUtf8(p.readAllStandardOutput() + p.readAllStandardError());
    if (output)
        *output = out;
    if (p.exitCode() != 0)
        qWarning("isql-fb failed: %s", qPrintable(out));
    return p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

// `sources` and `script` are relative to the source folder. List everything the template's content
// depends on: a file left out does not trigger a rebuild when it changes. The script itself is
// added to the check here.
QString freshCopy(const QString &dir, const QString &stem, const QString &templateName, const QString &script,
                  const QStringList &scriptArgs, const QStringList &sources,
                  const std::function<void(const QString &file)> &finish)
{
    const QString source = QStringLiteral(VERKO_SOURCE_DIR);
    const QString templ = QStringLiteral(VERKO_BINARY_DIR) + QLatin1Char('/') + templateName;
    {
        // Parallel test processes build the template once; the others wait here.
        QLockFile lock(templ + QStringLiteral(".lock"));
        // Five minutes, as long as the build below may take, so that a waiting process does not
        // treat the lock of a running build as stale.
        lock.setStaleLockTime(300000);
        lock.lock();
        QDateTime newest;
        for (const QString &f : sources + QStringList{script})
            newest = qMax(newest, QFileInfo(source + QLatin1Char('/') + f).lastModified());
        const QFileInfo t(templ);
        if (!t.exists() || t.lastModified() < newest) {
            // The script and `finish` work on this file, and it takes the template's name after
            // both succeed, so a failed build leaves the old template in place.
            const QString tmp = templ + QStringLiteral(".new");
            QStringList args = scriptArgs;
            args.replaceInStrings(QStringLiteral("{file}"), tmp);
            QProcess p;
            // Older scripts feed isql-fb in the caller's locale, which must hold the accents.
            QProcessEnvironment e = QProcessEnvironment::systemEnvironment();
            e.insert(QStringLiteral("LC_ALL"), QStringLiteral("C.UTF-8"));
            p.setProcessEnvironment(e);
            p.start(source + QLatin1Char('/') + script, args);
            p.waitForFinished(300000);
            if (p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0)
                qFatal("cannot create the template %s: %s", qPrintable(templateName), p.readAllStandardError().constData());
            if (finish)
                finish(tmp);
            QFile::remove(templ);
            QFile::rename(tmp, templ);
        }
    }
    static int counter = 0;
    // One counter serves all stems in the process, so databases in one folder get distinct names,
    // such as catalogo1.fdb and erp2.fdb.
    const QString target = dir + QStringLiteral("/%1%2.fdb").arg(stem).arg(++counter);
    QFile::remove(target);
    if (!QFile::copy(templ, target))
        qFatal("cannot copy the template database to %s", qPrintable(target));
    QFile::setPermissions(target, QFile::ReadOwner | QFile::WriteOwner);
    return target;
}

namespace {
QString catalogueFile(const QString &dir, bool demo);

// The server's login, from the file the Firebird package writes (ISC_USER=..., ISC_PASSWORD="..."),
// given to this process's client library and to the isql-fb it starts. Never printed.
void useServerLogin()
{
    const QString path = qEnvironmentVariable("VERKO_TEST_FB_PASSWORD_FILE",
                                              QStringLiteral("/etc/firebird/3.0/SYSDBA.password"));
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        qFatal("cannot read the server's login file %s", qPrintable(path));
    QString user = QStringLiteral("SYSDBA"), password;
    for (const QByteArray &raw : f.readAll().split('\n')) {
        QString line = QString::fromUtf8(raw).trimmed();
        // Skips the key, 9 or 13 characters long, and drops the surrounding quotes:
        // ISC_PASSWORD="abc" gives abc.
        const auto value = [&](int from) {
            QString v = line.mid(from).trimmed();
            if (v.size() >= 2 && (v.startsWith(QLatin1Char('"')) || v.startsWith(QLatin1Char('\''))))
                v = v.mid(1, v.size() - 2);
            return v;
        };
        if (line.startsWith(QLatin1String("ISC_USER=")))
            user = value(9);
        else if (line.startsWith(QLatin1String("ISC_PASSWORD=")))
            password = value(13);
    }
    if (password.isEmpty())
        qFatal("no ISC_PASSWORD in %s", qPrintable(path));
    // Child processes inherit these, and the test server's configuration takes its password line
    // from ISC_PASSWORD.
    qputenv("ISC_USER", user.toUtf8());
    qputenv("ISC_PASSWORD", password.toUtf8());
}

// The per-process folder of this process's server databases (removed at exit), owned by the server's user.
QString serverFolder()
{
    // Created on the first call and shared by later ones.
    static QTemporaryDir dir(qEnvironmentVariable("VERKO_TEST_FB_DIR") + QStringLiteral("/db/t-XXXXXX"));
    if (!dir.isValid())
        qFatal("cannot create a folder for server databases under %s/db: is the test server started "
               "(tests/firebird-server.sh)?", qPrintable(qEnvironmentVariable("VERKO_TEST_FB_DIR")));
    return dir.path();
}

// Without a firebird user on the machine nothing changes. With one, this process needs the right
// to change owners, or it ends here.
void giveToServer(const QString &path)
{
    if (const passwd *pw = getpwnam("firebird")) {
        if (chown(QFile::encodeName(path).constData(), pw->pw_uid, pw->pw_gid) != 0)
            qFatal("cannot give %s to the firebird user", qPrintable(path));
    }
}
}

Engine engine()
{
    // Decided once per process, so later changes to the variable have no effect. Any value but
    // "server" means embedded; choosing the server also loads its login.
    static const Engine e = [] {
        if (qEnvironmentVariable("VERKO_TEST_ENGINE") != QLatin1String("server"))
            return Engine::Embedded;
        useServerLogin();
        return Engine::Server;
    }();
    return e;
}

bool onServer() { return engine() == Engine::Server; }

bool upgradedCatalogues() { return qEnvironmentVariable("VERKO_TEST_CATALOGUE") == QLatin1String("v1"); }

// Runs a copy of the tool in a temporary folder, beside an INI that names `database`, so the build
// folder gets no configuration from tests. Returns the tool's exit code, or -1 when it crashed.
int runBatchTool(const QString &database, const QStringList &arguments, QString *output)
{
    QTemporaryDir folder;
    QDir(folder.path()).mkpath(QStringLiteral("configuracoes"));
    const QString tool = folder.path() + QStringLiteral("/produtosverko-batch");
    if (!QFile::copy(QStringLiteral(VERKO_BINARY_DIR "/produtosverko-batch"), tool))
        qFatal("cannot copy the batch tool: is it built (target produtosverko-batch)?");
    QFile ini(folder.path() + QStringLiteral("/configuracoes/") + NrSerie() + QStringLiteral(".Ini"));
    if (!ini.open(QIODevice::WriteOnly))
        qFatal("cannot write the batch tool's INI");
    ini.write("[DADOS]\r\nDATABASE=" + database.toUtf8() + "\r\n");
    ini.close();
    QProcess p;
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(tool, arguments);
    if (!p.waitForFinished(300000))
        qFatal("the batch tool did not finish");
    if (output)
        *output = QString::fromUtf8(p.readAll());
    return p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
}

// Settled before any connection reads its credentials.
static void settleEngine() { engine(); }
// Runs during static initialisation, before main(), so engine() must work without an application
// object.
Q_CONSTRUCTOR_FUNCTION(settleEngine)

QString freshCatalogue(const QString &dir, bool demo)
{
    // `dir` is not used on the server: the file goes to the process's server folder and stays
    // until exit, even when the caller's folder goes earlier. The localhost: prefix makes the
    // client library connect to the server instead of opening the file itself.
    if (onServer()) {
        const QString folder = serverFolder();
        giveToServer(folder);
        const QString file = catalogueFile(folder, demo);
        giveToServer(file);
        return QStringLiteral("localhost:") + file;
    }
    return catalogueFile(dir, demo);
}

QString freshFirstReleaseCatalogue(const QString &dir)
{
    // This template stays as the first release's scripts made it. It needs a name different from
    // the upgraded one in catalogueFile(), or each would be served in the other's place.
    auto make = [](const QString &in) {
        return freshCopy(in, QStringLiteral("v1-"), QStringLiteral("test-template-demo-v1-scripts.fdb"),
                         QStringLiteral("tests/fixtures/catalogo-v1/create_catalogue.sh"),
                         {QStringLiteral("{file}"), QStringLiteral("--demo")},
                         {QStringLiteral("tests/fixtures/catalogo-v1/catalogo.sql"),
                          QStringLiteral("tests/fixtures/catalogo-v1/demo_catalogo.sql")});
    };
    if (onServer()) {
        const QString folder = serverFolder();
        giveToServer(folder);
        const QString file = make(folder);
        giveToServer(file);
        return QStringLiteral("localhost:") + file;
    }
    return make(dir);
}

namespace {
QString catalogueFile(const QString &dir, bool demo)
{
    if (upgradedCatalogues()) {
        QStringList args{QStringLiteral("{file}")};
        // schemaversion.cpp is listed so that a change to it builds the upgraded template anew.
        QStringList sources{QStringLiteral("tests/fixtures/catalogo-v1/catalogo.sql"),
                            QStringLiteral("catalog/schemaversion.cpp")};
        if (demo) {
            args << QStringLiteral("--demo");
            sources << QStringLiteral("tests/fixtures/catalogo-v1/demo_catalogo.sql");
        }
        return freshCopy(dir, QStringLiteral("catalogo"),
                         demo ? QStringLiteral("test-template-demo-v1.fdb") : QStringLiteral("test-template-v1.fdb"),
                         QStringLiteral("tests/fixtures/catalogo-v1/create_catalogue.sh"), args, sources,
                         [](const QString &file) {
                             // Runs once per template build. The SELECT divides by 1 when the
                             // journal holds three upgrade jobs and by 0 otherwise: with two, the
                             // division fails, -bail stops before the DELETE and runScript()
                             // returns false.
                             QString output;
                             if (runBatchTool(file, {QStringLiteral("atualizar-banco")}, &output) != 0)
                                 qFatal("the upgrade of the first release's catalogue failed: %s", qPrintable(output));
                             // The suite's cases count the journal from empty, as on a catalogue made by
                             // today's scripts: the upgrade's own jobs (checked here) go.
                             if (!runScript(file, QStringLiteral(
                                     "SELECT 1 / IIF(COUNT(*) = 3, 1, 0) FROM HISTORICO WHERE TIPO='atualizar-banco';\n"
                                     "DELETE FROM HISTORICO;\nCOMMIT;\nALTER SEQUENCE GEN_HISTORICO RESTART WITH 0;\nCOMMIT;"),
                                            &output))
                                 qFatal("the upgraded catalogue has not the upgrade's three jobs: %s", qPrintable(output));
                         });
    }
    QStringList args{QStringLiteral("{file}")};
    QStringList sources{QStringLiteral("db/catalogo.sql"), QStringLiteral("db/journal.sql"), QStringLiteral("db/versao.sql")};
    if (demo) {
        args << QStringLiteral("--demo");
        sources << QStringLiteral("db/demo_catalogo.sql");
    }
    return freshCopy(dir, QStringLiteral("catalogo"),
                     demo ? QStringLiteral("test-template-demo.fdb") : QStringLiteral("test-template.fdb"),
                     QStringLiteral("db/create_catalogue.sh"), args, sources);
}
}
}

// A DataError goes to the installed message handler, not to the caller, so a test that expects one
// has to look at the messages. Other exceptions pass through.
void OpenCatalogue(Catalogue &catalogue, const QStringList &arguments)
{
    try {
        catalogue.open(arguments);
    } catch (const DataError &e) {
        Messages::error(e.message());
    }
}

TDm *TestEnvironment::dm() const
{
    return &m_catalogue->dm();
}

// The order matters: the database's path goes into the INI, and the INI must be written and closed
// before the catalogue opens. The extra lines follow DATABASE in the [DADOS] section. A DataError
// on opening does not stop construction.
TestEnvironment::TestEnvironment(bool demo, const QStringList &arguments, const QStringList &extraIniLines)
{
    m_database = TestDb::freshCatalogue(m_dir.path(), demo);
    QDir(m_dir.path()).mkpath(QStringLiteral("configuracoes"));
    SetExeFolderForTesting(m_dir.path());
    QFile ini(iniPath());
    if (!ini.open(QIODevice::WriteOnly))
        qFatal("cannot write the test INI");
    QByteArray text = "[DADOS]\r\nDATABASE=" + m_database.toUtf8() + "\r\n";
    for (const QString &line : extraIniLines)
        text += line.toUtf8() + "\r\n";
    ini.write(text);
    ini.close();
    m_catalogue = std::make_unique<Catalogue>();
    // The windows' way: the catalogue's calls on a thread of their own (label "ownthread").
    if (qEnvironmentVariableIntValue("VERKO_TEST_OWN_THREAD"))
        m_catalogue->connection().setOwnThread(true);
    OpenCatalogue(*m_catalogue, arguments);
}

TestEnvironment::~TestEnvironment()
{
    // The catalogue goes first, while its folder and the exe folder setting still stand; m_dir is
    // removed after this body.
    m_catalogue.reset();
    SetExeFolderForTesting(QString());
}

QString TestEnvironment::iniPath() const
{
    return m_dir.path() + QStringLiteral("/configuracoes/") + NrSerie() + QStringLiteral(".Ini");
}

void TestDb::addGeneratedProducts(QSqlDatabase database, int count)
{
    QSqlQuery q(database);
    // D gives the digits 0 to 9 and K combines five of them into 0 to 99999, so at most 100000
    // rows are added. Unit, group and manufacturer come from product 11; without it nothing is
    // inserted and no error is raised. A count of 3 gives codes 500000 to 500002, the last being
    // GERADO 000002 with price 0.2 and reference GR2.
    const QString sql = QStringLiteral(
        "INSERT INTO PRODUTOS (CODPRODUTO, CODEMPRESA, CODUNIDADE, CODGRUPO, CODFABRICANTE, DESCRICAO, STATUS, LIXEIRA, "
        "PRECOVENDA, REFERENCIA, NOMECOMERCIAL, TIPO, CODBARRAS) "
        "WITH RECURSIVE D (N) AS (SELECT 0 FROM RDB$DATABASE UNION ALL SELECT N + 1 FROM D WHERE N < 9), "
        "K (N) AS (SELECT A.N * 10000 + B.N * 1000 + C.N * 100 + E.N * 10 + F.N FROM D A, D B, D C, D E, D F) "
        "SELECT 500000 + K.N, 1, P.CODUNIDADE, P.CODGRUPO, P.CODFABRICANTE, 'GERADO ' || LPAD(K.N, 6, '0'), 'A', 'N', "
        "K.N / 10.0, 'GR' || K.N, 'gerado', 'PRD', '' FROM PRODUTOS P, K WHERE P.CODPRODUTO = 11 AND K.N < %1")
                            .arg(count);
    if (!q.exec(sql))
        qFatal("%s: %s", qPrintable(sql), qPrintable(q.lastError().text()));
}

// Gives the query's first row keyed by field name, or an empty map when there is none. Columns
// need distinct names, as a later one replaces an earlier one of the same name.
QVariantMap StoredRow(TDm &dm, const QString &sql)
{
    ClientDataSet ds(QStringLiteral("CdsCheck"));
    ds.setProvider(&dm.DspPesqAuxliar);
    ds.setCommandText(sql);
    ds.open();
    QVariantMap row;
    if (ds.isEmpty())
        return row;
    // Text fields are read with text() unless they are null; nulls and other types go through
    // value().
    for (int c = 0; c < ds.fieldCount(); ++c)
        row.insert(ds.fields()[c].name, isTextType(ds.fields()[c].type) && !ds.isNull(0, c) ? QVariant(ds.text(0, c))
                                                                                            : ds.value(0, c));
    return row;
}

// An empty result means that no DataError was thrown. Other exceptions pass on to the test.
QString FailureOf(const std::function<void()> &f)
{
    try {
        f();
    } catch (const DataError &e) {
        return e.message();
    }
    return QString();
}
