#!/usr/bin/env bash
# capture_test.sh CASE BUILD_DIR
set -euo pipefail
case_name=$1 build=$2
work=$(mktemp -d)
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill -9 "$p" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "FAIL ($case_name): $*"; for f in "$work"/*.err; do [ -f "$f" ] && cat "$f"; done; exit 1; }
cd "$work"
export PC_DISPLAY=none
unset PC_CLOCK PC_KEYS PC_RECORD PC_RECORD_ROTATE PC_SCREENSHOT

# Bytes the program received, from its summary line on standard error.
received() { sed -n 's/.*: \([0-9]*\) bytes received.*/\1/p' "$1"; }
# Replays a file under the virtual clock; the summary in $2.err, the screen in $2.png.
replay() {
  PC_COM1=file:$1 PC_CLOCK=virtual PC_KEYS=idle,q PC_SCREENSHOT=$work/$2.png "$build/orvane" com1 >/dev/null 2>"$work/$2.err" ||
    fail "replaying $1: status $?"
}
# run_for SECONDS SIGNAL ERR ENV...: orvane under the real clock with ENV, ended by SIGNAL
# after SECONDS; its status in $ended, standard error in ERR.
run_for() {
  local seconds=$1 signal=$2 err=$3
  shift 3
  env "$@" "$build/orvane" com1 >/dev/null 2>"$err" </dev/null &
  local pid=$!
  pids+=("$pid")
  sleep "$seconds"
  kill "-$signal" "$pid"
  ended=0
  wait "$pid" 2>/dev/null || ended=$?
}
# A capture from the built-in device, killed after SECONDS.
capture() { run_for "$2" KILL "$work/capture.err" PC_COM1=sim PC_RECORD="$1"; }

case $case_name in
killed)
  # SIGKILL in the middle of a block: the recording is where it was named, and replays up to
  # its last whole block, about a second short of the kill at most.
  capture "$work/night.rec" 3.5
  [ -f "$work/night.rec" ] || fail "no night.rec after the kill"
  leftovers=$(find "$work" -name '.night.rec*' | wc -l)
  [ "$leftovers" = 0 ] || fail "a hidden file is left beside the recording"
  replay "$work/night.rec" night
  n=$(received "$work/night.err")
  # 3.5 s of line at 5760 bytes a second, less the start-up and at most about a second.
  [ "$n" -ge $((5760 * 2)) ] || fail "only $n bytes kept of 3.5 s of line"
  [ "$n" -le $((5760 * 4)) ] || fail "$n bytes: more than the run received"
  ;;

replaces)
  # An existing recording stays whole until the new one has a block of its own.
  # A capture killed before anything came (a pty nothing writes to) leaves it as it was.
  printf 'an older recording' >"$work/night.rec"
  run_for 1.5 KILL "$work/capture.err" PC_COM1="pty:$work/quiet" PC_RECORD="$work/night.rec"
  [ "$(cat "$work/night.rec")" = "an older recording" ] || fail "replaced before the new capture had data"
  capture "$work/night.rec" 3.5
  replay "$work/night.rec" second
  [ "$(received "$work/second.err")" -gt 2000 ] || fail "not replaced by the capture that had data"
  ;;

full_disk)
  # The file may not grow past 20000 bytes: the capture ends the headless run with status 4
  # and one line saying so; what was written replays.
  s=0
  PC_COM1=sim PC_RECORD=$work/full.rec PC_CLOCK=virtual timeout 20 prlimit --fsize=20000 "$build/orvane" com1 \
    >/dev/null 2>"$work/full.err" </dev/null || s=$?
  [ "$s" = 4 ] || fail "status $s, not 4"
  grep -q 'PC_RECORD: .*full.rec' "$work/full.err" || fail "no line naming PC_RECORD and the file"
  [ "$(stat -c %s "$work/full.rec")" -le 20000 ] || fail "the file grew past the limit"
  replay "$work/full.rec" full
  [ "$(received "$work/full.err")" -gt 10000 ] || fail "what was written does not replay"
  ! grep -q 'recording ends in the middle' "$work/full.err" || fail "the file was not cut back to a whole block"
  ;;

