// produtosverko-batch run as a process, as cron runs it: on a fixture catalogue and a real integration-server,
// with the INI of the program folder. Exit codes, summaries, JSON, dry runs that write nothing, undo.
#include "catalog/journal.h"
#include "catalog/udm.h"
#include "catalog/exportprodutos.h"
#include "catalog/sheetreader.h"
#include "testserver.h"
#include "testsupport.h"
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QSqlQuery>
#include <QRegularExpression>
#include <QTest>
#include <csignal>
#include <functional>
#include <signal.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/statvfs.h>
#include <unistd.h>

namespace {
// Waits until the tool catches SIGTERM, so a test does not race the start of the program, then until
// `ready` says the step to interrupt has begun, and sends the signal.
void stopWhen(QProcess &p, const std::function<bool()> &ready = {})
{
    // A failed check in here returns from this helper alone: the test is marked as failed, no
    // signal is sent, and the caller goes on to wait for the process.
    QVERIFY(p.waitForStarted());
    QFile status(QStringLiteral("/proc/%1/status").arg(p.processId()));
    // The file is opened anew on each try to get a fresh reading; one that cannot be opened counts
    // as not ready yet.
    QTRY_VERIFY_WITH_TIMEOUT(status.open(QIODevice::ReadOnly) && [&] {
        const QByteArray text = status.readAll();
        status.close();
        const int at = text.indexOf("SigCgt:");
        // The mask of caught signals is 16 hex digits after the 7 characters of "SigCgt:" and a
        // tab. Signal n is bit n - 1, so SIGTERM, 15, is bit 14, or 0x4000. Without the handler in
        // place the signal would kill the tool outright, with no summary to check.
        return at >= 0 && (text.mid(at + 7, 20).trimmed().left(16).toULongLong(nullptr, 16) & (1ull << (SIGTERM - 1)));
    }(), 20000);
    // Called again and again for up to 60 seconds, so it must be cheap and free of side effects.
    if (ready)
        QTRY_VERIFY_WITH_TIMEOUT(ready(), 60000);
    ::kill(pid_t(p.processId()), SIGTERM);
}

// True once the process has used `ms` of processor time: well into its work, past the start.
bool busyFor(QProcess &p, int ms)
{
    // A process that is gone or cannot be read counts as not busy, which leaves the caller polling
    // until its own time limit.
    QFile stat(QStringLiteral("/proc/%1/stat").arg(p.processId()));
    if (!stat.open(QIODevice::ReadOnly))
        return false;
    const QByteArray text = stat.readAll();
    // After the command's name in parentheses: fields 14 and 15 are the user and system times, in ticks.
    const QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
    // Index 12 is read below, so at least 13 fields must be there.
    if (fields.size() < 13)
        return false;
    // The text is cut after the last parenthesis, since the command's name may hold one itself.
    // The list therefore starts at field 3, and field n is at index n - 3: 14 and 15 are at 11 and
    // 12.
    const qint64 ticks = fields[11].toLongLong() + fields[12].toLongLong();
    // Multiplied before dividing, so that whole numbers do not lose the fraction: at 100 ticks a
    // second, 7 ticks are 7000 / 100 = 70 ms.
    return ticks * 1000 / sysconf(_SC_CLK_TCK) >= ms;
}

// Processor time of the child processes reaped so far (QProcess reaps each when it ends).
double childrenCpuMs()
{
    // The total grows over the life of the test program and leaves out a child that still runs, so
    // the cost of one run is the difference between two calls around it.
    rusage u{};
    getrusage(RUSAGE_CHILDREN, &u);
    return (u.ru_utime.tv_sec + u.ru_stime.tv_sec) * 1000.0 + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1000.0;
}

// What one run of the tool left behind: its exit code and both output streams, read once it has
// ended.
struct Run
{
    // Stays -1 unless the process exited by itself, so a crash matches none of the codes 0, 1 and
    // 2 the tests expect.
    int code = -1;
    QString out, err;
    // Output that is not a JSON object gives an empty one, whose values read as 0, false or empty
    // text.
    QJsonObject json() const { return QJsonDocument::fromJson(out.toUtf8()).object(); }
};

// A program folder (INI naming a fresh demo catalogue and the server) with the tool copied beside it.
class BatchWorld
{
public:
    explicit BatchWorld(bool withServer = false)
    {
        // The server comes first because its INI lines, with the address to call, go into the
        // environment built next.
        if (withServer) {
            TestServer::Options o;
            server = std::make_unique<TestServer>(o);
        }
        env = std::make_unique<TestEnvironment>(true, QStringList{QStringLiteral("codempresa=1")},
                                                server ? server->iniLines() : QStringList{});
        // The tool runs from the environment's folder, where the INI is, and not from the build
        // folder.
        tool = env->folder() + QStringLiteral("/produtosverko-batch");
        QFile::copy(QStringLiteral(VERKO_BINARY_DIR "/produtosverko-batch"), tool);
    }
    // Runs the tool to its end and returns what it left. The callback gets the process right after
    // start() and before the wait; it may not be running yet at that point, which is why stopWhen
    // waits for the start itself.
    Run run(const QStringList &args, const std::function<void(QProcess &)> &meanwhile = {})
    {
        // One process per database file in embedded mode: the tool's turn.
        env->dm()->FDTalvero.close();
        QProcess p;
        QProcessEnvironment e = QProcessEnvironment::systemEnvironment();
        // The token goes to the tool through its environment; a world without a server has none to
        // pass.
        if (server)
            e.insert(QStringLiteral("VERKO_SERVER_TOKEN"), server->token());
        p.setProcessEnvironment(e);
        p.start(tool, args);
        if (meanwhile)
            meanwhile(p);
        // Without an end there is no outcome to return, so after 300 seconds the whole test
        // program is aborted.
        if (!p.waitForFinished(300000))
            qFatal("the batch tool did not finish");
        Run r;
        // exitCode() has a meaning only after a normal exit.
        r.code = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
        r.out = QString::fromUtf8(p.readAllStandardOutput());
        r.err = QString::fromUtf8(p.readAllStandardError());
        return r;
    }
    // Reads one value straight from the catalogue, past the tool: the first column of the first
    // row. A query that fails or finds no row gives an invalid QVariant, which converts to 0 or to
    // empty text.
    QVariant value(const QString &sql)
    {
        QSqlQuery q(env->dm()->FDTalvero.database());
        // Has the driver return exact numerics as doubles, the form in which the tests compare
        // prices.
        q.setNumericalPrecisionPolicy(QSql::LowPrecisionDouble);
        if (!q.exec(sql) || !q.next())
            return QVariant();
        return q.value(0);
    }
    QString folder() const { return env->folder(); }

