#!/bin/sh
# The nightly backup script on a real catalogue: it makes a gbak backup that restores to the same rows, checks
# it itself, leaves nothing others can read even under a lax umask, fails loudly on a database that is not
# there, and deletes only old backups of that database after a good one.
#   tests/backup.sh SOURCE_DIR
# The catalogue is an embedded file; with VERKO_TEST_ENGINE=server it is on the test Firebird server
# (tests/firebird-server.sh, databases under VERKO_TEST_FB_DIR/db) and named localhost:/path, as the unit names
# them, with SYSDBA's login from the file the Firebird package writes.
set -eu
src="$1"
script="$src/packaging/verko-backup"
for tool in gbak isql-fb; do
  command -v "$tool" >/dev/null 2>&1 || { echo "$tool not available: skipped"; exit 77; }
done
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*"; exit 1; }
count() { # rows of PRODUTOS in a database
  printf 'SET HEADING OFF;\nSELECT COUNT(*) FROM PRODUTOS;\n' | LANG=C.UTF-8 isql-fb -q "$1" | tr -d ' \n'
}

if [ "${VERKO_TEST_ENGINE:-}" = server ]; then
  home=$(mktemp -d "$VERKO_TEST_FB_DIR/db/backup-XXXXXX")
  trap 'rm -rf "$work" "$home"' EXIT
  "$src/db/create_catalogue.sh" "$home/catalogo.fdb" --demo >/dev/null
  chown -R firebird:firebird "$home"
  # Lines ISC_USER=... and ISC_PASSWORD="...", read as the unit's EnvironmentFile= reads them.
  login="${VERKO_TEST_FB_PASSWORD_FILE:-/etc/firebird/3.0/SYSDBA.password}"
  ISC_USER=$(sed -n 's/^ISC_USER=//p' "$login" | tr -d "\"'")
  ISC_PASSWORD=$(sed -n 's/^ISC_PASSWORD=//p' "$login" | tr -d "\"'")
  export ISC_USER="${ISC_USER:-SYSDBA}" ISC_PASSWORD
  db="localhost:$home/catalogo.fdb"
  missing="localhost:$home/sumiu.fdb"
else
  "$src/db/create_catalogue.sh" "$work/catalogo.fdb" --demo >/dev/null
  db="$work/catalogo.fdb"
  missing="$work/sumiu.fdb"
fi
products=$(count "$db")
[ "$products" -gt 0 ] || fail "no products in the demo catalogue"
backups="$work/backups"
# Old backups of this database and another's, as earlier nights left them.
mkdir -p "$backups"
touch -d '20 days ago' "$backups/catalogo-20000101-013000.fbk" "$backups/catalogo-20000101-013000.log" \
  "$backups/erp-20000101-013000.fbk"
touch -d '3 days ago' "$backups/catalogo-20000102-013000.fbk"
chmod 0755 "$backups"

out=$( (umask 022 && VERKO_BACKUP_DIR="$backups" VERKO_BACKUP_KEEP=14 "$script" "$db") 2>&1) ||
  { echo "$out"; fail "the backup of a good catalogue failed"; }
echo "$out"
echo "$out" | grep -q "restored and checked" || fail "no word of the restore check"
fbk=
for f in "$backups"/catalogo-2*.fbk; do
  case "$f" in */catalogo-2000*) ;; *) [ -z "$fbk" ] || fail "two new backups: $fbk $f"; fbk="$f" ;; esac
done
[ -f "$fbk" ] || fail "no new backup in $backups"
[ "$(stat -c %a "$backups")" = 700 ] || fail "the backup folder is $(stat -c %a "$backups"), not 700"
for f in "$fbk" "${fbk%.fbk}.log"; do
  [ "$(stat -c %a "$f")" = 600 ] || fail "$f is $(stat -c %A "$f"), not readable by its owner alone"
done
for f in "$backups"/*.part "$backups"/.restore*; do
  [ ! -e "$f" ] || fail "scratch file left: $f"
done
# Old ones of this database went; a young one and another database's stayed.
if [ -e "$backups/catalogo-20000101-013000.fbk" ] || [ -e "$backups/catalogo-20000101-013000.log" ]; then
  fail "the backup older than the days to keep is still there"
fi
[ -e "$backups/catalogo-20000102-013000.fbk" ] || fail "a backup younger than the days to keep was deleted"
[ -e "$backups/erp-20000101-013000.fbk" ] || fail "another database's backup was deleted"

# The backup is a catalogue again.
gbak -c "$fbk" "$work/restored.fdb"
[ "$(count "$work/restored.fdb")" = "$products" ] || fail "the restored catalogue does not hold the $products products"

# Two runs back to back (within one second on a fast machine): each its own backup, none replaced.
before=$(ls "$backups"/catalogo-2*.fbk | wc -l)
for _ in 1 2; do
  out=$(VERKO_BACKUP_DIR="$backups" "$script" "$db" 2>&1) || { echo "$out"; fail "a backup run right after another failed"; }
done
[ "$(ls "$backups"/catalogo-2*.fbk | wc -l)" = $((before + 2)) ] || fail "two runs in a row did not leave two more backups"

# A database that is not there: a failure that says which, and no backup file for it.
if out=$(VERKO_BACKUP_DIR="$backups" "$script" "$db" "$missing" 2>&1); then
  echo "$out"
  fail "a missing database was reported as backed up"
fi
echo "$out"
echo "$out" | grep -q "sumiu.fdb: backup FAILED" || fail "the failure does not name the missing database"
echo "$out" | grep -q "catalogo.fdb: .*restored and checked" || fail "the good database was not backed up beside the missing one"
for f in "$backups"/sumiu-*.fbk*; do
  [ ! -e "$f" ] || fail "a backup file was left for the missing database: $f"
done
# Wrong use.
if VERKO_BACKUP_DATABASES='' "$script" >/dev/null 2>&1; then fail "no database named, and no failure"; fi
echo "backup checked"
