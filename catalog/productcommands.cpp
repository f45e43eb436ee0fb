#include "catalog/productcommands.h"
#include "catalog/catalogsession.h"
#include "catalog/sqlpieces.h"
#include "catalog/journal.h"
#include "catalog/provider.h"
#include "catalog/catalogue.h"
#include "catalog/udm.h"
#include <QLocale>
#include <algorithm>
#include <climits>
#include <vector>

namespace ProductCommands {

QString CodesOfList(ClientDataSet *list)
{
    QString codes;
    if (!list->active())
        return codes;
    const int field = list->fieldIndex(QStringLiteral("CODPRODUTO"));
    if (field < 0)
        throw DataError(QStringLiteral("%1: Field 'CODPRODUTO' not found").arg(list->name()));
    // Read from the rows, the current one untouched: the next command acts on the product the user picked.
    const int rows = list->recordCount();
    codes.reserve(rows * 7);
    for (int row = 0; row < rows; ++row) {
        if (row > 0)
            codes += QLatin1Char(',');
        codes += QString::number(list->rows().integer(row, field));
    }
    return codes;
}

QString ToggleStatus(Catalogue &catalogue, int codProduto)
{
    TDm *dm = &catalogue.dm();
    dm->CdsCadProduto->close();
    dm->CdsCadProduto->setParam(QStringLiteral("CODPRODUTO"), codProduto);
    dm->CdsCadProduto->open();
    const bool active = dm->CdsCadProduto->recordCount() > 0 &&
                        dm->CdsCadProduto->fieldByName(QStringLiteral("STATUS")).asString() == QLatin1String("A");
    const QString status = active ? QStringLiteral("I") : QStringLiteral("A");
    CatalogTransaction transaction(dm->FDTalvero);
    transaction.statement(QStringLiteral("UPDATE PRODUTOS  SET STATUS = :STATUS, BLOQUEADO=:BLOQUEADO  WHERE CODPRODUTO = :CODPRODUTO;"))
        .bind(QStringLiteral("STATUS"), status)
        .bind(QStringLiteral("BLOQUEADO"), active ? QStringLiteral("1") : QStringLiteral("2"))
        .bind(QStringLiteral("CODPRODUTO"), codProduto)
        .exec();
    transaction.finish();
    dm->CdsCadProduto->close();
    return status;
}

const BulkChange &BulkChangeOf(BulkField field)
{
    static const BulkChange changes[] = {
        {QStringLiteral("UPDATE PRODUTOS SET CODGRUPO = :CODGRUPO WHERE CODPRODUTO IN ("), QStringLiteral("CODGRUPO"),
         QStringLiteral("Grupo alterado para ")},
        {QStringLiteral("UPDATE PRODUTOS   SET   CODFABRICANTE = :CODFABRICANTE WHERE CODPRODUTO IN ("),
         QStringLiteral("CODFABRICANTE"), QStringLiteral("Fabricante alterado para ")},
        {QStringLiteral("UPDATE PRODUTOS SET CODLOCALESTOQUE = :CODLOCALESTOQUE WHERE CODPRODUTO IN ("),
         QStringLiteral("CODLOCALESTOQUE"), QStringLiteral("Local de estoque alterado para ")},
        {QStringLiteral("UPDATE PRODUTOS SET ESPECIE =:ESPECIE WHERE CODPRODUTO IN ("), QStringLiteral("ESPECIE"),
         QStringLiteral("Espécie alterada para ")},
    };
    return changes[int(field)];
}

QString BulkQuestion(BulkField field, int count, const QString &target)
{
    static const char *const words[] = {"o grupo", "o fabricante", "o local de estoque", "a espécie"};
    const QString number = QLocale(QLocale::Portuguese, QLocale::Brazil).toString(count);
    return QStringLiteral("Trocar %1 de %2 %3 para %4?")
        .arg(QString::fromUtf8(words[int(field)]), number,
             count == 1 ? QStringLiteral("produto") : QStringLiteral("produtos"), target.trimmed());
}

QString BulkStatement(const BulkChange &change, int width)
{
    return change.head + SqlPieces::InMarkers(width) + QStringLiteral(")");
}

const QString BulkWaitingText =
    QStringLiteral("Outro usuário está alterando um dos produtos da lista; aguardando…");

QString BulkLockTestSql(int width)
{
    return QStringLiteral("SELECT CODPRODUTO FROM PRODUTOS WHERE CODPRODUTO IN (%1)").arg(SqlPieces::InMarkers(width));
}

QString BulkJournalKind(const BulkChange &change)
{
    if (change.parameter == QLatin1String("CODGRUPO"))
        return Journal::BulkGroup;
    if (change.parameter == QLatin1String("CODFABRICANTE"))
        return Journal::BulkManufacturer;
    if (change.parameter == QLatin1String("CODLOCALESTOQUE"))
        return Journal::BulkLocation;
    return Journal::BulkSpecies;
}

int ApplyBulkChange(Catalogue &catalogue, const BulkChange &change, const QString &value, const QStringList &codes)
{
    TDm *dm = &catalogue.dm();
    if (codes.isEmpty())
        return 0;
    // In code order each statement touches neighbouring rows and index entries.
    std::vector<qint64> sorted;
    sorted.reserve(size_t(codes.size()));
    for (const QString &c : codes) {
        bool ok = false;
        const qint64 v = c.toLongLong(&ok);
        if (!ok || v < INT_MIN || v > INT_MAX)
            throw DataError(QStringLiteral("Invalid product code in the list: %1").arg(c));
        sorted.push_back(v);
    }
    std::sort(sorted.begin(), sorted.end());
    sorted.erase(std::unique(sorted.begin(), sorted.end()), sorted.end());

    QVariantList ordered;
    ordered.reserve(qsizetype(sorted.size()));
    for (const qint64 v : sorted)
        ordered << int(v);

    int changed = 0;
    Journal::ensureSchema(dm->FDTalvero);
    // Every product changes, or none: an error leaving this scope rolls everything back.
    CatalogTransaction transaction(dm->FDTalvero);
    Journal::Recorder journal(transaction, BulkJournalKind(change),
                              {{QStringLiteral("campo"), change.parameter}, {QStringLiteral("valor"), value},
                               {QStringLiteral("produtos"), int(sorted.size())}},
                              dm->_CodEmpresa);
    // One statement shape for every chunk, prepared once: preparing a long IN list is what
    // costs, running it again with new codes is cheap.
    const QList<SqlPieces::InChunk> chunks = SqlPieces::ChunkedIn(change.head, ordered, QStringLiteral(")"), BulkChunkSize, true);
    // The database journals each old value as it updates the row: one statement a chunk, every
    // chunk of the same width.
    CatalogStatement &update = transaction.statement(Journal::Recorder::changeJournaledSql(
        QStringLiteral("PRODUTOS"), QStringLiteral("CODPRODUTO"), change.parameter, int(chunks.first().names.size())));
    const int limit = LockWaitSeconds(dm->LeIniSimples(QStringLiteral("DADOS"), QLatin1String(LockWaitKey)));
    const QString lockTest = BulkLockTestSql(int(chunks.first().names.size()));
    // A chunk of neighbouring codes is first tested by its span, which the engine reads by one index range
    // rather than a lookup per code.
    const QString spanTest =
        QStringLiteral("SELECT CODPRODUTO FROM PRODUTOS WHERE CODPRODUTO BETWEEN :PRIMEIRO AND :ULTIMO");
    for (const SqlPieces::InChunk &chunk : chunks) {
        // A listed product another seat is changing is waited out before the statement meets it: inside
        // the statement the wait would freeze the window with no way out. Giving up rolls everything back.
        Params rows;
        qint64 first = LLONG_MAX, last = LLONG_MIN;
        chunk.bindEach([&](const QString &name, const QVariant &code) {
            rows.set(name, code);
            first = qMin(first, code.toLongLong());
            last = qMax(last, code.toLongLong());
        });
        if (last - first < 4 * qint64(chunk.names.size())) {
            Params span;
            span.set(QStringLiteral("PRIMEIRO"), first);
            span.set(QStringLiteral("ULTIMO"), last);
            WaitForFreeRows(dm->FDTalvero, spanTest, span, lockTest, rows, BulkWaitingText, limit);
        } else {
            WaitForFreeRows(dm->FDTalvero, lockTest, rows, BulkWaitingText, limit);
        }
        journal.bindChangeJournaled(update, value);
        chunk.bindEach([&](const QString &name, const QVariant &code) { update.bind(name, code); });
        update.exec();
        if (!update.next())
            throw DataError(QStringLiteral("The bulk change answered no count."));
        changed += update.value(0).toInt();
        journal.addEntries(update.value(1).toInt());
        update.finish();
    }
    journal.finish(QStringLiteral("%1 produto(s) alterado(s)").arg(changed));
    transaction.finish();
    return changed;
}
}
