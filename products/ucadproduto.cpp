/*
 * Runs the product form: builds its controls from a table, binds them to the current product row
 * and saves or discards the edits. The constructor prepares the lookup data, and each showing by
 * the program then loads the product named by _CodProduto, first from the catalogue and afterwards
 * the pages fed by the integration server. Edits pass through m_binding into CdsCadProduto, which
 * the click handlers also change directly before refreshing the boxes. UiAction::run wraps the
 * data work and returns false when it failed, which is how handlers know to stop.
 */
#include "products/ucadproduto.h"
#include "app/formtable.h"
#include "app/messages.h"
#include "app/uiaction.h"
#include "app/windowframe.h"
#include "app/ufuncoescomuns.h"
#include "data/datasetmodel.h"
#include "catalog/remoteprovider.h"
#include "catalog/catalogue.h"
#include "catalog/udm.h"
#include "lookup/upesqespecie.h"
#include "lookup/upesqsimplesgeral.h"
#include "products/fieldbinding.h"
#include "products/formbinding.h"
#include "catalog/productformlogic.h"
#include "catalog/productsave.h"
#include "products/saveconflictdialog.h"
#include "products/ulocprodutos.h"
#include <QAction>
#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QFrame>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QScreen>
#include <QShortcut>
#include <QStyle>
#include <QTabWidget>
#include <QTableView>
#include <QToolButton>


namespace {
// The calculation types live only in memory: a provider that hands back their empty table.
class MemoryProvider : public Provider
{
public:
    // The field definitions given here are the whole content of the provider: each open() yields
    // those columns and no rows.
    explicit MemoryProvider(FieldDefs defs) : m_defs(std::move(defs)) {}
    QString name() const override { return QStringLiteral("MemoryProvider"); }
    // The query text and parameters are ignored. The fields must be set along with the rows, so
    // that the dataset knows ID and DESCRICAO before anything is appended.
    void open(const QString &, const Params &, ResultTable &out) override
    {
        out.fields = m_defs;
        out.rows.reset(m_defs);
    }
    // Nothing is stored anywhere, so no row is ever reported as affected.
    int execute(const QString &, const Params &) override { return 0; }

private:
    FieldDefs m_defs;
};

const QString kMeasure = QStringLiteral("###,##0.###");
const QString kGrey = QStringLiteral("background:#eeeeee;");
const QString kTotal = QStringLiteral("font-weight:bold;");
const QString kUnavailable = QStringLiteral("Servidor de integração indisponível");

// A tool button's key, for the keyboard user (the window must be active).
std::function<void(QWidget *)> key(QKeyCombination combination)
{
    // The returned function casts without a check, so it may be given only to rows of the table
    // that create a button.
    return [combination](QWidget *w) { static_cast<QAbstractButton *>(w)->setShortcut(QKeySequence(combination)); };
}

// Where a page tells why its server-fed list is empty; hidden while there is nothing to tell.
void notice(QWidget *w)
{
    // Meant for labels only, since the cast is unchecked. Plain text format keeps a server's
    // message from being read as markup, and the label starts hidden because LoadServerPages takes
    // a label that is not hidden as one that already holds a reason.
    auto *label = static_cast<QLabel *>(w);
    label->setWordWrap(true);
    label->setTextFormat(Qt::PlainText);
    label->setStyleSheet(QStringLiteral("background:#fff4ce; color:#6b4e00; border:1px solid #e0c36b; padding:6px;"));
    label->hide();
}

// The part of a remote error meant for the user (its technical detail follows a blank line).
QString userPart(const QString &message)
{
    // With "No answer\n\nsocket 10" the cut is at 9 and "No answer" is returned; without a blank
    // line the whole message is.
    const int cut = message.indexOf(QStringLiteral("\n\n"));
    return cut < 0 ? message : message.left(cut);
}

// The look every control of the window shares, by kind.
void look(QWidget *w, const FormTable::Control &row)
{
    // The first matching kind wins, so the grey read-only look reaches only widgets that are not a
    // combo box, push button or table.
    if (auto *combo = qobject_cast<QComboBox *>(w)) {
        // Sizes the box by a minimum of six characters instead of by its longest item, so a long
        // name in a list cannot widen the form.
        combo->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
        combo->setMinimumContentsLength(6);
    } else if (auto *button = qobject_cast<QPushButton *>(w)) {
        // Push buttons in a QDialog are auto-default, so without this Enter in a field could press
        // one of them.
        button->setAutoDefault(false);
        button->setMinimumSize(130, 32);
    } else if (auto *grid = qobject_cast<QTableView *>(w)) {
        // Read-only, a row at a time.
        grid->setEditTriggers(QAbstractItemView::NoEditTriggers);
        grid->setSelectionBehavior(QAbstractItemView::SelectRows);
        grid->setSelectionMode(QAbstractItemView::SingleSelection);
        grid->setAlternatingRowColors(true);
        grid->setTabKeyNavigation(false); // Tab goes on to the next control, not the next cell
        grid->verticalHeader()->hide();
        grid->verticalHeader()->setDefaultSectionSize(22);
        grid->horizontalHeader()->setHighlightSections(false);
    } else if (row.options & FormTable::ReadOnly) {
        w->setStyleSheet(kGrey);
    }
}
}

// The order of the steps matters. CdsTipoCalc must exist before buildWindow, because windowTable
// passes it to a lookup box, and FormCreate needs the binding and the species box that buildWindow
// makes.
TFCadProduto::TFCadProduto(Catalogue &catalogue, QWidget *parent)
    : QDialog(parent), m_catalogue(catalogue), m_dm(&catalogue.dm())
{
    setObjectName(QStringLiteral("FCadProduto"));
    setWindowTitle(QStringLiteral("Cadastro de Produtos"));
    setWindowFlags(Qt::Dialog | Qt::FramelessWindowHint);

    m_tipoCalcProvider = std::make_unique<MemoryProvider>(
        FieldDefs{Field(QStringLiteral("ID"), FieldType::Integer), Field(QStringLiteral("DESCRICAO"), FieldType::String, 30)});
    CdsTipoCalc = new ClientDataSet(QStringLiteral("CdsTipoCalc"), this);
    // The dataset gets a bare pointer; m_tipoCalcProvider keeps the ownership, so it must last as
    // long as the dataset is used.
    CdsTipoCalc->setProvider(m_tipoCalcProvider.get());

    buildWindow();
    FormCreate();
}

TFCadProduto::~TFCadProduto() = default;

