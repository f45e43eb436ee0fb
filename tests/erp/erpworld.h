#pragma once
// A catalogue (demo data, company 1) and an ERP reached the way the program reaches it.
#include "data/localprovider.h"
#include "data/udm.h"
#include "testsupport.h"
#include <QDir>
#include <QFile>
#include <QtTest>
#include <memory>

inline QString erpSchemaSql()
{
    QFile f(QStringLiteral("/tmp/erpdev/erp_schema.sql"));
    f.open(QIODevice::ReadOnly);
    return QString::fromUtf8(f.readAll());
}

class ErpWorld
{
public:
    ErpWorld() : env(true)
    {
        erpDb = env.folder() + QStringLiteral("/erp.fdb");
        QProcess p;
        p.start(QStringLiteral("isql-fb"), {QStringLiteral("-q"), QStringLiteral("-ch"), QStringLiteral("UTF8")});
        p.waitForStarted();
        p.write(("CREATE DATABASE '" + erpDb + "' PAGE_SIZE 16384 DEFAULT CHARACTER SET UTF8;\n").toUtf8());
        p.closeWriteChannel();
        p.waitForFinished();
        QVERIFY(TestDb::runScript(erpDb, erpSchemaSql()));
    }
    ~ErpWorld()
    {
        for (ClientDataSet *ds : {dm()->CdsPesqZudav, dm()->CdsPesqZudavAux, dm()->CdsPesqTlOnline})
            ds->close();
        if (m_erpProvider) {
            dm()->CdsPesqZudav->setProvider(&dm()->DspPesqProteus);
            dm()->CdsPesqZudavAux->setProvider(&dm()->DspPesqProteus);
            dm()->CdsPesqTlOnline->setProvider(&dm()->DspPesqTalveroDesktop);
        }
    }
    // Rows of the ERP (and of the composition table), before start().
    bool erp(const QString &sql) { return TestDb::runScript(erpDb, sql); }
    bool integration(const QString &sql) { return TestDb::runScript(erpDb, sql); }
    bool catalogue(const QString &sql)
    {
        dm()->FDTalvero.close();
        return TestDb::runScript(env.databasePath(), sql);
    }
    void start()
    {
        m_erpConnection = std::make_unique<LocalConnection>(QStringLiteral("ErpDev"));
        m_erpConnection->setDatabaseName(erpDb);
        m_erpProvider = std::make_unique<LocalProvider>(QStringLiteral("DspPesqProteus"), m_erpConnection.get());
        dm()->CdsPesqZudav->setProvider(m_erpProvider.get());
        dm()->CdsPesqZudavAux->setProvider(m_erpProvider.get());
        dm()->CdsPesqTlOnline->setProvider(m_erpProvider.get());
    }
    void stopServer() { m_erpConnection->close(); m_erpConnection->setDatabaseName(QStringLiteral("/nonexistent/x.fdb")); }
    TDm *dm() const { return env.dm(); }

    TestEnvironment env;
    QString erpDb;

private:
    std::unique_ptr<LocalConnection> m_erpConnection;
    std::unique_ptr<LocalProvider> m_erpProvider;
};
