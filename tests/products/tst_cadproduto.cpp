// The product form on a real catalogue and a real integration server: loading, derived values,
// reference, raw material, suppliers, lot ordering, keys, save and cancel.
#include "app/ufuncoescomuns.h"
#include "catalog/udm.h"
#include "lookup/ucadespecie.h"
#include "lookup/upesqespecie.h"
#include "lookup/upesqsimplesgeral.h"
#include "products/fieldbinding.h"
#include "catalog/productformlogic.h"
#include "products/ucadproduto.h"
#include "products/ulocprodutos.h"
#include "testserver.h"
#include "testsupport.h"
#include "whenmodal.h"
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QJsonArray>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTabBar>
#include <QTabWidget>
#include <QTableView>
#include <QTimer>
#include <QtTest>
#include <functional>

namespace {
// Bundles a running integration server with a test environment pointed at it; each test builds its
// own, so rows changed by one test don't reach the next. Member order matters: env's constructor
// takes server.iniLines(), so server must be declared, and so built, before env. Destruction runs
// the other way, and env goes while the server still exists.
struct Fixture
{
    // The token goes in through the data module, which exists only once env is built, so this runs
    // in the body and not in the initialiser list.
    Fixture() : env(true, {QStringLiteral("codempresa=1")}, server.iniLines()) { server.setToken(env.dm()); }
    TDm *dm() const { return env.dm(); }
    TestServer server;
    TestEnvironment env;
};

// Runs one statement on the catalogue through the data module's shared CdsExec, closing it first
// because its command text is about to be replaced. Rows that live on the integration server are
// changed with fx.server.execute instead.
void exec(TDm *dm, const QString &sql)
{
    dm->CdsExec->close();
    dm->CdsExec->setCommandText(sql);
    dm->CdsExec->execute();
}

QVariant storedValue(TDm *dm, const QString &sql)
{
    // A dataset of its own leaves the form's datasets and their cursors alone, and it reads what
    // is stored rather than what is still being edited in the form.
    ClientDataSet ds(QStringLiteral("CdsCheck"));
    ds.setProvider(&dm->DspPesqAuxliar);
    ds.setCommandText(sql);
    ds.open();
    return ds.isEmpty() ? QVariant() : (isTextType(ds.fields()[0].type) ? QVariant(ds.text(0, 0)) : ds.value(0, 0));
}

// Asks the server directly, past the form, so expected values come from the same data by another
// path. Reading a missing row or cell of a QJsonArray gives an undefined value, which ends here as
// 0; callers therefore check that the figure is not 0 before relying on it.
double remoteNumber(const TestServer &server, const QString &sql)
{
    const TestServer::Reply r = server.open(QStringLiteral("DSpPesquisaIntegracao"), sql);
    return r.json.value(QStringLiteral("rows")).toArray().at(0).toArray().at(0).toVariant().toDouble(); // bigint may be text
}

// Runs `act` on the modal dialog of type T as soon as it opens (another modal window, other than the
// product form, is closed).
template <typename T>
WhenModal onModal(std::function<void(T *)> act, bool *seen = nullptr)
{
    // The caller must keep the result in a named local until the call that opens the dialog is
    // over. Left as a temporary, it would be destroyed at the end of its own statement, before any
    // dialog came up.
    return WhenModal::ofOrClose<T, TFCadProduto>(std::move(act), seen);
}

// Selects a calculation type by its id, 1 to 4, through the label the user sees: id 3 reads list
// entry 2, "Dividir". Ids outside that range would index past the list.
void chooseTipoCalc(TFCadProduto &f, int id)
{
    const int i = f.DBLookupComboBox7->findText(QStringList{"Multiplicar", "Somar", "Dividir", "Subtrair"}[id - 1]);
    f.DBLookupComboBox7->setCurrentIndex(i);
    // QComboBox emits activated only for a user's choice, not for setCurrentIndex, so it is
    // emitted by hand for the form to react.
    emit f.DBLookupComboBox7->activated(i);
}

// A number as the user of the running locale writes and reads it ("12.5" is "12,5" in pt_BR).
QString inLocale(QString plain)
{
    plain.replace(QLatin1Char('.'), QLocale().decimalPoint());
    return plain;
}
QString inLocale(const char *plain) { return inLocale(QString::fromLatin1(plain)); }

// Replaces the text by key events sent straight to the box, so the box needs no focus and doesn't
// lose any. Nothing that depends on leaving the box happens yet; the test follows with leave(), a
// Tab, Enter or a save. An empty text just clears the box.
void typeInto(QLineEdit *e, const QString &text)
{
    e->selectAll();
    e->del();
    QTest::keyClicks(e, text);
}

// For tests that depend on real focus: without an active window QApplication::focusWidget() is
// null and Tab has nothing to move. A QVERIFY that fails here returns only from this helper; the
// failure is recorded, but the calling test runs on.
void showActive(QWidget &w)
{
    w.show();
    w.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&w));
}

// Tells the widget it lost the focus without moving the focus, so it also works on a window that
// was shown but never activated. The reason is part of the message: a box left by Tab is treated
// differently from one left because another window came to the front.
void leave(QWidget *w)
{
    QFocusEvent out(QEvent::FocusOut, Qt::TabFocusReason);
    QApplication::sendEvent(w, &out);
}

// A raw material, a board made from it (raw material set) and a board whose raw material was
// removed while its consumption and calculation type stayed, as years of use leave them; the
// second company has a group named like the first company's.
void addFixture(TDm *dm)
{
    // 901 is stored at 55.5 although its raw material gives 40 x 1.25 = 50, so a price worked out
    // when it shouldn't be is noticed at once. 902 has a consumption and a type but no
    // CODPRODMATERIAPRIMA. Group 40 carries TB02, so a reference built from the wrong company's
    // group would not start with TB01.
    const char *const rows[] = {
        "INSERT INTO PRODUTOS (CODPRODUTO, CODMOEDA, CODFABRICANTE, CODUNIDADE, CODGRUPO, DESCRICAO, CODBARRAS, PRECOVENDA, "
        "TIPO, STATUS, REFERENCIA, LIXEIRA, CODEMPRESA, ESPECIE) VALUES "
        "(900, 1, 2, 1, 8, 'PRANCHA BRUTA IPÊ 5X30', '7890009000004', 40, 'MAP', 'A', 'MB01IPE00900', 'N', 1, 'IPE')",
        "INSERT INTO PRODUTOS (CODPRODUTO, CODMOEDA, CODFABRICANTE, CODUNIDADE, CODGRUPO, DESCRICAO, PRECOVENDA, TIPO, "
        "STATUS, REFERENCIA, LIXEIRA, CODEMPRESA, ESPECIE, CODPRODMATERIAPRIMA, CONSUMOMATPRIMA, TIPOCALCCONSUMO) VALUES "
        "(901, 1, 2, 1, 4, 'TÁBUA DE IPÊ 2,5X30', 55.5, 'PRD', 'A', 'TB01IPE00901', 'N', 1, 'IPE', 900, 1.25, '1')",
        "INSERT INTO PRODUTOS (CODPRODUTO, CODMOEDA, CODFABRICANTE, CODUNIDADE, CODGRUPO, DESCRICAO, PRECOVENDA, TIPO, "
        "STATUS, REFERENCIA, LIXEIRA, CODEMPRESA, ESPECIE, CONSUMOMATPRIMA, TIPOCALCCONSUMO) VALUES "
        "(902, 1, 2, 1, 4, 'TÁBUA DE IPÊ 2,5X15', 31.9, 'PRD', 'A', 'TB01IPE00902', 'N', 1, 'IPE', 2.5, '1')",
        "INSERT INTO GRUPO (CODGRUPO, DESCRICAO, CODEMPRESA, STATUS, LIXEIRA, REFGRUPO) VALUES "
        "(40, 'TABUAS', 2, 'A', 'N', 'TB02')",
    };
    // The statements hold accented letters such as "IPÊ", so they must be decoded as UTF-8.
    for (const char *sql : rows)
        exec(dm, QString::fromUtf8(sql));
}

