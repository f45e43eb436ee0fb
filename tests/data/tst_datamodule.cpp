// The data module's creation, its datasets on a real catalogue, key generation and defaults.
#include "app/uconsts.h"
#include "app/ufuncwin.h"
#include "data/datasetmodel.h"
#include "catalog/udm.h"
#include "testsupport.h"
#include <QDir>
#include <QFile>
#include <QtTest>

// Drives the data module against real catalogues, from its creation through its datasets to key
// drawing. Cases about start-up build the program folder by hand, point the executable folder at
// it, and only then call OpenCatalogue, since the INI's path follows from that folder; the others
// let TestEnvironment do this. Dataset cases then follow one path: command text, parameters, open
// or execute, and values read back through fields. The folder override is shared by the whole
// process, so the cases that set it themselves also reset it.
class TestDataModule : public QObject
{
    Q_OBJECT
private slots:
    // With no codempresa argument the company code must come from a query, and no INI names a
    // database for it. Creation must record that failure and still finish, with an empty code and
    // the default URL.
    void creationWithoutIniReportsAndGoesOn()
    {
        QTemporaryDir dir;
        // The folder is made so that a missing INI at the end means no write was tried; without
        // the folder a failed write would look the same.
        QDir(dir.path()).mkpath(QStringLiteral("configuracoes"));
        SetExeFolderForTesting(dir.path());
        // Must exist before OpenCatalogue, or the start-up error would not be recorded here.
        // Declared before the catalogue, it is also destroyed after it.
        RecordingMessages messages;
        Catalogue catalogue;
        OpenCatalogue(catalogue, {});
        TDm &dm = catalogue.dm();
        QCOMPARE(messages.errors.size(), 1);            // the company query failed and was shown
        QVERIFY(dm._CodEmpresa.isEmpty());
        QCOMPARE(dm.SoapConnection1.baseUrl(), TDm::DefaultSoapUrl);
        QVERIFY(!QFile::exists(IniTalvero()));           // the SOAP step was skipped: nothing written
        // The temporary folder goes when the case returns, so the override must not go on naming
        // it for later cases.
        SetExeFolderForTesting(QString());
    }

    // A code on the command line makes the company query unnecessary, so no error appears although
    // no database is named. The SOAP step then runs and stores the default URL.
    void codeOnCommandLineWritesDefaultUrl()
    {
        QTemporaryDir dir;
        QDir(dir.path()).mkpath(QStringLiteral("configuracoes"));
        SetExeFolderForTesting(dir.path());
        RecordingMessages messages;
        Catalogue catalogue;
        OpenCatalogue(catalogue, {QStringLiteral("codempresa=7")});
        TDm &dm = catalogue.dm();
        QVERIFY(messages.errors.isEmpty());
        QCOMPARE(dm._CodEmpresa, QStringLiteral("7"));
        QCOMPARE(dm.LeIniSimples(QStringLiteral("DADOS"), QStringLiteral("WEBSERVICE")), TDm::DefaultSoapUrl);
        SetExeFolderForTesting(QString());
    }

    // Without configuracoes the INI cannot be created. Comparing the whole list checks both the
    // text and that it was the only error; the connection must still get the default URL.
    void missingFolderShowsTheWriteError()
    {
        QTemporaryDir dir;
        SetExeFolderForTesting(dir.path());
        RecordingMessages messages;
        Catalogue catalogue;
        OpenCatalogue(catalogue, {QStringLiteral("codempresa=7")});
        TDm &dm = catalogue.dm();
        QCOMPARE(messages.errors, QStringList{QStringLiteral("Unable to write to ") + IniTalvero()});
        QCOMPARE(dm.SoapConnection1.baseUrl(), TDm::DefaultSoapUrl);
        SetExeFolderForTesting(QString());
    }

    void configuredUrlIsUsedAndFileNotRewritten()
    {
        TestEnvironment env(false, {QStringLiteral("codempresa=1")}, {QStringLiteral("WEBSERVICE=http://10.1.1.1:9/x")});
        QCOMPARE(env.dm()->SoapConnection1.baseUrl(), QStringLiteral("http://10.1.1.1:9/x"));
        QFile f(env.iniPath());
        QVERIFY(f.open(QIODevice::ReadOnly));
        // Counts the key in the raw bytes, so a second entry added by the creation would give 2.
        QCOMPARE(f.readAll().count("WEBSERVICE"), 1);
    }

