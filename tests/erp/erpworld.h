#pragma once
// A catalogue (demo data, company 1) and a real integration-server on fresh ERP and
// integration databases, reached the way the program reaches them.
#include "data/udm.h"
#include "testserver.h"
#include "testsupport.h"
#include <QtTest>

class ErpWorld
{
public:
    // `erpProducts` > 0: the generated ERP of that many products; otherwise empty ERP tables.
    explicit ErpWorld(int erpProducts = 0)
        : server(options(erpProducts)), env(true, {QStringLiteral("codempresa=1")}, server.iniLines())
    {
        server.setToken(env.dm());
        // The test writes its own rows first; the server holds the files while it runs.
        server.stop();
    }
    // Rows of the ERP database, before start().
    bool erp(const QString &sql) { return TestDb::runScript(server.erpDatabase(), sql); }
    // Rows of the integration database (compositions), before start().
    bool integration(const QString &sql) { return TestDb::runScript(server.integrationDatabase(), sql); }
    bool catalogue(const QString &sql)
    {
        dm()->FDTalvero.close();
        return TestDb::runScript(env.databasePath(), sql);
    }
    bool start() { return server.start(); }
    TDm *dm() const { return env.dm(); }

    TestServer server;
    TestEnvironment env;

private:
    static TestServer::Options options(int erpProducts)
    {
        TestServer::Options o;
        o.demo = false;
        o.erpProducts = erpProducts;
        return o;
    }
};
