// The product save without the window: required choices, what UPDATE and INSERT store,
// suppliers, and the single transaction.
#include "app/ufuncoescomuns.h"
#include "catalog/udm.h"
#include "catalog/productformlogic.h"
#include "app/pricerule.h"
#include "catalog/productsave.h"
#include "testsupport.h"
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QtTest>
#include <future>
#include <thread>

namespace {
// Opens the product (0: a new row as the form starts it) and its suppliers for editing, on the data
// module of one seat.
void loadOn(TDm *dm, int code)
{
    ClientDataSet *p = dm->CdsCadProduto;
    // Closed before the parameter changes, so that open() runs the query again for the new code
    // instead of keeping the old row.
    p->close();
    p->setParam(QStringLiteral("CODPRODUTO"), code);
    p->open();
    dm->CdsFornProd->close();
    dm->CdsFornProd->setParam(QStringLiteral("CODPRODUTO"), code);
    dm->CdsFornProd->open();
    // An existing product is put into edit. Code 0 matches none, so a row is appended with the
    // code and status a new product starts with; the save tells the two cases apart by that code.
    if (code != 0) {
        p->edit();
    } else {
        p->append();
        p->fieldByName(QStringLiteral("CODPRODUTO")).setValue(0);
        p->fieldByName(QStringLiteral("STATUS")).setValue(QStringLiteral("A"));
    }
}

void load(TDm *dm, int code) { loadOn(dm, code); }

// Changes the open row in memory only; nothing reaches the table before Save(). The row must
// already be in edit or insert, so load() comes first.
void set(TDm *dm, const char *field, const QVariant &v)
{
    dm->CdsCadProduto->fieldByName(QLatin1String(field)).setValue(v);
}


// The query must name its column N, since the value is looked up by that name; without it the
// result is 0.
int count(TDm *dm, const QString &sql)
{
    return StoredRow(*dm, sql).value(QStringLiteral("N")).toInt();
}

// Names of the listed columns that hold a database null in the product's row.
QString nullColumns(TDm *dm, int code, const QStringList &columns)
{
    // Builds one IIF per column that gives the column's name or empty text, joined with ||. The
    // empty text matters, because || with a null makes the whole result null. Product 902 asked
    // for SKU and CONSUMOMATPRIMA after its save gives "CONSUMOMATPRIMA".
    QStringList parts;
    for (const QString &c : columns)
        parts << QStringLiteral("IIF(%1 IS NULL, '%1 ', '')").arg(c);
    return StoredRow(*dm, QStringLiteral("SELECT %1 AS N FROM PRODUTOS WHERE CODPRODUTO=%2").arg(parts.join(" || ")).arg(code))
        .value(QStringLiteral("N"))
        .toString()
        .trimmed();
}

// Goes through the data module's command data set, closed first because its text is replaced.
void exec(TDm *dm, const QString &sql)
{
    dm->CdsExec->close();
    dm->CdsExec->setCommandText(sql);
    dm->CdsExec->execute();
}

// Products as they come from years of use: accented descriptions, one with its raw material set
// and one whose raw material was removed while its consumption and type stayed, text columns never
// filled (null), in both companies, which share group names.
void addFixture(TDm *dm)
{
    // SKU, MODELO and NOMECOMERCIAL are left out of the columns, which makes them the null texts
    // the tests need. The codes are given outright, so GEN_PRODUTOS stays at 306 and the next new
    // product is still 307.
    const char *const rows[] = {
        "INSERT INTO PRODUTOS (CODPRODUTO, CODMOEDA, CODFABRICANTE, CODUNIDADE, CODGRUPO, DESCRICAO, PRECOVENDA, TIPO, "
        "STATUS, REFERENCIA, LIXEIRA, CODEMPRESA, CODPRODMATERIAPRIMA, CONSUMOMATPRIMA, TIPOCALCCONSUMO) VALUES "
        "(901, 1, 2, 1, 4, 'TÁBUA DE IPÊ 2,5X30', 55.5, 'PRD', 'A', 'TB01IPE00901', 'N', 1, 1, 1.25, '1')",
        "INSERT INTO PRODUTOS (CODPRODUTO, CODMOEDA, CODFABRICANTE, CODUNIDADE, CODGRUPO, DESCRICAO, PRECOVENDA, TIPO, "
        "STATUS, REFERENCIA, LIXEIRA, CODEMPRESA, CONSUMOMATPRIMA, TIPOCALCCONSUMO) VALUES "
        "(902, 1, 2, 1, 4, 'TÁBUA DE IPÊ 2,5X15', 31.9, 'PRD', 'A', 'TB01IPE00902', 'N', 1, 2.5, '1')",
        "INSERT INTO PRODUTOS (CODPRODUTO, CODMOEDA, CODFABRICANTE, CODUNIDADE, CODGRUPO, DESCRICAO, PRECOVENDA, TIPO, "
        "STATUS, REFERENCIA, LIXEIRA, CODEMPRESA) VALUES "
        "(903, 1, 2, 1, 9, 'TÁBUA DE IPÊ 2,5X30', 57.0, 'PRD', 'A', 'FE01IPE00903', 'N', 2)",
    };
    // The texts hold accented letters, so they are read as UTF-8 and not as Latin-1.
    for (const char *sql : rows)
        exec(dm, QString::fromUtf8(sql));
}

// The text columns the save writes from the product row.
const QStringList kUpdatedText{"DESCRICAO", "CODBARRAS", "REFERENCIA", "CODNCM", "CST", "ORIGEM", "CEST", "CSOSN",
                               "ESPECIE", "MOEDA", "TSPADRAO", "TEPADRAO", "STATUS", "CONTROLALOTE", "TIPO",
                               "MODELO", "SKU", "PRODUCAOESTOQUE", "NOMECOMERCIAL", "SEGUM"};
// Not the same set as for an update: BLOQUEADO is checked after an insert only, and CSOSN after an
// update only.
const QStringList kInsertedText{"DESCRICAO", "TIPO", "STATUS", "REFERENCIA", "ESPECIE", "MOEDA", "TSPADRAO",
                                "TEPADRAO", "BLOQUEADO", "CONTROLALOTE", "MODELO", "SKU", "PRODUCAOESTOQUE",
                                "NOMECOMERCIAL", "CODBARRAS", "CODNCM", "CST", "ORIGEM", "CEST", "SEGUM"};

// A second workstation on the same catalogue: its own data module and its own connection.
struct OtherSeat
{
    // dm points into the catalogue, so the catalogue must be created first and stay alive as long
    // as dm is used. Tests declare a seat after their TestEnvironment, so it is destroyed before
    // it.
    OtherSeat() : catalogue(std::make_unique<Catalogue>()), dm(&catalogue->dm())
    {
        catalogue->open(QStringList{QStringLiteral("codempresa=1")});
    }
    void set(const char *field, const QVariant &v) { dm->CdsCadProduto->fieldByName(QLatin1String(field)).setValue(v); }
    // Must stay above dm: members are initialised in the order of declaration, and dm is taken
    // from this one.
    std::unique_ptr<Catalogue> catalogue;
    TDm *dm;
};

// Turns the changes into short texts that compare in one go, such as "CODBARRAS+theirs+mine" for a
// field both seats changed.
QStringList fieldsOf(const QList<ProductSave::FieldChange> &changes)
{
    QStringList names;
    for (const ProductSave::FieldChange &c : changes)
        names << c.field + (c.theirs() ? "+theirs" : "") + (c.mine() ? "+mine" : "");
    return names;
}

// GEN_ID with a step of 0 reads the generator without drawing a number, so checking it does not
// disturb what is checked.
int generator(TDm *dm, const QString &name)
{
    return StoredRow(*dm, QStringLiteral("SELECT GEN_ID(%1, 0) AS N FROM RDB$DATABASE").arg(name)).value(QStringLiteral("N")).toInt();
}
}

