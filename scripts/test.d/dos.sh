#!/usr/bin/env bash
# The real DOS build and its tests in DOSBox: the console texts and exit status against the
# virtual PC's (headless), and the waterfall over DOSBox's null-modem link (under Xvfb).
# Needs the host build in build/ (scripts/test.sh makes it first; made here if missing).
set -euo pipefail
cd "$(dirname "$0")/../.."

echo "--- DOS build"
generator() { [ -f "$1/CMakeCache.txt" ] || echo "-G Ninja"; }  # a folder made by hand keeps its own
# shellcheck disable=SC2046
cmake -S . -B build-dos $(generator build-dos) -DCMAKE_TOOLCHAIN_FILE=platform/dos/toolchain.cmake >/dev/null
cmake --build build-dos -j 8
ls -l build-dos/ORVANE.COM build-dos/DUNVEL.COM build-dos/SVGA256.BGI

if [ ! -x build/orvane ] || [ ! -x build/dunvel ]; then
  # shellcheck disable=SC2046
  cmake -S . -B build $(generator build) -DPC_BENCHMARKS=OFF >/dev/null
fi
cmake --build build -j 8 --target orvane dunvel driver_file

echo "--- DOSBox: console texts and exit status"
bash tests/platform/dos/console_test.sh build build-dos

echo "--- DOSBox: the waterfall over the null-modem link"
bash tests/platform/dos/waterfall_test.sh build build-dos

echo "--- DOSBox: the configuration users copy, against filtersim"
bash tests/platform/dos/by_hand_test.sh build build-dos
