#include "catalog/species.h"
#include "catalog/provider.h"

const QString SpeciesListSql = QStringLiteral("SELECT * FROM ESPECIES WHERE STATUS='A' ORDER BY DESCRICAO");
const QString SpeciesReferenceSql = QStringLiteral("UPDATE ESPECIES SET REFERENCIA=:REF WHERE CODESPECIE=:ID");

void SaveSpeciesReference(Provider &writer, int idEspecie, const QString &reference)
{
    Params params;
    params.set(QStringLiteral("REF"), reference);
    params.set(QStringLiteral("ID"), idEspecie);
    writer.execute(SpeciesReferenceSql, params);
    // A writing provider commits each statement itself; the closing "COMMIT;" is the protocol's
    // word for it, which the integration server takes as done. It goes to the provider directly,
    // not through a dataset that other windows also point elsewhere.
    writer.execute(QStringLiteral("COMMIT;"), Params());
}
