// Species search and reference editor against a real integration server.
#include "catalog/udm.h"
#include "lookup/ucadespecie.h"
#include "lookup/upesqespecie.h"
#include "testserver.h"
#include "testsupport.h"
#include "whenmodal.h"
#include <QApplication>
#include <QJsonArray>
#include <QLineEdit>
#include <QPushButton>
#include <QTableView>
#include <QTimer>
#include <QtTest>
#include <functional>

namespace {
// Runs `act` on the editor as soon as the search window opens it modally (another modal window is closed).
WhenModal onEditor(std::function<void(TFCadEspecie *)> act, bool *seen = nullptr)
{
    // Callers keep the returned object in a named local for the whole block around the double
    // click, so that it is there while the editor runs. `seen` tells a test whether the editor
    // came up at all; without it, checks written inside `act` could be skipped unnoticed.
    return WhenModal::ofOrClose<TFCadEspecie, TFPesqEspecie>(std::move(act), seen);
}

// Asks the server directly, past the program's own datasets, so a test sees what was really stored
// and not what a window still shows. SQL NULL comes back as "<null>", which keeps it apart from an
// empty reference. Pass the id of an existing species: a missing row reads as an empty string too.
QString storedReference(const TestServer &server, int id)
{
    const TestServer::Reply r = server.open(QStringLiteral("DSpPesquisaIntegracao"),
                                            QStringLiteral("SELECT REFERENCIA FROM ESPECIES WHERE CODESPECIE=%1").arg(id));
    const QJsonArray row = r.json.value(QStringLiteral("rows")).toArray().at(0).toArray();
    return row.at(0).isNull() ? QStringLiteral("<null>") : row.at(0).toString().trimmed();
}

// Scans the rows the shared lookup dataset holds now and neither opens nor refreshes it. A change
// of answer within a test therefore means that the program reloaded the list.
bool inPickList(TDm *dm, const QString &ref)
{
    ClientDataSet *lk = dm->CdsLkEspecies;
    const int c = lk->fieldIndex(QStringLiteral("REFERENCIA"));
    for (int r = 0; r < lk->recordCount(); ++r)
        if (lk->text(r, c).trimmed() == ref)
            return true;
    return false;
}

// Reads the dataset's current record, not the grid, so it tells where the last search left the
// cursor.
QString currentDescription(TFPesqEspecie &w)
{
    return w.CdsPesq->fieldByName(QStringLiteral("DESCRICAO")).asString();
}
}

// Each test starts a server and a local environment of its own, so changes to species do not reach
// the next test. The order is fixed: the server must run before its ini lines can be given to the
// environment, and the token is set on the data module that the environment makes.
class TestEspecie : public QObject
{
    Q_OBJECT
private slots:
    void listAndIncrementalLocate()
    {
        TestServer server;
        QVERIFY2(server.isRunning(), qPrintable(server.errorString()));
        TestEnvironment env(true, {QStringLiteral("codempresa=1")}, server.iniLines());
        server.setToken(env.dm());
        // Inserted before the window opens, so that it is in the loaded list. It differs from IPÊ
        // in its first three letters only by the accent.
        QCOMPARE(server.execute(QStringLiteral("DspExecIntegracao"),
                                QStringLiteral("INSERT INTO ESPECIES (CODESPECIE, DESCRICAO, STATUS, REFERENCIA) "
                                               "VALUES (19, 'IPE ROXO', 'A', 'IPR')")).status, 200);
        TFPesqEspecie w(env.catalogue());
        w.show();
        QVERIFY(env.messages.errors.isEmpty());
        QCOMPARE(w.CdsPesq->recordCount(), 16); // active species only
        QCOMPARE(currentDescription(w), QStringLiteral("ANGELIM PEDRA"));
        // "ipe" stops at IPE ROXO and "Ipê" at IPÊ: case is ignored but the accent counts. If
        // accents were ignored, both texts would fit both species.
        w.EdPesquisa->setText(QStringLiteral("ipe"));
        QCOMPARE(currentDescription(w), QStringLiteral("IPE ROXO"));
        // The grid's selection has to follow the dataset. recNo is compared with a model row, so
        // it counts from zero.
        QCOMPARE(w.DBGrid1->currentIndex().row(), w.CdsPesq->recNo());
        w.EdPesquisa->setText(QStringLiteral("Ipê"));
        QCOMPARE(currentDescription(w), QStringLiteral("IPÊ"));
        w.EdPesquisa->setText(QStringLiteral("xyz")); // begins nothing: stays
        QCOMPARE(currentDescription(w), QStringLiteral("IPÊ"));
        // The apostrophe is matched as plain text and must not upset the search.
        w.EdPesquisa->setText(QStringLiteral("pau d'"));
        QCOMPARE(currentDescription(w), QStringLiteral("PAU D'ARCO"));
        w.close();
        // Closing the window also closes its dataset, although the window object still exists
        // here.
        QVERIFY(!w.CdsPesq->active());
    }

