#include "products/productcommands.h"
#include "data/udm.h"

namespace ProductCommands {

QString CodesOfList(ClientDataSet *list)
{
    QString codes;
    if (!list->active())
        return codes;
    const int field = list->fieldIndex(QStringLiteral("CODPRODUTO"));
    if (field < 0)
        throw DataError(QStringLiteral("%1: Field 'CODPRODUTO' not found").arg(list->name()));
    list->first();
    const int rows = list->recordCount();
    codes.reserve(rows * 7);
    for (int row = 0; row < rows; ++row) {
        if (row > 0)
            codes += QLatin1Char(',');
        codes += QString::number(list->rows().integer(row, field));
    }
    list->last();
    return codes;
}

QString ToggleStatus(TDm *dm, int codProduto)
{
    dm->CdsCadProduto->close();
    dm->CdsCadProduto->setParam(QStringLiteral("CODPRODUTO"), codProduto);
    dm->CdsCadProduto->open();
    const bool active = dm->CdsCadProduto->recordCount() > 0 &&
                        dm->CdsCadProduto->fieldByName(QStringLiteral("STATUS")).asString() == QLatin1String("A");
    dm->CdsExec->close();
    dm->CdsExec->setCommandText(
        QStringLiteral("UPDATE PRODUTOS  SET STATUS = :STATUS, BLOQUEADO=:BLOQUEADO  WHERE CODPRODUTO = :CODPRODUTO;"));
    const QString status = active ? QStringLiteral("I") : QStringLiteral("A");
    dm->CdsExec->setParam(QStringLiteral("STATUS"), status);
    dm->CdsExec->setParam(QStringLiteral("BLOQUEADO"), active ? QStringLiteral("1") : QStringLiteral("2"));
    dm->CdsExec->setParam(QStringLiteral("CODPRODUTO"), codProduto);
    dm->CdsExec->execute();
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

int ApplyBulkChange(TDm *dm, const BulkChange &change, const QString &value, const QStringList &codes)
{
    if (codes.isEmpty())
        return 0;
    int changed = 0;
    dm->FDTalvero.startTransaction();
    try {
        for (qsizetype at = 0; at < codes.size(); at += BulkChunkSize) {
            const QStringList chunk = codes.mid(at, BulkChunkSize);
            dm->CdsExec->close();
            dm->CdsExec->setCommandText(change.head + chunk.join(QLatin1Char(',')) + QStringLiteral(")"));
            dm->CdsExec->setParam(change.parameter, value);
            changed += dm->CdsExec->execute();
        }
        dm->FDTalvero.commit();
    } catch (...) {
        dm->FDTalvero.rollback();
        throw;
    }
    return changed;
}
}
