#!/usr/bin/env bash
# orvane under abuse of its files, locks, pipes and signals: outputs that are devices,
# FIFOs, symlinks, full or limited; a start that fails with an old recording in place; odd
# and stale lock files; signals whose default would end the process; FIFOs with nobody at
# the other end; a live instance's pty link; settings that are hostile to a terminal. Each
# row states the outcome: the exit status, a text on standard error, and a check of what
# is left behind. Nothing is destroyed, and nothing failed is reported as success.
#   abuse.sh ORVANE FILTERSIM
set -uo pipefail
orvane=$(cd "$(dirname "$1")" && pwd)/$(basename "$1")
filtersim=$(cd "$(dirname "$2")" && pwd)/$(basename "$2")
driver=$(dirname "$orvane")/SVGA256.BGI
work=$(mktemp -d)
pids=()
lock=
cleanup() {  # the current row's lock first, while its pty is still held
  [ -n "$lock" ] && rm -rf "$lock"
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT
failures=0
fail() {
  echo "FAIL ($name): $*"
  sed 's/^/    /' "$d/err" 2>/dev/null | head -5
  failures=$((failures + 1))
}

# Settings of every row, then the row's own (the last of a name wins); the keys are idle,x
# unless the row sets PC_KEYS or says nokeys.
base_env=(PC_COM1=sim:batches=20 PC_COM2=none PC_COM3=none PC_COM4=none PC_DISPLAY=none PC_CLOCK=virtual)
is_png() { [ "$(head -c 8 "$1" | od -An -tx1 | tr -d ' \n')" = 89504e470d0a1a0a ]; }
is_recording() { [ "$(head -c 7 "$1")" = VPCLINE ]; }
wait_for() {  # tries, command...: polls every 50 ms
  local n=$1
  shift
  for _ in $(seq "$n"); do "$@" && return 0; sleep 0.05; done
  return 1
}
port() {  # a pty fed by the device simulator at $d/port; sets $lock to its lock file
  "$filtersim" -q --pty="$d/port" >/dev/null 2>&1 &
  pids+=($!)
  wait_for 100 test -L "$d/port"
  local slave
  slave=$(readlink "$d/port")
  lock=/var/lock/LCK..pts_$(basename "$slave")
}
dead_pid() {
  sh -c 'echo $$' >"$d/dead.pid"
  cat "$d/dead.pid"
}
# Runs the program in $d with the row's settings after the base ones; how:
#   fg           to its end (30 s at most)
#   sig:SIG      with COM2 on a pty link: once the link is there, send SIG
#   note:TEXT:SIG  once TEXT is on standard error, send SIG
run_program() {
  local how=$1
  shift
  (cd "$d" && exec env "${base_env[@]}" "$@" timeout -k 2 30 "$orvane" com1 >"$d/out" 2>"$d/err" </dev/null) &
  local prog=$!
  case $how in
    sig:*)
      wait_for 200 test -L "$d/link" || fail "the program did not start"
      sleep 0.3
      kill "-${how#sig:}" "$(pgrep -P "$prog")" ;;
    note:*)
      local rest=${how#note:}
      wait_for 200 grep -qF -- "${rest%:*}" "$d/err" || fail "no note '${rest%:*}'"
      kill "-${rest##*:}" "$(pgrep -P "$prog")" ;;
  esac
  wait "$prog"
  status=$?
}

