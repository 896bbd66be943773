#!/usr/bin/env bash
# status_test.sh CASE BUILD_DIR: what the programs tell of the port they opened.
set -euo pipefail
case_name=$1 build=$2
work=$(mktemp -d)
pids=() xvfb_pid= sock="status-e2e-$$"
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null || true
  tmux -L "$sock" kill-server 2>/dev/null || true
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
fail() {
  echo "FAIL ($case_name): $*"
  for f in out err; do [ -f "$work/$f" ] && { echo "--- std$f"; cat "$work/$f"; }; done
  exit 1
}
free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }
quiet=(PC_COM2=none PC_COM3=none PC_COM4=none PC_DISPLAY=none)
banner=$'\nDisplay program for the DUNVEL noise filter\nCopyright (c) 2026 the orvane and dunvel developers\n\n'
summary_re() {  # program port line -> the summary line's pattern
  echo "^$1: $2 $3: [0-9]+ bytes received, line errors: [0-9]+ overrun, [0-9]+ parity, [0-9]+ framing, [0-9]+ break; open [0-9.]+ s\$"
}

case $case_name in
summary)
  # One line at the end with the UART's errors by kind; a clean line shows none. The
  # programs' port is 8N1: a parity error of the line is not one to them.
  env "${quiet[@]}" PC_COM1=none PC_COM2="sim:batches=300,faults=frame:0.01+parity:0.01+break:0.01" PC_CLOCK=virtual \
    PC_KEYS=idle,q "$build/dunvel" 2f8 3 >"$work/out" 2>"$work/err" || fail "status $?"
  [ "$(wc -l <"$work/err")" -eq 1 ] || fail "not one line on standard error"
  grep -qE "$(summary_re dunvel COM2 sim)" "$work/err" || fail "no summary"
  read -r parity framing breaks < <(sed -E 's/.* ([0-9]+) parity, ([0-9]+) framing, ([0-9]+) break.*/\1 \2 \3/' "$work/err")
  [ "$parity" -eq 0 ] && [ "$framing" -gt 0 ] && [ "$breaks" -gt 0 ] || fail "errors by kind not counted"
  grep -q " 9900 bytes received, line errors: 0 overrun" "$work/err" || fail "not every byte counted"
  ;;

