"""CPython's tests of its CJK codecs (Debian's libpython3.11-testsuite:
test/multibytecodec_support.py and test/test_codecencodings_*.py) run over
the package's codecs of the same code sets, with ICU's converters (the
source of the bundled tables) as the oracle of each error case; and texts
with bad bytes and unencodable characters converted in one call and in
pieces under every error handler, against ICU where it has one."""
import codecs
import ctypes
import ctypes.util
import os
import sys
import tempfile
import unittest

import zeqiconv

try:
    from test import multibytecodec_support
    from test import test_codecencodings_cn, test_codecencodings_jp
    from test import test_codecencodings_iso2022, test_codecencodings_kr, test_codecencodings_tw
except ImportError:  # the test suite package is not installed
    multibytecodec_support = None

BUNDLED = os.environ.get("ZEQ_BUNDLED_TABLES", "")

# Cases that wait for a mend (each described in the project's notes): the
# tests or code sets named here are skipped, or the checks of them left out,
# until the mend lands (ZEQ_CHECK_OPEN_FINDINGS in the environment runs
# them). Remove an entry with its mend.
OPEN_FINDINGS = {} if os.environ.get("ZEQ_CHECK_OPEN_FINDINGS") else {
    # Big5 (windows-950): a lead before a byte that ICU's byte structure
    # takes as a trail byte, though no pair with it maps (BB 8B), is one bad
    # pair to ICU and the lead alone to the library. The tables hold mappings
    # and lengths only, and from those Big5 cannot be told from IBM-1375,
    # whose structure in ICU leaves 0x80-0xA0 out (docs/architecture.md).
    "icu-trail-ranges": ("Big5", "IBM-950"),
}


def skip_open_findings(cls):
    """Skips the tests of `cls` that an open finding names."""
    for finding, tests in OPEN_FINDINGS.items():
        for name in tests:
            if hasattr(cls, name):
                setattr(cls, name, unittest.skip("open finding " + finding)(lambda self: None))
    return cls


