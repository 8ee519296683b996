#!/usr/bin/python3
"""One large fixed-record file converted by zeqiconv.dask.convert_records on
a local cluster of 1 worker and of N workers (4 by default), against the
command's own conversion of the same file: times, the speed-up, and whether
the outputs are byte-identical.

    PYTHONPATH=build/python /usr/bin/python3 bench/python_dask.py \\
        [--size-gib 2] [--workers 4] [--record-length 80] [--dir /tmp] [--command build/bin/zeqiconv]

The file (IBM-037 records of Latin text) is written once into --dir and
removed at the end; the runs alternate (1 worker, N workers, twice), best
of each is shown. Beside them, what the machine gives N processes just
then: busy loops, and copies of 64 MiB (a partition's work is mostly
passes over memory: reading, line feeds, conversion, writing).
"""
import argparse
import filecmp
import os
import subprocess
import sys
import tempfile
import time

import zeqiconv  # noqa: F401
import zeqiconv.dask as zd


def make_file(path, size, length):
    texts = [("%08d Grüße aus z/OS [ABC] {xyz} Müller & Søn" % i).ljust(length)[:length]
             for i in range(4096)]
    block = b"".join(t.encode("ibm-037") for t in texts)
    with open(path, "wb") as f:
        written = 0
        while written + len(block) <= size:
            f.write(block)
            written += len(block)
        rest = (size - written) // length * length
        f.write(block[:rest])


def run(source, target, workers, length):
    from dask.distributed import Client, LocalCluster
    with LocalCluster(n_workers=workers, threads_per_worker=1, processes=True,
                      dashboard_address=None) as cluster, Client(cluster) as client:
        client.run(lambda: __import__("zeqiconv.dask"))  # imported before the clock starts
        t0 = time.perf_counter()
        summary = zd.convert_records(source, target, "ibm-037", "utf-8", length, client=client)
        return time.perf_counter() - t0, summary


def calibrate(workers):
    """How much faster N processes run N independent busy loops than one
    does them all: what the machine gives to N workers just now."""
    import multiprocessing
    tasks = [3_000_000] * (2 * workers)
    t0 = time.perf_counter()
    for n in tasks:
        _spin(n)
    one = time.perf_counter() - t0
    with multiprocessing.get_context("spawn").Pool(workers) as pool:
        pool.map(_spin, [1000] * workers)
        t0 = time.perf_counter()
        pool.map(_spin, tasks)
        many = time.perf_counter() - t0
    return one / many


def _spin(n):
    x = 0
    for i in range(n):
        x += i
    return x


def calibrate_memory(workers):
    """The same for copies of 64 MiB (what a partition's read, line feeds,
    conversion and write mostly are): what N processes get from the
    machine's memory just now against one."""
    import multiprocessing
    tasks = [8] * (2 * workers)
    t0 = time.perf_counter()
    for n in tasks:
        _copy(n)
    one = time.perf_counter() - t0
    with multiprocessing.get_context("spawn").Pool(workers) as pool:
        pool.map(_copy, [1] * workers)
        t0 = time.perf_counter()
        pool.map(_copy, tasks)
        many = time.perf_counter() - t0
    return one / many


def _copy(n):
    block = bytearray(64 << 20)
    for _ in range(n):
        block = bytearray(block)  # a fresh 64 MiB each time, as a partition's buffers are
    return len(block)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--size-gib", type=float, default=2.0)
    parser.add_argument("--workers", type=int, default=4)
    parser.add_argument("--record-length", type=int, default=80)
    parser.add_argument("--dir", default=tempfile.gettempdir())
    parser.add_argument("--command", default=os.path.join("build", "bin", "zeqiconv"))
    args = parser.parse_args()
    length = args.record_length
    with tempfile.TemporaryDirectory(dir=args.dir) as d:
        source = os.path.join(d, "records.dat")
        make_file(source, int(args.size_gib * (1 << 30)), length)
        size = os.path.getsize(source)
        t0 = time.perf_counter()
        with open(os.path.join(d, "command.txt"), "wb") as out:
            subprocess.run([args.command, f"--record-length={length}", "-f", "IBM-037", "-t",
                            "UTF-8", source], stdout=out, check=True)
        command = time.perf_counter() - t0
        times = {1: [], args.workers: []}
        for _ in range(2):
            for workers in (1, args.workers):
                target = os.path.join(d, f"dask-{workers}.txt")
                elapsed, summary = run(source, target, workers, length)
                times[workers].append(elapsed)
                same = filecmp.cmp(target, os.path.join(d, "command.txt"), shallow=False)
                print(f"{workers} worker(s): {elapsed:.2f} s, {summary.partitions} partitions, "
                      f"{summary.records} records, identical to the command: {same}", flush=True)
                os.remove(target)
                if not same:
                    sys.exit(1)
        one, many = min(times[1]), min(times[args.workers])
        machine = calibrate(args.workers)
        memory = calibrate_memory(args.workers)
        print(f"\n{size / 2**30:.2f} GiB of {length}-byte records, IBM-037 to UTF-8: the command "
              f"{command:.2f} s; 1 worker {one:.2f} s; {args.workers} workers {many:.2f} s: "
              f"{one / many:.2f}x (the machine gave {args.workers} processes of busy loops "
              f"{machine:.2f}x, and of 64 MiB copies {memory:.2f}x, in the same run)")


if __name__ == "__main__":
    main()
