#!/bin/sh
# Installs the build into a temporary prefix, builds the host program against
# it through pkg-config and through find_package, runs both, and runs the
# installed programs, which find the installed tables beside themselves.
#   install_test.sh BUILD_DIR CMAKE C_COMPILER "EXTRA C FLAGS"
set -eu
build=$1
cmake=$2
cc=$3
flags=${4:-}
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d "${TMPDIR:-/tmp}/zeq-install-XXXXXX")
trap 'rm -rf "$work"' EXIT
prefix=$work/prefix
unset LOCPATH

"$cmake" --install "$build" --prefix "$prefix" > "$work/install.log"
for f in include/zeqiconv.h include/zeqiconv_stream.h bin/zeqiconv bin/zeqtab \
         share/man/man1/zeqiconv.1 share/man/man1/zeqtab.1 share/man/man3/zeqiconv.3 \
         share/zeqiconv/uconvTab/IBM-037 share/zeqiconv/uconvTab/IBM-930 \
         share/zeqiconv/uconvTab/ucstbl.lst; do
  [ -e "$prefix/$f" ] || { echo "FAILED: $f not installed"; exit 1; }
done
pc=$(find "$prefix" -name zeqiconv.pc)
config=$(find "$prefix" -name zeqiconvConfig.cmake)
[ -n "$pc" ] && [ -n "$config" ] || { echo "FAILED: no pkg-config file or package"; exit 1; }
echo "installed: ${pc#$prefix/} ${config#$prefix/}"
LC_ALL=C.UTF-8 man -l "$prefix/share/man/man1/zeqiconv.1" | grep -q "^NAME$" ||
  { echo "FAILED: the installed zeqiconv(1) does not render"; exit 1; }
# A page for every exported function: man finds it by the function's name.
for fn in $(sed -n 's/^[ \t][ \t]*\([A-Za-z_][A-Za-z_]*\)[ \t]*$/\1/p' "$here/../../platform/zeqiconv.def") \
          zeqiconv_stream; do
  LC_ALL=C.UTF-8 MANWIDTH=80 man -M "$prefix/share/man" 3 "$fn" 2> /dev/null |
    grep -q "QorICONV_Init" || { echo "FAILED: man $fn finds no page"; exit 1; }
done
echo "ok man QorICONV_Init, man zeq_open and every exported function find zeqiconv(3)"

# pkg-config
export PKG_CONFIG_PATH="$(dirname "$pc")"
libdir=$(pkg-config --variable=libdir zeqiconv)
# shellcheck disable=SC2046,SC2086
"$cc" $flags $(pkg-config --cflags zeqiconv) "$here/host.c" -o "$work/host_pc" \
  $(pkg-config --libs zeqiconv) -Wl,-rpath,"$libdir"
"$work/host_pc" "$(pkg-config --variable=datadir zeqiconv)"

