// The generic lookup dialog on a real catalogue: its statements, searches, choice and cancel.
#include "catalog/udm.h"
#include "lookup/upesqsimplesgeral.h"
#include "testserver.h"
#include "testsupport.h"
#include "tests/products/twocompanies.h"
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QTableView>
#include <QtTest>

// The tests follow the dialog's own order: SetaParametros runs an opening query that lists
// nothing, a search fills the grid, and a choice leaves the key in Retorno and the shown text in
// DescRetorno. The dialog works on a dataset borrowed from the data module, so its statement and
// current row can be checked from outside. Tests that press keys or check the focus first wait
// until the window is exposed.
class TestPesqSimplesGeral : public QObject
{
    Q_OBJECT
private slots:
    // The statements are compared letter for letter, double blanks included. "AND 1=2" is never
    // true, so the query yields the columns for the grid but no rows. CODEMPRESA stays a parameter
    // in the text; its value is not part of the comparison.
    void openingStatementOfEveryLocalLookup_data()
    {
        QTest::addColumn<int>("lookup");
        QTest::addColumn<QString>("sql");
        QTest::addColumn<QString>("caption");
        QTest::addColumn<QString>("label");
        QTest::newRow("group") << int(SimpleLookup::Group)
                               << "SELECT CODGRUPO, DESCRICAO FROM  GRUPO  WHERE STATUS='A' AND CODEMPRESA=:CODEMPRESA  AND 1=2 ORDER BY "
                                  "DESCRICAO"
                               << "Pesquisa de Grupos" << "Pesquisa por Descrição";
        QTest::newRow("manufacturer")
            << int(SimpleLookup::Manufacturer)
            << "SELECT CODFABRICANTE, DESCRICAO FROM  FABRICANTE  WHERE STATUS='A' AND CODEMPRESA=:CODEMPRESA  AND 1=2 "
               "ORDER BY DESCRICAO"
            << "Pesquisa de Fabrincantes" << "Pesquisa por Descricao";
        QTest::newRow("stock location")
            << int(SimpleLookup::StockLocation)
            << "SELECT CODLOCALESTOQUE, DESCRICAO FROM  LOCALDEESTOQUE  WHERE STATUS='A' AND CODEMPRESA=:CODEMPRESA  "
               "AND 1=2 ORDER BY DESCRICAO"
            << "Pesquisa de Local de Estoque" << "Pesquisa por Descrição";
        // Suppliers are not kept by company, so this statement has no CODEMPRESA filter. The shown
        // field is NOME, which also sets the sort order and the label.
        QTest::newRow("supplier") << int(SimpleLookup::Supplier)
                                  << "SELECT CODFORNECEDOR, NOME FROM  FORNECEDORES  WHERE STATUS='A'  AND 1=2 ORDER BY NOME"
                                  << "Pesquisa de Fornecedores" << "Pesquisa por Nome";
    }
    void openingStatementOfEveryLocalLookup()
    {
        QFETCH(int, lookup);
        QFETCH(QString, sql);
        QFETCH(QString, caption);
        QFETCH(QString, label);
        TestEnvironment env(true);
        TFPesqSimplesGeral dlg(env.catalogue());
        // The lookup travels through the data table as an int, a type QTest already knows, and is
        // cast back here.
        dlg.SetaParametros(SimpleLookup(lookup));
        // Compares pointers: the dialog must use the data module's own dataset, not a copy.
        QCOMPARE(dlg.CdsPesquisaLocal, env.dm()->CdsPesqSimplesGeral);
        QCOMPARE(dlg.CdsPesquisaLocal->commandText(), sql);
        QVERIFY(dlg.CdsPesquisaLocal->active());
        QCOMPARE(dlg.CdsPesquisaLocal->recordCount(), 0);   // nothing listed until a search
        QCOMPARE(dlg.windowTitle(), caption);
        QCOMPARE(dlg.LbPesquisa->text(), label);
        QCOMPARE(dlg.DBGrid1->model()->columnCount(), 1);    // one column, the shown field
        // "Pesquisa por " has 13 characters, so mid(13) leaves the field's title: "Pesquisa por
        // Nome" gives the column header "Nome".
        QCOMPARE(dlg.DBGrid1->model()->headerData(0, Qt::Horizontal).toString(), label.mid(13));
    }

