/*
 * Searches the ERP's products, lists the rows while they are still arriving, paints in red the
 * products whose code was not found in the catalogue, and runs batch commands over the list.
 * SpeedButton5Click opens the dataset in the background; the dataset's signals then lead to
 * markRows for arriving rows and to searchComplete at the end. The batch buttons go through
 * runBatch, which first waits for the rest of the list, while BrowserProgress carries the
 * command's messages to the screen. Grid and dataset keep each other on the same row, except while
 * a command has suspended the controls.
 */
#include "erp/upesqprodutosproteus.h"
#include "app/suggestionlabel.h"
#include "catalog/productwords.h"
#include "app/formtable.h"
#include "app/messages.h"
#include "app/uiaction.h"
#include "app/windowframe.h"
#include "app/ufuncoescomuns.h"
#include "data/datasetmodel.h"
#include "catalog/catalogue.h"
#include "catalog/udm.h"
#include "catalog/clientdataset.h"
#include "catalog/erpcommands.h"
#include "erp/erpgriddelegate.h"
#include "catalog/erpsql.h"
#include "erp/upesqlotes.h"
#include "erp/uprogresso.h"
#include <QApplication>
#include <QComboBox>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QStyledItemDelegate>
#include <QTableView>
#include <QThread>
#include <QToolButton>
#include <QVBoxLayout>

// Shows a command's progress in the progress window, the log, the result label and
// the grid. While the command runs only the progress window takes input: its "Cancelar"
// (or Esc) asks the command to stop at the next row boundary.
class BrowserProgress : public ErpProgress
{
public:
    // The dialog is only borrowed here; it creates this object and deletes it in its own
    // destructor.
    explicit BrowserProgress(TFPesqProdProteus *w) : m_w(w) {}

    void clearLog() override { m_w->Memo1->clear(); }
    void appendLog(const QString &line) override
    {
        m_w->Memo1->appendPlainText(line);
        // Forced past the 50 ms limit, so a log line is painted as soon as it is written.
        flush(true);
    }
    void setResultText(const QString &text) override { m_w->LbErro->setText(text); }
    void showProgress() override
    {
        // The progress window is optional: without it a command still runs, and the log and the
        // result label still work.
        if (fprogresso) {
            fprogresso->startJob(true);
            // Status and position are cleared before the window appears, so nothing from the
            // previous job is seen.
            fprogresso->setStatus(QString());
            fprogresso->setProgress(0);
            fprogresso->showCentred();
        }
        flush(true);
    }
    void raiseProgress() override
    {
        // A window already on screen stays where the user put it.
        if (fprogresso && !fprogresso->isVisible())
            fprogresso->showCentred();
    }
    void hideProgress() override
    {
        if (fprogresso) {
            fprogresso->endJob();
            fprogresso->hide();
        }
    }
    void pause(int ms) override
    {
        QElapsedTimer t;
        t.start();
        // Waits while still letting windows repaint, with user input held back. The short sleep
        // keeps the loop from using a whole processor, so the wait can overrun by a few
        // milliseconds; a wait of 0 returns at once.
        while (t.elapsed() < ms) {
            QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents, 10);
            QThread::msleep(5);
        }
    }
    void setStatus(const QString &text) override
    {
        if (fprogresso)
            fprogresso->setStatus(text);
        flush(false);
    }
    void setMaximum(int max) override
    {
        if (fprogresso)
            fprogresso->setMaxValue(max);
    }
    void setPosition(int position) override
    {
        if (fprogresso)
            fprogresso->setProgress(position);
    }
    void advance() override
    {
        // Counts from the window's own position, so setPosition and advance can be mixed.
        if (fprogresso)
            fprogresso->setProgress(fprogresso->progress() + 1);
        flush(false);
    }
    void suspendControls() override { m_w->m_controlsSuspended = true; }
    void resumeControls() override
    {
        // Cleared first, because followDataSet does nothing while the flag is set. The grid then
        // jumps once to the row the command ended on.
        m_w->m_controlsSuspended = false;
        if (m_w->m_dm && m_w->m_dm->CdsPesqZudav->active())
            m_w->followDataSet(m_w->m_dm->CdsPesqZudav->recNo());
    }
    void rowMoved(int) override { flush(false); }
    bool stopRequested() override
    {
        // Events go through before the answer is read, so a click on "Cancelar" still waiting in
        // the queue can count at this row boundary. Without a progress window the answer is no.
        flush(false);
        return fprogresso && fprogresso->stopRequested();
    }

