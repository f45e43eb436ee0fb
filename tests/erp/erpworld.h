#pragma once
// A catalogue (demo data, company 1) and a real integration-server on fresh ERP and
// integration databases, reached the way the program reaches them.
#include "catalog/udm.h"
#include "testserver.h"
#include "testsupport.h"
#include <QtTest>

// A small ERP for the batch commands and their journal: groups, locations, products (live, deleted,
// blocked), lots.
inline const char *const kErpCommandRows = R"SQL(
INSERT INTO SBM010 (BM_GRUPO, BM_DESC, D_E_L_E_T_, R_E_C_N_O_) VALUES ('MS01', 'MADEIRA SERRADA', ' ', 1);
INSERT INTO SBM010 (BM_GRUPO, BM_DESC, D_E_L_E_T_, R_E_C_N_O_) VALUES ('NV01', 'GRUPO NOVO DO ERP', ' ', 2);
INSERT INTO SBM010 (BM_GRUPO, BM_DESC, D_E_L_E_T_, R_E_C_N_O_) VALUES ('DL01', 'GRUPO EXCLUIDO', '*', 3);
INSERT INTO NNR010 (NNR_CODIGO, NNR_DESCRI, R_E_C_N_O_) VALUES ('01', 'PATIO A', 1);
INSERT INTO NNR010 (NNR_CODIGO, NNR_DESCRI, R_E_C_N_O_) VALUES ('02', 'PATIO NOVO', 2);
INSERT INTO NNR010 (NNR_CODIGO, NNR_DESCRI, R_E_C_N_O_) VALUES ('03', '   ', 3);
INSERT INTO SB1010 (B1_COD, B1_DESC, B1_PRV1, B1_GRUPO, B1_UM, B1_LOCPAD, B1_MSBLQL, B1_TS, B1_TE, B1_SEGUM, B1_CUSTD,
  B1_MARKUP, B1_RASTRO, B1_POSIPI, B1_X_MOEDA, B1_CONV, B1_X_ESPEC, B1_TIPO, B1_COMIS, D_E_L_E_T_, R_E_C_N_O_)
  VALUES ('MD00001', 'ZZ JA CATALOGADO', 99.5, 'MS01', 'M3', '01', '2', '501', '001', 'PC', 10, 20, 'L', '4407', 'R$', 2, 'PIN', 'PA', 1.5, ' ', 1);
INSERT INTO SB1010 (B1_COD, B1_DESC, B1_PRV1, B1_GRUPO, B1_UM, B1_LOCPAD, B1_MSBLQL, B1_TS, B1_TE, B1_SEGUM, B1_CUSTD,
  B1_MARKUP, B1_RASTRO, B1_POSIPI, B1_X_MOEDA, B1_CONV, B1_X_ESPEC, B1_TIPO, B1_COMIS, D_E_L_E_T_, R_E_C_N_O_)
  VALUES ('ERP0001', 'PINUS 2X4 SERRADO', 12.75, 'NV01', 'BD', '02', '2', ' 52', '02 ', 'M3', 8.25, 30, 'L', ' 4407.10', 'US', 0.125, ' PINUS', 'PA', 2.5, ' ', 2);
INSERT INTO SB1010 (B1_COD, B1_DESC, B1_PRV1, B1_GRUPO, B1_UM, B1_LOCPAD, B1_MSBLQL, D_E_L_E_T_, R_E_C_N_O_)
  VALUES ('ERP0002', 'PINUS 2X6 SERRADO', 15, 'MS01', 'BD', '02', '2', ' ', 3);
INSERT INTO SB1010 (B1_COD, B1_DESC, B1_PRV1, B1_GRUPO, B1_UM, B1_LOCPAD, B1_MSBLQL, D_E_L_E_T_, R_E_C_N_O_)
  VALUES ('ERP0003', 'CAIBRO EUCALIPTO', 3, 'XX99', 'BD', '03', '2', ' ', 4);
INSERT INTO SB1010 (B1_COD, B1_DESC, B1_PRV1, B1_GRUPO, B1_UM, B1_LOCPAD, B1_MSBLQL, D_E_L_E_T_, R_E_C_N_O_)
  VALUES ('ERP0004', 'PINUS 2X4 EXCLUIDO', 1, 'MS01', 'BD', '01', '2', '*', 5);
INSERT INTO SB1010 (B1_COD, B1_DESC, B1_PRV1, B1_GRUPO, B1_UM, B1_LOCPAD, B1_MSBLQL, D_E_L_E_T_, R_E_C_N_O_)
  VALUES ('ERP0005', 'PINUS 2X4 BLOQUEADO', 1, 'MS01', 'BD', '01', '1', ' ', 6);
INSERT INTO SB1010 (B1_COD, B1_DESC, B1_PRV1, B1_GRUPO, B1_UM, B1_LOCPAD, B1_MSBLQL, D_E_L_E_T_, R_E_C_N_O_)
  VALUES ('ERP0006', 'O''BRIEN PINUS', 7, 'MS01', 'M2', '77', '2', ' ', 7);
INSERT INTO SB8010 (B8_PRODUTO, B8_LOTECTL, B8_NPECAS, B8_XQTDPEC, B8_XALTURA, B8_XLARGUR, B8_XCOMPRI, B8_LOCAL, B8_SALDO, D_E_L_E_T_, R_E_C_N_O_)
  VALUES ('MD00001', 'L001 ', 12, 30, 0.25, 0.125, 3, '01', 1234.5, ' ', 101);
INSERT INTO SB8010 (B8_PRODUTO, B8_LOTECTL, B8_SALDO, D_E_L_E_T_, R_E_C_N_O_) VALUES ('MD00001', 'L002', 2, ' ', 102);
INSERT INTO SB8010 (B8_PRODUTO, B8_LOTECTL, B8_SALDO, D_E_L_E_T_, R_E_C_N_O_) VALUES ('MD00001', 'L003', 0, ' ', 103);
INSERT INTO SB8010 (B8_PRODUTO, B8_LOTECTL, B8_SALDO, D_E_L_E_T_, R_E_C_N_O_) VALUES ('MD00001', 'L004', 5, '*', 104);
INSERT INTO SB8010 (B8_PRODUTO, B8_LOTECTL, B8_SALDO, D_E_L_E_T_, R_E_C_N_O_) VALUES ('ERP0001', 'L005', 5, ' ', 105);
)SQL";

class ErpWorld
{
public:
    // `erpProducts` > 0: the generated ERP of that many products; otherwise empty ERP tables.
    explicit ErpWorld(int erpProducts = 0) : ErpWorld(options(erpProducts)) {}
    // A server of these options (an HTTPS one, say); the client's INI follows it.
    explicit ErpWorld(const TestServer::Options &serverOptions)
        : server(serverOptions), env(true, {QStringLiteral("codempresa=1")}, server.iniLines())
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

    static TestServer::Options options(int erpProducts)
    {
        TestServer::Options o;
        o.demo = false;
        o.erpProducts = erpProducts;
        return o;
    }
};