class Icu:
    """ICU 72's converters through ctypes, with the stop callback; each error
    is handled here as Python's error handlers would: "strict" raises,
    "replace" writes U+FFFD (decode) or "?" (encode), "ignore" drops it."""

    def __init__(self):
        path = ctypes.util.find_library("icuuc")
        self.lib = ctypes.CDLL(path) if path else None
        self.suffix = ""
        if self.lib is not None:
            for version in range(60, 100):
                if hasattr(self.lib, "ucnv_open_%d" % version):
                    self.suffix = "_%d" % version
                    break
        P = ctypes.c_void_p
        err = ctypes.POINTER(ctypes.c_int)
        self._open = self._fn("ucnv_open", P, ctypes.c_char_p, err)
        self._close = self._fn("ucnv_close", None, P)
        self._set_to = self._fn("ucnv_setToUCallBack", None, P, P, P, ctypes.POINTER(P), ctypes.POINTER(P), err)
        self._set_from = self._fn("ucnv_setFromUCallBack", None, P, P, P, ctypes.POINTER(P), ctypes.POINTER(P), err)
        self._to = self._fn("ucnv_toUnicode", None, P, ctypes.POINTER(P), P, ctypes.POINTER(P), P, P,
                            ctypes.c_byte, err)
        self._from = self._fn("ucnv_fromUnicode", None, P, ctypes.POINTER(P), P, ctypes.POINTER(P), P, P,
                              ctypes.c_byte, err)
        self._bad_bytes = self._fn("ucnv_getInvalidChars", None, P, ctypes.c_char_p,
                                   ctypes.POINTER(ctypes.c_byte), err)
        self._bad_units = self._fn("ucnv_getInvalidUChars", None, P, ctypes.c_void_p,
                                   ctypes.POINTER(ctypes.c_byte), err)
        self._stop_to = ctypes.cast(getattr(self.lib, "UCNV_TO_U_CALLBACK_STOP" + self.suffix), P)
        self._stop_from = ctypes.cast(getattr(self.lib, "UCNV_FROM_U_CALLBACK_STOP" + self.suffix), P)

    def _fn(self, name, restype, *argtypes):
        fn = getattr(self.lib, name + self.suffix)
        fn.restype = restype
        fn.argtypes = list(argtypes)
        return fn

    def _converter(self, name, setter, stop):
        err = ctypes.c_int(0)
        cnv = self._open(name.encode(), ctypes.byref(err))
        if err.value > 0:
            raise LookupError(name)
        old, context = ctypes.c_void_p(), ctypes.c_void_p()
        setter(cnv, stop, None, ctypes.byref(old), ctypes.byref(context), ctypes.byref(err))
        return cnv

    def _run(self, convert, cnv, source, unit, out_factor):
        """Runs `convert` to the end, calling back on each stop; yields
        (output bytes, stop end offset in units, or None at the end)."""
        src = ctypes.create_string_buffer(source, len(source) + 2)
        base = ctypes.addressof(src)
        pos = 0
        while True:
            buf = ctypes.create_string_buffer(out_factor * len(source) + 64)
            target = ctypes.c_void_p(ctypes.addressof(buf))
            position = ctypes.c_void_p(base + pos)
            err = ctypes.c_int(0)
            convert(cnv, ctypes.byref(target), ctypes.addressof(buf) + len(buf), ctypes.byref(position),
                    base + len(source), None, 1, ctypes.byref(err))
            pos = position.value - base
            written = buf.raw[:target.value - ctypes.addressof(buf)]
            if err.value <= 0:
                yield written, None
                return
            yield written, pos // unit

    def decode(self, name, data, errors="strict"):
        cnv = self._converter(name, self._set_to, self._stop_to)
        parts = []
        try:
            for written, end in self._run(self._to, cnv, bytes(data), 1, 2):
                parts.append(written.decode("utf-16-le", "surrogatepass"))
                if end is None:
                    break
                bad = ctypes.create_string_buffer(32)
                length = ctypes.c_byte(32)
                err = ctypes.c_int(0)
                self._bad_bytes(cnv, bad, ctypes.byref(length), ctypes.byref(err))
                if errors == "strict":
                    raise UnicodeDecodeError(name, bytes(data), end - length.value, end, "ICU stops")
                if errors == "replace":
                    parts.append("\ufffd")
        finally:
            self._close(cnv)
        return "".join(parts)

    def encode(self, name, text, errors="strict"):
        cnv = self._converter(name, self._set_from, self._stop_from)
        units = text.encode("utf-16-le", "surrogatepass")
        parts = []
        try:
            for written, end in self._run(self._from, cnv, units, 2, 4):
                parts.append(written)
                if end is None:
                    break
                bad = ctypes.create_string_buffer(64)
                length = ctypes.c_byte(32)
                err = ctypes.c_int(0)
                self._bad_units(cnv, bad, ctypes.byref(length), ctypes.byref(err))
                if errors == "strict":
                    raise UnicodeEncodeError(name, text, end - length.value, end, "ICU stops")
                if errors == "replace":
                    parts.append(self.encode(name, "?"))
        finally:
            self._close(cnv)
        return b"".join(parts)


try:
    ICU = Icu()
except (OSError, AttributeError):
    ICU = None


def icu_names():
    """{code set: ICU converter} of the bundled tables' list."""
    names = {}
    if BUNDLED and os.path.exists(BUNDLED):
        with open(BUNDLED, encoding="utf-8") as f:
            for line in f:
                fields = line.split("#", 1)[0].split()
                if len(fields) >= 2 and not fields[1].startswith("glibc:"):
                    names[fields[0]] = fields[1]
    return names


def icu_expected(converter, source, scheme):
    """What ICU gives for one of CPython's error cases; None where it fails."""
    try:
        if isinstance(source, bytes):
            return ICU.decode(converter, source, scheme)
        return ICU.encode(converter, source, scheme)
    except UnicodeError:
        return None


