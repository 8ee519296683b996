"""zeqiconv --jobs against --jobs 1, byte for byte (output, messages, exit
status), from standard input and from a file, over every kind of cut:
single-byte, UTF-8, UCS-2 and double-byte sources, a stateful target, fixed and variable records (a stateful record
file among them); an error placed in each part in turn, at its first byte
and at the bytes around its cut; malformed bytes across a cut; an input
smaller than one part; several inputs that carry the shift state."""
import random
import struct
import unittest

from clitest import TempDirTest, needs_tables, run

PART = 4096  # --part-size in these tests: inputs of a few parts


def japanese(count, seed):
    """Text of runs of kanji, katakana (half and full width), ASCII and line
    ends, so that the target's state changes near every cut."""
    rng = random.Random(seed)
    pieces = ["日本語", "東京", "ｶﾀｶﾅ", "カタカナ", "abc", "A", " ", "\n", "12", "漢字の文"]
    return "".join(rng.choice(pieces) for _ in range(count))


def text_cases():
    """(name, args, data, error bytes that make a failure, where it may stand)"""
    ja = japanese(6000, 1)
    latin = bytes(random.Random(2).randrange(0x40, 0xFF) for _ in range(5 * PART))
    ucs2 = ja.encode("utf-16-le") + "\U0001F600x".encode("utf-16-le") * 300
    return [
        ("037 to UTF-8", ["-f", "37", "-t", "1208"], latin, b"\x04", "943"),
        ("UTF-8 to 930", ["-f", "1208", "-t", "930"], ja.encode("utf-8"), b"\xFF", None),
        ("UTF-8 to UCS-2", ["-f", "1208", "-t", "1200"], ja.encode("utf-8"), b"\xC0", None),
        ("UTF-8 to 943", ["-f", "1208", "-t", "943"], ja.encode("utf-8"), b"\xFE", None),
        ("UCS-2 to 930", ["-f", "1200", "-t", "930"], ja.encode("utf-16-le"),
         "\u0100".encode("utf-16-le"), None),
        ("UCS-2 to UTF-8", ["-f", "1200", "-t", "1208"], ucs2, b"\x00\xDC", None),
        ("943 to UTF-8", ["-f", "943", "-t", "1208"], ja.encode("cp932"), b"\x81\x20", None),
        ("943 to 930", ["-f", "943", "-t", "930"], ja.encode("cp932"), b"\xA0", None),
    ]


