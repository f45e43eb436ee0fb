// The main window on the demo catalogue: searches, filters, ordering, painting, keys and empty-list guards.
#include "catalog/udm.h"
#include "lookupdriver.h"
#include "products/productlistview.h"
#include "products/upesqprodutos.h"
#include "testserver.h"
#include "testsupport.h"
#include "whenmodal.h"
#include "tests/products/twocompanies.h"
#include "products/ulocprodutos.h"
#include "app/ufuncoescomuns.h"
#include "products/ucadproduto.h"
#include "erp/upesqprodutosproteus.h"
#include "catalog/exportprodutos.h"
#include "sheets/exportinteractive.h"
#include "catalog/sheetreader.h"
#include "erp/uprogresso.h"
#include "sheets/uatuporexcel.h"
#include <QCheckBox>
#include <QComboBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QToolButton>
#include <QRadioButton>
#include <QSignalSpy>
#include <QSqlError>
#include <QSqlQuery>
#include <QTableView>
#include <QtTest>
#include <algorithm>

namespace {
// Codes of the products an independent query finds, in code order.
QList<int> expectedCodes(TDm *dm, const QString &condition)
{
    // Uses the data module's connection but a query of its own, so it sees the same data as the
    // window without passing through the window's SQL or its dataset.
    QSqlQuery q(dm->FDTalvero.database());
    // The fixed part states what holds for the list whatever is searched: company 1, not in the
    // bin (LIXEIRA null or 'N') and a unit that exists in UNIDADEMEDIDA. The condition is added
    // with AND, so one that contains OR must bring its own brackets.
    const QString sql = QStringLiteral("SELECT P.CODPRODUTO FROM PRODUTOS P WHERE P.CODEMPRESA=1 AND "
                                       "(P.LIXEIRA IS NULL OR P.LIXEIRA='N') AND EXISTS (SELECT 1 FROM UNIDADEMEDIDA U "
                                       "WHERE U.CODUNIDADE=P.CODUNIDADE) AND ") +
                        condition + QStringLiteral(" ORDER BY P.CODPRODUTO");
    // A statement that fails ends the whole program. Returning an empty list instead would let the
    // rows that expect no products pass for the wrong reason.
    if (!q.exec(sql))
        qFatal("%s", qPrintable(sql));
    QList<int> codes;
    while (q.next())
        codes << q.value(0).toInt();
    return codes;
}

// Sorted by code, the result can be compared with expectedCodes(); pass false to check the order
// on screen. The call waits for the whole list, so a test that wants to see a fetch still running
// must look at fetching() before calling it.
QList<int> listedCodes(TDm *dm, bool sorted = true)
{
    QList<int> codes;
    ClientDataSet *ds = dm->CdsPesqProd;
    ds->waitForAll(); // the rows arrive in the background
    const int f = ds->fieldIndex(QStringLiteral("CODPRODUTO"));
    for (int r = 0; r < ds->recordCount(); ++r)
        codes << int(ds->rows().integer(r, f));
    if (sorted)
        std::sort(codes.begin(), codes.end());
    return codes;
}

// One field of every row as text, in the listed order. Like listedCodes() it ends with the fetch
// complete.
QStringList column(TDm *dm, const QString &field)
{
    QStringList values;
    ClientDataSet *ds = dm->CdsPesqProd;
    ds->waitForAll();
    const int f = ds->fieldIndex(field);
    for (int r = 0; r < ds->recordCount(); ++r)
        values << ds->text(r, f);
    return values;
}

// The main window shown on the demo catalogue with 40,000 more products: a list that streams.
struct LongList
{
    // Both members are already built when this body runs. The products go in before the window is
    // shown, and showing runs no search, so the first search of each test meets the full
    // catalogue.
    LongList() : env(true)
    {
        TestDb::addGeneratedProducts(env.dm()->FDTalvero.database(), 40000);
        form.show();
    }
    TestEnvironment env;
    TForm1 form{env.catalogue()}; // after env: the window needs the data module
};

// The first column of the first row as a number. A statement without rows ends the program, so it
// suits COUNT(*), which gives a row even when nothing matches.
int scalar(TDm *dm, const QString &sql)
{
    QSqlQuery q(dm->FDTalvero.database());
    if (!q.exec(sql) || !q.next())
        qFatal("%s", qPrintable(sql));
    return q.value(0).toInt();
}
}

// The tests drive the window by keys, clicks or its own methods, wait for the rows and compare
// them with what a separate query finds. The list itself is CdsPesqProd in the data module, not a
// member of the window, which is why the checks read it through env.dm().
class TestPesqProdutos : public QObject
{
    Q_OBJECT
private slots:
    // A long list: the first screen shows before the rest has arrived, the count once it has.
    void firstRowsShowBeforeTheListIsComplete()
    {
        LongList w;
        QVERIFY(QTest::qWaitForWindowExposed(&w.form));
        TestEnvironment &env = w.env;
        TForm1 &form = w.form;
        ClientDataSet *list = env.dm()->CdsPesqProd;
        QTest::keyClick(form.EdPesquisa, Qt::Key_Return);
        // Enter only starts the search: it returns while the rows are still being read, so the
        // fetch is seen running before the event loop has turned again.
        QVERIFY(list->fetching());
        // QTRY_VERIFY keeps the event loop going between its tries, and that is what lets the
        // background rows reach the list. A plain QVERIFY here would look once and find none.
        QTRY_VERIFY(list->recordCount() > 0);
        QVERIFY(list->fetching()); // shown while the rest is still on its way
        QCOMPARE(form.PnQtd->text(), QStringLiteral("Pesquisando..."));
        // The first row becomes current and the grid takes the focus with the first rows, not at
        // the end of the fetch; otherwise the Down key below would have nothing to move from.
        QCOMPARE(form.Grid->currentIndex().row(), 0);
        QVERIFY(form.Grid->hasFocus());
        // The user moves and scrolls meanwhile.
        QTest::keyClick(form.Grid, Qt::Key_Down);
        // Record numbers count from 0, so one step down from the first row gives 1.
        QCOMPARE(list->recNo(), 1);
        // The usual limit of five seconds may be too short for more than 40,000 rows, hence the
        // longer one.
        QTRY_VERIFY_WITH_TIMEOUT(!list->fetching(), 60000);
        const int all = int(expectedCodes(env.dm(), QStringLiteral("P.STATUS='A'")).size());
        QCOMPARE(list->recordCount(), all);
        // The grid's model has to grow with the dataset. If it were told of fewer rows, the last
        // products would exist in the list but not on the screen.
        QCOMPARE(form.DsPesqProd->rowCount(), all);
        // The search condition follows the last word of this text. No text was typed and no filter
        // picked, so it ends in a blank.
        QCOMPARE(form.PnQtd->text(), QString::number(all) + QStringLiteral(" Produtos econtrados com "));
        QCOMPARE(list->recNo(), 1); // still where the user went
        QVERIFY(env.messages.errors.isEmpty());
    }

