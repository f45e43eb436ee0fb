/*
 * Lists the journal's jobs in an upper grid and the changes of the current one in a lower grid,
 * from where they can be exported or undone. BtnAtualizarClick reads the jobs into m_jobs and
 * fills the upper grid, selectJob picks a row, and showJob reads that job's entries into m_entries
 * and enables the buttons that apply. Row r of GridTarefas stands for m_jobs[r], so the two must
 * change together. An undo processes events while it runs; m_undoing keeps refresh, export, a
 * second undo and closing out until it ends.
 */
#include "products/uhistorico.h"
#include "app/messages.h"
#include "app/ufuncoescomuns.h"
#include "app/uiaction.h"
#include "catalog/catalogue.h"
#include "catalog/udm.h"
#include "catalog/exportprodutos.h"
#include "sheets/exportinteractive.h"
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QShortcut>
#include <QSplitter>
#include <QTableWidget>
#include <QVBoxLayout>

namespace {
// Both grids are read-only and select one whole row, so the current row alone identifies a job.
// The parent passed in owns the grid.
QTableWidget *makeGrid(QWidget *parent, const char *name, const QStringList &headers)
{
    auto *grid = new QTableWidget(parent);
    grid->setObjectName(QString::fromLatin1(name));
    grid->setColumnCount(int(headers.size()));
    grid->setHorizontalHeaderLabels(headers);
    grid->setEditTriggers(QAbstractItemView::NoEditTriggers);
    grid->setSelectionBehavior(QAbstractItemView::SelectRows);
    grid->setSelectionMode(QAbstractItemView::SingleSelection);
    grid->setAlternatingRowColors(true);
    grid->verticalHeader()->hide();
    grid->horizontalHeader()->setStretchLastSection(true);
    return grid;
}

// The grid takes ownership of the new item and deletes the one the cell held before, so refilling
// a grid leaks nothing.
void put(QTableWidget *grid, int row, int column, const QString &text)
{
    grid->setItem(row, column, new QTableWidgetItem(text));
}

// A null result means the job never recorded one; an empty but non-null result stays empty. Line
// breaks are flattened to fit a grid cell: "a\nb" becomes "a | b".
QString resultLine(const Journal::Job &j)
{
    QString text = j.result.isNull() ? QStringLiteral("(interrompida: sem resultado)") : j.result;
    text.replace(QLatin1Char('\n'), QStringLiteral(" | "));
    return text;
}
}

// The first load comes last, because BtnAtualizarClick goes on to showJob, which writes to the
// label and both buttons created here.
FHistorico::FHistorico(Catalogue &catalogue, QWidget *parent)
    : QDialog(parent), m_catalogue(catalogue), m_dm(&catalogue.dm())
{
    setObjectName(QStringLiteral("FHistorico"));
    setWindowTitle(QStringLiteral("Histórico"));
    auto *root = new QVBoxLayout(this);
    auto *split = new QSplitter(Qt::Vertical, this);
    GridTarefas = makeGrid(split, "GridTarefas",
                           {QStringLiteral("Tarefa"), QStringLiteral("Quando"), QStringLiteral("Tipo"), QStringLiteral("Quem"),
                            QStringLiteral("Origem"), QStringLiteral("Empresa"), QStringLiteral("Alterações"),
                            QStringLiteral("Situação"), QStringLiteral("Resultado")});
    GridAlteracoes = makeGrid(split, "GridAlteracoes", Journal::entryHeaders());
    split->addWidget(GridTarefas);
    split->addWidget(GridAlteracoes);
    root->addWidget(split, 1);
    LbResultado = new QLabel(this);
    LbResultado->setObjectName(QStringLiteral("LbResultado"));
    LbResultado->setWordWrap(true);
    LbResultado->setTextInteractionFlags(Qt::TextSelectableByMouse);
    root->addWidget(LbResultado);

    BtnAtualizar = new QPushButton(QStringLiteral("Atualizar - F5"), this);
    BtnExportar = new QPushButton(QStringLiteral("Exportar - F7"), this);
    BtnDesfazer = new QPushButton(QStringLiteral("Desfazer - F8"), this);
    BtnFechar = new QPushButton(QStringLiteral("Fechar - Esc"), this);
    auto *buttons = new QHBoxLayout;
    // A long undo says how far it got; hidden otherwise.
    GaugeDesfazer = new QProgressBar(this);
    GaugeDesfazer->setObjectName(QStringLiteral("GaugeDesfazer"));
    GaugeDesfazer->setTextVisible(true);
    GaugeDesfazer->hide();
    buttons->addWidget(GaugeDesfazer, 1);
    buttons->addStretch(1);
    for (QPushButton *b : {BtnAtualizar, BtnExportar, BtnDesfazer, BtnFechar}) {
        // In a dialog an auto-default button is pressed by Enter; without this, Enter in a grid
        // could start a command.
        b->setAutoDefault(false);
        buttons->addWidget(b);
    }
    root->addLayout(buttons);
    BtnAtualizar->setObjectName(QStringLiteral("BtnAtualizar"));
    BtnExportar->setObjectName(QStringLiteral("BtnExportar"));
    BtnDesfazer->setObjectName(QStringLiteral("BtnDesfazer"));
    BtnFechar->setObjectName(QStringLiteral("BtnFechar"));
    connect(BtnAtualizar, &QPushButton::clicked, this, &FHistorico::BtnAtualizarClick);
    connect(BtnExportar, &QPushButton::clicked, this, &FHistorico::BtnExportarClick);
    connect(BtnDesfazer, &QPushButton::clicked, this, &FHistorico::BtnDesfazerClick);
    connect(BtnFechar, &QPushButton::clicked, this, &QDialog::reject);
    // The window sees its keys before its controls, as the other windows do.
    new QShortcut(QKeySequence(Qt::Key_F5), this, this, &FHistorico::BtnAtualizarClick);
    new QShortcut(QKeySequence(Qt::Key_F7), this, this, &FHistorico::BtnExportarClick);
    new QShortcut(QKeySequence(Qt::Key_F8), this, this, &FHistorico::BtnDesfazerClick);
    // This also fires when just the column changes, in which case the same job is read again.
    connect(GridTarefas, &QTableWidget::currentCellChanged, this, [this] { showJob(); });
    resize(980, 600);
    BtnAtualizarClick();
    GridTarefas->setFocus();
}

