// The ERP jobs' journal: rows created and fields changed, written with them, undone with the rows
// something refers to since (and fields changed since) kept and listed.
#include "catalog/journal.h"
#include "catalog/erpcommands.h"
#include "catalog/erpsql.h"
#include "journaltesting.h"
#include "tests/erp/erpworld.h"

using namespace JournalTesting;

namespace {

// Runs the ERP copy, lot import, price update and deactivation commands against a test ERP server
// and catalogue, then checks the journal jobs they leave and what an undo puts back. A test loads
// the ERP rows and any catalogue changes first, starts the server, opens a search that fills the
// list the command works on, and runs the command. The newest journal job is read straight after
// each command, since the next one takes its place at the head of the list. entriesOf narrows a
// job's entries to one operation and one table, so that created rows can be counted table by
// table.
QVector<Journal::Entry> entriesOf(TDm *dm, qint64 job, QChar op, const QString &table)
{
    QVector<Journal::Entry> out;
    for (const Journal::Entry &e : Journal::entries(dm->FDTalvero, job))
        if (e.operation == op && e.table == table)
            out << e;
    return out;
}
}

class TestJournalErp : public QObject
{
    Q_OBJECT
private slots:
    void copyAndLotsJournaledAndUndone()
    {
        ErpWorld w;
        QVERIFY(w.erp(QString::fromUtf8(kErpCommandRows)));
        QVERIFY2(w.start(), qPrintable(w.server.errorString()));
        TDm *dm = w.dm();
        // Baselines, because the catalogue has products, units and groups of its own before the
        // copy.
        const int products = count(dm, QStringLiteral("SELECT COUNT(*) FROM PRODUTOS"));
        const int units = count(dm, QStringLiteral("SELECT COUNT(*) FROM UNIDADEMEDIDA"));
        const int groups = count(dm, QStringLiteral("SELECT COUNT(*) FROM GRUPO"));
        // The copy works on the rows this search leaves open, so it has to come first. Five are
        // listed and four are copied; the job's parameters keep the five and its result the four.
        QCOMPARE(ErpSql::OpenSearch(w.env.catalogue(), 0, QStringLiteral("TODOS"), QString()), 5);
        ErpCopyCommand copy(w.env.catalogue(), nullptr);
        copy.run();
        QVERIFY2(!copy.failed(), qPrintable(copy.errorMessage()));
        QCOMPARE(copy.copied(), 4);
        const Journal::Job copyJob = Journal::jobs(dm->FDTalvero).first();
        QCOMPARE(copyJob.kind, Journal::ErpCopy);
        QCOMPARE(copyJob.result, QStringLiteral("4 produtos copiados, 1 grupo criado"));
        QVERIFY(copyJob.parameters.contains(QStringLiteral("\"listados\":5")));
        QCOMPARE(entriesOf(dm, copyJob.id, QLatin1Char('C'), QStringLiteral("PRODUTOS")).size(), 4);
        QCOMPARE(entriesOf(dm, copyJob.id, QLatin1Char('C'), QStringLiteral("GRUPO")).size(), 1);
        QCOMPARE(entriesOf(dm, copyJob.id, QLatin1Char('C'), QStringLiteral("UNIDADEMEDIDA")).size(), 2);
        QCOMPARE(entriesOf(dm, copyJob.id, QLatin1Char('C'), QStringLiteral("LOCALDEESTOQUE")).size(), 1);
        // Created rows in all tables together: 4 products, 1 group, 2 units and 1 stock location.
        QCOMPARE(copyJob.entries, 8);

        // The lots of the copied ERP0001 come over: that product is now referred to.
        ErpLotImportCommand lots(w.env.catalogue(), nullptr);
        lots.run();
        QVERIFY2(!lots.failed(), qPrintable(lots.errorMessage()));
        const Journal::Job lotJob = Journal::jobs(dm->FDTalvero).first();
        QCOMPARE(lotJob.kind, Journal::ErpLots);
        QCOMPARE(entriesOf(dm, lotJob.id, QLatin1Char('C'), QStringLiteral("LOTEPRODUTO")).size(), lots.lotsAdded());
        // count() is used here to read a single integer, the product's code, not a number of rows.
        const int erp0001 = count(dm, QStringLiteral("SELECT CODPRODUTO FROM PRODUTOS WHERE REFERENCIA='ERP0001'"));

        // The older job is undone while the newer lot job still stands, so the lot goes on
        // referring to its product.
        const Journal::UndoResult u = Journal::undo(dm->FDTalvero, copyJob.id);
        // ERP0001 stays (its lot), and so do its unit BD, its location and its group; the rest goes.
        QCOMPARE(count(dm, QStringLiteral("SELECT COUNT(*) FROM PRODUTOS")), products + 1);
        QCOMPARE(count(dm, QStringLiteral("SELECT COUNT(*) FROM PRODUTOS WHERE CODPRODUTO=%1").arg(erp0001)), 1);
        // The copy created two units: BD stays with the kept product and M2 goes.
        QCOMPARE(count(dm, QStringLiteral("SELECT COUNT(*) FROM UNIDADEMEDIDA")), units + 1);
        QCOMPARE(count(dm, QStringLiteral("SELECT COUNT(*) FROM GRUPO")), groups + 1);
        QCOMPARE(u.reverted, 4); // three products and the unit M2
        // ERP0001, its unit, its location and its group. With the four reverted this accounts for
        // all eight entries.
        QCOMPARE(u.skipped.size(), 4);
        // The product is listed ahead of its unit, location and group: products have to be dealt
        // with first, because those rows can go only once no product refers to them. The message
        // names both the kept row and the table that holds on to it.
        QVERIFY2(u.skipped.first().contains(QStringLiteral("PRODUTOS %1").arg(erp0001))
                     && u.skipped.first().contains(QStringLiteral("LOTEPRODUTO")),
                 qPrintable(u.skipped.join(QLatin1Char('\n'))));

        // Undoing the lots removes the lot; the copied product it held stays as the undo above left it.
        Journal::undo(dm->FDTalvero, lotJob.id);
        QCOMPARE(count(dm, QStringLiteral("SELECT COUNT(*) FROM LOTEPRODUTO WHERE CODPRODUTO=%1").arg(erp0001)), 0);
        // The lot job did not create this product, so its undo has no claim on it, even though
        // nothing holds the product any longer.
        QCOMPARE(count(dm, QStringLiteral("SELECT COUNT(*) FROM PRODUTOS WHERE CODPRODUTO=%1").arg(erp0001)), 1);
    }