private:
    // Events are let through every 50 ms or so: often enough to follow and for "Cancelar" to be
    // clicked, rarely enough not to slow the walk. The progress window drops other windows' input.
    void flush(bool force)
    {
        // The first call passes because the timer has not started yet. After that a call 30 ms
        // after the last flush is dropped and one at 50 ms passes.
        if (!force && m_last.isValid() && m_last.elapsed() < 50)
            return;
        // With a cancellable progress window on screen, that window handles the events so its
        // button can be clicked. Otherwise user input stays queued, so no button can start a
        // second action in the middle of a command.
        if (fprogresso && fprogresso->isVisible() && fprogresso->cancellable())
            fprogresso->processEvents(0);
        else
            QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
        // Restarted after the events have run, so the time they took does not count towards the
        // next 50 ms.
        m_last.restart();
    }
    TFPesqProdProteus *m_w;
    QElapsedTimer m_last;
};

// Builds the controls from a table, connects the buttons, and ties the grid and the search steps
// to the data module's product dataset. The data is first read on the first show, not here.
TFPesqProdProteus::TFPesqProdProteus(Catalogue &catalogue, QWidget *parent)
    : QDialog(parent), m_catalogue(catalogue), m_dm(&catalogue.dm())
{
    setObjectName(QStringLiteral("FPesqProdProteus"));
    setWindowTitle(QStringLiteral("Produtos Proteus"));
    // Modal over the program's windows, while the lot viewer beside it stays usable.
    setWindowModality(Qt::WindowModal);
    setWindowFlag(Qt::WindowContextHelpButtonHint, false);

    using namespace FormTable;
    const QList<Control> table = {
        Control::unkept("janela", {}, Kind::Column, onWindow()).margins(10, 10, 10, 10).spacing(8),
        Control::unkept("pesquisa", {}, Kind::Line, in("janela")).spacing(6),
        // name                    caption                          field kind          place
        Control(CONTROL(Label1),       QStringLiteral("Pesquisa"),  {}, Kind::Label,    in("pesquisa")),
        Control(CONTROL(EdPesquisa),   {},                          {}, Kind::Edit,     in("pesquisa", 1))
            .placeholder(QStringLiteral("Descrição (espaço = qualquer texto) ou código exato")),
        Control::unkept("", {}, Kind::Spacing, in("pesquisa")).size(10),
        Control(CONTROL(Label2),       QStringLiteral("Grupos"),    {}, Kind::Label,    in("pesquisa")),
        Control(CONTROL(CbGrupos),     {},                          {}, Kind::PickList, in("pesquisa")).minSize(140, 0),
        Control::unkept("", {}, Kind::Spacing, in("pesquisa")).size(4),
        Control(CONTROL(SpeedButton5), QStringLiteral("Pesquisar"), {}, Kind::Button,   in("pesquisa"), Bold)
            .setup([](QWidget *w) {
                auto *b = static_cast<QToolButton *>(w);
                b->setAutoRaise(true);
                b->setCursor(Qt::PointingHandCursor);
                b->setToolButtonStyle(Qt::ToolButtonTextOnly);
            }),
        Control(CONTROL(LbSugestao),   {},                          {}, Kind::Label,    in("janela"), NoFocus),
        Control(CONTROL(Grid),         {},                          {}, Kind::Grid,     in("janela", 1))
            .setup([this](QWidget *w) { setUpGrid(static_cast<QTableView *>(w)); }),
        Control(CONTROL(LbErro),       {},                          {}, Kind::Label,    in("janela"))
            .setup([](QWidget *w) {
                auto *l = static_cast<QLabel *>(w);
                l->setWordWrap(true);
                l->setTextInteractionFlags(Qt::TextSelectableByMouse);
            }),
        Control(CONTROL(Memo1),        {},                          {}, Kind::Widget,   in("janela"))
            .setup([](QWidget *w) {
                static_cast<QPlainTextEdit *>(w)->setReadOnly(true);
                w->setFixedHeight(w->fontMetrics().height() * 5 + 12);
            }),
        Control::unkept("botoes", {}, Kind::Line, in("janela")).spacing(6),
        Control(CONTROL(BitBtn1), QStringLiteral("Importar"),                 {}, Kind::Button, in("botoes")),
        Control(CONTROL(Button4), QStringLiteral("Atualizar preco de venda"), {}, Kind::Button, in("botoes")),
        Control(CONTROL(Button1), QStringLiteral("Atualizar Status"),         {}, Kind::Button, in("botoes"))
            .setup([](QWidget *w) { w->setVisible(false); }), // nothing shows it
        Control(CONTROL(Button3), QStringLiteral("Abrir Lotes"),              {}, Kind::Button, in("botoes")),
        Control(CONTROL(Button2), QStringLiteral("Importar Lotes"),           {}, Kind::Button, in("botoes")),
        Control::unkept("", {}, Kind::Stretch, in("botoes", 1)),
        Control(CONTROL(BitBtn2), QStringLiteral("Fechar"),                   {}, Kind::Button, in("botoes")),
    };
    build(this, table, nullptr, [](QWidget *w, const Control &) {
        // No button takes Enter from the search box.
        if (auto *b = qobject_cast<QPushButton *>(w)) {
            b->setAutoDefault(false);
            b->setDefault(false);
        }
    });
    Label1->setBuddy(EdPesquisa);
    Label2->setBuddy(CbGrupos);

    connect(SpeedButton5, &QToolButton::clicked, this, [this] { SpeedButton5Click(); });
    connect(LbSugestao, &SuggestionLabel::chosen, this, &TFPesqProdProteus::UsaSugestao);
    // The search box would otherwise receive its keys before this dialog's keyPressEvent could see
    // them.
    EdPesquisa->installEventFilter(this);
    connect(BitBtn1, &QPushButton::clicked, this, [this] { BitBtn1Click(); });
    connect(Button4, &QPushButton::clicked, this, [this] { Button4Click(); });
    connect(Button1, &QPushButton::clicked, this, [this] { Button1Click(); });
    connect(Button3, &QPushButton::clicked, this, [this] { Button3Click(); });
    connect(Button2, &QPushButton::clicked, this, [this] { Button2Click(); });
    connect(BitBtn2, &QPushButton::clicked, this, [this] { BitBtn2Click(); });

    if (m_dm) {
        m_model = new DataSetModel(m_dm->CdsPesqZudav, this);
        // Must come before the connection below: setModel gives the view a new selection model,
        // and a connection to the earlier one would report nothing.
        Grid->setModel(m_model);
        // Carries the user's row to the dataset; followDataSet goes the other way. The comparison
        // stops an echo: when the grid follows a dataset already on row 7, the numbers match and
        // nothing is sent back.
        connect(Grid->selectionModel(), &QItemSelectionModel::currentRowChanged, this, [this](const QModelIndex &cur) {
            if (!m_controlsSuspended && cur.isValid() && m_dm && m_dm->CdsPesqZudav->active()
                && m_dm->CdsPesqZudav->recNo() != cur.row())
                m_dm->CdsPesqZudav->setRecNo(cur.row());
        });
        connect(m_dm->CdsPesqZudav, &ClientDataSet::currentChanged, this, [this](int row) { followDataSet(row); });
        // A search's rows as the server sends them; the count once the list is complete.
        connect(m_dm->CdsPesqZudav, &ClientDataSet::rowsAppended, this, [this](int first, int last) {
            // Rows arriving outside a search started by this dialog are left alone.
            if (!m_searching)
                return;
            // Widths are fitted on the first batch, so the columns do not shift under the user as
            // later rows arrive.
            if (!m_columnsSized)
                sizeColumns();
            markRows(first, last);
        });
        connect(m_dm->CdsPesqZudav, &ClientDataSet::fetchFinished, this, [this] {
            if (m_searching)
                searchComplete();
        });
        connect(m_dm->CdsPesqZudav, &ClientDataSet::fetchFailed, this, [this](const QString &message) {
            if (!m_searching)
                return;
            // The search is ended before the message is shown, so later signals from the dataset
            // find nothing left to complete.
            m_searching = false;
            LbErro->clear();
            // The failure arrives as a signal, not an exception; throwing it inside run reports it
            // in the same way as an error from a button.
            UiAction::run([&] { throw DataError(message); }, UiAction::Cursor::Keep);
        });
    }
    m_progress = new BrowserProgress(this);

    // Resizable and maximisable; its size and place are the user's own from the last time.
    setWindowFlag(Qt::WindowMaximizeButtonHint, true);
    setSizeGripEnabled(true);
    new WindowFrame(this, nullptr, objectName(), QSize(1120, 700));
    FormCreate();
}

