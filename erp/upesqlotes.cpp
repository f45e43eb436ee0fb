/*
 * Shows the stock lots of one ERP product in a tool window that stays open beside the product
 * browser. The browser fills the dataset, title, total and SQL text; this window binds its grid to
 * the dataset and reruns the SQL when a column title is clicked. Closing hides the window, so the
 * same object is shown again next time.
 */
#include "erp/upesqlotes.h"
#include "app/messages.h"
#include "app/uiaction.h"
#include "app/windowframe.h"
#include "data/datasetmodel.h"
#include "catalog/catalogue.h"
#include "catalog/udm.h"
#include "erp/erpgriddelegate.h"
#include "catalog/erpsql.h"
#include <QCloseEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QSizeGrip>
#include <QTableView>
#include <QVBoxLayout>

// Null until the product browser first opens the lots; after that it is reused.
TFpesqLotes *FpesqLotes = nullptr;

TFpesqLotes::TFpesqLotes(Catalogue &catalogue, QWidget *parent)
    : QWidget(parent, Qt::Tool), m_catalogue(catalogue), m_dm(&catalogue.dm())
{
    setObjectName(QStringLiteral("FpesqLotes"));
    setWindowTitle(QStringLiteral("Lotes"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    PnTitulo = new QLabel(this);
    PnTitulo->setObjectName(QStringLiteral("PnTitulo"));
    PnTitulo->setAlignment(Qt::AlignCenter);
    PnTitulo->setContentsMargins(8, 8, 8, 8);
    QFont tf = PnTitulo->font();
    tf.setBold(true);
    tf.setPointSizeF(tf.pointSizeF() * 1.15);
    PnTitulo->setFont(tf);
    layout->addWidget(PnTitulo);

    DBGrid1 = new QTableView(this);
    DBGrid1->setObjectName(QStringLiteral("DBGrid1"));
    DBGrid1->setEditTriggers(QAbstractItemView::NoEditTriggers);
    DBGrid1->setSelectionBehavior(QAbstractItemView::SelectRows);
    DBGrid1->setSelectionMode(QAbstractItemView::SingleSelection);
    DBGrid1->setAlternatingRowColors(true);
    DBGrid1->verticalHeader()->setDefaultSectionSize(DBGrid1->fontMetrics().height() + 6);
    DBGrid1->verticalHeader()->hide();
    DBGrid1->horizontalHeader()->setSectionsClickable(true);
    DBGrid1->horizontalHeader()->setStretchLastSection(true);
    // Created without a row test, so no lot row is painted red.
    DBGrid1->setItemDelegate(new ErpGridDelegate(DBGrid1));
    DBGrid1->horizontalHeader()->setHighlightSections(false);
    DBGrid1->horizontalHeader()->setToolTip(QStringLiteral("Clique no título para ordenar pela coluna"));
    connect(DBGrid1->horizontalHeader(), &QHeaderView::sectionClicked, this, [this](int c) { DBGrid1TitleClick(c); });
    layout->addWidget(DBGrid1, 1);

    Panel1 = new QFrame(this);
    Panel1->setObjectName(QStringLiteral("Panel1"));
    Panel1->setFrameShape(QFrame::StyledPanel);
    auto *bottom = new QHBoxLayout(Panel1);
    bottom->setContentsMargins(8, 6, 8, 6);
    Button1 = new QPushButton(QStringLiteral("Fechar"), Panel1);
    Button1->setObjectName(QStringLiteral("Button1"));
    Button1->setAutoDefault(false);
    connect(Button1, &QPushButton::clicked, this, [this] { Button1Click(); });
    auto *totalCaption = new QLabel(QStringLiteral("Saldo total:"), Panel1);
    // A placeholder: the browser computes the sum and writes it here when it opens the lots.
    LbTotal = new QLabel(QStringLiteral("0,00"), Panel1);
    LbTotal->setObjectName(QStringLiteral("LbTotal"));
    LbTotal->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    LbTotal->setMinimumWidth(120);
    QFont bf = LbTotal->font();
    bf.setBold(true);
    LbTotal->setFont(bf);
    bottom->addWidget(Button1);
    bottom->addStretch(1);
    bottom->addWidget(totalCaption);
    bottom->addWidget(LbTotal);
    bottom->addWidget(new QSizeGrip(Panel1), 0, Qt::AlignBottom | Qt::AlignRight);
    layout->addWidget(Panel1);
    // Resizable and maximisable (also by a double click on its title); its size and place are the
    // user's own from the last time.
    setWindowFlag(Qt::WindowMaximizeButtonHint, true);
    new WindowFrame(this, PnTitulo, objectName(), QSize(760, 420));
}

// Safe to call on each opening: the model is rebuilt only when the data module's dataset pointer
// has changed or no model exists yet.
void TFpesqLotes::bindData()
{
    ClientDataSet *ds = m_dm ? m_dm->CdsPesqZudavAux : nullptr;
    if (ds == m_bound && m_model)
        return;
    // The view lets go of the model before it is deleted, so it never holds a pointer to a dead
    // one.
    DBGrid1->setModel(nullptr);
    delete m_model;
    m_model = nullptr;
    m_bound = ds;
    if (ds) {
        m_model = new DataSetModel(ds, this);
        DBGrid1->setModel(m_model);
    }
}

// Sorting is done by the server: the lots are read again in the order of the clicked column, so
// the dataset's rows are replaced rather than rearranged. Sql must have been set by then.
void TFpesqLotes::DBGrid1TitleClick(int column)
{
    if (!m_model || !m_dm)
        return;
    // The grid column is mapped to its field index; a negative result means there is no field to
    // sort by.
    const int f = m_model->fieldOfColumn(column);
    if (f < 0)
        return;
    // The column name comes from the result's own fields, never from typed text.
    const QString field = m_dm->CdsPesqZudavAux->fields()[f].name;
    // The error is thrown inside run, which reports it instead of letting it escape into the Qt
    // signal.
    UiAction::run([&] {
        ClientDataSet &rows = *m_dm->CdsPesqZudav;
        if (!rows.active() || rows.recNo() < 0)
            throw DataError(QStringLiteral("Pesquise e escolha um produto no Proteus antes de ordenar os lotes."));
        // The product is the browser's current row at the moment of the click. The code is
        // trimmed, as it is when the browser opens the lots.
        const QString code = rows.fieldByName(QStringLiteral("B1_COD")).asString().trimmed();
        ErpSql::OpenLotsOrdered(*m_dm->CdsPesqZudavAux, Sql, field, code);
    });
}

void TFpesqLotes::Button1Click() { hide(); }

void TFpesqLotes::closeEvent(QCloseEvent *event)
{
    hide();
    // An ignored close event leaves the window object alive, so the global pointer stays valid.
    event->ignore();
}
