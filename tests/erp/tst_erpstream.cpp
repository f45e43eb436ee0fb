// The ERP browser's search shows its rows as the integration server sends them: a long list on the scale
// ERP database, a new search or closing the window while it arrives, and the commands that walk the list.
#include "data/datasetmodel.h"
#include "catalog/journal.h"
#include "catalog/erpsql.h"
#include "erp/upesqlotes.h"
#include "erp/upesqprodutosproteus.h"
#include "erp/uprogresso.h"
#include "erpworld.h"
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTableView>
#include <QToolButton>

namespace {
// 2 % blocked and 1 % deleted leave exactly 10,000 listed: about 2.4 MB of answer, sent in pieces.
constexpr int kProducts = 10310;
constexpr int kListed = 10000;

std::vector<QByteArray> rowsOf(const ClientDataSet &ds)
{
    std::vector<QByteArray> out;
    for (int r = 0; r < ds.recordCount(); ++r)
        out.push_back(ds.rows().raw(r));
    return out;
}
}

class TestErpStream : public QObject
{
    Q_OBJECT
private slots:
    void init()
    {
        fprogresso = new Tfprogresso;
        // The lot viewer needs the catalogue of the test's world: the test or the browser makes it.
        FpesqLotes = nullptr;
    }
    void cleanup()
    {
        delete fprogresso;
        fprogresso = nullptr;
        delete FpesqLotes;
        FpesqLotes = nullptr;
    }

    void searchShowsTheFirstRowsWhileTheRestArrives()
    {
        ErpWorld w(kProducts);
        QVERIFY2(w.start(), qPrintable(w.server.errorString()));
        ClientDataSet &ds = *w.dm()->CdsPesqZudav;
        TFPesqProdProteus browser(w.env.catalogue());
        browser.show();
        int batches = 0, shownAtFirst = 0;
        bool arrivingAtFirst = false;
        QString labelAtFirst;
        connect(&ds, &ClientDataSet::rowsAppended, this, [&](int, int) {
            if (batches++ == 0) {
                arrivingAtFirst = ds.fetching();
                shownAtFirst = browser.model()->rowCount();
            }
        });
        browser.SpeedButton5Click();
        if (ds.fetching())
            labelAtFirst = browser.LbErro->text();
        // The first screen is normally there when the click returns (it waits a moment for it); on a
        // loaded machine it may come a little later, still before the rest.
        QTRY_VERIFY_WITH_TIMEOUT(batches > 0, 30000);
        QVERIFY(arrivingAtFirst);     // while the rest is still on its way
        QVERIFY(shownAtFirst > 0 && shownAtFirst < kListed);
        QCOMPARE(labelAtFirst, QStringLiteral("Pesquisando..."));
        QTRY_VERIFY_WITH_TIMEOUT(!ds.fetching(), 60000);
        QVERIFY(batches > 1);
        QCOMPARE(browser.LbErro->text(), QString::number(kListed));
        QCOMPARE(browser.model()->rowCount(), kListed);
        QCOMPARE(browser.Grid->currentIndex().row(), kListed - 1); // left on the last row, as before
        QVERIFY(w.env.messages.errors.isEmpty());

        // Every row is marked against the catalogue, as a mark of the whole list would mark it.
        const int c = ds.fieldIndex(QStringLiteral("B1_COD"));
        QStringList codes;
        for (int r = 0; r < ds.recordCount(); ++r)
            codes << ds.text(r, c).trimmed();
        const QSet<QString> inCatalogue = ErpSql::CatalogueReferences(w.dm()->CdsPesqAuxiliar, codes);
        for (int r = 0; r < ds.recordCount(); ++r)
            if (browser.GridDrawColumnCell(r) != !inCatalogue.contains(codes[r]))
                QFAIL(qPrintable(QStringLiteral("row %1 (%2) marked wrongly").arg(r).arg(codes[r])));

        // The same rows, byte for byte, as the search that reads the whole answer at once.
        const std::vector<QByteArray> streamed = rowsOf(ds);
        const FieldDefs fields = ds.fields();
        QCOMPARE(ErpSql::OpenSearch(w.env.catalogue(), 0, QStringLiteral("TODOS"), QString()), kListed);
        QCOMPARE(ds.fields().size(), fields.size());
        for (int i = 0; i < fields.size(); ++i) {
            QCOMPARE(ds.fields()[i].name, fields[i].name);
            QCOMPARE(int(ds.fields()[i].type), int(fields[i].type));
        }
        QVERIFY(rowsOf(ds) == streamed);
    }

