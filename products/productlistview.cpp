/*
 * Colours the cells of a product grid and draws labels that shorten their text to the space they
 * have. For each cell the delegate asks the model whether the row is inactive and whether the
 * column is the ordering one, passes both answers with the selection state to
 * ProductCellColoursFor, and paints from the pair of colours it gets back. An invalid colour in
 * that pair means that the palette decides. The model finds the status column once and keeps its
 * index until the model is reset.
 */
#include "products/productlistview.h"
#include <QApplication>
#include <QPainter>
#include <QStyle>

// Later tests override earlier ones, so their order is the rule. Row 0 in the ordering column ends
// pale blue, not grey, while row 1 there is grey. When row 1 is selected its background stays
// invalid, which tells paint to use the highlight.
ProductCellColours ProductCellColoursFor(int row, bool inactive, bool orderingColumn, bool selected)
{
    ProductCellColours c;
    if (!selected)
        c.background = orderingColumn ? ProductColours::OrderingColumn : ProductColours::Plain;
    if (row % 2 == 0) // record numbers 1, 3, 5...
        c.background = ProductColours::OddRow;
    if (inactive)
        c.text = ProductColours::Inactive;
    return c;
}

ProductListModel::ProductListModel(ClientDataSet *ds, std::function<QString()> orderingField, QObject *parent)
    : DataSetModel(ds, parent), m_orderingField(std::move(orderingField))
{
    // A new result may place STATUS elsewhere or lack it, so a reset sets the index back to -2,
    // meaning not looked up yet.
    connect(this, &QAbstractItemModel::modelReset, this, [this] { m_statusField = -2; });
}

bool ProductListModel::isOrderingColumn(int column) const
{
    return column >= 0 && column < columns().size() && columns()[column].field == m_orderingField();
}

bool ProductListModel::isInactive(int row) const
{
    ClientDataSet *ds = dataSet();
    if (!ds)
        return false;
    if (m_statusField == -2)
        m_statusField = ds->fieldIndex(QStringLiteral("STATUS"));
    const int status = m_statusField;
    // A negative index, which means no STATUS column, makes every row count as active.
    return status >= 0 && row < ds->recordCount() && ds->text(row, status) == QLatin1String("I");
}

QVariant ProductListModel::headerData(int section, Qt::Orientation o, int role) const
{
    if (o == Qt::Horizontal && role == Qt::BackgroundRole && isOrderingColumn(section))
        return QBrush(ProductColours::OrderingColumn);
    if (o == Qt::Horizontal && role == Qt::FontRole && isOrderingColumn(section)) {
        QFont f = QApplication::font();
        f.setBold(true);
        return f;
    }
    return DataSetModel::headerData(section, o, role);
}

ProductListDelegate::ProductListDelegate(ProductListModel *model, QObject *parent)
    : QStyledItemDelegate(parent), m_model(model)
{
}

void ProductListDelegate::paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const
{
    const bool selected = option.state & QStyle::State_Selected;
    const ProductCellColours c = ProductCellColoursFor(index.row(), m_model->isInactive(index.row()),
                                                        m_model->isOrderingColumn(index.column()), selected);
    const QPalette &pal = option.palette;
    painter->save();
    painter->fillRect(option.rect, c.background.isValid() ? c.background : pal.color(QPalette::Highlight));
    // Red for an inactive product wins over the palette. Otherwise the highlighted text colour is
    // used only where the background really is the highlight.
    QColor text = c.text;
    if (!text.isValid())
        text = selected && !c.background.isValid() ? pal.color(QPalette::HighlightedText) : pal.color(QPalette::Text);
    if (selected && c.background.isValid()) {
        // A shaded row keeps its shade when selected; a frame marks the selection.
        painter->fillRect(QRect(option.rect.left(), option.rect.top(), option.rect.width(), 2), pal.color(QPalette::Highlight));
        // QRect::bottom() is the last row inside the rectangle, so starting one above it keeps the
        // two-pixel bar within the cell.
        painter->fillRect(QRect(option.rect.left(), option.rect.bottom() - 1, option.rect.width(), 2),
                          pal.color(QPalette::Highlight));
    }
    const QRect r = option.rect.adjusted(4, 0, -4, 0);
    const QVariant align = index.data(Qt::TextAlignmentRole);
    const int flags = (align.isValid() ? align.value<Qt::Alignment>().toInt() : int(Qt::AlignLeft | Qt::AlignVCenter));
    painter->setPen(text);
    painter->setFont(option.font);
    const QString value = option.fontMetrics.elidedText(index.data(Qt::DisplayRole).toString(), Qt::ElideRight, r.width());
    painter->drawText(r, flags, value);
    painter->restore();
}

ElidingLabel::ElidingLabel(QWidget *parent) : QLabel(parent)
{
    // With Ignored the layout disregards the hint's width, so a long text cannot widen the window.
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
}

void ElidingLabel::setText(const QString &text)
{
    QLabel::setText(text);
    setToolTip(text);
}

void ElidingLabel::clear()
{
    setText(QString());
}

QString ElidingLabel::displayedText() const
{
    // qMax keeps the width from going negative when the label is narrower than its margins.
    return fontMetrics().elidedText(text(), Qt::ElideRight, qMax(0, contentsRect().width() - 2 * margin()));
}

QSize ElidingLabel::sizeHint() const
{
    return QSize(fontMetrics().averageCharWidth() * 10, QLabel::sizeHint().height());
}

QSize ElidingLabel::minimumSizeHint() const
{
    return QSize(0, QLabel::minimumSizeHint().height());
}

void ElidingLabel::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    drawFrame(&painter);
    const QRect area = contentsRect().adjusted(margin(), margin(), -margin(), -margin());
    style()->drawItemText(&painter, area, int(alignment()), palette(), isEnabled(), displayedText(), foregroundRole());
}
