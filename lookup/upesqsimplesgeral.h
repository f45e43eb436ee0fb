#pragma once
#include "catalog/sqlpieces.h"
#include <QDialog>
#include <QString>
#include <QVariantMap>

class Catalogue;
class TDm;
class ClientDataSet;
class DataSetModel;
class QLabel;
class QLineEdit;
class QPushButton;
class QTableView;
class QToolButton;

// The code tables every window picks from with this dialog.
using SimpleLookup = SqlPieces::SimpleLookup;

// One modal dialog to pick a row of a small code table: the caller names the
// table, the columns, a fixed condition and the dataset; the dialog builds the
// SELECT, searches by a fragment of the shown column and hands back the key
// (Retorno) and the shown text (DescRetorno) of the chosen row.
class TFPesqSimplesGeral : public QDialog
{
    Q_OBJECT
public:
    explicit TFPesqSimplesGeral(Catalogue &catalogue, QWidget *parent = nullptr);

    // Configures the dialog and runs the empty opening query. Throws DataError
    // when that query fails: the caller then does not show the dialog.
    // `vParametros`: values bound to the named parameters of `vSqlInicial` in every statement.
    void SetaParametros(const QString &vCamposPesquisar, const QString &vCampoMostrar, const QString &vCampoPesquisa,
                        const QString &vCampoId, const QString &vTabela, const QString &vDescricaoTab,
                        const QString &vDescricaoCampo, const QString &vSqlInicial, ClientDataSet *CdsOrigem,
                        const QVariantMap &vParametros = {});
    // The same with the arguments every caller of that table passes, on the data module's dataset.
    // Groups, manufacturers and stock locations belong to a company: only the running company's are listed.
    void SetaParametros(SimpleLookup lookup);
    // Whether the table's rows belong to a company.
    static bool CompanyBound(SimpleLookup lookup);

    // Shows a fresh dialog for the table; true with its results when a row was chosen. A failed
    // opening query is shown to the user and counts as nothing chosen.
    static bool Choose(Catalogue &catalogue, QWidget *parent, SimpleLookup lookup, QString *retorno, QString *descRetorno);

    // Runs one query with the extra condition SqlAux. Throws DataError.
    void Pesquisa(const QString &SqlAux);

    // The search condition of a typed text over a column, ignoring case and accents:
    // " AND col COLLATE UNICODE_CI_AI LIKE '%...%'".
    static QString SearchCondition(const QString &campoPesquisa, const QString &typed);

    ClientDataSet *CdsPesquisaLocal = nullptr;
    QString CamposPesquisar;
    QString CampoMostrar;
    QString CampoPesquisa;
    QString CampoId;
    QString Tabela;
    QString DescricaoTab;
    QString DescricaoCampo;
    QString SqlInicial;
    QVariantMap Parametros;
    QString Retorno;
    QString DescRetorno;

    QLabel *LbPesquisa;
    QLabel *Label1;
    QLineEdit *EdPesquisa;
    QToolButton *BtnPesq;
    QTableView *DBGrid1;
    QPushButton *BitBtn1;
    DataSetModel *DataSource1 = nullptr;

public slots:
    void BtnPesqClick();
    void DBGrid1DblClick();
    void BitBtn1Click();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    // The run's catalogue and its data module, whose datasets this window binds to.
    Catalogue &m_catalogue;
    TDm *m_dm;
    void chooseCurrentRow();
    void fitColumn();
    bool handleKey(QObject *watched, QKeyEvent *key);
};

extern TFPesqSimplesGeral *FPesqSimplesGeral;
