/*
 * Adjusts a grid cell just before Qt paints it: non-null real values from a DataSetModel are
 * formatted as numbers, and rows picked by the test get red text.
 */
#include "erp/erpgriddelegate.h"
#include "app/ufuncoescomuns.h"
#include "data/datasetmodel.h"

void ErpGridDelegate::initStyleOption(QStyleOptionViewItem *option, const QModelIndex &index) const
{
    QStyledItemDelegate::initStyleOption(option, index);
    if (const auto *model = qobject_cast<const DataSetModel *>(index.model())) {
        const int f = model->fieldOfColumn(index.column());
        const ClientDataSet *ds = model->dataSet();
        // Nulls and other field types keep the text the base class has set.
        if (ds && f >= 0 && index.row() < ds->recordCount() && isRealType(ds->fields()[f].type) && !ds->isNull(index.row(), f))
            option->text = FormatFloat(QStringLiteral("###,##0.###"), ds->real(index.row(), f), QLocale());
    }
    if (m_red && m_red(index.row())) {
        option->palette.setColor(QPalette::Text, QColor(255, 0, 0));
        // Selected rows draw with HighlightedText, so without this role the red would vanish on
        // selection.
        option->palette.setColor(QPalette::HighlightedText, QColor(255, 0, 0));
    }
}
