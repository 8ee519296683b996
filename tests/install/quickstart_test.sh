#!/bin/sh
# The README's quick start, run as written right after tools/demo.sh: from a
# directory laid out like the source tree (its "build" is this build), with
# no environment of the library's. Converting a file (against glibc's iconv),
# the C host (built with "cc" as written; the test's flags added).
#   quickstart_test.sh SOURCE_DIR BUILD_DIR C_COMPILER "EXTRA C FLAGS"
set -eu
src=$1
build=$2
cc=$3
flags=${4:-}
work=$(mktemp -d "${TMPDIR:-/tmp}/zeq-quickstart-XXXXXX")
trap 'rm -rf "$work"' EXIT
unset LOCPATH ZEQICONV_PATH ZEQICONV_LIBRARY ZEQICONV_NO_INSTALLED_TABLES
readme=$src/README.md
block() {  # the code block after the marker "<!-- $1 -->" of README.md
  awk -v m="<!-- $1 -->" '$0 == m {f=1; next} f && !p && /^```/ {p=1; next} p && /^```$/ {exit} p' "$readme"
}
ln -s "$build" "$work/build"
ln -s "$src/include" "$work/include"
cp -r "$src/samples" "$work/samples"
mkdir "$work/bin"
printf '#!/bin/sh\nexec %s %s "$@"\n' "$cc" "$flags" > "$work/bin/cc"
chmod +x "$work/bin/cc"
for m in "quick start: convert" "quick start: host" "quick start: host build"; do
  [ -n "$(block "$m")" ] || { echo "FAILED: README.md has no block after <!-- $m -->"; exit 1; }
done

block "quick start: convert" > "$work/convert.sh"
got=$(cd "$work" && sh -e convert.sh)
want=$(iconv -f CP850 -t UTF-8 "$src/samples/sample-850.txt")
[ "$got" = "$want" ] || { echo "FAILED: the quick start's conversion printed '$got'"; exit 1; }
echo "ok quick start: convert a file"

block "quick start: host" > "$work/hello.c"
block "quick start: host build" > "$work/host.sh"
got=$(cd "$work" && PATH="$work/bin:$PATH" sh -e host.sh)
want=$(printf '0e 45 62 45 66 0f 40 c1 \n\346\227\245\346\234\254 A')
[ "$got" = "$want" ] || { echo "FAILED: the quick start's C host printed '$got'"; exit 1; }
echo "ok quick start: C host"
