// Who ran a job: the system user and machine, and the database login, so that clerks sharing one workstation
// account are told apart on a Firebird server; on a catalogue whose journal predates the login column too.
#include "data/catalogsession.h"
#include "data/journal.h"
#include "data/localprovider.h"
#include "journaltesting.h"
#include "products/productcommands.h"
#include "products/uhistorico.h"
#include "testsupport.h"
#include <QSysInfo>
#include <QTableWidget>
#include <QTest>
#include <QUuid>

using namespace JournalTesting;
using namespace ProductCommands;

class TestJournalWho : public QObject
{
    Q_OBJECT
private:
    static QString login(TDm *dm) { return value(dm, QStringLiteral("SELECT TRIM(CURRENT_USER) FROM RDB$DATABASE")).toString(); }
    static bool hasLoginColumn(TDm *dm)
    {
        return count(dm, QStringLiteral("SELECT COUNT(*) FROM RDB$RELATION_FIELDS WHERE RDB$RELATION_NAME='HISTORICO' "
                                        "AND RDB$FIELD_NAME='LOGINBANCO'")) == 1;
    }
    // A job with one change, as a job of the program writes it, on `connection`.
    static qint64 jobOn(LocalConnection &connection)
    {
        Journal::ensureSchema(connection);
        CatalogTransaction tx(connection);
        Journal::Recorder rec(tx, Journal::BulkGroup, QJsonObject{{QStringLiteral("valor"), QStringLiteral("5")}},
                              QStringLiteral("1"));
        rec.changed(QStringLiteral("PRODUTOS"), 1, QStringLiteral("CODGRUPO"), 8, 5);
        rec.finish(QStringLiteral("1 produto"));
        tx.finish();
        return rec.job();
    }

private slots:
    void loginRecordedAndShown()
    {
        TestEnvironment env(true);
        TDm *dm = env.dm();
        const QString who = login(dm);
        QVERIFY(!who.isEmpty());
        if (TestDb::onServer())
            QCOMPARE(who, qEnvironmentVariable("ISC_USER").toUpper());
        ApplyBulkChange(dm, BulkChangeOf(BulkField::Group), QStringLiteral("5"), {QStringLiteral("1")});

        const Journal::Job job = Journal::jobs(dm->FDTalvero).first();
        QCOMPARE(job.login, who);
        QCOMPARE(value(dm, QStringLiteral("SELECT LOGINBANCO FROM HISTORICO WHERE CODHISTORICO=%1").arg(job.id)).toString(), who);
        // The machine stays the machine.
        QCOMPARE(job.machine, QSysInfo::machineHostName());
        const QString shown = job.user + QLatin1Char('@') + job.machine + QStringLiteral(" (login %1)").arg(who);
        QCOMPARE(Journal::who(job), shown);

        FHistorico window;
        QCOMPARE(window.GridTarefas->item(0, 3)->text(), shown);
    }

    // A journal made before the login column: the job adds it (as the tables are made on first use), and the
    // jobs written before it stay listed, without a login.
    void olderJournalGetsTheColumn()
    {
        TestEnvironment env(true);
        TDm *dm = env.dm();
        exec(dm, QStringLiteral("ALTER TABLE HISTORICO DROP LOGINBANCO"));
        exec(dm, QStringLiteral("INSERT INTO HISTORICO (CODHISTORICO, TIPO, USUARIO, MAQUINA, ORIGEM, CODEMPRESA, ALTERACOES) "
                                "VALUES (GEN_ID(GEN_HISTORICO, 1), 'troca-grupo', 'maria', 'balcao1', 'janela', '1', 0)"));
        const QVector<Journal::Job> before = Journal::jobs(dm->FDTalvero);
        QCOMPARE(before.size(), 1);
        QCOMPARE(Journal::who(before.first()), QStringLiteral("maria@balcao1"));

        ApplyBulkChange(dm, BulkChangeOf(BulkField::Group), QStringLiteral("5"), {QStringLiteral("1")});
        QVERIFY(hasLoginColumn(dm));
        const QVector<Journal::Job> after = Journal::jobs(dm->FDTalvero);
        QCOMPARE(after.size(), 2);
        QCOMPARE(after[0].login, login(dm));
        QVERIFY(after[1].login.isEmpty());
        QCOMPARE(Journal::who(after[1]), QStringLiteral("maria@balcao1"));
    }

    // Two clerks on one workstation account, each with a login of their own on the server. The second is not
    // the journal's owner: on a journal without the login column it cannot add it, and its jobs still say who.
    void clerksSharingAnAccountToldApart()
    {
        if (!TestDb::onServer())
            QSKIP("logins of their own need the Firebird server (label fbserver)");
        TestEnvironment env(true);
        TDm *dm = env.dm();
        const QString clerk = QStringLiteral("VERKO_TESTE_BALCAO");
        const QString password = QUuid::createUuid().toString(QUuid::Id128).left(20);
        exec(dm, QStringLiteral("CREATE OR ALTER USER %1 PASSWORD '%2'").arg(clerk, password));
        struct DropUser
        {
            TDm *dm;
            QString name;
            ~DropUser() { QSqlQuery(dm->FDTalvero.database()).exec(QStringLiteral("DROP USER %1").arg(name)); }
        } dropUser{dm, clerk};
        for (const char *table : {"HISTORICO", "HISTORICOCAMPO"})
            exec(dm, QStringLiteral("GRANT SELECT, INSERT, UPDATE ON %1 TO USER %2").arg(QLatin1String(table), clerk));
        exec(dm, QStringLiteral("GRANT USAGE ON GENERATOR GEN_HISTORICO TO USER %1").arg(clerk));

        LocalConnection clerkConnection(QStringLiteral("balcao"));
        clerkConnection.setDatabaseName(env.databasePath());
        clerkConnection.setCredentials(clerk, password);
        const qint64 byClerk = jobOn(clerkConnection);
        const qint64 byAdmin = jobOn(dm->FDTalvero);
        const Journal::Job clerkJob = Journal::job(dm->FDTalvero, byClerk);
        const Journal::Job adminJob = Journal::job(dm->FDTalvero, byAdmin);
        QCOMPARE(clerkJob.user, adminJob.user);
        QCOMPARE(clerkJob.machine, adminJob.machine);
        QCOMPARE(clerkJob.login, clerk);
        QCOMPARE(adminJob.login, qEnvironmentVariable("ISC_USER").toUpper());
        QVERIFY(Journal::who(clerkJob) != Journal::who(adminJob));

        // An older journal, which the clerk has no right to change: the job is written all the same, its
        // login beside the machine.
        clerkConnection.close();
        exec(dm, QStringLiteral("ALTER TABLE HISTORICO DROP LOGINBANCO"));
        const qint64 onOlder = jobOn(clerkConnection);
        QVERIFY(!hasLoginColumn(dm));
        const Journal::Job olderJob = Journal::job(dm->FDTalvero, onOlder);
        QCOMPARE(olderJob.entries, 1);
        QCOMPARE(Journal::who(olderJob),
                 clerkJob.user + QLatin1Char('@') + clerkJob.machine + QStringLiteral(" (login %1)").arg(clerk));
        clerkConnection.close();
    }
};

QTEST_MAIN(TestJournalWho)
#include "tst_journalwho.moc"