// Reads the price held in the form's dataset, saved or not. Narrowing to float lets it be compared
// with literals such as 31.9f, which has no exact binary form and could differ from a double in
// the last digits.
float salePrice(TDm *dm)
{
    return float(dm->CdsCadProduto->fieldByName("PRECOVENDA").asFloat());
}

// Picks product 900 in the raw-material locator the form opens.
void chooseRawMaterial900(TFCadProduto &f)
{
    // The answer has to be in place before the click, since the click doesn't return until the
    // locator closes. Inside, the search by barcode comes first so that the double click has the
    // row of 900 to take.
    const WhenModal pick = onModal<TFLocProdutos>([](TFLocProdutos *l) {
        l->EdPesquisa->setText(QStringLiteral("7890009000004"));
        l->Pesquisa();
        l->DBGrid1DblClick();
    });
    f.SpeedButton4Click();
}
}

// Every test follows one pattern: build a Fixture, change stored rows if needed, create the form,
// set _CodProduto (0 for a new product), show it, act, then compare. Results are looked for in
// three places: the controls, the data module's datasets, and the stored rows through storedValue.
// env.messages collects questions, notices and errors, and supplies the answers to questions.
class TestCadProduto : public QObject
{
    Q_OBJECT
private slots:
    // Window sizes and places are kept in a settings file of the tests' own, not the user's.
    void initTestCase() { QStandardPaths::setTestModeEnabled(true); }
    // Each test starts in the locale the test runs under (pt_BR, C or none); a test that needs another
    // sets it.
    void init() { QLocale::setDefault(QLocale::system()); }

    void newProductStartsEmptyAndActive()
    {
        Fixture fx;
        TFCadProduto f(fx.env.catalogue());
        // Set before show(), because the product is loaded on showing: 0 puts the dataset in
        // Insert, an existing code in Edit.
        f._CodProduto = 0;
        f.show();
        QVERIFY2(fx.env.messages.errors.isEmpty(), qPrintable(fx.env.messages.errors.join('\n')));
        ClientDataSet *p = fx.dm()->CdsCadProduto;
        QCOMPARE(p->state(), ClientDataSet::State::Insert);
        QCOMPARE(p->fieldByName("TIPO").asString(), QStringLiteral("PRD"));
        QCOMPARE(f.DBComboBox1->currentText(), QStringLiteral("PRD"));
        QCOMPARE(p->fieldByName("CODPRODUTO").asInteger(), 0);
        QCOMPARE(f.DBEdit19->text(), QStringLiteral("0"));
        QVERIFY(f.DBCheckBox1->isChecked()); // "Ativo"
        QCOMPARE(p->fieldByName("STATUS").asString(), QStringLiteral("A"));
        QVERIFY(!f.DBCheckBox3->isChecked());
        QCOMPARE(p->fieldByName("PRODUCAOESTOQUE").asString(), QStringLiteral("N"));
        QVERIFY(f.EdDescMatPrima->text().isEmpty());
        QCOMPARE(f.ValorMatPrima(), 0.0);
        // The detail datasets must be open yet empty for a new product; closed ones would also
        // show no rows, so active() is checked apart from the count.
        for (ClientDataSet *ds : {fx.dm()->CdsFornProd, fx.dm()->CdsLote, fx.dm()->CdsTabPreco, fx.dm()->CdsEstoqueVerko, fx.dm()->CdsItensComposicao}) {
            QVERIFY2(ds->active(), qPrintable(ds->name()));
            QCOMPARE(ds->recordCount(), 0);
        }
        QCOMPARE(f.PageControl1->currentWidget(), f.TabFiscal);
        // Both labels stand for zero but use different formats, seen in the next test:
        // "###,##0.###" drops unused decimals and gives "0", while "###,##0.000" keeps three
        // places.
        QCOMPARE(f.LbTotalEstoque->text(), QStringLiteral("0"));
        QCOMPARE(f.LbSaldo->text(), inLocale("0.000"));
        QCOMPARE(f.DBLookupComboBox7->count(), 5); // "no value" and the four types
    }

    void existingProductFillsEveryTab()
    {
        Fixture fx;
        TFCadProduto f(fx.env.catalogue());
        f._CodProduto = 20;
        f.show();
        QVERIFY2(fx.env.messages.errors.isEmpty(), qPrintable(fx.env.messages.errors.join('\n')));
        ClientDataSet *p = fx.dm()->CdsCadProduto;
        QCOMPARE(p->state(), ClientDataSet::State::Edit);
        QCOMPARE(f.EdDescricao->text(), p->fieldByName("DESCRICAO").asString());
        QVERIFY(!f.EdDescricao->text().isEmpty());
        QCOMPARE(f.DBEdit2->text(), QStringLiteral("MD00020"));
        // Greater than 0 rules out both -1, nothing selected, and the first entry of the list.
        QVERIFY(f.DBLookupComboBox1->currentIndex() > 0);
        QCOMPARE(fx.dm()->CdsGrupos->fieldByName("CODGRUPO").asInteger(), p->fieldByName("CODGRUPO").asInteger());
        QVERIFY(f.DBLookupComboBox2->currentIndex() > 0);
        QVERIFY(f.DBLookupComboBox3->currentIndex() > 0);
        QCOMPARE(fx.dm()->CdsFornProd->recordCount(), 1);
        QCOMPARE(fx.dm()->CdsTabPreco->recordCount(), 3);
        QCOMPARE(fx.dm()->CdsEstoqueVerko->recordCount(), 5);
        // Compositions are tied to a product by its reference, not its code: IDTOTUS is matched
        // with MD00020, trimmed in case it is padded with blanks.
        const double items = remoteNumber(fx.server, "SELECT COUNT(*) FROM COMPOSICAO C JOIN ITENSCOMPOSICAO I ON "
                                                     "I.CODCOMPOSICAO=C.CODCOMPOSICAO WHERE TRIM(C.IDTOTUS)='MD00020'");
        // remoteNumber gives 0 when it finds nothing, and an empty grid would then agree with it;
        // this makes the comparisons below mean something.
        QVERIFY(items > 0);
        QCOMPARE(fx.dm()->CdsItensComposicao->recordCount(), int(items));
        QVERIFY(fx.dm()->CdsLote->recordCount() > 0);
        QCOMPARE(f.DBGrid3->model()->rowCount(), int(items));
        QCOMPARE(f.DBGrid4->model()->rowCount(), 1);
        QCOMPARE(f.DBGrid5->model()->rowCount(), 3);
        QCOMPARE(f.DBGrid2->model()->headerData(0, Qt::Horizontal).toString(), QStringLiteral("Tipo"));
        const double saldo = remoteNumber(fx.server, "SELECT SUM(SALDO) FROM ESTOQUE WHERE CODPRODUTO=20");
        QCOMPARE(f.LbSaldo->text(), FormatFloat(QStringLiteral("###,##0.000"), saldo));
        // Movements of type SAIDA count negative and the others positive: 10 in and 4 out would
        // give 6. This is the stock total, a different figure from the sum of SALDO above.
        const double estoque = remoteNumber(
            fx.server, "SELECT SUM(IIF(TIPOMOV='SAIDA', -QTD, QTD)) FROM ESTOQUE WHERE CODPRODUTO=20");
        // A total of 0 would look the same as the label of a product without stock.
        QVERIFY(estoque != 0);
        QCOMPARE(f.LbTotalEstoque->text(), FormatFloat(QStringLiteral("###,##0.###"), estoque));

        // "Fiscal" is the tab every showing starts on.
        f.PageControl1->setCurrentIndex(2);
        f.hide();
        f.show();
        QCOMPARE(f.PageControl1->currentWidget(), f.TabFiscal);
    }

