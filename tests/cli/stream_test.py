"""A long stream piped from a generator through zeqiconv into a checksum:
the checksum must be the one that the conversion of the generator's block by
ICU gives, repeated, and the command's peak memory must stay bounded.

  stream_test.py --mode sbcs|stateful|sparse --size 5G [--block-size N]

sbcs      IBM-850 text to EBCDIC 37, from a pipe
stateful  IBM-930 text with long double-byte runs to IBM-939 (both stateful,
          through the pivot), from a pipe; the blocks that the command reads
          end inside double-byte characters and shift runs
sparse    a sparse file of zeros (its size known: the progress line on a
          terminal shows the percentage), 850 to 37
"""
import argparse
import os
import pty
import re
import shutil
import subprocess
import sys
import tempfile
import threading
import time
import zlib

sys.path.insert(0, os.path.dirname(__file__))
from clitest import ZEQICONV, clean_env, have_tables, icu_convert, icu_name  # noqa: E402
from cli_test import shared_text  # noqa: E402

SKIP = 77
TARGET_BLOCK = 1 << 20


def parse_size(text):
    m = re.fullmatch(r"(\d+)([KMG]?)", text)
    return int(m.group(1)) << {"": 0, "K": 10, "M": 20, "G": 30}[m.group(2)]


def sbcs_blocks():
    line = ("Grüße aus Zürich, Genève und Åre; Crème brûlée, façade, naïve, señor, "
            "Øresund, smørrebrød. «Ça va?» ½ kilo for £3 or ¥500 at 25 °C.\n")
    text = line * (TARGET_BLOCK // len(line) + 3)
    utf16 = text.encode("utf-16-le")
    return icu_convert(utf16, "UTF-16LE", "ibm-850"), icu_convert(utf16, "UTF-16LE", "ibm-37"), None


def stateful_blocks():
    chars = shared_text([930, 939], step=1)
    single = [c for c in chars if ord(c) < 0x80 and c.isalnum()]
    double = [c for c in chars if ord(c) >= 0x3000]
    lines = []
    i = 0
    size = 0
    while size < TARGET_BLOCK // 2 + 777:  # UCS-2 counts twice
        run_length = 20 + i % 37
        dbcs = "".join(double[(i * 13 + k) % len(double)] for k in range(run_length))
        sb = "".join(single[(i * 7 + k) % len(single)] for k in range(3 + i % 5))
        lines.append("%s %s %05d\n" % (sb, dbcs, i))
        size += len(lines[-1])
        i += 1
    text = "".join(lines).encode("utf-16-le")
    block = icu_convert(text, "UTF-16LE", icu_name(930))
    expected = icu_convert(text, "UTF-16LE", icu_name(939))
    # Which bytes of the block are the second byte of a pair (a cut before
    # them would split a double-byte character).
    second = bytearray(len(block))
    state, pos = 0, 0
    while pos < len(block):
        b = block[pos]
        if b == 0x0E:
            state, pos = 1, pos + 1
        elif b == 0x0F:
            state, pos = 0, pos + 1
        elif state:
            second[pos + 1] = 1
            pos += 2
        else:
            pos += 1
    return block, expected, second


def peak_rss_kb(time_file):
    with open(time_file) as f:
        m = re.search(r"Maximum resident set size \(kbytes\): (\d+)", f.read())
    return int(m.group(1)) if m else None


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--mode", required=True, choices=["sbcs", "stateful", "sparse"])
    ap.add_argument("--size", required=True)
    ap.add_argument("--block-size", default=None)
    ap.add_argument("--max-rss-mb", type=int, default=48)
    a = ap.parse_args()
    if not have_tables() or not shutil.which("uconv"):
        print("bundled tables or ICU's uconv missing: skipped")
        return SKIP
    size = parse_size(a.size)
    read_block = parse_size(a.block_size) if a.block_size else TARGET_BLOCK
    tmp = tempfile.mkdtemp(prefix="zeq-stream-")
    try:
        time_file = os.path.join(tmp, "time.txt")
        if a.mode == "sparse":
            block, expected, second = b"\0" * TARGET_BLOCK, b"\0" * TARGET_BLOCK, None
            count = size // len(block)
            src = os.path.join(tmp, "zeros")
            with open(src, "wb") as f:
                f.truncate(count * len(block))
            codes = ["-f", "850", "-t", "37"]
        else:
            block, expected, second = sbcs_blocks() if a.mode == "sbcs" else stateful_blocks()
            count = -(-size // len(block))
            src = os.path.join(tmp, "block")
            with open(src, "wb") as f:
                f.write(block)
            codes = ["-f", "850", "-t", "37"] if a.mode == "sbcs" else ["-f", "930", "-t", "939"]
        total = count * len(block)
        print("input: %d blocks of %d bytes, %.2f GiB; pieces of %d bytes"
              % (count, len(block), total / 2**30, read_block))
        if second is not None:
            cuts = sum(1 for k in range(1, total // read_block + 1)
                       if second[(k * read_block) % len(block)])
            print("reads that end inside a double-byte character: %d" % cuts)
            if a.mode == "stateful" and cuts == 0:
                print("FAILED: the stream does not exercise split characters")
                return 1

        # The checksum that the conversion must give.
        want = 0
        for _ in range(count):
            want = zlib.crc32(expected, want)

        args = [ZEQICONV] + codes
        if a.block_size:
            args += ["--block-size", a.block_size]
        timer = ["/usr/bin/time", "-v", "-o", time_file] if os.path.exists("/usr/bin/time") else []
        tty_master = None
        if a.mode == "sparse":
            tty_master, tty_slave = pty.openpty()
            conv = subprocess.Popen(timer + args + [src], stdout=subprocess.PIPE,
                                    stderr=tty_slave, env=clean_env())
            os.close(tty_slave)
            gen = None
        else:
            gen = subprocess.Popen(
                [sys.executable, "-c",
                 "import sys\nb = open(sys.argv[1], 'rb').read()\nw = sys.stdout.buffer.write\n"
                 "for _ in range(int(sys.argv[2])): w(b)\n", src, str(count)],
                stdout=subprocess.PIPE)
            conv = subprocess.Popen(timer + args, stdin=gen.stdout, stdout=subprocess.PIPE,
                                    stderr=subprocess.PIPE, env=clean_env())
            gen.stdout.close()
        tty_text = []
        if tty_master is not None:
            def drain():
                while True:
                    try:
                        chunk = os.read(tty_master, 4096)
                    except OSError:
                        return
                    if not chunk:
                        return
                    tty_text.append(chunk)
            reader = threading.Thread(target=drain, daemon=True)
            reader.start()

        started = time.time()
        crc, length = 0, 0
        while True:
            chunk = conv.stdout.read(1 << 20)
            if not chunk:
                break
            crc = zlib.crc32(chunk, crc)
            length += len(chunk)
        err = conv.stderr.read() if conv.stderr else b""
        rc = conv.wait()
        seconds = time.time() - started
        if gen is not None:
            gen.wait()
        if tty_master is not None:
            reader.join(2)
            os.close(tty_master)
        print("zeqiconv exit status %d, %d bytes out in %.1f s (%.0f MB/s of input)"
              % (rc, length, seconds, total / 1e6 / seconds))
        if err:
            print(err.decode(errors="replace"))
        ok = rc == 0 and length == count * len(expected) and crc == want
        print("checksum %08x, expected %08x over %d bytes" % (crc, want, count * len(expected)))
        rss = peak_rss_kb(time_file) if timer else None
        if rss is not None:
            print("peak resident set size of zeqiconv: %.1f MiB (bound checked: %d MiB)"
                  % (rss / 1024, a.max_rss_mb))
            ok = ok and rss < a.max_rss_mb * 1024
        if a.mode == "sparse":
            shown = b"".join(tty_text).decode(errors="replace")
            progress = re.findall(r"(\d+)% of [\d.]+ MB, \d+ MB/s", shown)
            print("progress lines on the terminal: %d (last %s%%)"
                  % (len(progress), progress[-1] if progress else "-"))
            ok = ok and bool(progress)
        print("ok" if ok else "FAILED")
        return 0 if ok else 1
    finally:
        shutil.rmtree(tmp, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
