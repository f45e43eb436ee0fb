/*
 * Thin front over one owned TDm, to which settings, codes and the connection are delegated; open()
 * must run before company() means anything.
 */
#include "catalog/catalogue.h"
#include "catalog/udm.h"

Catalogue::Catalogue() : m_dm(std::make_unique<TDm>()) {}

void Catalogue::open(const QStringList &arguments)
{
    m_dm->DataModuleCreate(arguments);
}

// Defaulted here because unique_ptr's deleter needs TDm complete, and catalogue.h only
// forward-declares it.
Catalogue::~Catalogue() = default;

const QString &Catalogue::company() const
{
    return m_dm->_CodEmpresa;
}

LocalConnection &Catalogue::connection() const
{
    return m_dm->FDTalvero;
}

QString Catalogue::setting(const QString &section, const QString &key) const
{
    return m_dm->LeIniSimples(section, key);
}

// Can be const although it writes: constness stops at the pointer, not the TDm behind it.
void Catalogue::setSetting(const QString &section, const QString &key, const QString &value) const
{
    m_dm->SalvaIniSimples(section, key, value);
}

int Catalogue::nextCode(const QString &generator) const
{
    return m_dm->GeraCodigoCds(generator);
}
