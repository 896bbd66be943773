#!/usr/bin/env bash
# tools_test.sh CASE BUILD_DIR
set -euo pipefail
case_name=$1 build=$2
work=$(mktemp -d)
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "FAIL ($case_name): $*"; for f in "$work"/*.err; do [ -f "$f" ] && cat "$f"; done; exit 1; }
status_of() { local s=0; "$@" >"$work/run.out" 2>"$work/run.err" || s=$?; echo "$s"; }

case $case_name in
help)
  cd "$work"
  version=$(sed -n 's/^project(orvane_dunvel VERSION \([0-9.]*\) .*/\1/p' "$(dirname "$0")/../../CMakeLists.txt")
  [ -n "$version" ] || fail "no version in CMakeLists.txt"
  for tool in filtersim filterrec lsserial make_driver_file; do
    [ "$(status_of "$build/$tool" --version)" = 0 ] || fail "$tool --version: not status 0"
    [ "$(cat "$work/run.out")" = "$tool $version" ] || fail "$tool --version: '$(cat "$work/run.out")', not '$tool $version'"
  done
  for tool in filtersim lsserial make_driver_file; do
    [ "$(status_of "$build/$tool" --help)" = 0 ] || fail "$tool --help: not status 0"
    grep -q "^usage: $tool" "$work/run.out" || fail "$tool --help: no usage on standard output"
    [ "$(status_of "$build/$tool" --no-such-option)" = 2 ] || fail "$tool: a bad option is not status 2"
    [ -s "$work/run.err" ] || fail "$tool: a bad option says nothing"
  done
  [ ! -e "$work/--help" ] || fail "make_driver_file --help wrote a file named --help"
  [ "$(status_of "$build/make_driver_file")" = 2 ] || fail "make_driver_file without a path: not status 2"
  [ "$(status_of "$build/make_driver_file" a b)" = 2 ] || fail "make_driver_file with two paths: not status 2"
  [ "$(status_of "$build/make_driver_file" "$work/no/such/dir/SVGA256.BGI")" = 1 ] || fail "an unwritable path: not status 1"
  [ "$(status_of "$build/make_driver_file" "$work/SVGA256.BGI")" = 0 ] || fail "make_driver_file PATH"
  cmp -s "$work/SVGA256.BGI" "$build/SVGA256.BGI" || fail "not the build's driver file"
  for args in "-N" "-N x" "-v other" "--baud 0" "a b" "--pty=x --listen 5000"; do
    # shellcheck disable=SC2086
    [ "$(status_of "$build/filtersim" $args)" = 2 ] || fail "filtersim $args: not status 2"
  done
  ;;

filtersim_terminal)
  # Standard output a terminal: refused (status 2, nothing written) unless --stdout asks.
  script -qec "$build/filtersim -N 2; echo status \$? >$work/refused" "$work/tty1.log" >/dev/null
  [ "$(cat "$work/refused")" = "status 2" ] || fail "binary written to a terminal unasked"
  grep -q -- "--stdout" "$work/tty1.log" || fail "the refusal does not name --stdout"
  script -qec "$build/filtersim -q -N 2 -v dunvel --stdout; echo status \$? >$work/asked" "$work/tty2.log" >/dev/null
  [ "$(cat "$work/asked")" = "status 0" ] || fail "--stdout on a terminal failed"
  # Redirected, as before: the batches and nothing else.
  "$build/filtersim" -q -N 3 -v dunvel >"$work/batches.bin"
  [ "$(stat -c %s "$work/batches.bin")" = 99 ] || fail "3 batches of 32 are not 99 bytes"
  ;;

filtersim_blocked_ends)
  # filtersim blocked writing to a pty pair that nobody reads ends on the first SIGTERM.
  socat pty,raw,echo=0,link="$work/a" pty,raw,echo=0,link="$work/b" &
  pair=$!
  pids+=("$pair")
  for _ in $(seq 100); do [ -e "$work/a" ] && break; sleep 0.05; done
  kill -STOP "$pair"  # nothing reads the pair now: its buffer fills and filtersim's write waits
  "$build/filtersim" -q -b 115200 "$work/a" &
  sim=$!
  pids+=("$sim")
  sleep 3
  kill -TERM "$sim"
  for _ in $(seq 20); do kill -0 "$sim" 2>/dev/null || break; sleep 0.05; done
  ! kill -0 "$sim" 2>/dev/null || fail "filtersim still runs 1 s after SIGTERM"
  kill -CONT "$pair"
  ;;

