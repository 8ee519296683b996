"""The GB18030 codec (zeqiconv-GB18030) against Python's gb18030: every code
point both ways, every two-byte code, the incremental codecs at every split,
errors as Python reports them, and Python's own codec left as it is."""
import codecs
import unittest

import zeqiconv  # noqa: F401  (registers the codecs)

OURS = "zeqiconv-GB18030"
# Python's gb18030 has the 2000 edition's mapping of these two codes; the
# library has ICU's (the 2005 edition), in which they are the other way round.
EDITIONS = {b"\xa8\xbc": ("\ue7c7", "\u1e3f"), b"\x81\x35\xf4\x37": ("\u1e3f", "\ue7c7")}


class Gb18030Codec(unittest.TestCase):
    def test_python_codec_not_shadowed(self):
        for name in ("gb18030", "GB18030", "gb18030_2000"):
            self.assertNotIn("zeqiconv", codecs.lookup(name).name, name)
        self.assertIsNone(zeqiconv.lookup("gb18030"))
        for name in (OURS, "ibm-1392", "ibm-5488"):
            self.assertIsNotNone(zeqiconv.lookup(name), name)
            self.assertIs(codecs.lookup(name), zeqiconv.lookup(name), name)

    def test_every_code_point_both_ways_as_python(self):
        text = "".join(chr(c) for c in range(0x110000) if not 0xD800 <= c <= 0xDFFF)
        ours = text.encode(OURS)
        self.assertEqual(ours.decode("gb18030"), text.translate({0x1E3F: 0xE7C7, 0xE7C7: 0x1E3F}))
        self.assertEqual(ours.decode(OURS), text)
        for code, (python, library) in EDITIONS.items():
            self.assertEqual(code.decode("gb18030"), python)
            self.assertEqual(code.decode(OURS), library)
            self.assertEqual(library.encode(OURS), code)
        self.assertEqual(text.translate({0x1E3F: 0xE7C7, 0xE7C7: 0x1E3F}).encode("gb18030"), ours)

    def test_every_two_byte_code_as_python(self):
        differ = []
        for lead in range(0x81, 0xFF):
            for trail in list(range(0x40, 0x7F)) + list(range(0x80, 0xFF)):
                code = bytes([lead, trail])
                if code in EDITIONS:
                    continue
                if code.decode(OURS) != code.decode("gb18030"):
                    differ.append(code.hex())
        self.assertEqual(differ, [])

    def test_incremental_at_every_split(self):
        text = "A\u4e00\u0080\u20ac\U0002000b\U0010ffff\uffffz"
        encoded = text.encode(OURS)
        self.assertEqual(encoded, text.encode("gb18030"))
        for split in range(len(encoded) + 1):
            d = codecs.getincrementaldecoder(OURS)()
            self.assertEqual(d.decode(encoded[:split]) + d.decode(encoded[split:], final=True), text,
                             split)
        for split in range(len(text) + 1):
            e = codecs.getincrementalencoder(OURS)()
            self.assertEqual(e.encode(text[:split]) + e.encode(text[split:], final=True), encoded,
                             split)

    def test_errors_as_python(self):
        for bad in (b"A\x80B", b"A\xffB", b"A\x81", b"A\x81\x30", b"A\x81\x30\x81", b"A\x81 B",
                    b"A\x84\x31\xa5\x30B", b"A\xe3\x32\x9a\x36B", b"A\x81\xffB"):
            with self.assertRaises(UnicodeDecodeError, msg=bad):
                bad.decode(OURS)
            with self.assertRaises(UnicodeDecodeError, msg=bad):
                bad.decode("gb18030")
        # What is bad, as Python takes it; a four-byte code without a
        # character, and a lead before 0xFF, Python takes otherwise than ICU
        # (the C++ tests' oracle): b"A\x84\x31\xa5\x30B" gives 'A\ufffd1\ufffd'
        # there, 'A\ufffdB' here.
        for bad in (b"A\x80B", b"A\xffB", b"A\x81", b"A\x81\x30", b"A\x81\x30\x81", b"A\x81 B"):
            for errors in ("ignore", "replace"):
                self.assertEqual(bad.decode(OURS, errors), bad.decode("gb18030", errors), (bad, errors))
        with self.assertRaises(UnicodeEncodeError):
            "a\ud800b".encode(OURS)
        self.assertEqual("a\ud800b".encode(OURS, "replace"), "a\ud800b".encode("gb18030", "replace"))


if __name__ == "__main__":
    unittest.main()
