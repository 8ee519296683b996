"""The extension as Python code meets it: arguments and handler results
checked as Python's own codecs check them (cp037 and shift_jis as oracles),
texts in one call and in pieces under every error handler, the shift state
of the incremental coders through getstate/setstate, large conversions (the
GIL released) from threads, the Stream object, codesets(), IBM-1208, and the
library's reason when a table is unusable."""
import array
import codecs
import os
import subprocess
import sys
import tempfile
import threading
import unittest

import zeqiconv

HANDLERS = ("strict", "replace", "ignore", "backslashreplace", "xmlcharrefreplace",
            "namereplace", "surrogateescape", "surrogatepass")
MIXED = "日本語のテキスト ABC 123 漢字カナ混じり文 end.\n二行目"


def outcome(fn, *args):
    """What a call gives: ('ok', result) or (exception type, slice)."""
    try:
        return "ok", fn(*args)
    except UnicodeError as e:
        return type(e), (getattr(e, "start", None), getattr(e, "end", None))
    except (TypeError, ValueError, IndexError, LookupError, OverflowError) as e:
        return type(e), None


class Arguments(unittest.TestCase):
    def test_argument_types_as_pythons_codecs(self):
        # The same exception type as cp037 (Python's) for each bad argument.
        text = "Grüße"
        for call in [lambda n: codecs.decode(12, n), lambda n: codecs.decode("abc", n),
                     lambda n: codecs.encode(b"abc", n), lambda n: codecs.encode(12, n),
                     lambda n: codecs.lookup(n).decode(b"a", 12),
                     lambda n: codecs.lookup(n).encode("a", b"strict"),
                     lambda n: codecs.lookup(n).decode(), lambda n: codecs.lookup(n).encode(),
                     lambda n: codecs.lookup(n).decode(b"a", "strict", 3),
                     lambda n: codecs.getincrementaldecoder(n)().decode("abc"),
                     lambda n: codecs.getincrementalencoder(n)().encode(b"abc"),
                     lambda n: codecs.lookup(n).decode(b"\xc1", "no-such-handler"),
                     lambda n: text.encode(n, "no-such-handler")]:
            with self.subTest(call=call.__code__.co_firstlineno):
                want = outcome(call, "cp037")[0]
                got = outcome(call, "ibm-037")[0]
                self.assertEqual(got, want)

    def test_bytes_like_inputs(self):
        data = "Grüße [z/OS]".encode("cp037")
        for obj in (data, bytearray(data), memoryview(data), array.array("B", data),
                    memoryview(b"xx" + data + b"yy")[2:-2]):
            with self.subTest(type=type(obj).__name__):
                self.assertEqual(codecs.decode(obj, "ibm-037"), "Grüße [z/OS]")
                decoder = codecs.getincrementaldecoder("ibm-037")()
                self.assertEqual(decoder.decode(obj, final=True), "Grüße [z/OS]")
        with self.assertRaises(TypeError) as caught:
            codecs.decode(12, "ibm-037")
        self.assertIn("bytes-like object is required, not 'int'", str(caught.exception))

    def test_str_subclass_and_memoryview_of_noncontiguous(self):
        class S(str):
            pass
        self.assertEqual(S("ABC").encode("ibm-037"), b"\xc1\xc2\xc3")
        with self.assertRaises((TypeError, BufferError)):
            codecs.decode(memoryview(b"abcdef")[::2], "ibm-037")


