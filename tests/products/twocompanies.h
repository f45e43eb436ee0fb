/*
 * Supplies an SQL fixture, a loader and a table of search cases for tests over a catalogue that
 * holds two companies. load() closes the environment's own connection and runs the script on its
 * database file; addSearchRows() then lists, for a data-driven test, the product codes those same
 * rows must yield. The script, the constants and the expected lists share fixed codes, so a change
 * to one needs a matching change in the others. The keys are fixed too, so the script needs a
 * catalogue where they are still free.
 */
#pragma once
// A small catalogue shaped like real data: two companies whose groups, manufacturers and
// stock locations share names; accented upper-case descriptions; a barcode and a reference
// shared across the companies and with a deleted product. Company 1 is the running one.
#include "catalog/udm.h"
#include "testsupport.h"
#include <QtTest>

namespace TwoCompanies {

// Codes of company 1's groups, manufacturers and locations; company 2's twins differ.
constexpr int GroupFerragens = 1;
// Has the same description as GroupFerragens but belongs to company 2: product 21 sits here,
// product 15 in group 1. Selecting by description alone would mix the two.
constexpr int GroupFerragensOther = 3;
// Products 10 to 15 all carry this manufacturer; its twin of the same name in company 2 is code 2.
constexpr int ManufacturerPropria = 1;
constexpr int LocationGalpao = 1;

// Rows come in the order they refer to each other: companies and unit, then groups, manufacturers
// and locations, then products. The odd products matter: 13 is inactive (STATUS 'I'), 14 is
// deleted (LIXEIRA 'S'), and 11 has a null LIXEIRA yet must still be found, so a plain LIXEIRA =
// 'N' filter would lose it.
inline const char *script()
{
    return R"SQL(
INSERT INTO EMPRESA (CODEMPRESA, NOME) VALUES (1, 'Madeireira Um');
INSERT INTO EMPRESA (CODEMPRESA, NOME) VALUES (2, 'Materiais Dois');
INSERT INTO UNIDADEMEDIDA (CODUNIDADE, DESCRICAO, SIGLA) VALUES (1, 'UNIDADE', 'UN');
INSERT INTO GRUPO (CODGRUPO, DESCRICAO, CODEMPRESA, STATUS, LIXEIRA) VALUES (1, 'FERRAGENS', 1, 'A', 'N');
INSERT INTO GRUPO (CODGRUPO, DESCRICAO, CODEMPRESA, STATUS, LIXEIRA) VALUES (2, 'MADEIRA SERRADA', 1, 'A', 'N');
INSERT INTO GRUPO (CODGRUPO, DESCRICAO, CODEMPRESA, STATUS, LIXEIRA) VALUES (3, 'FERRAGENS', 2, 'A', 'N');
INSERT INTO GRUPO (CODGRUPO, DESCRICAO, CODEMPRESA, STATUS, LIXEIRA) VALUES (4, 'MADEIRA SERRADA', 2, 'A', 'N');
INSERT INTO GRUPO (CODGRUPO, DESCRICAO, CODEMPRESA, STATUS, LIXEIRA) VALUES (5, 'MADEIRA ANTIGA', 1, 'I', 'N');
INSERT INTO FABRICANTE (CODFABRICANTE, DESCRICAO, CODEMPRESA, STATUS, LIXEIRA) VALUES (1, 'PRODUÇÃO PRÓPRIA', 1, 'A', 'N');
INSERT INTO FABRICANTE (CODFABRICANTE, DESCRICAO, CODEMPRESA, STATUS, LIXEIRA) VALUES (2, 'PRODUÇÃO PRÓPRIA', 2, 'A', 'N');
INSERT INTO LOCALDEESTOQUE (CODLOCALESTOQUE, DESCRICAO, STATUS, LIXEIRA, CODEMPRESA) VALUES (1, 'GALPÃO 1', 'A', 'N', 1);
INSERT INTO LOCALDEESTOQUE (CODLOCALESTOQUE, DESCRICAO, STATUS, LIXEIRA, CODEMPRESA) VALUES (2, 'GALPÃO 1', 'A', 'N', 2);
INSERT INTO PRODUTOS (CODPRODUTO, CODEMPRESA, CODUNIDADE, CODGRUPO, CODFABRICANTE, CODLOCALESTOQUE, DESCRICAO, NOMECOMERCIAL, CODBARRAS, REFERENCIA, STATUS, LIXEIRA, PRECOVENDA)
  VALUES (10, 1, 1, 2, 1, 1, 'TÁBUA DE IPÊ 2,5X30', 'Tábua de ipê', '7890000000010', 'REF-10', 'A', 'N', 120);
INSERT INTO PRODUTOS (CODPRODUTO, CODEMPRESA, CODUNIDADE, CODGRUPO, CODFABRICANTE, CODLOCALESTOQUE, DESCRICAO, NOMECOMERCIAL, CODBARRAS, REFERENCIA, STATUS, LIXEIRA, PRECOVENDA)
  VALUES (11, 1, 1, 2, 1, 1, 'VIGA MAÇARANDUBA 6X12', NULL, '7890000000011', 'REF-COMUM', 'A', NULL, 95);
INSERT INTO PRODUTOS (CODPRODUTO, CODEMPRESA, CODUNIDADE, CODGRUPO, CODFABRICANTE, CODLOCALESTOQUE, DESCRICAO, NOMECOMERCIAL, CODBARRAS, REFERENCIA, STATUS, LIXEIRA, PRECOVENDA)
  VALUES (12, 1, 1, 2, 1, 1, 'TABUA PINUS 2,5X20', 'tabua de pinus', NULL, 'REF-12', 'A', 'N', 30);
INSERT INTO PRODUTOS (CODPRODUTO, CODEMPRESA, CODUNIDADE, CODGRUPO, CODFABRICANTE, CODLOCALESTOQUE, DESCRICAO, NOMECOMERCIAL, CODBARRAS, REFERENCIA, STATUS, LIXEIRA, PRECOVENDA)
  VALUES (13, 1, 1, 2, 1, 1, 'DECK IPÊ', NULL, '7890000000013', 'REF-13', 'I', 'N', 80);
INSERT INTO PRODUTOS (CODPRODUTO, CODEMPRESA, CODUNIDADE, CODGRUPO, CODFABRICANTE, CODLOCALESTOQUE, DESCRICAO, NOMECOMERCIAL, CODBARRAS, REFERENCIA, STATUS, LIXEIRA, PRECOVENDA)
  VALUES (14, 1, 1, 2, 1, 1, 'TÁBUA DE IPÊ VELHA', NULL, '7890000000099', 'REF-DUP', 'A', 'S', 10);
INSERT INTO PRODUTOS (CODPRODUTO, CODEMPRESA, CODUNIDADE, CODGRUPO, CODFABRICANTE, CODLOCALESTOQUE, DESCRICAO, NOMECOMERCIAL, CODBARRAS, REFERENCIA, STATUS, LIXEIRA, PRECOVENDA)
  VALUES (15, 1, 1, 1, 1, 1, 'CAIBRO CUMARU 5X5', 'Caibro de cumaru', '7890000000099', 'REF-DUP', 'A', 'N', 40);
INSERT INTO PRODUTOS (CODPRODUTO, CODEMPRESA, CODUNIDADE, CODGRUPO, CODFABRICANTE, CODLOCALESTOQUE, DESCRICAO, NOMECOMERCIAL, CODBARRAS, REFERENCIA, STATUS, LIXEIRA, PRECOVENDA)
  VALUES (20, 2, 1, 4, 2, 2, 'TÁBUA DE IPÊ 2,5X30', 'Tábua de ipê', '7890000000010', 'REF-COMUM', 'A', 'N', 125);
INSERT INTO PRODUTOS (CODPRODUTO, CODEMPRESA, CODUNIDADE, CODGRUPO, CODFABRICANTE, CODLOCALESTOQUE, DESCRICAO, NOMECOMERCIAL, CODBARRAS, REFERENCIA, STATUS, LIXEIRA, PRECOVENDA)
  VALUES (21, 2, 1, 3, 2, 2, 'MAÇARANDUBA 6X16', NULL, '7890000000021', 'REF-12', 'A', 'N', 99);
COMMIT;
)SQL";
}

