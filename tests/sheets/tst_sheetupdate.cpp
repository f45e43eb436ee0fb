// The update of product fields from a spreadsheet, on a real catalogue: rows, product lookup,
// the seven fields, the price recomputations, failures, the simulation and the window.
#include "app/numericlocale.h"
#include "catalog/journal.h"
#include "catalog/udm.h"
#include "catalog/exportprodutos.h"
#include "sheets/uatuporexcel.h"
#include "testsupport.h"
#include "whenmodal.h"
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpression>
#include <QTimer>
#include <QRadioButton>
#include <QSpinBox>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QtTest>
#include <xlsxwriter.h>

namespace {
// Accepts the simulation's table once it is up, after handing it to `look`; the run may let events
// through before it shows the table.
WhenModal acceptSimulation(std::function<void(SheetSimulationDialog *)> look)
{
    // The callback is moved into the lambda, so it lives as long as the handler does. It runs
    // before accept(), which means `look` still sees an open dialog with its table filled. Callers
    // keep the returned object in a named variable across the click that opens the table.
    return WhenModal::of<SheetSimulationDialog>([look = std::move(look)](SheetSimulationDialog *d) {
        look(d);
        d->accept();
    });
}

const QLocale ptBR(QLocale::Portuguese, QLocale::Brazil);

// A cell given as a QString is text, as a double a number; an invalid QVariant is a formula the
// file holds without its value.
struct Cell
{
    // Both count from 1, as the spreadsheet shows them: {3, 2} is cell B3. The xlsxwriter calls
    // further down count from 0, so the same cell is (2, 1) there.
    int row, col;
    QVariant value;
};
using Cells = QList<Cell>;

// Builds a sheet in memory, so the update can run without a file. Positions not listed stay unset,
// which is how the cases express an empty cell. The type of the QVariant decides the kind of cell,
// so the way a literal is written in a test matters.
SheetData makeSheet(const Cells &cells)
{
    SheetData s;
    s.setFileName(QStringLiteral("teste.xlsx"));
    for (const Cell &c : cells) {
        SheetCell cell;
        if (!c.value.isValid()) {
            // Only the flag is set: the cell gets neither a number nor a text, just as a reader
            // finds a formula that was stored without its result.
            cell.uncalculated = true;
        } else if (c.value.typeId() == QMetaType::Double) {
            // This branch is taken for a double and nothing else. Write 15.0 for a number cell: a
            // plain 15 is an int and would end up in the branch below as the text "15", which is
            // read under the user's settings instead of being taken as it is.
            cell.kind = SheetCell::Kind::Number;
            cell.number = c.value.toDouble();
        } else {
            cell.kind = SheetCell::Kind::Text;
            cell.text = c.value.toString();
        }
        s.setCell(c.row, c.col, cell);
    }
    return s;
}

// Runs a statement through the shared CdsExec dataset, closing whatever it held before. The tests
// use it to bring the catalogue into a known state before a run.
void exec(TDm *dm, const QString &sql)
{
    dm->CdsExec->close();
    dm->CdsExec->setCommandText(sql);
    dm->CdsExec->execute();
}

// Reads one column of one product as the catalogue holds it now. The column name is put into the
// text because SQL cannot bind an identifier, while the code is bound. An invalid QVariant means
// that no such product exists. Each call reuses CdsPesquisa, so an earlier result there is gone.
QVariant valueOf(TDm *dm, int cod, const QString &column)
{
    dm->CdsPesquisa->close();
    dm->CdsPesquisa->setCommandText(QStringLiteral("SELECT %1 FROM PRODUTOS WHERE CODPRODUTO=:ID").arg(column));
    dm->CdsPesquisa->setParam(QStringLiteral("ID"), cod);
    dm->CdsPesquisa->open();
    return dm->CdsPesquisa->isEmpty() ? QVariant() : dm->CdsPesquisa->field(0).value();
}

// Every updatable column of every product, one line each.
QStringList snapshot(TDm *dm)
{
    // The fixed order lets two snapshots be compared line by line by index, and the code comes
    // first so that a test can cut it out with section(). A database null is written as the word
    // null, which keeps it apart from an empty text. REFERENCIA, LIXEIRA and CODEMPRESA are not
    // part of it.
    dm->CdsPesquisa->close();
    dm->CdsPesquisa->setCommandText(QStringLiteral(
        "SELECT CODPRODUTO, TIPO, PRECOCUSTO, PRECOVENDA, COMISSAO, CODPRODMATERIAPRIMA, TIPOCALCCONSUMO, "
        "CONSUMOMATPRIMA FROM PRODUTOS ORDER BY CODPRODUTO"));
    dm->CdsPesquisa->open();
    QStringList out;
    for (int r = 0; r < dm->CdsPesquisa->recordCount(); ++r) {
        QStringList line;
        for (int c = 0; c < dm->CdsPesquisa->fieldCount(); ++c)
            line << (dm->CdsPesquisa->isNull(r, c) ? QStringLiteral("null") : dm->CdsPesquisa->text(r, c));
        out << line.join(QLatin1Char('|'));
    }
    return out;
}

// The common starting point of the cases: rows `first` to `last`, both included and counted from
// 1, looked up by the reference in `idColumn`. No field is checked yet; a test adds those with
// check().
SheetUpdateOptions byReference(int first, int last, int idColumn = 1)
{
    SheetUpdateOptions o;
    o.firstRow = first;
    o.lastRow = last;
    o.findBy = SheetFindBy::Reference;
    o.idColumn = idColumn;
    o.locale = ptBR;
    return o;
}

// The column is kept as text because the window passes on what the user typed. A second call for
// the same field replaces its column, which columnsPastTheLastOneAreRefused relies on.
void check(SheetUpdateOptions &o, int field, int column)
{
    o.fields[size_t(field)].checked = true;
    o.fields[size_t(field)].column = QString::number(column);
}

// One expected value after a run; an invalid `expected` means "as before the run".
struct Expect
{
    // An invalid `expected` is replaced by the value read before the run, so a case can say
    // "untouched" without knowing what the catalogue holds.
    int cod;
    QString column;
    QVariant expected;
};
using Expects = QList<Expect>;

} // namespace

// QTest::addColumn and QFETCH carry these types inside a QVariant, which needs them declared as
// metatypes. The macro specialises a Qt template, so it has to stand at global scope, after the
// anonymous namespace is closed.
Q_DECLARE_METATYPE(Cells)
Q_DECLARE_METATYPE(Expects)
Q_DECLARE_METATYPE(SheetUpdateOptions)

