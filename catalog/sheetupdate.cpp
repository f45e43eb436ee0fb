#include "catalog/sheetupdate.h"
#include "app/pricerule.h"
#include "app/ufuncoescomuns.h"
#include "catalog/catalogsession.h"
#include "catalog/journal.h"
#include <QJsonArray>
#include <QJsonObject>
#include "catalog/catalogue.h"
#include <algorithm>
#include <charconv>
#include <cmath>
#include <memory>
#include <new>

namespace {

const std::array<SheetUpdateFieldInfo, SheetUpdateFieldCount> kFields = {{
    {"Tipo", "TIPO", false, "Informa a coluna para Tipo"},
    {"Preço Custo", "PRECOCUSTO", true, "Informa a coluna para Custo"},
    {"Preço Venda", "PRECOVENDA", true, "Informa a coluna para Preço de Venda"},
    {"Comissão", "COMISSAO", true, "Informa a coluna para Comissão"},
    {"Mat Prima", "CODPRODMATERIAPRIMA", false, "Informa a coluna para Materia Prima"},
    {"Tipo Calc", "TIPOCALCCONSUMO", false, "Informa a coluna para Tipo de Calculo"},
    {"Consumo", "CONSUMOMATPRIMA", true, "Informa a coluna para Consumo"},
}};

// Text without leading and trailing blanks and control characters.
QString trimBlanks(const QString &s)
{
    int b = 0, e = int(s.size());
    while (b < e && s[b].unicode() <= ' ')
        ++b;
    while (e > b && s[e - 1].unicode() <= ' ')
        --e;
    return s.mid(b, e - b);
}

// The stored value of a FLOAT column, as a later read gives it back.
QVariant asStoredFloat(double v)
{
    return QVariant(StoredFloat(v));
}

// A commit of the run that failed: the rows since the last commit were not written.
struct CommitFailed
{
    QString message;
};

CommitFailed commitFailed(const DataError &e)
{
    return CommitFailed{QStringLiteral("Não foi possível gravar as alterações das linhas processadas desde a "
                                       "última gravação; elas não foram salvas: %1").arg(e.message())};
}

} // namespace

class SheetUpdateRun::Failure
{
public:
    explicit Failure(QString m) : message(std::move(m)) {}
    QString message;
};

int SheetUpdateRun::commitIntervalMs = 1000;

const SheetUpdateFieldInfo &SheetFieldInfo(int field)
{
    return kFields[size_t(field)];
}

SheetUpdateRun::SheetUpdateRun(Catalogue &catalogue, const SheetData &sheet, const SheetUpdateOptions &options)
    : m_catalogue(catalogue), m_sheet(sheet), m_options(options)
{
    // Rows past the sheet's last row are not rows: a "last row" of 9,999,999 means "to the end".
    m_options.lastRow = qMin(m_options.lastRow, qMin(sheet.rowCount(), kSheetMaxRows));
}

QString SheetUpdateRun::checkColumns(const SheetUpdateOptions &options)
{
    for (int f = 0; f < SheetUpdateFieldCount; ++f) {
        const auto &choice = options.fields[size_t(f)];
        if (!choice.checked)
            continue;
        const QString text = choice.column.trimmed();
        if (text.isEmpty())
            return QString::fromUtf8(kFields[size_t(f)].missingColumn);
        bool ok = false;
        const int col = text.toInt(&ok);
        if (!ok || col < 1)
            return QStringLiteral("A coluna para %1 deve ser um número inteiro a partir de 1 (está \"%2\").")
                .arg(QString::fromUtf8(kFields[size_t(f)].label), choice.column);
        // Past the last column a spreadsheet has, every cell would read empty.
        if (col > kSheetMaxColumns)
            return QStringLiteral("A coluna para %1 vai além da última coluna de uma planilha, %2 (XFD) (está \"%3\").")
                .arg(QString::fromUtf8(kFields[size_t(f)].label))
                .arg(kSheetMaxColumns)
                .arg(choice.column);
    }
    if (options.findBy != SheetFindBy::None && options.idColumn > kSheetMaxColumns)
        return QStringLiteral("A coluna de pesquisa vai além da última coluna de uma planilha, %1 (XFD) (está %2).")
            .arg(kSheetMaxColumns)
            .arg(options.idColumn);
    return QString();
}

