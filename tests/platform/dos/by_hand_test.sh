#!/usr/bin/env bash
# The DOSBox configuration users copy (platform/dos/dosbox-filtersim.conf), as a user would
# run it, with only the port and the folder changed: DOSBox connects to filtersim and the
# waterfall fills the window.  by_hand_test.sh BUILD_DIR DOS_BUILD_DIR
set -euo pipefail
host_build=$(cd "$1" && pwd) dos_build=$(cd "$2" && pwd)
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill -- "-$p" 2>/dev/null || kill "$p" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "FAIL: $*"; tail -5 "$work/dosbox.log" 2>/dev/null || true; exit 1; }
wait_for() { local n=$(( $1 * 10 )); shift; for _ in $(seq "$n"); do "$@" && return 0; sleep 0.1; done; return 1; }

Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp -noreset 3>"$work/display" >/dev/null 2>&1 &
pids+=($!)
wait_for 10 test -s "$work/display" || fail "Xvfb did not start"
export DISPLAY=:$(head -1 "$work/display") SDL_AUDIODRIVER=dummy
port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
sed -e "s|port:5000|port:$port|" -e "s|^mount c build-dos|mount c \"$dos_build\"|" \
  "$here/../../../platform/dos/dosbox-filtersim.conf" >"$work/dosbox.conf"
grep -q "port:$port" "$work/dosbox.conf" && grep -q "mount c \"$dos_build\"" "$work/dosbox.conf" ||
  fail "the configuration's serial1 or mount line is not where this test expects it"

setsid "$host_build/filtersim" --listen "$port" >/dev/null 2>"$work/filtersim.err" &
pids+=($!)
setsid timeout -k 5 60 dosbox -conf "$work/dosbox.conf" >"$work/dosbox.log" 2>&1 &
pids+=($!)
wait_for 30 grep -q "a peer connected" "$work/filtersim.err" || fail "DOSBox did not connect to filtersim"
lit() {  # grey pixels in the window: the waterfall is being drawn
  # The text screen before the program lights a few thousand at most; each column adds some.
  import -window root "$work/screen.png" 2>/dev/null || return 1
  local n; n=$(convert "$work/screen.png" -threshold 10% -format "%[fx:int(mean*w*h)]" info:); [ "$n" -gt 60000 ]
}
wait_for 30 lit || fail "no waterfall in DOSBox's window"
echo "DOSBox by hand: ok"