// The tests load a product into the data module, change its fields in memory, call Save() and read
// the row back with SQL. Save() has three outcomes they tell apart: true when stored, false with a
// message when a choice is missing or another seat changed the product, and a DataError when the
// database refuses.
class TestProductSave : public QObject
{
    Q_OBJECT
private slots:
    // The rows fix the order of the checks: type, manufacturer, group, unit, description. With
    // several missing, only the first is named.
    void checksInOrder_data()
    {
        const QStringList all{"TIPO", "CODFABRICANTE", "CODGRUPO", "CODUNIDADE"};
        QTest::addColumn<int>("code");
        QTest::addColumn<QStringList>("filled");
        QTest::addColumn<QString>("descricao");
        QTest::addColumn<QString>("message");
        QTest::newRow("nothing") << 0 << QStringList{} << "" << "Informe o TIPO";
        // Manufacturer, group and unit are all missing here; the manufacturer comes first, so it
        // is the one reported.
        QTest::newRow("neither manufacturer nor group") << 0 << QStringList{"TIPO"} << "X" << "Informe o fabricante";
        QTest::newRow("no group") << 0 << QStringList{"TIPO", "CODFABRICANTE", "CODUNIDADE"} << "X" << "Informe o grupo";
        QTest::newRow("no unit") << 0 << QStringList{"TIPO", "CODFABRICANTE", "CODGRUPO"} << "X" << "Informe a unidade";
        QTest::newRow("no description") << 0 << all << "" << "Informe a descrição";
        // A description made of blanks counts as empty.
        QTest::newRow("blank description") << 0 << all << "   " << "Informe a descrição";
        // The checks hold for an existing product too, not just for a new one.
        QTest::newRow("description erased") << 901 << all << "" << "Informe a descrição";
    }
    void checksInOrder()
    {
        QFETCH(int, code);
        QFETCH(QStringList, filled);
        QFETCH(QString, descricao);
        QFETCH(QString, message);
        TestEnvironment env(true);
        TDm *dm = env.dm();
        addFixture(dm);
        load(dm, code);
        // A new row arrives with a type already filled in, so it has to be cleared for the type
        // check to have something to find.
        if (code == 0)
            set(dm, "TIPO", QVariant());
        for (const QString &f : filled)
            dm->CdsCadProduto->fieldByName(f).setValue(f == "TIPO" ? QVariant("PRD") : QVariant(1));
        set(dm, "DESCRICAO", descricao);
        const int before = count(dm, "SELECT COUNT(*) AS N FROM PRODUTOS");
        QString shown;
        int saved = code;
        // A missing choice is an ordinary false with a message, not an exception.
        QVERIFY(!ProductSave(env.catalogue()).Save(saved, &shown));
        QCOMPARE(shown, message);
        QCOMPARE(saved, code);
        // The row stays open in the state it had, so the user can fill in what is missing and save
        // again.
        QCOMPARE(dm->CdsCadProduto->state(), code ? ClientDataSet::State::Edit : ClientDataSet::State::Insert);
        QCOMPARE(count(dm, "SELECT COUNT(*) AS N FROM PRODUTOS"), before);
        // A refused save must not use up a product number; drawing one before the checks would
        // leave 307 here.
        QCOMPARE(generator(dm, "GEN_PRODUTOS"), 306);
        QCOMPARE(StoredRow(*dm, "SELECT DESCRICAO FROM PRODUTOS WHERE CODPRODUTO=901")["DESCRICAO"].toString(),
                 QStringLiteral("TÁBUA DE IPÊ 2,5X30"));
    }

