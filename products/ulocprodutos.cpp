/*
 * Searches the company's products by typed text and returns the chosen one to the caller through
 * CodProduto, DescProduto and PrecoVenda. The caller sets Condicao, runs the dialog and reads
 * those members once it was accepted. Pesquisa fills CdsPesq, which DBGrid1 shows through m_model,
 * and offers other spellings when nothing is found. Enter is taken in the event filter: in the
 * search box it searches, in the grid it picks the current product.
 */
#include "products/ulocprodutos.h"
#include "app/messages.h"
#include "app/suggestionlabel.h"
#include "app/uiaction.h"
#include "app/ufuncoescomuns.h"
#include "data/datasetmodel.h"
#include "catalog/productwords.h"
#include "catalog/produtosfields.h"
#include "catalog/catalogue.h"
#include "catalog/udm.h"
#include "lookup/pickgrid.h"
#include "catalog/productformlogic.h"
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStyle>
#include <QTableView>
#include <QToolButton>
#include <QVBoxLayout>

TFLocProdutos::TFLocProdutos(Catalogue &catalogue, QWidget *parent)
    : QDialog(parent), m_catalogue(catalogue), m_dm(&catalogue.dm())
{
    setObjectName(QStringLiteral("FLocProdutos"));
    setWindowTitle(QStringLiteral("Produtos"));
    setWindowFlags(Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);

    DspPesq = std::make_unique<LocalProvider>(QStringLiteral("DspPesq"), &m_dm->FDTalvero);
    CdsPesq = new ClientDataSet(QStringLiteral("CdsPesq"), this);
    CdsPesq->setProvider(DspPesq.get());
    CdsPesq->setCommandText(LocatorStartSql);
    FieldDefs defs = ProdutosColumns();
    for (FieldDef &d : defs)
        if (d.name == QLatin1String("PRECOVENDA"))
            d.currency = true;
    CdsPesq->setFieldDefs(defs);

    Label1 = new QLabel(QStringLiteral("Digite a Pesquisa"), this);
    EdPesquisa = new QLineEdit(this);
    EdPesquisa->setObjectName(QStringLiteral("EdPesquisa"));
    // Enter has to be caught before the dialog gets it; the same filter is installed on the grid.
    EdPesquisa->installEventFilter(this);
    Label1->setBuddy(EdPesquisa);
    SpeedButton1 = new QToolButton(this);
    SpeedButton1->setObjectName(QStringLiteral("SpeedButton1"));
    SpeedButton1->setIcon(style()->standardIcon(QStyle::SP_FileDialogContentsView));
    SpeedButton1->setToolTip(QStringLiteral("Pesquisar"));
    // A click on the button leaves the focus in the search box.
    SpeedButton1->setFocusPolicy(Qt::NoFocus);

    DBGrid1 = new QTableView(this);
    DBGrid1->setObjectName(QStringLiteral("DBGrid1"));
    m_model = new DataSetModel(CdsPesq, this);
    m_model->setColumns({{QStringLiteral("CODPRODUTO"), QStringLiteral("Código"), QString(), 70},
                         {QStringLiteral("REFERENCIA"), QStringLiteral("Referencia"), QString(), 110},
                         {QStringLiteral("DESCRICAO"), QStringLiteral("Descrição"), QString(), 360},
                         {QStringLiteral("PRECOVENDA"), QStringLiteral("Pr. Venda"), QString(), 110}});
    SetUpPickGrid(DBGrid1, m_model, CdsPesq);
    DBGrid1->installEventFilter(this);
    for (int i = 0; i < m_model->columns().size(); ++i)
        DBGrid1->setColumnWidth(i, m_model->columns()[i].width);

    SpeedButton2 = new QPushButton(QStringLiteral("Cancelar"), this);
    SpeedButton2->setObjectName(QStringLiteral("SpeedButton2"));
    // Keeps Enter from pressing "Cancelar" as the dialog's default button.
    SpeedButton2->setAutoDefault(false);

    auto *top = new QHBoxLayout;
    top->addWidget(EdPesquisa, 1);
    top->addWidget(SpeedButton1);
    auto *bottom = new QHBoxLayout;
    bottom->addStretch();
    bottom->addWidget(SpeedButton2);
    auto *layout = new QVBoxLayout(this);
    layout->addWidget(Label1);
    layout->addLayout(top);
    LbSugestao = new SuggestionLabel(this);
    LbSugestao->setObjectName(QStringLiteral("LbSugestao"));
    layout->addWidget(LbSugestao);
    layout->addWidget(DBGrid1, 1);
    layout->addLayout(bottom);
    setFixedSize(711, 309);

    connect(SpeedButton1, &QToolButton::clicked, this, &TFLocProdutos::SpeedButton1Click);
    connect(LbSugestao, &SuggestionLabel::chosen, this, &TFLocProdutos::UsaSugestao);
    connect(SpeedButton2, &QPushButton::clicked, this, &TFLocProdutos::SpeedButton2Click);
    connect(DBGrid1, &QTableView::doubleClicked, this, [this] { DBGrid1DblClick(); });
    FormCreate();
}

