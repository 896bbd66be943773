#!/usr/bin/env bash
# Runs the fuzz targets: run_fuzz.sh BUILD_DIR runs N   (each target for N runs, the tests)
#                         run_fuzz.sh BUILD_DIR time S  (each target for S seconds)
# New inputs go to a scratch copy of the seed corpus, never into the repository.
set -euo pipefail
build=$1 mode=$2 amount=$3
here=$(cd "$(dirname "$0")" && pwd)
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
status=0
for target in "$build"/tests/fuzz/fuzz_*; do
  name=${target##*/fuzz_}
  mkdir -p "$scratch/$name"
  [ -d "$here/corpus/$name" ] && cp -r "$here/corpus/$name/." "$scratch/$name/"
  if [ "$mode" = runs ]; then
    limit=(-runs="$amount")
  else
    limit=(-max_total_time="$amount")
  fi
  echo "=== fuzz $name (${limit[*]})"
  if ! "$target" "${limit[@]}" -artifact_prefix="$scratch/$name-" "$scratch/$name" >"$scratch/$name.log" 2>&1; then
    tail -30 "$scratch/$name.log"
    mkdir -p "$build/fuzz-findings"
    cp "$scratch/$name"-* "$build/fuzz-findings/" 2>/dev/null || true
    echo "fuzz $name: FAILED (findings in $build/fuzz-findings)"
    status=1
  else
    tail -1 "$scratch/$name.log"
  fi
done
exit $status
