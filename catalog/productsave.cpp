/*
 * Stores the product held in CdsCadProduto, with the new suppliers of CdsFornProd, in one
 * transaction, and notices when another seat changed the product meanwhile. Save inserts when the
 * code is 0; otherwise it locks the row, compares it with the row as loaded and with the form's
 * values, and then updates. When another seat's change is found it returns false with m_conflict
 * and m_changes filled, and Reload can then bring in the new row while keeping the user's edits
 * that do not collide. The comparison is sound only while written() and bindCommon treat nulls and
 * number types alike, and while UpdatedColumns and UpdateSql name the same columns.
 */
#include "catalog/productsave.h"
#include "app/ufuncoescomuns.h"
#include "catalog/catalogsession.h"
#include "catalog/provider.h"
#include "catalog/catalogue.h"
#include "catalog/udm.h"
#include <QHash>
#include <algorithm>

// A column added here must also go into UpdatedColumns, or another seat's change to it would be
// overwritten unnoticed, and into one of the type lists below (or bindCommon itself), so that it
// gets a value.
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

// The supplier's name and the NOVO mark exist in the dataset alone; the table receives the three
// keys.
const QString ProductSave::SupplierInsertSql = QStringLiteral(
    "INSERT INTO FORNECEDORPROD (CODFORNPROD, CODPRODUTO, CODFORNECEDOR) VALUES (:CODFORNPROD, :CODPRODUTO, :CODFORNECEDOR);");

// The row as it is now, locked until the save's transaction ends: no other seat can change it between
// this read and the UPDATE.
const QString ProductSave::LockSql = QStringLiteral("SELECT %1 FROM PRODUTOS WHERE CODPRODUTO = :CODPRODUTO WITH LOCK")
                                         .arg(ProductSave::UpdatedColumns().join(QStringLiteral(", ")));

const QString ProductSave::ConflictMessage = QStringLiteral(
    "Outro usuário alterou este produto depois que você o abriu. Nada foi gravado ainda.");

// Has no WITH LOCK: it serves the wait before the transaction, while LockSql takes the lock inside
// it.
const QString ProductSave::LockTestSql =
    QStringLiteral("SELECT CODPRODUTO FROM PRODUTOS WHERE CODPRODUTO = :CODPRODUTO");

const QString ProductSave::WaitingText =
    QStringLiteral("Outro usuário está alterando este produto; aguardando…");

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

// How a column is normalised for comparison. The last three are kinds of their own because
// consumption and calculation type depend on whether a raw material is set.
enum class Kind { Text, Integer, Key, Real, RawMaterial, Consumption, CalcType };

// Looks the column up in a table built once, on the first call, from the same arrays bindCommon
// loops over, so the two agree on a column's type. A column found in none of them counts as text.
Kind kindOf(const QString &column)
{
    static const QHash<QString, Kind> kinds = [] {
        QHash<QString, Kind> k;
        for (const char *n : kText)
            k.insert(QLatin1String(n), Kind::Text);
        for (const char *n : kInteger)
            k.insert(QLatin1String(n), Kind::Integer);
        for (const char *n : kKey)
            k.insert(QLatin1String(n), Kind::Key);
        for (const char *n : kReal)
            k.insert(QLatin1String(n), Kind::Real);
        k.insert(QStringLiteral("CODPRODMATERIAPRIMA"), Kind::RawMaterial);
        k.insert(QStringLiteral("CONSUMOMATPRIMA"), Kind::Consumption);
        k.insert(QStringLiteral("TIPOCALCCONSUMO"), Kind::CalcType);
        return k;
    }();
    return kinds.value(column, Kind::Text);
}

