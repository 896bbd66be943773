#!/usr/bin/env bash
# filterrec_test.sh CASE BUILD_DIR: the recordings tool as its users meet it, on recordings
# the programs made.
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
fail() {
  echo "FAIL ($case_name): $*"
  for f in "$work"/run.out "$work"/run.err "$work"/*.err; do [ -f "$f" ] && { echo "--- $f"; cat "$f"; }; done
  exit 1
}
cd "$work"
frec=$build/filterrec
export PC_DISPLAY=none PC_COM2=none PC_COM3=none PC_COM4=none
unset PC_CLOCK PC_KEYS PC_RECORD PC_RECORD_ROTATE PC_SCREENSHOT
status_of() { local s=0; "$@" >"$work/run.out" 2>"$work/run.err" || s=$?; echo "$s"; }
# A program run on the built-in device under the virtual clock, its line kept in $3.
record() {  # program sim-options recording
  PC_COM1=sim:$2 PC_CLOCK=virtual PC_KEYS=idle,q PC_RECORD=$work/$3 "$build/$1" com1 >/dev/null 2>"$work/$3.err" ||
    fail "$1 did not run: status $?"
}
# The value of KEY in info's report in run.out.
value() { sed -n "s/^$1: //p" "$work/run.out"; }
# Refused: status 2, one line on standard error starting with $1, nothing on standard output.
refused() {  # message-start command...
  local start=$1
  shift
  [ "$(status_of "$@")" = 2 ] || fail "$*: not status 2"
  [ "$(wc -l <"$work/run.err")" = 1 ] || fail "$*: not one line on standard error"
  grep -qF -- "filterrec: $start" "$work/run.err" || fail "$*: not 'filterrec: $start...'"
  [ ! -s "$work/run.out" ] || fail "$*: wrote to standard output"
}

case $case_name in
help)
  [ "$(status_of "$frec" --help)" = 0 ] || fail "--help: not status 0"
  for sub in info cut cat export render; do
    grep -q "^  filterrec $sub " "$work/run.out" || fail "--help does not show $sub"
  done
  [ "$(status_of "$frec" -h)" = 0 ] || fail "-h: not status 0"
  for sub in info cut cat; do
    [ "$(status_of "$frec" $sub --help)" = 0 ] || fail "$sub --help: not status 0"
    grep -q "^usage: filterrec $sub " "$work/run.out" || fail "$sub --help: no usage"
  done
  for args in "" "frobnicate" "--frobnicate"; do
    # shellcheck disable=SC2086
    [ "$(status_of "$frec" $args)" = 2 ] || fail "'$args': not status 2"
    grep -q "^usage: filterrec" "$work/run.err" || fail "'$args': no usage on standard error"
    [ ! -s "$work/run.out" ] || fail "'$args': wrote to standard output"
  done
  ;;

recorded)
  # What info counts is what the programs saw: the characters and errors of orvane's summary,
  # every batch the device sent to dunvel.
  record orvane "batches=1500,faults=frame:0.002+parity:0.002+break:0.01+lost:0.001" faulty.rec
  summary=$(grep '^orvane: COM1 sim: ' "$work/faulty.rec.err") || fail "no summary of orvane"
  [ "$(status_of "$frec" info faulty.rec)" = 0 ] || fail "info: not status 0"
  [ "$(value characters)" = "$(sed 's/.*: \([0-9]*\) bytes received.*/\1/' <<<"$summary")" ] ||
    fail "characters are not the bytes orvane received"
  for kind in overrun framing break; do
    [ "$(sed -n "s/^  $kind ([A-Z]*): //p" "$work/run.out")" = "$(sed "s/.* \([0-9]*\) $kind.*/\1/" <<<"$summary")" ] ||
      fail "$kind errors are not orvane's"
  done
  # Parity errors as the line flagged them, which orvane's 8N1 port does not see.
  [ "$(sed -n "s/^  parity (PE): //p" "$work/run.out")" -gt 0 ] && [[ $summary == *" 0 parity"* ]] ||
    fail "parity errors: the recording's, not orvane's"
  [ "$(value program)" = "orvane (batches of 180 channels)" ] && [ "$(value port)" = COM1 ] || fail "program or port"
  [[ "$(value start)" =~ ^20[0-9][0-9]-[01][0-9]-[0-3][0-9]T[0-9:]{8}\.[0-9]{3}Z$ ]] || fail "start: $(value start)"
  record dunvel "batches=300" clean.rec
  [ "$(status_of "$frec" info clean.rec)" = 0 ] || fail "info: not status 0"
  [ "$(value "batches of dunvel (32 channels)")" = 300 ] || fail "not the 300 batches sent"
  [ "$(value errors)" = none ] && [ "$(value "gaps over 1s")" = none ] || fail "a clean line with errors or gaps"

  # Cut in two anywhere, through a pipe, and joined again: the very recording.
  "$frec" cut faulty.rec -o - --to +20.123s | "$frec" cat - -o head.rec || fail "cut into a pipe"
  "$frec" cut faulty.rec -o tail.rec --from +20.123s || fail "cut --from"
  "$frec" cat head.rec tail.rec -o joined.rec || fail "cat"
  cmp -s joined.rec faulty.rec || fail "the halves joined are not the recording"
  # Two recordings and one: a report each, in order.
  [ "$(status_of "$frec" info clean.rec faulty.rec)" = 0 ] || fail "info of two"
  [ "$(grep -c '^file: ' "$work/run.out")" = 2 ] || fail "not a report for each"

  # A recording of version 1 (no wall-clock time): offsets; made one of version 2 by cat.
  python3 - "$work/old.rec" <<'PY'
import struct, sys
with open(sys.argv[1], 'wb') as f:
    f.write(b'VPCLINE\0' + struct.pack('<HHI', 1, 12, 0))
    for i in range(3 * 181):
        f.write(struct.pack('<QBBH', 5_000_000 + i * 173611 + (2_000_000_000 if i >= 181 else 0),
                            0 if i % 181 == 180 else 1 + i % 200, 0, 2))
PY
  [ "$(status_of "$frec" info old.rec)" = 0 ] || fail "info of version 1: not status 0"
  [ "$(value version)" = 1 ] && [ "$(value characters)" = 543 ] || fail "version 1: version or characters"
  [[ "$(value start)" == "not recorded"* ]] || fail "version 1: start"
  [ "$(value "gaps over 1s")" = "1, the longest 2.000s after +0.036s" ] || fail "version 1: the gap"
  [ "$(value "batches of orvane (180 channels)")" = 3 ] || fail "version 1: batches"
  "$frec" cat old.rec -o new.rec || fail "cat of version 1"
  [ "$(status_of "$frec" info new.rec)" = 0 ] && [ "$(value version)" = 2 ] && [ "$(value characters)" = 543 ] ||
    fail "version 1 made one of version 2"
  ;;

refusals)
  # One line naming the file, status 2; an existing output stays as it was, nothing is left.
  record dunvel "batches=100" in.rec
  printf 'a text' >notes.txt
  printf 'an older file' >out.rec
  python3 -c "import sys; b = bytearray(open('in.rec','rb').read()); b[20] ^= 1; open('bad.rec','wb').write(b)"
  refused "'notes.txt': not a recording" "$frec" info notes.txt
  refused "'bad.rec': the recording's header is damaged" "$frec" info bad.rec
  refused "'nothing.rec': no such file" "$frec" cut nothing.rec -o out.rec
  refused "cut: --from (" "$frec" cut in.rec -o out.rec --from +1h
  refused "cut: --to (" "$frec" cut in.rec -o out.rec --from +2s --to +1s
  refused "'in.rec' is one of the inputs" "$frec" cut in.rec -o in.rec
  refused "cannot write 'no/such/out.rec'" "$frec" cut in.rec -o no/such/out.rec
  refused "cannot write '/dev/full'" "$frec" cat in.rec -o /dev/full
  refused "standard output is one of the inputs" eval "\"$frec\" cat - -o - <in.rec >>in.rec"
  refused "cut: there is no option '--frm'" "$frec" cut in.rec -o out.rec --frm +1s
  refused "cat: no output named" "$frec" cat in.rec
  [ "$(cat out.rec)" = "an older file" ] || fail "the older output was touched"
  [ -z "$(find . -name '.*.??????')" ] || fail "a temporary file is left"
  "$frec" info in.rec >/dev/null || fail "the input was damaged"
  # A damaged tail is no error: a note, status 0.
  head -c -5 in.rec >cut-short.rec
  [ "$(status_of "$frec" info cut-short.rec)" = 0 ] || fail "a recording cut short: not status 0"
  grep -q "^note: the recording ends in the middle of block" "$work/run.out" || fail "no note of the cut block"
  ;;

interrupted)
  # A signal while cat waits for more of a pipe: status 128 + the signal, the older output as
  # it was, no temporary file left. (SIGTERM: a background job of a script ignores SIGINT.)
  record dunvel "batches=50" in.rec
  printf 'an older file' >out.rec
  mkfifo feed
  "$frec" cat - -o out.rec <feed 2>"$work/cat.err" &
  cat_pid=$!
  pids+=("$cat_pid")
  exec 3>feed
  cat in.rec >&3
  for _ in $(seq 100); do [ -n "$(find . -name '.out.rec.*')" ] && break; sleep 0.05; done
  [ -n "$(find . -name '.out.rec.*')" ] || fail "cat made no temporary file"
  kill -TERM "$cat_pid"
  s=0
  timeout 10 tail --pid="$cat_pid" -f /dev/null || fail "cat did not end on SIGTERM"
  wait "$cat_pid" || s=$?
  exec 3>&-
  [ "$s" = 143 ] || fail "status $s, not 143"
  grep -q "^filterrec: interrupted$" "$work/cat.err" || fail "no line saying so"
  [ "$(cat out.rec)" = "an older file" ] || fail "the older output was touched"
  [ -z "$(find . -name '.out.rec.*')" ] || fail "the temporary file is left"
  ;;
*) fail "no such case" ;;
esac
