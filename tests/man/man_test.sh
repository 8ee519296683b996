#!/bin/sh
# The manual pages render with man -l without a single warning, and say what
# the programs and headers offer: every option of "zeqiconv --help" and
# "zeqtab --help" is in the command's page, every function of the public
# headers in zeqiconv(3).
#   man_test.sh SOURCE_DIR ZEQICONV ZEQTAB
set -eu
src=$1
zeqiconv=$2
zeqtab=$3
work=$(mktemp -d "${TMPDIR:-/tmp}/zeq-man-XXXXXX")
trap 'rm -rf "$work"' EXIT
failed=0
fail() { echo "FAILED: $*"; failed=1; }

for page in "$src"/docs/man/*.[0-9]; do
  name=$(basename "$page")
  LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -l "$page" > "$work/$name.txt" 2> "$work/$name.err" ||
    fail "$name: man -l exited with $?"
  if [ -s "$work/$name.err" ]; then
    fail "$name: warnings:"
    cat "$work/$name.err"
  fi
  for section in NAME SYNOPSIS DESCRIPTION "SEE ALSO"; do
    grep -q "^$section\$" "$work/$name.txt" || fail "$name: no $section section"
  done
  echo "ok $name renders"
done

# The page's text as typed: minus signs and font changes plain.
plain() { sed -e 's/\\-/-/g' -e 's/\\f[BIRP]//g' -e 's/\\(aq/'"'"'/g' "$1"; }

# Options listed by --help: long ones anywhere, short ones at a line's start.
options() {
  "$1" --help | grep -oE -- '--[a-z][a-z-]*' | sort -u
  "$1" --help | grep -oE -- '^ +-[a-z]' | tr -d ' ' | sort -u
}
check_options() {
  page=$1
  program=$2
  plain "$src/docs/man/$page" > "$work/$page.plain"
  for opt in $(options "$program"); do
    grep -qe "$opt" "$work/$page.plain" || fail "$page lacks $opt, which $(basename "$program") --help names"
  done
  echo "ok $page names the options of --help"
}
check_options zeqiconv.1 "$zeqiconv"
check_options zeqtab.1 "$zeqtab"
for command in build dump check; do
  grep -q "^\.B $command\$" "$src/docs/man/zeqtab.1" || fail "zeqtab.1 does not describe $command"
done

plain "$src/docs/man/zeqiconv.3" > "$work/zeqiconv.3.plain"
for fn in $(cat "$src"/include/*.h | grep -oE '\b(QorICONV|zeq)_[A-Za-z_]+\(' | tr -d '(' | sort -u); do
  grep -q "$fn" "$work/zeqiconv.3.plain" || fail "zeqiconv.3 lacks $fn"
done
echo "ok zeqiconv.3 names every function of the headers"
# Its NAME line names every exported function, which the installation gives
# a page of its own (a link to zeqiconv.3), so that "man zeq_open" finds it.
sed -n '/^\.SH NAME$/,/^\.SH/p' "$src/docs/man/zeqiconv.3" | plain /dev/stdin > "$work/name.plain"
for fn in $(sed -n 's/^[ \t][ \t]*\([A-Za-z_][A-Za-z_]*\)[ \t]*$/\1/p' "$src/platform/zeqiconv.def"); do
  grep -qE "(^|[ ,])$fn(,| |\$)" "$work/name.plain" || fail "zeqiconv.3's NAME lacks $fn"
done
echo "ok zeqiconv.3's NAME names every exported function"
exit $failed