QString SheetUpdateRun::cellText(int row, int column) const
{
    if (row < 1 || column < 1)
        throw Failure(QStringLiteral("A célula da linha %1, coluna %2 não existe na planilha \"%3\": linhas e colunas começam em 1.")
                          .arg(row).arg(column).arg(m_sheet.fileName()));
    if (m_sheet.cell(row, column).uncalculated)
        throw Failure(QStringLiteral("A célula %1 da planilha \"%2\" tem uma fórmula sem valor calculado. Abra o arquivo "
                                     "na planilha eletrônica, salve-o de novo e repita a atualização.")
                          .arg(SheetCellName(row, column), m_sheet.fileName()));
    return m_sheet.cellText(row, column, m_options.locale);
}

double SheetUpdateRun::cellNumber(int row, int column, const QString &text, const char *label) const
{
    const SheetCell c = m_sheet.cell(row, column);
    if (c.kind == SheetCell::Kind::Number)
        return c.number;
    // Typed text must be plainly a number under the user's settings: group separators are
    // refused, or "0.125" under a decimal comma would be read as 125.
    bool ok = false;
    const double v = PlainNumberLocale(m_options.locale).toDouble(trimBlanks(text), &ok);
    if (!ok || !std::isfinite(v))
        throw Failure(QStringLiteral("\"%1\" não é um número válido (linha %2, coluna %3, campo %4). Escreva o número "
                                     "sem separador de milhar e com \"%5\" para os decimais, ou use uma célula numérica.")
                          .arg(text).arg(row).arg(column).arg(QString::fromUtf8(label), m_options.locale.decimalPoint()));
    return v;
}

bool SheetUpdateRun::findProduct(int row, const QString &key, int *cod)
{
    // References and codes do not change during a run: each distinct key is looked up once
    // (rows past the end of the sheet all carry the empty key).
    const auto known = m_found.constFind(key);
    if (known != m_found.constEnd()) {
        *cod = *known;
        return *known >= 0;
    }
    QVector<int> codes;
    const bool found = lookUp(key, &codes);
    if (found) {
        *cod = codes.first();
        if (codes.size() > 1)
            m_result->sharedKeys << SheetSharedKey{row, key, codes};
    }
    m_found.insert(key, found ? *cod : -1);
    return found;
}

bool SheetUpdateRun::lookUp(const QString &key, QVector<int> *codes)
{
    // Only the running company's live products: another company's product, or one in the
    // bin, may carry the same reference.
    // Only the reference's (or the key's) index may serve: "+0" keeps Firebird from joining the
    // company's index, which holds nearly every product, to each lookup, and an ORDER BY would
    // walk the key's index. The codes are put in order here.
    static const QString scope = QStringLiteral(" AND CODEMPRESA+0=:CODEMPRESA AND (LIXEIRA IS NULL OR LIXEIRA='N')");
    QVariant bound;
    QString sql;
    if (m_options.findBy == SheetFindBy::Reference) {
        sql = QStringLiteral("SELECT CODPRODUTO FROM PRODUTOS WHERE REFERENCIA=:REF") + scope;
        bound = key.isNull() ? QStringLiteral("") : key; // empty text, not null: finds empty references
    } else {
        // A code that is not a whole number names no product.
        bool ok = false;
        const qint64 n = key.toLongLong(&ok);
        if (!ok || n < INT_MIN || n > INT_MAX)
            return false;
        sql = QStringLiteral("SELECT CODPRODUTO FROM PRODUTOS WHERE CODPRODUTO=:REF") + scope;
        bound = int(n);
    }
    // A run that journals takes the fields' values with the lookup: no second read per product.
    static const QString journaled = [] {
        QStringList columns;
        for (const SheetUpdateFieldInfo &info : kFields)
            columns << QString::fromLatin1(info.column);
        return QStringLiteral(", ") + columns.join(QLatin1Char(','));
    }();
    if (m_journal)
        sql.replace(QStringLiteral("SELECT CODPRODUTO FROM"), QStringLiteral("SELECT CODPRODUTO") + journaled + QStringLiteral(" FROM"));
    CatalogStatement &find = m_tx->statement(sql);
    find.bind(QStringLiteral("REF"), bound).bind(QStringLiteral("CODEMPRESA"), m_catalogue.company()).exec();
    codes->clear();
    while (find.next()) {
        *codes << find.value(0).toInt();
        if (m_journal && !m_live.contains(codes->last())) {
            QHash<QString, QVariant> fields;
            for (int i = 0; i < int(kFields.size()); ++i)
                fields.insert(QString::fromLatin1(kFields[size_t(i)].column), find.value(i + 1));
            m_live.insert(codes->last(), fields);
        }
    }
    std::sort(codes->begin(), codes->end());
    return !codes->isEmpty();
}

