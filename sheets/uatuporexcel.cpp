/*
 * Shows the dialog that updates catalogue products from a spreadsheet, and the table that lists
 * what a simulated update would change. Opening a file reads it for its size and proposes the last
 * row. A run then goes through prepareRun, which checks the input and reads the needed rows into
 * m_sheet, and runWithProgress, which uses that sheet and frees it, so the two must be called in
 * this order. The run stays on the window's own thread and handles events now and then, so clicks
 * arrive in the middle of it; m_running and m_stopRequested turn those into a request to stop. A
 * real run ends in a message, a simulated one in SheetSimulationDialog.
 */
#include "sheets/uatuporexcel.h"
#include "catalog/catalogue.h"
#include "app/formtable.h"
#include "app/windowframe.h"
#include "app/messages.h"
#include "app/uiaction.h"
#include "app/ufuncoescomuns.h"
#include "catalog/exportprodutos.h"
#include "sheets/exportinteractive.h"
#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QFileInfo>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QStyle>
#include <QTableWidget>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

// A spin box with no useful limits, as the row and column boxes are.
void unlimited(QSpinBox *s)
{
    // The range is set because a QSpinBox stops at 99 by default and would cut a last row of 1200
    // down to that. It lets zero and negative numbers through, so code that reads these boxes has
    // to check the value itself.
    s->setRange(-9999999, 9999999);
    s->setValue(0);
    s->setMinimumWidth(90);
    s->setAlignment(Qt::AlignRight);
}

// A right-aligned row of push buttons, none of them taking Enter from the fields.
void addButtonRow(QVBoxLayout *root, std::initializer_list<QPushButton *> buttons)
{
    auto *row = new QHBoxLayout;
    // The stretch comes first and takes the spare width, which pushes the buttons to the right
    // edge.
    row->addStretch(1);
    for (QPushButton *b : buttons) {
        b->setAutoDefault(false);
        b->setMinimumWidth(90);
        row->addWidget(b);
    }
    root->addLayout(row);
}

QString outOfMemory(const QString &path)
{
    // Shared by readSheet and runWithProgress, so running out of memory reads the same whether it
    // happens while loading the sheet or while updating from it.
    return QStringLiteral("Não há memória suficiente para ler a planilha \"%1\". Use um arquivo menor ou informe "
                          "menos linhas.").arg(QDir::toNativeSeparators(path));
}

// A sheet too big for memory is the user's to fix, so it is said as such rather than as an internal fault.
SheetData readSheet(const QString &path, const SheetReadOptions &what)
{
    // Converts std::bad_alloc alone; the readers' own errors pass through with their own text.
    // When the handler runs, whatever the reader had built so far has already been released.
    try {
        return ReadFirstSheet(path, what);
    } catch (const std::bad_alloc &) {
        throw DataError(outOfMemory(path));
    }
}

} // namespace