    // Text never filled in is written as empty text; the raw-material columns keep their own rule.
    void nullTextIsStoredAsEmptyText_data()
    {
        QTest::addColumn<int>("code");
        QTest::addColumn<QString>("rawMaterialNulls");
        QTest::newRow("raw material set") << 901 << "";
        // Without a raw material the leftover consumption 2.5 and type '1' lose their meaning, so
        // all three columns become null.
        QTest::newRow("raw material removed") << 902 << "CODPRODMATERIAPRIMA CONSUMOMATPRIMA TIPOCALCCONSUMO";
        QTest::newRow("other company") << 903 << "CODPRODMATERIAPRIMA CONSUMOMATPRIMA TIPOCALCCONSUMO";
        QTest::newRow("new product") << 0 << "CODPRODMATERIAPRIMA CONSUMOMATPRIMA TIPOCALCCONSUMO";
    }
    void nullTextIsStoredAsEmptyText()
    {
        QFETCH(int, code);
        QFETCH(QString, rawMaterialNulls);
        TestEnvironment env(true);
        TDm *dm = env.dm();
        addFixture(dm);
        load(dm, code);
        // Fills the choices a new product needs to get past the checks, and empties
        // PRODUCAOESTOQUE so that it is tested as a null text too.
        if (code == 0) {
            set(dm, "DESCRICAO", "TÁBUA DE IPÊ 2,5X20");
            set(dm, "CODFABRICANTE", 2);
            set(dm, "CODGRUPO", 4);
            set(dm, "CODUNIDADE", 1);
            set(dm, "PRODUCAOESTOQUE", QVariant());
        }
        // Makes sure the case starts from a real null; an empty text here would prove nothing.
        QVERIFY(dm->CdsCadProduto->fieldByName("SKU").isNull());
        int saved = code;
        QVERIFY(ProductSave(env.catalogue()).Save(saved, nullptr));
        const QStringList text = code ? kUpdatedText : kInsertedText;
        // The null test is made in the database, since a null read through toString() looks the
        // same as an empty text.
        QCOMPARE(nullColumns(dm, saved, text), QString());
        QCOMPARE(StoredRow(*dm, QStringLiteral("SELECT SKU, MODELO FROM PRODUTOS WHERE CODPRODUTO=%1").arg(saved)),
                 (QVariantMap{{"SKU", QString("")}, {"MODELO", QString("")}}));
        QCOMPARE(nullColumns(dm, saved, {"CODPRODMATERIAPRIMA", "CONSUMOMATPRIMA", "TIPOCALCCONSUMO"}), rawMaterialNulls);
        // The first twelve characters are the same in all four cases. They include accented
        // letters, so the check also covers the text's way to the database and back.
        QCOMPARE(StoredRow(*dm, QStringLiteral("SELECT DESCRICAO FROM PRODUTOS WHERE CODPRODUTO=%1").arg(saved))["DESCRICAO"]
                     .toString()
                     .left(12),
                 QStringLiteral("TÁBUA DE IPÊ"));
    }

    void updateStoresEveryEditedField()
    {
        TestEnvironment env(true);
        TDm *dm = env.dm();
        load(dm, 12);
        set(dm, "CODBARRAS", "7890000099999");
        set(dm, "PRECOCUSTO", 11.5);
        set(dm, "COMISSAO", 3.0);
        set(dm, "ESTOQUEMINIMO", 7.0);
        set(dm, "CODNCM", "44072990");
        set(dm, "CST", "060");
        set(dm, "ORIGEM", "1");
        set(dm, "CEST", "1234567");
        set(dm, "SEGUM", "PC");
        set(dm, "DESCRICAO", "TABUA D'AGUA");
        set(dm, "STATUS", "I");
        set(dm, "CODLOCALESTOQUE", QVariant());
        set(dm, "CODFILIAL", QVariant());
        // Cleared raw material: consumption and type are not kept.
        set(dm, "CODPRODMATERIAPRIMA", QVariant());
        set(dm, "CONSUMOMATPRIMA", 2.5);
        set(dm, "TIPOCALCCONSUMO", "1");
        int code = 12;
        QVERIFY(ProductSave(env.catalogue()).Save(code, nullptr));
        QCOMPARE(code, 12);
        const QVariantMap r = StoredRow(*dm, "SELECT * FROM PRODUTOS WHERE CODPRODUTO=12");
        QCOMPARE(r["CODBARRAS"].toString(), QStringLiteral("7890000099999"));
        QCOMPARE(r["PRECOCUSTO"].toDouble(), 11.5);
        QCOMPARE(r["COMISSAO"].toDouble(), 3.0);
        QCOMPARE(r["ESTOQUEMINIMO"].toDouble(), 7.0);
        QCOMPARE(r["CODNCM"].toString(), QStringLiteral("44072990"));
        QCOMPARE(r["CST"].toString(), QStringLiteral("060"));
        QCOMPARE(r["ORIGEM"].toString(), QStringLiteral("1"));
        QCOMPARE(r["CEST"].toString(), QStringLiteral("1234567"));
        QCOMPARE(r["SEGUM"].toString(), QStringLiteral("PC"));
        // The apostrophe would end a text literal early if the value were pasted into the
        // statement.
        QCOMPARE(r["DESCRICAO"].toString(), QStringLiteral("TABUA D'AGUA"));
        QCOMPARE(r["STATUS"].toString(), QStringLiteral("I"));
        QVERIFY(r["CODLOCALESTOQUE"].isNull());
        QVERIFY(r["CODFILIAL"].isNull());
        // The raw material was emptied while 2.5 and "1" were still typed in beside it; the save
        // stores null for all three.
        QVERIFY(r["CODPRODMATERIAPRIMA"].isNull());
        QVERIFY(r["CONSUMOMATPRIMA"].isNull());
        QVERIFY(r["TIPOCALCCONSUMO"].isNull());
        QCOMPARE(r["CODEMPRESA"].toInt(), 1);                  // untouched columns stay
        QCOMPARE(r["REFERENCIA"].toString(), QStringLiteral("MD00012"));
        // The doubled apostrophe is SQL's way of writing one, so this finds the row only if a
        // single one was stored.
        QCOMPARE(count(dm, "SELECT COUNT(*) AS N FROM PRODUTOS WHERE DESCRICAO='TABUA D''AGUA'"), 1);
    }