    void aNewSearchOrClosingStopsTheListStillArriving()
    {
        ErpWorld w(kProducts);
        QVERIFY2(w.start(), qPrintable(w.server.errorString()));
        ClientDataSet &ds = *w.dm()->CdsPesqZudav;
        {
            TFPesqProdProteus browser(w.env.catalogue());
            browser.show();
            browser.SpeedButton5Click();
            QVERIFY(ds.fetching());
            // The user goes on meanwhile: picks a row and types the code of one product.
            const int c = ds.fieldIndex(QStringLiteral("B1_COD"));
            browser.Grid->setCurrentIndex(browser.model()->index(3, 0));
            QCOMPARE(ds.recNo(), 3);
            const QString code = ds.text(3, c).trimmed();
            browser.EdPesquisa->setText(code);
            browser.SpeedButton5Click();
            QTRY_VERIFY_WITH_TIMEOUT(!ds.fetching(), 30000); // one row: at once, or a moment later under load
            QCOMPARE(browser.LbErro->text(), QStringLiteral("1"));
            QCOMPARE(ds.recordCount(), 1);
            QCOMPARE(ds.text(0, c).trimmed(), code);
            QTest::qWait(200); // nothing of the stopped search comes in late
            QCOMPARE(ds.recordCount(), 1);
            QCOMPARE(browser.model()->rowCount(), 1);

            // Again the whole list, and the window closes while it arrives.
            browser.EdPesquisa->clear();
            browser.SpeedButton5Click();
            QVERIFY(ds.fetching());
            browser.BitBtn2Click();
            QVERIFY(!browser.isVisible());
            QVERIFY(!ds.fetching());
            QVERIFY(!ds.active());
        }
        {
            // Esc closes it too, and the next browser searches as usual.
            TFPesqProdProteus browser(w.env.catalogue());
            browser.show();
            browser.SpeedButton5Click();
            QVERIFY(ds.fetching());
            QTest::keyClick(&browser, Qt::Key_Escape);
            QVERIFY(!ds.fetching());
        }
        TFPesqProdProteus browser(w.env.catalogue());
        browser.show();
        browser.SpeedButton5Click();
        QTRY_VERIFY_WITH_TIMEOUT(!ds.fetching(), 60000);
        QCOMPARE(browser.LbErro->text(), QString::number(kListed));
        QVERIFY2(w.env.messages.errors.isEmpty(), qPrintable(w.env.messages.errors.join('\n')));
    }

    void commandsThatWalkTheListWaitForAllOfIt()
    {
        ErpWorld w(kProducts);
        QVERIFY2(w.start(), qPrintable(w.server.errorString()));
        ClientDataSet &ds = *w.dm()->CdsPesqZudav;
        TFPesqProdProteus browser(w.env.catalogue());
        browser.show();
        browser.SpeedButton5Click();
        QVERIFY(ds.fetching());
        // The rest of the list comes in before the command starts, and the window says so meanwhile.
        QStringList saidMeanwhile;
        connect(&ds, &ClientDataSet::rowsAppended, this, [&](int, int) { saidMeanwhile << browser.LbErro->text(); });
        browser.Button1Click(); // the deactivation walks every listed row
        QVERIFY(!ds.fetching());
        QVERIFY(!saidMeanwhile.isEmpty());
        QCOMPARE(saidMeanwhile.last(), QStringLiteral("Aguarde: carregando o restante da lista..."));
        QCOMPARE(ds.recordCount(), kListed);
        QCOMPARE(fprogresso->maxValue(), kListed);
        const QVector<Journal::Job> jobs = Journal::jobs(w.dm()->FDTalvero);
        QVERIFY(!jobs.isEmpty());
        QCOMPARE(jobs.first().kind, Journal::ErpDeactivate);
        QVERIFY2(jobs.first().parameters.contains(QStringLiteral("\"listados\":%1").arg(kListed)), qPrintable(jobs.first().parameters));
        QVERIFY2(browser.LbErro->text().endsWith(QStringLiteral(" Inativados")), qPrintable(browser.LbErro->text()));
        QVERIFY(w.env.messages.errors.isEmpty());
    }

    void aFailureWhileTheListArrivesIsShownAndLeavesNoPartList()
    {
        // The server's row limit is passed after the first pieces have left: it can only cut the answer.
        TestServer::Options o;
        o.demo = false;
        o.erpProducts = kProducts;
        o.maxRows = 4000;
        TestServer server(o);
        QVERIFY2(server.isRunning(), qPrintable(server.errorString()));
        TestEnvironment env(true, {QStringLiteral("codempresa=1")}, server.iniLines());
        server.setToken(env.dm());
        ClientDataSet &ds = *env.dm()->CdsPesqZudav;
        QString whole;
        try {
            ErpSql::OpenSearch(env.catalogue(), 0, QStringLiteral("TODOS"), QString());
        } catch (const DataError &e) {
            whole = e.message();
        }
        QVERIFY(!whole.isEmpty());

        TFPesqProdProteus browser(env.catalogue());
        browser.show();
        int shown = 0;
        connect(&ds, &ClientDataSet::rowsAppended, this, [&](int, int last) { shown = last + 1; });
        browser.SpeedButton5Click();
        QTRY_VERIFY_WITH_TIMEOUT(!env.messages.errors.isEmpty(), 60000);
        QCOMPARE(env.messages.errors, QStringList{whole}); // in today's words, once
        QVERIFY(shown > 0);
        QVERIFY(!ds.active());
        QCOMPARE(browser.model()->rowCount(), 0);
        QCOMPARE(browser.LbErro->text(), QString());
    }
};

QTEST_MAIN(TestErpStream)
#include "tst_erpstream.moc"
