// The catalogue's schema version: a seat refuses a catalogue of another version with what to do, and
// "produtosverko-batch atualizar-banco", run as a process as the administrator runs it, brings one made by
// the first release's scripts (tests/fixtures/catalogo-v1) to the tables of today's scripts, a transaction
// and a journal job per step.
#include "app/uconsts.h"
#include "catalog/catalogsession.h"
#include "catalog/journal.h"
#include "catalog/localprovider.h"
#include "catalog/schemaversion.h"
#include "catalog/udm.h"
#include "testsupport.h"
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSqlError>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QRegularExpression>
#include <QTest>
#include <QUuid>

namespace {
// A connection as the administrator's upgrade opens it: no version check.
struct Admin
{
    explicit Admin(const QString &database) : connection(QStringLiteral("administrador%1").arg(++made))
    {
        connection.setDatabaseName(database);
        connection.setSchemaCheck(false);
    }
    ~Admin() { connection.close(); }
    QStringList rows(const QString &sql)
    {
        QSqlQuery q(connection.database());
        if (!q.exec(sql))
            qFatal("%s: %s", qPrintable(sql), qPrintable(q.lastError().text()));
        QStringList out;
        while (q.next())
            out << q.value(0).toString();
        return out;
    }
    void exec(const QString &sql) { rows(sql); }
    int count(const QString &sql) { return rows(sql).value(0).toInt(); }
    int version()
    {
        return SchemaVersion::read(connection);
    }
    LocalConnection connection;
    static inline int made = 0;
};

struct BatchRun
{
    int code = -1;
    QString out;
    QJsonObject json() const
    {
        // The JSON line is the last line of standard output; standard error comes with it.
        for (const QString &line : out.split(QLatin1Char('\n')))
            if (line.startsWith(QLatin1Char('{')))
                return QJsonDocument::fromJson(line.toUtf8()).object();
        return {};
    }
};
BatchRun batch(const QString &database, const QStringList &args)
{
    BatchRun r;
    r.code = TestDb::runBatchTool(database, args, &r.out);
    return r;
}

// Every table, column (type, size, scale, nullability, default), index, constraint and generator the
// catalogue has of its own, in a stable order: two catalogues with equal lists have the same tables.
QStringList metadata(Admin &db)
{
    QStringList out = db.rows(QStringLiteral(
        "SELECT TRIM(F.RDB$RELATION_NAME) || '.' || TRIM(F.RDB$FIELD_NAME) || ':' || S.RDB$FIELD_TYPE || '/' || "
        "COALESCE(S.RDB$CHARACTER_LENGTH, 0) || '/' || COALESCE(S.RDB$FIELD_SCALE, 0) || '/' || "
        "COALESCE(S.RDB$FIELD_PRECISION, 0) || '/' || COALESCE(F.RDB$NULL_FLAG, 0) || '/' || "
        "COALESCE(CAST(F.RDB$DEFAULT_SOURCE AS VARCHAR(200)), '') FROM RDB$RELATION_FIELDS F "
        "JOIN RDB$FIELDS S ON S.RDB$FIELD_NAME=F.RDB$FIELD_SOURCE JOIN RDB$RELATIONS R ON "
        "R.RDB$RELATION_NAME=F.RDB$RELATION_NAME WHERE COALESCE(R.RDB$SYSTEM_FLAG, 0)=0 ORDER BY 1"));
    out << db.rows(QStringLiteral(
        "SELECT 'index ' || TRIM(I.RDB$RELATION_NAME) || ':' || IIF(I.RDB$INDEX_NAME STARTING WITH 'RDB$', '', "
        "TRIM(I.RDB$INDEX_NAME)) || ':' || COALESCE(I.RDB$UNIQUE_FLAG, 0) || ':' || (SELECT CAST(LIST(TRIM(S.RDB$FIELD_NAME)) "
        "AS VARCHAR(1000)) FROM (SELECT RDB$FIELD_NAME FROM RDB$INDEX_SEGMENTS WHERE RDB$INDEX_NAME=I.RDB$INDEX_NAME ORDER BY "
        "RDB$FIELD_POSITION) S) FROM RDB$INDICES I WHERE COALESCE(I.RDB$SYSTEM_FLAG, 0)=0 ORDER BY 1"));
    // (LIST gives a blob, and a blob sorts by where it is stored, not by its text: hence the cast.)
    out << db.rows(QStringLiteral("SELECT 'constraint ' || TRIM(RDB$RELATION_NAME) || ':' || TRIM(RDB$CONSTRAINT_TYPE) || "
                                  "':' || COUNT(*) FROM RDB$RELATION_CONSTRAINTS GROUP BY RDB$RELATION_NAME, "
                                  "RDB$CONSTRAINT_TYPE ORDER BY 1"));
    out << db.rows(QStringLiteral("SELECT 'generator ' || TRIM(RDB$GENERATOR_NAME) FROM RDB$GENERATORS WHERE "
                                  "COALESCE(RDB$SYSTEM_FLAG, 0)=0 ORDER BY 1"));
    out << db.rows(QStringLiteral("SELECT 'grant ' || TRIM(RDB$USER) || ':' || RDB$PRIVILEGE || ':' || TRIM(RDB$RELATION_NAME) "
                                  "FROM RDB$USER_PRIVILEGES WHERE RDB$USER='PUBLIC' ORDER BY 1"));
    return out;
}

QString seatRefusal(const QString &database)
{
    LocalConnection seat(QStringLiteral("balcao"));
    seat.setDatabaseName(database);
    return FailureOf([&] { seat.database(); });
}
}

