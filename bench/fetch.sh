#!/usr/bin/env bash
# Product list fetch: CdsPesqProd against a bare QSqlQuery loop, and its memory against QSqlQueryModel.
set -euo pipefail
root="${1:-$(cd "$(dirname "$0")/.." && pwd)}"
cmake --build "$root/build" -j"$(nproc)" --target bench_fetch > /dev/null
QT_QPA_PLATFORM=offscreen "$root/build/bench/bench_fetch" "${FETCH_PRODUCTS:-100000}"