// The whole layout as data: each row gives a control, its caption, the product column it edits,
// its kind and its place. Containers are referred to by name, so renaming "campos" or "fiscal"
// means changing the rows placed in them as well. A control with an empty field name is not tied
// to the product row and is filled by code, as EdDescMatPrima is by setMatPrima.
QList<FormTable::Control> TFCadProduto::windowTable()
{
    using namespace FormTable;
    using enum FormTable::Kind;
    using C = Control;
    // In inRow the numbers are the row, counted from 0, and the stretch. Row 0 holds stretches 1,
    // 6, 1 and 2, so the description takes about six tenths of the width. For check boxes the two
    // values are those stored when ticked and when not, such as "A" and "I" for STATUS.
    return {
        C::unkept("janela", {}, Column, onWindow()).margins(0, 0, 0, 0),
        C::unkept<QFrame>("FrameCadProduto", {}, Column, in("janela"), Named).frame(QFrame::Box).margins(0, 0, 0, 0).spacing(0),
        C(CONTROL(LbTitulo), "Cadastro de Produtos", {}, Label, in("FrameCadProduto"))
            .align(Qt::AlignCenter).fixedHeight(34)
            .style("background:#1f4e79; color:white; font-size:15px; font-weight:bold;"),
        C::unkept("corpo", {}, Column, in("FrameCadProduto", 1)).margins(12, 8, 12, 10).spacing(8),

        // Fields bound to the product row, in rows of captioned boxes; stretch shares each row's width.
        C::unkept("campos", {}, Rows, in("corpo")).spacing(8).rowSpacing(6),
        //   control                      caption                   field               kind      place
        C(CONTROL(DBEdit19),          "Id ",                    "CODPRODUTO",       Number,   inRow("campos", 0, 1), ReadOnly),
        C(CONTROL(EdDescricao),       "Descrição",              "DESCRICAO",        Edit,     inRow("campos", 0, 6)),
        C(CONTROL(DBComboBox1),       "Tipo",                   "TIPO",             PickList, inRow("campos", 0, 1)).items({"PRD", "ACA", "MAP"}),
        C::unkept<QWidget>("situacao", {}, Line, inRow("campos", 0, 2)).margins(0, 14, 0, 0),
        C(CONTROL(DBCheckBox1),       "Ativo",                  "STATUS",           Check,    in("situacao")).values("A", "I"),
        C(CONTROL(DBCheckBox2),       "Controla Lote",          "CONTROLALOTE",     Check,    in("situacao")).values("S", "N"),
        C(CONTROL(DBLookupComboBox1), "Grupo",                  "CODGRUPO",         Lookup,   inRow("campos", 1, 1))
            .lookup(m_dm->CdsGrupos, "CODGRUPO", {"DESCRICAO", "REFGRUPO"}),
        C(CONTROL(DBLookupComboBox2), "Fabricante",             "CODFABRICANTE",    Lookup,   inRow("campos", 1, 1))
            .lookup(m_dm->CdsFabricantes, "CODFABRICANTE", {"DESCRICAO"}),
        C(CONTROL(DBLookupComboBox4), "Local de Estoque",       "CODLOCALESTOQUE",  Lookup,   inRow("campos", 1, 1))
            .lookup(m_dm->CdsLocalEstoque, "CODLOCALESTOQUE", {"DESCRICAO"}),
        C(CONTROL(DBEdit5),           "Pr.Custo",               "PRECOCUSTO",       Number,   inRow("campos", 2, 1)),
        C(CONTROL(DBEdit3),           "Pr.Venda",               "PRECOVENDA",       Number,   inRow("campos", 2, 1)),
        C(CONTROL(DBEdit10),          "Comissão",               "COMISSAO",         Number,   inRow("campos", 2, 1)),
        C(CONTROL(DBEdit14),          "MarkUp",                 "MARKUP",           Number,   inRow("campos", 2, 1)),
        C(CONTROL(DBEdit15),          "Custo Stand",            "CUSTOSTANDARD",    Number,   inRow("campos", 2, 1)),
        C(CONTROL(DBEdit4),           "Est. Minimo",            "ESTOQUEMINIMO",    Number,   inRow("campos", 2, 1)),
        C(CONTROL(DBLookupComboBox3), "UM",                     "CODUNIDADE",       Lookup,   inRow("campos", 3, 3))
            .lookup(m_dm->CdsUnidades, "CODUNIDADE", {"DESCRICAO"}),
        C(CONTROL(DBEdit17),          "Segunda UM",             "SEGUM",            Edit,     inRow("campos", 3, 2)),
        // The product stores the species' reference code; Ctrl+Del empties it.
        C(CONTROL(DBLookupComboBox6), "Especie",                "ESPECIE",          Lookup,   inRow("campos", 3, 4))
            .lookup(m_dm->CdsLkEspecies, "REFERENCIA", {"DESCRICAO"}).hint("Ctrl+Del limpa a espécie")
            .setup([](QWidget *w) { static_cast<QComboBox *>(w)->setMaxVisibleItems(20); }),
        C(CONTROL(SpeedButton3),      {},                       {},                 Button,   beside("DBLookupComboBox6"))
            .icon(QStyle::SP_FileDialogDetailedView).hint("Espécies\nCtrl+E").setup(key(Qt::CTRL | Qt::Key_E)),
        C(CONTROL(DBEdit12),          "Ts Padrao",              "TSPADRAO",         Edit,     inRow("campos", 3, 2)),
        C(CONTROL(DBEdit13),          "Te Padrao",              "TEPADRAO",         Edit,     inRow("campos", 3, 2)),
        C(CONTROL(DBEdit16),          "Fator Conversao",        "FATORCONVERSAO",   Number,   inRow("campos", 3, 2)),
        C(CONTROL(DBEdit11),          "Cod Barras",             "CODBARRAS",        Edit,     inRow("campos", 4, 3)),
        C(CONTROL(DBEdit18),          "Modelo",                 "MODELO",           Edit,     inRow("campos", 4, 2), UpperCase),
        C(CONTROL(DBEdit2),           "Referencia",             "REFERENCIA",       Edit,     inRow("campos", 4, 3)),
        C(CONTROL(BitBtn1),           {},                       {},                 Button,   beside("DBEdit2"))
            .icon(QStyle::SP_BrowserReload).hint("Gerar Codigo\nCtrl+G").setup(key(Qt::CTRL | Qt::Key_G)),
        C(CONTROL(DBEdit1),           "Nome Comercial",         "NOMECOMERCIAL",    Edit,     inRow("campos", 4, 6)),
        C(CONTROL(SpeedButton5),      {},                       {},                 Button,   beside("EdDescMatPrima"))
            .icon(QStyle::SP_DialogDiscardButton).hint("Excluir Materia Prima\nCtrl+Shift+M")
            .setup(key(Qt::CTRL | Qt::SHIFT | Qt::Key_M)),
        C(CONTROL(EdDescMatPrima),    "Matéria Prima",          {},                 Edit,     inRow("campos", 5, 6), ReadOnly),
        C(CONTROL(SpeedButton4),      {},                       {},                 Button,   beside("EdDescMatPrima"))
            .icon(QStyle::SP_FileDialogContentsView).hint("Escolher Materia Prima\nCtrl+M").setup(key(Qt::CTRL | Qt::Key_M)),
        C(CONTROL(EdValorMatPrima),   "Valor Matéria Prima",    {},                 Number,   inRow("campos", 5, 2), ReadOnly),
        C(CONTROL(DBLookupComboBox7), "Tipo de Calculo",        "TIPOCALCCONSUMO",  Lookup,   inRow("campos", 5, 2))
            .lookup(CdsTipoCalc, "ID", {"DESCRICAO"}),
        // Leaving it, or Enter in it, works out the sale price.
        C(CONTROL(DBEdit21),          "Consumo de Mat Prima",   "CONSUMOMATPRIMA",  Number,   inRow("campos", 5, 2)),
        C(CONTROL(DBLookupComboBox5), "Filial\\Loja",           "CODFILIAL",        Lookup,   inRow("campos", 6, 4))
            .lookup(m_dm->CdsFiliais, "CODFILIAL", {"NOME"}),
        C(CONTROL(DBEdit20),          "SKU",                    "SKU",              Edit,     inRow("campos", 6, 3)),
        C::unkept<QWidget>("producao", {}, Line, inRow("campos", 6, 3)).margins(0, 14, 0, 0),
        C(CONTROL(DBCheckBox3),       "Produção e Estoque",     "PRODUCAOESTOQUE",  Check,    in("producao")).values("S", "N"),

        // Related information, read-only.
        C(CONTROL(PageControl1),      {},                       {},                 Tabs,     in("corpo", 1))
            .style("QTabBar::tab { padding: 5px 14px; margin-right: 3px; border: 1px solid #9aa7b4; border-radius: 3px;"
                   " background: #e8edf2; } QTabBar::tab:selected { background: #1f4e79; color: white; }")
            .setup([](QWidget *w) { static_cast<QTabWidget *>(w)->setDocumentMode(true); }),
        C(CONTROL(TabFiscal),         "Fiscal",                 {},                 Page,     in("PageControl1")),
        C::unkept("fiscal", {}, Line, in("TabFiscal")),
        C(CONTROL(DBEdit6),           "NCM",                    "CODNCM",           Edit,     in("fiscal", 3)),
        C(CONTROL(DBEdit7),           "CST",                    "CST",              Edit,     in("fiscal", 2)),
        C(CONTROL(DBEdit8),           "Origem",                 "ORIGEM",           Edit,     in("fiscal", 1)),
        C(CONTROL(DBEdit9),           "CEST",                   "CEST",             Edit,     in("fiscal", 3)),
        C::unkept("", {}, Stretch, in("fiscal", 3)),
        C::unkept("", {}, Stretch, in("TabFiscal")),

        C::unkept("Estoque", "Estoque", Page, in("PageControl1")),
        C(CONTROL(LbAvisoEstoque),    {},                       {},                 Label,    in("Estoque")).setup(notice),
        C(CONTROL(DBGrid2),           {},                       {},                 Grid,     in("Estoque", 1)).grid(m_dm->CdsEstoqueVerko, {
            {"TIPOMOV", "Tipo", {}, 72},           {"DATA", "Data", {}, 80},                  {"LOTE", "Lote", {}, 70},
            {"ORIGEM", "Origem", {}, 150},         {"QTD", "Qtd", kMeasure, 58},              {"COMPRIMENTO", "Comprimento", kMeasure, 92},
            {"LARGURA", "Largura", kMeasure, 58},  {"ESPESSURA", "Espessura", kMeasure, 68},  {"SALDO", "Saldo", kMeasure, 62},
            {"TOTAL", "Total", kMeasure, 70},      {"UM", "UM", {}, 36}}, 3),
        C::unkept("totalEstoque", {}, Line, in("Estoque")),
        C::unkept("", {}, Stretch, in("totalEstoque")),
        C::unkept("", "Estoque total:", Label, in("totalEstoque")),
        C(CONTROL(LbTotalEstoque),    "0,00",                   {},                 Label,    in("totalEstoque"))
            .align(Qt::AlignRight | Qt::AlignVCenter).minSize(110, 0).style(kTotal),

        C::unkept("Lotes", "Lotes", Page, in("PageControl1")),
        C(CONTROL(LbAvisoLotes),      {},                       {},                 Label,    in("Lotes")).setup(notice),
        // A click on a column title reorders the lots.
        C(CONTROL(DBGrid1),           {},                       {},                 Grid,     in("Lotes", 1)).grid(m_dm->CdsLote, {
            {"LOTE", "Lote", {}, 160},             {"COMPRIMENTO", "Comprimento", kMeasure, 100},
            {"LARGURA", "Largura", kMeasure, 100}, {"ESPESSURA", "Espessura", kMeasure, 100},
            {"QTD", "Qtd", kMeasure, 100},         {"SALDO", "Saldo", kMeasure, 100}}, 0)
            .setup([](QWidget *w) {
                // DBGrid1TitleClick hangs on the header's sectionClicked signal, which is sent
                // only while the sections are clickable.
                auto *header = static_cast<QTableView *>(w)->horizontalHeader();
                header->setSectionsClickable(true);
                header->setToolTip(QStringLiteral("Clique no título para ordenar"));
            }),
        C::unkept("totalLotes", {}, Line, in("Lotes")),
        C::unkept("", {}, Stretch, in("totalLotes")),
        C::unkept("", "Saldo:", Label, in("totalLotes")),
        C(CONTROL(LbSaldo),           "0,00",                   {},                 Label,    in("totalLotes"))
            .align(Qt::AlignRight | Qt::AlignVCenter).minSize(110, 0).style(kTotal),

        C::unkept("Composição", "Composição", Page, in("PageControl1")),
        C(CONTROL(LbAvisoComposicao), {},                       {},                 Label,    in("Composição")).setup(notice),
        C(CONTROL(DBGrid3),           {},                       {},                 Grid,     in("Composição")).grid(m_dm->CdsItensComposicao, {
            {"IDTOTUS", "Id", {}, 70},             {"DESCRICAO", "Descrição", {}, 180},       {"QTD", "Qtd", kMeasure, 50},
            {"CABECEIRA", "Cab", kMeasure, 45},    {"QUANTCAB", "Qtd Cab", {}, 58},           {"PERNA", "Perna", kMeasure, 48},
            {"QUANTPERNA", "Qtd Perna", {}, 68},   {"LARGURA", "Larg", kMeasure, 45},         {"ESPESSURA", "Espe", kMeasure, 45},
            {"TIPO", "Tipo", {}, 105},             {"MEDIDA", "Medda", kMeasure, 52},         {"UM", "Um", {}, 36}}, 1),

        C::unkept("Fornecedores", "Fornecedores", Page, in("PageControl1")),
        // Its right-click menu adds a supplier.
        C(CONTROL(DBGrid4),           {},                       {},                 Grid,     in("Fornecedores")).grid(m_dm->CdsFornProd, {
            {"CODFORNECEDOR", "CODFORNECEDOR", {}, 110}, {"NOME", "NOME", {}, 420}, {"REFERENCIA", "REFERENCIA", {}, 120}}, 1)
            .hint("Botão direito ou Insert: Adicionar fornecedor"),
        C::unkept("comandosForn", {}, Line, in("Fornecedores")),
        C(CONTROL(BtnAdicionarForn),  "&Adicionar",             {},                 Button,   in("comandosForn"))
            .icon(QStyle::SP_FileDialogNewFolder).hint("Adicionar fornecedor (Insert na lista)"),
        C::unkept("", {}, Stretch, in("comandosForn", 1)),

        C::unkept("Tabela de Preço", "Tabela de Preço", Page, in("PageControl1")),
        C(CONTROL(DBGrid5),           {},                       {},                 Grid,     in("Tabela de Preço")).grid(m_dm->CdsTabPreco, {
            {"DATA", "DATA", {}, 100},             {"VALOR", "VALOR", "###,##0.00", 100},
            {"TIPOCALC", "TIPOCALC", {}, 100},     {"SUBTOTAL", "SUBTOTAL", "###,##0.00", 100}}, 2),

        C::unkept("botoes", {}, Line, in("corpo")),
        C::unkept("", {}, Stretch, in("botoes")),
        C(CONTROL(BtnSalvar),         "Salvar - F6",            {},                 Button,   in("botoes")).icon(QStyle::SP_DialogSaveButton),
        C(CONTROL(BtnCancelar),       "Cancelar - F7",          {},                 Button,   in("botoes")).icon(QStyle::SP_DialogCancelButton),
        // Borderless: the window is resized from this corner.
        C::unkept("GripTamanho", {}, SizeGrip, in("botoes"), Named),
    };
}