    // Adds up three lots, one with a NULL balance, and expects 1.5 + 2.25 = 3.75 written with a
    // decimal comma and three places.
    void lotBalanceIgnoresNullsInTheMachinesFormat()
    {
        Fixture fx;
        // The product's existing lots go first, so the sum comes from the three rows below alone.
        // The status is checked because a refused statement would otherwise only show later as a
        // wrong sum.
        QCOMPARE(fx.server.execute("DspExecIntegracao", "DELETE FROM ESTOQUE WHERE CODPRODUTO=306").status, 200);
        for (const char *row : {"(9001, 306, 'L1', 1.5)", "(9002, 306, 'L2', NULL)", "(9003, 306, 'L3', 2.25)"})
            QCOMPARE(fx.server.execute("DspExecIntegracao",
                                       QStringLiteral("INSERT INTO ESTOQUE (IDESTOQUE, CODPRODUTO, LOTE, SALDO) VALUES %1")
                                           .arg(QLatin1String(row))).status, 200);
        // The locale must be in place before the form is built and shown, as the label's text is
        // made while loading. It is put back straight after show(), and the text already written
        // stays as it is.
        QLocale::setDefault(QLocale(QLocale::Portuguese, QLocale::Brazil));
        TFCadProduto f(fx.env.catalogue());
        f._CodProduto = 306;
        f.show();
        QLocale::setDefault(QLocale::system());
        QVERIFY2(fx.env.messages.errors.isEmpty(), qPrintable(fx.env.messages.errors.join('\n')));
        QCOMPARE(f.LbSaldo->text(), QStringLiteral("3,750"));
    }

    void salePriceFromRawMaterial_data()
    {
        // The raw material costs 10 and product 14 starts at 26.31. Multiplicar gives 10 x 2.5 =
        // 25, Dividir gives 10 / 2.5 = 4. Somar, Subtrair and an empty consumption leave 26.31
        // alone. The enter column chooses between the two ways of finishing the entry, Enter and
        // leaving the box.
        QTest::addColumn<int>("tipo");
        QTest::addColumn<QString>("consumo");
        QTest::addColumn<bool>("enter");
        QTest::addColumn<double>("preco");
        QTest::newRow("multiplicar, leaving") << 1 << "2.5" << false << 25.0;
        QTest::newRow("multiplicar, enter") << 1 << "2.5" << true << 25.0;
        QTest::newRow("dividir") << 3 << "2.5" << false << 4.0;
        QTest::newRow("somar") << 2 << "2.5" << false << 26.31;
        QTest::newRow("subtrair") << 4 << "2.5" << true << 26.31;
        QTest::newRow("no consumption") << 1 << "" << false << 26.31;
        // Consumptions no float holds exactly: the price comes from the decimal as typed, rounded once.
        QTest::newRow("multiplicar 0.045") << 1 << "0.045" << false << 0.45;
        QTest::newRow("dividir 1.3") << 3 << "1.3" << true << 10.0 / 1.3;
    }
    // Runs each row on a fresh catalogue in which product 14 is made from product 2 at a round
    // price. The type is chosen before the consumption is typed, so finishing the entry finds both
    // in place.
    void salePriceFromRawMaterial()
    {
        QFETCH(int, tipo);
        QFETCH(QString, consumo);
        QFETCH(bool, enter);
        QFETCH(double, preco);
        Fixture fx;
        exec(fx.dm(), "UPDATE PRODUTOS SET PRECOVENDA=10 WHERE CODPRODUTO=2");
        exec(fx.dm(), "UPDATE PRODUTOS SET CODPRODMATERIAPRIMA=2 WHERE CODPRODUTO=14"); // price 26.31
        TFCadProduto f(fx.env.catalogue());
        f._CodProduto = 14;
        f.show();
        QCOMPARE(f.ValorMatPrima(), 10.0);
        QCOMPARE(f.EdValorMatPrima->text(), inLocale("10.00"));
        chooseTipoCalc(f, tipo);
        typeInto(f.DBEdit21, inLocale(consumo));
        if (enter)
            QTest::keyClick(f.DBEdit21, Qt::Key_Return);
        else
            leave(f.DBEdit21);
        // Both sides are narrowed to float, since 10 / 1.3 has no exact form and the field may
        // hold fewer digits than a double. The box is compared separately, as text made by the
        // form's own formatter.
        QCOMPARE(float(fx.dm()->CdsCadProduto->fieldByName("PRECOVENDA").asFloat()), float(preco));
        QCOMPARE(f.DBEdit3->text(), FieldBinding::realText(preco));
        QVERIFY(fx.env.messages.errors.isEmpty());
    }

    // Type 3, "Dividir", with a consumption of 0 would divide by zero. The form must say so and
    // leave the price of 26.31 as it was.
    void divisionByZeroKeepsThePrice()
    {
        Fixture fx;
        TFCadProduto f(fx.env.catalogue());
        f._CodProduto = 14;
        f.show();
        chooseTipoCalc(f, 3);
        typeInto(f.DBEdit21, QStringLiteral("0"));
        leave(f.DBEdit21);
        // Comparing the whole list also proves that the notice came up exactly once.
        QCOMPARE(fx.env.messages.infos, QStringList{ProductFormLogic::ZeroConsumptionMessage});
        QCOMPARE(float(fx.dm()->CdsCadProduto->fieldByName("PRECOVENDA").asFloat()), 26.31f);
    }

    // A raw material whose PRECOVENDA is NULL must load without an error and count as 0.
    void rawMaterialWithoutPriceIsWorthZero()
    {
        Fixture fx;
        exec(fx.dm(), "UPDATE PRODUTOS SET PRECOVENDA=NULL WHERE CODPRODUTO=1");
        TFCadProduto f(fx.env.catalogue());
        f._CodProduto = 14; // raw material 1
        f.show();
        QVERIFY2(fx.env.messages.errors.isEmpty(), qPrintable(fx.env.messages.errors.join('\n')));
        // The description shows that the raw material was found, so the 0 below comes from its
        // NULL price and not from a missing row.
        QCOMPARE(f.EdDescMatPrima->text(), QStringLiteral("PRANCHA BRUTA IPÊ"));
        QCOMPARE(f.ValorMatPrima(), 0.0);
        QCOMPARE(fx.dm()->CdsCadProduto->state(), ClientDataSet::State::Edit);
    }

    // The reference is joined from the group's REFGRUPO, the species, the model and the code
    // padded to five digits: TB + IPE + X1 + 00037 gives TBIPEX100037. An existing reference is
    // replaced only after a Yes, and a product without a code gets none.
    void referenceGeneration()
    {
        Fixture fx;
        exec(fx.dm(), "UPDATE GRUPO SET REFGRUPO='TB' WHERE CODGRUPO=4");
        exec(fx.dm(), "UPDATE PRODUTOS SET CODGRUPO=4, ESPECIE='IPE', MODELO='X1' WHERE CODPRODUTO=37");
        {
            // The braces destroy this form before the next one is created, as both work on the
            // same datasets of the data module.
            TFCadProduto f(fx.env.catalogue());
            f._CodProduto = 37;
            f.show();
            fx.env.messages.answers = {false};
            f.BitBtn1Click();
            QCOMPARE(fx.env.messages.questions, QStringList{"Limpar referencia Atual"});
            QCOMPARE(f.DBEdit2->text(), QStringLiteral("MD00037")); // answer No
            fx.env.messages.answers = {true};
            f.BitBtn1Click();
            QCOMPARE(fx.dm()->CdsCadProduto->fieldByName("REFERENCIA").asString(), QStringLiteral("TBIPEX100037"));
            QCOMPARE(f.DBEdit2->text(), QStringLiteral("TBIPEX100037"));
            QCOMPARE(storedValue(fx.dm(), "SELECT REFERENCIA FROM PRODUTOS WHERE CODPRODUTO=37").toString(),
                     QStringLiteral("MD00037")); // kept in the form until saved
        }
        // The message lists keep growing, so they are emptied before the second form's messages
        // are compared as a whole.
        fx.env.messages.clear();
        TFCadProduto f(fx.env.catalogue());
        f._CodProduto = 0;
        f.show();
        f.DBEdit18->setFocus();
        QTest::keyClicks(f.DBEdit18, QStringLiteral("x1"));
        QCOMPARE(fx.dm()->CdsCadProduto->fieldByName("MODELO").asString(), QStringLiteral("X1")); // capitals
        // The code is part of the reference and a new product has none yet, so the form asks for a
        // save first and leaves REFERENCIA null.
        f.BitBtn1Click();
        QCOMPARE(fx.env.messages.infos, QStringList{"Para gerar sequencia é preciso salvar o produto antes"});
        QVERIFY(fx.dm()->CdsCadProduto->fieldByName("REFERENCIA").isNull());
    }