# name | prepare (in $d) | settings | how | status | on standard error | check afterwards
rows=(
  "shot_fifo_without_reader|mkfifo f|PC_SCREENSHOT=f|fg|2|PC_SCREENSHOT: cannot write 'f': it is a FIFO that nothing reads|test -p f && ! test -s out"
  "shot_fifo_with_reader|mkfifo f; (cat f >got) & pids+=(\$!)|PC_SCREENSHOT=f|fg|0||test -p f && wait_for 100 is_png got"
  "shot_dev_null|:|PC_SCREENSHOT=/dev/null|fg|0||test -c /dev/null"
  "shot_dev_full|:|PC_SCREENSHOT=/dev/full|fg|4|PC_SCREENSHOT: cannot write '/dev/full': No space left on device|test -c /dev/full"
  "shot_no_directory|:|PC_SCREENSHOT=no/such/dir/s.png|fg|2|PC_SCREENSHOT: cannot write|! test -s out"
  "shot_is_directory|mkdir s.png|PC_SCREENSHOT=s.png|fg|2|it is a directory|test -d s.png"
  "shot_through_symlink|ln -s real.png s.png|PC_SCREENSHOT=s.png|fg|0||test -L s.png && is_png real.png"
  "shot_on_sigterm|:|PC_CLOCK=real PC_COM1=sim nokeys PC_COM2=pty:link PC_SCREENSHOT=s.png|sig:TERM|143||is_png s.png && ! test -L link"
  "shot_on_machine_end|:|PC_KEYS=idle PC_SCREENSHOT=s.png|fg|3|nothing is left that could press one|is_png s.png"
  "record_dev_full|:|PC_RECORD=/dev/full|fg|2|PC_RECORD: cannot write '/dev/full': the disk is full|test -c /dev/full"
  "record_size_limit|:|PC_COM1=sim:batches=2000 PC_RECORD=r.rec|limit:64|4|PC_RECORD: 'r.rec': File too large; the recording ends here|is_recording r.rec"
  "record_failed_start_keeps_old|echo old >prev.rec|PC_RECORD=prev.rec PC_COM2=tty:no-such-port|fg|2|PC_COM2|test \"\$(cat prev.rec)\" = old && test \$(ls -A | wc -l) = 4"
  "record_over_replayed_file|echo raw >x|PC_COM1=file:x PC_RECORD=x|fg|2|PC_RECORD: 'x' is the file PC_COM1 replays|test \"\$(cat x)\" = raw"
  "shot_over_replayed_file|echo raw >x|PC_COM1=file:x PC_SCREENSHOT=x|fg|2|PC_SCREENSHOT: 'x' is the file PC_COM1 replays|test \"\$(cat x)\" = raw"
  "latency_is_the_screenshot|:|PC_SCREENSHOT=o.png PC_LATENCY=./o.png|fg|2|PC_LATENCY: './o.png' is the file PC_SCREENSHOT writes too|test ! -e o.png"
  "record_is_the_screenshot|:|PC_SCREENSHOT=o.rec PC_RECORD=o.rec|fg|2|PC_RECORD: 'o.rec' is the file PC_SCREENSHOT writes too|test ! -e o.rec"
  "sigterm_slow_processor|:|PC_COM1=sim PC_COM2=pty:link PC_CLOCK=virtual:40000 PC_KEYS=wait:600000,x|sig:TERM|143||true"
  "record_fifo_without_reader|mkfifo f|PC_RECORD=f|fg|2|PC_RECORD: cannot write 'f': it is a FIFO that nothing reads|test -p f"
  "record_through_symlink|ln -s real.rec r.rec|PC_RECORD=r.rec|fg|0||test -L r.rec && is_recording real.rec"
  "latency_dev_full|:|PC_LATENCY=/dev/full|fg|4|PC_LATENCY: cannot write|true"
  "latency_no_directory|:|PC_LATENCY=no/dir/l.txt|fg|2|PC_LATENCY: cannot write|! test -s out"
  "replay_from_fifo|mkfifo f; make_recording r.rec; (sleep 0.5; cat r.rec >f) & pids+=(\$!)|PC_COM1=file:f PC_SCREENSHOT=s.png|fg|0|waiting for something to write into it|cmp -s s.png r.png"
  "replay_fifo_waits_for_sigterm|mkfifo f|PC_COM1=file:f PC_COM2=pty:link nokeys|note:waiting for something:TERM|143||! test -L link && test -p f"
  "record_size_zero|printf 'VPCLINE\\0\\1\\0\\0\\0\\0\\0\\0\\0' >z.rec|PC_COM1=file:z.rec|fg|2|a recording with records of 0 bytes|true"
  "lock_is_directory|port; mkdir \"\$lock\"|PC_COM1=tty:port|fg|2|is a directory, not a lock file|test -d \"\$lock\""
  "lock_is_garbage|port; echo garbage >\"\$lock\"|PC_COM1=tty:port|fg|2|holds no process id|test \"\$(cat \"\$lock\")\" = garbage"
  "lock_is_stale|port; printf '%10d\\n' \$(dead_pid) >\"\$lock\"|PC_COM1=tty:port PC_KEYS=wait:300,x|fg|0||! test -e \"\$lock\""
  "stale_lock_two_at_once|port|PC_COM1=tty:port PC_CLOCK=real PC_KEYS=wait:1500,x|race:10|0,2|is busy: held by pid|! test -e \"\$lock\""
  "sigpipe_on_stdout|:|PC_KEYS=wait:300,ctrl-c PC_COM2=pty:link|pipe|0||! test -L link"
  "sigquit|:|PC_CLOCK=real PC_COM1=sim nokeys PC_COM2=pty:link|sig:QUIT|131||! test -L link"
  "sigusr1|:|PC_CLOCK=real PC_COM1=sim nokeys PC_COM2=pty:link|sig:USR1|138||! test -L link"
  "sigalrm|:|PC_CLOCK=real PC_COM1=sim nokeys PC_COM2=pty:link|sig:ALRM|142||! test -L link"
  "pty_link_of_live_instance|start_holder|PC_COM2=pty:link|fg|2|'link' is the link of /dev/pts/|test -L link && test \"\$(readlink link)\" = \"\$held\""
  "hostile_setting_value|:|PC_COM1=\$'bogus\\n\\e[31mred'|fg|2|unknown line 'bogus\\n\\x1B[31mred'|test \$(wc -l <err) = 1 && ! grep -q \$'\\e' err"
  "long_setting_value|:|PC_COM1=\$(printf '%0100000d' 0)|fg|2|... (100000 bytes)|test \$(wc -c <err) -lt 400"
)

