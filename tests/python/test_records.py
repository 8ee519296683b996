"""zeqiconv.records against the command's --copybook: the same layouts, the
same rows (numbers as Decimal), the same refusals, and rows written back
into the same bytes."""
import csv
import io
import os
import random
import shutil
import subprocess
import tempfile
import unittest
from decimal import Decimal

import zeqiconv  # noqa: F401  (registers the codecs)
from zeqiconv import records

ZEQICONV = os.environ.get("ZEQICONV")


def fixed(*lines):
    out = []
    for n, line in enumerate(lines, 1):
        indicator, code = (line[0], line[1:]) if line[:1] in ("*", "/", "-") else (" ", line)
        out.append(f"{n:06d}{indicator}{code:<65}CPY{n:05d}"[:80])
    return "\n".join(out) + "\n"


COPYBOOKS = [
    fixed("* customers", "01 CUST.", " 05 ID PIC 9(8).", " 05 NAME PIC X(12).",
          " 05 AMT PIC S9(7)V99 COMP-3.", " 05 CNT PIC S9(4) COMP.", " 05 BIG PIC 9(12) COMP-5.",
          " 05 TAX PIC S9(3)V9 SIGN LEADING.", " 05 SEP PIC S9(2) SIGN TRAILING SEPARATE.",
          " 05 FILLER PIC X(2).", " 05 MONTHS OCCURS 3 TIMES.", "  10 M-AMT PIC S9(5) COMP-3.",
          "  10 M-TXT PIC X(3).", " 05 NOTE PIC X(4) JUST RIGHT.", " 05 ED PIC ZZ9.99-."),
    fixed("01 R.", " 05 K PIC X(2).", " 05 V1 PIC X(4).", " 05 V2 REDEFINES V1.",
          "  10 V2A PIC 9(2).", "  10 V2B PIC X(4).", " 05 S-DATE.", "  10 YY PIC 99.",
          " 05 E-DATE.", "  10 YY PIC 99.", " 05 T OCCURS 2 COMP-3.", "  10 X PIC S9(3).",
          "  10 Y PIC 9 OCCURS 2.", "   88 Y-ZERO VALUE 0."),
    fixed(" 05 CODE PIC X VALUE 'A'.", " 05 KANJI PIC G(3).", " 05 MIXED PIC X(10)."),
]


def command(*args, data=b""):
    return subprocess.run([ZEQICONV] + list(args), input=data, stdout=subprocess.PIPE,
                          stderr=subprocess.PIPE, timeout=60)


