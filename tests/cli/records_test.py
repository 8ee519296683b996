"""Mainframe records through zeqiconv: fixed-length and variable records to
lines and back, against ICU's bytes for each line, and the errors with their
offsets."""
import struct
import unittest

from clitest import TempDirTest, icu_convert, icu_name, needs_tables, needs_uconv, run, ucs2

LINES = ["Hello, world", "Grüße aus Zürich", "", "exactly twenty chars", "  leading"]
STATEFUL_LINES = ["A\u65e5\u672c", "\u65e5\u672c\u8a9e", "plain", ""]


def icu_line(text, code_page):
    return icu_convert(ucs2(text), "UTF-16LE", icu_name(code_page))


def icu_lines(lines, code_page):
    """ICU's bytes for each line, from one conversion of them all (a line
    feed never stands inside a character of these code pages)."""
    joined = icu_line("\n".join(lines), code_page)
    return joined.split(icu_line("\n", code_page))


def parse_variable(data, blocks):
    """The records of variable-record bytes (checking every descriptor)."""
    records, pos = [], 0
    while pos < len(data):
        end = len(data)
        if blocks:
            (block,) = struct.unpack(">H", data[pos:pos + 2])
            assert data[pos + 2:pos + 4] == b"\0\0" and 8 <= block <= 32760, (pos, block)
            end, pos = pos + block, pos + 4
        while pos < end:
            (length,) = struct.unpack(">H", data[pos:pos + 2])
            assert data[pos + 2:pos + 4] == b"\0\0" and length >= 4, (pos, length)
            records.append(data[pos + 4:pos + length])
            pos += length
        assert pos == end
    return records


