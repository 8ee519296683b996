#!/usr/bin/python3
"""Tables for bench/README.md from the JSON files bench/run.sh leaves:
the goals with this run's ratios, then MiB/s per workload, size and level.

usage: report.py RUN_DIR --levels "avx512 avx2 sse2 scalar"
"""
import argparse
import json
import os

MIB = 1024.0 * 1024.0
SIZES = [80, 4096, 65536, 4194304]
SIZE_NAMES = {80: "80 B", 4096: "4 KiB", 65536: "64 KiB", 4194304: "4 MiB"}
WORKLOADS = [
    "IBM-037->UTF-16LE", "UTF-16LE->IBM-037", "IBM-850->IBM-037", "IBM-943->UTF-16LE",
    "UTF-16LE->IBM-943", "EUC-JP->UTF-16LE", "UTF-16LE->EUC-JP", "IBM-930->UTF-16LE",
    "UTF-16LE->IBM-930", "IBM-037->UTF-16LE/rec80", "UTF-16LE->IBM-037/rec80",
]
INITS = ["Init+Term IBM-037<->UCS-2", "Init+Term IBM-850->IBM-037", "Init+Term IBM-930<->UCS-2"]


def load(run_dir, size, level):
    path = os.path.join(run_dir, "size-%d-isa-%s.json" % (size, level))
    rates = {}
    if not os.path.exists(path):
        return rates
    with open(path) as f:
        data = json.load(f)
    for b in data.get("benchmarks", []):
        if b.get("run_type") == "aggregate" and b.get("aggregate_name") != "median":
            continue
        if b.get("error_occurred"):
            continue
        name = b.get("run_name", b["name"])
        rate = b.get("bytes_per_second", b.get("items_per_second"))
        if rate:
            rates[name] = rate
    return rates


