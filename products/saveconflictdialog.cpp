/*
 * Shows the user how a product differs between the moment it was opened, the catalogue now and the
 * form, and returns what to do about it. The constructor turns each field change into a table row
 * and wires three buttons, each of which records its choice before closing the dialog. Ask runs
 * the dialog modally and reads that recorded choice, not the result of exec(). The dialog itself
 * neither loads nor writes any product data.
 */
#include "products/saveconflictdialog.h"
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>

SaveConflictDialog::SaveConflictDialog(const QList<ProductSave::FieldChange> &changes, QWidget *parent)
    : QDialog(parent)
{
    setObjectName(QStringLiteral("SaveConflictDialog"));
    setWindowTitle(QStringLiteral("Atenção"));
    auto *text = new QLabel(ProductSave::ConflictMessage
                                + QStringLiteral("\n\nCampos alterados por outro usuário ou por você:"),
                            this);
    text->setObjectName(QStringLiteral("LbMensagem"));
    text->setWordWrap(true);

    // One row per changed field and four columns; the order of the titles must match the order of
    // the cells built below.
    GridCampos = new QTableWidget(int(changes.size()), 4, this);
    GridCampos->setObjectName(QStringLiteral("GridCampos"));
    GridCampos->setHorizontalHeaderLabels({QStringLiteral("Campo"), QStringLiteral("Ao abrir"),
                                           QStringLiteral("Agora no cadastro"), QStringLiteral("Seu valor")});
    GridCampos->verticalHeader()->hide();
    GridCampos->setEditTriggers(QAbstractItemView::NoEditTriggers);
    GridCampos->setSelectionBehavior(QAbstractItemView::SelectRows);
    for (int r = 0; r < changes.size(); ++r) {
        const ProductSave::FieldChange &c = changes[r];
        // A value that has a ready text, passed as named, is shown by it. Otherwise DisplayValue
        // formats the raw value according to the field.
        auto text = [&](const QString &named, const QVariant &v) {
            return named.isEmpty() ? ProductSave::DisplayValue(c.field, v) : named;
        };
        const QStringList cells{c.caption, text(c.openedText, c.opened), text(c.nowText, c.now),
                                text(c.yoursText, c.yours)};
        for (int col = 0; col < cells.size(); ++col) {
            // setItem hands the item to the table, which deletes it.
            auto *item = new QTableWidgetItem(cells[col]);
            // What the other seat changed stands out; so does what the user changed.
            if ((col == 2 && c.theirs()) || (col == 3 && c.mine())) {
                // Starts from the item's own font so that only the weight changes. A field changed
                // on both sides gets bold in columns 2 and 3.
                QFont f = item->font();
                f.setBold(true);
                item->setFont(f);
            }
            GridCampos->setItem(r, col, item);
        }
    }
    GridCampos->resizeColumnsToContents();
    GridCampos->horizontalHeader()->setStretchLastSection(true);

    auto *hint = new QLabel(QStringLiteral("Recarregar: traz o produto como está agora e mantém as suas outras "
                                           "alterações. Sobrescrever: grava os seus valores sobre os do outro "
                                           "usuário. Cancelar: volta ao cadastro sem gravar."),
                            this);
    hint->setWordWrap(true);

    BtnRecarregar = new QPushButton(QStringLiteral("Recarregar"), this);
    BtnRecarregar->setObjectName(QStringLiteral("BtnRecarregar"));
    BtnSobrescrever = new QPushButton(QStringLiteral("Sobrescrever"), this);
    BtnSobrescrever->setObjectName(QStringLiteral("BtnSobrescrever"));
    BtnCancelar = new QPushButton(QStringLiteral("Cancelar"), this);
    BtnCancelar->setObjectName(QStringLiteral("BtnCancelar"));
    // Enter must not overwrite someone's work by accident: the safe choice is the default.
    BtnRecarregar->setDefault(true);
    // The choice is set before accept() because Reload and Overwrite both end as accepted, so the
    // dialog result could not tell them apart.
    connect(BtnRecarregar, &QPushButton::clicked, this, [this] { m_choice = Reload; accept(); });
    connect(BtnSobrescrever, &QPushButton::clicked, this, [this] { m_choice = Overwrite; accept(); });
    connect(BtnCancelar, &QPushButton::clicked, this, [this] { m_choice = Cancel; reject(); });

    auto *buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(BtnRecarregar);
    buttons->addWidget(BtnSobrescrever);
    buttons->addWidget(BtnCancelar);
    auto *layout = new QVBoxLayout(this);
    layout->addWidget(text);
    // The stretch of 1 gives the table the spare height when the dialog grows.
    layout->addWidget(GridCampos, 1);
    layout->addWidget(hint);
    layout->addLayout(buttons);
    resize(640, 360);
}

// The dialog lives on the stack until the choice is copied out. Closed without a button, it still
// holds the initial Cancel.
SaveConflictDialog::Choice SaveConflictDialog::Ask(const QList<ProductSave::FieldChange> &changes, QWidget *parent)
{
    SaveConflictDialog dialog(changes, parent);
    dialog.exec();
    return dialog.choice();
}