    void updateKeepsRawMaterial()
    {
        TestEnvironment env(true);
        TDm *dm = env.dm();
        // The counterpart of the case above: with a raw material present, its consumption and type
        // must be stored.
        load(dm, 40);
        set(dm, "CODPRODMATERIAPRIMA", 2);
        set(dm, "CONSUMOMATPRIMA", 0.25);
        set(dm, "TIPOCALCCONSUMO", "3");
        int code = 40;
        QVERIFY(ProductSave(env.catalogue()).Save(code, nullptr));
        const QVariantMap r = StoredRow(*dm, "SELECT * FROM PRODUTOS WHERE CODPRODUTO=40");
        QCOMPARE(r["CODPRODMATERIAPRIMA"].toInt(), 2);
        QCOMPARE(r["CONSUMOMATPRIMA"].toDouble(), 0.25);
        QCOMPARE(r["TIPOCALCCONSUMO"].toString(), QStringLiteral("3"));
    }

    void insertStoresWhatWasTypedAndTheStatusShown_data()
    {
        QTest::addColumn<QString>("status");
        QTest::newRow("active") << "A";
        QTest::newRow("box unchecked") << "I";
    }
    void insertStoresWhatWasTypedAndTheStatusShown()
    {
        QFETCH(QString, status);
        TestEnvironment env(true);
        TDm *dm = env.dm();
        load(dm, 0);
        // The type comes with the new row and is not set below, so its value in the stored product
        // is this default.
        QCOMPARE(dm->CdsCadProduto->fieldByName("TIPO").asString(), QStringLiteral("PRD"));
        set(dm, "STATUS", status);
        set(dm, "DESCRICAO", "CAIBRO CEDRINHO 5X6");
        set(dm, "CODFABRICANTE", 2);
        set(dm, "CODGRUPO", 2);
        set(dm, "CODUNIDADE", 2);
        set(dm, "CODBARRAS", "7890000012345");
        set(dm, "PRECOCUSTO", 4.5);
        set(dm, "PRECOVENDA", 9.25);
        set(dm, "COMISSAO", 2.0);
        set(dm, "ESTOQUEMINIMO", 30.0);
        set(dm, "CODNCM", "44071000");
        set(dm, "CST", "000");
        set(dm, "ORIGEM", "0");
        set(dm, "CEST", "9999999");
        set(dm, "SEGUM", "ML");
        set(dm, "CODLOCALESTOQUE", 3);
        // Goes in as 0 for a new product and comes back with the number given to it.
        int code = 0;
        QVERIFY(ProductSave(env.catalogue()).Save(code, nullptr));
        QCOMPARE(code, 307); // the generator's next value
        const QVariantMap r = StoredRow(*dm, "SELECT * FROM PRODUTOS WHERE CODPRODUTO=307");
        QCOMPARE(r["DESCRICAO"].toString(), QStringLiteral("CAIBRO CEDRINHO 5X6"));
        QCOMPARE(r["STATUS"].toString(), status);
        // The bin mark, the currency, the company, the type and PRODUCAOESTOQUE were not set by
        // the test; they are the defaults of a new product.
        QCOMPARE(r["LIXEIRA"].toString(), QStringLiteral("N"));
        QCOMPARE(r["CODMOEDA"].toInt(), 1);
        QCOMPARE(r["CODEMPRESA"].toInt(), 1);
        QCOMPARE(r["TIPO"].toString(), QStringLiteral("PRD"));
        QCOMPARE(r["PRODUCAOESTOQUE"].toString(), QStringLiteral("N"));
        QCOMPARE(r["CODBARRAS"].toString(), QStringLiteral("7890000012345"));
        QCOMPARE(r["PRECOCUSTO"].toDouble(), 4.5);
        QCOMPARE(r["PRECOVENDA"].toDouble(), 9.25);
        QCOMPARE(r["COMISSAO"].toDouble(), 2.0);
        QCOMPARE(r["ESTOQUEMINIMO"].toDouble(), 30.0);
        QCOMPARE(r["CODNCM"].toString(), QStringLiteral("44071000"));
        QCOMPARE(r["CST"].toString(), QStringLiteral("000"));
        QCOMPARE(r["ORIGEM"].toString(), QStringLiteral("0"));
        QCOMPARE(r["CEST"].toString(), QStringLiteral("9999999"));
        QCOMPARE(r["SEGUM"].toString(), QStringLiteral("ML"));
        QCOMPARE(r["CODLOCALESTOQUE"].toInt(), 3);
        // A choice left empty is stored as null and not as 0, which would point to a record.
        QVERIFY(r["CODFILIAL"].isNull());
        QVERIFY(r["CODPRODMATERIAPRIMA"].isNull());
    }

    void suppliersAreAddedOnceAndStoredWithTheNewCode()
    {
        TestEnvironment env(true);
        TDm *dm = env.dm();
        load(dm, 0);
        // The product has no number yet, so the supplier row is held in memory under code 0. Its
        // own key, 56, is drawn already.
        QVERIFY(ProductFormLogic::AddSupplier(env.catalogue(), *dm->CdsFornProd, 0, 4, QStringLiteral("METALURGICA UNIAO")));
        QCOMPARE(generator(dm, "GEN_FORNECEDORPROD"), 56);
        // The duplicate is recognised by supplier code among the rows in memory, before anything
        // is stored.
        QVERIFY(!ProductFormLogic::AddSupplier(env.catalogue(), *dm->CdsFornProd, 0, 4, QStringLiteral("METALURGICA UNIAO")));
        QCOMPARE(generator(dm, "GEN_FORNECEDORPROD"), 56); // nothing drawn for a duplicate
        QVERIFY(ProductFormLogic::AddSupplier(env.catalogue(), *dm->CdsFornProd, 0, 6, QStringLiteral("MADEIREIRA D'OESTE")));
        QCOMPARE(dm->CdsFornProd->recordCount(), 2);
        // 'S' marks a row added in the form, which the save has to insert.
        QCOMPARE(dm->CdsFornProd->fieldByName("NOVO").asString(), QStringLiteral("S"));
        QCOMPARE(dm->CdsFornProd->fieldByName("NOME").asString(), QStringLiteral("MADEIREIRA D'OESTE"));
        set(dm, "DESCRICAO", "PREGO 18X27");
        set(dm, "CODFABRICANTE", 4);
        set(dm, "CODGRUPO", 6);
        set(dm, "CODUNIDADE", 6);
        int code = 0;
        QVERIFY(ProductSave(env.catalogue()).Save(code, nullptr));
        QCOMPARE(code, 307);
        // Both rows must carry the new number 307 in place of the 0 they were added with, and keep
        // the keys 56 and 57 drawn earlier.
        QCOMPARE(count(dm, "SELECT COUNT(*) AS N FROM FORNECEDORPROD WHERE CODPRODUTO=307 AND CODFORNPROD IN (56, 57) "
                       "AND CODFORNECEDOR IN (4, 6)"), 2);
    }

