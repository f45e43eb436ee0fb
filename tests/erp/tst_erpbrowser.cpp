// The ERP browser, its lot viewer and the progress window, driven as a user would.
#include "data/datasetmodel.h"
#include "erp/upesqlotes.h"
#include "erp/upesqprodutosproteus.h"
#include "erp/uprogresso.h"
#include "app/uiaction.h"
#include "erpworld.h"
#include <QComboBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTableView>
#include <QToolButton>
#include <QApplication>
#include <QRegularExpression>
#include <QTimer>

namespace {
// Drives the ERP browser, its lot viewer and the progress window against a real server, calling
// click handlers or sending keys and clicks, then reading labels, grids and the datasets behind
// them. Each test builds its own world, writes ERP rows while the server is stopped, starts it and
// only then opens a browser. Searches fill CdsPesqZudav, and the batch commands and the lot viewer
// work from that list or its current row. The progress window and the lot viewer are globals, so
// they are set up and cleared around each test.
const char *kErpRows = R"SQL(
INSERT INTO SBM010 (BM_GRUPO, BM_DESC, R_E_C_N_O_) VALUES ('MS01', 'MADEIRA SERRADA', 1);
INSERT INTO SBM010 (BM_GRUPO, BM_DESC, R_E_C_N_O_) VALUES ('TB01', 'TABUAS', 2);
INSERT INTO SBM010 (BM_GRUPO, BM_DESC, D_E_L_E_T_, R_E_C_N_O_) VALUES ('XX01', 'EXCLUIDO', '*', 3);
INSERT INTO SB1010 (B1_COD, B1_DESC, B1_PRV1, B1_GRUPO, B1_UM, B1_MSBLQL, R_E_C_N_O_) VALUES ('MD00001', 'TABUA CATALOGADA', 10, 'TB01', 'M3', '2', 1);
INSERT INTO SB1010 (B1_COD, B1_DESC, B1_PRV1, B1_GRUPO, B1_UM, B1_MSBLQL, R_E_C_N_O_) VALUES ('MD00002', 'PINUS CATALOGADO', 10, 'MS01', 'M3', '2', 2);
INSERT INTO SB1010 (B1_COD, B1_DESC, B1_PRV1, B1_GRUPO, B1_UM, B1_MSBLQL, R_E_C_N_O_) VALUES ('NOVO01', 'PINUS NOVO', 10, 'MS01', 'M3', '2', 3);
INSERT INTO SB1010 (B1_COD, B1_DESC, B1_PRV1, B1_GRUPO, B1_UM, B1_MSBLQL, R_E_C_N_O_) VALUES ('NOVO02', 'ANGELIM NOVO', 10, 'MS01', 'M3', '2', 4);
INSERT INTO SB8010 (B8_PRODUTO, B8_LOTECTL, B8_SALDO, R_E_C_N_O_) VALUES ('NOVO01', 'A1', 1000, 1);
INSERT INTO SB8010 (B8_PRODUTO, B8_LOTECTL, B8_SALDO, R_E_C_N_O_) VALUES ('NOVO01', 'B2', 234.5, 2);
INSERT INTO SB8010 (B8_PRODUTO, B8_LOTECTL, B8_SALDO, R_E_C_N_O_) VALUES ('NOVO01', 'C3', NULL, 3);
INSERT INTO SB8010 (B8_PRODUTO, B8_LOTECTL, B8_SALDO, R_E_C_N_O_) VALUES ('MD00002', 'Z9', 7, 4);
)SQL";

// Reads column 0 of the dataset in its own row order, without moving the current row, so a test
// can check order and content at once. Codes are trimmed because they may come back padded with
// blanks.
QStringList listedCodes(TDm *dm)
{
    QStringList out;
    ClientDataSet &ds = *dm->CdsPesqZudav;
    for (int r = 0; r < ds.recordCount(); ++r)
        out << ds.text(r, 0).trimmed();
    return out;
}
}