    // A new search, a new ordering or closing the window stops the fetch that runs.
    void newSearchOrderingAndCloseStopTheRunningFetch()
    {
        LongList w;
        QVERIFY(QTest::qWaitForWindowExposed(&w.form));
        TestEnvironment &env = w.env;
        TForm1 &form = w.form;
        ClientDataSet *list = env.dm()->CdsPesqProd;
        QTest::keyClick(form.EdPesquisa, Qt::Key_Return);
        QTRY_VERIFY(list->recordCount() > 0);
        // If the first fetch were already over, the new search would have nothing to stop and the
        // test would prove nothing.
        QVERIFY(list->fetching());
        // Typed while the list arrives; only the new search's products are listed.
        form.EdPesquisa->setText(QStringLiteral("gerado 00012"));
        QTest::keyClick(form.EdPesquisa, Qt::Key_Return);
        QTRY_VERIFY(!list->fetching());
        QTest::qWait(100); // nothing of the stopped fetch arrives later
        // The digits in the typed text are also tried as a product code: 00012 reads as 12. The
        // expected list therefore takes product 12 besides the descriptions that match.
        const QList<int> want = expectedCodes(
            env.dm(), QStringLiteral("P.STATUS='A' AND (P.DESCRICAO LIKE 'GERADO %00012%' OR P.CODPRODUTO=12)"));
        // A generated product has to be among the expected ones, so the comparison below cannot
        // pass on an empty list or on product 12 alone.
        QVERIFY(want.contains(500129));
        QCOMPARE(listedCodes(env.dm()), want);
        QVERIFY(form.PnQtd->text().startsWith(QString::number(want.size()) + QStringLiteral(" Produtos")));

        // Ordering by a column title restarts the list in the new order.
        form.EdPesquisa->clear();
        QTest::keyClick(form.EdPesquisa, Qt::Key_Return);
        QTRY_VERIFY(list->recordCount() > 0);
        // Clicked as soon as the first rows are in. The rows already shown are in description
        // order, so they cannot be kept: the whole list has to be read again by code.
        form.GridTitleClick(0); // Codigo
        QTRY_VERIFY_WITH_TIMEOUT(!list->fetching(), 60000);
        // Unsorted on purpose: sorting the codes here would hide a wrong order.
        const QList<int> byCode = listedCodes(env.dm(), false);
        // The demo products come on top of the 40,000 generated ones, so a smaller number would
        // mean that the restarted list lost rows.
        QVERIFY(byCode.size() > 40000);
        QVERIFY(std::is_sorted(byCode.begin(), byCode.end()));

        QTest::keyClick(form.EdPesquisa, Qt::Key_Return);
        QTRY_VERIFY(list->recordCount() > 0);
        QVERIFY(list->fetching());
        form.close();
        // Looked at straight after close(), with no turn of the event loop in between: the fetch
        // must have been stopped inside the call, not some time later.
        QVERIFY(!list->fetching());
        QVERIFY(env.messages.errors.isEmpty());
    }

    // Commands on the whole list never act on part of it: they wait for the rest.
    void wholeListCommandsWaitForTheRest()
    {
        LongList w;
        QVERIFY(QTest::qWaitForWindowExposed(&w.form));
        TestEnvironment &env = w.env;
        TForm1 &form = w.form;
        ClientDataSet *list = env.dm()->CdsPesqProd;
        // Counted before the search starts, so that no slow query stands between Enter and the
        // checks that the fetch is still running.
        const int all = int(expectedCodes(env.dm(), QStringLiteral("P.STATUS='A'")).size());
        QTest::keyClick(form.EdPesquisa, Qt::Key_Return);
        QVERIFY(list->fetching());
        // Called while the rows are arriving, it has to wait for them itself. The codes are parted
        // by commas, so the number of parts is the number of products; a list cut short would give
        // fewer.
        const QStringList codes = form.CodProdutosLista().split(',');
        QCOMPARE(codes.size(), all);
        QVERIFY(!list->fetching());
        // The panel has left "Pesquisando..." as well, so the same wait also finished what the
        // window does at the end of a fetch.
        QCOMPARE(form.PnQtd->text(), QString::number(all) + QStringLiteral(" Produtos econtrados com "));

        // F5 on the first row while the list arrives: that product changes, then the list is searched again.
        QTest::keyClick(form.EdPesquisa, Qt::Key_Return);
        QTRY_VERIFY(list->recordCount() > 0);
        QVERIFY(list->fetching());
        // Read before F5, because the new search that follows puts another product on this row.
        const int first = list->fieldByName(QStringLiteral("CODPRODUTO")).asInteger();
        QTest::keyClick(form.Grid, Qt::Key_F5);
        // Status and code are tested together, so the count is 1 only if exactly the product that
        // was current changed.
        QCOMPARE(scalar(env.dm(), QStringLiteral("SELECT COUNT(*) FROM PRODUTOS WHERE STATUS='I' AND CODPRODUTO=%1").arg(first)), 1);
        // The switched product is inactive now, and the repeated search lists active ones: one
        // less than before.
        QCOMPARE(listedCodes(env.dm()).size(), all - 1);

        // A walk over the list (as the export does) sees every row.
        QTest::keyClick(form.EdPesquisa, Qt::Key_Return);
        QVERIFY(list->fetching());
        int walked = 0;
        // When next() runs out of arrived rows, eof() may not be true until the fetch is over.
        // Otherwise the walk would end early at whatever had been delivered so far.
        for (list->first(); !list->eof(); list->next())
            ++walked;
        QCOMPARE(walked, all - 1);
        QVERIFY(env.messages.errors.isEmpty());
    }

    // The export of a long list shows how far it is and stops at "Cancelar", keeping what it wrote.
    void exportStopsAtCancel()
    {
        LongList w;
        QVERIFY(QTest::qWaitForWindowExposed(&w.form));
        TestEnvironment &env = w.env;
        TForm1 &form = w.form;
        ClientDataSet *list = env.dm()->CdsPesqProd;
        QTest::keyClick(form.EdPesquisa, Qt::Key_Return);
        QTemporaryDir dir;
        const QString path = dir.path() + QStringLiteral("/lista.xlsx");
        // These hooks replace the file dialog and the opening of the finished sheet. They live
        // outside the test and stay set after it, so the path is captured by value; a reference
        // would dangle.
        SheetExportHooks::chooseSaveFile = [path](QWidget *) { return path; };
        SheetExportHooks::openWithDesktop = false;
        QString bar;
        QTimer watch;
        // The click on the export button does not return until the export has ended, so "Cancelar"
        // has to be pressed from a timer that fires while the export lets events through.
        connect(&watch, &QTimer::timeout, [&] {
            for (QWidget *w : QApplication::topLevelWidgets()) {
                auto *progress = qobject_cast<Tfprogresso *>(w);
                // Waits until more than 100 products are done, so that there is something to keep.
                // The timer goes on firing every 5 ms, and the text saved in bar makes sure the
                // button is clicked once.
                if (progress && progress->isVisible() && progress->progress() > 100 && bar.isEmpty()) {
                    bar = progress->Gauge1->text();
                    QTest::mouseClick(progress->BtnCancelar, Qt::LeftButton);
                }
            }
        });
        watch.start(5);
        form.SpeedButton5->click();
        watch.stop();
        // Read after the export: the count covers the whole list although the export was started
        // while it was still being fetched.
        const int all = list->recordCount();
        QVERIFY(all > 40000);
        // The progress text writes its total in the Brazilian way, with a dot between the
        // thousands: 40000 appears as 40.000.
        QVERIFY2(bar.contains(QStringLiteral(" de %1").arg(QLocale(QLocale::Portuguese, QLocale::Brazil).toString(all))),
                 qPrintable(bar));
        QVERIFY2(env.messages.errors.isEmpty(), qPrintable(env.messages.errors.join('\n')));
        QCOMPARE(env.messages.infos.size(), 1);
        // Captures the number written and the total, both with their dots. The pattern is tied to
        // the start of the message but not to its end, so further text may follow.
        const QRegularExpression said(QStringLiteral("^Interrompido pelo usuário: ([0-9.]+) de ([0-9.]+) produtos exportados"));
        const QRegularExpressionMatch m = said.match(env.messages.infos.first());
        QVERIFY2(m.hasMatch(), qPrintable(env.messages.infos.first()));
        // The dots must go before the conversion: toInt() takes "1.234" for no number at all and
        // gives 0, while "1234" gives 1234.
        const int written = QString(m.captured(1)).remove(QLatin1Char('.')).toInt();
        // The lower bound follows from the moment of the click, past 100 products; the upper one
        // shows that the export really stopped before the end.
        QVERIFY(written > 100 && written < all);
        QCOMPARE(QString(m.captured(2)).remove(QLatin1Char('.')).toInt(), all);
        // The number told to the user has to match the file: 150 products said to be exported mean
        // 151 rows, the first with the titles.
        QCOMPARE(ReadFirstSheet(path).rowCount(), written + 1); // the titles and the rows written
    }

