// The "Histórico" window: jobs listed, a job's changes shown and exported, "Desfazer" with its question,
// and its entry in the main window's menu.
#include "app/ufuncoescomuns.h"
#include "catalog/journal.h"
#include "journaltesting.h"
#include "catalog/productcommands.h"
#include "products/uhistorico.h"
#include "products/upesqprodutos.h"
#include "catalog/exportprodutos.h"
#include "sheets/exportinteractive.h"
#include "catalog/sheetreader.h"
#include "catalog/sheetupdate.h"
#include "testsupport.h"
#include "whenmodal.h"
#include <QAction>
#include <QLabel>
#include <QMenu>
#include <QProgressBar>
#include <QPushButton>
#include <QTableWidget>
#include <QTest>
#include <QTimer>

using namespace JournalTesting;
using namespace ProductCommands;

// Runs real jobs on a test catalogue and then drives the history window over what they journalled,
// comparing grid cells, exported sheets, database values and message texts. Each slot builds its
// own TestEnvironment and, except in the menu test, writes its jobs before the window is created,
// so the lists are already filled when it opens. Questions are answered from env.messages.answers,
// which has to be set before the click or key that asks. The export hooks are shared by the whole
// process, so the slots that replace the save dialog clear that hook again.
class TestHistorico : public QObject
{
    Q_OBJECT
private slots:
    // Prices read as the user writes them (the window and its export); a text that looks like a number
    // is left as it was typed.
    void numbersShownInTheUsersSettings()
    {
        TestEnvironment env(true);
        SheetData sheet;
        sheet.setFileName(QStringLiteral("precos.xlsx"));
        SheetCell ref, price, type;
        ref.kind = SheetCell::Kind::Text;
        ref.text = QStringLiteral("MD00001");
        price.kind = SheetCell::Kind::Number;
        price.number = 2630.5;
        type.kind = SheetCell::Kind::Text;
        type.text = QStringLiteral("1.5");
        sheet.setCell(1, 1, ref);
        sheet.setCell(1, 2, price);
        sheet.setCell(1, 3, type);
        SheetUpdateOptions o;
        // The sheet has no heading row: row 1 is itself the product to update, so the range starts
        // and ends there.
        o.firstRow = o.lastRow = 1;
        o.findBy = SheetFindBy::Reference;
        o.idColumn = 1;
        // The column is given as text and matches the setCell calls above: "2" is the price cell,
        // "3" the type cell.
        o.fields[FieldVenda] = {true, QStringLiteral("2")};
        o.fields[FieldTipo] = {true, QStringLiteral("3")};
        const SheetUpdateResult r = SheetUpdateRun(env.catalogue(), sheet, o).run(false);
        QVERIFY2(!r.failed(), qPrintable(r.error));

        FHistorico window(env.catalogue());
        window.show();
        QVERIFY(QTest::qWaitForWindowActive(&window));
        // One sheet row changing two fields gives two journal entries. No job is clicked first:
        // the window opens with the latest one selected and its changes loaded.
        QCOMPARE(window.GridAlteracoes->rowCount(), 2);
        QCOMPARE(window.GridAlteracoes->item(0, 3)->text(), QStringLiteral("TIPO"));
        QCOMPARE(window.GridAlteracoes->item(0, 5)->text(), QStringLiteral("1.5"));
        QCOMPARE(window.GridAlteracoes->item(1, 3)->text(), QStringLiteral("PRECOVENDA"));
        // The expected text is built with the same default locale, so the check holds whatever the
        // machine's settings are; the literal below is compared only where the decimal mark is a
        // comma.
        QCOMPARE(window.GridAlteracoes->item(1, 5)->text(), QLocale().toString(2630.5, 'f', 1));
        if (QLocale().decimalPoint() == QStringLiteral(","))
            QCOMPARE(window.GridAlteracoes->item(1, 5)->text(), QStringLiteral("2.630,5"));
        // The journal itself keeps C notation, which the batch tool lists.
        QCOMPARE(Journal::entryRows(Journal::entries(env.dm()->FDTalvero, Journal::jobs(env.dm()->FDTalvero).first().id))[1][5],
                 QStringLiteral("2630.5"));

        const QString file = env.folder() + QStringLiteral("/tarefa.xlsx");
        // Stands in for the save dialog, which would otherwise wait for a user. The lambda refers
        // to the local file name, so the hook must not outlive this slot.
        SheetExportHooks::chooseSaveFile = [&](QWidget *) { return file; };
        SheetExportHooks::openWithDesktop = false;
        window.BtnExportar->click();
        SheetExportHooks::chooseSaveFile = nullptr;
        // Sheet cells count from 1 and the first row holds the headings, while the grid counts
        // from 0: grid row 1, column 5 is therefore sheet row 3, column 6.
        QCOMPARE(ReadFirstSheet(file).cellText(3, 6), window.GridAlteracoes->item(1, 5)->text());
    }

