#!/bin/sh
# Starts the catalogue client installed beside this script (../lib/produtosverko). Each user's secrets
# stay in files only that user can read; they are named here when the user has them and no
# environment already names others.
here=$(dirname "$(readlink -f "$0")")
conf="${XDG_CONFIG_HOME:-$HOME/.config}/produtosverko"
if [ -z "$VERKO_SERVER_TOKEN" ] && [ -z "$VERKO_SERVER_TOKEN_FILE" ] && [ -f "$conf/server.token" ]; then
  VERKO_SERVER_TOKEN_FILE="$conf/server.token"
  export VERKO_SERVER_TOKEN_FILE
fi
if [ -z "$ISC_USER" ] && [ -z "$VERKO_DB_CREDENTIALS" ] && [ -f "$conf/catalogo.credentials" ]; then
  VERKO_DB_CREDENTIALS="$conf/catalogo.credentials"
  export VERKO_DB_CREDENTIALS
fi
exec "$here/../lib/produtosverko/ProdutosVerko" "$@"
