// "Você quis dizer": the words of the company's products read from a real catalogue, the corrections
// offered for misspelt searches, and the main window showing them and searching the one clicked.
#include "app/suggestionlabel.h"
#include "catalog/productwords.h"
#include "catalog/udm.h"
#include "erp/upesqprodutosproteus.h"
#include "products/ucadproduto.h"
#include "products/ulocprodutos.h"
#include "products/upesqprodutos.h"
#include "testsupport.h"
#include "whenmodal.h"
#include "tests/erp/erpworld.h"
#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QFileInfo>
#include <QTimer>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSqlQuery>
#include <QTableView>
#include <QToolButton>
#include <QTextDocumentFragment>
#include <QtTest>

namespace {
// Beside the demo catalogue (two companies; company 2 alone sells varnish and sealer): a word only
// a deleted product carries, one only an inactive product carries, a reference made of letters and
// a product of company 2 alone.
const char *extraRows = R"SQL(
INSERT INTO PRODUTOS (CODPRODUTO, CODEMPRESA, CODUNIDADE, CODGRUPO, CODFABRICANTE, CODLOCALESTOQUE, DESCRICAO, NOMECOMERCIAL, REFERENCIA, STATUS, LIXEIRA, PRECOVENDA)
  VALUES (9001, 1, 5, 4, 1, 1, 'TÁBUA JEQUITIBÁ 2,5X30 3,00M', 'Tábua de jequitibá', 'MD09001', 'A', 'S', 50);
INSERT INTO PRODUTOS (CODPRODUTO, CODEMPRESA, CODUNIDADE, CODGRUPO, CODFABRICANTE, CODLOCALESTOQUE, DESCRICAO, NOMECOMERCIAL, REFERENCIA, STATUS, LIXEIRA, PRECOVENDA)
  VALUES (9002, 1, 5, 4, 1, 1, 'TÁBUA PEROBA ROSA 2,5X30 3,00M', NULL, 'ANGELA', 'I', 'N', 70);
INSERT INTO PRODUTOS (CODPRODUTO, CODEMPRESA, CODUNIDADE, CODGRUPO, CODFABRICANTE, CODLOCALESTOQUE, DESCRICAO, NOMECOMERCIAL, REFERENCIA, STATUS, LIXEIRA, PRECOVENDA)
  VALUES (9003, 2, 3, 10, 7, 6, 'ÓLEO DE LINHAÇA 900ML', 'Óleo de linhaça', 'MD09003', 'A', 'N', 35);
COMMIT;
)SQL";

// Reads the words of one company and blocks until they are in. The ProductWords object dies on
// return; the index stays usable because the caller shares its ownership. Callers still have to
// check it for null and for being empty.
std::shared_ptr<const SpellingIndex> readWords(TDm *dm, const QString &company)
{
    const std::unique_ptr<ProductWords> words = ProductWords::ForCatalogue(dm->FDTalvero, company);
    words->rebuild();
    words->waitUntilIdle();
    // A failed read is only logged here. The test then stops at its own check of the index, with
    // the reason already in the output.
    if (!words->lastError().isEmpty())
        qWarning("%s", qPrintable(words->lastError()));
    return words->index();
}

// The label's text is markup with the offered words in it. Turned to plain text, it is compared as
// the user reads it, so a change of markup alone breaks no test. An empty offer is checked on the
// raw text instead.
QString plain(const QLabel *label) { return QTextDocumentFragment::fromHtml(label->text()).toPlainText(); }

// Waits for the list of the search just run to be complete.
void untilListed(TDm *dm)
{
    // The retry keeps the event loop running, which the fetch needs to finish. On a timeout the
    // macro returns from this helper only, not from the test that called it, so the test goes on
    // to its next check with the failure already recorded.
    QTRY_VERIFY(!dm->CdsPesqProd->fetching());
    // One more turn of the event loop, for what the end of the fetch left in the queue, so the
    // label is settled when the caller looks at it.
    QCoreApplication::processEvents();
}
}

