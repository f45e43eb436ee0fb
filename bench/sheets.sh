#!/usr/bin/env bash
# Spreadsheet exchange: export of 100k listed products against raw libxlsxwriter (with peak memory),
# and an update of 10,000 spreadsheet rows x 3 fields against the same UPDATEs run directly.
set -euo pipefail
root="${1:-$(cd "$(dirname "$0")/.." && pwd)}"
cmake --build "$root/build" -j"$(nproc)" --target bench_sheets > /dev/null
QT_QPA_PLATFORM=offscreen "$root/build/bench/bench_sheets" "${SHEETS_PRODUCTS:-100000}" "${SHEETS_UPDATE_ROWS:-10000}"
