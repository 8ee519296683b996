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
    "UTF-8->UTF-16LE/Latin", "UTF-8->UTF-16LE/Japanese", "UTF-8->UTF-16LE/mixed",
    "UTF-16LE->UTF-8/Latin", "UTF-16LE->UTF-8/Japanese", "UTF-16LE->UTF-8/mixed",
    "IBM-037->UTF-8", "UTF-8->IBM-037", "IBM-943->UTF-8", "UTF-8->IBM-943", "IBM-930->UTF-8",
    "UTF-8->IBM-930", "UTF-16LE->IBM-1140", "UTF-16LE->IBM-1140/euro",
]
# The goals of the UTF-8 paths: (what, workload, ICU factor at the top level).
UTF8_GOALS = [
    ("UTF-8 -> UCS-2, Latin", "UTF-8->UTF-16LE/Latin", 4.0),
    ("UTF-8 -> UCS-2, Japanese", "UTF-8->UTF-16LE/Japanese", 2.5),
    ("UTF-8 -> UCS-2, mixed", "UTF-8->UTF-16LE/mixed", 3.5),
    ("UCS-2 -> UTF-8, Latin", "UTF-16LE->UTF-8/Latin", 6.0),
    ("UCS-2 -> UTF-8, Japanese", "UTF-16LE->UTF-8/Japanese", 3.5),
    ("UCS-2 -> UTF-8, mixed", "UTF-16LE->UTF-8/mixed", 0),
    ("037 -> UTF-8", "IBM-037->UTF-8", 8.0),
    ("UTF-8 -> 037", "UTF-8->IBM-037", 8.0),
    ("943 -> UTF-8", "IBM-943->UTF-8", 3.0),
    ("UTF-8 -> 943", "UTF-8->IBM-943", 3.0),
    ("930 -> UTF-8", "IBM-930->UTF-8", 3.0),
    ("UTF-8 -> 930", "UTF-8->IBM-930", 3.0),
]
# The same text through UTF-8 and through UCS-2: (UTF-8 workload, UCS-2 workload).
UTF8_BESIDE_UCS2 = [
    ("IBM-037->UTF-8", "IBM-037->UTF-16LE"), ("UTF-8->IBM-037", "UTF-16LE->IBM-037"),
    ("IBM-943->UTF-8", "IBM-943->UTF-16LE"), ("UTF-8->IBM-943", "UTF-16LE->IBM-943"),
    ("IBM-930->UTF-8", "IBM-930->UTF-16LE"), ("UTF-8->IBM-930", "UTF-16LE->IBM-930"),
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


def characters(run_dir):
    """Input bytes per character of each workload and size, from the
    console output (the start-up check prints both counts)."""
    per = {}
    path = os.path.join(run_dir, "results.txt")
    if not os.path.exists(path):
        return per
    size = None
    with open(path) as f:
        for line in f:
            if line.startswith("== size "):
                size = int(line.split()[2].rstrip(","))
            elif line.startswith("zeq_bench: ") and "input bytes" in line and size is not None:
                words = line.split()
                name, nbytes, nchars = words[1], int(words[2]), int(words[5])
                if nchars:
                    per[(name, size)] = nbytes / nchars
    return per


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

    # The UTF-8 paths: the ratio to ICU at each level (ICU measured beside the
    # top level), 64 KiB and 4 MiB.
    per_char = characters(args.run_dir)
    print("\nThe UTF-8 paths, zeqiconv / ICU at each level (%s):\n" % " / ".join(levels))
    print("| workload | goal at %s | 64 KiB | 4 MiB | met |" % top)
    print("|---|---|---|---|---|")
    for name, w, want in UTF8_GOALS:
        cells = []
        for size in (65536, big):
            cells.append(" / ".join(fmt(ratio(w, size, "ICU", l), "%.2f") for l in levels))
        got = [ratio(w, size, "ICU") for size in (65536, big)]
        met = "-" if not want else ("yes" if all(g and g >= want for g in got) else "NO")
        print("| %s | %s | %s | %s | %s |" % (name, (">= %.1fx" % want) if want else "-",
                                               cells[0], cells[1], met))
    if "avx2" in levels:
        checks = [w for _, w, _ in UTF8_GOALS[:6]]
        for size in (65536, big):
            low = [(w, ratio(w, size, "ICU", "avx2")) for w in checks]
            print("| AVX2 level, UTF-8 <-> UCS-2, %s | >= 2.0x | %s | | %s |"
                  % (SIZE_NAMES[size], "; ".join("%s %s" % (w, fmt(r, "%.2f")) for w, r in low),
                     "yes" if all(r >= 2 for _, r in low) else "NO"))
            tables = ["IBM-943->UTF-16LE", "IBM-930->UTF-16LE", "EUC-JP->UTF-16LE"]
            low = [(w, ratio(w, size, "ICU", "avx2")) for w in tables]
            print("| AVX2 level, 943 / 930 / EUC-JP -> UCS-2, %s | >= 2.5x | %s | | %s |"
                  % (SIZE_NAMES[size], "; ".join("%s %s" % (w, fmt(r, "%.2f")) for w, r in low),
                     "yes" if all(r >= 2.5 for _, r in low) else "NO"))
    print("\nThe same text through UTF-8 and through UCS-2, characters per second (the"
          " UTF-8 path / the UCS-2 path, goal >= 0.5), at %s:\n" % top)
    print("| through UTF-8 | through UCS-2 | 64 KiB | 4 MiB |")
    print("|---|---|---:|---:|")
    for u8, u16 in UTF8_BESIDE_UCS2:
        cells = []
        for size in (65536, big):
            a = zeq(u8, size) / per_char.get((u8, size), 1)
            b = zeq(u16, size) / per_char.get((u16, size), 1)
            cells.append(fmt(a / b if a and b else 0, "%.2f"))
        print("| %s | %s | %s | %s |" % (u8, u16, cells[0], cells[1]))
    print("\nUCS-2 -> IBM-1140, one euro sign per 80 characters / the same text without"
          " (goal >= 0.5), per level (%s):\n" % " / ".join(levels))
    for size in (65536, big):
        cells = []
        for l in levels:
            a, b = zeq("UTF-16LE->IBM-1140/euro", size, l), zeq("UTF-16LE->IBM-1140", size, l)
            cells.append(fmt(a / b if a and b else 0, "%.2f"))
        print("- %s: %s" % (SIZE_NAMES[size], " / ".join(cells)))
    if "scalar" in levels:
        print("\nWorkloads slower at a level than at a lower one (more than 10%, MiB/s):\n")
        seen = False
        for size in SIZES:
            for w in WORKLOADS:
                rates = [(l, zeq(w, size, l)) for l in levels]
                for k, (l, r) in enumerate(rates):
                    for l2, r2 in rates[k + 1:]:
                        if r and r2 and r < 0.9 * r2:
                            print("- %s, %s: %s %.0f < %s %.0f" % (w, SIZE_NAMES[size], l, r / MIB, l2, r2 / MIB))
                            seen = True
        if not seen:
            print("- none")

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