    void priceUpdateAndDeactivationJournaledAndUndone()
    {
        ErpWorld w;
        QVERIFY(w.erp(QString::fromUtf8(kErpCommandRows)));
        // Product 9001 repeats the reference of product 1 under another company, so one ERP price
        // has to reach two products. Products 2 and 3 share ERP0005, so one blocked ERP row has to
        // reach both.
        QVERIFY(w.catalogue("INSERT INTO PRODUTOS (CODPRODUTO, DESCRICAO, REFERENCIA, CODEMPRESA, STATUS, PRECOVENDA) "
                            "VALUES (9001, 'COPIA', 'MD00001', 2, 'A', 1.1);"
                            "UPDATE PRODUTOS SET REFERENCIA='ERP0005' WHERE CODPRODUTO IN (2, 3);"));
        QVERIFY2(w.start(), qPrintable(w.server.errorString()));
        TDm *dm = w.dm();
        const float p1 = float(value(dm, QStringLiteral("SELECT PRECOVENDA FROM PRODUTOS WHERE CODPRODUTO=1")).toDouble());
        ErpSql::OpenSearch(w.env.catalogue(), 0, QStringLiteral("TODOS"), QString());
        ErpPriceUpdateCommand prices(w.env.catalogue(), nullptr, QStringLiteral("TODOS"));
        prices.run();
        QVERIFY2(!prices.failed(), qPrintable(prices.errorMessage()));
        const Journal::Job priceJob = Journal::jobs(dm->FDTalvero).first();
        QCOMPARE(priceJob.kind, Journal::ErpPrice);
        QVERIFY(priceJob.parameters.contains(QStringLiteral("TODOS")));
        const QList<QStringList> rows = Journal::entryRows(Journal::entries(dm->FDTalvero, priceJob.id));
        // Two entries although one reference matched, as the journal works by product and not by
        // reference.
        QCOMPARE(rows.size(), 2);
        // mid(2) drops the operation and the table, leaving key, column, old value and new value.
        QCOMPARE(rows[0].mid(2), (QStringList{QStringLiteral("1"), QStringLiteral("PRECOVENDA"), Journal::valueText(double(p1)), QStringLiteral("99.5")}));
        QCOMPARE(rows[1].mid(2), (QStringList{QStringLiteral("9001"), QStringLiteral("PRECOVENDA"), QStringLiteral("1.1"), QStringLiteral("99.5")}));

        // Blocked rows deactivate products 2 and 3.
        ClientDataSet &ds = *dm->CdsPesqZudav;
        // The price search is replaced by a query that also brings the blocked flag, B1_MSBLQL.
        // The dataset is closed before its command text is changed and opened again to fetch the
        // new rows.
        ds.close();
        ds.setCommandText(QStringLiteral("SELECT B1_COD, B1_DESC, B1_MSBLQL FROM SB1010 ORDER BY B1_DESC"));
        ds.open();
        ErpDeactivateCommand status(w.env.catalogue(), nullptr);
        status.run();
        QVERIFY2(!status.failed(), qPrintable(status.errorMessage()));
        const Journal::Job statusJob = Journal::jobs(dm->FDTalvero).first();
        QCOMPARE(statusJob.kind, Journal::ErpDeactivate);
        // The result counts the blocked reference, 1, while the entries count the products it
        // changed, 2.
        QCOMPARE(statusJob.result, QStringLiteral("1 Inativados"));
        QCOMPARE(statusJob.entries, 2);

        // Product 9001's price changed again: kept and listed; product 1 goes back.
        exec(dm, QStringLiteral("UPDATE PRODUTOS SET PRECOVENDA=50 WHERE CODPRODUTO=9001"));
        // The price job is older than the deactivation, but the two changed different fields, so
        // undoing it first does not disturb the other.
        const Journal::UndoResult u = Journal::undo(dm->FDTalvero, priceJob.id);
        QCOMPARE(u.reverted, 1);
        QCOMPARE(u.skipped.size(), 1);
        QVERIFY(u.skipped.first().contains(QStringLiteral("PRODUTOS 9001, PRECOVENDA")));
        QCOMPARE(float(value(dm, QStringLiteral("SELECT PRECOVENDA FROM PRODUTOS WHERE CODPRODUTO=1")).toDouble()), p1);
        QCOMPARE(value(dm, QStringLiteral("SELECT PRECOVENDA FROM PRODUTOS WHERE CODPRODUTO=9001")).toDouble(), 50.0);
        Journal::undo(dm->FDTalvero, statusJob.id);
        // Both products are active again from a single undo, one entry for each.
        QCOMPARE(count(dm, QStringLiteral("SELECT COUNT(*) FROM PRODUTOS WHERE CODPRODUTO IN (2, 3) AND STATUS='A'")), 2);
    }