class HandlerResults(unittest.TestCase):
    # Each result as cp037 (encoding) and utf-8 (decoding) take it.
    RESULTS = [["x", 3], ("x",), ("x", 1, 2), (b"x", 3), (1, 3), ("x", "3"), ("x", 3.0),
               ("x", None), None, "x", ("x", 10 ** 30), ("x", -1), ("x", -100), ("x", 99)]

    def test_encoding_handler_results(self):
        for result in self.RESULTS + [(b"\xff", 3), (bytearray(b"x"), 3)]:
            codecs.register_error("zeqtest-result", lambda e, r=result: r)
            with self.subTest(result=result):
                want = outcome(lambda: "ab€cd".encode("cp037", "zeqtest-result"))
                got = outcome(lambda: "ab€cd".encode("ibm-037", "zeqtest-result"))
                if want[0] == "ok":
                    self.assertEqual(got, ("ok", want[1]))
                else:
                    self.assertEqual(got[0], want[0])

    def test_decoding_handler_results(self):
        for result in self.RESULTS:
            codecs.register_error("zeqtest-result", lambda e, r=result: r)
            with self.subTest(result=result):
                want = outcome(lambda: b"ab\xffcd".decode("utf-8", "zeqtest-result"))
                got = outcome(lambda: b"ab\xffcd".decode("ibm-943", "zeqtest-result"))
                self.assertEqual(got, want)

    def test_type_error_messages_say_what(self):
        codecs.register_error("zeqtest-float", lambda e: ("x", 68.0))
        with self.assertRaises(TypeError) as caught:
            "a€".encode("ibm-037", "zeqtest-float")
        self.assertIn("error handler must return", str(caught.exception))

    def test_handler_that_replaces_the_input(self):
        # As CPython's test_mutatingdecodehandler: the handler gives the
        # exception another object, and decoding goes on in that one.
        def mutating(exc):
            exc.object = b"\xc1\xc2\xc3\xc4"
            return ("?", 2)
        codecs.register_error("zeqtest-mutating", mutating)
        self.assertEqual(b"\xc1\x81\xff\x82".decode("ibm-943", "zeqtest-mutating"),
                         b"\xc1".decode("ibm-943") + "?" + b"\xc3\xc4".decode("ibm-943"))
        # The position counts in the new object, also beyond the old one's
        # end, and for the incremental decoder too (Python's utf-8 alike).
        def longer(exc):
            exc.object = b"A" * 50
            return ("?", 40)
        codecs.register_error("zeqtest-longer", longer)
        for name in ("ibm-943", "utf-8"):
            with self.subTest(name=name):
                self.assertEqual(b"ab\xffc".decode(name, "zeqtest-longer"), "ab?" + "A" * 10)
        d = codecs.getincrementaldecoder("ibm-943")("zeqtest-longer")
        self.assertEqual(d.decode(b"ab\xff\xc1"), "ab?" + "A" * 10)

    def test_errors_in_a_large_text(self):
        # Errors far into inputs that convert without the GIL, under every
        # handler, against Python's cp037 (both lack "€" and "😀").
        text = ("Grüße aus z/OS [0123456789] " * 2000) + "€" + ("abc" * 5000) + "😀" + "end"
        data = text.encode("cp037", "replace") + b"\xff"
        for errors in HANDLERS:
            with self.subTest(errors=errors):
                want = outcome(lambda: text.encode("cp037", errors))
                got = outcome(lambda: text.encode("ibm-037", errors))
                self.assertEqual(got[0], want[0])
                if want[0] == "ok" or want[0] is UnicodeEncodeError:
                    self.assertEqual(got, want)
                self.assertEqual(outcome(lambda: data.decode("ibm-037", errors)),
                                 outcome(lambda: data.decode("cp037", errors)))