class TestSheetUpdate : public QObject
{
    Q_OBJECT
    // Rows 1 to 3: the reference in column 1, the commission in column 2; "Iniciar".
    static void runCommissionByReference(TFAtuPorExcel &form)
    {
        // Sets every input the run needs except the file, which the caller opens first. The last
        // row is set to 3 even when the file is shorter. The settings stay in the form, so a later
        // click on SpeedButton2 repeats the same run.
        form.EdInicio->setValue(1);
        form.EdNrLinhas->setValue(3);
        form.RbRef->setChecked(true);
        form.SpColRef->setValue(1);
        form.CbComissao->setChecked(true);
        form.EdColComiss->setText(QStringLiteral("2"));
        form.SpeedButton2->click();
    }

private slots:
    // Each row gives the SQL to run first, the cells, the options, the number of rows expected to
    // count as altered and the values expected afterwards. An empty {} in the expectations stands
    // for "as it was after the setup".
    void runCases_data()
    {
        QTest::addColumn<QStringList>("setup");
        QTest::addColumn<Cells>("cells");
        QTest::addColumn<SheetUpdateOptions>("options");
        QTest::addColumn<int>("count");
        QTest::addColumn<Expects>("expects");

        // Gives each product the condition matches a reference of its own, X followed by its code,
        // such as X12 for product 12. The case that uses it then sets product 30 alone, so the
        // lookup has a single candidate.
        const QString notFound = QStringLiteral("UPDATE PRODUTOS SET REFERENCIA='X' || CODPRODUTO WHERE REFERENCIA=''");
        // Five rows, each with its own product and a cost of a hundred times the row: row 3 holds
        // MD00003 and 300. A cost read from a wrong row would show at once.
        Cells five;
        for (int r = 1; r <= 5; ++r)
            five << Cell{r, 1, QStringLiteral("MD0000%1").arg(r)} << Cell{r, 2, double(r * 100)};
        {
            // Both ends of the range belong to it: rows 2, 3 and 4 are written, which makes three,
            // while products 1 and 5 next to the range keep their cost.
            SheetUpdateOptions o = byReference(2, 4);
            check(o, FieldCusto, 2);
            QTest::newRow("rows 2 to 4") << QStringList{} << five << o << 3
                                         << Expects{{1, "PRECOCUSTO", {}}, {2, "PRECOCUSTO", 200.0}, {3, "PRECOCUSTO", 300.0},
                                                    {4, "PRECOCUSTO", 400.0}, {5, "PRECOCUSTO", {}}};
            // The same options with the ends swapped give an empty range. That is no failure: the
            // run ends normally with a count of 0.
            o.firstRow = 4;
            o.lastRow = 2;
            QTest::newRow("last below first") << QStringList{} << five << o << 0
                                              << Expects{{3, "PRECOCUSTO", {}}, {4, "PRECOCUSTO", {}}};
            // Assigning new options drops the checked field as well, so it has to be checked
            // again.
            o = byReference(1, 5);
            check(o, FieldCusto, 2);
            // Without a way to look products up, the run itself finds none and reports no error.
            // The window stops such a run earlier, with a message (windowNeedsAWayToFindProducts).
            o.findBy = SheetFindBy::None;
            QTest::newRow("neither radio") << QStringList{} << five << o << 0 << Expects{{1, "PRECOCUSTO", {}}};
        }
        {
            // Spaces and the tab around the reference are dropped before the lookup, and "5,5" is
            // read as 5.5 under the Brazilian settings. Row 2 names no product: it neither counts
            // nor stops the run, although its commission is a good number.
            SheetUpdateOptions o = byReference(1, 2);
            check(o, FieldComissao, 2);
            QTest::newRow("reference with blanks around it")
                << QStringList{} << Cells{{1, 1, QStringLiteral("  MD00007\t")}, {1, 2, QStringLiteral("5,5")}, {2, 1, QStringLiteral("NAO-EXISTE")}, {2, 2, 9.0}}
                << o << 1 << Expects{{7, "COMISSAO", 5.5}};
        }
        {
            // The row has a cell in column 3 and none in columns 2 and 4. An absent cell leaves
            // its field alone, while a 0 is a value like any other and overwrites the price. The
            // row still counts once.
            SheetUpdateOptions o = byReference(1, 1);
            check(o, FieldCusto, 2);
            check(o, FieldVenda, 3);
            check(o, FieldTipo, 4);
            QTest::newRow("empty cell untouched, 0 writes 0")
                << QStringList{} << Cells{{1, 1, QStringLiteral("MD00008")}, {1, 3, 0.0}} << o << 1
                << Expects{{8, "PRECOCUSTO", {}}, {8, "PRECOVENDA", 0.0}, {8, "TIPO", {}}};
        }
        {
            SheetUpdateOptions o = byReference(1, 1);
            check(o, FieldTipo, 2);
            QTest::newRow("empty reference finds products with empty reference")
                << QStringList{notFound, QStringLiteral("UPDATE PRODUTOS SET REFERENCIA='' WHERE CODPRODUTO=30")}
                << Cells{{1, 2, QStringLiteral("XYZ")}} << o << 1 << Expects{{30, "TIPO", QStringLiteral("XYZ")}};
        }
        // The raw material 15 sells for 10; product 20 consumes 2.5 of it.
        const QStringList rawSetup = {
            QStringLiteral("UPDATE PRODUTOS SET PRECOVENDA=10 WHERE CODPRODUTO=15"),
            QStringLiteral("UPDATE PRODUTOS SET PRECOVENDA=99, CODPRODMATERIAPRIMA=NULL, CONSUMOMATPRIMA=2.5, "
                           "TIPOCALCCONSUMO='%1', LIXEIRA='N' WHERE CODPRODUTO=20")}; // 20 is in the bin in the demo
        // Each case puts raw material 15 into product 20 and then looks at two things: the code,
        // which is written in every case, and the price, which depends on type and consumption.
        // `extra` runs after the two common statements and can therefore override them. An invalid
        // price means that it stays 99.
        auto rawCase = [&](const char *name, const QString &type, const QString &extra, const QVariant &price) {
            SheetUpdateOptions o = byReference(1, 1);
            check(o, FieldMatPrima, 2);
            QStringList setup = {rawSetup[0], rawSetup[1].arg(type)};
            if (!extra.isEmpty())
                setup << extra;
            QTest::newRow(name) << setup << Cells{{1, 1, QStringLiteral("MD00020")}, {1, 2, 15.0}} << o << 1
                                << Expects{{20, "CODPRODMATERIAPRIMA", 15}, {20, "PRECOVENDA", price}};
        };
        // Type 1 multiplies the sale price of the raw material by the consumption: 10 x 2.5 = 25.
        rawCase("raw material, type 1 multiplies", QStringLiteral("1"), {}, 25.0);
        // Type 3 divides instead: 10 / 2.5 = 4.
        rawCase("raw material, type 3 divides", QStringLiteral("3"), {}, 4.0);
        // Types 2 and 4 are valid but have no formula here, so the price of 99 stays while the raw
        // material is still written.
        rawCase("raw material, type 2 untouched", QStringLiteral("2"), {}, QVariant());
        rawCase("raw material, type 4 untouched", QStringLiteral("4"), {}, QVariant());
        // A blank type counts as no type and leaves the price alone. It must be told apart from a
        // text such as 'X', which stops the run (calculationTypeThatIsNoNumberStopsTheRun).
        rawCase("raw material, empty type untouched", QStringLiteral(" "), {}, QVariant());
        // A consumption of 0 means there is nothing to compute with. If it were used, type 1 would
        // write a price of 0 (10 x 0) over the 99. A null consumption in the next case is treated
        // the same way.
        rawCase("raw material, consumption 0 untouched", QStringLiteral("1"),
                QStringLiteral("UPDATE PRODUTOS SET CONSUMOMATPRIMA=0 WHERE CODPRODUTO=20"), QVariant());
        rawCase("raw material, null consumption untouched", QStringLiteral("1"),
                QStringLiteral("UPDATE PRODUTOS SET CONSUMOMATPRIMA=NULL WHERE CODPRODUTO=20"), QVariant());
        {
            // The code is written without checking that such a product exists. There is then no
            // sale price to compute from, so the price stays 99. The code is a text cell here,
            // which is accepted as long as it is a whole number.
            SheetUpdateOptions o = byReference(1, 1);
            check(o, FieldMatPrima, 2);
            QTest::newRow("raw material naming no product is still written")
                << QStringList{rawSetup[0], rawSetup[1].arg(QStringLiteral("1"))}
                << Cells{{1, 1, QStringLiteral("MD00020")}, {1, 2, QStringLiteral("999999")}} << o << 1
                << Expects{{20, "CODPRODMATERIAPRIMA", 999999}, {20, "PRECOVENDA", {}}};
        }
        {
            // A new consumption recomputes from the raw material's sale price.
            SheetUpdateOptions o = byReference(1, 1);
            // The raw material is already stored by the setup and the sheet changes the
            // consumption alone: 10 x 3 = 30 under type 1. The stored consumption of 2.5 would
            // have given 25.
            check(o, FieldConsumo, 2);
            QTest::newRow("consumption recomputes from the raw material")
                << QStringList{rawSetup[0], rawSetup[1].arg(QStringLiteral("1")),
                               QStringLiteral("UPDATE PRODUTOS SET CODPRODMATERIAPRIMA=15 WHERE CODPRODUTO=20")}
                << Cells{{1, 1, QStringLiteral("MD00020")}, {1, 2, QStringLiteral("3")}} << o << 1
                << Expects{{20, "CONSUMOMATPRIMA", 3.0}, {20, "PRECOVENDA", 30.0}};
            // The setup leaves product 20 without a raw material, so the new consumption is stored
            // and the price stays 99. Type 1 alone is not enough for a recomputation.
            QTest::newRow("consumption without raw material leaves the price")
                << QStringList{rawSetup[0], rawSetup[1].arg(QStringLiteral("1"))}
                << Cells{{1, 1, QStringLiteral("MD00020")}, {1, 2, QStringLiteral("3")}} << o << 1
                << Expects{{20, "CONSUMOMATPRIMA", 3.0}, {20, "PRECOVENDA", {}}};
        }
        {
            // Raw material, then type 3 and consumption 4 from the same row: the second recomputation
            // sees the new type and consumption.
            SheetUpdateOptions o = byReference(1, 1);
            // The raw material is handled first, with the stored type 1 and consumption 2.5,
            // giving 25. After the type is written, the consumption gives 10 / 4 = 2.5, which is
            // the price that stays. With the old type it would have been 10 x 4 = 40, so the order
            // of the fields matters.
            check(o, FieldMatPrima, 2);
            check(o, FieldTipoCalc, 3);
            check(o, FieldConsumo, 4);
            QTest::newRow("raw material, type and consumption in one row")
                << QStringList{rawSetup[0], rawSetup[1].arg(QStringLiteral("1"))}
                << Cells{{1, 1, QStringLiteral("MD00020")}, {1, 2, 15.0}, {1, 3, 3.0}, {1, 4, 4.0}} << o << 1
                << Expects{{20, "TIPOCALCCONSUMO", QStringLiteral("3")}, {20, "PRECOVENDA", 2.5}};
        }
        {
            // A code may come as a number cell (21) or as text with blanks around it (" 22 "). In
            // the lookup column a text that is no number just finds nothing, so row 2 is passed
            // over; in the raw material column such a text stops the run.
            SheetUpdateOptions o = byReference(1, 3);
            o.findBy = SheetFindBy::Code;
            check(o, FieldTipo, 2);
            QTest::newRow("by code; a code that is no number finds nothing")
                << QStringList{} << Cells{{1, 1, 21.0}, {1, 2, QStringLiteral("AAA")}, {2, 1, QStringLiteral("abc")}, {2, 2, QStringLiteral("BBB")},
                                          {3, 1, QStringLiteral(" 22 ")}, {3, 2, QStringLiteral("CCC")}}
                << o << 2 << Expects{{21, "TIPO", QStringLiteral("AAA")}, {22, "TIPO", QStringLiteral("CCC")}};
        }
        {
            // The count is of rows whose product was found, not of values written. With no field
            // checked nothing is written, and both rows still count.
            SheetUpdateOptions o = byReference(1, 2);
            QTest::newRow("found rows count without checked fields")
                << QStringList{} << Cells{{1, 1, QStringLiteral("MD00001")}, {2, 1, QStringLiteral("MD00002")}} << o << 2 << Expects{};
        }
    }
    // Runs one data row from end to end: setup, values before, a real run, values after. The
    // environment is a local, so each data row gets its own.
    void runCases()
    {
        QFETCH(QStringList, setup);
        QFETCH(Cells, cells);
        QFETCH(SheetUpdateOptions, options);
        QFETCH(int, count);
        QFETCH(Expects, expects);
        TestEnvironment env(true);
        for (const QString &sql : setup)
            exec(env.dm(), sql);
        // Read after the setup and before the run: the setup changes some of these columns itself,
        // such as the price it sets to 99, and "untouched" has to mean untouched by the run.
        QList<QVariant> before;
        for (const Expect &e : expects)
            before << valueOf(env.dm(), e.cod, e.column);
        const SheetData sheet = makeSheet(cells);
        SheetUpdateRun run(env.catalogue(), sheet, options);
        // The argument says whether to simulate; false writes to the catalogue.
        const SheetUpdateResult result = run.run(false);
        QVERIFY2(!result.failed(), qPrintable(result.error));
        QCOMPARE(result.alterados, count);
        for (int i = 0; i < expects.size(); ++i) {
            const Expect &e = expects[i];
            const QVariant now = valueOf(env.dm(), e.cod, e.column);
            // An expectation without a value falls back to what was read before the run, at the
            // same index, so `before` and `expects` must stay parallel.
            const QVariant want = e.expected.isValid() ? e.expected : before[i];
            // Numbers are compared with a tolerance of 0.0001 because the columns keep a FLOAT,
            // which does not hold most decimals exactly. Anything else is compared as text, with
            // the blanks around the stored text dropped.
            if (want.typeId() == QMetaType::Double)
                QVERIFY2(qAbs(now.toDouble() - want.toDouble()) < 1e-4,
                         qPrintable(QStringLiteral("%1 of %2: %3, expected %4").arg(e.column).arg(e.cod).arg(now.toString(), want.toString())));
            else
                QCOMPARE(now.toString().trimmed(), want.toString());
        }
    }

    // The price counts the raw material's price and the consumption as the decimals written (149,90 and
    // 0,1), not as the FLOAT the columns keep, and is rounded once: the product form's price for them.
    void consumptionPriceFromTheCellsNumber_data()
    {
        QTest::addColumn<QString>("type");
        QTest::addColumn<QString>("consumption");
        QTest::addColumn<float>("price");
        // In decimals 149.9 / 0.1 is 1499. The nearest FLOAT values are about 149.899994 and
        // 0.1000000015, and their quotient, about 1498.99992, rounds to a different float than
        // 1499. A computation from the stored columns would therefore fail this case.
        QTest::newRow("149,90 / 0,1") << QStringLiteral("3") << QStringLiteral("0,1") << 1499.0f;
        // The expected price divides in double and narrows to float once at the end. Rounding in
        // between, or dividing floats, may end on a neighbouring value.
        QTest::newRow("149,90 / 0,3") << QStringLiteral("3") << QStringLiteral("0,3") << float(149.9 / 0.3);
    }
    void consumptionPriceFromTheCellsNumber()
    {
        QFETCH(QString, type);
        QFETCH(QString, consumption);
        QFETCH(float, price);
        TestEnvironment env(true);
        // The price of the raw material is what the stored FLOAT cannot hold exactly, and the
        // consumption comes from the cell. Both have to be brought back to the decimals as written
        // before they are divided.
        exec(env.dm(), QStringLiteral("UPDATE PRODUTOS SET PRECOVENDA=149.9 WHERE CODPRODUTO=15"));
        exec(env.dm(), QStringLiteral("UPDATE PRODUTOS SET PRECOVENDA=99, CODPRODMATERIAPRIMA=15, TIPOCALCCONSUMO='%1', "
                            "LIXEIRA='N' WHERE CODPRODUTO=20").arg(type));
        SheetUpdateOptions o = byReference(1, 1);
        check(o, FieldConsumo, 2);
        const SheetData sheet = makeSheet({{1, 1, QStringLiteral("MD00020")}, {1, 2, consumption}});
        SheetUpdateRun run(env.catalogue(), sheet, o);
        const SheetUpdateResult result = run.run(false);
        QVERIFY2(!result.failed(), qPrintable(result.error));
        // Narrowed to the precision of the column, so that the comparison below can ask for
        // equality rather than closeness.
        const float stored = float(valueOf(env.dm(), 20, QStringLiteral("PRECOVENDA")).toDouble());
        QVERIFY2(stored == price, qPrintable(QString::number(stored, 'g', 9))); // exact: QCOMPARE is fuzzy on floats
    }

    // Commits in the middle of a run leave the run's prepared statements working.
    void commitsDuringTheRun()
    {
        TestEnvironment env(true);
        // The interval is a static member shared by all runs of the process, so the old value has
        // to be kept and put back.
        const int saved = SheetUpdateRun::commitIntervalMs;
        SheetUpdateRun::commitIntervalMs = 0; // after every row
        Cells cells;
        for (int r = 1; r <= 6; ++r)
            cells << Cell{r, 1, QStringLiteral("MD0000%1").arg(r)} << Cell{r, 2, double(r)} << Cell{r, 3, QStringLiteral("T%1").arg(r)};
        SheetUpdateOptions o = byReference(1, 6);
        check(o, FieldComissao, 2);
        check(o, FieldTipo, 3);
        const SheetUpdateResult result = SheetUpdateRun(env.catalogue(), makeSheet(cells), o).run(false);
        // Put back before the checks: a failing QVERIFY or QCOMPARE returns from the function at
        // once, and an interval left at 0 would then apply to the tests that follow.
        SheetUpdateRun::commitIntervalMs = saved;
        QVERIFY2(!result.failed(), qPrintable(result.error));
        QCOMPARE(result.alterados, 6);
        // All six rows are checked, not just the last one: a statement that stopped working after
        // the first commit would leave the later products with their old values.
        for (int r = 1; r <= 6; ++r) {
            QCOMPARE(valueOf(env.dm(), r, QStringLiteral("COMISSAO")).toDouble(), double(r));
            QCOMPARE(valueOf(env.dm(), r, QStringLiteral("TIPO")).toString(), QStringLiteral("T%1").arg(r));
        }
    }