// The world is declared before the browser in every test, so the browser is destroyed first, while
// the catalogue it was built on still exists.
class TestErpBrowser : public QObject
{
    Q_OBJECT
private slots:
    // Runs before every test function, and before each data row of the data-driven ones.
    void init()
    {
        // The batch commands report to this global window, so it has to exist before a command is
        // clicked.
        fprogresso = new Tfprogresso;
        // The lot viewer needs the catalogue of the test's world: the test or the browser makes it.
        FpesqLotes = nullptr;
        // Expected texts such as "1.234,500" need the Brazilian separators whatever the machine's
        // own locale is.
        QLocale::setDefault(QLocale(QLocale::Portuguese, QLocale::Brazil));
    }
    // Qt Test calls this after a failed test too, so a failure leaves no window or locale behind
    // for the next one.
    void cleanup()
    {
        delete fprogresso;
        fprogresso = nullptr;
        // Still null in tests that never made a lot viewer, and deleting null does nothing.
        delete FpesqLotes;
        FpesqLotes = nullptr;
        QLocale::setDefault(QLocale::c());
    }

    void showFillsTheGroupsAndSearchMarksTheCatalogue()
    {
        ErpWorld w;
        QVERIFY(w.erp(QString::fromUtf8(kErpRows)));
        QVERIFY2(w.start(), qPrintable(w.server.errorString()));
        TFPesqProdProteus browser(w.env.catalogue());
        browser.EdPesquisa->setText("leftover");
        browser.show();
        QCOMPARE(browser.windowTitle(), QStringLiteral("Produtos Proteus"));
        // The text set before show() must be gone: showing the window resets the search box.
        QCOMPARE(browser.EdPesquisa->text(), QString());
        QStringList groups;
        for (int i = 0; i < browser.CbGrupos->count(); ++i)
            groups << browser.CbGrupos->itemText(i);
        QCOMPARE(groups, (QStringList{"TODOS", "MS01", "TB01"}));
        QCOMPARE(browser.CbGrupos->currentIndex(), 0);
        QVERIFY(!browser.Button1->isVisible());
        QVERIFY(w.env.messages.errors.isEmpty());

        browser.SpeedButton5Click();
        QCOMPARE(browser.LbErro->text(), QStringLiteral("4"));
        // Ordered by description, not by code: ANGELIM NOVO, PINUS CATALOGADO, PINUS NOVO, TABUA
        // CATALOGADA.
        QCOMPARE(listedCodes(w.dm()), (QStringList{"NOVO02", "MD00002", "NOVO01", "MD00001"}));
        QCOMPARE(browser.model()->columnCount(), w.dm()->CdsPesqZudav->fieldCount());
        QCOMPARE(browser.model()->headerData(0, Qt::Horizontal).toString(), QStringLiteral("B1_COD"));
        QCOMPARE(browser.Grid->currentIndex().row(), 3); // left on the last row
        QList<bool> red;
        for (int r = 0; r < 4; ++r)
            red << browser.GridDrawColumnCell(r);
        // True marks a product the catalogue lacks. In the order above, NOVO02 and NOVO01 are
        // marked, and the two MD codes, already in the demo catalogue, are not.
        QCOMPARE(red, (QList<bool>{true, false, true, false}));

        // Group and text clauses, through the controls.
        browser.CbGrupos->setCurrentIndex(1);
        // Typed in lower case on purpose, since the descriptions are in capitals. ANGELIM NOVO is
        // in group MS01 too, so its absence from the result shows that the text clause works
        // alongside the group.
        browser.EdPesquisa->setText("pinus");
        browser.SpeedButton5Click();
        QCOMPARE(listedCodes(w.dm()), (QStringList{"MD00002", "NOVO01"}));
        QCOMPARE(browser.LbErro->text(), QStringLiteral("2"));
        // Enter in the search box does not search.
        browser.EdPesquisa->setText("angelim");
        // Had Enter started a search, the list would now hold only NOVO02; had it closed the
        // window, the visibility check below would fail.
        QTest::keyClick(browser.EdPesquisa, Qt::Key_Return);
        QCOMPARE(listedCodes(w.dm()), (QStringList{"MD00002", "NOVO01"}));
        QVERIFY(browser.isVisible());
    }

