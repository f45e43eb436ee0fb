// The journal of each job kind: written with the change, undone as one transaction, a field changed again
// since left as it is, and a job that fails leaving no change and no journal.
#include "data/catalogsession.h"
#include "data/journal.h"
#include "journaltesting.h"
#include "products/productcommands.h"
#include "testsupport.h"
#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>

using namespace JournalTesting;
using namespace ProductCommands;

class TestJournal : public QObject
{
    Q_OBJECT
private:
    static QStringList codes(int from, int to)
    {
        QStringList out;
        for (int i = from; i <= to; ++i)
            out << QString::number(i);
        return out;
    }

private slots:
    void bulkChangeJournaledAndUndone()
    {
        TestEnvironment env(true);
        TDm *dm = env.dm();
        const int before8 = count(dm, QStringLiteral("SELECT COUNT(*) FROM PRODUTOS WHERE CODPRODUTO<=150 AND CODGRUPO=8"));
        const int already5 = count(dm, QStringLiteral("SELECT COUNT(*) FROM PRODUTOS WHERE CODPRODUTO<=150 AND CODGRUPO=5"));
        QVERIFY(before8 > 0);
        QHash<qint64, QString> oldGroups;
        {
            QSqlQuery q(dm->FDTalvero.database());
            q.exec(QStringLiteral("SELECT CODPRODUTO, CODGRUPO FROM PRODUTOS WHERE CODPRODUTO<=150"));
            while (q.next())
                oldGroups.insert(q.value(0).toLongLong(), q.value(1).isNull() ? QString() : q.value(1).toString());
        }
        QCOMPARE(ApplyBulkChange(dm, BulkChangeOf(BulkField::Group), QStringLiteral("5"), codes(1, 150)), 150);

        const QVector<Journal::Job> jobs = Journal::jobs(dm->FDTalvero);
        QCOMPARE(jobs.size(), 1);
        const Journal::Job job = jobs.first();
        QCOMPARE(job.kind, Journal::BulkGroup);
        QCOMPARE(job.origin, QStringLiteral("janela"));
        QCOMPARE(job.company, QStringLiteral("1"));
        QVERIFY(!job.user.isEmpty());
        QVERIFY(!job.machine.isEmpty());
        QVERIFY(job.when.isValid());
        QCOMPARE(QJsonDocument::fromJson(job.parameters.toUtf8()).object().value(QStringLiteral("valor")).toString(),
                 QStringLiteral("5"));
        // Only fields that changed are journaled: products already in group 5 are not.
        QCOMPARE(job.entries, 150 - already5);
        const QVector<Journal::Entry> entries = Journal::entries(dm->FDTalvero, job.id);
        QCOMPARE(entries.size(), 150 - already5);
        const Journal::Entry first = entries.first();
        QCOMPARE(first.table, QStringLiteral("PRODUTOS"));
        QCOMPARE(first.column, QStringLiteral("CODGRUPO"));
        for (const Journal::Entry &e : entries) {
            QCOMPARE(e.operation, QLatin1Char('A'));
            QCOMPARE(e.newValue.toString(), QStringLiteral("5"));
            QCOMPARE(e.oldValue.toString(), oldGroups.value(e.key));
            QVERIFY(e.oldValue.toString() != QStringLiteral("5"));
        }

        // Someone changes one of them again; the undo leaves that one and lists it.
        exec(dm, QStringLiteral("UPDATE PRODUTOS SET CODGRUPO=3 WHERE CODPRODUTO=%1").arg(first.key));
        const QString firstOld = first.oldValue.toString();
        const Journal::UndoResult undo = Journal::undo(dm->FDTalvero, job.id);
        QCOMPARE(undo.reverted, entries.size() - 1);
        QCOMPARE(undo.skipped.size(), 1);
        QVERIFY2(undo.skipped.first().contains(QStringLiteral("PRODUTOS %1").arg(first.key)), qPrintable(undo.skipped.first()));
        QCOMPARE(value(dm, QStringLiteral("SELECT CODGRUPO FROM PRODUTOS WHERE CODPRODUTO=%1").arg(first.key)).toInt(), 3);
        QCOMPARE(count(dm, QStringLiteral("SELECT COUNT(*) FROM PRODUTOS WHERE CODPRODUTO<=150 AND CODGRUPO=8")),
                 before8 - (firstOld == QStringLiteral("8") ? 1 : 0));
        QCOMPARE(count(dm, QStringLiteral("SELECT COUNT(*) FROM PRODUTOS WHERE CODPRODUTO<=150 AND CODGRUPO=5")), already5);

        // The undo is a job of its own and the original is marked; a second undo is refused.
        const Journal::Job undone = Journal::job(dm->FDTalvero, job.id);
        QCOMPARE(undone.undoneBy, undo.undoJob);
        const Journal::Job undoJob = Journal::job(dm->FDTalvero, undo.undoJob);
        QCOMPARE(undoJob.kind, Journal::Undo);
        QCOMPARE(undoJob.undoes, job.id);
        QCOMPARE(undoJob.entries, undo.reverted);
        QVERIFY(undoJob.result.contains(QStringLiteral("mantida")));
        QVERIFY_THROWS_EXCEPTION(DataError, Journal::undo(dm->FDTalvero, job.id));
        QVERIFY(!dm->FDTalvero.inTransaction());
    }