    // Window sizes and places are kept in a settings file of the tests' own, not the user's.
    void initTestCase() { QStandardPaths::setTestModeEnabled(true); }

    void layoutCarriesTheNamedControls()
    {
        TestEnvironment env(true);
        TForm1 form(env.catalogue());
        QVERIFY(form.windowFlags() & Qt::FramelessWindowHint);
        QCOMPARE(form.LbTitulo->text(), QStringLiteral("Cadastro de Produtos"));
        // Ordem is a ready piece of SQL, with its leading blank and the table alias, while Coluna
        // is the bare field name. Both have to name the same column.
        QCOMPARE(form.Ordem, QStringLiteral(" P.DESCRICAO"));
        QCOMPARE(form.Coluna, QStringLiteral("DESCRICAO"));
        QStringList titles;
        // Read from the model before any search has run, so the columns and their titles must
        // exist while the list is still closed.
        for (int c = 0; c < form.Grid->model()->columnCount(); ++c)
            titles << form.Grid->model()->headerData(c, Qt::Horizontal).toString();
        QCOMPARE(titles, (QStringList{"Codigo", "Descrição", "Nome Comercial", "Pr.Venda", "Ref..", "Fabricante", "Grupo",
                                      "UM"}));
        QStringList menu;
        // Separators and hidden entries are written into the texts, so one comparison covers which
        // entries exist, their order and which of them the user can see.
        for (QAction *a : form.PopupMenu1->actions())
            menu << (a->isSeparator() ? QStringLiteral("-") : a->text()) + (a->isVisible() ? "" : " (hidden)");
        QCOMPARE(menu, (QStringList{"Importar Produtos", "Atualizar Aplicativo", "Atualizar Por XLS", "Histórico", "-",
                                    "Parametros (hidden)"}));
        QCOMPARE(form.Proteus1->text(), QStringLiteral("Proteus"));
        QStringList popup;
        for (QAction *a : form.PopupProd->actions())
            popup << a->text();
        QCOMPARE(popup, (QStringList{"Trocar Grupo para a Pesquisa", "Trocar Fabricante para Pesquisa",
                                     "Trocar Local de Estoque para a Pesquisa", "Trocar Especie para Pesquisa"}));
        form.show();
        QVERIFY(QTest::qWaitForWindowExposed(&form));
        QVERIFY(form.RbAtivos->isChecked());
        QVERIFY(form.PnQtd->text().isEmpty());
        QCOMPARE(form.Grid->model()->rowCount(), 0); // no search runs on showing
    }