class PiecesUnderEveryHandler(unittest.TestCase):
    CASES = [("ibm-943", b"ab\xff\x82\xa0c\x81\xadd\x88\x9f\xfd\x88"),
             ("ibm-930", b"A\x0e\x45\x62\xff\xff\x45\x66\x0e\x0fB\x0e\x45"),
             ("ibm-954", b"ab\x8e\xa1\xff\xa4\xa2\x8f\xa1"),
             ("ibm-1208", b"a\xc3\xa9\xff\xe6\x97\xa5\xf0\x9f")]

    def test_decoding_whole_and_in_pieces(self):
        # One call and every split in two pieces give the same text under
        # each handler (strict: the same error position).
        for name, data in self.CASES:
            for errors in HANDLERS:
                whole = outcome(lambda: data.decode(name, errors))
                for i in range(len(data) + 1):
                    with self.subTest(name=name, errors=errors, split=i):
                        def pieces():
                            d = codecs.getincrementaldecoder(name)(errors)
                            return d.decode(data[:i]) + d.decode(data[i:], final=True)
                        got = outcome(pieces)
                        self.assertEqual(got[0], whole[0])
                        if whole[0] == "ok":
                            self.assertEqual(got, whole)

    def test_encoding_whole_and_in_pieces(self):
        for name, python_name in [("ibm-930", None), ("ibm-943", "shift_jis"),
                                  ("ibm-037", "cp037")]:
            text = "日本€語 A😀B \ud800 カナ" if name != "ibm-037" else "Grüße €😀 [z/OS]"
            for errors in HANDLERS:
                whole = outcome(lambda: text.encode(name, errors))
                if python_name and name != "ibm-943":
                    # (Python's charmap codecs report a run of unencodable
                    # characters as one error; these codecs one at a time.)
                    want = outcome(lambda: text.encode(python_name, errors))
                    self.assertEqual((whole[0], whole[1][:1] if whole[0] != "ok" else whole[1]),
                                     (want[0], want[1][:1] if want[0] != "ok" else want[1]))
                for i in range(len(text) + 1):
                    with self.subTest(name=name, errors=errors, split=i):
                        def pieces():
                            e = codecs.getincrementalencoder(name)(errors)
                            return e.encode(text[:i]) + e.encode(text[i:], final=True)
                        got = outcome(pieces)
                        self.assertEqual(got[0], whole[0])
                        if whole[0] == "ok":
                            self.assertEqual(got, whole)


class ShiftState(unittest.TestCase):
    def test_encoder_state_round_trip_at_every_split(self):
        # The state after each split restored in a fresh encoder: the bytes
        # joined are those of one call (the issue: 0 after a shift-out).
        for name in ("ibm-930", "ibm-939", "ibm-1390", "ibm-933", "ibm-937"):
            text = MIXED if name not in ("ibm-933", "ibm-937") else "한국 ABC 中文 字"
            text = "".join(c for c in text if self.encodable(c, name))
            whole = text.encode(name)
            for i in range(len(text) + 1):
                with self.subTest(name=name, split=i):
                    first = codecs.getincrementalencoder(name)()
                    head = first.encode(text[:i])
                    state = first.getstate()
                    # Bit 0 the shift state; above it a character held back.
                    self.assertEqual(state & 1, 1 if head.rfind(b"\x0e") > head.rfind(b"\x0f")
                                     else 0)
                    second = codecs.getincrementalencoder(name)()
                    second.setstate(state)
                    self.assertEqual(head + second.encode(text[i:], final=True), whole)

    def test_sequence_cut_between_two_pieces(self):
        # か and the semi-voiced mark are one double-byte code of 1390 and
        # 1399: in two pieces (and through getstate/setstate between them)
        # they give the bytes of one call; か alone at the end is its own.
        for name in ("ibm-1390", "ibm-1399"):
            for text in ("\u304b\u309a", "A\u304b\u309a\u3042\u304b", "\u304b"):
                whole = text.encode(name)
                for i in range(len(text) + 1):
                    with self.subTest(name=name, text=text, split=i):
                        e = codecs.getincrementalencoder(name)()
                        self.assertEqual(e.encode(text[:i]) + e.encode(text[i:]) + e.encode("", True),
                                         whole)
                        first = codecs.getincrementalencoder(name)()
                        head = first.encode(text[:i])
                        second = codecs.getincrementalencoder(name)()
                        second.setstate(first.getstate())
                        self.assertEqual(head + second.encode(text[i:], final=True), whole)

    @staticmethod
    def encodable(c, name):
        try:
            c.encode(name)
            return True
        except UnicodeEncodeError:
            return False

    def test_encoder_states(self):
        e = codecs.getincrementalencoder("ibm-930")()
        self.assertEqual(e.getstate(), 0)
        e.encode("日")
        self.assertEqual(e.getstate(), 1)
        e.encode("A")
        self.assertEqual(e.getstate(), 0)
        e.encode("本")
        e.encode("", final=True)
        self.assertEqual(e.getstate(), 0)
        e.setstate(1)
        self.assertEqual(e.encode("A本", final=True), b"\x0f\xc1\x0e\x45\x66\x0f")
        e.setstate(0)
        self.assertEqual(e.encode("A"), b"\xc1")
        with self.assertRaises(TypeError):
            e.setstate("x")
        # A code set without shifts has one state.
        s = codecs.getincrementalencoder("ibm-943")()
        s.encode("日本")
        self.assertEqual(s.getstate(), 0)

    def test_decoder_state_types(self):
        d = codecs.getincrementaldecoder("ibm-930")()
        for bad in (0, (b"", "x"), ("", 0), None):
            with self.subTest(state=bad), self.assertRaises(TypeError):
                d.setstate(bad)

    def test_text_io_tell_and_seek_in_the_double_byte_state(self):
        # TextIOWrapper's tell() keeps the decoder's state in its cookie;
        # seeking back there reads on in the double-byte state.
        with tempfile.TemporaryDirectory() as d:
            path = os.path.join(d, "f")
            text = ("日本語" * 30 + "ABC") * 40
            with open(path, "w", encoding="ibm-930") as f:
                f.write(text)
            with open(path, encoding="ibm-930") as f:
                f.read(45)
                mark = f.tell()
                rest = f.read()
                f.seek(mark)
                self.assertEqual(f.read(), rest)
            self.assertEqual(text[45:], rest)


