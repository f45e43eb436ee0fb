// How long the windows' thread stops during the jobs a window starts, on the 100k catalogue: the longest gap
// of a 10 ms heartbeat while each job runs, with the catalogue's calls on the windows' thread (as before) and on
// a thread of their own (as the program runs them), against the goal of 100 ms. With a Firebird server
// (BENCH_FB_DIR, as tests/firebird-server.sh starts one), the same jobs once more on a catalogue on that server
// behind a relay that holds each request 2 s.
#include "benchsupport.h"
#include "app/linkwatch.h"
#include "catalog/catalogsession.h"
#include "catalog/catalogue.h"
#include "catalog/localprovider.h"
#include "catalog/productcommands.h"
#include "catalog/udm.h"
#include "faultproxy.h"
#include "products/serverwaitdialog.h"
#include "products/upesqprodutos.h"
#include "testsupport.h"
#include <QApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QTimer>
#include <cstdio>

namespace {
constexpr qint64 kGoalMs = 100;

struct Stall
{
    qint64 longestMs = 0;
    qint64 tookMs = 0;
};

// Runs `job` from the event loop, as a click would, with a 10 ms heartbeat beside it.
Stall measure(const std::function<void()> &job)
{
    QElapsedTimer clock;
    qint64 last = 0, longest = 0;
    QTimer beat;
    QObject::connect(&beat, &QTimer::timeout, [&] {
        const qint64 now = clock.elapsed();
        longest = qMax(longest, now - last);
        last = now;
    });
    bool done = false;
    qint64 took = 0;
    clock.start();
    beat.start(10);
    QTimer::singleShot(20, [&] {
        QElapsedTimer t;
        t.start();
        try {
            job();
        } catch (const DataError &e) {
            qFatal("job failed: %s", qPrintable(e.message()));
        }
        took = t.elapsed();
        done = true;
    });
    while (!done)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    // The heartbeat after the job: a stall at its very end counts.
    QElapsedTimer after;
    after.start();
    while (after.elapsed() < 40)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    return {longest, took};
}

void untilComplete(ClientDataSet *list)
{
    while (list->fetching())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
}

struct Job
{
    const char *name;
    std::function<void()> run;
};

// The jobs, on `catalogue` shown in `form`.
std::vector<Job> jobsOf(Catalogue &catalogue, TForm1 &form, bool small)
{
    TDm &dm = catalogue.dm();
    LocalConnection &c = catalogue.connection();
    std::vector<Job> jobs;
    if (!small)
    jobs.push_back({"text search", [&form, &dm] {
                        form.EdPesquisa->setText(QStringLiteral("tabua ipe"));
                        form.BtnPes->click();
                        untilComplete(dm.CdsPesqProd);
                    }});
    // A text condition the engine scans the catalogue for: what a count or a lookup by words costs.
    jobs.push_back({"scan count", [&c] {
                        CatalogSession::scalar(c, QStringLiteral("SELECT COUNT(*) FROM PRODUTOS WHERE UPPER(DESCRICAO) "
                                                                 "LIKE '%ABC%' OR UPPER(NOMECOMERCIAL) LIKE '%ABC%'"));
                    }});
    jobs.push_back({"save", [&c] {
                        CatalogTransaction t(c);
                        t.statement(QStringLiteral("UPDATE PRODUTOS SET MODELO = 'BANCADA' WHERE CODPRODUTO = 1")).exec();
                        t.statement(QStringLiteral("SELECT COUNT(*) FROM PRODUTOS WHERE CODGRUPO = 1")).scalar();
                        t.finish();
                    }});
    const int bulk = small ? 20 : 20000;
    jobs.push_back({small ? "bulk change of 20" : "bulk change of 20,000", [&catalogue, bulk] {
                        QStringList codes;
                        for (int i = 0; i < bulk; ++i)
                            codes << QString::number(bulk < 1000 ? 1 + i : 500000 + i);
                        ProductCommands::ApplyBulkChange(catalogue,
                                                         ProductCommands::BulkChangeOf(ProductCommands::BulkField::StockLocation),
                                                         QStringLiteral("1"), codes);
                    }});
    return jobs;
}

struct Row
{
    QString job;
    Stall before, after;
};

std::vector<Row> run(Catalogue &catalogue, bool small)
{
    TForm1 form(catalogue);
    form.resize(1280, 800);
    form.show();
    QApplication::processEvents();
    std::vector<Row> rows;
    const std::vector<Job> jobs = jobsOf(catalogue, form, small);
    for (const Job &job : jobs) {
        Row r;
        r.job = QString::fromLatin1(job.name);
        catalogue.connection().setOwnThread(false);
        r.before = measure(job.run);
        catalogue.connection().setOwnThread(true);
        r.after = measure(job.run);
        rows.push_back(r);
        printf("  %-24s on the windows' thread: longest stall %6lld ms (job %6lld ms); own thread: %4lld ms (job %6lld ms)\n",
               qPrintable(r.job), r.before.longestMs, r.before.tookMs, r.after.longestMs, r.after.tookMs);
        fflush(stdout);
    }
    catalogue.connection().setOwnThread(false);
    return rows;
}

const Row &worst(const std::vector<Row> &rows)
{
    const Row *w = &rows.front();
    for (const Row &r : rows)
        if (r.after.longestMs > w->after.longestMs)
            w = &r;
    return *w;
}
}

