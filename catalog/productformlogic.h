#pragma once
#include <QString>

class Catalogue;
class ClientDataSet;

// Pieces of the product form that need no widget.
namespace ProductFormLogic {

// Sale price worked out from the raw material (RawMaterialPrice), as the FLOAT the form shows and saves.
// Returns false (price unchanged) for types other than 1 and 3 and for a division by a zero
// consumption, which sets *zeroDivision.
bool PriceFromRawMaterial(int tipoCalc, double consumo, double valorMatPrima, float *preco, bool *zeroDivision = nullptr);

// Group reference + species reference + model + the code with at least five digits.
QString GeneratedReference(const QString &refGrupo, const QString &refEspecie, const QString &modelo, int codProduto);

// Adds a supplier row (NOVO "S") to the product's supplier list unless it is already listed.
// The row's key is drawn from GEN_FORNECEDORPROD at once. Returns false when already listed.
bool AddSupplier(Catalogue &catalogue, ClientDataSet &fornProd, int codProduto, int codFornecedor, const QString &nome);

// The raw material's description and sale price as the form shows them, read through `aux` (the data
// module's CdsPesqAuxiliar), which stays open. A raw material without a price is worth 0.
struct RawMaterialShown
{
    QString descricao;
    double precoVenda = 0;
};
RawMaterialShown ReadRawMaterial(ClientDataSet &aux, int codMatPrima);

// The product's total stock on the integration server, read through `tlWeb` (CdsPesqTlWeb) and
// closed again; 0 when no row or no value comes back.
double TotalStock(ClientDataSet &tlWeb, int codProduto);

// Reopens `lote` (CdsLote) with the product's lots ordered by `field`, one of the lot grid's own
// columns, never typed text.
void OrderLots(ClientDataSet &lote, int codProduto, const QString &field);

// Message shown when "Dividir" meets a zero consumption.
extern const QString ZeroConsumptionMessage;

// Message shown when a generated reference does not fit its column of `limit` characters.
QString ReferenceTooLongMessage(const QString &reference, int limit);
}

// The product locator's dataset text before its first search.
extern const QString LocatorStartSql;

// The product locator's search statement for the typed text. `condicao` is the caller's own
// fragment (starting with " AND "); the text reaches the SQL only as quoted literals and digits,
// and every alternative stays inside the status, company and `condicao` filters.
QString LocatorSearchSql(const QString &typed, const QString &condicao);