class Threads(unittest.TestCase):
    def test_large_conversions_from_threads(self):
        # Large inputs run without the GIL: threads at once still give each
        # its own right result.
        texts = {"ibm-930": MIXED * 3000, "ibm-037": "Grüße [z/OS] {} " * 20000,
                 "ibm-1208": "日本 😀 Grüße " * 20000}
        want = {n: (t.encode(n), t) for n, t in texts.items()}
        failures = []
        barrier = threading.Barrier(6)

        def work(k):
            barrier.wait()
            for i in range(6):
                name = sorted(texts)[(k + i) % 3]
                data, text = want[name]
                if text.encode(name) != data or data.decode(name) != text:
                    failures.append((k, name))

        threads = [threading.Thread(target=work, args=(k,)) for k in range(6)]
        for t in threads:
            t.start()
        for t in threads:
            t.join()
        self.assertEqual(failures, [])


class Utf8AsIbm1208(unittest.TestCase):
    def test_against_pythons_utf8(self):
        text = "".join(map(chr, list(range(1, 0xD800, 7)) + list(range(0xE000, 0x110000, 97))))
        self.assertEqual(text.encode("ibm-1208"), text.encode("utf-8"))
        self.assertEqual(text.encode("utf-8").decode("ibm-1208"), text)
        self.assertEqual(codecs.lookup("ibm1208").name, "ibm-1208")
        for data in (b"a\xffb", b"a\xc3", b"\xed\xa0\x80x"):
            with self.subTest(data=data):
                self.assertEqual(data.decode("ibm-1208", "ignore"),
                                 data.decode("utf-8", "ignore"))

    def test_pieces(self):
        data = "日本 😀 Grüße".encode("utf-8")
        for i in range(len(data) + 1):
            d = codecs.getincrementaldecoder("ibm-1208")()
            self.assertEqual(d.decode(data[:i]) + d.decode(data[i:], final=True), "日本 😀 Grüße")