// The window is described as a table of controls, built in one call, and wired afterwards. The
// code after build uses the controls it made, so it has to stay below that call, and FormCreate
// comes last.
TFAtuPorExcel::TFAtuPorExcel(Catalogue &catalogue, QWidget *parent)
    : QDialog(parent), m_catalogue(catalogue), m_dm(&catalogue.dm())
{
    setObjectName(QStringLiteral("FAtuPorExcel"));
    setWindowTitle(QStringLiteral("Atualizar Por XLS"));

    using namespace FormTable;
    // Helpers for the table's setup calls. The casts are unchecked, so spin belongs just on
    // entries that are spin boxes and title on group boxes.
    auto spin = [](QWidget *w) { unlimited(static_cast<QSpinBox *>(w)); };
    auto title = [](const QString &text) { return [text](QWidget *w) { static_cast<QGroupBox *>(w)->setTitle(text); }; };
    auto columnBox = [](QWidget *w) { w->setMaximumWidth(70); };
    const QString campo = QStringLiteral("<b>Campo</b>"), coluna = QStringLiteral("<b>Coluna</b>");
    // Each container stands before the entries that name it as their place: "janela" first, then
    // "topo", then "linhas" inside it. The numbers after a grid's name are row and column, so
    // at("campos", 2, 1) is the second field's column box.
    const QList<Control> table = {
        Control::unkept("janela", {}, Kind::Column, onWindow()),
        Control::unkept("arquivo", {}, Kind::Line, in("janela")),
        // name                      caption                           field kind          place
        Control::unkept("LbArquivo",     QStringLiteral("Tabela XLS"),        Kind::Label,    in("arquivo")),
        Control(CONTROL(EdArquivo),      {},                              {}, Kind::Edit,     in("arquivo", 1)).minSize(380, 0),
        Control(CONTROL(SpeedButton1),   {},                              {}, Kind::Button,   in("arquivo"))
            .icon(QStyle::SP_DirOpenIcon).hint(QStringLiteral("Abrir planilha")),
        Control::unkept("LbPlanilha",    {},                                  Kind::Label,    in("janela"), Named)
            .style(QStringLiteral("color: palette(mid);")),
        Control::unkept("topo", {}, Kind::Line, in("janela")),
        Control::unkept<QGroupBox>("linhas", {}, Kind::Cells, in("topo")).setup(title(QStringLiteral("Linhas"))),
        Control::unkept("LbInicio",      QStringLiteral("Linha Inicial"),     Kind::Label,    at("linhas", 0, 0)),
        Control(CONTROL(EdInicio),       {},                              {}, Kind::Widget,   at("linhas", 0, 1)).setup(spin),
        Control::unkept("LbFinal",       QStringLiteral("Linha Final"),       Kind::Label,    at("linhas", 1, 0)),
        Control(CONTROL(EdNrLinhas),     {},                              {}, Kind::Widget,   at("linhas", 1, 1)).setup(spin),
        Control::unkept<QGroupBox>("pesquisa", {}, Kind::Cells, in("topo", 1)).setup(title(QStringLiteral("Pesquisa por"))),
        Control(CONTROL(RbRef),          QStringLiteral("Referência"),    {}, Kind::Radio,    at("pesquisa", 0, 0)),
        Control(CONTROL(RbCodigo),       QStringLiteral("Código"),        {}, Kind::Radio,    at("pesquisa", 0, 1)),
        Control::unkept("LbColRef",      QStringLiteral("Coluna Origem ID"),  Kind::Label,    at("pesquisa", 1, 0)),
        Control(CONTROL(SpColRef),       {},                              {}, Kind::Widget,   at("pesquisa", 1, 1)).setup(spin),
        Control::unkept<QGroupBox>("campos", {}, Kind::Cells, in("janela"))
            .setup(title(QStringLiteral("Campos a atualizar"))).columnStretch(5, 1),
        Control::unkept("", campo,  Kind::Label, at("campos", 0, 0)),
        Control::unkept("", coluna, Kind::Label, at("campos", 0, 1)),
        Control::unkept("", campo,  Kind::Label, at("campos", 0, 3)),
        Control::unkept("", coluna, Kind::Label, at("campos", 0, 4)),
        Control(CONTROL(CbTipo),         QStringLiteral("Tipo"),          {}, Kind::Check,    at("campos", 1, 0)),
        Control(CONTROL(EdColTipo),      {},                              {}, Kind::Number,   at("campos", 1, 1)).setup(columnBox),
        Control(CONTROL(CbPrCusto),      QStringLiteral("Preço Custo"),   {}, Kind::Check,    at("campos", 2, 0)),
        Control(CONTROL(EdColCusto),     {},                              {}, Kind::Number,   at("campos", 2, 1)).setup(columnBox),
        Control(CONTROL(CbPrVenda),      QStringLiteral("Preço Venda"),   {}, Kind::Check,    at("campos", 3, 0)),
        Control(CONTROL(EdColVenda),     {},                              {}, Kind::Number,   at("campos", 3, 1)).setup(columnBox),
        Control(CONTROL(CbComissao),     QStringLiteral("Comissão"),      {}, Kind::Check,    at("campos", 4, 0)),
        Control(CONTROL(EdColComiss),    {},                              {}, Kind::Number,   at("campos", 4, 1)).setup(columnBox),
        Control(CONTROL(CbMatPrima),     QStringLiteral("Mat Prima"),     {}, Kind::Check,    at("campos", 1, 3)),
        Control(CONTROL(EdColMatPrima),  {},                              {}, Kind::Number,   at("campos", 1, 4)).setup(columnBox),
        Control(CONTROL(CbTipoCalc),     QStringLiteral("Tipo Calc"),     {}, Kind::Check,    at("campos", 2, 3)),
        Control(CONTROL(EdColTipoCalc),  {},                              {}, Kind::Number,   at("campos", 2, 4)).setup(columnBox),
        Control(CONTROL(CbConsumo),      QStringLiteral("Consumo"),       {}, Kind::Check,    at("campos", 3, 3)),
        Control(CONTROL(EdColconsumo),   {},                              {}, Kind::Number,   at("campos", 3, 4)).setup(columnBox),
        Control(CONTROL(Gauge1),         {},                              {}, Kind::Widget,   in("janela")),
        // A taller window leaves its room here, not between the fields.
        Control::unkept("", {}, Kind::Stretch, in("janela", 1)),
        Control::unkept("botoes", {}, Kind::Line, in("janela")),
        Control::unkept("", {}, Kind::Stretch, in("botoes", 1)),
        Control(CONTROL(BtnSimular),     QStringLiteral("Simular"),       {}, Kind::Button,   in("botoes"))
            .hint(QStringLiteral("Mostra o que seria alterado, sem gravar nada")),
        Control(CONTROL(SpeedButton2),   QStringLiteral("Iniciar"),       {}, Kind::Button,   in("botoes")),
        Control(CONTROL(SpeedButton3),   QStringLiteral("Sair"),          {}, Kind::Button,   in("botoes")),
    };
    const Built built = build(this, table, nullptr, [](QWidget *w, const Control &) {
        // A row of push buttons, none of them taking Enter from the fields.
        if (auto *b = qobject_cast<QPushButton *>(w)) {
            b->setAutoDefault(false);
            b->setMinimumWidth(90);
        }
    });
    // Grid column 2 holds no control; its width is the gap between the left pair of columns, 0 and
    // 1, and the right pair, 3 and 4.
    static_cast<QGridLayout *>(built.layout(QStringLiteral("campos")))->setColumnMinimumWidth(2, 24);
    // The names must match those in the table above, because the result is cast to QLabel and used
    // without a test.
    static_cast<QLabel *>(built.control(QStringLiteral("LbArquivo")))->setBuddy(EdArquivo);
    static_cast<QLabel *>(built.control(QStringLiteral("LbInicio")))->setBuddy(EdInicio);
    static_cast<QLabel *>(built.control(QStringLiteral("LbFinal")))->setBuddy(EdNrLinhas);
    static_cast<QLabel *>(built.control(QStringLiteral("LbColRef")))->setBuddy(SpColRef);
    // The two lists run in parallel and options copies them by index into its fields, so both must
    // keep the order of SheetUpdateOptions::fields. Index 1 pairs CbPrCusto with EdColCusto;
    // moving an entry in one list alone would write one field from another field's column.
    m_fieldChecks = {CbTipo, CbPrCusto, CbPrVenda, CbComissao, CbMatPrima, CbTipoCalc, CbConsumo};
    m_fieldColumns = {EdColTipo, EdColCusto, EdColVenda, EdColComiss, EdColMatPrima, EdColTipoCalc, EdColconsumo};

    // Resizable and maximisable; its size and place are the user's own from the last time.
    setWindowFlag(Qt::WindowMaximizeButtonHint, true);
    setSizeGripEnabled(true);
    // sizeHint is asked here, after the controls exist, so that it reflects the finished layout.
    new WindowFrame(this, nullptr, objectName(), sizeHint());

    connect(SpeedButton1, &QToolButton::clicked, this, &TFAtuPorExcel::SpeedButton1Click);
    connect(SpeedButton2, &QPushButton::clicked, this, &TFAtuPorExcel::SpeedButton2Click);
    connect(BtnSimular, &QPushButton::clicked, this, &TFAtuPorExcel::BtnSimularClick);
    connect(SpeedButton3, &QPushButton::clicked, this, &TFAtuPorExcel::SpeedButton3Click);

    FormCreate();
}

