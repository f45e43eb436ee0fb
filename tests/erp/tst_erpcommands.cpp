// The ERP batch commands, run without a window against a real catalogue and ERP.
#include "catalog/erpcommands.h"
#include "catalog/erpsql.h"
#include "catalog/catalogsession.h"
#include "catalog/sqlpieces.h"
#include "catalog/journal.h"
#include "erpworld.h"

namespace {
// What real ERP data holds: B1_COD is not unique, so a code can have an old deleted row
// (inserted first, so the engine returns it first) beside its live one.
const char *kDeletedAndLive = R"SQL(
INSERT INTO SB1010 (B1_COD, B1_DESC, B1_PRV1, B1_GRUPO, B1_UM, B1_LOCPAD, B1_MSBLQL, B1_POSIPI, D_E_L_E_T_, R_E_C_N_O_)
  VALUES ('ERP0008', 'TABUA ANGELIM VELHA', 1, 'MS01', 'PC', '01', '2', '0000', '*', 30);
INSERT INTO SB1010 (B1_COD, B1_DESC, B1_PRV1, B1_GRUPO, B1_UM, B1_LOCPAD, B1_MSBLQL, B1_POSIPI, D_E_L_E_T_, R_E_C_N_O_)
  VALUES ('ERP0008', 'TABUA ANGELIM 1X12', 42.5, 'MS01', 'M2', '01', '2', '4407.29', ' ', 31);
)SQL";
// The composition table (integration database): ERP0001 is made of other products.
const char *kCompositions = "INSERT INTO COMPOSICAO (CODCOMPOSICAO, IDTOTUS) VALUES (1, 'ERP0001');";

// What a command showed, in order.
class RecordingProgress : public ErpProgress
{
public:
    void clearLog() override { log.clear(); }
    void appendLog(const QString &line) override { log << line; }
    void setResultText(const QString &text) override { result = text; }
    // Position restarts at 0 here, while the field starts at -1. A test that finds 0 therefore
    // knows the bar was shown but not advanced, as the empty deactivation run does; -1 would mean
    // it was not shown at all.
    void showProgress() override { shown = true; position = 0; }
    void hideProgress() override { shown = false; }
    void setStatus(const QString &text) override { statuses << text; }
    void setMaximum(int m) override { maximum = m; }
    void setPosition(int p) override { position = p; }
    void advance() override { ++position; }
    // A counter rather than a flag: each suspend must be matched by one resume. Tests expect 0
    // after a run, also after a failed one, so a missing resume leaves 1 and a surplus one leaves
    // -1.
    void suspendControls() override { ++suspended; }
    void resumeControls() override { --suspended; }
    // Seeded so that a test can tell a cleared log from an untouched one. The copy must end with
    // only its own lines, so it has to call clearLog, while the lot import must still have "old
    // line" as its single entry.
    QStringList log{QStringLiteral("old line")};
    QStringList statuses;
    // Seeded for the same reason as the log: a command that forgets to set its result leaves "old
    // result", which matches none of the expected texts.
    QString result{QStringLiteral("old result")};
    bool shown = false;
    int maximum = -1;
    int position = -1;
    int suspended = 0;
};

// Returns the values of the first row only, one per column, or an empty list when the query finds
// nothing. It runs through the data module's CdsPesquisa, so anything a test had open there is
// replaced; the commands' product list lives in CdsPesqZudav and is not disturbed.
QVariantList row(TDm *dm, const QString &sql)
{
    ClientDataSet &q = *dm->CdsPesquisa;
    q.close();
    q.setCommandText(sql);
    q.open();
    QVariantList out;
    // This return leaves the dataset open. That is harmless to the next call, which begins with
    // close() before it sets a new statement.
    if (q.isEmpty())
        return out;
    for (int c = 0; c < q.fieldCount(); ++c)
        out << q.value(0, c);
    q.close();
    return out;
}

// Reads the first column of the first row as an int, so it also serves to look up keys. An absent
// row and a null column both come out as 0, since value(0) on an empty list is an invalid
// QVariant; a test that must tell null from 0 uses row() instead.
int count(TDm *dm, const QString &sql) { return row(dm, sql).value(0).toInt(); }

// The rows the ERP commands create or change, by table and key: what a job's journal must account for.
struct CatalogueState
{
    QMap<QString, QString> rows; // "table key" -> the columns the commands change

    // "C table key" for each row that appeared, "A table key" for each row whose columns changed.
    QSet<QString> differencesTo(const CatalogueState &after) const
    {
        // Only the keys of the later state are visited, so the set holds appearances and changes.
        // A row that exists before and not after yields no entry here; the undo check compares the
        // two maps directly instead.
        QSet<QString> out;
        for (auto it = after.rows.cbegin(); it != after.rows.cend(); ++it) {
            // For example, a new group with key 9020 gives "C GRUPO 9020", and product 9101 going
            // from price 5 to 3 gives "A PRODUTOS 9101". The journal entries are put into the same
            // shape, so the two sets can be compared as they are.
            if (!rows.contains(it.key()))
                out.insert(QStringLiteral("C ") + it.key());
            else if (rows.value(it.key()) != it.value())
                out.insert(QStringLiteral("A ") + it.key());
        }
        return out;
    }
};

// Takes a snapshot of the five tables into one map. The table name is part of each key because the
// numeric keys of different tables can coincide. It uses CdsPesquisa like row(), so it can run
// while the product list stays open.
CatalogueState catalogueState(TDm *dm)
{
    CatalogueState s;
    // Products carry status and price, the two columns that deactivation and the price update
    // change in existing rows. The other tables carry an empty text, so only the appearance of a
    // row can show there. COALESCE is needed because joining a null price with || would make the
    // whole text null and hide the status too.
    const QList<QPair<QString, QString>> tables = {
        {"PRODUTOS", "SELECT CODPRODUTO, STATUS || '|' || COALESCE(PRECOVENDA, -1) FROM PRODUTOS"},
        {"GRUPO", "SELECT CODGRUPO, '' FROM GRUPO"},
        {"UNIDADEMEDIDA", "SELECT CODUNIDADE, '' FROM UNIDADEMEDIDA"},
        {"LOCALDEESTOQUE", "SELECT CODLOCALESTOQUE, '' FROM LOCALDEESTOQUE"},
        {"LOTEPRODUTO", "SELECT CODLOTEPRODUTO, '' FROM LOTEPRODUTO"}};
    ClientDataSet &q = *dm->CdsPesquisa;
    for (const auto &t : tables) {
        q.close();
        q.setCommandText(t.second);
        q.open();
        // The key is trimmed so that it reads the same as the key text in a journal entry; a stray
        // blank would make equal changes look different.
        for (int r = 0; r < q.recordCount(); ++r)
            s.rows.insert(t.first + QLatin1Char(' ') + q.text(r, 0).trimmed(), q.text(r, 1));
        q.close();
    }
    return s;
}
}

