#!/usr/bin/env bash
# Installs what is missing, builds everything and runs every test: the catalogue-facing ones twice, on the
# embedded engine and on a Firebird server that ctest starts before them and stops after them (label
# "fbserver"; needs root, to run the server as the firebird user).
set -euo pipefail
cd "$(dirname "$0")"
tools/install-deps.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo > /dev/null
cmake --build build -j"$(nproc)"
cd build
select=()
if [[ $(id -u) -ne 0 ]]; then
  echo "Not root: the tests on the Firebird server are skipped (they run the server as the firebird user)."
  select=(-LE fbserver)
fi
# ctest stops the server itself, also when tests fail; this covers an interrupted run.
fbdir="/var/tmp/verko-fb-$(printf %s "$PWD" | md5sum | cut -c1-10)"
trap '../tests/firebird-server.sh stop "$fbdir" >/dev/null 2>&1 || true' EXIT
QT_QPA_PLATFORM=offscreen ctest --output-on-failure -j2 --timeout 900 "${select[@]}"