class StreamObject(unittest.TestCase):
    def test_pieces_at_every_split(self):
        data = MIXED.encode("ibm-930")
        want = MIXED.encode("utf-8")
        for i in range(len(data) + 1):
            with self.subTest(split=i), zeqiconv.Stream("IBM-930", "UTF-8") as s:
                self.assertEqual(s.convert(data[:i]) + s.convert(data[i:]) + s.finish(), want)

    def test_stateful_target_and_describe(self):
        with zeqiconv.Stream("UTF-8", "IBM-930") as s:
            out = s.convert("日本".encode()) + s.convert(b"A") + s.finish()
            self.assertEqual(out, b"\x0e\x45\x62\x45\x66\x0f\xc1")
            d = s.describe()
            self.assertEqual((d.route, d.to_code_set), ("tables", "IBM-930"))
            self.assertEqual(d.tables[-1].kind, 4)
            self.assertTrue(d.tables[-1].path.endswith("IBM-930"))
        with self.assertRaises(ValueError):
            s.convert(b"A")

    def test_errors_with_offsets(self):
        s = zeqiconv.Stream("IBM-930", "UTF-8")
        s.convert(b"\xc1\xc2")
        with self.assertRaises(zeqiconv.ConversionError) as caught:
            s.convert(b"\x0e\x45\x62\xff\xff\x0f")
        e = caught.exception
        self.assertIsInstance(e, UnicodeError)
        self.assertIsInstance(e, zeqiconv.StreamError)
        self.assertEqual((e.offset, e.bytes, e.output, e.consumed), (5, b"\xff\xff", "日".encode(), 3))
        self.assertIn("offset 5", str(e))
        # Going on after the failing bytes.
        self.assertEqual(s.convert(b"\x0f\xc1") + s.finish(), b"A")
        u = zeqiconv.Stream("UTF-8", "IBM-037")
        with self.assertRaises(zeqiconv.ConversionError) as caught:
            u.convert("a€".encode())
        self.assertEqual((caught.exception.offset, caught.exception.code_point), (1, 0x20AC))

    def test_options(self):
        text = "a€b".encode()
        for kw, want in [({"unmappable": "skip"}, b"\x81\x82"),
                         ({"unmappable": "substitute"}, b"\x81\x3f\x82"),
                         ({"unmappable": "substitute", "substitution": b"\x6f"}, b"\x81\x6f\x82")]:
            with self.subTest(kw=kw), zeqiconv.Stream("UTF-8", "IBM-037", **kw) as s:
                self.assertEqual(s.convert(text, final=True), want)
        with zeqiconv.Stream("IBM-037", "UTF-8", newline="unix") as s:
            self.assertEqual(s.convert(b"\x15", final=True), b"\n")
        for kw in ({"unmappable": "drop"}, {"newline": 1}):
            with self.subTest(kw=kw), self.assertRaises(ValueError):
                zeqiconv.Stream("UTF-8", "IBM-037", **kw)

    def test_open_errors(self):
        with self.assertRaises(LookupError) as caught:
            zeqiconv.Stream("IBM-930", "no-such-code-set")
        self.assertIsInstance(caught.exception, (zeqiconv.UnknownCodeSetError,
                                                 zeqiconv.TableError))
        self.assertIn("no-such-code-set", str(caught.exception))
        with self.assertRaises(TypeError):
            zeqiconv.Stream(b"IBM-930", "UTF-8")


class CodeSets(unittest.TestCase):
    def test_names_and_aliases(self):
        sets = {c.name: c for c in zeqiconv.codesets()}
        self.assertEqual(sets["IBM-930"].kind, 4)
        self.assertIn("ibm-930", sets["IBM-930"].aliases)
        self.assertIn("cp930", sets["IBM-930"].aliases)
        self.assertIn("IBM-1208", sets)
        for c in sets.values():
            for alias in c.aliases:
                with self.subTest(alias=alias):
                    self.assertEqual(zeqiconv.lookup(alias).name, c.name.lower())
        self.assertEqual(sorted(zeqiconv.code_sets()), sorted(sets))


@unittest.skipUnless(os.environ.get("ZEQ_LIBRARY_FILE"), "ZEQ_LIBRARY_FILE not given")
class Reasons(unittest.TestCase):
    def test_broken_table_says_which_and_why(self):
        with tempfile.TemporaryDirectory() as d:
            os.makedirs(os.path.join(d, "uconvTab"))
            with open(os.path.join(d, "uconvTab", "IBM-930"), "wb") as f:
                f.write(b"not a table at all" * 10)
            code = ("import codecs, zeqiconv\n"
                    "try:\n    b'A'.decode('ibm-930')\n"
                    "except LookupError as e:\n"
                    "    print(type(e).__name__, isinstance(e, zeqiconv.TableError), e)\n")
            env = dict(os.environ, ZEQICONV_PATH=d, ZEQICONV_LIBRARY=os.environ["ZEQ_LIBRARY_FILE"])
            out = subprocess.run([sys.executable, "-c", code], env=env, capture_output=True,
                                 text=True)
        self.assertEqual(out.returncode, 0, out.stderr)
        self.assertTrue(out.stdout.startswith("TableError True zeqiconv: cannot convert IBM-930"),
                        out.stdout)
        self.assertIn("IBM-930", out.stdout.split(":", 2)[2])
        self.assertIn(d, out.stdout)


if __name__ == "__main__":
    unittest.main()
