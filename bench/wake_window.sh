#!/usr/bin/env bash
# The wake window's trade: bench/wake_window.sh [BUILD_DIR [SECONDS [WINDOWS...]]]
# For each PC_WAKE_WINDOW (ms; `unset`: the run's own, which follows the screen's cadence
# while someone watches), each program on `sim` at the line rate under the real clock, for
# SECONDS after its first second: processor time and wake-ups a second (voluntary context
# switches) of the process and of each of its threads (/proc/PID/task: the machine is the
# main thread), and the latency from a batch's end on the line to its column in the
# framebuffer (headless) or to the window's frame that shows it (p50 / p99 / max).
# WAKE_DISPLAY=window runs the programs in a window under an Xvfb of the script's own
# (display XVFB_DISPLAY, e.g. :150, or the first free one), else headless.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "${1:-$here/../build}" && pwd)
seconds=${2:-20}
shift 2 2>/dev/null || shift $#
windows=("${@:-0 2 4 8 12 16 unset}")
read -r -a windows <<<"${windows[*]}"
display_kind=${WAKE_DISPLAY:-none}
work=$(mktemp -d)
xvfb=
cleanup() {
  [[ -n $xvfb ]] && kill "$xvfb" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
cp "$build/SVGA256.BGI" "$work/"
display_env=()
if [[ $display_kind == window ]]; then
  if [[ -n ${XVFB_DISPLAY:-} ]]; then
    Xvfb "$XVFB_DISPLAY" -screen 0 1024x768x24 -nolisten tcp -noreset >"$work/xvfb.log" 2>&1 &
    xvfb=$!
    echo "${XVFB_DISPLAY#:}" >"$work/display"
    sleep 1
  else
    Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp -noreset 3>"$work/display" >"$work/xvfb.log" 2>&1 &
    xvfb=$!
    for _ in $(seq 100); do [[ -s $work/display ]] && break; sleep 0.1; done
  fi
  kill -0 "$xvfb" 2>/dev/null || { echo "Xvfb did not start: $(cat "$work/xvfb.log")" >&2; exit 1; }
  display_env=(DISPLAY=":$(head -1 "$work/display")")
fi

# Each thread's run time (ns) and voluntary switches: "tid runtime switches" a line.
threads() {
  local t
  for t in /proc/"$1"/task/*; do
    read -r run _ <"$t/schedstat" || continue
    echo "${t##*/} $run $(awk '/^voluntary_ctxt_switches/ { print $2 }' "$t/status")"
  done
}
measure() {  # program window: one row's cells, "share | wake-ups | per thread | latency"
  local p=$1 w=$2 envs=()
  [[ $w == unset ]] || envs+=(PC_WAKE_WINDOW="$w")
  (cd "$work" && exec env PC_COM1=sim PC_COM2=none PC_COM3=none PC_COM4=none PC_DISPLAY="$display_kind" "${display_env[@]}" \
    "${envs[@]}" PC_KEYS="wait:$(((seconds + 2) * 1000)),q" PC_LATENCY="$work/lat" "$build/$p" com1 >"$work/out" 2>&1) &
  local pid=$!
  sleep 1
  threads "$pid" >"$work/a"
  local t0 t1
  t0=$(date +%s.%N)
  sleep "$seconds"
  threads "$pid" >"$work/b"
  t1=$(date +%s.%N)
  wait "$pid" || true
  python3 - "$work/a" "$work/b" "$t0" "$t1" "$pid" "$work/lat" "$display_kind" <<'PY'
import sys
a = {l.split()[0]: l.split() for l in open(sys.argv[1])}
b = {l.split()[0]: l.split() for l in open(sys.argv[2])}
wall, main = float(sys.argv[4]) - float(sys.argv[3]), sys.argv[5]
cells, cpu, wakes = [], 0.0, 0.0
for tid in sorted(b, key=lambda t: (t != main, int(t))):
    if tid not in a:
        continue
    c = (int(b[tid][1]) - int(a[tid][1])) / 1e9 / wall
    s = (int(b[tid][2]) - int(a[tid][2])) / wall
    cpu, wakes = cpu + c, wakes + s
    cells.append(f"{'machine' if tid == main else 'thread'} {100 * c:.2f}% {s:.0f}/s")
rows = [list(map(int, l.split())) for l in open(sys.argv[6]) if l.strip()][1:]
end = 3 if sys.argv[7] == "window" else 2
d = sorted((r[end] - r[0]) / 1e6 for r in rows if r[end] >= 0)
q = lambda p: d[min(len(d) - 1, int(p * len(d)))]
lat = f"{q(0.5):.2f} / {q(0.99):.2f} / {d[-1]:.2f} ms" if d else "n/a"
print(f"{100 * cpu:.2f}% | {wakes:.0f} | {', '.join(cells)} | {lat}")
PY
}
echo "| PC_WAKE_WINDOW | program | display | processor share | wake-ups a second | per thread | latency p50 / p99 / max |"
echo "|---|---|---|---|---|---|---|"
for w in "${windows[@]}"; do
  for p in orvane dunvel; do
    echo "| $w | $p | $display_kind | $(measure "$p" "$w") |"
  done
done