    void speciesStatementsDifferOnlyInBlanks()
    {
        // The species lookup runs on the integration server; here only the text it would send is checked.
        TestEnvironment env(true);
        TFPesqSimplesGeral dlg(env.catalogue());
        // The fields are set by hand, not through SetaParametros, to get the variant with two
        // blanks before DESCRICAO. The test for the integration server expects the same statement
        // with one.
        dlg.CamposPesquisar = QStringLiteral("CODESPECIE, REFERENCIA,  DESCRICAO");
        dlg.CampoMostrar = QStringLiteral("DESCRICAO");
        dlg.Tabela = QStringLiteral("ESPECIES");
        dlg.SqlInicial = QStringLiteral(" WHERE STATUS='A' AND REFERENCIA<>''");
        dlg.CdsPesquisaLocal = env.dm()->CdsPesqTlWeb;
        env.dm()->SQLConnection1.setBaseUrl(QStringLiteral("http://127.0.0.1:1/datasnap")); // nobody listens there
        // The query must fail, since no server answers. The statement is put into the dataset
        // before it is opened, so its text can still be read after the exception.
        QVERIFY_THROWS_EXCEPTION(DataError, dlg.Pesquisa(QStringLiteral(" AND 1=2")));
        QCOMPARE(env.dm()->CdsPesqTlWeb->commandText(),
                 QStringLiteral("SELECT CODESPECIE, REFERENCIA,  DESCRICAO FROM  ESPECIES  WHERE STATUS='A' AND "
                                "REFERENCIA<>''  AND 1=2 ORDER BY DESCRICAO"));
    }

