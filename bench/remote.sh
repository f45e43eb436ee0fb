#!/usr/bin/env bash
# The ERP search (10,000 rows) through integration-server against the same SQL fetched directly (and the
# time to its first rows when read as it arrives),
# small-request round trips per second over one kept-alive connection, a real client's p99 among 256
# slow sockets, 64 busy kept-alive clients, 32 slow readers of 500,000-row answers, and the server's memory
# while it sends a large answer.
set -euo pipefail
root="${1:-$(cd "$(dirname "$0")/.." && pwd)}"
cmake --build "$root/build" -j"$(nproc)" --target bench_remote integration-server > /dev/null
QT_QPA_PLATFORM=offscreen "$root/build/bench/bench_remote" "${REMOTE_PRODUCTS:-10310}" "${REMOTE_TRIPS:-20000}"
