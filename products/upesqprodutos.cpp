/*
 * Runs the main product window: searching, filtering and sorting the list, and the commands that
 * act on it. Searches meet in Pesquisa, which opens the data module's CdsPesqProd in the
 * background; connectListStream then shows the first rows, and listComplete the count. Commands
 * that need the whole list call waitForList first. Grid and dataset keep the same current row in
 * both directions, so a command reads the chosen product from the dataset. Changes to products end
 * in catalogueChanged, which rebuilds the words behind the spelling suggestions once no list is
 * arriving.
 */
#include "products/upesqprodutos.h"
#include "app/formtable.h"
#include "products/uhistorico.h"
#include "app/messages.h"
#include "app/uiaction.h"
#include "app/uconsts.h"
#include "app/suggestionlabel.h"
#include "app/windowframe.h"
#include "app/ufuncoescomuns.h"
#include "catalog/productwords.h"
#include "catalog/catalogue.h"
#include "catalog/udm.h"
#include "erp/upesqprodutosproteus.h"
#include "erp/uprogresso.h"
#include "products/desktopnotifier.h"
#include "products/ucadproduto.h"
#include "products/productlistview.h"
#include "catalog/productsearch.h"
#include "products/updater.h"
#include "catalog/exportprodutos.h"
#include "sheets/exportinteractive.h"
#include "sheets/uatuporexcel.h"
#include <QAction>
#include <QApplication>
#include <QButtonGroup>
#include <QCheckBox>
#include <QCloseEvent>
#include <QDir>
#include <QFrame>
#include <QGroupBox>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMouseEvent>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QStyle>
#include <QTimer>
#include <QTableView>
#include <QToolButton>
#include <QWindow>

TForm1 *Form1 = nullptr;

namespace {
const QString kNotificationName = QStringLiteral("NotProdutos");
const QString kNotificationTitle = QStringLiteral("Talvero Informa");

// Returns the pointer it was given, so that a widget can be created, named and stored in one
// expression.
template <typename W> W *named(W *w, const char *name)
{
    w->setObjectName(QLatin1String(name));
    return w;
}

// The export's progress in a progress window of its own, shown without blocking.
class ExportProgressWindow : public ExportProgress
{
public:
    void start(int maximum) override
    {
        // Each export gets a new window. The maximum is at least 1, because a range of 0 to 0
        // would show a busy bar for an empty list.
        m_window = std::make_unique<Tfprogresso>();
        m_window->ProgressBar1->setRange(0, qMax(1, maximum));
        m_window->ProgressBar1->setValue(0);
        m_window->startJob(true);
        m_window->showCentred();
        // Painted at once, as the export starts right after and does not return to the event loop
        // first.
        m_window->repaint();
    }
    void step() override
    {
        if (!m_window)
            return;
        m_window->ProgressBar1->setValue(m_window->ProgressBar1->value() + 1);
        // Paints and takes "Cancelar" now and then, not per product.
        m_window->processEvents();
    }
    // Without a window, before start() or after finish(), there is nobody to ask for a stop and
    // the answer is false.
    bool stopRequested() override { return m_window && m_window->stopRequested(); }
    void finish() override
    {
        // May be called without a start() or a second time: with no window it does nothing.
        if (m_window) {
            m_window->endJob();
            m_window->close();
        }
        m_window.reset();
    }

private:
    std::unique_ptr<Tfprogresso> m_window;
};
}

TForm1::TForm1(Catalogue &catalogue, QWidget *parent)
    : QWidget(parent), m_catalogue(catalogue), m_dm(&catalogue.dm())
{
    setObjectName(QStringLiteral("Form1"));
    setWindowTitle(QStringLiteral("Produtos"));
    // No border: the coloured top panel carries the caption and the window buttons.
    setWindowFlags(Qt::Window | Qt::FramelessWindowHint);
    NotificationCenter1 = new DesktopNotifier(this);
    // Closing first lets closeEvent stop a list still arriving and emit closed(); the event loop
    // is then told to end.
    quitProgram = [this] {
        close();
        QCoreApplication::exit(0);
    };
    // The order matters: buildMenus connects to the Grid that buildWindow creates, and watchKeys
    // reaches only the widgets that exist when it runs, so it follows both.
    buildWindow();
    buildMenus();
    watchKeys(this);
    connectListStream();
    FormCreate();
}