class TestSchemaUpgrade : public QObject
{
    Q_OBJECT
private slots:
    void scriptsMakeTheCurrentVersion()
    {
        QTemporaryDir dir;
        Admin db(TestDb::freshCatalogue(dir.path(), true));
        QCOMPARE(db.version(), SchemaVersion::Current);
        QCOMPARE(seatRefusal(db.connection.databaseName()), QString());
    }

    // A catalogue made by the first release: refused by a seat and by the batch tool's jobs, upgraded by
    // the command, then the same tables as today's scripts make, its data kept, and a second run does nothing.
    void firstReleaseUpgraded()
    {
        QTemporaryDir dir;
        const QString old = TestDb::freshFirstReleaseCatalogue(dir.path());
        const QString refused = seatRefusal(old);
        QVERIFY2(refused.contains(QStringLiteral("versão 1 do banco")) && refused.contains(SchemaVersion::UpgradeCommand),
                 qPrintable(refused));
        BatchRun job = batch(old, {QStringLiteral("historico"), QStringLiteral("--json")});
        QCOMPARE(job.code, 1);
        QVERIFY2(job.json().value(QStringLiteral("erro")).toString().contains(SchemaVersion::UpgradeCommand), qPrintable(job.out));
        QStringList products;
        {
            Admin db(old);
            QCOMPARE(db.version(), 1);
            products = db.rows(QStringLiteral("SELECT CODPRODUTO || ' ' || DESCRICAO || ' ' || PRECOVENDA FROM PRODUTOS ORDER BY 1"));
            QVERIFY(products.size() > 300);
        }

        const BatchRun up = batch(old, {QStringLiteral("atualizar-banco"), QStringLiteral("--json")});
        QCOMPARE(up.code, 0);
        const QJsonObject j = up.json();
        QCOMPARE(j.value(QStringLiteral("versaoAnterior")).toInt(), 1);
        QCOMPARE(j.value(QStringLiteral("versao")).toInt(), SchemaVersion::Current);
        const QJsonArray steps = j.value(QStringLiteral("etapas")).toArray();
        QCOMPARE(steps.size(), SchemaVersion::Current - 1);
        for (int i = 0; i < steps.size(); ++i) {
            QCOMPARE(steps[i].toObject().value(QStringLiteral("versao")).toInt(), i + 2);
            QVERIFY(steps[i].toObject().value(QStringLiteral("tarefa")).toInt() > 0);
        }
        QCOMPARE(seatRefusal(old), QString());

        QTemporaryDir freshDir;
        Admin fresh(TestDb::freshCatalogue(freshDir.path(), true));
        Admin db(old);
        QCOMPARE(metadata(db), metadata(fresh));
        QCOMPARE(db.rows(QStringLiteral("SELECT CODPRODUTO || ' ' || DESCRICAO || ' ' || PRECOVENDA FROM PRODUTOS ORDER BY 1")),
                 products);
        // Each step is a job of the journal, the ones that made the journal too; none can be undone.
        QCOMPARE(db.rows(QStringLiteral("SELECT TIPO || ' ' || ORIGEM || ' ' || PARAMETROS FROM HISTORICO ORDER BY CODHISTORICO")),
                 (QStringList{QStringLiteral("atualizar-banco batch {\"de\":1,\"para\":2}"),
                              QStringLiteral("atualizar-banco batch {\"de\":2,\"para\":3}"),
                              QStringLiteral("atualizar-banco batch {\"de\":3,\"para\":4}")}));
        QCOMPARE(db.count(QStringLiteral("SELECT COUNT(*) FROM HISTORICO WHERE LOGINBANCO IS NULL OR LOGINBANCO=''")), 0);
        const QString undo = FailureOf([&] { Journal::undo(db.connection, 1); });
        QVERIFY2(undo.contains(QStringLiteral("não se desfaz")), qPrintable(undo));
        db.connection.close();

        const BatchRun again = batch(old, {QStringLiteral("atualizar-banco")});
        QCOMPARE(again.code, 0);
        QVERIFY2(again.out.contains(QStringLiteral("o catálogo já está na versão %1; nada a fazer").arg(SchemaVersion::Current)),
                 qPrintable(again.out));
        QCOMPARE(db.count(QStringLiteral("SELECT COUNT(*) FROM HISTORICO")), 3);
    }

