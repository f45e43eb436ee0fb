#!/usr/bin/env bash
# Runs one benchmark (or all): bench/run.sh [fetch|remote|search|suggest|erp|sheets|window|all]
# Each prints its figures and, as its last line, its ratios against the limit measured in the same run.
set -euo pipefail
cd "$(dirname "$0")/.."
root="$(pwd)"
which="${1:-all}"
tools/install-deps.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo > /dev/null
run_one() {
  local name="$1"
  if [[ ! -x "bench/$name.sh" ]]; then echo "no benchmark named $name" >&2; return 1; fi
  "bench/$name.sh" "$root"
}
if [[ "$which" == all ]]; then
  for s in bench/*.sh; do
    n="$(basename "$s" .sh)"
    [[ "$n" == run ]] && continue
    run_one "$n"
  done
else
  run_one "$which"
fi