TFAtuPorExcel::~TFAtuPorExcel() = default;

void TFAtuPorExcel::FormCreate()
{
    Gauge1->hide();
    EdArquivo->clear();
    // Row 1 is the usual header.
    EdInicio->setValue(2);
    // A different ID column may end at a different row, so the proposal is worked out again on
    // each change.
    connect(SpColRef, &QSpinBox::valueChanged, this, [this] { suggestLastRow(); });
    // valueChanged fires for the user's typing and for setValue alike. A change made outside
    // suggestLastRow counts as typed, and stays so until another file is opened, which protects
    // the user's own last row from later proposals.
    connect(EdNrLinhas, &QSpinBox::valueChanged, this, [this] { m_lastRowTyped = m_lastRowTyped || !m_suggesting; });
}

// Proposes the last row from the opened sheet. It does nothing before a file is chosen or once the
// user has set a row.
void TFAtuPorExcel::suggestLastRow()
{
    if (EdArquivo->text().isEmpty() || m_lastRowTyped)
        return;
    // The products end where the ID column ends, not at the last formatted or noted cell.
    const int column = SpColRef->value();
    // setValue emits valueChanged before it returns, so the flag has to surround the call. Without
    // it the proposal would mark itself as typed, and later changes of the ID column would have no
    // effect.
    m_suggesting = true;
    // The ID column starts at 0, meaning not chosen yet, and then the whole sheet's row count is
    // used. If that count is 500 but the chosen column ends at row 120, the proposal drops to 120.
    EdNrLinhas->setValue(column >= 1 ? m_opened.lastRowIn(column) : m_opened.rowCount());
    m_suggesting = false;
}

