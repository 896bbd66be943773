#!/usr/bin/env bash
# Faults of the host under a running orvane: the TCP peer goes (either side listening), the
# device program behind a `pty:` link exits, the device behind a host serial port (a pty
# slave) goes and comes back, a recording is cut while it is replayed. The program keeps
# running, says what happened on standard error, and uses next to no processor time while
# the peer is gone (a spinning wait would use all of it); then SIGTERM ends it.
#   host_faults.sh ORVANE FILTERSIM
set -euo pipefail
orvane=$1 filtersim=$2
work=$(mktemp -d)
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "FAIL ($name): $*"; cat "$work/$name.err" 2>/dev/null || true; exit 1; }
ticks() { awk '{print $14 + $15}' "/proc/$1/stat"; }  # user + system time, clock ticks
hz=$(getconf CLK_TCK)
export PC_COM2=none PC_COM3=none PC_COM4=none PC_DISPLAY=none
unset PC_KEYS DISPLAY WAYLAND_DISPLAY

start() {  # name, PC_COM1
  name=$1
  PC_COM1=$2 "$orvane" com1 >"$work/$name.out" 2>"$work/$name.err" </dev/null &
  prog=$!
  pids+=("$prog")
}
device() {  # filtersim arguments
  "$filtersim" -q "$@" >/dev/null 2>&1 &
  dev=$!
  pids+=("$dev")
}
wait_note() {  # text
  for _ in $(seq 100); do grep -qF -- "$1" "$work/$name.err" && return; sleep 0.05; done
  fail "no note '$1'"
}
quiet_while_gone() {  # the program idles: under a tenth of a second of processor time in 2 s
  local before after
  before=$(ticks "$prog")
  sleep 2
  kill -0 "$prog" 2>/dev/null || fail "the program ended"
  after=$(ticks "$prog")
  [ $((after - before)) -le $((hz / 10)) ] || fail "$((after - before)) ticks of processor time in 2 s while the peer is gone"
}
finish() {
  kill -TERM "$prog"
  local status=0
  wait "$prog" || status=$?
  [ "$status" = 143 ] || fail "exit status $status after SIGTERM"
  kill "$dev" 2>/dev/null || true
}
free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'; }

port=$(free_port)
device -l "127.0.0.1:$port"
sleep 0.3
start tcp_peer_leaves "tcp:127.0.0.1:$port"
wait_note "connected to"
sleep 0.5
kill "$dev"
wait_note "the peer left"
quiet_while_gone
finish

port=$(free_port)
start listen_peer_leaves "listen:127.0.0.1:$port"
sleep 0.3
device -c "127.0.0.1:$port"
wait_note "a peer connected"
sleep 0.5
kill "$dev"
wait_note "the peer left"
quiet_while_gone
finish

start pty_device_exits "pty:$work/dev"
for _ in $(seq 100); do [ -L "$work/dev" ] && break; sleep 0.05; done
device "$work/dev"
sleep 1
kill "$dev"
wait "$dev" 2>/dev/null || true
quiet_while_gone
[ -L "$work/dev" ] || fail "the link went with the device program"
finish
[ ! -L "$work/dev" ] || fail "the link is left behind"

device --pty="$work/port"
for _ in $(seq 100); do [ -L "$work/port" ] && break; sleep 0.05; done
start serial_port_goes "tty:$work/port"
sleep 1
kill "$dev"
wait "$dev" 2>/dev/null || true
wait_note "is gone"
quiet_while_gone
device --pty="$work/port"  # the same path, a new pty behind it
wait_note "is back"
finish

PC_COM1=sim:batches=3000 PC_RECORD="$work/run.rec" PC_CLOCK=virtual PC_KEYS=idle,q "$orvane" com1 >/dev/null 2>&1
start recording_cut "file:$work/run.rec"
sleep 1
truncate -s 1000 "$work/run.rec"
wait_note "cut short while it was being replayed"
quiet_while_gone
finish

echo "host faults: ok"
