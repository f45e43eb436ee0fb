// The export of the product list, read back with our own reader.
#include "catalog/produtosfields.h"
#include "catalog/udm.h"
#include "catalog/exportprodutos.h"
#include "sheets/exportinteractive.h"
#include "catalog/sheetreader.h"
#include "testsupport.h"
#include <QTemporaryDir>
#include <QtTest>
#include <cmath>
#include <csignal>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/statvfs.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const QLocale ptBR(QLocale::Portuguese, QLocale::Brazil);
const QLocale enUS(QLocale::English, QLocale::UnitedStates);

// Closes the shared dataset before giving it a new command, then runs it as a statement that
// returns no rows.
void exec(TDm *dm, const QString &sql)
{
    dm->CdsExec->close();
    dm->CdsExec->setCommandText(sql);
    dm->CdsExec->execute();
}

// Reopens the product list with a condition of the test's own. The order by code fixes the rows of
// the workbook: the header is row 1, the lowest code row 2.
void openList(TDm *dm, const QString &where)
{
    dm->CdsPesqProd->close();
    dm->CdsPesqProd->setCommandText(TDm::PesqProdSql + QStringLiteral(" WHERE ") + where + QStringLiteral(" ORDER BY P.CODPRODUTO"));
    dm->CdsPesqProd->open();
}

// Finds a column by its header text in row 1, so checks do not depend on positions. Columns count
// from 1, and -1 means there is no such header.
int columnOf(const SheetData &s, const QString &header)
{
    for (int c = 1; c <= s.columnCount(); ++c)
        if (s.cellText(1, c) == header)
            return c;
    return -1;
}

// Counts the calls of the export, so a test can check one step for each product and a single
// finish, after a failure too.
class CountingProgress : public ExportProgress
{
public:
    void start(int maximum) override { max = maximum, ++starts; }
    void step() override { ++steps; }
    void finish() override { ++finishes; }
    // The maximum starts at -1 to tell an export that never called start from one that started
    // with 0 products.
    int max = -1, starts = 0, steps = 0, finishes = 0;
};

// The expected headers in sheet order: column c is entry c - 1. kWidths below runs in parallel, so
// a column added or moved here must change there as well.
const char *kHeaders[] = {"CODPRODUTO", "CODFABRICANTE", "CODGRUPO", "DESCRICAO", "CODBARRAS", "PRECOCUSTO", "PRECOVENDA",
                          "TIPO", "STATUS", "PRECOCOMPRA", "REFERENCIA", "CODNCM", "CST", "ORIGEM", "CFOP", "CEST", "U.M.",
                          "GRUPO", "FABRICANTE", "ESPECIE", "FATORCONVERSAO", "MOEDA", "TEPADRAO", "BLOQUEADO",
                          "CONTROLALOTE", "MARKUP", "CUSTOSTANDARD", "SEGUM", "SEGTIPO", "TS", "MODELO", "SKU",
                          "PRODUCAOESTOQUE", "CODPRODMATERIAPRIMA", "CONSUMOMATPRIMA", "TIPOCALCCONSUMO", "MATERIAPRINA",
                          "FILIAL", "VLMATPRIMA", "LOCALESTOQUE"};
// The entries of a folder, to see that no temporary file is left behind.
QStringList entries(const QString &folder)
{
    // Hidden and System bring in dot files and dangling links too. QDir sorts by name unless told
    // otherwise, so the result can be compared with a list written in that order.
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
}

QByteArray contents(const QString &path)
{
    QFile f(path);
    // The marker makes a missing file differ from an empty one when contents are compared.
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("(unreadable)");
}

void writeFile(const QString &path, const QByteArray &bytes)
{
    QFile f(path);
    // A failed check returns from this helper only: the test is marked as failed, but its caller
    // goes on.
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(bytes);
}