    // A last row far past the sheet's end (the window allows 9,999,999) reads the sheet's rows only.
    void rowsEndWhereTheSheetEnds()
    {
        TestEnvironment env(true);
        Cells cells;
        for (int r = 1; r <= 4; ++r)
            cells << Cell{r, 1, r == 4 ? QStringLiteral("NAO-EXISTE") : QStringLiteral("MD0000%1").arg(r)} << Cell{r, 2, 7.0};
        // The range starts at row 2 and asks for millions of rows, while the sheet ends at row 4.
        SheetUpdateOptions o = byReference(2, 9999999);
        check(o, FieldComissao, 2);
        const SheetUpdateResult result = SheetUpdateRun(env.catalogue(), makeSheet(cells), o).run(true);
        QVERIFY2(!result.failed(), qPrintable(result.error));
        // Rows 2, 3 and 4 make 3. The total is what the progress is measured against, so it has to
        // follow the sheet and not the number asked for.
        QCOMPARE(result.rowsTotal, 3);
        // Row 4 names no product on purpose. It is the single row to be listed as not found; the
        // rows past the end of the sheet must not be added as further ones.
        int notFound = 0;
        for (const SheetChange &c : result.changes)
            notFound += c.kind == SheetChange::Kind::NotFound;
        QCOMPARE(notFound, 1);
    }

    // Columns past XFD are refused before anything is read, as the batch tool refuses them.
    void columnsPastTheLastOneAreRefused()
    {
        // checkColumns() needs neither a sheet nor a catalogue and returns the message, which is
        // empty when all columns will do. 16384 is the last column an xlsx sheet can have, so it
        // is accepted and 16385 is the first one refused.
        SheetUpdateOptions o = byReference(1, 3);
        check(o, FieldComissao, 16384);
        QVERIFY(SheetUpdateRun::checkColumns(o).isEmpty());
        check(o, FieldComissao, 16385);
        QVERIFY2(SheetUpdateRun::checkColumns(o).contains(QLatin1String("16384 (XFD)")), qPrintable(SheetUpdateRun::checkColumns(o)));
        // The field goes back to a good column first, so the message that follows can come from
        // the lookup column alone.
        check(o, FieldComissao, 2);
        o.idColumn = 16385;
        QVERIFY2(SheetUpdateRun::checkColumns(o).contains(QLatin1String("16384 (XFD)")), qPrintable(SheetUpdateRun::checkColumns(o)));
    }

    void badNumberStopsTheRunAfterTheRowsBefore()
    {
        TestEnvironment env(true);
        // The values of the failing row and of the one after it are read before the run, to show
        // later that neither was touched.
        const QVariant tipo4 = valueOf(env.dm(), 4, QStringLiteral("TIPO"));
        const QVariant tipo5 = valueOf(env.dm(), 5, QStringLiteral("TIPO"));
        const QVariant custo5 = valueOf(env.dm(), 5, QStringLiteral("PRECOCUSTO"));
        // Row 4 carries 12.5 with a decimal point under settings with a decimal comma.
        const SheetData sheet = makeSheet({{2, 1, QStringLiteral("MD00002")}, {2, 2, QStringLiteral("A")}, {2, 3, QStringLiteral("1,5")},
                                           {3, 1, QStringLiteral("MD00003")}, {3, 2, QStringLiteral("B")}, {3, 3, 2.0},
                                           {4, 1, QStringLiteral("MD00004")}, {4, 2, QStringLiteral("C")}, {4, 3, QStringLiteral("12.5")},
                                           {5, 1, QStringLiteral("MD00005")}, {5, 2, QStringLiteral("D")}, {5, 3, 3.0}});
        // In row 4 the type "C" is fine and comes before the bad cost. The row is therefore
        // refused for its second field, after the first one has been dealt with.
        SheetUpdateOptions o = byReference(2, 5);
        check(o, FieldTipo, 2);
        check(o, FieldCusto, 3);
        const SheetUpdateResult result = SheetUpdateRun(env.catalogue(), sheet, o).run(false);
        // Rows 2 and 3 stay written and counted. A failure ends the run but does not take back the
        // rows done before it.
        QCOMPARE(result.alterados, 2);
        QVERIFY(result.failed());
        QVERIFY2(result.error.contains(QLatin1String("12.5")), qPrintable(result.error));
        QCOMPARE(result.errorRow, 4);
        QCOMPARE(valueOf(env.dm(), 2, QStringLiteral("PRECOCUSTO")).toDouble(), 1.5);
        QCOMPARE(valueOf(env.dm(), 3, QStringLiteral("PRECOCUSTO")).toDouble(), 2.0);
        QCOMPARE(valueOf(env.dm(), 4, QStringLiteral("TIPO")), tipo4); // the failing row is not written at all
        QCOMPARE(valueOf(env.dm(), 5, QStringLiteral("TIPO")), tipo5);
        QCOMPARE(valueOf(env.dm(), 5, QStringLiteral("PRECOCUSTO")), custo5);
    }

    void badTextsStopTheRun_data()
    {
        QTest::addColumn<int>("field");
        QTest::addColumn<QString>("text");
        // A text that merely begins with a number is refused as a whole, so "15a" is not taken as
        // product 15.
        QTest::newRow("raw material not a code") << int(FieldMatPrima) << QStringLiteral("15a");
        // Four characters are one too many: other cases store the three of "XYZ" in the same
        // field. The calculation type below takes a single character, so "12" is refused though it
        // is a number.
        QTest::newRow("type too long") << int(FieldTipo) << QStringLiteral("ABCD");
        QTest::newRow("calculation type too long") << int(FieldTipoCalc) << QStringLiteral("12");
    }
    void badTextsStopTheRun()
    {
        QFETCH(int, field);
        QFETCH(QString, text);
        TestEnvironment env(true);
        // The snapshot covers all products, so a value written to a wrong product would show as
        // well as one written to product 9.
        const QStringList before = snapshot(env.dm());
        SheetUpdateOptions o = byReference(1, 1);
        check(o, field, 2);
        const SheetUpdateResult result = SheetUpdateRun(env.catalogue(), makeSheet({{1, 1, QStringLiteral("MD00009")}, {1, 2, text}}), o).run(false);
        QCOMPARE(result.alterados, 0);
        // The message has to quote the text from the cell, so that the user can find it in the
        // sheet.
        QVERIFY2(result.error.contains(text), qPrintable(result.error));
        QCOMPARE(snapshot(env.dm()), before);
    }

    void calculationTypeThatIsNoNumberStopsTheRun()
    {
        TestEnvironment env(true);
        // Here the bad type is in the catalogue and not in the sheet. It comes to light when the
        // new raw material asks for a recomputation, and the consumption of 2 makes sure that
        // there is something to compute.
        exec(env.dm(), QStringLiteral("UPDATE PRODUTOS SET TIPOCALCCONSUMO='X', CONSUMOMATPRIMA=2, LIXEIRA='N' WHERE CODPRODUTO=20"));
        const QVariant rawMaterial = valueOf(env.dm(), 20, QStringLiteral("CODPRODMATERIAPRIMA"));
        // A guard for the test itself: if the product already had raw material 15, the last check
        // could not tell a refused write from one that was made.
        QVERIFY(rawMaterial != QVariant(15));
        SheetUpdateOptions o = byReference(1, 1);
        check(o, FieldMatPrima, 2);
        const SheetUpdateResult result = SheetUpdateRun(env.catalogue(), makeSheet({{1, 1, QStringLiteral("MD00020")}, {1, 2, 15.0}}), o).run(false);
        QCOMPARE(result.alterados, 0);
        QVERIFY(result.failed());
        QCOMPARE(valueOf(env.dm(), 20, QStringLiteral("CODPRODMATERIAPRIMA")), rawMaterial); // the failing row is not written at all
    }

    // A row that fails half way is not written at all: what its earlier fields wrote is undone, the
    // rows before it stay written and journaled, and the preview lists what the run then keeps.
    void failingRowIsWrittenWholeOrNotAtAll_data()
    {
        QTest::addColumn<QStringList>("setup");
        QTest::addColumn<Cells>("failing"); // row 3, after rows 1 and 2 that change products 1 and 2
        QTest::addColumn<int>("interval");
        QTest::addColumn<bool>("foreseen"); // the preview stops there too (a trigger it cannot know)
        // All failing rows name product 20, in row 3. Row 1 and row 2 come before it and must
        // stay; row 4 comes after it and must not be reached.
        const Cell ref{3, 1, QStringLiteral("MD00020")};
        const QString live20 = QStringLiteral("UPDATE PRODUTOS SET LIXEIRA='N' WHERE CODPRODUTO=20");
        // Column 2 is handled before column 3, so the type "ZZ" is already done when the formula
        // without a value turns up. That is the write which has to be undone.
        QTest::newRow("formula without a value after a written field")
            << QStringList{live20} << Cells{ref, {3, 2, QStringLiteral("ZZ")}, {3, 3, QVariant()}} << 1000 << true;
        // With an interval of 0 the two good rows are committed before row 3 begins, so undoing
        // row 3 must not reach back to them, nor may a commit fall in the middle of the row.
        QTest::newRow("number refused under the user's settings, commit after each row")
            << QStringList{live20} << Cells{ref, {3, 2, QStringLiteral("ZZ")}, {3, 3, QStringLiteral("12.5")}} << 0 << true;
        // The raw material in column 5 is accepted, and the recomputation that follows it meets
        // the stored type 'X'. The failure comes from a derived value and not from a cell.
        QTest::newRow("calculation type that is no number, after the raw material")
            << QStringList{QStringLiteral("UPDATE PRODUTOS SET TIPOCALCCONSUMO='X', CONSUMOMATPRIMA=2, LIXEIRA='N' WHERE CODPRODUTO=20")}
            << Cells{ref, {3, 2, QStringLiteral("ZZ")}, {3, 5, 15.0}} << 1000 << true;
        // The trigger refuses any update that sets a commission of 77, so the error comes from the
        // database while the row is being written. The preview sends no updates and cannot foresee
        // it, hence the false at the end of the row.
        QTest::newRow("statement the catalogue refuses, commit after each row")
            << QStringList{live20, QStringLiteral("CREATE EXCEPTION E_COMISSAO_RECUSADA 'comissao 77 recusada'"),
                           QStringLiteral("CREATE TRIGGER TR_RECUSA_77 FOR PRODUTOS BEFORE UPDATE AS BEGIN "
                                          "IF (NEW.COMISSAO = 77) THEN EXCEPTION E_COMISSAO_RECUSADA; END")}
            << Cells{ref, {3, 2, QStringLiteral("ZZ")}, {3, 3, 5.0}, {3, 4, 77.0}} << 0 << false;
    }
    void failingRowIsWrittenWholeOrNotAtAll()
    {
        QFETCH(QStringList, setup);
        QFETCH(Cells, failing);
        QFETCH(int, interval);
        QFETCH(bool, foreseen);
        TestEnvironment env(true);
        for (const QString &sql : setup)
            exec(env.dm(), sql);
        const QStringList before = snapshot(env.dm());
        // Row 1 changes type and cost, row 2 type and commission: four changes in all. Leaving one
        // cell out of each row also shows that the two rows are not mixed up.
        Cells cells = {{1, 1, QStringLiteral("MD00001")}, {1, 2, QStringLiteral("T1")}, {1, 3, 11.0},
                       {2, 1, QStringLiteral("MD00002")}, {2, 2, QStringLiteral("T2")}, {2, 4, 12.0},
                       {4, 1, QStringLiteral("MD00004")}, {4, 2, QStringLiteral("T4")}};
        cells << failing;
        SheetUpdateOptions o = byReference(1, 4);
        check(o, FieldTipo, 2);
        check(o, FieldCusto, 3);
        check(o, FieldComissao, 4);
        check(o, FieldMatPrima, 5);
        const SheetData sheet = makeSheet(cells);
        // The preview has to come before the real run. Afterwards products 1 and 2 would already
        // hold the new values, and nothing would be left to list for them.
        const SheetUpdateResult simulated = SheetUpdateRun(env.catalogue(), sheet, o).run(true);
        const int saved = SheetUpdateRun::commitIntervalMs;
        SheetUpdateRun::commitIntervalMs = interval;
        const SheetUpdateResult result = SheetUpdateRun(env.catalogue(), sheet, o).run(false);
        SheetUpdateRun::commitIntervalMs = saved;

        QVERIFY(result.failed());
        QCOMPARE(result.errorRow, 3);
        QCOMPARE(result.alterados, 2);
        // Neither the preview nor the run lists a change of the failing row.
        for (const SheetChange &c : result.changes)
            QVERIFY2(c.row < 3, qPrintable(c.column));
        // The four are T1 and 11 from row 1, T2 and 12 from row 2. The "ZZ" of the failing row
        // must not be among them, though it was handled before the failure.
        QCOMPARE(result.changes.size(), 4);
        // Where the preview can foresee the failure, it has to agree with the run on the row, the
        // wording and the list of changes.
        if (foreseen) {
            QCOMPARE(simulated.errorRow, 3);
            QCOMPARE(simulated.error, result.error);
            QCOMPARE(simulated.changes, result.changes);
        }

        // Another connection sees rows 1 and 2 whole, nothing of rows 3 and 4.
        env.dm()->FDTalvero.close();
        const QStringList after = snapshot(env.dm());
        for (int i = 0; i < before.size(); ++i) {
            // The code is the first field of a snapshot line. Every product other than 1 and 2
            // must have the same line as before, product 20 with its half-done row included.
            const int cod = before[i].section(QLatin1Char('|'), 0, 0).toInt();
            if (cod != 1 && cod != 2)
                QCOMPARE(after[i], before[i]);
        }
        QCOMPARE(valueOf(env.dm(), 1, QStringLiteral("TIPO")).toString(), QStringLiteral("T1"));
        QCOMPARE(valueOf(env.dm(), 1, QStringLiteral("PRECOCUSTO")).toDouble(), 11.0);
        QCOMPARE(valueOf(env.dm(), 2, QStringLiteral("TIPO")).toString(), QStringLiteral("T2"));
        QCOMPARE(valueOf(env.dm(), 2, QStringLiteral("COMISSAO")).toDouble(), 12.0);

        // The journal holds exactly what stays written.
        const Journal::Job job = Journal::jobs(env.dm()->FDTalvero).first();
        QCOMPARE(job.kind, Journal::SheetUpdate);
        QStringList journaled;
        for (const Journal::Entry &e : Journal::entries(env.dm()->FDTalvero, job.id))
            journaled << QStringLiteral("%1 %2 %3").arg(e.key).arg(e.column, e.newValue.toString());
        // Entries follow the order of the rows and, within a row, the order of the fields: type,
        // cost, commission. The comparison is of the whole list, so a leftover entry for product
        // 20 would fail it.
        QCOMPARE(journaled, (QStringList{"1 TIPO T1", "1 PRECOCUSTO 11", "2 TIPO T2", "2 COMISSAO 12"}));
        QCOMPARE(job.entries, 4);
        QVERIFY2(job.result.contains(QLatin1String("2 produto(s) alterado(s) antes")), qPrintable(job.result));
    }

