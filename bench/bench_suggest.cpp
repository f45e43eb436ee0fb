// "Você quis dizer" on the scale catalogue (demo data plus 100,000 generated products): the time from
// Enter on a misspelt search in the main window (offscreen) to the suggestion painted under the search
// box, the time to read the words of the company's products into the index, the heap the index keeps,
// and the share of a fixed list of clerks' misspellings of the demo's wood and hardware names whose
// first suggestion is the word meant.
#include "benchsupport.h"
#include "catalog/catalogue.h"
#include "app/suggestionlabel.h"
#include "catalog/productwords.h"
#include "catalog/udm.h"
#include "products/upesqprodutos.h"
#include "testsupport.h"
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QRandomGenerator>
#include <QTest>
#include <algorithm>
#include <cmath>
#include <cstdio>

namespace {
struct Misspelling
{
    const char *typed;
    const char *meant;
};

// As clerks write them: accents dropped, ç and ss swapped, a letter missing, doubled or swapped,
// sound-alike letters (y/i, x/ch, z/s, k/c, g/j, n/m).
const Misspelling kMisspellings[] = {
    {"massaranduba", "MAÇARANDUBA"}, {"masaranduba", "MAÇARANDUBA"},   {"macaranduva", "MAÇARANDUBA"},
    {"maçarandba", "MAÇARANDUBA"},   {"eucalypto", "EUCALIPTO"},       {"eucaliptu", "EUCALIPTO"},
    {"eucalipito", "EUCALIPTO"},     {"angelin", "ANGELIM"},           {"anjelim", "ANGELIM"},
    {"angeilm", "ANGELIM"},          {"sedrinho", "CEDRINHO"},         {"cedrino", "CEDRINHO"},
    {"cedirnho", "CEDRINHO"},        {"jatova", "JATOBÁ"},             {"jattoba", "JATOBÁ"},
    {"jatboa", "JATOBÁ"},            {"cumaro", "CUMARU"},             {"kumaru", "CUMARU"},
    {"cummaru", "CUMARU"},           {"garapera", "GARAPEIRA"},        {"garrapeira", "GARAPEIRA"},
    {"garapiera", "GARAPEIRA"},      {"tauary", "TAUARI"},             {"tauri", "TAUARI"},
    {"pinnus", "PINUS"},             {"pinos", "PINUS"},               {"tabwa", "TABUA"},
    {"tauba", "TABUA"},              {"caibo", "CAIBRO"},              {"kaibro", "CAIBRO"},
    {"sarafo", "SARRAFO"},           {"sarrafu", "SARRAFO"},           {"pranxa", "PRANCHA"},
    {"pramcha", "PRANCHA"},          {"rippa", "RIPA"},                {"vija", "VIGA"},
    {"conpensado", "COMPENSADO"},    {"compenssado", "COMPENSADO"},    {"plastificao", "PLASTIFICADO"},
    {"resinnado", "RESINADO"},       {"xapa", "CHAPA"},                {"duratecs", "DURATEX"},
    {"parafuzo", "PARAFUSO"},        {"parafusso", "PARAFUSO"},        {"sestavado", "SEXTAVADO"},
    {"sextavao", "SEXTAVADO"},       {"cantoneria", "CANTONEIRA"},     {"cantonera", "CANTONEIRA"},
    {"galvanisada", "GALVANIZADA"},  {"galvanizda", "GALVANIZADA"},    {"dobradissa", "DOBRADICA"},
    {"dobradisa", "DOBRADICA"},      {"aruela", "ARRUELA"},            {"arroela", "ARRUELA"},
    {"granpo", "GRAMPO"},            {"prejo", "PREGO"},               {"telia", "TELHA"},
    {"fibrosimento", "FIBROCIMENTO"}, {"ceramika", "CERAMICA"},        {"portugesa", "PORTUGUESA"},
    {"cumieira", "CUMEEIRA"},        {"cerka", "CERCA"},               {"chatta", "CHATA"},
    {"cabesa", "CABECA"},            {"franses", "FRANCES"},
};

// Times the paint of the suggestion: the label is painted inside the filter and the clock read after.
class PaintClock : public QObject
{
public:
    QElapsedTimer *timer = nullptr;
    qint64 paintedAt = -1;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        auto *label = static_cast<QLabel *>(watched);
        if (event->type() != QEvent::Paint || !timer || paintedAt >= 0 || label->text().isEmpty())
            return false;
        static_cast<QObject *>(label)->event(event);
        paintedAt = timer->nsecsElapsed();
        return true;
    }
};

