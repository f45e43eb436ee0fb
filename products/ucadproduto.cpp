#include "products/ucadproduto.h"
#include "app/messages.h"
#include "app/uiaction.h"
#include "app/ufuncoescomuns.h"
#include "data/datasetmodel.h"
#include "data/udm.h"
#include "lookup/upesqespecie.h"
#include "lookup/upesqsimplesgeral.h"
#include "products/fieldbinding.h"
#include "products/productformlogic.h"
#include "products/productsave.h"
#include "products/saveconflictdialog.h"
#include "products/ulocprodutos.h"
#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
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
#include <QVBoxLayout>


namespace {
// The calculation types live only in memory: a provider that hands back their empty table.
class MemoryProvider : public Provider
{
public:
    explicit MemoryProvider(FieldDefs defs) : m_defs(std::move(defs)) {}
    QString name() const override { return QStringLiteral("MemoryProvider"); }
    void open(const QString &, const Params &, ResultTable &out) override
    {
        out.fields = m_defs;
        out.rows.reset(m_defs);
    }
    int execute(const QString &, const Params &) override { return 0; }

private:
    FieldDefs m_defs;
};

const QString kMeasure = QStringLiteral("###,##0.###");

QWidget *labeled(const QString &caption, QWidget *control, QWidget *parent, QLayout *extra = nullptr)
{
    auto *box = new QWidget(parent);
    auto *v = new QVBoxLayout(box);
    v->setContentsMargins(0, 0, 0, 0);
    v->setSpacing(2);
    auto *label = new QLabel(caption, box);
    label->setBuddy(control);
    v->addWidget(label);
    if (extra)
        v->addLayout(extra);
    else
        v->addWidget(control);
    return box;
}

// `stretch`: the column that takes the spare width.
QTableView *makeGrid(QWidget *parent, ClientDataSet *ds, const QList<DataSetModel::Column> &columns, const QString &name,
                     int stretch)
{
    auto *grid = new QTableView(parent);
    grid->setObjectName(name);
    auto *model = new DataSetModel(ds, grid);
    model->setColumns(columns);
    grid->setModel(model);
    grid->setEditTriggers(QAbstractItemView::NoEditTriggers);
    grid->setSelectionBehavior(QAbstractItemView::SelectRows);
    grid->setSelectionMode(QAbstractItemView::SingleSelection);
    grid->setAlternatingRowColors(true);
    grid->verticalHeader()->hide();
    grid->verticalHeader()->setDefaultSectionSize(22);
    grid->horizontalHeader()->setHighlightSections(false);
    for (int i = 0; i < columns.size(); ++i)
        if (columns[i].width > 0)
            grid->setColumnWidth(i, columns[i].width);
    grid->horizontalHeader()->setSectionResizeMode(stretch, QHeaderView::Stretch);
    return grid;
}

QToolButton *toolButton(QWidget *parent, const QString &name, QStyle::StandardPixmap icon, const QString &hint)
{
    auto *b = new QToolButton(parent);
    b->setObjectName(name);
    b->setIcon(parent->style()->standardIcon(icon));
    b->setToolTip(hint);
    b->setFocusPolicy(Qt::NoFocus);
    return b;
}
}

TFCadProduto::TFCadProduto(QWidget *parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("FCadProduto"));
    setWindowTitle(QStringLiteral("Cadastro de Produtos"));
    setWindowFlags(Qt::Dialog | Qt::FramelessWindowHint);

    FieldDef id;
    id.name = QStringLiteral("ID");
    id.type = FieldType::Integer;
    FieldDef desc;
    desc.name = QStringLiteral("DESCRICAO");
    desc.type = FieldType::String;
    desc.size = 30;
    m_tipoCalcProvider = std::make_unique<MemoryProvider>(FieldDefs{id, desc});
    CdsTipoCalc = new ClientDataSet(QStringLiteral("CdsTipoCalc"), this);
    CdsTipoCalc->setProvider(m_tipoCalcProvider.get());

    buildWindow();
    FormCreate();
}

TFCadProduto::~TFCadProduto() = default;