// Reading comes first inside the action, so if it throws, the path, the sheet information and the
// last row of the file opened before stay as they were.
bool TFAtuPorExcel::OpenFile(const QString &path)
{
    return UiAction::run([&] {
        // Only the sheet's size is needed now: each run reads the file again, the rows it uses.
        SheetReadOptions what;
        // A range from 1 to 0 ends before it starts and so asks for no rows.
        what.firstRow = 1;
        what.lastRow = 0;
        m_opened = readSheet(path, what);
        EdArquivo->setText(QDir::toNativeSeparators(path));
        if (auto *info = findChild<QLabel *>(QStringLiteral("LbPlanilha")))
            info->setText(QStringLiteral("Planilha \"%1\": %2 linha(s), %3 coluna(s)")
                              .arg(m_opened.sheetName())
                              .arg(m_opened.rowCount())
                              .arg(m_opened.columnCount()));
        // A new file: its own last row, whatever was set for another.
        m_lastRowTyped = false;
        suggestLastRow();
    });
}

void TFAtuPorExcel::SpeedButton1Click()
{
    const QString path = QFileDialog::getOpenFileName(
        this, QStringLiteral("Abrir planilha"), QString(),
        QStringLiteral("Planilhas (*.xlsx *.xls *.csv);;Todos os arquivos (*)"));
    // Cancelling the file dialog gives an empty path, and the current file stays chosen.
    if (path.isEmpty())
        return;
    OpenFile(path);
}

// Takes a snapshot of the form without judging it. The column boxes are passed on as typed text,
// which prepareRun has checked by checkColumns before a run starts.
SheetUpdateOptions TFAtuPorExcel::options() const
{
    SheetUpdateOptions o;
    o.firstRow = EdInicio->value();
    o.lastRow = EdNrLinhas->value();
    // Neither button may be marked, which gives None; prepareRun turns that case away with a
    // message.
    o.findBy = RbRef->isChecked() ? SheetFindBy::Reference : RbCodigo->isChecked() ? SheetFindBy::Code : SheetFindBy::None;
    o.idColumn = SpColRef->value();
    for (size_t f = 0; f < o.fields.size(); ++f) {
        o.fields[f].checked = m_fieldChecks[f]->isChecked();
        o.fields[f].column = m_fieldColumns[f]->text();
    }
    o.locale = QLocale();
    return o;
}