// A column's value as the save writes it, so that a null text and the empty text it is stored as,
// or a FLOAT read as double and as float, count as the same value.
QVariant written(const QString &column, const QVariant &v, bool noRawMaterial)
{
    switch (kindOf(column)) {
    case Kind::Text:
        return v.isNull() ? QStringLiteral("") : v.toString();
    case Kind::Integer:
        // Null and 0 are stored alike, so going from one to the other is no change.
        return v.isNull() ? 0 : v.toInt();
    case Kind::Key:
    case Kind::RawMaterial:
        // Null stays apart from 0 here, as bindCommon binds a null for these keys.
        return v.isNull() ? QVariant() : QVariant(v.toInt());
    case Kind::Real:
        // Narrowed to float so that both readings meet: 10.1 read as a double and 10.1 read as a
        // float (10.1000003... once widened) become the same value.
        return v.isNull() ? 0.0f : float(v.toDouble());
    case Kind::Consumption:
        // Without a raw material the save writes null, so a consumption of 2.5 left in the row
        // compares as null too.
        if (noRawMaterial)
            return QVariant();
        return v.isNull() ? 0.0f : float(v.toDouble());
    case Kind::CalcType:
        return noRawMaterial || v.isNull() ? QVariant() : QVariant(v.toString());
    }
    return v;
}

// One product row by column name, as the save would write it.
struct WrittenRow
{
    QHash<QString, QVariant> values;
    QVariant operator[](const QString &c) const { return values.value(c); }
};

// `get` maps a column name to its raw value, which lets the loaded row, the edit buffer and the
// locked database row all pass through the same rules and be compared directly.
template <class Get>
WrittenRow writtenRow(Get get)
{
    WrittenRow row;
    // Read ahead of the loop because the consumption and calculation type columns need the answer,
    // wherever they stand in the list.
    const bool noRawMaterial = get(QStringLiteral("CODPRODMATERIAPRIMA")).isNull();
    for (const QString &c : ProductSave::UpdatedColumns())
        row.values.insert(c, written(c, get(c), noRawMaterial));
    return row;
}

// A second save started while another seat's transaction held the row fails with an update conflict;
// tried again, it sees that seat's committed change and reports it.
bool isLockConflict(const DataError &e)
{
    // The error is recognised by the database's wording, so a change in those messages would end
    // the retries in Save. Other errors do not match and are passed on at once.
    const QString m = e.message();
    return m.contains(QLatin1String("update conflicts with concurrent update"), Qt::CaseInsensitive)
           || m.contains(QLatin1String("deadlock"), Qt::CaseInsensitive);
}
}

// Both tests measure against the value as loaded. With opened 10, now 12 and yours 10 the change
// is theirs alone; with yours 15 it is both theirs and mine.
bool ProductSave::FieldChange::theirs() const { return now != opened; }
bool ProductSave::FieldChange::mine() const { return yours != opened; }

const QStringList &ProductSave::UpdatedColumns()
{
    // A static inside the function is built on first use, which matters because LockSql calls this
    // while the program's constants are still being initialised. The order here is also the order
    // of the columns in LockSql and of the changes reported.
    static const QStringList columns{
        "CODFABRICANTE", "CODUNIDADE", "CODGRUPO", "DESCRICAO", "CODBARRAS", "PRECOCUSTO", "ACRESCIMO", "PRECOVENDA",
        "ESTOQUEMINIMO", "COMISSAO", "PRECOCOMPRA", "REFERENCIA", "CODLOCALESTOQUE", "CODUNIDADEINVENTARIO", "CODNCM",
        "CST", "ORIGEM", "CEST", "CSOSN", "ESPECIE", "FATORCONVERSAO", "MOEDA", "TSPADRAO", "TEPADRAO", "STATUS",
        "CONTROLALOTE", "MARKUP", "CODFILIAL", "TIPO", "MODELO", "CUSTOSTANDARD", "SKU", "PRODUCAOESTOQUE",
        "CODPRODMATERIAPRIMA", "CONSUMOMATPRIMA", "TIPOCALCCONSUMO", "NOMECOMERCIAL", "SEGUM"};
    return columns;
}