filtersim_port_returns)
  # The port filtersim writes to goes away (the program holding the pty ends) and comes back
  # at the same path: filtersim says so, waits, and sends on into the new one.
  export PC_COM2=none PC_COM3=none PC_COM4=none PC_DISPLAY=none
  unset PC_KEYS
  start_orvane() {  # name
    PC_COM1="pty:$work/dev" "$build/orvane" com1 >"$work/$1.out" 2>"$work/$1.err" </dev/null &
    orvane_pid=$!
    pids+=($orvane_pid)
    for _ in $(seq 100); do [ -L "$work/dev" ] && return; sleep 0.05; done
    fail "no pty link"
  }
  wait_text() {  # file text
    for _ in $(seq 200); do grep -qF -- "$2" "$1" && return; sleep 0.05; done
    fail "no '$2' in $1"
  }
  start_orvane first
  "$build/filtersim" "$work/dev" >/dev/null 2>"$work/filtersim.err" &
  sim_pid=$!
  pids+=($sim_pid)
  sleep 1
  kill -TERM "$orvane_pid"
  wait "$orvane_pid" || true
  wait_text "$work/filtersim.err" "is gone"
  sleep 1
  kill -0 "$sim_pid" 2>/dev/null || fail "filtersim ended when its port went away"
  start_orvane second
  wait_text "$work/filtersim.err" "is back"
  sleep 1
  kill -TERM "$orvane_pid"
  wait "$orvane_pid" || true
  bytes=$(sed -nE 's/.*: ([0-9]+) bytes received.*/\1/p' "$work/second.err")
  [ -n "$bytes" ] && [ "$bytes" -gt 1000 ] || fail "the second program received ${bytes:-nothing}"
  ;;

lsserial_sysfs)
  # A current kernel: the tty's device is the serial core's port (driver "port"), its
  # parent the controller ("ctrl"), and only above them the hardware's driver. A USB
  # adapter has a by-id name.
  r=$work/root
  mkdir -p "$r/sys/bus/serial-base/drivers/port" "$r/sys/bus/serial-base/drivers/ctrl" "$r/sys/bus/pnp/drivers/serial" \
           "$r/sys/bus/usb-serial/drivers/ftdi_sio" "$r/sys/class/tty" "$r/dev/serial/by-id" "$r/dev/serial/by-path" "$r/var/lock"
  pnp=$r/sys/devices/pnp0/00:04
  mkdir -p "$pnp/00:04:0/00:04:0.0/tty/ttyS0"
  ln -s ../../../bus/pnp/drivers/serial "$pnp/driver"
  ln -s ../../../bus/pnp "$pnp/subsystem"
  ln -s ../../../../bus/serial-base/drivers/ctrl "$pnp/00:04:0/driver"
  ln -s ../../../../bus/serial-base "$pnp/00:04:0/subsystem"
  ln -s ../../../../../bus/serial-base/drivers/port "$pnp/00:04:0/00:04:0.0/driver"
  ln -s ../../../../../bus/serial-base "$pnp/00:04:0/00:04:0.0/subsystem"
  echo 4 >"$pnp/00:04:0/00:04:0.0/tty/ttyS0/type"
  echo 0x3F8 >"$pnp/00:04:0/00:04:0.0/tty/ttyS0/port"
  echo 4 >"$pnp/00:04:0/00:04:0.0/tty/ttyS0/irq"
  ln -s ../../.. "$pnp/00:04:0/00:04:0.0/tty/ttyS0/device"  # the port device
  ln -s ../../devices/pnp0/00:04/00:04:0/00:04:0.0/tty/ttyS0 "$r/sys/class/tty/ttyS0"
  usb=$r/sys/devices/pci0000:00/usb1/1-1
  mkdir -p "$usb/1-1:1.0/ttyUSB0/tty/ttyUSB0"
  printf '0403\n' >"$usb/idVendor"; printf '6001\n' >"$usb/idProduct"; printf 'FTDI\n' >"$usb/manufacturer"
  ln -s ../../../../../bus/usb-serial/drivers/ftdi_sio "$usb/1-1:1.0/ttyUSB0/driver"
  ln -s ../../../../../bus/usb-serial "$usb/1-1:1.0/ttyUSB0/subsystem"
  ln -s ../.. "$usb/1-1:1.0/ttyUSB0/tty/ttyUSB0/device"
  ln -s ../../devices/pci0000:00/usb1/1-1/1-1:1.0/ttyUSB0/tty/ttyUSB0 "$r/sys/class/tty/ttyUSB0"
  ln -s ../../ttyUSB0 "$r/dev/serial/by-id/usb-FTDI_FT232R_A1B2C3-if00-port0"
  ln -s ../../ttyUSB0 "$r/dev/serial/by-path/pci-0000:00:14.0-usb-0:1:1.0-port0"
  "$build/lsserial" --root="$r" >"$work/list" 2>"$work/list.err" || fail "status $?: $(cat "$work/list")"
  cat "$work/list"
  grep -qE '^/dev/ttyS0 +serial +16550A, I/O 0x3F8, IRQ 4$' "$work/list" || fail "ttyS0: not the pnp driver"
  grep -qE '^/dev/ttyUSB0 +ftdi_sio +0403:6001 FTDI' "$work/list" || fail "ttyUSB0: not ftdi_sio"
  grep -qE '^ +PC_COM1=tty:/dev/serial/by-id/usb-FTDI_FT232R_A1B2C3-if00-port0$' "$work/list" || fail "no line to paste for ttyUSB0"
  grep -qE '^ +PC_COM1=tty:/dev/ttyS0$' "$work/list" || fail "no line to paste for ttyS0"
  grep -qE ' (port|ctrl) ' "$work/list" && fail "the serial core's own device shown as the driver"
  ;;
*) fail "unknown case" ;;
esac
echo "tools $case_name: ok"
