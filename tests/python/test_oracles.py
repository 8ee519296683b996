"""The codecs against other converters: ICU's bytes for every bundled code
page over a sample of its repertoire, and Python's own codecs where the two
map alike."""
import codecs
import os
import subprocess
import unittest

import zeqiconv

BUNDLED = os.environ.get("ZEQ_BUNDLED_TABLES", "")
UCONV = os.environ.get("ZEQ_UCONV", "uconv")


def bundled_tables():
    """[(code set, ICU converter)] of the bundled tables' list."""
    rows = []
    with open(BUNDLED, encoding="utf-8") as f:
        for line in f:
            fields = line.split("#", 1)[0].split()
            # Tables made from glibc's charmaps have no ICU converter.
            if len(fields) >= 2 and not fields[1].startswith("glibc:"):
                rows.append((fields[0], fields[1]))
    return rows


def icu(args, data):
    return subprocess.run([UCONV, *args], input=data, check=True, capture_output=True).stdout


def sample_text(stride, private_use=True):
    """A sample of the BMP: ASCII and every `stride`-th code point after it,
    surrogates and U+FFFE/U+FFFF left out (and the private use area when
    private_use is false)."""
    points = list(range(0x20, 0x7F)) + [0x0A, 0x0D, 0x85, 0xA0]
    points += [c for c in range(0x80, 0xFFFE, stride) if not 0xD800 <= c <= 0xDFFF
               and (private_use or not 0xE000 <= c <= 0xF8FF)]
    return "".join(map(chr, points))


@unittest.skipUnless(BUNDLED and os.path.exists(BUNDLED), "ZEQ_BUNDLED_TABLES not given")
class AgainstICU(unittest.TestCase):
    def test_every_bundled_code_page(self):
        text = sample_text(7).encode("utf-16-le")
        self.assertGreater(len(bundled_tables()), 0)
        for code_set, converter in bundled_tables():
            with self.subTest(code_set=code_set):
                # ICU's bytes of what it maps both ways, and its text of them.
                want = icu(["-f", "utf-16le", "-t", converter, "-c", "--no-fallback"], text)
                want_text = icu(["-f", converter, "-t", "utf-16le"], want).decode("utf-16-le")
                if any(ord(c) > 0xFFFF for c in want_text):
                    # ICU writes some private-use characters as bytes that it
                    # reads as characters beyond U+FFFF (1375): a UCS-2 table
                    # holds neither, so the sample goes without them.
                    sample = sample_text(7, private_use=False).encode("utf-16-le")
                    want = icu(["-f", "utf-16le", "-t", converter, "-c", "--no-fallback"], sample)
                    want_text = icu(["-f", converter, "-t", "utf-16le"], want).decode("utf-16-le")
                # The smallest sets (803, 4899) hold about 70 characters of
                # the sample.
                self.assertGreater(len(want_text), 60)
                # The package's own name: Python's codecs take EUC-JP or GBK.
                name = "zeqiconv-" + code_set.lower()
                self.assertEqual(want.decode(name), want_text)
                self.assertEqual(want_text.encode(name), want)
                # Every byte value (lead bytes alone are cut characters there),
                # with ICU's escapes for bytes that are no character.
                if code_set in SINGLE_BYTE:
                    every = bytes(range(256))
                    self.assertEqual(every.decode(name, "zeqtest-icu-escape"),
                                     icu(["-f", converter, "-t", "utf-16le",
                                          "--from-callback", "escape"], every)
                                     .decode("utf-16-le"))


def icu_escape(exc):
    """The error handler of ICU's escape callback: "%XAA" for a byte 0xAA."""
    return "".join("%%X%02X" % b for b in exc.object[exc.start:exc.end]), exc.end


codecs.register_error("zeqtest-icu-escape", icu_escape)


SINGLE_BYTE = {"IBM-037", "IBM-273", "IBM-277", "IBM-278", "IBM-280", "IBM-284", "IBM-285",
               "IBM-297", "IBM-500", "IBM-870", "IBM-871", "IBM-1047", "IBM-1112", "IBM-1122",
               "IBM-1140", "IBM-1141", "IBM-1142", "IBM-1143", "IBM-1144", "IBM-1145",
               "IBM-1146", "IBM-1147", "IBM-1148", "IBM-1149", "IBM-437", "IBM-819",
               "IBM-850", "IBM-852", "IBM-858", "IBM-1252"}


class AgainstPython(unittest.TestCase):
    def test_single_byte_ebcdic_every_byte(self):
        # Python's cp037, cp500, cp273 and cp1140 map every byte; so do the
        # library's tables, alike but for 0xBC of 273: U+203E in Python's
        # cp273, U+00AF in IBM's and ICU's table.
        for python_name, ours, differ in [("cp037", "ibm-037", b""), ("cp500", "ibm-500", b""),
                                          ("cp273", "ibm-273", b"\xbc"),
                                          ("cp1140", "ibm-1140", b"")]:
            with self.subTest(python_name):
                every = bytes(b for b in range(256) if b not in differ)
                text = every.decode(python_name)
                self.assertEqual(every.decode(ours), text)
                self.assertEqual(text.encode(ours), every)
                self.assertEqual(codecs.lookup(python_name).name, python_name)

    def test_japanese_kana_and_kanji(self):
        # Kana and the first level of kanji of JIS X 0208, where IBM-943 and
        # shift_jis, IBM-954 and euc_jp map alike (they differ elsewhere, as
        # on 0x5C and on the rows IBM added).
        text = "".join(chr(c) for c in range(0x3041, 0x3094))
        text += "".join(chr(c) for c in range(0x30A1, 0x30F7))
        kanji = bytes([0x88, 0x9F]).decode("shift_jis")  # 亜, the first of level 1
        level1 = "".join(bytes([hi, lo]).decode("shift_jis")
                         for hi in range(0x89, 0x98) for lo in range(0x40, 0xFD)
                         if lo != 0x7F)
        text += kanji + level1 + "ABC abc 0123"
        for python_name, ours in [("shift_jis", "ibm-943"), ("euc_jp", "ibm-954")]:
            with self.subTest(python_name):
                data = text.encode(python_name)
                self.assertEqual(text.encode(ours), data)
                self.assertEqual(data.decode(ours), text)


if __name__ == "__main__":
    unittest.main()