QString ProductSave::Caption(const QString &field)
{
    static const QHash<QString, QString> captions{
        {"CODFABRICANTE", "Fabricante (código)"}, {"CODUNIDADE", "Unidade (código)"}, {"CODGRUPO", "Grupo (código)"},
        {"DESCRICAO", "Descrição"}, {"CODBARRAS", "Código de barras"}, {"PRECOCUSTO", "Preço de custo"},
        {"ACRESCIMO", "Acréscimo"}, {"PRECOVENDA", "Preço de venda"}, {"ESTOQUEMINIMO", "Estoque mínimo"},
        {"COMISSAO", "Comissão"}, {"PRECOCOMPRA", "Preço de compra"}, {"REFERENCIA", "Referência"},
        {"CODLOCALESTOQUE", "Local de estoque (código)"}, {"CODUNIDADEINVENTARIO", "Unidade de inventário (código)"},
        {"CODNCM", "NCM"}, {"CST", "CST"}, {"ORIGEM", "Origem"}, {"CEST", "CEST"}, {"CSOSN", "CSOSN"},
        {"ESPECIE", "Espécie"}, {"FATORCONVERSAO", "Fator de conversão"}, {"MOEDA", "Moeda"},
        {"TSPADRAO", "TS padrão"}, {"TEPADRAO", "TE padrão"}, {"STATUS", "Ativo (A/I)"},
        {"CONTROLALOTE", "Controla lote (S/N)"}, {"MARKUP", "Markup"}, {"CODFILIAL", "Filial (código)"},
        {"TIPO", "Tipo"}, {"MODELO", "Modelo"}, {"CUSTOSTANDARD", "Custo standard"}, {"SKU", "SKU"},
        {"PRODUCAOESTOQUE", "Produção para estoque"}, {"CODPRODMATERIAPRIMA", "Matéria-prima (código)"},
        {"CONSUMOMATPRIMA", "Consumo da matéria-prima"}, {"TIPOCALCCONSUMO", "Tipo de cálculo do consumo"},
        {"NOMECOMERCIAL", "Nome comercial"}, {"SEGUM", "Segunda unidade"}};
    // A column without a caption is shown under its own name, so a forgotten entry still yields a
    // readable line.
    return captions.value(field, field);
}

QString ProductSave::DisplayValue(const QString &field, const QVariant &value)
{
    // Null, empty and blank text all look the same to the user. A number 0 is not caught here,
    // since its text is "0".
    if (value.isNull() || value.toString().trimmed().isEmpty())
        return QStringLiteral("(vazio)");
    if (kindOf(field) == Kind::Real || kindOf(field) == Kind::Consumption)
        return FormatFloat(QStringLiteral("###,##0.###"), value.toDouble());
    return value.toString();
}

namespace {
// A null text is written as empty text: a null QString would reach the database as NULL.
QVariant textParam(const QString &text)
{
    return text.isNull() ? QVariant(QStringLiteral("")) : QVariant(text);
}
}

// Keeps a pointer to the data module, which must therefore outlive this object.
ProductSave::ProductSave(Catalogue &catalogue) : m_dm(&catalogue.dm()) {}

// Returns the message for the first gap found, or an empty string when nothing is missing; Save
// stops on any non-empty result. The choices are tested for null alone, so a code of 0 passes.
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