    void storedSupplierIsNotInsertedAgain()
    {
        TestEnvironment env(true);
        TDm *dm = env.dm();
        load(dm, 3); // two suppliers already stored
        QCOMPARE(dm->CdsFornProd->recordCount(), 2);
        // Supplier 6 is one of the two stored rows, so the duplicate check also covers suppliers
        // read from the database.
        QVERIFY(!ProductFormLogic::AddSupplier(env.catalogue(), *dm->CdsFornProd, 3, 6, QStringLiteral("x")));
        QVERIFY(ProductFormLogic::AddSupplier(env.catalogue(), *dm->CdsFornProd, 3, 1, QStringLiteral("SERRARIA SAO JOAO LTDA")));
        int code = 3;
        QVERIFY(ProductSave(env.catalogue()).Save(code, nullptr));
        // Two stored and one new make 3; inserting the stored rows again would give more, or fail
        // on their keys.
        QCOMPARE(count(dm, "SELECT COUNT(*) AS N FROM FORNECEDORPROD WHERE CODPRODUTO=3"), 3);
    }

    void failedSupplierRollsBackEverything()
    {
        TestEnvironment env(true);
        TDm *dm = env.dm();
        load(dm, 0);
        set(dm, "DESCRICAO", "RIPA PINUS 1X5");
        set(dm, "CODFABRICANTE", 1);
        set(dm, "CODGRUPO", 4);
        set(dm, "CODUNIDADE", 2);
        // A supplier row whose key is already taken: the database refuses it.
        ClientDataSet *forn = dm->CdsFornProd;
        // The row is put together by hand, because AddSupplier() would draw a free key and the
        // insert would then succeed.
        forn->append();
        forn->fieldByName("NOVO").setValue("S");
        forn->fieldByName("CODFORNPROD").setValue(1);
        forn->fieldByName("CODPRODUTO").setValue(0);
        forn->fieldByName("CODFORNECEDOR").setValue(2);
        forn->post();
        // Counted before the save, so the check after it does not depend on how many products are
        // seeded.
        const int products = count(dm, "SELECT COUNT(*) AS N FROM PRODUTOS");
        int code = 0;
        bool refused = false;
        try {
            ProductSave(env.catalogue()).Save(code, nullptr);
        } catch (const DataError &e) {
            refused = true;
            QVERIFY(!e.message().isEmpty());
        }
        QVERIFY(refused);
        // The code must not keep the number drawn in the failed attempt, or the next save would
        // take the product for an existing one.
        QCOMPARE(code, 0);                                           // still a new product
        QCOMPARE(count(dm, "SELECT COUNT(*) AS N FROM PRODUTOS"), products); // the product row was rolled back
        QCOMPARE(count(dm, "SELECT COUNT(*) AS N FROM PRODUTOS WHERE DESCRICAO='RIPA PINUS 1X5'"), 0);
        // The row was opened by append() and is in edit after the failure; what matters is that it
        // can still be changed and saved.
        QVERIFY(dm->CdsCadProduto->state() == ClientDataSet::State::Edit); // open for correction

        // Corrected, the same form saves: a new key (the first stays used up).
        forn->first();
        forn->edit();
        // Exchanges the taken key for a fresh one and leaves the rest of the row as it was.
        forn->fieldByName("CODFORNPROD").setValue(dm->GeraCodigoCds("GEN_FORNECEDORPROD"));
        forn->post();
        QVERIFY(ProductSave(env.catalogue()).Save(code, nullptr));
        // The failed attempt drew 307, and a rollback does not give a generator's number back, so
        // the corrected save gets 308.
        QCOMPARE(code, 308);
        QCOMPARE(count(dm, "SELECT COUNT(*) AS N FROM PRODUTOS WHERE DESCRICAO='RIPA PINUS 1X5'"), 1);
        QCOMPARE(count(dm, "SELECT COUNT(*) AS N FROM FORNECEDORPROD WHERE CODPRODUTO=308 AND CODFORNECEDOR=2"), 1);
    }

    void missingProductIsNotReportedSaved()
    {
        TestEnvironment env(true);
        TDm *dm = env.dm();
        // No product has this code, so the later UPDATE finds no row to change.
        load(dm, 99999);
        set(dm, "DESCRICAO", "FANTASMA");
        set(dm, "CODFABRICANTE", 1);
        set(dm, "CODGRUPO", 1);
        set(dm, "CODUNIDADE", 1);
        int code = 99999;
        // An UPDATE that touches no row is not an SQL error, so the save has to notice it by
        // itself; returning true would tell the user that lost data was stored.
        QVERIFY_THROWS_EXCEPTION(DataError, ProductSave(env.catalogue()).Save(code, nullptr));
        QCOMPARE(count(dm, "SELECT COUNT(*) AS N FROM PRODUTOS WHERE DESCRICAO='FANTASMA'"), 0);
    }

