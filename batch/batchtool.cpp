/*
 * Runs one catalogue job per process from the command line: run() picks a row of the subcommand
 * table, parses its options and calls its function with a Session that opens the database at first
 * use. The function gives back a Report or throws Usage or Failure, and the finish lambda turns
 * that ending into an exit code with text or a line of JSON. Stop signals travel beside this in
 * atomic flags: jobs poll stopAsked() between rows, while an EndsAtOnce scope lets a signal end
 * the process directly. The texts for that sudden ending have to be built before a job starts.
 */
#include "batch/batchtool.h"
#include "app/faultlog.h"
#include "app/messages.h"
#include "app/ufuncoescomuns.h"
#include "app/actionerror.h"
#include "app/inifile.h"
#include "app/uconsts.h"
#include "catalog/journal.h"
#include "catalog/schemaversion.h"
#include "catalog/catalogue.h"
#include "catalog/udm.h"
#include "catalog/erpcommands.h"
#include "catalog/erpsql.h"
#include "catalog/productsearch.h"
#include "catalog/exportprodutos.h"
#include "catalog/sheetreader.h"
#include "catalog/sheetupdate.h"
#include <QCommandLineParser>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <functional>
#include <memory>
#include <atomic>
#include <ibase.h>
#include "app/linkwatch.h"
#include <csignal>
#include <signal.h>
#include <time.h>
#include <unistd.h>

