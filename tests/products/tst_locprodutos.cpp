// The product locator on a real catalogue: minimum length, the search, Enter, picking, cancel.
#include "catalog/udm.h"
#include "products/ulocprodutos.h"
#include "testsupport.h"
#include "tests/products/twocompanies.h"
#include <QLineEdit>
#include <QPushButton>
#include <QTableView>
#include <QtTest>

namespace {
// Runs a data-changing statement through the data module's CdsExec. It is closed before the new
// command text goes in, so nothing left from an earlier command is open.
void exec(TDm *dm, const QString &sql)
{
    dm->CdsExec->close();
    dm->CdsExec->setCommandText(sql);
    dm->CdsExec->execute();
}

// The codes in the order the dialog lists them. A dataset that is closed gives an empty list, so a
// refused search and one without hits look the same here.
QList<int> listedCodes(TFLocProdutos &dlg)
{
    QList<int> codes;
    if (!dlg.CdsPesq->active())
        return codes;
    const int c = dlg.CdsPesq->fieldIndex(QStringLiteral("CODPRODUTO"));
    for (int r = 0; r < dlg.CdsPesq->recordCount(); ++r)
        codes << dlg.CdsPesq->value(r, c).toInt();
    return codes;
}

// Calls Pesquisa() directly, so the dialog need not be shown or have the focus. The codes are read
// as soon as it returns.
QList<int> search(TFLocProdutos &dlg, const QString &text)
{
    dlg.EdPesquisa->setText(text);
    dlg.Pesquisa();
    return listedCodes(dlg);
}
}