// Returns true when m_sheet holds the rows for a run. The checks on the form go first, so a
// missing choice is told without reading a file that may be large. The caller shows nothing on
// false and just returns.
bool TFAtuPorExcel::prepareRun()
{
    if (EdArquivo->text().trimmed().isEmpty()) {
        Messages::information(QStringLiteral("Informe o arquivo XLS"));
        return false;
    }
    // Without a way to find the products the run would read the file and change nothing.
    if (!RbRef->isChecked() && !RbCodigo->isChecked()) {
        Messages::information(QStringLiteral("Escolha em \"Pesquisa por\" como achar os produtos: "
                                             "\"Referência\" ou \"Código\"."));
        return false;
    }
    // Every checked field needs its column before anything is written.
    const QString problem = SheetUpdateRun::checkColumns(options());
    if (!problem.isEmpty()) {
        Messages::information(problem);
        return false;
    }
    // Read at every run: the file may have been saved again since it was chosen.
    const QString path = QDir::fromNativeSeparators(EdArquivo->text().trimmed());
    const SheetUpdateOptions opts = options();
    SheetReadOptions what;
    if (opts.findBy != SheetFindBy::None) {
        what.firstRow = opts.firstRow;
        what.lastRow = opts.lastRow;
        // Asks for the ID column and the columns of checked fields alone, which keeps a wide sheet
        // small in memory. With ID column 1 and Preço Venda in column 4, the list is 1 and 4.
        what.columns << opts.idColumn;
        for (const auto &choice : opts.fields)
            if (choice.checked)
                what.columns << choice.column.trimmed().toInt();
    } else {
        what.lastRow = what.firstRow - 1; // no row is read
    }
    // The earlier sheet is let go before the new one is read, so the two are never held at once,
    // and a failed read leaves no old rows that a run could use by mistake.
    m_sheet.reset();
    return UiAction::run([&] { m_sheet = std::make_unique<SheetData>(readSheet(path, what)); });
}

