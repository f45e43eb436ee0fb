/*
 * Lets the user pick one row of a code table chosen at run time and returns its key and shown
 * text. SetaParametros has to come first: it stores the names, puts a new model on the given
 * dataset and opens it with a condition no row meets. Each search goes through Pesquisa, which
 * reopens that dataset with a new statement; chooseCurrentRow then copies the result and accepts.
 * Choose runs this whole course for a known table. The dataset is borrowed, and the dialog leaves
 * it as the last query left it.
 */
#include "lookup/upesqsimplesgeral.h"
#include "app/messages.h"
#include "app/uiaction.h"
#include "app/ufuncoescomuns.h"
#include "data/datasetmodel.h"
#include "catalog/catalogue.h"
#include "catalog/udm.h"
#include "catalog/simplelookup.h"
#include <QApplication>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStyle>
#include <QTableView>
#include <QToolButton>
#include <QVBoxLayout>

TFPesqSimplesGeral *FPesqSimplesGeral = nullptr;

TFPesqSimplesGeral::TFPesqSimplesGeral(Catalogue &catalogue, QWidget *parent)
    : QDialog(parent), m_catalogue(catalogue), m_dm(&catalogue.dm())
{
    setObjectName(QStringLiteral("FPesqSimplesGeral"));
    setWindowTitle(QStringLiteral("Pesquisa"));
    setModal(true);

    LbPesquisa = new QLabel(QStringLiteral("Pesquisa"), this);
    LbPesquisa->setObjectName(QStringLiteral("LbPesquisa"));
    Label1 = new QLabel(QStringLiteral("F3 ->"), this);
    Label1->setObjectName(QStringLiteral("Label1"));
    EdPesquisa = new QLineEdit(this);
    EdPesquisa->setObjectName(QStringLiteral("EdPesquisa"));
    BtnPesq = new QToolButton(this);
    BtnPesq->setObjectName(QStringLiteral("BtnPesq"));
    BtnPesq->setIcon(QIcon::fromTheme(QStringLiteral("edit-find"), style()->standardIcon(QStyle::SP_FileDialogContentsView)));
    BtnPesq->setToolTip(QStringLiteral("Pesquisar"));
    // A click on the button leaves the keyboard where it was, normally in the search box.
    BtnPesq->setFocusPolicy(Qt::NoFocus);
    DBGrid1 = new QTableView(this);
    DBGrid1->setObjectName(QStringLiteral("DBGrid1"));
    DBGrid1->setEditTriggers(QAbstractItemView::NoEditTriggers);
    DBGrid1->setSelectionBehavior(QAbstractItemView::SelectRows);
    DBGrid1->setSelectionMode(QAbstractItemView::SingleSelection);
    DBGrid1->verticalHeader()->hide();
    DBGrid1->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    // The row height follows the font: a font 16 pixels high gives rows of 22.
    DBGrid1->verticalHeader()->setDefaultSectionSize(fontMetrics().height() + 6);
    DBGrid1->horizontalHeader()->setHighlightSections(false);
    DBGrid1->setAlternatingRowColors(true);
    // Tab leaves the grid for the next control instead of walking through its rows.
    DBGrid1->setTabKeyNavigation(false);
    BitBtn1 = new QPushButton(QStringLiteral("Cancelar - Esc"), this);
    BitBtn1->setObjectName(QStringLiteral("BitBtn1"));
    // Keeps Enter in other controls from pressing this button and cancelling the dialog.
    BitBtn1->setAutoDefault(false);
    BitBtn1->setIcon(style()->standardIcon(QStyle::SP_DialogCancelButton));

    auto *searchRow = new QHBoxLayout;
    searchRow->addWidget(Label1);
    searchRow->addWidget(EdPesquisa, 1);
    searchRow->addWidget(BtnPesq);
    auto *buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(BitBtn1);
    auto *layout = new QVBoxLayout(this);
    layout->addWidget(LbPesquisa);
    layout->addLayout(searchRow);
    layout->addWidget(DBGrid1, 1);
    layout->addLayout(buttons);
    // A fixed dialog border: the size does not change.
    setFixedSize(520, 440);

    connect(BtnPesq, &QToolButton::clicked, this, &TFPesqSimplesGeral::BtnPesqClick);
    connect(BitBtn1, &QPushButton::clicked, this, &TFPesqSimplesGeral::BitBtn1Click);
    connect(DBGrid1, &QTableView::doubleClicked, this, [this](const QModelIndex &) { DBGrid1DblClick(); });

    // The window sees keys before its controls.
    for (QWidget *w : {static_cast<QWidget *>(EdPesquisa), static_cast<QWidget *>(DBGrid1), DBGrid1->viewport(),
                       static_cast<QWidget *>(BitBtn1)})
        w->installEventFilter(this);
}

