"""Records with their layout against records as text, in one run: a file of
fixed records of 200 bytes (8 text, 4 packed, 2 binary and 2 zoned fields)
through `zeqiconv --copybook ... --to csv`, the CSV back through `--from csv`,
and the same file through `--record-length 200` (each record a line of
text); and the records to CSV with the numbers' bytes left as FILLER (the
text fields alone), which tells what the numbers cost. Throughput in MiB/s
of the records file; medians of --runs.

  /usr/bin/python3 bench/copybook_bench.py --zeqiconv build/bin/zeqiconv [--size-mb 1024]
"""
import argparse
import os
import random
import resource
import statistics
import subprocess
import tempfile
import time

COPYBOOK = """\
       01  BENCH-RECORD.
           05  T1   PIC X(20).
           05  T2   PIC X(20).
           05  T3   PIC X(20).
           05  T4   PIC X(20).
           05  T5   PIC X(20).
           05  T6   PIC X(20).
           05  T7   PIC X(20).
           05  T8   PIC X(12).
           05  P1   PIC S9(9)V99 COMP-3.
           05  P2   PIC S9(7) COMP-3.
           05  P3   PIC S9(5)V9(4) COMP-3.
           05  P4   PIC 9(11) COMP-3.
           05  B1   PIC S9(9) COMP.
           05  B2   PIC S9(18) COMP.
           05  Z1   PIC S9(7)V99.
           05  Z2   PIC 9(6).
"""


# The same records with their numbers' 48 bytes as FILLER: the text fields
# alone, to tell the cost of the numbers from that of the text and the lines.
TEXT_ONLY = COPYBOOK.split("           05  P1")[0] + "           05  FILLER PIC X(48).\n"


def records(count, rng):
    out = bytearray()
    words = ["MAINFRAME", "RECORD", "CUSTOMER", "ACCOUNT", "ZURICH", "BALANCE", "ORDER", "A1"]
    for _ in range(count):
        for n in (20,) * 7 + (12,):
            t = " ".join(rng.choice(words) for _ in range(3))[:n].ljust(n)
            out += t.encode("cp037")
        for digits, signed in ((11, True), (7, True), (9, True), (11, False)):
            v = rng.randrange(10 ** digits)
            nib = f"{v:0{digits // 2 * 2 + 1}d}" + ("D" if signed and v % 3 == 0 else "C" if signed else "F")
            out += bytes.fromhex(nib)
        out += rng.randrange(-10 ** 9 + 1, 10 ** 9).to_bytes(4, "big", signed=True)
        out += rng.randrange(-10 ** 18 + 1, 10 ** 18).to_bytes(8, "big", signed=True)
        z = f"{rng.randrange(10 ** 9):09d}"
        out += bytes(0xF0 | int(c) for c in z[:-1]) + bytes([0xC0 | int(z[-1])])
        out += bytes(0xF0 | int(c) for c in f"{rng.randrange(10 ** 6):06d}")
    assert len(out) == 200 * count
    return bytes(out)


def timed(cmd):
    """(wall seconds, CPU seconds of the child: user + system)."""
    before = resource.getrusage(resource.RUSAGE_CHILDREN)
    start = time.perf_counter()
    subprocess.run(cmd, check=True, stdout=subprocess.DEVNULL)
    wall = time.perf_counter() - start
    after = resource.getrusage(resource.RUSAGE_CHILDREN)
    return wall, (after.ru_utime - before.ru_utime) + (after.ru_stime - before.ru_stime)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--zeqiconv", default="build/bin/zeqiconv")
    ap.add_argument("--size-mb", type=int, default=1024)
    ap.add_argument("--runs", type=int, default=3)
    a = ap.parse_args()
    work = tempfile.mkdtemp(prefix="zeq-copybook-bench-")
    cpy = os.path.join(work, "bench.cpy")
    with open(cpy, "w") as f:
        f.write(COPYBOOK)
    text_cpy = os.path.join(work, "text.cpy")
    with open(text_cpy, "w") as f:
        f.write(TEXT_ONLY)
    block = records(5000, random.Random(1))
    dat = os.path.join(work, "bench.dat")
    with open(dat, "wb") as f:
        for _ in range(a.size_mb * (1 << 20) // len(block)):
            f.write(block)
    size = os.path.getsize(dat)
    csv_path = os.path.join(work, "bench.csv")
    with open(csv_path, "wb") as f:
        subprocess.run([a.zeqiconv, "--copybook", cpy, "-f", "37", "--to", "csv", dat], stdout=f,
                       check=True)
    z = a.zeqiconv
    rows = [
        ("--record-length 200, 037 -> UTF-8 lines", [z, "--record-length", "200", "-f", "37", "-t", "1208", dat]),
        ("--copybook, records -> CSV", [z, "--copybook", cpy, "-f", "37", "--to", "csv", dat]),
        ("--copybook, CSV -> records", [z, "--copybook", cpy, "-t", "37", "--from", "csv", csv_path]),
        ("--copybook, records -> CSV, the text fields alone",
         [z, "--copybook", text_cpy, "-f", "37", "--to", "csv", dat]),
    ]
    # Interleaved: each round runs every command once.
    results = {name: [] for name, _ in rows}
    for _ in range(a.runs):
        for name, cmd in rows:
            results[name].append(timed(cmd))
    mib = size / (1 << 20)

    def rates(name):
        wall = statistics.median(w for w, _ in results[name])
        cpu = statistics.median(c for _, c in results[name])
        return mib / wall, mib / cpu

    base_wall, base_cpu = rates(rows[0][0])
    print(f"{mib:.0f} MiB of 200-byte records, medians of {a.runs}; per second of wall time "
          "and of the process's CPU time (user + system)")
    print("| workload | MiB/s wall | x --record-length | MiB/s CPU | x --record-length |")
    print("|---|---|---|---|---|")
    for name, _ in rows:
        wall, cpu = rates(name)
        print(f"| {name} | {wall:.0f} | {wall / base_wall:.2f} | {cpu:.0f} | {cpu / base_cpu:.2f} |")
    for p in (cpy, text_cpy, dat, csv_path):
        os.remove(p)
    os.rmdir(work)


if __name__ == "__main__":
    main()