    // Product 20's reference has a composition on the server, and the form must then refuse a raw
    // material with a notice instead of opening the locator.
    void rawMaterialRefusedWhenAComposition()
    {
        Fixture fx;
        TFCadProduto f(fx.env.catalogue());
        f._CodProduto = 20; // MD00020 has a composition
        f.show();
        bool opened = false;
        {
            // An answer is installed although no dialog is expected: should one open, it is
            // rejected and noted, where an unanswered modal dialog would hold up the test run.
            const WhenModal answer = onModal<TFLocProdutos>([](TFLocProdutos *l) { l->reject(); }, &opened);
            f.SpeedButton4Click();
            // Lets the event loop run for a moment, so a dialog opened with a delay is caught too.
            QTest::qWait(20);
        }
        QVERIFY(!opened);
        QCOMPARE(fx.env.messages.infos, QStringList{"Produto acabadom já contem composicao base"});
    }

    void chooseAndClearRawMaterial()
    {
        Fixture fx;
        TFCadProduto f(fx.env.catalogue());
        f._CodProduto = 37;
        f.show();
        // Declared outside the block because the dialog's answer writes to it by reference and it
        // is read after the answer is gone.
        QString condicao;
        {
            const WhenModal pick = onModal<TFLocProdutos>([&condicao](TFLocProdutos *l) {
                condicao = l->Condicao;
                l->EdPesquisa->setText(QStringLiteral("7890001000013")); // product 14's barcode
                l->Pesquisa();
                l->DBGrid1DblClick();
            });
            f.SpeedButton4Click();
        }
        // The locator gets an extra condition that leaves out the product being edited, so it
        // can't be chosen as its own raw material.
        QCOMPARE(condicao, QStringLiteral(" AND P.CODPRODUTO<>37"));
        QCOMPARE(fx.dm()->CdsCadProduto->fieldByName("CODPRODMATERIAPRIMA").asInteger(), 14);
        QCOMPARE(f.EdDescMatPrima->text(), QStringLiteral("TABUA IPÊ 2,5X20 2,00M"));
        QCOMPARE(f.ValorMatPrima(), 26.31);
        // Clearing must empty the stored code, the description and the value together; a value
        // left behind would still feed the price.
        f.SpeedButton5Click();
        QVERIFY(fx.dm()->CdsCadProduto->fieldByName("CODPRODMATERIAPRIMA").isNull());
        QVERIFY(f.EdDescMatPrima->text().isEmpty());
        QCOMPARE(f.ValorMatPrima(), 0.0);
    }

    // What the form shows after "Excluir Materia Prima" is what the save stores: no consumption, no type.
    void clearedRawMaterialShowsWhatIsSaved()
    {
        Fixture fx;
        addFixture(fx.dm());
        TFCadProduto f(fx.env.catalogue());
        f._CodProduto = 901; // raw material 900, consumption 1,25, "Multiplicar"
        showActive(f);
        QCOMPARE(f.DBLookupComboBox7->currentText(), QStringLiteral("Multiplicar"));
        QCOMPARE(f.DBEdit21->text(), FieldBinding::realText(1.25));
        f.SpeedButton5Click();
        QVERIFY(f.EdDescMatPrima->text().isEmpty());
        QCOMPARE(f.DBEdit21->text(), QString());
        QCOMPARE(f.DBLookupComboBox7->currentText(), QString());
        f.BtnSalvarClick();
        QVERIFY2(fx.env.messages.errors.isEmpty(), qPrintable(fx.env.messages.errors.join('\n')));
        // The NULLs are tested inside the statement, because read through storedValue and toInt()
        // a NULL would pass for 0.
        QCOMPARE(storedValue(fx.dm(), "SELECT COUNT(*) FROM PRODUTOS WHERE CODPRODUTO=901 AND CODPRODMATERIAPRIMA IS NULL AND "
                             "CONSUMOMATPRIMA IS NULL AND TIPOCALCCONSUMO IS NULL").toInt(),
                 1);
        // Opened again, it shows the same.
        TFCadProduto again(fx.env.catalogue());
        again._CodProduto = 901;
        showActive(again);
        QCOMPARE(again.DBEdit21->text(), QString());
        QCOMPARE(again.DBLookupComboBox7->currentText(), QString());
    }

    // Adds a supplier found by part of its name, tries to add the same one again, and saves with
    // F6. The second attempt must neither add a row nor use up a number of the generator.
    void addSupplierThroughTheLookup()
    {
        Fixture fx;
        TFCadProduto f(fx.env.catalogue());
        f._CodProduto = 20;
        showActive(f);
        const int before = fx.dm()->CdsFornProd->recordCount();
        // Used for both attempts. The text is in small letters and the expected name holds an
        // apostrophe, so the lookup and the adding have to cope with both.
        auto pick = [](TFPesqSimplesGeral *d) {
            d->EdPesquisa->setText(QStringLiteral("oeste"));
            d->BtnPesqClick();
            d->DBGrid1DblClick();
        };
        {
            const WhenModal answer = onModal<TFPesqSimplesGeral>(pick);
            f.Adicionar1Click();
        }
        QCOMPARE(fx.dm()->CdsFornProd->recordCount(), before + 1);
        QCOMPARE(fx.dm()->CdsFornProd->fieldByName("NOME").asString(), QStringLiteral("MADEIREIRA D'OESTE"));
        QCOMPARE(fx.dm()->CdsFornProd->fieldByName("NOVO").asString(), QStringLiteral("S"));
        // GEN_ID with a step of 0 reads the Firebird generator without moving it, so looking
        // doesn't change what is checked. It stands at 56 after the first supplier and must still
        // stand there after the refused duplicate.
        QCOMPARE(storedValue(fx.dm(), "SELECT GEN_ID(GEN_FORNECEDORPROD, 0) FROM RDB$DATABASE").toInt(), 56);
        {
            const WhenModal answer = onModal<TFPesqSimplesGeral>(pick);
            f.Adicionar1Click(); // already listed
        }
        QCOMPARE(fx.dm()->CdsFornProd->recordCount(), before + 1);
        QCOMPARE(storedValue(fx.dm(), "SELECT GEN_ID(GEN_FORNECEDORPROD, 0) FROM RDB$DATABASE").toInt(), 56);
        QVERIFY(fx.env.messages.errors.isEmpty());
        // F6 stores the new supplier with the product and closes the window.
        f.activateWindow();
        // After the modal lookups the form has to be the active window again before a key is sent
        // to it.
        QVERIFY(QTest::qWaitForWindowActive(&f));
        QTest::keyClick(&f, Qt::Key_F6);
        QVERIFY2(!f.isVisible(), qPrintable(fx.env.messages.errors.join('\n') + fx.env.messages.infos.join('\n')));
        QCOMPARE(storedValue(fx.dm(), "SELECT COUNT(*) FROM FORNECEDORPROD WHERE CODPRODUTO=20 AND CODFORNECEDOR=6").toInt(), 1);
    }