// A typical test adds fixture rows to an ErpWorld, starts its server, lets OpenSearch fill
// CdsPesqZudav and then runs a command over that list. The command reports to a RecordingProgress,
// and the catalogue is queried afterwards. Each test builds its own world, so rows written by one
// do not reach the next. Steps taken between the search and the run, such as deleting ERP rows or
// stopping the server, make the list and the ERP disagree on purpose.
class TestErpCommands : public QObject
{
    Q_OBJECT
private slots:
    void searchStatement_data()
    {
        QTest::addColumn<int>("groupIndex");
        QTest::addColumn<QString>("group");
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("tail");
        QTest::newRow("all, nothing typed") << 0 << "TODOS" << "" << "AND P.B1_MSBLQL=:B1_MSBLQL  ORDER BY P.B1_DESC";
        QTest::newRow("group") << 2 << "MS01" << ""
                               << "AND P.B1_MSBLQL=:B1_MSBLQL  AND TRIM(P.B1_GRUPO)='MS01' ORDER BY P.B1_DESC";
        // The typed text is used twice. For the description it is upper-cased, its blank becomes %
        // and a % is added at the end, giving PINUS%2X4%. For the code it is compared as typed, in
        // lower case and without wildcards.
        QTest::newRow("text") << 0 << "TODOS" << "pinus 2x4"
                              << "AND P.B1_MSBLQL=:B1_MSBLQL   AND (UPPER(P.B1_DESC) LIKE 'PINUS%2X4%'  OR "
                                 "(TRIM(P.B1_COD)='pinus 2x4')) ORDER BY P.B1_DESC";
        // Each blank turns into %, the outer ones too: " o'brien " gives a leading %, then
        // O''BRIEN, then one % for the last blank and one that is added anyway. The code
        // comparison uses the trimmed text. Quotes are doubled in the group, the pattern and the
        // code, or they would end the SQL literal early.
        QTest::newRow("quote and blanks") << 1 << "A'B" << " o'brien "
                              << "AND TRIM(P.B1_GRUPO)='A''B'  AND (UPPER(P.B1_DESC) LIKE '%O''BRIEN%%'  OR "
                                 "(TRIM(P.B1_COD)='o''brien')) ORDER BY P.B1_DESC";
        // Only a fragment is expected, which is enough because the test uses contains(). The
        // upper-casing has to reach letters outside ASCII: ç and ã must become Ç and Ã.
        QTest::newRow("accents upper-cased") << 0 << "TODOS" << "maçã" << "LIKE 'MAÇÃ%'";
    }
    void searchStatement()
    {
        QFETCH(int, groupIndex);
        QFETCH(QString, group);
        QFETCH(QString, typed);
        QFETCH(QString, tail);
        const QString sql = ErpSql::Search(groupIndex, group, typed);
        QVERIFY(sql.startsWith(ErpSql::PesquisaBase));
        QVERIFY2(sql.contains(tail), qPrintable(sql));
    }

    void searchResults_data()
    {
        QTest::addColumn<int>("groupIndex");
        QTest::addColumn<QString>("group");
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QStringList>("codes");
        // This order matters to the other tests. Commands that walk forwards meet ERP0003 first
        // and MD00001 last, and those that walk backwards meet MD00001 first, then ERP0002,
        // ERP0001, ERP0006 and ERP0003.
        QTest::newRow("all live rows, by description")
            << 0 << "TODOS" << "" << QStringList{"ERP0003", "ERP0006", "ERP0001", "ERP0002", "MD00001"};
        QTest::newRow("pattern") << 0 << "TODOS" << "pinus 2x" << QStringList{"ERP0001", "ERP0002"};
        // The complete "2x4" narrows the previous row's result: the pattern PINUS%2X4% still
        // matches PINUS 2X4 SERRADO, which is ERP0001, but no longer ERP0002.
        QTest::newRow("blanks as wildcards") << 0 << "TODOS" << "pinus 2x4" << QStringList{"ERP0001"};
        QTest::newRow("group") << 2 << "MS01" << "" << QStringList{"ERP0006", "ERP0002", "MD00001"};
        QTest::newRow("quote") << 0 << "TODOS" << "o'brien" << QStringList{"ERP0006"};
        QTest::newRow("exact code") << 0 << "TODOS" << " ERP0003 " << QStringList{"ERP0003"};
        // An exact code does not get round the filters: the code comparison sits inside the
        // parentheses with the description pattern, and the conditions on blocked rows, deleted
        // rows and the group are joined to it with AND.
        QTest::newRow("code of a blocked row") << 0 << "TODOS" << "ERP0005" << QStringList{};
        QTest::newRow("code of a deleted row") << 0 << "TODOS" << "ERP0004" << QStringList{};
        QTest::newRow("code outside the group") << 2 << "MS01" << "ERP0001" << QStringList{};
    }
    void searchResults()
    {
        QFETCH(int, groupIndex);
        QFETCH(QString, group);
        QFETCH(QString, typed);
        QFETCH(QStringList, codes);
        ErpWorld w;
        QVERIFY(w.erp(QString::fromUtf8(kErpCommandRows)));
        QVERIFY(w.integration(QString::fromUtf8(kCompositions)));
        QVERIFY2(w.start(), qPrintable(w.server.errorString()));
        // OpenSearch both returns the number of rows and leaves them in CdsPesqZudav, the dataset
        // that the commands later walk. The test checks both against the same list of codes.
        const int n = ErpSql::OpenSearch(w.env.catalogue(), groupIndex, group, typed);
        ClientDataSet &ds = *w.dm()->CdsPesqZudav;
        QStringList got;
        for (int r = 0; r < ds.recordCount(); ++r)
            got << ds.text(r, 0).trimmed();
        QCOMPARE(got, codes);
        QCOMPARE(n, codes.size());
        // recNo counts from 0, so five rows leave it on 4. With no rows there is no last row,
        // hence the condition.
        if (n)
            QCOMPARE(ds.recNo(), n - 1); // left on the last row
        // The first and last columns are pinned because the codes are read by position, as column
        // 0, and because GRUPO is the joined group description that another test reads by name.
        QCOMPARE(ds.fields().first().name, QStringLiteral("B1_COD"));
        QCOMPARE(ds.fields().last().name, QStringLiteral("GRUPO"));
    }

    void catalogueReferencesInChunks()
    {
        TestEnvironment env(true);
        QStringList codes;
        for (int i = 1; i <= 2500; ++i)
            codes << QStringLiteral("MD%1").arg(i, 5, 10, QLatin1Char('0'));
        // Three special codes join the 2500 regular ones: one that is not in the catalogue, one
        // with a quote that must not break the statement, and one with outer blanks. The last is
        // trimmed to MD00002, which is already in the list, so it adds nothing to the set.
        codes << QStringLiteral("NOPE") << QStringLiteral("X'Y") << QStringLiteral(" MD00002 ");
        const QSet<QString> present = ErpSql::CatalogueReferences(env.dm()->CdsPesqAuxiliar, codes);
        // The result is a set, so it holds each reference once however often it was asked for or
        // found. Of the 2503 codes given, 306 are references in the test catalogue.
        QCOMPARE(present.size(), 306);
        QVERIFY(present.contains(QStringLiteral("MD00002")));
        QVERIFY(!present.contains(QStringLiteral("NOPE")));
    }

    // The check in a command's transaction of ERP codes prepares its statement once, not once per chunk of codes.
    void catalogueReferencesPrepareOnce()
    {
        TestEnvironment env(true);
        QStringList codes;
        for (int i = 1; i <= 2500; ++i)
            codes << QStringLiteral("MD%1").arg(i, 5, 10, QLatin1Char('0'));
        // The quote travels as a parameter value here, so it cannot affect the statement text, and
        // the text can stay the same from chunk to chunk.
        codes << QStringLiteral("X'Y");
        CatalogTransaction tx(env.dm()->FDTalvero);
        const QSet<QString> present = ErpSql::CatalogueReferences(tx, codes);
        QCOMPARE(present.size(), 306);
        // This text must equal the one CatalogueReferences builds, character for character, since
        // the transaction is asked for its statement by text. The list of markers is sized by
        // ChunkSize and not by the number of codes. A count of 1 after more than one chunk shows
        // that the prepared statement was reused.
        const QString sql = QStringLiteral("SELECT DISTINCT REFERENCIA FROM PRODUTOS WHERE REFERENCIA IN (")
                          + SqlPieces::InMarkers(ErpSql::ChunkSize) + QStringLiteral(")");
        QCOMPARE(tx.statement(sql).prepareCount(), 1);
        tx.finish();
    }