TFLocProdutos::~TFLocProdutos()
{
    // C++ destroys DspPesq, a member, before the QObject base deletes its child CdsPesq. Closing
    // here ends the dataset's work while its provider still exists.
    CdsPesq->close();
}

void TFLocProdutos::FormCreate()
{
    EdPesquisa->clear();
    CdsPesq->close();
}

// The focus goes to the search box at each show, so the user can type at once.
void TFLocProdutos::showEvent(QShowEvent *event)
{
    QDialog::showEvent(event);
    EdPesquisa->setFocus();
}

void TFLocProdutos::Pesquisa()
{
    const QString typed = EdPesquisa->text();
    // Blanks around the text do not count: " ab " has two characters and is refused. The refusal
    // comes before the close, so the list already shown stays.
    if (typed.trimmed().size() < 3) {
        Messages::information(QStringLiteral("Digite uma pesquisa com no minimo 3 caracteres"));
        return;
    }
    // The old list goes before anything can fail, so that a product of an earlier search cannot be
    // picked as an answer to this one.
    CdsPesq->close();
    LbSugestao->withdraw();
    if (!CompanyCodeKnown(m_dm->_CodEmpresa)) {
        Messages::error(UnknownCompanyMessage);
        return;
    }
    const bool opened = UiAction::run([&] {
        // The text goes in as typed, untrimmed, together with the caller's condition, which must
        // therefore be set before the search.
        CdsPesq->setCommandText(LocatorSearchSql(typed, Condicao));
        CdsPesq->setParam(QStringLiteral("CODEMPRESA"), m_dm->_CodEmpresa.trimmed());
        CdsPesq->open();
    });
    if (!opened)
        return;
    if (!CdsPesq->isEmpty()) {
        // With the first row current, Enter in the grid has a product to act on.
        DBGrid1->setCurrentIndex(m_model->index(0, 0));
        return;
    }
    // Nothing listed: the catalogue's words may know what was meant.
    ProductWords *words = ProductWords::catalogue();
    // The shared pointer keeps this index alive while it is used, even if the words are rebuilt
    // meanwhile. It is null until the words have been read, and then nothing is offered.
    const std::shared_ptr<const SpellingIndex> index = words ? words->index() : nullptr;
    if (!index)
        return;
    // Spellings are taken from active products, three at most, to match the keys Alt+1 to Alt+3.
    LbSugestao->offer(index->suggestedTexts(typed, SpellingIndex::Active, 3));
}

void TFLocProdutos::UsaSugestao(const QString &text)
{
    // The suggestion replaces the typed text and goes through the ordinary search, so the length
    // rule, the company check and Condicao apply to it as well.
    EdPesquisa->setText(text);
    Pesquisa();
    // A failed search leaves the dataset closed, so active() is asked before isEmpty().
    if (CdsPesq->active() && !CdsPesq->isEmpty())
        DBGrid1->setFocus();
}

void TFLocProdutos::SpeedButton1Click()
{
    Pesquisa();
}

void TFLocProdutos::SpeedButton2Click()
{
    reject();
}

void TFLocProdutos::DBGrid1DblClick()
{
    // Reached by double click and by Enter; without a listed product the dialog simply stays open.
    if (!CdsPesq->active() || CdsPesq->isEmpty())
        return;
    // The three values are copied out before the close, after which the dataset has no current row
    // to read.
    CodProduto = CdsPesq->fieldByName(QStringLiteral("CODPRODUTO")).asInteger();
    DescProduto = CdsPesq->fieldByName(QStringLiteral("DESCRICAO")).asString();
    PrecoVenda = ArredondaCasa(CdsPesq->fieldByName(QStringLiteral("PRECOVENDA")).asFloat(), 4);
    CdsPesq->close();
    accept();
}

bool TFLocProdutos::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() == QEvent::KeyPress) {
        const auto *key = static_cast<QKeyEvent *>(event);
        const bool enter = key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter;
        if (enter && watched == EdPesquisa) {
            Pesquisa();
            if (CdsPesq->active() && !CdsPesq->isEmpty())
                DBGrid1->setFocus();
            // Consumed even when nothing was found; passed on, Enter would go on to the dialog's
            // own handling.
            return true;
        }
        if (enter && watched == DBGrid1) {
            DBGrid1DblClick();
            return true;
        }
        // Other keys are offered to the suggestion label first, and those it does not take go on
        // to the control.
        if (LbSugestao->takeKey(key))
            return true;
    }
    return QDialog::eventFilter(watched, event);
}