void TFPesqSimplesGeral::SetaParametros(const QString &vCamposPesquisar, const QString &vCampoMostrar,
                                        const QString &vCampoPesquisa, const QString &vCampoId, const QString &vTabela,
                                        const QString &vDescricaoTab, const QString &vDescricaoCampo,
                                        const QString &vSqlInicial, ClientDataSet *CdsOrigem,
                                        const QVariantMap &vParametros)
{
    CdsPesquisaLocal = CdsOrigem;
    // The model is tied to one dataset, so each configuration replaces it; on the first call the
    // pointer is null and the delete does nothing.
    delete DataSource1;
    DataSource1 = new DataSetModel(CdsPesquisaLocal, this);
    EdPesquisa->clear();
    CamposPesquisar = vCamposPesquisar;
    CampoMostrar = vCampoMostrar;
    CampoPesquisa = vCampoPesquisa;
    CampoId = vCampoId;
    Tabela = vTabela;
    DescricaoTab = vDescricaoTab;
    DescricaoCampo = vDescricaoCampo;
    SqlInicial = vSqlInicial;
    Parametros = vParametros;

    DataSetModel::Column column;
    column.field = CampoMostrar;
    column.title = DescricaoCampo;
    DataSource1->setColumns({column});
    DBGrid1->setModel(DataSource1);

    LbPesquisa->setText(QStringLiteral("Pesquisa por ") + DescricaoCampo);
    setWindowTitle(QStringLiteral("Pesquisa de ") + DescricaoTab);
    // Has to stay last, since Pesquisa reads the names and parameters stored above. The condition
    // 1=2 is false for every row, so the statement is tried out and the list opens empty.
    Pesquisa(QStringLiteral(" AND 1=2"));
}

bool TFPesqSimplesGeral::CompanyBound(SimpleLookup lookup)
{
    return SqlPieces::CompanyBound(lookup);
}

void TFPesqSimplesGeral::SetaParametros(SimpleLookup lookup)
{
    const SqlPieces::LookupTable &t = SqlPieces::LookupOf(lookup);
    QVariantMap company;
    // A known code is bound trimmed, so " 01 " becomes "01". An unknown one is bound as null, and
    // in SQL a comparison with NULL matches no row.
    if (t.companyBound)
        company.insert(QStringLiteral("CODEMPRESA"), CompanyCodeKnown(m_dm->_CodEmpresa) ? QVariant(m_dm->_CodEmpresa.trimmed())
                                                                                        : QVariant());
    // The shown column is passed twice because it is also the one searched. Remote tables are read
    // through a dataset of their own.
    SetaParametros(t.columns, t.shown, t.shown, t.key, t.table, t.tableTitle, t.columnTitle, t.condition,
                   t.remote ? m_dm->CdsPesqTlWeb : m_dm->CdsPesqSimplesGeral, company);
}

// Both output strings are written only when the result is true, and the pointers must not be null;
// on false the caller's old values stay.
bool TFPesqSimplesGeral::Choose(Catalogue &catalogue, QWidget *parent, SimpleLookup lookup, QString *retorno, QString *descRetorno)
{
    // Checked before the dialog is built, so the user gets the reason instead of a list that
    // cannot be filled.
    if (CompanyBound(lookup) && !CompanyCodeKnown(catalogue.company())) {
        Messages::error(UnknownCompanyMessage);
        return false;
    }
    TFPesqSimplesGeral dialog(catalogue, parent);
    // SetaParametros throws when its opening query fails; run turns that into false, and the
    // dialog is never shown.
    if (!UiAction::run([&] { dialog.SetaParametros(lookup); }))
        return false;
    if (dialog.exec() != QDialog::Accepted)
        return false;
    *retorno = dialog.Retorno;
    *descRetorno = dialog.DescRetorno;
    return true;
}

void TFPesqSimplesGeral::Pesquisa(const QString &SqlAux)
{
    // The old result is closed before the statement changes, so if the new query fails no rows of
    // the previous search remain to be chosen.
    CdsPesquisaLocal->close();
    CdsPesquisaLocal->setCommandText(SimpleLookupSql(CamposPesquisar, Tabela, SqlInicial, SqlAux, CampoMostrar));
    // The fixed values are bound again for each statement, whatever extra condition it carries.
    for (auto it = Parametros.cbegin(); it != Parametros.cend(); ++it)
        CdsPesquisaLocal->setParam(it.key(), it.value());
    CdsPesquisaLocal->open();
    fitColumn();
}