    void copyingShowsEveryRowInNormalColoursUntilTheNextSearch()
    {
        ErpWorld w;
        QVERIFY(w.erp(QString::fromUtf8(kErpRows)));
        QVERIFY2(w.start(), qPrintable(w.server.errorString()));
        TFPesqProdProteus browser(w.env.catalogue());
        browser.show();
        browser.SpeedButton5Click();
        // Row 0 is NOVO02, not yet in the catalogue, so it starts out marked. Without this check
        // the unmarked rows after the copy would prove nothing.
        QVERIFY(browser.GridDrawColumnCell(0));
        browser.Memo1->setPlainText("old");
        browser.BitBtn1Click();
        QVERIFY(browser.Copiando);
        QCOMPARE(browser.Memo1->toPlainText(), QStringLiteral("Finalizado"));
        // Only the two NOVO products are missing from the catalogue. Their group MS01 is already
        // there, so no group is created.
        QCOMPARE(browser.LbErro->text(), QStringLiteral("2 produtos copiados, 0 grupos criados"));
        QVERIFY(!fprogresso->isVisible());
        for (int r = 0; r < 4; ++r)
            QVERIFY(!browser.GridDrawColumnCell(r));
        // The grid follows the rows again, on the first row where the walk ended.
        QCOMPARE(browser.Grid->currentIndex().row(), 0);
        browser.SpeedButton5Click();
        // With the flag down again, the colours come from the catalogue comparison, so the
        // unmarked rows below show that the copy was really stored.
        QVERIFY(!browser.Copiando);
        for (int r = 0; r < 4; ++r)
            QVERIFY(!browser.GridDrawColumnCell(r)); // all copied now

        // The price update reports in LbErro and Memo1.
        browser.Button4Click();
        QVERIFY(browser.LbErro->text().startsWith("4 "));
        QCOMPARE(browser.Memo1->toPlainText(), QStringLiteral("TODOS ok"));

        // The lot import says how many lots it added.
        browser.Button2Click();
        // The ERP holds four lots for the listed products, with balances 1000, 234.5, null and 7.
        // Three are added, which fits leaving out the null one.
        QCOMPARE(browser.LbErro->text(), QStringLiteral("3 lotes adicionados"));
    }