    // The simulation writes nothing and lists exactly what the real run then writes, also when
    // rows depend on each other (a raw material priced by an earlier row, one product twice).
    void simulationMatchesTheRun()
    {
        TestEnvironment env(true);
        exec(env.dm(), QStringLiteral("UPDATE PRODUTOS SET PRECOVENDA=10 WHERE CODPRODUTO=15"));
        exec(env.dm(), QStringLiteral("UPDATE PRODUTOS SET CONSUMOMATPRIMA=2, TIPOCALCCONSUMO='1', LIXEIRA='N' WHERE CODPRODUTO IN (20, 21)"));
        // Row 1 raises the price of 15 to 12. Row 2 gives product 20 that raw material: 2 x 12 =
        // 24, then type 3. Row 4 takes product 21 to 2 x 12 = 24 and, with consumption 4, to 48.
        // Row 5 gives product 20 a consumption of 6: 12 / 6 = 2. Its empty text in the cost column
        // changes nothing.
        const SheetData sheet = makeSheet({
            {1, 1, QStringLiteral("MD00015")}, {1, 3, 12.0},                                   // raw material's new price
            {2, 1, QStringLiteral("MD00020")}, {2, 4, 15.0}, {2, 5, QStringLiteral("3")}, // raw material 15, type 3
            {3, 1, QStringLiteral("NENHUM")},  {3, 2, 1.0},
            {4, 1, QStringLiteral("MD00021")}, {4, 2, 7.25}, {4, 4, 15.0}, {4, 6, 4.0},
            {5, 1, QStringLiteral("MD00020")}, {5, 6, 6.0}, {5, 2, QStringLiteral("")},   // the same product again
        });
        SheetUpdateOptions o = byReference(1, 5);
        check(o, FieldCusto, 2);
        check(o, FieldVenda, 3);
        check(o, FieldMatPrima, 4);
        check(o, FieldTipoCalc, 5);
        check(o, FieldConsumo, 6);
        const QStringList before = snapshot(env.dm());
        const QVariant price20 = valueOf(env.dm(), 20, QStringLiteral("PRECOVENDA"));
        const SheetUpdateResult simulated = SheetUpdateRun(env.catalogue(), sheet, o).run(true);
        QVERIFY2(!simulated.failed(), qPrintable(simulated.error));
        QCOMPARE(snapshot(env.dm()), before);
        // Rows 1, 2, 4 and 5 found their product. Product 20 counts twice because the count goes
        // by rows and not by distinct products.
        QCOMPARE(simulated.alterados, 4);
        // The price of product 20 from the raw material's new price: 12 / 2, later 12 / 6 with type 3.
        QList<double> prices20;
        // Kind::Price marks the prices that were recomputed.
        for (const SheetChange &c : simulated.changes)
            if (c.kind == SheetChange::Kind::Price && c.codProduto == 20)
                prices20 << c.newValue.toDouble();
        // Row 2 recomputes with the type stored before the row (1): 12 x 2; row 5 with type 3: 12 / 6.
        QCOMPARE(prices20, (QList<double>{24.0, 2.0}));
        // Index 0 is the new price of product 15, 1 the raw material of product 20 and 2 its
        // recomputed price. Nothing in the sheet had touched that price before, so the old value
        // is the stored one.
        QCOMPARE(simulated.changes.at(2).oldValue, price20);
        QCOMPARE(simulated.changes.last().oldValue.toDouble(), 24.0); // the simulated earlier write

        const SheetUpdateResult real = SheetUpdateRun(env.catalogue(), sheet, o).run(false);
        QCOMPARE(real.alterados, simulated.alterados);
        // The comparison includes the old values. The simulation must therefore remember its own
        // earlier writes, or row 5 would show the stored price instead of 24.
        QCOMPARE(real.changes, simulated.changes);
        // Every line the run changed is one a simulated change names, holding the last simulated value.
        const QStringList after = snapshot(env.dm());
        QSet<int> touched;
        for (const SheetChange &c : simulated.changes)
            if (c.kind != SheetChange::Kind::NotFound)
                touched.insert(c.codProduto);
        for (int i = 0; i < before.size(); ++i)
            if (before[i] != after[i])
                QVERIFY(touched.contains(before[i].section(QLatin1Char('|'), 0, 0).toInt()));
        for (const SheetChange &c : simulated.changes) {
            if (c.kind == SheetChange::Kind::NotFound)
                continue;
            QVariant last;
            // A later change of the same product and column replaces an earlier one: for the price
            // of product 20 the list holds 24 and then 2, and the catalogue must hold 2.
            for (const SheetChange &d : simulated.changes)
                if (d.codProduto == c.codProduto && d.column == c.column)
                    last = d.newValue;
            QCOMPARE(valueOf(env.dm(), c.codProduto, c.column).toString().trimmed(), last.toString());
        }
    }

    // A value the product already has is no change: the preview neither lists nor counts it, and its
    // count is what the run then journals.
    void previewCountsOnlyRealChanges()
    {
        TestEnvironment env(true);
        // Product 20 already takes raw material 15 (selling at 10), 2.5 of it by type 1: its price is 25.
        exec(env.dm(), QStringLiteral("UPDATE PRODUTOS SET PRECOVENDA=10 WHERE CODPRODUTO=15"));
        exec(env.dm(), QStringLiteral("UPDATE PRODUTOS SET CODPRODMATERIAPRIMA=15, CONSUMOMATPRIMA=2.5, TIPOCALCCONSUMO='1', "
                            "PRECOVENDA=25, LIXEIRA='N' WHERE CODPRODUTO=20"));
        // The values now stored go into the sheet, so the test builds cells that change nothing
        // without knowing what the catalogue contains.
        const QString tipo1 = valueOf(env.dm(), 1, QStringLiteral("TIPO")).toString();
        const double custo1 = valueOf(env.dm(), 1, QStringLiteral("PRECOCUSTO")).toDouble();
        const double custo2 = valueOf(env.dm(), 2, QStringLiteral("PRECOCUSTO")).toDouble();
        // A guard: if the commission were already 5, row 1 would hold no change at all and the
        // counts below would not add up.
        QVERIFY(valueOf(env.dm(), 1, QStringLiteral("COMISSAO")).toDouble() != 5.0);
        QVERIFY(tipo1 != QLatin1String("XYZ"));
        // Unchanged values: type and cost in row 1, the cost in row 2, the commission in row 3,
        // and in row 4 the raw material with the price that follows from it. That makes 2 + 1 + 1
        // + 2 = 6. Real changes: the commission in row 1 and the type in row 2.
        const SheetData sheet = makeSheet({
            {1, 1, QStringLiteral("MD00001")}, {1, 2, tipo1}, {1, 3, custo1}, {1, 4, 5.0},           // only the commission
            {2, 1, QStringLiteral("MD00002")}, {2, 2, QStringLiteral("XYZ")}, {2, 3, QString::number(custo2, 'f', 2).replace(QLatin1Char('.'), QLatin1Char(','))},
            {3, 1, QStringLiteral("MD00001")}, {3, 4, QStringLiteral("5")},                         // as row 1 left it
            {4, 1, QStringLiteral("MD00020")}, {4, 5, 15.0},                                        // raw material and price as they are
            {5, 1, QStringLiteral("NENHUM")},  {5, 2, QStringLiteral("ABC")},
        });
        SheetUpdateOptions o = byReference(1, 5);
        check(o, FieldTipo, 2);
        check(o, FieldCusto, 3);
        check(o, FieldComissao, 4);
        check(o, FieldMatPrima, 5);
        const SheetUpdateResult sim = SheetUpdateRun(env.catalogue(), sheet, o).run(true);
        QVERIFY2(!sim.failed(), qPrintable(sim.error));
        // Rows 1 to 4 found a product and count, even rows 3 and 4, which change nothing. The
        // number of altered products and the number of changes are different figures.
        QCOMPARE(sim.alterados, 4);
        QStringList listed;
        for (const SheetChange &c : sim.changes) {
            // Cells 4 and 5 are the old and the new value as the table shows them. They have to
            // differ as text too: a line with the same number on both sides would tell the user
            // nothing.
            const QStringList cells = SheetPreviewCells(c, ptBR);
            if (c.kind != SheetChange::Kind::NotFound)
                QVERIFY2(cells[4] != cells[5], qPrintable(cells.join(QLatin1Char('|'))));
            listed << QStringLiteral("%1 %2 %3").arg(c.row).arg(c.codProduto).arg(c.column);
        }
        // The row that found no product is listed with code 0 and no column, so the preview still
        // has three lines for two changes.
        QCOMPARE(listed, (QStringList{"1 1 COMISSAO", "2 2 TIPO", "5 0 "}));
        QCOMPARE(sim.unchanged, 6);
        SheetSimulationDialog dialog(sim, ptBR);
        QCOMPARE(dialog.rowsAsText().size(), 3);
        // The texts of all labels are joined, so the check does not depend on which label carries
        // the summary.
        QString summary;
        for (QLabel *l : dialog.findChildren<QLabel *>())
            summary += l->text();
        QVERIFY2(summary.contains(QStringLiteral("4 produto(s) seriam alterados com 2 alteração(ões)")), qPrintable(summary));
        QVERIFY2(summary.contains(QStringLiteral("6 valor(es) da planilha já estão no cadastro")), qPrintable(summary));

        const SheetUpdateResult real = SheetUpdateRun(env.catalogue(), sheet, o).run(false);
        QVERIFY2(!real.failed(), qPrintable(real.error));
        QCOMPARE(real.changes, sim.changes);
        QCOMPARE(real.unchanged, sim.unchanged);
        const Journal::Job job = Journal::jobs(env.dm()->FDTalvero).first();
        QCOMPARE(job.kind, Journal::SheetUpdate);
        // The journal takes the two real changes. Neither the six unchanged values nor the row
        // without a product leaves an entry.
        QCOMPARE(job.entries, 2);
        QCOMPARE(Journal::entries(env.dm()->FDTalvero, job.id).size(), 2);
    }