double percentile(std::vector<double> v, double p)
{
    std::sort(v.begin(), v.end());
    const size_t at = size_t(std::ceil(p * double(v.size()))) - 1;
    return v[std::min(at, v.size() - 1)];
}

// Made-up words of Portuguese shape, for an index far larger than the scale catalogue's.
QString madeUpWord(QRandomGenerator &rng)
{
    static const char *syllables[] = {"ba", "ca", "da", "fe", "ga", "je", "la", "ma", "na", "pe", "ra", "sa",
                                      "ta", "va", "xa", "ri", "lo", "mu", "nho", "lha", "que", "ção", "tro", "bra"};
    QString w;
    const int n = 2 + int(rng.bounded(4));
    for (int i = 0; i < n; ++i)
        w += QString::fromUtf8(syllables[rng.bounded(int(std::size(syllables)))]);
    return w.toUpper();
}
}

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    const int products = argc > 1 ? atoi(argv[1]) : 100000;
    const QString dir = Bench::dataFolder();
    const QString db = Bench::scaleCatalogueInDataFolder(products, true);
    RecordingMessages messages;
    const std::unique_ptr<Catalogue> catalogue = Bench::openCatalogue(dir, db);
    TDm &dm = catalogue->dm();

    // B and M: the word list read on its own, three times (the median counts); M is the heap the
    // index keeps once its read has ended.
    std::vector<double> builds;
    size_t kept = 0;
    int words = 0, indexed = 0;
    std::shared_ptr<const SpellingIndex> index;
    for (int run = 0; run < 3; ++run) {
        index.reset();
        const size_t before = Bench::heapInUse();
        {
            std::unique_ptr<ProductWords> list = ProductWords::ForCatalogue(dm.FDTalvero, dm._CodEmpresa);
            QElapsedTimer t;
            t.start();
            list->rebuild();
            list->waitUntilIdle();
            builds.push_back(Bench::seconds(t.nsecsElapsed()));
            if (!list->lastError().isEmpty())
                qFatal("%s", qPrintable(list->lastError()));
            index = list->index();
        }
        QCoreApplication::processEvents();
        kept = Bench::heapInUse() - before;
        words = index->wordCount();
        indexed = index->productCount();
    }
    std::sort(builds.begin(), builds.end());
    const double buildSeconds = builds[1];

    // H: the first suggestion of each misspelling, from the index the window uses.
    int hits = 0;
    const int n = int(std::size(kMisspellings));
    for (const Misspelling &m : kMisspellings) {
        const QString typed = QString::fromUtf8(m.typed);
        const QList<SpellingIndex::Suggestion> s = index->suggest(typed, SpellingIndex::Active);
        const bool hit = !s.isEmpty() && Spelling::Fold(s.first().text) == Spelling::Fold(QString::fromUtf8(m.meant));
        hits += hit ? 1 : 0;
        if (!hit)
            fprintf(stderr, "miss: %s -> %s (meant %s)\n", m.typed, s.isEmpty() ? "nothing" : qPrintable(s.first().text),
                    m.meant);
    }
    const double hitRate = double(hits) / n;

    // S: Enter in the main window's search box to the suggestion painted, for each misspelling.
    TForm1 form(*catalogue);
    form.resize(1280, 800);
    form.show();
    if (!QTest::qWaitForWindowExposed(&form))
        qFatal("the window did not show");
    QCoreApplication::processEvents();
    while (!form.Palavras() || form.Palavras()->building() || !form.Palavras()->index())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    // The first search beside the word list being read: a text search of ~1,000 rows timed to its
    // complete list, alone and with a read of the words started just before, interleaved, best of three.
    double alone = 1e9, beside = 1e9;
    for (int i = 0; i < 4; ++i) {
        for (const bool reading : {false, true}) {
            form.EdPesquisa->setText(QStringLiteral("tabua ipe"));
            if (reading)
                form.Palavras()->rebuild();
            QElapsedTimer t;
            t.start();
            QTest::keyClick(form.EdPesquisa, Qt::Key_Return);
            while (dm.CdsPesqProd->fetching())
                QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
            const double s = Bench::seconds(t.nsecsElapsed());
            if (i > 0) // the first round warms the cache
                (reading ? beside : alone) = std::min(reading ? beside : alone, s);
            form.Palavras()->waitUntilIdle();
        }
    }
    // The window itself reads the words only once no list of the user's is arriving; this is the
    // worst case, a read forced beside the search.
    printf("suggest: a text search of %d rows takes %.3f s alone, %.3f s while the words are read\n",
           dm.CdsPesqProd->recordCount(), alone, beside);

    PaintClock clock;
    form.LbSugestao->installEventFilter(&clock);
    std::vector<double> times;
    int shown = 0;
    for (const Misspelling &m : kMisspellings) {
        form.EdPesquisa->setText(QString::fromUtf8(m.typed));
        form.EdPesquisa->setFocus();
        QElapsedTimer t;
        clock.timer = &t;
        clock.paintedAt = -1;
        t.start();
        QTest::keyClick(form.EdPesquisa, Qt::Key_Return);
        while (clock.paintedAt < 0 && t.elapsed() < 5000)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        clock.timer = nullptr;
        if (clock.paintedAt >= 0) {
            times.push_back(clock.paintedAt / 1e6);
            ++shown;
        } else {
            fprintf(stderr, "no suggestion painted for %s\n", m.typed);
        }
        // The search itself goes on in the background; the next one starts once it is done.
        while (dm.CdsPesqProd->fetching())
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        if (form.Sugestoes().isEmpty() && clock.paintedAt >= 0)
            fprintf(stderr, "suggestion for %s taken away: the search found rows\n", m.typed);
    }
    const double p99 = times.empty() ? 0 : percentile(times, 0.99);

    // For scale: the same questions to an index of 50,000 more made-up words.
    {
        const size_t before = Bench::heapInUse();
        SpellingIndex::Builder big;
        QRandomGenerator rng(7);
        for (int i = 0; i < 50000; ++i)
            big.addProduct(madeUpWord(rng) + QLatin1Char(' ') + madeUpWord(rng), QString(), SpellingIndex::Active);
        big.addProduct(QStringLiteral("TABUA MAÇARANDUBA"), QString(), SpellingIndex::Active);
        const SpellingIndex large = big.finish();
        const size_t largeHeap = Bench::heapInUse() - before;
        std::vector<double> asked;
        for (const Misspelling &m : kMisspellings) {
            QElapsedTimer t;
            t.start();
            const auto s = large.suggest(QString::fromUtf8(m.typed), SpellingIndex::Active);
            asked.push_back(t.nsecsElapsed() / 1e6);
        }
        printf("suggest: an index of %d made-up words answers in p99 %.1f ms, heap %.1f MB\n", large.wordCount(),
               percentile(asked, 0.99), largeHeap / 1e6);
    }
    printf("suggest: %d products read, %d words; builds %.3f / %.3f / %.3f s; %d of %d painted; hits %d of %d\n",
           indexed, words, builds[0], builds[1], builds[2], shown, n, hits, n);
    printf("suggest: p99 %.1f ms over %d misspellings, index %.2f s, memory %.3f MB, hit rate %.2f\n", p99, n,
           buildSeconds, kept / 1e6, hitRate);
    return 0;
}
