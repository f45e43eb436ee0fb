/*
 * Holds product commands that work on the data module and need no widget. BulkChangeOf() and
 * BulkQuestion() give the SQL and the wording for a field, and ApplyBulkChange() runs that SQL
 * over a list of codes. ToggleStatus() and ApplyBulkChange() write inside a CatalogTransaction and
 * must reach finish() for the change to stay.
 */
#include "products/productcommands.h"
#include "data/catalogsession.h"
#include "data/udm.h"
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
    // Only a size hint: codes of up to six digits and their commas fit without growing the string.
    codes.reserve(rows * 7);
    for (int row = 0; row < rows; ++row) {
        if (row > 0)
            codes += QLatin1Char(',');
        codes += QString::number(list->rows().integer(row, field));
    }
    return codes;
}

QString ToggleStatus(TDm *dm, int codProduto)
{
    dm->CdsCadProduto->close();
    dm->CdsCadProduto->setParam(QStringLiteral("CODPRODUTO"), codProduto);
    dm->CdsCadProduto->open();
    // Only "A" counts as active; any other status, or no row at all, makes the new status "A".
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
    // Indexed by the enum's value, so the entries must keep the order of BulkField, as must the
    // words in BulkQuestion().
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
    // The locale is fixed, so 1500 reads "1.500" whatever the program's default is.
    const QString number = QLocale(QLocale::Portuguese, QLocale::Brazil).toString(count);
    // One arg() call fills all the places, so a "%1" inside the target's name stays as it is.
    return QStringLiteral("Trocar %1 de %2 %3 para %4?")
        .arg(QString::fromUtf8(words[int(field)]), number,
             count == 1 ? QStringLiteral("produto") : QStringLiteral("produtos"), target.trimmed());
}

// Width 3 appends ":C0,:C1,:C2)" to the head, which must end in an open "IN (". ApplyBulkChange()
// binds by these same names.
QString BulkStatement(const BulkChange &change, int width)
{
    QString markers;
    for (int i = 0; i < width; ++i)
        markers += i ? QStringLiteral(",:C%1").arg(i) : QStringLiteral(":C0");
    return change.head + markers + QStringLiteral(")");
}

int ApplyBulkChange(TDm *dm, const BulkChange &change, const QString &value, const QStringList &codes)
{
    if (codes.isEmpty())
        return 0;
    // In code order each statement touches neighbouring rows and index entries.
    std::vector<qint64> sorted;
    sorted.reserve(size_t(codes.size()));
    for (const QString &c : codes) {
        bool ok = false;
        // Parsing in 64 bits lets the range check catch codes too big for int, so the cast when
        // binding loses nothing. A bad code throws before the transaction begins.
        const qint64 v = c.toLongLong(&ok);
        if (!ok || v < INT_MIN || v > INT_MAX)
            throw DataError(QStringLiteral("Invalid product code in the list: %1").arg(c));
        sorted.push_back(v);
    }
    std::sort(sorted.begin(), sorted.end());
    sorted.erase(std::unique(sorted.begin(), sorted.end()), sorted.end());

    // One statement shape for every chunk, prepared once: preparing a long IN list is what
    // costs, running it again with new codes is cheap. A short last chunk repeats its last code.
    const int width = int(qMin<size_t>(sorted.size(), size_t(BulkChunkSize)));
    QStringList markers;
    markers.reserve(width);
    for (int i = 0; i < width; ++i)
        markers << QStringLiteral("C%1").arg(i);

    int changed = 0;
    // Every product changes, or none: an error leaving this scope rolls everything back.
    CatalogTransaction transaction(dm->FDTalvero);
    CatalogStatement &update = transaction.statement(BulkStatement(change, width));
    for (size_t at = 0; at < sorted.size(); at += size_t(width)) {
        update.bind(change.parameter, value);
        // With codes 1 to 5 and a width of 2, the last round starts at 4 and binds 5 twice. A
        // repeated value in an IN list matches its row once, so the count stays right.
        for (int i = 0; i < width; ++i)
            update.bind(markers[i], int(sorted[qMin(sorted.size() - 1, at + size_t(i))]));
        changed += update.exec();
    }
    transaction.finish();
    return changed;
}
}
