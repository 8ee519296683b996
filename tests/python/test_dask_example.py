"""The example python/examples/dask_convert.py converts a directory of
EBCDIC files on local Dask worker processes, as a serial conversion does."""
import os
import subprocess
import sys
import tempfile
import unittest

import zeqiconv  # noqa: F401

EXAMPLE = os.environ.get("ZEQ_DASK_EXAMPLE", "")


@unittest.skipUnless(EXAMPLE and os.path.exists(EXAMPLE), "ZEQ_DASK_EXAMPLE not given")
class DaskExample(unittest.TestCase):
    def run_example(self, code, texts, *extra):
        with tempfile.TemporaryDirectory() as d:
            src, dst = os.path.join(d, "in"), os.path.join(d, "out")
            os.mkdir(src)
            for i, text in enumerate(texts):
                with open(os.path.join(src, f"file{i:02d}.dat"), "wb") as f:
                    f.write(text.encode(code))
            out = subprocess.run([sys.executable, EXAMPLE, "--from", code, "--to", "utf-8",
                                  "--workers", "2", *extra, src, dst],
                                 capture_output=True, text=True, timeout=240)
            self.assertEqual(out.returncode, 0, out.stderr)
            self.assertIn(f"converted {len(texts)} of {len(texts)} files", out.stdout)
            for i, text in enumerate(texts):
                with open(os.path.join(dst, f"file{i:02d}.dat"), encoding="utf-8",
                          newline="") as f:
                    self.assertEqual(f.read(), text)
            self.assertEqual(sorted(os.listdir(dst)), sorted(os.listdir(src)))

    def test_bad_files_among_good_ones(self):
        # 21 files, two bad: the good ones convert, each bad one is one line
        # with its offset, a summary follows, no traceback, no partial output.
        with tempfile.TemporaryDirectory() as d:
            src, dst = os.path.join(d, "in"), os.path.join(d, "out")
            os.mkdir(src)
            good = {f"good{i:02d}": ("日本語 ABC %d\n" % i) * (100 * i + 1) for i in range(19)}
            for name, text in good.items():
                with open(os.path.join(src, name), "wb") as f:
                    f.write(text.encode("ibm-930"))
            with open(os.path.join(src, "bad1"), "wb") as f:
                f.write(b"\xc1\x0e\x45\x62\xff\xff\x0f")
            with open(os.path.join(src, "bad2"), "wb") as f:
                f.write("日本".encode("ibm-930") * 300000 + b"\x0e\x45")  # cut at the end
            out = subprocess.run([sys.executable, EXAMPLE, "--from", "ibm-930", "--workers", "2",
                                  src, dst], capture_output=True, text=True, timeout=240)
            self.assertEqual(out.returncode, 1, out.stderr)
            self.assertNotIn("Traceback", out.stderr)
            lines = out.stdout.splitlines()
            self.assertEqual([x for x in lines if x.startswith("FAILED")],
                             ["FAILED bad1: offset 4: " + self.reason(b"\xc1\x0e\x45\x62\xff\xff\x0f"),
                              "FAILED bad2: offset 1800001: "  # (after the shift-out)
                              + self.reason(b"\x0e\x45")])
            self.assertRegex(lines[-1], r"^converted 19 of 21 files, \d+ bytes, ibm-930 to utf-8, "
                             r"in [0-9.]+ s; 2 failed$")
            self.assertEqual(sorted(os.listdir(dst)), sorted(good))
            for name, text in good.items():
                with open(os.path.join(dst, name), encoding="utf-8", newline="") as f:
                    self.assertEqual(f.read(), text)

    @staticmethod
    def reason(data):
        try:
            data.decode("ibm-930")
        except UnicodeDecodeError as e:
            return e.reason

    @unittest.skipUnless(os.environ.get("ZEQ_BUILD_DIR"), "ZEQ_BUILD_DIR not given")
    def test_one_record_file_over_the_workers(self):
        # Fixed records in several partitions: the lines of the command.
        with tempfile.TemporaryDirectory() as d:
            src, dst = os.path.join(d, "in.dat"), os.path.join(d, "out.txt")
            with open(src, "wb") as f:
                f.write(b"".join(("%06d 日本語 カナ" % i).ljust(30).encode("ibm-930")[:30].ljust(
                    30, b"\x40") for i in range(3000)))
            out = subprocess.run([sys.executable, EXAMPLE, "--from", "ibm-930", "--workers", "2",
                                  "--record-length", "30", "--partition-size", "10000",
                                  src, dst], capture_output=True, text=True, timeout=240)
            self.assertEqual(out.returncode, 0, out.stderr)
            self.assertIn("converted 3000 records, 90000 bytes, ibm-930 to utf-8, in 10 "
                          "partitions", out.stdout)
            command = subprocess.run([os.path.join(os.environ["ZEQ_BUILD_DIR"], "bin", "zeqiconv"),
                                      "--record-length=30", "-f", "IBM-930", "-t", "UTF-8", src],
                                     capture_output=True, check=True).stdout
            with open(dst, "rb") as f:
                self.assertEqual(f.read(), command)

    def test_stateful_and_single_byte_directories(self):
        # Files larger than the example's 1 MiB piece, so that pieces are cut
        # inside double-byte runs.
        japanese = [("日本語のテキスト ABC カナ %d 漢字\n" % i) * (20000 + 999 * i)
                    for i in range(5)]
        self.run_example("ibm-930", japanese)
        self.run_example("ibm-1047", ["Grüße [z/OS] {}\n" * (100 * i) for i in range(6)])


if __name__ == "__main__":
    unittest.main()