    // Older and newer catalogues: the client says so when it starts, the batch tool's jobs fail with
    // exit code 1 and the same words; the upgrade takes an older one and refuses a newer one.
    void otherVersionsRefused_data()
    {
        QTest::addColumn<QString>("change");
        QTest::addColumn<QString>("says");
        QTest::addColumn<int>("upgradeCode");
        QTest::newRow("older (version 3, no VERSAOBANCO)") << "DROP TABLE VERSAOBANCO" << SchemaVersion::UpgradeCommand << 0;
        QTest::newRow("newer") << "UPDATE VERSAOBANCO SET VERSAO=VERSAO+1"
                               << "Instale neste computador a versão nova do ProdutosVerko" << 1;
    }
    void otherVersionsRefused()
    {
        QFETCH(QString, change);
        QFETCH(QString, says);
        QFETCH(int, upgradeCode);
        TestEnvironment env(true, {});
        QVERIFY(env.messages.errors.isEmpty());
        env.dm()->FDTalvero.close();
        {
            Admin db(env.databasePath());
            db.exec(change);
        }
        {
            // The client starting on it: the data module's first read shows the message.
            Catalogue catalogue;
            OpenCatalogue(catalogue, {});
            QCOMPARE(env.messages.errors.size(), 1);
            QVERIFY2(env.messages.errors.first().contains(says), qPrintable(env.messages.errors.first()));
            QVERIFY(env.messages.errors.first().contains(env.databasePath()));
        }
        const BatchRun job = batch(env.databasePath(), {QStringLiteral("exportar"), env.folder() + QStringLiteral("/l.csv")});
        QCOMPARE(job.code, 1);
        QVERIFY2(job.out.contains(says), qPrintable(job.out));
        QVERIFY(!QFile::exists(env.folder() + QStringLiteral("/l.csv")));
        const BatchRun up = batch(env.databasePath(), {QStringLiteral("atualizar-banco"), QStringLiteral("--json")});
        QCOMPARE(up.code, upgradeCode);
        if (upgradeCode == 1)
            QVERIFY2(up.json().value(QStringLiteral("erro")).toString().contains(QStringLiteral("mais nova")), qPrintable(up.out));
        else
            QCOMPARE(up.json().value(QStringLiteral("versaoAnterior")).toInt(), 3);
    }