@unittest.skipUnless(ZEQICONV and os.path.exists(ZEQICONV), "the zeqiconv command is not built")
class AgainstTheCommand(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.mkdtemp(prefix="zeq-records-")

    def tearDown(self):
        shutil.rmtree(self.tmp, ignore_errors=True)

    def write(self, name, data):
        path = os.path.join(self.tmp, name)
        with open(path, "w" if isinstance(data, str) else "wb") as f:
            f.write(data)
        return path

    def test_layouts(self):
        for text in COPYBOOKS:
            for redefines in ((), ("V2",)):
                if redefines and "V2" not in text:
                    continue
                layout = records.Layout.from_copybook(text, redefines=redefines)
                args = ["--copybook", self.write("c.cpy", text), "--layout"]
                for r in redefines:
                    args += ["--redefines", r]
                p = command(*args)
                self.assertEqual(p.returncode, 0, p.stderr)
                lines = p.stdout.decode().splitlines()
                self.assertEqual(int(lines[0].split(", ")[1].split()[0]), layout.length)
                got = [tuple(line.split()[:3]) for line in lines[2:]]
                want = [("FILLER" if f.filler else f.name, str(f.offset), str(f.length))
                        for f in layout.fields]
                self.assertEqual(got, want)

    def random_records(self, layout, encoding, count, rng, letters):
        enc = records.Encoder(layout, encoding)
        out = []
        for _ in range(count):
            row = {}
            for f in layout.columns:
                if f.type == records.TEXT:
                    t = "".join(rng.choice(letters) for _ in range(rng.randrange(min(f.length, 6) + 1)))
                    while len(t.encode(encoding)) > f.length:
                        t = t[:-1]
                    row[f.name] = t
                elif f.type == records.DOUBLE_BYTE:
                    row[f.name] = "".join(rng.choice("日本語") for _ in range(rng.randrange(f.length // 2 + 1)))
                else:
                    limit = 10 ** f.digits - 1
                    v = rng.randrange(-limit if f.signed else 0, limit + 1)
                    row[f.name] = Decimal(v).scaleb(-f.scale)
            out.append(enc.encode(row))
        return out

    def test_rows_and_round_trips(self):
        rng = random.Random(5)
        latin = "ABC xyz-0123456789äö"
        for text, encoding, cp, letters in ((COPYBOOKS[0], "ibm-037", "37", latin),
                                            (COPYBOOKS[1], "ibm-037", "37", latin),
                                            (COPYBOOKS[2], "ibm-939", "939", "AB 09日本")):
            layout = records.Layout.from_copybook(text)
            recs = self.random_records(layout, encoding, 50, rng, letters)
            data = self.write("r.dat", b"".join(recs))
            p = command("--copybook", self.write("c.cpy", text), "-f", cp, "--to", "csv", data)
            self.assertEqual(p.returncode, 0, p.stderr)
            want = list(csv.DictReader(io.StringIO(p.stdout.decode(), newline="")))
            got = list(records.read(data, layout, encoding))
            self.assertEqual([{k: str(v) for k, v in r.items()} for r in got], want)
            self.assertTrue(all(isinstance(r[f.name], Decimal) for r in got for f in layout.columns
                                if f.numeric))
            enc = records.Encoder(layout, encoding)
            self.assertEqual(b"".join(enc.encode(r) for r in got), b"".join(recs))

    def test_bad_fields_and_copybooks_as_the_command_says(self):
        text = fixed("01 R.", " 05 T PIC X(2).", " 05 P PIC S9(3) COMP-3.")
        layout = records.Layout.from_copybook(text)
        data = self.write("r.dat", b"\xC1\xC2\x12\x3C" + b"\xC1\xC2\x1A\x3C")
        p = command("--copybook", self.write("c.cpy", text), "-f", "37", "--to", "csv", data)
        with self.assertRaises(records.FieldError) as caught:
            list(records.read(data, layout, "ibm-037"))
        self.assertIn(str(caught.exception), p.stderr.decode())
        for bad in (fixed("01 R.", " 05 A PIC X(2) SYNC."), fixed("01 R.", " 05 B PIC 9(3)PP."),
                    fixed("01 R.", " 05 A PIC X OCCURS 1 TO 5 DEPENDING ON N.")):
            p = command("--copybook", self.write("bad.cpy", bad), "--layout")
            with self.assertRaises(records.CopybookError) as caught:
                records.Layout.from_copybook(bad, file_name=self.write("bad.cpy", bad))
            self.assertEqual(p.stderr.decode().strip(), "zeqiconv: " + str(caught.exception))


class Numbers(unittest.TestCase):
    def test_exact_decimals(self):
        layout = records.Layout.from_copybook(fixed("01 R.", " 05 P PIC S9(17)V9 COMP-3.",
                                                    " 05 B PIC S9(18) COMP."))
        enc = records.Encoder(layout, "ibm-037")
        dec = records.Decoder(layout, "ibm-037")
        for p, b in ((Decimal("-99999999999999999.9"), -999999999999999999),
                     (Decimal("-0.0"), 0), (Decimal("12345678901234567.8"), 2 ** 59)):
            row = dec.decode(enc.encode({"P": p, "B": b}))
            self.assertEqual(row, {"P": p, "B": Decimal(b)})
            self.assertEqual(str(row["P"]), str(p))
        with self.assertRaises(TypeError):
            enc.encode({"P": 1.5, "B": 0})
        with self.assertRaises(ValueError):
            enc.encode({"P": Decimal("1.25"), "B": 0})

    def test_thirty_one_digits(self):
        # Decimal's default 28 digits rounded them (or failed to quantize).
        layout = records.Layout.from_copybook(fixed("01 R.", " 05 P PIC S9(31) COMP-3.",
                                                    " 05 Q PIC S9(29)V99 COMP-3.", " 05 Z PIC 9(30).",
                                                    " 05 F PIC SV9(31) COMP-3."))
        rec = (bytes.fromhex("9" * 31 + "C") + bytes.fromhex("1" + "0" * 29 + "1D") + bytes([0xF9] * 30) +
               bytes.fromhex("0" * 30 + "7D"))
        row = records.Decoder(layout, "ibm-037").decode(rec)
        q = "-1" + "0" * 28 + ".01"
        self.assertEqual(row, {"P": Decimal(10 ** 31 - 1), "Q": Decimal(q), "Z": Decimal(10 ** 30 - 1),
                               "F": Decimal("-7E-31")})
        self.assertEqual(str(row["Q"]), q)
        self.assertEqual(records.Encoder(layout, "ibm-037").encode(row), rec)

    def test_no_negative_number_in_an_unsigned_field(self):
        # It was written as its magnitude in packed and zoned fields.
        layout = records.Layout.from_copybook(fixed("01 R.", " 05 U PIC 9(3) COMP-3.", " 05 Z PIC 9(3).",
                                                    " 05 B PIC 9(3) COMP."))
        enc = records.Encoder(layout, "ibm-037")
        for field, row in (("U", {"U": -5, "Z": 1, "B": 1}), ("Z", {"U": 1, "Z": Decimal("-5"), "B": 1}),
                           ("B", {"U": 1, "Z": 1, "B": -5})):
            with self.subTest(row=row), self.assertRaisesRegex(ValueError, f"field {field}: -5"):
                enc.encode(row)
        self.assertEqual(enc.encode({"U": Decimal("-0"), "Z": "-0", "B": 0}),
                         bytes.fromhex("000F F0F0F0 0000"))


if __name__ == "__main__":
    unittest.main()


try:
    from dask.distributed import Client, LocalCluster
    import zeqiconv.dask as zd
except ImportError:  # no python3-dask / python3-distributed
    zd = None


@unittest.skipUnless(zd, "no dask.distributed")
class DataframeOnALocalCluster(unittest.TestCase):
    """One record file split across partitions, read field by field on two
    worker processes: the rows of records.read, with typed columns."""

    def test_fixed_and_variable_records_across_partitions(self):
        text = COPYBOOKS[0]
        layout = records.Layout.from_copybook(text)
        enc = records.Encoder(layout, "ibm-037")
        rng = random.Random(3)
        rows = []
        for i in range(300):
            rows.append({f.name: (f"N{i}"[:f.length] if not f.numeric else
                                  Decimal(rng.randrange(10 ** f.digits)).scaleb(-f.scale))
                         for f in layout.columns})
        data = [enc.encode(r) for r in rows]
        with tempfile.TemporaryDirectory() as tmp, \
                LocalCluster(n_workers=2, threads_per_worker=1, processes=True,
                             dashboard_address=None) as cluster, Client(cluster):
            fixed_path = os.path.join(tmp, "f.dat")
            with open(fixed_path, "wb") as f:
                f.write(b"".join(data))
            variable_path = os.path.join(tmp, "v.dat")
            with open(variable_path, "wb") as f:
                f.write(b"".join((len(r) + 4).to_bytes(2, "big") + b"\0\0" + r for r in data))
            for path, framing in ((fixed_path, {}), (variable_path, {"records": "vb"})):
                frame = zd.read_dataframe(path, "ibm-037", copybook=text, trim="right",
                                          partition_size=4096, **framing)
                self.assertGreater(frame.npartitions, 5)
                got = frame.compute()
                want = list(records.read(path, layout, "ibm-037", trim="right",
                                         variable=bool(framing)))
                self.assertEqual(len(got), len(want))
                self.assertEqual(str(got["ID"].dtype), "int64")
                self.assertEqual(str(got["AMT"].dtype), "object")
                for (_, row), expected in zip(got.iterrows(), want):
                    self.assertEqual({k: row[k] for k in expected}, expected)
            # A bad field names its file and offset.
            bad = bytearray(data[0])
            amt = next(f for f in layout.fields if f.name == "AMT")
            bad[amt.offset] = 0xAA
            with open(fixed_path, "wb") as f:
                f.write(b"".join(data[:100]) + bytes(bad) + b"".join(data[101:]))
            with self.assertRaises(zd.RecordError) as caught:
                zd.read_dataframe(fixed_path, "ibm-037", copybook=text,
                                  partition_size=4096).compute()
            self.assertEqual(caught.exception.offset, 100 * layout.length + amt.offset)
            self.assertIn("record 101, field AMT", caught.exception.reason)
