// Windows declared as tables: what the builder makes of a table (captions, companions, pages, Tab
// order, names, binding), and the two product windows' own tables checked against the catalogue: a
// field, list key or grid column the data does not have, or a row whose kind does not fit its control,
// is caught here rather than by a user.
#include "app/formtable.h"
#include "catalog/udm.h"
#include "products/ucadproduto.h"
#include "products/upesqprodutos.h"
#include "testserver.h"
#include "testsupport.h"
#include <QAbstractButton>
#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTabWidget>
#include <QTableView>
#include <QToolButton>
#include <QtTest>

namespace {
// A window of the kinds the product windows use, with its members.
class Sample : public QWidget
{
public:
    QLineEdit *EdNome = nullptr;
    QLineEdit *DBEdit1 = nullptr;
    QToolButton *BtnAntes = nullptr;
    QToolButton *BtnDepois = nullptr;
    QCheckBox *CbAtivo = nullptr;
    QComboBox *CbTipo = nullptr;
    QTabWidget *Paginas = nullptr;
    QWidget *PaginaA = nullptr;
    QLineEdit *DBEdit2 = nullptr;
    QTableView *DBGrid1 = nullptr;
    QPushButton *BtnOk = nullptr;

    QList<FormTable::Control> table()
    {
        using namespace FormTable;
        using enum FormTable::Kind;
        using C = Control;
        return {
            C::unkept("janela", {}, Column, onWindow()),
            C::unkept<QGroupBox>("campos", {}, Rows, in("janela"), Named),
            C(CONTROL(EdNome),    "Nome",   {},        Edit,     inRow("campos", 0, 3)),
            C(CONTROL(BtnAntes),  {},       {},        Button,   beside("DBEdit1")),
            C(CONTROL(DBEdit1),   "Valor",  "VALOR",   Number,   inRow("campos", 0, 1)),
            C(CONTROL(BtnDepois), {},       {},        Button,   beside("DBEdit1"), NoFocus),
            C(CONTROL(CbAtivo),   "Ativo",  "STATUS",  Check,    inRow("campos", 1)).values("A", "I"),
            C(CONTROL(CbTipo),    {},       {},        PickList, inRow("campos", 1)).items({"PRD", "MAP"}),
            C(CONTROL(Paginas),   {},       {},        Tabs,     in("janela", 1)),
            C(CONTROL(PaginaA),   "Fiscal", {},        Page,     in("Paginas")),
            C(CONTROL(DBEdit2),   "NCM",    "CODNCM",  Edit,     in("PaginaA"), UpperCase),
            C::unkept("Lotes", "Lotes", Page, in("Paginas")),
            C(CONTROL(DBGrid1),   {},       {},        Grid,     in("Lotes")).grid(nullptr, {{"LOTE", "Lote", {}, 90}}),
            C(CONTROL(BtnOk),     "OK",     {},        Button,   in("janela")),
        };
    }
};

// Records what the builder asks of the data side.
class RecordingBinder : public FormTable::Binder
{
public:
    void bindField(QWidget *control, const FormTable::Control &row) override
    {
        fields << row.field;
        QCOMPARE(control->objectName(), row.name);
    }
    void showRows(QTableView *, const FormTable::Control &row) override { grids << row.name; }
    QStringList fields, grids;
};

QStringList tabChain(QWidget *window, QWidget *from)
{
    QStringList chain;
    QWidget *w = from;
    do {
        if ((w->focusPolicy() & Qt::TabFocus) && w->isVisibleTo(window) && !w->objectName().startsWith("qt_"))
            chain << w->objectName();
        w = w->nextInFocusChain();
    } while (w != from);
    return chain;
}

// The class a row's kind needs.
bool kindFits(const FormTable::Control &row, QWidget *w)
{
    using FormTable::Kind;
    switch (row.kind) {
    case Kind::Edit:
    case Kind::Number:
        return qobject_cast<QLineEdit *>(w);
    case Kind::Check:
        return qobject_cast<QCheckBox *>(w);
    case Kind::Radio:
        return qobject_cast<QRadioButton *>(w);
    case Kind::PickList:
    case Kind::Lookup:
        return qobject_cast<QComboBox *>(w);
    case Kind::Label:
        return qobject_cast<QLabel *>(w);
    case Kind::Button:
        return qobject_cast<QAbstractButton *>(w);
    case Kind::Grid:
        return qobject_cast<QTableView *>(w);
    case Kind::Tabs:
        return qobject_cast<QTabWidget *>(w);
    default:
        return true;
    }
}

// Every control a window's table keeps is there under its name, once, of the class its kind needs.
void checkControls(QWidget *window, const QList<FormTable::Control> &table)
{
    QSet<QString> names;
    for (const FormTable::Control &row : table) {
        if (row.isContainer() || row.isSpace() || row.name.isEmpty())
            continue;
        QVERIFY2(!names.contains(row.name), qPrintable(row.name + " is declared twice"));
        names.insert(row.name);
        const QList<QWidget *> found = window->findChildren<QWidget *>(row.name);
        QVERIFY2(found.size() == 1, qPrintable(row.name + QStringLiteral(": %1 widgets of that name").arg(found.size())));
        QVERIFY2(kindFits(row, found[0]), qPrintable(row.name + " is not of the class its kind needs"));
    }
}

void checkFields(const FormTable::Control &row, ClientDataSet *ds, const QStringList &fields)
{
    QVERIFY2(ds && ds->active(), qPrintable(row.name + ": its dataset is not open"));
    for (const QString &f : fields)
        QVERIFY2(ds->fieldIndex(f) >= 0, qPrintable(QStringLiteral("%1: %2 has no field %3").arg(row.name, ds->name(), f)));
}
}

