// Who ran a job: the system user and machine, and the database login, so that clerks sharing one workstation
// account are told apart on a Firebird server; on a catalogue whose journal predates the login column too.
#include "catalog/catalogsession.h"
#include "catalog/journal.h"
#include "catalog/localprovider.h"
#include "catalog/schemaversion.h"
#include "journaltesting.h"
#include "catalog/productcommands.h"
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
        ApplyBulkChange(env.catalogue(), BulkChangeOf(BulkField::Group), QStringLiteral("5"), {QStringLiteral("1")});

        const Journal::Job job = Journal::jobs(dm->FDTalvero).first();
        QCOMPARE(job.login, who);
        QCOMPARE(value(dm, QStringLiteral("SELECT LOGINBANCO FROM HISTORICO WHERE CODHISTORICO=%1").arg(job.id)).toString(), who);
        // The machine stays the machine.
        QCOMPARE(job.machine, QSysInfo::machineHostName());
        const QString shown = job.user + QLatin1Char('@') + job.machine + QStringLiteral(" (login %1)").arg(who);
        QCOMPARE(Journal::who(job), shown);

        FHistorico window(env.catalogue());
        QCOMPARE(window.GridTarefas->item(0, 3)->text(), shown);
    }

    // A journal made before the login column (a catalogue of version 2): the seat refuses it until the
    // upgrade adds the column; the jobs written before it stay listed, without a login.
    void olderJournalUpgraded()
    {
        TestEnvironment env(true);
        TDm *dm = env.dm();
        LocalConnection admin(QStringLiteral("administrador"));
        admin.setDatabaseName(env.databasePath());
        admin.setSchemaCheck(false);
        for (const char *sql : {"DROP TABLE VERSAOBANCO", "ALTER TABLE HISTORICO DROP LOGINBANCO",
                                "INSERT INTO HISTORICO (CODHISTORICO, TIPO, USUARIO, MAQUINA, ORIGEM, CODEMPRESA, ALTERACOES) "
                                "VALUES (GEN_ID(GEN_HISTORICO, 1), 'troca-grupo', 'maria', 'balcao1', 'janela', '1', 0)"}) {
            QSqlQuery q(admin.database());
            QVERIFY2(q.exec(QString::fromLatin1(sql)), qPrintable(q.lastError().text()));
        }
        const QString refused = FailureOf([&] { Journal::jobs(dm->FDTalvero); });
        QVERIFY2(refused.contains(QStringLiteral("versão 2 do banco")) && refused.contains(SchemaVersion::UpgradeCommand),
                 qPrintable(refused));

        const SchemaVersion::UpgradeResult u = SchemaVersion::upgrade(admin);
        QCOMPARE(u.from, 2);
        QCOMPARE(u.steps.size(), 2);
        admin.close();
        ApplyBulkChange(env.catalogue(), BulkChangeOf(BulkField::Group), QStringLiteral("5"), {QStringLiteral("1")});
        QVERIFY(hasLoginColumn(dm));
        const QVector<Journal::Job> after = Journal::jobs(dm->FDTalvero);
        QCOMPARE(after.size(), 4);
        QCOMPARE(after[0].login, login(dm));
        QCOMPARE(after[1].kind, Journal::SchemaUpgrade);
        QCOMPARE(after[1].login, login(dm));
        QVERIFY(after[3].login.isEmpty());
        QCOMPARE(Journal::who(after[3]), QStringLiteral("maria@balcao1"));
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

        // An older catalogue: the clerk's seat says what to do, and the clerk, who is not the catalogue's
        // owner, may not run the upgrade; nothing changes until the owner does.
        clerkConnection.close();
        exec(dm, QStringLiteral("DROP TABLE VERSAOBANCO"));
        exec(dm, QStringLiteral("ALTER TABLE HISTORICO DROP LOGINBANCO"));
        dm->FDTalvero.close();
        QVERIFY(FailureOf([&] { clerkConnection.database(); }).contains(SchemaVersion::UpgradeCommand));
        LocalConnection clerkUpgrade(QStringLiteral("balcao-atualizacao"));
        clerkUpgrade.setDatabaseName(env.databasePath());
        clerkUpgrade.setCredentials(clerk, password);
        clerkUpgrade.setSchemaCheck(false);
        const QString refusal = FailureOf([&] { SchemaVersion::upgrade(clerkUpgrade); });
        QVERIFY2(refusal.contains(QStringLiteral("O usuário %1 não pode mudar as tabelas do catálogo").arg(clerk))
                     && refusal.contains(QStringLiteral("dono do banco")) && refusal.contains(QStringLiteral("não foi alterado")),
                 qPrintable(refusal));
        clerkUpgrade.close();
        LocalConnection owner(QStringLiteral("dono"));
        owner.setDatabaseName(env.databasePath());
        owner.setSchemaCheck(false);
        QCOMPARE(SchemaVersion::upgrade(owner).from, 2);
        owner.close();
        const Journal::Job afterUpgrade = Journal::job(dm->FDTalvero, jobOn(clerkConnection));
        QCOMPARE(afterUpgrade.login, clerk);
        clerkConnection.close();
    }
};

QTEST_MAIN(TestJournalWho)
#include "tst_journalwho.moc"
