/* Journal of the jobs that change the catalogue (bulk changes, spreadsheet runs, ERP jobs, undos): one row
   per job and one per field it changed or row it created, written in the job's own transaction. On a
   catalogue made before them "produtosverko-batch atualizar-banco" creates them (catalog/schemaversion.cpp);
   keep both in step. */

CREATE TABLE HISTORICO (
  CODHISTORICO INTEGER NOT NULL PRIMARY KEY,
  TIPO VARCHAR(30) NOT NULL,
  DATAHORA TIMESTAMP DEFAULT CURRENT_TIMESTAMP NOT NULL,
  USUARIO VARCHAR(64),
  MAQUINA VARCHAR(128),
  ORIGEM VARCHAR(20),
  CODEMPRESA VARCHAR(20),
  PARAMETROS VARCHAR(4000),
  RESULTADO VARCHAR(4000),
  ALTERACOES INTEGER,
  DESFAZ INTEGER,
  DESFEITOPOR INTEGER,
  /* The database login (CURRENT_USER): clerks sharing a workstation account have logins of their own. */
  LOGINBANCO VARCHAR(63)
);

/* No key of its own: drawing one per row (GEN_ID) and indexing it cost more than the change it
   journals. SEQ orders a job's entries (an undo goes newest first); a bulk change writes each chunk's
   entries with one SEQ, each product once. */
CREATE TABLE HISTORICOCAMPO (
  CODHISTORICO INTEGER NOT NULL,
  SEQ INTEGER NOT NULL,
  OPERACAO CHAR(1) NOT NULL,
  TABELA VARCHAR(31) NOT NULL,
  CHAVE INTEGER NOT NULL,
  COLUNA VARCHAR(31),
  VALORANTIGO VARCHAR(250),
  VALORNOVO VARCHAR(250)
);
CREATE INDEX IX_HISTORICOCAMPO ON HISTORICOCAMPO (CODHISTORICO, SEQ);

CREATE GENERATOR GEN_HISTORICO;
COMMIT;