namespace BatchTool {
namespace {

// Stands in the help, in the messages on stderr and in the argument list given to the parser.
const QString kProgram = QStringLiteral("produtosverko-batch");

// A wrong argument: exit code 2, the message says what to write instead.
struct Usage
{
    QString message;
};

// A job that could not be done: exit code 1.
struct Failure
{
    QString message;
    // Already in the user's fault log: the message seam writes what it is given.
    bool logged = false;
};

// SIGINT or SIGTERM (Ctrl+C, systemctl stop, a timer's timeout) asks the running job to stop at its
// next row boundary, committing what it did, as "Cancelar" does in the windows; a job that has not
// started yet stops before its first row. In the steps that cannot stop between rows and have
// changed nothing yet (opening the catalogue, reading a spreadsheet, listing, an undo in its one
// transaction) the process ends at once: nothing was written, and an open transaction is rolled
// back by the engine. A second signal ends the process at once.
std::atomic<bool> g_stopAsked{false};
// True while an EndsAtOnce lives. It decides two things in the signal path: whether the first
// signal already ends the process, and which of the two prepared texts is written.
std::atomic<bool> g_endAtOnce{false};
// What the process says when it ends at once: made before, as a signal handler may not build text.
struct EndTexts
{
    // Encoded bytes rather than QString, so that the handler has nothing left to convert or
    // allocate.
    QByteArray out, err;
};
EndTexts g_endUnchanged, g_endKept; // nothing was changed; or a second signal amid a job that keeps its rows
// Set after both texts are filled. A signal that ends the process earlier than that writes
// nothing, instead of reading byte arrays that are still being assigned.
std::atomic<bool> g_endTextsReady{false};

// Runs inside a signal handler, so it keeps to write and _exit: no stdio, no allocation, and no
// destructors or exit handlers, which could wait on a lock held by the interrupted code.
void endNow()
{
    if (g_endTextsReady.load()) {
        // A first Ctrl+C while products are being listed finds the flag true and says that nothing
        // was changed; a second Ctrl+C in the middle of a price update finds it false and says
        // that the rows already written stay.
        const EndTexts &t = g_endAtOnce.load() ? g_endUnchanged : g_endKept;
        (void)!::write(STDOUT_FILENO, t.out.constData(), size_t(t.out.size()));
        (void)!::write(STDERR_FILENO, t.err.constData(), size_t(t.err.size()));
    }
    ::_exit(1);
}

// One signal can arrive twice, through our handler and through the Firebird library's (which calls the
// one it replaced, then its shutdown callbacks): calls this close together are the same signal.
std::atomic<qint64> g_lastSignalMs{0};

// The monotonic clock does not jump when the system time is set, so the distance between two
// signals stays true, and clock_gettime may be called from a signal handler. The result is in
// milliseconds: 12 s and 345678901 ns give 12345.
qint64 monotonicMs()
{
    timespec t {};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return qint64(t.tv_sec) * 1000 + t.tv_nsec / 1000000;
}

// The one place where a stop is counted, for our own handler and for the Firebird callback alike.
// It may run in signal context, so nothing here may allocate or take a lock.
void stopSignalled()
{
    const qint64 now = monotonicMs();
    // The time is stored for a repeated call too, so the 250 ms run from the latest call and not
    // from the first: calls at 1000, 1200 and 1400 ms count as one signal, while a call at 1700 ms
    // would be the second. Zero means that no signal came yet.
    const qint64 last = g_lastSignalMs.exchange(now);
    if (last != 0 && now - last < 250)
        return;
    // A job waiting on a server that does not answer would never reach its next row: its call is cut soon.
    HurryLinks();
    // The exchange records the request and gives back what was there before: false for the first
    // signal, which leaves the job to stop at its next row, and true for the second. Inside an
    // EndsAtOnce scope the first one is enough.
    if (g_stopAsked.exchange(true) || g_endAtOnce.load())
        endNow();
}

extern "C" void askToStop(int)
{
    stopSignalled();
}

// A step that writes nothing, or writes in one transaction, and cannot stop between rows: a stop
// signal ends the process during it (and before it, when one came earlier).
class EndsAtOnce
{
public:
    // The flag is raised before the earlier request is looked at. In the other order a signal
    // landing between the two would be missed: the handler would not yet see the flag, and the
    // check would already be over.
    EndsAtOnce() : m_was(g_endAtOnce.exchange(true))
    {
        if (g_stopAsked.load())
            endNow();
    }
    // Puts back the former value instead of false, so that a scope opened inside another leaves
    // the outer one in force.
    ~EndsAtOnce() { g_endAtOnce.store(m_was); }
    // A copy would put the flag back a second time, at a moment unrelated to the step.
    EndsAtOnce(const EndsAtOnce &) = delete;
    EndsAtOnce &operator=(const EndsAtOnce &) = delete;

private:
    bool m_was;
};

// The Firebird client library catches the same signals to close every connection of the process,
// which would end the job with "connection shutdown" instead of a clean stop: it asks its callbacks
// first, and this one turns the signal into the same stop request and declines the shutdown.
int declineSignalShutdown(const int reason, const int, void *)
{
    // Zero lets a shutdown for another reason go on; a nonzero answer at the confirmation stage
    // refuses it.
    if (reason != fb_shutrsn_signal)
        return 0;
    stopSignalled();
    return 1;
}

// Called once at the start of run(), before the arguments are looked at, so a signal during
// parsing already follows the rules above.
void catchStopSignals()
{
    ISC_STATUS_ARRAY status{};
    // Registered for the confirmation stage, the one at which a callback's answer can still refuse
    // the shutdown.
    fb_shutdown_callback(status, declineSignalShutdown, fb_shut_confirmation, nullptr);
    struct sigaction a {};
    a.sa_handler = askToStop;
    // Without SA_RESETHAND the handler stays in place for the second signal; without SA_RESTART a
    // system call that was blocking can come back with EINTR instead of being resumed.
    a.sa_flags = 0; // the second one ends the process: see stopSignalled
    sigemptyset(&a.sa_mask);
    sigaction(SIGINT, &a, nullptr);
    sigaction(SIGTERM, &a, nullptr);
}

// Once true it stays true for the rest of the process, as nothing resets the flag. Code that goes
// on working after a stop, as the CSV writing does, has to allow for that.
bool stopAsked() { return g_stopAsked.load(); }

// The text is UTF-8 whatever the terminal's locale. The flush matters because endNow() leaves
// through _exit, which drops what is still in stdio's buffers; it also keeps the order right when
// stdout and stderr go to the same place.
void writeOut(const QString &text)
{
    const QByteArray b = text.toUtf8();
    fwrite(b.constData(), 1, size_t(b.size()), stdout);
    fflush(stdout);
}
void writeErr(const QString &text)
{
    const QByteArray b = text.toUtf8();
    fwrite(b.constData(), 1, size_t(b.size()), stderr);
    fflush(stderr);
}

// What the data module and the jobs would have shown in boxes: kept for the report; a question is
// answered "no", so nothing is done on a guess.
class BatchMessages : public MessageSink
{
public:
    // Kept and not thrown: Session::catalogue() reads this list after opening and makes one
    // Failure of it.
    void error(const QString &text) override { errors << text; }
    void information(const QString &text) override { infos << text; }
    bool question(const QString &text) override
    {
        infos << text;
        return false;
    }
    QStringList errors, infos;
};

// A progress bar on stderr, drawn only when stderr is a terminal (never in a log or a cron mail).
class ProgressBar
{
public:
    ProgressBar() : m_on(isatty(STDERR_FILENO) == 1) {}
    ~ProgressBar() { done(); }
    // A maximum of zero or less leaves the bar invisible, since draw() divides by it.
    void start(int maximum)
    {
        m_max = qMax(0, maximum);
        m_pos = 0;
        m_clock.start();
        draw(true);
    }
    void set(int position)
    {
        m_pos = position;
        draw(false);
    }
    void step()
    {
        ++m_pos;
        draw(false);
    }
    // May be called more than once, and is called by the destructor too, so a job that throws does
    // not leave half a bar in front of its error message.
    void done()
    {
        if (m_on && m_drawn) {
            // The bar takes 38 columns before the counts, and two ten-digit counts with their
            // slash take 21 more, so 60 blanks cover the longest one. The second carriage return
            // puts the next text at the start of the line.
            writeErr(QStringLiteral("\r%1\r").arg(QString(60, QLatin1Char(' '))));
            m_drawn = false;
        }
    }

private:
    void draw(bool force)
    {
        if (!m_on || m_max <= 0)
            return;
        // At most about ten redraws a second, so a fast job does not spend its time on the
        // terminal. The final position is let through whatever the clock says, or the bar could
        // end short of 100%.
        if (!force && m_clock.isValid() && m_clock.elapsed() < 100 && m_pos < m_max)
            return;
        m_clock.restart();
        const int width = 30;
        // At 45 of 120 this gives 30 * 45 / 120 = 11 marks, and 37% below. The product is taken in
        // 64 bits because 30 times a large count can pass the range of int, and the bound keeps a
        // position beyond the maximum from making the blank part's length negative.
        const int filled = int(qint64(width) * qBound(0, m_pos, m_max) / m_max);
        writeErr(QStringLiteral("\r[%1%2] %3% %4/%5")
                     .arg(QString(filled, QLatin1Char('#')), QString(width - filled, QLatin1Char(' ')))
                     .arg(int(qint64(100) * qBound(0, m_pos, m_max) / m_max), 3)
                     .arg(m_pos)
                     .arg(m_max));
        m_drawn = true;
    }
    bool m_on;
    bool m_drawn = false;
    int m_max = 0;
    int m_pos = 0;
    QElapsedTimer m_clock;
};

// Joins the ERP commands' progress interface to the bar and to the stop flag, and keeps what a
// window would have shown: runErp reads log and result once the command has run. It holds the bar
// by reference, so the bar has to be declared first and live longer.
class ErpBar : public ErpProgress
{
public:
    explicit ErpBar(ProgressBar &bar) : m_bar(bar) {}
    void appendLog(const QString &line) override { log << line; }
    void setResultText(const QString &text) override
    {
        // An empty text does not wipe the result already kept, as the summary is made from it
        // after the run.
        if (!text.isEmpty())
            result = text;
    }
    void setMaximum(int max) override { m_bar.start(max); }
    void setPosition(int position) override { m_bar.set(position); }
    void advance() override { m_bar.step(); }
    void hideProgress() override { m_bar.done(); }
    bool stopRequested() override { return stopAsked(); }
    QStringList log;
    QString result;

private:
    ProgressBar &m_bar;
};

// The same bridge for the exporter, with nothing to keep: the counts come back in its
// ExportResult.
class ExportBar : public ExportProgress
{
public:
    explicit ExportBar(ProgressBar &bar) : m_bar(bar) {}
    void start(int maximum) override { m_bar.start(maximum); }
    void step() override { m_bar.step(); }
    void finish() override { m_bar.done(); }
    bool stopRequested() override { return stopAsked(); }

private:
    ProgressBar &m_bar;
};

// What a subcommand reports.
struct Report
{
    QString summary;            // the one line
    QStringList details;        // lines printed after it (lists, previews)
    QStringList warnings;       // lines for stderr
    QJsonObject json;           // more fields for --json
    qint64 job = 0;             // the journal's job, when one was written
    bool stopped = false;       // ended early by a signal, what it did committed: not done
};

// The data module on the installation's INI, as the client opens it, for the company asked for.
class Session
{
public:
    explicit Session(const QString &company) : m_company(company) {}
    ~Session()
    {
        // The catalogue goes first, while the batch sink is still installed, so what its closing
        // reports still has somewhere to go. The former sink is put back before m_messages is
        // destroyed, or the seam would point to a dead object.
        m_catalogue.reset();
        Messages::install(m_previous);
    }
    // The run's catalogue, made at the first job that needs it.
    Catalogue &catalogue()
    {
        // Later calls in the same run get the same catalogue, without a second opening or a second
        // company check.
        if (m_catalogue)
            return *m_catalogue;
        // Set before a job can begin, so the journal's entries of this run can be told from those
        // of the windows; the history shows it under "origem".
        Journal::setOrigin(QStringLiteral("batch"));
        m_previous = Messages::install(&m_messages);
        QStringList args;
        if (!m_company.isEmpty())
            args << QStringLiteral("codempresa=") + m_company;
        // Covers the opening and the company check below, and ends with this function. From then
        // on a signal is again a request to stop between rows, unless the job opens a scope of its
        // own.
        const EndsAtOnce opening;
        m_catalogue = std::make_unique<Catalogue>();
        try {
            m_catalogue->open(args);
        } catch (const DataError &e) {
            // Through the message seam, which keeps it in the user's fault log, as every failure line is.
            Messages::error(e.message());
        }
        // Errors come here by two ways: reported to the sink while opening, or thrown and passed
        // to it just above. The `true` marks them as already in the fault log, so that finish does
        // not write them there again.
        if (!m_messages.errors.isEmpty())
            throw Failure{m_messages.errors.join(QLatin1Char('\n')), true};
        // Tested without --empresa too, when the code comes from the catalogue and not from the
        // argument already checked in run().
        if (!CompanyCodeKnown(m_catalogue->company()))
            throw Failure{UnknownCompanyMessage};
        // The catalogue must answer before any job starts.
        try {
            // Called for its exception alone; the database it gives back is not used here.
            m_catalogue->connection().database();
        } catch (const DataError &e) {
            throw Failure{e.message()};
        }
        // A company the catalogue does not have would run the job on no product and journal it
        // under that code: the argument is wrong, as a mistyped code in the windows is.
        if (!m_company.isEmpty() && !companyExists(m_catalogue->company().trimmed()))
            throw Usage{QStringLiteral("Empresa desconhecida: a empresa %1 não está cadastrada na tabela EMPRESA do banco "
                                       "de dados configurado. Confira o código em --empresa, ou deixe --empresa de fora "
                                       "para usar a primeira empresa cadastrada.")
                            .arg(m_catalogue->company().trimmed())};
        return *m_catalogue;
    }
    BatchMessages &messages() { return m_messages; }

private:
    // The code is bound as a parameter and is not part of the statement's text. A database error
    // becomes a Failure (exit code 1) and not "not found", which the caller would report as a
    // wrong argument (exit code 2).
    bool companyExists(const QString &code)
    {
        ClientDataSet &ds = *m_catalogue->dm().CdsPesquisa;
        try {
            ds.close();
            ds.setCommandText(QStringLiteral("SELECT CODEMPRESA FROM EMPRESA WHERE CODEMPRESA = :CODEMPRESA"));
            ds.setParam(QStringLiteral("CODEMPRESA"), code);
            ds.open();
            const bool found = !ds.isEmpty();
            // CdsPesquisa belongs to the data module and is shared, so it is handed back closed to
            // whatever uses it next.
            ds.close();
            return found;
        } catch (const DataError &e) {
            throw Failure{e.message()};
        }
    }

