#!/usr/bin/env bash
# The window presenter under a private Xvfb: the window appears at three times the screen's
# size with the status bar below, shows the picture exactly as the PNG has it, a key sent to
# it ends the program with status 0 and the PNG is written; Ctrl-C in the window runs the
# program's interrupt handler; without a display server PC_DISPLAY=window is a setting
# error. A column drawn after the first frame, a window made larger and a change of the
# port's status show, on a server with MIT-SHM and on servers where it cannot be used. A key
# held down from before the window appeared counts only once pressed again.
set -euo pipefail
demo=$1
work=$(mktemp -d)
xvfb_pids=() demo_pid=
cleanup() {
  [ -n "$demo_pid" ] && kill "$demo_pid" 2>/dev/null || true
  for pid in "${xvfb_pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "FAIL: $*"; [ -f "$work/out" ] && { echo "--- program output"; cat "$work/out"; }; exit 1; }

start_xvfb() {  # more Xvfb arguments; exports DISPLAY
  # -noreset: otherwise the server resets when its last client leaves, and the next
  # program's connection can fail while it does.
  rm -f "$work/display"
  Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp -noreset "$@" 3>"$work/display" >>"$work/xvfb.log" 2>&1 &
  xvfb_pids+=($!)
  for _ in $(seq 100); do [ -s "$work/display" ] && break; sleep 0.1; done
  [ -s "$work/display" ] || fail "Xvfb $* did not start"
  export DISPLAY=:$(head -1 "$work/display")
}
start_xvfb
export PC_COM1=none PC_COM2=none PC_COM3=none PC_COM4=none
unset WAYLAND_DISPLAY PC_KEYS
# Under AddressSanitizer: the X11 libraries SDL loads keep a few allocations for good and
# are unloaded by SDL_Quit, so LeakSanitizer cannot even name them. Leaks are checked in
# the unit tests and the terminal test; here every other ASan check stays on.
export ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0"

start_demo() {  # environment assignments for env(1) [-- program arguments]
  local envs=()
  while [ $# -gt 0 ] && [ "$1" != -- ]; do envs+=("$1"); shift; done
  [ "${1:-}" = -- ] && shift
  env "${envs[@]}" "$demo" "$@" >"$work/out" 2>&1 &
  demo_pid=$!
  wid=
  for _ in $(seq 150); do
    wid=$(xdotool search --name '^presenter_demo$' 2>/dev/null | head -1 || true)
    [ -n "$wid" ] && break
    sleep 0.1
  done
  [ -n "$wid" ] || fail "no window appeared"
}

finish_demo() {  # expected status
  local status=0
  for _ in $(seq 300); do kill -0 "$demo_pid" 2>/dev/null || break; sleep 0.1; done
  kill -0 "$demo_pid" 2>/dev/null && fail "the program has not ended 30 s on"
  wait "$demo_pid" || status=$?
  demo_pid=
  [ "$status" -eq "$1" ] || fail "exit status $status, expected $1"
}

pixel() {  # image x y -> "r,g,b"
  convert "$1" -format "%[fx:int(255*r)],%[fx:int(255*g)],%[fx:int(255*b)]" -crop "1x1+$2+$3" +repage info:
}

# The status bar: light grey text (192) on dark grey (32), nothing else; what it holds is
# the box of its text, as "WxH+X+Y" in the bar. "presenter_demo" alone, in glyphs twice as
# large (the default window) and as they are (a window of the picture twice as large).
name_at_2=166x14+4+4 name_at_1=83x7+2+2
bar_text() {  # image, the bar's top, width, height: prints the box of its text
  local crop=$work/bar.png
  convert "$1" -crop "$3x$4+0+$2" +repage "$crop" || return 1
  [ "$(pixel "$crop" 0 0)" = 32,32,32 ] && [ "$(pixel "$crop" $(($3 - 1)) $(($4 - 1)))" = 32,32,32 ] || return 1
  [ "$(convert "$crop" -fill black -opaque 'rgb(32,32,32)' -opaque 'rgb(192,192,192)' -format '%[fx:int(255*maxima)]' info:)" = 0 ] ||
    return 1
  convert "$crop" -format '%@' info:
}

bar_shows() {  # image, the bar's top, width, height, the box of its text: the window shows it within
  # 5 s (the bar may come in an update of its own just after the picture's)
  for _ in $(seq 50); do
    import -window "$wid" "$1" 2>/dev/null || true
    [ -f "$1" ] && [ "$(bar_text "$1" "$2" "$3" "$4" || true)" = "$5" ] && return 0
    sleep 0.1
  done
  return 1
}

same_pixels() {  # image image: every pixel the same
  [ "$(compare -metric AE "$1" "$2" null: 2>&1 || true)" = 0 ]
}

shows() {  # image, then x y r,g,b ...: the window shows these pixels within 5 s
  local image=$1 i ok
  shift
  for _ in $(seq 50); do
    import -window "$wid" "$image" 2>/dev/null || true
    ok=yes
    for ((i = 1; i <= $#; i += 3)); do
      local x=${!i} y_i=$((i + 1)) c_i=$((i + 2))
      [ -f "$image" ] && [ "$(pixel "$image" "$x" "${!y_i}")" = "${!c_i}" ] || { ok=no; break; }
    done
    [ "$ok" = yes ] && return 0
    sleep 0.1
  done
  return 1
}

# 1. The picture, the status bar below it, a key, the screenshot.
start_demo PC_DISPLAY=window PC_SCREENSHOT="$work/shot.png"
geometry=$(xwininfo -id "$wid" | awk '/Width:/ {w=$2} /Height:/ {h=$2} END {print w "x" h}')
[ "$geometry" = "960x622" ] || fail "window is $geometry, expected 960x622 (the picture three times as large, and the bar)"
# Left half colour 255 of the grey ramp (white), right half colour 128 (level 32, 130), and
# the black diagonal from (0,0) to (319,199), three times as large (drawn last).
shows "$work/window.png" 240 300 255,255,255 720 300 130,130,130 || fail "the window does not show the picture"
shows "$work/window.png" 1 1 0,0,0 || fail "no diagonal at the top left"
bar_shows "$work/window.png" 600 960 22 "$name_at_2" || fail "no status bar of 22 rows with the program's name below the picture"
[ -f "$work/shot.png" ] && fail "screenshot written before the graphics closed"
xdotool windowfocus --sync "$wid"
xdotool key --clearmodifiers x
finish_demo 0
grep -q "key 120" "$work/out" || fail "the key did not reach the program"
file "$work/shot.png" | grep -q "PNG image data, 320 x 200, 8-bit colormap" || fail "no indexed PNG screenshot"
[ "$(pixel "$work/shot.png" 40 100)" = "255,255,255" ] || fail "screenshot content"
box=$(bar_text "$work/window.png" 600 960 22) || fail "no status bar of 22 rows below the picture"
[ "$box" = "$name_at_2" ] || fail "the status bar's text is at $box, expected the program's name at $name_at_2"
convert "$work/shot.png" -sample 300% "$work/shot3.png"
convert "$work/window.png" -crop 960x600+0+0 +repage "$work/picture.png"
same_pixels "$work/picture.png" "$work/shot3.png" || fail "the window's picture is not the screenshot three times as large"

# 2. PC_DISPLAY unset chooses the window (a server is reachable); Ctrl-C is the interrupt key.
start_demo -u PC_DISPLAY
xdotool windowfocus --sync "$wid"
xdotool key ctrl+c
finish_demo 0
grep -q "interrupted by Ctrl-C or Ctrl-Break" "$work/out" || fail "Ctrl-C did not run the handler"

# 3. An extended key: only its first code (0) is taken by the program.
start_demo PC_DISPLAY=window
xdotool windowfocus --sync "$wid"
xdotool key F1
finish_demo 0
grep -q "key 0" "$work/out" || fail "F1 did not arrive as an extended key"

# 4. The program drawing at every poll while the window shows it (TSan watches the two).
start_demo PC_DISPLAY=window -- stream
sleep 1
xdotool windowfocus --sync "$wid"
xdotool key Return
finish_demo 0
grep -q "key 13" "$work/out" || fail "Enter did not arrive as 13"

# 5. Any size: made smaller than the picture (as tiling window managers and xdotool do) the
# picture is scaled down inside the window; no write lands outside it.
start_demo PC_DISPLAY=window -- stream
for size in "1 1" "200 120" "640 100"; do
  xdotool windowsize --sync "$wid" $size 2>/dev/null || xdotool windowsize "$wid" $size
  sleep 0.5
  kill -0 "$demo_pid" 2>/dev/null || { finish_demo 0; fail "the program ended at the size $size"; }
done
xdotool windowfocus --sync "$wid"
xdotool key --clearmodifiers x
finish_demo 0
start_demo PC_DISPLAY=window
xdotool windowsize --sync "$wid" 640 100 2>/dev/null || xdotool windowsize "$wid" 640 100
geometry=$(xwininfo -id "$wid" | awk '/Width:/ {w=$2} /Height:/ {h=$2} END {print w "x" h}')
[ "$geometry" = "640x100" ] || fail "window is $geometry, expected 640x100"
# The picture 160x100 in the middle: white on its left, grey on its right, black beside it
# down to the bottom row: too low for a bar, the window shows the picture alone.
shows "$work/small.png" 270 50 255,255,255 370 50 130,130,130 100 50 0,0,0 540 50 0,0,0 100 99 0,0,0 ||
  fail "the window of 640x100 does not show the picture scaled down and centred, alone"
xdotool windowfocus --sync "$wid"
xdotool key --clearmodifiers x
finish_demo 0

# 6. What changes after the first frame reaches the window, and a larger window is drawn
# again whole, the bar with it; the bar follows the port's status, the picture staying as it
# is: on the shared image, and on SDL's surface where the server has no MIT-SHM or refuses to
# attach the image's segment.
column_and_resize() {  # what the server is
  start_demo PC_DISPLAY=window -- column
  shows "$work/column.png" 301 450 255,255,255 || fail "$1: no first frame"
  bar_shows "$work/column.png" 600 960 22 "$name_at_2" || fail "$1: no status bar in the first frame"
  xdotool windowfocus --sync "$wid"
  xdotool key --clearmodifiers x
  # Column 100 three pixels wide at x = 300, white beside it, grey and the diagonal as before.
  shows "$work/column.png" 301 450 0,0,0 297 450 255,255,255 304 450 255,255,255 800 450 130,130,130 ||
    fail "$1: the column drawn after the first frame does not show"
  # The picture twice as large and a bar of 11 rows below it.
  xdotool windowsize --sync "$wid" 700 411 2>/dev/null || xdotool windowsize "$wid" 700 411
  # Twice the size, 30 pixels in: the column at x = 230, the grey half from x = 350.
  shows "$work/larger.png" 230 200 0,0,0 227 200 255,255,255 600 200 130,130,130 10 200 0,0,0 ||
    fail "$1: the window of 700x411 does not show the picture twice as large"
  bar_shows "$work/larger.png" 400 700 11 "$name_at_1" || fail "$1: no status bar below the larger picture"
  xdotool windowfocus --sync "$wid"
  xdotool key --clearmodifiers x
  finish_demo 0
  grep -q "key 120" "$work/out" || fail "$1: the second key did not reach the program"
}
status_follows() {  # what the server is
  # The first key sets COM1 up: the built-in device's bytes come, and the status with them.
  start_demo PC_DISPLAY=window PC_COM1=sim -- port
  # The whole picture: the diagonal is drawn last.
  shows "$work/status.png" 240 300 255,255,255 1 1 0,0,0 || fail "$1: no first frame"
  bar_shows "$work/status.png" 600 960 22 "$name_at_2" || fail "$1: the bar does not show the program's name"
  convert "$work/status.png" -crop 960x600+0+0 +repage "$work/before.png"
  xdotool windowfocus --sync "$wid"
  xdotool key --clearmodifiers x
  local box= wide=no
  for _ in $(seq 50); do
    import -window "$wid" "$work/status.png" 2>/dev/null || true
    box=$(bar_text "$work/status.png" 600 960 22 || true)
    [ "${box%%x*}" -gt 500 ] 2>/dev/null && { wide=yes; break; }
    sleep 0.1
  done
  # "COM1 sim - ... B/s - ... columns/s - line errors: ... overrun": across most of the bar.
  [ "$wide" = yes ] || fail "$1: the bar does not follow the port's status (its text at '$box')"
  convert "$work/status.png" -crop 960x600+0+0 +repage "$work/after.png"
  same_pixels "$work/before.png" "$work/after.png" || fail "$1: the picture changed with the status bar"
  xdotool key --clearmodifiers x
  finish_demo 0
  grep -q "key 120" "$work/out" || fail "$1: the second key did not reach the program"
}
column_and_resize "with MIT-SHM"
status_follows "with MIT-SHM"
start_xvfb -extension MIT-SHM
column_and_resize "without MIT-SHM"
status_follows "without MIT-SHM"
# Reached over TCP the server cannot tell whose the segment is and refuses to attach it.
start_xvfb -listen tcp
export DISPLAY=127.0.0.1$DISPLAY
column_and_resize "refusing the segment"
status_follows "refusing the segment"

# 7. A key down since before the window appeared (the Return that started the program) is
# no key for the program, through the server's key repeat (after 0.66 s) and the text it
# types, until it is let go of and pressed again; another key pressed meanwhile counts. On a
# server whose key repeat waits 60 s the key is let go of before any repeat: SDL sees no
# release of a key it never saw pressed, and the key still counts when pressed again.
held_key() {  # key held, key pressed then, what the program reports for it, seconds held
  xdotool keydown "$1"
  start_demo PC_DISPLAY=window
  sleep "$4"
  if ! kill -0 "$demo_pid" 2>/dev/null; then
    xdotool keyup "$1"
    finish_demo 0
    fail "$1 held from before the window, for $4 s: the program took it as a key"
  fi
  if [ "$2" = "$1" ]; then
    xdotool keyup "$1"
    sleep 0.3
  fi
  xdotool windowfocus --sync "$wid"
  xdotool key "$2"
  for _ in $(seq 100); do kill -0 "$demo_pid" 2>/dev/null || break; sleep 0.1; done
  xdotool keyup "$1"
  kill -0 "$demo_pid" 2>/dev/null && fail "$2 pressed after $1 was held: the program did not take it within 10 s"
  finish_demo 0
  grep -qx "key $3" "$work/out" || fail "$2 pressed after $1 was held: no key $3"
}
start_xvfb
held_key Return Return 13 1.5
held_key x x 120 1.5
held_key Return x 120 1.5
start_xvfb -ardelay 60000
held_key Return Return 13 0.3
held_key x x 120 0.3

# 8. No display server: a setting error that names PC_DISPLAY.
status=0
DISPLAY=:bad PC_DISPLAY=window "$demo" >"$work/out" 2>&1 || status=$?
[ "$status" -eq 2 ] || fail "status $status without a display, expected 2"
grep -q "^PC_DISPLAY: " "$work/out" || fail "the error does not name PC_DISPLAY"
echo "window presenter: ok"
