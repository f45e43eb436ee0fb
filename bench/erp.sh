#!/usr/bin/env bash
# ERP copy: 5,000 generated ERP products copied through a real integration-server on loopback into an
# empty catalogue, against the same INSERTs run directly (committed at the same points); then the
# price update over them.
set -euo pipefail
root="${1:-$(cd "$(dirname "$0")/.." && pwd)}"
cmake --build "$root/build" -j"$(nproc)" --target bench_erp integration-server > /dev/null
QT_QPA_PLATFORM=offscreen "$root/build/bench/bench_erp" "${ERP_PRODUCTS:-5000}"