    // The ERP's group table as found in real data: a code can be there more than once.
    void groupCodeTwiceInTheErp_data()
    {
        QTest::addColumn<QString>("groups");
        QTest::addColumn<QStringList>("groupList");
        QTest::addColumn<QString>("groupName"); // GRUPO of the products of MS01
        QTest::addColumn<bool>("catalogueGroup"); // the copied product gets the catalogue group
        QTest::newRow("deleted duplicate first")
            << "INSERT INTO SBM010 (BM_GRUPO, BM_DESC, D_E_L_E_T_, R_E_C_N_O_) VALUES ('MS01', 'MADEIRA ANTIGA', '*', 1);"
               "INSERT INTO SBM010 (BM_GRUPO, BM_DESC, D_E_L_E_T_, R_E_C_N_O_) VALUES ('MS01', 'MADEIRA SERRADA', ' ', 2);"
            << QStringList{"TODOS", "MS01", "TB01"} << "MADEIRA SERRADA" << true;
        // Both rows are live, so one has to be chosen. MADEIRA SERRADA has the lower record number
        // and also sorts first by name.
        QTest::newRow("live duplicate")
            << "INSERT INTO SBM010 (BM_GRUPO, BM_DESC, D_E_L_E_T_, R_E_C_N_O_) VALUES ('MS01', 'MADEIRA SERRADA', ' ', 1);"
               "INSERT INTO SBM010 (BM_GRUPO, BM_DESC, D_E_L_E_T_, R_E_C_N_O_) VALUES ('MS01', 'SERRADOS', ' ', 2);"
            << QStringList{"TODOS", "MS01", "TB01"} << "MADEIRA SERRADA" << true;
        // With no live row the group counts as absent: it is not listed, its name is empty, and
        // the product is copied without a group.
        QTest::newRow("only a deleted row")
            << "INSERT INTO SBM010 (BM_GRUPO, BM_DESC, D_E_L_E_T_, R_E_C_N_O_) VALUES ('MS01', 'MADEIRA ANTIGA', '*', 1);"
            << QStringList{"TODOS", "TB01"} << "" << false;
    }
    void groupCodeTwiceInTheErp()
    {
        QFETCH(QString, groups);
        QFETCH(QStringList, groupList);
        QFETCH(QString, groupName);
        QFETCH(bool, catalogueGroup);
        ErpWorld w;
        QVERIFY(w.erp(groups));
        // TB01 is the control: it has a single live row, so its product must keep the name TABUAS
        // whatever is done about MS01.
        QVERIFY(w.erp("INSERT INTO SBM010 (BM_GRUPO, BM_DESC, R_E_C_N_O_) VALUES ('TB01', 'TABUAS', 9);"
                      "INSERT INTO SB1010 (B1_COD, B1_DESC, B1_PRV1, B1_GRUPO, B1_UM, B1_MSBLQL, R_E_C_N_O_) "
                      "VALUES ('NOVO01', 'PINUS NOVO', 10, 'MS01', 'M3', '2', 1);"
                      "INSERT INTO SB1010 (B1_COD, B1_DESC, B1_PRV1, B1_GRUPO, B1_UM, B1_MSBLQL, R_E_C_N_O_) "
                      "VALUES ('NOVO02', 'TABUA NOVA', 10, 'TB01', 'M3', '2', 2);"));
        // No catalogue group has the reference MS01 yet.
        QVERIFY(w.catalogue("UPDATE GRUPO SET REFGRUPO='MS01-OLD' WHERE REFGRUPO='MS01';"));
        // All scripts come before this, since the server holds its database files while it runs.
        QVERIFY2(w.start(), qPrintable(w.server.errorString()));
        TFPesqProdProteus browser(w.env.catalogue());
        browser.show();
        QStringList codes;
        for (int i = 0; i < browser.CbGrupos->count(); ++i)
            codes << browser.CbGrupos->itemText(i);
        QCOMPARE(codes, groupList);

        // Every search works, with the group's name from its live row.
        browser.SpeedButton5Click();
        QVERIFY2(w.env.messages.errors.isEmpty(), qPrintable(w.env.messages.errors.join('\n')));
        // Guards against a join that multiplies rows: matching NOVO01 to two live MS01 rows would
        // list it twice and give 3 instead of 2.
        QCOMPARE(browser.LbErro->text(), QStringLiteral("2"));
        TDm *dm = w.dm();
        QVERIFY(dm->CdsPesqZudav->locate("B1_COD", "NOVO01"));
        QCOMPARE(dm->CdsPesqZudav->fieldByName("GRUPO").asString().trimmed(), groupName);
        QVERIFY(dm->CdsPesqZudav->locate("B1_COD", "NOVO02"));
        QCOMPARE(dm->CdsPesqZudav->fieldByName("GRUPO").asString().trimmed(), QStringLiteral("TABUAS"));
        browser.EdPesquisa->setText("pinus");
        browser.SpeedButton5Click();
        QVERIFY(w.env.messages.errors.isEmpty());
        // Only NOVO01 matches, and it must count once here as well.
        QCOMPARE(browser.LbErro->text(), QStringLiteral("1"));

        // The copy brings the live group over once and files the product under it.
        browser.EdPesquisa->clear();
        // Search again without the text, so that the copy works on the whole list and not just on
        // the one row left by the last search.
        browser.SpeedButton5Click();
        browser.BitBtn1Click();
        QCOMPARE(browser.Memo1->toPlainText(), QStringLiteral("Finalizado"));
        ClientDataSet &q = *dm->CdsPesquisa;
        q.close();
        // The left join keeps the product's row when it has no group. The deleted-only case
        // therefore still returns one record, with nulls that read as empty texts.
        q.setCommandText("SELECT G.REFGRUPO, TRIM(G.DESCRICAO) FROM PRODUTOS P LEFT JOIN GRUPO G ON G.CODGRUPO=P.CODGRUPO "
                         "WHERE P.REFERENCIA='NOVO01'");
        q.open();
        QCOMPARE(q.recordCount(), 1);
        QCOMPARE(q.text(0, 0).trimmed(), catalogueGroup ? QStringLiteral("MS01") : QString());
        QCOMPARE(q.text(0, 1), groupName);
        q.close();
        q.setCommandText("SELECT COUNT(*) FROM GRUPO WHERE REFGRUPO='MS01'");
        q.open();
        // One group even where the ERP has two live rows for the code, and none where its only row
        // is deleted.
        QCOMPARE(q.value(0, 0).toInt(), catalogueGroup ? 1 : 0);
        q.close();
    }

