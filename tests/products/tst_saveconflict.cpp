// Two workstations edit the same product in the form: the second save does not write the first one's
// change back; the user sees what changed and reloads, overwrites or goes back to the form.
#include "catalog/udm.h"
#include "catalog/productsave.h"
#include "products/saveconflictdialog.h"
#include "products/ucadproduto.h"
#include "testserver.h"
#include "testsupport.h"
#include "whenmodal.h"
#include <QApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QTableWidget>
#include <QTimer>
#include <QtTest>

namespace {
struct Fixture
{
    Fixture() : env(true, {QStringLiteral("codempresa=1")}, server.iniLines()) { server.setToken(env.dm()); }
    TestServer server;
    TestEnvironment env;
};

// Another workstation: its own data module and connection to the same catalogue.
struct OtherSeat
{
    OtherSeat() : catalogue(std::make_unique<Catalogue>()), dm(&catalogue->dm())
    {
        catalogue->open(QStringList{QStringLiteral("codempresa=1")});
    }
    // Opens the product, changes one field and saves it, as that seat's form would.
    bool saves(int code, const char *field, const QVariant &value)
    {
        ClientDataSet *p = dm->CdsCadProduto;
        p->close();
        p->setParam(QStringLiteral("CODPRODUTO"), code);
        p->open();
        p->edit();
        p->fieldByName(QLatin1String(field)).setValue(value);
        int c = code;
        return ProductSave(*catalogue).Save(c, nullptr);
    }
    std::unique_ptr<Catalogue> catalogue;
    TDm *dm;
};


void typeInto(QLineEdit *e, const QString &text)
{
    e->selectAll();
    e->del();
    QTest::keyClicks(e, text);
}

QStringList rowOf(QTableWidget *grid, const QString &caption)
{
    for (int r = 0; r < grid->rowCount(); ++r)
        if (grid->item(r, 0)->text() == caption)
            return {grid->item(r, 1)->text(), grid->item(r, 2)->text(), grid->item(r, 3)->text()};
    return {};
}
}

class TestSaveConflict : public QObject
{
    Q_OBJECT
private slots:
    void formShowsTheOtherSeatsChange_data()
    {
        QTest::addColumn<QString>("button");
        QTest::newRow("Recarregar") << "BtnRecarregar";
        QTest::newRow("Sobrescrever") << "BtnSobrescrever";
        QTest::newRow("Cancelar") << "BtnCancelar";
    }
    void formShowsTheOtherSeatsChange()
    {
        QFETCH(QString, button);
        Fixture fx;
        QVERIFY2(fx.server.isRunning(), qPrintable(fx.server.errorString()));
        OtherSeat other;
        const QVariantMap before = StoredRow(*fx.env.dm(), "SELECT P.PRECOVENDA, P.DESCRICAO, P.CODGRUPO, G.DESCRICAO AS GRUPO FROM "
                                          "PRODUTOS P JOIN GRUPO G ON G.CODGRUPO=P.CODGRUPO WHERE P.CODPRODUTO=12");
        QVERIFY(before["CODGRUPO"].toInt() != 5);
        const QString oldGroup = QStringLiteral("%1 - %2").arg(before["CODGRUPO"].toString(), before["GRUPO"].toString());
        const double oldPrice = before["PRECOVENDA"].toDouble();

        TFCadProduto f(fx.env.catalogue());
        f._CodProduto = 12;
        f.show();
        QVERIFY(QTest::qWaitForWindowExposed(&f));
        typeInto(f.EdDescricao, QStringLiteral("TABUA IPÊ 2,5X30 3,00M APARELHADA"));
        // Meanwhile another workstation stores a new price.
        QVERIFY(other.saves(12, "PRECOVENDA", 71.5));
        QVERIFY(other.saves(12, "CODGRUPO", 5));

        QStringList priceRow, descriptionRow, groupRow;
        bool seen = false;
        {
            // A modal window of another kind that comes up first (not the form) is closed: `seen` then fails.
            const WhenModal answer([&f](QWidget *w) { return w != &f; }, [&](QWidget *w) {
                auto *dlg = qobject_cast<SaveConflictDialog *>(w);
                seen = dlg != nullptr;
                if (!dlg) {
                    w->close();
                    return;
                }
                priceRow = rowOf(dlg->GridCampos, QStringLiteral("Preço de venda"));
                descriptionRow = rowOf(dlg->GridCampos, QStringLiteral("Descrição"));
                groupRow = rowOf(dlg->GridCampos, QStringLiteral("Grupo (código)"));
                dlg->findChild<QPushButton *>(button)->click();
            });
            f.BtnSalvarClick();
        }
        QVERIFY(seen);
        QCOMPARE(fx.env.messages.errors, QStringList());
        QCOMPARE(priceRow, (QStringList{ProductSave::DisplayValue("PRECOVENDA", oldPrice),
                                        ProductSave::DisplayValue("PRECOVENDA", 71.5),
                                        ProductSave::DisplayValue("PRECOVENDA", oldPrice)}));
        QCOMPARE(descriptionRow, (QStringList{before["DESCRICAO"].toString(), before["DESCRICAO"].toString(),
                                              QStringLiteral("TABUA IPÊ 2,5X30 3,00M APARELHADA")}));
        // A code is shown with its name.
        QCOMPARE(groupRow, (QStringList{oldGroup, QStringLiteral("5 - PISOS E DECKS"), oldGroup}));

        if (button == "BtnSobrescrever") {
            QVERIFY(!f.isVisible());
            const QVariantMap after = StoredRow(*fx.env.dm(), "SELECT PRECOVENDA, DESCRICAO FROM PRODUTOS WHERE CODPRODUTO=12");
            QCOMPARE(after["PRECOVENDA"].toDouble(), oldPrice);
            QCOMPARE(after["DESCRICAO"].toString(), QStringLiteral("TABUA IPÊ 2,5X30 3,00M APARELHADA"));
            return;
        }
        // Nothing was written and the form is still open with what the user typed.
        QVERIFY(f.isVisible());
        QCOMPARE(f.EdDescricao->text(), QStringLiteral("TABUA IPÊ 2,5X30 3,00M APARELHADA"));
        const QVariantMap meanwhile = StoredRow(*fx.env.dm(), "SELECT PRECOVENDA, DESCRICAO FROM PRODUTOS WHERE CODPRODUTO=12");
        QCOMPARE(meanwhile["PRECOVENDA"].toDouble(), 71.5);
        QCOMPARE(meanwhile["DESCRICAO"], before["DESCRICAO"]);
        if (button == "BtnCancelar")
            return;

        // Reloaded: the form shows the new price beside the user's description, and saves both.
        QCOMPARE(fx.env.dm()->CdsCadProduto->fieldByName("PRECOVENDA").asFloat(), 71.5);
        QVERIFY(f.DBEdit3->text().startsWith(QStringLiteral("71")));
        f.BtnSalvarClick();
        QVERIFY(!f.isVisible());
        const QVariantMap after = StoredRow(*fx.env.dm(), "SELECT PRECOVENDA, DESCRICAO FROM PRODUTOS WHERE CODPRODUTO=12");
        QCOMPARE(after["PRECOVENDA"].toDouble(), 71.5);
        QCOMPARE(after["DESCRICAO"].toString(), QStringLiteral("TABUA IPÊ 2,5X30 3,00M APARELHADA"));
    }
};

QTEST_MAIN(TestSaveConflict)
#include "tst_saveconflict.moc"