    void bulkChangeFailingHalfWayLeavesNothing()
    {
        TestEnvironment env(true);
        TDm *dm = env.dm();
        // The third chunk of codes fails: the two before it were already run in the transaction.
        failOn(dm, 250, QStringLiteral("ESPECIE"), QStringLiteral("'XYZ'"));
        const int species = count(dm, QStringLiteral("SELECT COUNT(*) FROM PRODUTOS WHERE ESPECIE='XYZ'"));
        QCOMPARE(species, 0);
        QVERIFY_THROWS_EXCEPTION(DataError, ApplyBulkChange(dm, BulkChangeOf(BulkField::Species), QStringLiteral("XYZ"),
                                                            codes(1, 300)));
        QCOMPARE(count(dm, QStringLiteral("SELECT COUNT(*) FROM PRODUTOS WHERE ESPECIE='XYZ'")), 0);
        QCOMPARE(count(dm, QStringLiteral("SELECT COUNT(*) FROM HISTORICO")), 0);
        QCOMPARE(count(dm, QStringLiteral("SELECT COUNT(*) FROM HISTORICOCAMPO")), 0);
        QVERIFY(!dm->FDTalvero.inTransaction());
    }

    void journalFailureLeavesNoChange()
    {
        TestEnvironment env(true);
        TDm *dm = env.dm();
        // The journal itself refuses to be written: the change must not happen without it.
        exec(dm, QStringLiteral("CREATE EXCEPTION E_TESTE 'sem histórico'"));
        exec(dm, QStringLiteral("CREATE TRIGGER T_FALHA FOR HISTORICOCAMPO BEFORE INSERT AS BEGIN "
                                "IF (NEW.CHAVE = 120) THEN EXCEPTION E_TESTE; END"));
        const int group3 = count(dm, QStringLiteral("SELECT COUNT(*) FROM PRODUTOS WHERE CODGRUPO=3"));
        QVERIFY_THROWS_EXCEPTION(DataError, ApplyBulkChange(dm, BulkChangeOf(BulkField::Group), QStringLiteral("3"),
                                                            codes(1, 200)));
        QCOMPARE(count(dm, QStringLiteral("SELECT COUNT(*) FROM PRODUTOS WHERE CODGRUPO=3")), group3);
        QCOMPARE(count(dm, QStringLiteral("SELECT COUNT(*) FROM HISTORICO")), 0);
    }

    void undoOfRevertedChangeChain()
    {
        // Two jobs on the same products; undoing the older one leaves the fields the newer one changed.
        TestEnvironment env(true);
        TDm *dm = env.dm();
        ApplyBulkChange(dm, BulkChangeOf(BulkField::Manufacturer), QStringLiteral("1"), codes(1, 10));
        const qint64 older = Journal::jobs(dm->FDTalvero).first().id;
        ApplyBulkChange(dm, BulkChangeOf(BulkField::Manufacturer), QStringLiteral("3"), codes(6, 10));
        const qint64 newer = Journal::jobs(dm->FDTalvero).first().id;
        const Journal::UndoResult r = Journal::undo(dm->FDTalvero, older);
        QCOMPARE(r.skipped.size(), count(dm, QStringLiteral("SELECT COUNT(*) FROM HISTORICOCAMPO WHERE CODHISTORICO=%1 AND CHAVE>5").arg(older)));
        QCOMPARE(count(dm, QStringLiteral("SELECT COUNT(*) FROM PRODUTOS WHERE CODPRODUTO BETWEEN 6 AND 10 AND CODFABRICANTE=3")), 5);
        // Undoing the newer then puts back what it found: 1, the older job's value.
        Journal::undo(dm->FDTalvero, newer);
        QCOMPARE(count(dm, QStringLiteral("SELECT COUNT(*) FROM PRODUTOS WHERE CODPRODUTO BETWEEN 6 AND 10 AND CODFABRICANTE=1")), 5);
    }

    void schemaMadeOnAnOlderCatalogue()
    {
        TestEnvironment env(true);
        TDm *dm = env.dm();
        auto shape = [&] {
            QSqlQuery q(dm->FDTalvero.database());
            q.exec(QStringLiteral("SELECT TRIM(F.RDB$RELATION_NAME) || '.' || TRIM(F.RDB$FIELD_NAME) || ':' || "
                                  "S.RDB$FIELD_TYPE || '/' || COALESCE(S.RDB$CHARACTER_LENGTH, 0) || '/' || "
                                  "COALESCE(F.RDB$NULL_FLAG, 0) FROM RDB$RELATION_FIELDS F JOIN RDB$FIELDS S ON "
                                  "S.RDB$FIELD_NAME=F.RDB$FIELD_SOURCE WHERE F.RDB$RELATION_NAME IN ('HISTORICO', "
                                  "'HISTORICOCAMPO') ORDER BY 1"));
            QStringList out;
            while (q.next())
                out << q.value(0).toString();
            return out;
        };
        const QStringList fromScript = shape();
        QCOMPARE(fromScript.size(), 20);
        exec(dm, QStringLiteral("DROP TABLE HISTORICOCAMPO"));
        exec(dm, QStringLiteral("DROP TABLE HISTORICO"));
        exec(dm, QStringLiteral("DROP GENERATOR GEN_HISTORICO"));
        exec(dm, QStringLiteral("DROP GENERATOR GEN_HISTORICOCAMPO"));
        QVERIFY(shape().isEmpty());
        // A job on such a catalogue makes the tables first, the same as the script does.
        QCOMPARE(ApplyBulkChange(dm, BulkChangeOf(BulkField::Group), QStringLiteral("5"), codes(1, 3)), 3);
        QCOMPARE(shape(), fromScript);
        QCOMPARE(Journal::jobs(dm->FDTalvero).size(), 1);
    }
};

QTEST_MAIN(TestJournal)
#include "tst_journal.moc"
