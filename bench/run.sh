#!/bin/sh
# Runs zeq_bench at each input size (80 B, 4 KiB, 64 KiB, 4 MiB) and at each
# kernel level this processor has (ZEQ_ISA=avx512, avx2, sse2, scalar), the
# peers (ICU, glibc, the limit loops, memcpy) once per size beside the
# highest level, and prints the tables of bench/README.md from the medians.
# Usage:
#   bench/run.sh [BUILD_DIR] [zeq_bench options...]
# BUILD_DIR defaults to build-g (configure it with -DCMAKE_BUILD_TYPE=Release).
# The outputs are kept in BUILD_DIR/bench/run/ (one JSON file per size and
# level, results.txt the console output, tables.md the tables).
# ZEQ_BENCH_CPU=N pins the runs to CPU N; ZEQ_BENCH_REPS (default 3) and
# ZEQ_BENCH_MIN_TIME (default 0.1) set the repetitions and time per figure;
# ZEQ_BENCH_SIZES and ZEQ_BENCH_LEVELS narrow the matrix.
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
reps=${ZEQ_BENCH_REPS:-3}
min_time=${ZEQ_BENCH_MIN_TIME:-0.1}
sizes=${ZEQ_BENCH_SIZES:-"80 4096 65536 4194304"}

# The levels the processor runs, highest first (the library makes the same
# choice from cpuid; this reads the kernel's view of the same flags).
flags=$(grep -m1 '^flags' /proc/cpuinfo 2>/dev/null || true)
has() { case " $flags " in *" $1 "*) return 0;; esac; return 1; }
levels=
if has avx512f && has avx512bw && has avx512vbmi && has avx512_vbmi2; then levels="$levels avx512"; fi
if has avx2; then levels="$levels avx2"; fi
if has sse2; then levels="$levels sse2"; fi
levels="$levels scalar"
[ -n "$ZEQ_BENCH_LEVELS" ] && levels=$ZEQ_BENCH_LEVELS
top=$(echo $levels | cut -d' ' -f1)

out="$build/bench/run"
rm -rf "$out"
mkdir -p "$out"
echo "levels run: $levels" | tee "$out/results.txt"
for size in $sizes; do
  for level in $levels; do
    extra="--zeq-only --no-init"
    [ "$level" = "$top" ] && extra=""
    [ "$level" = "$top" ] && [ "$size" != 4194304 ] && extra="--no-init"
    echo "== size $size, ZEQ_ISA=$level" | tee -a "$out/results.txt"
    ZEQ_ISA=$level $pin "$bin" --size="$size" $extra --benchmark_repetitions="$reps" \
      --benchmark_min_time="$min_time" --benchmark_report_aggregates_only=true \
      --benchmark_out="$out/size-$size-isa-$level.json" --benchmark_out_format=json \
      "$@" >>"$out/results.txt" 2>&1
  done
done
/usr/bin/python3 bench/report.py "$out" --levels "$levels" | tee "$out/tables.md"
