// The export of the product list, read back with our own reader.
#include "data/produtosfields.h"
#include "data/udm.h"
#include "sheets/exportprodutos.h"
#include "sheets/sheetreader.h"
#include "testsupport.h"
#include <QTemporaryDir>
#include <QtTest>
#include <cmath>

namespace {

const QLocale ptBR(QLocale::Portuguese, QLocale::Brazil);
const QLocale enUS(QLocale::English, QLocale::UnitedStates);

void exec(const QString &sql)
{
    Dm->CdsExec->close();
    Dm->CdsExec->setCommandText(sql);
    Dm->CdsExec->execute();
}

void openList(const QString &where)
{
    Dm->CdsPesqProd->close();
    Dm->CdsPesqProd->setCommandText(TDm::PesqProdSql + QStringLiteral(" WHERE ") + where + QStringLiteral(" ORDER BY P.CODPRODUTO"));
    Dm->CdsPesqProd->open();
}

int columnOf(const SheetData &s, const QString &header)
{
    for (int c = 1; c <= s.columnCount(); ++c)
        if (s.cellText(1, c) == header)
            return c;
    return -1;
}

class CountingProgress : public ExportProgress
{
public:
    void start(int maximum) override { max = maximum, ++starts; }
    void step() override { ++steps; }
    void finish() override { ++finishes; }
    int max = -1, starts = 0, steps = 0, finishes = 0;
};

const char *kHeaders[] = {"CODPRODUTO", "CODFABRICANTE", "CODGRUPO", "DESCRICAO", "CODBARRAS", "PRECOCUSTO", "PRECOVENDA",
                          "TIPO", "STATUS", "PRECOCOMPRA", "REFERENCIA", "CODNCM", "CST", "ORIGEM", "CFOP", "CEST", "U.M.",
                          "GRUPO", "FABRICANTE", "ESPECIE", "FATORCONVERSAO", "MOEDA", "TEPADRAO", "BLOQUEADO",
                          "CONTROLALOTE", "MARKUP", "CUSTOSTANDARD", "SEGUM", "SEGTIPO", "TS", "MODELO", "SKU",
                          "PRODUCAOESTOQUE", "CODPRODMATERIAPRIMA", "CONSUMOMATPRIMA", "TIPOCALCCONSUMO", "MATERIAPRINA",
                          "FILIAL", "VLMATPRIMA", "LOCALESTOQUE"};
const int kWidths[] = {20, 20, 20, 60, 40, 20, 20, 13, 11, 20, 30, 40, 20, 14, 30, 25, 13, 40, 50, 40,
                       20, 40, 40, 40, 40, 20, 20, 40, 20, 40, 20, 60, 21, 20, 20, 11, 110, 50, 20, 50};

} // namespace

class TestExportProdutos : public QObject
{
    Q_OBJECT
private slots:
    void cleanup()
    {
        SheetExportHooks::chooseSaveFile = nullptr;
        SheetExportHooks::openWithDesktop = true;
        SheetExportHooks::lastOpened.clear();
    }

    void headersWidthsAndCells_data()
    {
        QTest::addColumn<QLocale>("locale");
        QTest::addColumn<QString>("price");
        QTest::newRow("pt_BR") << ptBR << QStringLiteral("1.234,50");
        QTest::newRow("en_US") << enUS << QStringLiteral("1,234.50");
    }
    void headersWidthsAndCells()
    {
        QFETCH(QLocale, locale);
        QFETCH(QString, price);
        TestEnvironment env(true);
        exec(QStringLiteral("UPDATE PRODUTOS SET PRECOVENDA=1234.5, MARKUP=1.23456, CONSUMOMATPRIMA=0.0625, "
                            "CODPRODMATERIAPRIMA=NULL, PRECOCUSTO=NULL WHERE CODPRODUTO=40"));
        exec(QStringLiteral("UPDATE PRODUTOS SET CODPRODMATERIAPRIMA=15 WHERE CODPRODUTO=41"));
        openList(QStringLiteral("P.CODPRODUTO IN (40, 41, 42)"));
        QCOMPARE(Dm->CdsPesqProd->recordCount(), 3);

        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("lista.xlsx"));
        CountingProgress progress;
        ExportProductList(*Dm->CdsPesqProd, path, &progress, locale);
        QCOMPARE(progress.max, 3);
        QCOMPARE(progress.steps, 3);
        QCOMPARE(progress.finishes, 1);
        QVERIFY(Dm->CdsPesqProd->eof()); // past its last row

        const SheetData s = ReadFirstSheet(path);
        QCOMPARE(s.columnCount(), 40);
        QCOMPARE(s.rowCount(), 4);
        const QMap<int, double> widths = s.columnWidths();
        for (int c = 1; c <= 40; ++c) {
            QCOMPARE(s.cellText(1, c), QString::fromLatin1(kHeaders[c - 1]));
            QCOMPARE(int(std::floor(widths.value(c))), kWidths[c - 1]);
        }
        auto cell = [&](int row, const char *header) { return s.cell(row, columnOf(s, QLatin1String(header))); };
        // Row 2 is product 40.
        QCOMPARE(cell(2, "CODPRODUTO").kind, SheetCell::Kind::Text);
        QCOMPARE(cell(2, "CODPRODUTO").text, QStringLiteral("40"));
        QCOMPARE(cell(2, "PRECOVENDA").kind, SheetCell::Kind::Text);
        QCOMPARE(cell(2, "PRECOVENDA").text, price);
        QCOMPARE(cell(2, "MARKUP").kind, SheetCell::Kind::Number);
        QCOMPARE(cell(2, "MARKUP").number, 1.235);
        QCOMPARE(cell(2, "CONSUMOMATPRIMA").number, 0.062); // the exact half goes to the even neighbour
        QCOMPARE(cell(2, "PRECOCUSTO").kind, SheetCell::Kind::Empty);
        QCOMPARE(cell(2, "CODPRODMATERIAPRIMA").kind, SheetCell::Kind::Empty);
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