compact)
  # About a byte a character on both programs' streams at their line rates.
  for program in orvane dunvel; do
    PC_COM1=sim:batches=2000 PC_CLOCK=virtual PC_KEYS=idle,q PC_RECORD=$work/$program.rec "$build/$program" com1 \
      >/dev/null 2>"$work/$program.err" || fail "$program: status $?"
    n=$(received "$work/$program.err")
    size=$(stat -c %s "$work/$program.rec")
    awk -v s="$size" -v n="$n" 'BEGIN { exit !(s <= 1.05 * n) }' || fail "$program: $size bytes for $n characters"
    echo "$program: $size bytes for $n characters"
  done
  ;;

version1)
  # A recording of the first version (12 bytes a character) replays as it always did: the
  # same picture as the raw bytes at the line rate.
  "$build/filtersim" -q -N 60 -s 5 >"$work/raw.bin"  # paced: 1.9 s
  python3 - "$work/raw.bin" "$work/old.rec" <<'PY'
import struct, sys
data = open(sys.argv[1], 'rb').read()
with open(sys.argv[2], 'wb') as f:
    f.write(b'VPCLINE\0' + struct.pack('<HHI', 1, 12, 0))
    for i, b in enumerate(data):
        f.write(struct.pack('<QBBH', 5_000_000 + i * 173611, b, 0, 2))
PY
  replay "$work/old.rec" old
  replay "$work/raw.bin" raw
  cmp -s "$work/old.png" "$work/raw.png" || fail "the version 1 recording does not draw the stream's picture"
  [ "$(received "$work/old.err")" = "$(stat -c %s "$work/raw.bin")" ] || fail "not every character replayed"
  ;;
sigterm)
  # systemctl stop: SIGTERM ends the run with status 143, and the second that was pending is
  # written first.
  run_for 2.5 TERM "$work/stop-run.err" PC_COM1=sim PC_RECORD="$work/stop.rec"
  [ "$ended" = 143 ] || fail "status $ended after SIGTERM, not 143"
  replay "$work/stop.rec" stop
  # Kept: every character the port received, and the few on their way into the UART when
  # the run ended (it takes up to 17 from the line ahead to know its next interrupt).
  kept=$(received "$work/stop.err") got=$(received "$work/stop-run.err")
  [ "$kept" -ge "$got" ] && [ "$kept" -le $((got + 17)) ] || fail "$got bytes received, $kept kept"
  ;;

unit)
  # The systemd unit's settings, as systemd hands them over (%I the port, %% a %), with the
  # built-in device for the port and this folder for /var/lib: a piece named by the pattern.
  unit=$(dirname "$0")/../../docs/systemd/orvane-capture@.service
  envs=()
  while IFS= read -r line; do
    v=${line#Environment=}
    v=${v//%%/%}
    v=${v//%I/ttyUSB0}
    v=${v//\/var\/lib\/orvane-capture/$work}
    case $v in PC_COM1=*) v=PC_COM1=sim ;; esac
    envs+=("$v")
  done < <(grep '^Environment=' "$unit")
  [ "${#envs[@]}" -ge 4 ] || fail "the unit sets ${#envs[@]} settings"
  run_for 2 TERM "$work/unit.err" "${envs[@]}"
  [ "$ended" = 143 ] || fail "status $ended, not the unit's SuccessExitStatus 143"
  piece=$(find "$work" -maxdepth 1 -name 'ttyUSB0-20*.rec' | head -1)
  [ -n "$piece" ] || fail "no piece named ttyUSB0-YYYYmmdd-HHMMSS.rec"
  replay "$piece" unit
  [ "$(received "$work/unit.err")" -gt 3000 ] || fail "the piece holds too little"
  ;;
speed)
  # PC_SPEED=8 under the real clock plays a recording of 4.5 s of line in well under its
  # time, and draws the same picture as a replay at its own pace.
  PC_COM1=sim:batches=140 PC_CLOCK=virtual PC_KEYS=idle,q PC_RECORD=$work/short.rec "$build/orvane" com1 >/dev/null 2>&1 ||
    fail "the recording run failed"
  replay "$work/short.rec" paced
  start=$(date +%s%N)
  PC_COM1=file:$work/short.rec PC_SPEED=8 PC_KEYS=idle,q PC_SCREENSHOT=$work/fast.png "$build/orvane" com1 \
    >/dev/null 2>"$work/fast.err" || fail "the fast replay: status $?"
  took=$(( ($(date +%s%N) - start) / 1000000 ))
  cmp -s "$work/paced.png" "$work/fast.png" || fail "the fast replay draws another picture"
  [ "$took" -lt 3000 ] || fail "4.5 s of line at 8 times the speed took $took ms"
  echo "4.5 s of line replayed in $took ms"
  ;;
*) fail "no such case" ;;
esac