    void simulationReportsTheFailureTooAndWritesNothing()
    {
        TestEnvironment env(true);
        const QStringList before = snapshot(env.dm());
        SheetUpdateOptions o = byReference(1, 2);
        check(o, FieldCusto, 2);
        const SheetData sheet = makeSheet({{1, 1, QStringLiteral("MD00001")}, {1, 2, 3.0}, {2, 1, QStringLiteral("MD00002")}, {2, 2, QStringLiteral("x")}});
        const SheetUpdateResult simulated = SheetUpdateRun(env.catalogue(), sheet, o).run(true);
        // Row 1 would have been altered and is counted as such, then "x" in row 2 ends the
        // simulation just as it would end a run. The snapshot shows that the counted row was not
        // written.
        QCOMPARE(simulated.alterados, 1);
        QCOMPARE(simulated.errorRow, 2);
        QCOMPARE(snapshot(env.dm()), before);
    }


    // ----- numbers as people type them

    void numbersUnderTheUsersSettings_data()
    {
        QTest::addColumn<QLocale>("locale");
        QTest::addColumn<QVariant>("cell");
        QTest::addColumn<QVariant>("stored"); // invalid: the run stops and writes nothing
        const QLocale enUS(QLocale::English, QLocale::UnitedStates);
        // Left invalid on purpose: in the `stored` column it marks the texts that must stop the
        // run.
        const QVariant stops;
        QTest::newRow("pt: decimal comma") << ptBR << QVariant(QStringLiteral("12,5")) << QVariant(12.5);
        QTest::newRow("pt: blanks around") << ptBR << QVariant(QStringLiteral(" 7,25 ")) << QVariant(7.25);
        // The point groups thousands in Brazil, so a lenient reading would drop it and store 125
        // for 0.125. The run refuses the text rather than store a thousandfold value.
        QTest::newRow("pt: 0.125 is not 125") << ptBR << QVariant(QStringLiteral("0.125")) << stops;
        QTest::newRow("pt: 1.500 is not 1500") << ptBR << QVariant(QStringLiteral("1.500")) << stops;
        QTest::newRow("pt: 12.5") << ptBR << QVariant(QStringLiteral("12.5")) << stops;
        // Grouping is refused even where it is correct, as in 1.234,5. A text with a group sign
        // can be meant either way, so none is accepted.
        QTest::newRow("pt: 1.234,5 grouped") << ptBR << QVariant(QStringLiteral("1.234,5")) << stops;
        // A number cell already holds its value and does not pass through the settings: 0.125 is
        // stored under the same locale that refuses the text "0.125".
        QTest::newRow("pt: number cell") << ptBR << QVariant(0.125) << QVariant(0.125);
        QTest::newRow("en: decimal point") << enUS << QVariant(QStringLiteral("0.125")) << QVariant(0.125);
        // The mirror image of the Brazilian case: with a decimal point the comma is the group
        // sign, and "0,125" must not become 125.
        QTest::newRow("en: 0,125 is not 125") << enUS << QVariant(QStringLiteral("0,125")) << stops;
        QTest::newRow("en: 1,500 grouped") << enUS << QVariant(QStringLiteral("1,500")) << stops;
        QTest::newRow("en: number cell") << enUS << QVariant(1500.75) << QVariant(1500.75);
        QTest::newRow("pt: word") << ptBR << QVariant(QStringLiteral("doze")) << stops;
    }
    void numbersUnderTheUsersSettings()
    {
        QFETCH(QLocale, locale);
        QFETCH(QVariant, cell);
        QFETCH(QVariant, stored);
        TestEnvironment env(true);
        const QVariant before = valueOf(env.dm(), 1, QStringLiteral("PRECOCUSTO"));
        SheetUpdateOptions o = byReference(1, 1);
        // Replaces the Brazilian locale that byReference() put in.
        o.locale = locale;
        check(o, FieldCusto, 2);
        const SheetUpdateResult result = SheetUpdateRun(env.catalogue(), makeSheet({{1, 1, QStringLiteral("MD00001")}, {1, 2, cell}}), o).run(false);
        if (stored.isValid()) {
            QVERIFY2(!result.failed(), qPrintable(result.error));
            QCOMPARE(result.alterados, 1);
            QVERIFY(qAbs(valueOf(env.dm(), 1, QStringLiteral("PRECOCUSTO")).toDouble() - stored.toDouble()) < 1e-4);
        } else {
            QVERIFY(result.failed());
            QVERIFY2(result.error.contains(cell.toString()), qPrintable(result.error));
            QCOMPARE(result.alterados, 0);
            QCOMPARE(valueOf(env.dm(), 1, QStringLiteral("PRECOCUSTO")), before);
        }
    }

    // ----- which product a row names

    // Another company's product and products in the bin share references with the running
    // company's live products, and lower codes: none of them may be written.
    void onlyTheCompanysLiveProducts()
    {
        TestEnvironment env(true);
        // Product 3 is put in the bin and shares MD00004 with product 4. It has the lower code, so
        // a lookup that ignored the bin would pick it first.
        exec(env.dm(), QStringLiteral("UPDATE PRODUTOS SET LIXEIRA='S', REFERENCIA='MD00004' WHERE CODPRODUTO=3"));
        // The same trap with another company: product 7 comes before product 8 and shares its
        // reference.
        exec(env.dm(), QStringLiteral("UPDATE PRODUTOS SET CODEMPRESA=2, REFERENCIA='MD00008' WHERE CODPRODUTO=7"));
        // Products 10 and 11 keep references of their own, so rows 3 and 4 have no other product
        // to fall back on and must find nothing.
        exec(env.dm(), QStringLiteral("UPDATE PRODUTOS SET CODEMPRESA=2 WHERE CODPRODUTO=10"));
        exec(env.dm(), QStringLiteral("UPDATE PRODUTOS SET LIXEIRA='S' WHERE CODPRODUTO=11"));
        // Products 5, 6 and 9 are all live and share one reference. This is a real ambiguity: the
        // run takes the lowest code and reports it.
        exec(env.dm(), QStringLiteral("UPDATE PRODUTOS SET REFERENCIA='MD00005' WHERE CODPRODUTO IN (6, 9)"));
        const QStringList before = snapshot(env.dm());
        const QVariant before10 = valueOf(env.dm(), 10, QStringLiteral("PRECOCUSTO"));
        const SheetData sheet = makeSheet({{1, 1, QStringLiteral("MD00004")}, {1, 2, 41.0},
                                           {2, 1, QStringLiteral("MD00008")}, {2, 2, 81.0},
                                           {3, 1, QStringLiteral("MD00010")}, {3, 2, 101.0},
                                           {4, 1, QStringLiteral("MD00011")}, {4, 2, 111.0},
                                           {5, 1, QStringLiteral("MD00005")}, {5, 2, 51.0},
                                           {6, 1, QStringLiteral("MD00005")}, {6, 2, 52.0}});
        SheetUpdateOptions o = byReference(1, 6);
        check(o, FieldCusto, 2);
        // Simulated before the real run, so that both start from the same catalogue and their
        // notes on shared references can be compared.
        const SheetUpdateResult sim = SheetUpdateRun(env.catalogue(), sheet, o).run(true);
        const SheetUpdateResult result = SheetUpdateRun(env.catalogue(), sheet, o).run(false);
        QVERIFY2(!result.failed(), qPrintable(result.error));
        // Rows 1, 2, 5 and 6. The last two both go to product 5, the second over the first.
        QCOMPARE(result.alterados, 4);
        QCOMPARE(valueOf(env.dm(), 4, QStringLiteral("PRECOCUSTO")).toDouble(), 41.0);
        QCOMPARE(valueOf(env.dm(), 8, QStringLiteral("PRECOCUSTO")).toDouble(), 81.0);
        QCOMPARE(valueOf(env.dm(), 5, QStringLiteral("PRECOCUSTO")).toDouble(), 52.0); // the first of the three, twice
        const QStringList after = snapshot(env.dm());
        for (int i = 0; i < before.size(); ++i) {
            const int cod = before[i].section(QLatin1Char('|'), 0, 0).toInt();
            if (cod != 4 && cod != 8 && cod != 5)
                QCOMPARE(after[i], before[i]);
        }
        // The shared reference is named once, in the preview and after the run, with every product.
        for (const SheetUpdateResult *r : {&sim, &result}) {
            // Rows 5 and 6 use the same reference, and it is noted once, with the first row that
            // used it and all the codes in ascending order.
            QCOMPARE(r->sharedKeys.size(), 1);
            QCOMPARE(r->sharedKeys[0].codes, (QVector<int>{5, 6, 9}));
            QCOMPARE(r->sharedKeys[0].row, 5);
            QVERIFY2(r->sharedKeysNote().contains(QLatin1String("\"MD00005\" (linha 5): produtos 5, 6, 9; alterado o 5")),
                     qPrintable(r->sharedKeysNote()));
        }
        SheetSimulationDialog dialog(sim, ptBR);
        bool shown = false;
        for (QLabel *l : dialog.findChildren<QLabel *>())
            shown = shown || l->text().contains(QLatin1String("MD00005"));
        QVERIFY(shown);

        // By code: another company's product and one in the bin are not found.
        SheetUpdateOptions byCode = o;
        // A copy of the options, cut down to three rows: code 10 belongs to another company, 11 is
        // in the bin and 12 is live. Only the last one may be written, which gives a count of 1.
        byCode.findBy = SheetFindBy::Code;
        byCode.lastRow = 3;
        const SheetUpdateResult codes = SheetUpdateRun(env.catalogue(), makeSheet({{1, 1, 10.0}, {1, 2, 1.0}, {2, 1, QStringLiteral("11")},
                                                                  {2, 2, 2.0}, {3, 1, 12.0}, {3, 2, 3.0}}), byCode).run(false);
        QCOMPARE(codes.alterados, 1);
        QCOMPARE(valueOf(env.dm(), 12, QStringLiteral("PRECOCUSTO")).toDouble(), 3.0);
        QCOMPARE(valueOf(env.dm(), 10, QStringLiteral("PRECOCUSTO")), before10);
    }

    // ----- formulas that scripts write without calculating them

    void formulasWithoutValues()
    {
        TestEnvironment env(true);
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("gerada.xlsx"));
        const CNumericScope cNumbers; // the library writes numbers with printf
        lxw_workbook *wb = workbook_new(QFile::encodeName(path).constData());
        lxw_worksheet *ws = workbook_add_worksheet(wb, nullptr);
        // xlsxwriter counts rows and columns from 0: (0, 0) is A1 and (2, 1) is B3, which the
        // reader below calls (3, 2).
        worksheet_write_string(ws, 0, 0, "MD00001", nullptr);
        worksheet_write_number(ws, 0, 1, 5, nullptr);
        worksheet_write_string(ws, 1, 0, "MD00002", nullptr);
        worksheet_write_formula_num(ws, 1, 1, "=B1+2", nullptr, 7); // the script gave the result
        worksheet_write_string(ws, 2, 0, "MD00003", nullptr);
        worksheet_write_formula(ws, 2, 1, "=B1*2", nullptr);         // no result: a placeholder 0
        // This is F10. It makes the sheet ten rows long, but it lies outside the rows and columns
        // of the runs, so its lack of a value must not stop them.
        worksheet_write_formula(ws, 9, 5, "=B1*3", nullptr);         // outside every run
        QCOMPARE(workbook_close(wb), LXW_NO_ERROR);

        const SheetData whole = ReadFirstSheet(path);
        // The placeholder 0 in the file must not come out as a value: it would be written as a
        // cost of 0. The cell reads as empty text and carries the flag, while the formula that has
        // a result reads as 7.
        QCOMPARE(whole.cellText(3, 2), QString());
        QVERIFY(whole.cell(3, 2).uncalculated);
        QCOMPARE(whole.cellText(2, 2), QStringLiteral("7"));
        QCOMPARE(whole.rowCount(), 10);