    // A save writes the product and its suppliers as one piece: when a supplier row is refused,
    // the product must not be stored either. The window stays open with its data, and a second
    // save from it must succeed.
    void refusedSaveShowsTheErrorAndStaysEditable()
    {
        Fixture fx;
        TFCadProduto f(fx.env.catalogue());
        f._CodProduto = 0;
        f.show();
        typeInto(f.EdDescricao, QStringLiteral("TESTEIRA CEDRINHO"));
        // These three choices are what a new product needs before the save gets past the form's
        // own checks; without them it would stop at a notice and not reach the database.
        for (QComboBox *c : {f.DBLookupComboBox2, f.DBLookupComboBox1, f.DBLookupComboBox3}) {
            c->setCurrentIndex(1);
            emit c->activated(1);
        }
        // A supplier row whose key is taken: the database refuses the save part-way.
        ClientDataSet *forn = fx.dm()->CdsFornProd;
        forn->append();
        forn->fieldByName("NOVO").setValue("S");
        forn->fieldByName("CODFORNPROD").setValue(1);
        forn->fieldByName("CODFORNECEDOR").setValue(2);
        forn->post();
        f.BtnSalvarClick();
        // One error, the window still open, _CodProduto still 0 and no stored row: together they
        // show that nothing of the failed save was kept.
        QCOMPARE(fx.env.messages.errors.size(), 1);
        QVERIFY(f.isVisible());
        QCOMPARE(f._CodProduto, 0); // still new
        QCOMPARE(storedValue(fx.dm(), "SELECT COUNT(*) FROM PRODUTOS WHERE DESCRICAO='TESTEIRA CEDRINHO'").toInt(), 0);
        // The user corrects what was refused and saves again from the same window.
        typeInto(f.EdDescricao, QStringLiteral("TESTEIRA CEDRINHO 2,5X10"));
        QCOMPARE(fx.dm()->CdsCadProduto->fieldByName("DESCRICAO").asString(), QStringLiteral("TESTEIRA CEDRINHO 2,5X10"));
        // The row refused by the database is still in the dataset, so it is edited in place and
        // given a free key instead of being added again.
        forn->first();
        forn->edit();
        forn->fieldByName("CODFORNPROD").setValue(900);
        forn->post();
        f.BtnSalvarClick();
        // Still 1, the error of the first attempt: the second save added none.
        QCOMPARE(fx.env.messages.errors.size(), 1);
        QVERIFY(!f.isVisible());
        QCOMPARE(storedValue(fx.dm(), "SELECT COUNT(*) FROM PRODUTOS WHERE DESCRICAO='TESTEIRA CEDRINHO 2,5X10'").toInt(), 1);
        // The supplier row was entered before the product had a code, so the save has to fill in
        // the new one, which it also leaves in _CodProduto.
        QCOMPARE(storedValue(fx.dm(), "SELECT CODPRODUTO FROM FORNECEDORPROD WHERE CODFORNPROD=900").toInt(), f._CodProduto);
    }

    // Links the species ITAÚBA from within the form and expects it in the combo box at once,
    // without opening the form again.
    void speciesLinkedFromTheFormIsOfferedAtOnce()
    {
        Fixture fx;
        TFCadProduto f(fx.env.catalogue());
        f._CodProduto = 14;
        f.show();
        // Checked first, or finding the species later would prove nothing.
        QCOMPARE(f.DBLookupComboBox6->findText(QStringLiteral("ITAÚBA")), -1);
        {
            // The species search, and in it the editor its double click opens: the editor's answer looks
            // while the search runs.
            const WhenModal link = WhenModal::of<TFPesqEspecie>([](TFPesqEspecie *search) {
                QVERIFY(search);
                search->EdPesquisa->setText(QStringLiteral("ITA"));
                // Installed inside the search's answer, just before the double click that opens
                // the editor. That call lasts until the editor closes, so this local lives as long
                // as it is needed.
                const WhenModal edit = WhenModal::of<TFCadEspecie>([search](TFCadEspecie *editor) {
                    QVERIFY(editor);
                    editor->EdRef->setText(QStringLiteral("ITA"));
                    editor->Button1->click();
                    // Queued rather than called, so that the editor's answer returns before the
                    // search is told to go on. With search as the context object, the call is
                    // dropped if the search is destroyed first.
                    QTimer::singleShot(0, search, [search] { search->Button1->click(); });
                });
                search->DBGrid1DblClick();
            });
            f.SpeedButton3Click();
        }
        QVERIFY2(fx.env.messages.errors.isEmpty(), qPrintable(fx.env.messages.errors.join('\n')));
        const int i = f.DBLookupComboBox6->findText(QStringLiteral("ITAÚBA"));
        QVERIFY(i > 0);
        QCOMPARE(f.DBLookupComboBox6->currentText(), QStringLiteral("IPÊ")); // the product's own choice stays
        f.DBLookupComboBox6->setCurrentIndex(i);
        emit f.DBLookupComboBox6->activated(i);
        QCOMPARE(fx.dm()->CdsCadProduto->fieldByName("ESPECIE").asString(), QStringLiteral("ITA"));
        // Ctrl+Del empties the species.
        QTest::keyClick(f.DBLookupComboBox6, Qt::Key_Delete, Qt::ControlModifier);
        QVERIFY(fx.dm()->CdsCadProduto->fieldByName("ESPECIE").isNull());
        QCOMPARE(f.DBLookupComboBox6->currentText(), QString());
    }

    // Sorting the lots by a column title must last beyond the form: a second form on the same data
    // module opens with the same order.
    void lotOrderingIsKeptForLaterOpenings()
    {
        Fixture fx;
        {
            TFCadProduto f(fx.env.catalogue());
            f._CodProduto = 14;
            f.show();
            QVERIFY(fx.dm()->CdsLote->recordCount() >= 2);
            f.DBGrid1TitleClick(5); // SALDO
            QVERIFY2(fx.env.messages.errors.isEmpty(), qPrintable(fx.env.messages.errors.join('\n')));
            QVERIFY(fx.dm()->CdsLote->commandText().endsWith(QStringLiteral("ORDER BY SALDO")));
        }
        TFCadProduto again(fx.env.catalogue());
        again._CodProduto = 14;
        again.show();
        ClientDataSet *lote = fx.dm()->CdsLote;
        const int c = lote->fieldIndex(QStringLiteral("SALDO"));
        QVERIFY(lote->recordCount() >= 2);
        // Compares each row with the one before it, so equal balances pass. With fewer than two
        // rows the loop would check nothing, hence the count above.
        for (int r = 1; r < lote->recordCount(); ++r)
            QVERIFY(lote->real(r - 1, c) <= lote->real(r, c));
        QVERIFY(fx.dm()->CdsLote->commandText().endsWith(QStringLiteral("ORDER BY SALDO")));
    }

    // Without a raw material the consumption gives no price; choosing one gives it at once.
    void priceOnlyFromAChosenRawMaterial_data()
    {
        // Two ways to be without a raw material: 901 loses its own during the test, 902 is stored
        // without one. Each must keep its price, 55.5 and 31.9, whatever consumption is typed.
        QTest::addColumn<int>("code");
        QTest::addColumn<bool>("clear");
        QTest::addColumn<float>("kept");
        QTest::newRow("raw material cleared") << 901 << true << 55.5f;
        QTest::newRow("never chosen") << 902 << false << 31.9f;
    }
    void priceOnlyFromAChosenRawMaterial()
    {
        QFETCH(int, code);
        QFETCH(bool, clear);
        QFETCH(float, kept);
        Fixture fx;
        addFixture(fx.dm());
        TFCadProduto f(fx.env.catalogue());
        f._CodProduto = code;
        showActive(f);
        if (clear) {
            // Clearing the raw material empties the calculation type as well, so "Multiplicar" is
            // chosen again. Both rows then go on from the same state: a type but no raw material.
            f.SpeedButton5Click();
            chooseTipoCalc(f, 1);
        }
        QCOMPARE(f.DBLookupComboBox7->currentText(), QStringLiteral("Multiplicar"));
        f.DBEdit21->setFocus();
        typeInto(f.DBEdit21, QStringLiteral("2"));
        // A real Tab is used here, so the box must hold the focus first; the check below proves
        // that it was left.
        QTest::keyClick(f.DBEdit21, Qt::Key_Tab);
        QVERIFY(!f.DBEdit21->hasFocus());
        QCOMPARE(salePrice(fx.dm()), kept);
        // Enter is the other way to finish the entry. The key is sent to the box directly,
        // although the focus has already moved on.
        QTest::keyClick(f.DBEdit21, Qt::Key_Return);
        QCOMPARE(salePrice(fx.dm()), kept);
        chooseRawMaterial900(f);
        QCOMPARE(fx.dm()->CdsCadProduto->fieldByName("CODPRODMATERIAPRIMA").asInteger(), 900);
        QCOMPARE(salePrice(fx.dm()), 80.0f); // 40 x 2
        QCOMPARE(f.DBEdit3->text(), FieldBinding::realText(80));
        QVERIFY2(fx.env.messages.errors.isEmpty() && fx.env.messages.infos.isEmpty(),
                 qPrintable(fx.env.messages.errors.join('\n') + fx.env.messages.infos.join('\n')));
    }

