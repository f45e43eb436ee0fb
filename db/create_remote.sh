#!/usr/bin/env bash
# Creates a database behind the integration server.
# usage: db/create_remote.sh erp FILE.fdb [--demo | --scale N]
#        db/create_remote.sh integracao FILE.fdb [--demo]
# --scale N writes N ERP products (with groups, locations and two lots each) inside the
# engine, so 100,000 products take seconds.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
# shellcheck source=db/isql-utf8.sh
source "$here/isql-utf8.sh"
kind="${1:?erp or integracao}"
target="${2:?database file}"
mode="${3:-}"
count="${4:-0}"
case "$kind" in
  erp|integracao) ;;
  *) echo "unknown database kind: $kind" >&2; exit 2 ;;
esac
if [[ "$mode" == "--scale" ]]; then
  [[ "$kind" == erp ]] || { echo "--scale is for the ERP database" >&2; exit 2; }
  [[ "$count" =~ ^[0-9]+$ ]] || { echo "--scale needs a product count" >&2; exit 2; }
fi
rm -f "$target"
log="$(mktemp)"
trap 'rm -f "$log"' EXIT
# Runs the script on standard input; on failure shows what isql said.
run_isql() { isql_utf8 -q -bail -ch UTF8 > "$log" 2>&1 || { cat "$log" >&2; return 1; }; }
# The schema first; then, without forced writes (these files serve the demo, the tests and the
# benchmarks: no disk flush per transaction, a machine crash may lose the last changes), the rows.
{
  echo "SET NAMES UTF8;"
  echo "CREATE DATABASE '$target' PAGE_SIZE 16384 DEFAULT CHARACTER SET UTF8;"
  cat "$here/$kind.sql"
} | run_isql
gfix -write async "$target"
{
  echo "SET NAMES UTF8;"
  echo "CONNECT '$target';"
  if [[ "$mode" == "--demo" ]]; then cat "$here/demo_$kind.sql"; echo "COMMIT;"; fi
  if [[ "$mode" == "--scale" ]]; then
    cat <<SQL
SET TERM ^ ;
EXECUTE BLOCK AS
  DECLARE I INTEGER = 0;
  DECLARE N INTEGER = $count;
  DECLARE G INTEGER;
  DECLARE COD CHAR(15);
  DECLARE P DOUBLE PRECISION;
BEGIN
  WHILE (I < 20) DO BEGIN
    I = I + 1;
    INSERT INTO SBM010 (BM_GRUPO, BM_DESC, D_E_L_E_T_, R_E_C_N_O_)
      VALUES ('G' || LPAD(:I, 3, '0'), 'GRUPO DE ESCALA ' || :I, IIF(:I = 20, '*', ' '), :I);
  END
  I = 0;
  WHILE (I < 6) DO BEGIN
    I = I + 1;
    INSERT INTO NNR010 (NNR_CODIGO, NNR_DESCRI, R_E_C_N_O_) VALUES (LPAD(:I, 2, '0'), 'DEPOSITO ' || :I, :I);
  END
  I = 0;
  WHILE (I < N) DO BEGIN
    I = I + 1;
    G = MOD(I, 20) + 1;
    COD = 'SC' || LPAD(I, 7, '0');
    P = 10 + MOD(I * 37, 5000) / 10.0;
    INSERT INTO SB1010 (B1_COD, B1_DESC, B1_TIPO, B1_UM, B1_LOCPAD, B1_GRUPO, B1_PRV1, B1_MSBLQL, B1_TS, B1_TE,
        B1_SEGUM, B1_CUSTD, B1_MARKUP, B1_RASTRO, B1_POSIPI, B1_X_MOEDA, B1_CONV, B1_X_ESPEC, B1_COMIS,
        B1_X_BTPLP, B1_PROC, B1_X_UMIDA, B1_X_BTMMP, B1_X_BTMMB, B1_X_CMPRP, B1_X_M3PLP, B1_X_M3MMP, B1_X_M3MMB,
        D_E_L_E_T_, R_E_C_N_O_)
      VALUES (:COD, 'TABUA DE ESCALA ' || :I || ' PINUS 2,5X' || (10 + MOD(:I, 20)) || ' 3,00M', 'PA',
        IIF(MOD(:I, 3) = 0, 'M3', 'PC'), LPAD(MOD(:I, 6) + 1, 2, '0'), 'G' || LPAD(:G, 3, '0'), :P,
        IIF(MOD(:I, 50) = 0, '1', '2'), '501', '001', 'M3', :P * 0.6, 35, 'L', '44071100', '1', 0.0075, 'PIN',
        2.5, '25', '000001', '12%', '25', '30', '300', 0.0075, 0.0068, 0.0081,
        IIF(MOD(:I, 97) = 0, '*', ' '), :I);
    INSERT INTO SB8010 (B8_PRODUTO, B8_LOCAL, B8_LOTECTL, B8_NPECAS, B8_XQTDPEC, B8_XALTURA, B8_XLARGUR, B8_XCOMPRI,
        B8_SALDO, R_E_C_N_O_)
      VALUES (:COD, '01', 'L' || LPAD(:I, 7, '0') || 'A', 40, 40, 2.5, 30, 300, 0.9, :I * 2 - 1);
    INSERT INTO SB8010 (B8_PRODUTO, B8_LOCAL, B8_LOTECTL, B8_NPECAS, B8_XQTDPEC, B8_XALTURA, B8_XLARGUR, B8_XCOMPRI,
        B8_SALDO, R_E_C_N_O_)
      VALUES (:COD, '02', 'L' || LPAD(:I, 7, '0') || 'B', NULL, NULL, NULL, NULL, NULL, IIF(MOD(:I, 4) = 0, 0, 1.2), :I * 2);
  END
END^
SET TERM ; ^
COMMIT;
SQL
  fi
} | run_isql
chmod 600 "$target"
