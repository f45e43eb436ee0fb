#pragma once
#include "catalog/fields.h"
#include "catalog/rowstore.h"
#include <QHash>
#include <QList>
#include <QPair>
#include <memory>

// Named parameter values of a statement. Names compare case-insensitively; a
// name the statement uses and nobody bound is null.
class Params
{
public:
    void clear()
    {
        m_items.clear();
        m_index.clear();
    }
    void set(const QString &name, const QVariant &value);
    QVariant value(const QString &name) const; // invalid (null) when unbound
    bool contains(const QString &name) const;
    const QList<QPair<QString, QVariant>> &items() const { return m_items; }
    bool isEmpty() const { return m_items.isEmpty(); }

private:
    QList<QPair<QString, QVariant>> m_items; // names upper-case, in the order first set
    // Each name's place in m_items: a chunk of a long job binds hundreds of names, and a search of the
    // list for each would cost their square.
    QHash<QString, qsizetype> m_index;
};

// A result: its field definitions and its rows. When `fields` is already set
// before a provider fills it (fixed field definitions of a dataset), the provider
// puts each result column into the field of the same name and leaves the others null.
struct ResultTable
{
    FieldDefs fields;
    RowStore rows;
};

class LocalConnection;
class ListSource;

// Runs SQL text with named parameters on one connection and hands back the rows.
class Provider
{
public:
    virtual ~Provider() = default;
    virtual QString name() const = 0;
    // Runs a query; fills `out` with every row. Throws DataError.
    virtual void open(const QString &sql, const Params &params, ResultTable &out) = 0;
    // Runs a statement without rows; returns the rows affected. Throws DataError.
    virtual int execute(const QString &sql, const Params &params) = 0;
    // The catalogue connection whose lists another thread can read on an attachment of its
    // own; none when this provider's lists cannot be read that way now.
    virtual LocalConnection *backgroundSource() { return nullptr; }
    // Where another thread reads this provider's lists as they arrive, through a connection of its
    // own, when it is not the catalogue; none when they cannot be read that way. Throws DataError
    // when the connection cannot be opened.
    virtual std::shared_ptr<ListSource> listSource() { return nullptr; }
};
