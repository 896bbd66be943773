#!/usr/bin/env bash
# A smoke run of every benchmark with tiny sizes: they build and run to the end. The real
# runs and their figures are in the README's Performance section.
set -euo pipefail
cd "$(dirname "$0")/../.."
build/bench/bench_hot_paths --benchmark_min_time=0.01 >/dev/null
bash bench/soak.sh 20 | tail -4
table=$(bash bench/run_programs.sh build 1 500)
echo "$table" | sed -n 3p
bash bench/wake_window.sh build 2 0 | tail -1
bash bench/recordings.sh build 120 1 | tail -2
