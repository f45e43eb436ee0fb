/*
 * Defines the columns of PRODUTOS and derives from them the field list of the product list.
 * ProdutosColumns holds the table's columns once, and PesqProdFieldDefs copies them in order,
 * slips the joined columns in at two places and then sets the currency and export flags by name.
 * Because the second list is built from the first, a column added to the table's list shows up in
 * the product list as well.
 */
#include "catalog/produtosfields.h"
#include <QSet>

namespace {
FieldDef F(const char *name, FieldType t, int size = 0)
{
    return Field(QLatin1String(name), t, size);
}
// Short names for the field types, so that the table below stays readable as rows of name, type
// and size.
constexpr FieldType I = FieldType::Integer, R = FieldType::Float, S = FieldType::String,
                    C = FieldType::FixedString, D = FieldType::Date, B = FieldType::BlobText;
}

const FieldDefs &ProdutosColumns()
{
    // Built at the first call and shared afterwards; callers get a reference to the one list.
    static const FieldDefs cols = {
        F("CODPRODUTO", I), F("CODTRIBUTACAO", I), F("CODMOEDA", I), F("CODFABRICANTE", I),
        F("CODUNIDADE", I), F("CODGRUPO", I), F("DESCRICAO", S, 50), F("CODBARRAS", S, 30),
        F("PRECOCUSTO", R), F("ACRESCIMO", R), F("PRECOVENDA", R), F("ESTOQUEMINIMO", R),
        F("PESOLIQUIDO", R), F("PESOBRUTO", R), F("COMISSAO", R), F("TIPO", S, 3),
        F("STATUS", C, 1), F("PRECOCOMPRA", R), F("REFERENCIA", S, 20), F("CODLOCALESTOQUE", I),
        F("CODALIQUOTA", S, 10), F("CODUNIDADEINVENTARIO", I), F("CODTIPOPROD", I), F("LIXEIRA", C, 1),
        F("COMPOSICAO", S, 100), F("APRESENTACAO", S, 40), F("CODFILIAL", I), F("DATAATUALIZACAO", D),
        F("CODEMPRESA", I), F("CODSUBGRUPO", I), F("ACRESSUGESTAO", R), F("PRECOAVISTA", R),
        F("CODNCM", S, 30), F("CST", S, 10), F("ORIGEM", S, 4), F("CFOP", S, 20),
        F("CODPRODEMP", I), F("COFINS", R), F("CST1", S, 10), F("CST2", S, 10),
        F("ARTCSTICMS", S, 10), F("CEST", S, 15), F("CSOSN", S, 10), F("CODGRUPOVR", I),
        F("QTDMINIMAVENDAFV", I), F("SEMDESCONTO", C, 1), F("DESCRICAODEFABRICA", S, 250),
        F("IDFABRICA", S, 50), F("ORDENMENU", I), F("IDECOMERCE", S, 50), F("ESPECIE", S, 30),
        F("FATORCONVERSAO", R), F("MOEDA", S, 30), F("TSPADRAO", S, 30), F("TEPADRAO", S, 30),
        F("BLOQUEADO", S, 30), F("CONTROLALOTE", S, 30), F("MARKUP", R), F("CUSTOSTANDARD", R),
        F("SEGUM", S, 30), F("SEGTIPO", S, 10), F("TS", S, 30), F("XBTPLP", S, 30), F("PROC", B),
        F("XUMIDA", S, 30), F("XBTMMP", S, 30), F("XBTMMB", S, 30), F("XCMPRP", S, 30),
        F("XM3PLP", R), F("XM3MMP", R), F("XM3MMB", R), F("MODELO", S, 10), F("SKU", S, 50),
        F("PRODUCAOESTOQUE", S, 11), F("CODPRODMATERIAPRIMA", I), F("CONSUMOMATPRIMA", R),
        F("TIPOCALCCONSUMO", C, 1), F("NOMECOMERCIAL", S, 100),
    };
    return cols;
}

FieldDefs PesqProdFieldDefs()
{
    // Takes the definition by value and returns the marked copy. It is used for joined columns
    // whose values belong to other tables.
    auto ro = [](FieldDef d) {
        d.readOnly = true;
        return d;
    };
    FieldDefs out;
    for (const FieldDef &col : ProdutosColumns()) {
        // Tested before the column itself is added, so these four land in front of NOMECOMERCIAL:
        // TIPOCALCCONSUMO, MATERIAPRINA, FILIAL, VLMATPRIMA, LOCALESTOQUE, NOMECOMERCIAL.
        if (col.name == QLatin1String("NOMECOMERCIAL")) {
            out << F("MATERIAPRINA", S, 100) << ro(F("FILIAL", S, 40)) << F("VLMATPRIMA", R)
                << ro(F("LOCALESTOQUE", S, 40));
        }
        out << col;
        // Tested after the column is added, so these four follow IDECOMERCE and come before
        // ESPECIE.
        if (col.name == QLatin1String("IDECOMERCE")) {
            FieldDef sigla = ro(F("SIGLA", S, 3));
            sigla.displayLabel = QStringLiteral("U.M.");
            out << ro(F("UNIDADE", S, 30)) << sigla << ro(F("GRUPO", S, 30)) << ro(F("FABRICANTE", S, 40));
        }
    }
    static const QSet<QString> currency = {QStringLiteral("PRECOCUSTO"), QStringLiteral("PRECOVENDA"),
                                           QStringLiteral("PRECOCOMPRA")};
    // The order here has no effect on the fields' order. A name has to be spelled exactly as in
    // the definitions, since one that matches nothing is passed over silently.
    static const char *exported[] = {
        "CODPRODUTO", "CODFABRICANTE", "CODGRUPO", "DESCRICAO", "CODBARRAS", "PRECOCUSTO", "PRECOVENDA",
        "TIPO", "STATUS", "PRECOCOMPRA", "REFERENCIA", "CODNCM", "CST", "ORIGEM", "CFOP", "CEST", "SIGLA",
        "GRUPO", "FABRICANTE", "ESPECIE", "FATORCONVERSAO", "MOEDA", "TEPADRAO", "BLOQUEADO",
        "CONTROLALOTE", "MARKUP", "CUSTOSTANDARD", "SEGUM", "SEGTIPO", "TS", "MODELO", "SKU",
        "PRODUCAOESTOQUE", "CODPRODMATERIAPRIMA", "CONSUMOMATPRIMA", "TIPOCALCCONSUMO", "MATERIAPRINA",
        "FILIAL", "VLMATPRIMA", "LOCALESTOQUE"};
    QSet<QString> marks;
    for (const char *e : exported)
        marks.insert(QLatin1String(e));
    // Done in a pass of its own once the list is complete, so the joined columns get their flags
    // too. Both flags are set on each field, to false where the name is not listed.
    for (FieldDef &d : out) {
        d.currency = currency.contains(d.name);
        d.exportMark = marks.contains(d.name);
    }
    return out;
}
