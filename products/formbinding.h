#pragma once
#include "app/formtable.h"

class FieldBinding;

// The data side of a window's table: fields through a FieldBinding, grids through a DataSetModel.
class FormBinding : public FormTable::Binder
{
public:
    // `fields` may be null for a window that binds only grids.
    explicit FormBinding(FieldBinding *fields) : m_fields(fields) {}
    void bindField(QWidget *control, const FormTable::Control &row) override;
    void showRows(QTableView *grid, const FormTable::Control &row) override;

private:
    FieldBinding *m_fields;
};
