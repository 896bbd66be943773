#!/usr/bin/env bash
# anywhere_test.sh BUILD_DIR: install the build into a scratch prefix and run the programs
# from folders without a driver file, with a damaged one, and with both damaged; the
# installed programs load their modules (the terminal display, the browser view).
set -euo pipefail
build=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*"; [ -f "$work/out" ] && cat "$work/out"; exit 1; }
export PC_COM1=sim:batches=20 PC_COM2=none PC_COM3=none PC_COM4=none PC_DISPLAY=none PC_CLOCK=virtual PC_KEYS=idle,q
graphics_text="and the SVGA256.BGI driver being present in the current directory"

cmake --install "$build" --prefix "$work/prefix" >"$work/install.log" || { cat "$work/install.log"; fail "install"; }
for f in bin/orvane bin/dunvel bin/filtersim bin/filterrec bin/lsserial share/orvane-dunvel/SVGA256.BGI \
         share/doc/orvane-dunvel/README.md share/doc/orvane-dunvel/docs/lines.md \
         share/doc/orvane-dunvel/platform/dos/README.md share/doc/orvane-dunvel/platform/dos/dosbox-filtersim.conf; do
  [ -e "$work/prefix/$f" ] || fail "the install has no $f"
done
# Every relative link of the installed documents leads to a file of the install.
python3 - "$work/prefix/share/doc/orvane-dunvel" <<'PY' || fail "a link of the installed documents leads nowhere"
import os, re, sys
root, bad = sys.argv[1], []
for folder, _, files in os.walk(root):
    for name in files:
        if not name.endswith(".md"):
            continue
        text = open(os.path.join(folder, name)).read()
        for target in re.findall(r"\]\(([^)#\s]+)(?:#[^)]*)?\)", text):
            if "://" in target:
                continue
            if not os.path.exists(os.path.normpath(os.path.join(folder, target))):
                bad.append(f"{os.path.relpath(os.path.join(folder, name), root)} -> {target}")
print("\n".join(bad))
sys.exit(1 if bad else 0)
PY
moddir=$(find "$work/prefix" -name vpc_view.so -printf '%h\n')
for m in vpc_window vpc_terminal vpc_view; do
  [ -f "$moddir/$m.so" ] || fail "the install has no $m.so"
done
[[ $moddir == "$work/prefix/lib"* ]] || fail "the modules are not under the lib dir: $moddir"

run() {  # expected status, folder, program, then the text the output must (not) hold
  local want=$1 dir=$2 prog=$3 status=0
  rm -f "$work/shot.png"
  (cd "$dir" && PC_SCREENSHOT="$work/shot.png" "$prog" com1) >"$work/out" 2>&1 || status=$?
  [ "$status" -eq "$want" ] || fail "$prog in $dir: status $status, expected $want"
  if [ "$want" -eq 0 ]; then
    [ -s "$work/shot.png" ] || fail "$prog in $dir: no picture"
    grep -qF "$graphics_text" "$work/out" && fail "$prog in $dir: the graphics message"
  else
    grep -qF "$graphics_text" "$work/out" || fail "$prog in $dir: no graphics message"
  fi
  return 0
}

mkdir -p "$work/empty" "$work/damaged"
printf 'ODBGI\x1a\x01' >"$work/damaged/SVGA256.BGI"
for prog in "$build/orvane" "$build/dunvel" "$work/prefix/bin/orvane" "$work/prefix/bin/dunvel"; do
  run 0 "$work/empty" "$prog"
  run 1 "$work/damaged" "$prog"  # the current folder's file wins, damaged or not
done
# From the repository's root, as the README writes it.
run 0 "$(dirname "$0")/../.." "$build/orvane"
view() {  # program: the browser view's module loaded
  (cd "$work/empty" && PC_VIEW=http:127.0.0.1:0 "$1" com1) >"$work/out" 2>&1 || fail "$1 with PC_VIEW: status $?"
  grep -q "PC_VIEW: the screen is on http://127.0.0.1:" "$work/out" || fail "$1: no view"
}
view "$work/prefix/bin/orvane"
# The terminal display's module, in a terminal of its own (a tmux pane).
sock="anywhere-$$"
trap 'tmux -L "$sock" kill-server 2>/dev/null || true; rm -rf "$work"' EXIT
tmux -L "$sock" -f /dev/null new-session -d -x 100 -y 40 \
  "cd '$work/empty' && PC_DISPLAY=terminal '$work/prefix/bin/dunvel' com1 2>'$work/term.err'; echo \$? >'$work/term.status.tmp'; mv '$work/term.status.tmp' '$work/term.status'; sleep 600"
for _ in $(seq 200); do [ -f "$work/term.status" ] && break; sleep 0.05; done
cp "$work/term.err" "$work/out" 2>/dev/null || true
[ "$(cat "$work/term.status" 2>/dev/null)" = 0 ] || fail "dunvel on a terminal: status $(cat "$work/term.status" 2>/dev/null)"
grep -q "^dunvel: COM1 sim: " "$work/out" || fail "dunvel on a terminal: no summary"
# Damaged in both places, and missing in both.
cp "$work/damaged/SVGA256.BGI" "$work/prefix/share/orvane-dunvel/SVGA256.BGI"
run 1 "$work/empty" "$work/prefix/bin/orvane"
run 1 "$work/damaged" "$work/prefix/bin/orvane"
rm "$work/prefix/share/orvane-dunvel/SVGA256.BGI"
run 1 "$work/empty" "$work/prefix/bin/orvane"
# A moved install still finds its own.
mv "$work/prefix" "$work/moved"
cp "$build/SVGA256.BGI" "$work/moved/share/orvane-dunvel/SVGA256.BGI"
run 0 "$work/empty" "$work/moved/bin/dunvel"
view "$work/moved/bin/dunvel"
echo "anywhere: ok"