QList<FormTable::Control> TForm1::windowTable()
{
    using namespace FormTable;
    using enum FormTable::Kind;
    using C = Control;
    const QString filterButton = QStringLiteral("...");
    // Containers such as "janela" and "pesquisa" are rows too, and later rows name them as their
    // place through in() or at(). A container's row stands before those of its contents. In at(),
    // the numbers are row and column, optionally followed by the rows and columns spanned.
    return {
        C::unkept("janela", {}, Column, onWindow()).margins(0, 0, 0, 0).spacing(0),
        // No border: the coloured top panel carries the caption and the window buttons.
        C(CONTROL(PnTopo),             {},                       {}, Line,  in("janela"), Named).margins(4, 0, 4, 0).fixedHeight(40)
            .style("#PnTopo { background: #1f5f55; }"
                   "#PnTopo QLabel { color: white; font-size: 15px; font-weight: bold; }"
                   "#PnTopo QToolButton { color: white; background: transparent; border: none; font-size: 18px; "
                   "font-weight: bold; padding: 2px 10px; }"
                   "#PnTopo QToolButton:hover { background: #2d7a6e; }")
            .setup([](QWidget *w) { w->setAutoFillBackground(true); }),
        //   control                      caption                   field kind    place
        C(CONTROL(BtnMenu),            "\u2630",                 {}, Button,  in("PnTopo"), NoFocus).hint("Menu\nF10")
            .setup([](QWidget *w) { static_cast<QToolButton *>(w)->setShortcut(QKeySequence(Qt::Key_F10)); }),
        C::unkept("", {}, Spacing, in("PnTopo")).size(8),
        C(CONTROL(LbTitulo),           "Cadastro de Produtos",   {}, Label,   in("PnTopo")),
        C::unkept("", {}, Stretch, in("PnTopo", 1)),
        C(CONTROL(SpeedButton2),       "-",                      {}, Button,  in("PnTopo"), NoFocus).hint("Minimizar"),
        C(CONTROL(BtnMaximizar),       "\u25A1",                 {}, Button,  in("PnTopo"), NoFocus)
            .hint("Maximizar ou restaurar (duplo clique na barra)"),

        C::unkept("corpo", {}, Column, in("janela", 1)).margins(8, 6, 8, 8),
        C::unkept("cabecalho", {}, Line, in("corpo")),
        // Search line and status.
        C::unkept<QGroupBox>("pesquisa", {}, Cells, in("cabecalho", 1)).rowStretch(4, 1).columnStretch(1, 1),
        C(CONTROL(CbFiltroDesc),       "Descrição , codigo ou referencia", {}, Check, at("pesquisa", 0, 1, 1, 2)),
        C(CONTROL(LbF3),               "F3 ->",                  {}, Label,   at("pesquisa", 1, 0)),
        C(CONTROL(EdPesquisa),         {},                       {}, Edit,    at("pesquisa", 1, 1)).minSize(360, 0)
            .placeholder("Descrição, código, referência ou código de barras"),
        C(CONTROL(BtnPes),             "Pesquisar",              {}, Button,  at("pesquisa", 1, 2)).icon(QStyle::SP_FileDialogContentsView),
        // Empty until a text search lists nothing; it keeps its height so the window does not jump.
        C(CONTROL(LbSugestao),         {},                       {}, Label,   at("pesquisa", 2, 1, 1, 2), NoFocus),
        C::unkept("situacao", {}, Line, at("pesquisa", 3, 1, 1, 2)),
        C(CONTROL(RbAtivos),           "Ativos",                 {}, Radio,   in("situacao")),
        C::unkept("", {}, Spacing, in("situacao")).size(16),
        C(CONTROL(RbInativos),         "Inativos",               {}, Radio,   in("situacao")),
        C::unkept("", {}, Stretch, in("situacao", 1)),

        // Filters: check box, chosen value, lookup button.
        C::unkept<QGroupBox>("filtros", {}, Cells, in("cabecalho")).rowSpacing(3),
        C(CONTROL(LbFiltros),          "Filtros",                {}, Label,   at("filtros", 0, 0), Bold),
        C(CONTROL(LbPesquisas),        "Pesquisas",              {}, Label,   at("filtros", 0, 1), Bold),
        C(CONTROL(CbFiltroFabricante), "Fabricante",             {}, Check,   at("filtros", 1, 0)),
        C(CONTROL(EdDescFabricante),   {},                       {}, Edit,    at("filtros", 1, 1), ReadOnly).minSize(260, 0),
        C(CONTROL(SpeedButton6),       filterButton,             {}, Button,  at("filtros", 1, 2)).hint("Pesquisar Fabricante"),
        C(CONTROL(CbFiltroGrupo),      "Grupo",                  {}, Check,   at("filtros", 2, 0)),
        C(CONTROL(EdDescgrupo),        {},                       {}, Edit,    at("filtros", 2, 1), ReadOnly).minSize(260, 0),
        C(CONTROL(SpeedButton7),       filterButton,             {}, Button,  at("filtros", 2, 2)).hint("Pesquisar Grupo"),
        C(CONTROL(CbFiltroLocal),      "Local de Estoque",       {}, Check,   at("filtros", 3, 0)),
        C(CONTROL(EdDescLocalEstoque), {},                       {}, Edit,    at("filtros", 3, 1), ReadOnly).minSize(260, 0),
        C(CONTROL(SpeedButton8),       filterButton,             {}, Button,  at("filtros", 3, 2)).hint("Pesquisar Local de Estoque"),
        C(CONTROL(CbFiltroEspecie),    "Especie",                {}, Check,   at("filtros", 4, 0)),
        C(CONTROL(EdDescEspecie),      {},                       {}, Edit,    at("filtros", 4, 1), ReadOnly).minSize(260, 0),
        C(CONTROL(SpeedButton9),       filterButton,             {}, Button,  at("filtros", 4, 2)).hint("Pesquisar Especie"),

        // The list, read-only; its columns and painting come with its model.
        C(&this->Grid, "Grid",         {},                       {}, Grid,    in("corpo", 1)).setup([this](QWidget *w) {
            auto *grid = static_cast<QTableView *>(w);
            // Item views start editing on a double click or a key press by default; here a double
            // click opens the product form.
            grid->setEditTriggers(QAbstractItemView::NoEditTriggers);
            grid->setSelectionBehavior(QAbstractItemView::SelectRows);
            grid->setSelectionMode(QAbstractItemView::SingleSelection);
            // Tab leaves the grid for the next control instead of walking through the cells.
            grid->setTabKeyNavigation(false);
            grid->setWordWrap(false);
            grid->verticalHeader()->hide();
            // Fixed row heights keep a 100k-row list cheap to lay out.
            grid->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
            // The row height follows the window's font: a font 16 pixels high gives rows of 22.
            grid->verticalHeader()->setDefaultSectionSize(fontMetrics().height() + 6);
            grid->horizontalHeader()->setHighlightSections(false);
            grid->horizontalHeader()->setSectionsClickable(true);
            grid->horizontalHeader()->setStretchLastSection(true);
            // Makes the grid emit customContextMenuRequested, which buildMenus connects to the
            // popup.
            grid->setContextMenuPolicy(Qt::CustomContextMenu);
        }),
        C::unkept("rodape", {}, Line, in("corpo")),
        // The count is followed by the search's condition, which can be thousands of characters long.
        C(CONTROL(PnQtd),              {},                       {}, Label,   in("rodape", 1))
            .align(Qt::AlignLeft | Qt::AlignVCenter).frame(QFrame::StyledPanel).minSize(0, 24),
        C(CONTROL(SpeedButton5),       "Exportar",               {}, Button,  in("rodape")).hint("Exportar para Excel")
            .icon(QStyle::SP_DialogSaveButton)
            .setup([](QWidget *w) { static_cast<QToolButton *>(w)->setToolButtonStyle(Qt::ToolButtonTextBesideIcon); }),
        C::unkept("comandos", {}, Line, in("corpo")),
        C(CONTROL(BtnCad),             "Cadastrar - F2",         {}, Button,  in("comandos")).icon(QStyle::SP_FileIcon).minSize(140, 30),
        C(CONTROL(BtnAlterar),         "Alterar - F4",           {}, Button,  in("comandos")).icon(QStyle::SP_FileDialogDetailedView).minSize(140, 30),
        C(CONTROL(BtnMudaStatus),      "Ativar\\Inativar - F5",  {}, Button,  in("comandos")).icon(QStyle::SP_BrowserReload).minSize(140, 30),
        C::unkept("", {}, Stretch, in("comandos", 1)),
        C(CONTROL(Btnsair),            "Sair - Esc",             {}, Button,  in("comandos")).icon(QStyle::SP_DialogCloseButton).minSize(140, 30),
        // Borderless: the window is resized from this corner.
        C::unkept("GripTamanho", {}, SizeGrip, in("comandos"), Named),
    };
}

