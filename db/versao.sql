/* The version of the catalogue's tables that the scripts above make (SchemaVersion::Current in
   catalog/schemaversion.h): a seat opens only a catalogue of its own version, and
   "produtosverko-batch atualizar-banco" brings an older one up to it. Change the tables only with a
   new upgrade step there, and this number with it. */
CREATE TABLE VERSAOBANCO (
  ID SMALLINT DEFAULT 1 NOT NULL PRIMARY KEY CHECK (ID = 1),
  VERSAO INTEGER NOT NULL,
  ATUALIZADOEM TIMESTAMP DEFAULT CURRENT_TIMESTAMP NOT NULL
);
COMMIT;
INSERT INTO VERSAOBANCO (ID, VERSAO) VALUES (1, 4);
GRANT SELECT ON VERSAOBANCO TO PUBLIC;
COMMIT;
