"""The codecs as Python code uses them: names, incremental and stream use of
stateful and multi-byte text, error handlers and their slices, files."""
import codecs
import io
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

import zeqiconv

NIHON_930 = b"\x0e\x45\x62\x45\x66\x0f"  # 日本 in IBM-930
# Single- and double-byte runs in turn, a run at each end, adjacent shifts.
MIXED_TEXT = "日本語のテキスト ABC 123 漢字カナ混じり文 end.\n二行目"


class Names(unittest.TestCase):
    def test_names_of_every_bundled_code_set(self):
        sets = zeqiconv.code_sets()
        self.assertIn("IBM-930", sets)
        self.assertIn("IBM-1047", sets)
        for code_set in sets:
            parts = code_set.split("-")
            # A further mapping of a code page (IBM-943-P15A) has its own name
            # only; the number names the code page's own table. A code set
            # that is no IBM code page (EUC-JP, whose name Python's codecs
            # take) is reached by the package's prefix.
            if parts[0] != "IBM":
                names = ("zeqiconv-" + code_set,)
            elif len(parts) == 2:
                number = int(parts[1])
                names = (f"ibm-{number:03d}", f"ibm-{number}", f"zeqiconv-ibm-{number}", code_set)
            else:
                names = (code_set,)
            for name in names:
                with self.subTest(name=name):
                    self.assertEqual(codecs.lookup(name).name, code_set.lower())

    def test_names_python_takes_stay_pythons(self):
        for name, python_name in [("cp037", "cp037"), ("ibm037", "cp037"),
                                  ("cp500", "cp500"), ("ibm1140", "cp1140"),
                                  ("cp850", "cp850"), ("cp949", "cp949"), ("cp950", "cp950")]:
            with self.subTest(name=name):
                self.assertEqual(codecs.lookup(name).name, python_name)
        # ... while the library's codec stays reachable by another name, and
        # by zeqiconv.lookup under any.
        self.assertEqual(codecs.lookup("ibm-037").name, "ibm-037")
        self.assertEqual(zeqiconv.lookup("cp037").name, "ibm-037")

    def test_names_of_the_issue(self):
        self.assertEqual(NIHON_930.decode("ibm930"), "日本")
        self.assertEqual("日本".encode("ibm-939"), NIHON_930)
        self.assertEqual(NIHON_930.decode("cp930"), "日本")
        self.assertEqual(NIHON_930.decode("IBM1390"), "日本")

    def test_unknown_names(self):
        for name in ("ibm-99999", "zeqiconv-nothing", "ucs-2"):
            with self.subTest(name=name), self.assertRaises(LookupError):
                codecs.lookup(name)

    @unittest.skipUnless(os.environ.get("ZEQ_README") and os.environ.get("ZEQ_BUILD_DIR"),
                         "ZEQ_README and ZEQ_BUILD_DIR not given")
    def test_readme_command_from_the_build_tree(self):
        # The README's command as written, from a directory whose "build" is
        # this build, with this interpreter as python3 and no other setting.
        with open(os.environ["ZEQ_README"], encoding="utf-8") as f:
            readme = f.read()
        block = readme.split("<!-- python example -->\n```sh\n", 1)[1].split("```", 1)[0]
        with tempfile.TemporaryDirectory() as d:
            os.symlink(os.environ["ZEQ_BUILD_DIR"], os.path.join(d, "build"))
            os.mkdir(os.path.join(d, "bin"))
            os.symlink(sys.executable, os.path.join(d, "bin", "python3"))
            env = {k: v for k, v in os.environ.items()
                   if k not in ("PYTHONPATH", "ZEQICONV_LIBRARY", "ZEQICONV_PATH", "LOCPATH")}
            env["PATH"] = os.path.join(d, "bin") + os.pathsep + env.get("PATH", "")
            env["PYTHONIOENCODING"] = "utf-8"
            out = subprocess.run(["sh", "-ec", block], cwd=d, env=env, capture_output=True)
        self.assertEqual(out.returncode, 0, out.stderr.decode("utf-8", "replace"))
        self.assertEqual(out.stdout.decode("utf-8"), "日本\n")