void FHistorico::Open(Catalogue &catalogue, QWidget *parent)
{
    // The window lives on the stack and exec() blocks, so it is destroyed as soon as the user
    // closes it.
    FHistorico window(catalogue, parent);
    window.exec();
}

qint64 FHistorico::currentJob() const
{
    const int row = GridTarefas->currentRow();
    // The row is checked against m_jobs as well as against -1, so a grid that is out of step with
    // the list yields 0 instead of an index out of range.
    return row >= 0 && row < m_jobs.size() ? m_jobs[row].id : 0;
}

void FHistorico::reject()
{
    // Closing mid-undo would leave its transaction to a window that is gone.
    if (m_undoing)
        return;
    QDialog::reject();
}

void FHistorico::BtnAtualizarClick()
{
    if (m_undoing)
        return;
    // Taken before m_jobs is replaced: the current row can be turned into an id only through the
    // list it was filled from.
    const qint64 keep = currentJob();
    // Read into a local list, so that a failed read leaves m_jobs and the grid as they were.
    QVector<Journal::Job> jobs;
    if (!m_dm || !UiAction::run([&] { jobs = Journal::jobs(m_dm->FDTalvero, 500); }))
        return;
    m_jobs = jobs;
    // Resizing and filling the grid can move its current cell, and each move would run showJob on
    // a half-filled grid. The blocker lasts to the end of the method, which is why selectJob calls
    // showJob itself.
    QSignalBlocker quiet(GridTarefas);
    GridTarefas->setRowCount(int(m_jobs.size()));
    for (int r = 0; r < m_jobs.size(); ++r) {
        const Journal::Job &j = m_jobs[r];
        QString state = QStringLiteral("Feita");
        // Being undone takes precedence: a job that undid another and was later undone itself
        // shows as "Desfeita".
        if (j.undoneBy)
            state = QStringLiteral("Desfeita pela tarefa %1").arg(j.undoneBy);
        else if (j.undoes)
            state = QStringLiteral("Desfaz a tarefa %1").arg(j.undoes);
        const QStringList cells{QString::number(j.id), j.when.toString(QStringLiteral("dd/MM/yyyy HH:mm:ss")),
                                Journal::kindLabel(j.kind), Journal::who(j), j.origin, j.company,
                                QString::number(j.entries), state, resultLine(j)};
        for (int c = 0; c < cells.size(); ++c)
            put(GridTarefas, r, c, cells[c]);
    }
    GridTarefas->resizeColumnsToContents();
    selectJob(keep);
}

void FHistorico::selectJob(qint64 id)
{
    // When the id is not listed, for instance 0 on the first load, the first row is chosen; an
    // empty list gives -1, which leaves no current cell.
    int row = m_jobs.isEmpty() ? -1 : 0;
    for (int r = 0; r < m_jobs.size(); ++r)
        if (m_jobs[r].id == id)
            row = r;
    GridTarefas->setCurrentCell(row, 0);
    // Called directly because the grid may have its signals blocked, and because setting the cell
    // that is already current emits none.
    showJob();
}

