#!/usr/bin/env bash
# The whole programs measured: bench/run_programs.sh [BUILD_DIR [SECONDS [BATCHES]]]
#   cost      processor time / wall time at the line rate under the real clock, each with its
#             wake-ups a second (voluntary context switches): fed by `sim` (headless; with one
#             viewer of PC_VIEW; with the window under Xvfb; in an 80x24 terminal in tmux; with
#             the idle sleep off), and fed by `filtersim` through a host tty (a socat pty pair);
#             peak memory; beside them the host's own price of as many wake-ups
#             (bench/wake_floor): at 80 a second, and at the rate each program's headless row
#             measured, with the headless row's distance to it
#   latency   terminator on the line -> delivered by the virtual PC -> column in the
#             framebuffer -> frame taken by the presenter (p50, p99, max)
#   speed     BATCHES batches under the virtual clock: line time / host time (the fastest
#             of three runs)
#   key       a key on the terminal that is the program's standard input, headless, to the
#             program's end (bench/key_exit.py)
#   dosbox    ORVANE COM1 in DOSBox (cycles=auto) against the virtual PC, like for like: both
#             fed by `filtersim --listen` over TCP, window against window under the same Xvfb,
#             then headless against headless (SDL's dummy video driver, PC_DISPLAY=none); a
#             run counts only when it lasted the whole time and its program took the line at
#             its rate (what its socket took less the overruns it reports)
# Prints a Markdown table. Needs the build, and for the DOSBox rows dosbox and the DOS build
# (DOS_BUILD, by default build-dos: cmake -S . -B build-dos
# -DCMAKE_TOOLCHAIN_FILE=platform/dos/toolchain.cmake && cmake --build build-dos).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
seconds=${2:-30}
batches=${3:-100000}
work=$(mktemp -d)
pids=()
cleanup() {
  local p
  for p in "${pids[@]}"; do kill -- "-$p" 2>/dev/null || kill "$p" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT
cp "$build/SVGA256.BGI" "$work/"
quiet=(PC_COM2=none PC_COM3=none PC_COM4=none)

# run NAME ENV... -- PROGRAM ARGS: user+system seconds, wall seconds, peak RSS (KiB) and
# voluntary context switches into $work/NAME.time (bench/rusage.py, to the microsecond),
# the program's output into $work/NAME.out. In a process group of its own: a run still
# going a minute after its SECONDS is ended, group and all, and leaves no figure.
run() {
  local name=$1
  shift
  local envs=()
  while [[ $1 != -- ]]; do envs+=("$1"); shift; done
  shift
  (cd "$work" && exec setsid env "${quiet[@]}" "${envs[@]}" python3 "$here/rusage.py" "$work/$name.time" "$@") \
    </dev/null >"$work/$name.out" 2>&1 &
  local pid=$!
  pids+=("$pid")
  # shellcheck disable=SC2016 # the watchdog's own arguments
  setsid bash -c 'sleep "$1" && kill -- "-$2"' _ $((seconds + 60)) "$pid" >/dev/null 2>&1 &
  local dog=$!
  wait "$pid" || true
  if ! kill -- "-$dog" 2>/dev/null; then
    echo "$name: still running $((seconds + 60)) s after its start: ended, no figure" >&2
    rm -f "$work/$name.time"
  fi
  wait "$dog" 2>/dev/null || true
}
free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }
share() { tail -1 "$work/$1.time" | awk '{ printf "%.2f%%", 100 * ($1 + $2) / $3 }'; }
wakes() { tail -1 "$work/$1.time" | awk '{ printf "%.0f", $5 / $3 }'; }
# cell NAME: "share (wake-ups/s)" or n/a when the row did not run
cell() { if [[ -s $work/$1.time ]]; then echo "$(share "$1") ($(wakes "$1")/s)"; else echo n/a; fi; }
lat() { if [[ -s $work/$1.lat ]]; then latency "$work/$1.lat" "$2" "$3"; else echo n/a; fi; }
rss() { tail -1 "$work/$1.time" | awk '{ printf "%.1f MiB", $4 / 1024 }'; }
latency() {  # file column_a column_b: p50 / p99 / max of b - a in ms, skipping the first batch
  python3 - "$@" <<'PY'
import sys
rows = [list(map(int, l.split())) for l in open(sys.argv[1]) if l.strip()][1:]
a, b = int(sys.argv[2]), int(sys.argv[3])
d = sorted((r[b] - r[a]) / 1e6 for r in rows if r[a] >= 0 and r[b] >= 0)
if not d:
    print("n/a"); sys.exit()
q = lambda p: d[min(len(d) - 1, int(p * len(d)))]
print(f"{q(0.5):.3f} / {q(0.99):.3f} / {d[-1]:.3f} ms ({len(d)} batches)")
PY
}

