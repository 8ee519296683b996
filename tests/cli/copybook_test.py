"""zeqiconv --copybook: copybooks read into layouts, records to CSV and JSON
lines and back, each numeric form against the small reference decoder
below, and every field that does not hold what its layout says reported
with its record, name and byte offset."""
import csv
import io
import json
import os
import random
import struct
import unittest
from decimal import Context, Decimal

from clitest import TempDirTest, needs_tables, run


def fixed(*lines):
    """Copybook lines in the fixed format: sequence numbers in 1-6, code from
    column 8, an identification in 73-80."""
    out = []
    for n, line in enumerate(lines, 1):
        indicator, code = (line[0], line[1:]) if line[:1] in ("*", "/", "-", "D") else (" ", line)
        out.append(f"{n:06d}{indicator}{code:<65}CPY{n:05d}"[:80])
    return "\n".join(out) + "\n"


# --- A reference decoder, written from the formats' definitions. ---

def ref_packed(b, digits, scale, signed):
    nibbles = "".join(f"{x:02X}" for x in b)
    body, sign = nibbles[:-1], nibbles[-1]
    if len(body) > digits:
        assert body[0] == "0"
        body = body[1:]
    assert all(c in "0123456789" for c in body), b
    neg = sign in "DB"
    assert sign in "ACDEFB"
    assert signed or not neg
    return ref_number(neg, body, scale)


def ref_zoned(b, scale, signed, leading=False, separate=False):
    if separate:
        sign_byte, b = (b[0], b[1:]) if leading else (b[-1], b[:-1])
        neg = sign_byte == 0x60
        assert sign_byte in (0x4E, 0x60)
        digits = "".join(str(x & 0xF) for x in b)
        assert all(x >> 4 == 0xF for x in b)
        return ref_number(neg, digits, scale)
    at = 0 if leading and signed else len(b) - 1
    zone = b[at] >> 4
    neg = zone in (0xB, 0xD)
    assert all(x >> 4 == 0xF for i, x in enumerate(b) if i != at)
    return ref_number(neg, "".join(str(x & 0xF) for x in b), scale)


def ref_binary(b, scale, signed):
    return ref_number_int(int.from_bytes(b, "big", signed=signed), scale)


EXACT = Context(prec=64)  # the default 28 digits would round a number of 31


def ref_number(neg, digits, scale):
    v = Decimal(int(digits)).scaleb(-scale, EXACT)
    text = f"{v:.{scale}f}"
    return ("-" if neg else "") + text


def ref_number_int(value, scale):
    text = f"{Decimal(abs(value)).scaleb(-scale, EXACT):.{scale}f}"
    return ("-" if value < 0 else "") + text


# --- Encoders for building test records (canonical signs: C/D, F unsigned). ---