    // A step that fails is rolled back whole; the steps before it stay, journaled, and a second run goes on.
    void failingStepRollsBackOnlyItself()
    {
        QTemporaryDir dir;
        const QString old = TestDb::freshFirstReleaseCatalogue(dir.path());
        {
            Admin db(old);
            db.exec(QStringLiteral("CREATE EXCEPTION E_SEM_VERSAO 'tabela de versao recusada'"));
            db.exec(QStringLiteral("CREATE TRIGGER T_SEM_VERSAO BEFORE CREATE TABLE AS BEGIN "
                                   "IF (RDB$GET_CONTEXT('DDL_TRIGGER', 'OBJECT_NAME') = 'VERSAOBANCO') THEN "
                                   "EXCEPTION E_SEM_VERSAO; END"));
        }
        const BatchRun failed = batch(old, {QStringLiteral("atualizar-banco"), QStringLiteral("--json")});
        QCOMPARE(failed.code, 1);
        const QString error = failed.json().value(QStringLiteral("erro")).toString();
        QVERIFY2(error.contains(QStringLiteral("parou na etapa da versão 3 para a 4")) && error.contains(QStringLiteral("foi desfeita"))
                     && error.contains(QStringLiteral("as 2 etapa(s) anteriores ficam feitas"))
                     && error.contains(QStringLiteral("tabela de versao recusada")),
                 qPrintable(error));
        {
            Admin db(old);
            QCOMPARE(db.version(), 3);
            QCOMPARE(db.count(QStringLiteral("SELECT COUNT(*) FROM RDB$RELATIONS WHERE RDB$RELATION_NAME='VERSAOBANCO'")), 0);
            QCOMPARE(db.rows(QStringLiteral("SELECT PARAMETROS FROM HISTORICO ORDER BY CODHISTORICO")),
                     (QStringList{QStringLiteral("{\"de\":1,\"para\":2}"), QStringLiteral("{\"de\":2,\"para\":3}")}));
            db.exec(QStringLiteral("DROP TRIGGER T_SEM_VERSAO"));
        }
        QVERIFY(seatRefusal(old).contains(QStringLiteral("versão 3 do banco")));
        const BatchRun resumed = batch(old, {QStringLiteral("atualizar-banco"), QStringLiteral("--json")});
        QCOMPARE(resumed.code, 0);
        QCOMPARE(resumed.json().value(QStringLiteral("versaoAnterior")).toInt(), 3);
        QCOMPARE(resumed.json().value(QStringLiteral("etapas")).toArray().size(), 1);
        Admin db(old);
        QCOMPARE(db.version(), SchemaVersion::Current);
        QCOMPARE(db.count(QStringLiteral("SELECT COUNT(*) FROM HISTORICO")), 3);
    }

    // The first step failing changes nothing at all; a journal an older seat began (a table at a time) is finished.
    void firstStepAndPartialJournal()
    {
        QTemporaryDir dir;
        const QString old = TestDb::freshFirstReleaseCatalogue(dir.path());
        {
            Admin db(old);
            db.exec(QStringLiteral("CREATE INDEX IX_HISTORICOCAMPO ON PRODUTOS (CODPRODUTO)"));
        }
        const BatchRun failed = batch(old, {QStringLiteral("atualizar-banco")});
        QCOMPARE(failed.code, 1);
        QVERIFY2(failed.out.contains(QStringLiteral("parou na etapa da versão 1 para a 2")) && failed.out.contains(QStringLiteral("o catálogo não foi alterado")),
                 qPrintable(failed.out));
        {
            Admin db(old);
            QCOMPARE(db.version(), 1);
            QCOMPARE(db.count(QStringLiteral("SELECT COUNT(*) FROM RDB$RELATIONS WHERE RDB$RELATION_NAME STARTING WITH 'HISTORICO'")), 0);
            db.exec(QStringLiteral("DROP INDEX IX_HISTORICOCAMPO"));
            // What the seats of the previous release made first, with its login column.
            db.exec(QStringLiteral("CREATE TABLE HISTORICO (CODHISTORICO INTEGER NOT NULL PRIMARY KEY, TIPO VARCHAR(30) NOT NULL, "
                                   "DATAHORA TIMESTAMP DEFAULT CURRENT_TIMESTAMP NOT NULL, USUARIO VARCHAR(64), MAQUINA VARCHAR(128), "
                                   "ORIGEM VARCHAR(20), CODEMPRESA VARCHAR(20), PARAMETROS VARCHAR(4000), RESULTADO VARCHAR(4000), "
                                   "ALTERACOES INTEGER, DESFAZ INTEGER, DESFEITOPOR INTEGER, LOGINBANCO VARCHAR(63))"));
            QCOMPARE(db.version(), 1);
        }
        QCOMPARE(batch(old, {QStringLiteral("atualizar-banco")}).code, 0);
        QTemporaryDir freshDir;
        Admin fresh(TestDb::freshCatalogue(freshDir.path(), true));
        Admin db(old);
        QCOMPARE(metadata(db), metadata(fresh));
    }