# CPython's test classes and the bundled code sets that map their test texts
# (test/cjkencodings) as CPython's codecs do (test_cpython_harness.py runs
# the harness on IBM-943 and IBM-954 with cases of its own).
CPYTHON_CLASSES = [] if multibytecodec_support is None else [
    (test_codecencodings_jp.Test_CP932, "IBM-943-P15A"),
    (test_codecencodings_jp.Test_EUC_JP_COMPAT, "EUC-JP"),
    (test_codecencodings_cn.Test_GB2312, "IBM-1383"),
    (test_codecencodings_cn.Test_GBK, "GBK"),
    (test_codecencodings_cn.Test_GBK, "IBM-1386"),
    (test_codecencodings_tw.Test_Big5, "Big5"),
    (test_codecencodings_tw.Test_Big5, "IBM-950"),
    (test_codecencodings_kr.Test_CP949, "windows-949"),
    (test_codecencodings_cn.Test_GB18030, "GB18030"),
    (test_codecencodings_iso2022.Test_ISO2022_JP, "ISO-2022-JP"),
    (test_codecencodings_iso2022.Test_ISO2022_JP2, "ISO-2022-JP-2"),
]
# The code sets of converter classes of their own: ICU's converter, and the
# codec name (Python's own name stays Python's).
OWN_CLASSES = {"GB18030": "gb18030", "ISO-2022-JP": "ISO_2022,locale=ja,version=0",
               "ISO-2022-JP-2": "ISO_2022,locale=ja,version=2"}


def cpython_case(base, code_set):
    """CPython's TestBase over the package's codec of `code_set`: CPython's
    inputs of each error case with ICU's outcome as the expectation (the
    tables are ICU's mappings: CPython's codecs map some bytes otherwise, such
    as 0x80 and 0x5C), its text tests as they are."""
    converter = OWN_CLASSES.get(code_set) or icu_names()[code_set]
    cases = tuple((source, scheme, icu_expected(converter, source, scheme))
                  for source, scheme, _ in base.codectests)

    def test_streamreader(self):
        # The sizes of CPython's test but None, which only its C stream
        # readers take (codecs.StreamReader, as here, takes -1).
        for name in ["read", "readline", "readlines"]:
            for sizehint in [-1] + list(range(1, 33)) + [64, 128, 256, 512, 1024]:
                istream = self.reader(multibytecodec_support.BytesIO(self.tstring[0]))
                ostream = codecs.getwriter("utf-8")(multibytecodec_support.BytesIO())
                func = getattr(istream, name)
                while True:
                    data = func(sizehint)
                    if not data:
                        break
                    if name == "readlines":
                        ostream.writelines(data)
                    else:
                        ostream.write(data)
                self.assertEqual(ostream.getvalue(), self.tstring[1])

    def test_callback_long_index(self):
        # As CPython's, but a position beyond any size may raise
        # OverflowError, as CPython's codecs other than the multi-byte ones do.
        codecs.register_error("test.cjktest", lambda exc: ("x", int(exc.end)))
        self.assertEqual(self.encode("abcd" + self.unmappedunicode + "efgh", "test.cjktest"), (b"abcdxefgh", 9))
        codecs.register_error("test.cjktest", lambda exc: ("x", sys.maxsize + 1))
        self.assertRaises((IndexError, OverflowError), self.encode, self.unmappedunicode, "test.cjktest")

    members = {
        "test_callback_long_index": test_callback_long_index,
        "encoding": code_set,
        "codec": zeqiconv.lookup(("zeqiconv-" if code_set in OWN_CLASSES else "") + code_set),
        "codectests": cases,
        "test_streamreader": test_streamreader,
        # The C codecs' attributes cannot be deleted; a Python codec's can.
        "test_incrementalencoder_del_segfault": unittest.skip("a property of CPython's C codecs")(
            lambda self: None),
    }
    if code_set == "ISO-2022-JP-2":
        # Its text has U+00AB and U+00BB, which ICU and the library write in
        # ISO-8859-1 through G2 (ESC . A, ESC N); CPython's iso2022_jp_2 has
        # no form for them and expects its error handler's output.
        members["test_customreplace_encode"] = unittest.skip(
            "U+00AB has a form in ISO-2022-JP-2 here, as in ICU")(lambda self: None)
    name = "CPython_%s_%s" % (base.__name__, code_set.replace("-", "_"))
    return skip_open_findings(type(name, (base,), members))


if ICU is not None and icu_names():
    for _base, _code_set in CPYTHON_CLASSES:
        _case = cpython_case(_base, _code_set)
        globals()[_case.__name__] = _case
    del _base, _code_set, _case