// Creates the controls first and connects them afterwards, since the member pointers used below
// are set by FormTable::build.
void TFCadProduto::buildWindow()
{
    // The binding is made before the table is built, because the build ties each control to its
    // field through it. The binding stays with the form, while the binder is needed only during
    // the build.
    m_binding = new FieldBinding(m_dm->CdsCadProduto, this);
    FormBinding binder(m_binding);
    FormTable::build(this, windowTable(), &binder, look);

    // Dragging the band moves the borderless window, a double click maximises it; its size and
    // place are the user's own from the last time.
    new WindowFrame(this, LbTitulo, objectName(), QSize(900, 726));

    // Ctrl+Del in the species box, and Enter in or leaving the consumption box, reach the window first.
    DBLookupComboBox6->installEventFilter(this);
    DBEdit21->installEventFilter(this);
    // As a child of the grid, the menu is deleted with it.
    PopupForn = new QMenu(DBGrid4);
    PopupForn->setObjectName(QStringLiteral("PopupForn"));
    Adicionar1 = PopupForn->addAction(QStringLiteral("Adicionar"));
    Adicionar1->setObjectName(QStringLiteral("Adicionar1"));
    DBGrid4->setContextMenuPolicy(Qt::CustomContextMenu);
    // A scroll area reports the click in viewport coordinates, so the viewport does the mapping;
    // mapping from the grid itself would shift the menu by the header's height.
    connect(DBGrid4, &QWidget::customContextMenuRequested, this,
            [this](const QPoint &pos) { PopupForn->popup(DBGrid4->viewport()->mapToGlobal(pos)); });
    connect(Adicionar1, &QAction::triggered, this, &TFCadProduto::Adicionar1Click);
    // Insert in the suppliers' list adds one too, as does the button below it.
    Adicionar1->setShortcut(QKeySequence(Qt::Key_Insert));
    // With WidgetShortcut the key works only while the grid itself has the focus, and only because
    // the action is added to the grid below. Insert in a text box keeps its usual meaning.
    Adicionar1->setShortcutContext(Qt::WidgetShortcut);
    DBGrid4->addAction(Adicionar1);
    connect(BtnAdicionarForn, &QPushButton::clicked, this, &TFCadProduto::Adicionar1Click);
    connect(BtnSalvar, &QPushButton::clicked, this, &TFCadProduto::BtnSalvarClick);
    connect(BtnCancelar, &QPushButton::clicked, this, &TFCadProduto::BtnCancelarClick);
    connect(BitBtn1, &QToolButton::clicked, this, &TFCadProduto::BitBtn1Click);
    connect(SpeedButton3, &QToolButton::clicked, this, &TFCadProduto::SpeedButton3Click);
    connect(SpeedButton4, &QToolButton::clicked, this, &TFCadProduto::SpeedButton4Click);
    connect(SpeedButton5, &QToolButton::clicked, this, &TFCadProduto::SpeedButton5Click);
    connect(DBGrid1->horizontalHeader(), &QHeaderView::sectionClicked, this, &TFCadProduto::DBGrid1TitleClick);

    // The window sees its keys before its controls; F6 and F7 act whatever modifier is held.
    const Qt::KeyboardModifier modifiers[] = {Qt::ShiftModifier, Qt::ControlModifier, Qt::AltModifier,
                                              Qt::MetaModifier};
    // Each of the 16 values of set is a bit mask over the four modifiers: 0 holds none, and 3 is
    // Shift with Ctrl. A key sequence matches its modifiers exactly, so each combination needs its
    // own shortcut, which makes 32 for the two keys.
    for (int set = 0; set < 16; ++set) {
        Qt::KeyboardModifiers held;
        for (int m = 0; m < 4; ++m)
            if (set & (1 << m))
                held |= modifiers[m];
        auto *f6 = new QShortcut(QKeySequence(QKeyCombination(held, Qt::Key_F6)), this);
        connect(f6, &QShortcut::activated, this, &TFCadProduto::BtnSalvarClick);
        auto *f7 = new QShortcut(QKeySequence(QKeyCombination(held, Qt::Key_F7)), this);
        connect(f7, &QShortcut::activated, this, &TFCadProduto::BtnCancelarClick);
    }
    // A consumption typed and not yet worked into the price is worked in before saving.
    connect(DBEdit21, &QLineEdit::textEdited, this, [this] { m_consumoPendente = true; });
}