void TFPesqProdProteus::setUpGrid(QTableView *grid)
{
    grid->setEditTriggers(QAbstractItemView::NoEditTriggers);
    grid->setSelectionBehavior(QAbstractItemView::SelectRows);
    grid->setSelectionMode(QAbstractItemView::SingleSelection);
    grid->setWordWrap(false);
    grid->verticalHeader()->setDefaultSectionSize(grid->fontMetrics().height() + 6);
    grid->verticalHeader()->hide();
    grid->horizontalHeader()->setHighlightSections(false);
    // The delegate asks the test by row number for each cell it paints, so a product's whole row
    // turns red, not just its code. The answer has to be quick.
    grid->setItemDelegate(new ErpGridDelegate(grid, [this](int row) { return GridDrawColumnCell(row); }));
}

TFPesqProdProteus::~TFPesqProdProteus()
{
    // The background fetch is ended while the widgets its signals touch still exist.
    stopSearch();
    // It was created without a Qt parent, so it is deleted by hand.
    delete m_progress;
}

// Closing the dialog ends up here too, since QDialog turns a close into a reject. A search still
// running is stopped instead of loading rows for a hidden window.
void TFPesqProdProteus::done(int result)
{
    stopSearch();
    QDialog::done(result);
}

// Closes the dataset only if its rows are still arriving; a complete list stays open and keeps its
// current row.
void TFPesqProdProteus::stopSearch()
{
    if (m_searching && m_dm && m_dm->CdsPesqZudav->fetching())
        m_dm->CdsPesqZudav->close();
    m_searching = false;
}

