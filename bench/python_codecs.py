#!/usr/bin/python3
"""The Python codecs of zeqiconv beside Python's own codecs for the same
code pages, in one run: per-call time of ~100-byte texts, throughput at
64 KiB and 64 MiB, Japanese text through ibm-930 against cp932 on the same
characters, and the peak memory of a 64 MiB conversion (each in a fresh
process). Prints a table of ratios (ours against Python's: speed-ups, and
memory as a share).

    PYTHONPATH=build/python /usr/bin/python3 bench/python_codecs.py [--quick]

Times are the best of several runs; the pairs run alternately so that a
machine busy with other work slows both alike.
"""
import argparse
import codecs
import json
import os
import subprocess
import sys
import time
import timeit

import zeqiconv  # noqa: F401

LATIN = "Hello, World! Grüße aus z/OS 0123456789 [ABC] {xyz} "
JAPANESE = "日本語のテキスト ABC カナ 漢字\n"
PROSE = "東京都千代田区丸の内一丁目九番一号　山田太郎様　電話０３１２３４５６７８\n"


def sized(unit, size, code):
    """`unit` repeated to about `size` bytes of `code`."""
    n = max(1, size // len(unit.encode(code)))
    return unit * n


def best(fn, runs):
    times = []
    for _ in range(runs):
        t0 = time.perf_counter()
        fn()
        times.append(time.perf_counter() - t0)
    return min(times)


def per_call(name, text, data, number):
    decode = min(timeit.repeat(lambda: data.decode(name), number=number, repeat=7)) / number
    encode = min(timeit.repeat(lambda: text.encode(name), number=number, repeat=7)) / number
    return decode, encode


def alternate(ours, theirs, text_of, runs):
    """Best decode and encode times of both codecs on the same characters,
    run alternately."""
    text = text_of
    data = {n: text.encode(n) for n in (ours, theirs)}
    got = {n: [float("inf"), float("inf")] for n in (ours, theirs)}
    for _ in range(runs):
        for n in (theirs, ours):
            got[n][0] = min(got[n][0], best(lambda: data[n].decode(n), 1))
            got[n][1] = min(got[n][1], best(lambda: text.encode(n), 1))
    return got[ours], got[theirs], {n: len(d) for n, d in data.items()}


def memory_child(name, direction, size):
    """In a fresh process: the growth of the peak resident size over a
    conversion of `size` bytes (the input already made)."""
    text = sized(LATIN, size, "cp037")
    data = text.encode("cp037")
    with open("/proc/self/clear_refs", "w") as f:
        f.write("5")  # resets the peak (VmHWM) to the current size
    base = rss("VmRSS")
    result = data.decode(name) if direction == "decode" else text.encode(name)
    peak = rss("VmHWM")
    del result
    return peak - base


def rss(field):
    with open("/proc/self/status") as f:
        for line in f:
            if line.startswith(field + ":"):
                return int(line.split()[1]) * 1024
    raise RuntimeError(field)


def memory(name, direction, size):
    out = subprocess.run([sys.executable, __file__, "--memory-child", name, direction,
                          str(size)], capture_output=True, text=True, check=True)
    return int(out.stdout)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--quick", action="store_true", help="fewer runs")
    parser.add_argument("--memory-child", nargs=3, help=argparse.SUPPRESS)
    parser.add_argument("--json", help="also write the figures there")
    args = parser.parse_args()
    if args.memory_child:
        name, direction, size = args.memory_child
        print(memory_child(name, direction, int(size)))
        return
    runs = 3 if args.quick else 7
    rows = []  # (workload, goal, figure, met)
    figures = {}

    # ~100 bytes a call.
    text = sized(LATIN, 100, "cp037")[:100]
    data = text.encode("cp037")
    calls = {}
    for _ in range(2):
        for n in ("cp037", "ibm-037"):
            d, e = per_call(n, text, data, 100000 if not args.quick else 20000)
            old = calls.get(n, (float("inf"), float("inf")))
            calls[n] = (min(old[0], d), min(old[1], e))
    for i, what in enumerate(("decode", "encode")):
        ratio = calls["ibm-037"][i] / calls["cp037"][i]
        figures[f"100B {what}"] = (calls["ibm-037"][i] * 1e9, calls["cp037"][i] * 1e9)
        rows.append((f"~100-byte {what}, ibm-037", "<= 1.5x cp037's time",
                     f"{calls['ibm-037'][i] * 1e9:.0f} ns vs {calls['cp037'][i] * 1e9:.0f} ns: "
                     f"{ratio:.2f}x", ratio <= 1.5))

    # 64 KiB and 64 MiB of Latin text.
    for size, label in ((64 << 10, "64 KiB"), (64 << 20, "64 MiB")):
        reps = runs if size > 1 << 20 else runs * 20
        (od, oe), (td, te), sizes = alternate("ibm-037", "cp037", sized(LATIN, size, "cp037"),
                                              reps)
        mb = sizes["cp037"] / 1e6
        for what, ours, theirs, goal in (("decode", od, td, 2.0), ("encode", oe, te, 1.5)):
            ratio = theirs / ours
            figures[f"{label} {what}"] = (mb / ours, mb / theirs)
            rows.append((f"{label} {what}, ibm-037", f">= {goal}x cp037",
                         f"{mb / ours:.0f} vs {mb / theirs:.0f} MB/s: {ratio:.2f}x",
                         ratio >= goal))

    # 64 MiB of Japanese text, the same characters through both.
    for unit, label in ((JAPANESE, "short runs"), (PROSE, "long runs")):
        (od, oe), (td, te), sizes = alternate("ibm-930", "cp932",
                                              sized(unit, 64 << 20, "ibm-930"), max(3, runs // 2))
        for what, ours, theirs, goal in (("decode", od, td, 5.0), ("encode", oe, te, 3.0)):
            ratio = theirs / ours
            figures[f"930 {label} {what}"] = (sizes["ibm-930"] / ours / 1e6,
                                              sizes["cp932"] / theirs / 1e6)
            rows.append((f"64 MiB Japanese ({label}) {what}, ibm-930 vs cp932", f">= {goal:.0f}x",
                         f"{ours * 1e3:.0f} vs {theirs * 1e3:.0f} ms: {ratio:.2f}x",
                         ratio >= goal))

    # Peak memory of 64 MiB.
    for what in ("decode", "encode"):
        ours = min(memory("ibm-037", what, 64 << 20) for _ in range(2))
        theirs = min(memory("cp037", what, 64 << 20) for _ in range(2))
        ratio = ours / theirs
        figures[f"memory {what}"] = (ours, theirs)
        rows.append((f"peak memory, 64 MiB {what}, ibm-037", "<= 1.2x cp037",
                     f"+{ours / 2**20:.0f} vs +{theirs / 2**20:.0f} MiB: {ratio:.2f}x",
                     ratio <= 1.2))

    print("| workload | goal | this run | met |")
    print("|---|---|---|---|")
    for workload, goal, figure, met in rows:
        print(f"| {workload} | {goal} | {figure} | {'yes' if met else 'no'} |")
    if args.json:
        with open(args.json, "w") as f:
            json.dump(figures, f, indent=1)

    # The incremental decoder's cost per call, for the record.
    data = sized(JAPANESE, 1 << 20, "ibm-930").encode("ibm-930")
    for piece in (64, 4096):
        decoder = codecs.getincrementaldecoder("ibm-930")()
        t0 = time.perf_counter()
        for i in range(0, len(data), piece):
            decoder.decode(data[i:i + piece])
        elapsed = time.perf_counter() - t0
        calls = (len(data) + piece - 1) // piece
        print(f"\nibm-930 incremental, {piece}-byte pieces: {len(data) / elapsed / 1e6:.0f} MB/s, "
              f"{elapsed / calls * 1e6:.2f} us per call", end="")
    print()



if __name__ == "__main__":
    main()
