#pragma once
#include "catalog/clientdataset.h"
#include <QAbstractTableModel>
#include <QLocale>
#include <QPointer>

// Shows a dataset in a QTableView. Columns are chosen by field name (all when
// none are given); headers are titles or display labels. Values are read from
// the compact rows on demand, so a 100k-row list costs nothing extra here.
class DataSetModel : public QAbstractTableModel
{
    Q_OBJECT
public:
    struct Column
    {
        QString field;
        QString title;           // empty: the field's display label
        QString numberFormat;    // e.g. "###,##0.###" for reals; empty: plain text
        int width = 0;           // pixels; 0: the view decides
        Qt::Alignment alignment = {};
    };

    explicit DataSetModel(ClientDataSet *ds, QObject *parent = nullptr);
    void setColumns(const QList<Column> &columns);
    const QList<Column> &columns() const { return m_columns; }
    ClientDataSet *dataSet() const { return m_ds; }
    int fieldOfColumn(int column) const; // dataset field index, -1 when absent
    void setLocale(const QLocale &locale) { m_locale = locale; }

    int rowCount(const QModelIndex &parent = {}) const override;
    int columnCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation o, int role = Qt::DisplayRole) const override;

    QString displayText(int row, int column) const;

private:
    void rebuild();
    QPointer<ClientDataSet> m_ds;
    QList<Column> m_columns;
    QList<Column> m_effective;
    QVector<int> m_fieldIndex;
    QLocale m_locale;
};
