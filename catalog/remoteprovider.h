#pragma once
// The integration server as a provider of the data layer, over its transport (remotetransport.h),
// reading its answers with remoteanswer.h, with the token of remotetoken.h.
#include "catalog/provider.h"
#include "catalog/remoteanswer.h"
#include "catalog/remotetoken.h"
#include "catalog/remotetransport.h"
#include <QString>
#include <memory>

class RemoteProvider : public Provider
{
public:
    RemoteProvider(const QString &name, RemoteConnection *connection) : m_name(name), m_connection(connection) {}
    QString name() const override { return m_name; }
    void open(const QString &sql, const Params &params, ResultTable &out) override;
    int execute(const QString &sql, const Params &params) override;
    // Lists read by a worker on a connection of its own, to the same address with the same token.
    std::shared_ptr<ListSource> listSource() override;
    RemoteConnection *connection() const { return m_connection; }

private:
    QString m_name;
    RemoteConnection *m_connection;
};