void TFCadProduto::buildWindow()
{
    m_binding = new FieldBinding(Dm->CdsCadProduto, this);

    LbTitulo = new QLabel(QStringLiteral("Cadastro de Produtos"), this);
    LbTitulo->setObjectName(QStringLiteral("LbTitulo"));
    LbTitulo->setAlignment(Qt::AlignCenter);
    LbTitulo->setFixedHeight(34);
    LbTitulo->setStyleSheet(QStringLiteral("background:#1f4e79; color:white; font-size:15px; font-weight:bold;"));

    auto edit = [this](const QString &name, const QString &field) {
        auto *e = new QLineEdit(this);
        e->setObjectName(name);
        m_binding->bindEdit(e, field);
        return e;
    };
    auto number = [&](const QString &name, const QString &field) {
        QLineEdit *e = edit(name, field);
        e->setAlignment(Qt::AlignRight);
        return e;
    };
    auto combo = [this](const QString &name) {
        auto *c = new QComboBox(this);
        c->setObjectName(name);
        c->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
        c->setMinimumContentsLength(6);
        return c;
    };

    DBEdit19 = number(QStringLiteral("DBEdit19"), QStringLiteral("CODPRODUTO"));
    DBEdit19->setReadOnly(true);
    DBEdit19->setFocusPolicy(Qt::NoFocus);
    DBEdit19->setStyleSheet(QStringLiteral("background:#eeeeee;"));
    EdDescricao = edit(QStringLiteral("EdDescricao"), QStringLiteral("DESCRICAO"));
    DBComboBox1 = combo(QStringLiteral("DBComboBox1"));
    m_binding->bindPickList(DBComboBox1, QStringLiteral("TIPO"),
                            {QStringLiteral("PRD"), QStringLiteral("ACA"), QStringLiteral("MAP")});
    DBCheckBox1 = new QCheckBox(QStringLiteral("Ativo"), this);
    DBCheckBox1->setObjectName(QStringLiteral("DBCheckBox1"));
    m_binding->bindCheck(DBCheckBox1, QStringLiteral("STATUS"), QStringLiteral("A"), QStringLiteral("I"));
    DBCheckBox2 = new QCheckBox(QStringLiteral("Controla Lote"), this);
    DBCheckBox2->setObjectName(QStringLiteral("DBCheckBox2"));
    m_binding->bindCheck(DBCheckBox2, QStringLiteral("CONTROLALOTE"), QStringLiteral("S"), QStringLiteral("N"));

    DBLookupComboBox1 = combo(QStringLiteral("DBLookupComboBox1"));
    m_binding->bindLookup(DBLookupComboBox1, QStringLiteral("CODGRUPO"), Dm->CdsGrupos, QStringLiteral("CODGRUPO"),
                          {QStringLiteral("DESCRICAO"), QStringLiteral("REFGRUPO")});
    DBLookupComboBox2 = combo(QStringLiteral("DBLookupComboBox2"));
    m_binding->bindLookup(DBLookupComboBox2, QStringLiteral("CODFABRICANTE"), Dm->CdsFabricantes,
                          QStringLiteral("CODFABRICANTE"), {QStringLiteral("DESCRICAO")});
    DBLookupComboBox4 = combo(QStringLiteral("DBLookupComboBox4"));
    m_binding->bindLookup(DBLookupComboBox4, QStringLiteral("CODLOCALESTOQUE"), Dm->CdsLocalEstoque,
                          QStringLiteral("CODLOCALESTOQUE"), {QStringLiteral("DESCRICAO")});

    DBEdit5 = number(QStringLiteral("DBEdit5"), QStringLiteral("PRECOCUSTO"));
    DBEdit3 = number(QStringLiteral("DBEdit3"), QStringLiteral("PRECOVENDA"));
    DBEdit10 = number(QStringLiteral("DBEdit10"), QStringLiteral("COMISSAO"));
    DBEdit14 = number(QStringLiteral("DBEdit14"), QStringLiteral("MARKUP"));
    DBEdit15 = number(QStringLiteral("DBEdit15"), QStringLiteral("CUSTOSTANDARD"));
    DBEdit4 = number(QStringLiteral("DBEdit4"), QStringLiteral("ESTOQUEMINIMO"));

    DBLookupComboBox3 = combo(QStringLiteral("DBLookupComboBox3"));
    m_binding->bindLookup(DBLookupComboBox3, QStringLiteral("CODUNIDADE"), Dm->CdsUnidades, QStringLiteral("CODUNIDADE"),
                          {QStringLiteral("DESCRICAO")});
    DBEdit17 = edit(QStringLiteral("DBEdit17"), QStringLiteral("SEGUM"));
    DBLookupComboBox6 = combo(QStringLiteral("DBLookupComboBox6"));
    DBLookupComboBox6->setMaxVisibleItems(20);
    DBLookupComboBox6->setToolTip(QStringLiteral("Ctrl+Del limpa a espécie"));
    DBLookupComboBox6->installEventFilter(this);
    m_binding->bindLookup(DBLookupComboBox6, QStringLiteral("ESPECIE"), Dm->CdsLkEspecies, QStringLiteral("REFERENCIA"),
                          {QStringLiteral("DESCRICAO")});
    SpeedButton3 = toolButton(this, QStringLiteral("SpeedButton3"), QStyle::SP_FileDialogDetailedView,
                              QStringLiteral("Espécies"));
    DBEdit12 = edit(QStringLiteral("DBEdit12"), QStringLiteral("TSPADRAO"));
    DBEdit13 = edit(QStringLiteral("DBEdit13"), QStringLiteral("TEPADRAO"));
    DBEdit16 = number(QStringLiteral("DBEdit16"), QStringLiteral("FATORCONVERSAO"));

    DBEdit11 = edit(QStringLiteral("DBEdit11"), QStringLiteral("CODBARRAS"));
    DBEdit18 = new QLineEdit(this);
    DBEdit18->setObjectName(QStringLiteral("DBEdit18"));
    m_binding->bindEdit(DBEdit18, QStringLiteral("MODELO"), true);
    DBEdit2 = edit(QStringLiteral("DBEdit2"), QStringLiteral("REFERENCIA"));
    BitBtn1 = toolButton(this, QStringLiteral("BitBtn1"), QStyle::SP_BrowserReload, QStringLiteral("Gerar Codigo"));
    DBEdit1 = edit(QStringLiteral("DBEdit1"), QStringLiteral("NOMECOMERCIAL"));

    SpeedButton5 = toolButton(this, QStringLiteral("SpeedButton5"), QStyle::SP_DialogDiscardButton,
                              QStringLiteral("Excluir Materia Prima"));
    EdDescMatPrima = new QLineEdit(this);
    EdDescMatPrima->setObjectName(QStringLiteral("EdDescMatPrima"));
    EdDescMatPrima->setReadOnly(true);
    EdDescMatPrima->setFocusPolicy(Qt::NoFocus);
    EdDescMatPrima->setStyleSheet(QStringLiteral("background:#eeeeee;"));
    SpeedButton4 = toolButton(this, QStringLiteral("SpeedButton4"), QStyle::SP_FileDialogContentsView,
                              QStringLiteral("Escolher Materia Prima"));
    EdValorMatPrima = new QLineEdit(this);
    EdValorMatPrima->setObjectName(QStringLiteral("EdValorMatPrima"));
    EdValorMatPrima->setReadOnly(true);
    EdValorMatPrima->setFocusPolicy(Qt::NoFocus);
    EdValorMatPrima->setAlignment(Qt::AlignRight);
    EdValorMatPrima->setStyleSheet(QStringLiteral("background:#eeeeee;"));
    DBLookupComboBox7 = combo(QStringLiteral("DBLookupComboBox7"));
    m_binding->bindLookup(DBLookupComboBox7, QStringLiteral("TIPOCALCCONSUMO"), CdsTipoCalc, QStringLiteral("ID"),
                          {QStringLiteral("DESCRICAO")});
    DBEdit21 = number(QStringLiteral("DBEdit21"), QStringLiteral("CONSUMOMATPRIMA"));
    DBEdit21->installEventFilter(this);
    DBLookupComboBox5 = combo(QStringLiteral("DBLookupComboBox5"));
    m_binding->bindLookup(DBLookupComboBox5, QStringLiteral("CODFILIAL"), Dm->CdsFiliais, QStringLiteral("CODFILIAL"),
                          {QStringLiteral("NOME")});
    DBEdit20 = edit(QStringLiteral("DBEdit20"), QStringLiteral("SKU"));
    DBCheckBox3 = new QCheckBox(QStringLiteral("Produção e Estoque"), this);
    DBCheckBox3->setObjectName(QStringLiteral("DBCheckBox3"));
    m_binding->bindCheck(DBCheckBox3, QStringLiteral("PRODUCAOESTOQUE"), QStringLiteral("S"), QStringLiteral("N"));

    BtnSalvar = new QPushButton(style()->standardIcon(QStyle::SP_DialogSaveButton), QStringLiteral("Salvar - F6"), this);
    BtnSalvar->setObjectName(QStringLiteral("BtnSalvar"));
    BtnCancelar = new QPushButton(style()->standardIcon(QStyle::SP_DialogCancelButton), QStringLiteral("Cancelar - F7"), this);
    BtnCancelar->setObjectName(QStringLiteral("BtnCancelar"));
    for (QPushButton *b : {BtnSalvar, BtnCancelar}) {
        b->setAutoDefault(false);
        b->setMinimumSize(130, 32);
    }

    // Fields, in rows of captioned boxes.
    auto *fields = new QGridLayout;
    fields->setHorizontalSpacing(8);
    fields->setVerticalSpacing(6);
    auto row = [&](int r, const QList<QPair<QWidget *, int>> &items) {
        auto *h = new QHBoxLayout;
        h->setSpacing(8);
        for (const auto &it : items)
            h->addWidget(it.first, it.second);
        fields->addLayout(h, r, 0);
    };
    auto *checks = new QWidget(this);
    auto *checksLayout = new QHBoxLayout(checks);
    checksLayout->setContentsMargins(0, 14, 0, 0);
    checksLayout->addWidget(DBCheckBox1);
    checksLayout->addWidget(DBCheckBox2);
    row(0, {{labeled(QStringLiteral("Id "), DBEdit19, this), 1},
            {labeled(QStringLiteral("Descrição"), EdDescricao, this), 6},
            {labeled(QStringLiteral("Tipo"), DBComboBox1, this), 1},
            {checks, 2}});
    row(1, {{labeled(QStringLiteral("Grupo"), DBLookupComboBox1, this), 1},
            {labeled(QStringLiteral("Fabricante"), DBLookupComboBox2, this), 1},
            {labeled(QStringLiteral("Local de Estoque"), DBLookupComboBox4, this), 1}});
    row(2, {{labeled(QStringLiteral("Pr.Custo"), DBEdit5, this), 1},
            {labeled(QStringLiteral("Pr.Venda"), DBEdit3, this), 1},
            {labeled(QStringLiteral("Comissão"), DBEdit10, this), 1},
            {labeled(QStringLiteral("MarkUp"), DBEdit14, this), 1},
            {labeled(QStringLiteral("Custo Stand"), DBEdit15, this), 1},
            {labeled(QStringLiteral("Est. Minimo"), DBEdit4, this), 1}});
    auto *especie = new QHBoxLayout;
    especie->setSpacing(2);
    especie->addWidget(DBLookupComboBox6, 1);
    especie->addWidget(SpeedButton3);
    row(3, {{labeled(QStringLiteral("UM"), DBLookupComboBox3, this), 3},
            {labeled(QStringLiteral("Segunda UM"), DBEdit17, this), 2},
            {labeled(QStringLiteral("Especie"), DBLookupComboBox6, this, especie), 4},
            {labeled(QStringLiteral("Ts Padrao"), DBEdit12, this), 2},
            {labeled(QStringLiteral("Te Padrao"), DBEdit13, this), 2},
            {labeled(QStringLiteral("Fator Conversao"), DBEdit16, this), 2}});
    auto *referencia = new QHBoxLayout;
    referencia->setSpacing(2);
    referencia->addWidget(DBEdit2, 1);
    referencia->addWidget(BitBtn1);
    row(4, {{labeled(QStringLiteral("Cod Barras"), DBEdit11, this), 3},
            {labeled(QStringLiteral("Modelo"), DBEdit18, this), 2},
            {labeled(QStringLiteral("Referencia"), DBEdit2, this, referencia), 3},
            {labeled(QStringLiteral("Nome Comercial"), DBEdit1, this), 6}});
    auto *matPrima = new QHBoxLayout;
    matPrima->setSpacing(2);
    matPrima->addWidget(SpeedButton5);
    matPrima->addWidget(EdDescMatPrima, 1);
    matPrima->addWidget(SpeedButton4);
    row(5, {{labeled(QStringLiteral("Matéria Prima"), EdDescMatPrima, this, matPrima), 6},
            {labeled(QStringLiteral("Valor Matéria Prima"), EdValorMatPrima, this), 2},
            {labeled(QStringLiteral("Tipo de Calculo"), DBLookupComboBox7, this), 2},
            {labeled(QStringLiteral("Consumo de Mat Prima"), DBEdit21, this), 2}});
    auto *producao = new QWidget(this);
    auto *producaoLayout = new QHBoxLayout(producao);
    producaoLayout->setContentsMargins(0, 14, 0, 0);
    producaoLayout->addWidget(DBCheckBox3);
    row(6, {{labeled(QStringLiteral("Filial\\Loja"), DBLookupComboBox5, this), 4},
            {labeled(QStringLiteral("SKU"), DBEdit20, this), 3},
            {producao, 3}});

    // Related information, read-only.
    PageControl1 = new QTabWidget(this);
    PageControl1->setObjectName(QStringLiteral("PageControl1"));
    PageControl1->setDocumentMode(true);
    PageControl1->setStyleSheet(QStringLiteral(
        "QTabBar::tab { padding: 5px 14px; margin-right: 3px; border: 1px solid #9aa7b4; border-radius: 3px;"
        " background: #e8edf2; } QTabBar::tab:selected { background: #1f4e79; color: white; }"));

    TabFiscal = new QWidget(PageControl1);
    DBEdit6 = edit(QStringLiteral("DBEdit6"), QStringLiteral("CODNCM"));
    DBEdit7 = edit(QStringLiteral("DBEdit7"), QStringLiteral("CST"));
    DBEdit8 = edit(QStringLiteral("DBEdit8"), QStringLiteral("ORIGEM"));
    DBEdit9 = edit(QStringLiteral("DBEdit9"), QStringLiteral("CEST"));
    auto *fiscal = new QHBoxLayout;
    fiscal->addWidget(labeled(QStringLiteral("NCM"), DBEdit6, TabFiscal), 3);
    fiscal->addWidget(labeled(QStringLiteral("CST"), DBEdit7, TabFiscal), 2);
    fiscal->addWidget(labeled(QStringLiteral("Origem"), DBEdit8, TabFiscal), 1);
    fiscal->addWidget(labeled(QStringLiteral("CEST"), DBEdit9, TabFiscal), 3);
    fiscal->addStretch(3);
    auto *fiscalPage = new QVBoxLayout(TabFiscal);
    fiscalPage->addLayout(fiscal);
    fiscalPage->addStretch();
    PageControl1->addTab(TabFiscal, QStringLiteral("Fiscal"));

    auto totalLine = [](QWidget *page, const QString &caption, QLabel *value) {
        auto *h = new QHBoxLayout;
        h->addStretch();
        auto *c = new QLabel(caption, page);
        h->addWidget(c);
        value->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        value->setMinimumWidth(110);
        value->setStyleSheet(QStringLiteral("font-weight:bold;"));
        h->addWidget(value);
        return h;
    };

    auto *tabEstoque = new QWidget(PageControl1);
    DBGrid2 = makeGrid(tabEstoque, Dm->CdsEstoqueVerko,
                       {{QStringLiteral("TIPOMOV"), QStringLiteral("Tipo"), QString(), 72},
                        {QStringLiteral("DATA"), QStringLiteral("Data"), QString(), 80},
                        {QStringLiteral("LOTE"), QStringLiteral("Lote"), QString(), 70},
                        {QStringLiteral("ORIGEM"), QStringLiteral("Origem"), QString(), 150},
                        {QStringLiteral("QTD"), QStringLiteral("Qtd"), kMeasure, 58},
                        {QStringLiteral("COMPRIMENTO"), QStringLiteral("Comprimento"), kMeasure, 92},
                        {QStringLiteral("LARGURA"), QStringLiteral("Largura"), kMeasure, 58},
                        {QStringLiteral("ESPESSURA"), QStringLiteral("Espessura"), kMeasure, 68},
                        {QStringLiteral("SALDO"), QStringLiteral("Saldo"), kMeasure, 62},
                        {QStringLiteral("TOTAL"), QStringLiteral("Total"), kMeasure, 70},
                        {QStringLiteral("UM"), QStringLiteral("UM"), QString(), 36}},
                       QStringLiteral("DBGrid2"), 3);
    LbTotalEstoque = new QLabel(QStringLiteral("0,00"), tabEstoque);
    LbTotalEstoque->setObjectName(QStringLiteral("LbTotalEstoque"));
    auto *estoque = new QVBoxLayout(tabEstoque);
    estoque->addWidget(DBGrid2, 1);
    estoque->addLayout(totalLine(tabEstoque, QStringLiteral("Estoque total:"), LbTotalEstoque));
    PageControl1->addTab(tabEstoque, QStringLiteral("Estoque"));

    auto *tabLotes = new QWidget(PageControl1);
    DBGrid1 = makeGrid(tabLotes, Dm->CdsLote,
                       {{QStringLiteral("LOTE"), QStringLiteral("Lote"), QString(), 160},
                        {QStringLiteral("COMPRIMENTO"), QStringLiteral("Comprimento"), kMeasure, 100},
                        {QStringLiteral("LARGURA"), QStringLiteral("Largura"), kMeasure, 100},
                        {QStringLiteral("ESPESSURA"), QStringLiteral("Espessura"), kMeasure, 100},
                        {QStringLiteral("QTD"), QStringLiteral("Qtd"), kMeasure, 100},
                        {QStringLiteral("SALDO"), QStringLiteral("Saldo"), kMeasure, 100}},
                       QStringLiteral("DBGrid1"), 0);
    DBGrid1->horizontalHeader()->setSectionsClickable(true);
    DBGrid1->horizontalHeader()->setToolTip(QStringLiteral("Clique no título para ordenar"));
    LbSaldo = new QLabel(QStringLiteral("0,00"), tabLotes);
    LbSaldo->setObjectName(QStringLiteral("LbSaldo"));
    auto *lotes = new QVBoxLayout(tabLotes);
    lotes->addWidget(DBGrid1, 1);
    lotes->addLayout(totalLine(tabLotes, QStringLiteral("Saldo:"), LbSaldo));
    PageControl1->addTab(tabLotes, QStringLiteral("Lotes"));

    auto *tabComposicao = new QWidget(PageControl1);
    DBGrid3 = makeGrid(tabComposicao, Dm->CdsItensComposicao,
                       {{QStringLiteral("IDTOTUS"), QStringLiteral("Id"), QString(), 70},
                        {QStringLiteral("DESCRICAO"), QStringLiteral("Descrição"), QString(), 180},
                        {QStringLiteral("QTD"), QStringLiteral("Qtd"), kMeasure, 50},
                        {QStringLiteral("CABECEIRA"), QStringLiteral("Cab"), kMeasure, 45},
                        {QStringLiteral("QUANTCAB"), QStringLiteral("Qtd Cab"), QString(), 58},
                        {QStringLiteral("PERNA"), QStringLiteral("Perna"), kMeasure, 48},
                        {QStringLiteral("QUANTPERNA"), QStringLiteral("Qtd Perna"), QString(), 68},
                        {QStringLiteral("LARGURA"), QStringLiteral("Larg"), kMeasure, 45},
                        {QStringLiteral("ESPESSURA"), QStringLiteral("Espe"), kMeasure, 45},
                        {QStringLiteral("TIPO"), QStringLiteral("Tipo"), QString(), 105},
                        {QStringLiteral("MEDIDA"), QStringLiteral("Medda"), kMeasure, 52},
                        {QStringLiteral("UM"), QStringLiteral("Um"), QString(), 36}},
                       QStringLiteral("DBGrid3"), 1);
    auto *composicao = new QVBoxLayout(tabComposicao);
    composicao->addWidget(DBGrid3);
    PageControl1->addTab(tabComposicao, QStringLiteral("Composição"));

    auto *tabFornecedores = new QWidget(PageControl1);
    DBGrid4 = makeGrid(tabFornecedores, Dm->CdsFornProd,
                       {{QStringLiteral("CODFORNECEDOR"), QStringLiteral("CODFORNECEDOR"), QString(), 110},
                        {QStringLiteral("NOME"), QStringLiteral("NOME"), QString(), 420},
                        {QStringLiteral("REFERENCIA"), QStringLiteral("REFERENCIA"), QString(), 120}},
                       QStringLiteral("DBGrid4"), 1);
    DBGrid4->setToolTip(QStringLiteral("Botão direito: Adicionar fornecedor"));
    PopupForn = new QMenu(DBGrid4);
    PopupForn->setObjectName(QStringLiteral("PopupForn"));
    Adicionar1 = PopupForn->addAction(QStringLiteral("Adicionar"));
    Adicionar1->setObjectName(QStringLiteral("Adicionar1"));
    DBGrid4->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(DBGrid4, &QWidget::customContextMenuRequested, this,
            [this](const QPoint &pos) { PopupForn->popup(DBGrid4->viewport()->mapToGlobal(pos)); });
    connect(Adicionar1, &QAction::triggered, this, &TFCadProduto::Adicionar1Click);
    auto *fornecedores = new QVBoxLayout(tabFornecedores);
    fornecedores->addWidget(DBGrid4);
    PageControl1->addTab(tabFornecedores, QStringLiteral("Fornecedores"));

    auto *tabPreco = new QWidget(PageControl1);
    DBGrid5 = makeGrid(tabPreco, Dm->CdsTabPreco,
                       {{QStringLiteral("DATA"), QStringLiteral("DATA"), QString(), 100},
                        {QStringLiteral("VALOR"), QStringLiteral("VALOR"), QStringLiteral("###,##0.00"), 100},
                        {QStringLiteral("TIPOCALC"), QStringLiteral("TIPOCALC"), QString(), 100},
                        {QStringLiteral("SUBTOTAL"), QStringLiteral("SUBTOTAL"), QStringLiteral("###,##0.00"), 100}},
                       QStringLiteral("DBGrid5"), 2);
    auto *preco = new QVBoxLayout(tabPreco);
    preco->addWidget(DBGrid5);
    PageControl1->addTab(tabPreco, QStringLiteral("Tabela de Preço"));

    auto *buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(BtnSalvar);
    buttons->addWidget(BtnCancelar);

    auto *body = new QVBoxLayout;
    body->setContentsMargins(12, 8, 12, 10);
    body->setSpacing(8);
    body->addLayout(fields);
    body->addWidget(PageControl1, 1);
    body->addLayout(buttons);

    auto *frame = new QFrame(this);
    frame->setObjectName(QStringLiteral("FrameCadProduto"));
    frame->setFrameShape(QFrame::Box);
    auto *frameLayout = new QVBoxLayout(frame);
    frameLayout->setContentsMargins(0, 0, 0, 0);
    frameLayout->setSpacing(0);
    frameLayout->addWidget(LbTitulo);
    frameLayout->addLayout(body, 1);
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(frame);

    resize(900, 726);
    if (QScreen *screen = QApplication::primaryScreen())
        move(screen->availableGeometry().center() - rect().center());

    const QList<QWidget *> tabOrder{EdDescricao, DBComboBox1, DBCheckBox1, DBCheckBox2, DBLookupComboBox1, DBLookupComboBox2,
                 DBLookupComboBox4, DBEdit5, DBEdit3, DBEdit10, DBEdit14, DBEdit15, DBEdit4, DBLookupComboBox3,
                 DBEdit17, DBLookupComboBox6, DBEdit12, DBEdit13, DBEdit16, DBEdit11, DBEdit18, DBEdit2, DBEdit1,
                 DBLookupComboBox7, DBEdit21, DBLookupComboBox5, DBEdit20, DBCheckBox3, PageControl1};
    for (int i = 1; i < tabOrder.size(); ++i)
        setTabOrder(tabOrder[i - 1], tabOrder[i]);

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

void TFCadProduto::FormCreate()
{
    UiAction::run([&] {
        CdsTipoCalc->close();
        CdsTipoCalc->open();
        const QStringList tipos{QStringLiteral("Multiplicar"), QStringLiteral("Somar"), QStringLiteral("Dividir"),
                                QStringLiteral("Subtrair")};
        for (int i = 0; i < tipos.size(); ++i) {
            CdsTipoCalc->append();
            CdsTipoCalc->fieldByName(QStringLiteral("ID")).setValue(i + 1);
            CdsTipoCalc->fieldByName(QStringLiteral("DESCRICAO")).setValue(tipos[i]);
            CdsTipoCalc->post();
        }
    });
    UiAction::run([&] {
        for (ClientDataSet *ds : {Dm->CdsGrupos, Dm->CdsFabricantes, Dm->CdsLocalEstoque, Dm->CdsFiliais}) {
            ds->close();
            ds->setParam(QStringLiteral("CODEMPRESA"), Dm->_CodEmpresa);
            ds->open();
        }
        Dm->CdsUnidades->close();
        Dm->CdsUnidades->open();
        Dm->CdsLkEspecies->close();
        Dm->CdsLkEspecies->open();
    });
    m_binding->reloadLookups();
}

void TFCadProduto::showEvent(QShowEvent *event)
{
    QDialog::showEvent(event);
    if (!event->spontaneous())
        FormShow();
}

void TFCadProduto::setMatPrima(const QString &descricao, double valor)
{
    m_valorMatPrima = valor;
    EdDescMatPrima->setText(descricao);
    EdDescMatPrima->setCursorPosition(0);
    EdValorMatPrima->setText(FormatFloat(QStringLiteral("###,##0.00"), valor));
}

void TFCadProduto::FormShow()
{
    PageControl1->setCurrentWidget(TabFiscal);
    ClientDataSet *produto = Dm->CdsCadProduto;
    const bool loaded = UiAction::run([&] {
        try {
                produto->close();
                produto->setParam(QStringLiteral("CODPRODUTO"), _CodProduto);
                produto->open();

                for (ClientDataSet *ds : {Dm->CdsFornProd, Dm->CdsLote, Dm->CdsTabPreco}) {
                    ds->close();
                    ds->setParam(QStringLiteral("CODPRODUTO"), _CodProduto);
                    ds->open();
                }

                double saldo = 0;
                ClientDataSet *lote = Dm->CdsLote;
                const int saldoCol = lote->fieldIndex(QStringLiteral("SALDO"));
                if (saldoCol >= 0)
                    for (int r = 0; r < lote->recordCount(); ++r)
                        if (!lote->isNull(r, saldoCol))
                            saldo += lote->real(r, saldoCol);
                LbSaldo->setText(FormatFloat(QStringLiteral("###,##0.000"), saldo));

                Dm->CdsEstoqueVerko->close();
                Dm->CdsEstoqueVerko->setParam(QStringLiteral("CODPRODUTO"), _CodProduto);
                Dm->CdsEstoqueVerko->open();

                Dm->CdsItensComposicao->close();
                Dm->CdsItensComposicao->setParam(QStringLiteral("IDTOTUS"),
                                                 produto->fieldByName(QStringLiteral("REFERENCIA")).asString().trimmed());
                Dm->CdsItensComposicao->open();

                ClientDataSet *tlWeb = Dm->CdsPesqTlWeb;
                tlWeb->close();
                tlWeb->setCommandText(QStringLiteral("SELECT * FROM  SPESTOQUE(:CODPRODUTO);"));
                tlWeb->setParam(QStringLiteral("CODPRODUTO"), _CodProduto);
                tlWeb->open();
                // No row or no value: the product has no stock.
                double estoque = 0;
                if (!tlWeb->isEmpty()) {
                    tlWeb->first();
                    estoque = tlWeb->fieldByName(QStringLiteral("ESTOQUE")).asFloat();
                }
                LbTotalEstoque->setText(FormatFloat(QStringLiteral("###,##0.###"), estoque));
                tlWeb->close();

                if (_CodProduto != 0) {
                    produto->edit();
                    const FieldRef mp = produto->fieldByName(QStringLiteral("CODPRODMATERIAPRIMA"));
                    if (mp.isNull()) {
                        setMatPrima(QString(), 0);
                    } else {
                        ClientDataSet *aux = Dm->CdsPesqAuxiliar;
                        aux->close();
                        aux->setCommandText(QStringLiteral("SELECT DESCRICAO, PRECOVENDA FROM PRODUTOS WHERE CODPRODUTO=:CODPRODUTO"));
                        aux->setParam(QStringLiteral("CODPRODUTO"), mp.asInteger());
                        aux->open();
                        // A raw material without a price is worth 0.
                        setMatPrima(aux->fieldByName(QStringLiteral("DESCRICAO")).asString(),
                                    aux->fieldByName(QStringLiteral("PRECOVENDA")).asFloat());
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
    if (!loaded)
        return;
    m_consumoPendente = false;
    m_binding->reload();
    EdDescricao->setFocus();
}

void TFCadProduto::ValorPorMatPrima()
{
    ClientDataSet *produto = Dm->CdsCadProduto;
    if (!m_binding->editing())
        return;
    // A consumption the box cannot read is not guessed at; the box says so itself.
    if (!m_binding->readable(DBEdit21))
        return;
    m_consumoPendente = false;
    // Without a raw material there is no value to work from: the price is not set to 0.
    if (produto->fieldByName(QStringLiteral("CODPRODMATERIAPRIMA")).isNull())
        return;
    const FieldRef tipo = produto->fieldByName(QStringLiteral("TIPOCALCCONSUMO"));
    const FieldRef consumo = produto->fieldByName(QStringLiteral("CONSUMOMATPRIMA"));
    if (tipo.isNull() || tipo.asString().trimmed().isEmpty() || consumo.isNull())
        return;
    UiAction::run([&] {
        float preco = 0;
        bool zero = false;
        if (ProductFormLogic::PriceFromRawMaterial(tipo.asInteger(), float(consumo.asFloat()), m_valorMatPrima, &preco,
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
    m_binding->store(DBEdit21);
    ValorPorMatPrima();
}

void TFCadProduto::DBEdit21KeyPress()
{
    m_binding->store(DBEdit21);
    if (!m_binding->readable(DBEdit21)) {
        // Enter on a number that cannot be read: say so and stay in the box.
        Messages::information(m_binding->unreadableMessage(DBEdit21));
        return;
    }
    m_enterInConsumo = true;
    focusNextChild();
    m_enterInConsumo = false;
    ValorPorMatPrima();
}

bool TFCadProduto::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == DBEdit21) {
        if (event->type() == QEvent::FocusOut && !m_enterInConsumo) {
            // Only when the user goes on to another control of this window: switching to another
            // window, a message box or a menu is not leaving the box.
            const auto reason = static_cast<QFocusEvent *>(event)->reason();
            if (reason != Qt::ActiveWindowFocusReason && reason != Qt::PopupFocusReason
                && reason != Qt::MenuBarFocusReason && reason != Qt::NoFocusReason)
                DBEdit21Exit();
        } else if (event->type() == QEvent::KeyPress) {
            const auto *key = static_cast<QKeyEvent *>(event);
            if (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) {
                DBEdit21KeyPress();
                return true;
            }
        }
    } else if (watched == DBLookupComboBox6 && event->type() == QEvent::KeyPress) {
        const auto *key = static_cast<QKeyEvent *>(event);
        if (key->key() == Qt::Key_Delete && (key->modifiers() & Qt::ControlModifier)) {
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
        event->accept();
        return;
    }
    QDialog::keyPressEvent(event);
}

void TFCadProduto::BitBtn1Click()
{
    ClientDataSet *produto = Dm->CdsCadProduto;
    if (!produto->active())
        return;
    if (produto->fieldByName(QStringLiteral("CODPRODUTO")).asInteger() == 0) {
        Messages::information(QStringLiteral("Para gerar sequencia é preciso salvar o produto antes"));
        return;
    }
    QString gerada;
    if (!UiAction::run([&] {
            // The lists stand on the group and species the boxes show.
            QString refGrupo, refEspecie;
            const FieldRef grupo = produto->fieldByName(QStringLiteral("CODGRUPO"));
            if (!grupo.isNull() && Dm->CdsGrupos->active()
                && Dm->CdsGrupos->locate(QStringLiteral("CODGRUPO"), grupo.asInteger()))
                refGrupo = Dm->CdsGrupos->fieldByName(QStringLiteral("REFGRUPO")).asString();
            const QString especie = produto->fieldByName(QStringLiteral("ESPECIE")).asString().trimmed();
            if (!especie.isEmpty() && Dm->CdsLkEspecies->active()
                && Dm->CdsLkEspecies->locate(QStringLiteral("REFERENCIA"), especie))
                refEspecie = Dm->CdsLkEspecies->fieldByName(QStringLiteral("REFERENCIA")).asString();
            gerada = ProductFormLogic::GeneratedReference(refGrupo, refEspecie,
                                                          produto->fieldByName(QStringLiteral("MODELO")).asString(),
                                                          produto->fieldByName(QStringLiteral("CODPRODUTO")).asInteger());
        }))
        return;
    // Said now, not as a database error when saving.
    const int limite = produto->fieldByName(QStringLiteral("REFERENCIA")).def().size;
    if (limite > 0 && gerada.size() > limite) {
        Messages::information(ProductFormLogic::ReferenceTooLongMessage(gerada, limite));
        return;
    }
    if (!produto->fieldByName(QStringLiteral("REFERENCIA")).asString().isEmpty()
        && !Messages::question(QStringLiteral("Limpar referencia Atual")))
        return;
    UiAction::run([&] {
        if (!m_binding->editing())
            produto->edit();
        produto->fieldByName(QStringLiteral("REFERENCIA")).setValue(gerada);
    });
    m_binding->refresh();
}

void TFCadProduto::DBGrid1TitleClick(int column)
{
    auto *model = qobject_cast<DataSetModel *>(DBGrid1->model());
    if (!model || column < 0 || column >= model->columns().size())
        return;
    // The column name comes from the grid's own columns, never from typed text.
    const QString field = model->columns()[column].field;
    ClientDataSet *lote = Dm->CdsLote;
    UiAction::run([&] {
        lote->close();
        lote->setCommandText(QStringLiteral("SELECT * FROM LOTEPRODUTO WHERE CODPRODUTO=:CODPRODUTO ORDER BY ") + field);
        lote->setParam(QStringLiteral("CODPRODUTO"), _CodProduto);
        lote->open();
    });
}

void TFCadProduto::SpeedButton3Click()
{
    TFPesqEspecie especies(this);
    especies.exec();
    m_binding->refresh();
}

void TFCadProduto::SpeedButton4Click()
{
    ClientDataSet *itens = Dm->CdsItensComposicao;
    if (itens->active() && !itens->isEmpty()) {
        Messages::information(QStringLiteral("Produto acabadom já contem composicao base"));
        return;
    }
    TFLocProdutos locator(this);
    locator.Condicao = QStringLiteral(" AND P.CODPRODUTO<>") + QString::number(_CodProduto);
    if (locator.exec() != QDialog::Accepted)
        return;
    if (!m_binding->editing())
        return;
    if (!UiAction::run([&] {
            Dm->CdsCadProduto->fieldByName(QStringLiteral("CODPRODMATERIAPRIMA")).setValue(locator.CodProduto);
        }))
        return;
    setMatPrima(locator.DescProduto, locator.PrecoVenda);
    // The price follows the raw material just chosen.
    ValorPorMatPrima();
}

void TFCadProduto::SpeedButton5Click()
{
    if (!m_binding->editing())
        return;
    Dm->CdsCadProduto->fieldByName(QStringLiteral("CODPRODMATERIAPRIMA")).clear();
    setMatPrima(QString(), 0);
}

void TFCadProduto::Adicionar1Click()
{
    QString retorno, nome;
    if (!TFPesqSimplesGeral::Choose(this, SimpleLookup::Supplier, &retorno, &nome))
        return;
    UiAction::run([&] {
        const int codFornecedor = retorno.trimmed().toInt();
        ProductFormLogic::AddSupplier(*Dm->CdsFornProd, _CodProduto, codFornecedor, nome);
    });
}

void TFCadProduto::BtnSalvarClick()
{
    // A number no box could read is not saved as some other number.
    if (QLineEdit *box = m_binding->firstUnreadable()) {
        Messages::information(m_binding->unreadableMessage(box));
        box->setFocus(Qt::OtherFocusReason);
        box->selectAll();
        return;
    }
    // F6 pressed in the consumption box: the price it gives is the one saved.
    if (m_consumoPendente || focusWidget() == DBEdit21) {
        m_binding->store(DBEdit21);
        ValorPorMatPrima();
    }
    ProductSave save(Dm);
    for (;;) {
        QString message;
        bool saved = false;
        const bool ran = UiAction::run([&] {
            try {
                saved = save.Save(_CodProduto, &message);
            } catch (...) {
                m_binding->refresh();
                throw;
            }
        });
        if (!ran)
            return;
        if (saved)
            break;
        if (!save.Conflict()) {
            Messages::information(message);
            return;
        }
        // Another seat saved this product since it was opened: nothing was written; the user decides.
        const SaveConflictDialog::Choice choice = SaveConflictDialog::Ask(save.Changes(), this);
        if (choice == SaveConflictDialog::Overwrite) {
            save.setOverwrite(true);
            continue;
        }
        if (choice == SaveConflictDialog::Reload) {
            ClientDataSet *produto = Dm->CdsCadProduto;
            const QVariant rawBefore = produto->fieldByName(QStringLiteral("CODPRODMATERIAPRIMA")).value();
            UiAction::run([&] {
                save.Reload(_CodProduto);
                // The raw material's name and value shown beside it follow a raw material changed elsewhere.
                const FieldRef mp = produto->fieldByName(QStringLiteral("CODPRODMATERIAPRIMA"));
                if (mp.value() == rawBefore)
                    return;
                if (mp.isNull()) {
                    setMatPrima(QString(), 0);
                    return;
                }
                ClientDataSet *aux = Dm->CdsPesqAuxiliar;
                aux->close();
                aux->setCommandText(QStringLiteral("SELECT DESCRICAO, PRECOVENDA FROM PRODUTOS WHERE CODPRODUTO=:CODPRODUTO"));
                aux->setParam(QStringLiteral("CODPRODUTO"), mp.asInteger());
                aux->open();
                setMatPrima(aux->fieldByName(QStringLiteral("DESCRICAO")).asString(),
                            aux->fieldByName(QStringLiteral("PRECOVENDA")).asFloat());
            });
            m_binding->reload();
        }
        return;
    }
    done(QDialog::Accepted);
}

void TFCadProduto::BtnCancelarClick()
{
    // Nothing is written; the next loading discards what was typed.
    Dm->CdsCadProduto->cancel();
    done(QDialog::Rejected);
}
