#!/bin/sh
# Runs zeq_bench with five repetitions per benchmark and prints the table of
# medians and ratios at the end. Usage:
#   bench/run.sh [BUILD_DIR] [zeq_bench options...]
# BUILD_DIR defaults to build-g (configure it with -DCMAKE_BUILD_TYPE=Release).
# The full output is also kept in BUILD_DIR/bench/results.txt, the raw figures
# in BUILD_DIR/bench/results.json. ZEQ_BENCH_CPU=N pins the run to CPU N.
set -e
cd "$(dirname "$0")/.."
build=${1:-build-g}
[ $# -gt 0 ] && shift
bin="$build/bench/zeq_bench"
if [ ! -x "$bin" ]; then
  echo "run.sh: $bin not found; build first:" >&2
  echo "  cmake -S . -B $build -DCMAKE_BUILD_TYPE=Release && cmake --build $build -j" >&2
  exit 1
fi
pin=
if [ -n "$ZEQ_BENCH_CPU" ] && command -v taskset >/dev/null 2>&1; then pin="taskset -c $ZEQ_BENCH_CPU"; fi
$pin "$bin" --benchmark_repetitions=5 --benchmark_min_time=0.2 \
  --benchmark_out="$build/bench/results.json" --benchmark_out_format=json \
  "$@" 2>&1 | tee "$build/bench/results.txt"