quiet)
  # Where no port was opened, or the port's setting is none: only the program's own output.
  for args in "" "com5" "xyz 3" "f8 9" "2f8 x" "com1 extra"; do
    # shellcheck disable=SC2086
    env PC_DISPLAY=none PC_CLOCK=virtual PC_KEYS=q "$build/orvane" $args >"$work/out" 2>"$work/err" || true
    [ ! -s "$work/err" ] || fail "orvane $args wrote to standard error"
    head -c ${#banner} "$work/out" | cmp -s - <(printf '%s' "$banner") || fail "orvane $args: not the program's output"
  done
  env PC_COM1=none PC_COM2=none PC_COM3=none PC_COM4=none PC_DISPLAY=none PC_CLOCK=virtual PC_KEYS=q \
    "$build/orvane" com1 >"$work/out" 2>"$work/err" || fail "status $?"
  [ ! -s "$work/err" ] || fail "an explicit none is not quiet"
  ;;

missing_hardware)
  # Settings that name hardware the machine lacks run, but say so once, naming what is where;
  # a run with no display that could be had says so too, unless PC_DISPLAY=none chose it.
  for row in "2f9 3|divisor at 0x2F9, where no UART begins" "300 4|port 0x301, where nothing answers" \
      "2f8 5|interrupts on IRQ 5, which no UART of this machine raises"; do
    args=${row%%|*} want=${row#*|}
    # shellcheck disable=SC2086
    PC_COM1=sim:batches=3 PC_COM2=sim:batches=3 PC_DISPLAY=none PC_CLOCK=virtual PC_KEYS=wait:200,q \
      "$build/orvane" $args >/dev/null 2>"$work/hw.err" || fail "orvane $args: status $?"
    [ "$(grep -c 'virtual PC: the program' "$work/hw.err")" = 1 ] || fail "orvane $args: $(cat "$work/hw.err")"
    grep -q "$want (this machine's UARTs: COM1 at 0x3F8, IRQ 4; COM2 at 0x2F8, IRQ 3" "$work/hw.err" ||
      fail "orvane $args: $(cat "$work/hw.err")"
  done
  PC_COM1=sim:batches=3 PC_DISPLAY=none PC_CLOCK=virtual PC_KEYS=wait:200,q "$build/orvane" com1 >/dev/null 2>"$work/ok.err"
  ! grep -q 'virtual PC' "$work/ok.err" || fail "a note where the hardware is there: $(cat "$work/ok.err")"
  env -u DISPLAY -u WAYLAND_DISPLAY -u PC_DISPLAY PC_COM1=sim:batches=3 PC_CLOCK=virtual PC_KEYS=wait:200,q \
    "$build/orvane" com1 >/dev/null 2>"$work/headless.err" </dev/null || fail "headless: status $?"
  grep -q 'virtual PC: no picture: no display server answers' "$work/headless.err" || fail "no note of running headless"
  ;;

note_times)
  # A note to a file or a pipe carries the wall-clock time in front; to the journal (its
  # JOURNAL_STREAM names standard error) or a terminal, which keep their own, it does not.
  run_note() { env PC_COM1=tcp:127.0.0.1:1 PC_DISPLAY=none PC_CLOCK=virtual PC_KEYS=wait:100,q "$@" "$build/orvane" com1; }
  run_note >/dev/null 2>"$work/file.err" || fail "status $?"
  grep -qE '^20[0-9]{2}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}Z PC_COM1: ' "$work/file.err" ||
    fail "a note to a file has no time: $(cat "$work/file.err")"
  grep -qE '^orvane: COM1 ' "$work/file.err" || fail "the summary got a time too"
  : >"$work/journal.err"
  run_note JOURNAL_STREAM="$(stat -c '%d:%i' "$work/journal.err")" >/dev/null 2>>"$work/journal.err" || fail "status $?"
  grep -qE '^PC_COM1: ' "$work/journal.err" || fail "a note to the journal has a time: $(cat "$work/journal.err")"
  script -qec "env PC_COM1=tcp:127.0.0.1:1 PC_DISPLAY=none PC_CLOCK=virtual PC_KEYS=wait:100,q $build/orvane com1 >/dev/null" \
    "$work/tty.log" >/dev/null
  grep -qE '^PC_COM1: ' <(tr -d '\r' <"$work/tty.log") || fail "a note to a terminal has a time: $(cat "$work/tty.log")"
  ;;

empty_port)
  # COM4 unset and nothing at /dev/ttyS3: one note naming the setting and how to plug in.
  if [ -c /dev/ttyS3 ] && stty -F /dev/ttyS3 >/dev/null 2>&1; then echo "SKIP: this host has a COM4"; exit 0; fi
  env -u PC_COM4 PC_COM1=none PC_COM2=none PC_COM3=none PC_DISPLAY=none PC_CLOCK=virtual PC_KEYS=wait:100,q \
    "$build/orvane" com4 >"$work/out" 2>"$work/err" || fail "status $?"
  [ "$(grep -c 'PC_COM4 is not set' "$work/err")" -eq 1 ] || fail "no note on the empty port"
  grep -q 'PC_COM4=tty:' "$work/err" || fail "the note does not say how to plug something in"
  grep -qE "$(summary_re orvane COM4 none)" "$work/err" || fail "no summary"
  [ "$(wc -l <"$work/err")" -eq 2 ] || fail "more than the note and the summary"
  ;;

