#!/usr/bin/env bash
# The terminal presenter inside tmux: the picture on the alternate screen while graphics
# are on; a key, Esc, a cursor key, Ctrl-C, SIGTERM and a crash signal each end the
# program, and afterwards the terminal's modes (stty -a) are what they were and the
# alternate screen is left. Also PC_DISPLAY=none reading keys from the terminal.
set -euo pipefail
demo=$1
work=$(mktemp -d)
sock="gfx-e2e-$$"
cleanup() {
  tmux -L "$sock" kill-server 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
fail() {
  echo "FAIL ($scenario): $*"
  tmux -L "$sock" capture-pane -p -t "$scenario" 2>/dev/null | tail -5 || true
  exit 1
}

# What runs in the pane: the terminal's modes before and after, and the exit status.
cat >"$work/pane.sh" <<'PANE'
work=$1; tag=$2; demo=$3; shift 3
args=()
[ "$tag" = stream ] && args=(stream)
stty -a >"$work/$tag.before"
env "$@" "$demo" "${args[@]}"
echo $? >"$work/$tag.status.tmp"
stty -a >"$work/$tag.after"
mv "$work/$tag.status.tmp" "$work/$tag.status"
sleep 600
PANE

tmux_() { tmux -L "$sock" "$@"; }

start() {  # scenario-name, environment assignments...
  scenario=$1
  shift
  local env=(PC_COM1=none PC_COM2=none PC_COM3=none PC_COM4=none "$@")
  if [ -z "$(tmux_ list-sessions 2>/dev/null || true)" ]; then
    tmux_ -f /dev/null new-session -d -s "$scenario" -x 100 -y 40 bash "$work/pane.sh" "$work" "$scenario" "$demo" "${env[@]}"
  else
    tmux_ new-session -d -s "$scenario" -x 100 -y 40 bash "$work/pane.sh" "$work" "$scenario" "$demo" "${env[@]}"
  fi
}

wait_picture() {
  for _ in $(seq 200); do
    [ "$(tmux_ display -p -t "$scenario" '#{alternate_on}')" = 1 ] && break
    sleep 0.05
  done
  [ "$(tmux_ display -p -t "$scenario" '#{alternate_on}')" = 1 ] || fail "no alternate screen"
  # The picture fills many lines of the pane.
  local drawn=0
  for _ in $(seq 100); do
    drawn=$(tmux_ capture-pane -p -t "$scenario" | grep -c '[^[:space:]]' || true)
    [ "$drawn" -ge 20 ] && break
    sleep 0.05
  done
  [ "$drawn" -ge 20 ] || fail "only $drawn lines of picture"
}

wait_ready() {  # the program is up and reading keys (no picture: PC_DISPLAY=none)
  for _ in $(seq 200); do
    tmux_ capture-pane -p -t "$scenario" | grep -q "presenter demo" && return
    sleep 0.05
  done
  fail "the program did not start"
}

demo_pid() { pgrep -P "$(tmux_ display -p -t "$scenario" '#{pane_pid}')" | head -1; }

finish() {  # expected status, text expected on the pane (optional)
  for _ in $(seq 300); do
    [ -f "$work/$scenario.status" ] && break
    sleep 0.05
  done
  [ -f "$work/$scenario.status" ] || fail "the program did not end"
  local status
  status=$(cat "$work/$scenario.status")
  [ "$status" = "$1" ] || fail "exit status $status, expected $1"
  diff "$work/$scenario.before" "$work/$scenario.after" >/dev/null || fail "stty -a differs: $(diff "$work/$scenario.before" "$work/$scenario.after")"
  [ "$(tmux_ display -p -t "$scenario" '#{alternate_on}')" = 0 ] || fail "still on the alternate screen"
  if [ -n "${2:-}" ]; then
    tmux_ capture-pane -p -t "$scenario" | grep -qF -- "$2" || fail "'$2' not shown"
  fi
  tmux_ kill-session -t "$scenario"
}

start key PC_DISPLAY=terminal
wait_picture
tmux_ send-keys -t key x
finish 0 "key 120"

start esc PC_DISPLAY=terminal
wait_picture
tmux_ send-keys -t esc Escape
finish 0 "key 27"

start cursor PC_DISPLAY=terminal
wait_picture
tmux_ send-keys -t cursor Up
finish 0 "key 0"

start ctrl_c PC_DISPLAY=terminal
wait_picture
tmux_ send-keys -t ctrl_c C-c
finish 0 "interrupted by Ctrl-C or Ctrl-Break"

start sigint PC_DISPLAY=terminal
wait_picture
kill -INT "$(demo_pid)"
finish 0 "interrupted by Ctrl-C or Ctrl-Break"

start stream PC_DISPLAY=terminal
wait_picture
sleep 1
tmux_ send-keys -t stream Enter
finish 0 "key 13"

start sigterm PC_DISPLAY=terminal
wait_picture
kill -TERM "$(demo_pid)"
finish 143

start sighup PC_DISPLAY=terminal
wait_picture
kill -HUP "$(demo_pid)"
finish 129

start crash PC_DISPLAY=terminal
wait_picture
kill -SEGV "$(demo_pid)"
finish 139

start none PC_DISPLAY=none
wait_ready
[ "$(tmux_ display -p -t none '#{alternate_on}')" = 0 ] || fail "PC_DISPLAY=none showed a picture"
tmux_ send-keys -t none q
finish 0 "key 113"

echo "terminal presenter: ok"