class Jobs(TempDirTest):
    def assertSameAsOneJob(self, args, data, msg, jobs=("2", "3", "5")):
        """From standard input (the parts read in turn) and from a file (the
        parts' threads read their own parts at their offsets)."""
        one = run(args, data)
        for n in jobs:
            many = run(args + ["--jobs", n, "--part-size", str(PART)], data)
            self.assertEqual(many.returncode, one.returncode, (msg, n, many.stderr))
            self.assertEqual(many.stderr, one.stderr, (msg, n))
            self.assertEqual(many.stdout, one.stdout, (msg, n))
        if data:
            path = self.write("input", data)
            one_file = run(args + [path])
            self.assertEqual(one_file.stdout, one.stdout, msg)
            for n in jobs:
                many = run(args + ["--jobs", n, "--part-size", str(PART), path])
                self.assertEqual(many.returncode, one_file.returncode, (msg, n, "file", many.stderr))
                self.assertEqual(many.stderr, one_file.stderr, (msg, n, "file"))
                self.assertEqual(many.stdout, one_file.stdout, (msg, n, "file"))
        return one

    @needs_tables
    def test_texts(self):
        for name, args, data, _, _ in text_cases():
            one = self.assertSameAsOneJob(args, data, name)
            self.assertEqual(one.returncode, 0, (name, one.stderr))
            # Smaller than one part, and empty.
            self.assertSameAsOneJob(args, data[:PART // 3 * 2], name + " small")
            self.assertSameAsOneJob(args, b"", name + " empty")
        # A UTF-8 byte-order mark, dropped: the offsets of errors count it.
        ja = japanese(3000, 6).encode("utf-8")
        for data in (b"\xEF\xBB\xBF" + ja, b"\xEF\xBB\xBF" + ja[:5000] + b"\xFF" + ja[5000:]):
            self.assertSameAsOneJob(["-f", "1208", "-t", "930"], data, "mark")

    @needs_tables
    def test_an_error_in_each_part(self):
        for name, args, data, bad, target in text_cases():
            if target is not None:
                args = args[:3] + [target]
            for part in range(len(data) // PART + 1):
                # The part's first byte, bytes around its cut, the middle.
                for at in (part * PART, part * PART + 1, (part + 1) * PART - 3,
                           (part + 1) * PART - 1, part * PART + PART // 2):
                    if at >= len(data):
                        continue
                    if args[1] == "1200":
                        at -= at % 2
                    broken = data[:at] + bad + data[at:]
                    self.assertSameAsOneJob(args, broken, (name, at), jobs=("3",))

    @needs_tables
    def test_cut_characters_at_the_end(self):
        """Malformed UTF-8 across cuts and at the end: the same message."""
        ja = japanese(3000, 3).encode("utf-8")
        for at in range(PART - 4, PART + 4):
            self.assertSameAsOneJob(["-f", "1208", "-t", "930"],
                                    ja[:at] + b"\xE6\x97" + b"A" * 100 + ja[at:], at)
        self.assertSameAsOneJob(["-f", "1208", "-t", "930"], ja + b"\xE6\x97", "end")
        self.assertSameAsOneJob(["-f", "943", "-t", "1208"], japanese(3000, 4).encode("cp932")
                                + b"\x88", "943 end")

    @needs_tables
    def test_inputs_carry_the_state(self):
        """Files of a run form one text: the shift state carries over."""
        a = self.write("a.txt", "日本".encode("utf-8") * 3000)
        b = self.write("b.txt", ("語A" * 2000).encode("utf-8"))
        self.assertSameAsOneJob(["-f", "1208", "-t", "930", a, b, a], b"", "files")

    @needs_tables
    def test_records(self):
        rng = random.Random(5)
        ebcdic = bytes(rng.randrange(0x40, 0xFF) for _ in range(80 * 300))
        dbcs = "日本語ABC".encode("utf-8")
        lines = "".join(japanese(rng.randint(1, 3), i).replace("\n", "") + "\n"
                        for i in range(800))
        stateful = run(["-f", "1208", "-t", "930", "--record-length", "40", "--to-records"],
                       lines.encode("utf-8")).stdout
        self.assertGreater(len(stateful), 3 * PART)
        rdw = lambda r: struct.pack(">HH", len(r) + 4, 0) + r
        lengths = [rng.choice([0, 1, 7, 80, 300]) for _ in range(400)]
        vb = b"".join(rdw(ebcdic[:n]) for n in lengths)
        blocks = b""
        for i in range(0, 400, 17):
            block = b"".join(rdw(ebcdic[:n]) for n in lengths[i:i + 17])
            blocks += struct.pack(">HH", len(block) + 4, 0) + block
        cases = [
            ("fixed 037", ["-f", "37", "-t", "1208", "--record-length", "80"], ebcdic,
             [(80 * 100 + 5, b"\x04", ["-t", "943"])]),
            ("fixed 930", ["-f", "930", "-t", "1200", "--record-length", "40"], stateful,
             [(40 * 150 + 3, b"\x0F", []), (len(stateful) - 1, b"", [])]),
            ("vb", ["-f", "37", "-t", "1200", "--records=vb"], vb,
             [(len(vb) // 2, b"", []), (len(vb) - 3, b"", [])]),
            ("vb blocks", ["-f", "37", "-t", "1208", "--records=vb", "--block-descriptors"],
             blocks, [(len(blocks) - 100, b"", [])]),
            ("vb strip", ["-f", "37", "-t", "1208", "--records=vb", "--strip-blanks"], vb, []),
        ]
        for name, args, data, errors in cases:
            one = self.assertSameAsOneJob(args, data, name)
            self.assertEqual(one.returncode, 0, (name, one.stderr))
            self.assertSameAsOneJob(args, data[:PART // 2], name + " small")
            for at, bad, change in errors:
                # A bad byte, or the input cut short there.
                broken = data[:at] + bad + data[at + len(bad):] if bad else data[:at]
                self.assertSameAsOneJob(args + change, broken, (name, at))
        # A malformed descriptor in the middle: nothing after it converts.
        half = len(b"".join(rdw(ebcdic[:n]) for n in lengths[:200]))
        broken = vb[:half] + struct.pack(">HH", 2, 0) + vb[half:]
        p = self.assertSameAsOneJob(["-f", "37", "-t", "1208", "--records=vb"], broken, "bad rdw")
        self.assertIn(b"smaller than 4", p.stderr)


if __name__ == "__main__":
    unittest.main()