bool SheetUpdateRun::storedFields(int cod, QHash<QString, QVariant> *out)
{
    // A simulation writes nothing, so what the catalogue holds cannot change under it: each
    // product is read once rather than for every change and price it touches.
    if (m_simulate) {
        const auto known = m_stored.constFind(cod);
        if (known != m_stored.constEnd()) {
            *out = known->second;
            return known->first;
        }
    }
    static const QString sql = [] {
        QStringList columns;
        for (const SheetUpdateFieldInfo &info : kFields)
            columns << QString::fromLatin1(info.column);
        return QStringLiteral("SELECT %1 FROM PRODUTOS WHERE CODPRODUTO=:ID").arg(columns.join(QLatin1Char(',')));
    }();
    CatalogStatement &read = m_tx->statement(sql);
    read.bind(QStringLiteral("ID"), cod).exec();
    out->clear();
    const bool exists = read.next();
    if (exists) {
        for (int i = 0; i < int(kFields.size()); ++i)
            out->insert(QString::fromLatin1(kFields[size_t(i)].column), read.value(i));
        read.finish();
    }
    if (m_simulate)
        m_stored.insert(cod, {exists, *out});
    return exists;
}

bool SheetUpdateRun::readProduct(int cod, Product *out)
{
    QHash<QString, QVariant> fields;
    if (!storedFields(cod, &fields))
        return false;
    // What the simulation would already have written counts as written.
    const auto pending = m_pending.constFind(cod);
    if (pending != m_pending.constEnd())
        for (auto p = pending->constBegin(); p != pending->constEnd(); ++p)
            fields.insert(p.key(), p.value());
    out->precoVenda = fields.value(QStringLiteral("PRECOVENDA"));
    out->tipoCalc = fields.value(QStringLiteral("TIPOCALCCONSUMO"));
    out->consumo = fields.value(QStringLiteral("CONSUMOMATPRIMA"));
    out->matPrima = fields.value(QStringLiteral("CODPRODMATERIAPRIMA"));
    return true;
}

QVariant SheetUpdateRun::currentValue(int cod, const QString &column)
{
    const auto it = m_pending.constFind(cod);
    if (it != m_pending.constEnd() && it->contains(column))
        return it->value(column);
    QHash<QString, QVariant> fields;
    storedFields(cod, &fields);
    return fields.value(column);
}

QVariant SheetUpdateRun::liveValue(int cod, const QString &column)
{
    auto it = m_live.find(cod);
    if (it == m_live.end()) {
        // Bounded: a product seen long ago is read again if it comes back.
        if (m_live.size() > 20000)
            m_live.clear();
        QHash<QString, QVariant> fields;
        storedFields(cod, &fields);
        it = m_live.insert(cod, fields);
    }
    return it->value(column);
}