// Fills the lists behind the lookup boxes, once per window. Each group runs in its own UiAction,
// so a failure in one does not keep the next from loading.
void TFCadProduto::FormCreate()
{
    UiAction::run([&] {
        // Reopening gives an empty table, so the four types are not appended to rows already
        // there.
        CdsTipoCalc->close();
        CdsTipoCalc->open();
        const QStringList tipos{QStringLiteral("Multiplicar"), QStringLiteral("Somar"), QStringLiteral("Dividir"),
                                QStringLiteral("Subtrair")};
        for (int i = 0; i < tipos.size(); ++i) {
            CdsTipoCalc->append();
            // The IDs run from 1 for Multiplicar to 4 for Subtrair. They are what TIPOCALCCONSUMO
            // stores and what the price calculation receives, so the order of the names must not
            // change.
            CdsTipoCalc->fieldByName(QStringLiteral("ID")).setValue(i + 1);
            CdsTipoCalc->fieldByName(QStringLiteral("DESCRICAO")).setValue(tipos[i]);
            CdsTipoCalc->post();
        }
    });
    UiAction::run([&] {
        // These four lists depend on the company, so the parameter is set while the dataset is
        // closed and takes effect on open. The units below are read without it.
        for (ClientDataSet *ds : {m_dm->CdsGrupos, m_dm->CdsFabricantes, m_dm->CdsLocalEstoque, m_dm->CdsFiliais}) {
            ds->close();
            ds->setParam(QStringLiteral("CODEMPRESA"), m_dm->_CodEmpresa);
            ds->open();
        }
        m_dm->CdsUnidades->close();
        m_dm->CdsUnidades->open();
    });
    // The species come from the integration server: without it the box says so, keeps the
    // product's species as it is, and the rest of the form works.
    m_especiesErro.clear();
    UiAction::run([&] {
        m_dm->CdsLkEspecies->close();
        // Catching the error here keeps it from UiAction, so no message box appears. Its text goes
        // into m_especiesErro, which FormShow also reads.
        try {
            m_dm->CdsLkEspecies->open();
        } catch (const DataError &e) {
            m_especiesErro = e.message();
        }
    });
    // The boxes take their items only after the lists have been opened, or found to be
    // unavailable.
    m_binding->reloadLookups();
    const bool semEspecies = !m_especiesErro.isEmpty();
    DBLookupComboBox6->setEnabled(!semEspecies);
    DBLookupComboBox6->setPlaceholderText(semEspecies ? kUnavailable : QString());
    // The tooltip is set in both cases, because a server error must replace the Ctrl+Del hint,
    // which has no use while the box is disabled.
    DBLookupComboBox6->setToolTip(semEspecies ? kUnavailable + QStringLiteral(": ") + userPart(m_especiesErro)
                                              : QStringLiteral("Ctrl+Del limpa a espécie"));
}