// Needs the sheet that prepareRun loaded and gives it up at the end, so another run has to prepare
// again. Exceptions thrown by the run are caught and put in result.error, which lets the caller
// report them like the run's own errors.
SheetUpdateResult TFAtuPorExcel::runWithProgress(bool simulate)
{
    const SheetUpdateOptions opts = options();
    const int lastRow = qMin(opts.lastRow, qMin(m_sheet->rowCount(), kSheetMaxRows)); // as the run bounds it
    // With first row 2, last row 500 and a sheet of 120 rows, the total is 120 - 2 + 1 = 119. A
    // first row beyond the end would give a negative number, hence the lower bound of 0.
    const int total = qMax(0, lastRow - opts.firstRow + 1);
    auto showDone = [&](int done) {
        Gauge1->setValue(done);
        Gauge1->setFormat(CountOfTotal(done, total));
    };
    // Each run starts from an empty bar and fills it over its own rows.
    Gauge1->reset();
    Gauge1->setRange(0, total);
    showDone(0);
    Gauge1->show();
    SheetUpdateRun run(m_catalogue, *m_sheet, opts);
    SheetUpdateResult result;
    // The button that started the run stops it meanwhile; every other control waits.
    QPushButton *const button = simulate ? BtnSimular : SpeedButton2;
    const QString caption = button->text();
    m_runButton = button;
    // Set before any event is handled. The click handlers look at this flag, so a click during the
    // run asks for a stop instead of starting a second run inside the first.
    m_running = true;
    // Cleared for every run; a stop left over from the last one would otherwise end this one at
    // its first check.
    m_stopRequested = false;
    try {
        // Controls and cursor come back on every path, before any message shows.
        QList<QWidget *> controls;
        // Disabling a group box also disables the spin boxes, radio buttons and check boxes inside
        // it, which is why those types are not listed.
        for (QWidget *w : findChildren<QWidget *>())
            if (w != Gauge1 && w != button
                && (qobject_cast<QPushButton *>(w) || qobject_cast<QToolButton *>(w) || qobject_cast<QGroupBox *>(w)
                    || qobject_cast<QLineEdit *>(w)))
                controls << w;
        // This guard and the cursor below live inside the try block, so both are undone before a
        // catch handler runs.
        const UiAction::DisabledWhile running(controls);
        struct BusyCursor
        {
            // Busy, yet "Cancelar" can still be clicked.
            BusyCursor() { QApplication::setOverrideCursor(Qt::BusyCursor); }
            ~BusyCursor() { QApplication::restoreOverrideCursor(); }
        } busy;
        button->setText(QStringLiteral("Cancelar"));
        button->setEnabled(true);
        // Moves the keyboard focus to the one button that still works, since the field or button
        // that had it may now be disabled.
        button->setFocus(Qt::OtherFocusReason);
        QElapsedTimer painted;
        painted.start();
        // Events (painting, the click on "Cancelar", Esc) every 50 ms or so: often enough to follow,
        // rarely enough not to slow the run. The window is modal: no other window takes input.
        result = run.run(
            simulate,
            [&](int row) {
                // Without this limit, events would be handled for every row. Row 10 with first row
                // 2 shows 9 rows done.
                if (painted.elapsed() >= 50) {
                    showDone(row - opts.firstRow + 1);
                    // The click handlers and reject can run inside this call, which is how
                    // m_stopRequested changes while the run is going.
                    QCoreApplication::processEvents();
                    painted.restart();
                }
            },
            [this] { return m_stopRequested; });
        // The last rows may have passed within the 50 ms pause, so the bar is brought up to the
        // true count here.
        showDone(result.rowsDone);
    } catch (const std::bad_alloc &) {
        result.error = outOfMemory(m_sheet->fileName());
    } catch (...) {
        // Told after the count of rows done, as the run's own errors are.
        result.error = UiAction::describe(std::current_exception());
    }
    // Cleared before returning, so the buttons start runs again by the time the caller opens a
    // message or the simulation table.
    m_running = false;
    m_runButton = nullptr;
    // The saved caption replaces "Cancelar" or, after a stop, "Interrompendo…", and the button is
    // enabled again because requestStop disables it.
    button->setText(caption);
    button->setEnabled(true);
    m_sheet.reset();
    return result;
}

// Just raises a flag, and the run ends when it next asks for it. A second request or one outside a
// run has no effect. The disabled button with its new caption shows that the click was taken.
void TFAtuPorExcel::requestStop()
{
    if (!m_running || m_stopRequested)
        return;
    m_stopRequested = true;
    if (m_runButton) {
        m_runButton->setEnabled(false);
        m_runButton->setText(QStringLiteral("Interrompendo…"));
    }
}

void TFAtuPorExcel::reject()
{
    // Esc and the close box stop a run under way rather than close the window over it.
    if (m_running) {
        requestStop();
        return;
    }
    QDialog::reject();
}

// The same button starts and stops. While a run is on, the click arrives through the events
// handled in runWithProgress, so it must return at once and leave the messages to the call that
// started the run.
void TFAtuPorExcel::SpeedButton2Click()
{
    if (m_running) {
        requestStop();
        return;
    }
    if (!prepareRun())
        return;
    const SheetUpdateResult result = runWithProgress(false);
    // Kept before the failure test, so Alterados holds the result's count after a run that broke
    // off as well.
    Alterados = result.alterados;
    const QString note = result.sharedKeysNote();
    // A failure is told once, as the error: it says how far the run got and that those rows stay.
    if (result.failed()) {
        Messages::error(note.isEmpty() ? result.failureText() : result.failureText() + QStringLiteral("\n\n") + note);
        return;
    }
    // A stopped run tells where it stopped and then how many products were changed; a finished one
    // gives the count alone.
    QString done = result.stopped ? result.stopText() + QStringLiteral("\n") + QString::number(Alterados)
                                        + QStringLiteral(" Produtos alterados")
                                  : QStringLiteral("Concluido com ") + QString::number(Alterados)
                                        + QStringLiteral(" Produtos alterados");
    if (!note.isEmpty())
        done += QStringLiteral("\n\n") + note;
    Messages::information(done);
}