@unittest.skipUnless(os.environ.get("ZEQ_BUILD_DIR") and os.environ.get("ZEQ_LIBRARY_FILE"),
                     "ZEQ_BUILD_DIR and ZEQ_LIBRARY_FILE not given")
class Locating(unittest.TestCase):
    """The package without the file that names its build (as a copy of its
    modules and extension put anywhere) with the library and tables named by
    the environment."""

    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.TemporaryDirectory()
        package = os.path.join(cls.tmp.name, "zeqiconv")
        shutil.copytree(os.path.join(os.environ["ZEQ_BUILD_DIR"], "python", "zeqiconv"), package,
                        ignore=shutil.ignore_patterns("_location.py", "__pycache__"))

    @classmethod
    def tearDownClass(cls):
        cls.tmp.cleanup()

    def run_python(self, code, **env):
        env = dict({k: v for k, v in os.environ.items()
                    if k not in ("ZEQICONV_LIBRARY", "ZEQICONV_PATH", "LOCPATH")},
                   PYTHONPATH=self.tmp.name, PYTHONIOENCODING="utf-8", **env)
        out = subprocess.run([sys.executable, "-c", code], env=env, capture_output=True)
        return out.returncode, out.stdout.decode("utf-8"), out.stderr.decode("utf-8", "replace")

    def test_library_named_and_tables_beside_it(self):
        library = os.environ["ZEQ_LIBRARY_FILE"]
        rc, out, err = self.run_python(
            "import zeqiconv; print(zeqiconv.library_path, zeqiconv.data_dirs, "
            "b'\\xc1'.decode('ibm-037'))", ZEQICONV_LIBRARY=library)
        self.assertEqual(rc, 0, err)
        share = os.path.join(os.path.dirname(os.path.realpath(library)), "share", "zeqiconv")
        self.assertEqual(out, f"{library} {[share]} A\n")

    def test_data_directories_named(self):
        # A data directory with one table, searched alone (nothing installed):
        # only that code set converts.
        share = os.path.join(os.path.dirname(os.path.realpath(os.environ["ZEQ_LIBRARY_FILE"])),
                             "share", "zeqiconv", "uconvTab")
        with tempfile.TemporaryDirectory() as d:
            empty = os.path.join(d, "empty")
            data = os.path.join(d, "data", "uconvTab")
            os.makedirs(data)
            os.mkdir(empty)
            os.symlink(os.path.join(share, "IBM-930"), os.path.join(data, "IBM-930"))
            rc, out, err = self.run_python(
                "import zeqiconv; print(zeqiconv.code_sets(), "
                "b'\\x0e\\x45\\x62\\x0f'.decode('ibm930'))",
                ZEQICONV_LIBRARY=os.environ["ZEQ_LIBRARY_FILE"],
                ZEQICONV_PATH=";".join([empty, os.path.dirname(data)]),
                ZEQICONV_NO_INSTALLED_TABLES="1")
            self.assertEqual(rc, 0, err)
            # UTF-8, UTF-16, UTF-32 and GB18030 need no table.
            self.assertEqual(out, "['GB18030', 'IBM-1208', 'IBM-930', 'UTF-16', 'UTF-16BE', 'UTF-16LE', "
                                  "'UTF-32', 'UTF-32BE', 'UTF-32LE'] 日\n")

    def test_tables_of_locpath_before_the_bundled_ones(self):
        # A site's table for IBM-037 in LOCPATH (here the one of IBM-500,
        # where 0x4A is "[" rather than "¢") is taken before the bundled
        # one; ZEQICONV_PATH's come before LOCPATH's.
        share = os.path.join(os.path.dirname(os.path.realpath(os.environ["ZEQ_LIBRARY_FILE"])),
                             "share", "zeqiconv", "uconvTab")
        code = "import zeqiconv, os; print(b'\\x4a'.decode('ibm-037'), os.environ.get('LOCPATH'))"
        with tempfile.TemporaryDirectory() as d:
            site = os.path.join(d, "site")
            os.makedirs(os.path.join(site, "uconvTab"))
            os.symlink(os.path.join(share, "IBM-500"), os.path.join(site, "uconvTab", "IBM-037"))
            library = os.environ["ZEQ_LIBRARY_FILE"]
            bundled = os.path.dirname(share)
            # The environment stays as it was.
            for env, want in [({}, "¢ None"),
                              ({"LOCPATH": site}, f"[ {site}"),
                              ({"LOCPATH": f"{site};{bundled}"}, f"[ {site};{bundled}"),
                              ({"LOCPATH": f"{bundled};{site}"}, f"¢ {bundled};{site}"),
                              ({"LOCPATH": site, "ZEQICONV_PATH": bundled}, f"¢ {site}")]:
                with self.subTest(env=env):
                    rc, out, err = self.run_python(code, ZEQICONV_LIBRARY=library, **env)
                    self.assertEqual(rc, 0, err)
                    self.assertEqual(out, want + "\n")

    def test_no_library(self):
        rc, _, err = self.run_python("import zeqiconv", ZEQICONV_LIBRARY="/nonexistent/libzeq.so")
        self.assertNotEqual(rc, 0)
        self.assertIn("ImportError: zeqiconv: cannot use /nonexistent/libzeq.so", err)


