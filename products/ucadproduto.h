#pragma once
#include <QDialog>
#include <QString>
#include <memory>

class Catalogue;
class TDm;
class ClientDataSet;
class DataSetModel;
class FieldBinding;
class Provider;
class QAction;
class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QMenu;
class QPushButton;
class QTabWidget;
class QTableView;
class QToolButton;
namespace FormTable { struct Control; }

// The window in which one product of the catalogue is created (code 0) or edited.
class TFCadProduto : public QDialog
{
    Q_OBJECT
public:
    explicit TFCadProduto(Catalogue &catalogue, QWidget *parent = nullptr);
    ~TFCadProduto() override;

    // Code of the product being edited; 0 for a new one, replaced by its code once saved.
    int _CodProduto = 0;

    // Calculation types of the raw-material consumption.
    ClientDataSet *CdsTipoCalc;

    QLabel *LbTitulo;
    QLineEdit *DBEdit19;
    QLineEdit *EdDescricao;
    QComboBox *DBComboBox1;
    QCheckBox *DBCheckBox1;
    QCheckBox *DBCheckBox2;
    QComboBox *DBLookupComboBox1;
    QComboBox *DBLookupComboBox2;
    QComboBox *DBLookupComboBox4;
    QLineEdit *DBEdit5;
    QLineEdit *DBEdit3;
    QLineEdit *DBEdit10;
    QLineEdit *DBEdit14;
    QLineEdit *DBEdit15;
    QLineEdit *DBEdit4;
    QComboBox *DBLookupComboBox3;
    QLineEdit *DBEdit17;
    QComboBox *DBLookupComboBox6;
    QToolButton *SpeedButton3;
    QLineEdit *DBEdit12;
    QLineEdit *DBEdit13;
    QLineEdit *DBEdit16;
    QLineEdit *DBEdit11;
    QLineEdit *DBEdit18;
    QLineEdit *DBEdit2;
    QToolButton *BitBtn1;
    QLineEdit *DBEdit1;
    QLineEdit *DBEdit6;
    QLineEdit *DBEdit7;
    QLineEdit *DBEdit8;
    QLineEdit *DBEdit9;
    QToolButton *SpeedButton5;
    QLineEdit *EdDescMatPrima;
    QToolButton *SpeedButton4;
    QLineEdit *EdValorMatPrima;
    QComboBox *DBLookupComboBox7;
    QLineEdit *DBEdit21;
    QComboBox *DBLookupComboBox5;
    QLineEdit *DBEdit20;
    QCheckBox *DBCheckBox3;
    QPushButton *BtnSalvar;
    QPushButton *BtnCancelar;

    QTabWidget *PageControl1;
    QWidget *TabFiscal;
    QTableView *DBGrid2;
    QLabel *LbTotalEstoque;
    QTableView *DBGrid1;
    QLabel *LbSaldo;
    QTableView *DBGrid3;
    QTableView *DBGrid4;
    QMenu *PopupForn;
    QAction *Adicionar1;
    QTableView *DBGrid5;
    QPushButton *BtnAdicionarForn;
    // Why a server-fed page shows nothing (the integration server could not be read).
    QLabel *LbAvisoEstoque;
    QLabel *LbAvisoLotes;
    QLabel *LbAvisoComposicao;

    // The window's controls, one row each, in the order Tab visits them.
    QList<FormTable::Control> windowTable();

    // Raw-material value shown in EdValorMatPrima.
    double ValorMatPrima() const { return m_valorMatPrima; }
    void ValorPorMatPrima();

public slots:
    void BtnSalvarClick();
    void BtnCancelarClick();
    void DBGrid1TitleClick(int column);
    void DBEdit21Exit();
    void DBEdit21KeyPress();
    void BitBtn1Click();
    void SpeedButton3Click();
    void SpeedButton4Click();
    void SpeedButton5Click();
    void Adicionar1Click();

protected:
    void showEvent(QShowEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    // The run's catalogue and its data module, whose datasets this window binds to.
    Catalogue &m_catalogue;
    TDm *m_dm;
    void buildWindow();
    void FormCreate();
    void FormShow();
    void setMatPrima(const QString &descricao, double valor);
    // The pages fed by the integration server; each says in place when it cannot be read.
    void LoadServerPages(bool produtoLido);

    std::unique_ptr<Provider> m_tipoCalcProvider;
    FieldBinding *m_binding;
    double m_valorMatPrima = 0;
    bool m_enterInConsumo = false;
    bool m_consumoPendente = false; // consumption typed since the price was last worked out
    QString m_especiesErro;         // why the species list could not be read; empty when it was
};