// Works like SpeedButton2Click but runs with simulate set. A failure gets no message of its own,
// as the table dialog shows it in the summary and in a last row.
void TFAtuPorExcel::BtnSimularClick()
{
    if (m_running) {
        requestStop();
        return;
    }
    if (!prepareRun())
        return;
    m_simulation = runWithProgress(true);
    showSimulation(m_simulation);
}

void TFAtuPorExcel::showSimulation(const SheetUpdateResult &result)
{
    SheetSimulationDialog dialog(result, QLocale(), this);
    dialog.exec();
}

// ---------------------------------------------------------------- simulation table

SheetSimulationDialog::SheetSimulationDialog(const SheetUpdateResult &result, const QLocale &locale, QWidget *parent)
    : QDialog(parent)
{
    // Copies what it shows into the label and the table, so the result it was given is not needed
    // after construction.
    setObjectName(QStringLiteral("FSimulacao"));
    setWindowTitle(QStringLiteral("Simulação da atualização"));
    auto *root = new QVBoxLayout(this);

    int fieldChanges = 0, notFound = 0;
    // Entries marked NotFound are counted apart, and all others count as field changes. This
    // number can differ from alterados, which the summary gives as products.
    for (const SheetChange &c : result.changes)
        c.kind == SheetChange::Kind::NotFound ? ++notFound : ++fieldChanges;
    m_summary = new QLabel(this);
    m_summary->setWordWrap(true);
    QString summary = QStringLiteral("Nada foi gravado. Ao iniciar, %1 produto(s) seriam alterados com %2 alteração(ões); "
                                     "%3 linha(s) sem produto encontrado.")
                          .arg(result.alterados).arg(fieldChanges).arg(notFound);
    if (result.unchanged > 0)
        summary += QStringLiteral(" %1 valor(es) da planilha já estão no cadastro e não entram na lista.").arg(result.unchanged);
    if (result.stopped)
        summary += QStringLiteral("<br><b>%1</b>: só essas linhas foram simuladas.").arg(result.stopText());
    // The label holds markup, so the error text is escaped; a "<" in it would otherwise be read as
    // a tag.
    if (result.failed())
        summary += QStringLiteral("<br><b style=\"color:#b00020\">A atualização pararia na linha %1: %2</b>")
                       .arg(result.errorRow).arg(result.error.toHtmlEscaped());
    const QString note = result.sharedKeysNote();
    // The escaping has to come before the line breaks are replaced, or the added <br> tags would
    // be escaped too and appear as text.
    if (!note.isEmpty())
        summary += QStringLiteral("<br><b>%1</b>").arg(note.toHtmlEscaped().replace(QLatin1Char('\n'), QStringLiteral("<br>")));
    m_summary->setText(summary);
    root->addWidget(m_summary);

    m_table = new QTableWidget(this);
    m_table->setObjectName(QStringLiteral("GridSimulacao"));
    m_table->setColumnCount(6);
    m_table->setHorizontalHeaderLabels(headers());
    m_table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_table->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_table->setAlternatingRowColors(true);
    m_table->verticalHeader()->hide();
    // A failed run needs one row more than there are changes, for the error. With 40 changes the
    // error goes into row index 40, where r stands after the loop.
    m_table->setRowCount(int(result.changes.size()) + (result.failed() ? 1 : 0));
    // Returns the new item so that the caller can colour it; setItem hands its ownership to the
    // table.
    auto put = [&](int r, int c, const QString &text, Qt::Alignment align = Qt::AlignLeft | Qt::AlignVCenter) {
        auto *item = new QTableWidgetItem(text);
        item->setTextAlignment(align);
        m_table->setItem(r, c, item);
        return item;
    };
    const Qt::Alignment right = Qt::AlignRight | Qt::AlignVCenter;
    int r = 0;
    for (const SheetChange &c : result.changes) {
        const QStringList cells = SheetPreviewCells(c, locale);
        // Empty cells get no item at all, so code that reads the table must expect a null item.
        // Columns 2 and 3 are set to the left and the others to the right.
        for (int col = 0; col < int(cells.size()); ++col)
            if (!cells[col].isEmpty())
                put(r, col, cells[col], col == 2 || col == 3 ? Qt::AlignLeft | Qt::AlignVCenter : right);
        // Depends on SheetPreviewCells giving column 3 a text for a NotFound entry, since the item
        // exists only then.
        if (c.kind == SheetChange::Kind::NotFound)
            m_table->item(r, 3)->setForeground(QColor(0xb0, 0x00, 0x20));
        ++r;
    }
    if (result.failed()) {
        put(r, 0, QString::number(result.errorRow), right);
        put(r, 3, QStringLiteral("Erro"))->setForeground(QColor(0xb0, 0x00, 0x20));
        put(r, 5, result.error)->setForeground(QColor(0xb0, 0x00, 0x20));
    }
    // Long runs give tens of thousands of lines: size by a sample of them, rows by the font.
    m_table->horizontalHeader()->setResizeContentsPrecision(500);
    m_table->verticalHeader()->setDefaultSectionSize(fontMetrics().height() + 6);
    m_table->resizeColumnsToContents();
    // The sampled rows may have short texts in the two last columns, so these get at least 110
    // pixels. Column 3 then stretches to fill what is left.
    for (int c = 4; c <= 5; ++c)
        m_table->setColumnWidth(c, qMax(m_table->columnWidth(c), 110));
    m_table->horizontalHeader()->setSectionResizeMode(3, QHeaderView::Stretch);
    root->addWidget(m_table, 1);

    auto *exportar = new QPushButton(QStringLiteral("Exportar"), this);
    exportar->setObjectName(QStringLiteral("BtnExportar"));
    auto *fechar = new QPushButton(QStringLiteral("Fechar"), this);
    fechar->setObjectName(QStringLiteral("BtnFechar"));
    addButtonRow(root, {exportar, fechar});
    connect(exportar, &QPushButton::clicked, this, &SheetSimulationDialog::BtnExportarClick);
    connect(fechar, &QPushButton::clicked, this, &QDialog::accept);
    resize(760, 460);
}

