"""The ISO-2022 codecs (zeqiconv-ISO-2022-JP, -JP-1, -JP-2, -KR) against
Python's iso2022_jp, iso2022_jp_1, iso2022_jp_2 and iso2022_kr: texts whole and through the incremental
codecs at every split, and Python's own codecs left as they are."""
import codecs
import unittest

import zeqiconv  # noqa: F401  (registers the codecs)

# Characters the two map alike: ASCII, JIS X 0201 Roman's yen and overline,
# kana and common kanji of JIS X 0208; Hangul, Hanja and symbols of KS X 1001.
TEXTS = {
    "ISO-2022-JP": ["", "A", "\u3042", "A\u00a5\u3042\u203eB\n\u4e9c\r\nx~\\",
                    "\u65e5\u672c\u8a9e\u3067\u3059\u3002ABC\u00a5\u4e00\u30ab\u30ca",
                    "\u00a5\n\u00a5\u3000\uff01"],
    "ISO-2022-KR": ["", "A", "\uac00", "A\uac00\nB\ud55c\uad6d\uc5b4 \u3042x\\",
                    "\uac00\uac01\n\n\u4e00\u00b1"],
    # JIS X 0212 beside; and GB 2312, KS X 1001, ISO-8859-1 and -7 by single shift.
    "ISO-2022-JP-1": ["", "\u4e02", "A\u4e02\u4e9c\u00a5\n\u4e02\u3042"],
    "ISO-2022-JP-2": ["", "\u00e9", "A\u00e9\u00fc\u03b1\u00e9\n\u00e9B", "\u4e02\u554a\uac00\u3042x\r\n",
                      "\u65e5\u672c\u00fc\u4e02\ud55c\u00e0\u0386\u03a9"],
}
PYTHON = {"ISO-2022-JP": "iso2022_jp", "ISO-2022-KR": "iso2022_kr",
          "ISO-2022-JP-1": "iso2022_jp_1", "ISO-2022-JP-2": "iso2022_jp_2"}


class Iso2022Codecs(unittest.TestCase):
    def test_python_codecs_not_shadowed(self):
        for name in ("iso2022_jp", "iso-2022-jp", "iso2022_kr", "ISO-2022-KR", "iso2022_jp_1",
                     "iso-2022-jp-2"):
            self.assertNotIn("zeqiconv", codecs.lookup(name).name, name)
        for code_set in TEXTS:
            self.assertIsNotNone(zeqiconv.lookup("zeqiconv-" + code_set))
            self.assertIsNone(zeqiconv.lookup(code_set))
            self.assertIsNone(zeqiconv.lookup(PYTHON[code_set]))
            self.assertEqual(zeqiconv.codec_names(code_set),
                             ["zeqiconv_" + code_set.lower().replace("-", "_")])

    def test_whole_texts_as_python(self):
        for code_set, texts in TEXTS.items():
            ours = "zeqiconv-" + code_set
            for text in texts:
                # Python's bytes read here, ours read by Python. The bytes
                # may differ: after JIS X 0201 Roman ASCII stays in Roman
                # here (as ICU, the C++ tests' oracle), Python goes back.
                encoded = text.encode(PYTHON[code_set])
                self.assertEqual(encoded.decode(ours), text, (code_set, text))
                self.assertEqual(text.encode(ours).decode(PYTHON[code_set]), text, (code_set, text))

    def test_incremental_at_every_split(self):
        for code_set, texts in TEXTS.items():
            ours = "zeqiconv-" + code_set
            for text in texts:
                encoded = text.encode(PYTHON[code_set])
                for split in range(len(encoded) + 1):
                    d = codecs.getincrementaldecoder(ours)()
                    got = d.decode(encoded[:split]) + d.decode(encoded[split:], final=True)
                    self.assertEqual(got, text, (code_set, split))
                encoded = text.encode(ours)
                for split in range(len(text) + 1):
                    e = codecs.getincrementalencoder(ours)()
                    got = e.encode(text[:split]) + e.encode(text[split:], final=True)
                    self.assertEqual(got, encoded, (code_set, split))

    def test_errors(self):
        # An unknown escape is invalid input at its ESC; a cut one at the end
        # is incomplete; an unmappable character is reported where it stands.
        with self.assertRaises(UnicodeDecodeError) as cm:
            b"AB\x1bZ".decode("zeqiconv-ISO-2022-JP")
        self.assertEqual(cm.exception.start, 2)
        with self.assertRaises(UnicodeDecodeError) as cm:
            b"A\x1b$".decode("zeqiconv-ISO-2022-JP")
        self.assertEqual(cm.exception.start, 1)
        with self.assertRaises(UnicodeEncodeError) as cm:
            "ab\uff71".encode("zeqiconv-ISO-2022-JP")
        self.assertEqual(cm.exception.start, 2)
        self.assertEqual("a\uff71b".encode("zeqiconv-ISO-2022-JP", "replace"),
                         "a\uff71b".encode("iso2022_jp", "replace"))
        self.assertEqual(b"A\x1bZB".decode("zeqiconv-ISO-2022-JP", "ignore"), "AZB")


if __name__ == "__main__":
    unittest.main()
