/*
 * Writes the edited product row and its newly added suppliers to the database. Save first runs
 * MissingChoice, then posts the row and opens a transaction in which it either updates the
 * existing product or draws a key and inserts a new one. bindCommon fills the parameters the two
 * statements share, and Save adds those that differ. The supplier rows follow with the same
 * product code, which is why the key must be known before them. The caller's code changes only
 * after the transaction has finished.
 */
#include "products/productsave.h"
#include "data/catalogsession.h"
#include "data/udm.h"

// Parameter names equal the column names, because bindCommon uses one name both to read the field
// and to bind the value. CODPRODUTO in the WHERE clause is bound by Save.
const QString ProductSave::UpdateSql = QStringLiteral(
    "UPDATE PRODUTOS   SET   CODFABRICANTE = :CODFABRICANTE,        CODUNIDADE = :CODUNIDADE,        CODGRUPO = :CODGRUPO,"
    "        DESCRICAO = :DESCRICAO,        CODBARRAS = :CODBARRAS,        PRECOCUSTO = :PRECOCUSTO,        ACRESCIMO = :ACRESCIMO,"
    "        PRECOVENDA = :PRECOVENDA,        ESTOQUEMINIMO = :ESTOQUEMINIMO,        COMISSAO = :COMISSAO,"
    "        PRECOCOMPRA = :PRECOCOMPRA,        REFERENCIA = :REFERENCIA,        CODLOCALESTOQUE = :CODLOCALESTOQUE,"
    "        CODUNIDADEINVENTARIO = :CODUNIDADEINVENTARIO,        CODNCM = :CODNCM,        CST = :CST,        ORIGEM = :ORIGEM,"
    "        CEST = :CEST,        CSOSN = :CSOSN,        ESPECIE = :ESPECIE,        FATORCONVERSAO = :FATORCONVERSAO,"
    "        MOEDA = :MOEDA,        TSPADRAO = :TSPADRAO,        TEPADRAO = :TEPADRAO,        STATUS = :STATUS,"
    "        CONTROLALOTE = :CONTROLALOTE,        MARKUP = :MARKUP,        CODFILIAL = :CODFILIAL,        TIPO = :TIPO,"
    "        MODELO = :MODELO,        CUSTOSTANDARD = :CUSTOSTANDARD,        SKU = :SKU,         PRODUCAOESTOQUE=:PRODUCAOESTOQUE,"
    "        CODPRODMATERIAPRIMA =:CODPRODMATERIAPRIMA,        CONSUMOMATPRIMA =:CONSUMOMATPRIMA,"
    "        TIPOCALCCONSUMO =:TIPOCALCCONSUMO,        NOMECOMERCIAL=:NOMECOMERCIAL,        SEGUM = :SEGUM"
    "   WHERE CODPRODUTO = :CODPRODUTO;");

// Every column the form edits is stored for a new product too.
const QString ProductSave::InsertSql = QStringLiteral(
    "INSERT INTO PRODUTOS (CODPRODUTO,CODMOEDA,CODFABRICANTE,CODUNIDADE,CODGRUPO,DESCRICAO,PRECOVENDA,TIPO,STATUS,REFERENCIA,"
    "LIXEIRA,CODEMPRESA, ESPECIE, FATORCONVERSAO, MOEDA, TSPADRAO, TEPADRAO, BLOQUEADO, CONTROLALOTE, MARKUP, CUSTOSTANDARD,"
    " CODFILIAL, MODELO, SKU, PRODUCAOESTOQUE,CODPRODMATERIAPRIMA, CONSUMOMATPRIMA, TIPOCALCCONSUMO, CODLOCALESTOQUE,"
    " NOMECOMERCIAL, CODBARRAS, PRECOCUSTO, COMISSAO, ESTOQUEMINIMO, CODNCM, CST, ORIGEM, CEST, SEGUM) VALUES (:CODPRODUTO,"
    ":CODMOEDA,:CODFABRICANTE,:CODUNIDADE,:CODGRUPO,:DESCRICAO,:PRECOVENDA,:TIPO,:STATUS,:REFERENCIA,:LIXEIRA,:CODEMPRESA,"
    " :ESPECIE, :FATORCONVERSAO, :MOEDA, :TSPADRAO, :TEPADRAO, :BLOQUEADO, :CONTROLALOTE, :MARKUP, :CUSTOSTANDARD, :CODFILIAL,"
    " :MODELO, :SKU, :PRODUCAOESTOQUE,  :CODPRODMATERIAPRIMA, :CONSUMOMATPRIMA, :TIPOCALCCONSUMO, :CODLOCALESTOQUE,"
    " :NOMECOMERCIAL, :CODBARRAS, :PRECOCUSTO, :COMISSAO, :ESTOQUEMINIMO, :CODNCM, :CST, :ORIGEM, :CEST, :SEGUM);");