// Runs `write` as a user who may not write in a read-only folder: ourselves, or "nobody" for root,
// whom permissions do not stop.
template<typename F>
bool asUnprivileged(F write)
{
    if (geteuid() != 0) {
        write();
        return true;
    }
    // Only the effective user changes. The real one stays root, which is what lets the destructor
    // below switch back. False means `write` was not run, and the caller has to skip.
    if (seteuid(65534) != 0)
        return false;
    // A destructor gives the rights back even if `write` throws.
    struct Back
    {
        ~Back() { (void)seteuid(0); }
    } back;
    write();
    return true;
}

// Runs `write` with files limited to `bytes`, as on a nearly full disk: writes past it fail (EFBIG).
template<typename F>
void withFileSizeLimit(rlim_t bytes, F write)
{
    rlimit old {};
    getrlimit(RLIMIT_FSIZE, &old);
    // By default SIGXFSZ kills the process. It is ignored before the limit is set, so that a write
    // that is too long returns an error the export can report.
    const auto oldSignal = std::signal(SIGXFSZ, SIG_IGN);
    rlimit limited = old;
    // Only the soft limit goes down. The hard one stays, so any user may raise the soft limit
    // again afterwards.
    limited.rlim_cur = bytes;
    setrlimit(RLIMIT_FSIZE, &limited);
    struct Back
    {
        rlimit old;
        void (*signal)(int);
        ~Back()
        {
            // Undone in reverse order: were the signal restored first, a write under the low limit
            // could still end the process.
            setrlimit(RLIMIT_FSIZE, &old);
            std::signal(SIGXFSZ, signal);
        }
    } back{old, oldSignal};
    write();
}

// Whole column widths in the order of kHeaders, for example 60 for DESCRICAO, the fourth, and 110
// for MATERIAPRINA, the 37th.
const int kWidths[] = {20, 20, 20, 60, 40, 20, 20, 13, 11, 20, 30, 40, 20, 14, 30, 25, 13, 40, 50, 40,
                       20, 40, 40, 40, 40, 20, 20, 40, 20, 40, 20, 60, 21, 20, 20, 11, 110, 50, 20, 50};

} // namespace

// Two entry points are tested. ExportProductList takes a path and throws DataError;
// ExportProductListInteractive asks the chooseSaveFile hook for the path and leaves its errors in
// env.messages. Both export whatever openList left in CdsPesqProd, and ReadFirstSheet reads the
// workbooks back.
class TestExportProdutos : public QObject
{
    Q_OBJECT
private slots:
    // QtTest calls this after each test and each data row, also when a check returned early. The
    // hooks are global and several hold lambdas that refer to locals of the test, so one left in
    // place would point at variables that are gone.
    void cleanup()
    {
        SheetExportHooks::chooseSaveFile = nullptr;
        SheetExportHooks::openWithDesktop = true;
        SheetExportHooks::lastOpened.clear();
        SheetExportHooks::desktopOpener = nullptr;
    }

    void headersWidthsAndCells_data()
    {
        QTest::addColumn<QLocale>("locale");
        QTest::addColumn<QString>("price");
        // Prices are exported as text formatted in the locale, so the same 1234.5 must read
        // differently in the two rows.
        QTest::newRow("pt_BR") << ptBR << QStringLiteral("1.234,50");
        QTest::newRow("en_US") << enUS << QStringLiteral("1,234.50");
    }
    void headersWidthsAndCells()
    {
        QFETCH(QLocale, locale);
        QFETCH(QString, price);
        TestEnvironment env(true);
        // Values picked for the three decimals: 1.23456 is 1234.56 thousandths and gives 1.235,
        // while 0.0625 is exactly 62.5 thousandths, a true tie in binary too, and gives 0.062. The
        // two NULLs must become empty cells.
        exec(env.dm(), QStringLiteral("UPDATE PRODUTOS SET PRECOVENDA=1234.5, MARKUP=1.23456, CONSUMOMATPRIMA=0.0625, "
                            "CODPRODMATERIAPRIMA=NULL, PRECOCUSTO=NULL WHERE CODPRODUTO=40"));
        // Product 41 names a raw material and product 40 none, so rows 3 and 2 show the raw
        // material columns filled and empty.
        exec(env.dm(), QStringLiteral("UPDATE PRODUTOS SET CODPRODMATERIAPRIMA=15 WHERE CODPRODUTO=41"));
        openList(env.dm(), QStringLiteral("P.CODPRODUTO IN (40, 41, 42)"));
        QCOMPARE(env.dm()->CdsPesqProd->recordCount(), 3);

        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("lista.xlsx"));
        CountingProgress progress;
        ExportProductList(*env.dm()->CdsPesqProd, path, &progress, locale);
        QCOMPARE(progress.max, 3);
        QCOMPARE(progress.steps, 3);
        QCOMPARE(progress.finishes, 1);
        QVERIFY(env.dm()->CdsPesqProd->eof()); // past its last row