class Records(TempDirTest):
    @needs_tables
    @needs_uconv
    def test_fixed_records_to_lines_and_back(self):
        for cp, lines, n in ((37, LINES, 20), (930, STATEFUL_LINES, 12), (1047, LINES, 33)):
            blank = icu_line(" ", cp)
            records = b"".join(r.ljust(n, blank) for r in icu_lines(lines, cp))
            text = ucs2("".join(t + "\n" for t in lines))
            for extra in ([], ["--block-size", "3"]):
                self.assertConverts(["-f", "1200", "-t", str(cp), "--record-length", str(n),
                                     "--to-records"] + extra, text, records, cp)
                # CR LF line ends too.
                self.assertConverts(["-f", "1200", "-t", str(cp), "--record-length", str(n),
                                     "--to-records"], text.replace(b"\n\0", b"\r\0\n\0"),
                                    records, cp)
            # Back: one line per record, trailing blanks kept or stripped.
            kept = "".join(t.ljust(n - (len(icu_line(t, cp)) - len(t))) + "\n" for t in lines)
            self.assertConverts(["-f", str(cp), "-t", "1200", "--record-length", str(n)],
                                records, ucs2(kept), cp)
            self.assertConverts(["-f", str(cp), "-t", "1200", "--record-length", str(n),
                                 "--strip-blanks"], records,
                                ucs2("".join(t.rstrip(" ") + "\n" for t in lines)), cp)

    @needs_tables
    @needs_uconv
    def test_variable_records_to_lines_and_back(self):
        many = ["line %05d of a longer text, Zürich" % i for i in range(3000)]
        for cp, lines in ((37, LINES), (930, STATEFUL_LINES), (37, many)):
            text = ucs2("".join(t + "\n" for t in lines))
            expected = icu_lines(lines, cp)
            for blocks in (False, True):
                extra = ["--block-descriptors"] if blocks else []
                p = run(["-f", "1200", "-t", str(cp), "--records=vb", "--to-records"] + extra,
                        text)
                self.assertEqual(p.returncode, 0, p.stderr)
                self.assertEqual(parse_variable(p.stdout, blocks), expected, (cp, blocks))
                if not blocks:
                    self.assertEqual(p.stdout, b"".join(
                        struct.pack(">HH", len(r) + 4, 0) + r for r in expected))
                self.assertConverts(["-f", str(cp), "-t", "1200", "--records=vb"] + extra,
                                    p.stdout, text, (cp, blocks))

    @needs_tables
    def test_errors_name_their_offset(self):
        rdw = lambda n: struct.pack(">HH", n, 0)
        cases = [
            # args, input, offset, message
            (["-f", "37", "-t", "1200", "--record-length", "20"], b"\x40" * 45, 40,
             "short last record (5 of 20 bytes)"),
            (["-f", "37", "-t", "1200", "--records=vb"], rdw(2), 0,
             "record length 2 is smaller than 4"),
            (["-f", "37", "-t", "1200", "--records=vb"], rdw(5) + b"\xC1" + rdw(10) + b"\xC1\xC2",
             5, "record of 10 bytes runs past the end of the input (6 there)"),
            (["-f", "37", "-t", "1200", "--records=vb"], rdw(5) + b"\xC1\x00", 5,
             "record descriptor cut short by the end of the input"),
            (["-f", "37", "-t", "1200", "--records=vb", "--block-descriptors"], rdw(4), 0,
             "block length 4 is smaller than 8"),
            (["-f", "37", "-t", "1200", "--records=vb", "--block-descriptors"],
             rdw(9) + rdw(6) + b"\xC1\xC2", 4, "record of 6 bytes runs past the end of its block"),
            (["-f", "930", "-t", "1200", "--record-length", "4"], b"\xC1\xC2\xC3\xC4\xC1\x0F\x40\x40",
             5, "not a character of IBM-930 (bytes 0F)"),
            (["-f", "1200", "-t", "37", "--record-length", "4", "--to-records"],
             ucs2("ABCD\nABCDE\n"), 10, "line of 5 bytes after conversion does not fit a record of 4"),
            (["-f", "1200", "-t", "37", "--record-length", "8", "--to-records"],
             ucs2("AB\nA\u20acB\n"), 8, "character cannot be converted to IBM-037 (U+20AC)"),
        ]
        for args, data, offset, message in cases:
            p = run(args, data)
            self.assertEqual(p.returncode, 1, args)
            self.assertIn("zeqiconv: standard input: byte offset %d: %s\n" % (offset, message),
                          p.stderr.decode(), args)

    @needs_tables
    @needs_uconv
    def test_spanned_records_join_their_segments(self):
        # Each line cut into segments whose descriptors say first (1),
        # middle (3) and last (2); a short line stays whole (0). The joined
        # record converts as one: a stateful line keeps its shift state
        # across the cuts.
        def segments(record, cuts):
            if not cuts:
                return [(0, record)]
            pieces, at = [], 0
            for c in cuts + [len(record)]:
                pieces.append(record[at:c])
                at = c
            codes = [1] + [3] * (len(pieces) - 2) + [2]
            return list(zip(codes, pieces))

        def rdw(code, data):
            return struct.pack(">HBB", len(data) + 4, code, 0) + data

        for cp, lines in ((37, LINES), (930, STATEFUL_LINES)):
            records = icu_lines(lines, cp)
            text = ucs2("".join(t + "\n" for t in lines))
            segs = []
            for i, r in enumerate(records):
                cuts = [] if len(r) < 3 else ([1] if i % 2 else [1, len(r) // 2 + 1])
                segs += [rdw(code, d) for code, d in segments(r, sorted(set(cuts)))]
            data = b"".join(segs)
            self.assertConverts(["-f", str(cp), "-t", "1200", "--records=vbs"], data, text, cp)
            # In blocks: a record spans blocks too.
            blocks = b"".join(struct.pack(">HH", len(b) + 4, 0) + b
                              for b in (b"".join(segs[:3]), b"".join(segs[3:])))
            self.assertConverts(["-f", str(cp), "-t", "1200", "--records=vbs",
                                 "--block-descriptors"], blocks, text, cp)
            # vb does not join: it stops where the flags say the record goes on.
            p = run(["-f", str(cp), "-t", "1200", "--records=vb"], data)
            self.assertEqual(p.returncode, 1)
            self.assertIn("zeqiconv: standard input: byte offset 0: record descriptor segment code "
                          "0x01 says the record continues in another segment (spanned records: "
                          "--records=vbs)", p.stderr.decode())
        # The offset of a character that fails lies in its own segment.
        c1 = lambda n: b"\xC1" * n
        data = rdw(1, c1(3)) + rdw(3, c1(2)) + rdw(2, b"\xC1\xFF")
        p = run(["-f", "37", "-t", "1208", "--records=vbs"], data)
        self.assertEqual(p.returncode, 0, p.stderr)
        p = run(["-f", "37", "-t", "367", "--records=vbs"], rdw(1, c1(3)) + rdw(2, b"\xC1\x4A"))
        self.assertEqual(p.returncode, 1)
        self.assertIn("byte offset 12: character cannot be converted to IBM-367 (U+00A2)",
                      p.stderr.decode())

    def test_spanned_records_out_of_order_are_refused(self):
        rdw = lambda code, data: struct.pack(">HBB", len(data) + 4, code, 0) + data
        a = b"\xC1"
        cases = [
            (rdw(1, a) + rdw(0, a), 5,
             "a whole record where the record that begins at byte offset 0 continues"),
            (rdw(1, a) + rdw(1, a), 5,
             "a first segment where the record that begins at byte offset 0 continues"),
            (rdw(0, a) + rdw(2, a), 5, "a last segment with no first segment before it"),
            (rdw(3, a), 0, "a middle segment with no first segment before it"),
            (rdw(0, a) + rdw(1, a) + rdw(3, a), 5,
             "the input ends inside a spanned record (no last segment)"),
            (rdw(4, a), 0, "record descriptor segment code 0x04 is none of 0 (whole), 1 (first), "
                           "2 (last), 3 (middle)"),
        ]
        for data, offset, message in cases:
            p = run(["-f", "37", "-t", "1200", "--records=vbs"], data)
            self.assertEqual(p.returncode, 1, message)
            self.assertIn("zeqiconv: standard input: byte offset %d: %s\n" % (offset, message),
                          p.stderr.decode())

    def test_usage_errors(self):
        cases = [
            (["--to-records"], "need --record-length or --records=vb"),
            (["--strip-blanks"], "need --record-length or --records=vb"),
            (["--record-length", "0"], "is not a record length"),
            (["--record-length", "40000"], "is not a record length"),
            (["--records=fb"], "is not a record format"),
            (["--record-length", "80", "--records=vb"], "exclude each other"),
            (["--record-length", "80", "--block-descriptors"], "needs --records=vb"),
        ]
        for extra, message in cases:
            p = run(["-f", "37", "-t", "1200"] + extra)
            self.assertEqual(p.returncode, 2, extra)
            self.assertIn(message, p.stderr.decode(), extra)


if __name__ == "__main__":
    unittest.main()
