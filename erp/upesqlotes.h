#pragma once
#include <QWidget>

class Catalogue;
class TDm;
class QLabel;
class QPushButton;
class QTableView;
class QFrame;
class DataSetModel;
class ClientDataSet;

// The ERP lot viewer, shown without modality beside the ERP browser. It shows the
// data module's CdsPesqZudavAux; a click on a column title runs `Sql` again ordered
// by that column, for the product of the browser's current row.
class TFpesqLotes : public QWidget
{
    Q_OBJECT
public:
    explicit TFpesqLotes(Catalogue &catalogue, QWidget *parent = nullptr);

    QString Sql;

    QLabel *PnTitulo;
    QTableView *DBGrid1;
    QFrame *Panel1;
    QLabel *LbTotal;
    QPushButton *Button1;

    // Binds the grid to the data module's lot dataset (again after the data module changed).
    void bindData();
    DataSetModel *model() const { return m_model; }

    void DBGrid1TitleClick(int column);
    void Button1Click();

protected:
    void closeEvent(QCloseEvent *event) override;

private:
    // The run's catalogue and its data module, whose datasets this window binds to.
    Catalogue &m_catalogue;
    TDm *m_dm;
    DataSetModel *m_model = nullptr;
    ClientDataSet *m_bound = nullptr;
};

extern TFpesqLotes *FpesqLotes;
