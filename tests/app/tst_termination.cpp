// The program ends on SIGTERM even though the database client installs handlers that swallow it.
#include "app/ufuncwin.h"
#include "testsupport.h"
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>
#include <csignal>

class TestTermination : public QObject
{
    Q_OBJECT
private slots:
    void sigtermEndsTheProgram_data()
    {
        QTest::addColumn<bool>("withCatalogue");
        QTest::newRow("no configuration (error box open)") << false;
        QTest::newRow("demo catalogue open") << true;
    }
    void sigtermEndsTheProgram()
    {
        QFETCH(bool, withCatalogue);
        QTemporaryDir dir;
        // The program runs as a copy in the temporary folder, so the configuration beside it is
        // the one written below, or none.
        const QString exe = dir.path() + QStringLiteral("/ProdutosVerko");
        QVERIFY(QFile::copy(QStringLiteral(VERKO_BINARY_DIR "/ProdutosVerko"), exe));
        QStringList args;
        if (withCatalogue) {
            // The company query attaches the catalogue, which installs the client's own handlers.
            const QString db = TestDb::freshCatalogue(dir.path(), true);
            QVERIFY(QDir(dir.path()).mkpath(QStringLiteral("configuracoes")));
            QFile ini(dir.path() + QStringLiteral("/configuracoes/") + NrSerie() + QStringLiteral(".Ini"));
            QVERIFY(ini.open(QIODevice::WriteOnly));
            ini.write("[DADOS]\r\nDATABASE=" + db.toUtf8() + "\r\nWEBSERVICE=http://127.0.0.1:1/x\r\n");
        }
        QProcess p;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        p.setProcessEnvironment(env);
        p.start(exe, args);
        QVERIFY(p.waitForStarted());
        QTest::qWait(2500); // creation done, event loop (or the error box) running
        // Shows that the program had not ended by itself during the wait, so the end checked below
        // follows the signal.
        QCOMPARE(p.state(), QProcess::Running);
        ::kill(pid_t(p.processId()), SIGTERM);
        // The outcome is kept before the forced kill, which would end the program too; the kill
        // only clears away a process that did not react.
        const bool ended = p.waitForFinished(10000);
        if (!ended)
            p.kill();
        QVERIFY2(ended, "the program ignored SIGTERM");
        // QProcess reports a process killed by a signal as CrashExit, so the program must catch
        // SIGTERM and exit by itself, not die of the signal's default action.
        QCOMPARE(p.exitStatus(), QProcess::NormalExit);
    }
};

// The windows belong to the child process; the test itself needs no more than a core application.
QTEST_GUILESS_MAIN(TestTermination)
#include "tst_termination.moc"
