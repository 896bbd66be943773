#!/usr/bin/env bash
# The DOS programs against the virtual PC's: every line of console_cases.txt is run in
# DOSBox (headless, all lines in one session) and on the virtual PC; texts and exit status
# must agree.   console_test.sh HOST_BUILD DOS_BUILD
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
host_build=$(cd "$1" && pwd)
dos_build=$(cd "$2" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
source "$here/dosbox.sh"

# Key names of the table: the virtual PC's PC_KEYS step, and the BIOS buffer word for KEYS.COM.
bios_word() {
  case $1 in
    enter) echo 1C0D ;; esc) echo 011B ;; space) echo 3920 ;; f1) echo 3B00 ;; up) echo 4800 ;;
    ctrl-c) echo 2E03 ;; ctrl-break) echo 0000 ;;
    ?) printf '%04X\n' "'$1" ;;
    *) echo "unknown key $1" >&2; return 1 ;;
  esac
}

trim() { local s=$1; s=${s#"${s%%[![:space:]]*}"}; echo "${s%"${s##*[![:space:]]}"}"; }

# The driver file in three states, for both machines.
drive=$work/c
mkdir -p "$drive/OUT" "$drive/GOOD" "$drive/NONE" "$drive/BAD"
cp "$dos_build/ORVANE.COM" "$dos_build/DUNVEL.COM" "$dos_build/KEYS.COM" "$drive/"
cp "$dos_build/SVGA256.BGI" "$drive/GOOD/"
head -c 20 "$dos_build/SVGA256.BGI" >"$drive/BAD/SVGA256.BGI"

rows=()
batch=$drive/RUN.BAT
printf '@echo off\r\n' >"$batch"
n=0
while IFS='|' read -r prog bgi keys args; do
  prog=$(trim "$prog")
  [[ -z $prog || $prog == \#* ]] && continue
  bgi=$(trim "$bgi") keys=$(trim "$keys") args=$(trim "${args:-}")
  n=$((n + 1))
  id=$(printf '%02d' $n)
  rows+=("$prog|$bgi|$keys|$args")
  words=""
  if [[ $keys != - ]]; then
    IFS=, read -ra list <<<"$keys"
    for k in "${list[@]}"; do words+=" $(bios_word "$k")"; done
  fi
  dir=${bgi^^}
  [[ $dir == GOOD || $dir == NONE || $dir == BAD ]] || { echo "line $n: driver file $bgi?" >&2; exit 2; }
  {
    printf 'cd \\%s\r\n' "$dir"
    [[ -n $words ]] && printf 'C:\\KEYS.COM%s\r\nIF ERRORLEVEL 1 GOTO k%s\r\n' "$words" "$id"
    printf 'C:\\%s.COM %s > C:\\OUT\\T%s.TXT\r\n' "${prog^^}" "$args" "$id"
    printf 'IF ERRORLEVEL 2 GOTO b%s\r\nIF ERRORLEVEL 1 GOTO a%s\r\n' "$id" "$id"
    printf 'echo 0 > C:\\OUT\\S%s.TXT\r\nGOTO e%s\r\n' "$id" "$id"
    printf ':a%s\r\necho 1 > C:\\OUT\\S%s.TXT\r\nGOTO e%s\r\n' "$id" "$id" "$id"
    printf ':b%s\r\necho 2+ > C:\\OUT\\S%s.TXT\r\nGOTO e%s\r\n' "$id" "$id" "$id"
    printf ':k%s\r\necho keys > C:\\OUT\\S%s.TXT\r\n:e%s\r\n' "$id" "$id" "$id"
  } >>"$batch"
done <"$here/console_cases.txt"

conf=$work/dosbox.conf
dosbox_conf "$conf" "$drive" RUN.BAT "[serial]" "serial1=dummy" "serial2=dummy" "serial3=dummy" "serial4=dummy"
start=$(date +%s)
dos_rc=0
dosbox_run 60 "$conf" "$work/dosbox.log" SDL_VIDEODRIVER=dummy || dos_rc=$?
echo "DOSBox ran $n lines in $(( $(date +%s) - start )) s (status $dos_rc)"

# The same lines on the virtual PC.
mkdir -p "$work/host/GOOD" "$work/host/NONE" "$work/host/BAD"
cp "$drive/GOOD/SVGA256.BGI" "$work/host/GOOD/"
cp "$drive/BAD/SVGA256.BGI" "$work/host/BAD/"
# Copies of the programs without the driver file that came with them: as on DOS, the
# current folder's driver file is then the only one.
mkdir -p "$work/bin"
cp "$host_build/orvane" "$host_build/dunvel" "$work/bin/"
failed=0
for i in "${!rows[@]}"; do
  IFS='|' read -r prog bgi keys args <<<"${rows[$i]}"
  id=$(printf '%02d' $((i + 1)))
  label="$prog $args [keys $keys, driver file $bgi]"
  host_env=(PC_COM1=none PC_COM2=none PC_COM3=none PC_COM4=none PC_DISPLAY=none)
  [[ $keys != - ]] && host_env+=("PC_KEYS=$keys")
  host_rc=0
  # shellcheck disable=SC2086  # the arguments split as DOS splits them
  (cd "$work/host/${bgi^^}" && env "${host_env[@]}" timeout -k 2 10 "$work/bin/$prog" $args) \
    >"$work/host.out" 2>"$work/host.err" || host_rc=$?
  if [[ $host_rc == 124 || $host_rc == 137 ]]; then
    echo "FAIL $label: the virtual PC did not end this run; DOS said, with exit status $(trim "$(tr -d '\r' <"$drive/OUT/S$id.TXT" 2>/dev/null)"):"
    tr -d '\r' <"$drive/OUT/T$id.TXT" 2>/dev/null | sed 's/^/    /' || true
    failed=$((failed + 1))
    continue
  fi
  [[ $host_rc -ge 2 ]] && host_rc=2+
  dos_out=$drive/OUT/T$id.TXT dos_status=$drive/OUT/S$id.TXT
  if [[ ! -f $dos_status ]]; then
    echo "FAIL $label: no result from DOSBox"
    failed=$((failed + 1))
    continue
  fi
  dos_rc_row=$(trim "$(tr -d '\r' <"$dos_status")")
  tr -d '\r' <"$dos_out" >"$work/dos.out"
  if [[ $dos_rc_row != "$host_rc" ]] || ! cmp -s "$work/dos.out" "$work/host.out"; then
    echo "FAIL $label: exit status DOS $dos_rc_row, virtual PC $host_rc"
    diff -u --label virtual-pc --label dos "$work/host.out" "$work/dos.out" || true
    failed=$((failed + 1))
  else
    echo "ok   $label: exit status $host_rc"
  fi
done
if [[ $failed -gt 0 ]]; then
  echo "--- DOSBox log"; tail -20 "$work/dosbox.log"
  echo "console test: $failed of $n lines failed"
  exit 1
fi
echo "console test: $n lines agree"