keys="PC_KEYS=wait:$((seconds * 1000)),q"
echo "measuring ${seconds} s per row on $(nproc) cores of $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ //')" >&2

for p in orvane dunvel; do
  run "$p-none" PC_COM1=sim PC_DISPLAY=none "$keys" PC_LATENCY="$work/$p-none.lat" -- "$build/$p" com1
done
# The host's own price of a wake-up (bench/wake_floor): 80 a second (the idle sleep's rate at
# the default window), and the rate each program's headless row measured (one run a rate).
floor_rate() {  # program: its headless wake-ups a second, rounded, at least 1
  [[ -s $work/$1-none.time ]] && tail -1 "$work/$1-none.time" | awk '{ r = int($5 / $3 + 0.5); print (r < 1 ? 1 : r) }'
}
if [[ -x $build/bench/wake_floor ]]; then
  run floor -- "$build/bench/wake_floor" "$seconds" 80
  for p in orvane dunvel; do
    rate=$(floor_rate "$p") || continue
    [[ -s $work/floor-$rate.time ]] || run "floor-$rate" -- "$build/bench/wake_floor" "$seconds" "$rate"
  done
fi
floor_cell() { if rate=$(floor_rate "$1"); then cell "floor-$rate"; else echo n/a; fi; }
over_floor() {  # program: its headless cell, and its distance to the floor at its own wake-up rate
  local rate
  if rate=$(floor_rate "$1") && [[ -s $work/floor-$rate.time ]]; then
    paste <(tail -1 "$work/$1-none.time") <(tail -1 "$work/floor-$rate.time") | awk -v c="$(cell "$1-none")" -v r="$rate" '{
      printf "%s, %+.2f points over the floor at %d/s", c, 100 * (($1 + $2) / $3 - ($6 + $7) / $8), r }'
  else
    cell "$1-none"
  fi
}
run orvane-spin PC_COM1=sim PC_DISPLAY=none PC_IDLE=spin "$keys" -- "$build/orvane" com1

# Fed through a host tty: filtersim writes one end of a socat pty pair at the line rate.
for p in orvane dunvel; do
  rm -f "$work/dev-a" "$work/dev-b"
  setsid socat "pty,raw,echo=0,link=$work/dev-a" "pty,raw,echo=0,link=$work/dev-b" >/dev/null 2>&1 &
  socat_pid=$!
  pids+=("$socat_pid")
  for _ in $(seq 100); do [[ -e $work/dev-a && -e $work/dev-b ]] && break; sleep 0.05; done
  setsid "$build/filtersim" -q -v "$p" "$work/dev-a" >/dev/null 2>&1 &
  sim_pid=$!
  pids+=("$sim_pid")
  run "$p-tty" PC_COM1="tty:$work/dev-b" PC_DISPLAY=none "$keys" PC_LATENCY="$work/$p-tty.lat" -- "$build/$p" com1
  kill "$sim_pid" "$socat_pid" 2>/dev/null || true
  wait "$sim_pid" "$socat_pid" 2>/dev/null || true
done

# The terminal display at 80x24, inside tmux (a server of our own).
if command -v tmux >/dev/null; then
  tsock="bench-$$"
  for p in orvane dunvel; do
    cat >"$work/$p-term.sh" <<PANE
cd "$work" && env ${quiet[*]} PC_COM1=sim PC_DISPLAY=terminal "$keys" PC_LATENCY="$work/$p-term.lat" \
  python3 "$here/rusage.py" "$work/$p-term.time.tmp" "$build/$p" com1
