#!/usr/bin/env bash
# The waterfall of each program, fed the same stream in DOSBox (over its null-modem TCP link,
# under Xvfb) and on the virtual PC (replayed from a file): the two screens must agree in
# grey level at every pixel.   waterfall_test.sh HOST_BUILD DOS_BUILD
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
host_build=$(cd "$1" && pwd)
dos_build=$(cd "$2" && pwd)
work=$(mktemp -d)
tools=$here/waterfall_tools.py
source "$here/dosbox.sh"

pids=()
cleanup() {
  local p
  for p in "${pids[@]}"; do kill -- "-$p" 2>/dev/null || kill "$p" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT

# Xvfb on a display number of its own choosing.
setsid Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp -noreset 3>"$work/display" >"$work/xvfb.log" 2>&1 &
pids+=($!)
for _ in $(seq 100); do [[ -s $work/display ]] && break; sleep 0.1; done
[[ -s $work/display ]] || { echo "Xvfb did not start"; cat "$work/xvfb.log"; exit 1; }
export DISPLAY=:$(cat "$work/display")

# waits up to $1 seconds for the command after it to succeed
wait_for() {
  local limit=$1
  shift
  local end=$((SECONDS + limit))
  until "$@"; do
    ((SECONDS < end)) || return 1
    sleep 0.2
  done
}

dosbox_window() { xdotool search --name '^DOSBox' 2>/dev/null | head -1; }
in_graphics() {
  local w
  w=$(dosbox_window) && [[ -n $w ]] && xdotool getwindowgeometry "$w" 2>/dev/null | grep -q 'Geometry: 320x200'
}
newest_capture() { ls -t "$work/cap"/*.png 2>/dev/null | head -1; }

# variant, batch length, batches, line rate, the key that ends it
run_variant() {
  local prog=$1 len=$2 count=$3 rate=$4 end_key=$5
  local dir=$work/$prog
  mkdir -p "$dir/host" "$dir/c" "$work/cap"
  rm -f "$work/cap"/*.png
  python3 "$tools" stream "$len" "$count" "$dir/stream.bin"

  # The virtual PC: the stream replayed at the programmed rate; the key after the line is idle.
  cp "$dos_build/SVGA256.BGI" "$dir/host/"
  local rc=0
  (cd "$dir/host" && env PC_COM1="file:$dir/stream.bin" PC_COM2=none PC_COM3=none PC_COM4=none PC_DISPLAY=none \
    PC_CLOCK=virtual PC_KEYS=idle,x PC_SCREENSHOT="$dir/host.png" timeout -k 2 120 "$host_build/$prog" com1) \
    >"$dir/host.out" 2>&1 || rc=$?
  if [[ $rc != 0 || ! -s $dir/host.png ]]; then
    echo "FAIL $prog: the virtual PC did not replay the stream into a screenshot (status $rc):"
    sed 's/^/    /' "$dir/host.out" | tail -5
    return 1
  fi

  # DOSBox: its COM1 is a null-modem client of our feeder, which sends once graphics are on
  # (the port is open by then). DOSBox's own screenshot (Ctrl-F5) is the window's picture at
  # the mode's 320x200.
  cp "$dos_build/${prog^^}.COM" "$dos_build/SVGA256.BGI" "$dir/c/"
  printf '@echo off\r\n%s.COM com1 > OUT.TXT\r\n' "${prog^^}" >"$dir/c/RUN.BAT"
  setsid python3 "$tools" feed "$dir/port" "$dir/stream.bin" "$dir/go" >"$dir/feed.log" 2>&1 &
  pids+=($!)
  wait_for 10 test -s "$dir/port" || { echo "FAIL $prog: the feeder did not start"; return 1; }
  dosbox_conf "$dir/dosbox.conf" "$dir/c" RUN.BAT "[serial]" \
    "serial1=nullmodem server:127.0.0.1 port:$(cat "$dir/port") transparent:1" "serial2=dummy"
  sed -i "s|^\[dosbox\]|[dosbox]\ncaptures=$work/cap|" "$dir/dosbox.conf"
  local limit=$((count * (len + 1) * 10 / rate * 3 + 60))
  setsid timeout -k 5 "$limit" dosbox -conf "$dir/dosbox.conf" -exit >"$dir/dosbox.log" 2>&1 &
  local dosbox=$!
  pids+=($dosbox)
  if ! wait_for 30 in_graphics; then
    echo "FAIL $prog: DOSBox did not reach the graphics mode"
    tail -5 "$dir/dosbox.log"
    return 1
  fi
  touch "$dir/go"
  local start=$SECONDS window previous="" shot
  window=$(dosbox_window)
  # Drawn when two screenshots a second apart are the same, after the stream's own time.
  sleep $((count * (len + 1) * 10 / rate))
  while :; do
    xdotool key --window "$window" ctrl+F5 2>/dev/null
    wait_for 10 test -n "$(newest_capture)" || true
    shot=$(newest_capture)
    [[ -n $previous && -n $shot && $shot != "$previous" ]] && cmp -s "$shot" "$previous" && break
    previous=$shot
    if ((SECONDS - start > limit)); then
      echo "FAIL $prog: the screen did not settle"
      return 1
    fi
    sleep 1
  done
  # Typed into the window: a plain key, or Ctrl-C, which the handler answers with its
  # message. (DOSBox 0.74 makes no Ctrl-Break of X key events: Ctrl with Pause, Break or
  # Scroll Lock reach neither INT 1Bh nor the BIOS buffer.)
  xdotool key --window "$window" "$end_key" 2>/dev/null || true
  if ! wait_for 20 bash -c "! kill -0 $dosbox 2>/dev/null"; then
    echo "FAIL $prog: the program did not end at $end_key"
    return 1
  fi
  if [[ $end_key == ctrl+c ]] && ! grep -q "You pressed Ctrl-C or Ctrl-Break" "$dir/c/OUT.TXT"; then
    echo "FAIL $prog: no Ctrl-C message after $end_key"
    return 1
  fi
  echo "$prog: $count batches drawn in DOSBox in $((SECONDS - start)) s"
  if ! python3 "$tools" compare "$dir/host.png" "$shot"; then
    mkdir -p "$dos_build/waterfall"
    cp "$dir/host.png" "$dos_build/waterfall/$prog-host.png"
    cp "$shot" "$dos_build/waterfall/$prog-dos.png"
    echo "FAIL $prog: both screens are in $dos_build/waterfall/"
    return 1
  fi
}

failed=0
run_variant orvane 180 330 57600 x || failed=1
run_variant dunvel 32 400 19200 ctrl+c || failed=1
exit $failed