    void saveLinksReloadsAndStays()
    {
        TestServer server;
        QVERIFY2(server.isRunning(), qPrintable(server.errorString()));
        TestEnvironment env(true, {QStringLiteral("codempresa=1")}, server.iniLines());
        server.setToken(env.dm());
        // Opened before the edit, so that the check at the end can pass only if saving reloads a
        // list that is already open.
        env.dm()->CdsLkEspecies->open();
        QVERIFY(!inPickList(env.dm(), QStringLiteral("ITA")));
        TFPesqEspecie w(env.catalogue());
        w.show();
        w.EdPesquisa->setText(QStringLiteral("ITA"));
        QCOMPARE(currentDescription(w), QStringLiteral("ITAÚBA"));
        bool seen = false;
        {
            const WhenModal edit = onEditor([](TFCadEspecie *e) {
                // The editor must open on the species under the cursor, here 11, which has no
                // reference yet.
                QCOMPARE(e->IdEspecie, 11);
                QCOMPARE(e->EdDescricao->text(), QStringLiteral("ITAÚBA"));
                QCOMPARE(e->EdRef->text(), QString());
                e->EdRef->setText(QStringLiteral("ITA"));
                e->Button1->click();
            }, &seen);
            // Returns only when the modal editor has closed, so the checks after the block see the
            // finished save and reload.
            w.DBGrid1DblClick();
        }
        QVERIFY(seen);
        QVERIFY2(env.messages.errors.isEmpty(), qPrintable(env.messages.errors.join('\n')));
        QCOMPARE(storedReference(server, 11), QStringLiteral("ITA"));
        QCOMPARE(currentDescription(w), QStringLiteral("ITAÚBA"));                // stays on the species
        QCOMPARE(w.CdsPesq->fieldByName(QStringLiteral("REFERENCIA")).asString(), QStringLiteral("ITA"));
        QVERIFY(inPickList(env.dm(), QStringLiteral("ITA")));                               // offered to products at once
    }

    void emptyReferenceUnlinks()
    {
        TestServer server;
        QVERIFY2(server.isRunning(), qPrintable(server.errorString()));
        TestEnvironment env(true, {QStringLiteral("codempresa=1")}, server.iniLines());
        server.setToken(env.dm());
        env.dm()->CdsLkEspecies->open();
        QVERIFY(inPickList(env.dm(), QStringLiteral("IPE")));
        TFPesqEspecie w(env.catalogue());
        w.show();
        w.EdPesquisa->setText(QStringLiteral("ipê"));
        {
            const WhenModal edit = onEditor([](TFCadEspecie *e) {
                // Shows that there was a reference to remove; otherwise clearing the box would
                // prove nothing.
                QCOMPARE(e->EdRef->text(), QStringLiteral("IPE"));
                e->EdRef->clear();
                e->Button1->click();
            });
            w.DBGrid1DblClick();
        }
        // Unlinking stores an empty string, not NULL, for which storedReference would give
        // "<null>".
        QCOMPARE(storedReference(server, 1), QString());
        QVERIFY(!inPickList(env.dm(), QStringLiteral("IPE")));
        // Products keep the reference they store.
        ClientDataSet *aux = env.dm()->CdsPesqAuxiliar;
        // The dataset is shared across the data module, so it is closed before it gets another
        // statement.
        aux->close();
        aux->setCommandText(QStringLiteral("SELECT ESPECIE FROM PRODUTOS WHERE CODPRODUTO=1"));
        aux->open();
        QCOMPARE(aux->fieldByName(QStringLiteral("ESPECIE")).asString(), QStringLiteral("IPE"));
    }