    // Two seats open the same product; one stores a new price, the other then a new description.
    // The second save must not write the old price back: it writes nothing, says what changed, and
    // the user reloads (both changes kept), overwrites (their own values win) or goes back to the form.
    void secondSeatDoesNotWriteTheFirstSeatsPriceBack_data()
    {
        QTest::addColumn<QString>("choice");
        QTest::addColumn<double>("finalPrice");      // 0: the price the first seat stored
        QTest::addColumn<QString>("finalDescription"); // empty: as it was loaded
        QTest::newRow("reload") << "reload" << 0.0 << "VIGA DE ANGELIM 6X12 APARELHADA";
        // The 1.0 is no price but a mark: the check at the end reads any value other than 0 as
        // "the price both seats loaded".
        QTest::newRow("overwrite") << "overwrite" << 1.0 << "VIGA DE ANGELIM 6X12 APARELHADA";
        QTest::newRow("back to the form") << "cancel" << 0.0 << "";
    }
    void secondSeatDoesNotWriteTheFirstSeatsPriceBack()
    {
        QFETCH(QString, choice);
        QFETCH(double, finalPrice);
        QFETCH(QString, finalDescription);
        TestEnvironment env(true);
        TDm *dm = env.dm();
        OtherSeat other;
        // Both seats reach the catalogue the way the test run chose: over the network to the server, or
        // embedded.
        for (TDm *seat : {dm, other.dm}) {
            ClientDataSet ds(QStringLiteral("CdsProtocol"));
            ds.setProvider(&seat->DspPesqAuxliar);
            // Firebird reports the protocol of a network connection, such as TCPv4, and null for
            // an embedded one, so the prefix tells the two apart.
            ds.setCommandText("SELECT MON$REMOTE_PROTOCOL AS P FROM MON$ATTACHMENTS WHERE MON$ATTACHMENT_ID = CURRENT_CONNECTION");
            ds.open();
            QCOMPARE(ds.fieldByName("P").asString().startsWith("TCP"), TestDb::onServer());
        }
        // Both seats load before either saves, so both start from the old price.
        load(dm, 12);
        loadOn(other.dm, 12);
        const QVariantMap before = StoredRow(*dm, "SELECT PRECOVENDA, DESCRICAO FROM PRODUTOS WHERE CODPRODUTO=12");
        const double oldPrice = before["PRECOVENDA"].toDouble();
        const double newPrice = 71.5; // a float holds it exactly

        set(dm, "PRECOVENDA", newPrice);
        int code = 12;
        QVERIFY(ProductSave(env.catalogue()).Save(code, nullptr));

        other.set("DESCRICAO", "VIGA DE ANGELIM 6X12 APARELHADA");
        ProductSave second(*other.catalogue);
        int otherCode = 12;
        QString message;
        // Returns false as with a missing choice; Conflict() is what tells the two apart.
        QVERIFY(!second.Save(otherCode, &message));
        QVERIFY(second.Conflict());
        QVERIFY(message.startsWith(QStringLiteral("Outro usuário alterou este produto")));
        // The list follows a fixed field order, not the order of the edits. The description was
        // changed here only and the price there only, so neither carries both marks.
        QCOMPARE(fieldsOf(second.Changes()), (QStringList{"DESCRICAO+mine", "PRECOVENDA+theirs"}));
        const ProductSave::FieldChange price = second.Changes().at(1);
        QCOMPARE(price.caption, QStringLiteral("Preço de venda"));
        // Three versions are kept for a field: as opened, as stored now, and as it stands in this
        // form. This seat never touched the price, so the first and the last are equal.
        QCOMPARE(price.opened.toDouble(), oldPrice);
        QCOMPARE(price.now.toDouble(), newPrice);
        QCOMPARE(price.yours.toDouble(), oldPrice);
        QCOMPARE(ProductSave::DisplayValue("PRECOVENDA", price.now), FormatFloat("###,##0.###", newPrice));
        // Nothing written yet, and the form is still editing what the user typed.
        const QVariantMap meanwhile = StoredRow(*dm, "SELECT PRECOVENDA, DESCRICAO FROM PRODUTOS WHERE CODPRODUTO=12");
        QCOMPARE(meanwhile["PRECOVENDA"].toDouble(), newPrice);
        QCOMPARE(meanwhile["DESCRICAO"], before["DESCRICAO"]);
        // The form must stay in edit with the typed text, since all three choices go on from it.
        QCOMPARE(other.dm->CdsCadProduto->state(), ClientDataSet::State::Edit);
        QCOMPARE(other.dm->CdsCadProduto->fieldByName("DESCRICAO").asString(),
                 QStringLiteral("VIGA DE ANGELIM 6X12 APARELHADA"));

        if (choice == "reload") {
            // Takes over the stored row as the new starting point and puts the user's own changes
            // back on top, so the price becomes 71.5 while the typed description stays.
            second.Reload(12);
            QCOMPARE(other.dm->CdsCadProduto->fieldByName("PRECOVENDA").asFloat(), newPrice);
            QCOMPARE(other.dm->CdsCadProduto->fieldByName("DESCRICAO").asString(),
                     QStringLiteral("VIGA DE ANGELIM 6X12 APARELHADA"));
            QVERIFY(second.Save(otherCode, &message));
        } else if (choice == "overwrite") {
            // Skips the comparison, so the old price held in this form is written over 71.5.
            second.setOverwrite(true);
            QVERIFY(second.Save(otherCode, &message));
        } else {
            // Saving again without choosing still finds the other seat's change.
            QVERIFY(!second.Save(otherCode, &message));
            // A second attempt must not count as consent; the conflict stands until the user
            // chooses.
            QVERIFY(second.Conflict());
        }
        const QVariantMap after = StoredRow(*dm, "SELECT PRECOVENDA, DESCRICAO FROM PRODUTOS WHERE CODPRODUTO=12");
        // Reload and cancel expect the first seat's price, marked by 0; overwrite expects the old
        // one.
        QCOMPARE(after["PRECOVENDA"].toDouble(), finalPrice == 0 ? newPrice : oldPrice);
        QCOMPARE(after["DESCRICAO"].toString(), finalDescription.isEmpty() ? before["DESCRICAO"].toString()
                                                                            : finalDescription);
    }

