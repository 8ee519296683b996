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
            self.assertIn(f"converted {len(texts)} files", out.stdout)
            for i, text in enumerate(texts):
                with open(os.path.join(dst, f"file{i:02d}.dat"), encoding="utf-8",
                          newline="") as f:
                    self.assertEqual(f.read(), text)
            self.assertEqual(sorted(os.listdir(dst)), sorted(os.listdir(src)))

    def test_a_file_that_does_not_convert(self):
        # The error of the worker reaches the command, which fails, and no
        # partial output stays behind.
        with tempfile.TemporaryDirectory() as d:
            src, dst = os.path.join(d, "in"), os.path.join(d, "out")
            os.mkdir(src)
            with open(os.path.join(src, "good"), "wb") as f:
                f.write("日本".encode("ibm-930"))
            with open(os.path.join(src, "bad"), "wb") as f:
                f.write(b"\xc1\x0e\x45\x62\xff\xff\x0f")
            out = subprocess.run([sys.executable, EXAMPLE, "--from", "ibm-930", "--workers", "2",
                                  src, dst], capture_output=True, text=True, timeout=240)
            self.assertNotEqual(out.returncode, 0)
            self.assertIn("UnicodeDecodeError", out.stderr)
            self.assertNotIn("bad.part", os.listdir(dst))

    def test_stateful_and_single_byte_directories(self):
        # Files larger than the example's 1 MiB piece, so that pieces are cut
        # inside double-byte runs.
        japanese = [("日本語のテキスト ABC カナ %d 漢字\n" % i) * (20000 + 999 * i)
                    for i in range(5)]
        self.run_example("ibm-930", japanese)
        self.run_example("ibm-1047", ["Grüße [z/OS] {}\n" * (100 * i) for i in range(6)])


if __name__ == "__main__":
    unittest.main()
