#include "testsupport.h"
#include "app/uconsts.h"
#include "app/ufuncwin.h"
#include "data/udm.h"
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLockFile>
#include <QProcess>
#include <QTest>

RecordingMessages::RecordingMessages() : m_previous(Messages::install(this)) {}
RecordingMessages::~RecordingMessages() { Messages::install(m_previous); }

namespace TestDb {
bool runScript(const QString &database, const QString &sql, QString *output)
{
    QProcess p;
    p.start(QStringLiteral("isql-fb"), {QStringLiteral("-q"), QStringLiteral("-bail"), QStringLiteral("-ch"),
                                        QStringLiteral("UTF8"), database});
    if (!p.waitForStarted())
        return false;
    p.write(QByteArray("SET NAMES UTF8;\n") + sql.toUtf8() + "\n");
    p.closeWriteChannel();
    p.waitForFinished(120000);
    const QString out = QString::fromUtf8(p.readAllStandardOutput() + p.readAllStandardError());
    if (output)
        *output = out;
    if (p.exitCode() != 0)
        qWarning("isql-fb failed: %s", qPrintable(out));
    return p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

QString freshCopy(const QString &dir, const QString &stem, const QString &templateName, const QString &script,
                  const QStringList &scriptArgs, const QStringList &sources)
{
    const QString source = QStringLiteral(VERKO_SOURCE_DIR);
    const QString templ = QStringLiteral(VERKO_BINARY_DIR) + QLatin1Char('/') + templateName;
    {
        // Parallel test processes build the template once; the others wait here.
        QLockFile lock(templ + QStringLiteral(".lock"));
        lock.setStaleLockTime(300000);
        lock.lock();
        QDateTime newest;
        for (const QString &f : sources + QStringList{script})
            newest = qMax(newest, QFileInfo(source + QLatin1Char('/') + f).lastModified());
        const QFileInfo t(templ);
        if (!t.exists() || t.lastModified() < newest) {
            const QString tmp = templ + QStringLiteral(".new");
            QStringList args = scriptArgs;
            args.replaceInStrings(QStringLiteral("{file}"), tmp);
            QProcess p;
            p.start(source + QLatin1Char('/') + script, args);
            p.waitForFinished(300000);
            if (p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0)
                qFatal("cannot create the template %s: %s", qPrintable(templateName), p.readAllStandardError().constData());
            QFile::remove(templ);
            QFile::rename(tmp, templ);
        }
    }
    static int counter = 0;
    const QString target = dir + QStringLiteral("/%1%2.fdb").arg(stem).arg(++counter);
    QFile::remove(target);
    if (!QFile::copy(templ, target))
        qFatal("cannot copy the template database to %s", qPrintable(target));
    QFile::setPermissions(target, QFile::ReadOwner | QFile::WriteOwner);
    return target;
}

QString freshCatalogue(const QString &dir, bool demo)
{
    QStringList args{QStringLiteral("{file}")};
    QStringList sources{QStringLiteral("db/catalogo.sql"), QStringLiteral("db/journal.sql")};
    if (demo) {
        args << QStringLiteral("--demo");
        sources << QStringLiteral("db/demo_catalogo.sql");
    }
    return freshCopy(dir, QStringLiteral("catalogo"),
                     demo ? QStringLiteral("test-template-demo.fdb") : QStringLiteral("test-template.fdb"),
                     QStringLiteral("db/create_catalogue.sh"), args, sources);
}
}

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
    m_dm = std::make_unique<TDm>(arguments);
}

TestEnvironment::~TestEnvironment()
{
    m_dm.reset();
    SetExeFolderForTesting(QString());
}

QString TestEnvironment::iniPath() const
{
    return m_dir.path() + QStringLiteral("/configuracoes/") + NrSerie() + QStringLiteral(".Ini");
}