    // Values the save writes differently from how they were read (a null text stored as empty text, a
    // raw material's leftover consumption cleared) are no change of another seat; a row nobody touched
    // saves at once.
    void saveWaitsOutAnotherSeatsOpenChange()
    {
        // Another seat has written the price and not committed yet when this seat saves: the save
        // must wait for it and then report the change, not fail with the engine's conflict.
        TestEnvironment env(true);
        TDm *dm = env.dm();
        load(dm, 12);
        set(dm, "DESCRICAO", "VIGA DE ANGELIM 6X12 APARELHADA");
        QString database, user, password;
        // The second connection has to reach the same database, so its target is taken from the
        // one in use.
        dm->FDTalvero.target(&database, &user, &password);
        // Carries the word that the row is locked from the other thread, or the error text if it
        // could not be.
        std::promise<QString> locked;
        QString otherError;
        // The connection is created, used and closed inside the thread, because Qt allows a
        // database connection only in the thread that made it.
        std::thread other([&] {
            const QString name = QStringLiteral("other-seat-thread");
            {
                // Opened in an inner block, so that db and q are gone before removeDatabase(),
                // which must not run while either still uses the connection.
                QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QIBASE"), name);
                db.setDatabaseName(database);
                db.setUserName(user);
                db.setPassword(password);
                const bool opened = db.open() && db.transaction();
                QSqlQuery q(db);
                if (!opened || !q.exec(QStringLiteral("UPDATE PRODUTOS SET PRECOVENDA=71.5 WHERE CODPRODUTO=12"))) {
                    // The promise is kept on failure too; otherwise get() in the main thread would
                    // wait for ever.
                    locked.set_value(db.lastError().text() + q.lastError().text());
                } else {
                    // Given after the UPDATE and before the commit, so the save starts while the
                    // row is held.
                    locked.set_value(QString());
                    // Holds the change open long enough for the save to run into it.
                    std::this_thread::sleep_for(std::chrono::milliseconds(600));
                    if (!db.commit())
                        otherError = db.lastError().text();
                }
                // Lets go of the statement before its connection is closed.
                q = QSqlQuery();
                db.close();
            }
            QSqlDatabase::removeDatabase(name);
        });
        // Blocks until the other thread holds the row; saving earlier might finish before there is
        // a change to wait for.
        const QString lockError = locked.get_future().get();
        QString message;
        int code = 12;
        bool saved = true;
        QString thrown;
        // The exception is caught here because leaving the function with the thread still running
        // would end the process.
        try {
            saved = ProductSave(env.catalogue()).Save(code, &message);
        } catch (const DataError &e) {
            thrown = e.message();
        }
        // Joined before the first check: a failing QCOMPARE returns at once, and otherError may be
        // read only when the thread is done.
        other.join();
        QCOMPARE(lockError, QString());
        QCOMPARE(otherError, QString());
        QCOMPARE(thrown, QString());
        QVERIFY(!saved);
        QVERIFY(message.startsWith(QStringLiteral("Outro usuário alterou este produto")));
        // The other seat's price is kept; this seat wrote nothing.
        QCOMPARE(StoredRow(*dm, "SELECT PRECOVENDA FROM PRODUTOS WHERE CODPRODUTO=12")["PRECOVENDA"].toDouble(), 71.5);
    }

    // In the second and third rows the first seat's save changes how values are stored without any
    // edit: null texts become empty, and the 2.5 left on product 902 becomes null.
    void rewrittenValuesAreNoConflict_data()
    {
        QTest::addColumn<int>("code");
        QTest::addColumn<bool>("firstSeatSaves");
        QTest::newRow("nobody else saved") << 901 << false;
        QTest::newRow("null texts stored as empty") << 901 << true;
        QTest::newRow("leftover consumption cleared") << 902 << true;
    }
    void rewrittenValuesAreNoConflict()
    {
        QFETCH(int, code);
        QFETCH(bool, firstSeatSaves);
        TestEnvironment env(true);
        TDm *dm = env.dm();
        addFixture(dm);
        OtherSeat other;
        load(dm, code);
        // Loaded before the first seat saves, so this seat still holds the values in their old
        // form.
        loadOn(other.dm, code);
        if (firstSeatSaves) {
            int c = code;
            QVERIFY(ProductSave(env.catalogue()).Save(c, nullptr));
            // Shows that the rewriting took place: product 902 has lost its consumption, while 901
            // has a raw material and keeps its 1.25.
            QCOMPARE(nullColumns(dm, code, {"SKU", "CONSUMOMATPRIMA"}), code == 902 ? "CONSUMOMATPRIMA" : "");
        }
        other.set("NOMECOMERCIAL", "IPÊ");
        ProductSave second(*other.catalogue);
        int c = code;
        QString message;
        // On failure the message lists the fields wrongly taken for changes.
        QVERIFY2(second.Save(c, &message), qPrintable(message + " " + fieldsOf(second.Changes()).join(' ')));
        QVERIFY(!second.Conflict());
        QCOMPARE(StoredRow(*dm, QStringLiteral("SELECT NOMECOMERCIAL FROM PRODUTOS WHERE CODPRODUTO=%1").arg(code))["NOMECOMERCIAL"]
                     .toString(),
                 QStringLiteral("IPÊ"));
    }

    // Both seats changed the same field: it is listed as theirs and mine; reloading takes the stored
    // value and keeps the user's other changes.
    void sameFieldChangedByBoth()
    {
        TestEnvironment env(true);
        TDm *dm = env.dm();
        OtherSeat other;
        // Three fields cover the three cases: CODBARRAS is changed by both seats, MODELO by the
        // first and SKU by the second.
        load(dm, 12);
        loadOn(other.dm, 12);
        set(dm, "CODBARRAS", "7890000000001");
        set(dm, "MODELO", "A1");
        int code = 12;
        QVERIFY(ProductSave(env.catalogue()).Save(code, nullptr));
        other.set("CODBARRAS", "7890000000002");
        other.set("SKU", "SKU-12");
        ProductSave second(*other.catalogue);
        QVERIFY(!second.Save(code, nullptr));
        // The first save also turned the null SKU into empty text, yet SKU is listed as mine
        // alone.
        QCOMPARE(fieldsOf(second.Changes()), (QStringList{"CODBARRAS+theirs+mine", "MODELO+theirs", "SKU+mine"}));
        second.Reload(12);
        ClientDataSet *p = other.dm->CdsCadProduto;
        // Where both changed the field, the stored value wins and the user's own is given up.
        QCOMPARE(p->fieldByName("CODBARRAS").asString(), QStringLiteral("7890000000001"));
        QCOMPARE(p->fieldByName("MODELO").asString(), QStringLiteral("A1"));
        QCOMPARE(p->fieldByName("SKU").asString(), QStringLiteral("SKU-12"));
        // Passes without overwriting, because the reload made the stored row the new point of
        // comparison.
        QVERIFY(second.Save(code, nullptr));
        QCOMPARE(StoredRow(*dm, "SELECT CODBARRAS, MODELO, SKU FROM PRODUTOS WHERE CODPRODUTO=12"),
                 (QVariantMap{{"CODBARRAS", "7890000000001"}, {"MODELO", "A1"}, {"SKU", "SKU-12"}}));
    }

