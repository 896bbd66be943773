#!/usr/bin/env bash
# A Release build with each of the system's compilers, warnings as errors, compile only (the
# test suites build with the default compiler in RelWithDebInfo): a new warning is caught
# here, not in a user's build. And what a user's configure does when the test libraries are
# missing: the programs and tools only, with a line saying what is left out; the test
# command's configure fails instead, naming the package.
set -euo pipefail
cd "$(dirname "$0")/../.."
jobs=$(nproc)
for compiler in gcc:g++ clang:clang++; do
  dir=build-release-${compiler%%:*}
  echo "--- Release, ${compiler#*:}"
  CC=${compiler%%:*} CXX=${compiler#*:} cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Release -DPC_WERROR=ON \
    -DPC_BENCHMARKS=ON >/dev/null
  cmake --build "$dir" -j "$jobs" >/dev/null
done

echo "--- without the test libraries"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
missing=(-DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON -DCMAKE_DISABLE_FIND_PACKAGE_benchmark=ON)
cmake -S . -B "$work/user" -G Ninja "${missing[@]}" >"$work/user.log"
grep -q "GoogleTest not found (libgtest-dev, libgmock-dev): the tests are left out" "$work/user.log" ||
  { echo "a user's configure does not say the tests are left out"; exit 1; }
grep -q "Google Benchmark not found (libbenchmark-dev): the benchmarks are left out" "$work/user.log" ||
  { echo "a user's configure does not say the benchmarks are left out"; exit 1; }
cmake --build "$work/user" -j "$jobs" --target orvane dunvel filtersim filterrec lsserial >/dev/null
if cmake -S . -B "$work/tests" -G Ninja "${missing[@]}" -DPC_REQUIRE_TESTS=ON >"$work/tests.log" 2>&1; then
  echo "the test command's configure went on without GoogleTest"; exit 1
fi
grep -q "install libgtest-dev and libgmock-dev" "$work/tests.log" || { echo "the failure does not name the package"; exit 1; }
if cmake -S . -B "$work/bench" -G Ninja "${missing[@]}" -DBUILD_TESTING=OFF -DPC_BENCHMARKS=ON >"$work/bench.log" 2>&1; then
  echo "PC_BENCHMARKS=ON went on without Google Benchmark"; exit 1
fi
grep -q "install libbenchmark-dev" "$work/bench.log" || { echo "the failure does not name libbenchmark-dev"; exit 1; }
echo "build types: ok"
