/*
 * Presents the rows and fields of a ClientDataSet as a Qt table. The dataset's signals drive it:
 * opening, closing, inserting and removing reset the whole model through rebuild(), while a
 * changed row and appended rows are announced as just that. rebuild() works out the columns in use
 * and the dataset field behind each, and the display, alignment and header methods look fields up
 * through that mapping.
 */
#include "data/datasetmodel.h"
#include "app/ufuncoescomuns.h"

DataSetModel::DataSetModel(ClientDataSet *ds, QObject *parent) : QAbstractTableModel(parent), m_ds(ds)
{
    connect(ds, &ClientDataSet::opened, this, [this] { rebuild(); });
    connect(ds, &ClientDataSet::closed, this, [this] { rebuild(); });
    connect(ds, &ClientDataSet::rowChanged, this, [this](int row) {
        emit dataChanged(index(row, 0), index(row, columnCount() - 1));
    });
    connect(ds, &ClientDataSet::rowInserted, this, [this](int) { rebuild(); });
    // Rows of a background fetch: added, not a reset, so the view keeps its place and selection.
    connect(ds, &ClientDataSet::rowsAboutToBeAppended, this,
            [this](int first, int last) { beginInsertRows(QModelIndex(), first, last); });
    // Closes the beginInsertRows() above, so the dataset has to emit the two signals in pairs, one
    // before and one after the rows are added.
    connect(ds, &ClientDataSet::rowsAppended, this, [this](int, int) { endInsertRows(); });
    connect(ds, &ClientDataSet::rowRemoved, this, [this](int) { rebuild(); });
    rebuild();
}

void DataSetModel::setColumns(const QList<Column> &columns)
{
    m_columns = columns;
    rebuild();
}

void DataSetModel::rebuild()
{
    beginResetModel();
    m_effective.clear();
    m_fieldIndex.clear();
    if (m_ds) {
        if (m_columns.isEmpty()) {
            for (const FieldDef &f : m_ds->fields()) {
                Column c;
                c.field = f.name;
                m_effective << c;
            }
        } else {
            m_effective = m_columns;
        }
        // Runs parallel to m_effective: with dataset fields ID and NAME, columns NAME and X give 1
        // and -1. The -1 column stays visible but shows no text.
        for (const Column &c : m_effective)
            m_fieldIndex << m_ds->fieldIndex(c.field);
    }
    endResetModel();
}

int DataSetModel::fieldOfColumn(int column) const
{
    return column >= 0 && column < m_fieldIndex.size() ? m_fieldIndex[column] : -1;
}

int DataSetModel::rowCount(const QModelIndex &parent) const
{
    // A table cell has no children, so a valid parent gives 0. m_ds turns null when the dataset is
    // destroyed, which also leaves no rows.
    return parent.isValid() || !m_ds ? 0 : m_ds->recordCount();
}

int DataSetModel::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(m_effective.size());
}

QString DataSetModel::displayText(int row, int column) const
{
    const int f = fieldOfColumn(column);
    if (f < 0 || !m_ds || row >= m_ds->recordCount())
        return QString();
    if (m_ds->isNull(row, f))
        return QString();
    const FieldDef &def = m_ds->fields()[f];
    const Column &col = m_effective[column];
    // The first rule that fits wins: the column's own number format, then the field's currency
    // flag, then the short local date, then the plain text.
    if (!col.numberFormat.isEmpty() && (isRealType(def.type) || isIntegerType(def.type)))
        return FormatFloat(col.numberFormat, m_ds->real(row, f), m_locale);
    if (def.currency)
        return m_locale.toCurrencyString(m_ds->real(row, f));
    if (def.type == FieldType::Date)
        return m_locale.toString(m_ds->value(row, f).toDate(), QLocale::ShortFormat);
    return m_ds->text(row, f);
}

QVariant DataSetModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid())
        return QVariant();
    if (role == Qt::DisplayRole)
        return displayText(index.row(), index.column());
    if (role == Qt::TextAlignmentRole) {
        const Column &col = m_effective[index.column()];
        if (col.alignment)
            return QVariant::fromValue(col.alignment);
        const int f = fieldOfColumn(index.column());
        if (f >= 0 && (isRealType(m_ds->fields()[f].type) || isIntegerType(m_ds->fields()[f].type)))
            return QVariant::fromValue(Qt::AlignRight | Qt::AlignVCenter);
        return QVariant::fromValue(Qt::AlignLeft | Qt::AlignVCenter);
    }
    return QVariant();
}

QVariant DataSetModel::headerData(int section, Qt::Orientation o, int role) const
{
    if (o != Qt::Horizontal || role != Qt::DisplayRole || section >= m_effective.size())
        return QAbstractTableModel::headerData(section, o, role);
    const Column &col = m_effective[section];
    if (!col.title.isEmpty())
        return col.title;
    // Without a title the field's label is used, and a column whose field is absent shows the name
    // it was asked for.
    const int f = fieldOfColumn(section);
    return f >= 0 ? m_ds->fields()[f].label() : col.field;
}