void TFPesqProdProteus::FormCreate()
{
    // Button3Click runs this text and also hands it to the lot viewer, which reuses it for
    // sorting.
    _SqlLote = ErpSql::Lotes;
}

void TFPesqProdProteus::showEvent(QShowEvent *event)
{
    QDialog::showEvent(event);
    // FormShow runs on the first show alone, so a dialog shown again keeps its search text, groups
    // and results. The flag is set before the call so that a nested show event cannot start it
    // twice.
    if (!m_shown) {
        m_shown = true;
        FormShow();
    }
}

bool TFPesqProdProteus::eventFilter(QObject *watched, QEvent *event)
{
    // Alt+1..3 picks a suggestion before the search box can type the digit.
    if (watched == EdPesquisa && event->type() == QEvent::KeyPress
        && LbSugestao->takeKey(static_cast<QKeyEvent *>(event)))
        return true;
    return QDialog::eventFilter(watched, event);
}

void TFPesqProdProteus::keyPressEvent(QKeyEvent *event)
{
    // Covers the suggestion keys when the focus is outside the search box; inside it, eventFilter
    // has already taken them.
    if (LbSugestao->takeKey(event))
        return;
    // Enter does not search nor press a button here: only "Pesquisar" searches.
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        event->accept();
        return;
    }
    QDialog::keyPressEvent(event);
}

// Prepares the first use: reopens the ERP connection, fills the group list and starts reading the
// words for suggestions. An error on the way is reported by run, and the dialog stays open.
void TFPesqProdProteus::FormShow()
{
    EdPesquisa->clear();
    LbErro->clear();
    if (!m_dm)
        return;
    UiAction::run([&] {
        try {
            m_dm->SQLConnection1.close();
            m_dm->SQLConnection1.open();
            // Read on a dataset of its own: the lot viewer, possibly still open, shows the data module's.
            ClientDataSet aux(QStringLiteral("ErpGrupos"));
            aux.setProvider(&m_dm->DspPesqProteus);
            aux.setCommandText(ErpSql::GruposOrdenados);
            aux.open();
            CbGrupos->clear();
            // Added first so that it is entry 0, the one selected once the list is filled.
            CbGrupos->addItem(QStringLiteral("TODOS"));
            // The group code is needed, but the description is optional: with a negative index the
            // entries simply get no tooltip.
            const int c = aux.fieldByName(QStringLiteral("BM_GRUPO")).index();
            const int d = aux.fieldIndex(QStringLiteral("BM_DESC"));
            // A group code found twice in the ERP is listed once.
            QSet<QString> listed;
            for (int r = 0; r < aux.recordCount(); ++r) {
                // Trimmed before the comparison, so "0001" and "0001  " count as the same group.
                const QString code = aux.text(r, c).trimmed();
                if (listed.contains(code))
                    continue;
                listed.insert(code);
                CbGrupos->addItem(code);
                if (d >= 0)
                    CbGrupos->setItemData(CbGrupos->count() - 1, aux.text(r, d).trimmed(), Qt::ToolTipRole);
            }
            CbGrupos->setCurrentIndex(0);
            // The ERP's words for the spelling help, read while the user types the first search.
            // Optional: without them the browser searches as before.
            if (!m_words) {
                std::shared_ptr<ListSource> source;
                try {
                    // A failure here is swallowed on purpose. The source stays null, m_words is
                    // never created, and offerSuggestions returns without offering anything.
                    source = m_dm->DspPesqProteus.listSource();
                } catch (const DataError &) {
                }
                if (source) {
                    m_words = new ProductWords(source, ProductWords::ErpSql, ProductWords::ErpParams(),
                                               ProductWords::Shape::Erp, this);
                    m_words->rebuild();
                }
            }
        } catch (...) {
            // The search still offers all groups.
            if (CbGrupos->count() == 0)
                CbGrupos->addItem(QStringLiteral("TODOS"));
            // Passed on so that run still reports the error after the list has received its one
            // entry.
            throw;
        }
    });
}

