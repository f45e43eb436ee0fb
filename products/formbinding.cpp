/*
 * Carries out the data part of a form table: bindField() passes a control to the FieldBinding
 * method for its kind, and showRows() gives a grid a DataSetModel with the table's columns. A row
 * that does not fit its widget ends the program through qFatal().
 */
#include "products/formbinding.h"
#include "data/datasetmodel.h"
#include "products/fieldbinding.h"
#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QTableView>

void FormBinding::bindField(QWidget *control, const FormTable::Control &row)
{
    using FormTable::Kind;
    if (!m_fields)
        qFatal("form table: \"%s\" names a field and the window binds none", qPrintable(row.name));
    auto *edit = qobject_cast<QLineEdit *>(control);
    auto *combo = qobject_cast<QComboBox *>(control);
    auto *check = qobject_cast<QCheckBox *>(control);
    // A cast above gives null for another widget class, so kind and widget must agree here, and a
    // lookup also needs its list; any other combination reaches the final qFatal().
    if ((row.kind == Kind::Edit || row.kind == Kind::Number) && edit)
        m_fields->bindEdit(edit, row.field, row.options & FormTable::UpperCase);
    else if (row.kind == Kind::Check && check)
        m_fields->bindCheck(check, row.field, row.checkedValue, row.uncheckedValue);
    else if (row.kind == Kind::PickList && combo)
        m_fields->bindPickList(combo, row.field, row.pickItems);
    else if (row.kind == Kind::Lookup && combo && row.lookupList)
        m_fields->bindLookup(combo, row.field, row.lookupList, row.lookupKey, row.lookupShown);
    else
        qFatal("form table: \"%s\" cannot be bound as its kind says", qPrintable(row.name));
}

void FormBinding::showRows(QTableView *grid, const FormTable::Control &row)
{
    auto *model = new DataSetModel(row.gridRows, grid);
    QList<DataSetModel::Column> columns;
    for (const FormTable::Column &c : row.gridColumns)
        columns.append({c.field, c.title, c.format, c.width});
    model->setColumns(columns);
    grid->setModel(model);
}