void TFCadProduto::showEvent(QShowEvent *event)
{
    QDialog::showEvent(event);
    // Spontaneous show events come from the window system, for example when a minimised window is
    // restored. Loading then would throw away what the user has typed. The caller must have set
    // _CodProduto before showing the form.
    if (!event->spontaneous())
        FormShow();
}

// Changes only what is shown and the value used for calculation; CODPRODMATERIAPRIMA in the
// product row is set by the callers.
void TFCadProduto::setMatPrima(const QString &descricao, double valor)
{
    // The unrounded value is kept here for ValorPorMatPrima, since the box shows just two
    // decimals.
    m_valorMatPrima = valor;
    EdDescMatPrima->setText(descricao);
    // Puts the start of a long name in view, not its end.
    EdDescMatPrima->setCursorPosition(0);
    EdValorMatPrima->setText(FormatFloat(QStringLiteral("###,##0.00"), valor));
}

// Loads everything for _CodProduto and leaves the row in editing or as a new one. A later showing
// of the same window goes through here again, so state left from the previous product has to be
// reset.
void TFCadProduto::FormShow()
{
    PageControl1->setCurrentWidget(TabFiscal);
    ClientDataSet *produto = m_dm->CdsCadProduto;
    // The catalogue's own data first: the product, its suppliers and price table, its raw material.
    // Without them the form is not editable.
    const bool loaded = UiAction::run([&] {
        try {
            // Closed first, so that the new parameter applies and an unfinished edit from the last
            // showing is dropped.
            produto->close();
            produto->setParam(QStringLiteral("CODPRODUTO"), _CodProduto);
            produto->open();

            // Opened for a new product too, with code 0, so that suppliers can be added before the
            // first save.
            for (ClientDataSet *ds : {m_dm->CdsFornProd, m_dm->CdsTabPreco}) {
                ds->close();
                ds->setParam(QStringLiteral("CODPRODUTO"), _CodProduto);
                ds->open();
            }

            // Code 0 means a new product: the row is appended with CODPRODUTO 0, the value by
            // which BitBtn1Click later recognises a product not saved yet.
            if (_CodProduto != 0) {
                produto->edit();
                const FieldRef mp = produto->fieldByName(QStringLiteral("CODPRODMATERIAPRIMA"));
                if (mp.isNull()) {
                    setMatPrima(QString(), 0);
                } else {
                    // The product row holds only the raw material's code; its name and sale price
                    // are read separately for display and for the price calculation.
                    const ProductFormLogic::RawMaterialShown raw =
                        ProductFormLogic::ReadRawMaterial(*m_dm->CdsPesqAuxiliar, mp.asInteger());
                    setMatPrima(raw.descricao, raw.precoVenda);
                }
            } else {
                produto->append();
                produto->fieldByName(QStringLiteral("CODPRODUTO")).setValue(0);
                // A new product starts active, as its "Ativo" box shows.
                produto->fieldByName(QStringLiteral("STATUS")).setValue(QStringLiteral("A"));
                setMatPrima(QString(), 0);
            }
        } catch (...) {
            // The boxes show what was read before the message does.
            m_binding->reload();
            throw;
        }
    });
    if (!loaded) {
        // The server datasets are closed as well, so the pages do not go on showing rows of the
        // product opened before.
        LoadServerPages(false);
        return;
    }
    // Cleared after loading, so that a consumption left pending in an earlier showing cannot
    // recalculate the price of this product on save.
    m_consumoPendente = false;
    m_binding->reload();
    if (!m_especiesErro.isEmpty()) {
        // The species the product keeps, though it cannot be listed.
        const QString especie = produto->fieldByName(QStringLiteral("ESPECIE")).asString().trimmed();
        // With species "AB" the disabled box reads "AB (Servidor de integração indisponível)";
        // with none it shows the notice alone.
        DBLookupComboBox6->setPlaceholderText(especie.isEmpty() ? kUnavailable
                                                                : especie + QStringLiteral(" (") + kUnavailable + QStringLiteral(")"));
    }
    // Comes after the boxes have been filled, so a slow server holds back only its own pages. The
    // composition also needs the reference from the product row just read.
    LoadServerPages(true);
    EdDescricao->setFocus();
}