// Starts a new search. The state of the previous one is cleared before the dataset opens, because
// rows and signals may arrive while openInBackground is still running.
void TFPesqProdProteus::SpeedButton5Click()
{
    if (!m_dm)
        return;
    ClientDataSet &ds = *m_dm->CdsPesqZudav;
    stopSearch(); // a search still arriving ends here
    // Red marks were switched off by the last batch command; a new search allows them again.
    Copiando = false;
    m_inCatalogue.clear();
    // With no rows marked yet, nothing is painted red until markRows has asked the catalogue about
    // a batch.
    m_markedRows = 0;
    m_marksFailed = false;
    m_columnsSized = false;
    LbErro->clear();
    LbSugestao->withdraw();
    // Set before opening, since the signal handlers ignore rows and completion while it is false.
    m_searching = true;
    const bool opened = UiAction::run([&] {
        // Built before the old list is closed, so an error here leaves a completed list open.
        const QString sql = ErpSql::Search(CbGrupos->currentIndex(), CbGrupos->currentText(), EdPesquisa->text());
        m_dm->SQLConnection1.close();
        m_dm->SQLConnection1.open();
        ds.close();
        ds.setCommandText(sql);
        ds.setParam(QStringLiteral("B1_MSBLQL"), QStringLiteral("2"));
        ds.setParam(QStringLiteral("DEL"), QStringLiteral("*"));
        // The first screen shows as soon as the server sends it; the rest arrives while the user
        // goes on, and the count appears when the list is complete.
        ds.openInBackground();
    });
    if (!opened) {
        // The error has already been reported. The repaint removes red marks that belonged to the
        // previous search.
        m_searching = false;
        Grid->viewport()->update();
        return;
    }
    if (!m_searching)
        return; // complete already
    // While rows are arriving, fetchFinished will complete the search. If nothing is being
    // fetched, no later signal can be counted on, so it is completed here.
    if (ds.fetching())
        LbErro->setText(QStringLiteral("Pesquisando..."));
    else
        searchComplete();
}

// Reached from fetchFinished or directly from SpeedButton5Click. Clearing the flag first keeps a
// second call from the signal handler from completing the same search again.
void TFPesqProdProteus::searchComplete()
{
    m_searching = false;
    ClientDataSet &ds = *m_dm->CdsPesqZudav;
    if (!ds.active())
        return;
    // Left on the last row, as when the whole list is read at once; unless the user went to
    // another row while it arrived.
    if (ds.recNo() <= 0)
        ds.last();
    LbErro->setText(QString::number(ds.recordCount()));
    if (ds.recordCount() == 0)
        offerSuggestions();
    // An empty result may have brought no batch of rows, so the columns can still be unsized here.
    if (!m_columnsSized)
        sizeColumns();
    // Picks up the rows no batch has marked. With 500 rows and 400 marked it checks 400 to 499;
    // with all 500 marked it passes 500 and 499, and markRows returns at once.
    markRows(m_markedRows, ds.recordCount() - 1);
    Grid->viewport()->update();
}

