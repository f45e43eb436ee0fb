#pragma once
#include "catalog/productsave.h"
#include <QDialog>

class QPushButton;
class QTableWidget;

// Shown when another seat changed the product while this one edited it: which fields differ (value when
// opened, value now in the catalogue, the user's value) and what to do: reload the product as it is now
// (keeping the user's other changes), overwrite with the user's values, or go back to the form.
class SaveConflictDialog : public QDialog
{
    Q_OBJECT
public:
    enum Choice { Reload, Overwrite, Cancel };

    SaveConflictDialog(const QList<ProductSave::FieldChange> &changes, QWidget *parent = nullptr);
    Choice choice() const { return m_choice; }

    // Shows it modally and gives the user's choice (Esc or closing the window is Cancel).
    static Choice Ask(const QList<ProductSave::FieldChange> &changes, QWidget *parent);

    QTableWidget *GridCampos;
    QPushButton *BtnRecarregar;
    QPushButton *BtnSobrescrever;
    QPushButton *BtnCancelar;

private:
    Choice m_choice = Cancel;
};