    // On a Firebird server: the users who may change the products may write the new journal, a read-only
    // user may read the version and the journal; a user who is not the owner may not run the upgrade.
    void serverUsers()
    {
        if (!TestDb::onServer())
            QSKIP("users of their own need the Firebird server (label fbserver)");
        QTemporaryDir dir;
        const QString old = TestDb::freshFirstReleaseCatalogue(dir.path());
        const QString clerk = QStringLiteral("VERKO_TESTE_ATUALIZA");
        const QString reader = QStringLiteral("VERKO_TESTE_LEITOR");
        const QString password = QUuid::createUuid().toString(QUuid::Id128).left(20);
        Admin db(old);
        for (const QString &user : {clerk, reader})
            db.exec(QStringLiteral("CREATE OR ALTER USER %1 PASSWORD '%2'").arg(user, password));
        struct DropUsers
        {
            Admin &db;
            QStringList names;
            ~DropUsers()
            {
                for (const QString &n : names)
                    QSqlQuery(db.connection.database()).exec(QStringLiteral("DROP USER %1").arg(n));
            }
        } drop{db, {clerk, reader}};
        db.exec(QStringLiteral("GRANT SELECT, UPDATE ON PRODUTOS TO USER %1").arg(clerk));
        db.exec(QStringLiteral("GRANT SELECT ON PRODUTOS TO USER %1").arg(reader));
        db.connection.close();

        LocalConnection byClerk(QStringLiteral("balcao"));
        byClerk.setDatabaseName(old);
        byClerk.setCredentials(clerk, password);
        byClerk.setSchemaCheck(false);
        const QString refusal = FailureOf([&] { SchemaVersion::upgrade(byClerk); });
        QVERIFY2(refusal.contains(QStringLiteral("O usuário %1 não pode mudar as tabelas do catálogo").arg(clerk))
                     && refusal.contains(QStringLiteral("o catálogo não foi alterado"))
                     && refusal.contains(QRegularExpression(QStringLiteral("rode a atualização com (SYSDBA, o dono do banco|o dono do banco \\(\\w+\\) ou com SYSDBA)\\.")))
                     && !refusal.contains(QStringLiteral("(SYSDBA) ou com SYSDBA")),
                 qPrintable(refusal));
        byClerk.close();
        QCOMPARE(db.version(), 1);
        db.connection.close();

        QCOMPARE(batch(old, {QStringLiteral("atualizar-banco")}).code, 0);
        byClerk.setSchemaCheck(true);
        {
            CatalogTransaction tx(byClerk);
            Journal::Recorder rec(tx, Journal::BulkGroup, QJsonObject{}, QStringLiteral("1"));
            rec.changed(QStringLiteral("PRODUTOS"), 1, QStringLiteral("CODGRUPO"), 8, 5);
            rec.finish(QStringLiteral("1 produto"));
            tx.finish();
        }
        byClerk.close();
        LocalConnection byReader(QStringLiteral("leitor"));
        byReader.setDatabaseName(old);
        byReader.setCredentials(reader, password);
        const QVector<Journal::Job> jobs = Journal::jobs(byReader);
        QCOMPARE(jobs.size(), 4);
        QCOMPARE(jobs.first().login, clerk);
        QVERIFY(!FailureOf([&] {
                     CatalogTransaction tx(byReader);
                     Journal::Recorder rec(tx, Journal::BulkGroup, QJsonObject{}, QStringLiteral("1"));
                     tx.finish();
                 }).isEmpty());
        byReader.close();
    }
};

QTEST_MAIN(TestSchemaUpgrade)
#include "tst_schemaupgrade.moc"