        const SheetData s = ReadFirstSheet(path);
        QCOMPARE(s.columnCount(), 40);
        QCOMPARE(s.rowCount(), 4);
        const QMap<int, double> widths = s.columnWidths();
        for (int c = 1; c <= 40; ++c) {
            QCOMPARE(s.cellText(1, c), QString::fromLatin1(kHeaders[c - 1]));
            // Only the whole part is compared, so a stored width of 20.7 would count as 20.
            QCOMPARE(int(std::floor(widths.value(c))), kWidths[c - 1]);
        }
        // Rows count from 1 with the header as the first. The header given must be one of
        // kHeaders, since columnOf answers -1 for others.
        auto cell = [&](int row, const char *header) { return s.cell(row, columnOf(s, QLatin1String(header))); };
        // Row 2 is product 40.
        QCOMPARE(cell(2, "CODPRODUTO").kind, SheetCell::Kind::Text);
        QCOMPARE(cell(2, "CODPRODUTO").text, QStringLiteral("40"));
        QCOMPARE(cell(2, "PRECOVENDA").kind, SheetCell::Kind::Text);
        QCOMPARE(cell(2, "PRECOVENDA").text, price);
        // Unlike the price, this is a real number cell, so the expected value is the same in both
        // locales.
        QCOMPARE(cell(2, "MARKUP").kind, SheetCell::Kind::Number);
        QCOMPARE(cell(2, "MARKUP").number, 1.235);
        QCOMPARE(cell(2, "CONSUMOMATPRIMA").number, 0.062); // the exact half goes to the even neighbour
        QCOMPARE(cell(2, "PRECOCUSTO").kind, SheetCell::Kind::Empty);
        QCOMPARE(cell(2, "CODPRODMATERIAPRIMA").kind, SheetCell::Kind::Empty);
        // Without a raw material code its value and its name stay empty; a 0 here would look like
        // a price.
        QCOMPARE(cell(2, "VLMATPRIMA").kind, SheetCell::Kind::Empty);
        QCOMPARE(cell(2, "MATERIAPRINA").kind, SheetCell::Kind::Empty);
        QCOMPARE(cell(2, "REFERENCIA").text, QStringLiteral("MD00040"));
        QCOMPARE(cell(2, "STATUS").text, QStringLiteral("A"));
        QVERIFY(!cell(2, "U.M.").text.isEmpty());
        QCOMPARE(cell(3, "CODPRODMATERIAPRIMA").kind, SheetCell::Kind::Text);
        QCOMPARE(cell(3, "CODPRODMATERIAPRIMA").text, QStringLiteral("15"));
        QCOMPARE(cell(3, "VLMATPRIMA").kind, SheetCell::Kind::Number);
        QCOMPARE(cell(4, "CODPRODUTO").text, QStringLiteral("42"));
    }

    // An open list without rows is a valid export, unlike the closed dataset of
    // failureWhileFillingShowsErrorAndNoDialog, which is an error.
    void emptyListGivesHeadersOnly()
    {
        TestEnvironment env(true);
        openList(env.dm(), QStringLiteral("1=0"));
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("vazia.xlsx"));
        ExportProductList(*env.dm()->CdsPesqProd, path, nullptr, ptBR);
        const SheetData s = ReadFirstSheet(path);
        QCOMPARE(s.rowCount(), 1);
        QCOMPARE(s.columnCount(), 40);
        // The widths are set for every column even when no product follows.
        QCOMPARE(s.columnWidths().size(), 40);
    }

    // One mark is removed and one added, so the count stays at 40 while the columns change.
    // CODBARRAS moves from column 5 to 4, and NOMECOMERCIAL comes after the 39 that remain.
    void columnsFollowTheExportMarks()
    {
        TestEnvironment env(true);
        FieldDefs defs = PesqProdFieldDefs();
        for (FieldDef &d : defs) {
            if (d.name == QLatin1String("DESCRICAO"))
                d.exportMark = false;
            if (d.name == QLatin1String("NOMECOMERCIAL"))
                d.exportMark = true;
        }
        // The dataset is closed while its field definitions change; openList opens it again with
        // the new ones.
        env.dm()->CdsPesqProd->close();
        env.dm()->CdsPesqProd->setFieldDefs(defs);
        openList(env.dm(), QStringLiteral("P.CODPRODUTO=1"));
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("marcas.xlsx"));
        ExportProductList(*env.dm()->CdsPesqProd, path, nullptr, ptBR);
        const SheetData s = ReadFirstSheet(path);
        QCOMPARE(s.columnCount(), 40);
        QCOMPARE(columnOf(s, QStringLiteral("DESCRICAO")), -1);
        QCOMPARE(s.cellText(1, 4), QStringLiteral("CODBARRAS")); // no empty column left behind
        QCOMPARE(s.cellText(1, 40), QStringLiteral("NOMECOMERCIAL"));
        QCOMPARE(s.cellText(2, 40), QStringLiteral("Prancha bruta de ipê"));
    }

    // The dialog answers with a bare "produtos", and the export has to add .xlsx itself.
    void savedUnderTheChosenNameWithExtension()
    {
        TestEnvironment env(true);
        openList(env.dm(), QStringLiteral("P.CODPRODUTO <= 5"));
        QTemporaryDir dir;
        int asked = 0;
        SheetExportHooks::chooseSaveFile = [&](QWidget *) {
            ++asked;
            return dir.filePath(QStringLiteral("produtos"));
        };
        // No program is started, but lastOpened still records the path that would have been
        // opened.
        SheetExportHooks::openWithDesktop = false;
        CountingProgress progress;
        ExportProductListInteractive(env.catalogue(), nullptr, &progress);
        QVERIFY(env.messages.errors.isEmpty());
        QCOMPARE(asked, 1);
        const QString saved = dir.filePath(QStringLiteral("produtos.xlsx"));
        QCOMPARE(SheetExportHooks::lastOpened, saved);
        // Five products and the header.
        QCOMPARE(ReadFirstSheet(saved).rowCount(), 6);
        QCOMPARE(progress.steps, 5);
        QCOMPARE(progress.finishes, 1);
    }

    // A stop after K products leaves a complete workbook of those K, saved as usual, and the user is
    // told how far it got and where the file is.
    void stoppedExportKeepsAValidFileOfTheRowsWritten()
    {
        TestEnvironment env(true);
        openList(env.dm(), QStringLiteral("P.CODPRODUTO <= 12"));
        const int listed = env.dm()->CdsPesqProd->recordCount();
        // The stop comes after 4 products, so the list must be longer for it to fall in the
        // middle.
        QVERIFY(listed > 5);
        // Dataset rows count from 0, so row 3 is the fourth product. In the sheet, which counts
        // from 1 and has a header, the same product is in row 5.
        const QString fourth = env.dm()->CdsPesqProd->text(3, env.dm()->CdsPesqProd->fieldIndex(QStringLiteral("CODPRODUTO")));
        // Asks to stop once four steps are counted. The written count of 4 checked below shows
        // that the fourth product is still written whole and the fifth not begun.
        class StopAfter : public CountingProgress
        {
        public:
            int after = 4;
            bool stopRequested() override { return steps >= after; }
        };
        QTemporaryDir dir;
        StopAfter progress;
        const QString path = dir.filePath(QStringLiteral("direto.xlsx"));
        const ExportResult result = ExportProductList(*env.dm()->CdsPesqProd, path, &progress, ptBR);
        QVERIFY(result.stopped);
        QCOMPARE(result.written, 4);
        QCOMPARE(result.total, listed);
        QCOMPARE(result.stopText(), QStringLiteral("Interrompido pelo usuário: 4 de %1 produtos exportados").arg(listed));
        QCOMPARE(progress.finishes, 1);
        const SheetData s = ReadFirstSheet(path);
        QCOMPARE(s.rowCount(), 5); // the header and the four products
        QCOMPARE(s.cellText(5, columnOf(s, QStringLiteral("CODPRODUTO"))), fourth);

        SheetExportHooks::chooseSaveFile = [&](QWidget *) { return dir.filePath(QStringLiteral("produtos")); };
        SheetExportHooks::openWithDesktop = false;
        // A fresh counter is needed: the first one already stands at 4 steps and would ask for a
        // stop from the beginning.
        StopAfter again;
        ExportProductListInteractive(env.catalogue(), nullptr, &again);
        const QString saved = dir.filePath(QStringLiteral("produtos.xlsx"));
        QVERIFY(env.messages.errors.isEmpty());
        QCOMPARE(env.messages.infos,
                 QStringList{QStringLiteral("Interrompido pelo usuário: 4 de %1 produtos exportados. A planilha com esses "
                                            "produtos está em \"%2\".")
                                 .arg(listed)
                                 .arg(QDir::toNativeSeparators(saved))});
        QCOMPARE(SheetExportHooks::lastOpened, saved);
        QCOMPARE(ReadFirstSheet(saved).rowCount(), 5);
    }

    void cancelledDialogSavesNothingAndShowsTheTemporaryFile()
    {
        TestEnvironment env(true);
        openList(env.dm(), QStringLiteral("P.CODPRODUTO <= 3"));
        // An empty path is how the hook tells that the user cancelled the dialog.
        SheetExportHooks::chooseSaveFile = [](QWidget *) { return QString(); };
        SheetExportHooks::openWithDesktop = false;
        ExportProductListInteractive(env.catalogue(), nullptr);
        const QString shown = SheetExportHooks::lastOpened;
        // The workbook is filled in a temporary file before the dialog appears, so after a cancel
        // there is still something to show. The export leaves that file behind, and the test
        // deletes it below.
        QVERIFY(shown.startsWith(QDir::tempPath()));
        QCOMPARE(ReadFirstSheet(shown).rowCount(), 4);
        QFile::remove(shown);
    }

    void failureWhileFillingShowsErrorAndNoDialog()
    {
        TestEnvironment env(true);
        // A closed dataset makes the filling fail. As the dialog comes only after the filling, it
        // must not be asked for, yet the progress has to be finished.
        env.dm()->CdsPesqProd->close();
        int asked = 0;
        SheetExportHooks::chooseSaveFile = [&](QWidget *) {
            ++asked;
            return QString();
        };
        SheetExportHooks::openWithDesktop = false;
        CountingProgress progress;
        ExportProductListInteractive(env.catalogue(), nullptr, &progress);
        QCOMPARE(env.messages.errors.size(), 1);
        QCOMPARE(asked, 0);
        QVERIFY(SheetExportHooks::lastOpened.isEmpty());
        QCOMPARE(progress.finishes, 1);
    }

    // A failed export says, in Portuguese, which file and why, and leaves the file it was to replace as
    // it was, with no half-written file beside it.
    void failureNamesTheFileAndTheCauseAndKeepsTheOldFile_data()
    {
        // "how" selects the obstacle set up in the test; "cause" is the part of the Portuguese
        // message that must name it.
        QTest::addColumn<QString>("how");
        QTest::addColumn<QString>("cause");
        QTest::newRow("disk full") << "full" << "passa do tamanho máximo";
        QTest::newRow("no permission") << "readonly" << "não tem permissão para gravar";
        QTest::newRow("a folder") << "folder" << "é uma pasta";
        QTest::newRow("no such folder") << "missing" << "não existe";
    }
    void failureNamesTheFileAndTheCauseAndKeepsTheOldFile()
    {
        QFETCH(QString, how);
        QFETCH(QString, cause);
        TestEnvironment env(true);
        openList(env.dm(), QStringLiteral("P.CODPRODUTO <= 40"));
        QTemporaryDir dir;
        // QTemporaryDir makes a folder for its owner only. Others need to pass through it, or the
        // unprivileged user would fail on the way to the target and not at the read-only folder.
        QVERIFY(QFile::setPermissions(dir.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadOther
                                                      | QFile::ExeOther | QFile::ReadGroup | QFile::ExeGroup));
        const QString folder = dir.filePath(QStringLiteral("pasta"));
        QVERIFY(QDir().mkdir(folder));
        QString target = folder + QStringLiteral("/lista.xlsx");
        const QByteArray old = "the list of last week, which must survive";
        if (how == QLatin1String("folder"))
            QVERIFY(QDir().mkdir(target));
        else if (how == QLatin1String("missing"))
            target = folder + QStringLiteral("/nao-existe/lista.xlsx");
        else
            writeFile(target, old);
        // The folder loses its write permission, not the file: creating a file beside the old one
        // or renaming over it needs the right to write in the folder.
        if (how == QLatin1String("readonly"))
            QVERIFY(QFile::setPermissions(folder, QFile::ReadOwner | QFile::ExeOwner | QFile::ReadOther | QFile::ExeOther));
        // Taken once the obstacle is in place, so any entry the export adds or removes shows up as
        // a difference.
        const QStringList before = entries(folder);

        // Stays empty if the export does not throw, and the check of its beginning then fails.
        QString message;
        auto exportIt = [&] {
            try {
                ExportProductList(*env.dm()->CdsPesqProd, target, nullptr, ptBR);
            } catch (const DataError &e) {
                message = e.message();
            }
        };
        // The second condition itself runs the export as the unprivileged user. If that worked,
        // the last condition is false for "readonly", so nothing is exported twice; if the rights
        // could not be dropped, the test is skipped.
        if (how == QLatin1String("full"))
            withFileSizeLimit(4096, exportIt);
        else if (how == QLatin1String("readonly") && !asUnprivileged(exportIt))
            QSKIP("cannot drop root's rights here");
        else if (how != QLatin1String("readonly"))
            exportIt();
        // Done before the checks, since a failed one returns at once and QTemporaryDir could not
        // empty a read-only folder for an ordinary user.
        QFile::setPermissions(folder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);

        QVERIFY2(message.startsWith(QStringLiteral("Não foi possível gravar \"%1\": ").arg(target)), qPrintable(message));
        QVERIFY2(message.contains(cause), qPrintable(message));
        // "rror" matches both "Error" and "error": English text from a library must not reach the
        // user.
        QVERIFY2(!message.contains(QLatin1String("rror")) && !message.contains(QLatin1String("ZIP")), qPrintable(message));
        QCOMPARE(entries(folder), before);
        // The other two cases have no old file: one target is a folder and the other lies in a
        // folder that does not exist.
        if (how == QLatin1String("full") || how == QLatin1String("readonly"))
            QCOMPARE(contents(target), old);
    }

    // An export replaces an older file only when whole, and creates a new one as any program does: read and
    // write for the user, and for others what the umask lets them (a colleague can open it).
    void exportedFilesFollowTheUmask_data()
    {
        QTest::addColumn<int>("mask");
        QTest::newRow("022") << 022;
        QTest::newRow("002") << 002;
    }
    void exportedFilesFollowTheUmask()
    {
        QFETCH(int, mask);
        TestEnvironment env(true);
        openList(env.dm(), QStringLiteral("P.CODPRODUTO <= 5"));
        QTemporaryDir dir;
        // The umask belongs to the whole process, so the destructor below restores it even when a
        // check leaves the test early.
        const mode_t previous = umask(mode_t(mask));
        struct Back
        {
            mode_t mask;
            ~Back() { umask(mask); }
        } back{previous};
        auto mode = [](const QString &path) {
            struct stat st {};
            // Keeps the permission bits alone. A missing file gives -1, which equals no expected
            // mode.
            return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? int(st.st_mode & 0777) : -1;
        };
        // Mask 022 gives 0644 and mask 002 gives 0664.
        const int expected = 0666 & ~mask;

        const QString chosen = dir.filePath(QStringLiteral("produtos.xlsx"));
        SheetExportHooks::chooseSaveFile = [&](QWidget *) { return chosen; };
        SheetExportHooks::openWithDesktop = false;
        // This way passes through a temporary file, and such files are usually private to their
        // owner. The chosen file must not take over that mode.
        ExportProductListInteractive(env.catalogue(), nullptr);
        QVERIFY(env.messages.errors.isEmpty());
        QCOMPARE(mode(chosen), expected);

        const QString direct = dir.filePath(QStringLiteral("direto.xlsx"));
        ExportProductList(*env.dm()->CdsPesqProd, direct, nullptr, ptBR);
        QCOMPARE(mode(direct), expected);
        const QString table = dir.filePath(QStringLiteral("tabela.xlsx"));
        WriteTableXlsx(table, QStringLiteral("Plan1"), {QStringLiteral("A")}, {{QStringLiteral("1")}});
        QCOMPARE(mode(table), expected);

        // A file replaced keeps the permissions its owner gave it.
        QVERIFY(::chmod(QFile::encodeName(direct).constData(), 0640) == 0);
        openList(env.dm(), QStringLiteral("P.CODPRODUTO <= 2"));
        ExportProductList(*env.dm()->CdsPesqProd, direct, nullptr, ptBR);
        QCOMPARE(mode(direct), 0640);
        // Two products and the header: the mode was kept although the content is new.
        QCOMPARE(ReadFirstSheet(direct).rowCount(), 3);
        // Through a link, the file it names is replaced and the link stays.
        const QString link = dir.filePath(QStringLiteral("atalho.xlsx"));
        QVERIFY(QFile::link(direct, link));
        openList(env.dm(), QStringLiteral("P.CODPRODUTO <= 3"));
        ExportProductList(*env.dm()->CdsPesqProd, link, nullptr, ptBR);
        QVERIFY(QFileInfo(link).isSymLink());
        // Read through the real name: four rows prove that the file behind the link was rewritten
        // and not some other one.
        QCOMPARE(ReadFirstSheet(direct).rowCount(), 4);
        QVERIFY(QFile::remove(link));
        QCOMPARE(entries(dir.path()), QStringList({QStringLiteral("direto.xlsx"), QStringLiteral("produtos.xlsx"),
                                                   QStringLiteral("tabela.xlsx")}));
    }

    // Saving the filled workbook onto a full disk: the older file under that name stays whole, the user is
    // told which file and why, and the workbook opens from its temporary file.
    void saveOntoAFullDiskKeepsTheOldFile()
    {
        TestEnvironment env(true);
        openList(env.dm(), QStringLiteral("P.CODPRODUTO <= 40"));
        QTemporaryDir dir;
        const QString disk = dir.filePath(QStringLiteral("disco"));
        QVERIFY(QDir().mkdir(disk));
        // Mounting is tried only for root, and a refusal, as in many containers, skips the test as
        // well. The mount gives a file system of 256 KiB that can be filled without touching the
        // real disk.
        if (geteuid() != 0 || mount("tmpfs", QFile::encodeName(disk).constData(), "tmpfs", 0, "size=256k") != 0)
            QSKIP("a small disk of its own needs root here (the file-size limit case covers the writer)");
        // Declared after dir and so destroyed before it: the disk is gone when QTemporaryDir
        // deletes its folder. MNT_DETACH lets the unmount go through even if a file there is still
        // open.
        struct Unmount
        {
            QByteArray at;
            ~Unmount() { umount2(at.constData(), MNT_DETACH); }
        } unmount{QFile::encodeName(disk)};
        const QString chosen = disk + QStringLiteral("/produtos.xlsx");
        const QByteArray old = QByteArray("the list of last week, which must survive").repeated(100);
        writeFile(chosen, old);
        // Measured after the old file is written, so its space is already taken off.
        struct statvfs fs {};
        QCOMPARE(statvfs(unmount.at.constData(), &fs), 0);
        // Takes up all the available space except 4096 bytes, too little for a workbook of this
        // list.
        writeFile(disk + QStringLiteral("/filler"), QByteArray(qint64(fs.f_bavail) * qint64(fs.f_frsize) - 4096, 'x'));
        SheetExportHooks::chooseSaveFile = [&](QWidget *) { return chosen; };
        SheetExportHooks::openWithDesktop = false;
        ExportProductListInteractive(env.catalogue(), nullptr);
        QCOMPARE(env.messages.errors.size(), 1);
        const QString message = env.messages.errors.first();
        QVERIFY2(message.startsWith(QStringLiteral("Não foi possível gravar \"%1\": o disco está cheio").arg(chosen)),
                 qPrintable(message));
        QCOMPARE(contents(chosen), old);
        // The failed save must leave no partial file beside the old one.
        QCOMPARE(entries(disk), QStringList({QStringLiteral("filler"), QStringLiteral("produtos.xlsx")}));
        const QString shown = SheetExportHooks::lastOpened;
        QVERIFY(shown.startsWith(QDir::tempPath()));
        // Only the save failed: the temporary workbook is complete, with all the products and the
        // header.
        QCOMPARE(ReadFirstSheet(shown).rowCount(), env.dm()->CdsPesqProd->recordCount() + 1);
        QFile::remove(shown);
    }

    // With no program set to open .xlsx files the user is told where the workbook is.
    void noProgramToOpenTheFileSaysWhereItIs()
    {
        TestEnvironment env(true);
        openList(env.dm(), QStringLiteral("P.CODPRODUTO <= 3"));
        QTemporaryDir dir;
        const QString chosen = dir.filePath(QStringLiteral("produtos.xlsx"));
        SheetExportHooks::chooseSaveFile = [&](QWidget *) { return chosen; };
        QStringList handed;
        // Returning false stands for a desktop with no program for the file. openWithDesktop is
        // not switched off here, because the opener has to be called.
        SheetExportHooks::desktopOpener = [&](const QString &path) {
            handed << path;
            return false;
        };
        ExportProductListInteractive(env.catalogue(), nullptr);
        // The opener gets the saved path, not the temporary one, and is called once.
        QCOMPARE(handed, QStringList{chosen});
        QVERIFY(env.messages.errors.isEmpty());
        QCOMPARE(env.messages.infos,
                 QStringList{QStringLiteral("A planilha foi gravada em \"%1\". Nenhum programa está configurado para abrir "
                                            "arquivos .xlsx: abra o arquivo numa planilha eletrônica (o LibreOffice Calc, "
                                            "por exemplo).")
                                 .arg(QDir::toNativeSeparators(chosen))});
        // Another export opened by the desktop says nothing.
        env.messages.infos.clear();
        SheetExportHooks::desktopOpener = [&](const QString &) { return true; };
        ExportProductListInteractive(env.catalogue(), nullptr);
        QVERIFY(env.messages.infos.isEmpty());
    }

    void unwritableTargetIsReported()
    {
        TestEnvironment env(true);
        openList(env.dm(), QStringLiteral("P.CODPRODUTO=1"));
        try {
            // Called without progress or locale, so the defaults are used as well. A missing
            // folder stops root too, which a permission would not.
            ExportProductList(*env.dm()->CdsPesqProd, QStringLiteral("/nao/existe/lista.xlsx"));
            // Reached only if the export did not throw.
            QFAIL("no error");
        } catch (const DataError &e) {
            QVERIFY2(e.message().contains(QLatin1String("/nao/existe/lista.xlsx")), qPrintable(e.message()));
        }
    }
};

QTEST_MAIN(TestExportProdutos)
#include "tst_exportprodutos.moc"
