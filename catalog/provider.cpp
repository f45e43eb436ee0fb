/*
 * Keeps statement parameters in the order first set, with upper-case names and a hash from name to
 * place, so setting a name again replaces its value where it stands.
 */
#include "catalog/provider.h"

void Params::set(const QString &name, const QVariant &value)
{
    const QString key = name.toUpper();
    const auto it = m_index.constFind(key);
    if (it != m_index.constEnd()) {
        m_items[*it].second = value;
        return;
    }
    // Runs before the append, while the size is still the new item's place.
    m_index.insert(key, m_items.size());
    m_items.append({key, value});
}

QVariant Params::value(const QString &name) const
{
    const auto it = m_index.constFind(name.toUpper());
    return it == m_index.constEnd() ? QVariant() : m_items[*it].second;
}

bool Params::contains(const QString &name) const { return m_index.contains(name.toUpper()); }
