#pragma once
#include "catalog/localprovider.h"
#include <QDialog>
#include <memory>

class Catalogue;
class TDm;
class ClientDataSet;
class DataSetModel;
class QLabel;
class SuggestionLabel;
class QLineEdit;
class QPushButton;
class QTableView;
class QToolButton;

// Finds one active product of the company and hands back its code, description and sale price.
class TFLocProdutos : public QDialog
{
    Q_OBJECT
public:
    explicit TFLocProdutos(Catalogue &catalogue, QWidget *parent = nullptr);
    ~TFLocProdutos() override;

    // Fragment appended to every search (" AND ..."), built by the caller from its own constants.
    QString Condicao;
    int CodProduto = 0;
    QString DescProduto;
    double PrecoVenda = 0; // rounded to four decimals

    QLabel *Label1;
    QLineEdit *EdPesquisa;
    // "Você quis dizer: ...?" when a search lists nothing; a click or Alt+1..3 searches it.
    SuggestionLabel *LbSugestao;
    QToolButton *SpeedButton1;
    QTableView *DBGrid1;
    QPushButton *SpeedButton2;
    ClientDataSet *CdsPesq;

    void Pesquisa();

public slots:
    void SpeedButton1Click();
    void SpeedButton2Click();
    void DBGrid1DblClick();

protected:
    void showEvent(QShowEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    // The run's catalogue and its data module, whose datasets this window binds to.
    Catalogue &m_catalogue;
    TDm *m_dm;
    void FormCreate();
    // Searches the suggestion picked in place of the typed text.
    void UsaSugestao(const QString &text);
    std::unique_ptr<LocalProvider> DspPesq;
    DataSetModel *m_model;
};