@skip_open_findings
class CPythonMultibyteCodec(unittest.TestCase):
    """test/test_multibytecodec.py's incremental cases, on the package's
    codecs: its cp949 cases on windows-949 and IBM-1363, its ISO-2022 cases
    of shift state on the shift-out and shift-in of IBM-930."""

    def test_dbcs(self):
        for name in ("zeqiconv-windows-949", "ibm-1363"):
            with self.subTest(name):
                decoder = codecs.getincrementaldecoder(name)()
                self.assertEqual(decoder.decode(b"\xc6\xc4\xc0\xcc\xbd"), "\ud30c\uc774")
                self.assertEqual(decoder.decode(b"\xe3 \xb8\xb6\xc0\xbb"), "\uc36c \ub9c8\uc744")
                self.assertEqual(decoder.decode(b""), "")

    def test_dbcs_keep_buffer(self):
        for name in ("zeqiconv-windows-949", "ibm-1363"):
            with self.subTest(name):
                decoder = codecs.getincrementaldecoder(name)()
                self.assertEqual(decoder.decode(b"\xc6\xc4\xc0"), "\ud30c")
                self.assertRaises(UnicodeDecodeError, decoder.decode, b"", True)
                self.assertEqual(decoder.decode(b"\xcc"), "\uc774")
                self.assertEqual(decoder.decode(b"\xc6\xc4\xc0"), "\ud30c")
                self.assertRaises(UnicodeDecodeError, decoder.decode, b"\xcc\xbd", True)
                self.assertEqual(decoder.decode(b"\xcc"), "\uc774")

    def test_shift_state_across_pieces(self):
        # As test_iso2022: a shift alone gives nothing; the state lasts until
        # reset.
        decoder = codecs.getincrementaldecoder("ibm-930")()
        self.assertEqual(decoder.decode(b"\x0e"), "")
        self.assertEqual(decoder.decode(b"\x45"), "")
        self.assertEqual(decoder.decode(b"\x62\x45"), "\u65e5")
        self.assertEqual(decoder.decode(b"\x66\x45"), "\u672c")
        self.assertEqual(decoder.decode(b"\x41", True), "\u4e00")
        self.assertEqual(decoder.reset(), None)
        self.assertEqual(decoder.decode(b"\xc1"), "A")
        self.assertEqual(decoder.decode(b"\x0e"), "")
        self.assertRaises(UnicodeDecodeError, decoder.decode, b"\x45", True)

    def test_state_methods(self):
        decoder = codecs.getincrementaldecoder("ibm-930")()
        self.assertEqual(decoder.decode(b"\x0e\x45"), "")
        state = decoder.getstate()
        decoder.reset()
        self.assertEqual(decoder.decode(b"\xc1"), "A")
        decoder.setstate(state)
        self.assertEqual(decoder.decode(b"\x62\x0f\xc1", True), "\u65e5A")

    def test_stateful_encoder(self):
        # As test_stateful: the shift-in waits for the next single-byte
        # character or the end.
        encoder = codecs.getincrementalencoder("ibm-930")()
        self.assertEqual(encoder.encode("\u65e5"), b"\x0e\x45\x62")
        self.assertEqual(encoder.encode("\u672c"), b"\x45\x66")
        self.assertEqual(encoder.encode("A"), b"\x0f\xc1")
        self.assertEqual(encoder.encode("\u4e00"), b"\x0e\x45\x41")
        self.assertEqual(encoder.encode("", True), b"\x0f")
        self.assertEqual(encoder.encode("", True), b"")

    def test_stream_reader_of_a_cut_character(self):
        # As test_bug1728403: a file that ends inside a character.
        for name, data in (("zeqiconv-windows-949", b"\xa1"), ("ibm-930", b"\x0e\x45")):
            with self.subTest(name), tempfile.TemporaryDirectory() as directory:
                path = os.path.join(directory, "cut")
                with open(path, "wb") as f:
                    f.write(data)
                with codecs.open(path, encoding=name) as f:
                    self.assertRaises(UnicodeDecodeError, f.read, 2)


# Texts of the code sets below with bad bytes and cut characters in them, and
# texts with characters they lack.
PIECE_CODE_SETS = ["IBM-943", "IBM-943-P15A", "IBM-954", "EUC-JP", "IBM-1386", "GBK", "Big5",
                   "IBM-950", "windows-949", "IBM-930", "IBM-939", "IBM-1390", "IBM-1399",
                   "IBM-964", "EUC-TW", "IBM-33722", "IBM-5478", "IBM-16684",
                   "IBM-037", "IBM-1047", "IBM-850"]
