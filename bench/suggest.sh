#!/usr/bin/env bash
# "Você quis dizer" in the main window: Enter to suggestion painted, the word list's build, its heap and the hit rate of a fixed list of misspellings.
set -euo pipefail
root="${1:-$(cd "$(dirname "$0")/.." && pwd)}"
cmake --build "$root/build" -j2 --target bench_suggest > /dev/null
QT_QPA_PLATFORM=offscreen "$root/build/bench/bench_suggest" "${SUGGEST_PRODUCTS:-100000}"