void TForm1::buildWindow()
{
    FormTable::build(this, windowTable(), nullptr, [](QWidget *w, const FormTable::Control &) {
        if (auto *button = qobject_cast<QPushButton *>(w))
            button->setAutoDefault(false);
    });
    // Dragging the panel moves the borderless window, a double click maximises it; its size and
    // place are the user's own from the last run.
    Moldura = new WindowFrame(this, PnTopo, objectName(), QSize(1180, 720));
    connect(BtnMaximizar, &QToolButton::clicked, Moldura, &WindowFrame::toggleMaximised);
    auto *statusGroup = new QButtonGroup(this);
    statusGroup->addButton(RbAtivos);
    statusGroup->addButton(RbInativos);
    RbAtivos->setChecked(true);

    if (m_dm) {
        // The model gets a function and not a copy of Coluna, so it sees the sort column as it is
        // at the moment it asks.
        DsPesqProd = new ProductListModel(m_dm->CdsPesqProd, [this] { return Coluna; }, this);
        const QString price = QStringLiteral("###,##0.00");
        DsPesqProd->setColumns({
            {QStringLiteral("CODPRODUTO"), QStringLiteral("Codigo"), QString(), 0, {}},
            {QStringLiteral("DESCRICAO"), QStringLiteral("Descrição"), QString(), 0, {}},
            {QStringLiteral("NOMECOMERCIAL"), QStringLiteral("Nome Comercial"), QString(), 0, {}},
            {QStringLiteral("PRECOVENDA"), QStringLiteral("Pr.Venda"), price, 0, {}},
            {QStringLiteral("REFERENCIA"), QStringLiteral("Ref.."), QString(), 0, {}},
            {QStringLiteral("FABRICANTE"), QStringLiteral("Fabricante"), QString(), 0, {}},
            {QStringLiteral("GRUPO"), QStringLiteral("Grupo"), QString(), 0, {}},
            {QStringLiteral("SIGLA"), QStringLiteral("UM"), QString(), 0, {}},
        });
        Grid->setModel(DsPesqProd);
        Grid->setItemDelegate(new ProductListDelegate(DsPesqProd, Grid));
        // One width for each column above, in the same order. The loop's 8 must match both lists:
        // a column added to one has to be added to the others.
        const int widths[] = {70, 300, 230, 90, 90, 170, 150, 45};
        for (int c = 0; c < 8; ++c)
            Grid->setColumnWidth(c, widths[c]);
        // The description takes the room a wider window gives; the other columns keep their widths.
        Grid->horizontalHeader()->setStretchLastSection(false);
        // Section 1 is DESCRICAO; this index has to follow it if the columns are reordered.
        Grid->horizontalHeader()->setSectionResizeMode(1, QHeaderView::Stretch);
        Grid->horizontalHeader()->setMinimumSectionSize(40);
        connect(Grid->selectionModel(), &QItemSelectionModel::currentRowChanged, this,
                [this](const QModelIndex &current) {
                    // Moving in the grid moves the dataset, and the next connection does the
                    // reverse. Each side compares rows before it acts, which keeps the two from
                    // calling each other endlessly.
                    if (current.isValid() && m_dm && m_dm->CdsPesqProd->active() && m_dm->CdsPesqProd->recNo() != current.row())
                        m_dm->CdsPesqProd->setRecNo(current.row());
                });
        connect(m_dm->CdsPesqProd, &ClientDataSet::currentChanged, this, [this](int) { syncGridToList(); });
    }
    setStyleSheet(QStringLiteral("#Form1 { border: 1px solid #1f5f55; }"));
    connect(BtnPes, &QPushButton::clicked, this, &TForm1::BtnPesClick);
    connect(LbSugestao, &SuggestionLabel::chosen, this, &TForm1::UsaSugestao);
    // clicked() comes from the user's click and not from setChecked(), so code that sets one of
    // these boxes does not clear its condition.
    connect(CbFiltroDesc, &QCheckBox::clicked, this, &TForm1::CbFiltroDescClick);
    connect(CbFiltroFabricante, &QCheckBox::clicked, this, &TForm1::CbFiltroFabricanteClick);
    connect(CbFiltroGrupo, &QCheckBox::clicked, this, &TForm1::CbFiltroGrupoClick);
    connect(CbFiltroLocal, &QCheckBox::clicked, this, &TForm1::CbFiltroLocalClick);
    connect(CbFiltroEspecie, &QCheckBox::clicked, this, &TForm1::CbFiltroEspecieClick);
    connect(SpeedButton6, &QToolButton::clicked, this, &TForm1::SpeedButton6Click);
    connect(SpeedButton7, &QToolButton::clicked, this, &TForm1::SpeedButton7Click);
    connect(SpeedButton8, &QToolButton::clicked, this, &TForm1::SpeedButton8Click);
    connect(SpeedButton9, &QToolButton::clicked, this, &TForm1::SpeedButton9Click);
    connect(Grid->horizontalHeader(), &QHeaderView::sectionClicked, this, &TForm1::GridTitleClick);
    connect(Grid, &QTableView::doubleClicked, this, [this](const QModelIndex &) { GridDblClick(); });
    connect(BtnCad, &QPushButton::clicked, this, &TForm1::BtnCadClick);
    connect(BtnAlterar, &QPushButton::clicked, this, &TForm1::BtnAlterarClick);
    connect(BtnMudaStatus, &QPushButton::clicked, this, &TForm1::BtnMudaStatusClick);
    connect(Btnsair, &QPushButton::clicked, this, &TForm1::BtnsairClick);
    connect(SpeedButton2, &QToolButton::clicked, this, &TForm1::SpeedButton2Click);
    connect(SpeedButton5, &QToolButton::clicked, this, &TForm1::SpeedButton5Click);
    connect(BtnMenu, &QToolButton::clicked, this, &TForm1::BtnMenuClick);
}

