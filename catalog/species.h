#pragma once
#include <QString>

class Provider;

// The wood species of the integration database, without a window: the statements the species
// search and editor run.

// The active species, by description.
extern const QString SpeciesListSql;
// Links a species to its reference code.
extern const QString SpeciesReferenceSql;

// Writes `reference` as the reference code of species `idEspecie`, through the integration
// database's writing provider, which makes the change permanent. Throws DataError.
void SaveSpeciesReference(Provider &writer, int idEspecie, const QString &reference);