void SheetUpdateRun::write(int row, const QString &key, SheetChange::Kind kind, const QString &column, int cod,
                           const QVariant &value)
{
    SheetChange change;
    change.kind = kind;
    change.row = row;
    change.codProduto = cod;
    change.key = key;
    change.column = column;
    change.newValue = value;
    if (m_simulate) {
        change.oldValue = currentValue(cod, column);
        m_pending[cod].insert(column, value);
        // By the journal's rule, so that the preview counts what the run will journal.
        if (Journal::sameValue(change.oldValue, value)) {
            ++m_result->unchanged;
            return;
        }
    } else {
        // Written with the rest of the row (writeRow); the row's later reads (a price worked out from
        // the raw material or consumption just set) see it meanwhile.
        const QVariant before = m_journal ? liveValue(cod, column) : QVariant();
        m_pending[cod].insert(column, value);
        if (m_journal)
            m_live[cod].insert(column, value);
        m_rowWrites.push_back({change, before});
        return;
    }
    m_result->changes << change;
}

void SheetUpdateRun::writeRow(int cod)
{
    if (m_rowWrites.isEmpty())
        return;
    // Each column once, with the last value the row gave it. The columns come from the fixed field
    // table, never from the sheet.
    QStringList columns;
    QVector<QVariant> values;
    for (const RowWrite &w : m_rowWrites) {
        const qsizetype at = columns.indexOf(w.change.column);
        if (at < 0) {
            columns << w.change.column;
            values << w.change.newValue;
        } else {
            values[at] = w.change.newValue;
        }
    }
    // Every field once, and the price worked out after the raw material and after the consumption.
    static_assert(SheetUpdateFieldCount + 2 < Journal::Recorder::BatchSize, "a row's journal must go in one batch");
    if (m_journal)
        m_journal->makeRoom(int(m_rowWrites.size()));
    QStringList sets;
    for (int i = 0; i < columns.size(); ++i)
        sets << QStringLiteral("%1=:V%2").arg(columns[i]).arg(i);
    CatalogStatement &update =
        m_tx->statement(QStringLiteral("UPDATE PRODUTOS SET %1 WHERE CODPRODUTO=:ID").arg(sets.join(QStringLiteral(", "))));
    for (int i = 0; i < values.size(); ++i)
        update.bind(QStringLiteral("V%1").arg(i), values[i]);
    update.bind(QStringLiteral("ID"), cod).exec();
    // Journaled once written: a statement that fails leaves no entry. A value the field already held
    // is no change.
    for (const RowWrite &w : m_rowWrites) {
        if (m_journal && !m_journal->changed(QStringLiteral("PRODUTOS"), cod, w.change.column, w.before, w.change.newValue)) {
            ++m_result->unchanged;
            continue;
        }
        m_result->changes << w.change;
    }
    m_rowWrites.clear();
    m_pending.remove(cod);
}

void SheetUpdateRun::updateRow(int row, const QString &key)
{
    for (int f = 0; f < SheetUpdateFieldCount; ++f) {
        const auto &choice = m_options.fields[size_t(f)];
        if (!choice.checked)
            continue;
        const SheetUpdateFieldInfo &info = kFields[size_t(f)];
        const int column = choice.column.trimmed().toInt(); // checked before the run
        const QString text = cellText(row, column);
        if (text.isEmpty())
            continue;
        const QString columnName = QString::fromLatin1(info.column);
        QVariant value;
        if (info.numeric) {
            value = asStoredFloat(cellNumber(row, column, text, info.label));
        } else if (f == FieldMatPrima) {
            bool ok = false;
            const int v = trimBlanks(text).toInt(&ok);
            if (!ok)
                throw Failure(QStringLiteral("\"%1\" não é um código de produto válido (linha %2, coluna %3, campo %4).")
                                  .arg(text).arg(row).arg(column).arg(QString::fromUtf8(info.label)));
            value = v;
        } else {
            // Texts must fit their columns: TIPO holds 3 characters, TIPOCALCCONSUMO one.
            const QString t = f == FieldTipoCalc ? trimBlanks(text) : text;
            const int size = f == FieldTipoCalc ? 1 : 3;
            if (t.size() > size)
                throw Failure(QStringLiteral("\"%1\" é longo demais para o campo %2, que aceita %3 caractere(s) (linha %4, coluna %5).")
                                  .arg(text, QString::fromUtf8(info.label)).arg(size).arg(row).arg(column));
            value = t;
        }
        write(row, key, SheetChange::Kind::Field, columnName, m_codProduto, value);
        if (f == FieldMatPrima)
            recomputePrice(row, key, m_codProduto, true, value);
        else if (f == FieldConsumo)
            recomputePrice(row, key, m_codProduto, false, QVariant());
    }
}