void TForm1::buildMenus()
{
    PopupProd = named(new QMenu(this), "PopupProd");
    MnTrocaGrupo = PopupProd->addAction(QStringLiteral("Trocar Grupo para a Pesquisa"), this, &TForm1::MnTrocaGrupoClick);
    MnTrocaFabricante = PopupProd->addAction(QStringLiteral("Trocar Fabricante para Pesquisa"), this,
                                             &TForm1::MnTrocaFabricanteClick);
    MnTrocaLocal = PopupProd->addAction(QStringLiteral("Trocar Local de Estoque para a Pesquisa"), this,
                                        &TForm1::MnTrocaLocalClick);
    MnTrocarEspecie = PopupProd->addAction(QStringLiteral("Trocar Especie para Pesquisa"), this,
                                           &TForm1::MnTrocarEspecieClick);
    MnTrocaGrupo->setObjectName(QStringLiteral("MnTrocaGrupo"));
    MnTrocaFabricante->setObjectName(QStringLiteral("MnTrocaFabricante"));
    MnTrocaLocal->setObjectName(QStringLiteral("MnTrocaLocal"));
    MnTrocarEspecie->setObjectName(QStringLiteral("MnTrocarEspecie"));
    // The entries are enabled or disabled just before the menu opens, from the list as it is then.
    connect(PopupProd, &QMenu::aboutToShow, this, &TForm1::PopupProdPopup);
    connect(Grid, &QWidget::customContextMenuRequested, this, [this](const QPoint &pos) {
        // A right click first makes the row under the pointer current. Below the last row there is
        // none, and the current product stays. The position is relative to the viewport, without
        // the headers, so it is mapped from there.
        const QModelIndex at = Grid->indexAt(pos);
        if (at.isValid())
            Grid->setCurrentIndex(at);
        PopupProd->popup(Grid->viewport()->mapToGlobal(pos));
    });

    PopupMenu1 = named(new QMenu(this), "PopupMenu1");
    ImportarProdutos1 = PopupMenu1->addMenu(QStringLiteral("Importar Produtos"));
    ImportarProdutos1->setObjectName(QStringLiteral("ImportarProdutos1"));
    Proteus1 = ImportarProdutos1->addAction(QStringLiteral("Proteus"), this, &TForm1::Proteus1Click);
    Proteus1->setObjectName(QStringLiteral("Proteus1"));
    Atualizar1 = PopupMenu1->addAction(QStringLiteral("Atualizar Aplicativo"), this, &TForm1::Atualizar1Click);
    Atualizar1->setObjectName(QStringLiteral("Atualizar1"));
    AtualizarPorexcel1 = PopupMenu1->addAction(QStringLiteral("Atualizar Por XLS"), this, &TForm1::AtualizarPorexcel1Click);
    AtualizarPorexcel1->setObjectName(QStringLiteral("AtualizarPorexcel1"));
    PopupMenu1->addAction(QStringLiteral("Histórico"), this, [this] { FHistorico::Open(m_catalogue, this); })->setObjectName(QStringLiteral("Historico1"));
    PopupMenu1->addSeparator();
    Paremetros1 = PopupMenu1->addAction(QStringLiteral("Parametros"), this, &TForm1::Paremetros1Click);
    Paremetros1->setObjectName(QStringLiteral("Paremetros1"));
    Paremetros1->setVisible(false); // never shown, no shortcut
}

void TForm1::watchKeys(QWidget *root)
{
    // The window sees keys before its controls.
    for (QWidget *w : root->findChildren<QWidget *>())
        w->installEventFilter(this);
}

void TForm1::FormCreate()
{
    // The list starts ordered by description. Ordem goes into the statement and Coluna marks the
    // column, so the two are set as a pair here and in GridTitleClick.
    const ProductSearch::Ordering start = ProductSearch::OrderingForField(QStringLiteral("DESCRICAO"));
    Ordem = start.ordem;
    Coluna = start.coluna;
    EdDescFabricante->clear();
    EdDescgrupo->clear();
    EdDescLocalEstoque->clear();
    EdDescEspecie->clear();
    EdPesquisa->clear();
    // These hold SQL conditions, not codes; an empty one adds nothing to a search.
    fCodFabricante.clear();
    fCodGrupo.clear();
    fCodLocal.clear();
    fEspecie.clear();
    fPesqEdit.clear();
}

// Runs at each show made by the program: the search text goes and the status returns to active,
// while the filters and the list stay.
void TForm1::FormShow()
{
    PnQtd->clear();
    RbAtivos->setChecked(true);
    EdPesquisa->clear();
    EdPesquisa->setFocus();
    clearSuggestions();
    // The words are set up once, on the first show with a known company; later shows find m_words
    // set and skip this.
    if (!m_words && m_dm && CompanyCodeKnown(m_dm->_CodEmpresa)) {
        m_words = ProductWords::ForCatalogue(m_dm->FDTalvero, m_dm->_CodEmpresa, this).release();
        ProductWords::setCatalogue(m_words);
        // A list that came back empty before the words were read gets its suggestions now.
        connect(m_words, &ProductWords::ready, this, [this] {
            // Offers spellings late only for a list that is open, complete and empty, and has no
            // offer on screen yet.
            if (LbSugestao->offered().isEmpty() && m_dm && m_dm->CdsPesqProd->active() && !m_dm->CdsPesqProd->fetching()
                && m_dm->CdsPesqProd->recordCount() == 0)
                offerSuggestions(false);
        });
        // Read once the window is up, and not while a list of the user's is arriving.
        QTimer::singleShot(0, this, [this] { catalogueChanged(); });
    }
}

void TForm1::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // A spontaneous show comes from the window system, such as restoring a minimised window, and
    // must not wipe what the user typed.
    if (!event->spontaneous())
        FormShow();
}

void TForm1::closeEvent(QCloseEvent *event)
{
    // The base class decides first; if the close was refused, the list goes on loading and
    // closed() is not emitted.
    QWidget::closeEvent(event);
    if (!event->isAccepted())
        return;
    // A list still arriving stops with the window.
    if (m_dm && m_dm->CdsPesqProd->fetching())
        m_dm->CdsPesqProd->close();
    emit closed();
}

// ---- search ----