QString TFPesqSimplesGeral::SearchCondition(const QString &campoPesquisa, const QString &typed)
{
    return SimpleLookupCondition(campoPesquisa, typed);
}

void TFPesqSimplesGeral::fitColumn()
{
    // A resize can come before SetaParametros, when there is no model yet. The 50 pixels left over
    // keep the column inside the grid: a width of 500 gives 450, and one of 60 gives the minimum
    // of 40.
    if (DataSource1 && DataSource1->columnCount() > 0)
        DBGrid1->setColumnWidth(0, qMax(40, DBGrid1->width() - 50));
}

void TFPesqSimplesGeral::resizeEvent(QResizeEvent *event)
{
    QDialog::resizeEvent(event);
    fitColumn();
}

void TFPesqSimplesGeral::BtnPesqClick()
{
    if (!CdsPesquisaLocal)
        return;
    if (!UiAction::run([&] { Pesquisa(SearchCondition(CampoPesquisa, EdPesquisa->text())); })) {
        // The dataset stays closed; the dialog stays open for another try.
        EdPesquisa->setFocus();
        EdPesquisa->selectAll();
        return;
    }
    // With results, the keyboard goes to the first row, so a second Enter chooses it; with none,
    // the typed text is selected, ready to be replaced.
    if (CdsPesquisaLocal->recordCount() > 0) {
        DBGrid1->setFocus();
        DBGrid1->setCurrentIndex(DataSource1->index(0, 0));
    } else {
        EdPesquisa->selectAll();
    }
}

void TFPesqSimplesGeral::chooseCurrentRow()
{
    if (!CdsPesquisaLocal || CdsPesquisaLocal->recordCount() == 0)
        return;
    const QModelIndex current = DBGrid1->currentIndex();
    // Without a current cell the dataset's own record is taken, and a recNo of -1 becomes row 0.
    const int row = current.isValid() ? current.row() : qMax(0, CdsPesquisaLocal->recNo());
    // Moving in this grid does not move the dataset, unlike in SetUpPickGrid, so the record has to
    // be set before its fields are read.
    CdsPesquisaLocal->setRecNo(row);
    // Both values are copied before the dialog closes, because the dataset is shared and the next
    // search may replace its rows.
    Retorno = CdsPesquisaLocal->fieldByName(CampoId).asString();
    DescRetorno = CdsPesquisaLocal->fieldByName(CampoMostrar).asString();
    accept();
}

void TFPesqSimplesGeral::DBGrid1DblClick()
{
    chooseCurrentRow();
}

void TFPesqSimplesGeral::BitBtn1Click()
{
    reject();
}

// Each showing empties the search box, but leaves the listed rows and the last results alone.
void TFPesqSimplesGeral::showEvent(QShowEvent *event)
{
    QDialog::showEvent(event);
    EdPesquisa->clear();
    EdPesquisa->setFocus();
    fitColumn();
}

// Shared by the event filter and keyPressEvent; true means the key is used up. When the dialog
// itself is passed as watched, only F3 and Esc can match, and Enter goes on to QDialog.
bool TFPesqSimplesGeral::handleKey(QObject *watched, QKeyEvent *key)
{
    switch (key->key()) {
    case Qt::Key_F3:
        EdPesquisa->setFocus();
        EdPesquisa->selectAll();
        return true;
    case Qt::Key_Escape:
        reject();
        return true;
    case Qt::Key_Return:
    case Qt::Key_Enter:
        if (watched == EdPesquisa) {
            BtnPesqClick();
            return true;
        }
        // Enter may be reported for the grid or for its viewport; both choose the row.
        if (watched == DBGrid1 || watched == DBGrid1->viewport()) {
            chooseCurrentRow();
            return true;
        }
        // Enter on any other control, such as the cancel button, keeps its normal effect.
        return false;
    default:
        return false;
    }
}

bool TFPesqSimplesGeral::eventFilter(QObject *watched, QEvent *event)
{
    // A key used here never reaches the control, so Enter in the search box searches without also
    // triggering the dialog's own Enter handling.
    if (event->type() == QEvent::KeyPress && handleKey(watched, static_cast<QKeyEvent *>(event)))
        return true;
    return QDialog::eventFilter(watched, event);
}

void TFPesqSimplesGeral::keyPressEvent(QKeyEvent *event)
{
    if (handleKey(this, event))
        return;
    QDialog::keyPressEvent(event);
}
