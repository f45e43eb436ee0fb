#!/usr/bin/env bash
# The longest stop of the windows' thread during each job (a 10 ms heartbeat), before and after the catalogue's calls
# moved to a thread of their own, against the goal of 100 ms; with BENCH_FB_DIR (a Firebird server started by
# tests/firebird-server.sh) also behind a relay that holds each request 2 s.
set -euo pipefail
root="${1:-$(cd "$(dirname "$0")/.." && pwd)}"
cmake --build "$root/build" -j2 --target bench_window > /dev/null
if [[ -n "${BENCH_FB_DIR:-}" ]]; then
  export VERKO_TEST_ENGINE=server VERKO_TEST_FB_DIR="$BENCH_FB_DIR"
fi
QT_QPA_PLATFORM=offscreen "$root/build/bench/bench_window" "${WINDOW_PRODUCTS:-100000}"