void TForm1::Pesquisa(const QString &PesqAux)
{
    if (!m_dm)
        return;
    // Collected from the controls at the moment of the search. PesqAux is the condition of this
    // one search, added to those of the checked filters.
    const QString status = ProductSearch::StatusCondition(RbAtivos->isChecked());
    ClientDataSet *list = m_dm->CdsPesqProd;
    // Only the text search's own run offers spellings; any other search takes them away.
    const QString textSearched = std::exchange(m_textSearched, QString());
    clearSuggestions();
    // Also ends a list still arriving from the search before, so its rows cannot mix with the new
    // ones.
    list->close();
    if (!CompanyCodeKnown(m_dm->_CodEmpresa)) {
        // Searching would list nothing and look like an empty catalogue.
        PnQtd->setText(UnknownCompanyMessage);
        Messages::error(UnknownCompanyMessage);
        return;
    }
    // A condition counts here only while its box is checked. A text search thus passes fPesqEdit
    // as PesqAux in either case, and among the filters too when CbFiltroDesc is checked.
    QString filters;
    if (CbFiltroFabricante->isChecked())
        filters += fCodFabricante;
    if (CbFiltroGrupo->isChecked())
        filters += fCodGrupo;
    if (CbFiltroLocal->isChecked())
        filters += fCodLocal;
    if (CbFiltroEspecie->isChecked())
        filters += fEspecie;
    if (CbFiltroDesc->isChecked())
        filters += fPesqEdit;
    list->setCommandText(ProductSearch::Statement(status, filters, PesqAux, Ordem));
    list->setParam(QStringLiteral("CODEMPRESA"), m_dm->_CodEmpresa.trimmed());
    // Told before the engine starts: words that are in no product need not wait for its answer.
    m_textSearched = textSearched;
    offerSuggestions(true);
    // The first screen shows as soon as the engine returns it; the count once the list is complete.
    m_firstRowsPending = true;
    if (!UiAction::run([&] { list->openInBackground(); })) {
        // Nothing will arrive after a failed start, so the flag must not remain for rows of a
        // later list, nor the offer made just above for a search that did not run.
        m_firstRowsPending = false;
        clearSuggestions();
        return;
    }
    // Kept for the panel, which shows the condition beside the count long after the search, for
    // instance after a save or a bulk change.
    LastPesqAux = PesqAux;
    // While rows are arriving, the handlers of connectListStream do the rest; otherwise it is done
    // right here.
    if (list->fetching()) {
        PnQtd->setText(QStringLiteral("Pesquisando..."));
        return;
    }
    // Read the ordinary way: every row is in already.
    m_firstRowsPending = false;
    // An empty list leaves the focus where it is, so the user can correct the text that
    // listComplete selects.
    if (list->recordCount() > 0) {
        list->first();
        syncGridToList();
        Grid->setFocus();
    }
    listComplete();
}

void TForm1::connectListStream()
{
    if (!m_dm)
        return;
    // Connected once for the window's lifetime: every search reuses this dataset, and the flags
    // tell the handlers what the current one still needs.
    ClientDataSet *list = m_dm->CdsPesqProd;
    connect(list, &ClientDataSet::rowsAppended, this, [this](int, int) {
        // Only the first batch sets the row and the focus. Later ones must not take the focus from
        // where the user has gone since.
        if (!m_firstRowsPending)
            return;
        m_firstRowsPending = false;
        syncGridToList();
        Grid->setFocus();
    });
    connect(list, &ClientDataSet::fetchFinished, this, [this] {
        m_firstRowsPending = false;
        listComplete();
    });
    connect(list, &ClientDataSet::fetchFailed, this, [this](const QString &message) {
        m_firstRowsPending = false;
        PnQtd->clear();
        clearSuggestions();
        // A rebuild put off for this list is due now; a failed list does not reach listComplete,
        // which would otherwise do it.
        if (m_wordsWanted)
            catalogueChanged();
        // Thrown inside UiAction::run so that an error arriving by signal is reported in the same
        // way as one raised directly.
        UiAction::run([&] { throw DataError(message); }, UiAction::Cursor::Keep);
    });
}

// Called once all rows are in, either from fetchFinished or straight from Pesquisa. It first runs
// a rebuild of the words that waited for the list.
void TForm1::listComplete()
{
    if (m_wordsWanted)
        catalogueChanged();
    ClientDataSet *list = m_dm->CdsPesqProd;
    PnQtd->setText(ProductSearch::PanelText(list->recordCount(), LastPesqAux));
    // With the text selected, the next thing typed replaces it.
    if (list->recordCount() == 0)
        EdPesquisa->selectAll();
    if (list->recordCount() > 0)
        clearSuggestions(); // the text as typed finds products
    else if (LbSugestao->offered().isEmpty())
        offerSuggestions(false);
}

// Called twice for a text search: with `predicted` before the engine answers, when only a sure
// miss may be offered, and without it once the list is known to be empty.
void TForm1::offerSuggestions(bool predicted)
{
    // m_textSearched is empty for searches started by a filter lookup, so those offer no
    // spellings.
    if (m_textSearched.isEmpty() || !m_words)
        return;
    // Holds the index for the length of this call, even if a rebuild replaces it. Null means the
    // words are not read yet; the ready handler in FormShow tries again then.
    const std::shared_ptr<const SpellingIndex> index = m_words->index();
    if (!index)
        return;
    // Words are judged within the status being listed: one found only in inactive products is
    // still a miss among the active ones.
    const SpellingIndex::Status status = RbAtivos->isChecked() ? SpellingIndex::Active : SpellingIndex::Inactive;
    // Digits may still find a product by its code, barcode or reference: wait for the list.
    if (predicted && (!SoNumero(m_textSearched).isEmpty() || !index->findsNothing(m_textSearched, status)))
        return;
    LbSugestao->offer(index->suggestedTexts(m_textSearched, status, 3));
}

void TForm1::UsaSugestao(const QString &text)
{
    // Goes through the button, so the condition and m_textSearched are both made anew from the
    // suggestion.
    EdPesquisa->setText(text);
    BtnPes->click();
}

void TForm1::catalogueChanged()
{
    // Several changes during one fetch lead to a single rebuild, because they set the same flag.
    // It is cleared before the rebuild starts.
    if (!m_words)
        return;
    if (m_dm && m_dm->CdsPesqProd->fetching()) {
        m_wordsWanted = true; // read when the list is complete: the user's search comes first
        return;
    }
    m_wordsWanted = false;
    m_words->rebuild();
}

