#!/usr/bin/env bash
# A short fixed run of every fuzz target (clang, libFuzzer). A long run is one command:
#   bash tests/fuzz/run_fuzz.sh build-fuzz time 600
set -euo pipefail
cd "$(dirname "$0")/../.."
CC=clang CXX=clang++ cmake -S . -B build-fuzz -G Ninja -DPC_FUZZ=ON -DPC_SANITIZE=fuzzer -DBUILD_TESTING=OFF -DPC_BENCHMARKS=OFF >/dev/null
cmake --build build-fuzz -j "$(nproc)" >/dev/null
bash tests/fuzz/run_fuzz.sh build-fuzz runs 20000
