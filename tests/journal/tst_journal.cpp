// The journal of each job kind: written with the change, undone as one transaction, a field changed again
// since left as it is, and a job that fails leaving no change and no journal.
#include "catalog/catalogsession.h"
#include "catalog/journal.h"
#include "catalog/schemaversion.h"
#include "journaltesting.h"
#include "catalog/productcommands.h"
#include "catalog/sheetupdate.h"
#include "testsupport.h"
#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>

using namespace JournalTesting;
using namespace ProductCommands;

// Runs bulk changes and sheet updates against a test catalogue and compares three things: what the
// job returns, what the PRODUTOS rows hold and what the journal recorded. Each test builds its own
// TestEnvironment, so no test depends on the data or the order of another. The usual path is a
// baseline read, the job, a look at the newest journal job and its entries, then an undo and a
// comparison with the baseline. The failure tests make the database refuse one row, through failOn
// or a trigger, and look for leftovers. codes, sheetOf, priceAndType and price build the input and
// read results back.
class TestJournal : public QObject
{
    Q_OBJECT
private:
    // Both ends are included, so codes(1, 150) gives 150 strings, "1" to "150"; from greater than
    // to gives an empty list.
    static QStringList codes(int from, int to)
    {
        QStringList out;
        for (int i = from; i <= to; ++i)
            out << QString::number(i);
        return out;
    }

    // Turns literal rows into a sheet. Only a QVariant holding a double becomes a Number cell; an
    // int would fall to the else branch and become Text, which is why whole prices are written
    // 200.0 in the tests. An empty QString() still sets a Text cell, with empty text.
    static SheetData sheetOf(const QList<QVariantList> &rows)
    {
        SheetData s;
        s.setFileName(QStringLiteral("precos.xlsx"));
        for (int r = 0; r < rows.size(); ++r)
            for (int c = 0; c < rows[r].size(); ++c) {
                SheetCell cell;
                if (rows[r][c].typeId() == QMetaType::Double) {
                    cell.kind = SheetCell::Kind::Number;
                    cell.number = rows[r][c].toDouble();
                } else {
                    cell.kind = SheetCell::Kind::Text;
                    cell.text = rows[r][c].toString();
                }
                // The sheet counts rows and columns from 1 while the lists count from 0:
                // rows[0][1] lands in row 1, column 2.
                s.setCell(r + 1, c + 1, cell);
            }
        return s;
    }
    // Matches the layout the tests pass to sheetOf: reference in column 1, price in column 2, type
    // in column 3. The range starts at row 1, so the sheets carry no heading row, and rows has to
    // equal the number of rows given or the last ones are left out.
    static SheetUpdateOptions priceAndType(int rows)
    {
        SheetUpdateOptions o;
        o.firstRow = 1;
        o.lastRow = rows;
        o.findBy = SheetFindBy::Reference;
        o.idColumn = 1;
        o.fields[FieldVenda] = {true, QStringLiteral("2")};
        o.fields[FieldTipo] = {true, QStringLiteral("3")};
        o.locale = QLocale(QLocale::Portuguese, QLocale::Brazil);
        return o;
    }
    // Narrows to float so that prices are compared float with float: a value such as 99.9 read as
    // a double need not equal the same price held as a float.
    static float price(TDm *dm, int code)
    {
        return float(value(dm, QStringLiteral("SELECT PRECOVENDA FROM PRODUTOS WHERE CODPRODUTO=%1").arg(code)).toDouble());
    }

private slots:
    void bulkChangeJournaledAndUndone()
    {
        TestEnvironment env(true);
        TDm *dm = env.dm();
        const int before8 = count(dm, QStringLiteral("SELECT COUNT(*) FROM PRODUTOS WHERE CODPRODUTO<=150 AND CODGRUPO=8"));
        const int already5 = count(dm, QStringLiteral("SELECT COUNT(*) FROM PRODUTOS WHERE CODPRODUTO<=150 AND CODGRUPO=5"));
        // With no product in group 8 the check after the undo would compare nothing with nothing.
        // It also guarantees at least one changed product, which entries.first() below relies on.
        QVERIFY(before8 > 0);
        // The groups before the job, by product code, to hold against the journal's old values. A
        // null group is kept as an empty string, which is also what toString() gives for a null
        // old value.
        QHash<qint64, QString> oldGroups;
        {
            QSqlQuery q(dm->FDTalvero.database());
            q.exec(QStringLiteral("SELECT CODPRODUTO, CODGRUPO FROM PRODUTOS WHERE CODPRODUTO<=150"));
            while (q.next())
                oldGroups.insert(q.value(0).toLongLong(), q.value(1).isNull() ? QString() : q.value(1).toString());
        }
        // The result counts all 150 products asked for, including those already in group 5. The
        // journal's count further down is smaller by exactly those.
        QCOMPARE(ApplyBulkChange(env.catalogue(), BulkChangeOf(BulkField::Group), QStringLiteral("5"), codes(1, 150)), 150);

        const QVector<Journal::Job> jobs = Journal::jobs(dm->FDTalvero);
        QCOMPARE(jobs.size(), 1);
        // The catalogue starts with an empty journal, so the single job in the list has to be the
        // one just run.
        const Journal::Job job = jobs.first();
        QCOMPARE(job.kind, Journal::BulkGroup);
        QCOMPARE(job.origin, QStringLiteral("janela"));
        QCOMPARE(job.company, QStringLiteral("1"));
        QVERIFY(!job.user.isEmpty());
        QVERIFY(!job.machine.isEmpty());
        QVERIFY(job.when.isValid());
        // toString() gives an empty string for a JSON number, so this also fixes that the value is
        // stored as text.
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
            // The old value is checked product by product against the groups read beforehand, so
            // an entry filed under the wrong key fails here even when the totals agree.
            QCOMPARE(e.oldValue.toString(), oldGroups.value(e.key));
            QVERIFY(e.oldValue.toString() != QStringLiteral("5"));
        }