mv "$work/$p-term.time.tmp" "$work/$p-term.time"
PANE
    tmux -L "$tsock" -f /dev/null new-session -d -x 80 -y 24 bash "$work/$p-term.sh"
    for _ in $(seq $((seconds * 10 + 200))); do [[ -s $work/$p-term.time ]] && break; sleep 0.1; done
    tmux -L "$tsock" kill-server 2>/dev/null || true
  done
fi

# One viewer of PC_VIEW: a client that takes the event stream as the page does (the
# browser's own drawing is the browser's cost, not the program's). It writes how many frame
# events came and over how long once the program ends the stream.
viewer() {  # PORT OUT, in the background
  python3 - "$1" "$2" <<'PY' &
import socket, sys, time
port, out = int(sys.argv[1]), sys.argv[2]
end = time.monotonic() + 30
while True:
    try:
        s = socket.create_connection(("127.0.0.1", port))
        break
    except OSError:
        if time.monotonic() > end:
            sys.exit(1)
        time.sleep(0.02)
s.sendall(b"GET /events HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n")
frames, first, last = 0, None, None
while data := s.recv(1 << 16):
    n = data.count(b"event: frame\n")
    if n:
        frames += n
        last = time.monotonic()
        first = first or last
open(out, "w").write(f"{frames} {(last - first) if frames > 1 else 0}\n")
PY
  pids+=("$!")
}
# Each program fed by `sim`, then with a screen that does not change (nothing plugged in).
for row in view:sim idleview:none; do
  for p in orvane dunvel; do
    port=$(free_port)
    viewer "$port" "$work/$p-${row%%:*}.events"
    looker=${pids[-1]}
    run "$p-${row%%:*}" PC_COM1="${row#*:}" PC_DISPLAY=none "$keys" PC_VIEW="http:$port" -- "$build/$p" com1
    wait "$looker" 2>/dev/null || true
  done
done
view_share() {  # program: its share with one viewer and wake-ups, the difference to headless, the frame rate it got
  [[ -s $work/$1-view.events && -s $work/$1-view.time && -s $work/$1-none.time ]] || { echo n/a; return; }
  paste <(tail -1 "$work/$1-view.time") <(tail -1 "$work/$1-none.time") "$work/$1-view.events" | awk '{
    v = 100 * ($1 + $2) / $3; n = 100 * ($6 + $7) / $8
    printf "%.2f%% (%.0f/s; %+.2f points, %.0f frames/s)", v, $5 / $3, v - n, ($12 > 0 ? ($11 - 1) / $12 : 0) }'
}

# A window under Xvfb.
setsid Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp -noreset 3>"$work/display" >"$work/xvfb.log" 2>&1 &
pids+=("$!")
for _ in $(seq 100); do [[ -s $work/display ]] && break; sleep 0.1; done
if [[ -s $work/display ]]; then
  for p in orvane dunvel; do
    run "$p-window" DISPLAY=":$(cat "$work/display")" PC_COM1=sim PC_DISPLAY=window "$keys" \
      PC_LATENCY="$work/$p-window.lat" -- "$build/$p" com1
  done
fi

# Emulation speed under the virtual clock: three runs a program, the fastest kept. A run
# lasts about a second; one that another tenant of a shared host slowed tells of the host.
for p in orvane dunvel; do
  for i in 1 2 3; do
    run "$p-virtual-$i" PC_COM1="sim:batches=$batches" PC_DISPLAY=none PC_CLOCK=virtual PC_KEYS=idle,q -- "$build/$p" com1
  done
  best=$(for i in 1 2 3; do
    [[ -s $work/$p-virtual-$i.time ]] && echo "$(tail -1 "$work/$p-virtual-$i.time" | awk '{ print $3 }') $i"
  done | sort -g | head -1 | cut -d' ' -f2)
  [[ -n $best ]] && cp "$work/$p-virtual-$best.time" "$work/$p-virtual.time"
done
speed() {  # name program: the program's batch length and line rate from its row of pc/variants.h
  local row
  row=$(sed -n "s/^ *{\"$2\", \([0-9]*\), [0-9]*, \([0-9]*\),.*/\1 \2/p" "$root/platform/include/pc/variants.h")
  tail -1 "$work/$1.time" | awk -v n="$batches" -v len="${row% *}" -v rate="${row#* }" '{ line = n * (len + 1) * 10 / rate; printf "%.0fx (%.0f s of line in %.2f s)", line / $3, line, $3 }' 
}