class Incremental(unittest.TestCase):
    CASES = [("ibm-930", MIXED_TEXT), ("ibm-939", MIXED_TEXT), ("ibm-1390", MIXED_TEXT),
             ("ibm-933", "한국어 텍스트 ABC 조선"), ("ibm-935", "简体中文 ABC 文本"),
             ("ibm-937", "繁體中文 ABC 文字"), ("ibm-943", MIXED_TEXT), ("ibm-954", MIXED_TEXT),
             ("ibm-964", "中文 ABC"), ("ibm-1047", "Grüße, [z/OS] {}\n")]

    def test_decoding_split_at_every_point(self):
        for name, text in self.CASES:
            data = text.encode(name)
            with self.subTest(name=name):
                self.assertEqual(data.decode(name), text)
                for i in range(len(data) + 1):
                    decoder = codecs.getincrementaldecoder(name)()
                    got = decoder.decode(data[:i]) + decoder.decode(data[i:], final=True)
                    self.assertEqual(got, text, f"split at {i}")

    def test_decoding_one_byte_at_a_time(self):
        for name, text in self.CASES:
            data = text.encode(name)
            with self.subTest(name=name):
                decoder = codecs.getincrementaldecoder(name)()
                got = "".join(decoder.decode(data[i:i + 1]) for i in range(len(data)))
                self.assertEqual(got + decoder.decode(b"", final=True), text)

    def test_encoding_one_character_at_a_time(self):
        for name, text in self.CASES:
            with self.subTest(name=name):
                encoder = codecs.getincrementalencoder(name)()
                got = b"".join(encoder.encode(c) for c in text) + encoder.encode("", final=True)
                self.assertEqual(got, text.encode(name))

    def test_encoder_keeps_the_shift_state_and_final_closes_it(self):
        encoder = codecs.getincrementalencoder("ibm-930")()
        self.assertEqual(encoder.encode("日"), b"\x0e\x45\x62")
        self.assertEqual(encoder.encode("本"), b"\x45\x66")
        self.assertEqual(encoder.encode("", final=True), b"\x0f")
        self.assertEqual(encoder.encode("A", final=True), b"\xc1")
        encoder.encode("日")
        encoder.reset()
        self.assertEqual(encoder.encode("A"), b"\xc1")

    def test_long_text_over_several_library_calls(self):
        # Output beyond one call's room (a few MiB): the calls must join as
        # one conversion, also inside double-byte runs.
        text = MIXED_TEXT * 60000
        for name in ("ibm-930", "ibm-943"):
            with self.subTest(name=name):
                encoder = codecs.getincrementalencoder(name)()
                data = b"".join(encoder.encode(text[i:i + 1000])
                                for i in range(0, len(text), 1000)) + encoder.encode("", True)
                self.assertEqual(text.encode(name), data)
                self.assertEqual(data.decode(name), text)

    def test_cut_character_at_the_end(self):
        decoder = codecs.getincrementaldecoder("ibm-930")()
        self.assertEqual(decoder.decode(b"\xc1\x0e\x45"), "A")
        self.assertEqual(decoder.getstate(), (b"\x45", 1))
        with self.assertRaises(UnicodeDecodeError) as caught:
            decoder.decode(b"", final=True)
        self.assertEqual((caught.exception.start, caught.exception.end), (0, 1))
        with self.assertRaises(UnicodeDecodeError) as caught:
            b"A\x88".decode("ibm-943")
        self.assertEqual((caught.exception.start, caught.exception.end), (1, 2))

    def test_state_saved_and_restored(self):
        data = MIXED_TEXT.encode("ibm-930")
        for i in range(len(data) + 1):
            first = codecs.getincrementaldecoder("ibm-930")()
            head = first.decode(data[:i])
            second = codecs.getincrementaldecoder("ibm-930")()
            second.setstate(first.getstate())
            self.assertEqual(head + second.decode(data[i:], final=True), MIXED_TEXT, i)


