#!/usr/bin/env bash
# man_test.sh CASE BUILD_DIR SOURCE_DIR
#   lint      every page, as installed and as written, renders without a warning (groff, man,
#             mandoc), in its section's folder, with its own name, and names only pages we have
#   settings  the settings of orvane.1 are the virtual PC's, with the README table's defaults
#   options   each tool's page has every option its --help lists, and no option it lacks
set -euo pipefail
case_name=$1 build=$2 src=$3
man_dir=$src/docs/man
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL ($case_name): $*"; exit 1; }
need() { command -v "$1" >/dev/null || fail "$1 is missing: install the Debian package $2"; }
need python3 python3
need groff groff-base
pages=$(cd "$man_dir" && ls | grep -E '\.[1-9]$' | sort)
[ -n "$pages" ] || fail "no pages in $man_dir"

case $case_name in
lint)
  need man man-db
  need mandoc mandoc
  cmake --install "$build" --component man --prefix "$work/prefix" >"$work/install.log" 2>&1 ||
    { cat "$work/install.log"; fail "cmake --install --component man"; }
  root=$work/prefix/share/man
  installed=$(cd "$root" && find . \( -type f -o -type l \) | sed 's|^\./||' | sort)
  want=$(for p in $pages; do echo "man${p##*.}/$p.gz"; done | sort)
  [ "$installed" = "$want" ] || fail "installed pages: $(echo $installed), not $(echo $want)"
  for page in $pages; do
    section=${page##*.} name=${page%.*}
    if [ -L "$man_dir/$page" ]; then
      # Another name of a page: installed as the same link, to the page as installed.
      target=$(readlink "$man_dir/$page")
      [[ $target != */* && -f $man_dir/$target ]] || fail "$page links to $target, no page beside it"
      [ "$(readlink "$root/man$section/$page.gz")" = "$target.gz" ] || fail "$page is not installed as a link to $target.gz"
    else
      read -r th title th_section _ < <(grep -m1 '^\.TH ' "$man_dir/$page") || fail "$page has no .TH"
      [ "$title" = "${name^^}" ] && [ "$th_section" = "$section" ] ||
        fail "$page: .TH $title $th_section, not ${name^^} $section"
      out=$(groff -ww -z -man "$man_dir/$page" 2>&1) || fail "groff: $page: status $?"
      [ -z "$out" ] || fail "groff -ww: $page: $out"
      out=$(mandoc -T lint -W warning "$man_dir/$page" 2>&1) || fail "mandoc -T lint: $page: $out"
      [ -z "$out" ] || fail "mandoc -T lint: $page: $out"
      # Each page it names (name(section)) is one of ours, or one of the other programs' below.
      for ref in $(sed -n 's/^\.[BR][BR] \(( \)\{0,1\}\([a-z][a-z0-9\\-]*\) (\([1-9]\)).*/\2.\3/p' "$man_dir/$page" | sed 's/\\-/-/g'); do
        [[ $'\n'$pages$'\n' == *$'\n'$ref$'\n'* || $ref == socat.1 ]] || fail "$page names $ref, which is no page here"
      done
    fi
    # As a user reads it, installed: at 80 columns, with every warning groff has.
    (cd "$root" && MANWIDTH=80 man --warnings=w -l "man$section/$page.gz" >"$work/page.txt" 2>"$work/page.err") ||
      fail "man -l $page: status $?"
    [ ! -s "$work/page.err" ] || fail "man -l $page: $(cat "$work/page.err")"
    grep -q '^NAME' "$work/page.txt" || fail "man -l $page: no NAME section rendered"
    out=$(MANWIDTH=80 man -l "$man_dir/$page" 2>&1 >/dev/null) || fail "man -l $man_dir/$page: status $?"
    [ -z "$out" ] || fail "man -l $man_dir/$page: $out"
  done
  ;;

settings)
  # Three places name the settings: the virtual PC's code (the names it takes), the README
  # (its table with the defaults, and the benchmarks' two in the text) and orvane.1 (a tag
  # of ENVIRONMENT each, with a "Default:" paragraph).
  python3 - "$src/README.md" "$man_dir/orvane.1" "$src/platform/host/settings.cpp" <<'EOF' || exit 1
import re, sys
readme, page, code = (open(p).read() for p in sys.argv[1:])
problems = []

def norm(text):
    for pat, rep in ((r'\\f(\[[^]]*\]|\(..|.)', ''), (r'\\&', ''), (r'\\-', '-'), (r'\\e', '\\\\'),
                     (r'\\\(dq', '"'), (r'\\\(aq', "'"), (r'\\\(ti', '~'), (r'\\[ ~]', ' '), ('`', '')):
        text = re.sub(pat, rep, text)
    return ' '.join(text.split()).rstrip('.')

def names_in(cell):
    names = re.findall(r'PC_[A-Z0-9_]+', cell)
    m = re.fullmatch(r'`?(PC_[A-Z_]+)(\d+)`? \.\.\. `?\1(\d+)`?', cell.strip())
    if m:  # PC_COM1 ... PC_COM4
        names = [m.group(1) + str(n) for n in range(int(m.group(2)), int(m.group(3)) + 1)]
    return names

# The README's table: | setting | values | default |
table = {}
section = readme.split('## Settings of the virtual PC', 1)
if len(section) < 2:
    sys.exit('FAIL (settings): the README has no section "Settings of the virtual PC"')
for line in section[1].split('\n## ', 1)[0].splitlines():
    if not line.startswith('| `PC_'):
        continue
    cells = [c.strip() for c in line.strip().strip('|').split(' | ')]
    if len(cells) != 3:
        problems.append(f'README: a row of the settings table without 3 cells: {line[:60]}')
        continue
    for n in names_in(cells[0]):
        table[n] = norm(cells[2])
if not table:
    sys.exit('FAIL (settings): no settings in the README table')
in_text = set(re.findall(r'`(PC_[A-Z0-9_]+)=', readme)) - set(table)

# The code's list of the names it takes.
m = re.search(r'setting_names\(\) \{(.*?)\};', code, re.S)
if not m:
    sys.exit('FAIL (settings): settings.cpp has no setting_names() list')
in_code = set(re.findall(r'"(PC_[A-Z0-9_]+)"', m.group(1)))

# orvane.1: ENVIRONMENT, a .TP tag naming settings, then a "Default:" paragraph.
env = re.search(r'^\.SH ENVIRONMENT\n(.*?)^\.SH ', page, re.S | re.M)
if not env:
    sys.exit('FAIL (settings): orvane.1 has no ENVIRONMENT section')
lines = env.group(1).splitlines()
in_page, current = {}, []
for i, line in enumerate(lines):
    if line == '.TP' and i + 1 < len(lines):
        tagged = re.findall(r'PC_[A-Z0-9_]+', lines[i + 1])
        if tagged and lines[i + 1].startswith('.B'):
            current = tagged
            for n in tagged:
                in_page.setdefault(n, None)
    elif line.startswith('Default:') and current:
        text = [line[len('Default:'):]]
        for more in lines[i + 1:]:
            if more.startswith('.') or not more.strip():
                break
            text.append(more)
        for n in current:
            if in_page[n] is not None:
                problems.append(f'orvane.1: {n} has two defaults')
            in_page[n] = norm(' '.join(text))
        current = []

for n in sorted(in_code | set(table) | in_text | set(in_page)):
    where = [w for w, s in (('the code', in_code), ('the README', set(table) | in_text), ('orvane.1', in_page)) if n in s]
    if len(where) < 3:
        problems.append(f'{n}: only in {" and ".join(where)}')
for n in sorted(set(in_page)):
    if in_page[n] is None:
        problems.append(f'{n}: orvane.1 gives no "Default:"')
for n in sorted(set(table) & set(in_page)):
    if in_page[n] is not None and in_page[n] != table[n]:
        problems.append(f'{n}: default "{in_page[n]}" in orvane.1, "{table[n]}" in the README')
for p in problems:
    print(f'FAIL (settings): {p}')
sys.exit(1 if problems else 0)
EOF
  ;;

options)
  # A help line that lists an option starts with it: "-o, --output OUT", "--from WHEN",
  # "--mean, --max". Each must be in the page as the help writes it ("-x, --long" a pair);
  # each option a tag of the page names must be one the help lists (or --help, --version,
  # -h, which every tool takes).
  for tool in filterrec filtersim lsserial; do
    "$build/$tool" --help >"$work/help.txt" || fail "$tool --help: status $?"
    if [ "$tool" = filterrec ]; then
      subs=$(sed -n 's/^  filterrec \([a-z][a-z]*\) .*/\1/p' "$work/help.txt" | sort -u)
      [ -n "$subs" ] || fail "filterrec --help lists no subcommand"
      for sub in $subs; do
        "$build/filterrec" "$sub" --help >>"$work/help.txt" || fail "filterrec $sub --help: status $?"
      done
    fi
    groff -man -Tascii -P-cbou -rLL=250n -rHY=0 "$man_dir/$tool.1" >"$work/page.txt" 2>/dev/null ||
      fail "groff $tool.1: status $?"
    python3 - "$tool" "$work/help.txt" "$work/page.txt" "$man_dir/$tool.1" <<'EOF' || exit 1
import re, sys
tool, help_text, page_text, page_src = sys.argv[1], *(open(p).read() for p in sys.argv[2:])
page_flat = ' '.join(page_text.split())
problems = []
listed = []
for line in help_text.splitlines():
    if not re.match(r'\s+-', line):
        continue
    opts = []
    for token in line.split():
        m = re.fullmatch(r'(--?[A-Za-z][A-Za-z-]*)(\[?=[A-Za-z]+\]?)?,?', token)
        if not m:
            break
        opts.append(m.group(1))
    if not opts:
        continue
    listed += opts
    if len(opts) == 2 and not opts[0].startswith('--') and opts[1].startswith('--'):
        wants = [f'{opts[0]}, {opts[1]}']
    else:
        wants = opts
    for want in wants:
        if not re.search(r'(?<![\w-])' + re.escape(want) + r'(?![\w-])', page_flat):
            problems.append(f'{tool}.1 lacks {want}, which {tool} --help lists')
if not listed:
    problems.append(f'{tool} --help lists no option')
if not re.search(r'(?<![\w-])--version(?![\w-])', page_flat):
    problems.append(f'{tool}.1 lacks --version')
known = set(re.findall(r'(?<![\w-])--?[A-Za-z][A-Za-z-]*', help_text)) | {'-h', '--help', '--version'}
src = page_src.splitlines()
for i, line in enumerate(src[:-1]):
    if line != '.TP':
        continue
    tag = re.sub(r'\\f(\[[^]]*\]|\(..|.)', '', src[i + 1]).replace('\\-', '-')
    for opt in re.findall(r'(?<![\w-])--?[A-Za-z][A-Za-z-]*', tag):
        if opt not in known:
            problems.append(f'{tool}.1 has {opt}, which {tool} --help does not name')
for p in problems:
    print(f'FAIL (options): {p}')
sys.exit(1 if problems else 0)
EOF
  done
  ;;

*)
  fail "no such case"
  ;;
esac
echo "man.$case_name: ok"
