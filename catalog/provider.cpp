#include "catalog/provider.h"

void Params::set(const QString &name, const QVariant &value)
{
    for (auto &item : m_items)
        if (item.first.compare(name, Qt::CaseInsensitive) == 0) {
            item.second = value;
            return;
        }
    m_items.append({name.toUpper(), value});
}

QVariant Params::value(const QString &name) const
{
    for (const auto &item : m_items)
        if (item.first.compare(name, Qt::CaseInsensitive) == 0)
            return item.second;
    return QVariant();
}

bool Params::contains(const QString &name) const
{
    for (const auto &item : m_items)
        if (item.first.compare(name, Qt::CaseInsensitive) == 0)
            return true;
    return false;
}
