#!/usr/bin/env bash
# Builds the reader fuzzer with AddressSanitizer and UBSan and runs it over the seeds.
# usage: tests/sheets/fuzz/run.sh [ITERATIONS_PER_SEED] [RANDOM_SEED]
set -euo pipefail
root="$(cd "$(dirname "$0")/../../.." && pwd)"
out="${FUZZ_OUT:-/tmp/sheetfuzz}"
mkdir -p "$out"
g++ -std=c++20 -O1 -g -fPIC -fsanitize=address,undefined -fsanitize-recover=address -I"$root" \
    "$root/tests/sheets/fuzz/sheetfuzz.cpp" "$root/catalog/sheetreader.cpp" -o "$out/sheetfuzz" \
    $(pkg-config --cflags --libs Qt6Core minizip freexl)
ASAN_OPTIONS="${ASAN_OPTIONS:-halt_on_error=1}" "$out/sheetfuzz" "$root/tests/sheets/fuzz-seeds" "${1:-2000}" "$out/achados" "${2:-1}"
