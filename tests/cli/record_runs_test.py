"""Records to lines over inputs of several MiB, where runs of records convert
in one call: the lines against Python's codec record by record (IBM-037 is
Python's cp037 byte for byte), line feeds and blanks inside records, empty
records, an error in the middle of a run, and a file size limit that falls
inside a run."""
import os
import random
import struct
import subprocess
import unittest

from clitest import ZEQICONV, TempDirTest, clean_env, needs_tables, run

# Every byte but IBM-037's line feed (0x25): that one stands only in a few
# records of the last quarter (a run that holds one is stripped record by
# record).
ALPHABET = bytes(b for b in range(256) if b != 0x25)
BLANK = b"\x40"


def records(count, lengths, seed, alphabet=ALPHABET):
    """`count` records of IBM-037 with lengths drawn from `lengths`, many
    ending in blanks, a few holding line feeds."""
    rng = random.Random(seed)
    out = []
    for i in range(count):
        n = rng.choice(lengths)
        body = bytes(rng.choice(alphabet) for _ in range(min(n, 12)))
        body = (body + b"\xC1\xF1" * n)[:n]
        if n > 20 and i % 3 == 0:
            body = body[:n - 7] + BLANK * 7
        if n > 4 and i >= count * 3 // 4 and i % 500 == 0:
            body = body[:3] + b"\x25" + body[4:]
        out.append(body)
    return out


def expected_lines(recs, codec, strip):
    lines = []
    for r in recs:
        text = r.decode("cp037")
        if strip:
            text = text.rstrip(" ")
        lines.append((text + "\n").encode(codec))
    return b"".join(lines)


def variable(recs, blocks):
    words = [struct.pack(">HH", len(r) + 4, 0) + r for r in recs]
    if not blocks:
        return b"".join(words)
    out, block = [], b""
    for w in words:
        if len(block) + len(w) + 4 > 32760:
            out.append(struct.pack(">HH", len(block) + 4, 0) + block)
            block = b""
        block += w
    out.append(struct.pack(">HH", len(block) + 4, 0) + block)
    return b"".join(out)


TARGETS = (("1208", "utf-8"), ("1200", "utf-16-le"))


class RecordRuns(TempDirTest):
    @needs_tables
    def test_fixed_records_in_runs(self):
        recs = records(70000, [80], 1)  # 5.6 MB: several runs and reads
        data = b"".join(recs)
        for cp, codec in TARGETS:
            for strip in (False, True):
                args = ["-f", "37", "-t", cp, "--record-length", "80"]
                args += ["--strip-blanks"] if strip else []
                self.assertConverts(args, data, expected_lines(recs, codec, strip), (cp, strip))

    @needs_tables
    def test_variable_records_in_runs(self):
        recs = records(40000, [0, 1, 5, 79, 80, 133, 300], 2)
        for blocks in (False, True):
            data = variable(recs, blocks)
            for cp, codec in TARGETS:
                for strip in (False, True):
                    args = ["-f", "37", "-t", cp, "--records=vb"]
                    args += ["--strip-blanks"] if strip else []
                    args += ["--block-descriptors"] if blocks else []
                    self.assertConverts(args, data, expected_lines(recs, codec, strip),
                                        (cp, strip, blocks))

    @needs_tables
    def test_runs_match_one_record_at_a_time(self):
        """Targets that Python has no codec of: the whole input against the
        records converted one per process (a single record is never a run)."""
        # The graphic characters and the line feed, which all these take.
        recs = records(40, [80], 3, bytes(range(0x40, 0xFF)) + b"\x25")
        data = b"".join(recs)
        for cp in ("850", "500", "1047"):
            for strip in ([], ["--strip-blanks"]):
                args = ["-f", "37", "-t", cp, "--record-length", "80"] + strip
                one_by_one = b"".join(run(args, r).stdout for r in recs)
                self.assertConverts(args, data * 2000, one_by_one * 2000, (cp, strip))

    @needs_tables
    def test_error_inside_a_run(self):
        """0x04 (U+009C) has no IBM-943 code: the lines before the record
        that holds it are written, the offset is that of the byte."""
        rng = random.Random(4)
        recs = [bytes(rng.choice(b"\xC1\xC2\xF1\x40\x4B") for _ in range(80))
                for _ in range(30000)]
        for k, pos in ((0, 0), (1, 79), (12345, 17), (29999, 5)):
            bad = list(recs)
            bad[k] = bad[k][:pos] + b"\x04" + bad[k][pos + 1:]
            for fmt, data, at in (
                (["--record-length", "80"], b"".join(bad), 80 * k + pos),
                (["--records=vb"], variable(bad, False), 84 * k + 4 + pos),
            ):
                p = run(["-f", "37", "-t", "943"] + fmt, data)
                self.assertEqual(p.returncode, 1, (k, fmt))
                self.assertEqual(p.stderr.decode(),
                                 "zeqiconv: standard input: byte offset %d: character cannot "
                                 "be converted to IBM-943 (U+009C)\n" % at, (k, fmt))
                self.assertEqual(p.stdout, expected_lines(bad[:k], "shift_jis", False), (k, fmt))

    @needs_tables
    def test_size_limit_inside_a_run(self):
        """ulimit -f 100: 102400 bytes; lines of 81 bytes: 1264 fit, the text
        of the next does not."""
        recs = [b"\xC1" * 80] * 20000
        src = self.write("in.037", b"".join(recs))
        out = self.path("out.txt")
        p = subprocess.run("ulimit -f 100; exec %s -f 37 -t 1208 --record-length 80 %s > %s"
                           % (ZEQICONV, src, out), shell=True, executable="/bin/bash",
                           stderr=subprocess.PIPE, env=clean_env())
        self.assertEqual(p.returncode, 1)
        self.assertIn("zeqiconv: %s: byte offset %d: output too large" % (src, 1264 * 80),
                      p.stderr.decode())
        with open(out, "rb") as f:
            self.assertEqual(f.read(), (b"A" * 80 + b"\n") * 1264)


if __name__ == "__main__":
    unittest.main()