// Fills the server-fed pages when produtoLido is true; otherwise it only empties them. A failure
// is told on the page itself and does not stop the pages that follow.
void TFCadProduto::LoadServerPages(bool produtoLido)
{
    ClientDataSet *produto = m_dm->CdsCadProduto;
    // The lots, stock and composition come from the integration server. Without it each page says
    // so in place of its rows and the form stays usable; a connection that failed once is not
    // waited for again in the same loading.
    QHash<const RemoteConnection *, QString> down;
    // Yields null for a dataset whose provider is not remote. Null is never put into down, so such
    // a dataset is always read.
    const auto connectionOf = [](ClientDataSet *ds) -> const RemoteConnection * {
        auto *remote = dynamic_cast<RemoteProvider *>(ds->provider());
        return remote ? remote->connection() : nullptr;
    };
    // Hiding first matters: the loader below keeps a label that is already shown, so an old reason
    // would otherwise stay.
    for (QLabel *aviso : {LbAvisoLotes, LbAvisoEstoque, LbAvisoComposicao}) {
        aviso->hide();
        aviso->clear();
    }
    // Returns true when read() succeeded. If the lots fail on a connection that the stock also
    // uses, the stock finds the stored error in down, skips its read and shows the same reason
    // without a second wait. Errors other than DataError pass through to UiAction.
    const auto load = [&](ClientDataSet *ds, QLabel *aviso, const std::function<void()> &read) {
        QString erro = down.value(connectionOf(ds));
        if (erro.isEmpty()) {
            try {
                read();
                return true;
            } catch (const DataError &e) {
                erro = e.message();
                if (const RemoteConnection *c = connectionOf(ds))
                    down.insert(c, erro);
            }
        }
        // A failed or skipped read may leave the previous product's rows open, so they are closed.
        ds->close();
        // isHidden() tells whether the label itself was hidden. isVisible() would be false for
        // each page that is not the current tab, and the first reason would then be overwritten.
        // It matters for LbAvisoEstoque, which serves two reads.
        if (!aviso->isHidden())
            return false; // the page already tells why
        // The label shows the short part, and the tooltip keeps the full message with its
        // technical detail.
        aviso->setText(kUnavailable + QStringLiteral(". ") + userPart(erro));
        aviso->setToolTip(erro);
        aviso->show();
        return false;
    };
    if (!produtoLido) {
        for (ClientDataSet *ds : {m_dm->CdsLote, m_dm->CdsEstoqueVerko, m_dm->CdsItensComposicao})
            ds->close();
        return;
    }
    UiAction::run([&] {
        // The read fills both the grid and the total. When it fails the total says so, as a number
        // left from another product would look valid.
        if (!load(m_dm->CdsLote, LbAvisoLotes, [&] {
                ClientDataSet *lote = m_dm->CdsLote;
                lote->close();
                lote->setParam(QStringLiteral("CODPRODUTO"), _CodProduto);
                lote->open();
                double saldo = 0;
                const int saldoCol = lote->fieldIndex(QStringLiteral("SALDO"));
                // Null balances are skipped and add nothing: 10.5, null and 2 give 12.5. No lots,
                // or a result without a SALDO column, gives 0.
                if (saldoCol >= 0)
                    for (int r = 0; r < lote->recordCount(); ++r)
                        if (!lote->isNull(r, saldoCol))
                            saldo += lote->real(r, saldoCol);
                LbSaldo->setText(FormatFloat(QStringLiteral("###,##0.000"), saldo));
            }))
            LbSaldo->setText(QStringLiteral("indisponível"));

        load(m_dm->CdsEstoqueVerko, LbAvisoEstoque, [&] {
            m_dm->CdsEstoqueVerko->close();
            m_dm->CdsEstoqueVerko->setParam(QStringLiteral("CODPRODUTO"), _CodProduto);
            m_dm->CdsEstoqueVerko->open();
        });

        load(m_dm->CdsItensComposicao, LbAvisoComposicao, [&] {
            m_dm->CdsItensComposicao->close();
            // The composition is found by the product's reference, not by its code as the lots and
            // stock are, and spaces around it would spoil the match.
            m_dm->CdsItensComposicao->setParam(QStringLiteral("IDTOTUS"),
                                             produto->fieldByName(QStringLiteral("REFERENCIA")).asString().trimmed());
            m_dm->CdsItensComposicao->open();
        });

        // The total stock is told on the stock page.
        ClientDataSet *tlWeb = m_dm->CdsPesqTlWeb;
        // Read apart from the stock rows, so the total can fail while the rows are shown, or the
        // other way round.
        if (!load(tlWeb, LbAvisoEstoque, [&] {
                // No row or no value: the product has no stock.
                LbTotalEstoque->setText(
                    FormatFloat(QStringLiteral("###,##0.###"), ProductFormLogic::TotalStock(*tlWeb, _CodProduto)));
            }))
            LbTotalEstoque->setText(QStringLiteral("indisponível"));
    });
}

// Sets the sale price from the raw material's value, the calculation type and the consumption. It
// reads the last two from the product row, so a typed consumption has to be stored before the
// call. If anything it needs is missing, the price stays as it is.
void TFCadProduto::ValorPorMatPrima()
{
    ClientDataSet *produto = m_dm->CdsCadProduto;
    if (!m_binding->editing())
        return;
    // A consumption the box cannot read is not guessed at; the box says so itself.
    if (!m_binding->readable(DBEdit21))
        return;
    // Cleared before the tests that follow, so a product without a raw material is not left
    // pending for ever.
    m_consumoPendente = false;
    // Without a raw material there is no value to work from: the price is not set to 0.
    if (produto->fieldByName(QStringLiteral("CODPRODMATERIAPRIMA")).isNull())
        return;
    const FieldRef tipo = produto->fieldByName(QStringLiteral("TIPOCALCCONSUMO"));
    const FieldRef consumo = produto->fieldByName(QStringLiteral("CONSUMOMATPRIMA"));
    // An unset type would read as an integer that stands for no choice, so it stops here together
    // with a missing consumption.
    if (tipo.isNull() || tipo.asString().trimmed().isEmpty() || consumo.isNull())
        return;
    UiAction::run([&] {
        float preco = 0;
        bool zero = false;
        // Three outcomes: a price was worked out and is stored, the consumption is zero and the
        // user is told, or neither, and nothing happens. For the second case the price already in
        // the row is kept.
        if (ProductFormLogic::PriceFromRawMaterial(tipo.asInteger(), consumo.asFloat(), m_valorMatPrima, &preco,
                                                   &zero)) {
            produto->fieldByName(QStringLiteral("PRECOVENDA")).setValue(double(preco));
            m_binding->refresh();
        } else if (zero) {
            Messages::information(ProductFormLogic::ZeroConsumptionMessage);
        }
    }, UiAction::Cursor::Keep);
}

void TFCadProduto::DBEdit21Exit()
{
    // The store comes first because ValorPorMatPrima takes the consumption from the row, not from
    // the box.
    m_binding->store(DBEdit21);
    ValorPorMatPrima();
}