// Executed once for each supplier row marked as new, with the three parameters bound afresh each
// time.
const QString ProductSave::SupplierInsertSql = QStringLiteral(
    "INSERT INTO FORNECEDORPROD (CODFORNPROD, CODPRODUTO, CODFORNECEDOR) VALUES (:CODFORNPROD, :CODPRODUTO, :CODFORNECEDOR);");

namespace {
// Text columns bound from the product row (null as empty text).
const char *const kText[] = {"DESCRICAO", "CODBARRAS", "REFERENCIA", "CODNCM", "CST", "ORIGEM", "CEST", "CSOSN",
                             "ESPECIE", "MOEDA", "TSPADRAO", "TEPADRAO", "STATUS", "CONTROLALOTE", "TIPO", "MODELO",
                             "SKU", "PRODUCAOESTOQUE", "NOMECOMERCIAL", "SEGUM", "BLOQUEADO"};
// Integer columns (null as 0).
const char *const kInteger[] = {"CODFABRICANTE", "CODUNIDADE", "CODGRUPO"};
// Keys of other tables: null stays null, a 0 would point at a row that does not exist.
const char *const kKey[] = {"CODLOCALESTOQUE", "CODFILIAL", "CODUNIDADEINVENTARIO"};
// Real columns (null as 0).
const char *const kReal[] = {"PRECOCUSTO", "ACRESCIMO", "PRECOVENDA", "ESTOQUEMINIMO", "COMISSAO", "PRECOCOMPRA",
                             "FATORCONVERSAO", "MARKUP", "CUSTOSTANDARD"};
}

namespace {
// A null text is written as empty text: a null QString would reach the database as NULL.
QVariant textParam(const QString &text)
{
    // An empty but non-null QString passes through unchanged, so null and empty text are both
    // stored as empty text.
    return text.isNull() ? QVariant(QStringLiteral("")) : QVariant(text);
}
}

ProductSave::ProductSave(TDm *dm) : m_dm(dm) {}

// The first gap found decides the message, so the order of the tests is the order in which the
// user is asked. The four choices are tested for null only, so a stored 0 counts as chosen, while
// a description made of spaces counts as missing.
QString ProductSave::MissingChoice() const
{
    ClientDataSet *p = m_dm->CdsCadProduto;
    if (p->fieldByName(QStringLiteral("TIPO")).isNull())
        return QStringLiteral("Informe o TIPO");
    if (p->fieldByName(QStringLiteral("CODFABRICANTE")).isNull())
        return QStringLiteral("Informe o fabricante");
    if (p->fieldByName(QStringLiteral("CODGRUPO")).isNull())
        return QStringLiteral("Informe o grupo");
    if (p->fieldByName(QStringLiteral("CODUNIDADE")).isNull())
        return QStringLiteral("Informe a unidade");
    // A product without a description cannot be found in any list.
    if (p->fieldByName(QStringLiteral("DESCRICAO")).asString().trimmed().isEmpty())
        return QStringLiteral("Informe a descrição");
    return QString();
}