class Errors(unittest.TestCase):
    def test_decode_error_slices(self):
        cases = [
            # name, bytes, start, end
            ("ibm-930", b"A\x0e\x45\x62\x0e\x0f", 4, 5),       # shift-out in the double-byte state
            ("ibm-930", b"\x0e\x45\x62\xff\xff\x0fB", 3, 5),   # a pair that is no character
            ("ibm-943", b"ab\x85\x40cd", 2, 4),                  # an unassigned pair
            ("ibm-943", b"ab\xff", 2, 3),                       # a byte that starts nothing
            ("ibm-943", b"ab\x88", 2, 3),                       # cut after a lead byte
        ]
        for name, data, start, end in cases:
            with self.subTest(name=name, data=data):
                with self.assertRaises(UnicodeDecodeError) as caught:
                    data.decode(name)
                e = caught.exception
                self.assertEqual((e.encoding, e.object, e.start, e.end), (name, data, start, end))

    def test_encode_error_slices(self):
        cases = [("ibm-037", "ab€cd", 2), ("ibm-037", "ab😀cd", 2), ("ibm-930", "日本€語", 2),
                 ("ibm-930", "A\ud800B", 1), ("ibm-943", "x\U0002000by", 1)]
        for name, text, start in cases:
            with self.subTest(name=name, text=text):
                with self.assertRaises(UnicodeEncodeError) as caught:
                    text.encode(name)
                e = caught.exception
                self.assertEqual((e.object, e.start, e.end), (text, start, start + 1))

    def test_replace_and_ignore_as_pythons_own(self):
        # (IBM-943 has no backslash: 0x5C is the yen sign.)
        for python_name, ours, all_errors in [
                ("cp037", "ibm-037", True), ("cp500", "ibm-500", True),
                ("cp1140", "ibm-1140", True), ("shift_jis", "ibm-943", False)]:
            for errors in ("replace", "ignore", "backslashreplace", "xmlcharrefreplace"):
                if not all_errors and errors == "backslashreplace":
                    continue
                text = "a€b\U0001F600c\u20ac\u20acd" if python_name != "cp1140" else "a\u0100b"
                with self.subTest(ours=ours, errors=errors):
                    self.assertEqual(text.encode(ours, errors), text.encode(python_name, errors))
        for errors in ("replace", "ignore", "backslashreplace", "surrogateescape"):
            data = b"ab\xffc\xfdd\x88"
            with self.subTest(errors=errors):
                self.assertEqual(data.decode("ibm-943", errors), data.decode("shift_jis", errors))

    def test_unassigned_pair_is_one_error(self):
        # A lead and trail byte that make no character are one error of two
        # bytes, as ICU reports them (Python's shift_jis reports the lead
        # byte alone and reads the trail byte as "@").
        self.assertEqual(b"ab\x85\x40c".decode("ibm-943", "replace"), "ab\ufffdc")
        self.assertEqual(b"ab\x85\x40c".decode("ibm-943", "ignore"), "abc")

    def test_replace_in_the_double_byte_state(self):
        # The replacement leaves and takes up the double-byte state as needed.
        self.assertEqual("日€本".encode("ibm-930", "replace"),
                         b"\x0e\x45\x62\x0f\x6f\x0e\x45\x66\x0f")
        self.assertEqual("日€本".encode("ibm-930", "ignore"), NIHON_930)
        self.assertEqual(b"\x0e\x45\x62\xff\xff\x45\x66\x0f".decode("ibm-930", "replace"),
                         "日\ufffd本")

    def test_registered_handler_gets_the_slice(self):
        seen = []

        def handler(e):
            seen.append((type(e).__name__, e.object[e.start:e.end]))
            return ("<?>" if isinstance(e, UnicodeEncodeError) else "<bad>"), e.end

        codecs.register_error("zeqtest-record", handler)
        self.assertEqual("日€本😀A".encode("ibm-930", "zeqtest-record"),
                         b"\x0e\x45\x62\x0f\x4c\x6f\x6e\x0e\x45\x66\x0f\x4c\x6f\x6e\xc1")
        # FF cannot lead a pair, and FE before the shift-in has no trail
        # byte: two bad bytes, each alone (as ICU reads them).
        self.assertEqual(b"\x0e\x45\x62\xff\xfe\x0f\xc1".decode("ibm-930", "zeqtest-record"),
                         "日<bad><bad>A")
        self.assertEqual(seen, [("UnicodeEncodeError", "€"), ("UnicodeEncodeError", "😀"),
                                ("UnicodeDecodeError", b"\xff"), ("UnicodeDecodeError", b"\xfe")])

    def test_handler_that_resumes_elsewhere(self):
        codecs.register_error("zeqtest-skip2", lambda e: ("#", e.start + 2))
        self.assertEqual("a€xb".encode("ibm-037", "zeqtest-skip2"), "a#b".encode("ibm-037"))
        self.assertEqual(b"A\xffxB".decode("ibm-943", "zeqtest-skip2"), "A#B")
        codecs.register_error("zeqtest-far", lambda e: ("", 99))
        with self.assertRaises(IndexError):
            "a€".encode("ibm-037", "zeqtest-far")

    def test_replacement_that_cannot_be_encoded(self):
        codecs.register_error("zeqtest-euro", lambda e: ("€", e.end))
        with self.assertRaises(UnicodeEncodeError) as caught:
            "a€b".encode("ibm-037", "zeqtest-euro")
        self.assertEqual(caught.exception.start, 1)


