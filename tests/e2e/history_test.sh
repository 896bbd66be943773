#!/usr/bin/env bash
# history_test.sh CASE BUILD_DIR
set -euo pipefail
case_name=$1 build=$2
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL ($case_name): $*"; for f in "$work"/*.err; do [ -f "$f" ] && { echo "== $f"; cat "$f"; }; done; exit 1; }
cd "$work"
export PC_DISPLAY=none PC_CLOCK=virtual@2026-12-25T00:59:50Z
unset PC_RECORD PC_RECORD_ROTATE PC_SCREENSHOT PC_KEYS
faults=lost:0.002+zero:0.002+frame:0.002+parity:0.002+noterm:0.02+break:0.02+burst:0.03

# run PROGRAM NAME ENV...: the program under the virtual clock until its line has ended, its
# screen in NAME.png and its standard error in NAME.err
run() {
  local program=$1 name=$2
  shift 2
  env "$@" PC_KEYS=idle,q PC_SCREENSHOT="$work/$name.png" "$build/$program" com1 >/dev/null 2>"$work/$name.err" ||
    fail "$program ($name): status $?"
}

case $case_name in
replay_matches)
  # What a capture kept draws, replayed, the very picture the capture saw; from a point in
  # it, the same picture as the capture cut there.
  for program in orvane dunvel; do
    run "$program" live-$program PC_COM1="sim:batches=2500,faults=$faults" PC_RECORD="$work/$program.rec"
    run "$program" again-$program PC_COM1="file:$work/$program.rec"
    cmp -s "$work/live-$program.png" "$work/again-$program.png" || fail "$program: the replay draws another picture"
    "$build/filterrec" cut "$work/$program.rec" --from +20s -o "$work/$program-cut.rec" 2>"$work/cut.err" ||
      fail "$program: cut failed"
    run "$program" from-$program PC_COM1="file:$work/$program.rec,from=+20s"
    run "$program" cut-$program PC_COM1="file:$work/$program-cut.rec"
    cmp -s "$work/from-$program.png" "$work/cut-$program.png" || fail "$program: from=+20s and cut --from +20s differ"
  done
  ;;

render_matches_screen)
  # One batch a column, the last columns of render are the program's own screen, pixel for
  # pixel, for a stream with every kind of fault.
  for program in orvane dunvel; do
    run "$program" shot-$program PC_COM1="sim:batches=$([ "$program" = orvane ] && echo 2500 || echo 4000),seed=9,faults=$faults" \
      PC_RECORD="$work/$program.rec"
    "$build/filterrec" render "$work/$program.rec" --program "$program" --width batches --plain \
      -o "$work/render-$program.png" 2>"$work/render.err" || fail "$program: render failed"
    python3 - "$program" "$work/shot-$program.png" "$work/render-$program.png" <<PY || fail "$program: render and screen differ"
import sys
sys.path.insert(0, "$here/../lib")
from png_rows import read_png
program, shot, render = sys.argv[1], sys.argv[2], sys.argv[3]
_, _, screen = read_png(open(shot, "rb").read(), shot)
width, height, plot = read_png(open(render, "rb").read(), render)
channels, rows = (180, 1) if program == "orvane" else (32, 6)
assert height == channels, f"render is {height} high, not {channels}"
ring = 320 * rows
batches = width
assert batches > ring, f"only {batches} batches rendered"
bad = 0
# Batch b (from 0) stands at place b mod ring; the cursor covers the place of the next
# batch, so the newest ring - 1 batches are on the screen.
for b in range(batches - ring + 1, batches):
    place = b % ring
    row, x = place // 320, place % 320
    top = 2 + (channels + 1) * row
    for ch in range(channels):
        if screen[top + channels - 1 - ch][x] != plot[channels - 1 - ch][b]:
            bad += 1
assert bad == 0, f"{bad} pixels differ"
print(f"{program}: {ring - 1} columns agree, {batches} batches rendered")
PY
  done
  ;;

rotation_joins)
  # Pieces of 10 s, and of 64 KiB, each a whole recording; cat of the pieces is the capture
  # of the same run without rotation, byte for byte.
  run orvane whole PC_COM1="sim:batches=2000,faults=$faults" PC_RECORD="$work/whole.rec"
  for rotation in 10s 64K; do
    mkdir -p "$work/$rotation"
    run orvane "rotated-$rotation" PC_COM1="sim:batches=2000,faults=$faults" \
      PC_RECORD="$work/$rotation/piece-%H%M%S.rec" PC_RECORD_ROTATE=$rotation
    cmp -s "$work/whole.png" "$work/rotated-$rotation.png" || fail "$rotation: rotation changed the run"
    mapfile -t pieces < <(ls "$work/$rotation"/piece-*.rec)
    [ "${#pieces[@]}" -ge 3 ] || fail "$rotation: ${#pieces[@]} pieces"
    [ "$(basename "${pieces[1]}")" = piece-010000.rec ] || [ "$rotation" != 10s ] ||
      fail "the second 10 s piece is ${pieces[1]}, not piece-010000.rec"
    "$build/filterrec" cat "${pieces[@]}" -o "$work/joined-$rotation.rec" 2>"$work/cat.err" || fail "$rotation: cat failed"
    cmp "$work/whole.rec" "$work/joined-$rotation.rec" || fail "$rotation: cat of the pieces is not the whole capture"
  done
  ;;
*) fail "no such case" ;;
esac