    // Leaving the box for another window is not leaving it for another control.
    void priceNotWorkedOutWhenSwitchingWindows()
    {
        Fixture fx;
        addFixture(fx.dm());
        TFCadProduto f(fx.env.catalogue());
        f._CodProduto = 901; // 40 x 1.25 kept as 55.5
        showActive(f);
        f.DBEdit21->setFocus();
        typeInto(f.DBEdit21, QStringLiteral("2"));
        // A second top-level window. Activating it takes the focus from the box with the reason of
        // a window change, not of a move between controls.
        QWidget other;
        other.resize(200, 100);
        showActive(other);
        QVERIFY(!f.isActiveWindow());
        // The box already holds 2, which would give 40 x 2 = 80, but the price must wait until the
        // user moves on within the form.
        QCOMPARE(salePrice(fx.dm()), 55.5f);
        showActive(f);
        QVERIFY(f.DBEdit21->hasFocus());
        // Moving to another control of the same form finishes the entry, and only now does 55.5
        // become 80.
        f.BtnSalvar->setFocus(Qt::MouseFocusReason); // the user clicks elsewhere in the form
        QCOMPARE(salePrice(fx.dm()), 80.0f);
    }

    // F6 in the consumption box saves the price that consumption gives; modifiers do not matter.
    void keysActWithModifiersAndSaveTheWorkedOutPrice_data()
    {
        // Keys and modifiers travel as int and are cast back in the test. F6 saves and F7 cancels,
        // and the saved column tells which result to expect.
        QTest::addColumn<int>("key");
        QTest::addColumn<int>("modifiers");
        QTest::addColumn<bool>("saved");
        QTest::newRow("F6") << int(Qt::Key_F6) << int(Qt::NoModifier) << true;
        QTest::newRow("Shift+F6") << int(Qt::Key_F6) << int(Qt::ShiftModifier) << true;
        QTest::newRow("Ctrl+F6") << int(Qt::Key_F6) << int(Qt::ControlModifier) << true;
        QTest::newRow("Ctrl+Shift+F6") << int(Qt::Key_F6) << int(Qt::ControlModifier | Qt::ShiftModifier) << true;
        QTest::newRow("Shift+F7") << int(Qt::Key_F7) << int(Qt::ShiftModifier) << false;
        QTest::newRow("Ctrl+F7") << int(Qt::Key_F7) << int(Qt::ControlModifier) << false;
    }
    void keysActWithModifiersAndSaveTheWorkedOutPrice()
    {
        QFETCH(int, key);
        QFETCH(int, modifiers);
        QFETCH(bool, saved);
        Fixture fx;
        addFixture(fx.dm());
        TFCadProduto f(fx.env.catalogue());
        f._CodProduto = 901;
        showActive(f);
        f.DBEdit21->setFocus();
        typeInto(f.DBEdit21, QStringLiteral("3"));
        // The key goes to the box while it has the focus, so the entry was never finished by
        // leaving it. The save itself must work out the price first, or 3 would be stored beside
        // the old 55.5.
        QTest::keyClick(f.DBEdit21, Qt::Key(key), Qt::KeyboardModifiers(modifiers));
        QVERIFY2(!f.isVisible(), qPrintable(fx.env.messages.errors.join('\n') + fx.env.messages.infos.join('\n')));
        // Saved, the price is 40 x 3 = 120 and the consumption 3. Cancelled, both keep their
        // stored values, 55.5 and 1.25.
        QCOMPARE(storedValue(fx.dm(), "SELECT PRECOVENDA FROM PRODUTOS WHERE CODPRODUTO=901").toDouble(), saved ? 120.0 : 55.5);
        QCOMPARE(storedValue(fx.dm(), "SELECT CONSUMOMATPRIMA FROM PRODUTOS WHERE CODPRODUTO=901").toDouble(), saved ? 3.0 : 1.25);
    }

    // A number the box cannot read is refused where it was typed, and never saved as another one.
    void numbersAreReadInTheMachinesFormatOnly_data()
    {
        QTest::addColumn<QString>("locale");
        QTest::addColumn<QString>("box");
        QTest::addColumn<QString>("column");
        QTest::addColumn<QString>("typed");
        QTest::addColumn<double>("expected"); // < 0: refused
        QTest::newRow("comma under English") << "en_US" << "DBEdit3" << "PRECOVENDA" << "80,50" << -1.0;
        // In English the comma groups thousands, so a lenient reading could turn 8,050 into 8050.
        // In the next row the point does the same in Portuguese, where 0.125 could become 125.
        // Both must be refused.
        QTest::newRow("grouping under English") << "en_US" << "DBEdit5" << "PRECOCUSTO" << "8,050" << -1.0;
        QTest::newRow("point under Portuguese") << "pt_BR" << "DBEdit5" << "PRECOCUSTO" << "0.125" << -1.0;
        QTest::newRow("letters") << "pt_BR" << "DBEdit4" << "ESTOQUEMINIMO" << "12 pc" << -1.0;
        QTest::newRow("consumption with comma under English") << "en_US" << "DBEdit21" << "CONSUMOMATPRIMA" << "2,5"
                                                              << -1.0;
        QTest::newRow("point under English") << "en_US" << "DBEdit3" << "PRECOVENDA" << "80.50" << 80.5;
        QTest::newRow("comma under Portuguese") << "pt_BR" << "DBEdit3" << "PRECOVENDA" << "80,50" << 80.5;
        QTest::newRow("consumption under Portuguese") << "pt_BR" << "DBEdit21" << "CONSUMOMATPRIMA" << "2,5" << 2.5;
    }
    void numbersAreReadInTheMachinesFormatOnly()
    {
        QFETCH(QString, locale);
        QFETCH(QString, box);
        QFETCH(QString, column);
        QFETCH(QString, typed);
        QFETCH(double, expected);
        Fixture fx;
        addFixture(fx.dm());
        // Set before the form is created and left in place, since the corrected number below is
        // written in it too. init() restores the system's locale for the next test.
        QLocale::setDefault(QLocale(locale));
        TFCadProduto f(fx.env.catalogue());
        f._CodProduto = 901;
        showActive(f);
        auto *edit = f.findChild<QLineEdit *>(box);
        QVERIFY(edit);
        const QString sql = QStringLiteral("SELECT %1 FROM PRODUTOS WHERE CODPRODUTO=901").arg(column);
        const double before = storedValue(fx.dm(), sql).toDouble();
        edit->setFocus();
        typeInto(edit, typed);
        QTest::keyClick(edit, Qt::Key_Tab);
        // Readable rows end in this branch: no notice on leaving the box, and the save stores the
        // number as meant.
        if (expected >= 0) {
            QVERIFY2(fx.env.messages.infos.isEmpty(), qPrintable(fx.env.messages.infos.join('\n')));
            f.BtnSalvarClick();
            QVERIFY(!f.isVisible());
            QCOMPARE(storedValue(fx.dm(), sql).toDouble(), expected);
            return;
        }
        // Told on leaving, the text stays to be corrected, and the price is not worked from a guess.
        QCOMPARE(fx.env.messages.infos.size(), 1);
        QVERIFY2(fx.env.messages.infos[0].contains(typed), qPrintable(fx.env.messages.infos[0]));
        QCOMPARE(edit->text(), typed);
        // Holds whichever box was used: an unreadable price doesn't reach the field, and an
        // unreadable consumption doesn't change the price worked from it.
        QCOMPARE(salePrice(fx.dm()), 55.5f);
        f.BtnSalvarClick();
        QCOMPARE(fx.env.messages.infos.size(), 2);
        // Saving repeats the notice given on leaving, leaves the window open and puts the focus
        // back in the box at fault; the stored value must not have moved.
        QCOMPARE(fx.env.messages.infos[1], fx.env.messages.infos[0]);
        QVERIFY(f.isVisible());
        QVERIFY(edit->hasFocus());
        QCOMPARE(storedValue(fx.dm(), sql).toDouble(), before);
        // Corrected, it is saved.
        typeInto(edit, QLocale().toString(7.25));
        f.BtnSalvarClick();
        QVERIFY2(!f.isVisible(), qPrintable(fx.env.messages.infos.join('\n')));
        QCOMPARE(storedValue(fx.dm(), sql).toDouble(), 7.25);
    }