def fmt(v, spec="%.0f"):
    return spec % v if v else "-"


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("run_dir")
    ap.add_argument("--levels", default="avx512 avx2 sse2 scalar")
    args = ap.parse_args()
    levels = args.levels.split()
    top = levels[0]
    runs = {(s, l): load(args.run_dir, s, l) for s in SIZES for l in levels}

    def zeq(workload, size, level=top):
        return runs[(size, level)].get(workload + "/zeqiconv", 0)

    def peer(workload, size, which):
        return runs[(size, top)].get(workload + "/" + which, 0)

    def ratio(workload, size, against, level=top):
        z = zeq(workload, size, level)
        if against == "faster":
            p = max(peer(workload, size, "ICU"), peer(workload, size, "glibc"))
        else:
            p = peer(workload, size, against)
        return z / p if z and p else 0

    big = 4194304
    rows = []

    def goal(name, want, measured):
        # measured: list of (label, ratio, needed)
        text = "; ".join("%s %s" % (label, fmt(r, "%.2fx")) for label, r, _ in measured)
        met = all(r and r >= need for _, r, need in measured) if measured else None
        rows.append((name, want, text, "yes" if met else ("NO" if met is not None else "-")))

    w = "IBM-037->UTF-16LE"
    goal("037 -> UCS-2, 4 MiB / 64 KiB", ">= 5x / >= 8x ICU; AVX2 level >= 1.5x ICU",
         [("4 MiB", ratio(w, big, "ICU"), 5), ("64 KiB", ratio(w, 65536, "ICU"), 8)]
         + ([("AVX2 4 MiB", ratio(w, big, "ICU", "avx2"), 1.5),
             ("AVX2 64 KiB", ratio(w, 65536, "ICU", "avx2"), 1.5)] if "avx2" in levels else []))
    w = "UTF-16LE->IBM-037"
    goal("UCS-2 -> 037, 4 MiB", ">= 10x ICU, >= 5x glibc; AVX2 level >= 3x ICU",
         [("ICU", ratio(w, big, "ICU"), 10), ("glibc", ratio(w, big, "glibc"), 5)]
         + ([("AVX2 ICU", ratio(w, big, "ICU", "avx2"), 3)] if "avx2" in levels else []))
    goal("850 -> 037, 4 MiB", ">= 8x the faster peer",
         [("", ratio("IBM-850->IBM-037", big, "faster"), 8)])
    goal("943 -> UCS-2, EUC-JP -> UCS-2, 4 MiB", ">= 2.5x the faster peer",
         [("943", ratio("IBM-943->UTF-16LE", big, "faster"), 2.5),
          ("EUC-JP", ratio("EUC-JP->UTF-16LE", big, "faster"), 2.5)])
    goal("UCS-2 -> 943, 4 MiB", ">= 2.5x ICU", [("", ratio("UTF-16LE->IBM-943", big, "ICU"), 2.5)])
    goal("930 -> UCS-2, UCS-2 -> 930, 4 MiB", ">= 3x ICU",
         [("to UCS-2", ratio("IBM-930->UTF-16LE", big, "ICU"), 3),
          ("from UCS-2", ratio("UTF-16LE->IBM-930", big, "ICU"), 3)])
    goal("80-byte records, both ways with 037", ">= 2x ICU per byte",
         [("to UCS-2", ratio("IBM-037->UTF-16LE/rec80", big, "ICU"), 2),
          ("from UCS-2", ratio("UTF-16LE->IBM-037/rec80", big, "ICU"), 2)])
    init = []
    for name in INITS:
        z = peer(name, big, "zeqiconv") or runs[(big, top)].get(name + "/zeqiconv", 0)
        i = peer(name, big, "ICU")
        # rates are opens per second: the time ratio is ICU's rate over ours
        t = i / z if z and i else 0
        init.append((name.replace("Init+Term ", ""), t))
    rows.append(("Init+Term, cached table", "<= 1.2x ICU",
                 "; ".join("%s %s" % (n, fmt(t, "%.2fx")) for n, t in init),
                 "yes" if all(t and t <= 1.2 for _, t in init) else "NO"))

    print("Levels run: %s (the figures without a level are at %s)\n" % (" ".join(levels), top))
    print("| workload | goal | this run (zeqiconv / peer) | met |")
    print("|---|---|---|---|")
    for r in rows:
        print("| %s | %s | %s | %s |" % r)

    for size in SIZES:
        if not any(runs[(size, l)] for l in levels):
            continue
        print("\n%s of input per call (records: 80 bytes per call over 4 MiB), MiB/s:\n"
              % SIZE_NAMES[size])
        head = ["workload"] + levels + ["ICU", "glibc", "limit", "memcpy", "%s/ICU" % top,
                                        "%s/faster peer" % top]
        print("| " + " | ".join(head) + " |")
        print("|" + "|".join(["---"] + ["---:"] * (len(head) - 1)) + "|")
        for w in WORKLOADS:
            cells = [fmt(zeq(w, size, l) / MIB) for l in levels]
            if not any(c != "-" for c in cells):
                continue
            cells += [fmt(peer(w, size, p) / MIB) for p in ("ICU", "glibc", "limit", "memcpy")]
            cells += [fmt(ratio(w, size, "ICU"), "%.2f"), fmt(ratio(w, size, "faster"), "%.2f")]
            print("| " + " | ".join([w] + cells) + " |")

    print("\nInit+Term with the tables cached, ns per open and close:\n")
    print("| pair | zeqiconv | ICU | glibc | zeqiconv time / ICU time |")
    print("|---|---:|---:|---:|---:|")
    for name in INITS:
        z = runs[(big, top)].get(name + "/zeqiconv", 0)
        i = runs[(big, top)].get(name + "/ICU", 0)
        g = runs[(big, top)].get(name + "/glibc", 0)
        ns = lambda r: 1e9 / r if r else 0
        print("| %s | %s | %s | %s | %s |" % (name.replace("Init+Term ", ""), fmt(ns(z)), fmt(ns(i)),
                                               fmt(ns(g)), fmt(i / z if z and i else 0, "%.2f")))


if __name__ == "__main__":
    main()