    void copy()
    {
        ErpWorld w;
        QVERIFY(w.erp(QString::fromUtf8(kErpCommandRows)));
        QVERIFY(w.integration(QString::fromUtf8(kCompositions)));
        QVERIFY2(w.start(), qPrintable(w.server.errorString()));
        TDm *dm = w.dm();
        // The totals are taken before the run because the test catalogue already has rows of its
        // own; the checks below are about how many were added.
        const int groupsBefore = count(dm, "SELECT COUNT(*) FROM GRUPO");
        const int unitsBefore = count(dm, "SELECT COUNT(*) FROM UNIDADEMEDIDA");
        const int locationsBefore = count(dm, "SELECT COUNT(*) FROM LOCALDEESTOQUE");
        const int productsBefore = count(dm, "SELECT COUNT(*) FROM PRODUTOS");
        QCOMPARE(ErpSql::OpenSearch(w.env.catalogue(), 0, "TODOS", ""), 5);

        RecordingProgress p;
        ErpCopyCommand copy(w.env.catalogue(), &p);
        copy.run();
        QVERIFY2(!copy.failed(), qPrintable(copy.errorMessage()));
        // Only the closing line may remain: the seeded "old line" must have been cleared, and no
        // product may have logged a problem.
        QCOMPARE(p.log, QStringList{"Finalizado"});
        QCOMPARE(p.result, QStringLiteral("4 produtos copiados, 1 grupo criado"));
        QVERIFY(!p.shown);
        QCOMPARE(p.suspended, 0);
        // Progress counts the rows walked, not the products copied. The list has five rows, of
        // which MD00001 is already catalogued, so the position reaches 5 while copied() is 4.
        QCOMPARE(p.maximum, 5);
        QCOMPARE(p.position, 5);
        // The copy starts at the last row and goes up, so a complete run leaves the list on row 0.
        QCOMPARE(dm->CdsPesqZudav->recNo(), 0);
        QCOMPARE(copy.copied(), 4);

        // Groups: the one new live ERP group, once; the deleted one not.
        QCOMPARE(count(dm, "SELECT COUNT(*) FROM GRUPO"), groupsBefore + 1);
        QCOMPARE(row(dm, "SELECT TRIM(DESCRICAO), REFGRUPO, CODEMPRESA, TRIM(STATUS), TRIM(LIXEIRA) FROM GRUPO WHERE REFGRUPO='NV01'"),
                 (QVariantList{"GRUPO NOVO DO ERP", "NV01", 1, "A", "N"}));
        // Units: "BD" and "M2" created once each; locations: "PATIO NOVO" once ("PATIO A" found, blank and unknown none).
        QCOMPARE(count(dm, "SELECT COUNT(*) FROM UNIDADEMEDIDA"), unitsBefore + 2);
        QCOMPARE(row(dm, "SELECT DESCRICAO, SIGLA, EQUIVALENCIA, CODFAMILIA FROM UNIDADEMEDIDA WHERE DESCRICAO='BD'"),
                 (QVariantList{"BD", "BD", 1.0, 1}));
        QCOMPARE(count(dm, "SELECT COUNT(*) FROM LOCALDEESTOQUE"), locationsBefore + 1);
        QCOMPARE(row(dm, "SELECT DESCRICAO, TRIM(STATUS), TRIM(LIXEIRA), CODEMPRESA FROM LOCALDEESTOQUE WHERE DESCRICAO='PATIO NOVO'"),
                 (QVariantList{"PATIO NOVO", "A", "N", 1}));
        QCOMPARE(count(dm, "SELECT COUNT(*) FROM PRODUTOS"), productsBefore + 4);

        // Keys ascend as descriptions descend (the walk goes from the last row).
        const QStringList order{"ERP0002", "ERP0001", "ERP0006", "ERP0003"};
        // Starting from 0 also catches a product that was not copied, because count() gives 0 for
        // an absent row and 0 is not greater than previous.
        int previous = 0;
        for (const QString &ref : order) {
            const int key = count(dm, "SELECT CODPRODUTO FROM PRODUTOS WHERE REFERENCIA='" + ref + "'");
            QVERIFY2(key > previous, qPrintable(ref));
            previous = key;
        }
        // The copy assigns these keys itself, so the test looks them up and then uses them as the
        // expected links in the product rows below.
        const int bd = count(dm, "SELECT CODUNIDADE FROM UNIDADEMEDIDA WHERE DESCRICAO='BD'");
        const int patioNovo = count(dm, "SELECT CODLOCALESTOQUE FROM LOCALDEESTOQUE WHERE DESCRICAO='PATIO NOVO'");
        const int nv01 = count(dm, "SELECT CODGRUPO FROM GRUPO WHERE REFGRUPO='NV01'");

        // Every column the copy writes, for a full row and for one with nulls.
        const QString cols = "SELECT CODMOEDA, CODFABRICANTE, CODUNIDADE, CODGRUPO, DESCRICAO, CODBARRAS, PRECOVENDA, TIPO, "
                             "TRIM(STATUS), PRECOCOMPRA, REFERENCIA, CODLOCALESTOQUE, TRIM(LIXEIRA), CODEMPRESA, CODNCM, CST, ORIGEM, "
                             "CEST, ESPECIE, FATORCONVERSAO, MOEDA, TSPADRAO, TEPADRAO, BLOQUEADO, CONTROLALOTE, MARKUP, "
                             "CUSTOSTANDARD, SEGUM, COMISSAO, SEGTIPO, TS, XBTPLP, PROC, XUMIDA, XBTMMP, XBTMMB, XCMPRP, "
                             "XM3PLP, XM3MMP, XM3MMB FROM PRODUTOS WHERE REFERENCIA=";
        const QVariant null;
        // The full row. ERP0001 has an entry in COMPOSICAO and gets TIPO "ACA", where ERP0003,
        // which has none, gets "PRD". The links must point to the unit, group and location created
        // by this same run. The last eleven columns, from SEGTIPO to XM3MMB, stay null.
        QCOMPARE(row(dm, cols + "'ERP0001'"),
                 (QVariantList{1, 1, bd, nv01, "PINUS 2X4 SERRADO", null, 12.75, "ACA", "A", 0.0, "ERP0001", patioNovo, "N", 1,
                               "4407.10", "", "0", "", "PINUS", 0.125, "US", "52", "02", "2", "L", 30.0, 8.25, "M3", 2.5,
                               null, null, null, null, null, null, null, null, null, null, null}));
        // The sparse row shows how gaps are written: missing texts become empty strings and
        // missing numbers 0.0, but the links to group and location stay null, because a 0 there
        // would name a row that does not exist.
        QCOMPARE(row(dm, cols + "'ERP0003'"),
                 (QVariantList{1, 1, bd, null, "CAIBRO EUCALIPTO", null, 3.0, "PRD", "A", 0.0, "ERP0003", null, "N", 1,
                               "", "", "0", "", "", 0.0, "", "", "", "2", "", 0.0, 0.0, "", 0.0,
                               null, null, null, null, null, null, null, null, null, null, null}));
        QCOMPARE(count(dm, "SELECT CODGRUPO FROM PRODUTOS WHERE REFERENCIA='ERP0002'"), 1);
        QCOMPARE(count(dm, "SELECT CODLOCALESTOQUE FROM PRODUTOS WHERE REFERENCIA='ERP0002'"), patioNovo);
        // A null location reads as 0 through count(). The product itself is known to exist, as the
        // key loop above has found it.
        QCOMPARE(count(dm, "SELECT CODLOCALESTOQUE FROM PRODUTOS WHERE REFERENCIA='ERP0006'"), 0);
        // The product already catalogued is left as it was.
        QCOMPARE(count(dm, "SELECT COUNT(*) FROM PRODUTOS WHERE REFERENCIA='MD00001'"), 1);

        // A second run copies and creates nothing.
        RecordingProgress again;
        // There is no new search: the second command walks the list opened before the first. All
        // five references are in the catalogue by now, so each row must be passed over, and
        // groups, units and locations must be found rather than created again.
        ErpCopyCommand second(w.env.catalogue(), &again);
        second.run();
        QVERIFY(!second.failed());
        QCOMPARE(second.copied(), 0);
        QCOMPARE(second.groupsCreated(), 0);
        QCOMPARE(count(dm, "SELECT COUNT(*) FROM PRODUTOS"), productsBefore + 4);
        QCOMPARE(count(dm, "SELECT COUNT(*) FROM GRUPO"), groupsBefore + 1);
        QCOMPARE(count(dm, "SELECT COUNT(*) FROM UNIDADEMEDIDA"), unitsBefore + 2);
        QCOMPARE(count(dm, "SELECT COUNT(*) FROM LOCALDEESTOQUE"), locationsBefore + 1);
        QCOMPARE(again.log, QStringList{"Finalizado"});
        QCOMPARE(again.result, QStringLiteral("0 produtos copiados, 0 grupos criados"));
    }

