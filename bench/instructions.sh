#!/usr/bin/env bash
# Instructions a batch of both programs, counted with callgrind under the virtual clock:
#   bench/instructions.sh [BUILD_DIR [BATCHES]]
# Each program runs headless on `sim` twice, with 200 and with 200 + BATCHES batches (default
# 1000); the difference over BATCHES is what a batch costs once running, start and end left
# out. Beside the total, the part of it spent in each part of the system: the programs' own
# code (display/, uart/), the 16550A model, the rest of the machine, the lines (the built-in
# device among them), the screen and graphics, the C and maths libraries. Prints a Markdown
# table. The counts are the same whatever the host's load.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
batches=${2:-1000}
first=200
command -v valgrind >/dev/null || { echo "valgrind is needed (Debian: valgrind)" >&2; exit 2; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cp "$build/SVGA256.BGI" "$work/"

# count PROGRAM N: callgrind's exclusive counts by part, one "part count" a line, into $work/PROGRAM-N
count() {
  local program=$1 n=$2
  (cd "$work" && env PC_COM1="sim:batches=$n" PC_COM2=none PC_COM3=none PC_COM4=none PC_DISPLAY=none \
     PC_CLOCK=virtual PC_KEYS=idle,q valgrind --tool=callgrind --callgrind-out-file="$work/$program-$n.cg" \
     "$build/$program" com1 >/dev/null 2>"$work/$program-$n.err") ||
    { cat "$work/$program-$n.err" >&2; exit 1; }
  callgrind_annotate --auto=no --threshold=100 --inclusive=no "$work/$program-$n.cg" 2>/dev/null | python3 -c '
import re, sys
parts = {}
def part(where):
    # By the function first (inlined code is filed under its header), then by the file.
    file, _, function = where.partition(":")
    file = "/" + file  # callgrind_annotate gives paths under the current folder relative
    for key, name in (("libm.so", "libm"), ("./math/", "libm"), ("libc.so", "libc"), ("ld-linux", "other"),
                      ("/elf/", "other")):
        if key in where:
            return name
    # The platform calls themselves: of the machine, or of the screen.
    call = function.split("(")[0]
    if call in ("putpixel", "line", "setcolor", "setrgbpalette", "initgraph", "closegraph"):
        return "screen"
    if call in ("shared_word_access", "inportb", "outportb", "outport", "irq_save", "irq_restore", "kbhit",
                "getch", "dos_getvect", "dos_setvect", "isr_address", "console_write"):
        return "machine"
    for key, name in (("Uart16550::", "16550A"), ("DeviceSim", "lines"), ("SplitMix", "lines"),
                      ("Line::", "lines"), ("Screen::", "screen"), ("Graphics::", "screen"),
                      ("vpc::", "machine")):
        if key in function:
            return name
    # The interrupt point of the shared words is inlined into the programs: it belongs to the machine.
    if file.endswith("/pc/shared.h"):
        return "machine"
    for key, name in (("/machine/", "machine"),
                      ("/display/", "programs"), ("/uart/", "programs"), ("/platform/include/", "programs"),
                      ("/platform/common/", "programs")):
        if key in file:
            return name
    return "other"
total = 0
for line in sys.stdin:
    m = re.match(r"\s*([\d,]+) \([ \d.]+%\)\s+(\S.*)$", line)
    if not m:
        continue
    ir = int(m.group(1).replace(",", ""))
    if m.group(2).startswith("PROGRAM TOTALS"):
        total = ir
        continue
    parts[part(m.group(2))] = parts.get(part(m.group(2)), 0) + ir
print("total", total)
for k, v in parts.items():
    print(k, v)
' >"$work/$program-$n"
}

echo "| program | instructions a batch | a byte | programs | 16550A | machine | lines | screen | libm | libc | other |"
echo "|---|---|---|---|---|---|---|---|---|---|---|"
for program in orvane dunvel; do
  count "$program" "$first"
  count "$program" "$((first + batches))"
  python3 - "$work/$program-$first" "$work/$program-$((first + batches))" "$batches" "$program" <<'PY'
import sys
def load(p):
    return {k: int(v) for k, v in (l.split() for l in open(p))}
a, b, n, program = load(sys.argv[1]), load(sys.argv[2]), int(sys.argv[3]), sys.argv[4]
per = {k: (b.get(k, 0) - a.get(k, 0)) / n for k in set(a) | set(b)}
batch_bytes = {"orvane": 181, "dunvel": 33}[program]
cells = [f"{per.get(k, 0):,.0f}" for k in ("programs", "16550A", "machine", "lines", "screen", "libm", "libc", "other")]
print(f"| {program} | {per['total']:,.0f} | {per['total'] / batch_bytes:,.0f} | " + " | ".join(cells) + " |")
PY
done