    void searchErrorIsShownAndTheCursorRestored()
    {
        ErpWorld w;
        QVERIFY(w.erp(QString::fromUtf8(kErpRows)));
        QVERIFY2(w.start(), qPrintable(w.server.errorString()));
        TFPesqProdProteus browser(w.env.catalogue());
        browser.show();
        // Stopped after show(), which has already read the groups, so the single error counted
        // below belongs to the search.
        w.server.stop();
        browser.SpeedButton5Click();
        QCOMPARE(w.env.messages.errors.size(), 1);
        QVERIFY2(w.env.messages.errors[0].contains("integration server"), qPrintable(w.env.messages.errors[0]));
        QVERIFY(!QApplication::overrideCursor());
        QVERIFY(browser.SpeedButton5->isEnabled());
    }

    // A fault no command expects (here thrown while the log is written, outside the command's own
    // error trap) is told to the user, and the window is usable again: buttons on, cursor back.
    void internalFaultInABatchCommandLeavesTheWindowUsable()
    {
        ErpWorld w;
        QVERIFY(w.erp(QString::fromUtf8(kErpRows)));
        QVERIFY2(w.start(), qPrintable(w.server.errorString()));
        TFPesqProdProteus browser(w.env.catalogue());
        browser.show();
        browser.SpeedButton5Click();
        bool armed = true;
        bool disabledMeanwhile = false;
        bool waitCursorMeanwhile = false;
        // The slot runs inside the command's own write to the log, so it sees the window as it is
        // in mid-command, and its exception goes back through that write. Emptying the log does
        // not trigger it; only the first real text does.
        QObject::connect(browser.Memo1, &QPlainTextEdit::textChanged, &browser, [&] {
            disabledMeanwhile = !browser.BitBtn1->isEnabled() && !browser.SpeedButton5->isEnabled();
            waitCursorMeanwhile = QApplication::overrideCursor() && QApplication::overrideCursor()->shape() == Qt::WaitCursor;
            if (armed && !browser.Memo1->toPlainText().isEmpty()) {
                // Disarmed before throwing, so that later writes to the log go through.
                armed = false;
                throw std::runtime_error("log full");
            }
        });
        browser.Button4Click(); // the price update ends by logging "TODOS ok"
        QVERIFY(disabledMeanwhile);
        QVERIFY(waitCursorMeanwhile);
        QCOMPARE(w.env.messages.errors.size(), 1);
        // The user gets the general message first and the exception's own text at the end.
        QVERIFY2(w.env.messages.errors[0].startsWith(QString::fromUtf8(UiAction::InternalErrorMessage))
                     && w.env.messages.errors[0].endsWith(QStringLiteral("Detalhe técnico: log full")),
                 qPrintable(w.env.messages.errors[0]));
        QVERIFY(!QApplication::overrideCursor());
        // Every button is checked, not just the one clicked, because the command disables others
        // too while it runs.
        for (QWidget *b : {static_cast<QWidget *>(browser.BitBtn1), static_cast<QWidget *>(browser.Button2),
                           static_cast<QWidget *>(browser.Button3), static_cast<QWidget *>(browser.Button4),
                           static_cast<QWidget *>(browser.BitBtn2), static_cast<QWidget *>(browser.SpeedButton5)})
            QVERIFY2(b->isEnabled(), qPrintable(b->objectName()));
    }

    // While a command runs, "Cancelar" in the progress window (or Esc, whichever window has the
    // keyboard) stops it at a row boundary; the browser stays open and says how far it got.
    void cancelStopsTheRunningCommand_data()
    {
        QTest::addColumn<bool>("escape");
        QTest::newRow("Cancelar") << false;
        QTest::newRow("Esc") << true;
    }

