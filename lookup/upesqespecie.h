#pragma once
#include <QDialog>

class Catalogue;
class TDm;
class ClientDataSet;
class DataSetModel;
class QLabel;
class QLineEdit;
class QPushButton;
class QTableView;

// Search of the active wood species, with the editor of their reference code.
class TFPesqEspecie : public QDialog
{
    Q_OBJECT
public:
    explicit TFPesqEspecie(Catalogue &catalogue, QWidget *parent = nullptr);
    ~TFPesqEspecie() override;

    QLabel *Label1;
    QLineEdit *EdPesquisa;
    QTableView *DBGrid1;
    QPushButton *Button1;
    ClientDataSet *CdsPesq;

public slots:
    void EdPesquisaChange(const QString &text);
    void DBGrid1DblClick();

protected:
    void showEvent(QShowEvent *event) override;
    void done(int r) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    // The run's catalogue and its data module, whose datasets this window binds to.
    Catalogue &m_catalogue;
    TDm *m_dm;
    void FormShow();
    void showCurrentRow();
    DataSetModel *m_model;
};
