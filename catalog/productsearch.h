#pragma once
#include <QString>

// The SQL of the product list: the fixed head, the status, the filters, the text
// search and the ordering. Plain functions so that the window and tests share them.
namespace ProductSearch {

// The fixed head of every product-list search; binds :CODEMPRESA.
extern const QString Head;

// One product of the list, with the list's columns, by :CODPRODUTO (binds :CODEMPRESA too).
QString OneProduct();

// " AND P.STATUS='A' " or " AND P.STATUS='I' ".
QString StatusCondition(bool ativos);

// The text-search condition of typed text, or empty for an empty text. Description and
// commercial name match ignoring case and accents; barcode and reference as typed. Its
// alternatives (description, barcode, reference, code, commercial name) form one
// parenthesised group, so the company, deletion, status and filter conditions
// hold for every listed product. Typed text enters only as quoted literals and
// as its digits; the code alternative is left out when the digits cannot be a product code.
QString TextCondition(const QString &typed);
// " or (P.CODPRODUTO=<digits>)" when the digits of the typed text can be a product code; else empty.
// The one rule for the main search and the product locator.
QString ProductCodeAlternative(const QString &typed);

// Head, status, the checked filters' conditions (in order), PesqAux, " ORDER BY ", Ordem.
QString Statement(const QString &statusCondition, const QString &filterConditions, const QString &pesqAux,
                  const QString &ordem);

// The text of the count panel after a search.
QString PanelText(int count, const QString &pesqAux);

// Ordering chosen by a clicked column title.
struct Ordering
{
    QString ordem;  // ORDER BY expression with a leading blank
    QString coluna; // the field whose column is highlighted
};
Ordering OrderingForField(const QString &field);

// Conditions stored by the four lookup filters from a lookup dialog's key.
QString ManufacturerCondition(const QString &retorno);
QString GroupCondition(const QString &retorno);
QString StockLocationCondition(const QString &retorno);
QString SpeciesCondition(const QString &retorno);
}