# ORVANE COM1 in DOSBox and orvane com1 on the virtual PC, like for like: each fed by a
# `filtersim --listen` of its own over TCP (DOSBox's null-modem link, PC_COM1=tcp: here),
# window against window under the same Xvfb, then headless against headless.
feed() {  # PORT: filtersim sends orvane's stream to one TCP peer at a time; back once it listens
  setsid "$build/filtersim" --listen "$1" -q >/dev/null 2>&1 &
  pids+=("$!")
  for _ in $(seq 100); do [[ -n $(ss -ltnH "( sport = :$1 )") ]] && return; sleep 0.05; done
}
taken() {  # PORT OUT, in the background: once a second, the seconds since it started and the
  # bytes that filtersim's peer on PORT has read from its socket (-1 while there is none)
  python3 - "$1" "$2" <<'PY' &
import re, subprocess, sys, time
port, out = sys.argv[1], sys.argv[2]
start = time.monotonic()
with open(out, "w", buffering=1) as f:
    while True:
        text = subprocess.run(["ss", "-tinH", "state", "established", f"( dport = :{port} )"],
                              capture_output=True, text=True).stdout
        read, seen, queued = 0, False, 0
        for line in text.splitlines():
            head = line.split()
            if len(head) >= 4 and head[0].isdigit():  # Recv-Q Send-Q local peer
                seen, queued = True, int(head[0])
                read -= queued
            elif m := re.search(r"bytes_received:(\d+)", line):
                read += int(m.group(1))
        f.write(f"{time.monotonic() - start:.3f} {read if seen else -1}\n")
        time.sleep(1)
PY
  pids+=("$!")
}
over_tcp() {  # NAME PORT ENV... -- PROGRAM ARGS: `run`, fed by filtersim on PORT, what it took into NAME.taken
  local name=$1 port=$2
  shift 2
  feed "$port"
  local sender=${pids[-1]}
  taken "$port" "$work/$name.taken"
  local sampler=${pids[-1]}
  run "$name" "$@"
  kill "$sampler" 2>/dev/null || true
  kill -- "-$sender" 2>/dev/null || true
  wait "$sampler" "$sender" 2>/dev/null || true
}
dosbox_conf() {  # PORT: DOSBox's configuration, running ORVANE COM1 with COM1 a null-modem client of PORT
  cat <<CONF
[sdl]
output=surface
[render]
scaler=none
[cpu]
cycles=auto
[mixer]
nosound=true
[speaker]
pcspeaker=false
[serial]
serial1=nullmodem server:127.0.0.1 port:$1 transparent:1
serial2=dummy
[autoexec]
mount c "$work/c"
c:
call RUN.BAT
exit
CONF
}
dos_build=${DOS_BUILD:-$root/build-dos}
tcp_why=""  # why the rows fed over TCP do not run
command -v ss >/dev/null || tcp_why="no ss (iproute2) to see what each program took"
dos_why=$tcp_why  # why the DOSBox rows do not run
[[ -n $dos_why || -s $dos_build/ORVANE.COM ]] || dos_why="no $dos_build/ORVANE.COM"
[[ -n $dos_why ]] || command -v dosbox >/dev/null || dos_why="no dosbox"
dos_run() {  # NAME ENV...: DOSBox for SECONDS, then interrupted
  local name=$1 port
  shift
  port=$(free_port)
  dosbox_conf "$port" >"$work/$name.conf"
  over_tcp "$name" "$port" SDL_AUDIODRIVER=dummy "$@" -- timeout -s INT "$seconds" dosbox -conf "$work/$name.conf"
}
if [[ -z $dos_why ]]; then
  mkdir -p "$work/c"
  cp "$dos_build/ORVANE.COM" "$dos_build/SVGA256.BGI" "$work/c/"
  printf '@echo off\r\nORVANE.COM com1\r\n' >"$work/c/RUN.BAT"
fi
if [[ -z $tcp_why && -s $work/display ]]; then
  [[ -n $dos_why ]] || dos_run dosbox-window DISPLAY=":$(cat "$work/display")"
  port=$(free_port)
  over_tcp orvane-window-tcp "$port" DISPLAY=":$(cat "$work/display")" PC_DISPLAY=window "$keys" \
    PC_COM1="tcp:127.0.0.1:$port" -- "$build/orvane" com1