// In each test the environment is declared before the dialog, which is built on env.catalogue();
// the dialog is therefore destroyed first.
class TestLocProdutos : public QObject
{
    Q_OBJECT
private slots:
    void shortTextsAreRefused_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("refused");
        QTest::newRow("two letters") << "ip" << true;
        // With its blanks this text is 8 characters long (3 + 2 + 3), so it is refused only if the
        // outer blanks do not count.
        QTest::newRow("two letters in blanks") << "   ip   " << true;
        QTest::newRow("three letters") << "ipe" << false;
    }
    void shortTextsAreRefused()
    {
        QFETCH(QString, text);
        QFETCH(bool, refused);
        TestEnvironment env(true);
        TFLocProdutos dlg(env.catalogue());
        dlg.EdPesquisa->setText(text);
        dlg.Pesquisa();
        QCOMPARE(env.messages.infos.contains(QStringLiteral("Digite uma pesquisa com no minimo 3 caracteres")), refused);
        // A refused text leaves the dataset closed, not open and empty.
        QCOMPARE(dlg.CdsPesq->active(), !refused);
    }

    void searchesDescriptionBarcodeReferenceAndCode()
    {
        TestEnvironment env(true);
        TFLocProdutos dlg(env.catalogue());
        // Blanks are wildcards; only active products of the company, ordered by description.
        const QList<int> ipe = search(dlg, QStringLiteral("prancha 5x30 4,00"));
        // Product 37 is PRANCHA IPÊ 5X30 4,00M: the first blank typed has to stretch over the word
        // IPÊ.
        QVERIFY(ipe.contains(37));
        ClientDataSet *ds = dlg.CdsPesq;
        for (int r = 0; r < ds->recordCount(); ++r) {
            ds->setRecNo(r);
            QCOMPARE(ds->fieldByName("STATUS").asString(), QStringLiteral("A"));
            QCOMPARE(ds->fieldByName("CODEMPRESA").asInteger(), 1);
        }
        QCOMPARE(search(dlg, QStringLiteral("7890001000036")), QList<int>{37}); // barcode
        QCOMPARE(search(dlg, QStringLiteral("MD00037")).contains(37), true);       // reference (and code 37)
        QVERIFY(search(dlg, QStringLiteral("0037")).contains(37));                  // code by its digits
        QVERIFY(env.messages.errors.isEmpty());
    }

    // Accent- and case-insensitive descriptions; barcode and reference only among the company's
    // active, live products.
    void searchesLikeRealData_data() { TwoCompanies::addSearchRows(); }
    void searchesLikeRealData()
    {
        QFETCH(QString, typed);
        QFETCH(QList<int>, codes);
        TestEnvironment env(false);
        QVERIFY(TwoCompanies::load(env));
        TFLocProdutos dlg(env.catalogue());
        QList<int> got = search(dlg, typed);
        // The dialog lists by description, while the expected codes are compared in ascending
        // order.
        std::sort(got.begin(), got.end());
        QCOMPARE(got, codes);
        QVERIFY2(env.messages.errors.isEmpty(), qPrintable(env.messages.errors.join('\n')));
    }

    void quoteInTextIsSearchedSafely()
    {
        TestEnvironment env(true);
        TFLocProdutos dlg(env.catalogue());
        QCOMPARE(search(dlg, QStringLiteral("d'agua")), QList<int>{306}); // ROLO DE CORDA D'AGUA 10M
        // Taken as SQL this text would close the literal and make the condition true for every
        // row; taken as plain text it matches nothing.
        QCOMPARE(search(dlg, QStringLiteral("x' OR 'a'='a")), QList<int>{});
        QVERIFY(env.messages.errors.isEmpty());
    }

    void everyAlternativeKeepsTheFilters()
    {
        TestEnvironment env(true);
        exec(env.dm(), QStringLiteral("UPDATE PRODUTOS SET STATUS='I' WHERE CODPRODUTO=38"));
        TFLocProdutos dlg(env.catalogue());
        // Condicao is a piece of SQL joined to the search. Code, reference, barcode and
        // description are alternatives, so they must be bracketed together: otherwise the AND
        // would bind to one of them and product 37 would come back through another.
        dlg.Condicao = QStringLiteral(" AND P.CODPRODUTO<>37");
        QVERIFY(!search(dlg, QStringLiteral("37")).contains(37));             // code alternative
        QVERIFY(!search(dlg, QStringLiteral("MD00037")).contains(37));        // reference alternative
        QVERIFY(!search(dlg, QStringLiteral("7890001000036")).contains(37));  // barcode alternative
        QVERIFY(!search(dlg, QStringLiteral("prancha 5x30")).contains(37));
        // Product 36 answers to the same words, which shows that the search still finds products
        // and the checks above do not pass on an empty list.
        QVERIFY(search(dlg, QStringLiteral("prancha 5x30")).contains(36));
        QCOMPARE(search(dlg, QStringLiteral("MD00038")), QList<int>{});        // inactive
        // A product of the other company, found by its reference, is not offered.
        ClientDataSet *aux = env.dm()->CdsPesqAuxiliar;
        aux->close();
        aux->setCommandText(QStringLiteral("SELECT FIRST 1 REFERENCIA FROM PRODUTOS WHERE CODEMPRESA=2 AND STATUS='A'"));
        aux->open();
        // Without such a product the next search would run on an empty reference and prove
        // nothing.
        QVERIFY(!aux->isEmpty());
        QCOMPARE(search(dlg, aux->fieldByName("REFERENCIA").asString()), QList<int>{});
    }

    void enterSearchesThenPicksWithRoundedPrice()
    {
        TestEnvironment env(true);
        // Six decimals, so that the rounding to four shows: 12.345678 must come back as 12.3457.
        exec(env.dm(), QStringLiteral("UPDATE PRODUTOS SET PRECOVENDA=12.345678 WHERE CODPRODUTO=37"));
        TFLocProdutos dlg(env.catalogue());
        dlg.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dlg));
        dlg.activateWindow();
        QTRY_VERIFY(dlg.EdPesquisa->hasFocus());
        QTest::keyClicks(dlg.EdPesquisa, QStringLiteral("7890001000036"));
        // The first Enter searches and, having found a row, hands the focus to the grid; the
        // second one, sent to the grid, picks that row.
        QTest::keyClick(dlg.EdPesquisa, Qt::Key_Return);
        QCOMPARE(dlg.CdsPesq->recordCount(), 1);
        QTRY_VERIFY(dlg.DBGrid1->hasFocus());
        QTest::keyClick(dlg.DBGrid1, Qt::Key_Return);
        QCOMPARE(dlg.result(), int(QDialog::Accepted));
        QCOMPARE(dlg.CodProduto, 37);
        QCOMPARE(dlg.DescProduto, QStringLiteral("PRANCHA IPÊ 5X30 4,00M"));
        QCOMPARE(dlg.PrecoVenda, 12.3457);
        // Picking closes the results, so a caller reads the choice from the dialog's own fields
        // and not from the row.
        QVERIFY(!dlg.CdsPesq->active());
    }

    void nothingFoundKeepsFocusAndPicksNothing()
    {
        TestEnvironment env(true);
        TFLocProdutos dlg(env.catalogue());
        dlg.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dlg));
        dlg.activateWindow();
        QTRY_VERIFY(dlg.EdPesquisa->hasFocus());
        QTest::keyClicks(dlg.EdPesquisa, QStringLiteral("nada disso existe"));
        QTest::keyClick(dlg.EdPesquisa, Qt::Key_Return);
        QVERIFY(dlg.CdsPesq->isEmpty());
        QVERIFY(dlg.EdPesquisa->hasFocus());
        // Called directly because there is no row to click on. The dialog must stay open and the
        // code stay 0.
        dlg.DBGrid1DblClick();
        QVERIFY(dlg.isVisible());
        QCOMPARE(dlg.CodProduto, 0);
    }

    void cancelLeavesResultsAsTheyWere()
    {
        TestEnvironment env(true);
        TFLocProdutos dlg(env.catalogue());
        dlg.show();
        search(dlg, QStringLiteral("prancha"));
        // A row was current when the dialog was cancelled, yet nothing of it may reach the result
        // fields.
        dlg.SpeedButton2->click();
        QCOMPARE(dlg.result(), int(QDialog::Rejected));
        QCOMPARE(dlg.CodProduto, 0);
        QVERIFY(dlg.DescProduto.isEmpty());
        QCOMPARE(dlg.PrecoVenda, 0.0);
    }
};

QTEST_MAIN(TestLocProdutos)
#include "tst_locprodutos.moc"