// True means that no rows are outstanding, not that a list is open: a closed list passes as well,
// so callers test active() or isEmpty() afterwards. It is false without a data module, which lets
// callers use m_dm after a true result.
bool TForm1::waitForList()
{
    if (!m_dm)
        return false;
    ClientDataSet *list = m_dm->CdsPesqProd;
    if (!list->fetching())
        return true;
    return UiAction::run([&] {
        PnQtd->setText(QStringLiteral("Aguarde: carregando o restante da lista..."));
        // Draws the message at once, before the wait begins.
        PnQtd->repaint();
        list->waitForAll();
    });
}

void TForm1::syncGridToList()
{
    if (!DsPesqProd || !m_dm || !m_dm->CdsPesqProd->active())
        return;
    // Row numbers count from 0 in both dataset and grid. A row the model does not have yet is left
    // alone.
    const int row = m_dm->CdsPesqProd->recNo();
    if (row < 0 || row >= DsPesqProd->rowCount())
        return;
    const QModelIndex current = Grid->currentIndex();
    // Stops the echo: when the grid itself caused the move, it is already on this row.
    if (current.isValid() && current.row() == row)
        return;
    // The current column is kept, so the grid does not scroll sideways when the row changes.
    Grid->setCurrentIndex(DsPesqProd->index(row, current.isValid() ? current.column() : 0));
}

void TForm1::BtnPesClick()
{
    fPesqEdit = ProductSearch::TextCondition(EdPesquisa->text());
    // Set right before the search, which takes it and empties the member; this is how Pesquisa
    // tells a text search from the others.
    m_textSearched = EdPesquisa->text();
    Pesquisa(fPesqEdit);
}

void TForm1::CbFiltroDescClick()
{
    // Unchecking drops the condition, but the list stays as it is until the next search. The four
    // filter boxes below work alike.
    if (!CbFiltroDesc->isChecked())
        fPesqEdit.clear();
}

void TForm1::CbFiltroFabricanteClick()
{
    if (!CbFiltroFabricante->isChecked())
        fCodFabricante.clear();
}

void TForm1::CbFiltroGrupoClick()
{
    if (!CbFiltroGrupo->isChecked())
        fCodGrupo.clear();
}

void TForm1::CbFiltroLocalClick()
{
    if (!CbFiltroLocal->isChecked())
        fCodLocal.clear();
}

void TForm1::CbFiltroEspecieClick()
{
    if (!CbFiltroEspecie->isChecked())
        fEspecie.clear();
}

// Shared by the four filter buttons: the lookup gives a code and a description, the description is
// shown, and makeCondition turns the code into the SQL condition kept in *condition.
void TForm1::lookupFilter(SimpleLookup lookup, QLineEdit *description, QString *condition,
                          QString (*makeCondition)(const QString &))
{
    QString retorno, desc;
    // A cancelled lookup or an empty code leaves the previous filter and the list untouched.
    if (!TFPesqSimplesGeral::Choose(m_catalogue, this, lookup, &retorno, &desc) || retorno.isEmpty())
        return;
    description->setText(desc);
    *condition = makeCondition(retorno);
    // The check box is left alone: the pick filters this search, later ones only while it is checked.
    Pesquisa(*condition);
}

void TForm1::SpeedButton6Click()
{
    lookupFilter(SimpleLookup::Manufacturer, EdDescFabricante, &fCodFabricante, ProductSearch::ManufacturerCondition);
}

void TForm1::SpeedButton7Click()
{
    lookupFilter(SimpleLookup::Group, EdDescgrupo, &fCodGrupo, ProductSearch::GroupCondition);
}

void TForm1::SpeedButton8Click()
{
    lookupFilter(SimpleLookup::StockLocation, EdDescLocalEstoque, &fCodLocal, ProductSearch::StockLocationCondition);
}

void TForm1::SpeedButton9Click()
{
    lookupFilter(SimpleLookup::SpeciesFilter, EdDescEspecie, &fEspecie, ProductSearch::SpeciesCondition);
}

void TForm1::GridTitleClick(int column)
{
    if (!DsPesqProd || column < 0 || column >= DsPesqProd->columns().size())
        return;
    // The ordering is looked up by field name, so the columns can be rearranged without changing
    // this method.
    const ProductSearch::Ordering o = ProductSearch::OrderingForField(DsPesqProd->columns()[column].field);
    Ordem = o.ordem;
    Coluna = o.coluna;
    // The model reads Coluna through its function and is not told that it changed, so the header
    // is repainted by hand.
    Grid->horizontalHeader()->viewport()->update();
    // Sorting is a new text search: a filter picked earlier whose box is not checked no longer
    // applies to it.
    BtnPes->click();
}

// ---- keys ----

bool TForm1::FormKeyDown(QObject *watched, QKeyEvent *key)
{
    // Returns true for a key that was handled, which stops it there; false lets it go on to the
    // control that has the focus.
    switch (key->key()) {
    case Qt::Key_F2:
        BtnCadClick();
        return true;
    case Qt::Key_F3:
        EdPesquisa->setFocus();
        EdPesquisa->selectAll();
        return true;
    case Qt::Key_F4:
        BtnAlterarClick();
        return true;
    case Qt::Key_F5:
        BtnMudaStatusClick();
        return true;
    case Qt::Key_Escape:
        BtnsairClick();
        return true;
    case Qt::Key_1:
    case Qt::Key_2:
    case Qt::Key_3:
        // Alt+1..3: the suggestion of that number.
        return LbSugestao->takeKey(key);
    case Qt::Key_Return:
    case Qt::Key_Enter:
        // Enter searches only from the search box; elsewhere it keeps its usual meaning for the
        // control.
        if (watched == EdPesquisa) {
            BtnPes->click();
            return true;
        }
        return false;
    default:
        return false;
    }
}

bool TForm1::eventFilter(QObject *watched, QEvent *event)
{
    // The popup menus are children of this window and so are watched too, but they are windows of
    // their own: the second test leaves keys such as Esc to them.
    if (event->type() == QEvent::KeyPress && watched->isWidgetType() &&
        static_cast<QWidget *>(watched)->window() == this) {
        // A handled key stops here: passed on unhandled, it would travel to the parents, which
        // this filter also watches, and run its command again.
        if (FormKeyDown(watched, static_cast<QKeyEvent *>(event)))
            return true;
    }
    return QWidget::eventFilter(watched, event);
}

