"""CPython's own test harness of its multi-byte codecs (test.multibytecodec_support,
from Debian's libpython3.11-testsuite) run on the library's ASCII-based
double-byte and multi-byte codecs: the texts of CPython's Japanese test files
in one call, chunked, through the incremental coders, stream reader and
writer, and its error callback cases."""
import os
import unittest

import zeqiconv  # noqa: F401

try:
    from test import multibytecodec_support as support
except ImportError:
    support = None


def texts(python_name, name):
    """(native bytes, UTF-8 bytes) of the lines of CPython's test text that
    the code set holds."""
    path = os.path.join(os.path.dirname(support.__file__), "cjkencodings",
                        python_name + "-utf8.txt")
    with open(path, "rb") as f:
        lines = f.read().decode("utf-8").splitlines(keepends=True)
    kept = []
    for line in lines:
        try:
            line.encode(name)
        except UnicodeEncodeError:
            continue
        kept.append(line)
    text = "".join(kept)
    return text.encode(name), text.encode("utf-8")


if support is not None:
    class Harness(support.TestBase):
        unmappedunicode = "\udeee"

        def test_callback_long_index(self):
            # A position beyond any size: Python's multi-byte codecs raise
            # IndexError, its other codecs (and these) OverflowError.
            import codecs
            import sys
            codecs.register_error("test.cjktest", lambda exc: ("x", int(exc.end)))
            self.assertEqual(self.encode("abcd" + self.unmappedunicode + "efgh",
                                         "test.cjktest"), (b"abcdxefgh", 9))
            codecs.register_error("test.cjktest", lambda exc: ("x", sys.maxsize + 1))
            self.assertRaises((IndexError, OverflowError), self.encode, self.unmappedunicode,
                              "test.cjktest")

    class Ibm943(Harness, unittest.TestCase):
        encoding = "ibm-943"
        tstring = texts("shift_jis", "ibm-943")
        codectests = (
            (b"abc\x80\x80\xc1\xc4", "strict", None),
            (b"abc\x8e\xff", "strict", None),
            (b"abc\x80\x80\xc1\xc4", "replace", "abc\ufffd\ufffd\uff81\uff84"),
            (b"abc\x85\x40\xc1\xc4", "replace", "abc\ufffd\uff81\uff84"),
            (b"abc\x80\x80\xc1\xc4", "ignore", "abc\uff81\uff84"),
            ("abc\u20ac", "strict", None),
            ("abc\u20acd", "replace", b"abc?d"),
        )

    class Ibm954(Harness, unittest.TestCase):
        encoding = "ibm-954"
        tstring = texts("euc_jp", "ibm-954")
        codectests = (
            (b"abc\xff\xc1\xc4", "strict", None),
            (b"abc\xa1", "strict", None),
            (b"abc\xff\xc1\xc4", "replace", "abc\ufffd\u7956"),
            (b"abc\xa9\xa1", "replace", "abc\ufffd"),
            (b"abc\xff\xc1\xc4", "ignore", "abc\u7956"),
            ("abc\u20ac", "strict", None),
        )
else:
    @unittest.skip("no test.multibytecodec_support (Debian's libpython3.11-testsuite)")
    class Missing(unittest.TestCase):
        def test_nothing(self):
            pass


if __name__ == "__main__":
    unittest.main()