    void failingStatementLeavesNoEntry()
    {
        ErpWorld w;
        QVERIFY(w.erp(QString::fromUtf8(kErpCommandRows)));
        QVERIFY(w.catalogue("UPDATE PRODUTOS SET REFERENCIA='ERP0005' WHERE CODPRODUTO IN (2, 3);"));
        QVERIFY2(w.start(), qPrintable(w.server.errorString()));
        TDm *dm = w.dm();
        // The one UPDATE of the blocked reference fails at product 3: neither 2 nor 3 changes, nor is journaled.
        failOn(dm, 3, QStringLiteral("STATUS"), QStringLiteral("'I'"));
        ClientDataSet &ds = *dm->CdsPesqZudav;
        ds.close();
        ds.setCommandText(QStringLiteral("SELECT B1_COD, B1_DESC, B1_MSBLQL FROM SB1010 ORDER BY B1_DESC"));
        ds.open();
        ErpDeactivateCommand status(w.env.catalogue(), nullptr);
        status.run();
        QVERIFY(status.failed());
        // A statement that fails part way is taken back whole by the database, so product 2 stays
        // active even if it was changed before product 3 was refused.
        QCOMPARE(count(dm, QStringLiteral("SELECT COUNT(*) FROM PRODUTOS WHERE CODPRODUTO IN (2, 3) AND STATUS='I'")), 0);
        // The failed command still leaves its job, with the error as its result, where a failed
        // bulk change leaves none. Only the field entries are absent.
        const Journal::Job job = Journal::jobs(dm->FDTalvero).first();
        QCOMPARE(job.kind, Journal::ErpDeactivate);
        QVERIFY2(job.result.startsWith(QStringLiteral("Erro:")), qPrintable(job.result));
        QCOMPARE(count(dm, QStringLiteral("SELECT COUNT(*) FROM HISTORICOCAMPO")), 0);
    }
};

QTEST_MAIN(TestJournalErp)
#include "tst_journalerp.moc"