void SheetUpdateRun::recomputePrice(int row, const QString &key, int cod, bool afterRawMaterial,
                                    const QVariant &rawMaterialCode)
{
    Product own;
    double base = 0;
    if (afterRawMaterial) {
        Product raw;
        if (!readProduct(rawMaterialCode.toInt(), &raw))
            return;
        base = raw.precoVenda.toDouble();
        if (!readProduct(cod, &own))
            return;
    } else {
        if (!readProduct(cod, &own))
            return;
    }
    const QString tipo = trimBlanks(own.tipoCalc.toString());
    const double consumo = own.consumo.isNull() ? 0 : own.consumo.toDouble();
    if (tipo.isEmpty() || consumo <= 0)
        return;
    bool ok = false;
    const int type = tipo.toInt(&ok);
    if (!ok)
        throw Failure(QStringLiteral("O tipo de cálculo \"%1\" do produto %2 não é um número inteiro (linha %3).")
                          .arg(tipo).arg(cod).arg(row));
    if (!afterRawMaterial) {
        // The base is the raw material's sale price, as in the product form.
        if (own.matPrima.isNull())
            return;
        Product raw;
        if (!readProduct(own.matPrima.toInt(), &raw))
            return;
        base = raw.precoVenda.toDouble();
    }
    double price = 0;
    if (!RawMaterialPrice(type, base, consumo, &price))
        return;
    write(row, key, SheetChange::Kind::Price, QStringLiteral("PRECOVENDA"), cod, price);
}

// The job's parameters in the journal: the file, the rows, how products are found and which
// fields come from which columns.
QJsonObject SheetUpdateRun::jobParameters() const
{
    QJsonArray fields;
    for (int f = 0; f < SheetUpdateFieldCount; ++f)
        if (m_options.fields[size_t(f)].checked)
            fields << QJsonObject{{QStringLiteral("campo"), QString::fromLatin1(kFields[size_t(f)].column)},
                                  {QStringLiteral("coluna"), m_options.fields[size_t(f)].column.trimmed()}};
    return QJsonObject{{QStringLiteral("arquivo"), m_sheet.fileName()},
                       {QStringLiteral("linhaInicial"), m_options.firstRow},
                       {QStringLiteral("linhaFinal"), m_options.lastRow},
                       {QStringLiteral("busca"), m_options.findBy == SheetFindBy::Reference ? QStringLiteral("referencia")
                                                                                            : QStringLiteral("codigo")},
                       {QStringLiteral("colunaId"), m_options.idColumn},
                       {QStringLiteral("campos"), fields}};
}

// One sheet row: its product updated, or listed as not found.
void SheetUpdateRun::visitRow(int row)
{
    const QString key = trimBlanks(cellText(row, m_options.idColumn));
    int cod = 0;
    if (findProduct(row, key, &cod)) {
        m_codProduto = cod;
        m_rowWrites.clear();
        updateRow(row, key);
        if (!m_simulate)
            writeRow(cod);
        ++m_result->alterados;
    } else {
        SheetChange nf;
        nf.kind = SheetChange::Kind::NotFound;
        nf.row = row;
        nf.key = key;
        m_result->changes << nf;
    }
}

