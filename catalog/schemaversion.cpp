/*
 * Works out which version a catalogue's tables have, refuses a catalogue that does not match this
 * program, and upgrades an older one step by step. A single query fills a Shape with what the
 * database holds, and Shape::version() turns that into a number that read(), check() and upgrade()
 * share. upgrade() runs the entries of steps() above that number in order and reads the Shape
 * again after each commit, so that the next step sees what the last one made. Journal jobs that
 * cannot be written with their own step wait in a list until the journal is complete. A failing
 * step becomes one administrator message through failureText().
 */
#include "catalog/schemaversion.h"
#include "app/dataerror.h"
#include "catalog/catalogsession.h"
#include "catalog/journal.h"
#include "catalog/localprovider.h"
#include <QJsonObject>

namespace SchemaVersion {

const QString UpgradeCommand = QStringLiteral("produtosverko-batch atualizar-banco");

namespace {
// What a catalogue holds of the tables the releases added, read in one statement.
struct Shape
{
    bool versionTable = false;
    // MAX(VERSAO) over an empty table is null, which toInt() turns into 0, so "no row yet" and "no
    // table" look alike here; versionTable tells them apart.
    int recorded = 0; // VERSAOBANCO's version; 0 when the table is missing or still empty
    bool products = false;
    bool history = false, historyFields = false, historyIndex = false, historyGenerator = false, login = false;
    bool historySeq = false;