        // Someone changes one of them again; the undo leaves that one and lists it.
        exec(dm, QStringLiteral("UPDATE PRODUTOS SET CODGRUPO=3 WHERE CODPRODUTO=%1").arg(first.key));
        // Kept for the group 8 count below: if this product came from group 8, one product fewer
        // returns there. With 20 in group 8 before, 19 are expected after the undo.
        const QString firstOld = first.oldValue.toString();
        // How far it got, against the whole, from nothing to all.
        QList<QPair<int, int>> steps;
        const Journal::UndoResult undo
            = Journal::undo(dm->FDTalvero, job.id, [&](int done, int total) { steps << qMakePair(done, total); });
        QVERIFY(steps.size() >= 2);
        // The total covers the entries examined, not just those put back: the one that is skipped
        // still counts as done, so the last step reaches the full number.
        QCOMPARE(steps.first(), qMakePair(0, int(entries.size())));
        QCOMPARE(steps.last(), qMakePair(int(entries.size()), int(entries.size())));
        // Progress may repeat a figure but may not go backwards.
        for (int i = 1; i < steps.size(); ++i)
            QVERIFY(steps[i].first >= steps[i - 1].first);
        QCOMPARE(undo.reverted, entries.size() - 1);
        QCOMPARE(undo.skipped.size(), 1);
        QVERIFY2(undo.skipped.first().contains(QStringLiteral("PRODUTOS %1").arg(first.key)), qPrintable(undo.skipped.first()));
        QCOMPARE(value(dm, QStringLiteral("SELECT CODGRUPO FROM PRODUTOS WHERE CODPRODUTO=%1").arg(first.key)).toInt(), 3);
        QCOMPARE(count(dm, QStringLiteral("SELECT COUNT(*) FROM PRODUTOS WHERE CODPRODUTO<=150 AND CODGRUPO=8")),
                 before8 - (firstOld == QStringLiteral("8") ? 1 : 0));
        // The changed products have left group 5, the skipped one for group 3 and the others for
        // their old groups, so only those that were there before the job remain.
        QCOMPARE(count(dm, QStringLiteral("SELECT COUNT(*) FROM PRODUTOS WHERE CODPRODUTO<=150 AND CODGRUPO=5")), already5);