// Binds from the edit buffer the values UPDATE and INSERT share; the caller adds the product's
// code and whatever belongs to its own statement. Null handling must match written(), otherwise a
// value would be compared in one form and stored in another. BLOQUEADO is bound as well although
// UpdateSql has no such parameter, so bind has to accept a name the statement lacks.
void ProductSave::bindCommon(CatalogStatement &s) const
{
    ClientDataSet *p = m_dm->CdsCadProduto;
    for (const char *name : kText)
        s.bind(QLatin1String(name), textParam(p->fieldByName(QLatin1String(name)).asString()));
    for (const char *name : kInteger)
        s.bind(QLatin1String(name), p->fieldByName(QLatin1String(name)).asInteger());
    // Asked for null first, because asInteger cannot tell a missing key from 0.
    for (const char *name : kKey) {
        const FieldRef f = p->fieldByName(QLatin1String(name));
        s.bind(QLatin1String(name), f.isNull() ? QVariant() : QVariant(f.asInteger()));
    }
    for (const char *name : kReal)
        s.bind(QLatin1String(name), p->fieldByName(QLatin1String(name)).asFloat());
    // Without a raw material its consumption and calculation type mean nothing: all three null.
    const FieldRef mp = p->fieldByName(QStringLiteral("CODPRODMATERIAPRIMA"));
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

// Builds three versions of the product and lists the columns where the database or the form
// differs from the loaded row. `lock` must already stand on the locked row, and the dataset must
// still be in editing: once posted, the stored row would hold the user's values and `opened` would
// equal `yours`.
QList<ProductSave::FieldChange> ProductSave::changesSinceLoad(CatalogStatement &lock) const
{
    ClientDataSet *p = m_dm->CdsCadProduto;
    // The stored row, not the edit buffer: the product as it was loaded.
    const int row = p->recNo();
    const WrittenRow opened = writtenRow([&](const QString &c) { return p->rows().value(row, p->fieldIndex(c)); });
    const WrittenRow yours = writtenRow([&](const QString &c) { return p->fieldByName(c).value(); });
    const WrittenRow now = writtenRow([&](const QString &c) { return lock.value(lock.column(c)); });
    QList<FieldChange> changes;
    for (const QString &c : UpdatedColumns()) {
        FieldChange f{c, Caption(c), opened[c], now[c], yours[c]};
        // The user's own edits are listed too, so a non-empty result is no conflict by itself;
        // Save looks for a change that is theirs.
        if (f.theirs() || f.mine())
            changes << f;
    }
    return changes;
}

// Fills the three display texts of each change, adding the name behind a code where the column has
// a query in the table below. Must run while the transaction is still open.
void ProductSave::nameCodes(CatalogTransaction &transaction, QList<FieldChange> &changes) const
{
    // The code tables a product points into; the names come from the same transaction as "now".
    static const QHash<QString, QString> nameOf{
        {"CODFABRICANTE", "SELECT DESCRICAO FROM FABRICANTE WHERE CODFABRICANTE=:K"},
        {"CODGRUPO", "SELECT DESCRICAO FROM GRUPO WHERE CODGRUPO=:K"},
        {"CODLOCALESTOQUE", "SELECT DESCRICAO FROM LOCALDEESTOQUE WHERE CODLOCALESTOQUE=:K"},
        {"CODUNIDADE", "SELECT SIGLA FROM UNIDADEMEDIDA WHERE CODUNIDADE=:K"},
        {"CODUNIDADEINVENTARIO", "SELECT SIGLA FROM UNIDADEMEDIDA WHERE CODUNIDADE=:K"},
        {"CODFILIAL", "SELECT NOME FROM FILIAIS WHERE CODFILIAL=:K"},
        {"CODPRODMATERIAPRIMA", "SELECT DESCRICAO FROM PRODUTOS WHERE CODPRODUTO=:K"}};
    for (FieldChange &c : changes) {
        const QString sql = nameOf.value(c.field);
        QHash<int, QString> names; // the three values are often the same code: each read once
        // Falls back to the plain value for a column without a query, for null, and for text that
        // is no whole number.
        auto shown = [&](const QVariant &v) {
            const QString plain = DisplayValue(c.field, v);
            bool isCode = false;
            const int code = v.toString().trimmed().toInt(&isCode);
            if (sql.isEmpty() || v.isNull() || !isCode)
                return plain;
            // A code that was not found is remembered as an empty name, so it is not queried
            // again. If a group goes from 7 to 9 in the database while the form still has 7, two
            // queries run for three texts, and 7 is shown as "7 - " followed by its name.
            auto known = names.find(code);
            if (known == names.end()) {
                bool found = false;
                const QString name = transaction.statement(sql).bind(QStringLiteral("K"), code).scalar(&found).toString().trimmed();
                known = names.insert(code, found ? name : QString());
            }
            return known->isEmpty() ? plain : QStringLiteral("%1 - %2").arg(plain, *known);
        };
        c.openedText = shown(c.opened);
        c.nowText = shown(c.now);
        c.yoursText = shown(c.yours);
    }
}

// A `codProduto` of 0 means a new product. Returns true once everything is committed; returns
// false, with *message set if given, for a missing choice or another seat's change; database
// errors and a cancelled wait come out as exceptions. The caller's code is assigned at the very
// end, so after a failed insert it is still 0 and the next try inserts again.
bool ProductSave::Save(int &codProduto, QString *message)
{
    // Cleared first, so that the conflict state describes this call and not an earlier one.
    m_conflict = false;
    m_changes.clear();
    const QString missing = MissingChoice();
    if (!missing.isEmpty()) {
        if (message)
            *message = missing;
        return false;
    }
    ClientDataSet *p = m_dm->CdsCadProduto;
    ClientDataSet *forn = m_dm->CdsFornProd;
    int code = codProduto;
    // An existing product stays in editing until it is stored: its stored row is the product as it was
    // loaded, which the check against other seats' changes needs. A new one has nothing to compare.
    const bool existing = code != 0;
    if (!existing)
        p->post();

    // Captures `code` by reference: for a new product the key is drawn after this lambda is
    // created, and the suppliers must carry that key rather than the 0 it held before. An inactive
    // supplier list is simply skipped.
    const auto writeSuppliers = [&](CatalogTransaction &transaction) {
        if (!forn->active())
            return;
        CatalogStatement &supplier = transaction.statement(SupplierInsertSql);
        for (forn->first(); !forn->eof(); forn->next()) {
            // Rows without the mark are passed over; inserting them as well would repeat suppliers
            // that this save did not add.
            if (forn->fieldByName(QStringLiteral("NOVO")).asString() != QLatin1String("S"))
                continue;
            supplier.bind(QStringLiteral("CODFORNPROD"), forn->fieldByName(QStringLiteral("CODFORNPROD")).asInteger());
            supplier.bind(QStringLiteral("CODPRODUTO"), code);
            supplier.bind(QStringLiteral("CODFORNECEDOR"), forn->fieldByName(QStringLiteral("CODFORNECEDOR")).asInteger());
            supplier.exec();
        }
    };

    try {
        if (existing) {
            const int limit = LockWaitSeconds(m_dm->LeIniSimples(QStringLiteral("DADOS"), QLatin1String(LockWaitKey)));
            Params row;
            row.set(QStringLiteral("CODPRODUTO"), code);
            // Up to three attempts, each with its own wait and its own transaction. The wait and
            // the transaction are separate steps, so another seat can still take the row between
            // them; the next round then waits again and compares with what that seat committed.
            for (int attempt = 1;; ++attempt) {
                try {
                    // Another seat's unfinished change of the product is waited out here, with the window alive,
                    // not inside the transaction, where the wait would freeze it with no way out.
                    WaitForFreeRows(m_dm->FDTalvero, LockTestSql, row, WaitingText, limit);
                    // The product and its new suppliers are stored together or not at all: an error
                    // leaving this scope rolls back.
                    CatalogTransaction transaction(m_dm->FDTalvero);
                    const QString missingRow =
                        QStringLiteral("Produto %1 não encontrado no cadastro: nada foi gravado.").arg(code);
                    // When overwriting, the locked read and the comparison are left out, and the
                    // UPDATE replaces the listed columns whatever they hold now.
                    if (!m_overwrite) {
                        CatalogStatement &lock = transaction.statement(LockSql);
                        lock.bind(QStringLiteral("CODPRODUTO"), code);
                        lock.exec();
                        if (!lock.next())
                            throw DataError(missingRow);
                        QList<FieldChange> changes = changesSinceLoad(lock);
                        // Ends the read; the row lock belongs to the transaction and lasts until
                        // that ends.
                        lock.finish();
                        const bool changedByOthers =
                            std::any_of(changes.cbegin(), changes.cend(), [](const FieldChange &f) { return f.theirs(); });
                        if (changedByOthers) {
                            // Before the rollback, because the names are read through this
                            // transaction.
                            nameCodes(transaction, changes);
                            // Frees the row at once, so other seats are not blocked while the user
                            // decides what to do. The dataset stays in editing with everything
                            // typed.
                            transaction.rollback();
                            m_conflict = true;
                            m_changes = changes;
                            if (message)
                                *message = ConflictMessage;
                            return false;
                        }
                    }
                    CatalogStatement &update = transaction.statement(UpdateSql);
                    bindCommon(update);
                    update.bind(QStringLiteral("CODPRODUTO"), code);
                    // A row that is no longer there must not look saved.
                    if (update.exec() == 0)
                        throw DataError(missingRow);
                    writeSuppliers(transaction);
                    transaction.finish();
                    break;
                } catch (const DataError &e) {
                    // The transaction has already left its scope here, so nothing of the failed
                    // attempt remains when the loop starts over. A missing row is a DataError too,
                    // but its text matches no lock conflict and it goes straight out.
                    if (attempt >= 3 || !isLockConflict(e))
                        throw;
                }
            }
            // Posted after the commit: posting earlier would replace the loaded row that a
            // repeated attempt still has to compare with.
            p->post();
        } else {
            CatalogTransaction transaction(m_dm->FDTalvero);
            code = int(transaction.drawKeys(QStringLiteral("GEN_PRODUTOS")));
            CatalogStatement &insert = transaction.statement(InsertSql);
            bindCommon(insert);
            insert.bind(QStringLiteral("CODPRODUTO"), code);
            // Currency, bin mark and company are set at creation alone; UpdateSql does not touch
            // them.
            insert.bind(QStringLiteral("CODMOEDA"), 1);
            insert.bind(QStringLiteral("LIXEIRA"), QStringLiteral("N"));
            insert.bind(QStringLiteral("CODEMPRESA"), m_dm->_CodEmpresa);
            insert.exec();
            writeSuppliers(transaction);
            transaction.finish();
        }
    } catch (...) {
        // Nothing was stored: the user corrects and saves again.
        p->edit();
        // Passed on unchanged, whether a DataError or a cancelled wait. A new product was posted
        // before the attempt, so it had to be put back into editing for the form to go on.
        throw;
    }
    // Overwriting lasts until one save succeeds. After an error it stays in force for the next
    // try; after success the following save compares again.
    m_overwrite = false;
    codProduto = code;
    return true;
}

// Loads the product afresh and puts back the user's edits to columns nobody else changed. With
// opened 10 and yours 12, a database value still at 10 brings back 12, while a database value of
// 11 wins and the 12 is dropped. Outside editing it is a plain reload.
void ProductSave::Reload(int codProduto)
{
    ClientDataSet *p = m_dm->CdsCadProduto;
    const bool editing = p->active() && p->state() == ClientDataSet::State::Edit;
    WrittenRow opened, yours;
    // The raw values, kept beside the normalised ones: `yours` and `opened` decide whether a
    // column was edited, but what goes back into the form is exactly what was there, not a value
    // narrowed to float or a null turned into empty text.
    QHash<QString, QVariant> typed;
    if (editing) {
        const int row = p->recNo();
        opened = writtenRow([&](const QString &c) { return p->rows().value(row, p->fieldIndex(c)); });
        yours = writtenRow([&](const QString &c) { return p->fieldByName(c).value(); });
        for (const QString &c : UpdatedColumns())
            typed.insert(c, p->fieldByName(c).value());
    }
    // Everything needed from the old row and the edit buffer has been copied by now, since closing
    // the dataset discards both.
    p->close();
    p->setParam(QStringLiteral("CODPRODUTO"), codProduto);
    p->open();
    if (p->isEmpty())
        throw DataError(QStringLiteral("O produto %1 não está mais no cadastro: nada foi gravado. Feche a janela com "
                                       "\"Cancelar - F7\".").arg(codProduto));
    // setValue below needs the dataset in editing, and Save expects to find it that way.
    p->edit();
    if (editing) {
        // Nothing has been typed since the reopening, so the buffer still equals the row just
        // read.
        const WrittenRow now = writtenRow([&](const QString &c) { return p->fieldByName(c).value(); });
        for (const QString &c : UpdatedColumns())
            if (yours[c] != opened[c] && now[c] == opened[c])
                p->fieldByName(c).setValue(typed.value(c));
    }
    // Reached after a successful reload alone; when the product is gone, the exception leaves the
    // conflict details in place. The next Save compares against the row loaded here.
    m_conflict = false;
    m_changes.clear();
}
