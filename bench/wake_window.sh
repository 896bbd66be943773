#!/usr/bin/env bash
# The wake window's trade: bench/wake_window.sh [BUILD_DIR [SECONDS [WINDOWS...]]]
# For each PC_WAKE_WINDOW (ms), each program headless on `sim` at the line rate under the
# real clock: processor time (perf stat's task-clock, less a 1 s run's start-up cost),
# wake-ups a second (context switches) and the line-to-framebuffer latency (p50 / p99).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "${1:-$here/../build}" && pwd)
seconds=${2:-20}
shift 2 2>/dev/null || shift $#
windows=("${@:-0 2 4 8 12 16}")
read -r -a windows <<<"${windows[*]}"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cp "$build/SVGA256.BGI" "$work/"
measure() {  # program window ms: task-clock ms and context switches
  (cd "$work" && env PC_COM1=sim PC_COM2=none PC_COM3=none PC_COM4=none PC_DISPLAY=none PC_WAKE_WINDOW="$2" \
    PC_KEYS="wait:$3,q" PC_LATENCY="$work/lat" perf stat -e task-clock,context-switches -x, -o "$work/stat" \
    "$build/$1" com1 >/dev/null 2>&1) || true
  awk -F, '/task-clock/ { t = $1 } /context-switches/ { c = $1 } END { print t, c }' "$work/stat"
}
echo "| PC_WAKE_WINDOW | program | processor share | wake-ups a second | latency p50 / p99 / max |"
echo "|---|---|---|---|---|"
for w in "${windows[@]}"; do
  for p in orvane dunvel; do
    read -r t0 _ < <(measure "$p" "$w" 1000)
    read -r t c < <(measure "$p" "$w" $((seconds * 1000)))
    lat=$(python3 - "$work/lat" <<'PY'
import sys
rows = [list(map(int, l.split())) for l in open(sys.argv[1]) if l.strip()][1:]
d = sorted((r[2] - r[0]) / 1e6 for r in rows)
q = lambda p: d[min(len(d) - 1, int(p * len(d)))]
print(f"{q(0.5):.2f} / {q(0.99):.2f} / {d[-1]:.2f} ms")
PY
)
    awk -v w="$w" -v p="$p" -v t="$t" -v t0="$t0" -v c="$c" -v s="$seconds" -v lat="$lat" \
      'BEGIN { printf "| %s | %s | %.2f%% | %.0f | %s |\n", w, p, 100 * (t - t0) / ((s - 1) * 1000), c / s, lat }'
  done
done
