#!/usr/bin/env bash
# Product search in the main window (first screen and whole list), grid paint and bulk change, each against its limit in the same run.
set -euo pipefail
root="${1:-$(cd "$(dirname "$0")/.." && pwd)}"
cmake --build "$root/build" -j2 --target bench_search > /dev/null
QT_QPA_PLATFORM=offscreen "$root/build/bench/bench_search" "${SEARCH_PRODUCTS:-100000}"
