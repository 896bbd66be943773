#!/usr/bin/env bash
# The recordings measured: bench/recordings.sh [BUILD_DIR [SECONDS_OF_LINE [RUN_SECONDS]]]
#   tool       filterrec info, export (CSV and NumPy) and render of SECONDS_OF_LINE of
#              orvane's line (default a day: 497 million characters, 2.7 million batches):
#              line time / host time, and peak memory
#   recorder   orvane headless on `sim` under the real clock for RUN_SECONDS, without and
#              with PC_RECORD, twice each, alternating: processor time / wall time
# Prints a Markdown table. The recording is made by bench/make_recording in the build.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
line_seconds=${2:-86400}
run_seconds=${3:-20}
work=$(mktemp -d)
cleanup() { rm -rf "$work"; }
trap cleanup EXIT

"$build/bench/make_recording" "$work/day.rec" "$line_seconds"
size=$(stat -c %s "$work/day.rec")
cat "$work/day.rec" >/dev/null  # from the page cache, as a recording just written is

# time_of NAME COMMAND...: user+system, wall and peak RSS into $work/NAME.time
time_of() {
  local name=$1
  shift
  python3 "$here/rusage.py" "$work/$name.time" "$@" >"$work/$name.out" 2>"$work/$name.err" ||
    { echo "$name failed:" >&2; cat "$work/$name.err" >&2; exit 1; }
}
row() {  # NAME what
  awk -v what="$2" -v line="$line_seconds" '{ printf "| %s | %.2f s | %.0fx | %.1f MiB |\n", what, $3, line / $3, $4 / 1024 }' \
    "$work/$1.time"
}

time_of info "$build/filterrec" info "$work/day.rec"
time_of csv "$build/filterrec" export "$work/day.rec" --format csv -o /dev/null
time_of npy "$build/filterrec" export "$work/day.rec" --format npy -o "$work/day.npy"
rm -f "$work"/day*.npy
time_of render "$build/filterrec" render "$work/day.rec" -o "$work/day.png"

echo "recording: $line_seconds s of orvane's line, $size bytes"
echo
echo "| filterrec | wall | line speed | peak memory |"
echo "|---|---|---|---|"
row info "info"
row csv "export --format csv (to /dev/null)"
row npy "export --format npy"
row render "render (1920 wide)"

cp "$build/SVGA256.BGI" "$work/"
cost() {  # NAME ENV...
  local name=$1
  shift
  (cd "$work" && env PC_COM1=sim PC_DISPLAY=none PC_KEYS="wait:$((run_seconds * 1000)),q" "$@" \
    python3 "$here/rusage.py" "$work/$name.time" "$build/orvane" com1 >/dev/null 2>&1) || true
  tail -1 "$work/$name.time" | awk '{ printf "%.3f", 100 * ($1 + $2) / $3 }'
}
echo
echo "| orvane headless, ${run_seconds} s | processor share |"
echo "|---|---|"
for round in 1 2; do
  echo "| without PC_RECORD ($round) | $(cost plain)% |"
  echo "| with PC_RECORD ($round) | $(cost recorded PC_RECORD="$work/run.rec")% |"
done