QStringList SheetSimulationDialog::headers() const
{
    return SheetPreviewHeaders();
}

// Reads the text back from the table, so an export contains what the window shows, the error row
// included. A cell without an item becomes an empty text, which keeps the later columns in their
// places.
QList<QStringList> SheetSimulationDialog::rowsAsText() const
{
    QList<QStringList> rows;
    for (int r = 0; r < m_table->rowCount(); ++r) {
        QStringList row;
        for (int c = 0; c < m_table->columnCount(); ++c)
            row << (m_table->item(r, c) ? m_table->item(r, c)->text() : QString());
        rows << row;
    }
    return rows;
}

void SheetSimulationDialog::exportTo(const QString &path) const
{
    // The list has one width for each of the six columns, so a change to the column count has to
    // be made here as well.
    WriteTableXlsx(path, QStringLiteral("Simulação"), headers(), rowsAsText(), {8, 10, 20, 26, 16, 16});
}

void SheetSimulationDialog::BtnExportarClick()
{
    const QString path = ChooseXlsxSaveName(this, QStringLiteral("Simulacao.xlsx"));
    if (path.isEmpty())
        return;
    // The file is opened only after it was written. A cancelled name or a failed export ends here
    // and leaves the dialog open with its table.
    if (!UiAction::run([&] { exportTo(path); }))
        return;
    OpenWithDesktop(path);
}
