/*
 * Edits the reference code of one species and saves it directly. The caller sets IdEspecie and
 * fills both text boxes before exec; the description is there only to show which species is being
 * edited. Both buttons close with Accepted, so the result does not tell whether anything was
 * saved.
 */
#include "lookup/ucadespecie.h"
#include "app/messages.h"
#include "app/uiaction.h"
#include "catalog/catalogue.h"
#include "catalog/udm.h"
#include "catalog/species.h"
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

TFCadEspecie::TFCadEspecie(Catalogue &catalogue, QWidget *parent)
    : QDialog(parent), m_catalogue(catalogue), m_dm(&catalogue.dm())
{
    setObjectName(QStringLiteral("FCadEspecie"));
    setWindowTitle(QStringLiteral("Especie"));
    Label1 = new QLabel(QStringLiteral("Descrição"), this);
    EdDescricao = new QLineEdit(this);
    EdDescricao->setObjectName(QStringLiteral("EdDescricao"));
    EdDescricao->setReadOnly(true);
    // Kept out of the tab order, so the keyboard goes to the code, the one text that can change.
    EdDescricao->setFocusPolicy(Qt::NoFocus);
    Label2 = new QLabel(QStringLiteral("Sigla"), this);
    EdRef = new QLineEdit(this);
    EdRef->setObjectName(QStringLiteral("EdRef"));
    // The species list holds 10 characters; a longer code would be refused by the server.
    EdRef->setMaxLength(10);
    Button1 = new QPushButton(QStringLiteral("Salvar"), this);
    Button1->setObjectName(QStringLiteral("Button1"));
    // Enter in the code box saves.
    Button1->setDefault(true);
    Button2 = new QPushButton(QStringLiteral("Cancelar"), this);
    Button2->setObjectName(QStringLiteral("Button2"));
    Button2->setAutoDefault(false);

    auto *grid = new QGridLayout;
    grid->addWidget(Label1, 0, 0);
    grid->addWidget(EdDescricao, 1, 0);
    grid->addWidget(Label2, 0, 1);
    grid->addWidget(EdRef, 1, 1);
    grid->setColumnStretch(0, 4);
    grid->setColumnStretch(1, 1);
    auto *buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(Button1);
    buttons->addWidget(Button2);
    auto *layout = new QVBoxLayout(this);
    layout->addLayout(grid);
    layout->addStretch();
    layout->addLayout(buttons);
    resize(420, 130);
    Label2->setBuddy(EdRef);

    connect(Button1, &QPushButton::clicked, this, &TFCadEspecie::Button1Click);
    connect(Button2, &QPushButton::clicked, this, &TFCadEspecie::Button2Click);
}

void TFCadEspecie::Button1Click()
{
    // The id comes from the caller, not from a dataset's current record; left at its initial 0,
    // the save would be asked for species 0. The code is passed as typed, without trimming.
    const bool saved = UiAction::run([&] { SaveSpeciesReference(m_dm->DspExecIntegracao, IdEspecie, EdRef->text()); });
    // On failure the editor stays open with the text as typed.
    if (!saved)
        return;
    accept();
}

// Esc and the title bar's close box still end with Rejected, and TFPesqEspecie then skips its
// reload.
void TFCadEspecie::Button2Click()
{
    // Both buttons end with OK: the caller reloads its list either way.
    accept();
}
