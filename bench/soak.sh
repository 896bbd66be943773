#!/usr/bin/env bash
# The fault soak of both programs: each runs for SECONDS of line time (default 600) under
# the virtual clock, fed by the built-in device with faults at high rates, its main flow
# stalled now and then for longer than the receive ring lasts. Prints what it drew, what
# the driver dropped and counted, and resident memory; fails when a check does not hold.
#   bash bench/soak.sh [SECONDS] [FAULTS] [SEED]
set -euo pipefail
cd "$(dirname "$0")/.."
cmake -S . -B build -G Ninja -DPC_BENCHMARKS=ON >/dev/null
cmake --build build -j 8 --target soak_orvane soak_dunvel >/dev/null
status=0
for program in orvane dunvel; do
  build/bench/soak_$program "$@" || status=1
done
exit $status