fi
if [[ -z $tcp_why ]]; then
  [[ -n $dos_why ]] || dos_run dosbox-dummy DISPLAY= SDL_VIDEODRIVER=dummy
  port=$(free_port)
  over_tcp orvane-none-tcp "$port" PC_DISPLAY=none "$keys" PC_COM1="tcp:127.0.0.1:$port" -- "$build/orvane" com1
fi
line_rate=$(sed -n 's/^ *{"orvane", [0-9]*, [0-9]*, \([0-9]*\),.*/\1/p' "$root/platform/include/pc/variants.h")
fed() {  # NAME [WHY NOT RUN]: share (wake-ups/s; what the program took of the line), or n/a and why
  python3 - "$work/$1" "$seconds" "$((line_rate / 10))" "${2:-}" <<'PY'
import os, re, sys
base, seconds, rate, why = sys.argv[1], float(sys.argv[2]), float(sys.argv[3]), sys.argv[4]
def na(text):
    print(f"n/a ({text})".replace("|", "/"))
    sys.exit()
if not os.path.exists(base + ".time"):
    na(why or "did not run")
user, system, wall, _, switches = map(float, open(base + ".time").read().split()[-5:])
out = open(base + ".out", errors="replace").read()
if wall < seconds - 0.5:
    last = ([l.strip() for l in out.splitlines() if l.strip()] or ["no output"])[-1][:100]
    na(f"ended after {wall:.1f} s of {seconds:.0f}: {last}")
# What the socket took while linked, and how much of it the program's UART lost to overruns
# (DOSBox logs "Overrun RX:N" once a second, the virtual PC sums them up at the end):
# DOSBox takes the line at its rate also when nothing reads the UART.
overruns = sum(map(int, re.findall(r"Overrun RX:(\d+)", out) + re.findall(r"(\d+) overrun", out)))
samples = [tuple(map(float, l.split())) for l in open(base + ".taken") if l.strip()]
linked = [(t, int(n)) for t, n in samples if n >= 0]
if len(linked) < 2:
    na("no TCP peer for two samples of what it took")
if linked[-1][0] < min(seconds, wall) - 1.5:
    na(f"the TCP link went after {linked[-1][0]:.1f} s")
total = linked[-1][1]
if overruns > 0.01 * total:
    na(f"its UART lost {overruns} bytes to overruns, its socket took {total}: the program did not read them")
got = (total - linked[0][1]) / (linked[-1][0] - linked[0][0])
took = f"took {got:.0f} of the line's {rate:.0f} B/s, {overruns} overruns"
if got < 0.9 * rate:
    na(f"it {took}")
print(f"{100 * (user + system) / wall:.2f}% ({switches / wall:.0f}/s; {took})")
PY
}
ratio() {  # DOSBOX_CELL VPC_CELL: DOSBox's share over the virtual PC's
  if [[ $1 == n/a* || $2 == n/a* ]]; then echo n/a; return; fi
  awk -v a="${1%%%*}" -v b="${2%%%*}" 'BEGIN { if (b > 0) printf "%.1fx the processor time (%.2f%% / %.2f%%)", a / b, a, b; else print "n/a (the virtual PC used no measurable time)" }'
}
dos_window=$(fed dosbox-window "${dos_why:-no Xvfb}")
vpc_window=$(fed orvane-window-tcp "${tcp_why:-no Xvfb}")
dos_dummy=$(fed dosbox-dummy "$dos_why")
vpc_none=$(fed orvane-none-tcp "$tcp_why")

over_headless() {  # NAME PROGRAM: NAME's cell and its distance to the program's headless row
  if [[ -s $work/$1.time && -s $work/$2-none.time ]]; then
    paste <(tail -1 "$work/$1.time") <(tail -1 "$work/$2-none.time") | awk -v c="$(cell "$1")" '{
      printf "%s, %+.2f points against headless", c, 100 * (($1 + $2) / $3 - ($6 + $7) / $8) }'
  else
    cell "$1"
  fi
}
# A key typed on the terminal that is the program's standard input, headless: to its end.
key_exit() {  # program: p50 / max in ms over 5 rounds
  local t
  t=$(cd "$work" && env "${quiet[@]}" PC_COM1=sim python3 "$here/key_exit.py" 5 "$build/$1" com1 2>/dev/null) &&
    echo "${t% *} / ${t#* } ms" || echo n/a
}
key_orvane=$(key_exit orvane)
key_dunvel=$(key_exit dunvel)

