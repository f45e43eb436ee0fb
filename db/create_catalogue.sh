#!/usr/bin/env bash
# Creates a catalogue database file from the schema, optionally with the demo data.
# usage: db/create_catalogue.sh FILE.fdb [--demo]
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
# shellcheck source=db/isql-utf8.sh
source "$here/isql-utf8.sh"
target="$1"
demo="${2:-}"
rm -f "$target"
log="$(mktemp)"
trap 'rm -f "$log"' EXIT
{
  echo "SET NAMES UTF8;"
  echo "CREATE DATABASE '$target' PAGE_SIZE 16384 DEFAULT CHARACTER SET UTF8;"
  cat "$here/catalogo.sql"
  cat "$here/journal.sql"
  cat "$here/versao.sql"
  if [[ "$demo" == "--demo" ]]; then cat "$here/demo_catalogo.sql"; fi
} | isql_utf8 -q -bail -ch UTF8 > "$log" 2>&1 || { cat "$log" >&2; exit 1; }