// Adds the fixture to the environment's (empty) catalogue.
inline bool load(TestEnvironment &env)
{
    env.dm()->FDTalvero.close(); // one process per database file: isql needs it to itself
    // The accented descriptions are decoded as UTF-8, so this header must stay saved in that
    // encoding.
    return TestDb::runScript(env.databasePath(), QString::fromUtf8(script()));
}

// Typed texts and the active, live products of company 1 every text search must find.
inline void addSearchRows()
{
    // The column names and types must match what the test using these rows fetches.
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QList<int>>("codes");
    // Only 10 qualifies: 13 is inactive, 14 is deleted and 20 belongs to company 2.
    QTest::newRow("lower-case accent") << QStringLiteral("ipê") << QList<int>{10};
    QTest::newRow("no accent, upper case") << QStringLiteral("IPE") << QList<int>{10};
    QTest::newRow("mixed case and accent") << QStringLiteral("Ipê") << QList<int>{10};
    // 12 is stored as TABUA, without the accent, so accents must be ignored in the typed text as
    // well as in the stored one.
    QTest::newRow("accent typed, none stored") << QStringLiteral("tábua") << QList<int>{10, 12};
    QTest::newRow("no accent typed, one stored") << QStringLiteral("tabua") << QList<int>{10, 12};
    // The word stands in the middle of 'VIGA MAÇARANDUBA 6X12'. Product 21 begins with it but is
    // company 2's.
    QTest::newRow("cedilla") << QStringLiteral("maçaranduba") << QList<int>{11};
    QTest::newRow("cedilla left out") << QStringLiteral("MACARANDUBA") << QList<int>{11};
    // 'DE' stands between the first two words in product 10, so the words need not be adjacent; 12
    // has tabua and 2,5 but no ipe.
    QTest::newRow("words in order") << QStringLiteral("tabua ipe 2,5") << QList<int>{10};
    QTest::newRow("barcode shared with the other company") << QStringLiteral("7890000000010") << QList<int>{10};
    // Product 20 of company 2 carries this reference too.
    QTest::newRow("reference shared with the other company") << QStringLiteral("REF-COMUM") << QList<int>{11};
    QTest::newRow("barcode shared with a deleted product") << QStringLiteral("7890000000099") << QList<int>{15};
    QTest::newRow("reference shared with a deleted product") << QStringLiteral("REF-DUP") << QList<int>{15};
    // The reference matches product 13 exactly, but its status keeps it out.
    QTest::newRow("reference of an inactive product") << QStringLiteral("REF-13") << QList<int>{};
    QTest::newRow("nothing") << QStringLiteral("jatobá") << QList<int>{};
}
}