    // A generated reference longer than its column is refused when generated, not when saved.
    void generatedReferenceMustFitItsColumn_data()
    {
        QTest::addColumn<QString>("modelo");
        QTest::addColumn<QString>("reference"); // empty: too long
        // The parts add up to TB01 (4) + IPE (3) + DECK2X30 (8) + 00901 (5) = 20, which just fits.
        // One more letter makes 21, and the ten letters of the last model make 22.
        QTest::newRow("exactly 20") << "DECK2X30" << "TB01IPEDECK2X3000901";
        QTest::newRow("21") << "DECK2X30A" << "";
        QTest::newRow("long model") << "ASSOALHO10" << "";
    }
    void generatedReferenceMustFitItsColumn()
    {
        QFETCH(QString, modelo);
        QFETCH(QString, reference);
        Fixture fx;
        addFixture(fx.dm());
        exec(fx.dm(), QStringLiteral("UPDATE PRODUTOS SET MODELO='%1' WHERE CODPRODUTO=901").arg(modelo));
        TFCadProduto f(fx.env.catalogue());
        f._CodProduto = 901;
        showActive(f);
        // A Yes is ready in every row, so a reference that is too long is held back by its length
        // and not by a missing answer.
        fx.env.messages.answers = {true};
        f.BitBtn1Click();
        if (reference.isEmpty()) {
            // The length is checked before the question: the user isn't asked to give up the old
            // reference for one that can't be stored.
            QVERIFY(fx.env.messages.questions.isEmpty());
            QCOMPARE(fx.env.messages.infos.size(), 1);
            QVERIFY2(fx.env.messages.infos[0].contains(QStringLiteral("20")), qPrintable(fx.env.messages.infos[0]));
            QCOMPARE(f.DBEdit2->text(), QStringLiteral("TB01IPE00901"));
        } else {
            QCOMPARE(fx.env.messages.questions, QStringList{"Limpar referencia Atual"});
            QCOMPARE(f.DBEdit2->text(), reference);
        }
        // The save must succeed in both cases, storing either the new reference or the old one
        // left untouched.
        f.BtnSalvarClick();
        QVERIFY2(fx.env.messages.errors.isEmpty(), qPrintable(fx.env.messages.errors.join('\n')));
        QCOMPARE(storedValue(fx.dm(), "SELECT REFERENCIA FROM PRODUTOS WHERE CODPRODUTO=901").toString(),
                 reference.isEmpty() ? QStringLiteral("TB01IPE00901") : reference);
    }

    // A stopped integration server: the form opens with no error box, edits and saves the catalogue's
    // own fields, keeps the species it cannot list, and its server-fed pages say why they are empty.
    void worksWithoutTheIntegrationServer()
    {
        Fixture fx;
        addFixture(fx.dm());
        // Stopped before the form exists, so loading already meets the missing server.
        fx.server.stop();
        {
            TFCadProduto f(fx.env.catalogue());
            f._CodProduto = 901;
            showActive(f);
            QVERIFY2(fx.env.messages.errors.isEmpty(), qPrintable(fx.env.messages.errors.join('\n')));
            QCOMPARE(f.EdDescricao->text(), QStringLiteral("TÁBUA DE IPÊ 2,5X30"));
            QCOMPARE(f.EdDescMatPrima->text(), QStringLiteral("PRANCHA BRUTA IPÊ 5X30"));
            QCOMPARE(f.ValorMatPrima(), 40.0);
            for (QLabel *aviso : {f.LbAvisoEstoque, f.LbAvisoLotes, f.LbAvisoComposicao}) {
                // isHidden() tells whether the label itself was hidden. isVisible() would also be
                // false for a label on a tab page that isn't the current one.
                QVERIFY(!aviso->isHidden());
                QVERIFY2(aviso->text().startsWith(QStringLiteral("Servidor de integração indisponível. Não foi possível "
                                                                 "falar com o servidor de integração")),
                         qPrintable(aviso->text()));
            }
            QCOMPARE(f.LbTotalEstoque->text(), QStringLiteral("indisponível"));
            QCOMPARE(f.LbSaldo->text(), QStringLiteral("indisponível"));
            // With no list to choose from, the box is disabled and its placeholder shows the
            // stored code, so the user still sees IPE.
            QVERIFY(!f.DBLookupComboBox6->isEnabled());
            QCOMPARE(f.DBLookupComboBox6->placeholderText(), QStringLiteral("IPE (Servidor de integração indisponível)"));

            // The rules that need the server's data say so instead of acting on a guess.
            f.SpeedButton4Click();
            // Whether the product has a composition can't be known without the server, so the
            // locator isn't offered and a notice says why.
            QCOMPARE(fx.env.messages.infos.size(), 1);
            QVERIFY(fx.env.messages.infos[0].contains(QStringLiteral("servidor de integração está indisponível")));
            // Generating a reference fails with an error here, and the existing reference must
            // survive it.
            f.BitBtn1Click();
            QCOMPARE(fx.env.messages.errors.size(), 1);
            QVERIFY(fx.env.messages.errors[0].startsWith(QStringLiteral("Não foi possível gerar a referência")));
            QCOMPARE(fx.dm()->CdsCadProduto->fieldByName("REFERENCIA").asString(), QStringLiteral("TB01IPE00901"));
            // Emptied so that the check after the save sees only what the save itself reported.
            fx.env.messages.clear();

            typeInto(f.EdDescricao, QStringLiteral("TÁBUA DE IPÊ 2,5X30 APARELHADA"));
            typeInto(f.DBEdit5, inLocale("21.5"));
            QTest::keyClick(&f, Qt::Key_F6);
            QVERIFY2(fx.env.messages.errors.isEmpty() && fx.env.messages.infos.isEmpty(),
                     qPrintable((fx.env.messages.errors + fx.env.messages.infos).join('\n')));
            QVERIFY(!f.isVisible());
        }
        QCOMPARE(storedValue(fx.dm(), "SELECT DESCRICAO FROM PRODUTOS WHERE CODPRODUTO=901").toString(),
                 QStringLiteral("TÁBUA DE IPÊ 2,5X30 APARELHADA"));
        QCOMPARE(storedValue(fx.dm(), "SELECT PRECOCUSTO FROM PRODUTOS WHERE CODPRODUTO=901").toDouble(), 21.5);
        // The disabled species box must not write its empty selection over the stored code.
        QCOMPARE(storedValue(fx.dm(), "SELECT ESPECIE FROM PRODUTOS WHERE CODPRODUTO=901").toString(), QStringLiteral("IPE"));
        QCOMPARE(storedValue(fx.dm(), "SELECT CODPRODMATERIAPRIMA FROM PRODUTOS WHERE CODPRODUTO=901").toInt(), 900);

        // A new product opens too.
        {
            TFCadProduto f(fx.env.catalogue());
            f._CodProduto = 0;
            showActive(f);
            QVERIFY(fx.env.messages.errors.isEmpty());
            QCOMPARE(fx.dm()->CdsCadProduto->state(), ClientDataSet::State::Insert);
        }

        // With the server back the pages fill and say nothing.
        QVERIFY(fx.server.start());
        // The restarted server is set up as in Fixture, with the token given again before a new
        // form uses it.
        fx.server.setToken(fx.dm());
        TFCadProduto f(fx.env.catalogue());
        f._CodProduto = 901;
        showActive(f);
        QVERIFY2(fx.env.messages.errors.isEmpty(), qPrintable(fx.env.messages.errors.join('\n')));
        for (QLabel *aviso : {f.LbAvisoEstoque, f.LbAvisoLotes, f.LbAvisoComposicao})
            QVERIFY(aviso->isHidden());
        QVERIFY(f.DBLookupComboBox6->isEnabled());
        QVERIFY(fx.dm()->CdsEstoqueVerko->active() && fx.dm()->CdsLote->active() && fx.dm()->CdsItensComposicao->active());
    }