void TFPesqProdProteus::offerSuggestions()
{
    const QString typed = EdPesquisa->text();
    // Suggestions make sense only for typed text; a search by group alone that finds nothing
    // offers none.
    if (!m_words || typed.trimmed().isEmpty())
        return;
    // Either index may still be missing while the words are being read. The shared pointers keep
    // both alive for the lookup, even if a rebuild replaces them meanwhile.
    const std::shared_ptr<const SpellingIndex> words = m_words->index();
    const std::shared_ptr<const SpellingIndex> leading = m_words->leadingIndex();
    if (!words || !leading)
        return;
    // The search matches descriptions from their start: the first word is looked up among first words.
    LbSugestao->offer(words->suggestedTexts(typed, SpellingIndex::Active, 3, leading.get()));
}

void TFPesqProdProteus::UsaSugestao(const QString &text)
{
    // The suggestion replaces the whole text, and the search runs at once with the selected group
    // unchanged.
    EdPesquisa->setText(text);
    SpeedButton5Click();
}

void TFPesqProdProteus::sizeColumns()
{
    m_columnsSized = true;
    Grid->resizeColumnsToContents();
    // Keeps one long description from filling the grid and short codes from becoming unreadable: a
    // fitted width of 20 becomes 48, 150 stays, and 900 becomes 320.
    for (int c = 0; c < m_model->columnCount(); ++c)
        Grid->setColumnWidth(c, qBound(48, Grid->columnWidth(c), 320));
}

// Asks the catalogue which of these rows' codes it has and adds them to m_inCatalogue. Asking per
// batch saves one query for each painted row.
void TFPesqProdProteus::markRows(int first, int last)
{
    ClientDataSet &ds = *m_dm->CdsPesqZudav;
    const int c = ds.fieldIndex(QStringLiteral("B1_COD"));
    // Rows are marked in unbroken order from the top. With rows 0 to 99 done, m_markedRows is 100
    // and only a batch starting at 100 is taken; a batch starting at 200 is skipped, and
    // searchComplete later covers the gap.
    if (c < 0 || m_marksFailed || first > last || first != m_markedRows)
        return;
    QStringList codes;
    codes.reserve(last - first + 1);
    // Trimmed as in GridDrawColumnCell, since padding spaces would make the lookup miss.
    for (int r = first; r <= last; ++r)
        codes << ds.text(r, c).trimmed();
    const bool marked = UiAction::run(
        [&] { m_inCatalogue.unite(ErpSql::CatalogueReferences(m_dm->CdsPesqAuxiliar, codes)); }, UiAction::Cursor::Keep);
    if (marked) {
        m_markedRows = last + 1;
    } else {
        // No marks rather than stale ones.
        m_marksFailed = true;
        // The set and the count are reset together: an empty set with a count above zero would
        // paint those rows red as if none were in the catalogue. m_marksFailed blocks further
        // attempts until the next search.
        m_inCatalogue.clear();
        m_markedRows = 0;
    }
    Grid->viewport()->update();
}

bool TFPesqProdProteus::GridDrawColumnCell(int row) const
{
    // Rows beyond m_markedRows have not been checked, so a missing code proves nothing about them
    // and they stay in normal colour. Copiando keeps red off from the start of a batch command
    // until the next search.
    if (Copiando || !m_dm || row >= m_markedRows)
        return false;
    const ClientDataSet &ds = *m_dm->CdsPesqZudav;
    const int c = ds.fieldIndex(QStringLiteral("B1_COD"));
    if (c < 0 || row < 0 || row >= ds.recordCount())
        return false;
    return !m_inCatalogue.contains(ds.text(row, c).trimmed());
}

// True means the list is complete or nothing was being fetched; false means the rest could not be
// read and the error has been reported, so the caller must stop.
bool TFPesqProdProteus::waitForList()
{
    if (!m_dm || !m_dm->CdsPesqZudav->fetching())
        return true;
    return UiAction::run([&] {
        LbErro->setText(QStringLiteral("Aguarde: carregando o restante da lista..."));
        // Painted immediately, because the wait that follows may keep the event loop from doing
        // it.
        LbErro->repaint();
        try {
            m_dm->CdsPesqZudav->waitForAll();
        } catch (...) {
            // Ends the failed search and removes the waiting text, which nothing else would
            // replace.
            m_searching = false;
            LbErro->clear();
            throw;
        }
    });
}