    void copyStopsWithoutDefaultManufacturer()
    {
        ErpWorld w;
        QVERIFY(w.erp(QString::fromUtf8(kErpCommandRows)));
        QVERIFY(w.integration(QString::fromUtf8(kCompositions)));
        // Takes the default mark off every manufacturer, so that the copy finds none to put in a
        // product.
        QVERIFY(w.catalogue("UPDATE FABRICANTE SET PADRAO='N';"));
        QVERIFY2(w.start(), qPrintable(w.server.errorString()));
        TDm *dm = w.dm();
        const int unitsBefore = count(dm, "SELECT COUNT(*) FROM UNIDADEMEDIDA");
        const int productsBefore = count(dm, "SELECT COUNT(*) FROM PRODUTOS");
        ErpSql::OpenSearch(w.env.catalogue(), 0, "TODOS", "");
        RecordingProgress p;
        ErpCopyCommand copy(w.env.catalogue(), &p);
        copy.run();
        QVERIFY(copy.failed());
        QCOMPARE(p.log.size(), 2);
        // The message names ERP0002 because the walk begins with MD00001, which is already
        // catalogued and needs no manufacturer. ERP0002 is the first row that does.
        QVERIFY2(p.log[0].contains("fabricante padrão") && p.log[0].contains("ERP0002"), qPrintable(p.log[0]));
        QCOMPARE(p.log[1], QStringLiteral("Finalizado"));
        QVERIFY(!p.shown);
        QCOMPARE(p.suspended, 0);
        // Stopped before anything was created for the product; the groups of the first phase stay.
        QCOMPARE(count(dm, "SELECT COUNT(*) FROM UNIDADEMEDIDA"), unitsBefore);
        QCOMPARE(count(dm, "SELECT COUNT(*) FROM PRODUTOS"), productsBefore);
        QCOMPARE(count(dm, "SELECT COUNT(*) FROM GRUPO WHERE REFGRUPO='NV01'"), 1);
        // The list stays on the row that failed, so the user can see which product it was.
        QCOMPARE(dm->CdsPesqZudav->fieldByName("B1_COD").asString().trimmed(), QStringLiteral("ERP0002"));
    }

    void productOfAGroupDeletedInTheErpIsCopiedWithoutGroup()
    {
        ErpWorld w;
        QVERIFY(w.erp(QString::fromUtf8(kErpCommandRows)));
        QVERIFY(w.integration(QString::fromUtf8(kCompositions)));
        // The description begins with AAA so that the row sorts first and, as the walk goes
        // backwards, is copied last. Its group DL01 exists in the ERP only as a deleted row.
        QVERIFY(w.erp("INSERT INTO SB1010 (B1_COD, B1_DESC, B1_GRUPO, B1_UM, B1_MSBLQL, D_E_L_E_T_, R_E_C_N_O_) "
                      "VALUES ('ERP0007', 'AAA GRUPO EXCLUIDO', 'DL01', 'BD', '2', ' ', 8);"));
        QVERIFY2(w.start(), qPrintable(w.server.errorString()));
        TDm *dm = w.dm();
        ErpSql::OpenSearch(w.env.catalogue(), 0, "TODOS", "");
        QVERIFY(dm->CdsPesqZudav->locate("B1_COD", "ERP0007"));
        // The search still lists the product but shows no group description for it, so a deleted
        // group must not remove its products from the list.
        QCOMPARE(dm->CdsPesqZudav->fieldByName("GRUPO").asString().trimmed(), QString());
        RecordingProgress p;
        ErpCopyCommand copy(w.env.catalogue(), &p);
        copy.run();
        QVERIFY2(!copy.failed(), qPrintable(copy.errorMessage()));
        QCOMPARE(count(dm, "SELECT COUNT(*) FROM PRODUTOS WHERE REFERENCIA STARTING WITH 'ERP'"), 5);
        // row() is used instead of count() because the link must be null, not 0; count() would
        // read both as 0.
        QCOMPARE(row(dm, "SELECT CODGRUPO FROM PRODUTOS WHERE REFERENCIA='ERP0007'"), QVariantList{QVariant()});
        QCOMPARE(count(dm, "SELECT COUNT(*) FROM GRUPO WHERE REFGRUPO='DL01'"), 0);
    }

    // The ERP rows the copy and the price update take are the live row of each code,
    // even when a deleted row of the same code comes first.
    void copyAndPriceUpdateReadLiveErpRowsOnly()
    {
        ErpWorld w;
        QVERIFY(w.erp(QString::fromUtf8(kErpCommandRows)));
        QVERIFY(w.erp(QString::fromUtf8(kDeletedAndLive)));
        QVERIFY2(w.start(), qPrintable(w.server.errorString()));
        TDm *dm = w.dm();
        // The pattern TABUA%ANGELIM% matches the descriptions of both rows, so a single result can
        // only come from leaving out the deleted one.
        ErpSql::OpenSearch(w.env.catalogue(), 0, "TODOS", "tabua angelim");
        QCOMPARE(dm->CdsPesqZudav->recordCount(), 1);
        RecordingProgress p;
        ErpCopyCommand copy(w.env.catalogue(), &p);
        copy.run();
        QVERIFY2(!copy.failed(), qPrintable(copy.errorMessage()));
        QCOMPARE(row(dm, "SELECT DESCRICAO, PRECOVENDA, CODNCM FROM PRODUTOS WHERE REFERENCIA='ERP0008'"),
                 (QVariantList{"TABUA ANGELIM 1X12", 42.5, "4407.29"}));

        // The price is set to 1, which is also the price in the deleted row. If the update read
        // that row the price would stay 1, so 42.5 afterwards proves that the live row was used.
        dm->CdsExec->setCommandText("UPDATE PRODUTOS SET PRECOVENDA=1 WHERE REFERENCIA='ERP0008'");
        dm->CdsExec->execute();
        ErpPriceUpdateCommand prices(w.env.catalogue(), &p, QStringLiteral("TODOS"));
        prices.run();
        QVERIFY2(!prices.failed(), qPrintable(prices.errorMessage()));
        QCOMPARE(row(dm, "SELECT PRECOVENDA FROM PRODUTOS WHERE REFERENCIA='ERP0008'"), QVariantList{42.5});
    }