void TFCadProduto::DBEdit21KeyPress()
{
    // Stored before the test, so that readable() judges what is in the box now.
    m_binding->store(DBEdit21);
    if (!m_binding->readable(DBEdit21)) {
        // Enter on a number that cannot be read: say so and stay in the box.
        Messages::information(m_binding->unreadableMessage(DBEdit21));
        return;
    }
    // Moving the focus sends a FocusOut to this same box. The flag makes eventFilter ignore it;
    // otherwise the price would be worked out twice and a zero consumption reported twice.
    m_enterInConsumo = true;
    focusNextChild();
    m_enterInConsumo = false;
    ValorPorMatPrima();
}

// Returning true swallows the event. The Enter and Ctrl+Del cases do so; the focus change is acted
// on and then still reaches the box, which needs it for its own drawing.
bool TFCadProduto::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == DBEdit21) {
        if (event->type() == QEvent::FocusOut && !m_enterInConsumo) {
            // Only when the user goes on to another control of this window: switching to another
            // window, a message box or a menu is not leaving the box.
            const auto reason = static_cast<QFocusEvent *>(event)->reason();
            // Tab, Shift+Tab, a mouse click and the other reasons not listed count as leaving the
            // box.
            if (reason != Qt::ActiveWindowFocusReason && reason != Qt::PopupFocusReason
                && reason != Qt::MenuBarFocusReason && reason != Qt::NoFocusReason)
                DBEdit21Exit();
        } else if (event->type() == QEvent::KeyPress) {
            const auto *key = static_cast<QKeyEvent *>(event);
            // Return is the main key and Enter the one on the number pad. Swallowing both keeps
            // the dialog from handling them as well.
            if (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) {
                DBEdit21KeyPress();
                return true;
            }
        }
    } else if (watched == DBLookupComboBox6 && event->type() == QEvent::KeyPress) {
        const auto *key = static_cast<QKeyEvent *>(event);
        if (key->key() == Qt::Key_Delete && (key->modifiers() & Qt::ControlModifier)) {
            // Setting the index from code is followed by an explicit store, so the row takes the
            // emptied species, and by a refresh, so the box shows what the row now holds.
            DBLookupComboBox6->setCurrentIndex(0);
            m_binding->store(DBLookupComboBox6);
            m_binding->refresh();
            return true;
        }
    }
    return QDialog::eventFilter(watched, event);
}

void TFCadProduto::keyPressEvent(QKeyEvent *event)
{
    // Left only through its two buttons or their keys.
    if (event->key() == Qt::Key_Escape) {
        // QDialog would call reject() on Escape, closing the form without the cancel() that
        // BtnCancelarClick makes on the row.
        event->accept();
        return;
    }
    QDialog::keyPressEvent(event);
}

// Proposes a reference made from the group, species, model and product code. All failures and
// refusals are dealt with before the row is touched, so REFERENCIA changes only in the last step.
void TFCadProduto::BitBtn1Click()
{
    ClientDataSet *produto = m_dm->CdsCadProduto;
    if (!produto->active())
        return;
    if (produto->fieldByName(QStringLiteral("CODPRODUTO")).asInteger() == 0) {
        // The code is one of the parts of the reference, and a new product still has 0.
        Messages::information(QStringLiteral("Para gerar sequencia é preciso salvar o produto antes"));
        return;
    }
    QString gerada;
    // The parts are read inside the action, so an error on the way is reported and the handler
    // ends without a reference.
    if (!UiAction::run([&] {
            // The lists stand on the group and species the boxes show.
            QString refGrupo, refEspecie;
            const FieldRef grupo = produto->fieldByName(QStringLiteral("CODGRUPO"));
            // locate() moves the list to the group of the product. If there is no group or it is
            // not found, refGrupo stays empty and is passed on like that.
            if (!grupo.isNull() && m_dm->CdsGrupos->active()
                && m_dm->CdsGrupos->locate(QStringLiteral("CODGRUPO"), grupo.asInteger()))
                refGrupo = m_dm->CdsGrupos->fieldByName(QStringLiteral("REFGRUPO")).asString();
            const QString especie = produto->fieldByName(QStringLiteral("ESPECIE")).asString().trimmed();
            if (!especie.isEmpty() && !m_dm->CdsLkEspecies->active())
                throw DataError(QStringLiteral("Não foi possível gerar a referência: a espécie do produto vem do "
                                               "servidor de integração, que está indisponível. Tente de novo quando "
                                               "ele voltar."));
            if (!especie.isEmpty() && m_dm->CdsLkEspecies->active()
                && m_dm->CdsLkEspecies->locate(QStringLiteral("REFERENCIA"), especie))
                refEspecie = m_dm->CdsLkEspecies->fieldByName(QStringLiteral("REFERENCIA")).asString();
            gerada = ProductFormLogic::GeneratedReference(refGrupo, refEspecie,
                                                          produto->fieldByName(QStringLiteral("MODELO")).asString(),
                                                          produto->fieldByName(QStringLiteral("CODPRODUTO")).asInteger());
        }))
        return;
    // Said now, not as a database error when saving.
    const int limite = produto->fieldByName(QStringLiteral("REFERENCIA")).def().size;
    // A size of 0 sets no limit. With a column of 20 characters, a reference of 22 is refused here
    // and one of exactly 20 is accepted.
    if (limite > 0 && gerada.size() > limite) {
        Messages::information(ProductFormLogic::ReferenceTooLongMessage(gerada, limite));
        return;
    }
    // The question comes only when there is a reference to lose; an empty one is filled straight
    // away.
    if (!produto->fieldByName(QStringLiteral("REFERENCIA")).asString().isEmpty()
        && !Messages::question(QStringLiteral("Limpar referencia Atual")))
        return;
    UiAction::run([&] {
        // A value can be set only on a row in editing, so editing starts here if it had ended.
        if (!m_binding->editing())
            produto->edit();
        produto->fieldByName(QStringLiteral("REFERENCIA")).setValue(gerada);
    });
    m_binding->refresh();
}

// The number is the header's section, used as an index into the model's columns: 0 gives LOTE and
// 5 gives SALDO. Anything outside that range is ignored.
void TFCadProduto::DBGrid1TitleClick(int column)
{
    auto *model = qobject_cast<DataSetModel *>(DBGrid1->model());
    if (!model || column < 0 || column >= model->columns().size())
        return;
    // The column name comes from the grid's own columns, never from typed text.
    const QString field = model->columns()[column].field;
    ClientDataSet *lote = m_dm->CdsLote;
    // The order is applied by OrderLots on the lots dataset for this product, not by sorting the
    // rows in the grid.
    UiAction::run([&] { ProductFormLogic::OrderLots(*lote, _CodProduto, field); });
}

// The result of the species window is not read; the refresh afterwards brings the boxes in line
// with the data.
void TFCadProduto::SpeedButton3Click()
{
    TFPesqEspecie especies(m_catalogue, this);
    especies.exec();
    m_binding->refresh();
}