void TForm1::keyPressEvent(QKeyEvent *event)
{
    // Keys that reach the window itself (no control had the focus) and were not seen by the filter.
    if (FormKeyDown(this, event))
        return;
    QWidget::keyPressEvent(event);
}

// ---- commands ----

void TForm1::OpenProductForm(int codProduto)
{
    // Code 0 opens the form for a new product. After a save the form holds the real code, which is
    // read before the form is destroyed.
    TFCadProduto form(m_catalogue, this);
    form._CodProduto = codProduto;
    if (form.exec() != QDialog::Accepted)
        return;
    catalogueChanged();
    ShowSavedProduct(form._CodProduto);
}

void TForm1::ShowSavedProduct(int codProduto)
{
    ClientDataSet *list = m_dm ? m_dm->CdsPesqProd : nullptr;
    // With no list open there is no row to refresh; the saved product will appear in the next
    // search.
    if (!list || !list->active() || codProduto <= 0)
        return;
    // The saved product's row read again with the list's own columns, not a new search: the user
    // keeps the list as it was, with this one row as it is now. A new product is added at the end.
    ClientDataSet fresh(QStringLiteral("CdsProdutoSalvo"));
    // Provider and columns are the list's own, so the row read matches what the list holds.
    fresh.setProvider(list->provider());
    fresh.setFieldDefs(list->fields());
    fresh.setCommandText(ProductSearch::OneProduct());
    fresh.setParam(QStringLiteral("CODEMPRESA"), m_dm->_CodEmpresa.trimmed());
    fresh.setParam(QStringLiteral("CODPRODUTO"), codProduto);
    UiAction::run([&] {
        fresh.open();
        // The product may not be found again, for instance if it was deleted meanwhile; the list
        // then stays as it was.
        if (fresh.isEmpty())
            return;
        // A product already listed is changed in its place. One that is not gets a new row at the
        // end, even if it does not meet the list's filters.
        if (list->locate(QStringLiteral("CODPRODUTO"), codProduto))
            list->edit();
        else
            list->append();
        const FieldDefs &fields = list->fields();
        for (int i = 0; i < fields.size(); ++i) {
            // Matched by name and not by position; a column the fresh row lacks keeps its value.
            const int from = fresh.fieldIndex(fields[i].name);
            if (from >= 0)
                list->field(i).setValue(fresh.value(0, from));
        }
        list->post();
    });
    // An added row changes the count, so the panel is written again with the last search's
    // condition.
    PnQtd->setText(ProductSearch::PanelText(list->recordCount(), LastPesqAux));
    syncGridToList();
    if (Grid->currentIndex().isValid())
        Grid->scrollTo(Grid->currentIndex());
    Grid->setFocus();
}

void TForm1::BtnCadClick()
{
    OpenProductForm(0);
}

void TForm1::BtnAlterarClick()
{
    // A false from waitForList also covers a missing data module, so m_dm is tested before it is
    // used; the order of the two tests matters.
    if (!waitForList() || m_dm->CdsPesqProd->isEmpty())
        return;
    OpenProductForm(m_dm->CdsPesqProd->fieldByName(QStringLiteral("CODPRODUTO")).asInteger());
}

void TForm1::GridDblClick()
{
    BtnAlterar->click();
}

void TForm1::BtnMudaStatusClick()
{
    if (!waitForList() || m_dm->CdsPesqProd->isEmpty())
        return;
    ClientDataSet *list = m_dm->CdsPesqProd;
    // Position and code are taken before the change, because the search that follows replaces the
    // list.
    const int row = list->recNo();
    const int code = list->fieldByName(QStringLiteral("CODPRODUTO")).asInteger();
    if (!UiAction::run([&] { ProductCommands::ToggleStatus(m_catalogue, code); }))
        return;
    // Searches again by the typed text, so the product drops out when its new status is not the
    // one listed.
    BtnPes->click();
    catalogueChanged();
    // The user goes on down the list: to the next product, not back to the first. The product is
    // looked for in the whole list, not only in the rows arrived so far.
    if (!waitForList() || !list->active() || list->recordCount() == 0)
        return;
    // With the product at row 4 of 10 and now gone, the former row 5 is at 4, so 4 is chosen. Were
    // it still listed at 4, 5 would be next.
    const int field = list->fieldIndex(QStringLiteral("CODPRODUTO"));
    int next = row; // the product left the list: the next one now holds its place
    for (int r = 0; r < list->recordCount(); ++r) {
        if (list->rows().integer(r, field) == code) {
            next = r + 1;
            break;
        }
    }
    // Past the end the last row is taken: after row 9 of 10 left the list, 9 rows remain and 9
    // becomes 8.
    next = qBound(0, next, list->recordCount() - 1);
    if (list->recNo() != next)
        list->setRecNo(next);
    syncGridToList();
}

void TForm1::PopupProdPopup()
{
    // While a list is arriving, the rows received so far are enough to enable the entries;
    // bulkChange then waits for the rest.
    const bool rows = m_dm && m_dm->CdsPesqProd->recordCount() > 0;
    for (QAction *a : {MnTrocaGrupo, MnTrocaFabricante, MnTrocaLocal, MnTrocarEspecie})
        a->setEnabled(rows);
}

QString TForm1::CodProdutosLista()
{
    if (m_dm)
        m_dm->CdsPesqProd->waitForAll(); // never the codes of part of the list
    // Codes come joined by commas, and bulkChange splits them again. Waiting for the rows can
    // raise an error, so call this inside UiAction::run.
    return m_dm ? ProductCommands::CodesOfList(m_dm->CdsPesqProd) : QString();
}