    // Two jobs of different sizes, two changes and then one, let the row count of the changes grid
    // tell which job is shown.
    void listsShowsExportsAndUndoes()
    {
        TestEnvironment env(true);
        TDm *dm = env.dm();
        ApplyBulkChange(env.catalogue(), BulkChangeOf(BulkField::Group), QStringLiteral("5"), {QStringLiteral("1"), QStringLiteral("2")});
        ApplyBulkChange(env.catalogue(), BulkChangeOf(BulkField::Species), QStringLiteral("CED"), {QStringLiteral("3")});
        FHistorico window(env.catalogue());
        window.show();
        QVERIFY(QTest::qWaitForWindowActive(&window));
        QCOMPARE(window.GridTarefas->rowCount(), 2);
        // Latest first, and selected.
        QCOMPARE(window.GridTarefas->item(0, 2)->text(), QStringLiteral("Troca de espécie"));
        QCOMPARE(window.GridAlteracoes->rowCount(), 1);
        QCOMPARE(window.GridAlteracoes->item(0, 3)->text(), QStringLiteral("ESPECIE"));
        QCOMPARE(window.GridAlteracoes->item(0, 5)->text(), QStringLiteral("CED"));

        // Moving the current cell is enough to load the older job: the changes go from one row to
        // two.
        window.GridTarefas->setCurrentCell(1, 0);
        QCOMPARE(window.GridAlteracoes->rowCount(), 2);
        QCOMPARE(window.GridAlteracoes->item(0, 5)->text(), QStringLiteral("5"));

        // Exported like the spreadsheet preview: an .xlsx of the same rows.
        const QString file = env.folder() + QStringLiteral("/tarefa.xlsx");
        SheetExportHooks::chooseSaveFile = [&](QWidget *) { return file; };
        SheetExportHooks::openWithDesktop = false;
        window.BtnExportar->click();
        const SheetData sheet = ReadFirstSheet(file);
        // One heading row plus the two changes of the selected job, not of both jobs.
        QCOMPARE(sheet.rowCount(), 3);
        QCOMPARE(sheet.cellText(1, 5), QStringLiteral("Valor anterior"));
        QCOMPARE(sheet.cellText(2, 3), window.GridAlteracoes->item(0, 2)->text());

        // "Desfazer" asks first; answered no, nothing changes.
        env.messages.answers = {false};
        // The key takes the same path as the button, including its question.
        QTest::keyClick(&window, Qt::Key_F8);
        QCOMPARE(env.messages.questions.size(), 1);
        QCOMPARE(count(dm, QStringLiteral("SELECT COUNT(*) FROM PRODUTOS WHERE CODPRODUTO IN (1, 2) AND CODGRUPO=5")), 2);
        env.messages.answers = {true};
        window.BtnDesfazer->click();
        // Group 8 is what both products had before the bulk change set them to 5, so the undo has
        // to restore the journalled old value.
        QCOMPARE(count(dm, QStringLiteral("SELECT COUNT(*) FROM PRODUTOS WHERE CODPRODUTO IN (1, 2) AND CODGRUPO=8")), 2);
        QVERIFY2(env.messages.infos.last().contains(QStringLiteral("2 alteração(ões) desfeita(s)")),
                 qPrintable(env.messages.infos.join('\n')));
        // The undo is listed, the job says it was undone, and cannot be undone twice.
        QCOMPARE(window.GridTarefas->rowCount(), 3);
        QCOMPARE(window.GridTarefas->item(0, 2)->text(), QStringLiteral("Desfazer"));
        // The undo job enters at the top and pushes the others down, so the undone job is found
        // through the selection, which stays on it, and not by a fixed row.
        const int row = window.GridTarefas->currentRow();
        QVERIFY(window.GridTarefas->item(row, 7)->text().startsWith(QStringLiteral("Desfeita pela tarefa")));
        QVERIFY(!window.BtnDesfazer->isEnabled());
        SheetExportHooks::chooseSaveFile = nullptr;
    }

