/*
 * Lists the species, jumps to a description as the user types and opens the code editor on the
 * chosen row. Grid and dataset are kept on the same row from both sides: SetUpPickGrid carries the
 * grid's row to CdsPesq, and showCurrentRow carries the dataset's record back to the grid. The
 * list is fetched again when the window is shown and after an edit that ends with Accepted, which
 * also refreshes the data module's species lookup.
 */
#include "lookup/upesqespecie.h"
#include "app/messages.h"
#include "app/uiaction.h"
#include "data/datasetmodel.h"
#include "catalog/catalogue.h"
#include "catalog/udm.h"
#include "lookup/pickgrid.h"
#include "catalog/species.h"
#include "lookup/ucadespecie.h"
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTableView>
#include <QVBoxLayout>



TFPesqEspecie::TFPesqEspecie(Catalogue &catalogue, QWidget *parent)
    : QDialog(parent), m_catalogue(catalogue), m_dm(&catalogue.dm())
{
    setObjectName(QStringLiteral("FPesqEspecie"));
    setWindowTitle(QStringLiteral("Especies"));

    CdsPesq = new ClientDataSet(QStringLiteral("CdsPesq"), this);
    CdsPesq->setProvider(&m_dm->DSpPesquisaIntegracao);
    CdsPesq->setCommandText(SpeciesListSql);
    // REFERENCIA is 10 wide, the same limit the editor sets on its code box.
    CdsPesq->setFieldDefs({Field(QStringLiteral("CODESPECIE"), FieldType::Integer), Field(QStringLiteral("DESCRICAO"), FieldType::String, 50),
                           Field(QStringLiteral("STATUS"), FieldType::FixedString, 1), Field(QStringLiteral("NOMECIENTIFICO"), FieldType::String, 150),
                           Field(QStringLiteral("FAMILIA"), FieldType::String, 150), Field(QStringLiteral("REFERENCIA"), FieldType::String, 10)});

    Label1 = new QLabel(QStringLiteral("Pesquisa"), this);
    EdPesquisa = new QLineEdit(this);
    EdPesquisa->setObjectName(QStringLiteral("EdPesquisa"));
    Label1->setBuddy(EdPesquisa);

    DBGrid1 = new QTableView(this);
    DBGrid1->setObjectName(QStringLiteral("DBGrid1"));
    m_model = new DataSetModel(CdsPesq, this);
    m_model->setColumns({{QStringLiteral("DESCRICAO"), QStringLiteral("Descrição")},
                         {QStringLiteral("REFERENCIA"), QStringLiteral("Sigla")}});
    SetUpPickGrid(DBGrid1, m_model, CdsPesq);
    DBGrid1->installEventFilter(this);

    Button1 = new QPushButton(QStringLiteral("Fechar"), this);
    Button1->setObjectName(QStringLiteral("Button1"));
    // Without this, Enter in the search box would press the button and close the window.
    Button1->setAutoDefault(false);

    auto *top = new QHBoxLayout;
    top->addWidget(Label1);
    top->addWidget(EdPesquisa, 1);
    auto *bottom = new QHBoxLayout;
    bottom->addStretch();
    bottom->addWidget(Button1);
    auto *layout = new QVBoxLayout(this);
    layout->addLayout(top);
    layout->addWidget(DBGrid1, 1);
    layout->addLayout(bottom);
    resize(560, 460);

    connect(EdPesquisa, &QLineEdit::textChanged, this, &TFPesqEspecie::EdPesquisaChange);
    connect(DBGrid1, &QTableView::doubleClicked, this, [this] { DBGrid1DblClick(); });
    connect(Button1, &QPushButton::clicked, this, &QDialog::accept);
}

TFPesqEspecie::~TFPesqEspecie() = default;

void TFPesqEspecie::showEvent(QShowEvent *event)
{
    QDialog::showEvent(event);
    // A spontaneous show, such as restoring a minimized window, must not fetch the list again and
    // wipe the search.
    if (!event->spontaneous())
        FormShow();
}

void TFPesqEspecie::FormShow()
{
    // If the fetch fails, the rest still runs: the window opens with an empty search box, and
    // showCurrentRow does nothing on the closed dataset.
    UiAction::run([&] {
        CdsPesq->close();
        CdsPesq->open();
    });
    // With signals on, clearing old text would call EdPesquisaChange and start a search for an
    // empty text.
    EdPesquisa->blockSignals(true);
    EdPesquisa->clear();
    EdPesquisa->blockSignals(false);
    EdPesquisa->setFocus();
    DBGrid1->setColumnWidth(0, 430);
    showCurrentRow();
}

void TFPesqEspecie::showCurrentRow()
{
    // A negative recNo means there is no record to show. Setting the index calls the pick grid's
    // handler, which finds the row already equal to recNo and stops.
    if (CdsPesq->active() && CdsPesq->recNo() >= 0)
        DBGrid1->setCurrentIndex(m_model->index(CdsPesq->recNo(), 0));
}

void TFPesqEspecie::EdPesquisaChange(const QString &text)
{
    if (!CdsPesq->active())
        return;
    // Moves to the first description that begins with the text; the row stays when none does.
    if (CdsPesq->locate(QStringLiteral("DESCRICAO"), text, true, true))
        showCurrentRow();
}

void TFPesqEspecie::DBGrid1DblClick()
{
    // Also reached by Enter on the grid, when the list may be empty or its fetch may have failed.
    if (!CdsPesq->active() || CdsPesq->isEmpty())
        return;
    TFCadEspecie editor(m_catalogue, this);
    // The id is held by the editor because the reload below closes the dataset and loses its
    // position.
    editor.IdEspecie = CdsPesq->fieldByName(QStringLiteral("CODESPECIE")).asInteger();
    editor.EdDescricao->setText(CdsPesq->fieldByName(QStringLiteral("DESCRICAO")).asString());
    editor.EdRef->setText(CdsPesq->fieldByName(QStringLiteral("REFERENCIA")).asString());
    // Salvar and Cancelar both pass this test; only Esc or the close box leaves the list as it
    // was.
    if (editor.exec() != QDialog::Accepted)
        return;
    // The order matters: reopen, find the edited species by its id, then select its row. An error
    // while reopening skips the remaining steps, so the lookup is then not refreshed.
    UiAction::run([&] {
        CdsPesq->close();
        CdsPesq->open();
        CdsPesq->locate(QStringLiteral("CODESPECIE"), editor.IdEspecie);
        showCurrentRow();
        m_dm->CdsLkEspecies->close();
        m_dm->CdsLkEspecies->open();
    });
}

bool TFPesqEspecie::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == DBGrid1 && event->type() == QEvent::KeyPress) {
        const auto *key = static_cast<QKeyEvent *>(event);
        if (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) {
            DBGrid1DblClick();
            // Consumed here, so that the grid and the dialog do not act on the same Enter.
            return true;
        }
    }
    return QDialog::eventFilter(watched, event);
}

void TFPesqEspecie::done(int r)
{
    // Accept and reject both come through here, so the list is closed either way and its fields
    // cannot be read after exec returns.
    CdsPesq->close();
    QDialog::done(r);
}
