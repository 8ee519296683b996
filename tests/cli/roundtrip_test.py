"""Round trips through zeqiconv for every bundled code page over its whole
repertoire: UCS-2 to the code page gives what ICU's converter of the same
name gives, and back gives the input, in one piece and in pieces."""
import os
import unittest

from clitest import (TempDirTest, bundled_tables, icu_convert, needs_tables, needs_uconv, run)
from cli_test import repertoire


class RoundTrip(TempDirTest):
    @needs_tables
    @needs_uconv
    def test_every_bundled_code_page(self):
        for name, icu, cp in bundled_tables():
            with self.subTest(code_page=cp):
                units = sorted(u for u in repertoire(cp) if not 0xD800 <= u < 0xE000)
                self.assertGreater(len(units), 100, name)
                # Short and long characters alternate, so that a stateful code
                # set shifts often.
                low = [u for u in units if len(repertoire(cp)[u]) == 1]
                high = [u for u in units if len(repertoire(cp)[u]) > 1]
                order = []
                while low or high:
                    order += low[:3] + high[:11]
                    del low[:3], high[:11]
                text = "".join(chr(u) for u in order).encode("utf-16-le")
                expected = icu_convert(text, "UTF-16LE", icu)
                for block in (None, "7"):
                    extra = ["--block-size", block] if block else []
                    there = run(["-f", "1200", "-t", str(cp)] + extra, text)
                    self.assertEqual(there.returncode, 0, there.stderr)
                    self.assertEqual(there.stdout, expected, "%s block %s" % (name, block))
                    back = run(["-f", str(cp), "-t", "1200"] + extra, there.stdout)
                    self.assertEqual(back.returncode, 0, back.stderr)
                    self.assertEqual(back.stdout, text, "%s block %s" % (name, block))


    @needs_tables
    def test_stateful_tables_map_nothing_to_the_shift_bytes(self):
        # The command joins the pieces of a stateful target by dropping a
        # shift-in that meets a shift-out; no character may be either byte.
        import re
        import subprocess
        from clitest import UCONV_TAB, ZEQTAB
        for name, icu, cp in bundled_tables():
            dump = subprocess.run([ZEQTAB, "dump", os.path.join(UCONV_TAB, name)],
                                  stdout=subprocess.PIPE, check=True, text=True).stdout
            if '"EBCDIC_STATEFUL"' not in dump:
                continue
            self.assertIsNone(re.search(r"^<U[0-9A-F]{4}> \\x0[EF] ", dump, re.M), name)


if __name__ == "__main__":
    unittest.main()
