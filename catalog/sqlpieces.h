#pragma once
#include <QList>
#include <QString>
#include <QStringList>
#include <QVariant>

// The pieces of catalogue SQL that several windows and commands build: the text alternatives of
// a product search, IN lists as bound markers in chunks, and the code tables picked in lookups.
// Typed text never enters here unquoted: it is bound, quoted by QuotedStr or reduced to digits.
namespace SqlPieces {

// ---------------------------------------------------------------- text alternatives

// " or (P.CODPRODUTO=<digits>)" when the digits of the typed text can be a product code (a
// 32-bit integer); else empty. The one rule for every product search.
QString ProductCodeAlternative(const QString &typed);

// "((description matches) or (P.CODBARRAS='typed') or (P.REFERENCIA='typed') <code>": the
// alternatives every product search offers, left open so a search can add its own before closing.
QString ProductTextAlternatives(const QString &typed);

// ---------------------------------------------------------------- IN lists

// Firebird 3 refuses more items in one IN list, and statements longer than this (in bytes of UTF-8).
constexpr int MaxInListItems = 1500;
constexpr int MaxStatementBytes = 65535;

// ":C0,:C1,...": the markers of an IN list of `width` items.
QString InMarkers(int width, const QString &prefix = QStringLiteral("C"));

// One statement of a chunked IN list: its text and the value of each of its markers.
struct InChunk
{
    QString sql;
    QStringList names;   // marker names, in order
    QVariantList values; // the value bound to each

    // Binds every marker through `bind(name, value)` (a dataset's setParam, a statement's bind...).
    template <class Bind>
    void bindEach(Bind &&bind) const
    {
        for (qsizetype i = 0; i < names.size(); ++i)
            bind(names[i], values[i]);
    }
};

// The statements `before` + ":C0,:C1,..." + `after` that together hold every distinct value of
// `values` (first-seen order), at most `perChunk` to a statement and never past Firebird's limits.
// With `sameShape`, a short last chunk repeats its last value, so every statement has the same text
// and one prepared statement serves them all. No statement when there is no value. Throws
// DataError when not even one item fits the statement size.
QList<InChunk> ChunkedIn(const QString &before, const QVariantList &values, const QString &after, int perChunk,
                         bool sameShape = false);
QList<InChunk> ChunkedIn(const QString &before, const QStringList &values, const QString &after, int perChunk,
                         bool sameShape = false);

// ---------------------------------------------------------------- lookups

// The code tables every window picks from. The two species forms differ only in the blanks of
// their select list.
enum class SimpleLookup { Manufacturer, Group, StockLocation, SpeciesFilter, SpeciesBulkChange, Supplier };

// What the lookup of one code table selects and shows.
struct LookupTable
{
    QString columns;     // the select list
    QString shown;       // the column shown and searched
    QString key;         // the column handed back
    QString table;
    QString tableTitle;  // "Grupos"
    QString columnTitle; // "Descrição"
    QString condition;   // the fixed WHERE, with :CODEMPRESA when company-bound
    bool companyBound = false;
    bool remote = false; // on the integration database rather than the catalogue
};
const LookupTable &LookupOf(SimpleLookup lookup);

// Groups, manufacturers and stock locations belong to a company: companies share names
// ("FERRAGENS" in each), and another company's row would give a product a group it cannot have.
bool CompanyBound(SimpleLookup lookup);

// The product-list condition stored when a lookup filter picks `retorno` (the lookup's key):
// " AND P.CODFABRICANTE=2", " AND P.ESPECIE='IPE'".
QString ProductFilterCondition(SimpleLookup lookup, const QString &retorno);

} // namespace SqlPieces