    // A listed product whose ERP row went away before the copy is not copied as an empty product.
    void copySkipsAProductGoneFromTheErp()
    {
        ErpWorld w;
        QVERIFY(w.erp(QString::fromUtf8(kErpCommandRows)));
        QVERIFY2(w.start(), qPrintable(w.server.errorString()));
        TDm *dm = w.dm();
        const int productsBefore = count(dm, "SELECT COUNT(*) FROM PRODUTOS");
        ErpSql::OpenSearch(w.env.catalogue(), 0, "TODOS", "");
        // Run after the search, so both products are still in the list while the ERP no longer has
        // them live. One is only marked as deleted and the other is physically removed; the copy
        // must treat them alike.
        QVERIFY(w.server.runScript(TestServer::Database::Erp, "UPDATE SB1010 SET D_E_L_E_T_='*' WHERE B1_COD='ERP0002';"
                                                              "DELETE FROM SB1010 WHERE B1_COD='ERP0006';"));
        RecordingProgress p;
        ErpCopyCommand copy(w.env.catalogue(), &p);
        copy.run();
        QVERIFY2(!copy.failed(), qPrintable(copy.errorMessage()));
        // Five rows are listed: one is already catalogued and two are gone from the ERP, which
        // leaves ERP0001 and ERP0003.
        QCOMPARE(copy.copied(), 2);
        QCOMPARE(count(dm, "SELECT COUNT(*) FROM PRODUTOS"), productsBefore + 2);
        // The empty reference is searched for as well, because a copy made from an ERP row that
        // was not found would have shown up as a product without a code.
        QCOMPARE(count(dm, "SELECT COUNT(*) FROM PRODUTOS WHERE REFERENCIA IN ('ERP0002', 'ERP0006', '')"), 0);
        QCOMPARE(p.log.size(), 3);
        QVERIFY2(p.log[0].contains("ERP0002") && p.log[0].contains("não está mais no Proteus"), qPrintable(p.log[0]));
        QVERIFY2(p.log[1].contains("ERP0006"), qPrintable(p.log[1]));
        QCOMPARE(p.log[2], QStringLiteral("Finalizado"));
        QCOMPARE(p.result, QStringLiteral("2 produtos copiados, 1 grupo criado, 2 não encontrados no Proteus"));
    }

    void lotImport()
    {
        ErpWorld w;
        QVERIFY(w.erp(QString::fromUtf8(kErpCommandRows)));
        QVERIFY(w.integration(QString::fromUtf8(kCompositions)));
        // A second catalogue product of the same reference: the lots go to the first.
        QVERIFY(w.catalogue("INSERT INTO PRODUTOS (CODPRODUTO, DESCRICAO, REFERENCIA, CODEMPRESA, STATUS) "
                            "VALUES (9001, 'COPIA', 'MD00001', 2, 'A');"));
        QVERIFY2(w.start(), qPrintable(w.server.errorString()));
        TDm *dm = w.dm();
        // The lots belong to the lowest key of the reference. The check that follows makes sure
        // the added product 9001 really is the second one, or the test would prove nothing.
        const int first = count(dm, "SELECT MIN(CODPRODUTO) FROM PRODUTOS WHERE REFERENCIA='MD00001'");
        QVERIFY(first < 9001);
        ErpSql::OpenSearch(w.env.catalogue(), 0, "TODOS", "");
        RecordingProgress p;
        ErpLotImportCommand lots(w.env.catalogue(), &p);
        lots.run();
        QVERIFY2(!lots.failed(), qPrintable(lots.errorMessage()));
        QCOMPARE(p.log, QStringList{"old line"}); // the log is left alone
        QCOMPARE(p.result, QStringLiteral("2 lotes adicionados"));
        QCOMPARE(p.position, 5);
        QCOMPARE(lots.lotsAdded(), 2); // ERP0001 is not catalogued; zero and deleted lots are not listed
        QVERIFY(p.statuses.contains("Lote L001"));
        // VALIDADE and ESPESSURA are expected as null, unlike the empty amounts of lot 102 below,
        // which are expected as 0.0.
        QCOMPARE(row(dm, "SELECT CODPRODUTO, NRLOTE, VALIDADE, SALDO, PECAS, QTD, ALTURA, LARGURA, COMPRIMENTO, ESPESSURA, "
                         "LOCAL, IDINTERNO FROM LOTEPRODUTO WHERE IDINTERNO='101'"),
                 (QVariantList{first, "L001", QVariant(), 1234.5, 30.0, 12.0, 0.25, 0.125, 3.0, QVariant(), "01", "101"}));
        QCOMPARE(row(dm, "SELECT CODPRODUTO, SALDO, PECAS, QTD, ALTURA, LARGURA, COMPRIMENTO, LOCAL FROM LOTEPRODUTO "
                         "WHERE IDINTERNO='102'"),
                 (QVariantList{first, 2.0, 0.0, 0.0, 0.0, 0.0, 0.0, ""}));

        // Twice adds nothing, and a lot already there is not changed.
        dm->CdsExec->setCommandText("UPDATE LOTEPRODUTO SET SALDO=7 WHERE IDINTERNO='101'");
        dm->CdsExec->execute();
        ErpLotImportCommand again(w.env.catalogue(), &p);
        again.run();
        QCOMPARE(again.lotsAdded(), 0);
        QCOMPARE(p.result, QStringLiteral("0 lotes adicionados"));
        QCOMPARE(count(dm, "SELECT COUNT(*) FROM LOTEPRODUTO"), 2);
        QCOMPARE(count(dm, "SELECT SALDO FROM LOTEPRODUTO WHERE IDINTERNO='101'"), 7);
    }

    void priceUpdate()
    {
        ErpWorld w;
        QVERIFY(w.erp(QString::fromUtf8(kErpCommandRows)));
        QVERIFY(w.integration(QString::fromUtf8(kCompositions)));
        // The column must accept nulls before one can be stored, and the change to the table has
        // to be committed before the update can rely on it.
        QVERIFY(w.erp("ALTER TABLE SB1010 ALTER B1_PRV1 DROP NOT NULL; COMMIT; "
                      "UPDATE SB1010 SET B1_PRV1=NULL WHERE B1_COD='ERP0003';"));
        // Each product stands for one case: 9001 shares its reference with another product, 9002
        // has an ERP row without a price, 9003 has one that gets marked as deleted, and 9004 has
        // one that gets removed. Their starting prices differ, so a kept price can be told from a
        // changed one.
        QVERIFY(w.catalogue("INSERT INTO PRODUTOS (CODPRODUTO, DESCRICAO, REFERENCIA, CODEMPRESA, STATUS, PRECOVENDA) "
                            "VALUES (9001, 'COPIA', 'MD00001', 2, 'A', 1);"
                            "INSERT INTO PRODUTOS (CODPRODUTO, DESCRICAO, REFERENCIA, CODEMPRESA, STATUS, PRECOVENDA) "
                            "VALUES (9002, 'SEM PRECO NO ERP', 'ERP0003', 1, 'A', 5);"
                            "INSERT INTO PRODUTOS (CODPRODUTO, DESCRICAO, REFERENCIA, CODEMPRESA, STATUS, PRECOVENDA) "
                            "VALUES (9003, 'EXCLUIDO DEPOIS', 'ERP0002', 1, 'A', 6);"
                            "INSERT INTO PRODUTOS (CODPRODUTO, DESCRICAO, REFERENCIA, CODEMPRESA, STATUS, PRECOVENDA) "
                            "VALUES (9004, 'APAGADO DEPOIS', 'ERP0006', 1, 'A', 8);"));
        QVERIFY2(w.start(), qPrintable(w.server.errorString()));
        TDm *dm = w.dm();
        ErpSql::OpenSearch(w.env.catalogue(), 0, "TODOS", "");
        // Between the search and the update one listed row is marked deleted and one is removed.
        QVERIFY(w.server.runScript(TestServer::Database::Erp, "UPDATE SB1010 SET D_E_L_E_T_='*' WHERE B1_COD='ERP0002';"
                                                              "DELETE FROM SB1010 WHERE B1_COD='ERP0006';"));
        RecordingProgress p;
        ErpPriceUpdateCommand prices(w.env.catalogue(), &p, QStringLiteral("TODOS"));
        prices.run();
        QVERIFY2(!prices.failed(), qPrintable(prices.errorMessage()));
        QCOMPARE(prices.count(), 5); // every listed row, with or without a catalogue product
        // The three without a price are ERP0003 (null), ERP0002 (marked deleted) and ERP0006
        // (removed). They still count among the five processed, as does ERP0001, which has no
        // catalogue product to update.
        QCOMPARE(p.result, QStringLiteral("5 produtos processados, 3 sem preço no Proteus (preço mantido)"));
        QCOMPARE(p.position, 5);
        // Unlike the lots, which go to one product only, a price goes to every product with the
        // reference, whatever its CODEMPRESA.
        QCOMPARE(count(dm, "SELECT COUNT(*) FROM PRODUTOS WHERE REFERENCIA='MD00001' AND PRECOVENDA=99.5"), 2);
        // No ERP price: the catalogue price stays, and the row is listed in the log (in walk order).
        QCOMPARE(row(dm, "SELECT PRECOVENDA FROM PRODUTOS WHERE CODPRODUTO=9002"), QVariantList{5.0});
        QCOMPARE(row(dm, "SELECT PRECOVENDA FROM PRODUTOS WHERE CODPRODUTO=9003"), QVariantList{6.0});
        QCOMPARE(row(dm, "SELECT PRECOVENDA FROM PRODUTOS WHERE CODPRODUTO=9004"), QVariantList{8.0});
        // The price update walks forwards, so the lines follow the order of the descriptions:
        // ERP0003, ERP0006, ERP0002. The closing line begins with the group name passed to the
        // constructor.
        QCOMPARE(p.log.size(), 4);
        QVERIFY2(p.log[0].startsWith("ERP0003") && p.log[0].contains("sem preço no Proteus"), qPrintable(p.log[0]));
        QVERIFY2(p.log[1].startsWith("ERP0006") && p.log[1].contains("não está mais no Proteus"), qPrintable(p.log[1]));
        QVERIFY2(p.log[2].startsWith("ERP0002") && p.log[2].contains("não está mais no Proteus"), qPrintable(p.log[2]));
        QCOMPARE(p.log[3], QStringLiteral("TODOS ok"));
    }