    void cancelWritesNothingButReloads()
    {
        TestServer server;
        QVERIFY2(server.isRunning(), qPrintable(server.errorString()));
        TestEnvironment env(true, {QStringLiteral("codempresa=1")}, server.iniLines());
        server.setToken(env.dm());
        TFPesqEspecie w(env.catalogue());
        w.show();
        w.EdPesquisa->setText(QStringLiteral("PINUS"));
        {
            const WhenModal edit = onEditor([&server](TFCadEspecie *e) {
                // Typed but never saved: species 5 must still have PIN on the server afterwards.
                e->EdRef->setText(QStringLiteral("XXX"));
                // Meanwhile someone else links another species: the reload shows it.
                server.execute(QStringLiteral("DspExecIntegracao"),
                               QStringLiteral("UPDATE ESPECIES SET REFERENCIA='FRE' WHERE CODESPECIE=13"));
                e->Button2->click();
            });
            w.DBGrid1DblClick();
        }
        QCOMPARE(storedReference(server, 5), QStringLiteral("PIN"));
        QCOMPARE(currentDescription(w), QStringLiteral("PINUS"));
        // Moves the cursor to species 13, so that the next line reads the reference written while
        // the editor was open.
        QVERIFY(w.CdsPesq->locate(QStringLiteral("CODESPECIE"), 13));
        QCOMPARE(w.CdsPesq->fieldByName(QStringLiteral("REFERENCIA")).asString(), QStringLiteral("FRE"));
        // The pick list is refreshed on cancel too; this test never opens it itself.
        QVERIFY(inPickList(env.dm(), QStringLiteral("FRE")));
    }

    void failedSaveKeepsTheEditorOpen()
    {
        TestServer server;
        QVERIFY2(server.isRunning(), qPrintable(server.errorString()));
        TestEnvironment env(true, {QStringLiteral("codempresa=1")}, server.iniLines());
        server.setToken(env.dm());
        TFPesqEspecie w(env.catalogue());
        w.show();
        bool stillOpen = false;
        {
            const WhenModal edit = onEditor([&](TFCadEspecie *e) {
                // Stopped only now, when the species list is loaded and the editor is open, so
                // that the save is what fails.
                server.stop();
                e->EdRef->setText(QStringLiteral("ANX"));
                e->Button1->click();
                // Noted while the editor is still up, because the next line closes it. The typed
                // text must survive the failure for another try.
                stillOpen = e->isVisible() && e->EdRef->text() == QStringLiteral("ANX");
                // Ends the modal loop; without it the double click below would not return.
                e->reject();
            });
            w.DBGrid1DblClick();
        }
        QVERIFY(stillOpen);
        // Counted after both the failed save and the reject, so the whole sequence reports one
        // error.
        QCOMPARE(env.messages.errors.size(), 1);
    }

    void emptyListOpensNothing()
    {
        // Without the demo data the server has no species to list, so the double click finds no
        // current row.
        TestServer server(TestServer::Options{.demo = false});
        QVERIFY2(server.isRunning(), qPrintable(server.errorString()));
        TestEnvironment env(true, {QStringLiteral("codempresa=1")}, server.iniLines());
        server.setToken(env.dm());
        TFPesqEspecie w(env.catalogue());
        w.show();
        QVERIFY(w.CdsPesq->isEmpty());
        bool seen = false;
        {
            // Rejects an editor that opens against expectation, so that the test fails on `seen`
            // instead of hanging.
            const WhenModal edit = onEditor([](TFCadEspecie *e) { e->reject(); }, &seen);
            w.DBGrid1DblClick();
            // Lets the event loop run for a moment, so that an editor opening late would still be
            // noticed.
            QTest::qWait(20);
        }
        QVERIFY(!seen);
    }
};

QTEST_MAIN(TestEspecie)
#include "tst_especie.moc"