idle_real)
  # A script that ends after idle: status 3 under both clocks, not a hang under the real one.
  for clock in virtual real; do
    status=0
    env "${quiet[@]}" PC_COM1=sim:batches=5 PC_CLOCK=$clock PC_KEYS=idle timeout -k 2 20 "$build/orvane" com1 \
      >"$work/out" 2>"$work/err" || status=$?
    [ "$status" -eq 3 ] || fail "PC_CLOCK=$clock: status $status, expected 3"
    grep -q "nothing is left that could press one" "$work/err" || fail "PC_CLOCK=$clock: no reason given"
  done
  ;;

window)
  # The title: program, port, line and state, then the rate once a peer sends.
  Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp -noreset 3>"$work/display" >"$work/xvfb.log" 2>&1 &
  xvfb_pid=$!
  for _ in $(seq 100); do [ -s "$work/display" ] && break; sleep 0.1; done
  [ -s "$work/display" ] || fail "Xvfb did not start"
  export DISPLAY=:$(head -1 "$work/display") ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0"
  port=$(free_port)
  env "${quiet[@]}" PC_DISPLAY=window PC_COM1="listen:$port" "$build/orvane" com1 >"$work/out" 2>"$work/err" &
  orvane_pid=$!
  pids+=($orvane_pid)
  title() { xdotool search --name '^orvane' getwindowname 2>/dev/null | head -1 || true; }
  wait_title() {  # pattern
    for _ in $(seq 100); do title | grep -qE "$1" && return; sleep 0.1; done
    fail "title '$(title)', expected /$1/"
  }
  wait_title "^orvane - COM1 listen:$port - waiting for a peer\$"
  "$build/filtersim" -q --connect "127.0.0.1:$port" &
  pids+=($!)
  wait_title "^orvane - COM1 listen:$port - [1-9][0-9]* B/s\$"
  wid=$(xdotool search --name '^orvane' | head -1)
  xdotool windowfocus --sync "$wid"
  xdotool key --clearmodifiers x
  wait "$orvane_pid" || fail "status $?"
  grep -qE "$(summary_re orvane COM1 "listen:$port")" "$work/err" || fail "no summary"
  ;;