    void priceUpdateErrorIsLoggedAsAFailure()
    {
        ErpWorld w;
        QVERIFY(w.erp(QString::fromUtf8(kErpCommandRows)));
        QVERIFY(w.catalogue("INSERT INTO PRODUTOS (CODPRODUTO, DESCRICAO, REFERENCIA, CODEMPRESA, STATUS, PRECOVENDA) "
                            "VALUES (9002, 'CAIBRO', 'ERP0003', 1, 'A', 5);"));
        QVERIFY2(w.start(), qPrintable(w.server.errorString()));
        TDm *dm = w.dm();
        ErpSql::OpenSearch(w.env.catalogue(), 2, "MS01", "");
        // The three rows of MS01 are already held in the list, so the command can start its walk
        // and then fails on its first read from the ERP.
        w.server.stop();
        RecordingProgress p;
        ErpPriceUpdateCommand prices(w.env.catalogue(), &p, QStringLiteral("MS01"));
        prices.run();
        QVERIFY(prices.failed());
        QCOMPARE(p.log.size(), 2);
        QVERIFY2(p.log[0].contains("integration server"), qPrintable(p.log[0]));
        // The closing line takes the place of "MS01 ok" and tells how far the run got. None of the
        // rows counts as processed, because the failure came before the first one was finished.
        QCOMPARE(p.log[1], QStringLiteral("MS01 interrompido por erro: 0 de 3 produtos processados"));
        QVERIFY(!p.shown);
        // Catalogue queries still work after the server has stopped, so the price can be checked
        // here.
        QCOMPARE(row(dm, "SELECT PRECOVENDA FROM PRODUTOS WHERE CODPRODUTO=9002"), QVariantList{5.0});
    }

    void deactivation()
    {
        ErpWorld w;
        QVERIFY(w.erp(QString::fromUtf8(kErpCommandRows)));
        QVERIFY(w.integration(QString::fromUtf8(kCompositions)));
        // Two products share one blocked ERP code, which separates the count of ERP rows handled
        // (1) from the count of products set inactive (2).
        QVERIFY(w.catalogue("UPDATE PRODUTOS SET REFERENCIA='ERP0005' WHERE CODPRODUTO IN (2, 3);"));
        QVERIFY2(w.start(), qPrintable(w.server.errorString()));
        TDm *dm = w.dm();
        // Run over a hand-made list holding blocked rows (the search lists only released ones).
        ClientDataSet &ds = *dm->CdsPesqZudav;
        ds.close();
        // This statement has no filter at all, so the list holds all seven ERP rows, deleted and
        // blocked ones included. The command needs the blocked flag B1_MSBLQL in the list itself.
        ds.setCommandText("SELECT B1_COD, B1_DESC, B1_MSBLQL FROM SB1010 ORDER BY B1_DESC");
        ds.open();
        RecordingProgress p;
        ErpDeactivateCommand status(w.env.catalogue(), &p);
        status.run();
        QVERIFY2(!status.failed(), qPrintable(status.errorMessage()));
        QCOMPARE(p.result, QStringLiteral("1 Inativados"));
        // Here the position follows the deactivated rows rather than the walked ones: it ends at 1
        // with a maximum of 7. The other commands advance on every row.
        QCOMPARE(p.position, 1);
        QCOMPARE(p.maximum, 7);
        QCOMPARE(count(dm, "SELECT COUNT(*) FROM PRODUTOS WHERE CODPRODUTO IN (2, 3) AND STATUS='I'"), 2);
        // Compares two totals so that products which were inactive from the start do not matter:
        // of all the inactive ones, exactly two carry the reference ERP0005.
        QCOMPARE(count(dm, "SELECT COUNT(*) FROM PRODUTOS WHERE STATUS='I' AND REFERENCIA<>'ERP0005'"),
                 count(dm, "SELECT COUNT(*) FROM PRODUTOS WHERE STATUS='I'") - 2);

        ErpSql::OpenSearch(w.env.catalogue(), 0, "TODOS", "");
        RecordingProgress none;
        ErpDeactivateCommand nothing(w.env.catalogue(), &none);
        nothing.run();
        QCOMPARE(none.result, QStringLiteral("0 Inativados"));
        // 0 rather than the initial -1: the command did show its progress and walk the list, but
        // found no blocked row to act on.
        QCOMPARE(none.position, 0);
    }

    void copyWithTheServerGoneReportsInTheLog()
    {
        ErpWorld w;
        QVERIFY(w.erp(QString::fromUtf8(kErpCommandRows)));
        QVERIFY2(w.start(), qPrintable(w.server.errorString()));
        TDm *dm = w.dm();
        const int groupsBefore = count(dm, "SELECT COUNT(*) FROM GRUPO");
        ErpSql::OpenSearch(w.env.catalogue(), 0, "TODOS", "");
        w.server.stop();
        RecordingProgress p;
        ErpCopyCommand copy(w.env.catalogue(), &p);
        copy.run(); // fails in the group phase
        QVERIFY(copy.failed());
        // The groups are read from the ERP before the walk starts, so a stopped server ends the
        // run with both counts at 0. The result still states the counts, followed by "antes do
        // erro".
        QCOMPARE(p.result, QStringLiteral("0 produtos copiados, 0 grupos criados antes do erro"));
        QCOMPARE(p.log.size(), 2);
        QVERIFY2(p.log[0].contains("integration server"), qPrintable(p.log[0]));
        // The closing line is written after a failure too, below the error itself.
        QCOMPARE(p.log[1], QStringLiteral("Finalizado"));
        QVERIFY(!p.shown);
        QCOMPARE(p.suspended, 0);
        QCOMPARE(count(dm, "SELECT COUNT(*) FROM GRUPO"), groupsBefore);
    }

