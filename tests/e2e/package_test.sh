#!/usr/bin/env bash
# package_test.sh CASE BUILD_DIR
#   deb:        make the Debian package from the build tree (in a folder of its own), check
#               what it holds and its control fields, unpack it and run the programs and a
#               tool from there, and have lintian check it.
#   completion: the tools' bash completion, sourced in a plain bash, against the tools'
#               own --help.
set -euo pipefail
case_name=$1 build=$(cd "$2" && pwd)
source_dir=$(cd "$(dirname "$0")/../.." && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL ($case_name): $*"; for f in "$work"/*.log; do [ -s "$f" ] && { echo "--- $f"; cat "$f"; }; done; exit 1; }
need() {  # COMMAND PACKAGE
  command -v "$1" >/dev/null || fail "$1 is missing: install the Debian package $2"
}

deb_case() {
  need cpack cmake
  need dpkg-deb dpkg
  need dpkg-shlibdeps dpkg-dev
  need file file  # CPack tells the ELF files apart with it
  need lintian lintian
  local version arch deb root
  version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")
  [ -n "$version" ] || fail "no project version in $build/CMakeCache.txt"
  arch=$(dpkg --print-architecture)

  local start=$SECONDS
  timeout 300 cpack -G DEB --config "$build/CPackConfig.cmake" -B "$work/out" >"$work/cpack.log" 2>&1 ||
    fail "cpack failed"
  echo "package made in $((SECONDS - start)) s"
  deb=$work/out/orvane-dunvel_${version}_${arch}.deb
  [ -f "$deb" ] || fail "no $(basename "$deb"); cpack made: $(cd "$work/out" && echo *.deb)"
  rm -f "$work/cpack.log"

  # What it holds: everything under /usr, owned by root, and the build's generator nowhere.
  dpkg-deb -c "$deb" >"$work/contents" || fail "dpkg-deb -c"
  awk '{print $6}' "$work/contents" | sed 's|^\./||; s|/$||' >"$work/files"
  local f
  for f in usr/bin/orvane usr/bin/dunvel usr/bin/filterrec usr/bin/filtersim usr/bin/lsserial \
           usr/share/orvane-dunvel/SVGA256.BGI \
           usr/lib/orvane-dunvel/vpc_window.so usr/lib/orvane-dunvel/vpc_terminal.so usr/lib/orvane-dunvel/vpc_view.so \
           usr/share/doc/orvane-dunvel/README.md usr/share/doc/orvane-dunvel/docs/lines.md \
           usr/share/doc/orvane-dunvel/copyright usr/share/doc/orvane-dunvel/changelog.gz \
           usr/share/bash-completion/completions/filterrec usr/share/bash-completion/completions/filtersim \
           usr/share/bash-completion/completions/lsserial usr/share/lintian/overrides/orvane-dunvel; do
    grep -qxF "$f" "$work/files" || fail "the package has no $f"
  done
  ! grep -q 'make_driver_file' "$work/files" || fail "the package holds make_driver_file: $(grep make_driver_file "$work/files")"
  ! grep -qv '^usr\(/\|$\)\|^$' "$work/files" || fail "files outside /usr: $(grep -v '^usr\(/\|$\)\|^$' "$work/files" | head -3)"
  ! grep -q '^usr/local' "$work/files" || fail "files under /usr/local"
  ! awk '$2 != "root/root"' "$work/contents" | grep -q . || fail "files not owned by root: $(awk '$2 != "root/root"' "$work/contents" | head -3)"
  # Executables 0755, everything else (the modules too, loaded by path) 0644.
  ! awk '$1 ~ /^-/ && $6 ~ /usr\/bin\// && $1 != "-rwxr-xr-x"' "$work/contents" | grep -q . || fail "a program's mode"
  ! awk '$1 ~ /^-/ && $6 !~ /usr\/bin\// && $1 != "-rw-r--r--"' "$work/contents" | grep -q . ||
    fail "a file's mode: $(awk '$1 ~ /^-/ && $6 !~ /usr\/bin\// && $1 != "-rw-r--r--"' "$work/contents" | head -3)"

  # The control fields.
  field() { dpkg-deb -f "$deb" "$1"; }
  [ "$(field Package)" = orvane-dunvel ] || fail "Package: $(field Package)"
  [ "$(field Version)" = "$version" ] || fail "Version: $(field Version), the project's is $version"
  [ "$(field Architecture)" = "$arch" ] || fail "Architecture: $(field Architecture)"
  [ "$(field Section)" = electronics ] || fail "Section: $(field Section)"
  [ "$(field Priority)" = optional ] || fail "Priority: $(field Priority)"
  [[ $(field Maintainer) =~ ^orvane\ and\ dunvel\ developers\ \<[^@\ ]+@[^@\ ]+\.[a-z]+\>$ ]] ||
    fail "Maintainer: $(field Maintainer)"
  [ -z "$(field Homepage)" ] || fail "a Homepage: $(field Homepage)"
  local depends
  depends=$(field Depends)
  echo "Depends: $depends"
  # What the programs link, and what the modules link (the window's, the terminal display's,
  # the browser view's libraries), all from dpkg-shlibdeps.
  for f in libc6 libpng16- libsdl2- libx11- libchafa; do
    [[ $depends == *"$f"* ]] || fail "Depends does not name $f: $depends"
  done
  [[ $depends == *"("[\>=]* ]] || fail "Depends holds no version from shlibdeps: $depends"
  local description
  description=$(field Description)
  [[ $(head -1 <<<"$description") == *noise\ filter* ]] || fail "the synopsis: $(head -1 <<<"$description")"
  [ "$(wc -l <<<"$description")" -ge 4 ] || fail "no long description: $description"
  for f in RS-232 waterfall 'virtual PC' filterrec; do
    grep -q "$f" <<<"$description" || fail "the description does not name $f: $description"
  done

  # Unpacked, the programs find their driver file and modules under usr/ from any folder.
  root=$work/root
  dpkg-deb -x "$deb" "$root" || fail "dpkg-deb -x"
  [ "$(zcat "$root/usr/share/doc/orvane-dunvel/changelog.gz" | sed -n '1s/^orvane-dunvel (\([^)]*\)).*/\1/p')" = "$version" ] ||
    fail "the changelog's first entry is not version $version: $(zcat "$root/usr/share/doc/orvane-dunvel/changelog.gz" | head -1)"
  mkdir "$work/elsewhere"
  local prog status
  for prog in orvane dunvel; do
    status=0
    (cd "$work/elsewhere" &&
      PC_COM1=sim:batches=30 PC_COM2=none PC_COM3=none PC_COM4=none PC_CLOCK=virtual PC_KEYS=idle,q PC_DISPLAY=none \
        PC_SCREENSHOT="$work/$prog.png" timeout 60 "$root/usr/bin/$prog" com1) >"$work/run.log" 2>&1 || status=$?
    [ "$status" = 0 ] || fail "the unpacked $prog: status $status"
    [ "$(head -c 8 "$work/$prog.png" | od -An -tx1 | tr -d ' \n')" = 89504e470d0a1a0a ] ||
      fail "the unpacked $prog wrote no screenshot"
    grep -q "^$prog: COM1 sim: " "$work/run.log" || fail "the unpacked $prog: no summary"
  done
  # A module from the package's lib folder: the browser view.
  status=0
  (cd "$work/elsewhere" && PC_COM1=sim:batches=30 PC_COM2=none PC_COM3=none PC_COM4=none PC_CLOCK=virtual \
    PC_KEYS=idle,q PC_DISPLAY=none PC_VIEW=http:127.0.0.1:0 timeout 60 "$root/usr/bin/orvane" com1) >"$work/run.log" 2>&1 || status=$?
  [ "$status" = 0 ] || fail "the unpacked orvane with the browser view: status $status"
  grep -q "PC_VIEW: the screen is on http://127.0.0.1:" "$work/run.log" || fail "the unpacked orvane: no browser view"
  timeout 30 "$root/usr/bin/filterrec" --help >"$work/run.log" 2>&1 || fail "the unpacked filterrec --help: status $?"
  grep -q '^usage: filterrec' "$work/run.log" || fail "the unpacked filterrec --help: no usage"
  [ "$(timeout 30 "$root/usr/bin/filterrec" --version)" = "filterrec $version" ] || fail "the unpacked filterrec --version"
  rm -f "$work/run.log"

  # lintian: no error and no warning, past the overrides the package ships with their reasons
  # (shown with --show-overrides, which this lintian counts as failures too).
  # Until the manual pages are in the package at all, their absence is not this test's to fail;
  # once there is one, every program needs its own.
  local suppress=()
  grep -q '^usr/share/man/' "$work/files" || suppress=(--suppress-tags no-manual-page)
  status=0
  timeout 300 lintian --fail-on error,warning --display-info "${suppress[@]}" "$deb" \
    >"$work/lintian.log" 2>&1 || status=$?
  grep -v '^running with root privileges' "$work/lintian.log" || true
  [ "$status" = 0 ] || fail "lintian: status $status"
  ! grep -q '^[EW]: ' "$work/lintian.log" || fail "lintian reports errors or warnings"
  # Every override still meets what it was written for.
  ! grep -q 'unused-override\|mismatched-override\|[1-9][0-9]* unused override' "$work/lintian.log" || fail "an override in packaging/lintian-overrides is stale"
  rm -f "$work/lintian.log"
  echo "package.deb: ok"
}

completion_case() {
  need bash bash
  local comp=$source_dir/packaging/completions
  # A folder to complete in: recordings, other files, a folder.
  mkdir -p "$work/files/sub"
  touch "$work/files/a.rec" "$work/files/b.rec" "$work/files/notes.txt" "$work/files/shot.png" "$work/files/x.csv"
  # complete.sh LINE: what bash offers for LINE (the cursor at its end), one a line, sorted.
  # The line is cut into COMP_WORDS as bash cuts it: at blanks, and at '=' and ':', which are
  # words of their own.
  cat >"$work/complete.sh" <<'EOF'
for f in "$COMP_DIR"/filterrec "$COMP_DIR"/filtersim "$COMP_DIR"/lsserial; do . "$f"; done
COMP_WORDBREAKS=$' \t\n"\'><=;|&(:'
COMP_LINE=$1
COMP_POINT=${#1}
COMP_WORDS=()
read -ra blank_words <<<"$1"
[[ $1 == *' ' ]] && blank_words+=("")
for w in "${blank_words[@]}"; do
    [[ -z $w ]] && COMP_WORDS+=("")
    while [[ $w =~ ^([^=:]*)([=:])(.*)$ ]]; do
        [[ -n ${BASH_REMATCH[1]} ]] && COMP_WORDS+=("${BASH_REMATCH[1]}")
        COMP_WORDS+=("${BASH_REMATCH[2]}")
        w=${BASH_REMATCH[3]}
    done
    [[ -n $w ]] && COMP_WORDS+=("$w")
done
COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
binding=$(complete -p "${COMP_WORDS[0]}") || exit 1
func=${binding#*-F }
func=${func%% *}
COMPREPLY=()
"$func" "${COMP_WORDS[0]}" "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD-1]}"
printf '%s\n' "${COMPREPLY[@]}" | sort -u | sed '/^$/d'
EOF
  offers() {  # LINE: bash's offers for it, joined by blanks
    (cd "$work/files" && COMP_DIR=$comp bash --norc --noprofile "$work/complete.sh" "$1" 2>"$work/complete.log") |
      tr '\n' ' ' | sed 's/ $//'
    [ ! -s "$work/complete.log" ] || fail "completing '$1' said: $(cat "$work/complete.log")"
  }
  # The options a tool's --help names (the long ones), sorted.
  help_options() { "$@" --help | grep -o -- '--[a-z][a-z-]*' | sort -u | tr '\n' ' ' | sed 's/ $//'; }
  local got want sub
  for f in filterrec filtersim lsserial; do
    bash -n "$comp/$f" || fail "$f's completion is no valid bash"
  done

  # filterrec: its subcommands, as its --help lists them, and each one's options as its own
  # --help names them (and --help itself).
  want=$("$build/filterrec" --help | sed -n 's/^  filterrec \([a-z]\+\) .*/\1/p' | sort -u | tr '\n' ' ')
  want="--help --version ${want% }"
  [ "$(offers 'filterrec ')" = "$want" ] || fail "filterrec: '$(offers 'filterrec ')', not '$want'"
  [ "$(offers 'filterrec ren')" = render ] || fail "filterrec ren: $(offers 'filterrec ren')"
  for sub in info cut cat export render; do
    want=$( (help_options "$build/filterrec" "$sub" | tr ' ' '\n'; echo; echo --help) | sed '/^$/d' | sort -u | tr '\n' ' ' | sed 's/ $//')
    got=$(offers "filterrec $sub --")
    [ "$got" = "$want" ] || fail "filterrec $sub --: '$got', not '$want'"
  done
  # filtersim's and lsserial's options, as their --help names them.
  want=$(help_options "$build/filtersim")
  got=$(offers 'filtersim --')
  [ "$got" = "$want" ] || fail "filtersim --: '$got', not '$want'"
  want=$(help_options "$build/lsserial" | sed 's/--root/--root=/')
  got=$(offers 'lsserial -')
  [ "$got" = "$want" ] || fail "lsserial -: '$got', not '$want'"

  # Values and files: LINE, then what it offers.
  local cases=(
    'filterrec info |a.rec b.rec sub'
    'filterrec cat a.rec |a.rec b.rec sub'
    'filterrec cut a.rec -o |a.rec b.rec sub'
    'filterrec render a.rec --output |shot.png sub'
    'filterrec export a.rec -o |sub x.csv'
    'filterrec export a.rec --format |csv npy'
    'filterrec export a.rec --format=n|npy'
    'filterrec render a.rec --program |dunvel orvane'
    'filterrec render a.rec --width=b|batches'
    'filterrec render a.rec --from |'
    'filterrec render a.rec --mean --m|'
    'filterrec render a.rec --plain |a.rec b.rec sub'
    'filterrec cut -o x.rec --|--from --help --to'
    'filterrec cut -- --|'
    'filtersim -v |dunvel orvane'
    'filtersim --variant=d|dunvel'
    'filtersim -b 5|57600'
    'filtersim -f |break: burst: frame: lost: noterm: parity: zero:'
    'filtersim --faults lost:0.1+b|0.1+break: 0.1+burst:'
    'filtersim -f lost:|'
    'filtersim --pty=s|shot.png sub'
    'filtersim -N 10 no|notes.txt'
    'lsserial --root=|sub'
    'lsserial --a|--all'
  )
  local c line
  for c in "${cases[@]}"; do
    line=${c%%|*} want=${c#*|}
    got=$(offers "$line")
    [ "$got" = "$want" ] || fail "'$line': '$got', not '$want'"
  done
  echo "package.completion: ok"
}

case $case_name in
deb) deb_case ;;
completion) completion_case ;;
*) fail "no case $case_name" ;;
esac