        // The undo is a job of its own and the original is marked; a second undo is refused.
        const Journal::Job undone = Journal::job(dm->FDTalvero, job.id);
        // The link is kept in both directions: the original names the job that undid it, and the
        // undo job names the original.
        QCOMPARE(undone.undoneBy, undo.undoJob);
        const Journal::Job undoJob = Journal::job(dm->FDTalvero, undo.undoJob);
        QCOMPARE(undoJob.kind, Journal::Undo);
        QCOMPARE(undoJob.undoes, job.id);
        // The undo job counts only what it put back; the kept field shows in its result text
        // instead.
        QCOMPARE(undoJob.entries, undo.reverted);
        QVERIFY(undoJob.result.contains(QStringLiteral("mantida")));
        QVERIFY_THROWS_EXCEPTION(DataError, Journal::undo(dm->FDTalvero, job.id));
        // The refusal must not leave a transaction open, or the next job on this connection would
        // run inside it.
        QVERIFY(!dm->FDTalvero.inTransaction());
    }

    void bulkChangeFailingHalfWayLeavesNothing()
    {
        TestEnvironment env(true);
        TDm *dm = env.dm();
        // The third chunk of codes fails: the two before it were already run in the transaction.
        failOn(dm, 250, QStringLiteral("ESPECIE"), QStringLiteral("'XYZ'"));
        // The baseline must be zero, because the check after the failure looks for any product at
        // all with this species.
        const int species = count(dm, QStringLiteral("SELECT COUNT(*) FROM PRODUTOS WHERE ESPECIE='XYZ'"));
        QCOMPARE(species, 0);
        // Product 250 fails with products 1 to 249 ahead of it in the list, so a job that
        // committed along the way would leave some of them as XYZ.
        QVERIFY_THROWS_EXCEPTION(DataError, ApplyBulkChange(env.catalogue(), BulkChangeOf(BulkField::Species), QStringLiteral("XYZ"),
                                                            codes(1, 300)));
        QCOMPARE(count(dm, QStringLiteral("SELECT COUNT(*) FROM PRODUTOS WHERE ESPECIE='XYZ'")), 0);
        QCOMPARE(count(dm, QStringLiteral("SELECT COUNT(*) FROM HISTORICO")), 0);
        // The header table and the table of field entries are both checked, as either could be
        // left behind without the other.
        QCOMPARE(count(dm, QStringLiteral("SELECT COUNT(*) FROM HISTORICOCAMPO")), 0);
        QVERIFY(!dm->FDTalvero.inTransaction());
    }

    void journalFailureLeavesNoChange()
    {
        TestEnvironment env(true);
        TDm *dm = env.dm();
        // The journal itself refuses to be written: the change must not happen without it.
        exec(dm, QStringLiteral("CREATE EXCEPTION E_TESTE 'sem histórico'"));
        // The trigger refuses only the entry of product 120, so the failure comes from one entry
        // among many. It fires only if product 120 was not in group 3 already, since an unchanged
        // field gets no entry.
        exec(dm, QStringLiteral("CREATE TRIGGER T_FALHA FOR HISTORICOCAMPO BEFORE INSERT AS BEGIN "
                                "IF (NEW.CHAVE = 120) THEN EXCEPTION E_TESTE; END"));
        // Some products may belong to group 3 from the start, so the count is compared with this
        // figure and not with zero.
        const int group3 = count(dm, QStringLiteral("SELECT COUNT(*) FROM PRODUTOS WHERE CODGRUPO=3"));
        QVERIFY_THROWS_EXCEPTION(DataError, ApplyBulkChange(env.catalogue(), BulkChangeOf(BulkField::Group), QStringLiteral("3"),
                                                            codes(1, 200)));
        QCOMPARE(count(dm, QStringLiteral("SELECT COUNT(*) FROM PRODUTOS WHERE CODGRUPO=3")), group3);
        QCOMPARE(count(dm, QStringLiteral("SELECT COUNT(*) FROM HISTORICO")), 0);
    }

    void undoOfRevertedChangeChain()
    {
        // Two jobs on the same products; undoing the older one leaves the fields the newer one changed.
        TestEnvironment env(true);
        TDm *dm = env.dm();
        ApplyBulkChange(env.catalogue(), BulkChangeOf(BulkField::Manufacturer), QStringLiteral("1"), codes(1, 10));
        // The list has the newest job first, so the id has to be read before the second job is
        // run.
        const qint64 older = Journal::jobs(dm->FDTalvero).first().id;
        ApplyBulkChange(env.catalogue(), BulkChangeOf(BulkField::Manufacturer), QStringLiteral("3"), codes(6, 10));
        const qint64 newer = Journal::jobs(dm->FDTalvero).first().id;
        const Journal::UndoResult r = Journal::undo(dm->FDTalvero, older);
        // The expected number is read from the journal instead of being written as 5: a product
        // among 6 to 10 that already had manufacturer 1 got no entry from the older job, so there
        // is nothing of it to skip.
        QCOMPARE(r.skipped.size(), count(dm, QStringLiteral("SELECT COUNT(*) FROM HISTORICOCAMPO WHERE CODHISTORICO=%1 AND CHAVE>5").arg(older)));
        QCOMPARE(count(dm, QStringLiteral("SELECT COUNT(*) FROM PRODUTOS WHERE CODPRODUTO BETWEEN 6 AND 10 AND CODFABRICANTE=3")), 5);
        // Undoing the newer then puts back what it found: 1, the older job's value.
        Journal::undo(dm->FDTalvero, newer);
        // For products 6 to 10 the older job wrote 1 and the newer one replaced 1 with 3. Undoing
        // the newer one restores 1 even though the older job is itself undone by now; an undo goes
        // back one step, not to the first value.
        QCOMPARE(count(dm, QStringLiteral("SELECT COUNT(*) FROM PRODUTOS WHERE CODPRODUTO BETWEEN 6 AND 10 AND CODFABRICANTE=1")), 5);
    }

    void sheetUpdateJournaledAndUndone()
    {
        TestEnvironment env(true);
        TDm *dm = env.dm();
        const float p1 = price(dm, 1), p2 = price(dm, 2);
        // Product 1 comes twice: its price is journaled twice, and undone back to the first value.
        const SheetData sheet = sheetOf({{QStringLiteral("MD00001"), 100.5, QStringLiteral("ABC")},
                                         {QStringLiteral("MD00002"), 200.0, QString()},
                                         {QStringLiteral("MD00001"), 150.25, QString()},
                                         {QStringLiteral("NADA"), 1.0, QString()}});
        const SheetUpdateResult r = SheetUpdateRun(env.catalogue(), sheet, priceAndType(4)).run(false);
        QVERIFY2(!r.failed(), qPrintable(r.error));
        // Counts sheet rows, not products: rows 1 and 3 both change product 1, and row 2 changes
        // product 2. Row 4, whose reference matches no product, is not counted and does not make
        // the run fail.
        QCOMPARE(r.alterados, 3);
        const Journal::Job job = Journal::jobs(dm->FDTalvero).first();
        QCOMPARE(job.kind, Journal::SheetUpdate);
        QVERIFY(job.parameters.contains(QStringLiteral("precos.xlsx")));
        QCOMPARE(job.result, QStringLiteral("3 produto(s) alterado(s)"));
        const QList<QStringList> rows = Journal::entryRows(Journal::entries(dm->FDTalvero, job.id));
        // Entries follow the sheet's row order, and within a row the type comes before the price,
        // although the price column is to its left. The empty type cells of rows 2 and 3 give no
        // entry. The last line has 100.5 as its old value, the price written by row 1, not the
        // price from before the run.
        const QList<QStringList> expected = {
            {QStringLiteral("Alterado"), QStringLiteral("PRODUTOS"), QStringLiteral("1"), QStringLiteral("TIPO"), QStringLiteral("MAP"), QStringLiteral("ABC")},
            {QStringLiteral("Alterado"), QStringLiteral("PRODUTOS"), QStringLiteral("1"), QStringLiteral("PRECOVENDA"), Journal::valueText(double(p1)), QStringLiteral("100.5")},
            {QStringLiteral("Alterado"), QStringLiteral("PRODUTOS"), QStringLiteral("2"), QStringLiteral("PRECOVENDA"), Journal::valueText(double(p2)), QStringLiteral("200")},
            {QStringLiteral("Alterado"), QStringLiteral("PRODUTOS"), QStringLiteral("1"), QStringLiteral("PRECOVENDA"), QStringLiteral("100.5"), QStringLiteral("150.25")},
        };
        QCOMPARE(rows, expected);

        exec(dm, QStringLiteral("UPDATE PRODUTOS SET PRECOVENDA=999 WHERE CODPRODUTO=2"));
        const Journal::UndoResult u = Journal::undo(dm->FDTalvero, job.id);
        // Of the four entries only product 2's price is kept. Product 1's price has to be taken
        // from its last entry backwards, 150.25 to 100.5 to p1; starting with the first entry, the
        // field would hold 150.25 where 100.5 is expected and would look changed since.
        QCOMPARE(u.reverted, 3);
        QCOMPARE(u.skipped.size(), 1);
        QVERIFY(u.skipped.first().contains(QStringLiteral("PRODUTOS 2, PRECOVENDA")));
        QCOMPARE(price(dm, 1), p1);
        QCOMPARE(price(dm, 2), 999.0f);
        QCOMPARE(value(dm, QStringLiteral("SELECT TIPO FROM PRODUTOS WHERE CODPRODUTO=1")).toString(), QStringLiteral("MAP"));
    }

    void sheetUpdateStoppedKeepsJournalOfWhatStays()
    {
        TestEnvironment env(true);
        TDm *dm = env.dm();
        const float p1 = price(dm, 1);
        const float p2 = price(dm, 2);
        // Row 2's type is written, then its price fails: the row is taken back whole, and what stays
        // written is exactly what is journaled.
        failOn(dm, 2, QStringLiteral("PRECOVENDA"), QStringLiteral("200"));
        const SheetData sheet = sheetOf({{QStringLiteral("MD00001"), 100.5, QString()},
                                         {QStringLiteral("MD00002"), 200.0, QStringLiteral("XYZ")},
                                         {QStringLiteral("MD00003"), 300.0, QString()}});
        const SheetUpdateResult r = SheetUpdateRun(env.catalogue(), sheet, priceAndType(3)).run(false);
        QVERIFY(r.failed());
        // Rows are reported as the sheet counts them, from 1, and the result text below uses the
        // same number.
        QCOMPARE(r.errorRow, 2);
        // Unlike a failed bulk change, a stopped sheet update does leave a job, because the rows
        // before the error stay written and must remain possible to undo.
        const Journal::Job job = Journal::jobs(dm->FDTalvero).first();
        QVERIFY2(job.result.startsWith(QStringLiteral("Erro na linha 2")), qPrintable(job.result));
        const QVector<Journal::Entry> entries = Journal::entries(dm->FDTalvero, job.id);
        // One entry, for product 1's price. Row 2's type change is absent although it had been
        // written before the price failed, and row 3 was not applied.
        QCOMPARE(entries.size(), 1);
        QCOMPARE(entries[0].key, 1);
        QCOMPARE(job.entries, 1);
        QCOMPARE(price(dm, 2), p2);
        // The type is the field that was written before the failure, so it is the one that shows
        // whether the row was taken back whole.
        QCOMPARE(value(dm, QStringLiteral("SELECT TIPO FROM PRODUTOS WHERE CODPRODUTO=2")).toString(), QStringLiteral("MAP"));
        QCOMPARE(price(dm, 1), 100.5f);
        // Undone, the catalogue is as before the run.
        QCOMPARE(Journal::undo(dm->FDTalvero, job.id).reverted, 1);
        QCOMPARE(price(dm, 1), p1);
    }

    void sheetUpdateWhoseJournalFailsKeepsNothing()
    {
        TestEnvironment env(true);
        TDm *dm = env.dm();
        const float p1 = price(dm, 1);
        // The journal's rows go in at the commit; when they cannot, the changes they describe do not either.
        exec(dm, QStringLiteral("CREATE EXCEPTION E_TESTE 'sem histórico'"));
        // Only product 2's entry is refused. Product 1's own entry would be accepted, which shows
        // that the two stand or fall together.
        exec(dm, QStringLiteral("CREATE TRIGGER T_FALHA FOR HISTORICOCAMPO BEFORE INSERT AS BEGIN "
                                "IF (NEW.CHAVE = 2) THEN EXCEPTION E_TESTE; END"));
        const SheetData sheet = sheetOf({{QStringLiteral("MD00001"), 100.5, QString()}, {QStringLiteral("MD00002"), 200.0, QString()}});
        const SheetUpdateResult r = SheetUpdateRun(env.catalogue(), sheet, priceAndType(2)).run(false);
        QVERIFY(r.failed());
        // The count must drop back to zero: row 1 had been applied without an error, but nothing
        // of it is kept.
        QCOMPARE(r.alterados, 0);
        QCOMPARE(price(dm, 1), p1);
        QCOMPARE(count(dm, QStringLiteral("SELECT COUNT(*) FROM HISTORICO")), 0);
        QVERIFY(!dm->FDTalvero.inTransaction());
    }

    // A seat never makes the journal's tables: on a catalogue without them (an older release's) the job is
    // refused with what to do, and changes nothing; the upgrade makes them as the script does.
    void olderCatalogueRefusedUntilUpgraded()
    {
        TestEnvironment env(true);
        TDm *dm = env.dm();
        // A second connection to the same database, used to inspect and alter the tables while the
        // application's own connection is closed.
        LocalConnection admin(QStringLiteral("administrador"));
        admin.setDatabaseName(env.databasePath());
        admin.setSchemaCheck(false);
        // Returns the first column of the rows, as text. It also runs the DROP statements, which
        // give no rows and so an empty list. A failing statement ends the whole test program
        // through qFatal, because QVERIFY returns without a value and cannot be used in a lambda
        // that returns a list.
        auto read = [&](const QString &sql) {
            QSqlQuery q(admin.database());
            QStringList out;
            if (!q.exec(sql))
                qFatal("%s", qPrintable(q.lastError().text()));
            while (q.next())
                out << q.value(0).toString();
            return out;
        };
        // Describes a column in one string, as table.column:type/length/flag, where the flag is 1
        // for NOT NULL and 0 otherwise. Sorting by that string makes two lists comparable even if
        // the columns were created in a different order.
        const QString shapeSql = QStringLiteral(
            "SELECT TRIM(F.RDB$RELATION_NAME) || '.' || TRIM(F.RDB$FIELD_NAME) || ':' || S.RDB$FIELD_TYPE || '/' || "
            "COALESCE(S.RDB$CHARACTER_LENGTH, 0) || '/' || COALESCE(F.RDB$NULL_FLAG, 0) FROM RDB$RELATION_FIELDS F "
            "JOIN RDB$FIELDS S ON S.RDB$FIELD_NAME=F.RDB$FIELD_SOURCE WHERE F.RDB$RELATION_NAME IN ('HISTORICO', "
            "'HISTORICOCAMPO') ORDER BY 1");
        const QString groupsSql = QStringLiteral("SELECT CODGRUPO FROM PRODUTOS WHERE CODPRODUTO<=3 ORDER BY CODPRODUTO");
        const QStringList fromScript = read(shapeSql);
        // A fixed count keeps the later comparison from passing on two empty lists, and has to be
        // raised when a column is added to either table.
        QCOMPARE(fromScript.size(), 21);
        const QStringList groups = read(groupsSql);
        // Firebird can refuse to drop a table that another connection is using. The bulk change
        // below then has to open this connection again, on the catalogue as it has become.
        dm->FDTalvero.close();
        // The version table goes as well: without it the catalogue is taken for version 1, which
        // is what the refusal names.
        for (const char *ddl : {"DROP TABLE VERSAOBANCO", "DROP TABLE HISTORICOCAMPO", "DROP TABLE HISTORICO",
                                "DROP GENERATOR GEN_HISTORICO"})
            read(QString::fromLatin1(ddl));
        const QString refused = FailureOf([&] { ApplyBulkChange(env.catalogue(), BulkChangeOf(BulkField::Group), QStringLiteral("5"), codes(1, 3)); });
        QVERIFY2(refused.contains(SchemaVersion::UpgradeCommand), qPrintable(refused));
        QVERIFY(refused.contains(QStringLiteral("versão 1 do banco")));
        QCOMPARE(read(groupsSql), groups);
        // Still no columns: the refused job did not create the tables on its way.
        QVERIFY(read(shapeSql).isEmpty());

        QCOMPARE(SchemaVersion::upgrade(admin).to, SchemaVersion::Current);
        // The upgraded tables must match those of the creation script in column names, types,
        // lengths and NOT NULL, so a change to the script needs the same change in the upgrade.
        QCOMPARE(read(shapeSql), fromScript);
        admin.close();
        // The same call that was refused above now goes through, on the same environment, after
        // nothing but the upgrade.
        QCOMPARE(ApplyBulkChange(env.catalogue(), BulkChangeOf(BulkField::Group), QStringLiteral("5"), codes(1, 3)), 3);
        QCOMPARE(Journal::jobs(dm->FDTalvero).size(), 4); // the upgrade's three steps, and the job
    }
};

// The moc file is included after this because the Q_OBJECT class is declared in a .cpp file.
QTEST_MAIN(TestJournal)
#include "tst_journal.moc"
