#!/usr/bin/env bash
# modules_test.sh BUILD_DIR CORE_ARCHIVE PROGRAM...: each program links none of the
# libraries of the window, the terminal display or the browser view, and loads each of
# their modules (every symbol a module needs is bound at load, from the program); no module
# defines what the core defines (one copy of every function and variable); a copy of a
# program in a folder without the modules names the setting and the module it cannot load.
set -euo pipefail
build=$1 core=$2
shift 2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*"; [ -f "$work/out" ] && cat "$work/out"; exit 1; }
export PC_COM1=none PC_COM2=none PC_COM3=none PC_COM4=none PC_KEYS=q
unset DISPLAY WAYLAND_DISPLAY PC_DISPLAY PC_VIEW
modules=(vpc_window vpc_terminal vpc_view)

# Global definitions (not weak, not unique) a module must not repeat.
nm --defined-only --extern-only "$core" 2>/dev/null | awk '$2 ~ /^[TDBR]$/ {print $3}' | sort -u >"$work/core"
[ -s "$work/core" ] || fail "no symbols in $core"
for m in "${modules[@]}"; do
  [ -f "$build/$m.so" ] || fail "no $build/$m.so"
  nm -D --defined-only "$build/$m.so" | awk '$2 ~ /^[TDBR]$/ {print $3}' | sort -u >"$work/$m"
  grep -qx "${m}_module" "$work/$m" || fail "$m.so exports no ${m}_module"
  if comm -12 "$work/core" "$work/$m" | c++filt | grep .; then fail "$m.so holds a copy of the above from the core"; fi
done

run() {  # expected status, program, environment assignments...; output in $work/out
  local want=$1 prog=$2 status=0
  shift 2
  (cd "$work" && env "$@" "$prog" com1) >"$work/out" 2>&1 </dev/null || status=$?
  [ "$status" -eq "$want" ] || fail "$prog $*: status $status, expected $want"
}

for prog in "$@"; do
  if ldd "$prog" | grep -E 'libSDL2|libchafa|libglib|httplib|libssl|libcrypto|libbrotli'; then
    fail "$prog links the above"
  fi
  # Each module loaded; the display it is asked for cannot be had here.
  run 2 "$prog" PC_DISPLAY=window
  grep -q "^PC_DISPLAY: window: no window can be opened" "$work/out" || fail "$prog: the window module"
  run 2 "$prog" PC_DISPLAY=terminal
  grep -q "^PC_DISPLAY: terminal: " "$work/out" && ! grep -q "cannot load" "$work/out" || fail "$prog: the terminal module"
  run 0 "$prog" PC_DISPLAY=none PC_VIEW=http:127.0.0.1:0
  grep -q "PC_VIEW: the screen is on http://127.0.0.1:" "$work/out" || fail "$prog: the view module"
done

mkdir "$work/bin"
cp "$1" "$work/bin/"
copy=$work/bin/$(basename "$1")
for case in "PC_DISPLAY=window|PC_DISPLAY: window: cannot load|vpc_window" \
            "PC_DISPLAY=terminal|PC_DISPLAY: terminal: cannot load|vpc_terminal" \
            "PC_VIEW=http:0|PC_VIEW: cannot load|vpc_view"; do
  IFS='|' read -r setting text module <<<"$case"
  run 2 "$copy" PC_DISPLAY=none "$setting"
  grep -qE "^$text /.*/$module.so: cannot open shared object file" "$work/out" || fail "$copy $setting"
done
echo "modules: ok"