    // Empty when --empresa was not given; the catalogue then chooses the company and the check
    // against EMPRESA is skipped.
    QString m_company;
    BatchMessages m_messages;
    MessageSink *m_previous = nullptr;
    std::unique_ptr<Catalogue> m_catalogue;
};

// A typed value has to be a whole number from `minimum` up, so "12abc", "1,5" and numbers past the
// range of int end as Usage. The default goes back unchecked, which lets a caller use one below
// the minimum to mean "not given".
int positiveInt(const QCommandLineParser &p, const QString &name, int defaultValue, int minimum = 1)
{
    if (!p.isSet(name))
        return defaultValue;
    bool ok = false;
    const int v = p.value(name).trimmed().toInt(&ok);
    if (!ok || v < minimum)
        throw Usage{QStringLiteral("--%1 deve ser um número inteiro a partir de %2 (recebido \"%3\").")
                        .arg(name)
                        .arg(minimum)
                        .arg(p.value(name))};
    return v;
}

// A spreadsheet column by number (2) or letters (B).
QString columnNumber(const QString &name, const QString &text)
{
    const QString t = text.trimmed().toUpper();
    static const QRegularExpression letters(QStringLiteral("^[A-Z]{1,3}$"));
    int n = 0;
    bool ok = false;
    if (letters.match(t).hasMatch()) {
        // Counts in base 26 with A as 1: "B" is 2, "AA" is 1 * 26 + 1 = 27 and "BC" is 2 * 26 + 3
        // = 55. The three letters allowed by the pattern end at 18278 ("ZZZ"), far inside int.
        for (const QChar c : t)
            n = n * 26 + (c.unicode() - 'A' + 1);
        ok = true;
    } else {
        n = t.toInt(&ok);
    }
    if (!ok || n < 1)
        throw Usage{QStringLiteral("--%1: \"%2\" não é uma coluna (use o número, 2, ou as letras, B).").arg(name, text)};
    // Past the last column a spreadsheet has, every cell would read empty and no row find its product.
    if (n > kSheetMaxColumns)
        throw Usage{QStringLiteral("--%1: \"%2\" não é uma coluna: as colunas vão de 1 (A) a %3 (%4).")
                        .arg(name, text)
                        .arg(kSheetMaxColumns)
                        .arg(SheetCellName(1, kSheetMaxColumns).chopped(1))};
    // Both notations leave as the same decimal text, "b" as well as "2" giving "2", so what
    // receives it need not know how the column was typed.
    return QString::number(n);
}

// Without the option this is the application's default locale. It decides how numbers written as
// text are read from a sheet, and how the exported ones look.
QLocale localeOf(const QCommandLineParser &p)
{
    if (!p.isSet(QStringLiteral("localidade")))
        return QLocale();
    const QLocale l(p.value(QStringLiteral("localidade")));
    // QLocale does not fail on a name it does not know but becomes the C locale. Getting C without
    // having asked for "C" is therefore how a mistyped name is noticed.
    if (l.language() == QLocale::C && p.value(QStringLiteral("localidade")) != QLatin1String("C"))
        throw Usage{QStringLiteral("--localidade: \"%1\" não é uma localidade conhecida (por exemplo pt_BR ou en_US).")
                        .arg(p.value(QStringLiteral("localidade")))};
    return l;
}

// ---------------------------------------------------------------- ERP jobs

QList<QCommandLineOption> erpOptions()
{
    // Shared by the four ERP subcommands; openErpSearch reads both values, and runErp reads the
    // group once more for its text.
    return {{QStringLiteral("grupo"), QStringLiteral("Só os produtos deste grupo do Proteus (código, por exemplo MS01); "
                                                     "sem ele, todos os grupos."),
             QStringLiteral("codigo")},
            {QStringLiteral("texto"), QStringLiteral("Só os produtos cuja descrição tem este texto, ou cujo código é ele."),
             QStringLiteral("texto")}};
}

// Lists the ERP products the job walks: the browser's own search, with `blocked` for the blocked ones.
int openErpSearch(Catalogue &catalogue, const QCommandLineParser &p, bool blocked)
{
    TDm *dm = &catalogue.dm();
    const QString group = p.value(QStringLiteral("grupo")).trimmed();
    const QString text = p.value(QStringLiteral("texto"));
    const int groupIndex = group.isEmpty() || group.compare(QLatin1String("TODOS"), Qt::CaseInsensitive) == 0 ? 0 : 1;
    if (!blocked)
        return ErpSql::OpenSearch(catalogue, groupIndex, group, text);
    // The blocked products use the same Search statement, run here with "1" bound to B1_MSBLQL.
    // The result set stays open in CdsPesqZudav when the function returns, so it must not be
    // closed before the command has run.
    dm->SQLConnection1.close();
    dm->SQLConnection1.open();
    ClientDataSet &ds = *dm->CdsPesqZudav;
    ds.close();
    ds.setCommandText(ErpSql::Search(groupIndex, group, text));
    ds.setParam(QStringLiteral("B1_MSBLQL"), QStringLiteral("1"));
    ds.setParam(QStringLiteral("DEL"), QStringLiteral("*"));
    ds.open();
    // The count is taken after moving to the last row, as a dataset that fetches in pieces knows
    // just the rows read so far.
    ds.last();
    return ds.recordCount();
}

// One body for the four ERP subcommands. `which` chooses the list to open and the command that
// works through it; the rest, from the journal number to the summary, is the same for them all.
Report runErp(Session &s, const QCommandLineParser &p, const QString &which)
{
    Catalogue &catalogue = s.catalogue();
    ProgressBar bar;
    ErpBar progress(bar);
    int listed = 0;
    try {
        // The scope ends with this block: a signal during the listing ends the process, one during
        // command->run() below is seen through stopRequested().
        const EndsAtOnce listing;
        listed = openErpSearch(catalogue, p, which == QLatin1String("inativar"));
    } catch (...) {
        throw Failure{UiAction::describe(std::current_exception())};
    }
    const QString groupText = p.value(QStringLiteral("grupo")).trimmed().isEmpty()
                                  ? QStringLiteral("TODOS")
                                  : p.value(QStringLiteral("grupo")).trimmed();
    // The last branch takes whatever name is left, so a further ERP subcommand needs a branch of
    // its own before it, or it would deactivate products.
    std::unique_ptr<ErpBatchCommand> command;
    if (which == QLatin1String("copiar-proteus"))
        command = std::make_unique<ErpCopyCommand>(catalogue, &progress);
    else if (which == QLatin1String("importar-lotes"))
        command = std::make_unique<ErpLotImportCommand>(catalogue, &progress);
    else if (which == QLatin1String("atualizar-precos"))
        command = std::make_unique<ErpPriceUpdateCommand>(catalogue, &progress, groupText);
    else
        command = std::make_unique<ErpDeactivateCommand>(catalogue, &progress);
    // The number is compared before and after the run: if it did not change, this run began no job
    // in the journal, and the report carries 0, which finish leaves out.
    const qint64 before = Journal::lastJobBegun();
    command->run();
    bar.done();
    // A failed command throws further down and this report is dropped with its log, so the
    // Failure's text has to carry what was written before the error.
    Report r;
    r.job = Journal::lastJobBegun() != before ? Journal::lastJobBegun() : 0;
    r.json.insert(QStringLiteral("listados"), listed);
    r.json.insert(QStringLiteral("log"), QJsonArray::fromStringList(progress.log));
    // The log's closing word is not a warning and stays off stderr; the JSON above still has the
    // whole log.
    for (const QString &line : progress.log)
        if (line != QLatin1String("Finalizado"))
            r.warnings << line;
    // The error once, then what was written before it.
    if (command->failed())
        throw Failure{command->errorMessage() + (command->writtenBeforeError().isEmpty()
                                                     ? QString()
                                                     : QStringLiteral(" (%1)").arg(command->writtenBeforeError()))};
    r.stopped = command->stopped();
    // The result may have several lines and the summary is one, so "a\nb" becomes "a; b". It is
    // put in last, so a percent sign followed by a digit inside it is not taken for a placeholder.
    r.summary = QStringLiteral("%1 listado(s); %2").arg(listed).arg(QString(progress.result).replace(QLatin1Char('\n'), QStringLiteral("; ")));
    return r;
}

// ---------------------------------------------------------------- spreadsheet

struct SheetFieldOption
{
    // Used as the index into SheetUpdateOptions::fields and to look up the field's label for the
    // help.
    int field;
    const char *name;
};
// Both the options offered and the reading of them in runSheet go through this table, so a row
// added here is enough for the two. The message for "no field chosen" lists the names by hand and
// has to be kept in step.
const SheetFieldOption kSheetFields[] = {
    {FieldTipo, "tipo"},         {FieldCusto, "custo"},         {FieldVenda, "venda"},   {FieldComissao, "comissao"},
    {FieldMatPrima, "mat-prima"}, {FieldTipoCalc, "tipo-calc"}, {FieldConsumo, "consumo"},
};

QList<QCommandLineOption> sheetOptions()
{
    QList<QCommandLineOption> o = {
        {QStringLiteral("linha-inicial"), QStringLiteral("Primeira linha lida (a partir de 1)."), QStringLiteral("n")},
        {QStringLiteral("linha-final"), QStringLiteral("Última linha lida."), QStringLiteral("n")},
        {QStringLiteral("por"), QStringLiteral("Como a linha acha o produto: referencia ou codigo."), QStringLiteral("modo")},
        {QStringLiteral("coluna-id"), QStringLiteral("Coluna da referência ou do código (número ou letra)."), QStringLiteral("col")},
        {QStringLiteral("dry-run"), QStringLiteral("Mostra a prévia do que seria alterado e não grava nada.")},
        {QStringLiteral("localidade"), QStringLiteral("Como ler números escritos como texto (pt_BR: 1,5); padrão: a do sistema."),
         QStringLiteral("nome")},
    };
    for (const SheetFieldOption &f : kSheetFields)
        o << QCommandLineOption(QString::fromLatin1(f.name),
                                QStringLiteral("Coluna do campo %1 (número ou letra).").arg(QString::fromUtf8(SheetFieldInfo(f.field).label)),
                                QStringLiteral("col"));
    return o;
}


// The arguments are checked in full before the catalogue is opened, so a wrong one costs no
// connection and gives exit code 2 even when the database is down. The sheet is then read whole,
// and only after that does the row-by-row update begin.
Report runSheet(Session &s, const QCommandLineParser &p)
{
    const QStringList files = p.positionalArguments();
    if (files.size() != 1)
        throw Usage{QStringLiteral("Informe um arquivo de planilha (.xlsx, .xls ou .csv).")};
    // QCommandLineParser has no notion of a required option, so the absence of one is looked for
    // here.
    for (const char *required : {"linha-inicial", "linha-final", "por", "coluna-id"})
        if (!p.isSet(QString::fromLatin1(required)))
            throw Usage{QStringLiteral("Falta --%1.").arg(QString::fromLatin1(required))};
    SheetUpdateOptions o;
    o.firstRow = positiveInt(p, QStringLiteral("linha-inicial"), 1);
    o.lastRow = positiveInt(p, QStringLiteral("linha-final"), 1);
    const QString by = p.value(QStringLiteral("por")).trimmed().toLower();
    // Accepted with and without the accent, as a crontab may be written on a keyboard or in an
    // encoding without it.
    if (by == QLatin1String("referencia") || by == QStringLiteral("referência"))
        o.findBy = SheetFindBy::Reference;
    else if (by == QLatin1String("codigo") || by == QStringLiteral("código"))
        o.findBy = SheetFindBy::Code;
    else
        throw Usage{QStringLiteral("--por deve ser referencia ou codigo (recebido \"%1\").").arg(p.value(QStringLiteral("por")))};
    // columnNumber() has already turned letters into digits and refused the rest, so this
    // conversion cannot fail.
    o.idColumn = columnNumber(QStringLiteral("coluna-id"), p.value(QStringLiteral("coluna-id"))).toInt();
    bool any = false;
    for (const SheetFieldOption &f : kSheetFields) {
        const QString name = QString::fromLatin1(f.name);
        if (p.isSet(name)) {
            // The column is stored as decimal text, the form columnNumber() gives; it is turned
            // into a number again when the columns to read are gathered.
            o.fields[size_t(f.field)] = {true, columnNumber(name, p.value(name))};
            any = true;
        }
    }
    if (!any)
        throw Usage{QStringLiteral("Escolha ao menos um campo: --tipo, --custo, --venda, --comissao, --mat-prima, --tipo-calc ou --consumo.")};
    o.locale = localeOf(p);
    // Empty means that the chosen columns can be used together; otherwise the text itself is what
    // the user gets, as a wrong argument.
    const QString problem = SheetUpdateRun::checkColumns(o);
    if (!problem.isEmpty())
        throw Usage{problem};
    const bool dryRun = p.isSet(QStringLiteral("dry-run"));

    Catalogue &catalogue = s.catalogue();
    // Tells the reader which rows and columns matter: the identifying column and those of the
    // chosen fields, nothing else of the sheet.
    SheetReadOptions what;
    what.firstRow = o.firstRow;
    what.lastRow = o.lastRow;
    what.columns << o.idColumn;
    for (const auto &choice : o.fields)
        if (choice.checked)
            what.columns << choice.column.toInt();
    SheetData sheet;
    try {
        const EndsAtOnce reading;
        sheet = ReadFirstSheet(QDir::cleanPath(files.first()), what);
    } catch (const DataError &e) {
        throw Failure{e.message()};
    }
    // Rows past the sheet's last row are not rows: "--linha-final 2147483647" means "to the end".
    o.lastRow = qMin(o.lastRow, qMin(sheet.rowCount(), kSheetMaxRows));
    ProgressBar bar;
    // One step for each row in the range, both ends included: with a sheet of 120 rows,
    // "--linha-inicial 2 --linha-final 500" is cut to row 120 and gives 119 steps. A range that
    // starts after its end gives 0, and no bar is drawn.
    bar.start(o.lastRow >= o.firstRow ? o.lastRow - o.firstRow + 1 : 0);
    // Kept to find out afterwards if the run began a job in the journal, as in runErp.
    const qint64 before = Journal::lastJobBegun();
    const SheetUpdateResult result =
        SheetUpdateRun(catalogue, sheet, o).run(dryRun, [&](int) { bar.step(); }, [] { return stopAsked(); });
    bar.done();

    Report r;
    if (!dryRun && Journal::lastJobBegun() != before)
        r.job = Journal::lastJobBegun();
    // The changes hold both kinds of line: a field that gets a new value, and a row whose key
    // found no product. They are counted apart, so one product with three changed fields adds 3 to
    // fieldChanges but 1 to the products.
    int fieldChanges = 0, notFound = 0;
    QJsonArray preview;
    if (dryRun)
        r.details << SheetPreviewHeaders().join(QLatin1Char('\t'));
    for (const SheetChange &c : result.changes) {
        c.kind == SheetChange::Kind::NotFound ? ++notFound : ++fieldChanges;
        if (!dryRun)
            continue;
        const bool found = c.kind != SheetChange::Kind::NotFound;
        // The JSON below takes the present and the new value from cells 4 and 5, so it depends on
        // the order in which SheetPreviewCells gives them. They are formatted in the chosen
        // locale, like the text preview.
        const QStringList cells = SheetPreviewCells(c, o.locale);
        r.details << cells.join(QLatin1Char('\t'));
        // A row without a product still has its line, with product 0 and no field name;
        // "encontrado" is what tells it from a real change.
        preview << QJsonObject{{QStringLiteral("linha"), c.row},      {QStringLiteral("produto"), found ? c.codProduto : 0},
                               {QStringLiteral("chave"), c.key},      {QStringLiteral("campo"), found ? c.column : QString()},
                               {QStringLiteral("atual"), cells[4]},   {QStringLiteral("novo"), cells[5]},
                               {QStringLiteral("encontrado"), found}};
    }
    if (dryRun)
        r.json.insert(QStringLiteral("previa"), preview);
    // These counts go out for a simulation and for a real run alike; with --dry-run they say what
    // would be changed.
    r.json.insert(QStringLiteral("alterados"), result.alterados);
    r.json.insert(QStringLiteral("alteracoes"), fieldChanges);
    r.json.insert(QStringLiteral("naoEncontrados"), notFound);
    const QString note = result.sharedKeysNote();
    if (!note.isEmpty())
        r.warnings << note;
    // In a real run the rows before the error are already committed, so the message tells how many
    // products were changed and kept: running the same sheet again starts from that state.
    if (result.failed()) {
        if (dryRun)
            r.warnings << QStringLiteral("A atualização pararia na linha %1: %2").arg(result.errorRow).arg(result.error);
        else
            throw Failure{QStringLiteral("Linha %1: %2 (%3 produto(s) alterado(s) antes do erro, e gravados)")
                              .arg(result.errorRow)
                              .arg(result.error)
                              .arg(result.alterados)};
    }
    r.summary = dryRun ? QStringLiteral("simulação, nada gravado: %1 produto(s) seriam alterados com %2 alteração(ões); "
                                        "%3 linha(s) sem produto encontrado")
                             .arg(result.alterados).arg(fieldChanges).arg(notFound)
                       : QStringLiteral("%1 produto(s) alterado(s) com %2 alteração(ões); %3 linha(s) sem produto encontrado")
                             .arg(result.alterados).arg(fieldChanges).arg(notFound);
    // A simulation that met an error ends as a failure too, naming the row at which the real run
    // would stop.
    if (dryRun && result.failed())
        throw Failure{QStringLiteral("A atualização pararia na linha %1: %2").arg(result.errorRow).arg(result.error)};
    // The job kept what it wrote, so the counts stay in the summary, after the words about the
    // stop. The flag is what makes run() answer with exit code 1.
    if (result.stopped) {
        r.stopped = true;
        r.summary = result.stopText() + QStringLiteral("; ") + r.summary;
    }
    return r;
}

// ---------------------------------------------------------------- export

QList<QCommandLineOption> exportOptions()
{
    return {{QStringLiteral("texto"), QStringLiteral("O texto da pesquisa, como digitado na janela principal."), QStringLiteral("texto")},
            {QStringLiteral("status"), QStringLiteral("ativos (padrão) ou inativos."), QStringLiteral("status")},
            {QStringLiteral("grupo"), QStringLiteral("Só o grupo deste código."), QStringLiteral("codigo")},
            {QStringLiteral("fabricante"), QStringLiteral("Só o fabricante deste código."), QStringLiteral("codigo")},
            {QStringLiteral("local"), QStringLiteral("Só o local de estoque deste código."), QStringLiteral("codigo")},
            {QStringLiteral("especie"), QStringLiteral("Só a espécie desta referência."), QStringLiteral("ref")},
            {QStringLiteral("localidade"), QStringLiteral("Formato dos preços e dos números (pt_BR, en_US...); padrão: a do sistema."),
             QStringLiteral("nome")}};
}

// Quotes a field just when it holds the separator, a quote or a line break, and doubles the quotes
// inside. With ";" as separator, the text 1/2"; azul becomes "1/2""; azul", while a plain name
// goes out as it is.
QString csvField(const QString &text, QChar separator)
{
    if (!text.contains(separator) && !text.contains(QLatin1Char('"')) && !text.contains(QLatin1Char('\n'))
        && !text.contains(QLatin1Char('\r')))
        return text;
    QString q = text;
    q.replace(QLatin1Char('"'), QStringLiteral("\"\""));
    return QLatin1Char('"') + q + QLatin1Char('"');
}

// Both formats come from ExportProductList: the workbook is written straight to the target, the
// CSV is made from a temporary workbook read back. The arguments are checked before the catalogue
// is opened.
Report runExport(Session &s, const QCommandLineParser &p)
{
    const QStringList files = p.positionalArguments();
    if (files.size() != 1)
        throw Usage{QStringLiteral("Informe o arquivo a gravar, terminado em .xlsx ou .csv.")};
    const QString path = QDir::cleanPath(files.first());
    // Lower case for the comparison alone: "LISTA.XLSX" is accepted, and the path keeps the
    // letters as typed.
    const QString suffix = QFileInfo(path).suffix().toLower();
    if (suffix != QLatin1String("xlsx") && suffix != QLatin1String("csv"))
        throw Usage{QStringLiteral("O arquivo deve terminar em .xlsx ou .csv (recebido \"%1\").").arg(files.first())};
    const QString status = p.isSet(QStringLiteral("status")) ? p.value(QStringLiteral("status")).trimmed().toLower()
                                                             : QStringLiteral("ativos");
    if (status != QLatin1String("ativos") && status != QLatin1String("inativos"))
        throw Usage{QStringLiteral("--status deve ser ativos ou inativos (recebido \"%1\").").arg(p.value(QStringLiteral("status")))};
    // The filters' codes go into the statement: whole numbers only.
    QString filters;
    // Pairs an option with the function that writes its SQL condition. These three codes pass
    // through positiveInt() and back to text, so what reaches the statement is made of digits,
    // however it was typed.
    const QList<QPair<QString, QString (*)(const QString &)>> numeric = {
        {QStringLiteral("fabricante"), &ProductSearch::ManufacturerCondition},
        {QStringLiteral("grupo"), &ProductSearch::GroupCondition},
        {QStringLiteral("local"), &ProductSearch::StockLocationCondition}};
    // The minimum is 0 here, so a code 0 is a filter like another; an option left out adds
    // nothing. The conditions are simply appended, so two filters narrow the list together.
    for (const auto &f : numeric)
        if (p.isSet(f.first))
            filters += f.second(QString::number(positiveInt(p, f.first, 0, 0)));
    if (p.isSet(QStringLiteral("especie")))
        filters += ProductSearch::SpeciesCondition(p.value(QStringLiteral("especie")));
    const QLocale locale = localeOf(p);

    Catalogue &catalogue = s.catalogue();
    TDm *dm = &catalogue.dm();
    ClientDataSet *list = dm->CdsPesqProd;
    // The dataset is the data module's and may hold an earlier search, so it is closed before it
    // gets a new statement.
    list->close();
    list->setCommandText(ProductSearch::Statement(ProductSearch::StatusCondition(status == QLatin1String("ativos")), filters,
                                                  ProductSearch::TextCondition(p.value(QStringLiteral("texto"))),
                                                  QStringLiteral(" P.DESCRICAO")));
    list->setParam(QStringLiteral("CODEMPRESA"), catalogue.company().trimmed());
    ProgressBar bar;
    ExportBar progress(bar);
    int count = 0;
    ExportResult exported;
    try {
        list->open();
        // The number of products found, which is also the number exported unless a stop cuts the
        // export short.
        count = list->recordCount();
        if (suffix == QLatin1String("xlsx")) {
            exported = ExportProductList(*list, path, &progress, locale);
        } else {
            // The same cells as the workbook, as text: written to a workbook first, so the two never differ.
            QTemporaryDir dir;
            // The directory goes away with its workbook at the end of this block, also when
            // something below throws.
            const QString book = dir.path() + QStringLiteral("/lista.xlsx");
            exported = ExportProductList(*list, book, &progress, locale);
            const SheetData sheet = ReadXlsx(book);
            // Where the comma is the decimal sign, a price such as 12,50 would have to be quoted
            // in a comma-separated file, so the semicolon is used, as spreadsheets in those
            // locales expect.
            const QChar separator = locale.decimalPoint() == QStringLiteral(",") ? QLatin1Char(';') : QLatin1Char(',');
            // Written beside the target and renamed over it when whole: a full disk leaves the old file as it was.
            ReplacingFile out(path);
            // There is no O_CREAT, so the temporary file has to exist already when it is opened
            // here.
            const int fd = ::open(QFile::encodeName(out.tempPath()).constData(), O_WRONLY | O_TRUNC | O_CLOEXEC);
            if (fd < 0)
                out.failed(errno);
            auto put = [&](const QByteArray &bytes) { out.writeAll(fd, bytes.constData(), bytes.size()); };
            QByteArray text("\xEF\xBB\xBF"); // a BOM, so spreadsheets read it as UTF-8
            // Rows and columns are counted from 1, as in the sheet itself, so the heading row goes
            // out with the rest.
            for (int r = 1; r <= sheet.rowCount(); ++r) {
                QStringList cells;
                for (int c = 1; c <= sheet.columnCount(); ++c)
                    cells << csvField(sheet.cellText(r, c, locale), separator);
                text += cells.join(separator).toUtf8() + "\r\n";
                // Writes in pieces of a little over 1 MiB (1048576 bytes) instead of holding the
                // whole list as text, and looks for a stop at the same points. A stop that had
                // already cut the filling short is left out of that test: the flag is still set
                // then, and the kept rows would otherwise be thrown away.
                if (text.size() > (1 << 20)) {
                    put(text);
                    text.clear();
                    // Stopped while the rows become text (not during the filling, whose rows are kept): nothing
                    // of it replaces the target.
                    if (stopAsked() && !exported.stopped) {
                        ::close(fd);
                        throw Failure{QStringLiteral("Interrompido pelo usuário antes de gravar \"%1\": o arquivo não "
                                                     "foi alterado.").arg(path)};
                    }
                }
            }
            // The rest after the last full piece; for a list under 1 MiB this is the only write,
            // byte order mark included.
            put(text);
            // The result of close counts as well: some file systems report a failed write only
            // here, and after the rename it would be too late to keep the old file.
            if (::close(fd) != 0)
                out.failed(errno);
            // Reached after every piece was handed over and the file closed, so the target gets
            // the whole list or stays as it was.
            out.commit();
        }
    } catch (const Failure &) {
        // Caught apart from the rest so that a Failure made above keeps its own text. The bar is
        // wiped before the error goes up, as the message is written to the same terminal.
        bar.done();
        throw;
    } catch (...) {
        bar.done();
        throw Failure{UiAction::describe(std::current_exception())};
    }
    bar.done();
    Report r;
    r.stopped = exported.stopped;
    r.summary = exported.stopped ? QStringLiteral("%1 para %2").arg(exported.stopText(), path)
                                 : QStringLiteral("%1 produto(s) exportado(s) para %2").arg(count).arg(path);
    // After a stop the figure is the rows written and not the rows found: with 5000 found and a
    // stop after 1200, "produtos" is 1200. The summary is made before this and takes its text from
    // the exporter.
    if (exported.stopped)
        count = exported.written;
    r.json.insert(QStringLiteral("produtos"), count);
    r.json.insert(QStringLiteral("arquivo"), path);
    return r;
}

// ---------------------------------------------------------------- journal

QJsonObject jobJson(const Journal::Job &j)
{
    // The parameters are stored as JSON text and go out as an object inside this one, so a reader
    // need not parse twice; text that is empty or no JSON object gives an empty object.
    return {{QStringLiteral("tarefa"), j.id},
            {QStringLiteral("tipo"), j.kind},
            {QStringLiteral("descricao"), Journal::kindLabel(j.kind)},
            {QStringLiteral("quando"), j.when.toString(Qt::ISODate)},
            {QStringLiteral("usuario"), j.user},
            {QStringLiteral("maquina"), j.machine},
            {QStringLiteral("login"), j.login},
            {QStringLiteral("origem"), j.origin},
            {QStringLiteral("empresa"), j.company},
            {QStringLiteral("parametros"), QJsonDocument::fromJson(j.parameters.toUtf8()).object()},
            {QStringLiteral("resultado"), j.result},
            {QStringLiteral("alteracoes"), j.entries},
            {QStringLiteral("desfaz"), j.undoes},
            {QStringLiteral("desfeitaPor"), j.undoneBy}};
}

// Reads the journal in one of two forms: the latest jobs, one line each, or the changes of the job
// named by --tarefa. Each builds the text lines and the JSON side by side, since only finish knows
// which will be printed.
Report runHistory(Session &s, const QCommandLineParser &p)
{
    const int limit = positiveInt(p, QStringLiteral("limite"), 50);
    // A typed number has to be at least 1, which leaves 0 free to mean that the list of jobs is
    // wanted.
    const qint64 one = p.isSet(QStringLiteral("tarefa")) ? positiveInt(p, QStringLiteral("tarefa"), 0) : 0;
    Catalogue &catalogue = s.catalogue();
    Report r;
    const EndsAtOnce listing;
    try {
        if (one) {
            const Journal::Job j = Journal::job(catalogue.connection(), one);
            const QVector<Journal::Entry> entries = Journal::entries(catalogue.connection(), one);
            r.summary = QStringLiteral("tarefa %1 (%2, %3): %4 alteração(ões)")
                            .arg(j.id)
                            .arg(Journal::kindLabel(j.kind), j.when.toString(QStringLiteral("dd/MM/yyyy HH:mm:ss")))
                            .arg(entries.size());
            r.details << Journal::entryHeaders().join(QLatin1Char('\t'));
            QJsonArray rows;
            // The same row feeds the text, joined by tabs, and the JSON, as an array of strings in
            // the order of the headers.
            for (const QStringList &row : Journal::entryRows(entries)) {
                r.details << row.join(QLatin1Char('\t'));
                rows << QJsonArray::fromStringList(row);
            }
            r.json.insert(QStringLiteral("tarefa"), jobJson(j));
            // Here "alteracoes" is the array of rows; inside the "tarefa" object the same name is
            // the number of changes.
            r.json.insert(QStringLiteral("alteracoes"), rows);
        } else {
            const QVector<Journal::Job> jobs = Journal::jobs(catalogue.connection(), limit);
            r.summary = QStringLiteral("%1 tarefa(s)").arg(jobs.size());
            r.details << QStringList{QStringLiteral("Tarefa"), QStringLiteral("Quando"), QStringLiteral("Tipo"),
                                     QStringLiteral("Quem"), QStringLiteral("Origem"), QStringLiteral("Empresa"),
                                     QStringLiteral("Alterações"), QStringLiteral("Resultado")}
                             .join(QLatin1Char('\t'));
            QJsonArray list;
            for (const Journal::Job &j : jobs) {
                // A copy, because it is altered for the table: a line break in the result would
                // split the job over two lines. The JSON gets the text as it is stored.
                QString result = j.result;
                result.replace(QLatin1Char('\n'), QStringLiteral(" | "));
                // Zero means that the job was not undone. Otherwise the number of the job that
                // undid it is added, as in "[desfeita pela tarefa 57]".
                if (j.undoneBy)
                    result += QStringLiteral(" [desfeita pela tarefa %1]").arg(j.undoneBy);
                r.details << QStringList{QString::number(j.id), j.when.toString(QStringLiteral("dd/MM/yyyy HH:mm:ss")),
                                         Journal::kindLabel(j.kind), Journal::who(j), j.origin,
                                         j.company, QString::number(j.entries), result}
                                 .join(QLatin1Char('\t'));
                list << jobJson(j);
            }
            r.json.insert(QStringLiteral("tarefas"), list);
        }
    } catch (const DataError &e) {
        throw Failure{e.message()};
    }
    return r;
}

// Takes one job number and has the journal put the old values back. Values changed again since are
// kept, listed as warnings, and do not make the run fail.
Report runUndo(Session &s, const QCommandLineParser &p)
{
    const QStringList args = p.positionalArguments();
    bool ok = false;
    // `ok` stays false when there is no argument or more than one, so the single test below covers
    // those cases together with text such as "12x".
    const qint64 id = args.size() == 1 ? args.first().toLongLong(&ok) : 0;
    if (!ok || id < 1)
        throw Usage{QStringLiteral("Informe o número da tarefa a desfazer (veja \"%1 historico\").").arg(kProgram)};
    Catalogue &catalogue = s.catalogue();
    Report r;
    try {
        // One transaction: a stop ends the process and the engine rolls the undo back whole.
        const EndsAtOnce undoing;
        const Journal::UndoResult u = Journal::undo(catalogue.connection(), id);
        // The undo is a job of its own, and the report names that new number, not the one typed;
        // the summary has the other.
        r.job = u.undoJob;
        r.summary = QStringLiteral("tarefa %1 desfeita: %2 alteração(ões) revertida(s), %3 mantida(s)")
                        .arg(id)
                        .arg(u.reverted)
                        .arg(u.skipped.size());
        for (const QString &line : u.skipped)
            r.warnings << QStringLiteral("mantido: ") + line;
        r.json.insert(QStringLiteral("revertidas"), u.reverted);
        r.json.insert(QStringLiteral("mantidas"), QJsonArray::fromStringList(u.skipped));
    } catch (const DataError &e) {
        throw Failure{e.message()};
    }
    return r;
}

// ---------------------------------------------------------------- the catalogue's version

// Run once by the administrator after installing a new release: the one job that changes the tables.
// It opens the catalogue of the INI itself, without the version check every other job makes.
Report runSchemaUpgrade(Session &, const QCommandLineParser &)
{
    // The Session is left unused, and with it the opening that checks the version, so what
    // Session::catalogue() would have prepared is done here: the origin for the journal and the
    // connection itself.
    Journal::setOrigin(QStringLiteral("batch"));
    LocalConnection connection(QStringLiteral("atualizar-banco"));
    connection.setDatabaseName(IniFile::read(IniTalvero(), QStringLiteral("DADOS"), QStringLiteral("DATABASE")));
    // Has to come before the upgrade opens the connection: with the check on, a catalogue of an
    // earlier version would be refused, and that is the very one this job is for.
    connection.setSchemaCheck(false);
    Report r;
    // Each step is one transaction: a stop ends the process, the engine rolls back the step under way and
    // the steps done stay; a new run goes on from there.
    const EndsAtOnce upgrading;
    try {
        const SchemaVersion::UpgradeResult u = SchemaVersion::upgrade(connection);
        connection.close();
        QJsonArray steps;
        // A step carries the version it leads to, so step 4 is printed as "versão 3 → 4".
        for (const SchemaVersion::Step &step : u.steps) {
            r.details << QStringLiteral("versão %1 → %2: %3%4")
                             .arg(step.version - 1)
                             .arg(step.version)
                             .arg(step.description,
                                  step.job ? QStringLiteral(" (tarefa %1)").arg(step.job) : QString());
            steps << QJsonObject{{QStringLiteral("versao"), step.version},
                                 {QStringLiteral("descricao"), step.description},
                                 {QStringLiteral("tarefa"), step.job}};
            // A step may have no job in the journal. The report has room for one number and ends
            // with that of the last step that has one; the details and "etapas" show them all.
            if (step.job)
                r.job = step.job;
        }
        // An empty list of steps is a normal ending with exit code 0, so running this again on a
        // current catalogue does no harm to a script that calls it.
        r.summary = u.steps.isEmpty()
                        ? QStringLiteral("o catálogo já está na versão %1; nada a fazer").arg(u.to)
                        : QStringLiteral("catálogo atualizado da versão %1 para a %2 (%3 etapa(s))")
                              .arg(u.from)
                              .arg(u.to)
                              .arg(u.steps.size());
        r.json.insert(QStringLiteral("versaoAnterior"), u.from);
        r.json.insert(QStringLiteral("versao"), u.to);
        r.json.insert(QStringLiteral("etapas"), steps);
    } catch (const DataError &e) {
        throw Failure{e.message()};
    }
    return r;
}

// ---------------------------------------------------------------- the table of subcommands

struct Subcommand
{
    // What the user types; run() compares it exactly, upper and lower case included.
    QString name;
    QString description;
    // Empty means that the subcommand takes none, and run() then refuses whatever stands there.
    // How many are needed is checked by the function itself.
    QString arguments; // the positional ones, for the help
    // A function and not a list, so the options are built for the chosen subcommand alone.
    std::function<QList<QCommandLineOption>()> options;
    // Returns when the job is done or was stopped between rows; every other ending is an exception
    // that run() catches.
    std::function<Report(Session &, const QCommandLineParser &)> run;
};

// Built at the first call and kept for the whole process, which is why run() may hold a pointer to
// a row. The help and the lookup both read it, so a new row appears in both at once.
const QList<Subcommand> &subcommands()
{
    static const QList<Subcommand> list = {
        {QStringLiteral("copiar-proteus"),
         QStringLiteral("Copia para o cadastro os produtos do Proteus que ele ainda não tem (com grupos, unidades e locais), "
                        "como o botão \"Importar\"."),
         QString(), erpOptions, [](Session &s, const QCommandLineParser &p) { return runErp(s, p, QStringLiteral("copiar-proteus")); }},
        {QStringLiteral("importar-lotes"),
         QStringLiteral("Traz os lotes com saldo do Proteus para os produtos do cadastro, como \"Importar Lotes\"."), QString(),
         erpOptions, [](Session &s, const QCommandLineParser &p) { return runErp(s, p, QStringLiteral("importar-lotes")); }},
        {QStringLiteral("atualizar-precos"),
         QStringLiteral("Põe o preço de venda do Proteus nos produtos do cadastro, como \"Atualizar preco de venda\"."),
         QString(), erpOptions,
         [](Session &s, const QCommandLineParser &p) { return runErp(s, p, QStringLiteral("atualizar-precos")); }},
        {QStringLiteral("inativar"),
         QStringLiteral("Inativa no cadastro os produtos bloqueados no Proteus (a pesquisa lista os bloqueados)."), QString(),
         erpOptions, [](Session &s, const QCommandLineParser &p) { return runErp(s, p, QStringLiteral("inativar")); }},
        {QStringLiteral("planilha"),
         QStringLiteral("Atualiza campos dos produtos a partir de uma planilha, como \"Atualizar Por XLS\". Com --dry-run "
                        "mostra a prévia e não grava nada."),
         QStringLiteral("arquivo"), sheetOptions, runSheet},
        {QStringLiteral("exportar"),
         QStringLiteral("Exporta os produtos de uma pesquisa para .xlsx ou .csv, com as colunas do botão de exportação."),
         QStringLiteral("arquivo"), exportOptions, runExport},
        {QStringLiteral("historico"),
         QStringLiteral("Lista as últimas tarefas do histórico, ou as alterações de uma (--tarefa)."), QString(),
         [] {
             return QList<QCommandLineOption>{
                 {QStringLiteral("limite"), QStringLiteral("Quantas tarefas listar (padrão 50)."), QStringLiteral("n")},
                 {QStringLiteral("tarefa"), QStringLiteral("Lista as alterações desta tarefa."), QStringLiteral("n")}};
         },
         runHistory},
        {QStringLiteral("desfazer"),
         QStringLiteral("Desfaz uma tarefa do histórico numa só transação; o que mudou de novo depois é mantido e listado."),
         QStringLiteral("tarefa"), [] { return QList<QCommandLineOption>{}; }, runUndo},
        {QStringLiteral("atualizar-banco"),
         QStringLiteral("Leva o catálogo de uma versão anterior do programa à desta, uma transação por etapa, cada "
                        "etapa no histórico. O administrador roda uma vez depois de instalar a versão nova, com o "
                        "usuário dono do banco; num catálogo já atualizado não faz nada."),
         QString(), [] { return QList<QCommandLineOption>{}; }, runSchemaUpgrade},
    };
    return list;
}

QString generalHelp()
{
    QString text = QStringLiteral("Uso: %1 SUBCOMANDO [opções]\n\n"
                                  "Tarefas do cadastro de produtos para cron e timers do systemd, com a mesma configuração "
                                  "(INI, senha e token) do ProdutosVerko.\n\nSubcomandos:\n")
                       .arg(kProgram);
    // The column is 18 wide for a longest name of 16 letters; a name over 18 would not be cut but
    // would run into its description.
    for (const Subcommand &c : subcommands())
        text += QStringLiteral("  %1%2\n").arg(c.name.leftJustified(18), c.description);
    text += QStringLiteral("\nOpções de todos: --empresa N (sem ela, a primeira empresa), --json (resumo em JSON), --help.\n"
                           "Saída: 0 feito, 1 a tarefa falhou ou foi interrompida, 2 argumentos errados.\n"
                           "Ctrl+C ou SIGTERM param a tarefa entre duas linhas, com o que ela já gravou; antes da\n"
                           "primeira linha (abrindo o banco, lendo a planilha), ao listar e ao desfazer, terminam na\n"
                           "hora sem alterar nada. Um segundo sinal termina na hora.\n"
                           "Ajuda de um subcomando: %1 SUBCOMANDO --help\n")
                .arg(kProgram);
    return text;
}

// The parser's complaint in Portuguese (its own texts are English): which option, and what is wrong with it.
QString parseProblem(const QCommandLineParser &parser)
{
    // The parser gives unknown names without their dashes, so "--" is put back in front; a name
    // that already has a dash is left alone.
    auto quoted = [](const QString &option) {
        return QStringLiteral("\"%1\"").arg(option.startsWith(QLatin1Char('-')) ? option : QStringLiteral("--") + option);
    };
    const QStringList unknown = parser.unknownOptionNames();
    if (unknown.size() == 1)
        return QStringLiteral("opção desconhecida %1.").arg(quoted(unknown.first()));
    if (unknown.size() > 1) {
        QStringList names;
        for (const QString &o : unknown)
            names << quoted(o);
        // The last name is joined with "e" and the others with commas: three of them read "--x",
        // "--y" e "--z".
        const QString last = names.takeLast();
        return QStringLiteral("opções desconhecidas %1 e %2.").arg(names.join(QStringLiteral(", ")), last);
    }
    // The other complaints name the option as typed, between single quotes.
    const QString text = parser.errorText();
    // Relies on the wording of Qt's own English messages. For "--json=1" the quoted part is cut at
    // the equals sign and leaves "--json"; a message that fits neither form below is passed on
    // whole by the last return.
    const QRegularExpressionMatch m = QRegularExpression(QStringLiteral("'([^']*)'")).match(text);
    const QString option = m.hasMatch() ? m.captured(1).section(QLatin1Char('='), 0, 0) : QString();
    if (text.startsWith(QLatin1String("Missing value")))
        return QStringLiteral("%1 precisa de um valor (por exemplo %1 N).").arg(option);
    if (text.startsWith(QLatin1String("Unexpected value")))
        return QStringLiteral("%1 não recebe valor: escreva só %1.").arg(option);
    return QStringLiteral("argumentos inválidos (%1).").arg(text);
}

} // namespace

// Returns the process's exit code and lets no exception of a job out. The order counts: signal
// handlers, subcommand, options, prepared stop texts, parsing, help, company, and only then the
// job.
int run(const QStringList &arguments)
{
    catchStopSignals();
    if (arguments.isEmpty()) {
        // Called without arguments the help is an error and goes to stderr with exit code 2; when
        // asked for, just below, it goes to stdout with 0.
        writeErr(generalHelp());
        return BadArguments;
    }
    const QString name = arguments.first();
    if (name == QLatin1String("--help") || name == QLatin1String("-h") || name == QLatin1String("ajuda")) {
        writeOut(generalHelp());
        return Done;
    }
    const Subcommand *command = nullptr;
    for (const Subcommand &c : subcommands())
        if (c.name == name)
            command = &c;
    if (!command) {
        writeErr(QStringLiteral("%1: subcomando desconhecido \"%2\". Veja \"%1 --help\".\n").arg(kProgram, name));
        FaultLog::write(QStringLiteral("subcomando desconhecido \"%1\"").arg(name));
        return BadArguments;
    }

    QCommandLineParser parser;
    // A word after one dash is read as one long option, so "-json" means "--json" and not four
    // options of one letter.
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    parser.setApplicationDescription(command->description);
    const QCommandLineOption help({QStringLiteral("h"), QStringLiteral("help")}, QStringLiteral("Mostra esta ajuda."));
    const QCommandLineOption company(QStringLiteral("empresa"), QStringLiteral("Código da empresa (sem ela, a primeira)."),
                                     QStringLiteral("n"));
    const QCommandLineOption json(QStringLiteral("json"), QStringLiteral("Resumo numa linha de JSON."));
    parser.addOption(help);
    parser.addOption(company);
    parser.addOption(json);
    parser.addOptions(command->options());
    if (!command->arguments.isEmpty())
        parser.addPositionalArgument(command->arguments, QString());

    // Looked up in the raw arguments and not in the parser, because a failed parse has to be
    // answered in JSON too.
    const bool wantsJson = arguments.contains(QStringLiteral("--json"));
    // Nearly every ending from here on goes through this, so the text form, the JSON form and the
    // fault log agree. It returns the code it was given, which lets the callers write "return
    // finish(...)".
    auto finish = [&](int code, const QString &summary, const QString &error, const Report *report, bool logged = false) {
        if (wantsJson) {
            // The job's own fields go in first and the common ones after, so a common name wins if
            // both use it. The history puts an object under "tarefa"; it survives because that
            // report's job number is 0 and the insertion below is skipped.
            QJsonObject o = report ? report->json : QJsonObject();
            o.insert(QStringLiteral("comando"), name);
            o.insert(QStringLiteral("ok"), code == Done);
            o.insert(QStringLiteral("codigoSaida"), code);
            if (report && report->stopped)
                o.insert(QStringLiteral("interrompido"), true);
            if (!summary.isEmpty())
                o.insert(QStringLiteral("resumo"), summary);
            if (!error.isEmpty())
                o.insert(QStringLiteral("erro"), error);
            if (report && report->job)
                o.insert(QStringLiteral("tarefa"), report->job);
            writeOut(QString::fromUtf8(QJsonDocument(o).toJson(QJsonDocument::Compact)) + QLatin1Char('\n'));
        } else if (code == Done || (report && report->stopped)) {
            // A stopped job is printed like a finished one, with its summary and job number,
            // although its exit code is 1: what it did is kept and the user has to see it.
            writeOut(QStringLiteral("%1: %2%3\n")
                         .arg(name, summary, report && report->job ? QStringLiteral(" (tarefa %1)").arg(report->job) : QString()));
            if (report)
                for (const QString &line : report->details)
                    writeOut(line + QLatin1Char('\n'));
        } else {
            // On stdout an ending is one line, so line breaks in the error become " | "; stderr
            // and the fault log get the error with its breaks.
            QString line = error;
            line.replace(QLatin1Char('\n'), QStringLiteral(" | "));
            writeOut(QStringLiteral("%1: falhou: %2\n").arg(name, line));
        }
        if (!error.isEmpty()) {
            writeErr(QStringLiteral("%1 %2: %3\n").arg(kProgram, name, error));
            if (!logged)
                FaultLog::write(QStringLiteral("%1: %2").arg(name, error));
        }
        // Warnings go to stderr in the JSON form as well, which keeps stdout to its single line.
        if (report)
            for (const QString &w : report->warnings)
                writeErr(w + QLatin1Char('\n'));
        return code;
    };

    // What a stop that ends the process at once says, in the same form as the other endings.
    auto endTexts = [&](const QString &error) {
        // Built with the same names and exit code as finish uses, since at a sudden ending finish
        // does not run and a script still has to be able to read the line.
        EndTexts t;
        QJsonObject o{{QStringLiteral("comando"), name}, {QStringLiteral("ok"), false}, {QStringLiteral("codigoSaida"), Failed},
                      {QStringLiteral("interrompido"), true}, {QStringLiteral("erro"), error}};
        t.out = wantsJson ? QJsonDocument(o).toJson(QJsonDocument::Compact) + '\n'
                          : QStringLiteral("%1: falhou: %2\n").arg(name, error).toUtf8();
        t.err = QStringLiteral("%1 %2: %3\n").arg(kProgram, name, error).toUtf8();
        return t;
    };
    g_endUnchanged = endTexts(QStringLiteral("Interrompido pelo usuário; nada foi alterado."));
    g_endKept = endTexts(QStringLiteral("Interrompido pelo usuário (segundo sinal); o que a tarefa já gravou fica gravado."));
    // Has to stay after the two assignments; from here on a signal that ends the process can say
    // so.
    g_endTextsReady.store(true);

    // The parser takes its first element for the program's name, so the program and the subcommand
    // go in as one: "planilha a.csv --dry-run" leaves a.csv as the one positional argument.
    // parse() is used because process() would print and exit by itself.
    if (!parser.parse(QStringList{kProgram + QLatin1Char(' ') + name} + arguments.mid(1)))
        return finish(BadArguments, QString(), parseProblem(parser) + QStringLiteral(" Veja \"%1 %2 --help\".").arg(kProgram, name),
                      nullptr);
    // Looked at before the other checks, so --help works with required arguments still absent.
    if (parser.isSet(help)) {
        // The parser's help has English headings. They are replaced where found, whole lines only
        // for "Options:" and "Arguments:", so a description holding such a word is not touched; a
        // heading worded otherwise would stay as it is.
        QString text = parser.helpText();
        // The parser names the program by its first argument: show the subcommand in the usage line.
        text.replace(QRegularExpression(QStringLiteral("^Usage: \\S+")), QStringLiteral("Uso: %1 %2").arg(kProgram, name));
        text.replace(QStringLiteral("[options]"), QStringLiteral("[opções]"));
        text.replace(QRegularExpression(QStringLiteral("^Options:$"), QRegularExpression::MultilineOption), QStringLiteral("Opções:"));
        text.replace(QRegularExpression(QStringLiteral("^Arguments:$"), QRegularExpression::MultilineOption),
                     QStringLiteral("Argumentos:"));
        writeOut(text);
        return Done;
    }
    if (command->arguments.isEmpty() && !parser.positionalArguments().isEmpty())
        return finish(BadArguments, QString(),
                      QStringLiteral("argumento inesperado \"%1\". Veja \"%2 %3 --help\".")
                          .arg(parser.positionalArguments().first(), kProgram, name),
                      nullptr);
    QString companyCode;
    if (parser.isSet(company)) {
        companyCode = parser.value(company).trimmed();
        // Checks the form of the code without a database; whether such a company exists is asked
        // by the Session once the catalogue is open.
        if (!CompanyCodeKnown(companyCode))
            return finish(BadArguments, QString(),
                          QStringLiteral("--empresa deve ser o código numérico de uma empresa (recebido \"%1\").")
                              .arg(parser.value(company)),
                          nullptr);
    }

    // Opens nothing yet. It stands outside the try, so it outlives the handlers: the catalogue is
    // closed after the ending was reported.
    Session session(companyCode);
    try {
        const Report report = command->run(session, parser);
        // A stopped job kept what it did (and its journal), but it is not done.
        return finish(report.stopped ? Failed : Done, report.summary, QString(), &report);
    } catch (const Usage &u) {
        // Can also come from a job that already opened the catalogue, as with a company that is
        // not registered; it is still a wrong argument and gives exit code 2.
        return finish(BadArguments, QString(), u.message, nullptr);
    } catch (const Failure &f) {
        return finish(Failed, QString(), f.message, nullptr, f.logged);
    } catch (...) {
        // Whatever a job did not turn into a Failure itself ends here, described in the same words
        // as runErp and runExport use, and counts as a failed job.
        return finish(Failed, QString(), UiAction::describe(std::current_exception()), nullptr);
    }
}
}