cat <<TABLE
| figure (processor share, wake-ups a second) | orvane | dunvel | target (orvane / dunvel) |
|---|---|---|---|
| headless, fed by \`sim\` (distance to the host's floor at its own wake-up rate) | $(over_floor orvane) | $(over_floor dunvel) | within 0.15 points of the floor |
| headless, fed by \`filtersim\` through a host tty (socat pty pair) | $(cell orvane-tty) | $(cell dunvel-tty) | <= 0.7% |
| headless with one viewer of PC_VIEW (difference to headless, frames a second it got) | $(view_share orvane) | $(view_share dunvel) | <= 1 point more |
| one viewer of a screen that does not change (nothing plugged in; distance to headless) | $(over_headless orvane-idleview orvane) | $(over_headless dunvel-idleview dunvel) | 0.02 points |
| window under Xvfb | $(over_headless orvane-window orvane) | $(over_headless dunvel-window dunvel) | <= +0.4 points against headless |
| terminal 80x24 in tmux | $(cell orvane-term) | $(cell dunvel-term) | <= 3% |
| the host's floor: a process that only sleeps and wakes, 80 times a second (bench/wake_floor) | $(cell floor) | | for comparison |
| the host's floor at each program's own headless wake-up rate (bench/wake_floor) | $(floor_cell orvane) | $(floor_cell dunvel) | for comparison |
| idle sleep off (PC_IDLE=spin) | $(cell orvane-spin) | | for comparison |
| emulation speed, $batches batches under the virtual clock (the fastest of 3 runs) | $(speed orvane-virtual orvane) | $(speed dunvel-virtual dunvel) | >= 5000x / 10000x |
| latency, line to the window's frame, \`sim\` (p50 / p99 / max) | $(lat orvane-window 0 3) | $(lat dunvel-window 0 3) | p99 < 17 ms |
| latency, line to framebuffer, headless \`sim\` (nobody looks: the 110 ms window) | $(lat orvane-none 0 2) | $(lat dunvel-none 0 2) | |
| latency, line to framebuffer, headless host tty | $(lat orvane-tty 0 2) | $(lat dunvel-tty 0 2) | |
| latency, delivered by the virtual PC to framebuffer | $(lat orvane-none 1 2) | $(lat dunvel-none 1 2) | |
| latency, framebuffer to the window's frame | $(lat orvane-window 2 3) | $(lat dunvel-window 2 3) | p99 < 17 ms |
| latency, framebuffer to the terminal's frame | $(lat orvane-term 2 3) | $(lat dunvel-term 2 3) | |
| a key on the terminal to the program's end, headless (p50 / max of 5) | $key_orvane | $key_dunvel | < 100 ms |
| peak memory, headless | $( [[ -s $work/orvane-none.time ]] && rss orvane-none || echo n/a) | $( [[ -s $work/dunvel-none.time ]] && rss dunvel-none || echo n/a) | |
| peak memory, window | $( [[ -s $work/orvane-window.time ]] && rss orvane-window || echo n/a) | $( [[ -s $work/dunvel-window.time ]] && rss dunvel-window || echo n/a) | |
| DOSBox (cycles=auto) running ORVANE COM1, a window under Xvfb, fed by \`filtersim --listen\` over TCP (its null-modem link) | $dos_window | | |
| the virtual PC, a window under the same Xvfb, fed the same way (\`PC_COM1=tcp:\`) | $vpc_window | | |
| DOSBox / virtual PC, window against window | $(ratio "$dos_window" "$vpc_window") | | ratio >= 20x |
| DOSBox with SDL's dummy video driver (no window), fed the same way | $dos_dummy | | |
| the virtual PC headless (PC_DISPLAY=none), fed the same way | $vpc_none | | |
| DOSBox / virtual PC, headless against headless | $(ratio "$dos_dummy" "$vpc_none") | | ratio >= 20x |
TABLE