    void speciesOnTheIntegrationServer()
    {
        TestServer server;
        QVERIFY2(server.isRunning(), qPrintable(server.errorString()));
        TestEnvironment env(true, {QStringLiteral("codempresa=1")}, server.iniLines());
        server.setToken(env.dm());
        TFPesqSimplesGeral dlg(env.catalogue());
        // Runs the opening query on the server at once, so the token has to be set before this
        // call.
        dlg.SetaParametros(SimpleLookup::SpeciesBulkChange);
        QCOMPARE(dlg.CdsPesquisaLocal, env.dm()->CdsPesqTlWeb);
        QCOMPARE(env.dm()->CdsPesqTlWeb->commandText(),
                 QStringLiteral("SELECT CODESPECIE, REFERENCIA, DESCRICAO FROM  ESPECIES  WHERE STATUS='A' AND "
                                "REFERENCIA<>''  AND 1=2 ORDER BY DESCRICAO"));
        QCOMPARE(dlg.windowTitle(), QStringLiteral("Pesquisa de Espécies"));
        dlg.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dlg));
        // The box is empty, so the condition becomes LIKE '%%' and only the opening filter limits
        // the rows.
        dlg.BtnPesqClick(); // everything: active species that carry a reference
        QStringList shown;
        for (int r = 0; r < dlg.DBGrid1->model()->rowCount(); ++r)
            shown << dlg.DBGrid1->model()->index(r, 0).data().toString();
        // ITAÚBA, for one, is active but missing here: it has no reference, and REFERENCIA<>''
        // leaves out empty and NULL values alike.
        QCOMPARE(shown, (QStringList{"ANGELIM PEDRA", "CEDRINHO", "CUMARU", "EUCALIPTO", "GARAPEIRA", "IPÊ", "JATOBÁ",
                                     "MAÇARANDUBA", "PINUS", "TAUARI"}));
        dlg.EdPesquisa->setText(QStringLiteral("cumaru"));
        // Return depends on where the focus is: in the box it searches, in the grid it chooses the
        // current row.
        QTest::keyClick(dlg.EdPesquisa, Qt::Key_Return);
        QCOMPARE(dlg.DBGrid1->model()->rowCount(), 1);
        QTest::keyClick(dlg.DBGrid1, Qt::Key_Return);
        QCOMPARE(dlg.result(), int(QDialog::Accepted));
        // The key returned need not be the first column of the statement: here it is REFERENCIA,
        // not CODESPECIE.
        QCOMPARE(dlg.Retorno, QStringLiteral("CUM")); // the reference, which products store
        QCOMPARE(dlg.DescRetorno, QStringLiteral("CUMARU"));
        QVERIFY(env.messages.errors.isEmpty());
    }

    void searchLiteral_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("condition");
        // The text is upper-cased, each blank becomes % and the whole is put between two more, so
        // "pinus tratado" gives %PINUS%TRATADO%: both words in this order, with anything between
        // them.
        QTest::newRow("two words") << "pinus tratado" << " AND DESCRICAO COLLATE UNICODE_CI_AI LIKE '%PINUS%TRATADO%'";
        QTest::newRow("empty") << "" << " AND DESCRICAO COLLATE UNICODE_CI_AI LIKE '%%'";
        // The apostrophe is doubled, because the text goes into the statement as a quoted literal.
        QTest::newRow("apostrophe") << "d'agua" << " AND DESCRICAO COLLATE UNICODE_CI_AI LIKE '%D''AGUA%'";
        QTest::newRow("accent upper-cased") << "é" << " AND DESCRICAO COLLATE UNICODE_CI_AI LIKE '%É%'";
        // Blanks are neither trimmed nor merged. The four in " a  b " become four % signs which,
        // with the outer two, give %%A%%B%%. A run of % matches the same as a single one, so the
        // extra signs do not change the result.
        QTest::newRow("blanks") << " a  b " << " AND DESCRICAO COLLATE UNICODE_CI_AI LIKE '%%A%%B%%'";
    }
    void searchLiteral()
    {
        QFETCH(QString, typed);
        QFETCH(QString, condition);
        // Needs no dialog or catalogue, since SearchCondition is static and only builds text. The
        // result begins with " AND " because it is appended to a filter that already has its
        // WHERE.
        QCOMPARE(TFPesqSimplesGeral::SearchCondition(QStringLiteral("DESCRICAO"), typed), condition);
    }

    void searchListsMatchingActiveRows_data()
    {
        QTest::addColumn<int>("lookup");
        QTest::addColumn<QString>("typed");
        // The order of the names counts too, as the lists are compared item by item.
        QTest::addColumn<QStringList>("shown");
        // Inactive rows and other companies' rows are never listed.
        QTest::newRow("all groups") << int(SimpleLookup::Group) << ""
                                    << QStringList{"COMPENSADOS", "FERRAGENS", "MADEIRA BRUTA", "MADEIRA SERRADA",
                                                   "PISOS E DECKS", "TABUAS", "TELHAS", "VIGAS E CAIBROS"};
        // Becomes %MADEIRA%S%, which MADEIRA BRUTA does not match, having no S after the first
        // word.
        QTest::newRow("lower-case words") << int(SimpleLookup::Group) << "madeira s" << QStringList{"MADEIRA SERRADA"};
        QTest::newRow("apostrophe") << int(SimpleLookup::Supplier) << "d'oeste" << QStringList{"MADEIREIRA D'OESTE"};
        QTest::newRow("inactive left out") << int(SimpleLookup::Manufacturer) << "antiga" << QStringList{};
        QTest::newRow("stock") << int(SimpleLookup::StockLocation) << "galpao" << QStringList{"GALPAO 1", "GALPAO 2"};
    }
    void searchListsMatchingActiveRows()
    {
        QFETCH(int, lookup);
        QFETCH(QString, typed);
        QFETCH(QStringList, shown);
        TestEnvironment env(true);
        TFPesqSimplesGeral dlg(env.catalogue());
        dlg.SetaParametros(SimpleLookup(lookup));
        dlg.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dlg));
        dlg.EdPesquisa->setText(typed);
        QTest::keyClick(dlg.EdPesquisa, Qt::Key_Return);   // Enter in the box searches
        QStringList got;
        for (int r = 0; r < dlg.DBGrid1->model()->rowCount(); ++r)
            got << dlg.DBGrid1->model()->index(r, 0).data().toString();
        QCOMPARE(got, shown);
        QVERIFY(dlg.isVisible());                           // a search never closes the dialog
        // The focus goes where the next key is useful: to the grid when there are rows to choose
        // from, back to the box when there are none.
        if (shown.isEmpty()) {
            QVERIFY(dlg.EdPesquisa->hasFocus());
            QCOMPARE(dlg.EdPesquisa->selectedText(), typed); // typed text selected for another try
        } else {
            QVERIFY(dlg.DBGrid1->hasFocus());
        }
        // The only column takes the grid's width less 50 pixels. The grid has its final width only
        // once the dialog is shown.
        QCOMPARE(dlg.DBGrid1->columnWidth(0), dlg.DBGrid1->width() - 50);
    }

    // Groups, manufacturers and locations of the running company only, found whatever the
    // accents and case typed; the key returned is that company's.
    void companyRowsWithoutAccents_data()
    {
        QTest::addColumn<int>("lookup");
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QStringList>("shown");
        QTest::addColumn<QString>("retorno"); // of the first row
        QTest::newRow("group shared by name") << int(SimpleLookup::Group) << "ferragens" << QStringList{"FERRAGENS"}
                                              << "1";
        QTest::newRow("every group of the company") << int(SimpleLookup::Group) << ""
                                                    << QStringList{"FERRAGENS", "MADEIRA SERRADA"} << "1";
        // Becomes %PRODUCAO%PROPRIA%. It finds the accented name because the collation
        // UNICODE_CI_AI ignores both case and accents.
        QTest::newRow("manufacturer without accents") << int(SimpleLookup::Manufacturer) << "producao propria"
                                                      << QStringList{"PRODUÇÃO PRÓPRIA"} << "1";
        QTest::newRow("manufacturer lower-case accents") << int(SimpleLookup::Manufacturer) << "própria"
                                                         << QStringList{"PRODUÇÃO PRÓPRIA"} << "1";
        QTest::newRow("location") << int(SimpleLookup::StockLocation) << "GALPAO" << QStringList{"GALPÃO 1"} << "1";
        // Without a company filter this lookup would list any active supplier, so the empty result
        // means that the two-company data has none. The empty key is not compared, as the test
        // ends before the choice.
        QTest::newRow("supplier has no company") << int(SimpleLookup::Supplier) << "" << QStringList{} << "";
    }
    void companyRowsWithoutAccents()
    {
        QFETCH(int, lookup);
        QFETCH(QString, typed);
        QFETCH(QStringList, shown);
        QFETCH(QString, retorno);
        // Started with false and then filled by TwoCompanies, so names differ from the other
        // tests: the location is GALPÃO 1 here and GALPAO 1 there.
        TestEnvironment env(false);
        QVERIFY(TwoCompanies::load(env));
        TFPesqSimplesGeral dlg(env.catalogue());
        dlg.SetaParametros(SimpleLookup(lookup));
        dlg.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dlg));
        dlg.EdPesquisa->setText(typed);
        QTest::keyClick(dlg.EdPesquisa, Qt::Key_Return);
        // Checked before the list, because a failed search leaves no rows either and would pass
        // for the case that expects none.
        QVERIFY2(env.messages.errors.isEmpty(), qPrintable(env.messages.errors.join('\n')));
        QStringList got;
        for (int r = 0; r < dlg.DBGrid1->model()->rowCount(); ++r)
            got << dlg.DBGrid1->model()->index(r, 0).data().toString();
        QCOMPARE(got, shown);
        // With no rows there is nothing to choose, so the key is not checked.
        if (shown.isEmpty())
            return;
        QTest::keyClick(dlg.DBGrid1, Qt::Key_Return);
        QCOMPARE(dlg.Retorno, retorno);
    }

    void enterInGridChoosesRowAndLeavesDatasetOnIt()
    {
        TestEnvironment env(true);
        TFPesqSimplesGeral dlg(env.catalogue());
        dlg.SetaParametros(SimpleLookup::Supplier);
        dlg.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dlg));
        // Becomes %MA%, which matches anywhere in the name, not just at its start.
        dlg.EdPesquisa->setText(QStringLiteral("ma"));
        dlg.BtnPesqClick();
        QCOMPARE(dlg.DBGrid1->model()->rowCount(), 2); // MADEIRAS DO NORTE, MADEIREIRA D'OESTE
        // A search leaves the grid on its first row, so one step down reaches the second,
        // MADEIREIRA D'OESTE. Choosing a row other than the first shows that the current row is
        // what counts.
        QTest::keyClick(dlg.DBGrid1, Qt::Key_Down);
        QTest::keyClick(dlg.DBGrid1, Qt::Key_Return);
        QCOMPARE(dlg.result(), int(QDialog::Accepted));
        QCOMPARE(dlg.Retorno, QStringLiteral("6"));      // the code as text
        QCOMPARE(dlg.DescRetorno, QStringLiteral("MADEIREIRA D'OESTE"));
        // The caller reads further columns of the chosen row from the borrowed dataset.
        QCOMPARE(env.dm()->CdsPesqSimplesGeral->fieldByName(QStringLiteral("NOME")).asString(),
                 QStringLiteral("MADEIREIRA D'OESTE"));
    }

    void doubleClickChoosesRow()
    {
        TestEnvironment env(true);
        TFPesqSimplesGeral dlg(env.catalogue());
        dlg.SetaParametros(SimpleLookup::Group);
        dlg.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dlg));
        dlg.EdPesquisa->setText(QStringLiteral("telhas"));
        dlg.BtnPesqClick();
        // visualRect gives viewport coordinates, which is why the clicks go to the viewport and
        // not to the grid itself.
        const QRect cell = dlg.DBGrid1->visualRect(dlg.DBGrid1->model()->index(0, 0));
        // A double click arrives after the press of its first click.
        QTest::mouseClick(dlg.DBGrid1->viewport(), Qt::LeftButton, {}, cell.center());
        QTest::mouseDClick(dlg.DBGrid1->viewport(), Qt::LeftButton, {}, cell.center());
        QCOMPARE(dlg.result(), int(QDialog::Accepted));
        QCOMPARE(dlg.Retorno, QStringLiteral("7"));
        QCOMPARE(dlg.DescRetorno, QStringLiteral("TELHAS"));
    }

    void emptyGridChoosesNothing()
    {
        TestEnvironment env(true);
        TFPesqSimplesGeral dlg(env.catalogue());
        dlg.SetaParametros(SimpleLookup::Group);
        dlg.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dlg));
        // No search has run, so the grid is still empty from the opening query. The double click
        // is called as a method below, as there is no cell to click on.
        QTest::keyClick(dlg.DBGrid1, Qt::Key_Return);
        dlg.DBGrid1DblClick();
        QVERIFY(dlg.isVisible());
        QVERIFY(dlg.Retorno.isEmpty());
        QVERIFY(dlg.DescRetorno.isEmpty());
    }

    void escapeCancelsFromBoxAndGrid_data()
    {
        QTest::addColumn<bool>("fromGrid");
        QTest::newRow("search box") << false;
        QTest::newRow("grid") << true;
    }
    void escapeCancelsFromBoxAndGrid()
    {
        QFETCH(bool, fromGrid);
        TestEnvironment env(true);
        TFPesqSimplesGeral dlg(env.catalogue());
        dlg.SetaParametros(SimpleLookup::Group);
        dlg.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dlg));
        // Fills the grid first, so that Escape is pressed with rows there to choose and must still
        // return nothing.
        dlg.BtnPesqClick();
        // The cast gives both branches of the conditional a common type.
        QWidget *target = fromGrid ? static_cast<QWidget *>(dlg.DBGrid1) : dlg.EdPesquisa;
        QTest::keyClick(target, Qt::Key_Escape);
        // A QDialog's result is Rejected even before it closes, so the visibility check on the
        // next line is what proves that Escape closed it.
        QCOMPARE(dlg.result(), int(QDialog::Rejected));
        QVERIFY(!dlg.isVisible());
        QVERIFY(dlg.Retorno.isEmpty());
    }

    void f3FocusesAndSelectsTheBox()
    {
        TestEnvironment env(true);
        TFPesqSimplesGeral dlg(env.catalogue());
        dlg.SetaParametros(SimpleLookup::Group);
        dlg.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dlg));
        QVERIFY(dlg.EdPesquisa->hasFocus());               // shown: the box has the focus
        dlg.EdPesquisa->setText(QStringLiteral("telhas"));
        // Moves the focus to the grid; without this, F3 would have no focus to bring back.
        dlg.BtnPesqClick();
        QVERIFY(dlg.DBGrid1->hasFocus());
        QTest::keyClick(dlg.DBGrid1, Qt::Key_F3);
        QVERIFY(dlg.EdPesquisa->hasFocus());
        // The old text is selected, so typing replaces it.
        QCOMPARE(dlg.EdPesquisa->selectedText(), QStringLiteral("telhas"));
    }

    void failingSearchKeepsDialogOpen()
    {
        TestEnvironment env(true);
        TFPesqSimplesGeral dlg(env.catalogue());
        // The third argument is the column searched. The opening query does not use it, so this
        // call succeeds and the unknown column fails only at the first search.
        dlg.SetaParametros(QStringLiteral("CODGRUPO, DESCRICAO"), QStringLiteral("DESCRICAO"),
                           QStringLiteral("NOSUCHCOLUMN"), QStringLiteral("CODGRUPO"), QStringLiteral("GRUPO"),
                           QStringLiteral("Grupos"), QStringLiteral("Descrição"), QStringLiteral(" WHERE STATUS='A'"),
                           env.dm()->CdsPesqSimplesGeral);
        dlg.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dlg));
        dlg.BtnPesqClick();
        // A failed search is reported as a message and does not throw. The dataset is left closed
        // and the dialog open.
        QCOMPARE(env.messages.errors.size(), 1);
        QVERIFY(!env.dm()->CdsPesqSimplesGeral->active());
        QVERIFY(dlg.isVisible());
    }

    void failingOpeningQueryRaisesToCaller()
    {
        TestEnvironment env(true);
        TFPesqSimplesGeral dlg(env.catalogue());
        // The unknown table already breaks the opening query. Unlike a failed search, this error
        // leaves SetaParametros as a DataError, so the caller learns of it before any dialog is
        // shown.
        QVERIFY_THROWS_EXCEPTION(
            DataError, dlg.SetaParametros(QStringLiteral("X"), QStringLiteral("X"), QStringLiteral("X"),
                                          QStringLiteral("X"), QStringLiteral("NOSUCHTABLE"), QStringLiteral("t"),
                                          QStringLiteral("c"), QString(), env.dm()->CdsPesqSimplesGeral));
    }
};

// Provides a main that creates the application object the widgets need. The moc output is included
// after it because the Q_OBJECT class is declared in a .cpp file.
QTEST_MAIN(TestPesqSimplesGeral)
#include "tst_pesqsimplesgeral.moc"