    // A long undo keeps the window painted and says how far it got; it is still one transaction.
    void undoShowsHowFarItGot()
    {
        TestEnvironment env(true);
        TDm *dm = env.dm();
        QList<QString> all;
        for (int code = 1; code <= 150; ++code)
            all << QString::number(code);
        const int changed = ApplyBulkChange(env.catalogue(), BulkChangeOf(BulkField::Group), QStringLiteral("5"), all);
        // The entry count of the newest job is the total that the progress text and the final
        // message are compared with below.
        const int journaled = Journal::jobs(dm->FDTalvero).first().entries;
        QVERIFY(changed > 100 && journaled > 100);

        FHistorico window(env.catalogue());
        window.show();
        // This wait runs the event loop, so it must come before the zero timer is set; otherwise
        // the timer would fire here and not during the undo.
        QVERIFY(QTest::qWaitForWindowActive(&window));
        bool seen = false, barShown = false, buttonsWaited = false;
        QString shownText;
        // Runs at the first moment the undo lets the window breathe.
        QTimer::singleShot(0, &window, [&] {
            seen = true;
            auto *bar = window.findChild<QProgressBar *>(QStringLiteral("GaugeDesfazer"));
            barShown = bar && bar->isVisible();
            shownText = bar ? bar->text() : QString();
            buttonsWaited = !window.BtnDesfazer->isEnabled() && !window.BtnAtualizar->isEnabled();
        });
        env.messages.answers = {true};
        window.BtnDesfazer->click();
        // Nothing between setting the timer and this check runs the event loop except the click
        // itself, so the flag is set only if events were processed before the click returned.
        QVERIFY2(seen, "the window was not given a chance to paint during the undo");
        QVERIFY(barShown);
        // The first look comes before any entry is counted, so the bar reads zero of the total.
        QCOMPARE(shownText, CountOfTotal(0, journaled));
        QVERIFY(buttonsWaited);
        // The bar still exists after the undo and is only hidden.
        QVERIFY(!window.findChild<QProgressBar *>(QStringLiteral("GaugeDesfazer"))->isVisible());
        QVERIFY2(env.messages.infos.last().contains(QStringLiteral("%1 alteração(ões) desfeita(s)").arg(journaled)),
                 qPrintable(env.messages.infos.join('\n')));
    }

    // Checks the path from the main window's popup menu to the history window, on a catalogue
    // where no job was run.
    void menuEntryOpensIt()
    {
        TestEnvironment env(true);
        TForm1 form(env.catalogue());
        QAction *entry = form.findChild<QAction *>(QStringLiteral("Historico1"));
        QVERIFY(entry);
        QCOMPARE(entry->text(), QStringLiteral("Histórico"));
        QVERIFY(form.PopupMenu1->actions().contains(entry));
        // Opened modally: close it as soon as it shows.
        const WhenModal close = WhenModal::of<FHistorico>([](FHistorico *h) { h->reject(); });
        entry->trigger();
        // Triggering the entry returns only once the modal window is closed. This check fails if
        // no such window appeared, which the trigger alone would not reveal.
        QVERIFY(close.acted());
    }
};

// Supplies a main function with the application object that widgets need; the moc file is included
// below because the Q_OBJECT class is defined in this source file.
QTEST_MAIN(TestHistorico)
#include "tst_historico.moc"
