#pragma once
#include <QDialog>
#include <QSet>

class Catalogue;
class TDm;
class QComboBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QTableView;
class QToolButton;
class DataSetModel;
class BrowserProgress;
class ErpBatchCommand;
class ProductWords;
class SuggestionLabel;

// The ERP ("Proteus") product browser: searches the ERP products through the
// integration server, marks in red those not yet in the catalogue, and runs the
// commands that bring ERP products, lots, prices and states into the catalogue.
// Opened modally by the main window's menu; a fresh instance each time.
class TFPesqProdProteus : public QDialog
{
    Q_OBJECT
public:
    explicit TFPesqProdProteus(Catalogue &catalogue, QWidget *parent = nullptr);
    ~TFPesqProdProteus() override;

    // Set by every batch command; cleared only by the next search. While set the
    // grid shows every row in its normal colours.
    bool Copiando = false;

    QLabel *Label1;
    QLineEdit *EdPesquisa;
    // "Você quis dizer: ...?" when a text search lists nothing, from the ERP's own descriptions.
    SuggestionLabel *LbSugestao;
    QLabel *Label2;
    QComboBox *CbGrupos;
    QToolButton *SpeedButton5;
    QTableView *Grid;
    QLabel *LbErro;
    QPlainTextEdit *Memo1;
    QPushButton *BitBtn1;
    QPushButton *Button4;
    QPushButton *Button1;
    QPushButton *Button3;
    QPushButton *Button2;
    QPushButton *BitBtn2;

    void FormCreate();
    void FormShow();
    void SpeedButton5Click();
    void BitBtn1Click();
    void Button4Click();
    void Button1Click();
    void Button3Click();
    void Button2Click();
    void BitBtn2Click();
    // The ERP's words, read in the background when the window shows; none when they cannot be read.
    ProductWords *Palavras() const { return m_words; }

    // Whether the grid draws this row of the search result in red (code not a catalogue reference).
    bool GridDrawColumnCell(int row) const;
    const QSet<QString> &catalogueReferences() const { return m_inCatalogue; }
    QString lotSql() const { return _SqlLote; }
    DataSetModel *model() const { return m_model; }

    // Closing the window stops a search still arriving.
    void done(int result) override;

protected:
    void showEvent(QShowEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    // The run's catalogue and its data module, whose datasets this window binds to.
    Catalogue &m_catalogue;
    TDm *m_dm;
    friend class BrowserProgress;
    // Marks rows first..last of the search result against the catalogue.
    void markRows(int first, int last);
    void sizeColumns();
    void searchComplete();
    void stopSearch();
    // Commands that walk the whole result wait for the rest of a list still arriving; false when
    // it failed (the user has been told).
    bool waitForList();
    void followDataSet(int row);
    void runBatch(ErpBatchCommand &command);
    void setUpGrid(QTableView *grid);

    QString _SqlLote;
    DataSetModel *m_model = nullptr;
    QSet<QString> m_inCatalogue;
    int m_markedRows = 0;       // rows below this one are marked
    bool m_marksFailed = false; // of this search: no more marks, rather than stale ones
    bool m_searching = false;   // this window's search is still arriving
    bool m_columnsSized = false;
    bool m_controlsSuspended = false;
    bool m_shown = false;
    BrowserProgress *m_progress = nullptr;
    ProductWords *m_words = nullptr;
    void offerSuggestions();
    void UsaSugestao(const QString &text);
};