class Streams(unittest.TestCase):
    def test_stream_writer_and_reader(self):
        buf = io.BytesIO()
        writer = codecs.getwriter("ibm-930")(buf)
        for part in ("日本", "語", "ABC", "漢字"):
            writer.write(part)
        writer.reset()
        self.assertEqual(buf.getvalue(), "日本語ABC漢字".encode("ibm-930"))
        reader = codecs.getreader("ibm-930")(io.BytesIO(buf.getvalue()))
        got = ""
        while True:
            part = reader.read(1, 1)  # at most one character per read
            if not part:
                break
            got += part
        self.assertEqual(got, "日本語ABC漢字")

    def test_open_files(self):
        with tempfile.TemporaryDirectory() as d:
            path = os.path.join(d, "text")
            lines = "Grüße aus z/OS\n[{}] ¬|\n" * 200
            with open(path, "w", encoding="ibm1047", newline="") as f:
                f.write(lines)
            with open(path, "rb") as f:
                self.assertEqual(f.read(), lines.encode("ibm-1047"))
            with open(path, encoding="ibm1047", newline="") as f:
                self.assertEqual(f.read(), lines)
            # A stateful file read through a small buffer, lines and tell/seek.
            stateful = (MIXED_TEXT + "\n") * 300
            with open(path, "wb") as f:
                f.write(stateful.encode("ibm-930"))
            with open(path, encoding="ibm930", newline="") as f:
                f._CHUNK_SIZE = 7
                got = []
                while True:
                    mark = f.tell()
                    line = f.readline()
                    if not line:
                        break
                    got.append(line)
                self.assertEqual("".join(got), stateful)
                f.seek(mark)
                self.assertEqual(f.read(), "")
            with codecs.open(path, encoding="ibm-930") as f:
                self.assertEqual(f.read(), stateful)


if __name__ == "__main__":
    unittest.main()


# The package's codecs of the Unicode forms, under their prefixed names only,
# against Python's own codecs of the same forms.
UNICODE_FORMS = [("zeqiconv-utf-16le", "utf_16_le"), ("zeqiconv-utf-16be", "utf_16_be"),
                 ("zeqiconv-utf-32le", "utf_32_le"), ("zeqiconv-utf-32be", "utf_32_be")]
