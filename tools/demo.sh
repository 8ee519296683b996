#!/bin/sh
# A first look at zeqiconv: installs what the build needs, builds what the
# README's quick start uses (the library, the command, the Python package and
# the bundled tables), and converts a small IBM-850 text to EBCDIC 37 and
# back, showing the bytes of each in hex and checking that the round trip
# gives the input back. Safe to run again. ZEQ_BUILD_DIR names the build
# directory (default: build).
set -e
cd "$(dirname "$0")/.."
ZEQ_WINDOWS=0 tools/install-deps.sh
build=${ZEQ_BUILD_DIR:-build}
jobs=$(nproc 2>/dev/null || echo 2)

echo "== building the library, zeqiconv, the Python package and the bundled tables in $build/"
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo > /dev/null
# zeq_python carries the extension module when the Python headers are there.
cmake --build "$build" -j "$jobs" --target zeqiconv zeqiconv_cmd zeq_python zeq_tables \
  > "$build/demo-build.log" 2>&1 || { cat "$build/demo-build.log"; exit 1; }

zeqiconv=$build/bin/zeqiconv
sample=samples/sample-850.txt
work=$(mktemp -d "${TMPDIR:-/tmp}/zeq-demo-XXXXXX")
trap 'rm -rf "$work"' EXIT

echo
echo "== $sample, an IBM-850 text of $(wc -c < "$sample") bytes:"
python3 -c 'import sys; sys.stdout.write(open(sys.argv[1], "rb").read().decode("cp850"))' "$sample"
od -An -tx1 "$sample"

echo
echo "== $zeqiconv -f 850 -t 37 $sample"
"$zeqiconv" -f 850 -t 37 -o "$work/sample.037" "$sample"
od -An -tx1 "$work/sample.037"

echo
echo "== $zeqiconv -f 37 -t 850, back again"
"$zeqiconv" -f 37 -t 850 -o "$work/back.850" "$work/sample.037"
od -An -tx1 "$work/back.850"
if cmp -s "$sample" "$work/back.850"; then
  echo "round trip ok: the text came back byte for byte"
else
  echo "round trip FAILED"
  exit 1
fi