    // The click on Button4 does not return until the command ends, so a timer plays the user. It
    // fires when the command lets events through, notes what the progress window shows, cancels,
    // and leaves the checks for afterwards.
    void cancelStopsTheRunningCommand()
    {
        QFETCH(bool, escape);
        // Enough products that a cancel near row 20 falls well before the end.
        ErpWorld w(2500);
        QVERIFY2(w.start(), qPrintable(w.server.errorString()));
        TFPesqProdProteus browser(w.env.catalogue());
        browser.show();
        browser.SpeedButton5Click();
        QTRY_VERIFY_WITH_TIMEOUT(!w.dm()->CdsPesqZudav->fetching(), 30000); // a long list arrives as it is read
        // Read only once fetching is over; before that the count would be partial and would not
        // match the total the command reports.
        const int listed = w.dm()->CdsPesqZudav->recordCount();
        QVERIFY(listed > 1000);
        const QLocale pt(QLocale::Portuguese, QLocale::Brazil);

        QString barText, stoppingText;
        bool buttonOffered = false, buttonDisabled = false;
        int clickedAt = -1;
        QTimer user;
        user.setInterval(2);
        connect(&user, &QTimer::timeout, this, [&] {
            // Acts once, since clickedAt stops being negative at the first cancel, and not before
            // row 20, so the command is clearly under way.
            if (clickedAt >= 0 || !fprogresso->isVisible() || fprogresso->progress() < 20)
                return;
            // Noted before the click, because the final count is measured against this row.
            clickedAt = fprogresso->progress();
            buttonOffered = fprogresso->BtnCancelar->isVisible() && fprogresso->BtnCancelar->isEnabled();
            barText = fprogresso->Gauge1->text();
            // Pictures for a person to look at, when asked for.
            if (const QString dir = qEnvironmentVariable("VERKO_SCREENSHOTS_DIR"); !dir.isEmpty() && !escape) {
                // Only the Cancelar case saves pictures, so the Esc case does not overwrite them.
                fprogresso->grab().save(QDir(dir).filePath(QStringLiteral("progress window.png")));
                browser.grab().save(QDir(dir).filePath(QStringLiteral("ERP browser running.png")));
            }
            // Esc goes to the browser's grid, not to the progress window, to cover the case where
            // the other window has the keyboard.
            if (escape)
                QTest::keyClick(browser.Grid, Qt::Key_Escape);
            else
                QTest::mouseClick(fprogresso->BtnCancelar, Qt::LeftButton);
            // Read straight after the click: the window must acknowledge the request at once,
            // before the command reaches its next row boundary.
            stoppingText = fprogresso->Panel1->text();
            buttonDisabled = !fprogresso->BtnCancelar->isEnabled();
        });
        user.start();
        browser.Button4->click(); // "Atualizar preco de venda"
        user.stop();

        // Stays at -1 if the timer never found the window at row 20, and then nothing below would
        // have been tested.
        QVERIFY(clickedAt >= 20);
        QVERIFY(buttonOffered);
        // Numbers are grouped the Brazilian way: row 20 of a list of 2,500 reads "20 de 2.500".
        QCOMPARE(barText, QStringLiteral("%1 de %2").arg(pt.toString(clickedAt), pt.toString(listed)));
        QCOMPARE(stoppingText, QStringLiteral("Interrompendo…"));
        QVERIFY(buttonDisabled);
        // Ended at the boundary after the click: no further than the row under way then.
        const QRegularExpression said(QStringLiteral("^Interrompido pelo usuário: ([0-9.]+) de %1 produtos\n").arg(
            QRegularExpression::escape(pt.toString(listed))));
        // The total is escaped in the pattern because its grouping dot would otherwise match any
        // character.
        const QRegularExpressionMatch m = said.match(browser.LbErro->text());
        QVERIFY2(m.hasMatch(), qPrintable(browser.LbErro->text()));
        const int done = pt.toInt(m.captured(1));
        // A click at row 20 may end at 20 or at 21, when the row under way is finished first.
        QVERIFY2(done >= clickedAt && done <= clickedAt + 1, qPrintable(browser.LbErro->text()));
        // The log writes plain numbers, "2500" where the label has "2.500".
        QCOMPARE(browser.Memo1->toPlainText().split('\n').last(),
                 QStringLiteral("TODOS interrompido pelo usuário: %1 de %2 produtos processados").arg(done).arg(listed));
        QVERIFY(!fprogresso->isVisible());
        QVERIFY(browser.isVisible()); // Esc reached the command, not the browser
        QVERIFY(browser.Button4->isEnabled());
        // A cancel is reported in the label and the log, not as an error.
        QVERIFY(w.env.messages.errors.isEmpty());

        // The next command starts afresh, and runs to its end.
        browser.Button2->click(); // "Importar Lotes"
        // A cancel request left over from the last command would stop this one and bring the word
        // back.
        QVERIFY2(!browser.LbErro->text().startsWith(QStringLiteral("Interrompido")), qPrintable(browser.LbErro->text()));
    }

