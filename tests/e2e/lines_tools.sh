#!/usr/bin/env bash
# lines_tools.sh CASE FILTERSIM LSSERIAL ORVANE
set -euo pipefail
case_name=$1 filtersim=$2 lsserial=$3 orvane=$4
work=$(mktemp -d)
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }

# The stream of N batches of C channels: its size, and a 0 exactly after every C bytes.
check_stream() {  # file channels batches
  python3 - "$@" <<'PY'
import sys
data = open(sys.argv[1], 'rb').read()
c, n = int(sys.argv[2]), int(sys.argv[3])
assert len(data) == n * (c + 1), f"{len(data)} bytes, not {n * (c + 1)}"
for i, b in enumerate(data):
    assert (b == 0) == (i % (c + 1) == c), f"byte {i} is {b}"
PY
}

case $case_name in
bad_setting)
  set +e
  PC_COM1=sim:channels=0 PC_DISPLAY=none "$orvane" com1 >"$work/out" 2>"$work/err"
  rc=$?
  set -e
  [ $rc -eq 2 ] || fail "exit status $rc, not 2"
  [ "$(wc -l <"$work/err")" -eq 1 ] || fail "stderr: $(cat "$work/err")"
  grep -q '^PC_COM1: sim: channels=' "$work/err" || fail "stderr: $(cat "$work/err")"
  [ ! -s "$work/out" ] || fail "the program started: $(cat "$work/out")"
  ;;
stdout)
  "$filtersim" --help | grep -q -- '--faults' || fail "help"
  "$filtersim" -N 30 -n 12 -b 115200 >"$work/a"
  "$filtersim" -N 30 -n 12 -b 115200 >"$work/b"
  check_stream "$work/a" 12 30
  cmp -s "$work/a" "$work/b" || fail "one seed, two streams"
  "$filtersim" -N 30 -n 12 -b 115200 -s 2 | cmp -s - "$work/a" && fail "another seed, the same stream"
  # Paced at the line rate: 40 dunvel batches are 13200 bits at 19200 bit/s, 0.69 s.
  start=$(date +%s%N)
  "$filtersim" -v dunvel -N 40 >"$work/d"
  ms=$(( ($(date +%s%N) - start) / 1000000 ))
  check_stream "$work/d" 32 40
  [ $ms -ge 600 ] || fail "40 batches took $ms ms: not paced"
  "$filtersim" -f bogus:1 -N 1 >/dev/null 2>"$work/err" && fail "bad faults accepted"
  grep -q "'bogus' is no fault" "$work/err" || fail "faults message: $(cat "$work/err")"
  ;;
pty)
  "$filtersim" --pty="$work/dev" -N 50 -n 8 -b 115200 -q >"$work/name" &
  pids+=($!)
  for _ in $(seq 100); do [ -L "$work/dev" ] && break; sleep 0.05; done
  [ -L "$work/dev" ] || fail "no link"
  [ "$(readlink "$work/dev")" = "$(cat "$work/name")" ] || fail "the printed name is not the link's"
  timeout 10 socat -u "FILE:$work/dev,raw,echo=0" "CREATE:$work/got" || true
  # Setting the reader's side raw may flush what the tool sent before: the bytes that
  # arrive are the stream's tail, whole and in order, to its very end.
  "$filtersim" -N 50 -n 8 -b 115200 >"$work/want"
  python3 - "$work/got" "$work/want" <<'PY' || { tail -c 40 "$work/got" | od -An -tu1; fail "pty stream"; }
import sys
got, want = open(sys.argv[1], 'rb').read(), open(sys.argv[2], 'rb').read()
assert len(got) >= len(want) - 60, f"{len(got)} bytes of {len(want)}"
assert want.endswith(got), "not the stream's tail"
PY
  wait "${pids[0]}"
  [ ! -e "$work/dev" ] || fail "the link outlived the tool"
  ;;
tcp_listen)
  port=$(free_port)
  "$filtersim" --listen "$port" -N 40 -n 16 -b 115200 -q &
  pids+=($!)
  for _ in $(seq 100); do timeout 5 socat -u "TCP:127.0.0.1:$port" "CREATE:$work/got" 2>/dev/null && break; sleep 0.05; done
  check_stream "$work/got" 16 40
  ;;
tcp_connect)
  port=$(free_port)
  "$filtersim" --connect "127.0.0.1:$port" -N 40 -n 16 -b 115200 -q &
  pids+=($!)
  sleep 0.3  # it is waiting and retrying before anyone listens
  timeout 10 socat -u "TCP-LISTEN:$port,bind=127.0.0.1,reuseaddr" "CREATE:$work/got"
  check_stream "$work/got" 16 40
  ;;
lsserial)
  "$lsserial" --help | grep -q by-id || fail "help"
  set +e
  "$lsserial" -a >"$work/out"
  rc=$?
  set -e
  [ $rc -le 1 ] || fail "exit status $rc"
  if [ $rc -eq 0 ]; then grep -q '^/dev/' "$work/out" || fail "$(cat "$work/out")"; fi
  "$lsserial" --bogus 2>/dev/null && fail "a bad option accepted"
  true
  ;;
*) fail "no case $case_name" ;;
esac