    // Null unless asked for. Declared before env and therefore destroyed after it, so the server
    // outlives the environment whose INI names it.
    std::unique_ptr<TestServer> server;
    std::unique_ptr<TestEnvironment> env;
    QString tool;
};
}

// Each test function builds its own BatchWorld, so every data row starts with a fresh catalogue
// and an empty folder of its own, and no test needs another to have run. The exit codes it holds
// the tool to are 0 for done, 1 for a job that failed or was interrupted, and 2 for arguments or a
// company it refuses.
class TestBatch : public QObject
{
    Q_OBJECT
private slots:
    // The texts are matched as parts of the output, so a row gives as much of the message as
    // matters to it.
    void badArguments_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<int>("code");
        QTest::addColumn<QString>("says");
        QTest::newRow("nothing") << QStringList{} << 2 << "Subcomandos";
        QTest::newRow("unknown") << QStringList{"limpar"} << 2 << "subcomando desconhecido";
        QTest::newRow("help") << QStringList{"--help"} << 0 << "planilha";
        QTest::newRow("subcommand help") << QStringList{"planilha", "--help"} << 0 << "--dry-run";
        QTest::newRow("upgrade help") << QStringList{"atualizar-banco", "--help"} << 0 << "uma transação por etapa";
        QTest::newRow("upgrade with an argument") << QStringList{"atualizar-banco", "4"} << 2 << "argumento inesperado \"4\"";
        // The whole sentence is expected, including the hint that names the help of the subcommand
        // in use.
        QTest::newRow("unknown option") << QStringList{"exportar", "x.xlsx", "--cor", "azul"} << 2
                                        << "opção desconhecida \"--cor\". Veja \"produtosverko-batch exportar --help\"";
        // Two wrong options are reported together, in the plural. The one typed with a single dash
        // comes back with two.
        QTest::newRow("unknown options") << QStringList{"historico", "--cor", "-tamanho"} << 2
                                         << "opções desconhecidas \"--cor\" e \"--tamanho\"";
        QTest::newRow("option without its value") << QStringList{"exportar", "x.xlsx", "--grupo"} << 2
                                                  << "--grupo precisa de um valor";
        QTest::newRow("flag given a value") << QStringList{"historico", "--json=sim"} << 2 << "--json não recebe valor";
        QTest::newRow("sheet without file") << QStringList{"planilha", "--linha-inicial", "1"} << 2 << "arquivo de planilha";
        // The other arguments are complete and valid, so the row number is the one thing left to
        // complain about.
        QTest::newRow("sheet row not a number") << QStringList{"planilha", "p.xlsx", "--linha-inicial", "um", "--linha-final", "3",
                                                               "--por", "referencia", "--coluna-id", "A", "--venda", "B"}
                                                << 2 << "--linha-inicial";
        QTest::newRow("sheet without field") << QStringList{"planilha", "p.xlsx", "--linha-inicial", "1", "--linha-final", "3",
                                                            "--por", "referencia", "--coluna-id", "A"}
                                             << 2 << "ao menos um campo";
        // Columns count from 1, so 0 is no column.
        QTest::newRow("sheet bad column") << QStringList{"planilha", "p.xlsx", "--linha-inicial", "1", "--linha-final", "3",
                                                         "--por", "codigo", "--coluna-id", "A", "--venda", "0"}
                                          << 2 << "--venda";
        QTest::newRow("id column past the last") << QStringList{"planilha", "p.xlsx", "--linha-inicial", "1", "--linha-final", "3",
                                                                "--por", "codigo", "--coluna-id", "16385", "--venda", "B"}
                                                << 2 << "--coluna-id: \"16385\" não é uma coluna: as colunas vão de 1 (A) a 16384 (XFD)";
        // XFE is the same column as 16385 above, written in letters: 24 * 676 + 6 * 26 + 5 =
        // 16385, one past XFD.
        QTest::newRow("field column past the last") << QStringList{"planilha", "p.xlsx", "--linha-inicial", "1", "--linha-final", "3",
                                                                   "--por", "codigo", "--coluna-id", "A", "--venda", "XFE"}
                                                    << 2 << "--venda: \"XFE\" não é uma coluna";
        QTest::newRow("export type") << QStringList{"exportar", "lista.txt"} << 2 << ".xlsx ou .csv";
        // Text that merely begins with a number is no group code: it is refused whole, not cut
        // down to 1.
        QTest::newRow("export filter injected") << QStringList{"exportar", "l.csv", "--grupo", "1 OR 1=1"} << 2 << "--grupo";
        QTest::newRow("company") << QStringList{"historico", "--empresa", "um"} << 2 << "--empresa";
        QTest::newRow("undo without job") << QStringList{"desfazer"} << 2 << "número da tarefa";
        QTest::newRow("stray argument") << QStringList{"historico", "tudo"} << 2 << "inesperado";
    }
    void badArguments()
    {
        QFETCH(QStringList, args);
        QFETCH(int, code);
        QFETCH(QString, says);
        BatchWorld w;
        const Run r = w.run(args);
        QCOMPARE(r.code, code);
        // Both streams are joined, since help and errors need not go to the same one.
        QVERIFY2((r.out + r.err).contains(says), qPrintable(r.out + r.err));
        // The tool run with no arguments or with an unknown subcommand is left out here; its
        // answer is not held to one line.
        if (code == 2 && !args.isEmpty() && args.first() != QLatin1String("limpar"))
            QCOMPARE(r.out.count(QLatin1Char('\n')), 1); // the one-line summary
        // The parser's own English texts never reach the user.
        if (code == 2)
            QVERIFY2(!(r.out + r.err).contains(QRegularExpression(QStringLiteral("Unknown|Missing|Unexpected|\\.\\."))),
                     qPrintable(r.out + r.err));
    }

    // A company the catalogue does not have is refused before anything is read, written or journaled,
    // whatever the subcommand; "%F" stands for the test's folder.
    void unknownCompanyIsRefused_data()
    {
        QTest::addColumn<QStringList>("args");
        // Valid apart from the company that the test adds, so nothing else can be the reason for
        // the refusal. The list is shared by the real run and the dry run.
        const QStringList sheet{"planilha", "%F/precos.csv", "--linha-inicial", "1", "--linha-final", "2", "--por",
                                "referencia", "--coluna-id", "A", "--venda", "B", "--localidade", "pt_BR"};
        QTest::newRow("export xlsx") << QStringList{"exportar", "%F/lista.xlsx"};
        QTest::newRow("export csv") << QStringList{"exportar", "%F/lista.csv"};
        QTest::newRow("sheet") << sheet;
        QTest::newRow("sheet dry run") << sheet + QStringList{"--dry-run"};
        QTest::newRow("history") << QStringList{"historico"};
        // The fresh journal has no job 1 either, yet the error must name the company: that check
        // comes first.
        QTest::newRow("undo") << QStringList{"desfazer", "1"};
        // This world has no server, so the ERP subcommands must refuse the company before they
        // need one.
        QTest::newRow("erp copy") << QStringList{"copiar-proteus"};
        QTest::newRow("erp lots") << QStringList{"importar-lotes"};
        QTest::newRow("erp prices") << QStringList{"atualizar-precos"};
        QTest::newRow("erp blocked") << QStringList{"inativar"};
    }
    void unknownCompanyIsRefused()
    {
        QFETCH(QStringList, args);
        BatchWorld w;
        // Written for every row, though just the sheet subcommand reads it. Both references exist
        // in the demo catalogue, so a run that went ahead would have prices to change.
        QFile csv(w.folder() + "/precos.csv");
        QVERIFY(csv.open(QIODevice::WriteOnly));
        csv.write("MD00001;10\nMD00002;20\n");
        csv.close();
        // Puts the real folder into the arguments; it is not known when the data rows are built.
        args.replaceInStrings("%F", w.folder());
        const Run r = w.run(args + QStringList{"--empresa", "123456", "--json"});
        QCOMPARE(r.code, 2);
        QCOMPARE(r.json().value("ok").toBool(), false);
        const QString error = r.json().value("erro").toString();
        QVERIFY2(error.startsWith("Empresa desconhecida: ") && error.contains("123456"), qPrintable(r.out + r.err));
        // The same sentence goes to both streams: inside the JSON on standard output, and as text
        // on standard error.
        QVERIFY2(r.err.contains(error), qPrintable(r.err));
        // HISTORICO is the journal's table; no row in it means that no job was begun.
        QCOMPARE(w.value("SELECT COUNT(*) FROM HISTORICO").toInt(), 0);
        QVERIFY(!QFile::exists(w.folder() + "/lista.xlsx"));
        QVERIFY(!QFile::exists(w.folder() + "/lista.csv"));
        // The company the catalogue has is taken.
        if (args.first() == QLatin1String("exportar")) {
            // The same export with company 1 goes through, which shows that the company alone
            // stopped it.
            const Run known = w.run({"exportar", args[1], "--empresa", "1"});
            QCOMPARE(known.code, 0);
            QVERIFY(QFile::exists(args[1]));
        }
    }

    void exportOfASearch()
    {
        BatchWorld w;
        // Counted directly in the table with the conditions the options should stand for, so the
        // expected number does not come from the search under test.
        const int listed = w.value("SELECT COUNT(*) FROM PRODUTOS WHERE CODEMPRESA=1 AND STATUS='A' AND "
                                   "(LIXEIRA IS NULL OR LIXEIRA='N') AND CODGRUPO=8").toInt();
        QVERIFY(listed > 0);
        const QString xlsx = w.folder() + "/lista.xlsx";
        Run r = w.run({"exportar", xlsx, "--grupo", "8", "--status", "ativos", "--localidade", "pt_BR"});
        QCOMPARE(r.code, 0);
        QCOMPARE(r.out, QStringLiteral("exportar: %1 produto(s) exportado(s) para %2\n").arg(listed).arg(xlsx));
        QVERIFY2(!r.err.contains('\r'), "no progress bar when stderr is not a terminal");
        // One row more than the products, for the headers.
        QCOMPARE(ReadFirstSheet(xlsx).rowCount(), listed + 1);

        const QString csv = w.folder() + "/lista.csv";
        // No status is given this time, and the number expected is still that of the active
        // products.
        r = w.run({"exportar", csv, "--grupo", "8", "--json", "--localidade", "pt_BR"});
        QCOMPARE(r.code, 0);
        QCOMPARE(r.json().value("produtos").toInt(), listed);
        QCOMPARE(r.json().value("ok").toBool(), true);
        const SheetData sheet = ReadFirstSheet(csv);
        QCOMPARE(sheet.rowCount(), listed + 1);
        // Cells count from 1: row 1 holds the headers and row 2 the first product.
        QCOMPARE(sheet.cellText(1, 1), QStringLiteral("CODPRODUTO"));
        // The same cells as the workbook: a price in Brazilian form, as text.
        const SheetData book = ReadFirstSheet(xlsx);
        QCOMPARE(sheet.cellText(2, 7), book.cellText(2, 7));
        QVERIFY2(sheet.cellText(2, 7).contains(','), qPrintable(sheet.cellText(2, 7)));
    }

    // An export that cannot be finished (a full disk, a folder given as the file) leaves the file it was
    // to replace as it was, and says which file and why, in Portuguese.
    void exportFailureKeepsTheOldFile_data()
    {
        QTest::addColumn<QString>("file");
        // "full" puts the target on a small disk with hardly any room left; "folder" makes a
        // directory with the target's name.
        QTest::addColumn<QString>("how");
        QTest::addColumn<QString>("cause");
        QTest::newRow("csv, disk full") << "keep.csv" << "full" << "o disco está cheio";
        QTest::newRow("xlsx, disk full") << "keep.xlsx" << "full" << "o disco está cheio";
        QTest::newRow("xlsx, a folder") << "pasta.xlsx" << "folder" << "é uma pasta";
        QTest::newRow("csv, a folder") << "pasta.csv" << "folder" << "é uma pasta";
    }
    void exportFailureKeepsTheOldFile()
    {
        QFETCH(QString, file);
        QFETCH(QString, how);
        QFETCH(QString, cause);
        BatchWorld w;
        const QString out = w.folder() + "/saida";
        QVERIFY(QDir().mkdir(out));
        // A small disk of its own, nearly full: the old file fits, the new one does not.
        struct Unmount
        {
            // Empty while nothing is mounted, which turns the destructor into a no-op.
            QByteArray at;
            // Runs however the test function is left, a failed check included. The object is
            // declared after w and so destroyed before it: the disk is gone when the folder around
            // it is removed. MNT_DETACH lets the unmount succeed even if a file there is still
            // open.
            ~Unmount()
            {
                if (!at.isEmpty())
                    umount2(at.constData(), MNT_DETACH);
            }
        } unmount;
        if (how == QLatin1String("full")) {
            // Without root no mount is tried, and a mount that is refused, as in a restricted
            // container, also skips the row instead of failing it.
            if (geteuid() != 0 || mount("tmpfs", QFile::encodeName(out).constData(), "tmpfs", 0, "size=512k") != 0)
                QSKIP("a small disk of its own needs root here (the window's export test fills one with a size limit)");
            // Set once the mount has succeeded, so the skip above leaves nothing to undo.
            unmount.at = QFile::encodeName(out);
        }
        const QString target = out + "/" + file;
        // 47 bytes repeated 400 times make 18,800 bytes, which fit the 512 KB disk while it is
        // still empty.
        const QByteArray old = QByteArray("CODPRODUTO;DESCRICAO\r\n1;the list of last week\r\n").repeated(400);
        if (how == QLatin1String("folder")) {
            QVERIFY(QDir().mkdir(target));
        } else {
            QFile f(target);
            QVERIFY(f.open(QIODevice::WriteOnly));
            QCOMPARE(f.write(old), old.size());
            f.close();
            struct statvfs fs {};
            // Asked after the old file is written, so the free space already leaves that file out.
            QCOMPARE(statvfs(unmount.at.constData(), &fs), 0);
            QFile filler(out + "/filler");
            QVERIFY(filler.open(QIODevice::WriteOnly));
            // Fills the free space but for 8192 bytes: with 100 free blocks of 4096 bytes, 409,600
            // - 8192 = 401,408 bytes are written.
            QVERIFY(filler.write(QByteArray(qint64(fs.f_bavail) * qint64(fs.f_frsize) - 8192, 'x')) > 0);
            // QFile buffers what it writes; the space is taken once the bytes have reached the
            // disk.
            QVERIFY(filler.flush());
        }
        // Hidden files are listed too, because an export is filled in a hidden file beside its
        // target, and one left behind must show up as a difference.
        const QStringList before = QDir(out).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
        const Run r = w.run({"exportar", target, "--json"});
        QCOMPARE(r.code, 1);
        const QString error = r.json().value("erro").toString();
        QVERIFY2(error.startsWith(QStringLiteral("Não foi possível gravar \"%1\": ").arg(target)), qPrintable(r.out + r.err));
        QVERIFY2(error.contains(cause), qPrintable(error));
        // Matches "Error" and "error" alike but not the Portuguese "erro", so it catches English
        // system texts.
        QVERIFY2(!r.err.contains(QLatin1String("rror")), qPrintable(r.err));
        QCOMPARE(QDir(out).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), before);
        if (how == QLatin1String("full")) {
            QFile f(target);
            QVERIFY(f.open(QIODevice::ReadOnly));
            // Byte for byte the old list: the failed export neither cut nor replaced it.
            QCOMPARE(f.readAll(), old);
        }
    }

    // SIGTERM (systemctl stop, a timer's timeout) or Ctrl+C ends a job at a row boundary: what it wrote
    // stays, usable, and the tool says how far it got and exits 1, not done.
    void signalStopsTheJobAtARowBoundary()
    {
        BatchWorld w;
        // Makes the export long enough to be caught in the middle. The demo catalogue has products
        // of its own, which is why more than 20000 are expected below.
        TestDb::addGeneratedProducts(w.env->dm()->FDTalvero.database(), 20000);
        const QString xlsx = w.folder() + "/lista.xlsx";
        const Run r = w.run({"exportar", xlsx}, [&](QProcess &p) {
            // Mid-export: the workbook being filled is the hidden file beside the target.
            stopWhen(p, [&] {
                return !QDir(w.folder()).entryList({QStringLiteral(".lista.xlsx.*")}, QDir::Files | QDir::Hidden).isEmpty();
            });
        });
        QCOMPARE(r.code, 1);
        // The numbers carry a point between the thousands, as in "12.500", which is taken out
        // before they are converted: 12500.
        const QRegularExpression said(QStringLiteral("^exportar: Interrompido pelo usuário: ([0-9.]+) de ([0-9.]+) produtos "
                                                     "exportados para (.*)\n$"));
        const QRegularExpressionMatch m = said.match(r.out);
        QVERIFY2(m.hasMatch(), qPrintable(r.out + r.err));
        const int written = m.captured(1).remove(QLatin1Char('.')).toInt();
        const int listed = m.captured(2).remove(QLatin1Char('.')).toInt();
        QVERIFY(listed > 20000);
        // Fewer than listed proves that the signal arrived before the last row.
        QVERIFY(written < listed);
        QCOMPARE(m.captured(3), xlsx);
        // The file under the final name opens as a workbook and holds the headers plus exactly the
        // rows the message claims.
        QCOMPARE(ReadFirstSheet(xlsx).rowCount(), written + 1);
    }

    // The steps that cannot stop between rows end at once on SIGTERM, having changed nothing: opening the
    // catalogue and reading the spreadsheet before a run, and an undo in its one transaction (rolled back).
    void signalBeforeARunOrDuringAnUndoChangesNothing()
    {
        BatchWorld w;
        TestDb::addGeneratedProducts(w.env->dm()->FDTalvero.database(), 20000);
        const QString file = w.folder() + "/precos.csv";
        {
            QFile f(file);
            QVERIFY(f.open(QIODevice::WriteOnly));
            QByteArray text;
            // A million rows over 20,000 references repeat each one 50 times. The run uses the
            // first 20,000, one for each generated product; the rest make the file slow to read,
            // so that the signal finds the tool before its first change.
            for (int i = 0; i < 1000000; ++i)
                text += "GR" + QByteArray::number(i % 20000) + ";123456\n";
            f.write(text);
        }
        const QStringList sheet{"planilha", file, "--linha-inicial", "1", "--linha-final", "20000", "--por", "referencia",
                                "--coluna-id", "A", "--venda", "B"};
        // No further condition is given, so the signal goes out as soon as the tool catches it,
        // while it is still opening or reading.
        Run r = w.run(sheet, [](QProcess &p) { stopWhen(p); });
        QCOMPARE(r.code, 1);
        QCOMPARE(r.out, QStringLiteral("planilha: falhou: Interrompido pelo usuário; nada foi alterado.\n"));
        QCOMPARE(w.value("SELECT COUNT(*) FROM HISTORICO").toInt(), 0);
        QCOMPARE(w.value("SELECT COUNT(*) FROM PRODUTOS WHERE PRECOVENDA = 123456").toInt(), 0);

        // The same command left to finish; it supplies the job that is undone below.
        r = w.run(sheet + QStringList{"--json"});
        QCOMPARE(r.code, 0);
        const qint64 job = r.json().value("tarefa").toInteger();
        QCOMPARE(r.json().value("alterados").toInt(), 20000);
        QCOMPARE(w.value("SELECT COUNT(*) FROM PRODUTOS WHERE PRECOVENDA = 123456").toInt(), 20000);
        // Mid-undo: well past the start, whatever the machine's speed. Starting the tool and reading the journal
        // (what "historico" does) costs a small part of the whole undo (about 1/25 here); four times that is
        // inside the undo and far from its end.
        const double before = childrenCpuMs();
        // A run that starts the tool and reads the journal without changing anything, to measure
        // that share of the cost on this machine.
        QCOMPARE(w.run({"historico"}).code, 0);
        const int startCost = int(childrenCpuMs() - before);
        // A start that costs 30 ms puts the signal at 120 ms of processor time. For a start of 5
        // ms the 40 ms floor applies, since times counted in clock ticks are too coarse for less.
        // At 1/25 of the undo for the start, four times that is about a sixth of the way.
        r = w.run({"desfazer", QString::number(job), "--json"},
                  [&](QProcess &p) { stopWhen(p, [&] { return busyFor(p, qMax(4 * startCost, 40)); }); });
        QCOMPARE(r.code, 1);
        QCOMPARE(r.json().value("interrompido").toBool(), true);
        QCOMPARE(r.json().value("erro").toString(), QStringLiteral("Interrompido pelo usuário; nada foi alterado."));
        // The rollback leaves the new price in all 20,000 products, with no mixture of old and
        // new.
        QCOMPARE(w.value("SELECT COUNT(*) FROM PRODUTOS WHERE PRECOVENDA = 123456").toInt(), 20000);
        // Just the sheet's own job: the interrupted undo left no entry.
        QCOMPARE(w.value("SELECT COUNT(*) FROM HISTORICO").toInt(), 1);
        // The undo can then run whole.
        r = w.run({"desfazer", QString::number(job)});
        QCOMPARE(r.code, 0);
        QCOMPARE(w.value("SELECT COUNT(*) FROM PRODUTOS WHERE PRECOVENDA = 123456").toInt(), 0);
    }

    void sheetDryRunWritesNothingThenRunsAndUndoes()
    {
        BatchWorld w;
        const QString file = w.folder() + "/precos.xlsx";
        // The headers take row 1, so the range 2 to 4 covers the three data rows. The last
        // reference is in no product.
        WriteTableXlsx(file, "Plan1", {"REF", "PRECO"},
                       {{"MD00001", "111,5"}, {"MD00002", "222"}, {"NAOEXISTE", "1"}});
        // Remembered for two comparisons: after the dry run it must be unchanged, and after the
        // undo it must be back.
        const double p1 = w.value("SELECT PRECOVENDA FROM PRODUTOS WHERE CODPRODUTO=1").toDouble();
        const QStringList args{"planilha", file, "--linha-inicial", "2", "--linha-final", "4", "--por", "referencia",
                               "--coluna-id", "A", "--venda", "B", "--localidade", "pt_BR"};
        Run r = w.run(args + QStringList{"--dry-run"});
        QCOMPARE(r.code, 0);
        const QStringList lines = r.out.split('\n', Qt::SkipEmptyParts);
        QCOMPARE(lines.first(), QStringLiteral("planilha: simulação, nada gravado: 2 produto(s) seriam alterados com 2 "
                                               "alteração(ões); 1 linha(s) sem produto encontrado"));
        QCOMPARE(lines.size(), 1 + 1 + 3); // summary, headers, three rows
        // A line holds the sheet row, the product code, the reference and the field, and ends with
        // the new value as the sheet writes it. Index 2 is sheet row 2, after the summary and the
        // headers.
        QVERIFY2(lines[2].startsWith("2\t1\tMD00001\tPreço Venda\t") && lines[2].endsWith("\t111,5"), qPrintable(lines[2]));
        QVERIFY2(lines[4].contains("Produto não encontrado"), qPrintable(lines[4]));
        QCOMPARE(w.value("SELECT PRECOVENDA FROM PRODUTOS WHERE CODPRODUTO=1").toDouble(), p1);
        QCOMPARE(w.value("SELECT COUNT(*) FROM HISTORICO").toInt(), 0);

        // The same arguments without --dry-run, so both runs work on the same three rows.
        r = w.run(args + QStringList{"--json"});
        QCOMPARE(r.code, 0);
        const QJsonObject done = r.json();
        QCOMPARE(done.value("alterados").toInt(), 2);
        const qint64 job = done.value("tarefa").toInteger();
        QVERIFY(job > 0);
        // Narrowed to float, where QCOMPARE accepts a difference of about one part in 100,000, so
        // rounding in the stored price does not count.
        QCOMPARE(float(w.value("SELECT PRECOVENDA FROM PRODUTOS WHERE CODPRODUTO=1").toDouble()), 111.5f);
        // The journal records where a job was started from.
        QCOMPARE(w.value(QStringLiteral("SELECT ORIGEM FROM HISTORICO WHERE CODHISTORICO=%1").arg(job)).toString(), "batch");

        r = w.run({"historico", "--json"});
        QCOMPARE(r.code, 0);
        const QJsonArray jobs = r.json().value("tarefas").toArray();
        QCOMPARE(jobs.size(), 1);
        QCOMPARE(jobs[0].toObject().value("tipo").toString(), Journal::SheetUpdate);
        // The row whose product was not found is no change and is not counted.
        QCOMPARE(jobs[0].toObject().value("alteracoes").toInt(), 2);
        // Who ran it, with the database login, as "Histórico" shows it.
        const QString login = w.value("SELECT TRIM(CURRENT_USER) FROM RDB$DATABASE").toString();
        QVERIFY(!login.isEmpty());
        QCOMPARE(jobs[0].toObject().value("login").toString(), login);
        r = w.run({"historico"});
        QCOMPARE(r.code, 0);
        QVERIFY2(r.out.contains(QStringLiteral(" (login %1)\tbatch\t").arg(login)), qPrintable(r.out));
        r = w.run({"historico", "--tarefa", QString::number(job)});
        QCOMPARE(r.code, 0);
        // The journal shows the value with a decimal point, though the sheet and the dry run write
        // it with a comma.
        QVERIFY2(r.out.contains("PRECOVENDA\t") && r.out.contains("\t111.5"), qPrintable(r.out));

        r = w.run({"desfazer", QString::number(job)});
        QCOMPARE(r.code, 0);
        QVERIFY2(r.out.startsWith(QStringLiteral("desfazer: tarefa %1 desfeita: 2 alteração(ões) revertida(s), 0 mantida(s)").arg(job)),
                 qPrintable(r.out));
        QCOMPARE(float(w.value("SELECT PRECOVENDA FROM PRODUTOS WHERE CODPRODUTO=1").toDouble()), float(p1));
        // A job can be undone once. The second attempt exits with 1 and not 2, as the arguments
        // are well formed and it is the job's state that forbids it.
        r = w.run({"desfazer", QString::number(job)});
        QCOMPARE(r.code, 1);
        QVERIFY2(r.err.contains("já foi desfeita"), qPrintable(r.err));
    }

    // Rows past the sheet's last row are not rows: a range to the end of the sheet reads the rows the sheet
    // has, however far it is said to go.
    void sheetRowsEndWhereTheSheetEnds_data()
    {
        QTest::addColumn<QString>("lastRow");
        QTest::newRow("far past the end") << "100000";
        // The top of a signed 32-bit integer: adding 1 to it, as when counting rows, would
        // overflow.
        QTest::newRow("the largest number") << "2147483647";
    }
    void sheetRowsEndWhereTheSheetEnds()
    {
        QFETCH(QString, lastRow);
        BatchWorld w;
        const QString file = w.folder() + "/ok.xlsx";
        WriteTableXlsx(file, "Plan1", {"REF", "PRECO"}, {{"MD00001", "111,5"}, {"MD00002", "222"}, {"NAOEXISTE", "1"}});
        const QStringList args{"planilha", file, "--linha-inicial", "2", "--linha-final", lastRow, "--por", "referencia",
                               "--coluna-id", "A", "--venda", "B", "--localidade", "pt_BR"};
        Run r = w.run(args + QStringList{"--dry-run"});
        QCOMPARE(r.code, 0);
        // The sheet ends at row 4, so for a last row of 100000 the 99,996 rows beyond it are not
        // reported as products not found; the one counted is NAOEXISTE.
        QCOMPARE(r.out.split('\n', Qt::SkipEmptyParts).first(),
                 QStringLiteral("planilha: simulação, nada gravado: 2 produto(s) seriam alterados com 2 alteração(ões); "
                                "1 linha(s) sem produto encontrado"));
        // The real run must apply the same end as the dry run.
        r = w.run(args + QStringList{"--json"});
        QCOMPARE(r.code, 0);
        QCOMPARE(r.json().value("alterados").toInt(), 2);
        QCOMPARE(r.json().value("naoEncontrados").toInt(), 1);
        QCOMPARE(float(w.value("SELECT PRECOVENDA FROM PRODUTOS WHERE CODPRODUTO=1").toDouble()), 111.5f);
    }

    void sheetErrorFailsTheJob()
    {
        BatchWorld w;
        const QString file = w.folder() + "/ruim.csv";
        QFile f(file);
        QVERIFY(f.open(QIODevice::WriteOnly));
        // The second line holds a word where a price belongs, after a first line that is good.
        f.write("MD00001;10\nMD00002;dez\n");
        f.close();
        // Columns may be given as numbers: 1 and 2 here stand for the A and B of the other tests.
        const Run r = w.run({"planilha", file, "--linha-inicial", "1", "--linha-final", "2", "--por", "referencia",
                             "--coluna-id", "1", "--venda", "2", "--localidade", "pt_BR"});
        QCOMPARE(r.code, 1);
        // The summary names the row as the sheet counts it, from 1.
        QVERIFY2(r.out.startsWith("planilha: falhou: Linha 2:"), qPrintable(r.out));
        QVERIFY2(r.err.contains("dez"), qPrintable(r.err));
        // A file that does not exist is a failed job, code 1, because the command line itself is
        // in order.
        const Run missing = w.run({"planilha", w.folder() + "/nada.xlsx", "--linha-inicial", "1", "--linha-final", "2",
                                   "--por", "referencia", "--coluna-id", "1", "--venda", "2"});
        QCOMPARE(missing.code, 1);
    }

    // A job that fails from a timer leaves its line in the user's fault log, as the windows' errors do.
    // Each failure is one line of the user's log: a bad cell of a run, and a catalogue that cannot be opened
    // (which the data module reports as it starts).
    void failuresLandInTheUsersLog_data()
    {
        QTest::addColumn<bool>("missingCatalogue");
        QTest::addColumn<QString>("expected");
        QTest::newRow("bad cell") << false << "planilha: Linha 2: .*dez";
        QTest::newRow("catalogue missing") << true << "Não foi possível abrir o banco de dados do catálogo .*sumiu\\.fdb";
    }
    void failuresLandInTheUsersLog()
    {
        QFETCH(bool, missingCatalogue);
        QFETCH(QString, expected);
        // Stands in for the user's data folder, so the log starts empty and the real one is left
        // alone.
        QTemporaryDir home;
        const QByteArray was = qgetenv("XDG_DATA_HOME");
        // run() copies this process's environment for the tool, which is how the setting reaches
        // it.
        qputenv("XDG_DATA_HOME", home.path().toUtf8());
        BatchWorld w;
        const QString file = w.folder() + "/ruim.csv";
        QFile f(file);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("MD00001;10\nMD00002;dez\n");
        f.close();
        // The INI is changed after the world is built, since the environment had to create and
        // open a real catalogue first.
        if (missingCatalogue) {
            QFile ini(w.env->iniPath());
            QVERIFY(ini.open(QIODevice::ReadOnly));
            QString text = QString::fromUtf8(ini.readAll());
            ini.close();
            // The pattern stops before the line end, so the other INI lines and their endings stay
            // as they are.
            text.replace(QRegularExpression(QStringLiteral("DATABASE=[^\r\n]*")), QStringLiteral("DATABASE=") + w.folder() + "/sumiu.fdb");
            // Truncated, so that nothing of the old text remains behind a shorter new one.
            QVERIFY(ini.open(QIODevice::WriteOnly | QIODevice::Truncate));
            ini.write(text.toUtf8());
        }
        const Run r = w.run({"planilha", file, "--linha-inicial", "1", "--linha-final", "2", "--por", "referencia",
                             "--coluna-id", "1", "--venda", "2", "--localidade", "pt_BR"});
        // Put back right after the run, before the checks that follow: one that fails leaves the
        // function at once and would let later tests inherit the temporary folder.
        qputenv("XDG_DATA_HOME", was);
        QCOMPARE(r.code, 1);
        QFile log(home.path() + "/ProdutosVerko/erros.log");
        QVERIFY2(log.open(QIODevice::ReadOnly), qPrintable(log.fileName()));
        const QStringList lines = QString::fromUtf8(log.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        // Exactly one: an error logged where it arises and again where the command ends would give
        // two.
        QVERIFY2(lines.size() == 1, qPrintable(lines.join(QLatin1Char('\n'))));
        // A line opens with the time in UTC to the second, then the tool's name with its process
        // number in brackets, then the message.
        const QRegularExpression line(
            QStringLiteral("^\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\dZ produtosverko-batch\\[\\d+\\]: ") + expected);
        QVERIFY2(line.match(lines[0]).hasMatch(), qPrintable(lines[0]));
        // None of the read and write rights of group and others may be set: the log is for its
        // owner.
        QCOMPARE(log.permissions() & (QFile::ReadGroup | QFile::WriteGroup | QFile::ReadOther | QFile::WriteOther), QFile::Permissions());
    }

    void erpJobsThroughARealServer()
    {
        BatchWorld w(true);
        // Checked first, so that a server that did not start is reported with its own reason and
        // not as a failed job.
        QVERIFY2(w.server->isRunning(), qPrintable(w.server->errorString()));
        Run r = w.run({"copiar-proteus", "--json"});
        QCOMPARE(r.code, 0);
        QJsonObject o = r.json();
        QVERIFY2(o.value("resumo").toString().contains("copiado"), qPrintable(r.out));
        const qint64 copyJob = o.value("tarefa").toInteger();
        QVERIFY(copyJob > 0);
        // The job number in the summary leads to a journal entry of the matching kind.
        QCOMPARE(w.value(QStringLiteral("SELECT TIPO FROM HISTORICO WHERE CODHISTORICO=%1").arg(copyJob)).toString(),
                 Journal::ErpCopy);

        // Run without --json this time, to check the plain form: one line with the counts and the
        // job number.
        r = w.run({"atualizar-precos", "--grupo", "TODOS"});
        QCOMPARE(r.code, 0);
        QVERIFY2(r.out.startsWith("atualizar-precos: ") && r.out.contains("processados") && r.out.contains("(tarefa "),
                 qPrintable(r.out));
        QCOMPARE(r.out.count('\n'), 1);

        // The server gone: the job fails, with exit code 1 and the reason.
        w.server->stop();
        // The same command that has just worked, so the missing server is the one difference.
        r = w.run({"atualizar-precos", "--json"});
        QCOMPARE(r.code, 1);
        QCOMPARE(r.json().value("ok").toBool(), false);
        // The wording depends on how the connection fails, so it is enough that a reason is given.
        QVERIFY(!r.json().value("erro").toString().isEmpty());
    }
};

QTEST_MAIN(TestBatch)
#include "tst_batch.moc"
