#pragma once
#include <QStyledItemDelegate>
#include <functional>

// Draws the ERP grids: real numbers with the user's separators ("###,##0.###"), and
// the text of the rows a test picks in red.
class ErpGridDelegate : public QStyledItemDelegate
{
public:
    using RowTest = std::function<bool(int row)>;
    explicit ErpGridDelegate(QObject *parent, RowTest red = {}) : QStyledItemDelegate(parent), m_red(std::move(red)) {}

protected:
    void initStyleOption(QStyleOptionViewItem *option, const QModelIndex &index) const override;

private:
    RowTest m_red;
};
