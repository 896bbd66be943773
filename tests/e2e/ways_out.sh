#!/usr/bin/env bash
# Every way out of orvane leaves the host as it found it. The program runs in a tmux pane
# with the terminal presenter, COM1 on a host serial port (the slave of a pty pair whose
# master is the device simulator, set beforehand to settings of its own) and COM2 on a
# `pty:` link; two ways out need a window, under a private Xvfb. After each way out: the terminal's modes (stty -a in the pane) and the
# port's (stty -a -F) are what they were, no lock file of the port is left, and the link
# is gone. The way out, its exit status and what it says come from one table.
#   ways_out.sh ORVANE FILTERSIM
set -euo pipefail
orvane=$1 filtersim=$2
build=$(pwd)
work=$(mktemp -d)
sock="ways-out-$$"
sim_pid= xvfb_pid=
cleanup() {
  tmux -L "$sock" kill-server 2>/dev/null || true
  [ -n "$sim_pid" ] && kill "$sim_pid" 2>/dev/null || true
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
tmux_() { tmux -L "$sock" "$@"; }
fail() {
  echo "FAIL ($name): $*"
  tmux_ capture-pane -p -t "$name" 2>/dev/null | grep -v '^\s*$' | tail -8 || true
  exit 1
}

# What runs in the pane: the terminal's modes before and after, and the exit status.
cat >"$work/pane.sh" <<'PANE'
work=$1 name=$2 dir=$3 orvane=$4; shift 4
cd "$dir"
stty -a >"$work/$name.tty.before"
env "$@" "$orvane" com1 2>&1
echo $? >"$work/$name.status.tmp"
stty -a >"$work/$name.tty.after"
mv "$work/$name.status.tmp" "$work/$name.status"
sleep 600
PANE
# A directory with a damaged driver file: it wins over the one that came with the program.
mkdir -p "$work/nodriver"
printf 'ODBGI\x1a\x01' >"$work/nodriver/SVGA256.BGI"

# name | directory | extra settings | what ends it | status | text shown
#   what ends it: key:K (tmux send-keys K), signal:SIG, xkill (the display server
#   goes away), xclose (another client destroys the window), none (the program ends
#   by itself)
cases=(
  "key|$build||key:x|0|"
  "ctrl_c|$build||key:C-c|0|You pressed Ctrl-C or Ctrl-Break"
  "ctrl_break|$build|PC_KEYS=wait:1000,ctrl-break|none|0|You pressed Ctrl-C or Ctrl-Break"
  "sigint|$build||signal:INT|0|You pressed Ctrl-C or Ctrl-Break"
  "sigterm|$build||signal:TERM|143|"
  "sighup|$build||signal:HUP|129|"
  "graphics|$work/nodriver||none|1|Something went wrong with graphics"
  "line_error|$build|PC_COM3=tty:$work/no-such-port|none|2|PC_COM3"
  "display_lost|$build|PC_DISPLAY=window|xkill|0|the display server went away"
  "window_destroyed|$build|PC_DISPLAY=window|xclose|0|the window was destroyed"
)

for row in "${cases[@]}"; do
  IFS='|' read -r name dir extra ending want_status want_text <<<"$row"

  # The port: a pty pair fed by the device simulator, its slave set to 2400 bit/s, 2 stop bits, RTS/CTS, XON/XOFF first (a pty keeps 8 bits, no parity).
  rm -f "$work/port"
  "$filtersim" -q --pty="$work/port" >/dev/null 2>&1 &
  sim_pid=$!
  for _ in $(seq 100); do [ -L "$work/port" ] && break; sleep 0.05; done
  [ -L "$work/port" ] || fail "no pty from the device simulator"
  slave=$(readlink "$work/port")
  stty -F "$slave" 2400 parodd cstopb crtscts -icanon -echo ixon
  stty -a -F "$slave" >"$work/$name.port.before"
  lock=/var/lock/LCK..$(basename "$(dirname "$slave")")_$(basename "$slave")

  env=(PC_COM1="tty:$work/port" PC_COM2="pty:$work/link" PC_COM3=none PC_COM4=none PC_DISPLAY=terminal)
  if [ "$ending" = xkill ] || [ "$ending" = xclose ]; then
    rm -f "$work/display"
    Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp -noreset 3>"$work/display" >/dev/null 2>&1 &
    xvfb_pid=$!
    for _ in $(seq 100); do [ -s "$work/display" ] && break; sleep 0.05; done
    [ -s "$work/display" ] || fail "Xvfb did not start"
    env+=(DISPLAY=":$(head -1 "$work/display")" ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0")
  fi
  # shellcheck disable=SC2206
  [ -n "$extra" ] && env+=($extra)
  if [ -z "$(tmux_ list-sessions 2>/dev/null || true)" ]; then
    tmux_ -f /dev/null new-session -d -s "$name" -x 100 -y 40 bash "$work/pane.sh" "$work" "$name" "$dir" "$orvane" "${env[@]}"
  else
    tmux_ new-session -d -s "$name" -x 100 -y 40 bash "$work/pane.sh" "$work" "$name" "$dir" "$orvane" "${env[@]}"
  fi

  if [ "$ending" != none ]; then
    # Running: the picture is up (or the window is), the port is held and the link made.
    for _ in $(seq 200); do
      { [[ $ending = x* ]] || [ "$(tmux_ display -p -t "$name" '#{alternate_on}')" = 1 ]; } && [ -L "$work/link" ] && break
      sleep 0.05
    done
    [ -L "$work/link" ] || fail "the program did not start"
    if [[ $ending = x* ]]; then
      wid=
      for _ in $(seq 200); do
        wid=$(DISPLAY=":$(head -1 "$work/display")" xdotool search --name '^orvane( - |$)' 2>/dev/null | head -1 || true)
        [ -n "$wid" ] && break
        sleep 0.05
      done
      [ -n "$wid" ] || fail "no window appeared"
    fi
    sleep 0.5
    pid=$(pgrep -P "$(tmux_ display -p -t "$name" '#{pane_pid}')" | head -1)
    case $ending in
      key:*) tmux_ send-keys -t "$name" "${ending#key:}" ;;
      signal:*) kill "-${ending#signal:}" "$pid" ;;
      xkill) kill "$xvfb_pid"; wait "$xvfb_pid" 2>/dev/null || true; xvfb_pid= ;;
      xclose) DISPLAY=":$(head -1 "$work/display")" xdotool windowclose "$wid" ;;
    esac
  fi

  for _ in $(seq 300); do [ -f "$work/$name.status" ] && break; sleep 0.05; done
  [ -f "$work/$name.status" ] || fail "the program did not end"
  status=$(cat "$work/$name.status")
  [ "$status" = "$want_status" ] || fail "exit status $status, expected $want_status"
  if [ -n "$want_text" ]; then
    tmux_ capture-pane -p -J -t "$name" -S - | grep -qF -- "$want_text" || fail "'$want_text' not shown"
  fi
  diff "$work/$name.tty.before" "$work/$name.tty.after" >/dev/null || fail "terminal modes differ: $(diff "$work/$name.tty.before" "$work/$name.tty.after")"
  [ "$(tmux_ display -p -t "$name" '#{alternate_on}')" = 0 ] || fail "still on the alternate screen"
  stty -a -F "$slave" >"$work/$name.port.after"
  diff "$work/$name.port.before" "$work/$name.port.after" >/dev/null || fail "port settings differ: $(diff "$work/$name.port.before" "$work/$name.port.after")"
  [ ! -e "$lock" ] || fail "lock file $lock left behind"
  [ ! -L "$work/link" ] || fail "pty link left behind"
  tmux_ kill-session -t "$name"
  kill "$sim_pid" 2>/dev/null || true
  wait "$sim_pid" 2>/dev/null || true
  sim_pid=
  if [ -n "$xvfb_pid" ]; then
    kill "$xvfb_pid"
    wait "$xvfb_pid" 2>/dev/null || true
    xvfb_pid=
  fi
done
echo "ways out: ok (${#cases[@]} cases)"
