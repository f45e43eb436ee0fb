/*
 * Gives a table view the behaviour of a pick list and lets its current row drive the dataset's
 * current record.
 */
#include "lookup/pickgrid.h"
#include "catalog/clientdataset.h"
#include "data/datasetmodel.h"
#include <QHeaderView>
#include <QTableView>

void SetUpPickGrid(QTableView *grid, DataSetModel *model, ClientDataSet *rows)
{
    grid->setModel(model);
    grid->setEditTriggers(QAbstractItemView::NoEditTriggers);
    grid->setSelectionBehavior(QAbstractItemView::SelectRows);
    grid->setSelectionMode(QAbstractItemView::SingleSelection);
    grid->verticalHeader()->hide();
    grid->verticalHeader()->setDefaultSectionSize(22);
    grid->horizontalHeader()->setStretchLastSection(true);
    // Must follow setModel, which gives the view a new selection model; a model set later would
    // not be connected.
    QObject::connect(grid->selectionModel(), &QItemSelectionModel::currentRowChanged, grid,
                     [rows](const QModelIndex &current) {
                         // The row test ends the round trip when the grid was itself moved to
                         // recNo.
                         if (current.isValid() && rows->active() && current.row() != rows->recNo())
                             rows->setRecNo(current.row());
                     });
}