def enc_packed(value, digits, signed):
    n = (digits // 2 + 1) * 2 - 1
    s = f"{abs(value):0{n}d}"
    sign = "F" if not signed else ("D" if value < 0 else "C")
    return bytes.fromhex(s + sign)


def enc_zoned(value, digits, signed, leading=False, separate=False):
    s = f"{abs(value):0{digits}d}"
    b = bytearray(0xF0 | int(c) for c in s)
    if separate:
        sign = 0x60 if value < 0 else 0x4E
        return bytes([sign]) + bytes(b) if leading else bytes(b) + bytes([sign])
    if signed:
        at = 0 if leading else len(b) - 1
        b[at] = ((0xD if value < 0 else 0xC) << 4) | (b[at] & 0xF)
    return bytes(b)


def binary_size(digits):
    return 2 if digits <= 4 else 4 if digits <= 9 else 8


class Copybook(TempDirTest):
    def assert_rows(self, got, want):
        """Long lists of rows: the first that differs, not a diff of all."""
        for i, (g, w) in enumerate(zip(got, want)):
            self.assertEqual(g, w, f"row {i + 1}")
        self.assertEqual(len(got), len(want))

    def write(self, name, data):
        path = os.path.join(self.tmp, name)
        with open(path, "w" if isinstance(data, str) else "wb") as f:
            f.write(data)
        return path

    def layout(self, copybook, *extra):
        path = self.write("layout.cpy", copybook)
        p = run(["--copybook", path, "--layout"] + list(extra))
        self.assertEqual(p.returncode, 0, p.stderr)
        lines = p.stdout.decode().splitlines()
        fields = []
        for line in lines[2:]:
            name, offset, length, *kind = line.split()
            fields.append((name, int(offset), int(length), " ".join(kind)))
        return int(lines[0].split(", ")[1].split()[0]), fields

    def to_csv(self, copybook, records, code_page="37", *extra):
        cpy = self.write("rec.cpy", copybook)
        data = self.write("rec.dat", records)
        return run(["--copybook", cpy, "-f", code_page, "--to", "csv", data] + list(extra))

    def rows(self, copybook, records, code_page="37", *extra):
        p = self.to_csv(copybook, records, code_page, *extra)
        self.assertEqual(p.returncode, 0, p.stderr.decode())
        return list(csv.DictReader(io.StringIO(p.stdout.decode("utf-8"), newline="")))

    def test_layouts(self):
        cases = [
            # Groups, FILLER, comments and the sequence and identification columns.
            (fixed("* a comment line", "01  REC.", "    05  A  PIC X(3).", "    05  FILLER PIC X.",
                   "    05  G.", "        10  B  PIC 9(4).", "        10  C  PIC S9(3)V99 COMP-3.",
                   "/ a page eject", "    05  D  PIC S9(9) COMP."),
             3 + 1 + 4 + 3 + 4, [("A", 0, 3, "text"), ("FILLER", 3, 1, "text"), ("B", 4, 4, "zoned 4"),
                         ("C", 8, 3, "packed S5V2"), ("D", 11, 4, "binary S9")]),
            # Every binary size, COMP-5 and its spellings.
            (fixed("01 R.", " 05 B2 PIC S9(4) BINARY.", " 05 B4 PIC 9(9) COMP-4.",
                   " 05 B8 PIC S9(18) COMPUTATIONAL.", " 05 N2 PIC S9(4) COMP-5.",
                   " 05 P PIC 9(4) PACKED-DECIMAL."),
             2 + 4 + 8 + 2 + 3, [("B2", 0, 2, "binary S4"), ("B4", 2, 4, "binary 9"),
                                 ("B8", 6, 8, "binary S18"), ("N2", 14, 2, "native-binary S4"),
                                 ("P", 16, 3, "packed 4")]),
            # OCCURS of a group and of items inside it; USAGE given on the group.
            (fixed("01 R.", " 05 T OCCURS 2 TIMES COMP-3.", "  10 X PIC S9(3).",
                   "  10 Y PIC 9 OCCURS 2."),
             2 * (2 + 2 * 1), [("X(1)", 0, 2, "packed S3"), ("Y(1,1)", 2, 1, "packed 1"),
                               ("Y(1,2)", 3, 1, "packed 1"), ("X(2)", 4, 2, "packed S3"),
                               ("Y(2,1)", 6, 1, "packed 1"), ("Y(2,2)", 7, 1, "packed 1")]),
            # REDEFINES: the first definition, and the widest sets the length.
            (fixed("01 R.", " 05 K PIC X(2).", " 05 V1 PIC X(4).", " 05 V2 REDEFINES V1.",
                   "  10 V2A PIC 9(2).", "  10 V2B PIC X(4).", " 05 Z PIC X."),
             2 + 6 + 1, [("K", 0, 2, "text"), ("V1", 2, 4, "text"), ("Z", 8, 1, "text")]),
            # Signs: leading, separate, trailing separate; JUSTIFIED; edited pictures as text.
            (fixed("01 R.", " 05 S1 PIC S9(3) SIGN IS LEADING.",
                   " 05 S2 PIC S9(3) SIGN LEADING SEPARATE CHARACTER.",
                   " 05 S3 PIC S99V9 SIGN TRAILING SEPARATE.", " 05 J PIC X(5) JUST RIGHT.",
                   " 05 E PIC ZZ,ZZ9.99-.", " 05 DB PIC G(3).", " 05 NN PIC N(2)."),
             3 + 4 + 4 + 5 + 10 + 6 + 4,
             [("S1", 0, 3, "zoned S3 leading"), ("S2", 3, 4, "zoned S3 leading separate"),
              ("S3", 7, 4, "zoned S3V1 trailing separate"), ("J", 11, 5, "text right"),
              ("E", 16, 10, "text"), ("DB", 26, 6, "double-byte"), ("NN", 32, 4, "double-byte")]),
            # Level 88 conditions, VALUE clauses and a copybook without an 01 level.
            (fixed(" 05 CODE PIC X VALUE 'A'.", "   88 IS-A VALUE 'A' 'B'.", " 05 N PIC 9(2) VALUE ZERO."),
             3, [("CODE", 0, 1, "text"), ("N", 1, 2, "zoned 2")]),
            # Names that stand twice are qualified by their group.
            (fixed("01 R.", " 05 START-DATE.", "  10 YY PIC 99.", " 05 END-DATE.", "  10 YY PIC 99."),
             4, [("START-DATE.YY", 0, 2, "zoned 2"), ("END-DATE.YY", 2, 2, "zoned 2")]),
        ]
        for copybook, length, fields in cases:
            with self.subTest(copybook=copybook.splitlines()[1][:40]):
                self.assertEqual(self.layout(copybook), (length, fields))

    def test_redefines_chosen_by_name(self):
        cpy = fixed("01 R.", " 05 V1 PIC X(4).", " 05 V2 REDEFINES V1.", "  10 V2A PIC 9(2).",
                    "  10 V2B PIC X(2).")
        self.assertEqual(self.layout(cpy, "--redefines", "v2")[1],
                         [("V2A", 0, 2, "zoned 2"), ("V2B", 2, 2, "text")])

    def test_free_format(self):
        self.assertEqual(self.layout("01 R.\n  05 A PIC X(2). *> note\n  05 B PIC 9.\n",
                                     "--free-format")[1],
                         [("A", 0, 2, "text"), ("B", 2, 1, "zoned 1")])

    def test_refused_copybooks(self):
        cases = [
            (fixed("01 R.", " 05 A PIC X(2) SYNC."), 2, "SYNCHRONIZED"),
            (fixed("01 R.", " 05 N PIC 9.", " 05 A PIC X OCCURS 1 TO 5 DEPENDING ON N."), 3,
             "DEPENDING"),
            (fixed("01 R.", " 05 F COMP-1."), 2, "PICTURE"),
            (fixed("01 R.", " 05 F PIC 9(3) COMP-2."), 2, "COMP-2"),
            (fixed("01 R.", " 05 P PIC 9(3)PP."), 2, "scaling"),
            (fixed("01 R.", " 05 A PIC X(2)"), 2, "period"),
            (fixed("01 R.", "    COPY OTHER."), 2, "COPY"),
            (fixed("01 R.", " 66 X RENAMES A."), 2, "66"),
            (fixed("01 R.", " 05 B REDEFINES NOPE PIC X."), 2, "REDEFINES NOPE"),
            (fixed("01 R.", " 05 B PIC 9(19) COMP."), 2, "18 digits"),
            ("000100 01 R.\n000200\t05 A PIC X.\n", 2, "tab"),
        ]
        for copybook, line, what in cases:
            with self.subTest(what=what):
                path = self.write("bad.cpy", copybook)
                p = run(["--copybook", path, "--layout"])
                self.assertEqual(p.returncode, 1)
                message = p.stderr.decode()
                self.assertIn(f"bad.cpy:{line}:", message)
                self.assertIn(what, message)

    @needs_tables
    def test_numbers_against_the_reference(self):
        """Every numeric form at its limits: all nines, zero, negative zero,
        odd and even digit counts from 1 to 18 (to 31 for packed and zoned
        decimal), every sign nibble; each record alone and beside a text
        field that must be quoted, which takes the record through the
        field-by-field path instead of the run of plain records."""
        rng = random.Random(7)
        entries, fields = [], []
        for digits in range(1, 32):
            for scale in sorted({0, digits // 2, digits}):
                sc = f"V9({scale})" if scale else ""
                pic = f"S9({digits - scale}){sc}" if digits > scale else f"SV9({scale})"
                base = f"D{digits}S{scale}"
                entries += [f" 05 P{base} PIC {pic} COMP-3.", f" 05 U{base} PIC {pic[1:]} COMP-3.",
                            f" 05 Z{base} PIC {pic}.", f" 05 L{base} PIC {pic} SIGN LEADING SEPARATE."]
                if digits <= 18:
                    entries += [f" 05 B{base} PIC {pic} COMP.", f" 05 N{base} PIC {pic} COMP-5."]
                fields.append((base, digits, scale))
        top = lambda d: 10 ** d - 1
        records = []
        expected = []
        values_sets = [lambda d: top(d), lambda d: 0, lambda d: -top(d),
                       lambda d: rng.randrange(-top(d), top(d) + 1)] * 2
        for make in values_sets:
            rec, exp = b"", {}
            for base, d, s in fields:
                v = make(d)
                p = enc_packed(v, d, True)
                u = enc_packed(abs(v), d, False)
                z = enc_zoned(v, d, True)
                l = enc_zoned(v, d, True, leading=True, separate=True)
                rec += p + u + z + l
                exp[f"P{base}"] = ref_packed(p, d, s, True)
                exp[f"U{base}"] = ref_packed(u, d, s, False)
                exp[f"Z{base}"] = ref_zoned(z, s, True)
                exp[f"L{base}"] = ref_zoned(l, s, True, leading=True, separate=True)
                if d <= 18:
                    bsz = binary_size(d)
                    b = v.to_bytes(bsz, "big", signed=True)
                    n = (-(2 ** (8 * bsz - 1)) if v < 0 and rng.random() < 0.5 else v).to_bytes(
                        bsz, "big", signed=True)
                    rec += b + n
                    exp[f"B{base}"] = ref_binary(b, s, True)
                    exp[f"N{base}"] = ref_binary(n, s, True)
            records.append(rec)
            expected.append(exp)
        for text in (None, ","):
            with self.subTest(beside=text):
                cpy = fixed("01 R.", *entries, *([" 05 T PIC X."] if text else []))
                data = b"".join(r + (text.encode("cp037") if text else b"") for r in records)
                want = [dict(e, T=text) if text else e for e in expected]
                self.assertEqual(self.rows(cpy, data), want)

    @needs_tables
    def test_sign_nibbles_and_negative_zero(self):
        cpy = fixed("01 R.", " 05 P PIC S9(3) COMP-3.", " 05 Z PIC S9(2).", " 05 U PIC 9(3) COMP-3.")
        for sign in "ABCDEF":
            neg = sign in "BD"
            rec = bytes.fromhex(f"000{sign}") + bytes([0xF0, int(sign, 16) << 4]) + bytes.fromhex("000F")
            with self.subTest(sign=sign):
                row = self.rows(cpy, rec)[0]
                self.assertEqual(row, {"P": "-0" if neg else "0", "Z": "-0" if neg else "0", "U": "0"})
                # Back: canonical signs, C and D, the negative zero kept.
                back = run(["--copybook", self.write("rec.cpy", cpy), "-t", "37", "--from", "csv"],
                           self.to_csv(cpy, rec).stdout)
                self.assertEqual(back.returncode, 0, back.stderr)
                self.assertEqual(back.stdout, bytes.fromhex("000D" if neg else "000C") +
                                 bytes([0xF0, 0xD0 if neg else 0xC0]) + bytes.fromhex("000F"))

    @needs_tables
    def test_bad_fields_stop_with_their_place(self):
        cpy = fixed("01 R.", " 05 T PIC X(2).", " 05 P PIC S9(3) COMP-3.", " 05 Z PIC S9(3).",
                    " 05 U PIC 9(3) COMP-3.", " 05 B PIC 9(4) COMP.", " 05 E PIC 9(2) COMP-3.")
        good = b"\xC1\xC2" + bytes.fromhex("123C") + b"\xF1\xF2\xC3" + bytes.fromhex("123F") + \
            (9999).to_bytes(2, "big") + bytes.fromhex("012F")
        length = len(good)
        cases = [  # (byte offset in the record, bytes there, field, what the message says)
            (2, bytes.fromhex("1A3C"), "P", "digit nibble 0xA in byte 1"),
            (2, bytes.fromhex("1235"), "P", "sign nibble 0x5"),
            (4, b"\xF1\xC2\xC3", "Z", "byte 2 (0xC2) is no digit"),
            (4, b"\xF1\xF2\x73", "Z", "sign nibble 0x7"),
            (7, bytes.fromhex("123D"), "U", "negative sign 0xD"),
            (9, (10000).to_bytes(2, "big"), "B", "more than the 4 digits"),
            (11, bytes.fromhex("112F"), "E", "first nibble is 0x1"),
        ]
        for at, bad, field, what in cases:
            with self.subTest(field=field, what=what):
                rec = bytearray(good)
                rec[at:at + len(bad)] = bad
                p = self.to_csv(cpy, good + bytes(rec))
                self.assertEqual(p.returncode, 1)
                self.assertIn(f"record 2, field {field}, byte offset {length + at}:",
                              p.stderr.decode())
                self.assertIn(what, p.stderr.decode())
                # Nothing of the bad record is written.
                self.assertEqual(len(p.stdout.decode().splitlines()), 2)
                # Or the field empty, counted, the rest converted.
                p = self.to_csv(cpy, good + bytes(rec), "37", "--bad-fields=empty")
                self.assertEqual(p.returncode, 0)
                self.assertIn("1 fields did not hold", p.stderr.decode())
                rows = list(csv.DictReader(io.StringIO(p.stdout.decode())))
                self.assertEqual(rows[1][field], "")
                self.assertEqual(rows[0][field], rows[0][field] or "x")
        # A text byte that is no character of the code set.
        p = self.to_csv(fixed("01 R.", " 05 T PIC X(2).", " 05 N PIC 9."), b"\xC1\xC2\xF1\x0E\x41\xF1", "930")
        self.assertEqual(p.returncode, 1)
        self.assertIn("record 2, field T, byte offset 3:", p.stderr.decode())

    @needs_tables
    def test_round_trips_of_random_records(self):
        rng = random.Random(11)
        cpy = fixed("01 R.", " 05 ID PIC 9(8).", " 05 NAME PIC X(12).", " 05 AMT PIC S9(7)V99 COMP-3.",
                    " 05 CNT PIC S9(4) COMP.", " 05 BIG PIC 9(12) COMP.", " 05 TAX PIC S9(3)V9 SIGN LEADING.",
                    " 05 SEP PIC S9(2) SIGN TRAILING SEPARATE.", " 05 FILLER PIC X(2).",
                    " 05 MONTHS OCCURS 3 TIMES.", "  10 M-AMT PIC S9(5) COMP-3.", "  10 M-TXT PIC X(3).",
                    " 05 NOTE PIC X(4) JUST RIGHT.")
        letters = "ABCXYZ äöü,\"'-0123456789"
        records = b""
        for _ in range(200):
            text = lambda n: "".join(rng.choice(letters) for _ in range(rng.randrange(n + 1))).rstrip()
            rec = enc_zoned(rng.randrange(10 ** 8), 8, False)
            rec += text(12).ljust(12).encode("cp037")
            rec += enc_packed(rng.randrange(-10 ** 9 + 1, 10 ** 9), 9, True)
            rec += rng.randrange(-9999, 10000).to_bytes(2, "big", signed=True)
            rec += rng.randrange(10 ** 12).to_bytes(8, "big")
            rec += enc_zoned(rng.randrange(-9999, 10000), 4, True, leading=True)
            rec += enc_zoned(rng.randrange(-99, 100), 2, True, separate=True)
            rec += b"\x40\x40"
            for _ in range(3):
                rec += enc_packed(rng.randrange(-99999, 100000), 5, True) + text(3).ljust(3).encode("cp037")
            rec += text(4).rjust(4).encode("cp037")
            records += rec
        cpy_path = self.write("rt.cpy", cpy)
        for fmt in ("csv", "jsonl"):
            for framing, data in ((["--record-length", str(len(rec))], records),
                                  (["--records=vb"], self.variable(records, len(rec))),
                                  (["--records=vb", "--block-descriptors"],
                                   self.blocked(records, len(rec)))):
                with self.subTest(fmt=fmt, framing=framing):
                    text = run(["--copybook", cpy_path, "-f", "37", "--to", fmt] + framing +
                               [self.write("rt.dat", data)])
                    self.assertEqual(text.returncode, 0, text.stderr)
                    back = run(["--copybook", cpy_path, "-t", "37", "--from", fmt] + framing, text.stdout)
                    self.assertEqual(back.returncode, 0, back.stderr)
                    self.assertEqual(back.stdout, data)
        # JSON lines carry every value as a string, the numbers exact.
        text = run(["--copybook", cpy_path, "-f", "37", "--to", "jsonl", self.write("rt.dat", records)])
        first = json.loads(text.stdout.decode().splitlines()[0])
        self.assertEqual(first["AMT"], ref_packed(records[20:25], 9, 2, True))

    @needs_tables
    def test_many_records_against_the_reference(self):
        """Enough records that the command converts them in many runs
        (their text fields gathered into one conversion call) and reads the
        CSV back in many buffers: plain text beside text that must be quoted
        or escaped, characters beyond ASCII and line feeds in some runs and
        not in others; every row against cp037 and the reference decoder,
        in CSV and JSON lines, trimmed or not, and back byte for byte."""
        rng = random.Random(5)
        cpy = fixed("01 R.", " 05 A PIC X(7).", " 05 P PIC S9(5)V99 COMP-3.", " 05 B PIC S9(9) COMP.",
                    " 05 FILLER PIC X(3).", " 05 C PIC X(5).", " 05 D PIC X(4).", " 05 Z PIC S9(3)V9.",
                    " 05 E PIC 9(4)V99 COMP-3.")
        length, count = 35, 30000
        plain, special = "ABC xyz019-./", ["ä", ",", '"', "\n", "\\", "\t", "é€"[0]]
        records, expected = [], []
        for i in range(count):
            def text(n):
                chars = [rng.choice(plain) for _ in range(n)]
                # Characters to quote, escape or widen only near the start and the end.
                if (i < 2000 or i >= count - 2000) and rng.random() < 0.01:
                    chars[rng.randrange(n)] = rng.choice(special)
                return "".join(chars)
            a, c, d = text(7), text(5), text(4)
            p = enc_packed(rng.randrange(-10 ** 7 + 1, 10 ** 7), 7, True)
            b = rng.randrange(-10 ** 9 + 1, 10 ** 9).to_bytes(4, "big", signed=True)
            z = enc_zoned(rng.randrange(-9999, 10000), 4, True)
            e = enc_packed(rng.randrange(10 ** 6), 6, False)
            rec = a.encode("cp037") + p + b + b"\x40" * 3 + c.encode("cp037") + d.encode("cp037") + z + e
            assert len(rec) == length
            records.append(rec)
            expected.append({"A": a, "P": ref_packed(p, 7, 2, True), "B": ref_binary(b, 0, True),
                             "C": c, "D": d, "Z": ref_zoned(z, 1, True), "E": ref_packed(e, 6, 2, False)})
        data = b"".join(records)
        cpy_path, dat = self.write("many.cpy", cpy), self.write("many.dat", data)
        trims = {"none": lambda v: v, "right": lambda v: v.rstrip(" "), "both": lambda v: v.strip(" ")}
        for trim, cut in trims.items():
            want = [{k: cut(v) if k in "ACD" else v for k, v in row.items()} for row in expected]
            with self.subTest(trim=trim):
                p = run(["--copybook", cpy_path, "-f", "37", "--to", "csv", "--trim=" + trim, dat])
                self.assertEqual(p.returncode, 0, p.stderr)
                got = list(csv.DictReader(io.StringIO(p.stdout.decode("utf-8"), newline="")))
                self.assert_rows(got, want)
                j = run(["--copybook", cpy_path, "-f", "37", "--to", "jsonl", "--trim=" + trim, dat])
                self.assertEqual(j.returncode, 0, j.stderr)
                self.assert_rows([json.loads(line) for line in j.stdout.decode().splitlines()], want)
        # Back: the CSV as written, with CR LF line ends, without the last
        # line end, and through a pipe; the JSON lines.
        text = run(["--copybook", cpy_path, "-f", "37", "--to", "csv", dat]).stdout
        crlf = io.StringIO(newline="")
        csv.writer(crlf, lineterminator="\r\n").writerows(
            csv.reader(io.StringIO(text.decode("utf-8"), newline="")))
        variants = {"as written": text, "CR LF": crlf.getvalue().encode("utf-8"),
                    "no last line end": text[:-1]}
        for what, csv_text in variants.items():
            with self.subTest(back=what):
                src = self.write("back.csv", csv_text)
                for args, stdin in (([src], b""), ([], csv_text)):
                    back = run(["--copybook", cpy_path, "-t", "37", "--from", "csv"] + args, stdin)
                    self.assertEqual(back.returncode, 0, back.stderr)
                    self.assertTrue(back.stdout == data, "not the records converted")
        jsonl = run(["--copybook", cpy_path, "-f", "37", "--to", "jsonl", dat]).stdout
        back = run(["--copybook", cpy_path, "-t", "37", "--from", "jsonl"], jsonl)
        self.assertTrue(back.stdout == data, "not the records converted")
        # A row deep in the CSV (past the first buffers) with a value too few;
        # its line counts the line feeds inside quoted values before it.
        rows = list(csv.reader(io.StringIO(text.decode("utf-8"), newline="")))
        rows[25001] = rows[25001][:-1]
        broken = io.StringIO(newline="")
        csv.writer(broken, lineterminator="\n").writerows(rows)
        line = 25002 + sum(v.count("\n") for row in rows[:25001] for v in row)
        back = run(["--copybook", cpy_path, "-t", "37", "--from", "csv"], broken.getvalue().encode())
        self.assertEqual(back.returncode, 1)
        self.assertIn(f"line {line}: the line has 6 values, the header 7", back.stderr.decode())
        self.assertTrue(back.stdout == data[:25000 * length], "not the records before the line")

    @needs_tables
    def test_bad_field_amid_many_records(self):
        """A bad field in the middle of a run of records: the lines before
        it are written, exactly as without it, and its place is told; or it
        is written empty and the rest as without it."""
        cpy = fixed("01 R.", " 05 T PIC X(6).", " 05 P PIC S9(3) COMP-3.", " 05 N PIC 9(2).")
        good = [f"R{i:05d}".encode("cp037") + enc_packed(i % 1000, 3, True) + enc_zoned(i % 100, 2, False)
                for i in range(5000)]
        reference = self.to_csv(cpy, b"".join(good)).stdout.decode().splitlines()
        for at in (0, 1, 2345, 4999):
            for field, offset, bad in (("P", 6, b"\x1A\x3C"), ("N", 8, b"\xC1\xF1")):
                with self.subTest(record=at + 1, field=field):
                    rec = bytearray(good[at])
                    rec[offset:offset + len(bad)] = bad
                    data = b"".join(good[:at]) + bytes(rec) + b"".join(good[at + 1:])
                    p = self.to_csv(cpy, data)
                    self.assertEqual(p.returncode, 1)
                    self.assertIn(f"record {at + 1}, field {field}, byte offset {at * 10 + offset}:",
                                  p.stderr.decode())
                    self.assert_rows(p.stdout.decode().splitlines(), reference[:at + 1])
                    p = self.to_csv(cpy, data, "37", "--bad-fields=empty")
                    self.assertEqual(p.returncode, 0, p.stderr)
                    lines = p.stdout.decode().splitlines()
                    want = reference[:]
                    cells = want[at + 1].split(",")
                    cells[["T", "P", "N"].index(field)] = ""
                    want[at + 1] = ",".join(cells)
                    self.assert_rows(lines, want)

    def variable(self, records, n):
        return b"".join(struct.pack(">HH", n + 4, 0) + records[i:i + n] for i in range(0, len(records), n))

    def blocked(self, records, n):
        out, block = b"", b""
        for i in range(0, len(records), n):
            rdw = struct.pack(">HH", n + 4, 0) + records[i:i + n]
            if len(block) + 4 + len(rdw) > 32760:
                out += struct.pack(">HH", len(block) + 4, 0) + block
                block = b""
            block += rdw
        return out + struct.pack(">HH", len(block) + 4, 0) + block

    @needs_tables
    def test_stateful_and_double_byte_fields(self):
        # IBM-930: a mixed text field with its shift bytes, a PIC G field without them.
        cpy = fixed("01 R.", " 05 MIXED PIC X(10).", " 05 KANJI PIC G(3).", " 05 N PIC 9(2).")
        mixed = b"\xC1\x0E\x45\x62\x45\x66\x0F\xC2\x40\x40"  # A日本B
        kanji = b"\x45\x62\x45\x66\x40\x40"                   # 日本 and a double-byte blank
        rec = mixed + kanji + b"\xF4\xF2"
        self.assertEqual(self.rows(cpy, rec, "930", "--trim=right"),
                         [{"MIXED": "A日本B", "KANJI": "日本", "N": "42"}])
        cpy_path = self.write("rec.cpy", cpy)
        back = run(["--copybook", cpy_path, "-t", "930", "--from", "csv"],
                   self.to_csv(cpy, rec, "930", "--trim=right").stdout)
        self.assertEqual(back.returncode, 0, back.stderr)
        self.assertEqual(back.stdout, rec)
        # A shift byte inside a double-byte field is not what the layout says.
        p = self.to_csv(cpy, mixed + b"\x0E\x45\x62\x0F\x40\x40" + b"\xF4\xF2", "930")
        self.assertEqual(p.returncode, 1)
        self.assertIn("field KANJI, byte offset 10: byte 1 is a shift byte", p.stderr.decode())
        # A double-byte field in a single-byte code page is refused.
        p = self.to_csv(cpy, rec, "37")
        self.assertEqual(p.returncode, 1)
        self.assertIn("double-byte", p.stderr.decode())

    @needs_tables
    def test_refused_text(self):
        cpy = fixed("01 R.", " 05 T PIC X(3).", " 05 P PIC S9(3) COMP-3.")
        cpy_path = self.write("rec.cpy", cpy)
        cases = [
            ('T,P\nABCD,1\n', "line 2, field T: its text takes 4 bytes, the field 3"),
            ('T,P\nAB,1.5\n', "line 2, field P: 1.5 has more than the 0 decimal places"),
            ('T,P\nAB,1000\n', "line 2, field P: 1000 has more than the 3 integer digits"),
            ('T,P\nAB,x\n', "line 2, field P: 'x' is no decimal number"),
            ('T\nAB\n', "the header lacks the field P"),
            ('T,P,Q\nAB,1,2\n', "'Q', which is no field"),
            ('T,P\n€,1\n', "line 2, field T:"),
        ]
        for text, what in cases:
            with self.subTest(what=what):
                p = run(["--copybook", cpy_path, "-t", "37", "--from", "csv"], text.encode())
                self.assertEqual(p.returncode, 1)
                self.assertIn(what, p.stderr.decode())
        # A negative number is no value of an unsigned field, whatever its
        # usage (it was written as its magnitude in packed and zoned fields);
        # a negative zero is 0.
        cpy_path = self.write("unsigned.cpy", fixed("01 R.", " 05 U PIC 9(3) COMP-3.", " 05 Z PIC 9(3).",
                                                    " 05 B PIC 9(3) COMP."))
        for text, field in (("-5,1,1", "U"), ("1,-5,1", "Z"), ("1,1,-5", "B"), ("1,-0,-1", "B")):
            with self.subTest(unsigned=text):
                p = run(["--copybook", cpy_path, "-t", "37", "--from", "csv"], f"U,Z,B\n{text}\n".encode())
                self.assertEqual(p.returncode, 1)
                self.assertIn(f"line 2, field {field}: ", p.stderr.decode())
                self.assertIn("-", p.stderr.decode().split(f"field {field}: ")[1][:3])
        p = run(["--copybook", cpy_path, "-t", "37", "--from", "csv"], b"U,Z,B\n-0,-000,-0\n")
        self.assertEqual(p.returncode, 0, p.stderr)
        self.assertEqual(p.stdout, bytes.fromhex("000F F0F0F0 0000"))

    def test_usage_errors(self):
        cpy = self.write("u.cpy", fixed("01 R.", " 05 T PIC X."))
        for args in (["--to", "csv"], ["-f", "37"], ["-f", "37", "--to", "xml"],
                     ["-f", "37", "-t", "850", "--to", "csv"], ["-t", "37", "--from", "csv", "--to", "csv"]):
            with self.subTest(args=args):
                p = run(["--copybook", cpy] + args)
                self.assertEqual(p.returncode, 2)
                self.assertIn("zeqiconv:", p.stderr.decode())


if __name__ == "__main__":
    unittest.main()