UNICODE_TEXTS = ["", "A", "Grüße €", "\U00010000", "a\U0001F600b\U0010FFFF",
                 "\ufeffx\ufffd\uffff\U00020B9F\ud7ff\ue000"]


class UnicodeForms(unittest.TestCase):
    def test_pythons_names_stay_pythons(self):
        for name in ("utf-16", "utf_16", "utf-16-le", "UTF-16BE", "utf-32", "utf_32_le", "utf-32be"):
            with self.subTest(name=name):
                self.assertIn(codecs.lookup(name).name, ("utf-16", "utf-16-le", "utf-16-be",
                                                         "utf-32", "utf-32-le", "utf-32-be"))
                self.assertIsNone(zeqiconv.lookup(name))
        for name in ("zeqiconv-utf-16", "zeqiconv-UTF-16LE", "zeqiconv_utf_32be"):
            with self.subTest(name=name):
                self.assertIn(codecs.lookup(name).name, ("utf-16", "utf-16le", "utf-32be"))

    def test_whole_and_incremental_as_pythons_codecs(self):
        for ours, python in UNICODE_FORMS:
            for text in UNICODE_TEXTS:
                with self.subTest(codec=ours, text=text):
                    data = text.encode(python)
                    self.assertEqual(text.encode(ours), data)
                    self.assertEqual(data.decode(ours), text)
                    for split in range(len(data) + 1):
                        decoder = codecs.getincrementaldecoder(ours)()
                        got = decoder.decode(data[:split]) + decoder.decode(data[split:], final=True)
                        self.assertEqual(got, text, split)

    def test_marked_forms(self):
        # Written: the mark FF FE, then little-endian; read: by the mark,
        # big-endian without one (Python's utf_16 reads its own order then).
        for ours, little, big in [("zeqiconv-utf-16", "utf_16_le", "utf_16_be"),
                                  ("zeqiconv-utf-32", "utf_32_le", "utf_32_be")]:
            for text in UNICODE_TEXTS[1:]:
                with self.subTest(codec=ours, text=text):
                    marked = ("\ufeff" + text).encode(little)
                    self.assertEqual(text.encode(ours), marked)
                    self.assertEqual(marked.decode(ours), text)
                    self.assertEqual(("\ufeff" + text).encode(big).decode(ours), text)
                    if not text.startswith("\ufeff"):  # else it is the mark
                        self.assertEqual(text.encode(big).decode(ours), text)
                    self.assertEqual(marked.decode(ours), marked.decode(ours[len("zeqiconv-"):]))

    def test_errors_as_pythons_codecs(self):
        bad = {
            "utf_16_le": [b"a\x00\x00\xd8b\x00", b"a\x00\x00\xdc", b"\x00\xd8\x00\xd8\x00\xdc", b"a\x00b"],
            "utf_32_le": [b"a\x00\x00\x00\x00\x00\x11\x00", b"\x00\xd8\x00\x00b\x00\x00\x00",
                          b"a\x00\x00\x00b\x00"],
        }
        for ours, python in UNICODE_FORMS:
            unit = python[:6]
            for data in bad["utf_16_le" if unit == "utf_16" else "utf_32_le"]:
                if python.endswith("be"):
                    step = 2 if unit == "utf_16" else 4
                    data = b"".join(data[i:i + step][::-1] for i in range(0, len(data), step))
                for errors in ("replace", "ignore", "backslashreplace"):
                    with self.subTest(codec=ours, data=data, errors=errors):
                        self.assertEqual(data.decode(ours, errors), data.decode(python, errors))
                with self.subTest(codec=ours, data=data, errors="strict"):
                    with self.assertRaises(UnicodeDecodeError) as ours_error:
                        data.decode(ours)
                    with self.assertRaises(UnicodeDecodeError) as python_error:
                        data.decode(python)
                    self.assertEqual((ours_error.exception.start, ours_error.exception.end),
                                     (python_error.exception.start, python_error.exception.end))
            for errors in ("replace", "ignore", "backslashreplace"):
                with self.subTest(codec=ours, errors=errors):
                    self.assertEqual("a\ud800b".encode(ours, errors), "a\ud800b".encode(python, errors))
