"""The command as users of iconv(1) expect it: names through the library's
resolver, -c, //IGNORE and --unmappable/--invalid, //TRANSLIT, -s, the exit
status of usage errors, blocked variable records refused without
--block-descriptors, -l PATTERN and --resolve. glibc's iconv and ICU's
uconv are the oracles where they have an answer."""
import shutil
import subprocess
import unittest

from clitest import (TempDirTest, UCONV, needs_tables, needs_uconv, run)

ICONV = shutil.which("iconv")
INVALID_UTF8 = b"A\xffB\xc3(C\xe2\x82D\xed\xa0\x80E\n"  # a stray byte, a bad trail, a cut, a surrogate


def needs_iconv(test):
    return unittest.skipUnless(ICONV, "glibc's iconv not installed")(test)


def glibc(args, data):
    p = subprocess.run([ICONV] + args, input=data, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    return p.stdout


def uconv(args, data):
    return subprocess.run([UCONV] + args, input=data, stdout=subprocess.PIPE,
                          stderr=subprocess.PIPE, check=True).stdout


def icu_text(name, sample):
    """The characters of `sample` (UTF-8) that ICU converts both ways under
    `name`, in UTF-8."""
    encoded = uconv(["-f", "utf-8", "-t", name, "--callback", "skip", "--no-fallback"], sample)
    return uconv(["-f", name, "-t", "utf-8", "--callback", "stop"], encoded)


def sample(*ranges):
    """UTF-8 of the ranges (low, high[, step])."""
    return "".join(chr(c) for r in ranges for c in range(*r)).encode("utf-8")


@needs_tables
@needs_uconv
class Names(TempDirTest):
    def test_names_convert_as_icu_converts_them(self):
        latin = sample((0x20, 0x7F), (0xA0, 0x250), (0x370, 0x530), (0x2000, 0x2200))
        cjk = sample((0x20, 0x7F), (0x3000, 0x3100), (0x4E00, 0x9FA0, 7), (0xAC00, 0xD7A0, 11),
                     (0xFF00, 0xFFF0))
        for name, text in (("cp1250", latin), ("cp1251", latin), ("cp1252", latin),
                           ("cp1253", latin), ("cp1254", latin), ("windows-1252", latin),
                           ("cp932", cjk), ("Shift_JIS", cjk), ("EUC-JP", cjk), ("Big5", cjk),
                           ("GBK", cjk), ("cp936", cjk), ("EUC-KR", cjk)):
            with self.subTest(name=name):
                utf8 = icu_text(name, text)
                self.assertGreater(len(utf8), 90)
                encoded = uconv(["-f", "utf-8", "-t", name, "--callback", "stop"], utf8)
                self.assertConverts(["-f", "utf8", "-t", name], utf8, encoded)
                self.assertConverts(["-f", name, "-t", "UTF-8"], encoded, utf8)
        # The euro sign of windows-1252, not IBM-1252's control character.
        self.assertConverts(["-f", "cp1252", "-t", "utf-8"], b"\x80", "\u20ac".encode())
        self.assertConverts(["-f", "CP1252", "-t", "utf-8"], b"\x80", "\u20ac".encode())
        self.assertConverts(["-f", "ibm-1252", "-t", "utf-8"], b"\x80", "\x80".encode())

    def test_unicode_names_and_ucs2_targets(self):
        text = "A\u00e9\u65e5\U0001F600"
        for name, codec in (("UTF-16LE", "utf-16-le"), ("utf_16be", "utf-16-be"),
                            ("UTF16LE", "utf-16-le")):
            with self.subTest(name=name):
                self.assertConverts(["-f", "utf-8", "-t", name], text.encode(), text.encode(codec))
                self.assertConverts(["-f", name, "-t", "utf8"], text.encode(codec), text.encode())
        for target in ("IBM-1200", "IBM-13488", "ibm-1200", "1200"):
            with self.subTest(target=target):
                self.assertConverts(["-f", "IBM-037", "-t", target], b"\xc1\x40", "A ".encode("utf-16-le"))
                self.assertConverts(["-f", "IBM-943", "-t", target], b"A\x93\xfa",
                                    "A\u65e5".encode("utf-16-le"))


@needs_tables
class ContinuePastErrors(TempDirTest):
    @needs_iconv
    def test_c_and_ignore_skip_invalid_utf8(self):
        # What glibc's iconv -c and //IGNORE leave of the same text.
        want = glibc(["-c", "-f", "UTF-8", "-t", "IBM037"], INVALID_UTF8)
        self.assertEqual(want, glibc(["-f", "UTF-8", "-t", "IBM037//IGNORE"], INVALID_UTF8))
        self.assertEqual(want, b"\xc1\xc2\x4d\xc3\xc4\xc5\x25")  # "(" after the bad lead stays
        for args in (["-c", "-f", "UTF-8", "-t", "IBM-037"],
                     ["-f", "UTF-8", "-t", "IBM-037//IGNORE"],
                     ["-f", "UTF-8", "-t", "37//ignore"],
                     ["--invalid=skip", "-f", "UTF-8", "-t", "37"]):
            with self.subTest(args=args):
                self.assertConverts(args, INVALID_UTF8, want)
        # Without them the first bad byte stops the run.
        p = run(["-f", "UTF-8", "-t", "37"], INVALID_UTF8)
        self.assertEqual((p.returncode, p.stdout), (1, b"\xc1"))
        self.assertIn(b"byte offset 1: not a character of UTF-8", p.stderr)

    def test_what_each_action_does(self):
        # "A", an invalid byte, "B", a character IBM-037 lacks, "C".
        data = b"A\xffB\xe4\xb8\x80C"
        cases = [
            (["-c"], b"\xc1\xc2\x3f\xc3"),                       # skip invalid, substitute unmappable
            (["-t", "37//IGNORE"], b"\xc1\xc2\xc3"),             # skip both
            (["--invalid=skip", "--unmappable=skip"], b"\xc1\xc2\xc3"),
            (["--invalid=substitute", "--unmappable=substitute"], b"\xc1\x3f\xc2\x3f\xc3"),
            (["--invalid=skip", "--unmappable=substitute"], b"\xc1\xc2\x3f\xc3"),
            (["-c", "--unmappable=skip"], b"\xc1\xc2\xc3"),     # the explicit action wins
        ]
        for extra, want in cases:
            with self.subTest(extra=extra):
                args = ["-f", "UTF-8", "-t", "37"] + extra
                self.assertConverts(args, data, want)
        for extra, status, out, message in (
                (["--invalid=stop", "-c"], 1, b"\xc1", b"byte offset 1: not a character of UTF-8"),
                (["--invalid=skip"], 1, b"\xc1\xc2",
                 b"byte offset 3: character cannot be converted to IBM-037 (U+4E00)")):
            with self.subTest(extra=extra):
                p = run(["-f", "UTF-8", "-t", "37"] + extra, data)
                self.assertEqual((p.returncode, p.stdout), (status, out))
                self.assertIn(message, p.stderr)


@needs_tables
class Transliteration(TempDirTest):
    @needs_iconv
    def test_euro_ligatures_and_quotes_as_glibc_writes_them(self):
        for char in ("\u20ac", "\ufb01", "\ufb00", "\u201c", "\u201d", "\u2018", "\u2019",
                     "\u2026", "\u00bd", "\u2122"):
            with self.subTest(char=hex(ord(char))):
                text = ("a" + char + "b\n").encode()
                want = glibc(["-f", "UTF-8", "-t", "IBM037//TRANSLIT"], text)
                self.assertNotIn(b"\x3f", want)
                self.assertConverts(["-f", "UTF-8", "-t", "IBM-037//TRANSLIT"], text, want)
        self.assertConverts(["-f", "UTF-8", "-t", "37//TRANSLIT"], "\u20ac".encode(), b"\xc5\xe4\xd9")

    def test_accents_from_glibc_data_and_what_comes_after(self):
        # translit_combining: a letter without its accent where the target
        # lacks the accented one (IBM-037 has é, IBM-367 has not).
        self.assertConverts(["-f", "UTF-8", "-t", "IBM-367//TRANSLIT"], "\u00e9\u0151".encode(), b"eo")
        self.assertConverts(["-f", "UTF-8", "-t", "IBM-037//TRANSLIT"], "\u00e9".encode(), b"\x51")
        # Nothing to replace it with: a stop, or the substitution with -c,
        # or nothing with //IGNORE.
        text = "a\u20ac\u4e00b".encode()
        p = run(["-f", "UTF-8", "-t", "37//TRANSLIT"], text)
        self.assertEqual((p.returncode, p.stdout), (1, b"\x81\xc5\xe4\xd9"))
        self.assertIn(b"byte offset 4: character cannot be converted to IBM-037 (U+4E00)", p.stderr)
        self.assertConverts(["-c", "-f", "UTF-8", "-t", "37//TRANSLIT"], text, b"\x81\xc5\xe4\xd9\x3f\x82")
        self.assertConverts(["-f", "UTF-8", "-t", "37//TRANSLIT//IGNORE"], text, b"\x81\xc5\xe4\xd9\x82")

    def test_stateful_target_keeps_its_shift_state(self):
        # 日 € 本 into IBM-930: the replacement stands in the single-byte state.
        text = "\u65e5\u20ac\u672c".encode()
        p = run(["-f", "UTF-8", "-t", "IBM-930//TRANSLIT"], text)
        self.assertEqual(p.returncode, 0, p.stderr)
        self.assertEqual(p.stdout, b"\x0e\x45\x62\x0f\xc5\xe4\xd9\x0e\x45\x66\x0f")
        self.assertConverts(["-f", "IBM-930", "-t", "UTF-8"], p.stdout, "\u65e5EUR\u672c".encode())

    def test_records_refuse_it(self):
        p = run(["-f", "UTF-8", "-t", "37//TRANSLIT", "--records=vb", "--to-records"], b"a\n")
        self.assertEqual(p.returncode, 2)
        self.assertIn(b"//TRANSLIT does not combine with records", p.stderr)


@needs_tables
class Silent(TempDirTest):
    def test_silent_drops_warnings_not_errors(self):
        import os
        os.makedirs(self.path("uconvTab"))
        self.write("oxtcpcs.cfg", b"not a line\n")
        from clitest import SHARE_DIR
        args = ["--data", self.tmp, "--data", SHARE_DIR, "-f", "850", "-t", "37"]
        p = run(args, b"A")
        self.assertEqual((p.returncode, p.stdout), (0, b"\xc1"))
        self.assertIn(b"warning", p.stderr)
        for flag in ("-s", "--silent"):
            p = run([flag] + args, b"A")
            self.assertEqual((p.returncode, p.stdout, p.stderr), (0, b"\xc1", b""))
        p = run(["-s"] + args, b"\xff\x9f")
        self.assertEqual(p.returncode, 1)
        self.assertIn(b"cannot be converted", p.stderr)


@needs_tables
class BlockedRecords(TempDirTest):
    def test_blocked_file_without_block_descriptors_is_refused(self):
        record = b"\xc1\xc2\xc3"
        rdw = (len(record) + 4).to_bytes(2, "big") + b"\0\0"
        bdw = (len(record) + 8).to_bytes(2, "big") + b"\0\0"
        blocked = self.write("blocked.vb", bdw + rdw + record + bdw + rdw + record)
        p = run(["-f", "37", "-t", "UTF-8", "--records=vb", blocked])
        self.assertEqual((p.returncode, p.stdout), (1, b""))
        self.assertIn(b"byte offset 0: the first descriptor word looks like a block descriptor", p.stderr)
        self.assertIn(b"add --block-descriptors", p.stderr)
        self.assertConverts(["-f", "37", "-t", "UTF-8", "--records=vb", "--block-descriptors", blocked],
                            b"", b"ABC\nABC\n")
        # Records that are no blocks convert as before.
        plain = self.write("plain.vb", rdw + record + rdw + b"\x00\x00\x00")
        self.assertConverts(["-f", "37", "-t", "UTF-8", "--records=vb", plain], b"",
                            b"ABC\n\0\0\0\n")


@needs_tables
class ListingAndResolving(TempDirTest):
    def table_rows(self, out):
        return [line for line in out.splitlines() if line.startswith("  ") and "/uconvTab/" in line]

    def test_pattern(self):
        p = run(["-l", "930"])
        self.assertEqual(p.returncode, 0, p.stderr)
        out = p.stdout.decode()
        rows = self.table_rows(out)
        self.assertTrue(any(" IBM-930 " in r for r in rows), out)
        self.assertTrue(all("930" in r for r in rows), out)
        self.assertIn("ibm-5026", out)
        self.assertNotIn("Data directories", out)
        p = run(["-l", "shift"])
        out = p.stdout.decode()
        self.assertEqual(p.returncode, 0, p.stderr)
        rows = self.table_rows(out)
        self.assertTrue(any("IBM-943-P15A" in r for r in rows), out)
        self.assertIn("Shift_JIS", out)
        self.assertNotIn("IBM-037", out)
        # UTF-8 and UTF-16 are listed, and found by their names.
        p = run(["-l"])
        out = p.stdout.decode()
        self.assertRegex(out, r"(?m)^\s+1208  UTF-8$")
        self.assertIn("UTF-16LE", out)
        self.assertRegex(run(["-l", "utf16"]).stdout.decode(), r"(?m)^\s+1200  UCS-2$")
        self.assertIn(b"no code set matches", run(["-l", "nosuchthing"]).stdout)

    def test_what_a_name_opens(self):
        for name, code_set, kind in (("Shift_JIS", "IBM-943-P15A", "single/double-byte"),
                                     ("cp1252", "IBM-5348", "single-byte"),
                                     ("ibm-37", "IBM-037", "single-byte"),
                                     ("EUC-JP", "EUC-JP", "multi-byte"),
                                     ("cp930", "IBM-930", "stateful EBCDIC")):
            with self.subTest(name=name):
                p = run(["--resolve", name])
                self.assertEqual(p.returncode, 0, p.stderr)
                out = p.stdout.decode()
                self.assertIn("%s: %s," % (name, code_set), out)
                self.assertRegex(out, r"table \S+/uconvTab/%s, %s" % (code_set, kind))
        self.assertIn(b"UTF-8, converted without a table", run(["--resolve", "utf8"]).stdout)
        self.assertIn(b"no table of NO-SUCH-SET", run(["--resolve", "NO-SUCH-SET"]).stdout)


if __name__ == "__main__":
    unittest.main()