    // The tests run from the strongest evidence to the weakest and their order matters. A recorded
    // number wins outright, and the tables are examined only without one. A half-made catalogue
    // gets the lower number, so that upgrade() runs the unfinished step again.
    int version() const
    {
        if (recorded > 0)
            return recorded;
        if (!products && !versionTable)
            return 0;
        if (versionTable)
            return 3; // made by the step that adds it, whose row was not written yet
        // All four journal objects must exist to count as 2 or more. With HISTORICO and
        // HISTORICOCAMPO present but no index, the result is 1, and step 2 then adds just the
        // missing index and generator.
        if (history && historyFields && historyIndex && historyGenerator)
            return login ? 3 : 2;
        return 1;
    }
};

// Read on the statement's own: the version is read while the connection opens and between the upgrade's
// transactions, never inside one.
Shape shapeOf(LocalConnection &connection)
{
    CatalogTransaction tx(connection, CommitPolicy::eachStatement());
    // RDB$DATABASE has exactly one row, so the eight counts come back as one row. The names are
    // compared in capitals because Firebird stores unquoted identifiers that way. The positions of
    // the subqueries must match the value(0) to value(7) reads below.
    const auto q = tx.once(QStringLiteral(
        "SELECT "
        "(SELECT COUNT(*) FROM RDB$RELATIONS WHERE RDB$RELATION_NAME='VERSAOBANCO'), "
        "(SELECT COUNT(*) FROM RDB$RELATIONS WHERE RDB$RELATION_NAME='PRODUTOS'), "
        "(SELECT COUNT(*) FROM RDB$RELATIONS WHERE RDB$RELATION_NAME='HISTORICO'), "
        "(SELECT COUNT(*) FROM RDB$RELATIONS WHERE RDB$RELATION_NAME='HISTORICOCAMPO'), "
        "(SELECT COUNT(*) FROM RDB$INDICES WHERE RDB$INDEX_NAME='IX_HISTORICOCAMPO' AND RDB$RELATION_NAME='HISTORICOCAMPO'), "
        "(SELECT COUNT(*) FROM RDB$GENERATORS WHERE RDB$GENERATOR_NAME='GEN_HISTORICO'), "
        "(SELECT COUNT(*) FROM RDB$RELATION_FIELDS WHERE RDB$RELATION_NAME='HISTORICO' AND RDB$FIELD_NAME='LOGINBANCO'), "
        "(SELECT COUNT(*) FROM RDB$RELATION_FIELDS WHERE RDB$RELATION_NAME='HISTORICOCAMPO' AND RDB$FIELD_NAME='SEQ') "
        "FROM RDB$DATABASE"));
    Shape s;
    q->exec();
    if (!q->next())
        throw DataError(QStringLiteral("O catálogo não respondeu à leitura da sua versão (RDB$DATABASE sem linha)."));
    s.versionTable = q->value(0).toInt() > 0;
    s.products = q->value(1).toInt() > 0;
    s.history = q->value(2).toInt() > 0;
    s.historyFields = q->value(3).toInt() > 0;
    s.historyIndex = q->value(4).toInt() > 0;
    s.historyGenerator = q->value(5).toInt() > 0;
    s.login = q->value(6).toInt() > 0;
    s.historySeq = q->value(7).toInt() > 0;
    q->finish();
    // This needs a second statement: one that names VERSAOBANCO cannot be prepared where the table
    // does not exist, so the first query could not include it.
    if (s.versionTable)
        s.recorded = tx.once(QStringLiteral("SELECT MAX(VERSAO) FROM VERSAOBANCO"))->scalar().toInt();
    return s;
}
}

int read(LocalConnection &connection) { return shapeOf(connection).version(); }

// Compares for equality, not for a minimum: a newer catalogue is refused just like an older one,
// with different advice. Version 0 passes together with Current.
void check(LocalConnection &connection)
{
    const QString name = connection.databaseName();
    const int version = read(connection);
    if (version == 0 || version == Current)
        return;
    if (version < Current)
        throw DataError(QStringLiteral("O catálogo \"%1\" é de uma versão anterior do programa (versão %2 do banco; este "
                                       "programa usa a versão %3). Peça ao administrador que rode uma vez \"%4\" com o "
                                       "usuário dono do banco, e tente de novo. Nada foi alterado.")
                            .arg(name)
                            .arg(version)
                            .arg(Current)
                            .arg(UpgradeCommand));
    throw DataError(QStringLiteral("O catálogo \"%1\" foi atualizado por uma versão mais nova do programa (versão %2 do "
                                   "banco; este programa conhece até a versão %3). Instale neste computador a versão "
                                   "nova do ProdutosVerko; esta não abre o catálogo, para não gravar nele o que não "
                                   "conhece. Nada foi alterado.")
                        .arg(name)
                        .arg(version)
                        .arg(Current));
}

namespace {
// The step's failure names it and keeps the database's own words below (failureText), not the seat's wording.
void ddl(CatalogTransaction &tx, const QString &sql)
{
    try {
        tx.once(sql)->run();
    } catch (const DataError &e) {
        // The text goes into the message of the new error because upgrade() hands e.message() to
        // failureText() as the technical detail. An error without a detail keeps its own message.
        throw DataError(e.detail().isEmpty() ? e.message() : e.detail());
    }
}

// A name from the catalogue's own tables as a quoted identifier.
QString quoted(const QString &name) { return QLatin1Char('"') + QString(name).replace(QLatin1Char('"'), QStringLiteral("\"\"")) + QLatin1Char('"'); }

// The journal is written by whoever may change the products and read by whoever may read them: the
// users and roles of PRODUTOS get the same on the new tables, so that no seat loses its jobs.
void grantJournalLikeProducts(CatalogTransaction &tx)
{
    // A grantee holding both rights on PRODUTOS comes back in two rows, one for S and one for U,
    // and gets both sets of grants; the repeated SELECT changes nothing. The user running the
    // upgrade is left out.
    const auto q = tx.once(QStringLiteral(
        "SELECT DISTINCT TRIM(RDB$USER), RDB$USER_TYPE, RDB$PRIVILEGE FROM RDB$USER_PRIVILEGES "
        "WHERE RDB$RELATION_NAME='PRODUTOS' AND RDB$OBJECT_TYPE=0 AND RDB$PRIVILEGE IN ('S', 'U') "
        "AND RDB$USER_TYPE IN (8, 13) AND RDB$USER<>CURRENT_USER"));
    // The statements are collected first and run after the cursor has been read to its end, so no
    // privilege changes while the privilege table is still being read.
    QStringList grants;
    q->exec();
    while (q->next()) {
        // For a role LEITOR with S this gives GRANT SELECT ON HISTORICO TO ROLE "LEITOR". PUBLIC
        // stays unquoted, because in quotes it would name an ordinary user.
        const QString who = (q->value(1).toInt() == 13 ? QStringLiteral("ROLE ") : QStringLiteral("USER "))
                            + (q->value(0).toString() == QLatin1String("PUBLIC") ? QStringLiteral("PUBLIC") : quoted(q->value(0).toString()));
        // Trimmed because the privilege is a fixed-width CHAR column that arrives padded with
        // blanks.
        if (q->value(2).toString().trimmed() == QLatin1String("U")) {
            for (const char *table : {"HISTORICO", "HISTORICOCAMPO"})
                grants << QStringLiteral("GRANT SELECT, INSERT, UPDATE ON %1 TO %2").arg(QLatin1String(table), who);
            grants << QStringLiteral("GRANT USAGE ON GENERATOR GEN_HISTORICO TO %1").arg(who);
        } else {
            for (const char *table : {"HISTORICO", "HISTORICOCAMPO"})
                grants << QStringLiteral("GRANT SELECT ON %1 TO %2").arg(QLatin1String(table), who);
        }
    }
    for (QString g : grants) {
        // PUBLIC takes no USER keyword, so "TO USER PUBLIC" becomes "TO PUBLIC". A user called
        // PUBLICO is not touched, since its name follows USER in quotes.
        g.replace(QStringLiteral("TO USER PUBLIC"), QStringLiteral("TO PUBLIC"));
        ddl(tx, g);
    }
}

// One upgrade step. apply() works inside the transaction upgrade() opened and must not commit it;
// recording the version and writing the journal job are left to upgrade().
struct StepDef
{
    int version;
    const char *description;
    // The step's DDL, on a catalogue of `version - 1` (or one partly at `version`: each skips what is there).
    std::function<void(CatalogTransaction &, const Shape &)> apply;
};

// The list must stay in ascending order without gaps from version 2, because upgrade() walks it in
// order and finds a step's definition at index version - 2. A new step goes at the end, together
// with a higher Current.
const QVector<StepDef> &steps()
{
    static const QVector<StepDef> list = {
        {2, "tabelas do histórico de tarefas (HISTORICO, HISTORICOCAMPO)",
         [](CatalogTransaction &tx, const Shape &s) {
             // An older seat made these on first use, a statement at a time: what one made stays.
             if (s.historyFields && !s.historySeq)
                 throw DataError(QStringLiteral("a tabela HISTORICOCAMPO deste catálogo não é a de nenhuma versão "
                                                "publicada (falta a coluna SEQ); confira-a com o suporte"));
             // Each object is created only if the Shape lacks it, which lets a partly made journal
             // be completed. The tables come before the index, which names one of them, and the
             // grants come last because they name both tables and the generator.
             if (!s.history)
                 ddl(tx, QStringLiteral(
                     "CREATE TABLE HISTORICO (CODHISTORICO INTEGER NOT NULL PRIMARY KEY, TIPO VARCHAR(30) NOT NULL, "
                     "DATAHORA TIMESTAMP DEFAULT CURRENT_TIMESTAMP NOT NULL, USUARIO VARCHAR(64), MAQUINA VARCHAR(128), "
                     "ORIGEM VARCHAR(20), CODEMPRESA VARCHAR(20), PARAMETROS VARCHAR(4000), RESULTADO VARCHAR(4000), "
                     "ALTERACOES INTEGER, DESFAZ INTEGER, DESFEITOPOR INTEGER)"));
             if (!s.historyFields)
                 ddl(tx, QStringLiteral(
                     "CREATE TABLE HISTORICOCAMPO (CODHISTORICO INTEGER NOT NULL, SEQ INTEGER NOT NULL, "
                     "OPERACAO CHAR(1) NOT NULL, TABELA VARCHAR(31) NOT NULL, CHAVE INTEGER NOT NULL, COLUNA VARCHAR(31), "
                     "VALORANTIGO VARCHAR(250), VALORNOVO VARCHAR(250))"));
             if (!s.historyIndex)
                 ddl(tx, QStringLiteral("CREATE INDEX IX_HISTORICOCAMPO ON HISTORICOCAMPO (CODHISTORICO, SEQ)"));
             if (!s.historyGenerator)
                 ddl(tx, QStringLiteral("CREATE GENERATOR GEN_HISTORICO"));
             grantJournalLikeProducts(tx);
         }},
        {3, "login do banco em cada tarefa (HISTORICO.LOGINBANCO)",
         [](CatalogTransaction &tx, const Shape &s) {
             if (!s.login)
                 ddl(tx, QStringLiteral("ALTER TABLE HISTORICO ADD LOGINBANCO VARCHAR(63)"));
         }},
        {4, "versão do banco no próprio catálogo (VERSAOBANCO)",
         [](CatalogTransaction &tx, const Shape &s) {
             // The table may be there without its row, when an earlier run stopped between the two
             // transactions of this step. There is nothing to create then, and upgrade() goes on
             // to insert the row.
             if (s.versionTable)
                 return;
             // The primary key together with CHECK (ID = 1) allows a single row. The UPDATE
             // without a WHERE clause in upgrade() relies on that.
             ddl(tx, QStringLiteral("CREATE TABLE VERSAOBANCO (ID SMALLINT DEFAULT 1 NOT NULL PRIMARY KEY CHECK (ID = 1), "
                                    "VERSAO INTEGER NOT NULL, ATUALIZADOEM TIMESTAMP DEFAULT CURRENT_TIMESTAMP NOT NULL)"));
             // Every seat reads it before anything else, whatever its other rights.
             ddl(tx, QStringLiteral("GRANT SELECT ON VERSAOBANCO TO PUBLIC"));
         }},
    };
    return list;
}

QString stepName(const StepDef &s)
{
    return QStringLiteral("versão %1 → %2, %3").arg(s.version - 1).arg(s.version).arg(QString::fromUtf8(s.description));
}

// `done` counts the steps this run has already committed, and decides whether the text says that
// they stay or that nothing changed. The connection must be out of the failed transaction by now,
// because the owner is looked up in a new one.
QString failureText(LocalConnection &connection, const StepDef &step, const QString &detail, int done)
{
    QString text = QStringLiteral("A atualização do catálogo parou na etapa da versão %1 para a %2 (%3): ela falhou e "
                                  "foi desfeita")
                       .arg(step.version - 1)
                       .arg(step.version)
                       .arg(QString::fromUtf8(step.description));
    text += done ? QStringLiteral("; as %1 etapa(s) anteriores ficam feitas, e rodar \"%2\" de novo continua daqui.")
                       .arg(done)
                       .arg(UpgradeCommand)
                 : QStringLiteral("; o catálogo não foi alterado.");
    // The permission advice is chosen by searching the database's own English wording, which ddl()
    // preserved. Other failures get the plain message and the detail.
    const QString lower = detail.toLower();
    if (lower.contains(QLatin1String("no permission")) || lower.contains(QLatin1String("no privilege"))) {
        QString user, owner;
        try {
            CatalogTransaction tx(connection, CommitPolicy::eachStatement());
            const auto q = tx.once(QStringLiteral("SELECT TRIM(CURRENT_USER), TRIM(MON$OWNER) FROM MON$DATABASE"));
            q->exec();
            if (q->next()) {
                user = q->value(0).toString();
                owner = q->value(1).toString();
            }
            q->finish();
        } catch (const DataError &) {
            // Only the advice is lost: the failure itself is told below.
        }
        // An owner that could not be read stays empty and leads to the same advice as SYSDBA.
        const QString who = owner.isEmpty() || owner.compare(QLatin1String("SYSDBA"), Qt::CaseInsensitive) == 0
                                ? QStringLiteral("SYSDBA, o dono do banco")
                                : QStringLiteral("o dono do banco (%1) ou com SYSDBA").arg(owner);
        text += QStringLiteral(" O usuário %1 não pode mudar as tabelas do catálogo: rode a atualização com %2.").arg(user, who);
    }
    return text + QStringLiteral("\n\nDetalhe técnico: ") + detail;
}
}

UpgradeResult upgrade(LocalConnection &connection, const std::function<void(const Step &)> &stepDone)
{
    Shape shape = shapeOf(connection);
    UpgradeResult result;
    result.from = result.to = shape.version();
    if (result.from == 0)
        throw DataError(QStringLiteral("O banco \"%1\" não tem as tabelas do catálogo (PRODUTOS). Confira a chave DATABASE "
                                       "da seção DADOS da configuração: nada foi alterado.")
                            .arg(connection.databaseName()));
    if (result.from > Current)
        throw DataError(QStringLiteral("O catálogo \"%1\" está na versão %2 do banco, mais nova do que esta versão do "
                                       "programa conhece (%3). Atualize o programa; o catálogo não foi alterado.")
                            .arg(connection.databaseName())
                            .arg(result.from)
                            .arg(Current));

    // Steps done whose job is still to be written, because the journal was not complete yet.
    QVector<int> unjournaled;
    // Writes the job of one finished step and stores its number in the result. It takes an index
    // rather than a reference because result.steps grows while earlier steps wait for their job.
    // For version 4 the definition is at index 2 of steps().
    auto journal = [&](CatalogTransaction &tx, int index, int from) {
        Step &s = result.steps[index];
        const StepDef &def = steps()[s.version - 2];
        Journal::Recorder rec(tx, Journal::SchemaUpgrade,
                              QJsonObject{{QStringLiteral("de"), from}, {QStringLiteral("para"), s.version}}, QString());
        rec.finish(QStringLiteral("Catálogo atualizado: ") + stepName(def));
        s.job = rec.job();
    };
    auto journalPending = [&](CatalogTransaction &tx) {
        for (int index : unjournaled)
            journal(tx, index, result.steps[index].version - 1);
        unjournaled.clear();
    };

    // From version 1, step 2 commits without a job, step 3 completes the journal, both jobs are
    // then written in a transaction of their own, and step 4 writes its job itself. From version 3
    // only step 4 runs.
    for (const StepDef &def : steps()) {
        if (def.version <= result.to)
            continue;
        const int from = result.to;
        // The step is listed before it runs so that journal() can fill in its job by index; the
        // catch block takes it off again if it fails.
        result.steps << Step{def.version, QString::fromUtf8(def.description), 0};
        const int index = int(result.steps.size()) - 1;
        // The journal takes a job in the step's own transaction only when it was complete before the step:
        // a row cannot go into a table, or with a column, made in the same transaction.
        const bool journalReady = from >= 3;
        try {
            CatalogTransaction tx(connection);
            def.apply(tx, shape);
            // CREATE TABLE has to be committed before Firebird accepts a row for the table, hence
            // two transactions. If the second one fails, the table stays empty, version() answers
            // 3, and the next run comes back to this step.
            if (def.version == 4) {
                // The same holds for VERSAOBANCO: its row goes in right after it exists.
                tx.finish();
                CatalogTransaction record(connection);
                record.statement(QStringLiteral("INSERT INTO VERSAOBANCO (ID, VERSAO) VALUES (1, :V)"))
                    .bind(QStringLiteral("V"), def.version)
                    .exec();
                journalPending(record);
                journal(record, index, from);
                record.finish();
            } else {
                // The new number is written in the same transaction as the step's changes, so the
                // two are committed or rolled back together.
                if (def.version > 4)
                    tx.statement(QStringLiteral("UPDATE VERSAOBANCO SET VERSAO=:V, ATUALIZADOEM=CURRENT_TIMESTAMP"))
                        .bind(QStringLiteral("V"), def.version)
                        .exec();
                if (journalReady) {
                    journalPending(tx);
                    journal(tx, index, from);
                } else {
                    unjournaled << index;
                }
                tx.finish();
            }
        } catch (const DataError &e) {
            result.steps.removeLast();
            unjournaled.removeAll(index);
            // The rollback must come before failureText(), which opens a transaction of its own on
            // this connection.
            if (connection.inTransaction())
                connection.rollback();
            throw DataError(failureText(connection, def, e.message(), int(result.steps.size())));
        }
        result.to = def.version;
        // Without this new reading, step 3 would judge the catalogue by the state before step 2
        // and see journal objects as missing that now exist.
        shape = shapeOf(connection);
        if (!unjournaled.isEmpty() && result.to >= 3) {
            CatalogTransaction tx(connection);
            journalPending(tx);
            tx.finish();
        }
        // A step committed before the journal was complete may be reported here with job 0.
        // Starting from version 1 this happens to step 2, whose number is filled in after step 3
        // and is found in the returned result.
        if (stepDone)
            stepDone(result.steps[index]);
    }
    return result;
}
}