// Moves the grid to the dataset's current row, for instance when a command or a finished search
// moves it. A row outside the model is ignored.
void TFPesqProdProteus::followDataSet(int row)
{
    if (m_controlsSuspended || !m_model || row < 0 || row >= m_model->rowCount())
        return;
    // Keeps the column the user is on. With no current cell the column is -1, which becomes 0.
    const int column = qMax(0, Grid->currentIndex().column());
    const QModelIndex idx = m_model->index(row, column);
    if (Grid->currentIndex().row() != row)
        Grid->setCurrentIndex(idx);
    Grid->scrollTo(idx);
}

// The common path of the batch buttons. It returns when the command has ended, so callers can keep
// the command as a local variable.
void TFPesqProdProteus::runBatch(ErpBatchCommand &command)
{
    // Never on a partial list: the rest of a search still arriving comes in first.
    if (!waitForList())
        return;
    Copiando = true;
    Grid->viewport()->update();
    // The command tells its own errors in the window; whatever else escapes is reported, and the
    // buttons and the cursor come back on every path.
    UiAction::run([&] {
        // Lives as long as the block, so the buttons come back even if the command throws. They
        // must stay disabled because the command lets events through while it runs.
        const UiAction::DisabledWhile busy({BitBtn1, Button4, Button1, Button3, Button2, BitBtn2, SpeedButton5});
        command.run();
    });
    Grid->viewport()->update();
}

void TFPesqProdProteus::BitBtn1Click()
{
    if (!m_dm)
        return;
    ErpCopyCommand command(m_catalogue, m_progress);
    runBatch(command);
}

void TFPesqProdProteus::Button2Click()
{
    if (!m_dm)
        return;
    ErpLotImportCommand command(m_catalogue, m_progress);
    runBatch(command);
}

void TFPesqProdProteus::Button4Click()
{
    if (!m_dm)
        return;
    ErpPriceUpdateCommand command(m_catalogue, m_progress, CbGrupos->currentText());
    runBatch(command);
}

void TFPesqProdProteus::Button1Click()
{
    if (!m_dm)
        return;
    ErpDeactivateCommand command(m_catalogue, m_progress);
    runBatch(command);
}

// Reads the lots of the current product, adds up their balances and shows both in the lot viewer,
// creating it on first use. If the query fails, run reports it and the viewer is not brought
// forward.
void TFPesqProdProteus::Button3Click()
{
    if (!m_dm)
        return;
    ClientDataSet &rows = *m_dm->CdsPesqZudav;
    if (!rows.active() || rows.recNo() < 0) {
        Messages::information(QStringLiteral("Pesquise e escolha um produto antes de abrir os lotes."));
        return;
    }
    UiAction::run([&] {
        const QString code = rows.fieldByName(QStringLiteral("B1_COD")).asString().trimmed();
        ClientDataSet &aux = *m_dm->CdsPesqZudavAux;
        aux.close();
        aux.setCommandText(_SqlLote);
        aux.setParam(QStringLiteral("ID"), code);
        aux.open();
        double total = 0;
        const int s = aux.fieldByName(QStringLiteral("B8_SALDO")).index();
        // Null balances are left out of the sum: 10.5, null and 2.25 give 12.75.
        for (int r = 0; r < aux.recordCount(); ++r)
            if (!aux.isNull(r, s))
                total += aux.real(r, s);
        // No parent is given, so closing this dialog leaves the viewer open, and this dialog's
        // window modality does not block it.
        if (!FpesqLotes)
            FpesqLotes = new TFpesqLotes(m_catalogue);
        // Bound before the columns are resized below, since fitting widths needs a model in the
        // grid.
        FpesqLotes->bindData();
        FpesqLotes->Sql = _SqlLote;
        FpesqLotes->PnTitulo->setText(rows.fieldByName(QStringLiteral("B1_DESC")).asString());
        FpesqLotes->LbTotal->setText(FormatFloat(QStringLiteral("###,##0.000"), total));
        FpesqLotes->DBGrid1->resizeColumnsToContents();
        // Only a hidden viewer is centred over this dialog; a visible one stays where the user
        // moved it. With the dialog's centre at (600, 400) and a viewer of 760 by 420, it goes to
        // (220, 190).
        if (!FpesqLotes->isVisible()) {
            const QRect g = frameGeometry();
            FpesqLotes->move(g.center() - QPoint(FpesqLotes->width() / 2, FpesqLotes->height() / 2));
        }
        FpesqLotes->show();
        FpesqLotes->raise();
        FpesqLotes->activateWindow();
    });
}

void TFPesqProdProteus::BitBtn2Click() { close(); }
