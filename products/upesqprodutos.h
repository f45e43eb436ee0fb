#pragma once
#include "app/suggestionlabel.h"
#include "lookup/upesqsimplesgeral.h"
#include "catalog/productcommands.h"
#include "products/productlistview.h"
#include <QWidget>
#include <functional>

class Catalogue;
class TDm;
class DesktopNotifier;
class ProductWords;
class ProductListModel;
class QAction;
class QCheckBox;
class QFrame;
class QLabel;
class QLineEdit;
class QMenu;
class QPushButton;
class QRadioButton;
class QTableView;
class QToolButton;
class WindowFrame;
namespace FormTable { struct Control; }

// The main window: the company's product list, searched by text, status and four
// filters, ordered by a clicked column, with the single-product and bulk commands.
class TForm1 : public QWidget
{
    Q_OBJECT
public:
    explicit TForm1(Catalogue &catalogue, QWidget *parent = nullptr);

    // Runs the search with the extra condition PesqAux.
    void Pesquisa(const QString &PesqAux);
    // Codes of every listed product, "," separated; the list stays on the user's row.
    QString CodProdutosLista();
    // A desktop notification named "NotProdutos", titled "Talvero Informa".
    void MostraNotificacao(const QString &Texto);

    // Search and filter state.
    QString Ordem;
    QString Coluna;
    QString fCodFabricante;
    QString fCodGrupo;
    QString fCodLocal;
    QString fEspecie;
    QString fPesqEdit;
    // The condition of the last search run, for the count panel after a bulk change.
    QString LastPesqAux;

    // Ends the program; the updater entry calls it after starting the updater.
    std::function<void()> quitProgram;

    // Top panel.
    QFrame *PnTopo;
    QLabel *LbTitulo;
    QToolButton *BtnMenu;
    QToolButton *SpeedButton2;
    QToolButton *BtnMaximizar;
    // Moves, maximises and remembers the borderless window.
    WindowFrame *Moldura = nullptr;
    // Search line and status.
    QCheckBox *CbFiltroDesc;
    QLabel *LbF3;
    QLineEdit *EdPesquisa;
    QPushButton *BtnPes;
    QRadioButton *RbAtivos;
    QRadioButton *RbInativos;
    // "Você quis dizer: ...?" under the search box when a text search lists nothing; a click or
    // Alt+1..3 searches the suggested text.
    SuggestionLabel *LbSugestao;
    // Filters.
    QLabel *LbFiltros;
    QLabel *LbPesquisas;
    QCheckBox *CbFiltroFabricante;
    QLineEdit *EdDescFabricante;
    QToolButton *SpeedButton6;
    QCheckBox *CbFiltroGrupo;
    QLineEdit *EdDescgrupo;
    QToolButton *SpeedButton7;
    QCheckBox *CbFiltroLocal;
    QLineEdit *EdDescLocalEstoque;
    QToolButton *SpeedButton8;
    QCheckBox *CbFiltroEspecie;
    QLineEdit *EdDescEspecie;
    QToolButton *SpeedButton9;
    // List.
    QTableView *Grid;
    ProductListModel *DsPesqProd = nullptr;
    ElidingLabel *PnQtd;
    QToolButton *SpeedButton5;
    // Commands.
    QPushButton *BtnCad;
    QPushButton *BtnAlterar;
    QPushButton *BtnMudaStatus;
    QPushButton *Btnsair;
    QMenu *PopupProd;
    QAction *MnTrocaGrupo;
    QAction *MnTrocaFabricante;
    QAction *MnTrocaLocal;
    QAction *MnTrocarEspecie;
    // Command menu.
    QMenu *PopupMenu1;
    QMenu *ImportarProdutos1;
    QAction *Proteus1;
    QAction *Atualizar1;
    QAction *AtualizarPorexcel1;
    QAction *Paremetros1;
    DesktopNotifier *NotificationCenter1;

    // The catalogue words the suggestions come from (read in the background after the window shows).
    ProductWords *Palavras() const { return m_words; }
    // The texts offered in LbSugestao now, best first.
    QStringList Sugestoes() const { return LbSugestao->offered(); }
    // Searches the n-th suggestion (0-based) in place of the typed text; false when there is none.
    void UsaSugestao(const QString &text);

    // The window's controls, one row each, in the order Tab visits them.
    QList<FormTable::Control> windowTable();

    // Where the command menu opens: just below the menu button's right edge.
    QPoint MenuPosition() const;

signals:
    // The window closed: the program ends.
    void closed();

public slots:
    void BtnPesClick();
    void CbFiltroDescClick();
    void CbFiltroFabricanteClick();
    void CbFiltroGrupoClick();
    void CbFiltroLocalClick();
    void CbFiltroEspecieClick();
    void SpeedButton6Click();
    void SpeedButton7Click();
    void SpeedButton8Click();
    void SpeedButton9Click();
    void GridTitleClick(int column);
    void BtnCadClick();
    void BtnAlterarClick();
    void GridDblClick();
    void BtnMudaStatusClick();
    void PopupProdPopup();
    void MnTrocaGrupoClick();
    void MnTrocaFabricanteClick();
    void MnTrocaLocalClick();
    void MnTrocarEspecieClick();
    void SpeedButton2Click();
    void BtnsairClick();
    void BtnMenuClick();
    void Proteus1Click();
    void Atualizar1Click();
    void AtualizarPorexcel1Click();
    void Paremetros1Click();
    void SpeedButton5Click();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void closeEvent(QCloseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;

private:
    // The run's catalogue and its data module, whose datasets this window binds to.
    Catalogue &m_catalogue;
    TDm *m_dm;
    void FormCreate();
    void FormShow();
    bool FormKeyDown(QObject *watched, QKeyEvent *key);
    void buildWindow();
    void buildMenus();
    void watchKeys(QWidget *root);
    void lookupFilter(SimpleLookup lookup, QLineEdit *description, QString *condition,
                      QString (*makeCondition)(const QString &));
    void bulkChange(SimpleLookup lookup, ProductCommands::BulkField field);
    void syncGridToList();
    // The list's rows arrive in the background: the first screen, the count at the end.
    void connectListStream();
    void listComplete();
    // Commands on the whole list wait for all of it, with the wait shown; false when it failed.
    bool waitForList();
    bool m_firstRowsPending = false;
    // Suggestions for the text of the search just run: offered at once when the words cannot
    // find anything, else when the list comes back empty; taken away when it has rows.
    void offerSuggestions(bool predicted);
    void clearSuggestions() { LbSugestao->withdraw(); }
    // The catalogue changed (a save, a status change, a bulk change, an import): its words are read again.
    void catalogueChanged();
    ProductWords *m_words = nullptr;
    bool m_wordsWanted = false; // asked for while a list was arriving
    QString m_textSearched; // the text of the text search running, or null for any other search
    // Puts the list back on a row (kept when a command walked the list).
    void returnToRow(int row);
    // The product form for a code (0: a new product). Wired to the product window.
    void OpenProductForm(int codProduto);
    // After a save in the product form: that product's row in the list as it is now (a new
    // product added and picked).
    void ShowSavedProduct(int codProduto);
    // The ERP browser, the update from a spreadsheet and the export, in their own windows.
    void OpenErpBrowser();
    void OpenSpreadsheetUpdate();
    void ExportProductList();
};

extern TForm1 *Form1;