        const QVariant before3 = valueOf(env.dm(), 3, QStringLiteral("PRECOCUSTO"));
        // The formula without a value is in row 3, just below the range. A run stops at cells it
        // reads, not because there is such a cell somewhere in the file.
        SheetUpdateOptions o = byReference(1, 2);
        check(o, FieldCusto, 2);
        SheetUpdateResult result = SheetUpdateRun(env.catalogue(), ReadFirstSheet(path), o).run(false);
        QVERIFY2(!result.failed(), qPrintable(result.error));
        QCOMPARE(result.alterados, 2);
        QCOMPARE(valueOf(env.dm(), 2, QStringLiteral("PRECOCUSTO")).toDouble(), 7.0);

        o.lastRow = 3;
        result = SheetUpdateRun(env.catalogue(), ReadFirstSheet(path), o).run(false);
        // Rows 1 and 2 count again although their values were stored by the run before: a found
        // row counts whether or not it changes anything.
        QCOMPARE(result.alterados, 2);
        QCOMPARE(result.errorRow, 3);
        // The message names the cell the way a spreadsheet does, and the file, so that the user
        // knows where to look.
        QVERIFY2(result.error.contains(QLatin1String("B3")) && result.error.contains(QLatin1String("gerada.xlsx")),
                 qPrintable(result.error));
        QCOMPARE(valueOf(env.dm(), 3, QStringLiteral("PRECOCUSTO")), before3);
    }

    // ----- a commit that fails

    void failedCommitIsReportedAndNotCounted_data()
    {
        QTest::addColumn<int>("interval");
        QTest::addColumn<int>("written"); // rows committed before the failing one
        // With a single commit at the end, its failure takes all three rows with it and nothing
        // counts as written.
        QTest::newRow("one commit at the end") << 60000 << 0;
        // With a commit after each row, row 1 is already stored when the commit of row 2 fails, so
        // one row counts. Row 3 must not be written after that.
        QTest::newRow("a commit after each row") << 0 << 1;
    }
    void failedCommitIsReportedAndNotCounted()
    {
        QFETCH(int, interval);
        QFETCH(int, written);
        TestEnvironment env(true);
        // The catalogue refuses to commit a commission of 77.
        exec(env.dm(), QStringLiteral("CREATE EXCEPTION E_COMISSAO_RECUSADA 'comissao 77 recusada'"));
        // The trigger fires when a transaction commits, not when a row is updated. The update to
        // 77 itself succeeds, and the error appears at the commit, after the row was already
        // thought done.
        exec(env.dm(), QStringLiteral("CREATE TRIGGER TR_RECUSA_77 ON TRANSACTION COMMIT AS BEGIN "
                            "IF (EXISTS(SELECT 1 FROM PRODUTOS WHERE COMISSAO = 77)) THEN EXCEPTION E_COMISSAO_RECUSADA; END"));
        const QVariant before1 = valueOf(env.dm(), 1, QStringLiteral("COMISSAO"));
        const QVariant before3 = valueOf(env.dm(), 3, QStringLiteral("COMISSAO"));
        const int saved = SheetUpdateRun::commitIntervalMs;
        SheetUpdateRun::commitIntervalMs = interval;
        SheetUpdateOptions o = byReference(1, 3);
        check(o, FieldComissao, 2);
        const SheetUpdateResult result = SheetUpdateRun(env.catalogue(), makeSheet({{1, 1, QStringLiteral("MD00001")}, {1, 2, 5.0},
                                                                   {2, 1, QStringLiteral("MD00002")}, {2, 2, 77.0},
                                                                   {3, 1, QStringLiteral("MD00003")}, {3, 2, 6.0}}), o).run(false);
        // Put back before any check, since a failing check leaves the function at once.
        SheetUpdateRun::commitIntervalMs = saved;
        QVERIFY(result.failed());
        QVERIFY2(result.error.contains(QLatin1String("recusada")), qPrintable(result.error));
        // The count must say what was committed and not what was sent: rows whose commit failed
        // are taken off it.
        QCOMPARE(result.alterados, written);
        QCOMPARE(valueOf(env.dm(), 1, QStringLiteral("COMISSAO")), written ? QVariant(5.0) : before1);
        QVERIFY(valueOf(env.dm(), 2, QStringLiteral("COMISSAO")).toDouble() != 77.0);
        QCOMPARE(valueOf(env.dm(), 3, QStringLiteral("COMISSAO")), before3);
    }

    // A stop asked for after K rows ends the run there: a real run keeps those rows' writes, committed
    // with a journal of exactly them (and undoable); a simulation writes nothing.
    void stopAtARowBoundary_data()
    {
        QTest::addColumn<bool>("simulate");
        QTest::addColumn<int>("interval");
        QTest::newRow("one commit at the end") << false << 60000;
        QTest::newRow("a commit after each row") << false << 0;
        // The interval has no part in this case, as a simulation has nothing to commit.
        QTest::newRow("simulation") << true << 0;
    }
    void stopAtARowBoundary()
    {
        QFETCH(bool, simulate);
        QFETCH(int, interval);
        TestEnvironment env(true);
        const QStringList before = snapshot(env.dm());
        Cells cells;
        // Row r sets the commission of product r to 40 + r, so each value shows which row wrote
        // it.
        for (int r = 1; r <= 6; ++r)
            cells << Cell{r, 1, QStringLiteral("MD0000%1").arg(r)} << Cell{r, 2, double(40 + r)};
        SheetUpdateOptions o = byReference(1, 6);
        check(o, FieldComissao, 2);
        const int saved = SheetUpdateRun::commitIntervalMs;
        SheetUpdateRun::commitIntervalMs = interval;
        int rowsDone = 0;
        // The first callback reports progress and counts the rows done; the second is asked
        // whether to stop. It says yes once three rows are done, so the run ends before row 4.
        const SheetUpdateResult result = SheetUpdateRun(env.catalogue(), makeSheet(cells), o)
                                             .run(simulate, [&](int) { ++rowsDone; }, [&] { return rowsDone >= 3; });
        SheetUpdateRun::commitIntervalMs = saved;
        // A stop is not a failure: the error stays empty, and `stopped` together with the row
        // counts tells what happened.
        QVERIFY2(!result.failed(), qPrintable(result.error));
        QVERIFY(result.stopped);
        QCOMPARE(result.rowsDone, 3);
        QCOMPARE(result.rowsTotal, 6);
        QCOMPARE(result.stopText(), QStringLiteral("Interrompido pelo usuário: 3 de 6 linhas"));
        QCOMPARE(result.alterados, 3);
        QCOMPARE(result.changes.size(), 3);
        // Another connection sees exactly the rows run.
        env.dm()->FDTalvero.close();
        if (simulate) {
            QCOMPARE(snapshot(env.dm()), before);
            return;
        }
        // One comparison covers both halves: products 1 to 3 must hold the new commission and
        // products 4 to 6 must not.
        for (int r = 1; r <= 6; ++r)
            QCOMPARE(valueOf(env.dm(), r, QStringLiteral("COMISSAO")).toDouble() == 40.0 + r, r <= 3);

        const Journal::Job job = Journal::jobs(env.dm()->FDTalvero).first();
        QCOMPARE(job.kind, Journal::SheetUpdate);
        QCOMPARE(job.result, QStringLiteral("Interrompido pelo usuário: 3 de 6 linhas; 3 produto(s) alterado(s)"));
        QStringList journaled;
        for (const Journal::Entry &e : Journal::entries(env.dm()->FDTalvero, job.id))
            journaled << QStringLiteral("%1 %2 %3").arg(e.key).arg(e.column, e.newValue.toString());
        QCOMPARE(journaled, (QStringList{"1 COMISSAO 41", "2 COMISSAO 42", "3 COMISSAO 43"}));
        // The journal of a stopped run has to be complete enough to take it back: undoing its
        // three entries restores the snapshot from before the run.
        const Journal::UndoResult undone = Journal::undo(env.dm()->FDTalvero, job.id);
        QCOMPARE(undone.reverted, 3);
        QCOMPARE(snapshot(env.dm()), before);
    }

    // ----- the window

    void windowNeedsAFile()
    {
        TestEnvironment env(true);
        TFAtuPorExcel form(env.catalogue());
        QVERIFY(form.Gauge1->isHidden());
        QVERIFY(form.EdArquivo->text().isEmpty());
        // The form starts with neither way of finding products chosen. The click below still asks
        // for the file, so that question comes before the one about the lookup.
        QVERIFY(!form.RbRef->isChecked() && !form.RbCodigo->isChecked());
        form.SpeedButton2->click();
        QCOMPARE(env.messages.infos, QStringList{QStringLiteral("Informe o arquivo XLS")});
        QVERIFY(form.Gauge1->isHidden());
    }

    // "Linha Inicial" skips the header; "Linha Final" is where the ID column ends, not where the
    // formatting or a note below it ends, until the user sets it; the sheet is named.
    void windowDefaults()
    {
        TestEnvironment env(true);
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("tabela.xlsx"));
        const CNumericScope cNumbers; // the library writes numbers with printf
        lxw_workbook *wb = workbook_new(QFile::encodeName(path).constData());
        QVERIFY(wb);
        lxw_worksheet *ws = workbook_add_worksheet(wb, "Tabela maio");
        lxw_format *shaded = workbook_add_format(wb);
        format_set_bg_color(shaded, LXW_COLOR_YELLOW);
        worksheet_write_string(ws, 0, 0, "Referencia", nullptr);
        // References in A2 to A26 and numbers in B2 to B26. The blank cells below them, down to
        // row 300, carry a colour and no value, and the note stands in B40. The last row can thus
        // come out as 26, 40 or 300, depending on what is taken for the end.
        for (int r = 1; r <= 25; ++r) {
            worksheet_write_string(ws, lxw_row_t(r), 0, QStringLiteral("MD%1").arg(r, 5, 10, QLatin1Char('0')).toUtf8().constData(), nullptr);
            worksheet_write_number(ws, lxw_row_t(r), 1, r, nullptr);
        }
        for (int r = 26; r < 300; ++r)
            for (lxw_col_t c = 0; c < 2; ++c)
                worksheet_write_blank(ws, lxw_row_t(r), c, shaded);
        worksheet_write_string(ws, 39, 1, "conferido", nullptr);
        QCOMPARE(workbook_close(wb), LXW_NO_ERROR);

        TFAtuPorExcel form(env.catalogue());
        QCOMPARE(form.EdInicio->value(), 2);
        QCOMPARE(form.EdNrLinhas->value(), 0);
        QVERIFY(form.OpenFile(path));
        auto *info = form.findChild<QLabel *>(QStringLiteral("LbPlanilha"));
        QVERIFY(info);
        QVERIFY2(info->text().contains(QStringLiteral("\"Tabela maio\"")), qPrintable(info->text()));
        QCOMPARE(form.EdNrLinhas->value(), 40); // no ID column yet: the last row with anything
        // The last row follows the lookup column: column 1 ends at row 26, and column 2 at row 40
        // because of the note. The coloured rows down to 300 count for neither.
        form.SpColRef->setValue(1);
        QCOMPARE(form.EdNrLinhas->value(), 26);
        form.SpColRef->setValue(2);
        QCOMPARE(form.EdNrLinhas->value(), 40);
        form.SpColRef->setValue(1);
        // Once the user has set a last row, changing the column must not move it.
        form.EdNrLinhas->setValue(10); // the user's own
        form.SpColRef->setValue(2);
        QCOMPARE(form.EdNrLinhas->value(), 10);
        // Opening a file drops the user's number and follows the sheet again. The lookup column is
        // still 2 here, hence 40.
        QVERIFY(form.OpenFile(path)); // opened again: its own end
        QCOMPARE(form.EdNrLinhas->value(), 40);
        form.SpColRef->setValue(1);
        QCOMPARE(form.EdNrLinhas->value(), 26);
        QCOMPARE(form.EdInicio->value(), 2);
        QVERIFY(env.messages.errors.isEmpty());
    }

    // Neither "Referência" nor "Código": the user is told, nothing runs.
    void windowNeedsAWayToFindProducts()
    {
        TestEnvironment env(true);
        TFAtuPorExcel form(env.catalogue());
        QVERIFY(form.OpenFile(QStringLiteral(VERKO_SOURCE_DIR "/tests/fixtures/planilha.xlsx")));
        form.SpColRef->setValue(1);
        form.CbPrCusto->setChecked(true);
        form.EdColCusto->setText(QStringLiteral("2"));
        const QStringList before = snapshot(env.dm());
        const QString word = QStringLiteral("Escolha em \"Pesquisa por\" como achar os produtos: \"Referência\" ou \"Código\".");
        bool tableShown = false;
        // Set up so that a table which did appear would be recorded and closed, rather than wait
        // for a user while the test hangs.
        const WhenModal accept = acceptSimulation([&](SheetSimulationDialog *) { tableShown = true; });
        form.BtnSimular->click();
        form.SpeedButton2->click();
        QVERIFY(!tableShown);
        // The same message twice: "Simular" and "Iniciar" make the same check before they start.
        QCOMPARE(env.messages.infos, (QStringList{word, word}));
        QVERIFY(env.messages.errors.isEmpty());
        QVERIFY(form.Gauge1->isHidden());
        QCOMPARE(snapshot(env.dm()), before);
        env.messages.clear();
        form.RbCodigo->setChecked(true);
        form.SpeedButton2->click();
        QCOMPARE(env.messages.infos.size(), 1);
        // Just the beginning is compared. What matters is that choosing a way to look up lets the
        // run go through, not how many products it found.
        QVERIFY2(env.messages.infos[0].startsWith(QStringLiteral("Concluido com")), qPrintable(env.messages.infos[0]));
    }

    void windowChecksEveryColumnBeforeWriting()
    {
        TestEnvironment env(true);
        TFAtuPorExcel form(env.catalogue());
        QVERIFY(form.OpenFile(QStringLiteral(VERKO_SOURCE_DIR "/tests/fixtures/planilha.xlsx")));
        const QStringList before = snapshot(env.dm());
        form.EdInicio->setValue(2);
        form.EdNrLinhas->setValue(4);
        form.RbRef->setChecked(true);
        form.SpColRef->setValue(1);
        form.CbTipo->setChecked(true);
        form.EdColTipo->setText(QStringLiteral("5"));
        // The type has its column, the cost has none. The run has to stop before the first row, or
        // the types would already be written when the gap is noticed.
        form.CbPrCusto->setChecked(true); // no column
        form.CbConsumo->setChecked(true); // no column either: only the first message shows
        form.SpeedButton2->click();
        QCOMPARE(env.messages.infos, QStringList{QStringLiteral("Informa a coluna para Custo")});
        QCOMPARE(snapshot(env.dm()), before);
        env.messages.clear();
        // A column letter is not accepted, since columns are given as numbers. The consumption
        // gets a good column at the same time, so the message can be about the cost alone.
        form.EdColCusto->setText(QStringLiteral("B"));
        form.EdColconsumo->setText(QStringLiteral("4"));
        form.SpeedButton2->click();
        QCOMPARE(env.messages.infos.size(), 1);
        QVERIFY2(env.messages.infos[0].contains(QStringLiteral("Preço Custo")), qPrintable(env.messages.infos[0]));
        QCOMPARE(snapshot(env.dm()), before);
    }

    // The fixture saved by a spreadsheet application, through the window: rows 2 to 4 by reference.
    void windowRunsAFileEndToEnd()
    {
        TestEnvironment env(true);
        TFAtuPorExcel form(env.catalogue());
        QVERIFY(form.OpenFile(QStringLiteral(VERKO_SOURCE_DIR "/tests/fixtures/planilha.xlsx")));
        QCOMPARE(form.EdNrLinhas->value(), 6); // the last row of the sheet
        form.EdInicio->setValue(2);
        form.EdNrLinhas->setValue(4);
        form.RbRef->setChecked(true);
        form.SpColRef->setValue(1);
        form.CbPrCusto->setChecked(true);
        form.EdColCusto->setText(QStringLiteral("2"));
        const QStringList before = snapshot(env.dm());

        bool tableShown = false;
        {
            // The handler lives in its own block and is gone before the real run is started. The
            // flag is set only if the table has three lines, so it checks the content as well as
            // the appearance.
            const WhenModal accept = acceptSimulation([&](SheetSimulationDialog *d) { tableShown = d->table()->rowCount() == 3; });
            form.BtnSimular->click();
        }
        QVERIFY(tableShown);
        QCOMPARE(snapshot(env.dm()), before);
        const SheetUpdateResult &sim = form.lastSimulation();
        QCOMPARE(sim.alterados, 2);
        QCOMPARE(sim.changes.size(), 3); // two prices, row 4's empty reference finds nothing

        form.SpeedButton2->click();
        QCOMPARE(env.messages.infos, QStringList{QStringLiteral("Concluido com 2 Produtos alterados")});
        QVERIFY(env.messages.errors.isEmpty());
        QCOMPARE(valueOf(env.dm(), 12, QStringLiteral("PRECOCUSTO")).toDouble(), 12.5);
        QCOMPARE(valueOf(env.dm(), 13, QStringLiteral("PRECOCUSTO")).toDouble(), 1234.5);
        // The form is not shown in this test, and in Qt a child of a hidden window is not visible.
        // isHidden() asks just whether the bar itself was hidden, which is what the run changes.
        QVERIFY(form.Gauge1->isVisible() || !form.Gauge1->isHidden());
        // The bar covers the run's own rows, from empty.
        QCOMPARE(form.Gauge1->minimum(), 0);
        // Rows 2 to 4 are three steps. The bar counts the rows of the run and not the row numbers
        // of the sheet.
        QCOMPARE(form.Gauge1->maximum(), 3);
        QCOMPARE(form.Gauge1->value(), 3);
        QCOMPARE(form.Alterados, 2);
        env.messages.clear();
        // A second run with rows 3 to 6 must set the bar up anew, with four steps, instead of
        // keeping the range of the first.
        form.EdInicio->setValue(3);
        form.EdNrLinhas->setValue(6);
        form.SpeedButton2->click();
        QCOMPARE(form.Gauge1->maximum(), 4);
        QCOMPARE(form.Gauge1->value(), 4);
    }

    // While a run goes, its button reads "Cancelar": a click on it (or Esc) stops the run at a row
    // boundary, and the window says how far it got. The window stays open.
    void cancelStopsTheRunningUpdate_data()
    {
        QTest::addColumn<bool>("escape");
        QTest::newRow("Cancelar") << false;
        QTest::newRow("Esc") << true;
    }
    void cancelStopsTheRunningUpdate()
    {
        QFETCH(bool, escape);
        TestEnvironment env(true);
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("longa.xlsx"));
        // Long enough for the run to be still going when the timer has seen 50 rows and acts.
        const int rows = 20000;
        {
            const CNumericScope cNumbers; // the library writes numbers with printf
            lxw_workbook *wb = workbook_new(QFile::encodeName(path).constData());
            lxw_worksheet *ws = workbook_add_worksheet(wb, nullptr);
            for (int r = 0; r < rows; ++r) {
                // The rows go round products 1 to 6 with commissions 0 to 49, so the value left in
                // a product tells which row wrote it last.
                worksheet_write_string(ws, lxw_row_t(r), 0, QStringLiteral("MD0000%1").arg(r % 6 + 1).toUtf8().constData(), nullptr);
                worksheet_write_number(ws, lxw_row_t(r), 1, r % 50, nullptr);
            }
            QCOMPARE(workbook_close(wb), LXW_NO_ERROR);
        }
        TFAtuPorExcel form(env.catalogue());
        form.show();
        QVERIFY(form.OpenFile(path));
        form.EdInicio->setValue(1);
        form.EdNrLinhas->setValue(rows);
        form.RbRef->setChecked(true);
        form.SpColRef->setValue(1);
        form.CbComissao->setChecked(true);
        form.EdColComiss->setText(QStringLiteral("2"));

        QString captionWhileRunning, captionAfterClick, barText;
        bool othersLocked = false, disabledAfterClick = false;
        int clickedAt = -1;
        QTimer user;
        // The click that starts the run does not return until the run ends, so the user has to be
        // played by a timer. It fires whenever the run lets events through.
        user.setInterval(2);
        connect(&user, &QTimer::timeout, this, [&] {
            // Acts once, and not before 50 rows are done, so that there is progress to show and
            // something to keep.
            if (clickedAt >= 0 || !form.running() || form.Gauge1->value() < 50)
                return;
            clickedAt = form.Gauge1->value();
            captionWhileRunning = form.SpeedButton2->text();
            barText = form.Gauge1->text();
            // While the run goes, the other buttons are locked. SpeedButton2 has to stay enabled,
            // being the one that cancels.
            othersLocked = !form.BtnSimular->isEnabled() && !form.SpeedButton3->isEnabled() && form.SpeedButton2->isEnabled();
            if (escape)
                QTest::keyClick(&form, Qt::Key_Escape);
            else
                QTest::mouseClick(form.SpeedButton2, Qt::LeftButton);
            // Read straight after the click and before the run gets control back: the button must
            // answer at once and refuse a second click while the current row is finished.
            captionAfterClick = form.SpeedButton2->text();
            disabledAfterClick = !form.SpeedButton2->isEnabled();
        });
        user.start();
        form.SpeedButton2->click();
        user.stop();

        QVERIFY(clickedAt >= 50);
        QCOMPARE(captionWhileRunning, QStringLiteral("Cancelar"));
        QCOMPARE(barText, QStringLiteral("%1 de 20.000").arg(ptBR.toString(clickedAt)));
        QVERIFY(othersLocked);
        QCOMPARE(captionAfterClick, QStringLiteral("Interrompendo…"));
        QVERIFY(disabledAfterClick);
        QVERIFY(form.isVisible());
        QCOMPARE(form.SpeedButton2->text(), QStringLiteral("Iniciar"));
        QVERIFY(form.SpeedButton2->isEnabled() && form.SpeedButton3->isEnabled());
        QVERIFY(env.messages.errors.isEmpty());
        QCOMPARE(env.messages.infos.size(), 1);
        // The number of rows may carry a group point, which is why the first group accepts points.
        // It is read back with the Brazilian locale below, so "1.234" becomes 1234.
        const QRegularExpressionMatch m =
            QRegularExpression(QStringLiteral("^Interrompido pelo usuário: ([0-9.]+) de 20.000 linhas\n(\\d+) Produtos alterados$"))
                .match(env.messages.infos.first());
        QVERIFY2(m.hasMatch(), qPrintable(env.messages.infos.first()));
        const int done = ptBR.toInt(m.captured(1));
        // At most one more row may be finished after the click, since the stop is taken at the
        // next row boundary.
        QVERIFY2(done >= clickedAt && done <= clickedAt + 1, qPrintable(env.messages.infos.first()));
        // Each row names an existing product, so the number of altered products equals the number
        // of rows done.
        QCOMPARE(m.captured(2).toInt(), done);
        QCOMPARE(form.Gauge1->text(), QStringLiteral("%1 de 20.000").arg(m.captured(1)));
        // The last row run is written, committed; the next is not.
        env.dm()->FDTalvero.close();
        // The last row done has index done - 1. With 60 rows done that is 59: product 59 % 6 + 1 =
        // 6 with commission 59 % 50 = 9. The row before it for product 6 had 3 and the next would
        // have 15, so one row too few or too many shows.
        QCOMPARE(valueOf(env.dm(), (done - 1) % 6 + 1, QStringLiteral("COMISSAO")).toDouble(), double((done - 1) % 50));
        const Journal::Job job = Journal::jobs(env.dm()->FDTalvero).first();
        QVERIFY2(job.result.startsWith(QStringLiteral("Interrompido pelo usuário: %1 de 20.000 linhas").arg(m.captured(1))),
                 qPrintable(job.result));
    }

    // A failure shows one message: the error, with the rows written before it, which stay.
    void windowReportsOnlyTheError()
    {
        TestEnvironment env(true);
        QTemporaryDir dir;
        const QString csv = dir.filePath(QStringLiteral("precos.csv"));
        QFile f(csv);
        QVERIFY(f.open(QIODevice::WriteOnly));
        // Row 2 holds a word where a number is due, so row 1 is written and row 3 must not be
        // reached.
        f.write("MD00001;2\nMD00002;dois\nMD00003;4\n");
        // Closed before the form opens it, so that the content is on disk and not in the buffer of
        // the QFile.
        f.close();
        TFAtuPorExcel form(env.catalogue());
        QVERIFY(form.OpenFile(csv));
        runCommissionByReference(form);
        // No message of completion may come along with the error: the rows that were kept are
        // named at the end of the error text itself.
        QVERIFY2(env.messages.infos.isEmpty(), qPrintable(env.messages.infos.join(QLatin1Char('|'))));
        QCOMPARE(env.messages.errors.size(), 1);
        QVERIFY(env.messages.errors[0].startsWith(QLatin1String("Linha 2: ")));
        QVERIFY(env.messages.errors[0].contains(QLatin1String("dois")));
        QVERIFY2(env.messages.errors[0].endsWith(QLatin1String("(1 produto(s) alterado(s) antes do erro, e gravados)")),
                 qPrintable(env.messages.errors[0]));
        QCOMPARE(form.Alterados, 1);
        QCOMPARE(valueOf(env.dm(), 1, QStringLiteral("COMISSAO")).toDouble(), 2.0);
    }

    // A workbook a script wrote: rows 2 to 7 change six products, C8 is a formula without its value.
    // One message, the error; row 8 is not half written (B8 comes before C8).
    void windowStopsAtAFormulaWithoutValue()
    {
        TestEnvironment env(true);
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("gerada.xlsx"));
        const CNumericScope cNumbers; // the library writes numbers with printf
        lxw_workbook *wb = workbook_new(QFile::encodeName(path).constData());
        lxw_worksheet *ws = workbook_add_worksheet(wb, nullptr);
        worksheet_write_string(ws, 0, 0, "Referencia", nullptr);
        worksheet_write_string(ws, 0, 1, "Tipo", nullptr);
        worksheet_write_string(ws, 0, 2, "Custo", nullptr);
        for (int p = 1; p <= 8; ++p) {
            // Used as a 0-based row, p puts product p into sheet row p + 1, below the headings.
            // Product 7 is thus in row 8, and its cost is cell C8.
            const lxw_row_t r = lxw_row_t(p);
            worksheet_write_string(ws, r, 0, QStringLiteral("MD0000%1").arg(p).toUtf8().constData(), nullptr);
            worksheet_write_string(ws, r, 1, QStringLiteral("T%1").arg(p).toUtf8().constData(), nullptr);
            if (p == 7)
                worksheet_write_formula(ws, r, 2, "=C2*2", nullptr);
            else
                worksheet_write_number(ws, r, 2, 100 + p, nullptr);
        }
        QCOMPARE(workbook_close(wb), LXW_NO_ERROR);
        const QVariant tipo7 = valueOf(env.dm(), 7, QStringLiteral("TIPO")), custo7 = valueOf(env.dm(), 7, QStringLiteral("PRECOCUSTO"));
        const QVariant tipo8 = valueOf(env.dm(), 8, QStringLiteral("TIPO"));

        TFAtuPorExcel form(env.catalogue());
        QVERIFY(form.OpenFile(path));
        form.EdInicio->setValue(2);
        // Row 9 holds product 8, which is valid. It is in the range to show that the run does not
        // go on after the failing row.
        form.EdNrLinhas->setValue(9);
        form.RbRef->setChecked(true);
        form.SpColRef->setValue(1);
        form.CbTipo->setChecked(true);
        form.EdColTipo->setText(QStringLiteral("2"));
        form.CbPrCusto->setChecked(true);
        form.EdColCusto->setText(QStringLiteral("3"));
        form.SpeedButton2->click();

        QVERIFY2(env.messages.infos.isEmpty(), qPrintable(env.messages.infos.join(QLatin1Char('|'))));
        QCOMPARE(env.messages.errors.size(), 1);
        const QString error = env.messages.errors[0];
        QVERIFY2(error.startsWith(QLatin1String("Linha 8: ")) && error.contains(QLatin1String("C8"))
                     && error.contains(QLatin1String("gerada.xlsx"))
                     && error.endsWith(QLatin1String("(6 produto(s) alterado(s) antes do erro, e gravados)")),
                 qPrintable(error));
        // Products 1 to 6, from rows 2 to 7. The count in the form must agree with the one in the
        // message.
        QCOMPARE(form.Alterados, 6);
        // Closing the connection makes the reads below start afresh, so they see what was
        // committed and not what an open transaction holds.
        env.dm()->FDTalvero.close();
        for (int p = 1; p <= 6; ++p) {
            QCOMPARE(valueOf(env.dm(), p, QStringLiteral("TIPO")).toString(), QStringLiteral("T%1").arg(p));
            QCOMPARE(valueOf(env.dm(), p, QStringLiteral("PRECOCUSTO")).toDouble(), 100.0 + p);
        }
        QCOMPARE(valueOf(env.dm(), 7, QStringLiteral("TIPO")), tipo7);
        QCOMPARE(valueOf(env.dm(), 7, QStringLiteral("PRECOCUSTO")), custo7);
        QCOMPARE(valueOf(env.dm(), 8, QStringLiteral("TIPO")), tipo8);
    }

    void unreadableFileShowsOnlyTheError()
    {
        TestEnvironment env(true);
        TFAtuPorExcel form(env.catalogue());
        // The path is typed into the field without going through OpenFile(), so the file is first
        // looked for when the run starts.
        form.EdArquivo->setText(QStringLiteral("/nao/existe/precos.xlsx"));
        form.EdInicio->setValue(1);
        form.EdNrLinhas->setValue(3);
        form.RbRef->setChecked(true);
        form.SpColRef->setValue(1);
        form.SpeedButton2->click();
        QVERIFY2(env.messages.infos.isEmpty(), qPrintable(env.messages.infos.join(QLatin1Char('|'))));
        QCOMPARE(env.messages.errors.size(), 1);
        QVERIFY(env.messages.errors[0].contains(QLatin1String("precos.xlsx")));
    }

    // The file saved again after it was chosen: each run reads what is on disk then.
    void eachRunReadsTheFileAgain()
    {
        TestEnvironment env(true);
        // Product 2 gets the reference of product 1, so the first run meets a shared reference and
        // has to warn about it.
        exec(env.dm(), QStringLiteral("UPDATE PRODUTOS SET REFERENCIA='MD00001' WHERE CODPRODUTO=2"));
        QTemporaryDir dir;
        const QString csv = dir.filePath(QStringLiteral("precos.csv"));
        // The QFile is closed when the lambda returns, so the form finds the whole content.
        // Truncate drops the old content, which might be longer than the new.
        auto save = [&](const QByteArray &content) {
            QFile f(csv);
            QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
            f.write(content);
        };
        save("MD00001;2\nMD00003;4\n");
        TFAtuPorExcel form(env.catalogue());
        QVERIFY(form.OpenFile(csv));
        runCommissionByReference(form);
        QCOMPARE(env.messages.infos.size(), 1);
        // The warning follows the result in the same message. The count is 2 although the range
        // goes to row 3, as the file has just two lines.
        QVERIFY2(env.messages.infos[0].startsWith(QStringLiteral("Concluido com 2 Produtos alterados\n\nAtenção")),
                 qPrintable(env.messages.infos[0]));
        QVERIFY(env.messages.infos[0].contains(QLatin1String("\"MD00001\" (linha 1): produtos 1, 2; alterado o 1")));
        QCOMPARE(valueOf(env.dm(), 3, QStringLiteral("COMISSAO")).toDouble(), 4.0);
        env.messages.clear();

        // The file changes behind the form, which is not told to open it again. The new content
        // has three rows and no longer names the shared reference, so a warning here would be left
        // over from the first run.
        save("MD00003;9\nMD00004;8\nMD00005;7\n");
        form.SpeedButton2->click();
        QCOMPARE(env.messages.infos, QStringList{QStringLiteral("Concluido com 3 Produtos alterados")});
        QCOMPARE(valueOf(env.dm(), 3, QStringLiteral("COMISSAO")).toDouble(), 9.0);
        QCOMPARE(valueOf(env.dm(), 5, QStringLiteral("COMISSAO")).toDouble(), 7.0);
    }

    // A CSV saved with a decimal point, run through the window under the user's settings.
    void windowReadsTypedNumbersByTheUsersSettings_data()
    {
        QTest::addColumn<QLocale>("locale");
        QTest::addColumn<int>("count");
        QTest::newRow("decimal comma: 12.5 stops the run") << ptBR << 0;
        QTest::newRow("decimal point: 12.5") << QLocale(QLocale::English, QLocale::UnitedStates) << 1;
    }
    void windowReadsTypedNumbersByTheUsersSettings()
    {
        QFETCH(QLocale, locale);
        QFETCH(int, count);
        TestEnvironment env(true);
        // A default-constructed QLocale holds the default in force at that moment, so this keeps
        // the old setting for later.
        const QLocale saved;
        // Set before the form is built, so that the form works under these settings from the
        // start.
        QLocale::setDefault(locale);
        const QVariant before = valueOf(env.dm(), 12, QStringLiteral("PRECOCUSTO"));
        TFAtuPorExcel form(env.catalogue());
        QVERIFY(form.OpenFile(QStringLiteral(VERKO_SOURCE_DIR "/tests/fixtures/planilha_virgula.csv")));
        // No last row is set here: the form takes it from the file when it opens it.
        form.EdInicio->setValue(2);
        form.RbRef->setChecked(true);
        form.SpColRef->setValue(1);
        form.CbPrCusto->setChecked(true);
        form.EdColCusto->setText(QStringLiteral("2"));
        form.SpeedButton2->click();
        // Put back before the checks, which may leave the function early; the default locale
        // belongs to the whole process.
        QLocale::setDefault(saved);
        if (count) {
            QCOMPARE(env.messages.infos, QStringList{QStringLiteral("Concluido com %1 Produtos alterados").arg(count)});
            QVERIFY(env.messages.errors.isEmpty());
            QCOMPARE(valueOf(env.dm(), 12, QStringLiteral("PRECOCUSTO")).toDouble(), 12.5);
        } else {
            // Only the error, with how many products were written before it.
            QVERIFY2(env.messages.infos.isEmpty(), qPrintable(env.messages.infos.join(QLatin1Char('|'))));
            QCOMPARE(env.messages.errors.size(), 1);
            QVERIFY2(env.messages.errors[0].endsWith(QLatin1String("(0 produto(s) alterado(s) antes do erro, e gravados)")),
                     qPrintable(env.messages.errors[0]));
            QVERIFY2(env.messages.errors[0].contains(QLatin1String("\"12.5\"")), qPrintable(env.messages.errors[0]));
            QCOMPARE(valueOf(env.dm(), 12, QStringLiteral("PRECOCUSTO")), before);
        }
    }

    void simulationTableAndItsExport()
    {
        TestEnvironment env(true);
        SheetUpdateOptions o = byReference(1, 2);
        check(o, FieldVenda, 2);
        // Row 2 has a reference that finds nothing and no price, so the table gets one line of
        // each kind.
        const SheetData sheet = makeSheet({{1, 1, QStringLiteral("MD00003")}, {1, 2, 1234.5}, {2, 1, QStringLiteral("NENHUM")}});
        const QVariant old = valueOf(env.dm(), 3, QStringLiteral("PRECOVENDA"));
        const SheetUpdateResult sim = SheetUpdateRun(env.catalogue(), sheet, o).run(true);
        SheetSimulationDialog dialog(sim, ptBR);
        const QList<QStringList> rows = dialog.rowsAsText();
        // The cells of a line are row, product code, key, field, old value and new value. For a
        // row without a product, the text saying so stands in the place of the field.
        QCOMPARE(rows.size(), 2);
        QCOMPARE(rows[0][0], QStringLiteral("1"));
        QCOMPARE(rows[0][1], QStringLiteral("3"));
        QCOMPARE(rows[0][3], QStringLiteral("Preço Venda"));
        // The old value is shown in Brazilian form and has to be read back under the same locale.
        // The tolerance allows for the FLOAT in the column.
        QVERIFY(qAbs(ptBR.toDouble(rows[0][4]) - old.toDouble()) < 1e-4);
        QCOMPARE(rows[0][5], QStringLiteral("1.234,5"));
        QCOMPARE(rows[1][2], QStringLiteral("NENHUM"));
        QCOMPARE(rows[1][3], QStringLiteral("Produto não encontrado"));
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("simulacao.xlsx"));
        dialog.exportTo(path);
        const SheetData back = ReadFirstSheet(path);
        QCOMPARE(back.cellText(1, 6), QStringLiteral("Novo valor"));
        QCOMPARE(back.cellText(2, 6), QStringLiteral("1.234,5"));
        QCOMPARE(back.cellText(3, 4), QStringLiteral("Produto não encontrado"));
    }
};

// Supplies main() and runs the private slots as tests, each one with a matching _data slot once
// per data row. The class is declared in a .cpp file, so the generated moc code has to be included
// below it.
QTEST_MAIN(TestSheetUpdate)
#include "tst_sheetupdate.moc"