SheetUpdateResult SheetUpdateRun::run(bool simulate, const std::function<void(int row)> &afterRow,
                                      const std::function<bool()> &stopRequested)
{
    SheetUpdateResult result;
    result.rowsTotal = qMax(0, m_options.lastRow - m_options.firstRow + 1);
    m_result = &result;
    m_simulate = simulate;
    m_pending.clear();
    m_stored.clear();
    m_found.clear();
    const QString columnProblem = checkColumns(m_options);
    if (!columnProblem.isEmpty()) {
        result.error = columnProblem;
        m_result = nullptr;
        return result;
    }
    // A simulation only reads, and a run without rows writes nothing: neither needs a transaction.
    // A long run commits now and then rather than per statement, so what ran stays written as it
    // goes; a commit that fails loses only the rows since the last one.
    const bool writes = !simulate && m_options.firstRow <= m_options.lastRow && m_options.findBy != SheetFindBy::None;
    const CommitPolicy policy = writes ? CommitPolicy::everyMs(commitIntervalMs) : CommitPolicy::eachStatement();
    int row = m_options.firstRow;
    // Outside the error trap: on a failure what ran is committed below, not rolled back.
    std::unique_ptr<CatalogTransaction> transaction;
    bool commitsItself = false; // not a simulation, not inside a caller's transaction
    int committed = 0;          // rows whose writes are committed, when the run commits them itself
    std::unique_ptr<Journal::Recorder> journal;
    auto finishTransaction = [&] {
        // Not active: rolled back, nothing more is committed.
        if (!transaction || !transaction->active())
            return;
        try {
            // The job's result goes with the last of its changes.
            if (journal && transaction->active())
                journal->finish(result.failed()    ? QStringLiteral("Erro na linha %1: %2 (%3 produto(s) alterado(s) antes)")
                                                         .arg(row).arg(result.error).arg(result.alterados)
                                : result.stopped ? QStringLiteral("%1; %2 produto(s) alterado(s)")
                                                         .arg(result.stopText()).arg(result.alterados)
                                                 : QStringLiteral("%1 produto(s) alterado(s)").arg(result.alterados));
            transaction->finish();
        } catch (const DataError &e) {
            throw commitFailed(e);
        }
        committed = result.alterados;
    };
    // What ran before a failure stays written, as when every statement commits by itself.
    auto keepWhatRan = [&] {
        try {
            finishTransaction();
        } catch (const CommitFailed &c) {
            result.error += QStringLiteral("\n\n") + c.message;
        }
    };
    // The row under way, to take back from the report when it fails (the catalogue has none of it:
    // a real run writes a row in its one UPDATE at the row's end).
    qsizetype rowChanges = 0;
    int rowUnchanged = 0;
    auto undoRow = [&] {
        if (result.changes.size() > rowChanges)
            result.changes.resize(rowChanges);
        result.unchanged = rowUnchanged;
    };
    m_live.clear();
    try {
        if (writes)
            Journal::ensureSchema(m_catalogue.connection());
        transaction = std::make_unique<CatalogTransaction>(m_catalogue.connection(), policy);
        commitsItself = writes && transaction->owned();
        m_tx = transaction.get();
        if (writes) {
            journal = std::make_unique<Journal::Recorder>(*transaction, Journal::SheetUpdate, jobParameters(),
                                                          m_catalogue.company());
            m_journal = journal.get();
        }
        for (; row <= m_options.lastRow; ++row) {
            rowChanges = result.changes.size();
            rowUnchanged = result.unchanged;
            if (m_options.findBy != SheetFindBy::None)
                visitRow(row);
            bool rowCommitted = false;
            try {
                rowCommitted = transaction->rowDone();
            } catch (const DataError &e) {
                throw commitFailed(e);
            }
            if (rowCommitted)
                committed = result.alterados;
            ++result.rowsDone;
            if (afterRow)
                afterRow(row);
            // Between rows only: every row run is written whole, and committed below with its journal.
            if (stopRequested && row < m_options.lastRow && stopRequested()) {
                result.stopped = true;
                break;
            }
            if (row == INT_MAX)
                break;
        }
        finishTransaction();
    } catch (const CommitFailed &c) {
        result.error = c.message;
        result.errorRow = row;
    } catch (const Failure &f) {
        result.error = f.message;
        result.errorRow = row;
        undoRow();
        keepWhatRan();
    } catch (const DataError &e) {
        result.error = e.message();
        result.errorRow = row;
        undoRow();
        keepWhatRan();
    } catch (const std::bad_alloc &) {
        result.changes = {}; // gives back the memory the message and the commit need
        result.error = QStringLiteral("Não há memória suficiente para continuar a atualização; informe menos linhas.");
        result.errorRow = row;
        undoRow();
        keepWhatRan();
    }
    // Rows of a commit that failed were not written: only what was is counted.
    if (commitsItself && result.failed())
        result.alterados = committed;
    m_journal = nullptr;
    m_tx = nullptr;
    m_result = nullptr;
    return result;
}