class TestFormTable : public QObject
{
    Q_OBJECT
private slots:
    void builderMakesTheTable()
    {
        Sample w;
        RecordingBinder binder;
        const FormTable::Built built = FormTable::build(&w, w.table(), &binder);

        // Members filled, named after the row; a container is named only when asked.
        QVERIFY(w.EdNome && w.DBEdit1 && w.BtnAntes && w.BtnDepois && w.CbAtivo && w.CbTipo && w.Paginas && w.DBEdit2);
        QCOMPARE(w.DBEdit1->objectName(), QStringLiteral("DBEdit1"));
        QCOMPARE(built.control("DBGrid1"), static_cast<QWidget *>(w.DBGrid1));
        QVERIFY(w.findChild<QGroupBox *>("campos"));
        QVERIFY(w.PaginaA->objectName().isEmpty());

        // Fields bound in table order; grids without rows are left to the window.
        QCOMPARE(binder.fields, (QStringList{"VALOR", "STATUS", "CODNCM"}));
        QVERIFY(binder.grids.isEmpty());

        // Captions: a label above a box (its buddy), the text of a check box; fixed texts offered.
        auto *label = qobject_cast<QLabel *>(w.DBEdit1->parentWidget()->layout()->itemAt(0)->widget());
        QVERIFY(label);
        QCOMPARE(label->text(), QStringLiteral("Valor"));
        QCOMPARE(label->buddy(), static_cast<QWidget *>(w.DBEdit1));
        QCOMPARE(w.CbAtivo->text(), QStringLiteral("Ativo"));
        QCOMPARE(w.CbTipo->count(), 2);
        QCOMPARE(w.DBEdit1->alignment(), Qt::AlignRight);
        QCOMPARE(w.BtnDepois->focusPolicy(), Qt::NoFocus);

        // Pages in their page control, in table order, with the grid's column widths.
        QCOMPARE(w.Paginas->count(), 2);
        QCOMPARE(w.Paginas->tabText(0), QStringLiteral("Fiscal"));
        QCOMPARE(w.Paginas->widget(0), w.PaginaA);
        QCOMPARE(w.Paginas->tabText(1), QStringLiteral("Lotes"));

        w.resize(600, 400);
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        // Companions share the box's line: one listed before the control stands left of it.
        QVERIFY(w.BtnAntes->mapTo(&w, QPoint()).x() < w.DBEdit1->mapTo(&w, QPoint()).x());
        QVERIFY(w.BtnDepois->mapTo(&w, QPoint()).x() > w.DBEdit1->mapTo(&w, QPoint()).x());
        QCOMPARE(w.BtnAntes->mapTo(&w, QPoint()).y(), w.DBEdit1->mapTo(&w, QPoint()).y());
        // The caption stands above its box, the boxes of one row side by side, wider by their stretch.
        QVERIFY(label->mapTo(&w, QPoint()).y() < w.DBEdit1->mapTo(&w, QPoint()).y());
        QCOMPARE(w.EdNome->parentWidget()->mapTo(&w, QPoint()).y(), w.DBEdit1->parentWidget()->mapTo(&w, QPoint()).y());
        QVERIFY(w.EdNome->width() > w.DBEdit1->width());
        QVERIFY(w.CbAtivo->mapTo(&w, QPoint()).y() > w.DBEdit1->mapTo(&w, QPoint()).y());

        // Tab visits the controls in table order.
        QCOMPARE(tabChain(&w, w.EdNome),
                 (QStringList{"EdNome", "BtnAntes", "DBEdit1", "CbAtivo", "CbTipo", "Paginas", "DBEdit2", "BtnOk"}));
    }

    void productFormTableFitsTheCatalogue()
    {
        TestServer server;
        TestEnvironment env(true, {QStringLiteral("codempresa=1")}, server.iniLines());
        server.setToken(env.dm());
        TFCadProduto f(env.catalogue());
        f._CodProduto = 20;
        const QList<FormTable::Control> table = f.windowTable();
        checkControls(&f, table);
        // Before the window shows the product: a field it lacks would fail the loading itself.
        env.dm()->CdsCadProduto->close();
        env.dm()->CdsCadProduto->setParam(QStringLiteral("CODPRODUTO"), 20);
        env.dm()->CdsCadProduto->open();
        int bound = 0;
        for (const FormTable::Control &row : table) {
            if (!row.field.isEmpty()) {
                checkFields(row, env.dm()->CdsCadProduto, {row.field});
                ++bound;
            }
            if (row.lookupList)
                checkFields(row, row.lookupList, QStringList{row.lookupKey} + row.lookupShown);
        }
        // A grid column its rows lack would only show empty.
        f.show();
        QVERIFY2(env.messages.errors.isEmpty(), qPrintable(env.messages.errors.join('\n')));
        for (const FormTable::Control &row : table) {
            if (!row.gridRows)
                continue;
            QStringList columns;
            for (const FormTable::Column &c : row.gridColumns)
                columns << c.field;
            checkFields(row, row.gridRows, columns);
        }
        QVERIFY(bound >= 30);
    }

    void mainWindowTableFitsItsControls()
    {
        TestServer server;
        TestEnvironment env(true, {QStringLiteral("codempresa=1")}, server.iniLines());
        server.setToken(env.dm());
        TForm1 form(env.catalogue());
        checkControls(&form, form.windowTable());
    }
};

QTEST_MAIN(TestFormTable)
#include "tst_formtable.moc"