    // Every button of the form is met by Tab (the suppliers' one on its page), and the tool buttons
    // and the suppliers' "Adicionar" have keys of their own.
    void everyButtonByKeyboard()
    {
        Fixture fx;
        exec(fx.dm(), "UPDATE PRODUTOS SET REFERENCIA='REF37' WHERE CODPRODUTO=37");
        TFCadProduto f(fx.env.catalogue());
        f._CodProduto = 37;
        showActive(f);
        auto *tabBar = f.PageControl1->findChild<QTabBar *>();
        QVERIFY(tabBar);
        // Position of the suppliers' page among the tabs; its grid and button can be reached by
        // Tab only while that page is showing.
        const int fornecedores = 4;
        QSet<QString> met;
        QWidget *first = QApplication::focusWidget();
        QVERIFY(first);
        // Tab goes round the window without an end, so the walk is limited to 150 steps, and the
        // set collects the name of each widget that had the focus.
        for (int i = 0; i < 150; ++i) {
            QWidget *w = QApplication::focusWidget();
            QVERIFY(w);
            met.insert(w->objectName());
            // The first time the focus lands on the tab bar, Right moves to the suppliers' page.
            // The next pass finds the bar again, now on that page, and Tab goes on into it.
            if (w == tabBar && f.PageControl1->currentIndex() != fornecedores) {
                while (f.PageControl1->currentIndex() < fornecedores)
                    QTest::keyClick(tabBar, Qt::Key_Right);
                continue;
            }
            QTest::keyClick(w, Qt::Key_Tab);
        }
        for (const char *name : {"BitBtn1", "SpeedButton3", "SpeedButton4", "SpeedButton5", "DBGrid4", "BtnAdicionarForn",
                                 "BtnSalvar", "BtnCancelar", "EdDescricao", "DBEdit21"})
            QVERIFY2(met.contains(QLatin1String(name)), name);

        // The keys: Gerar Codigo (a question, answered No), species, raw material, supplier.
        fx.env.messages.answers = {false};
        QTest::keyClick(&f, Qt::Key_G, Qt::ControlModifier);
        // A button's key clicks it a moment later, as a mouse click would show.
        QTRY_COMPARE(fx.env.messages.questions, QStringList{"Limpar referencia Atual"});
        bool especies = false, locator = false, supplier = false;
        // Waits for any modal window but the product form and notes whether it was the expected
        // kind. A wrong dialog is closed as well, so the test fails on its flag instead of waiting
        // for someone to close it.
        const auto whenOpen = [](bool *seen, auto close) {
            // Waits for the dialog the key opens (a key clicks its button a moment later).
            return WhenModal([](QWidget *w) { return !qobject_cast<TFCadProduto *>(w); },
                             [seen, close](QWidget *w) { *seen = close(w); });
        };
        // The argument is a null pointer that only carries the dialog's type into the lambda; its
        // value is not used. The cast takes any window that comes up to be a QDialog.
        const auto closeAs = [](auto type) {
            return [](QWidget *w) {
                const bool fits = qobject_cast<decltype(type)>(w) != nullptr;
                static_cast<QDialog *>(w)->reject();
                return fits;
            };
        };
        {
            const WhenModal answer = whenOpen(&especies, closeAs(static_cast<TFPesqEspecie *>(nullptr)));
            QTest::keyClick(&f, Qt::Key_E, Qt::ControlModifier);
            // Runs the event loop until the answer has set the flag. The block keeps the answer
            // alive for that time, since the key clicks its button only later.
            QTRY_VERIFY(especies);
        }
        f.activateWindow(); // back from the species window
        QVERIFY(QTest::qWaitForWindowActive(&f));
        {
            const WhenModal answer = whenOpen(&locator, closeAs(static_cast<TFLocProdutos *>(nullptr)));
            QTest::keyClick(&f, Qt::Key_M, Qt::ControlModifier);
            QTRY_VERIFY(locator);
        }
        f.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&f));
        f.PageControl1->setCurrentIndex(fornecedores);
        // Insert is a key of the grid, so its page must be showing and the grid must have the
        // focus.
        f.DBGrid4->setFocus();
        {
            const WhenModal answer = onModal<TFPesqSimplesGeral>([](TFPesqSimplesGeral *d) { d->reject(); }, &supplier);
            QTest::keyClick(f.DBGrid4, Qt::Key_Insert);
        }
        QVERIFY(supplier);
        // The same flag serves the next opening, so it is reset; otherwise the button's check
        // would pass without a dialog.
        supplier = false;
        {
            const WhenModal answer = onModal<TFPesqSimplesGeral>([](TFPesqSimplesGeral *d) { d->reject(); }, &supplier);
            QTest::keyClick(f.BtnAdicionarForn, Qt::Key_Space);
        }
        QVERIFY(supplier);
        QVERIFY2(fx.env.messages.errors.isEmpty(), qPrintable(fx.env.messages.errors.join('\n')));
    }

    // F7 must leave the stored row alone. Then a new product is refused for lack of a
    // manufacturer, completed in the same window and saved, and each typed value is read back from
    // the catalogue.
    void cancelWritesNothingAndSaveWritesWhatWasTyped()
    {
        Fixture fx;
        {
            TFCadProduto f(fx.env.catalogue());
            f._CodProduto = 40;
            showActive(f);
            typeInto(f.EdDescricao, QStringLiteral("NAO GRAVAR"));
            QTest::keyClick(&f, Qt::Key_F7);
            QVERIFY(!f.isVisible());
        }
        QVERIFY(storedValue(fx.dm(), "SELECT DESCRICAO FROM PRODUTOS WHERE CODPRODUTO=40").toString() != "NAO GRAVAR");
        TFCadProduto f(fx.env.catalogue());
        f._CodProduto = 0;
        f.show();
        typeInto(f.EdDescricao, QStringLiteral("PERGOLADO EUCALIPTO"));
        typeInto(f.DBEdit11, QStringLiteral("7890000055555"));
        typeInto(f.DBEdit5, inLocale("12.5"));
        typeInto(f.DBEdit6, QStringLiteral("44039900"));
        // Unchecking "Ativo" has to be stored as STATUS 'I', where a new product starts with 'A'.
        f.DBCheckBox1->setChecked(false);
        f.BtnSalvarClick();
        // What was typed stays in the window after this notice, so the second save below needs
        // only the three choices.
        QCOMPARE(fx.env.messages.infos, QStringList{"Informe o fabricante"});
        QVERIFY(f.isVisible());
        for (QComboBox *c : {f.DBLookupComboBox2, f.DBLookupComboBox1, f.DBLookupComboBox3}) {
            c->setCurrentIndex(1);
            emit c->activated(1);
        }
        f.BtnSalvarClick();
        QVERIFY2(fx.env.messages.errors.isEmpty(), qPrintable(fx.env.messages.errors.join('\n')));
        QVERIFY(!f.isVisible());
        // The save hands the new code back through _CodProduto. The fixed 307 holds because each
        // Fixture starts from the same catalogue.
        QCOMPARE(f._CodProduto, 307);
        QCOMPARE(storedValue(fx.dm(), "SELECT DESCRICAO FROM PRODUTOS WHERE CODPRODUTO=307").toString(),
                 QStringLiteral("PERGOLADO EUCALIPTO"));
        QCOMPARE(storedValue(fx.dm(), "SELECT CODBARRAS FROM PRODUTOS WHERE CODPRODUTO=307").toString(),
                 QStringLiteral("7890000055555"));
        QCOMPARE(storedValue(fx.dm(), "SELECT PRECOCUSTO FROM PRODUTOS WHERE CODPRODUTO=307").toDouble(), 12.5);
        QCOMPARE(storedValue(fx.dm(), "SELECT CODNCM FROM PRODUTOS WHERE CODPRODUTO=307").toString(), QStringLiteral("44039900"));
        QCOMPARE(storedValue(fx.dm(), "SELECT STATUS FROM PRODUTOS WHERE CODPRODUTO=307").toString(), QStringLiteral("I"));
    }
};

// Supplies main() with the QApplication that widgets need. The class is declared in a .cpp with
// Q_OBJECT, so its generated moc code must be included below it.
QTEST_MAIN(TestCadProduto)
#include "tst_cadproduto.moc"