// Gives every listed product the chosen group, manufacturer, stock location or species. The steps
// run from harmless to final: check the list, choose the value, collect the codes, ask, then write
// and reopen the list.
void TForm1::bulkChange(SimpleLookup lookup, ProductCommands::BulkField field)
{
    if (!waitForList())
        return;
    ClientDataSet *list = m_dm->CdsPesqProd;
    // Nothing listed, nothing to change: no lookup, no question.
    if (!list->active() || list->recordCount() == 0)
        return;
    QString retorno, desc;
    if (!TFPesqSimplesGeral::Choose(m_catalogue, this, lookup, &retorno, &desc))
        return;
    const ProductCommands::BulkChange &change = ProductCommands::BulkChangeOf(field);
    // Only the species value is trimmed; the other fields are written as the lookup returned them.
    const QString value = field == ProductCommands::BulkField::Species ? retorno.trimmed() : retorno;
    // The current product is remembered by its code, because its row number may mean another
    // product once the list is reopened.
    const int codeField = list->active() ? list->fieldIndex(QStringLiteral("CODPRODUTO")) : -1;
    const int row = list->recNo();
    const bool onRow = codeField >= 0 && row >= 0 && row < list->recordCount();
    const qint64 picked = onRow ? list->rows().integer(row, codeField) : 0;
    QStringList codes;
    // Skipping empty parts matters for an empty text, which would otherwise split into one empty
    // code and be counted as a product.
    if (!UiAction::run([&] { codes = CodProdutosLista().split(QLatin1Char(','), Qt::SkipEmptyParts); }))
        return;
    // Every listed product changes at once: the user says yes knowing how many and to what.
    if (!Messages::question(ProductCommands::BulkQuestion(field, int(codes.size()), desc)))
        return;
    int changed = 0;
    if (!UiAction::run([&] {
            // Writing and reopening share one run, so an error in either ends the method before a
            // result is announced. The command text was not touched, so the same search is read
            // again.
            changed = ProductCommands::ApplyBulkChange(m_catalogue, change, value, codes);
            list->close();
            list->open();
            list->first();
        }))
        return;
    catalogueChanged();
    // The user stays on the product picked while it is still listed.
    if (onRow)
        list->locate(QStringLiteral("CODPRODUTO"), picked);
    // The products changed, not the reopened list: a change of the filtered field empties the list.
    const QString result = change.words + QString::number(changed) + QStringLiteral(" Produtos");
    // Shown in the window too: without a notification service the desktop shows nothing.
    PnQtd->setText(result + QStringLiteral(". ") + ProductSearch::PanelText(list->recordCount(), LastPesqAux));
    // The notification carries the result alone; the panel also has the new count and condition.
    MostraNotificacao(result);
}

void TForm1::MnTrocaGrupoClick() { bulkChange(SimpleLookup::Group, ProductCommands::BulkField::Group); }
void TForm1::MnTrocaFabricanteClick()
{
    bulkChange(SimpleLookup::Manufacturer, ProductCommands::BulkField::Manufacturer);
}
void TForm1::MnTrocaLocalClick()
{
    bulkChange(SimpleLookup::StockLocation, ProductCommands::BulkField::StockLocation);
}
void TForm1::MnTrocarEspecieClick()
{
    bulkChange(SimpleLookup::SpeciesBulkChange, ProductCommands::BulkField::Species);
}

void TForm1::MostraNotificacao(const QString &Texto)
{
    NotificationCenter1->notify(kNotificationName, kNotificationTitle, Texto);
}

void TForm1::SpeedButton2Click()
{
    showMinimized();
}

void TForm1::BtnsairClick()
{
    close();
}

// ---- command menu ----

QPoint TForm1::MenuPosition() const
{
    // The window has no border: its client area starts at its top-left corner.
    const QPoint window = mapToGlobal(QPoint(0, 0));
    // The menu opens at the button's lower right corner. With the window at (100, 50) and a button
    // of 30 by 28 at (4, 6) in a panel at the top, that is (134, 84).
    return QPoint(window.x() + BtnMenu->x() + BtnMenu->width(),
                  window.y() + BtnMenu->y() + PnTopo->y() + BtnMenu->height());
}

void TForm1::BtnMenuClick()
{
    PopupMenu1->popup(MenuPosition());
}

void TForm1::OpenErpBrowser()
{
    // Modal, so the words are rebuilt after it closes, however the user left it.
    TFPesqProdProteus browser(m_catalogue, this);
    browser.exec();
    catalogueChanged(); // products may have come over from the ERP
}

void TForm1::OpenSpreadsheetUpdate()
{
    TFAtuPorExcel window(m_catalogue, this);
    window.exec();
    catalogueChanged(); // descriptions and statuses may have changed
}

void TForm1::ExportProductList()
{
    // An export of a list still arriving would lack the rows to come.
    if (!waitForList())
        return;
    // Remembered by number and not by code: the export only reads the list, so the rows keep their
    // places.
    const int row = m_dm ? m_dm->CdsPesqProd->recNo() : -1;
    ExportProgressWindow progress;
    ExportProductListInteractive(m_catalogue, this, &progress);
    // The export walks the list; F4 and F5 must still act on the product the user picked.
    returnToRow(row);
}

void TForm1::returnToRow(int row)
{
    // Does nothing if the list was closed or has become too short for the row, or if it is already
    // there.
    ClientDataSet *list = m_dm ? m_dm->CdsPesqProd : nullptr;
    if (list && list->active() && row >= 0 && row < list->recordCount() && list->recNo() != row)
        list->setRecNo(row);
}

void TForm1::Proteus1Click() { OpenErpBrowser(); }
void TForm1::AtualizarPorexcel1Click() { OpenSpreadsheetUpdate(); }
void TForm1::SpeedButton5Click() { ExportProductList(); }

void TForm1::Atualizar1Click()
{
    QString why;
    // Without an updater file nothing happens and no message appears. `why` is filled only for a
    // failure, the one case that shows it.
    switch (Updater::Start(ExeFolder(), &why)) {
    case Updater::Outcome::Missing:
        return;
    case Updater::Outcome::Failed:
        // Ending now would leave the user with neither the program nor a new version.
        Messages::error(QStringLiteral("Não foi possível iniciar o atualizador \"%1\": %2. O programa continua aberto.")
                            .arg(QDir::toNativeSeparators(Updater::Path(ExeFolder())), why));
        return;
    case Updater::Outcome::Started:
        quitProgram();
        return;
    }
}

void TForm1::Paremetros1Click()
{
    const QString url = m_dm ? m_dm->LeIniSimples(QStringLiteral("DADOS"), QStringLiteral("WEBSERVICE")) : QString();
    // Shows three lines: what IniTalvero() returns, the configured web service address and the
    // company code. The last two are blank without a data module.
    Messages::information(IniTalvero() + QLatin1Char('\n') + url + QLatin1Char('\n') + (m_dm ? m_dm->_CodEmpresa : QString()));
}