// Reads the current row of CdsCadProduto and changes nothing in it. The lists above decide how a
// null is written: empty text, 0 or null. A column added to a statement therefore belongs in the
// list whose null rule suits it.
void ProductSave::bindCommon(CatalogStatement &s) const
{
    ClientDataSet *p = m_dm->CdsCadProduto;
    for (const char *name : kText)
        s.bind(QLatin1String(name), textParam(p->fieldByName(QLatin1String(name)).asString()));
    for (const char *name : kInteger)
        s.bind(QLatin1String(name), p->fieldByName(QLatin1String(name)).asInteger());
    for (const char *name : kKey) {
        // asInteger alone would lose the difference between null and 0, so null is tested first.
        const FieldRef f = p->fieldByName(QLatin1String(name));
        s.bind(QLatin1String(name), f.isNull() ? QVariant() : QVariant(f.asInteger()));
    }
    for (const char *name : kReal)
        s.bind(QLatin1String(name), p->fieldByName(QLatin1String(name)).asFloat());
    // Without a raw material its consumption and calculation type mean nothing: all three null.
    const FieldRef mp = p->fieldByName(QStringLiteral("CODPRODMATERIAPRIMA"));
    // The raw material decides for all three columns. A row with consumption 2.5 but no raw
    // material is written with three nulls, and the 2.5 is not stored.
    if (mp.isNull()) {
        s.bind(QStringLiteral("CODPRODMATERIAPRIMA"), QVariant());
        s.bind(QStringLiteral("CONSUMOMATPRIMA"), QVariant());
        s.bind(QStringLiteral("TIPOCALCCONSUMO"), QVariant());
    } else {
        s.bind(QStringLiteral("CODPRODMATERIAPRIMA"), mp.asInteger());
        s.bind(QStringLiteral("CONSUMOMATPRIMA"), p->fieldByName(QStringLiteral("CONSUMOMATPRIMA")).asFloat());
        // A code, not text: an unset type stays null rather than an empty code.
        const FieldRef tipo = p->fieldByName(QStringLiteral("TIPOCALCCONSUMO"));
        s.bind(QStringLiteral("TIPOCALCCONSUMO"), tipo.isNull() ? QVariant() : QVariant(tipo.asString()));
    }
}

bool ProductSave::Save(int &codProduto, QString *message)
{
    // This check comes before post(), so a refused save leaves the row in editing and the user can
    // go on typing.
    const QString missing = MissingChoice();
    if (!missing.isEmpty()) {
        if (message)
            *message = missing;
        return false;
    }
    ClientDataSet *p = m_dm->CdsCadProduto;
    ClientDataSet *forn = m_dm->CdsFornProd;
    p->post();

    // Work goes on in a copy, so that an exception leaves the caller's codProduto at its old
    // value, 0 for a new product.
    int code = codProduto;
    try {
        // The product and its new suppliers are stored together or not at all: an error leaving
        // this scope rolls back.
        CatalogTransaction transaction(m_dm->FDTalvero);
        // Code 0 means a product not stored yet; any other value is the key of the row to update.
        if (code != 0) {
            CatalogStatement &update = transaction.statement(UpdateSql);
            bindCommon(update);
            update.bind(QStringLiteral("CODPRODUTO"), code);
            // A row that is no longer there must not look saved.
            if (update.exec() == 0)
                throw DataError(QStringLiteral("Produto %1 não encontrado no cadastro: nada foi gravado.").arg(code));
        } else {
            // The key is drawn before the insert because both the product row and its supplier
            // rows carry it.
            code = int(transaction.drawKeys(QStringLiteral("GEN_PRODUTOS")));
            CatalogStatement &insert = transaction.statement(InsertSql);
            bindCommon(insert);
            insert.bind(QStringLiteral("CODPRODUTO"), code);
            // These four are not in bindCommon, since the UPDATE does not set them: the key just
            // drawn, two fixed starting values and the current company.
            insert.bind(QStringLiteral("CODMOEDA"), 1);
            insert.bind(QStringLiteral("LIXEIRA"), QStringLiteral("N"));
            insert.bind(QStringLiteral("CODEMPRESA"), m_dm->_CodEmpresa);
            insert.exec();
        }
        // A supplier dataset that is not open adds nothing, and the product is still saved.
        if (forn->active()) {
            CatalogStatement &supplier = transaction.statement(SupplierInsertSql);
            for (forn->first(); !forn->eof(); forn->next()) {
                // Only rows whose NOVO is "S" are inserted. With three suppliers of which one was
                // just added, one INSERT runs, and the two already stored are not written twice.
                if (forn->fieldByName(QStringLiteral("NOVO")).asString() != QLatin1String("S"))
                    continue;
                supplier.bind(QStringLiteral("CODFORNPROD"), forn->fieldByName(QStringLiteral("CODFORNPROD")).asInteger());
                // The code comes from this save and not from the supplier row, because a new
                // product had no code when its suppliers were added.
                supplier.bind(QStringLiteral("CODPRODUTO"), code);
                supplier.bind(QStringLiteral("CODFORNECEDOR"), forn->fieldByName(QStringLiteral("CODFORNECEDOR")).asInteger());
                supplier.exec();
            }
        }
        // Reached only when each statement above has succeeded; an exception skips it and the
        // scope ends unfinished.
        transaction.finish();
    } catch (...) {
        // Nothing was stored: the user corrects and saves again.
        p->edit();
        // Passed on unchanged, so the caller can report the cause. The row is already back in
        // editing by then.
        throw;
    }
    codProduto = code;
    return true;
}
