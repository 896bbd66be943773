#!/usr/bin/env bash
# The programs as processes: the text after the banner and the exit status for a table of
# command lines, nothing on standard error, with no line plugged in and no display.
# usage: command_line.sh BUILD_DIR
set -u
build=$1
export PC_COM1=none PC_COM2=none PC_COM3=none PC_COM4=none PC_DISPLAY=none PC_CLOCK=virtual PC_KEYS=q
cd "$build" || exit 1  # SVGA256.BGI is here

banner=$'\nDisplay program for the DUNVEL noise filter\nCopyright (c) 2026 the orvane and dunvel developers\n\n'
usage=$'Usage: dunvel <com1|com2|com3|com4>  like: dunvel com1\n   or: dunvel <base>[hex] <irq>[dec]  like: dunvel 2f8 3\n'

failures=0 passed=0
check() {  # program, expected status, expected text after the banner, args...
  local prog=$1 want_status=$2 want_text=$3
  shift 3
  local out err status
  out=$("./$prog" "$@" 2>/tmp/cl-err.$$; echo "x$?")
  status=${out##*x}
  out=${out%x*}
  err=$(cat /tmp/cl-err.$$)
  if [ "$out" != "$banner$want_text" ] || [ "$status" -ne "$want_status" ] || [ -n "$err" ]; then
    echo "FAIL: $prog $* -> status $status (want $want_status)"
    printf '  stdout: %q\n  want:   %q\n  stderr: %q\n' "$out" "$banner$want_text" "$err"
    failures=$((failures + 1))
  else
    passed=$((passed + 1))
  fi
}

for p in orvane dunvel; do
  check $p 1 "$usage"
  check $p 1 "$usage" 2f8 3 x
  check $p 0 "" com1
  check $p 0 "" COM2
  check $p 0 "" 2f8 3
  check $p 1 $'Invalid COM port specified: com5\n' com5
  check $p 1 $'Invalid UART base address\n' xyz 3
  check $p 1 $'Invalid UART IRQ\n' 2f8 x
  check $p 1 $'Invalid UART IRQ\n' com1 extra
  check $p 1 $'UART base address [ f8] or IRQ [9] are out of the allowed range\n' f8 9
  check $p 1 $'UART base address [ffff] or IRQ [4] are out of the allowed range\n' -1 4
done
rm -f /tmp/cl-err.$$
echo "$passed passed, $failures failed"
[ "$failures" -eq 0 ]