# A host that names no data directory, run with no environment at all: the
# library finds the tables installed with it, in the prefix as installed and
# after the prefix has moved elsewhere.
libdir_rel=${libdir#$prefix/}
# shellcheck disable=SC2046,SC2086
"$cc" $flags -Wall -Wextra -Werror $(pkg-config --cflags zeqiconv) "$here/installed_host.c" \
  -o "$prefix/bin/installed_host" $(pkg-config --libs zeqiconv) \
  -Wl,-rpath,"\$ORIGIN/../$libdir_rel"
(cd / && env -i "$prefix/bin/installed_host") ||
  { echo "FAILED: the installed host without environment"; exit 1; }
mv "$prefix" "$work/moved"
(cd / && env -i "$work/moved/bin/installed_host") ||
  { echo "FAILED: the installed host after the prefix moved"; exit 1; }
mv "$work/moved" "$prefix"
rm "$prefix/bin/installed_host"
echo "ok installed host without environment, 1208 <-> 939"

# The host example of the README, built as written against the installation.
src=$(dirname "$here")/../README.md
awk '/^<!-- host example -->$/ {f=1; next} f && /^```c$/ {p=1; next} p && /^```$/ {exit} p' "$src" > "$work/readme_host.c"
[ -s "$work/readme_host.c" ] || { echo "FAILED: no host example in README.md"; exit 1; }
# shellcheck disable=SC2046,SC2086
"$cc" $flags $(pkg-config --cflags zeqiconv) "$work/readme_host.c" -o "$work/readme_host" \
  $(pkg-config --libs zeqiconv) -Wl,-rpath,"$libdir"
got=$("$work/readme_host" "$(pkg-config --variable=datadir zeqiconv)")
[ "$got" = "C8 85 93 93 96 " ] || { echo "FAILED: README host example printed '$got'"; exit 1; }
echo "ok README host example"

# The streaming example of the README: a file in pieces (4096 bytes each) and
# the byte offset of an error beyond the first piece.
awk '/^<!-- stream example -->$/ {f=1; next} f && /^```c$/ {p=1; next} p && /^```$/ {exit} p' "$src" > "$work/stream_host.c"
[ -s "$work/stream_host.c" ] || { echo "FAILED: no streaming example in README.md"; exit 1; }
# shellcheck disable=SC2046,SC2086
"$cc" $flags -Wall -Wextra -Werror $(pkg-config --cflags zeqiconv) "$work/stream_host.c" \
  -o "$work/stream_host" $(pkg-config --libs zeqiconv) -Wl,-rpath,"$libdir"
data=$(pkg-config --variable=datadir zeqiconv)
i=0; : > "$work/hello.850"
while [ $i -lt 2000 ]; do printf 'Hello' >> "$work/hello.850"; i=$((i + 1)); done
"$work/stream_host" 850 37 "$work/hello.850" "$data" > "$work/hello.037" ||
  { echo "FAILED: README streaming example could not convert"; exit 1; }
got=$(od -An -v -tx1 "$work/hello.037" | tr -s ' \n' '\n' | grep . | sort | uniq -c | tr -s ' \n' ' ')
[ "$got" = " 2000 85 4000 93 2000 96 2000 c8 " ] ||
  { echo "FAILED: README streaming example wrote '$got'"; exit 1; }
# UCS-2: 5000 letters, then a character IBM-037 lacks at byte 10000.
i=0; : > "$work/text.ucs2"
while [ $i -lt 1000 ]; do printf 'A\000B\000C\000D\000E\000' >> "$work/text.ucs2"; i=$((i + 1)); done
printf '\102\060F\000' >> "$work/text.ucs2"
if "$work/stream_host" UCS-2 IBM-037 "$work/text.ucs2" "$data" > "$work/text.037" 2> "$work/err"; then
  echo "FAILED: README streaming example converted an unmappable character"; exit 1
fi
[ "$(cat "$work/err")" = "byte offset 10000: character cannot be converted to IBM-037 (U+3042)" ] ||
  { echo "FAILED: README streaming example said '$(cat "$work/err")'"; exit 1; }
[ "$(wc -c < "$work/text.037")" -eq 5000 ] || { echo "FAILED: README streaming example output"; exit 1; }
# Without its data directory argument: the tables installed with the library.
printf '\346\227\245\346\234\254 A' > "$work/nihon.utf8"
got=$(env -u ZEQICONV_PATH "$work/stream_host" UTF-8 IBM-939 "$work/nihon.utf8" | od -An -tx1 | tr -s ' \n' ' ')
[ "$got" = " 0e 45 62 45 66 0f 40 c1 " ] ||
  { echo "FAILED: README streaming example without data gave '$got'"; exit 1; }
echo "ok README streaming example"

# The README's examples of building against an installation, run as written
# in a directory of their own: "build" names this build, "cc" and CMake add
# the test's flags, PREFIX is a second prefix.
readme=$work/readme
mkdir -p "$readme/bin"
ln -s "$build" "$readme/build"
cp "$work/readme_host.c" "$readme/host.c"
printf '#!/bin/sh\nexec %s %s "$@"\n' "$cc" "$flags" > "$readme/bin/cc"
chmod +x "$readme/bin/cc"
ln -s "$cmake" "$readme/bin/cmake"
block() {  # the code block after the marker "<!-- $1 -->" of README.md
  awk -v m="<!-- $1 -->" '$0 == m {f=1; next} f && !p && /^```/ {p=1; next} p && /^```$/ {exit} p' "$src"
}
block "pkg-config example" > "$readme/pc.sh"
block "find_package example" > "$readme/CMakeLists.txt"
block "find_package build" > "$readme/cmake.sh"
for f in pc.sh CMakeLists.txt cmake.sh; do
  [ -s "$readme/$f" ] || { echo "FAILED: README.md has no example for $f"; exit 1; }
done
got=$(cd "$readme" && PATH="$readme/bin:$PATH" PREFIX="$readme/prefix" sh -e pc.sh | tail -n 1)
[ "$got" = "C8 85 93 93 96 " ] || { echo "FAILED: README pkg-config example printed '$got'"; exit 1; }
echo "ok README pkg-config example"
got=$(cd "$readme" && PATH="$readme/bin:$PATH" PREFIX="$readme/prefix" CC=cc CFLAGS="$flags" \
      LDFLAGS="$flags" sh -e cmake.sh | tail -n 1)
[ "$got" = "C8 85 93 93 96 " ] || { echo "FAILED: README find_package example printed '$got'"; exit 1; }
echo "ok README find_package example"

# find_package
"$cmake" -S "$here/consumer" -B "$work/consumer" -DCMAKE_PREFIX_PATH="$prefix" \
  -DCMAKE_C_COMPILER="$cc" -DCMAKE_C_FLAGS="$flags" -DCMAKE_EXE_LINKER_FLAGS="$flags" \
  > "$work/consumer.log"
"$cmake" --build "$work/consumer" > "$work/consumer-build.log"
"$work/consumer/zeq_consumer"

# The installed programs, run from elsewhere, with no data named.
cd "$work"
got=$(printf 'Hello' | "$prefix/bin/zeqiconv" -f 850 -t 37 | od -An -tx1 | tr -s ' \n' ' ')
[ "$got" = " c8 85 93 93 96 " ] || { echo "FAILED: installed zeqiconv gave '$got'"; exit 1; }
echo "ok installed zeqiconv 850 to 37"
printf '\345\145\054\147' | "$prefix/bin/zeqiconv" -f 1200 -t 930 -o nihon.930
got=$(od -An -tx1 nihon.930 | tr -s ' \n' ' ')
[ "$got" = " 0e 45 62 45 66 0f " ] || { echo "FAILED: installed zeqiconv gave '$got'"; exit 1; }
echo "ok installed zeqiconv 1200 to 930"
"$prefix/bin/zeqtab" check "$prefix/share/zeqiconv/uconvTab/IBM-930"

# The Python package, installed with the library, finds the installed library
# and tables by itself (not in a sanitizer build: its library needs its
# runtime loaded first).
if [ -z "$flags" ] && [ -x /usr/bin/python3 ]; then
  init=$(find "$prefix" -path '*/zeqiconv/__init__.py')
  [ -n "$init" ] || { echo "FAILED: the Python package is not installed"; exit 1; }
  echo "installed: ${init#$prefix/}"
  got=$(env -u LOCPATH -u ZEQICONV_LIBRARY -u ZEQICONV_PATH PYTHONIOENCODING=utf-8 \
        PYTHONPATH="$(dirname "$(dirname "$init")")" /usr/bin/python3 -c '
import sys, zeqiconv
print(b"\x0e\x45\x62\x45\x66\x0f".decode("ibm930"),
      zeqiconv.library_path.startswith(sys.argv[1] + "/"),
      zeqiconv.data_dirs == [sys.argv[1] + "/share/zeqiconv"])' "$prefix")
  [ "$got" = "日本 True True" ] || { echo "FAILED: the installed Python package gave '$got'"; exit 1; }
  echo "ok installed Python package"
fi
echo "all ok"
