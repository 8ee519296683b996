#!/usr/bin/python3
"""Throughput of the Python codecs of zeqiconv beside Python's own codecs
for the same code pages, and the cost of one incremental call.

    PYTHONPATH=build/python /usr/bin/python3 bench/python_codecs.py

Best of five runs each; MB/s of encoded bytes.
"""
import codecs
import time

import zeqiconv  # noqa: F401


def best(fn, runs=5):
    times = []
    for _ in range(runs):
        t0 = time.perf_counter()
        fn()
        times.append(time.perf_counter() - t0)
    return min(times)


def row(name, text):
    data = text.encode(name)
    decode = best(lambda: data.decode(name))
    encode = best(lambda: text.encode(name))
    print(f"{name:12s} {len(data) / 1e6:6.1f} MB  decode {len(data) / decode / 1e6:7.0f} MB/s"
          f"  encode {len(data) / encode / 1e6:7.0f} MB/s")


def main():
    latin = "Hello, World! Grüße aus z/OS 0123456789 " * 250000
    japanese = "日本語のテキスト ABC カナ 漢字\n" * 200000
    for name in ("cp037", "ibm-037", "cp1140", "ibm-1140"):
        row(name, latin)
    for name in ("shift_jis", "ibm-943", "euc_jp", "ibm-954", "ibm-930", "ibm-1390"):
        row(name, japanese)
    data = japanese.encode("ibm-930")[:1 << 20]
    for piece in (64, 4096):
        decoder = codecs.getincrementaldecoder("ibm-930")()
        t0 = time.perf_counter()
        for i in range(0, len(data), piece):
            decoder.decode(data[i:i + piece])
        elapsed = time.perf_counter() - t0
        calls = (len(data) + piece - 1) // piece
        print(f"ibm-930 incremental, {piece}-byte pieces: {len(data) / elapsed / 1e6:6.1f} MB/s,"
              f" {elapsed / calls * 1e6:5.1f} us per call")


if __name__ == "__main__":
    main()