// Chooses another product as the raw material. A product that already has a composition cannot
// have one, so the composition must have been read before the choice is offered.
void TFCadProduto::SpeedButton4Click()
{
    ClientDataSet *itens = m_dm->CdsItensComposicao;
    // A closed dataset means that the server could not be read, which is different from an open
    // one without rows. Only the latter proves that there is no composition.
    if (!itens->active()) {
        // Whether the product has a composition is known only to the integration server.
        Messages::information(QStringLiteral("Não foi possível conferir se o produto tem composição: o servidor de "
                                             "integração está indisponível. Escolha a matéria prima quando ele voltar."));
        return;
    }
    if (!itens->isEmpty()) {
        Messages::information(QStringLiteral("Produto acabadom já contem composicao base"));
        return;
    }
    TFLocProdutos locator(m_catalogue, this);
    // Keeps the product from being its own raw material: for code 42 the condition is " AND
    // P.CODPRODUTO<>42". The leading space and AND show that it extends a condition already there.
    locator.Condicao = QStringLiteral(" AND P.CODPRODUTO<>") + QString::number(_CodProduto);
    if (locator.exec() != QDialog::Accepted)
        return;
    if (!m_binding->editing())
        return;
    // The code is stored first; if that fails, the name and value on show stay those of the old
    // raw material.
    if (!UiAction::run([&] {
            m_dm->CdsCadProduto->fieldByName(QStringLiteral("CODPRODMATERIAPRIMA")).setValue(locator.CodProduto);
        }))
        return;
    // Must come before the price calculation, which multiplies or adds with the value kept here.
    setMatPrima(locator.DescProduto, locator.PrecoVenda);
    // The price follows the raw material just chosen.
    ValorPorMatPrima();
}

// Removes the raw material from the form. The sale price is left as it was, since there is no
// longer a value to work it out from.
void TFCadProduto::SpeedButton5Click()
{
    if (!m_binding->editing())
        return;
    // Without a raw material the save stores no consumption and no calculation type: the form shows
    // none either.
    ClientDataSet *product = m_dm->CdsCadProduto;
    for (const char *column : {"CODPRODMATERIAPRIMA", "CONSUMOMATPRIMA", "TIPOCALCCONSUMO"})
        product->fieldByName(QLatin1String(column)).clear();
    // The consumption has just been cleared, so nothing typed earlier is left to work into the
    // price.
    m_consumoPendente = false;
    m_binding->refresh();
    setMatPrima(QString(), 0);
}

// Serves the menu entry, the Insert key and the button alike. Giving up the search leaves the list
// unchanged.
void TFCadProduto::Adicionar1Click()
{
    QString retorno, nome;
    if (!TFPesqSimplesGeral::Choose(m_catalogue, this, SimpleLookup::Supplier, &retorno, &nome))
        return;
    UiAction::run([&] {
        // The search returns the supplier's code as text; toInt gives 0 for a text that is not a
        // number.
        const int codFornecedor = retorno.trimmed().toInt();
        ProductFormLogic::AddSupplier(m_catalogue, *m_dm->CdsFornProd, _CodProduto, codFornecedor, nome);
    });
}

// Saves and closes the form only on success. Before writing it makes sure that each number can be
// read and that the price matches the consumption, because the save takes its values from the row
// and not from the boxes.
void TFCadProduto::BtnSalvarClick()
{
    // A number no box could read is not saved as some other number.
    if (QLineEdit *box = m_binding->firstUnreadable()) {
        Messages::information(m_binding->unreadableMessage(box));
        // Takes the user to the box with its text selected, so that typing replaces it.
        box->setFocus(Qt::OtherFocusReason);
        box->selectAll();
        return;
    }
    // F6 pressed in the consumption box: the price it gives is the one saved.
    if (m_consumoPendente || focusWidget() == DBEdit21) {
        // A shortcut leaves the focus where it is, so neither Enter nor leaving the box has stored
        // the number yet.
        m_binding->store(DBEdit21);
        ValorPorMatPrima();
    }
    // One object serves all rounds of the loop, so the overwrite choice set in one round is still
    // in force in the next.
    ProductSave save(m_catalogue);
    // Only Overwrite goes round again. Success leaves the loop, and an error, a failed check,
    // Reload or Cancel returns with the form still open.
    for (;;) {
        QString message;
        bool saved = false;
        const bool ran = UiAction::run([&] {
            try {
                saved = save.Save(_CodProduto, &message);
            } catch (...) {
                // The boxes are refreshed from the row before the error goes on to UiAction, so
                // they are up to date when it is reported.
                m_binding->refresh();
                throw;
            }
        });
        // The error has already been reported by UiAction, so there is nothing more to say.
        if (!ran)
            return;
        if (saved)
            break;
        if (!save.Conflict()) {
            // Not saved and no conflict: a check stopped the save and left its reason in message.
            Messages::information(message);
            return;
        }
        // Another seat saved this product since it was opened: nothing was written; the user decides.
        const SaveConflictDialog::Choice choice = SaveConflictDialog::Ask(save.Changes(), this);
        if (choice == SaveConflictDialog::Overwrite) {
            // The next round saves over the other seat's values instead of reporting the conflict
            // again.
            save.setOverwrite(true);
            continue;
        }
        if (choice == SaveConflictDialog::Reload) {
            ClientDataSet *produto = m_dm->CdsCadProduto;
            // Taken before the reload, as the comparison below needs the code that the boxes on
            // show belong to.
            const QVariant rawBefore = produto->fieldByName(QStringLiteral("CODPRODMATERIAPRIMA")).value();
            UiAction::run([&] {
                save.Reload(_CodProduto);
                // The raw material's name and value shown beside it follow a raw material changed elsewhere.
                const FieldRef mp = produto->fieldByName(QStringLiteral("CODPRODMATERIAPRIMA"));
                // The same raw material as before needs no new read, so its name and value stay.
                if (mp.value() == rawBefore)
                    return;
                if (mp.isNull()) {
                    setMatPrima(QString(), 0);
                    return;
                }
                const ProductFormLogic::RawMaterialShown raw =
                    ProductFormLogic::ReadRawMaterial(*m_dm->CdsPesqAuxiliar, mp.asInteger());
                setMatPrima(raw.descricao, raw.precoVenda);
            });
            // Done outside the action, so the boxes are filled again from the row even if the
            // reload failed.
            m_binding->reload();
        }
        // After Reload the user sees the merged product and has to press save again; after Cancel
        // the form is as it was.
        return;
    }
    done(QDialog::Accepted);
}

void TFCadProduto::BtnCancelarClick()
{
    // Nothing is written; the next loading discards what was typed.
    m_dm->CdsCadProduto->cancel();
    // Ends as rejected, which lets the caller tell it from a save. The typed values are gone from
    // the row by then.
    done(QDialog::Rejected);
}
