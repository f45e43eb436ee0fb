// The SQL pieces of the product list, the ordering table and the painting rule.
#include "catalog/productformlogic.h"
#include "products/productlistview.h"
#include "catalog/productsearch.h"
#include <QtTest>

// Compares the strings and colours returned by the product search, locator and list functions with
// fixed expectations, without opening a database or a window. Qt Test runs each private slot as a
// test, and a slot whose name ends in _data fills the table for the slot of the same name, which
// then runs once per row. The column names in the table and in QFETCH must match in spelling and
// type, or the run aborts. SQL is compared character by character, so a changed blank in a builder
// fails here even if the statement means the same.
class TestProductSearch : public QObject
{
    Q_OBJECT
private slots:
    // Each row pairs typed text with the complete condition. The LIKE pattern is the text in upper
    // case with blanks turned into % and a % at both ends, while barcode and reference are
    // compared with the text as typed.
    void textCondition_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("condition");
        QTest::newRow("words, accent and a digit")
            << QStringLiteral("tábua larga 3")
            << QStringLiteral(" AND ((P.DESCRICAO COLLATE UNICODE_CI_AI LIKE '%TÁBUA%LARGA%3%') or "
                              "(P.CODBARRAS='tábua larga 3') or (P.REFERENCIA='tábua larga 3')  or (P.CODPRODUTO=3) OR "
                              "(P.NOMECOMERCIAL COLLATE UNICODE_CI_AI LIKE '%TÁBUA%LARGA%3%'))");
        // Without a digit the CODPRODUTO alternative disappears, but the two blanks before the
        // last OR stay.
        QTest::newRow("no digits: no code alternative")
            << QStringLiteral("pinus")
            << QStringLiteral(" AND ((P.DESCRICAO COLLATE UNICODE_CI_AI LIKE '%PINUS%') or (P.CODBARRAS='pinus') or "
                              "(P.REFERENCIA='pinus')  OR (P.NOMECOMERCIAL COLLATE UNICODE_CI_AI LIKE '%PINUS%'))");
        QTest::newRow("quote doubled everywhere")
            << QStringLiteral("d'agua")
            << QStringLiteral(" AND ((P.DESCRICAO COLLATE UNICODE_CI_AI LIKE '%D''AGUA%') or (P.CODBARRAS='d''agua') or "
                              "(P.REFERENCIA='d''agua')  OR (P.NOMECOMERCIAL COLLATE UNICODE_CI_AI LIKE '%D''AGUA%'))");
        // Digits are gathered from anywhere in the text and joined: the two 1s of 1=1 give
        // CODPRODUTO=11. The quote is doubled in all four literals, so the rest of the text stays
        // inside them.
        QTest::newRow("quote cannot end the literal")
            << QStringLiteral("x') or 1=1 --")
            << QStringLiteral(" AND ((P.DESCRICAO COLLATE UNICODE_CI_AI LIKE '%X'')%OR%1=1%--%') or "
                              "(P.CODBARRAS='x'') or 1=1 --') or (P.REFERENCIA='x'') or 1=1 --')  or (P.CODPRODUTO=11) OR "
                              "(P.NOMECOMERCIAL COLLATE UNICODE_CI_AI LIKE '%X'')%OR%1=1%--%'))");
        // Empty text adds no condition at all, unlike the single blank in the next row, whose
        // pattern becomes %%%.
        QTest::newRow("empty") << QString() << QString();
        QTest::newRow("a blank alone") << QStringLiteral(" ")
                                       << QStringLiteral(" AND ((P.DESCRICAO COLLATE UNICODE_CI_AI LIKE '%%%') or "
                                                         "(P.CODBARRAS=' ') or (P.REFERENCIA=' ')  OR "
                                                         "(P.NOMECOMERCIAL COLLATE UNICODE_CI_AI LIKE '%%%'))");
    }
    void textCondition()
    {
        QFETCH(QString, typed);
        QFETCH(QString, condition);
        QCOMPARE(ProductSearch::TextCondition(typed), condition);
    }

    // The digits sit at positions 300 and 321, apart from each other, and must still be joined to
    // 42.
    void longTextIsReadToTheEnd()
    {
        // Every character of a long text is examined for digits.
        const QString typed = QString(300, QLatin1Char('x')) + QStringLiteral("4") + QString(20, QLatin1Char('y')) +
                              QStringLiteral("2");
        QVERIFY(ProductSearch::TextCondition(typed).contains(QStringLiteral(" or (P.CODPRODUTO=42)")));
    }

    // The limit is the largest signed 32-bit value, 2147483647. The value decides and not the
    // length, so a long run of zeros ending in 42 still counts as a code, while a 13-digit barcode
    // does not.
    void digitsThatCannotBeACodeAreLeftOut_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<bool>("codeAlternative");
        QTest::newRow("largest code") << QStringLiteral("2147483647") << true;
        QTest::newRow("leading zeros") << QStringLiteral("000000000000000000000042") << true;
        QTest::newRow("one past") << QStringLiteral("2147483648") << false;
        QTest::newRow("25 digits") << QStringLiteral("1234567890123456789012345") << false;
        QTest::newRow("a barcode") << QStringLiteral("7890001000013") << false;
    }
    void digitsThatCannotBeACodeAreLeftOut()
    {
        QFETCH(QString, typed);
        QFETCH(bool, codeAlternative);
        // The main search and the product locator follow one rule.
        for (const QString &c : {ProductSearch::TextCondition(typed), LocatorSearchSql(typed, QString())}) {
            QCOMPARE(c.contains(QStringLiteral("P.CODPRODUTO=")), codeAlternative);
            // The reference comparison must remain even when the code alternative is dropped. The
            // typed text can be pasted in unchanged because the rows hold digits only.
            QVERIFY(c.contains(QStringLiteral("P.REFERENCIA='") + typed + QStringLiteral("'")));
        }
    }

    // Status, group and species each bring their own leading AND, and the sort expression comes
    // last. The species ' IPE ' loses its outer blanks. CODEMPRESA stays a named placeholder, so
    // whoever runs the statement has to bind it.
    void statementJoinsPiecesInOrder()
    {
        const QString sql = ProductSearch::Statement(ProductSearch::StatusCondition(false),
                                                     ProductSearch::GroupCondition(QStringLiteral("4")),
                                                     ProductSearch::SpeciesCondition(QStringLiteral(" IPE ")),
                                                     QStringLiteral(" P.PRECOVENDA"));
        QVERIFY(sql.startsWith(QStringLiteral("SELECT P.*, FL.NOME FILIAL, MP.DESCRICAO MATERIAPRINA")));
        // The double blanks after 'I' and after ORDER BY are part of the expected text; the second
        // arises because the sort expression starts with a blank of its own.
        QVERIFY(sql.endsWith(QStringLiteral(
            "WHERE (P.LIXEIRA IS NULL or P.LIXEIRA='N') AND P.CODEMPRESA=:CODEMPRESA AND P.STATUS='I'  AND P.CODGRUPO=4 "
            "AND P.ESPECIE='IPE' ORDER BY  P.PRECOVENDA")));
        QCOMPARE(ProductSearch::PanelText(0, QString()), QStringLiteral("0 Produtos econtrados com "));
        QCOMPARE(ProductSearch::ManufacturerCondition(QStringLiteral("2")), QStringLiteral(" AND P.CODFABRICANTE=2"));
        QCOMPARE(ProductSearch::StockLocationCondition(QStringLiteral("3")), QStringLiteral(" AND P.CODLOCALESTOQUE=3"));
        QCOMPARE(ProductSearch::SpeciesCondition(QStringLiteral("D'A")), QStringLiteral(" AND P.ESPECIE='D''A'"));
    }

    // ordem is the sort expression, with the leading blank that Statement receives, and coluna is
    // the bare column name.
    void ordering_data()
    {
        QTest::addColumn<QString>("field");
        QTest::addColumn<QString>("ordem");
        QTest::addColumn<QString>("coluna");
        QTest::newRow("code") << "CODPRODUTO" << " P.CODPRODUTO" << "CODPRODUTO";
        QTest::newRow("description") << "DESCRICAO" << " P.DESCRICAO" << "DESCRICAO";
        QTest::newRow("price") << "PRECOVENDA" << " P.PRECOVENDA" << "PRECOVENDA";
        QTest::newRow("reference") << "REFERENCIA" << " P.REFERENCIA" << "REFERENCIA";
        QTest::newRow("manufacturer") << "FABRICANTE" << " FABRICANTE" << "FABRICANTE";
        QTest::newRow("group") << "GRUPO" << " GRUPO" << "GRUPO";
        QTest::newRow("unit") << "SIGLA" << " SIGLA" << "SIGLA";
        // Asking for the commercial name sorts by description, and coluna follows the column
        // really used rather than the one requested.
        QTest::newRow("commercial name") << "NOMECOMERCIAL" << " P.DESCRICAO" << "DESCRICAO";
    }
    void ordering()
    {
        QFETCH(QString, field);
        QFETCH(QString, ordem);
        QFETCH(QString, coluna);
        const ProductSearch::Ordering o = ProductSearch::OrderingForField(field);
        QCOMPARE(o.ordem, ordem);
        QCOMPARE(o.coluna, coluna);
    }

    // Rows count from 0, so rows 0 and 2 are the shaded first and third records. The shade wins
    // over both the ordering column and the selection; on the other rows selection removes the
    // background. Inactive text keeps its colour even when selected.
    void painting_data()
    {
        QTest::addColumn<int>("row");
        QTest::addColumn<bool>("inactive");
        QTest::addColumn<bool>("ordering");
        QTest::addColumn<bool>("selected");
        QTest::addColumn<QColor>("background");
        QTest::addColumn<QColor>("text");
        // A default QColor is invalid and stands for no colour being set, which differs from black
        // or white.
        const QColor none;
        QTest::newRow("first record plain") << 0 << false << false << false << ProductColours::OddRow << none;
        QTest::newRow("first record ordering") << 0 << false << true << false << ProductColours::OddRow << none;
        QTest::newRow("second record plain") << 1 << false << false << false << ProductColours::Plain << none;
        QTest::newRow("second record ordering") << 1 << false << true << false << ProductColours::OrderingColumn << none;
        QTest::newRow("second record selected") << 1 << false << true << true << none << none;
        QTest::newRow("odd record keeps shade when selected") << 2 << false << false << true << ProductColours::OddRow
                                                              << none;
        QTest::newRow("inactive") << 3 << true << false << false << ProductColours::Plain << ProductColours::Inactive;
        QTest::newRow("inactive selected") << 5 << true << false << true << none << ProductColours::Inactive;
    }
    void painting()
    {
        QFETCH(int, row);
        QFETCH(bool, inactive);
        QFETCH(bool, ordering);
        QFETCH(bool, selected);
        QFETCH(QColor, background);
        QFETCH(QColor, text);
        const ProductCellColours c = ProductCellColoursFor(row, inactive, ordering, selected);
        QCOMPARE(c.background, background);
        QCOMPARE(c.text, text);
    }
};

// Supplies main() and runs the slots. The moc include after it is needed because a Q_OBJECT class
// declared in a .cpp file has its meta-object code generated into that .moc file.
QTEST_MAIN(TestProductSearch)
#include "tst_productsearch.moc"