    void priceFromRawMaterial_data()
    {
        QTest::addColumn<int>("tipo");
        QTest::addColumn<float>("consumo");
        QTest::addColumn<bool>("changed");
        QTest::addColumn<float>("preco");
        QTest::addColumn<bool>("zero");
        // Type 1 multiplies the base of 10 by the consumption: 10 x 2.5 = 25. Type 3 divides: 10 /
        // 2.5 = 4. Types 2 and 4 leave the price alone.
        QTest::newRow("multiplicar") << 1 << 2.5f << true << 25.0f << false;
        QTest::newRow("dividir") << 3 << 2.5f << true << 4.0f << false;
        QTest::newRow("somar") << 2 << 2.5f << false << 99.0f << false;
        QTest::newRow("subtrair") << 4 << 2.5f << false << 99.0f << false;
        // A zero consumption gives no price: the old one stays, and the separate flag tells this
        // case from a type that does not calculate.
        QTest::newRow("dividir por zero") << 3 << 0.0f << false << 99.0f << true;
    }
    void priceFromRawMaterial()
    {
        QFETCH(int, tipo);
        QFETCH(float, consumo);
        QFETCH(bool, changed);
        QFETCH(float, preco);
        QFETCH(bool, zero);
        // A starting price that no row can calculate, so a 99 afterwards means the value was not
        // written.
        float result = 99.0f;
        bool zeroDivision = false;
        QCOMPARE(ProductFormLogic::PriceFromRawMaterial(tipo, consumo, 10.0, &result, &zeroDivision), changed);
        QCOMPARE(result, preco);
        QCOMPARE(zeroDivision, zero);
    }

    // Base and consumption count as the decimals the FLOAT columns show, worked out in double and rounded
    // once to the stored FLOAT; in each row single-precision arithmetic on the stored floats gives another
    // price.
    void rawMaterialPriceInDouble_data()
    {
        QTest::addColumn<int>("tipo");
        QTest::addColumn<double>("base");
        QTest::addColumn<double>("consumo");
        QTest::addColumn<double>("preco");
        QTest::newRow("149,90 / 0,1") << 3 << 149.9 << 0.1 << 1499.0;
        QTest::newRow("10 x 0,045") << 1 << 10.0 << 0.045 << 0.45;
        QTest::newRow("10 / 1,3") << 3 << 10.0 << 1.3 << 10.0 / 1.3;
        QTest::newRow("149,90 / 0,3") << 3 << 149.9 << 0.3 << 149.9 / 0.3;
        QTest::newRow("2630,56 x 2,2") << 1 << 2630.56 << 2.2 << 2630.56 * 2.2;
    }
    void rawMaterialPriceInDouble()
    {
        QFETCH(int, tipo);
        QFETCH(double, base);
        QFETCH(double, consumo);
        QFETCH(double, preco);
        // The one rounding that is allowed: the double result to the FLOAT column's precision.
        const float wanted = float(preco);
        // As read back from the catalogue's FLOAT columns.
        const double storedBase = double(float(base)), storedConsumo = double(float(consumo));
        // The first wrong way: operands and result in single precision.
        const float singlePrecision = tipo == 1 ? float(storedBase) * float(storedConsumo)
                                                : float(storedBase) / float(storedConsumo);
        // The second wrong way: calculating in double, but from the widened floats. A stored 0.1
        // is then about 0.1000000015, and the error goes into the result.
        const double throughFloats = tipo == 1 ? storedBase * storedConsumo : storedBase / storedConsumo;
        // A row for which both ways gave the wanted price could not catch a mistake, so at least
        // one of them must differ.
        QVERIFY(singlePrecision != wanted || float(throughFloats) != wanted); // the row tells them apart
        double price = 0;
        // The stored floats are passed in as doubles; to give the wanted price, the function has
        // to get back to the decimals they stand for.
        QVERIFY(RawMaterialPrice(tipo, storedBase, storedConsumo, &price));
        // Compared with ==, because QCOMPARE allows floating-point numbers a small difference, and
        // a last-digit difference is what is tested.
        QVERIFY2(price == double(wanted), qPrintable(QString::number(price, 'g', 12)));
        QVERIFY(RawMaterialPrice(tipo, base, consumo, &price));
        // Plain decimals must give the same price as the values read back from the columns.
        QVERIFY(price == double(wanted));
        float formPrice = 0;
        // Consumption comes before base here, the other way round from RawMaterialPrice().
        QVERIFY(ProductFormLogic::PriceFromRawMaterial(tipo, storedConsumo, storedBase, &formPrice));
        QVERIFY(formPrice == wanted);
    }

    void generatedReference()
    {
        // The parts are joined without separators and the number is padded to five digits: 37
        // becomes 00037.
        QCOMPARE(ProductFormLogic::GeneratedReference("TB", "IPE", "X1", 37), QStringLiteral("TBIPEX100037"));
        // Five digits is a minimum; a longer number is kept whole, since cutting it could make two
        // references alike.
        QCOMPARE(ProductFormLogic::GeneratedReference("TB", "IPE", "X1", 123456), QStringLiteral("TBIPEX1123456"));
        // Empty parts add nothing, so the padded number stands alone.
        QCOMPARE(ProductFormLogic::GeneratedReference("", "", "", 5), QStringLiteral("00005"));
    }
};

// Supplies main() and runs each test slot once per data row. The .moc file is included because the
// Q_OBJECT class is declared in this source file.
QTEST_MAIN(TestProductSave)
#include "tst_productsave.moc"