    void serverDyingMidWalkStopsAndKeepsWhatWasWritten()
    {
        ErpWorld w(2500); // the generated ERP: more rows than one read-ahead chunk
        QVERIFY2(w.start(), qPrintable(w.server.errorString()));
        TDm *dm = w.dm();
        // The group deleted in the ERP gets a catalogue group, so that every product can be copied.
        QVERIFY(w.catalogue("INSERT INTO GRUPO (CODGRUPO, DESCRICAO, REFGRUPO, CODEMPRESA, STATUS) "
                            "VALUES (9020, 'GRUPO 20', 'G020', 1, 'A');"));
        const int before = count(dm, "SELECT COUNT(*) FROM PRODUTOS");
        const int listed = ErpSql::OpenSearch(w.env.catalogue(), 0, "TODOS", "");
        // The list must be clearly longer than one chunk. Otherwise every ERP row would already
        // have been read when the server stops, and the copy would finish without noticing.
        QVERIFY(listed > ErpSql::ChunkSize + 100);

        // The server goes away after some rows have been copied.
        class Killer : public RecordingProgress
        {
        public:
            TestServer *server = nullptr;
            int killAt = 0;
            void advance() override
            {
                RecordingProgress::advance();
                // The equality makes this fire once, when the position passes killAt, and between
                // two rows, since advance() is called as a row is completed.
                if (position == killAt)
                    server->stop();
            }
        } p;
        p.server = &w.server;
        // Row 50 lies inside the first chunk. The ERP rows of that chunk were read ahead, so the
        // copy carries on after the server has gone and fails only when it needs the next chunk.
        p.killAt = 50;
        ErpCopyCommand copy(w.env.catalogue(), &p);
        copy.run();
        QVERIFY(copy.failed());
        QCOMPARE(p.log.size(), 2);
        QVERIFY2(p.log[0].contains("integration server"), qPrintable(p.log[0]));
        QCOMPARE(p.log[1], QStringLiteral("Finalizado"));
        QVERIFY(!p.shown);
        QCOMPARE(p.suspended, 0);
        // Every product copied before the failure is in the catalogue, for another connection too.
        QVERIFY(copy.copied() >= ErpSql::ChunkSize);
        // Closing the connection drops whatever was not committed, so the count below, made on a
        // new connection, sees committed products only.
        dm->FDTalvero.close();
        QCOMPARE(count(dm, "SELECT COUNT(*) FROM PRODUTOS"), before + copy.copied());
        // Stopped at the first row of a chunk whose ERP rows could not be read; every row walked before was copied.
        const int stoppedAt = dm->CdsPesqZudav->recNo();
        QVERIFY(stoppedAt < listed - 1);
        // The walk starts at listed - 1 and goes down, so the difference is the number of rows
        // walked. With 2400 rows and chunks of 500, say, a stop at recNo 1899 gives 2399 - 1899 =
        // 500, which is one whole chunk.
        QCOMPARE((listed - 1 - stoppedAt) % ErpSql::ChunkSize, 0);
        QCOMPARE(copy.copied(), listed - 1 - stoppedAt);
        QCOMPARE(p.result, QStringLiteral("%1 produtos copiados, %2 grupos criados antes do erro")
                               .arg(copy.copied())
                               .arg(copy.groupsCreated()));
    }

    // A stop asked for after K rows ends the walk there: the rows walked are written whole and
    // committed, the journal lists exactly those changes (and undoes them), and the result says how far it got.
    void stopAtARowBoundary_data()
    {
        QTest::addColumn<QString>("command");
        QTest::addColumn<QString>("catalogue"); // catalogue rows the command acts on
        QTest::addColumn<int>("stopAfter");
        QTest::addColumn<QString>("result");
        QTest::addColumn<QString>("writtenSql"); // what the rows walked wrote ...
        QTest::addColumn<int>("written");
        QTest::addColumn<QString>("notWrittenSql"); // ... and what later rows would have written
        // The copy walks backwards: MD00001 (catalogued), ERP0002, ERP0001, ERP0006, ERP0003.
        QTest::newRow("copy") << "copy" << "" << 2
                              << "Interrompido pelo usuário: 2 de 5 produtos\n1 produto copiado, 1 grupo criado"
                              << "SELECT COUNT(*) FROM PRODUTOS WHERE REFERENCIA='ERP0002'" << 1
                              << "SELECT COUNT(*) FROM PRODUTOS WHERE REFERENCIA IN ('ERP0001', 'ERP0006', 'ERP0003')";
        // Backwards too: MD00001 brings its two lots; ERP0001's lot waits.
        QTest::newRow("lots") << "lots" << "UPDATE PRODUTOS SET REFERENCIA='ERP0001' WHERE CODPRODUTO=5;" << 1
                              << "Interrompido pelo usuário: 1 de 5 produtos\n2 lotes adicionados"
                              << "SELECT COUNT(*) FROM LOTEPRODUTO WHERE IDINTERNO IN ('101', '102')" << 2
                              << "SELECT COUNT(*) FROM LOTEPRODUTO WHERE IDINTERNO='105'";
        // Forwards: ERP0003, ERP0006, then ERP0001 and MD00001 keep their prices.
        QTest::newRow("prices")
            << "prices"
            << "INSERT INTO PRODUTOS (CODPRODUTO, DESCRICAO, REFERENCIA, CODEMPRESA, STATUS, PRECOVENDA) VALUES (9101, 'CAIBRO', 'ERP0003', 1, 'A', 5);"
               "INSERT INTO PRODUTOS (CODPRODUTO, DESCRICAO, REFERENCIA, CODEMPRESA, STATUS, PRECOVENDA) VALUES (9102, 'OBRIEN', 'ERP0006', 1, 'A', 8);"
               "INSERT INTO PRODUTOS (CODPRODUTO, DESCRICAO, REFERENCIA, CODEMPRESA, STATUS, PRECOVENDA) VALUES (9103, 'PINUS', 'ERP0001', 1, 'A', 1);"
            << 2 << "Interrompido pelo usuário: 2 de 5 produtos\n2 produtos processados"
            << "SELECT COUNT(*) FROM PRODUTOS WHERE (CODPRODUTO=9101 AND PRECOVENDA=3) OR (CODPRODUTO=9102 AND PRECOVENDA=7)" << 2
            << "SELECT COUNT(*) FROM PRODUTOS WHERE (CODPRODUTO=9103 AND PRECOVENDA<>1) OR (REFERENCIA='MD00001' AND PRECOVENDA=99.5)";
        // Forwards over every ERP row: the third (ERP0005) is blocked, and so is a later one (ERP0004).
        QTest::newRow("deactivation") << "deactivation"
                                      << "UPDATE PRODUTOS SET REFERENCIA='ERP0005', STATUS='A' WHERE CODPRODUTO=2;"
                                         "UPDATE PRODUTOS SET REFERENCIA='ERP0004', STATUS='A' WHERE CODPRODUTO=3;"
                                      << 3 << "Interrompido pelo usuário: 3 de 7 produtos\n1 Inativados"
                                      << "SELECT COUNT(*) FROM PRODUTOS WHERE CODPRODUTO=2 AND STATUS='I'" << 1
                                      << "SELECT COUNT(*) FROM PRODUTOS WHERE CODPRODUTO=3 AND STATUS='I'";
    }

