/*
 * Works out the product form's prices and references, runs its lookups, and builds the product
 * locator's SQL, keeping no state of its own between calls. ReadRawMaterial, TotalStock and
 * OrderLots borrow a dataset from the caller: they close it, replace its command and parameter and
 * reopen it, so its earlier rows are lost. AddSupplier changes the supplier dataset in memory and
 * leaves the INSERT to ProductSave, which picks out the rows marked NOVO "S".
 */
#include "catalog/productformlogic.h"
#include "app/pricerule.h"
#include "app/ufuncoescomuns.h"
#include "catalog/clientdataset.h"
#include "catalog/catalogue.h"
#include "catalog/sqlpieces.h"

namespace ProductFormLogic {

const QString ZeroConsumptionMessage =
    QStringLiteral("Consumo de matéria prima igual a zero: não é possível dividir. Informe o consumo.");

bool PriceFromRawMaterial(int tipoCalc, double consumo, double valorMatPrima, float *preco, bool *zeroDivision)
{
    // The result goes through a local, so *preco is written on success alone and a refused
    // calculation leaves the caller's price as it was.
    double price = 0;
    if (!RawMaterialPrice(tipoCalc, valorMatPrima, consumo, &price, zeroDivision))
        return false;
    *preco = float(price);
    return true;
}

RawMaterialShown ReadRawMaterial(ClientDataSet &aux, int codMatPrima)
{
    aux.close();
    aux.setCommandText(QStringLiteral("SELECT DESCRICAO, PRECOVENDA FROM PRODUTOS WHERE CODPRODUTO=:CODPRODUTO"));
    aux.setParam(QStringLiteral("CODPRODUTO"), codMatPrima);
    aux.open();
    return {aux.fieldByName(QStringLiteral("DESCRICAO")).asString(), aux.fieldByName(QStringLiteral("PRECOVENDA")).asFloat()};
}

double TotalStock(ClientDataSet &tlWeb, int codProduto)
{
    tlWeb.close();
    tlWeb.setCommandText(QStringLiteral("SELECT * FROM  SPESTOQUE(:CODPRODUTO);"));
    tlWeb.setParam(QStringLiteral("CODPRODUTO"), codProduto);
    tlWeb.open();
    double total = 0;
    // With no row the total stays 0; when there are several, the first one counts and nothing is
    // summed here.
    if (!tlWeb.isEmpty()) {
        tlWeb.first();
        total = tlWeb.fieldByName(QStringLiteral("ESTOQUE")).asFloat();
    }
    tlWeb.close();
    return total;
}

void OrderLots(ClientDataSet &lote, int codProduto, const QString &field)
{
    lote.close();
    // A column name cannot be a bound parameter, so `field` is joined into the text and must be a
    // real column of LOTEPRODUTO.
    lote.setCommandText(QStringLiteral("SELECT * FROM LOTEPRODUTO WHERE CODPRODUTO=:CODPRODUTO ORDER BY ") + field);
    lote.setParam(QStringLiteral("CODPRODUTO"), codProduto);
    lote.open();
}

QString ReferenceTooLongMessage(const QString &reference, int limit)
{
    return QStringLiteral("Referencia gerada %1 tem %2 caracteres e o limite é %3. Encurte o modelo ou a referencia do "
                          "grupo ou da especie e gere de novo")
        .arg(reference)
        .arg(reference.size())
        .arg(limit);
}

QString GeneratedReference(const QString &refGrupo, const QString &refEspecie, const QString &modelo, int codProduto)
{
    // Five is a minimum width: "AB", "C", "10" and code 42 give "ABC1000042", while code 123456
    // keeps its six digits.
    return refGrupo + refEspecie + modelo + QStringLiteral("%1").arg(codProduto, 5, 10, QLatin1Char('0'));
}

bool AddSupplier(Catalogue &catalogue, ClientDataSet &fornProd, int codProduto, int codFornecedor, const QString &nome)
{
    // Rows are read by index, so the check does not move the list's current row. A null supplier
    // is skipped because toInt would turn it into 0.
    const int col = fornProd.fieldIndex(QStringLiteral("CODFORNECEDOR"));
    for (int r = 0; r < fornProd.recordCount(); ++r)
        if (!fornProd.isNull(r, col) && fornProd.value(r, col).toInt() == codFornecedor)
            return false;
    // Drawn after the duplicate check, so a refused supplier uses up no key.
    const int key = catalogue.nextCode(QStringLiteral("GEN_FORNECEDORPROD"));
    fornProd.append();
    fornProd.fieldByName(QStringLiteral("NOVO")).setValue(QStringLiteral("S"));
    fornProd.fieldByName(QStringLiteral("CODFORNPROD")).setValue(key);
    fornProd.fieldByName(QStringLiteral("CODPRODUTO")).setValue(codProduto);
    fornProd.fieldByName(QStringLiteral("CODFORNECEDOR")).setValue(codFornecedor);
    fornProd.fieldByName(QStringLiteral("NOME")).setValue(nome);
    fornProd.post();
    return true;
}
}

const QString LocatorStartSql = QStringLiteral("SELECT * FROM PRODUTOS");

QString LocatorSearchSql(const QString &typed, const QString &condicao)
{
    // The ")" added here closes the group that ProductTextAlternatives leaves open; without the
    // pair, an OR among the alternatives would escape the filters before it.
    const QString text = QStringLiteral(" AND ") + SqlPieces::ProductTextAlternatives(typed) + QStringLiteral(")");
    // A product in the bin is no raw material to offer, even when its barcode or reference is typed.
    return QStringLiteral("SELECT P.* FROM PRODUTOS P WHERE P.STATUS='A' and CODEMPRESA=:CODEMPRESA "
                          "AND (P.LIXEIRA IS NULL OR P.LIXEIRA='N') ")
        + condicao + text + QStringLiteral(" ORDER BY P.DESCRICAO");
}