    void emptyListGivesHeadersOnly()
    {
        TestEnvironment env(true);
        openList(QStringLiteral("1=0"));
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("vazia.xlsx"));
        ExportProductList(*Dm->CdsPesqProd, path, nullptr, ptBR);
        const SheetData s = ReadFirstSheet(path);
        QCOMPARE(s.rowCount(), 1);
        QCOMPARE(s.columnCount(), 40);
        QCOMPARE(s.columnWidths().size(), 40);
    }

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
        Dm->CdsPesqProd->close();
        Dm->CdsPesqProd->setFieldDefs(defs);
        openList(QStringLiteral("P.CODPRODUTO=1"));
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("marcas.xlsx"));
        ExportProductList(*Dm->CdsPesqProd, path, nullptr, ptBR);
        const SheetData s = ReadFirstSheet(path);
        QCOMPARE(s.columnCount(), 40);
        QCOMPARE(columnOf(s, QStringLiteral("DESCRICAO")), -1);
        QCOMPARE(s.cellText(1, 4), QStringLiteral("CODBARRAS")); // no empty column left behind
        QCOMPARE(s.cellText(1, 40), QStringLiteral("NOMECOMERCIAL"));
        QCOMPARE(s.cellText(2, 40), QStringLiteral("Prancha bruta de ipê"));
    }

    void savedUnderTheChosenNameWithExtension()
    {
        TestEnvironment env(true);
        openList(QStringLiteral("P.CODPRODUTO <= 5"));
        QTemporaryDir dir;
        int asked = 0;
        SheetExportHooks::chooseSaveFile = [&](QWidget *) {
            ++asked;
            return dir.filePath(QStringLiteral("produtos"));
        };
        SheetExportHooks::openWithDesktop = false;
        CountingProgress progress;
        ExportProductListInteractive(nullptr, &progress);
        QVERIFY(env.messages.errors.isEmpty());
        QCOMPARE(asked, 1);
        const QString saved = dir.filePath(QStringLiteral("produtos.xlsx"));
        QCOMPARE(SheetExportHooks::lastOpened, saved);
        QCOMPARE(ReadFirstSheet(saved).rowCount(), 6);
        QCOMPARE(progress.steps, 5);
        QCOMPARE(progress.finishes, 1);
    }

    // A stop after K products leaves a complete workbook of those K, saved as usual, and the user is
    // told how far it got and where the file is.
    void stoppedExportKeepsAValidFileOfTheRowsWritten()
    {
        TestEnvironment env(true);
        openList(QStringLiteral("P.CODPRODUTO <= 12"));
        const int listed = Dm->CdsPesqProd->recordCount();
        QVERIFY(listed > 5);
        const QString fourth = Dm->CdsPesqProd->text(3, Dm->CdsPesqProd->fieldIndex(QStringLiteral("CODPRODUTO")));
        class StopAfter : public CountingProgress
        {
        public:
            int after = 4;
            bool stopRequested() override { return steps >= after; }
        };
        QTemporaryDir dir;
        StopAfter progress;
        const QString path = dir.filePath(QStringLiteral("direto.xlsx"));
        const ExportResult result = ExportProductList(*Dm->CdsPesqProd, path, &progress, ptBR);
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
        StopAfter again;
        ExportProductListInteractive(nullptr, &again);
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
        openList(QStringLiteral("P.CODPRODUTO <= 3"));
        SheetExportHooks::chooseSaveFile = [](QWidget *) { return QString(); };
        SheetExportHooks::openWithDesktop = false;
        ExportProductListInteractive(nullptr);
        const QString shown = SheetExportHooks::lastOpened;
        QVERIFY(shown.startsWith(QDir::tempPath()));
        QCOMPARE(ReadFirstSheet(shown).rowCount(), 4);
        QFile::remove(shown);
    }

    void failureWhileFillingShowsErrorAndNoDialog()
    {
        TestEnvironment env(true);
        Dm->CdsPesqProd->close();
        int asked = 0;
        SheetExportHooks::chooseSaveFile = [&](QWidget *) {
            ++asked;
            return QString();
        };
        SheetExportHooks::openWithDesktop = false;
        CountingProgress progress;
        ExportProductListInteractive(nullptr, &progress);
        QCOMPARE(env.messages.errors.size(), 1);
        QCOMPARE(asked, 0);
        QVERIFY(SheetExportHooks::lastOpened.isEmpty());
        QCOMPARE(progress.finishes, 1);
    }

    void unwritableTargetIsReported()
    {
        TestEnvironment env(true);
        openList(QStringLiteral("P.CODPRODUTO=1"));
        try {
            ExportProductList(*Dm->CdsPesqProd, QStringLiteral("/nao/existe/lista.xlsx"));
            QFAIL("no error");
        } catch (const DataError &e) {
            QVERIFY2(e.message().contains(QLatin1String("/nao/existe/lista.xlsx")), qPrintable(e.message()));
        }
    }
};

QTEST_MAIN(TestExportProdutos)
#include "tst_exportprodutos.moc"