    void stopAtARowBoundary()
    {
        QFETCH(QString, command);
        QFETCH(QString, catalogue);
        QFETCH(int, stopAfter);
        QFETCH(QString, result);
        QFETCH(QString, writtenSql);
        QFETCH(int, written);
        QFETCH(QString, notWrittenSql);
        ErpWorld w;
        QVERIFY(w.erp(QString::fromUtf8(kErpCommandRows)));
        // ERP0004 is a deleted row. Blocking it as well gives the deactivation something to do
        // after the stop, as its hand-made list does not leave out deleted rows.
        QVERIFY(w.erp("UPDATE SB1010 SET B1_MSBLQL='1' WHERE B1_COD='ERP0004';"));
        if (!catalogue.isEmpty())
            QVERIFY(w.catalogue(catalogue));
        QVERIFY2(w.start(), qPrintable(w.server.errorString()));
        TDm *dm = w.dm();
        if (command == QLatin1String("deactivation")) {
            ClientDataSet &ds = *dm->CdsPesqZudav;
            ds.close();
            ds.setCommandText("SELECT B1_COD, B1_DESC, B1_MSBLQL FROM SB1010 ORDER BY B1_DESC");
            ds.open();
        } else {
            QCOMPARE(ErpSql::OpenSearch(w.env.catalogue(), 0, "TODOS", ""), 5);
        }
        // Taken after all fixture rows are in and right before the command, so every difference
        // found later is the command's own work.
        const CatalogueState before = catalogueState(dm);

        // The flag is raised once K rows are done, as a click between rows would.
        class StopAfter : public RecordingProgress
        {
        public:
            int after = 0;
            int boundaries = 0;
            // The value is compared before it is increased. With after = 2 the answers are false,
            // false, true, so two rows pass. This relies on the command asking once before each
            // row; an extra question anywhere else would make walked() fall short of stopAfter.
            bool stopRequested() override { return boundaries++ >= after; }
        } p;
        p.after = stopAfter;
        std::unique_ptr<ErpBatchCommand> cmd;
        if (command == QLatin1String("copy"))
            cmd = std::make_unique<ErpCopyCommand>(w.env.catalogue(), &p);
        else if (command == QLatin1String("lots"))
            cmd = std::make_unique<ErpLotImportCommand>(w.env.catalogue(), &p);
        else if (command == QLatin1String("prices"))
            cmd = std::make_unique<ErpPriceUpdateCommand>(w.env.catalogue(), &p, QStringLiteral("TODOS"));
        else
            cmd = std::make_unique<ErpDeactivateCommand>(w.env.catalogue(), &p);
        cmd->run();
        QVERIFY2(!cmd->failed(), qPrintable(cmd->errorMessage()));
        // A stop is an outcome of its own: failed() stays false and no error is reported, yet
        // stopped() is true and the result begins with how far the walk got.
        QVERIFY(cmd->stopped());
        QCOMPARE(cmd->walked(), stopAfter);
        QCOMPARE(p.result, result);
        QVERIFY(!p.shown);
        QCOMPARE(p.suspended, 0);
        // Only the price update ends its log with a line that carries the group name and the
        // count. The numbers are those of its single data row, 2 of 5.
        if (command == QLatin1String("prices"))
            QCOMPARE(p.log.last(), QStringLiteral("TODOS interrompido pelo usuário: 2 de 5 produtos processados"));

        // Committed: another connection sees it.
        dm->FDTalvero.close();
        QCOMPARE(count(dm, writtenSql), written);
        QCOMPARE(count(dm, notWrittenSql), 0);

        // The journal lists exactly what changed, and says how far the job got.
        const CatalogueState after = catalogueState(dm);
        const Journal::Job job = Journal::jobs(dm->FDTalvero).first();
        // Only the first line of the expected result is compared, the one that says how many rows
        // were walked; the job's own text may go on differently after it.
        QVERIFY2(job.result.startsWith(result.section(QLatin1Char('\n'), 0, 0)), qPrintable(job.result));
        QSet<QString> journaled;
        for (const Journal::Entry &e : Journal::entries(dm->FDTalvero, job.id))
            journaled.insert(QStringLiteral("%1 %2 %3").arg(e.operation).arg(e.table).arg(e.key));
        // Equal sets work in both directions: a change that was not journaled fails, and so does
        // an entry for something that did not change. The check after it rules out the case where
        // both sets are empty.
        QCOMPARE(journaled, before.differencesTo(after));
        QVERIFY(!journaled.isEmpty());

        // Its undo brings the catalogue back to where it was.
        const Journal::UndoResult undone = Journal::undo(dm->FDTalvero, job.id);
        // An entry that undo could not reverse would be listed in skipped. The map comparison that
        // follows then demands that created rows are gone and that statuses and prices are back at
        // their earlier values.
        QVERIFY2(undone.skipped.isEmpty(), qPrintable(undone.skipped.join('\n')));
        QCOMPARE(catalogueState(dm).rows, before.rows);
    }

    void commandLeavesTheLotViewerRowsAlone_data()
    {
        QTest::addColumn<QString>("command");
        QTest::newRow("copy") << "copy";
        QTest::newRow("lot import") << "lots";
        QTest::newRow("price update") << "prices";
    }

    // The lot viewer shows the data module's lot list: a command run while it is open reads
    // the ERP through a dataset of its own and leaves what the viewer shows as it was.
    void commandLeavesTheLotViewerRowsAlone()
    {
        QFETCH(QString, command);
        ErpWorld w;
        QVERIFY(w.erp(QString::fromUtf8(kErpCommandRows)));
        QVERIFY(w.integration(QString::fromUtf8(kCompositions)));
        QVERIFY2(w.start(), qPrintable(w.server.errorString()));
        TDm *dm = w.dm();
        ErpSql::OpenSearch(w.env.catalogue(), 0, "TODOS", "");
        // This is the dataset the viewer displays. It is opened by hand with the statement and
        // parameter the viewer needs, so the test can do without a window.
        ClientDataSet &shown = *dm->CdsPesqZudavAux;
        shown.close();
        shown.setCommandText(ErpSql::Lotes);
        // A product the lot import passes over (not catalogued): its lots are not the ones the import reads.
        shown.setParam(QStringLiteral("ID"), QStringLiteral("ERP0001"));
        shown.open();
        const int lotColumn = shown.fieldIndex("B8_LOTECTL");
        QVERIFY(lotColumn >= 0);
        QStringList before;
        for (int r = 0; r < shown.recordCount(); ++r)
            before << shown.text(r, lotColumn).trimmed();
        // Makes sure there is something to lose: with an empty list the comparison after the run
        // could pass without proving anything.
        QCOMPARE(before, QStringList{"L005"});

        RecordingProgress p;
        std::unique_ptr<ErpBatchCommand> run;
        if (command == "copy")
            run = std::make_unique<ErpCopyCommand>(w.env.catalogue(), &p);
        else if (command == "lots")
            run = std::make_unique<ErpLotImportCommand>(w.env.catalogue(), &p);
        else
            run = std::make_unique<ErpPriceUpdateCommand>(w.env.catalogue(), &p, QStringLiteral("TODOS"));
        run->run();
        QVERIFY2(!run->failed(), qPrintable(run->errorMessage()));

        // Comparing the rows alone would not be enough. The statement, the ID parameter and the
        // column position are checked too, as a command that borrowed this dataset and refilled it
        // could leave any of them changed.
        QVERIFY(shown.active());
        QCOMPARE(shown.commandText(), ErpSql::Lotes);
        QCOMPARE(shown.param("ID").toString(), QStringLiteral("ERP0001"));
        QCOMPARE(shown.fieldIndex("B8_LOTECTL"), lotColumn);
        QStringList after;
        for (int r = 0; r < shown.recordCount(); ++r)
            after << shown.text(r, lotColumn).trimmed();
        QCOMPARE(after, before);
    }

    void commandWithoutSearchSaysWhatToDo()
    {
        ErpWorld w;
        QVERIFY2(w.start(), qPrintable(w.server.errorString()));
        RecordingProgress p;
        ErpLotImportCommand lots(w.env.catalogue(), &p);
        // No search has been made, so the list the command should walk is not open. The command
        // must fail with a hint in the result text, where the user sees it, and must not leave the
        // progress bar showing.
        lots.run();
        QVERIFY(lots.failed());
        QVERIFY2(p.result.contains("Pesquise"), qPrintable(p.result));
        QVERIFY(!p.shown);
    }
};

QTEST_MAIN(TestErpCommands)
#include "tst_erpcommands.moc"