    // Each row gives the typed text, the chosen status and an SQL condition for expectedCodes().
    // The expected products come from the data itself, so the rows need no fixed lists of codes.
    void searches_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<bool>("inactive");
        QTest::addColumn<QString>("expected"); // independent condition over P
        QTest::newRow("empty text lists the company's live products")
            << QString() << false << QStringLiteral("P.STATUS='A'");
        QTest::newRow("inactive ones") << QString() << true << QStringLiteral("P.STATUS='I'");
        // A blank stands for anything in between, but the words keep their order: VIGA has to come
        // before CUMARU, and both must be found in the same column, either description or
        // commercial name.
        QTest::newRow("words in order, either column")
            << QStringLiteral("viga cumaru") << false
            << QStringLiteral("P.STATUS='A' AND (UPPER(P.DESCRICAO) LIKE '%VIGA%CUMARU%' OR UPPER(P.NOMECOMERCIAL) LIKE "
                              "'%VIGA%CUMARU%')");
        QTest::newRow("apostrophe") << QStringLiteral("corda d'agua") << false
                                    << QStringLiteral("P.CODPRODUTO=306");
        // Barcode, reference and code match only inside the company, among live products of the chosen status.
        QTest::newRow("reference of another company") << QStringLiteral("MD00304") << false << QStringLiteral("1=0");
        // The digits are sought in the texts and as a code. expectedCodes() adds the company, so a
        // product 300 that belongs to another one stays out even though the condition names it.
        QTest::newRow("code of another company") << QStringLiteral("300") << false
                                                 << QStringLiteral("P.STATUS='A' AND (P.DESCRICAO LIKE '%300%' OR "
                                                                   "UPPER(P.NOMECOMERCIAL) LIKE '%300%' OR P.CODPRODUTO=300)");
        QTest::newRow("reference of an inactive product, active chosen") << QStringLiteral("MD00021") << false
                                                                         << QStringLiteral("1=0");
        // The same reference as in the row above; the status button alone decides whether product
        // 21 is found.
        QTest::newRow("reference of an inactive product, inactive chosen") << QStringLiteral("MD00021") << true
                                                                           << QStringLiteral("P.CODPRODUTO=21");
        QTest::newRow("reference of a deleted product") << QStringLiteral("MD00020") << false << QStringLiteral("1=0");
        QTest::newRow("barcode") << QStringLiteral("7890001000011") << false << QStringLiteral("P.CODPRODUTO=12");
        // The active status is chosen here as in the row before, so an empty result shows that the
        // bin is respected by the barcode search too and not just by the descriptions.
        QTest::newRow("barcode of a deleted product") << QStringLiteral("7890001000104") << false << QStringLiteral("1=0");
        // A short number is both a code and a piece of text. Product 12 is expected together with
        // everything that has 12 in one of its two names.
        QTest::newRow("code") << QStringLiteral("12") << false
                              << QStringLiteral("P.STATUS='A' AND (P.CODPRODUTO=12 OR P.DESCRICAO LIKE '%12%' OR "
                                                "P.NOMECOMERCIAL LIKE '%12%')");
        // The text is 303 characters long: 300 letters, a blank and the number 12 at the very end.
        // If it were cut anywhere, product 12 would not be found.
        QTest::newRow("long text read to the end")
            << QString(300, QLatin1Char('z')) + QStringLiteral(" 1") + QStringLiteral("2") << false
            << QStringLiteral("P.CODPRODUTO=12");
        // These 25 digits do not fit even a 64-bit integer. The search must find nothing and
        // report no error, neither wrapping round to some other code nor sending the database a
        // number it refuses.
        QTest::newRow("digits too long for a code") << QStringLiteral("1234567890123456789012345") << false
                                                    << QStringLiteral("1=0");
    }
    void searches()
    {
        QFETCH(QString, typed);
        QFETCH(bool, inactive);
        QFETCH(QString, expected);
        TestEnvironment env(true);
        TForm1 form(env.catalogue());
        form.show();
        QVERIFY(QTest::qWaitForWindowExposed(&form));
        if (inactive)
            form.RbInativos->setChecked(true);
        form.EdPesquisa->setText(typed);
        QTest::keyClick(form.EdPesquisa, Qt::Key_Return);
        env.dm()->CdsPesqProd->waitForAll();
        // Checked before the list: a statement that failed would also leave no rows and so pass
        // where none are expected.
        QVERIFY2(env.messages.errors.isEmpty(), qPrintable(env.messages.errors.join('\n')));
        const QList<int> want = expectedCodes(env.dm(), expected);
        QCOMPARE(listedCodes(env.dm()), want);
        // fPesqEdit holds the condition made from the typed text, which the panel shows after the
        // count.
        QCOMPARE(form.PnQtd->text(), QString::number(want.size()) + QStringLiteral(" Produtos econtrados com ") +
                                         form.fPesqEdit);
        // Without hits the text is left selected, so that the next key typed replaces it. With
        // hits the grid has the focus on the first row, ready for the arrow keys.
        if (want.isEmpty()) {
            QCOMPARE(form.EdPesquisa->selectedText(), typed); // typed again at once
        } else {
            QVERIFY(form.Grid->hasFocus());
            QCOMPARE(form.Grid->currentIndex().row(), 0);
        }
        // Ordered by description.
        QStringList desc = column(env.dm(), QStringLiteral("DESCRICAO"));
        QStringList sorted = desc;
        // Compares the bytes of the UTF-8 text, which is the order expected of the database.
        // Accented letters then come after all the plain ones: Ê starts with a byte above that of
        // Z. A comparison by language rules would put it beside E and fail.
        std::sort(sorted.begin(), sorted.end(), [](const QString &a, const QString &b) {
            return a.toUtf8() < b.toUtf8();
        });
        QCOMPARE(desc, sorted);
    }

    // Accent- and case-insensitive text search on data with two companies and a deleted product.
    void searchesLikeRealData_data() { TwoCompanies::addSearchRows(); }
    void searchesLikeRealData()
    {
        QFETCH(QString, typed);
        QFETCH(QList<int>, codes);
        TestEnvironment env(false);
        // Starts without the demo catalogue and loads its own rows. A load that fails stops the
        // test here, before an empty list can be taken for a result.
        QVERIFY(TwoCompanies::load(env));
        TForm1 form(env.catalogue());
        form.show();
        QVERIFY(QTest::qWaitForWindowExposed(&form));
        form.EdPesquisa->setText(typed);
        QTest::keyClick(form.EdPesquisa, Qt::Key_Return);
        env.dm()->CdsPesqProd->waitForAll();
        QVERIFY2(env.messages.errors.isEmpty(), qPrintable(env.messages.errors.join('\n')));
        QCOMPARE(listedCodes(env.dm()), codes);
    }

    // No company: every search, the locator and the company's lookups say so instead of listing nothing.
    void unknownCompanyIsSaid_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<bool>("demo");
        QTest::newRow("codempresa= with nothing after it") << QStringList{"codempresa="} << true;
        QTest::newRow("not a number") << QStringList{"codempresa=um"} << true;
        // No argument is wrong here: the database simply holds no company that could be chosen.
        QTest::newRow("none in the database") << QStringList{} << false;
    }
    void unknownCompanyIsSaid()
    {
        QFETCH(QStringList, arguments);
        QFETCH(bool, demo);
        TestEnvironment env(demo, arguments);
        // Drops whatever was said while the environment started, so that the list below holds just
        // what the search reports.
        env.messages.clear();
        TForm1 form(env.catalogue());
        form.show();
        QVERIFY(QTest::qWaitForWindowExposed(&form));
        form.BtnPes->click();
        env.dm()->CdsPesqProd->waitForAll();
        // Compared as a whole list, so the message has to come exactly once.
        QCOMPARE(env.messages.errors, QStringList{UnknownCompanyMessage});
        // The panel names the reason as well; an empty grid alone would look like a search without
        // hits.
        QVERIFY(form.PnQtd->text().contains(QStringLiteral("Empresa")));
        QCOMPARE(form.Grid->model()->rowCount(), 0);

        env.messages.clear();
        // The locator runs its search apart from the main window, so it has to make the same check
        // and give the message once on its own.
        TFLocProdutos locator(env.catalogue());
        locator.EdPesquisa->setText(QStringLiteral("tabua"));
        locator.Pesquisa();
        QCOMPARE(env.messages.errors, QStringList{UnknownCompanyMessage});

        env.messages.clear();
        QString retorno, desc;
        // Nothing stands ready to answer a window here. Choose() must therefore give up before it
        // opens one, or the test would wait for good.
        QVERIFY(!TFPesqSimplesGeral::Choose(env.catalogue(), &form, SimpleLookup::Group, &retorno, &desc));
        QCOMPARE(env.messages.errors, QStringList{UnknownCompanyMessage});
    }

    // A long search text neither widens the borderless window nor hides its buttons: the
    // panel elides its text and shows the whole of it as a tooltip.
    void longPanelTextKeepsTheWindowSize()
    {
        TestEnvironment env(true);
        TForm1 form(env.catalogue());
        form.show();
        QVERIFY(QTest::qWaitForWindowExposed(&form));
        // Lets the pending layout work finish, so that the size taken next is the settled one.
        QApplication::processEvents();
        const QSize before = form.size();
        form.EdPesquisa->setText(QString(400, QLatin1Char('w')) + QStringLiteral(" pinus"));
        form.BtnPes->click();
        env.dm()->CdsPesqProd->waitForAll();
        QApplication::processEvents();
        const QString full = form.PnQtd->text();
        // The condition in the panel repeats the typed text: about 400 letters would not give more
        // than 1000 characters if they appeared once.
        QVERIFY(full.size() > 1000);
        QCOMPARE(form.size(), before);
        // The button's place is mapped to the window's coordinates. If the panel pushed it aside,
        // its rectangle would stick out of the window and could not be clicked.
        QVERIFY(form.rect().contains(QRect(form.Btnsair->mapTo(&form, QPoint(0, 0)), form.Btnsair->size())));
        QCOMPARE(form.PnQtd->toolTip(), full);
        // text() stays whole while displayedText() is what fits: shorter, ending in an ellipsis
        // and no wider than the inside of the panel.
        const QString shown = form.PnQtd->displayedText();
        QVERIFY(shown.size() < full.size());
        QVERIFY(shown.endsWith(QChar(0x2026)));
        QVERIFY(form.PnQtd->fontMetrics().horizontalAdvance(shown) <= form.PnQtd->contentsRect().width());
        // The elided text is painted: text-coloured pixels across the panel.
        const QImage panel = form.PnQtd->grab().toImage();
        const QColor ink = form.PnQtd->palette().color(QPalette::WindowText);
        int inked = 0;
        // Counts the pixels whose lightness lies within 60 of the text colour. The checks above
        // measure a string; this one shows that it was really drawn, and more than 100 pixels rule
        // out a few stray ones.
        for (int x = 0; x < panel.width(); ++x)
            for (int y = 0; y < panel.height(); ++y)
                inked += qAbs(QColor(panel.pixel(x, y)).lightness() - ink.lightness()) < 60;
        QVERIFY2(inked > 100, qPrintable(QString::number(inked)));
        form.EdPesquisa->clear();
        form.BtnPes->click();
        env.dm()->CdsPesqProd->waitForAll();
        QCOMPARE(form.PnQtd->displayedText(), form.PnQtd->text()); // short text whole again
    }

    void pickedFilterWhileUncheckedFiltersOneSearch()
    {
        TestEnvironment env(true);
        TForm1 form(env.catalogue());
        form.show();
        QVERIFY(QTest::qWaitForWindowExposed(&form));
        LookupDriver lookup;
        // The answer has to be set up before the click, because the lookup is modal and the click
        // does not return until it is closed. The first text is typed as the search, the second is
        // the row to pick.
        lookup.answerNext(QStringLiteral("rio"), QStringLiteral("MADEIREIRA RIO NEGRO"));
        form.SpeedButton6->click();
        env.dm()->CdsPesqProd->waitForAll();
        QVERIFY(lookup.seen);
        // The whole statement is compared: the company stays a parameter, the typed "rio" is put
        // in capitals between wildcards, and the collation makes accents and case irrelevant.
        QCOMPARE(lookup.statement, QStringLiteral("SELECT CODFABRICANTE, DESCRICAO FROM  FABRICANTE  WHERE STATUS='A' AND "
                                                  "CODEMPRESA=:CODEMPRESA  AND DESCRICAO COLLATE UNICODE_CI_AI LIKE "
                                                  "'%RIO%' ORDER BY DESCRICAO"));
        QCOMPARE(form.EdDescFabricante->text(), QStringLiteral("MADEIREIRA RIO NEGRO"));
        // The pick is stored as a ready condition that begins with AND, so it can be appended to
        // the search as it is; an empty string means no filter.
        QCOMPARE(form.fCodFabricante, QStringLiteral(" AND P.CODFABRICANTE=2"));
        // Picking runs a search at once and leaves the box unchecked, so the condition counts for
        // that one search.
        QVERIFY(!form.CbFiltroFabricante->isChecked());
        const QList<int> byMaker = expectedCodes(env.dm(), QStringLiteral("P.STATUS='A' AND P.CODFABRICANTE=2"));
        // An empty expectation would also match a search that found nothing.
        QVERIFY(!byMaker.isEmpty());
        QCOMPARE(listedCodes(env.dm()), byMaker);
        QCOMPARE(form.PnQtd->text(), QString::number(byMaker.size()) +
                                         QStringLiteral(" Produtos econtrados com  AND P.CODFABRICANTE=2"));

        const QList<int> all = expectedCodes(env.dm(), QStringLiteral("P.STATUS='A'"));
        form.BtnPes->click(); // the next search lists every manufacturer again
        QCOMPARE(listedCodes(env.dm()), all);

        // The pick outlived the search that ignored it: checking the box is enough, without
        // opening the lookup again.
        form.CbFiltroFabricante->click(); // checking brings the pick back into every search
        QCOMPARE(listedCodes(env.dm()), all); // ... but runs none by itself
        form.BtnPes->click();
        env.dm()->CdsPesqProd->waitForAll();
        QCOMPARE(listedCodes(env.dm()), byMaker);
        // A text joins the checked filter: both conditions have to hold.
        form.EdPesquisa->setText(QStringLiteral("viga"));
        form.BtnPes->click();
        env.dm()->CdsPesqProd->waitForAll();
        QCOMPARE(listedCodes(env.dm()),
                 expectedCodes(env.dm(), QStringLiteral("P.STATUS='A' AND P.CODFABRICANTE=2 AND (P.DESCRICAO LIKE "
                                                        "'%VIGA%' OR UPPER(P.NOMECOMERCIAL) LIKE '%VIGA%')")));

        form.CbFiltroFabricante->click(); // unchecking forgets the pick, keeps its text, runs nothing
        QVERIFY(form.fCodFabricante.isEmpty());
        QCOMPARE(form.EdDescFabricante->text(), QStringLiteral("MADEIREIRA RIO NEGRO"));
        form.EdPesquisa->clear();
        // Checked once more, but the pick was forgotten when the box was unchecked and there is
        // nothing to bring back. The old name is still displayed, yet the search below lists every
        // manufacturer.
        form.CbFiltroFabricante->click();
        form.BtnPes->click();
        env.dm()->CdsPesqProd->waitForAll();
        QCOMPARE(listedCodes(env.dm()), all);

        // A cancelled lookup changes nothing.
        lookup.answerNext(QString(), QString());
        form.SpeedButton7->click();
        env.dm()->CdsPesqProd->waitForAll();
        QVERIFY(lookup.seen);
        QVERIFY(form.fCodGrupo.isEmpty());
        QVERIFY(form.EdDescgrupo->text().isEmpty());
        QCOMPARE(listedCodes(env.dm()), all);
    }

    void otherLookupFilters()
    {
        TestEnvironment env(true);
        TForm1 form(env.catalogue());
        form.show();
        QVERIFY(QTest::qWaitForWindowExposed(&form));
        LookupDriver lookup;
        lookup.answerNext(QStringLiteral("compens"), QStringLiteral("COMPENSADOS"));
        form.SpeedButton7->click();
        env.dm()->CdsPesqProd->waitForAll();
        QCOMPARE(form.fCodGrupo, QStringLiteral(" AND P.CODGRUPO=3"));
        QCOMPARE(listedCodes(env.dm()), expectedCodes(env.dm(), QStringLiteral("P.STATUS='A' AND P.CODGRUPO=3")));
        lookup.answerNext(QStringLiteral("galpao 2"), QStringLiteral("GALPAO 2"));
        form.SpeedButton8->click();
        env.dm()->CdsPesqProd->waitForAll();
        QCOMPARE(form.EdDescLocalEstoque->text(), QStringLiteral("GALPAO 2"));
        // The group picked before is missing from this condition: its box is not checked, so that
        // pick ended with its own search and the stock place filters alone.
        QCOMPARE(listedCodes(env.dm()), expectedCodes(env.dm(), QStringLiteral("P.STATUS='A' AND P.CODLOCALESTOQUE=3")));
        // Checked text filter: the stored text condition joins a lookup search.
        form.EdPesquisa->setText(QStringLiteral("osb"));
        form.BtnPes->click();
        env.dm()->CdsPesqProd->waitForAll();
        // Checking this box keeps the condition of the "osb" search, and the group box brings back
        // the group picked at the start. The next pick then searches with all three together:
        // text, group 3 and stock place 2.
        form.CbFiltroDesc->click();
        form.CbFiltroGrupo->click();
        lookup.answerNext(QStringLiteral("galpao 1"), QStringLiteral("GALPAO 1"));
        form.SpeedButton8->click();
        env.dm()->CdsPesqProd->waitForAll();
        QCOMPARE(listedCodes(env.dm()),
                 expectedCodes(env.dm(), QStringLiteral("P.STATUS='A' AND P.CODGRUPO=3 AND P.CODLOCALESTOQUE=2 AND "
                                                        "P.DESCRICAO LIKE '%OSB%'")));
        // One product meets all three conditions, so the comparison above was not between two
        // empty lists.
        QCOMPARE(listedCodes(env.dm()).size(), 1);
    }

    void titleClickOrdersAndShades()
    {
        TestEnvironment env(true);
        TForm1 form(env.catalogue());
        form.show();
        QVERIFY(QTest::qWaitForWindowExposed(&form));
        form.EdPesquisa->setText(QStringLiteral("tabua"));
        form.BtnPes->click();
        env.dm()->CdsPesqProd->waitForAll();
        // Sorted by code, this is the set of products found, whatever their order on the screen.
        // It serves below both as the same set and as the expected order by code.
        const QList<int> listed = listedCodes(env.dm());
        form.GridTitleClick(3); // Pr.Venda
        QCOMPARE(form.Ordem, QStringLiteral(" P.PRECOVENDA"));
        QCOMPARE(listedCodes(env.dm()), listed); // the same search, another order
        const int price = env.dm()->CdsPesqProd->fieldIndex(QStringLiteral("PRECOVENDA"));
        // Starts at 1 because each price is compared with the one before it. Equal prices may
        // follow each other, hence the comparison with "less or equal".
        for (int r = 1; r < env.dm()->CdsPesqProd->recordCount(); ++r)
            QVERIFY(env.dm()->CdsPesqProd->real(r - 1, price) <= env.dm()->CdsPesqProd->real(r, price));
        QCOMPARE(form.Grid->model()->headerData(3, Qt::Horizontal, Qt::BackgroundRole).value<QBrush>().color(),
                 ProductColours::OrderingColumn);
        // The shade has to leave the old column when it moves to the new one, or two titles would
        // look like the ordering.
        QVERIFY(!form.Grid->model()->headerData(1, Qt::Horizontal, Qt::BackgroundRole).isValid());

        // A real click on the title, 5 pixels inside the section, goes through the header's own
        // signal and not through GridTitleClick(). The commercial name has no order of its own:
        // the list goes by description, and that title is shaded instead of the one clicked.
        QTest::mouseClick(form.Grid->horizontalHeader()->viewport(), Qt::LeftButton, {},
                          QPoint(form.Grid->horizontalHeader()->sectionViewportPosition(2) + 5, 5)); // Nome Comercial
        QCOMPARE(form.Ordem, QStringLiteral(" P.DESCRICAO"));
        QCOMPARE(form.Coluna, QStringLiteral("DESCRICAO"));
        QVERIFY(form.Grid->model()->headerData(1, Qt::Horizontal, Qt::BackgroundRole).isValid());
        form.GridTitleClick(0);
        // The codes are taken here in listed order. They equal the sorted ones from the start only
        // if the list now runs by code.
        QCOMPARE(listedCodes(env.dm(), false), listed); // by code
    }

    void paintedGrid()
    {
        TestEnvironment env(true);
        TForm1 form(env.catalogue());
        form.show();
        QVERIFY(QTest::qWaitForWindowExposed(&form));
        // The inactive products are chosen for the last check: their rows are the ones written in
        // red.
        form.RbInativos->setChecked(true);
        form.EdPesquisa->setText(QStringLiteral("viga"));
        form.BtnPes->click();
        env.dm()->CdsPesqProd->waitForAll();
        QVERIFY(env.dm()->CdsPesqProd->recordCount() >= 2);
        // The current cell and the selection would be painted over the row colours, so both are
        // cleared before the picture is taken.
        form.Grid->setCurrentIndex(QModelIndex());
        form.Grid->clearSelection();
        form.Grid->setFocus();
        const QImage image = form.Grid->viewport()->grab().toImage();
        auto background = [&](int row, int col) {
            // visualRect() and the grabbed picture share the viewport's coordinates. One pixel in
            // from the corner there is background and no letter yet.
            const QRect r = form.Grid->visualRect(form.Grid->model()->index(row, col));
            return QColor(image.pixel(r.topLeft() + QPoint(1, 1)));
        };
        // The shading counts the rows from one: index 0 is the first and therefore an odd row,
        // index 1 is a plain one.
        QCOMPARE(background(0, 2), ProductColours::OddRow);
        QCOMPARE(background(1, 2), ProductColours::Plain);
        // The colour of the ordering column wins over that of the row: this cell is in the plain
        // row checked above.
        QCOMPARE(background(1, 1), ProductColours::OrderingColumn); // ordered by description
        // Inactive rows carry red text.
        const QRect text = form.Grid->visualRect(form.Grid->model()->index(1, 1));
        bool red = false;
        // The edges of the letters are blended with the background, so not every pixel is pure
        // red. One that is clearly red is enough, and both loops stop at it.
        for (int x = text.left(); x < text.right() && !red; ++x)
            for (int y = text.top(); y < text.bottom() && !red; ++y) {
                const QColor c(image.pixel(x, y));
                red = c.red() > 200 && c.green() < 80 && c.blue() < 80;
            }
        QVERIFY(red);
    }

    void keys()
    {
        TestEnvironment env(true);
        TForm1 form(env.catalogue());
        QSignalSpy closed(&form, &TForm1::closed);
        form.show();
        QVERIFY(QTest::qWaitForWindowExposed(&form));
        form.EdPesquisa->setText(QStringLiteral("cumeeira"));
        QTest::keyClick(form.EdPesquisa, Qt::Key_Return);
        env.dm()->CdsPesqProd->waitForAll();
        QCOMPARE(env.dm()->CdsPesqProd->recordCount(), 1);
        QVERIFY(form.Grid->hasFocus());
        // F3 goes back to the search text and selects it, so that typing replaces the old search.
        QTest::keyClick(form.Grid, Qt::Key_F3);
        QVERIFY(form.EdPesquisa->hasFocus());
        QCOMPARE(form.EdPesquisa->selectedText(), QStringLiteral("cumeeira"));
        // Read before F5, because afterwards the list is empty and has no current product to ask.
        const int code = env.dm()->CdsPesqProd->fieldByName(QStringLiteral("CODPRODUTO")).asInteger();
        QTest::keyClick(form.Grid, Qt::Key_F5, Qt::ShiftModifier); // whatever modifiers are held
        // The status and the block flag change together; testing both in one count fails if either
        // was left out.
        QCOMPARE(scalar(env.dm(), QStringLiteral("SELECT COUNT(*) FROM PRODUTOS WHERE STATUS='I' AND BLOQUEADO='1' AND "
                                                 "CODPRODUTO=%1").arg(code)),
                 1);
        QCOMPARE(env.dm()->CdsPesqProd->recordCount(), 0); // searched again: it left the active list
        QTest::keyClick(form.Grid, Qt::Key_Escape);
        // Escape closes the window and says so exactly once; a second signal would make its
        // receiver act twice.
        QCOMPARE(closed.count(), 1);
        QVERIFY(!form.isVisible());
    }

    // After F5 the user goes on down the list: the product after the one switched, wherever it
    // stood; at the end of the list, the last one.
    void statusToggleKeepsThePlace()
    {
        TestEnvironment env(true);
        TForm1 form(env.catalogue());
        form.show();
        QVERIFY(QTest::qWaitForWindowExposed(&form));
        form.BtnPes->click(); // every active product
        QList<int> codes = listedCodes(env.dm(), false);
        QVERIFY(codes.size() >= 8);
        // A middle row, the first one and one further down. When a product leaves, the next one
        // moves up into its place: of A, B, C with B switched, A and C remain and C is now at
        // index 1. The position therefore stays the same while the product changes.
        for (int at : {1, 0, 5}) {
            form.Grid->setCurrentIndex(form.Grid->model()->index(at, 1));
            QCOMPARE(env.dm()->CdsPesqProd->recNo(), at);
            QTest::keyClick(form.Grid, Qt::Key_F5);
            codes.removeAt(at);
            QCOMPARE(listedCodes(env.dm(), false), codes); // searched again, the product gone
            QCOMPARE(env.dm()->CdsPesqProd->recNo(), at);
            QCOMPARE(form.Grid->currentIndex().row(), at);
            // The dataset has to stand on the right product too, since the commands act on its
            // current record and not on the row the grid highlights.
            QCOMPARE(env.dm()->CdsPesqProd->fieldByName(QStringLiteral("CODPRODUTO")).asInteger(), codes[at]);
        }
        // The last row: the new last row.
        const int last = int(codes.size()) - 1;
        form.Grid->setCurrentIndex(form.Grid->model()->index(last, 0));
        QTest::keyClick(form.Grid, Qt::Key_F5);
        codes.removeLast();
        QCOMPARE(listedCodes(env.dm(), false), codes);
        QCOMPARE(env.dm()->CdsPesqProd->recNo(), last - 1);
        QCOMPARE(form.Grid->currentIndex().row(), last - 1);
        // F4 acts on the product now shown as current.
        int opened = -1;
        {
            // Has to be in place before the key is sent: F4 returns only when the product form is
            // closed, and this is what closes it.
            const WhenModal answer = WhenModal::of<TFCadProduto>([&](TFCadProduto *f) {
                opened = f->_CodProduto;
                f->reject();
            });
            QTest::keyClick(form.Grid, Qt::Key_F4);
        }
        QCOMPARE(opened, codes.last());
    }

    void emptyListGuards()
    {
        TestEnvironment env(true);
        TForm1 form(env.catalogue());
        form.show();
        QVERIFY(QTest::qWaitForWindowExposed(&form));
        const QString before = QStringLiteral("SELECT COUNT(*) FROM PRODUTOS WHERE STATUS='A'");
        const int active = scalar(env.dm(), before);
        // Closed list, then an empty one.
        for (int round = 0; round < 2; ++round) {
            QTest::keyClick(form.Grid, Qt::Key_F4);
            QTest::keyClick(form.Grid, Qt::Key_F5);
            form.GridDblClick();
            // Called directly, it sets the state of the menu entries without opening a menu that
            // would then have to be closed.
            form.PopupProdPopup();
            for (QAction *a : form.PopupProd->actions())
                QVERIFY(!a->isEnabled());
            QCOMPARE(form.CodProdutosLista(), QString());
            form.EdPesquisa->setText(QStringLiteral("nada disso existe"));
            form.BtnPes->click();
            env.dm()->CdsPesqProd->waitForAll();
        }
        // F5 was pressed twice with no product under it. The unchanged count shows that neither
        // press switched any.
        QCOMPARE(scalar(env.dm(), before), active);
        QVERIFY(env.messages.errors.isEmpty());
        form.EdPesquisa->setText(QStringLiteral("osb"));
        form.BtnPes->click();
        env.dm()->CdsPesqProd->waitForAll();
        form.PopupProdPopup();
        // The same call has to enable the entries again as soon as there is a product, or they
        // would stay grey after the first empty list.
        for (QAction *a : form.PopupProd->actions())
            QVERIFY(a->isEnabled());
        QCOMPARE(form.CodProdutosLista(), QString::number(expectedCodes(env.dm(), "P.DESCRICAO LIKE 'OSB%'").value(0)));
    }

    // Walking the list (the code list, the export) leaves the user on the product picked, so
    // the next F4 acts on it.
    void walksReturnToTheUsersRow()
    {
        TestEnvironment env(true);
        TForm1 form(env.catalogue());
        form.show();
        QVERIFY(QTest::qWaitForWindowExposed(&form));
        form.EdPesquisa->setText(QStringLiteral("telha"));
        // The title click runs the search itself, with the text just set, so no click on the
        // search button is needed.
        form.GridTitleClick(0);
        QStringList codes;
        for (int c : listedCodes(env.dm(), false))
            codes << QString::number(c);
        // A walk ends on the last row. With a single product the first and the last row are the
        // same, and a walk that did not return would go unnoticed.
        QVERIFY(codes.size() >= 2);
        form.Grid->setCurrentIndex(form.Grid->model()->index(0, 2));
        QCOMPARE(env.dm()->CdsPesqProd->recNo(), 0);
        QCOMPARE(form.CodProdutosLista(), codes.join(QLatin1Char(',')));
        // Both the dataset and the grid are checked: F4 reads the dataset's current record, while
        // the user goes by the highlighted row.
        QCOMPARE(env.dm()->CdsPesqProd->recNo(), 0);
        QCOMPARE(form.Grid->currentIndex().row(), 0);

        QTemporaryDir dir;
        const QString path = dir.path() + QStringLiteral("/lista.xlsx");
        SheetExportHooks::chooseSaveFile = [path](QWidget *) { return path; };
        SheetExportHooks::openWithDesktop = false;
        form.SpeedButton5->click();
        QVERIFY(QFileInfo(path).size() > 0);
        QCOMPARE(env.dm()->CdsPesqProd->recNo(), 0);
        QCOMPARE(form.Grid->currentIndex().row(), 0);

        int opened = -1;
        {
            const WhenModal answer = WhenModal::of<TFCadProduto>([&](TFCadProduto *f) {
                opened = f->_CodProduto;
                f->reject();
            });
            QTest::keyClick(form.Grid, Qt::Key_F4);
        }
        // The first code and not the last: after two walks the form still opens for the product
        // the user had picked.
        QCOMPARE(opened, codes[0].toInt());
    }

    void speciesFilterThroughTheIntegrationServer()
    {
        // The server has to run before the environment is made, because its settings go into the
        // ini lines, and the token needs the data module that comes with the environment.
        TestServer server;
        QVERIFY2(server.isRunning(), qPrintable(server.errorString()));
        TestEnvironment env(true, {QStringLiteral("codempresa=1")}, server.iniLines());
        server.setToken(env.dm());
        TForm1 form(env.catalogue());
        form.show();
        QVERIFY(QTest::qWaitForWindowExposed(&form));
        LookupDriver lookup;
        lookup.answerNext(QStringLiteral("cumaru"), QStringLiteral("CUMARU"));
        form.SpeedButton9->click();
        env.dm()->CdsPesqProd->waitForAll();
        QVERIFY(lookup.seen);
        // The condition 1=2 makes the lookup open without rows; there is nothing to pick until a
        // text has been searched.
        QCOMPARE(lookup.opening, QStringLiteral("SELECT CODESPECIE, REFERENCIA,  DESCRICAO FROM  ESPECIES  WHERE "
                                                "STATUS='A' AND REFERENCIA<>''  AND 1=2 ORDER BY DESCRICAO"));
        QCOMPARE(form.EdDescEspecie->text(), QStringLiteral("CUMARU"));
        // The species is compared as quoted text, unlike the manufacturer, group and stock place,
        // which are filtered by number.
        QCOMPARE(form.fEspecie, QStringLiteral(" AND P.ESPECIE='CUM'"));
        const QList<int> want = expectedCodes(env.dm(), QStringLiteral("P.STATUS='A' AND P.ESPECIE='CUM'"));
        // Enough products of the species must exist for the comparison to mean something.
        QVERIFY(want.size() > 10);
        QCOMPARE(listedCodes(env.dm()), want);
        QVERIFY(env.messages.errors.isEmpty());
    }

    void commandsOpenTheirWindows()
    {
        TestEnvironment env(true);
        TForm1 form(env.catalogue());
        form.show();
        QVERIFY(QTest::qWaitForWindowExposed(&form));
        // Answers the next modal window, whatever its kind: records what the check reads, then closes it.
        auto closeNext = [](std::function<void(QWidget *)> check) {
            return WhenModal([](QWidget *) { return true; }, [check = std::move(check)](QWidget *w) {
                check(w);
                if (auto *d = qobject_cast<QDialog *>(w))
                    d->reject();
            });
        };
        // Starts at -1 because 0 has a meaning of its own: F2 opens the form with code 0 for a new
        // product. Only -1 can stand for a form that did not open.
        int code = -1;
        {
            const WhenModal answer = closeNext([&](QWidget *w) {
                if (auto *f = qobject_cast<TFCadProduto *>(w))
                    code = f->_CodProduto;
            });
            QTest::keyClick(form.Grid, Qt::Key_F2);
        }
        QCOMPARE(code, 0);

        form.EdPesquisa->setText(QStringLiteral("osb"));
        form.BtnPes->click();
        env.dm()->CdsPesqProd->waitForAll();
        const int listed = env.dm()->CdsPesqProd->fieldByName(QStringLiteral("CODPRODUTO")).asInteger();
        code = -1;
        {
            const WhenModal answer = closeNext([&](QWidget *w) {
                if (auto *f = qobject_cast<TFCadProduto *>(w))
                    code = f->_CodProduto;
            });
            QTest::keyClick(form.Grid, Qt::Key_F4);
        }
        QCOMPARE(code, listed);
        code = -1;
        const QRect cell = form.Grid->visualRect(form.Grid->model()->index(0, 1));
        {
            const WhenModal answer = closeNext([&](QWidget *w) {
                if (auto *f = qobject_cast<TFCadProduto *>(w))
                    code = f->_CodProduto;
            });
            // The plain click makes the row current and the double click then opens it, as with a
            // real mouse.
            QTest::mouseClick(form.Grid->viewport(), Qt::LeftButton, {}, cell.center());
            QTest::mouseDClick(form.Grid->viewport(), Qt::LeftButton, {}, cell.center());
        }
        QCOMPARE(code, listed);

        bool erpBrowser = false;
        {
            const WhenModal answer = closeNext([&](QWidget *w) { erpBrowser = qobject_cast<TFPesqProdProteus *>(w) != nullptr; });
            form.Proteus1->trigger();
        }
        QVERIFY(erpBrowser);
        // Opening the other catalogue's window and closing it must not search or empty the list
        // behind it.
        QCOMPARE(listedCodes(env.dm()), QList<int>{listed}); // the list is as it was

        bool sheetWindow = false;
        {
            const WhenModal answer = closeNext([&](QWidget *w) { sheetWindow = qobject_cast<TFAtuPorExcel *>(w) != nullptr; });
            form.AtualizarPorexcel1->trigger();
        }
        QVERIFY(sheetWindow);

        // The export button writes the listed products to the chosen file.
        QTemporaryDir dir;
        const QString path = dir.path() + QStringLiteral("/lista.xlsx");
        SheetExportHooks::chooseSaveFile = [path](QWidget *) { return path; };
        SheetExportHooks::openWithDesktop = false;
        env.messages.clear(); // the product form had no integration server to reach
        form.SpeedButton5->click();
        QVERIFY2(env.messages.errors.isEmpty(), qPrintable(env.messages.errors.join('\n')));
        QVERIFY(QFileInfo(path).size() > 0);
        // With openWithDesktop off, the path is noted here, so the test can see which file would
        // be opened.
        QCOMPARE(SheetExportHooks::lastOpened, path);
    }

    // After a save in the product form the list shows it without a new search: the edited row read
    // again in place, a new product added at the end and picked, even when the search would not find it.
    void listFollowsTheProductForm()
    {
        TestEnvironment env(true);
        TForm1 form(env.catalogue());
        form.show();
        QVERIFY(QTest::qWaitForWindowExposed(&form));
        ClientDataSet *list = env.dm()->CdsPesqProd;
        form.EdPesquisa->setText(QStringLiteral("pinus"));
        form.BtnPes->click();
        const int listed = list->recordCount();
        QVERIFY(listed >= 2);
        // The second row and not the first, so that a list that jumps back to its start after the
        // save is noticed.
        list->setRecNo(1);
        const int code = list->fieldByName(QStringLiteral("CODPRODUTO")).asInteger();
        // Written by another seat meanwhile: only a new search would list it.
        QSqlQuery other(env.dm()->FDTalvero.database());
        // ROWS 1 changes a single product, and one other than the product edited below. The new
        // description still contains PINUS, so a repeated search would bring it into the list; its
        // absence later proves that there was none.
        QVERIFY(other.exec(QStringLiteral("UPDATE PRODUTOS SET DESCRICAO='PINUS DE OUTRA ESTACAO' WHERE CODPRODUTO<>%1 AND "
                                          "CODEMPRESA=1 AND UPPER(DESCRICAO) LIKE '%PINUS%' ROWS 1").arg(code)));

        // Edit: the description and the price change in the listed row, on the same row.
        auto saveIn = [](std::function<void(TFCadProduto *)> fill) {
            return WhenModal::of<TFCadProduto>([fill = std::move(fill)](TFCadProduto *f) {
                fill(f);
                f->BtnSalvarClick();
                // A save that was refused leaves the form open. It is closed here so that F4
                // returns and the checks below fail, instead of the test waiting for ever.
                if (f->isVisible())
                    f->reject();
            });
        };
        {
            const WhenModal answer = saveIn([](TFCadProduto *f) {
                f->EdDescricao->setText(QStringLiteral("PINUS EDITADO NO FORMULARIO"));
                // setText() does not emit textEdited(), which Qt sends for the user's typing. It
                // is emitted by hand so that the form notices the change.
                emit f->EdDescricao->textEdited(f->EdDescricao->text());
                f->DBEdit3->setText(QLocale().toString(123.45)); // typed as the user's locale writes it
                emit f->DBEdit3->textEdited(f->DBEdit3->text());
            });
            QTest::keyClick(form.Grid, Qt::Key_F4);
        }
        QVERIFY2(env.messages.errors.isEmpty(), qPrintable(env.messages.errors.join('\n')));
        QCOMPARE(list->recordCount(), listed);
        QCOMPARE(list->recNo(), 1);
        QCOMPARE(list->fieldByName(QStringLiteral("DESCRICAO")).asString(), QStringLiteral("PINUS EDITADO NO FORMULARIO"));
        // Compared as floats, so that differences beyond single precision do not count: 123.45 has
        // no exact binary form.
        QCOMPARE(float(list->fieldByName(QStringLiteral("PRECOVENDA")).asFloat()), 123.45f);
        // The grid has to be told of the change too; a dataset updated in silence would leave the
        // old description on the screen.
        QCOMPARE(form.Grid->model()->index(1, 1).data().toString(), QStringLiteral("PINUS EDITADO NO FORMULARIO"));
        QVERIFY(!column(env.dm(), QStringLiteral("DESCRICAO")).contains(QStringLiteral("PINUS DE OUTRA ESTACAO")));

        // New: added at the end and picked, with the list's own columns (unit, group).
        {
            const WhenModal answer = saveIn([](TFCadProduto *f) {
                f->EdDescricao->setText(QStringLiteral("PERGOLADO EUCALIPTO"));
                emit f->EdDescricao->textEdited(f->EdDescricao->text());
                // Takes the second entry of each list. setCurrentIndex() does not emit
                // activated(), the signal for a user's choice, so it is sent by hand here as well.
                for (QComboBox *c : {f->DBLookupComboBox2, f->DBLookupComboBox1, f->DBLookupComboBox3, f->DBLookupComboBox4}) {
                    c->setCurrentIndex(1);
                    emit c->activated(1);
                }
            });
            QTest::keyClick(form.Grid, Qt::Key_F2);
        }
        QVERIFY2(env.messages.errors.isEmpty(), qPrintable(env.messages.errors.join('\n')));
        QVERIFY2(env.messages.infos.isEmpty(), qPrintable(env.messages.infos.join('\n')));
        QCOMPARE(list->recordCount(), listed + 1);
        // Indexes start at 0, so the old count is the index of the added row: five products fill 0
        // to 4 and the new one is 5. Its description does not contain the searched "pinus", yet it
        // is listed and current.
        QCOMPARE(list->recNo(), listed);
        QCOMPARE(list->fieldByName(QStringLiteral("DESCRICAO")).asString(), QStringLiteral("PERGOLADO EUCALIPTO"));
        const int novo = list->fieldByName(QStringLiteral("CODPRODUTO")).asInteger();
        QVERIFY(novo > 0);
        // The code read from the list has to be that of a product really stored, and stored once.
        QCOMPARE(scalar(env.dm(), QStringLiteral("SELECT COUNT(*) FROM PRODUTOS WHERE CODPRODUTO=%1").arg(novo)), 1);
        QVERIFY(!list->fieldByName(QStringLiteral("SIGLA")).asString().isEmpty());
        QVERIFY(!list->fieldByName(QStringLiteral("GRUPO")).asString().isEmpty());
        QCOMPARE(form.Grid->currentIndex().row(), listed);
        // The count in the panel grows with the added row, although no search has run to set it.
        QVERIFY(form.PnQtd->text().startsWith(QString::number(listed + 1) + QStringLiteral(" Produtos")));

        // Cancelled: nothing changes.
        {
            const WhenModal answer = WhenModal::of<TFCadProduto>([](TFCadProduto *f) { f->BtnCancelarClick(); });
            QTest::keyClick(form.Grid, Qt::Key_F4);
        }
        QCOMPARE(list->recordCount(), listed + 1);
        QCOMPARE(list->recNo(), listed);
    }

    // Every command of the window is met by Tab or has a key: the export by Tab, the menu by F10.
    void everyButtonByKeyboard()
    {
        TestEnvironment env(true);
        TForm1 form(env.catalogue());
        form.show();
        form.activateWindow();
        // Tab moves the focus within the active window, so being exposed is not enough for this
        // test.
        QVERIFY(QTest::qWaitForWindowActive(&form));
        form.EdPesquisa->setText(QStringLiteral("pinus"));
        form.BtnPes->click();
        QSet<QString> met;
        // Sixty steps are far more than the ten names looked for. The focused widget is asked for
        // again at each step because the key has to go where the last one led; a widget that kept
        // Tab for itself, as a grid can, would hold the walk there and leave later names unmet.
        for (int i = 0; i < 60; ++i) {
            QWidget *w = QApplication::focusWidget();
            QVERIFY(w);
            met.insert(w->objectName());
            QTest::keyClick(w, Qt::Key_Tab);
        }
        for (const char *name : {"EdPesquisa", "BtnPes", "SpeedButton6", "SpeedButton9", "Grid", "SpeedButton5", "BtnCad",
                                 "BtnAlterar", "BtnMudaStatus", "Btnsair"})
            QVERIFY2(met.contains(QLatin1String(name)), name);
        QTest::keyClick(form.Grid, Qt::Key_F10);
        // Waits for the menu because it may appear after the key has returned. It is closed at the
        // end so that no open popup outlives the test.
        QTRY_VERIFY(form.PopupMenu1->isVisible());
        form.PopupMenu1->close();
    }

    void parametersShowTheConfiguration()
    {
        TestEnvironment env(true, {QStringLiteral("codempresa=1")}, {QStringLiteral("WEBSERVICE=http://10.0.0.5/x")});
        TForm1 form(env.catalogue());
        form.Paremetros1Click();
        // One message with three lines: the path of the ini file, the web service address read
        // from it and the company number given as an argument. The window need not be shown for
        // this.
        QCOMPARE(env.messages.infos, QStringList{env.iniPath() + QStringLiteral("\nhttp://10.0.0.5/x\n1")});
    }
};

QTEST_MAIN(TestPesqProdutos)
#include "tst_pesqprodutos.moc"