int main(int argc, char **argv)
{
    // bench/window.sh names the server's folder for the test fixtures too, which then make its catalogue there.
    const QString fbDir = qEnvironmentVariable("BENCH_FB_DIR");
    QApplication app(argc, argv);
    const int products = argc > 1 ? atoi(argv[1]) : 100000;
    RecordingMessages messages; // the commands' boxes are answered, never shown
    // The windows' way of waiting; its dialog shows past half a second, offscreen here.
    ServerWaitDialog::Install();

    printf("embedded catalogue of %d generated products:\n", products);
    std::vector<Row> healthy;
    {
        const QString dir = Bench::dataFolder();
        const QString db = Bench::scaleCatalogueInDataFolder(products, true);
        const std::unique_ptr<Catalogue> catalogue = Bench::openCatalogue(dir, db);
        healthy = run(*catalogue, false);
    }
    const Row &h = worst(healthy);

    QString delayedLine = QStringLiteral("not run (no BENCH_FB_DIR)");
    if (!fbDir.isEmpty()) {
        QTemporaryDir temp;
        const QString served = TestDb::freshCatalogue(temp.path(), true);
        FaultProxy proxy(QStringLiteral("127.0.0.1"), 3050);
        proxy.setMode(FaultProxy::Mode::Delay, 2000);
        QString path = served;
        path.remove(QRegularExpression(QStringLiteral("^[^:]+:")));
        const QString through = QStringLiteral("127.0.0.1/%1:%2").arg(proxy.port()).arg(path);
        printf("demo catalogue on a Firebird server, each request held 2 s by a relay:\n");
        const std::unique_ptr<Catalogue> catalogue = Bench::openCatalogue(temp.path(), through);
        // A login alone is several round trips: 2 s each would pass the deadlines made for a LAN.
        SetLinkDeadlines({120, 120});
        const std::vector<Row> delayed = run(*catalogue, true);
        const Row &d = worst(delayed);
        delayedLine = QStringLiteral("%1 ms (%2)").arg(d.after.longestMs).arg(d.job);
    }
    printf("goal: at most %lld ms everywhere; worst own-thread stall %.2f of the goal\n", kGoalMs,
           double(h.after.longestMs) / double(kGoalMs));
    printf("window: longest stall %lld ms (%s), delayed stall %s\n", h.after.longestMs, qPrintable(h.job),
           qPrintable(delayedLine));
    return 0;
}
