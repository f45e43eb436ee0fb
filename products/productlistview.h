#pragma once
#include "data/datasetmodel.h"
#include <QColor>
#include <QLabel>
#include <QStyledItemDelegate>
#include <functional>

// Colours of one cell of the product list.
struct ProductCellColours
{
    QColor background; // invalid: the selection highlight
    QColor text;       // invalid: the cell's normal text colour
};

// The painting rule of the list: the ordering column grey, odd records (1-based)
// pale blue even when selected, inactive products in red. `row` is 0-based.
ProductCellColours ProductCellColoursFor(int row, bool inactive, bool orderingColumn, bool selected);

namespace ProductColours {
inline const QColor OrderingColumn{0xEE, 0xEE, 0xEE};
inline const QColor Plain{0xFF, 0xFF, 0xFF};
inline const QColor OddRow{0xE7, 0xF3, 0xFA};
inline const QColor Inactive{0xFF, 0x00, 0x00};
}

// The product list's model: the dataset's rows, with the ordering column's title shaded.
class ProductListModel : public DataSetModel
{
    Q_OBJECT
public:
    ProductListModel(ClientDataSet *ds, std::function<QString()> orderingField, QObject *parent = nullptr);
    QVariant headerData(int section, Qt::Orientation o, int role = Qt::DisplayRole) const override;
    bool isOrderingColumn(int column) const;
    bool isInactive(int row) const;

private:
    std::function<QString()> m_orderingField;
    mutable int m_statusField = -2; // STATUS's index, resolved once per result
};

// Paints the list's cells by ProductCellColoursFor.
class ProductListDelegate : public QStyledItemDelegate
{
    Q_OBJECT
public:
    explicit ProductListDelegate(ProductListModel *model, QObject *parent = nullptr);
    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override;

private:
    ProductListModel *m_model;
};

// A one-line text panel that never asks for more width than it has: a long text is elided
// at its end and shown whole as the tooltip, so it cannot push a borderless window wider
// than the screen.
class ElidingLabel : public QLabel
{
    Q_OBJECT
public:
    explicit ElidingLabel(QWidget *parent = nullptr);
    void setText(const QString &text);
    void clear();
    // The text as painted: whole when it fits, else cut with an ellipsis.
    QString displayedText() const;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;
};
