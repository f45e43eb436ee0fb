#!/usr/bin/env bash
# Product list fetch: CdsPesqProd against a bare loop on Firebird's own interface, and its memory against QSqlQueryModel.
set -euo pipefail
root="${1:-$(cd "$(dirname "$0")/.." && pwd)}"
cmake --build "$root/build" -j2 --target bench_fetch > /dev/null
QT_QPA_PLATFORM=offscreen "$root/build/bench/bench_fetch" "${FETCH_PRODUCTS:-100000}"