// Some tests ask the index directly, others drive the windows built on it. They change, add and
// restore products, so none may count on what another left in the catalogue.
class TestSpelling : public QObject
{
    Q_OBJECT

    std::unique_ptr<TestEnvironment> env;

    // Adds the extra products by a script run on the database path, with the data module's
    // connection closed first. The result is checked in init(), since without these rows several
    // tests would pass or fail for the wrong reason.
    bool loadExtra()
    {
        env->dm()->FDTalvero.close();
        return TestDb::runScript(env->databasePath(), QString::fromUtf8(extraRows));
    }

private slots:
    // Runs before each test function and before each row of a data-driven one, so every row gets a
    // new catalogue. If a check fails here, Qt Test does not run the test function itself.
    void init()
    {
        env = std::make_unique<TestEnvironment>(true);
        QVERIFY(loadExtra());
    }
    // Takes the catalogue down between tests. The ERP test has already emptied the pointer by
    // then, and resetting an empty one does nothing.
    void cleanup() { env.reset(); }

    // The expected text fixes the spelling as well as the word: a corrected word comes in upper
    // case as the catalogue writes it, a word that was right stays as typed. So "tabua
    // massaranduba" gives "tabua MAÇARANDUBA", while "tabwa sedrinho", wrong twice, gives "TÁBUA
    // CEDRINHO".
    void firstSuggestion_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("expected");
        QTest::newRow("ç written ss") << QStringLiteral("massaranduba") << QStringLiteral("MAÇARANDUBA");
        QTest::newRow("ç written s") << QStringLiteral("masaranduba") << QStringLiteral("MAÇARANDUBA");
        QTest::newRow("y for i") << QStringLiteral("eucalypto") << QStringLiteral("EUCALIPTO");
        QTest::newRow("final n for m") << QStringLiteral("angelin") << QStringLiteral("ANGELIM");
        QTest::newRow("s for c") << QStringLiteral("sedrinho") << QStringLiteral("CEDRINHO");
        QTest::newRow("two letters swapped") << QStringLiteral("cedirnho") << QStringLiteral("CEDRINHO");
        QTest::newRow("letter missing") << QStringLiteral("garapera") << QStringLiteral("GARAPEIRA");
        QTest::newRow("letter doubled") << QStringLiteral("jatobba") << QStringLiteral("JATOBÁ");
        QTest::newRow("short word, one letter missing") << QStringLiteral("caibo") << QStringLiteral("CAIBRO");
        QTest::newRow("z for s") << QStringLiteral("parafuzo") << QStringLiteral("PARAFUSO");
        // The correction is expected without a cedilla: the offer follows the catalogue's
        // spelling, not the proper one.
        QTest::newRow("ss for ç, no accent") << QStringLiteral("dobradissa") << QStringLiteral("DOBRADICA");
        QTest::newRow("x for ch") << QStringLiteral("xapa") << QStringLiteral("CHAPA");
        QTest::newRow("upper case, y for i") << QStringLiteral("TAUARY") << QStringLiteral("TAUARI");
        // Nine letters typed against a word of eleven: the missing end must not count as a
        // mistake, and the whole word is offered.
        QTest::newRow("start of a word, misspelt") << QStringLiteral("massarand") << QStringLiteral("MAÇARANDUBA");
        QTest::newRow("two words, the second wrong") << QStringLiteral("tabua massaranduba")
                                                     << QStringLiteral("tabua MAÇARANDUBA");
        QTest::newRow("two words wrong") << QStringLiteral("tabwa sedrinho") << QStringLiteral("TÁBUA CEDRINHO");
        // The size is neither corrected nor dropped; it comes back in its place after the
        // corrected word.
        QTest::newRow("a size beside the word") << QStringLiteral("viga eucalypto 6x12")
                                                << QStringLiteral("viga EUCALIPTO 6x12");
    }
    void firstSuggestion()
    {
        QFETCH(QString, typed);
        QFETCH(QString, expected);
        const auto index = readWords(env->dm(), QStringLiteral("1"));
        QVERIFY(index && !index->isEmpty());
        // A text that finds something gets no offer, so each row must first prove to find nothing.
        // Otherwise a missing suggestion below could come from the search matching and not from
        // the spelling.
        QVERIFY(index->findsNothing(typed, SpellingIndex::Active));
        const QList<SpellingIndex::Suggestion> s = index->suggest(typed, SpellingIndex::Active);
        QVERIFY2(!s.isEmpty(), qPrintable(typed));
        // Only the best offer is fixed by the row. Others may follow it as the catalogue's words
        // change, up to the limit checked next.
        QCOMPARE(s.first().text, expected);
        QVERIFY(s.size() <= 3);
    }

    // Two indexes are read from the same catalogue, one for each company, and asked the same
    // misspelt words. Where a word is expected, value(0) gives an empty text for an empty list, so
    // a missing word fails the comparison instead of reading past the end.
    void wordsOfOtherCompaniesAndOfDeletedProductsAreNeverOffered()
    {
        const auto one = readWords(env->dm(), QStringLiteral("1"));
        const auto two = readWords(env->dm(), QStringLiteral("2"));
        QVERIFY(one && two);
        // Company 2 sells varnish and linseed oil; company 1 does not.
        QCOMPARE(two->nearest(QStringLiteral("vernis"), SpellingIndex::Active).value(0), QStringLiteral("VERNIZ"));
        // Company 1 may have other words near this one, so the check is that VERNIZ is absent, not
        // that the list is empty.
        QVERIFY(!one->nearest(QStringLiteral("vernis"), SpellingIndex::Active).contains(QStringLiteral("VERNIZ")));
        QCOMPARE(two->nearest(QStringLiteral("linhassa"), SpellingIndex::Active).value(0), QStringLiteral("LINHAÇA"));
        QVERIFY(one->suggest(QStringLiteral("linhassa"), SpellingIndex::Active).isEmpty());
        // A word company 1 has only on a deleted product.
        QVERIFY(one->findsNothing(QStringLiteral("jequitiba"), SpellingIndex::Active));
        // Product 9001 has STATUS 'A' and LIXEIRA 'S'. A deleted product must count neither among
        // the active ones nor among the inactive ones, so both are asked.
        QVERIFY(one->findsNothing(QStringLiteral("jequitiba"), SpellingIndex::Inactive));
        // One letter away from JEQUITIBÁ, near enough to be offered if the word were known:
        // indexFollowsTheCatalogue() gets it for this same typing once the product is restored.
        QVERIFY(one->suggest(QStringLiteral("jequitiva"), SpellingIndex::Active).isEmpty());
        QVERIFY(one->suggest(QStringLiteral("jequitiva"), SpellingIndex::Inactive).isEmpty());
        // A word only an inactive product carries is offered to a search of the inactive ones only.
        QVERIFY(one->suggest(QStringLiteral("peroba"), SpellingIndex::Inactive).isEmpty()); // found as typed
        // PEROBA is on product 9002, whose STATUS is 'I'. The same misspelling must give it here
        // and not in the next line, which asks for the active products.
        QCOMPARE(one->nearest(QStringLiteral("perova"), SpellingIndex::Inactive).value(0), QStringLiteral("PEROBA"));
        QVERIFY(!one->nearest(QStringLiteral("perova"), SpellingIndex::Active).contains(QStringLiteral("PEROBA")));
    }

    // Texts that must get no offer, either because they find something or because they are not
    // words to correct: codes, sizes, wildcards and texts too short to judge.
    void codesAndWordsThatFindAreLeftAlone_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::newRow("found as typed, no accent") << QStringLiteral("macaranduba");
        QTest::newRow("found, lower-case accent") << QStringLiteral("jatobá");
        QTest::newRow("part of a word") << QStringLiteral("aranduba");
        QTest::newRow("reference") << QStringLiteral("MD00009");
        QTest::newRow("reference in lower case") << QStringLiteral("md00009");
        // ANGELA is the reference of product 9002 and looks much like the wood ANGELIM, so it is a
        // likely one to be corrected by mistake.
        QTest::newRow("reference made of letters") << QStringLiteral("angela");
        QTest::newRow("barcode") << QStringLiteral("7890001000226");
        QTest::newRow("size") << QStringLiteral("2,5x30");
        QTest::newRow("wildcard of the search") << QStringLiteral("ma%duba");
        QTest::newRow("two letters") << QStringLiteral("xy");
        // Words are judged one by one. Even if no product has both, each is spelt right and there
        // is nothing to correct.
        QTest::newRow("every word found, together or not") << QStringLiteral("prego maçaranduba");
    }
    // Both answers are checked because windows depend on both: the text must not be reported as
    // finding nothing, and no correction may be made up for it.
    void codesAndWordsThatFindAreLeftAlone()
    {
        QFETCH(QString, typed);
        const auto index = readWords(env->dm(), QStringLiteral("1"));
        QVERIFY(index && !index->isEmpty());
        QVERIFY(!index->findsNothing(typed, SpellingIndex::Active));
        QCOMPARE(index->suggest(typed, SpellingIndex::Active).size(), 0);
    }

    void noOfferWhenAWordHasNoCorrection()
    {
        // Every word must match: a text with a word nothing resembles finds nothing, corrected or not.
        const auto index = readWords(env->dm(), QStringLiteral("1"));
        QVERIFY(index->findsNothing(QStringLiteral("tabwa qwxzk"), SpellingIndex::Active));
        QCOMPARE(index->suggest(QStringLiteral("tabwa qwxzk"), SpellingIndex::Active).size(), 0);
        // The control for the line above: "tabwa" alone is corrected, so the empty answer there
        // comes from the second word.
        QCOMPARE(index->suggest(QStringLiteral("tabwa"), SpellingIndex::Active).value(0).text, QStringLiteral("TÁBUA"));
    }

    // The same ProductWords object is kept through the whole test, and index() is asked again
    // after each build.
    void indexFollowsTheCatalogue()
    {
        const std::unique_ptr<ProductWords> words = ProductWords::ForCatalogue(env->dm()->FDTalvero, QStringLiteral("1"));
        words->rebuild();
        words->waitUntilIdle();
        // The starting point: with the product still deleted the word is unknown, so finding it
        // later proves a new read.
        QVERIFY(words->index()->nearest(QStringLiteral("jequitiva"), SpellingIndex::Active).isEmpty());
        // The deleted product comes back; a build asked for while one runs reads the list again after it.
        QSqlQuery q(env->dm()->FDTalvero.database());
        // This build starts before the update and may read the old row. The second rebuild() can
        // arrive while it runs and must not be lost, or the index would stay without JEQUITIBÁ.
        // waitUntilIdle() has to cover both.
        words->rebuild();
        QVERIFY(q.exec(QStringLiteral("UPDATE PRODUTOS SET LIXEIRA='N' WHERE CODPRODUTO=9001")));
        words->rebuild();
        words->waitUntilIdle();
        QCOMPARE(words->index()->nearest(QStringLiteral("jequitiva"), SpellingIndex::Active).value(0),
                 QStringLiteral("JEQUITIBÁ"));
        QVERIFY(words->lastError().isEmpty());
    }

    // One window goes through a chain of searches, each starting from the text, filter and offer
    // the one before left. Steps can't be moved freely.
    void mainWindowOffersAndSearchesTheCorrection()
    {
        TForm1 form(env->catalogue());
        form.resize(1180, 720);
        form.show();
        QVERIFY(QTest::qWaitForWindowExposed(&form));
        QVERIFY(form.Palavras());
        // The window reads the words in the background. A search made before they are in would
        // have nothing to offer from, and the checks below would depend on timing.
        form.Palavras()->waitUntilIdle();
        QVERIFY(form.Palavras()->index());
        TDm *dm = env->dm();

        // Found as typed: nothing offered.
        form.EdPesquisa->setText(QStringLiteral("maçaranduba"));
        QTest::keyClick(form.EdPesquisa, Qt::Key_Return);
        untilListed(dm);
        QVERIFY(dm->CdsPesqProd->recordCount() > 0);
        QCOMPARE(form.LbSugestao->text(), QString());

        form.EdPesquisa->clear();
        QTest::keyClicks(form.EdPesquisa, QStringLiteral("massaranduba"));
        QTest::keyClick(form.EdPesquisa, Qt::Key_Return);
        // Offered before the list is back: the word is in no product.
        QCOMPARE(plain(form.LbSugestao), QStringLiteral("Você quis dizer: MAÇARANDUBA?"));
        // The same offer is checked before and after the list arrives: an empty list must confirm
        // it, not clear it.
        untilListed(dm);
        QCOMPARE(dm->CdsPesqProd->recordCount(), 0);
        QCOMPARE(plain(form.LbSugestao), QStringLiteral("Você quis dizer: MAÇARANDUBA?"));
        QCOMPARE(form.Sugestoes(), QStringList{QStringLiteral("MAÇARANDUBA")});
        QCOMPARE(form.EdPesquisa->text(), QStringLiteral("massaranduba")); // nothing changed unasked
        QVERIFY(form.LbSugestao->isVisible());
        const QString shot = QStringLiteral(VERKO_BINARY_DIR) + QStringLiteral("/test-shots/sugestao.png");
        // Saving a picture does not create its folder. The pictures are for looking at only: the
        // result of save() is not checked.
        QDir().mkpath(QFileInfo(shot).path());
        form.grab().save(shot);

        // Alt+1 searches it.
        QTest::keyClick(form.EdPesquisa, Qt::Key_1, Qt::AltModifier);
        // The shortcut both fills the search box and runs the search, so the new list has to be
        // awaited before it is counted.
        untilListed(dm);
        QCOMPARE(form.EdPesquisa->text(), QStringLiteral("MAÇARANDUBA"));
        QVERIFY(dm->CdsPesqProd->recordCount() > 0);
        QCOMPARE(form.LbSugestao->text(), QString());
        // With nothing offered Alt+1 does nothing.
        QTest::keyClick(form.Grid, Qt::Key_1, Qt::AltModifier);
        QCOMPARE(form.EdPesquisa->text(), QStringLiteral("MAÇARANDUBA"));

        // A click on the word searches it, the rest of the text kept as typed.
        form.EdPesquisa->setText(QStringLiteral("viga eucalypto"));
        QTest::keyClick(form.EdPesquisa, Qt::Key_Return);
        untilListed(dm);
        QCOMPARE(plain(form.LbSugestao), QStringLiteral("Você quis dizer: viga EUCALIPTO?"));
        // The offered word is not a widget of its own, so the point is measured: the width of the
        // text up to and including the E of EUCALIPTO, plus the label's left edge, at half its
        // height. The measured text must match the start of the offer, or the click lands beside
        // the word.
        const QPoint onWord(form.LbSugestao->fontMetrics().horizontalAdvance(QStringLiteral("Você quis dizer: viga E")) +
                                form.LbSugestao->contentsRect().left(),
                            form.LbSugestao->height() / 2);
        QTest::mouseClick(form.LbSugestao, Qt::LeftButton, {}, onWord);
        untilListed(dm);
        // Only the corrected word changes case; "viga" was found and stays as typed.
        QCOMPARE(form.EdPesquisa->text(), QStringLiteral("viga EUCALIPTO"));
        QVERIFY(dm->CdsPesqProd->recordCount() > 0);
        QCOMPARE(form.LbSugestao->text(), QString());

        // Two near words, the one on more products first; Alt+2 takes the second.
        form.EdPesquisa->setText(QStringLiteral("xata"));
        QTest::keyClick(form.EdPesquisa, Qt::Key_Return);
        untilListed(dm);
        QCOMPARE(plain(form.LbSugestao), QStringLiteral("Você quis dizer: CHATA ou CHAPA?"));
        form.grab().save(QFileInfo(shot).path() + QStringLiteral("/sugestoes.png"));
        QTest::keyClick(form.EdPesquisa, Qt::Key_2, Qt::AltModifier);
        untilListed(dm);
        QCOMPARE(form.EdPesquisa->text(), QStringLiteral("CHAPA"));
        QVERIFY(dm->CdsPesqProd->recordCount() > 0);

        // Digits may find a product by its code: the offer waits for the empty list.
        form.EdPesquisa->setText(QStringLiteral("sedrinho 7777"));
        // Here the label is not looked at before the list is back, unlike with "massaranduba"
        // above.
        QTest::keyClick(form.EdPesquisa, Qt::Key_Return);
        untilListed(dm);
        QCOMPARE(dm->CdsPesqProd->recordCount(), 0);
        QCOMPARE(plain(form.LbSugestao), QStringLiteral("Você quis dizer: CEDRINHO 7777?"));
        // Another kind of search takes the offer away.
        form.RbInativos->setChecked(true);
        form.EdPesquisa->setText(QStringLiteral("perova"));
        QTest::keyClick(form.EdPesquisa, Qt::Key_Return);
        untilListed(dm);
        QCOMPARE(plain(form.LbSugestao), QStringLiteral("Você quis dizer: PEROBA?"));
        // The text stays "perova" and is searched again among the active products, where PEROBA is
        // not known. Another near word may be offered, so only its absence is checked.
        form.RbAtivos->setChecked(true);
        QTest::keyClick(form.EdPesquisa, Qt::Key_Return);
        untilListed(dm);
        QVERIFY(!plain(form.LbSugestao).contains(QStringLiteral("PEROBA")));

        // Another seat adds a product the words read at start do not know: offered at once, taken away
        // when the list comes back with it.
        QSqlQuery other(dm->FDTalvero.database());
        // The insert goes straight to the database, past the window, so nothing tells the window
        // to read its words again. CEDRINHA is then unknown to it and one letter from CEDRINHO.
        QVERIFY(other.exec(QStringLiteral(
            "INSERT INTO PRODUTOS (CODPRODUTO, CODEMPRESA, CODUNIDADE, CODGRUPO, CODFABRICANTE, CODLOCALESTOQUE, "
            "DESCRICAO, STATUS, LIXEIRA, PRECOVENDA) VALUES (9010, 1, 5, 4, 1, 1, 'TABUA CEDRINHA 2,5X20', 'A', 'N', 20)")));
        form.EdPesquisa->setText(QStringLiteral("cedrinha"));
        QTest::keyClick(form.EdPesquisa, Qt::Key_Return);
        untilListed(dm);
        QCOMPARE(dm->CdsPesqProd->recordCount(), 1);
        QCOMPARE(form.LbSugestao->text(), QString());
        // The stored offers must go with the label, or Alt+1 could still search a correction that
        // is no longer shown.
        QCOMPARE(form.Sugestoes(), QStringList());
        QVERIFY2(env->messages.errors.isEmpty(), qPrintable(env->messages.errors.join('\n')));
    }

    void locatorOffersTheCorrection()
    {
        const std::unique_ptr<ProductWords> words = ProductWords::ForCatalogue(env->dm()->FDTalvero, QStringLiteral("1"));
        // The locator has no words of its own and uses the ones set here. Ownership stays with
        // this test, so the object must outlive its use by the locator, and it is unset further
        // down.
        ProductWords::setCatalogue(words.get());
        words->rebuild();
        words->waitUntilIdle();
        TFLocProdutos loc(env->catalogue());
        loc.show();
        QVERIFY(QTest::qWaitForWindowExposed(&loc));
        loc.EdPesquisa->setText(QStringLiteral("viga sedrinho"));
        QTest::keyClick(loc.EdPesquisa, Qt::Key_Return);
        // The locator's list is checked right after the key, with no wait as in the main window.
        QVERIFY(loc.CdsPesq->isEmpty());
        QCOMPARE(plain(loc.LbSugestao), QStringLiteral("Você quis dizer: viga CEDRINHO?"));
        loc.grab().save(QStringLiteral(VERKO_BINARY_DIR) + QStringLiteral("/test-shots/localizador.png"));
        QTest::keyClick(loc.EdPesquisa, Qt::Key_1, Qt::AltModifier);
        QCOMPARE(loc.EdPesquisa->text(), QStringLiteral("viga CEDRINHO"));
        QVERIFY(!loc.CdsPesq->isEmpty());
        QCOMPARE(loc.LbSugestao->text(), QString());
        // Taking the correction leaves the keyboard in the list of products found.
        QVERIFY(loc.DBGrid1->hasFocus());
        // Found as typed: nothing offered.
        loc.EdPesquisa->setText(QStringLiteral("cedrinho"));
        QTest::keyClick(loc.EdPesquisa, Qt::Key_Return);
        QVERIFY(!loc.CdsPesq->isEmpty());
        QCOMPARE(loc.LbSugestao->text(), QString());
        // Without the catalogue's words (no main window) the locator works as before.
        ProductWords::setCatalogue(nullptr);
        loc.EdPesquisa->setText(QStringLiteral("viga sedrinho"));
        QTest::keyClick(loc.EdPesquisa, Qt::Key_Return);
        QVERIFY(loc.CdsPesq->isEmpty());
        QCOMPARE(loc.LbSugestao->text(), QString());
    }

    void erpBrowserOffersTheErpsOwnWords()
    {
        env.reset(); // the ERP world brings its own catalogue
        ErpWorld world;
        // The ERP rows go in before the world is started, and the browser is opened only after
        // that.
        QVERIFY(world.erp(QString::fromUtf8(kErpCommandRows)));
        QVERIFY(world.start());
        TFPesqProdProteus browser(world.env.catalogue());
        browser.show();
        QVERIFY(QTest::qWaitForWindowExposed(&browser));
        QVERIFY(browser.Palavras());
        browser.Palavras()->waitUntilIdle();
        QVERIFY2(browser.Palavras()->lastError().isEmpty(), qPrintable(browser.Palavras()->lastError()));
        ClientDataSet *list = world.dm()->CdsPesqZudav;
        // Searches by the button and waits for the list. As in untilListed(), a timeout leaves
        // only this lambda, and the test goes on.
        const auto search = [&](const QString &typed) {
            browser.EdPesquisa->setText(typed);
            browser.SpeedButton5->click();
            QTRY_VERIFY(!list->fetching());
            QCoreApplication::processEvents();
        };
        // The search matches from the start of the description: the first word is one that starts one.
        search(QStringLiteral("pinnus 2x4"));
        QCOMPARE(list->recordCount(), 0);
        QCOMPARE(plain(browser.LbSugestao), QStringLiteral("Você quis dizer: PINUS 2x4?"));
        QTest::keyClick(browser.EdPesquisa, Qt::Key_1, Qt::AltModifier);
        // Alt+1 runs the search by itself. The wait is written out here because search() would
        // type a text and start another one.
        QTRY_VERIFY(!list->fetching());
        QCoreApplication::processEvents();
        QCOMPARE(browser.EdPesquisa->text(), QStringLiteral("PINUS 2x4"));
        QCOMPARE(list->recordCount(), 1);
        QCOMPARE(browser.LbSugestao->text(), QString());
        // EUCALIPTO only comes after another word: never offered as the first one, offered as a later one.
        search(QStringLiteral("eucalypto"));
        QCOMPARE(list->recordCount(), 0);
        QCOMPARE(browser.LbSugestao->text(), QString());
        search(QStringLiteral("caibro eucalypto"));
        QCOMPARE(plain(browser.LbSugestao), QStringLiteral("Você quis dizer: caibro EUCALIPTO?"));
        browser.grab().save(QStringLiteral(VERKO_BINARY_DIR) + QStringLiteral("/test-shots/proteus.png"));
        // Words of blocked and deleted ERP products are not offered.
        search(QStringLiteral("pinus bloqeado"));
        // "pinus" is a known first word, as shown above, so the second word alone decides that
        // nothing is offered.
        QCOMPARE(browser.LbSugestao->text(), QString());
        search(QStringLiteral("pinus excluid"));
        QCOMPARE(browser.LbSugestao->text(), QString());
        QVERIFY2(world.env.messages.errors.isEmpty(), qPrintable(world.env.messages.errors.join('\n')));
    }

    // Checks that the window renews its words after its own changes. The test never calls
    // rebuild(); it only waits for the read the window must have started.
    void mainWindowWordsFollowASave()
    {
        TForm1 form(env->catalogue());
        form.show();
        QVERIFY(QTest::qWaitForWindowExposed(&form));
        form.Palavras()->waitUntilIdle();
        TDm *dm = env->dm();
        form.EdPesquisa->setText(QStringLiteral("pergolado"));
        QTest::keyClick(form.EdPesquisa, Qt::Key_Return);
        untilListed(dm);
        QCOMPARE(form.LbSugestao->text(), QString());

        // A new product saved in the product window: its words are offered from then on.
        {
            // F2 opens a modal window and the key call does not return until it closes, so what to
            // do in it has to be set up before the key is sent.
            const WhenModal save = WhenModal::of<TFCadProduto>([](TFCadProduto *f) {
                f->EdDescricao->setText(QStringLiteral("PERGOLADO JEQUITIBÁ"));
                // setText() does not emit textEdited, which Qt keeps for typing by the user. It is
                // sent by hand so the form takes the text as an edit.
                emit f->EdDescricao->textEdited(f->EdDescricao->text());
                for (QComboBox *c : {f->DBLookupComboBox2, f->DBLookupComboBox1, f->DBLookupComboBox3, f->DBLookupComboBox4}) {
                    c->setCurrentIndex(1);
                    // As with the text: setCurrentIndex() does not emit activated, the signal of a
                    // choice made by the user.
                    emit c->activated(1);
                }
                f->BtnSalvarClick();
                // A refused save leaves the window open, and the F2 call would never return. It is
                // closed here and the checks below report the failure.
                if (f->isVisible())
                    f->reject();
            });
            QTest::keyClick(form.Grid, Qt::Key_F2);
        }
        QVERIFY2(env->messages.errors.isEmpty(), qPrintable(env->messages.errors.join('\n')));
        form.Palavras()->waitUntilIdle();
        form.EdPesquisa->setText(QStringLiteral("pergolado jequitiva"));
        QTest::keyClick(form.EdPesquisa, Qt::Key_Return);
        untilListed(dm);
        QCOMPARE(dm->CdsPesqProd->recordCount(), 0);
        // JEQUITIBÁ can only come from the product just saved: the other one with that word, 9001,
        // is still deleted.
        QCOMPARE(plain(form.LbSugestao), QStringLiteral("Você quis dizer: pergolado JEQUITIBÁ?"));

        // Switched inactive (F5): no longer offered to a search of the active products.
        form.EdPesquisa->setText(QStringLiteral("pergolado"));
        QTest::keyClick(form.EdPesquisa, Qt::Key_Return);
        untilListed(dm);
        // Exactly one product is listed, so F5 can only act on the new one.
        QCOMPARE(dm->CdsPesqProd->recordCount(), 1);
        QTest::keyClick(form.Grid, Qt::Key_F5);
        untilListed(dm);
        // The wait for the list does not cover the words, which are read apart from it. Without
        // this one the old index could still offer JEQUITIBÁ.
        form.Palavras()->waitUntilIdle();
        form.EdPesquisa->setText(QStringLiteral("pergolado jequitiva"));
        QTest::keyClick(form.EdPesquisa, Qt::Key_Return);
        untilListed(dm);
        QCOMPARE(form.LbSugestao->text(), QString());
    }
};

// Makes the application object, which must exist before a window is built, and runs the tests. The
// moc output is included after it because the class with Q_OBJECT is declared in this source and
// not in a header.
QTEST_MAIN(TestSpelling)
#include "tst_spelling.moc"
