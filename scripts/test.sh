#!/usr/bin/env bash
# The whole test command: installs what is needed, builds, and runs every test, in the
# plain build and again under AddressSanitizer with UBSan and under ThreadSanitizer.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh --tests

# Every tool a test runs is there, or the run stops here naming its package: no test is
# left out because something is missing.
for need in Xvfb:xvfb xdotool:xdotool xdpyinfo:x11-utils tmux:tmux socat:socat ser2net:ser2net \
    convert:imagemagick dosbox:dosbox chromium:chromium clang++:clang /usr/bin/python3:python3 groff:groff-base \
    man:man-db mandoc:mandoc dpkg-shlibdeps:dpkg-dev lintian:lintian; do
  command -v "${need%%:*}" >/dev/null || { echo "the tests need ${need%%:*}: install the package ${need#*:}" >&2; exit 1; }
done
/usr/bin/python3 -c 'import numpy' 2>/dev/null || { echo "the tests need numpy: install the package python3-numpy" >&2; exit 1; }

jobs=$(nproc)
run_suite() {  # name, extra cmake arguments...
  local dir=$1
  shift
  echo "=== $dir"
  # A build folder made by hand (the README's commands) keeps the generator it was made with.
  local generator=(-G Ninja)
  [ -f "$dir/CMakeCache.txt" ] && generator=()
  cmake -S . -B "$dir" "${generator[@]}" "$@" >/dev/null
  cmake --build "$dir" -j "$jobs"
  ctest --test-dir "$dir" --output-on-failure -j "$jobs" --timeout 600
}

start=$(date +%s)
run_suite build -DPC_WERROR=ON -DPC_REQUIRE_TESTS=ON -DPC_BENCHMARKS=ON
run_suite build-asan -DPC_WERROR=ON -DPC_REQUIRE_TESTS=ON -DPC_SANITIZE=address -DPC_BENCHMARKS=OFF
run_suite build-tsan -DPC_WERROR=ON -DPC_REQUIRE_TESTS=ON -DPC_SANITIZE=thread -DPC_BENCHMARKS=OFF
for extra in scripts/test.d/*.sh; do
  [ -e "$extra" ] || continue
  echo "=== $extra"
  bash "$extra"
done
echo "all test suites passed in $(( $(date +%s) - start )) s"