void FHistorico::showJob()
{
    const qint64 id = currentJob();
    // Everything is emptied and disabled before the read, so a failed one does not leave the
    // previous job's changes under the new selection.
    m_entries.clear();
    GridAlteracoes->setRowCount(0);
    BtnDesfazer->setEnabled(false);
    BtnExportar->setEnabled(false);
    if (!id) {
        LbResultado->setText(m_jobs.isEmpty() ? QStringLiteral("Nenhuma tarefa no histórico.") : QString());
        return;
    }
    QVector<Journal::Entry> entries;
    if (!UiAction::run([&] { entries = Journal::entries(m_dm->FDTalvero, id); }))
        return;
    m_entries = entries;
    const QList<QStringList> rows = Journal::entryRows(m_entries, QLocale());
    GridAlteracoes->setRowCount(int(rows.size()));
    for (int r = 0; r < rows.size(); ++r)
        for (int c = 0; c < rows[r].size(); ++c)
            put(GridAlteracoes, r, c, rows[r][c]);
    GridAlteracoes->resizeColumnsToContents();
    // The row is valid here, since currentJob() returned a nonzero id for it.
    const Journal::Job &j = m_jobs[GridTarefas->currentRow()];
    // The last three texts go in through one arg() call, which replaces them in a single pass; a
    // "%4" inside the job's parameters is therefore kept as text and not filled in.
    LbResultado->setText(QStringLiteral("Tarefa %1 (%2). Parâmetros: %3\nResultado: %4")
                             .arg(j.id)
                             .arg(Journal::kindLabel(j.kind), j.parameters, j.result.isNull() ? resultLine(j) : j.result));
    // A job already undone cannot be undone again, but its changes can still be exported. A job
    // without entries allows neither.
    BtnDesfazer->setEnabled(!j.undoneBy && !m_entries.isEmpty());
    BtnExportar->setEnabled(!m_entries.isEmpty());
}

void FHistorico::BtnExportarClick()
{
    if (m_undoing)
        return;
    // F7 calls this directly, past the disabled button, so the conditions are tested again here.
    const qint64 id = currentJob();
    if (!id || m_entries.isEmpty())
        return;
    const QString path = ChooseXlsxSaveName(this, QStringLiteral("Tarefa%1.xlsx").arg(id));
    if (path.isEmpty())
        return;
    // The workbook is opened on the desktop only after it was written without an error.
    if (UiAction::run([&] {
            WriteTableXlsx(path, QStringLiteral("Tarefa %1").arg(id), Journal::entryHeaders(), Journal::entryRows(m_entries, QLocale()));
        }))
        OpenWithDesktop(path);
}

void FHistorico::BtnDesfazerClick()
{
    const qint64 id = currentJob();
    // F8 reaches this slot even while the button is disabled; asking the button reuses the
    // conditions showJob worked out.
    if (!id || !BtnDesfazer->isEnabled() || m_undoing)
        return;
    // A reference into m_jobs, which the refresh at the end replaces: use it before that point
    // only.
    const Journal::Job &j = m_jobs[GridTarefas->currentRow()];
    if (!Messages::question(QStringLiteral("Desfazer a tarefa %1 (%2, %3 alteração(ões))? Um campo que mudou de novo "
                                           "depois dela fica como está.")
                                .arg(id)
                                .arg(Journal::kindLabel(j.kind))
                                .arg(m_entries.size())))
        return;
    Journal::UndoResult result;
    if (!runUndo(id, &result))
        return;
    QString text = result.summary() + QLatin1Char('.');
    if (!result.skipped.isEmpty()) {
        // The message names at most 20 skipped changes: with 25 of them it lists 20 and adds "...
        // e mais 5".
        const int shown = qMin<int>(int(result.skipped.size()), 20);
        text += QStringLiteral("\n\nMantidas:\n") + QStringList(result.skipped.mid(0, shown)).join(QLatin1Char('\n'));
        if (result.skipped.size() > shown)
            text += QStringLiteral("\n... e mais %1 (veja a tarefa %2 no histórico).").arg(result.skipped.size() - shown).arg(result.undoJob);
    }
    Messages::information(text);
    // Jobs may have been added meanwhile, so the undone job is found again by its id and not by
    // its old row.
    BtnAtualizarClick();
    selectJob(id);
}

bool FHistorico::runUndo(qint64 id, Journal::UndoResult *result)
{
    // Still one transaction; meanwhile the window repaints and shows "N de M", and nothing else in it
    // can be started.
    m_undoing = true;
    const UiAction::DisabledWhile waiting({GridTarefas, GridAlteracoes, BtnAtualizar, BtnExportar, BtnDesfazer, BtnFechar});
    QElapsedTimer painted;
    bool first = true;
    const bool done = UiAction::run([&] {
        *result = Journal::undo(m_dm->FDTalvero, id, [&](int step, int total) {
            // Progress is painted at most about every 50 ms: with a call each 10 ms, roughly one
            // in five gets through. The first call and the final step are painted regardless.
            // Testing `first` before elapsed() matters, as the timer has not been started until
            // then.
            if (!first && painted.elapsed() < 50 && step < total)
                return;
            if (first) {
                // A range of 0 to 0 would turn the bar into a busy indicator, so the maximum is at
                // least 1.
                GaugeDesfazer->setRange(0, qMax(total, 1));
                GaugeDesfazer->show();
                first = false;
            }
            GaugeDesfazer->setValue(step);
            GaugeDesfazer->setFormat(CountOfTotal(step, total));
            // This also delivers keys and clicks in the middle of the transaction, which is what
            // the m_undoing tests in the slots and in reject() are for.
            QCoreApplication::processEvents();
            painted.restart();
        });
    });
    // A failed undo comes through here too, since UiAction::run reports it by its return value;
    // otherwise the window could no longer be closed.
    GaugeDesfazer->hide();
    m_undoing = false;
    return done;
}