    void lotViewerTotalsAndReorders()
    {
        ErpWorld w;
        QVERIFY(w.erp(QString::fromUtf8(kErpRows)));
        QVERIFY2(w.start(), qPrintable(w.server.errorString()));
        // Made here, before the browser, so that the test can check that the viewer stays hidden
        // when there is nothing to show.
        FpesqLotes = new TFpesqLotes(w.env.catalogue());
        TFPesqProdProteus browser(w.env.catalogue());
        browser.show();
        browser.Button3Click(); // no search yet: says what to do
        QCOMPARE(w.env.messages.infos.size(), 1);
        QVERIFY(!FpesqLotes->isVisible());

        browser.SpeedButton5Click();
        // The viewer shows the lots of the browser's current row, so the row is chosen first.
        QVERIFY(w.dm()->CdsPesqZudav->locate("B1_COD", "NOVO01"));
        browser.Button3Click();
        QVERIFY(FpesqLotes->isVisible());
        QVERIFY(browser.isVisible());
        QCOMPARE(FpesqLotes->windowTitle(), QStringLiteral("Lotes"));
        QCOMPARE(FpesqLotes->PnTitulo->text(), QStringLiteral("PINUS NOVO"));
        // 1000 + 234.5 = 1234.5, shown with three decimals.
        QCOMPARE(FpesqLotes->LbTotal->text(), QStringLiteral("1.234,500"));
        QCOMPARE(FpesqLotes->Sql, browser.lotSql());
        QCOMPARE(FpesqLotes->model()->rowCount(), 2); // the null balance is not positive: not listed

        // Title click: ordered by that column, for the browser's current product; title and total stay.
        ClientDataSet &aux = *w.dm()->CdsPesqZudavAux;
        // Looked up by name because a title click takes a column number.
        const int lotColumn = aux.fieldIndex("B8_LOTECTL");
        const int saldoColumn = aux.fieldIndex("B8_SALDO");
        FpesqLotes->DBGrid1TitleClick(saldoColumn);
        QVERIFY(aux.commandText().endsWith(" ORDER BY B8_SALDO"));
        // 234.5 is below 1000, so B2 leads; ordered by lot code, A1 would come first.
        QCOMPARE(aux.text(0, lotColumn).trimmed(), QStringLiteral("B2"));
        // Only the browser's row moves; Button3 is not clicked again. The next title click
        // therefore reads the lots of MD00002, while title and total still describe NOVO01.
        QVERIFY(w.dm()->CdsPesqZudav->locate("B1_COD", "MD00002"));
        FpesqLotes->DBGrid1TitleClick(lotColumn);
        QCOMPARE(aux.recordCount(), 1);
        QCOMPARE(aux.text(0, lotColumn).trimmed(), QStringLiteral("Z9"));
        QCOMPARE(FpesqLotes->PnTitulo->text(), QStringLiteral("PINUS NOVO"));
        QCOMPARE(FpesqLotes->LbTotal->text(), QStringLiteral("1.234,500"));

        // The browser closed and shown again, the viewer still open: its group list leaves the lots shown.
        browser.reject();
        QVERIFY(FpesqLotes->isVisible());
        TFPesqProdProteus again(w.env.catalogue());
        again.show();
        QVERIFY(again.CbGrupos->count() > 1);
        // Lot Z9 must still be there: filling the group list through this same dataset would
        // replace the rows the open viewer shows.
        QCOMPARE(aux.recordCount(), 1);
        QCOMPARE(aux.fieldIndex("B8_LOTECTL"), lotColumn);
        QCOMPARE(aux.text(0, lotColumn).trimmed(), QStringLiteral("Z9"));
        QCOMPARE(FpesqLotes->model()->rowCount(), 1);

        FpesqLotes->Button1->click();
        QVERIFY(!FpesqLotes->isVisible());
    }
};

// Supplies the main function with the application object that widgets need. The moc file is
// included below because the Q_OBJECT class is defined in this source file.
QTEST_MAIN(TestErpBrowser)
#include "tst_erpbrowser.moc"