terminal)
  # The status row on the last line under the picture: the status shortened to the terminal's
  # width, the latest note in the room left; never wider (a wider row would wrap or scroll
  # the picture), drawn again when the terminal's size changes and when the line's state
  # does (a peer comes and leaves). At 200 columns the whole status with the columns a
  # second and the line errors by kind; at 40 the port and the rate or the state. Notes in
  # it and not painted over, repeated on the terminal at the end, the summary after them;
  # no cell takes a colour the shell had set before (the terminal's own background stays
  # around the picture).
  tmux_() { tmux -L "$sock" "$@"; }
  # Session, columns, rows, what runs (the shell's background set yellow first).
  start_pane() {
    cat >"$work/$1.sh" <<PANE
printf '\033[43m'
env ${quiet[*]} PC_DISPLAY=terminal $4 "$build/orvane" com1
echo "status \$?" >"$work/$1.status"
sleep 600
PANE
    if [ -z "$(tmux_ list-sessions 2>/dev/null || true)" ]; then
      tmux_ -f /dev/null new-session -d -s "$1" -x "$2" -y "$3" bash "$work/$1.sh"
    else
      tmux_ new-session -d -s "$1" -x "$2" -y "$3" bash "$work/$1.sh"
    fi
  }
  line_of() { tmux_ capture-pane -p -t "$1" | sed -n "$2p"; }
  # Session, COLUMNSxROWS, pattern the whole last line matches: the pane at that size
  # (resized while the program runs when it is not), and above the row nothing of the
  # status (it did not wrap).
  wait_row() {
    local cols=${2%x*} rows=${2#*x} row
    [ "$(tmux_ display -p -t "$1" '#{pane_width}x#{pane_height}')" = "$2" ] || tmux_ resize-window -t "$1" -x "$cols" -y "$rows"
    for _ in $(seq 100); do
      row=$(line_of "$1" "$rows")
      if grep -qE -- "$3" <<<"$row"; then
        ! line_of "$1" "$((rows - 1))" | grep -qF "COM1 " || fail "the status row wrapped at $cols columns"
        return
      fi
      sleep 0.1
    done
    fail "status row at $cols columns '$row', expected /$3/"
  }
  finish_pane() {
    tmux_ send-keys -t "$1" q
    for _ in $(seq 100); do [ -f "$work/$1.status" ] && break; sleep 0.1; done
    [ "$(cat "$work/$1.status" 2>/dev/null)" = "status 0" ] || fail "$1: the program did not end with status 0"
  }

  # A listening line at 200 columns: the state, then the rate and the columns a second once a
  # peer sends, "waiting for a peer" again after it left, each with the latest note; then
  # 40 columns while the program runs.
  port=$(free_port)
  start_pane st 200 50 "PC_COM1=listen:$port"
  where="COM1 listen:$port"
  wait_row st 200x50 "^$where - waiting for a peer - no line errors - orvane\$"
  "$build/filtersim" -q -N 150 --connect "127.0.0.1:$port" &
  pids+=($!)
  wait_row st 200x50 "^$where - [1-9][0-9]* B/s - [0-9.]+ of [0-9.]+ columns/s - no line errors - orvane \| PC_COM1: a peer connected\$"
  wait_row st 200x50 "^$where - waiting for a peer - no line errors - orvane \| PC_COM1: the peer left\$"
  tmux_ capture-pane -p -t st | head -49 | grep -q "PC_COM1:" && fail "a note was painted into the picture"
  tmux_ capture-pane -e -p -t st >"$work/screen"
  python3 - "$work/screen" <<'PY' || fail "a cell took the shell's background colour"
import re, sys
for n, line in enumerate(open(sys.argv[1], encoding="utf-8", errors="replace"), 1):
    bg = None
    for m in re.finditer(r"\x1b\[([0-9;]*)m", line):
        p = m.group(1).split(";") if m.group(1) else ["0"]
        i = 0
        while i < len(p):
            v = p[i]
            if v in ("0", "49"): bg = None
            elif v == "48": bg = "x"; i += 2 if p[i + 1] == "5" else 4
            elif v.isdigit() and 40 <= int(v) <= 47: bg = v
            i += 1
        if bg == "43":
            sys.exit(f"line {n}: yellow background")
PY
  wait_row st 40x24 "^$where - waiting for a peer\$"
  finish_pane st
  tmux_ capture-pane -p -J -t st -S - >"$work/pane"
  grep -q "^PC_COM1: a peer connected" "$work/pane" || fail "the notes were not repeated at the end"
  grep -q "^PC_COM1: the peer left" "$work/pane" || fail "the notes were not repeated at the end"
  grep -qE "$(summary_re orvane COM1 "listen:$port")" "$work/pane" || fail "no summary at the end"

  # A line with errors of every kind (parity not seen at 8N1), started at 40 columns, then 200, then 40 again.
  start_pane errs 40 24 "PC_COM1=sim:faults=parity:0.0005+frame:0.0005+break:0.03"
  errors="line errors: ([0-9]+ overrun, )?[1-9][0-9]* framing, [1-9][0-9]* break"
  for step in \
      "40x24|^COM1 sim - [1-9][0-9]* B/s - [0-9]+/32 col/s\$" \
      "200x50|^COM1 sim - [1-9][0-9]* B/s - [1-9][0-9]*\.0 of 31\.8 columns/s - $errors - orvane( \| .*)?\$" \
      "40x24|^COM1 sim - [1-9][0-9]* B/s - [0-9]+/32 col/s\$"; do
    wait_row errs "${step%%|*}" "${step#*|}"
  done
  finish_pane errs
  ;;
*) fail "unknown case" ;;
esac
echo "status $case_name: ok"