QString SheetUpdateResult::failureText() const
{
    if (!failed())
        return QString();
    const QString kept = QStringLiteral("(%1 produto(s) alterado(s) antes do erro, e gravados)").arg(alterados);
    return errorRow > 0 ? QStringLiteral("Linha %1: %2 %3").arg(errorRow).arg(error, kept)
                        : QStringLiteral("%1 %2").arg(error, kept);
}

QString SheetUpdateResult::stopText() const
{
    if (!stopped)
        return QString();
    return StoppedAt(rowsDone, rowsTotal, QStringLiteral("linhas"));
}

QString SheetUpdateResult::sharedKeysNote() const
{
    if (sharedKeys.isEmpty())
        return QString();
    QStringList lines;
    lines << QStringLiteral("Atenção: %1 referência(s) da planilha pertencem a mais de um produto desta empresa; "
                            "só o primeiro (o de menor código) foi alterado:")
                 .arg(sharedKeys.size());
    const int shown = qMin<int>(int(sharedKeys.size()), 10);
    for (int i = 0; i < shown; ++i) {
        const SheetSharedKey &k = sharedKeys[i];
        QStringList codes;
        for (int c : k.codes)
            codes << QString::number(c);
        lines << QStringLiteral("- \"%1\" (linha %2): produtos %3; alterado o %4")
                     .arg(k.key).arg(k.row).arg(codes.join(QStringLiteral(", "))).arg(k.codes.first());
    }
    if (sharedKeys.size() > shown)
        lines << QStringLiteral("- e mais %1 referência(s).").arg(sharedKeys.size() - shown);
    return lines.join(QLatin1Char('\n'));
}

namespace {
// Numbers stored in single precision shown as typed, not with the float's binary noise.
QString PreviewValue(const QVariant &v, const QLocale &locale)
{
    if (v.isNull() || !v.isValid())
        return QString();
    if (v.typeId() == QMetaType::Double || v.typeId() == QMetaType::Float) {
        char buf[64];
        const auto res = std::to_chars(buf, buf + sizeof buf, float(v.toDouble()));
        const double shortest = QByteArray(buf, int(res.ptr - buf)).toDouble();
        return FormatFloat(QStringLiteral("###,##0.######"), shortest, locale);
    }
    return v.toString();
}
}

QStringList SheetPreviewHeaders()
{
    return {QStringLiteral("Linha"), QStringLiteral("Produto"), QStringLiteral("Referência/Código"),
            QStringLiteral("Campo"), QStringLiteral("Valor atual"), QStringLiteral("Novo valor")};
}

QStringList SheetPreviewCells(const SheetChange &c, const QLocale &locale)
{
    if (c.kind == SheetChange::Kind::NotFound)
        return {QString::number(c.row), QString(), c.key, QStringLiteral("Produto não encontrado"), QString(), QString()};
    QString field;
    if (c.kind == SheetChange::Kind::Price) {
        field = QStringLiteral("Preço Venda (recalculado)");
    } else {
        for (int f = 0; f < SheetUpdateFieldCount; ++f)
            if (QLatin1String(SheetFieldInfo(f).column) == c.column)
                field = QString::fromUtf8(SheetFieldInfo(f).label);
    }
    return {QString::number(c.row), QString::number(c.codProduto), c.key, field, PreviewValue(c.oldValue, locale),
            PreviewValue(c.newValue, locale)};
}