    // Three argument lists that must not yield a code: none, the key in the wrong case, and the
    // key without a value. The upper-case row carries 7 while the expected company is 1, so
    // accepting that key would show up as "7".
    void companyFromFirstEmpresaRow_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::newRow("no argument") << QStringList{};
        QTest::newRow("upper-case key") << QStringList{QStringLiteral("CODEMPRESA=7")};
        QTest::newRow("key alone") << QStringList{QStringLiteral("codempresa")};
    }
    void companyFromFirstEmpresaRow()
    {
        QFETCH(QStringList, arguments);
        // The arguments are passed even when empty: the default list holds codempresa=1, which
        // would give the expected "1" without any query.
        TestEnvironment env(true, arguments);
        QVERIFY2(env.messages.errors.isEmpty(), qPrintable(env.messages.errors.join('\n')));
        QCOMPARE(env.dm()->_CodEmpresa, QStringLiteral("1"));
    }

    // Here the query works but finds no row, as the catalogue has no demo data. Unlike a failed
    // query, that must give an empty code and no error.
    void emptyEmpresaGivesEmptyCode()
    {
        QTemporaryDir dir;
        const QString db = TestDb::freshCatalogue(dir.path());
        QDir(dir.path()).mkpath(QStringLiteral("configuracoes"));
        SetExeFolderForTesting(dir.path());
        QFile ini(IniTalvero());
        QVERIFY(ini.open(QIODevice::WriteOnly));
        ini.write("[DADOS]\nDATABASE=" + db.toUtf8() + "\n");
        // Closed before the catalogue opens, so that the buffered text is on disk when the INI is
        // read.
        ini.close();
        RecordingMessages messages;
        Catalogue catalogue;
        OpenCatalogue(catalogue, {});
        TDm &dm = catalogue.dm();
        QVERIFY(messages.errors.isEmpty());
        QVERIFY(dm._CodEmpresa.isEmpty());
        SetExeFolderForTesting(QString());
    }

    void newTextClearsParamsReopenReusesThem()
    {
        TestEnvironment env(true);
        ClientDataSet *ds = env.dm()->CdsPesquisa;
        ds->setCommandText(QStringLiteral("SELECT CODPRODUTO, DESCRICAO, STATUS FROM PRODUTOS WHERE CODEMPRESA=:CODEMPRESA ORDER BY CODPRODUTO"));
        ds->setParam(QStringLiteral("CODEMPRESA"), QStringLiteral("2"));
        ds->open();
        const int company2 = ds->recordCount();
        // Without rows for company 2, the comparison after reopening would be 0 against 0 and
        // prove nothing.
        QVERIFY(company2 > 0);
        ds->close();
        ds->open(); // same text: same parameter
        QCOMPARE(ds->recordCount(), company2);
        ds->close();
        ds->setCommandText(ds->commandText()); // new text: the parameter is null, no row matches
        ds->open();
        QCOMPARE(ds->recordCount(), 0);
        QVERIFY(ds->eof());
    }

    void fixedLengthTextIsTrimmedAndNavigationWorks()
    {
        TestEnvironment env(true);
        ClientDataSet *ds = env.dm()->CdsPesquisa;
        // CHAR(5) pads 'A' with four blanks, which must be gone when read; the blanks after 'B' in
        // the VARCHAR are data and must stay.
        ds->setCommandText(QStringLiteral("SELECT CAST('A' AS CHAR(5)) S, CAST('B  ' AS VARCHAR(5)) V, CODPRODUTO FROM PRODUTOS "
                                          "WHERE CODPRODUTO<=3 ORDER BY CODPRODUTO"));
        ds->open();
        QCOMPARE(ds->fieldByName(QStringLiteral("S")).asString(), QStringLiteral("A"));
        QCOMPARE(ds->fieldByName(QStringLiteral("V")).asString(), QStringLiteral("B  "));
        QList<int> seen;
        for (ds->first(); !ds->eof(); ds->next())
            seen << ds->fieldByName(QStringLiteral("CODPRODUTO")).asInteger();
        QCOMPARE(seen, (QList<int>{1, 2, 3}));
        QVERIFY(ds->locate(QStringLiteral("CODPRODUTO"), 2));
        // Record numbers start at 0: product 2 is the second of 1, 2, 3, hence 1.
        QCOMPARE(ds->recNo(), 1);
        QVERIFY(!ds->locate(QStringLiteral("CODPRODUTO"), 99));
        QVERIFY_THROWS_EXCEPTION(DataError, ds->fieldByName(QStringLiteral("NOPE")));
    }

    void productListFieldsFollowTheFixedDefinitions()
    {
        TestEnvironment env(true);
        ClientDataSet *ds = env.dm()->CdsPesqProd;
        ds->close();
        // The filter is appended to the constant, so PesqProdSql must end where a WHERE can
        // follow.
        ds->setCommandText(TDm::PesqProdSql + QStringLiteral(" WHERE P.CODPRODUTO=11"));
        ds->open();
        QCOMPARE(ds->recordCount(), 1);
        const FieldDefs &f = ds->fields();
        QCOMPARE(ds->fieldIndex(QStringLiteral("UNIDADE")), ds->fieldIndex(QStringLiteral("IDECOMERCE")) + 1);
        QCOMPARE(ds->fieldIndex(QStringLiteral("LOCALESTOQUE")) + 1, ds->fieldIndex(QStringLiteral("NOMECOMERCIAL")));
        QCOMPARE(ds->fieldIndex(QStringLiteral("MATERIAPRINA")), ds->fieldIndex(QStringLiteral("TIPOCALCCONSUMO")) + 1);
        QCOMPARE(f[ds->fieldIndex(QStringLiteral("SIGLA"))].label(), QStringLiteral("U.M."));
        QVERIFY(f[ds->fieldIndex(QStringLiteral("FILIAL"))].readOnly);
        QVERIFY(f[ds->fieldIndex(QStringLiteral("PRECOVENDA"))].currency);
        int marked = 0;
        for (const FieldDef &d : f)
            marked += d.exportMark ? 1 : 0;
        // An exact total: marking or unmarking a field for export means changing this number too.
        QCOMPARE(marked, 40);
        QVERIFY(!ds->fieldByName(QStringLiteral("MATERIAPRINA")).asString().isEmpty());
        QVERIFY(ds->fieldByName(QStringLiteral("VLMATPRIMA")).asFloat() > 0);
        QCOMPARE(ds->fieldByName(QStringLiteral("SIGLA")).asString(), QStringLiteral("PC"));
        QCOMPARE(ds->fieldByName(QStringLiteral("STATUS")).asString(), QStringLiteral("A"));

        DataSetModel model(ds);
        // Model columns follow this list, not the field order, so column 1 is SIGLA below, headed
        // by the field's label.
        model.setColumns({{QStringLiteral("DESCRICAO")}, {QStringLiteral("SIGLA")}});
        QCOMPARE(model.rowCount(), 1);
        QCOMPARE(model.headerData(1, Qt::Horizontal).toString(), QStringLiteral("U.M."));
        QCOMPARE(model.data(model.index(0, 1)).toString(), QStringLiteral("PC"));
    }

    void keysAdvanceAndTwoConnectionsDrawDifferentKeys()
    {
        TestEnvironment env(true);
        const int a = env.dm()->GeraCodigoCds(QStringLiteral("GEN_PRODUTOS"));
        const int b = env.dm()->GeraCodigoCds(QStringLiteral("GEN_PRODUTOS"));
        QCOMPARE(b, a + 1);
        // A second workstation on the same database.
        LocalConnection other(QStringLiteral("other"));
        // Firebird generators advance outside transactions, so this connection continues the same
        // sequence: if a is 100, b is 101, c is 102 and the next draw by the data module 103.
        other.setDatabaseName(env.databasePath());
        LocalProvider exec(QStringLiteral("DspExec"), &other);
        ClientDataSet ds(QStringLiteral("ds"));
        ds.setProvider(&exec);
        ds.setCommandText(QStringLiteral("SELECT GEN_ID(GEN_PRODUTOS, 1) AS CODIGO FROM RDB$DATABASE"));
        ds.open();
        const int c = ds.fieldByName(QStringLiteral("CODIGO")).asInteger();
        QCOMPARE(c, b + 1);
        QCOMPARE(env.dm()->GeraCodigoCds(QStringLiteral("GEN_PRODUTOS")), c + 1);
        // A generator's name is part of the SQL text and cannot be bound as a parameter, so
        // anything but a plain name must raise DataError.
        QVERIFY_THROWS_EXCEPTION(DataError, env.dm()->GeraCodigoCds(QStringLiteral("GEN_PRODUTOS, 1) FROM X --")));
    }

    void insertDefaults()
    {
        TestEnvironment env(true);
        TDm *dm = env.dm();
        dm->CdsCadProduto->close();
        // Key 0 matches no product: the dataset opens empty but with its fields, ready for append.
        dm->CdsCadProduto->setParam(QStringLiteral("CODPRODUTO"), 0);
        dm->CdsCadProduto->open();
        QCOMPARE(dm->CdsCadProduto->recordCount(), 0);
        dm->CdsCadProduto->append();
        QCOMPARE(dm->CdsCadProduto->fieldByName(QStringLiteral("TIPO")).asString(), QStringLiteral("PRD"));
        QCOMPARE(dm->CdsCadProduto->fieldByName(QStringLiteral("PRODUCAOESTOQUE")).asString(), QStringLiteral("N"));
        dm->CdsCadProduto->fieldByName(QStringLiteral("CODPRODUTO")).setValue(55);
        dm->CdsCadProduto->post();

        dm->CdsTabPreco->close();
        // The same 55 as the product just posted, and the value the new price row must carry.
        dm->CdsTabPreco->setParam(QStringLiteral("CODPRODUTO"), 55);
        dm->CdsTabPreco->open();
        dm->CdsTabPreco->append();
        QCOMPARE(dm->CdsTabPreco->fieldByName(QStringLiteral("IDTABPRECO")).asInteger(), 0);
        QCOMPARE(dm->CdsTabPreco->fieldByName(QStringLiteral("CODPRODUTO")).asInteger(), 55);
        QCOMPARE(dm->CdsTabPreco->fieldByName(QStringLiteral("DATA")).asDate(), QDate::currentDate());
        // Cancelling an appended row removes it altogether, so the count returns to 0.
        dm->CdsTabPreco->cancel();
        QCOMPARE(dm->CdsTabPreco->recordCount(), 0);
    }

    void editPostAndBadValues()
    {
        TestEnvironment env(true);
        ClientDataSet *ds = env.dm()->CdsCadProduto;
        ds->close();
        ds->setParam(QStringLiteral("CODPRODUTO"), 12);
        ds->open();
        ds->edit();
        ds->fieldByName(QStringLiteral("PRECOVENDA")).setValue(QStringLiteral("12.5"));
        ds->fieldByName(QStringLiteral("DESCRICAO")).setValue(QStringLiteral("Tábua é"));
        // The refused value throws from setValue but leaves the record in edit, so the post that
        // follows still keeps the two good values.
        QVERIFY_THROWS_EXCEPTION(DataError, ds->fieldByName(QStringLiteral("CODGRUPO")).setValue(QStringLiteral("abc")));
        ds->post();
        QCOMPARE(ds->fieldByName(QStringLiteral("PRECOVENDA")).asFloat(), 12.5);
        QCOMPARE(ds->fieldByName(QStringLiteral("DESCRICAO")).asString(), QStringLiteral("Tábua é"));
        // A second edit after the post: cancel must return to the posted description, not to the
        // one first loaded.
        ds->edit();
        ds->fieldByName(QStringLiteral("DESCRICAO")).setValue(QStringLiteral("x"));
        ds->cancel();
        QCOMPARE(ds->fieldByName(QStringLiteral("DESCRICAO")).asString(), QStringLiteral("Tábua é"));
    }

    void statementsAndErrors()
    {
        TestEnvironment env(true);
        ClientDataSet *ex = env.dm()->CdsExec;
        ex->setCommandText(QStringLiteral("UPDATE PRODUTOS SET DESCRICAO=:D WHERE REFERENCIA=:R"));
        // The quote, the colon name and the dashes would each mean something inside SQL text; as a
        // bound value they must come back unchanged.
        ex->setParam(QStringLiteral("D"), QStringLiteral("O'Brien ':X' -- não"));
        ex->setParam(QStringLiteral("R"), QStringLiteral("MD00005"));
        QCOMPARE(ex->execute(), 1);
        ClientDataSet *q = env.dm()->CdsPesquisa;
        q->close();
        q->setCommandText(QStringLiteral("SELECT DESCRICAO FROM PRODUTOS WHERE REFERENCIA='MD00005'"));
        // Read through another dataset, so the check sees what the database stored rather than the
        // parameter just set.
        q->open();
        QCOMPARE(q->fieldByName(QStringLiteral("DESCRICAO")).asString(), QStringLiteral("O'Brien ':X' -- não"));
        q->close();
        q->setCommandText(QStringLiteral("SELECT * FROM TABELA_QUE_NAO_EXISTE"));
        QVERIFY_THROWS_EXCEPTION(DataError, q->open());
        QVERIFY(!q->active());
    }
};

// The class is declared in a .cpp, so its moc output has to be included after it; otherwise its
// meta-object would be missing at link time.
QTEST_MAIN(TestDataModule)
#include "tst_datamodule.moc"
