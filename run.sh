#!/usr/bin/env bash
# Installs what is missing, builds, creates the demo databases and the INI once,
# starts the integration server on loopback and opens the client.
set -euo pipefail
cd "$(dirname "$0")"
root="$(pwd)"
tools/install-deps.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo > /dev/null
cmake --build build -j"$(nproc)" --target ProdutosVerko integration-server produtosverko-batch

demo="$root/demo"
mkdir -p "$demo"
if [[ ! -f "$demo/catalogo.fdb" ]]; then
  echo "Creating the demo catalogue..."
  db/create_catalogue.sh "$demo/catalogo.fdb" --demo
fi

# The INI lives beside the executable, named by the volume serial.
serial=$(python3 -c 'import os; print("%08X" % (os.statvfs("/").f_fsid & 0xFFFFFFFF))')
mkdir -p build/configuracoes
ini="build/configuracoes/$serial.Ini"
if [[ ! -f "$ini" ]]; then
  printf '[DADOS]\r\nDATABASE=%s\r\n' "$demo/catalogo.fdb" > "$ini"
fi
# A demo catalogue made by an earlier build gets this build's tables (nothing to do on a current one);
# an INI pointed at another catalogue is left to its administrator.
if grep -qF "DATABASE=$demo/catalogo.fdb" "$ini"; then
  build/produtosverko-batch atualizar-banco > /dev/null
fi

if [[ -x tools/demo-server.sh ]]; then
  # shellcheck source=/dev/null
  source tools/demo-server.sh
fi

exec build/ProdutosVerko "$@"