# Two instances at once on a port with a stale lock, `trials` times: one has the port, the
# other is told it is busy, and the lock stays while the one holding it runs.
race() {
  local trials=$1 a b sa sb
  shift
  status=0,2
  : >"$d/err"
  for _ in $(seq "$trials"); do
    printf '%10d\n' "$(dead_pid)" >"$lock"
    (cd "$d" && exec env "${base_env[@]}" "$@" "$orvane" com1 >/dev/null 2>"$d/a.err" </dev/null) &
    a=$!
    (cd "$d" && exec env "${base_env[@]}" "$@" "$orvane" com1 >/dev/null 2>"$d/b.err" </dev/null) &
    b=$!
    sleep 0.8
    [ -f "$lock" ] || { status="lock gone while its holder runs"; }
    wait "$a"; sa=$?
    wait "$b"; sb=$?
    cat "$d/a.err" "$d/b.err" >>"$d/err"
    [ "$(printf '%s\n' "$sa" "$sb" | sort | paste -sd,)" = 0,2 ] || status="$sa,$sb"
    [ "$status" = 0,2 ] || return
  done
}

# A recording of the base stream and the picture it gives, for the FIFO replay.
make_recording() {
  (cd "$d" && env "${base_env[@]}" PC_KEYS=idle,x PC_RECORD="$1" PC_SCREENSHOT="${1%.rec}.png" "$orvane" com1 >/dev/null 2>&1)
}
# A first instance holding pty:link (its target in $held) while the row runs.
start_holder() {
  (cd "$d" && exec env "${base_env[@]}" PC_CLOCK=real PC_COM1=sim PC_COM2=pty:link "$orvane" com1 >/dev/null 2>&1 </dev/null) &
  pids+=($!)
  holder=$!
  wait_for 200 test -L "$d/link"
  held=$(readlink "$d/link")
}

for row in "${rows[@]}"; do
  IFS='|' read -r name prepare settings how want_status want_err check <<<"$row"
  d=$work/$name lock= held= holder=
  mkdir -p "$d"
  cp "$driver" "$d/"
  cd "$d" && { eval "$prepare" || fail "prepare failed"; }
  cd "$work"
  eval "set -- $settings"
  keys=(PC_KEYS=idle,x)
  args=()
  for a in "$@"; do
    case $a in
      nokeys) keys=() ;;
      PC_KEYS=*) keys=(); args+=("$a") ;;
      *) args+=("$a") ;;
    esac
  done
  set -- "${keys[@]}" "${args[@]}"
  case $how in
    limit:*)
      (cd "$d" && ulimit -f "${how#limit:}" && exec env "${base_env[@]}" "$@" timeout -k 2 30 "$orvane" com1 >"$d/out" 2>"$d/err" </dev/null)
      status=$? ;;
    race:*) race "${how#race:}" "$@" ;;
    pipe)
      (cd "$d" && env "${base_env[@]}" "$@" timeout -k 2 30 "$orvane" com1 2>"$d/err" </dev/null | true)
      status=${PIPESTATUS[0]} ;;
    *) run_program "$how" "$@" ;;
  esac
  if [ "$status" != "$want_status" ]; then
    fail "exit status $status, expected $want_status"
  elif [ -n "$want_err" ] && ! grep -qF -- "$want_err" "$d/err"; then
    fail "'$want_err' not on standard error"
  elif ! (cd "$d" && eval "$check"); then
    fail "check failed: $check"
  else
    echo "ok   $name: status $status${want_err:+, '$want_err'}"
  fi
  # The odd lock goes while its pty is still held: no other program can have that pty yet.
  [ -n "$lock" ] && rm -rf "$lock"
  [ -n "$holder" ] && { kill -TERM "$holder"; wait "$holder" 2>/dev/null; }
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; wait "$p" 2>/dev/null; done
  pids=()
done
[ "$failures" = 0 ] || { echo "abuse: $failures of ${#rows[@]} rows failed"; exit 1; }
echo "abuse: ok (${#rows[@]} rows)"
