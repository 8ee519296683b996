#!/bin/sh
# Installs what building and testing zeqiconv needs on a Debian machine.
# Safe to run again: apt-get skips what is already there.
set -e
SUDO=
if [ "$(id -u)" != 0 ]; then SUDO=sudo; fi
need_windows=${ZEQ_WINDOWS:-1}
pkgs="build-essential cmake pkg-config python3 libgtest-dev libgmock-dev libbenchmark-dev libicu-dev icu-devtools zlib1g-dev locales zip clang lld llvm libclang-rt-14-dev python3-dev python3-venv python3-pip python3-pandas python3-dask python3-distributed libpython3.11-testsuite man-db groff-base"
missing=
for p in $pkgs; do
  dpkg -s "$p" >/dev/null 2>&1 || missing="$missing $p"
done
if [ "$need_windows" = 1 ]; then
  if ! dpkg --print-foreign-architectures | grep -qx i386; then
    $SUDO dpkg --add-architecture i386
    missing="$missing g++-mingw-w64-i686 g++-mingw-w64-x86-64 wine wine32:i386 wine64"
  else
    for p in g++-mingw-w64-i686 g++-mingw-w64-x86-64 wine wine32:i386 wine64; do
      dpkg -s "$p" >/dev/null 2>&1 || missing="$missing $p"
    done
  fi
fi
if [ -n "$missing" ]; then
  $SUDO apt-get update
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y --no-install-recommends $missing
fi