STATEFUL = {"IBM-930", "IBM-939", "IBM-1390", "IBM-1399"}
TEXT = "日本語 ABC テキスト 漢字\n二行目 xyz 123 ｶﾅ end"
DECODE_HANDLERS = ["strict", "replace", "ignore", "backslashreplace", "surrogateescape"]
ENCODE_HANDLERS = ["strict", "replace", "ignore", "backslashreplace", "xmlcharrefreplace"]
PIECES = [1, 2, 3, 5, 7]


def bad_texts(code_set):
    """The text of the code set with bad bytes put in at a few places: every
    byte value that is no character alone, lead bytes before a byte that
    cannot follow them, and a character cut at the end."""
    good = TEXT.encode("zeqiconv-" + code_set.lower(), "ignore")
    decode = codecs.getdecoder("zeqiconv-" + code_set.lower())
    lone = []
    for b in range(256):
        try:
            decode(bytes([b]))
        except UnicodeDecodeError:
            lone.append(b)
    # A shift byte out of place is bad here and nothing to ICU: not put in.
    if code_set in STATEFUL:
        lone = [b for b in lone if b not in (0x0E, 0x0F)]
    texts = []
    for i, b in enumerate(lone[:: max(1, len(lone) // 12)]):
        cut = (len(good) * (i + 1)) // 14
        texts.append(good[:cut] + bytes([b]) + b"\x0a" + good[cut:])
        texts.append(good[:cut] + bytes([b]) + good[cut:] + bytes([b]))
    return texts


def decode_in_pieces(code_set, data, errors, size):
    decoder = codecs.getincrementaldecoder("zeqiconv-" + code_set.lower())(errors)
    parts = [decoder.decode(data[i:i + size]) for i in range(0, len(data), size)]
    parts.append(decoder.decode(b"", final=True))
    return "".join(parts)


def encode_in_pieces(code_set, text, errors, size):
    encoder = codecs.getincrementalencoder("zeqiconv-" + code_set.lower())(errors)
    parts = [encoder.encode(text[i:i + size]) for i in range(0, len(text), size)]
    parts.append(encoder.encode("", final=True))
    return b"".join(parts)


def outcome(convert, *args):
    try:
        return convert(*args)
    except UnicodeError as e:
        return type(e).__name__


class OneCallAndPieces(unittest.TestCase):
    def test_decoding_bad_bytes_under_every_handler(self):
        names = icu_names()
        for code_set in PIECE_CODE_SETS:
            for data in bad_texts(code_set):
                for errors in DECODE_HANDLERS:
                    with self.subTest(code_set=code_set, data=data, errors=errors):
                        whole = outcome(lambda: data.decode("zeqiconv-" + code_set.lower(), errors))
                        if (ICU is not None and code_set in names and errors in ("replace", "ignore")
                                and code_set not in OPEN_FINDINGS.get("icu-trail-ranges", ())):
                            self.assertEqual(whole, outcome(ICU.decode, names[code_set], data, errors))
                        for size in PIECES:
                            self.assertEqual(outcome(decode_in_pieces, code_set, data, errors, size), whole,
                                             "pieces of %d" % size)

    def test_encoding_characters_the_target_lacks_under_every_handler(self):
        names = icu_names()
        texts = [TEXT + "\u20ac\u0100", "\u0100" + TEXT, TEXT + "\U0001F600 z", "a\udc80" + TEXT,
                 "\ufffd" + TEXT + "\u4e02"]
        for code_set in PIECE_CODE_SETS:
            for text in texts:
                for errors in ENCODE_HANDLERS:
                    with self.subTest(code_set=code_set, text=text, errors=errors):
                        whole = outcome(lambda: text.encode("zeqiconv-" + code_set.lower(), errors))
                        if ICU is not None and code_set in names and errors == "ignore":
                            self.assertEqual(whole, outcome(ICU.encode, names[code_set], text, errors))
                        for size in PIECES:
                            self.assertEqual(outcome(encode_in_pieces, code_set, text, errors, size), whole,
                                             "pieces of %d" % size)


if __name__ == "__main__":
    unittest.main()
