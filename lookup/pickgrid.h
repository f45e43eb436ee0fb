#pragma once

class ClientDataSet;
class DataSetModel;
class QTableView;

// Sets up a read-only grid that shows `model` one whole row at a time; the row the user
// moves to becomes the current record of `rows`, the dataset under the model.
void SetUpPickGrid(QTableView *grid, DataSetModel *model, ClientDataSet *rows);
