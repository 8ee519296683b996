"""The zeqiconv command: conversions against ICU, pieces, errors, output
files, substitution, site configuration, listing and the progress line."""
import functools
import os
import shutil
import pty
import re
import select
import socket
import stat
import subprocess
import sys
import threading
import time
import unittest

from clitest import (SHARE_DIR, SOURCE_DIR, UCONV_TAB, ZEQICONV, ZEQTAB, TempDirTest,
                     clean_env, have_tables, icu_convert, icu_name, needs_tables, needs_uconv,
                     run, ucs2)

SAMPLE = os.path.join(SOURCE_DIR, "samples", "sample-850.txt")


@functools.lru_cache(maxsize=None)
def repertoire(code_page):
    """{unit: bytes} of the round-trip mappings of a bundled table, from zeqtab dump."""
    p = subprocess.run([ZEQTAB, "dump", os.path.join(UCONV_TAB, "IBM-%03d" % code_page)],
                       stdout=subprocess.PIPE, check=True, text=True)
    pairs = {}
    for m in re.finditer(r"^<U([0-9A-F]{4})> ((?:\\x[0-9A-F]{2})+) \|0$", p.stdout, re.M):
        pairs[int(m.group(1), 16)] = bytes.fromhex(m.group(2).replace("\\x", ""))
    return pairs


def shared_text(code_pages, step=7):
    """Every `step`-th character that all the code pages take and give back,
    mixed so that runs of short and long characters alternate."""
    common = None
    for cp in code_pages:
        units = set(repertoire(cp)) if cp not in (1200, 13488) else None
        if units is not None:
            common = units if common is None else common & units
    units = sorted(u for u in common if u >= 0x20 and not 0xD800 <= u < 0xE000)
    picked = units[::step]
    # Interleave low and high units: single bytes, then a run of wide ones.
    low = [u for u in picked if u < 0x100]
    high = [u for u in picked if u >= 0x100]
    out = []
    while low or high:
        out += low[:5]
        out += high[:9]
        del low[:5], high[:9]
    return "".join(chr(u) for u in out) + "\n"


def icu_code(cp):
    return "UTF-16LE" if cp in (1200, 13488) else icu_name(cp)


class Conversions(TempDirTest):
    @needs_tables
    @needs_uconv
    def test_sample_850_to_37_and_back(self):
        with open(SAMPLE, "rb") as f:
            sample = f.read()
        p = self.assertConverts(["-f", "850", "-t", "37", SAMPLE], b"",
                                icu_convert(sample, "ibm-850", "ibm-37"))
        self.assertConverts(["-f", "37", "-t", "850"], p.stdout, sample)

    @needs_tables
    @needs_uconv
    def test_pairs_match_icu_whole_and_in_pieces(self):
        # Every table kind on both sides, through UCS-2 and through the pivot,
        # in pieces of 1, 2, 3 and 7 bytes (which cut every character and
        # every shift run somewhere) and in one piece.
        pairs = [(850, 37), (37, 1200), (1200, 37), (930, 1200), (1200, 930), (930, 939),
                 (1399, 1390), (943, 1200), (1200, 943), (954, 1200), (1200, 954),
                 (964, 1200), (1200, 964), (943, 954), (970, 1388)]
        for src, dst in pairs:
            text = shared_text([src, dst])
            data = icu_convert(ucs2(text), "UTF-16LE", icu_code(src))
            expected = icu_convert(ucs2(text), "UTF-16LE", icu_code(dst))
            for block in (None, "1", "2", "3", "7"):
                args = ["-f", str(src), "-t", str(dst)]
                if block:
                    args += ["--block-size", block]
                self.assertConverts(args, data, expected, "%d to %d, block %s" % (src, dst, block))

    @needs_tables
    def test_inputs_files_and_standard_input_form_one_text(self):
        # A double-byte run of 930 open at the end of one file goes on in the
        # next: the files are one text, the output one conversion.
        a = self.write("a", b"\xC1\x0E\x45\x62")
        b = self.write("b", b"\x45\x66\x0F\xC2")
        one = run(["-f", "930", "-t", "1200"], b"\xC1\x0E\x45\x62\x45\x66\x0F\xC2")
        self.assertEqual(one.returncode, 0)
        self.assertConverts(["-f", "930", "-t", "1200", a, "-", b], b"", one.stdout)
        self.assertConverts(["-f", "930", "-t", "1200", a, b], b"", one.stdout)

    @needs_tables
    @needs_uconv
    def test_usual_names_of_the_code_sets(self):
        # Names that the library resolves (aliases of the bundled code sets),
        # in the command as in ICU.
        for name, cp in (("Shift_JIS", 943), ("ibm-1047", 1047), ("windows-1252", 1252),
                         ("EBCDIC-CP-US", 37)):
            text = shared_text([cp])
            native = icu_convert(ucs2(text), "UTF-16LE", name)
            self.assertConverts(["-f", "1200", "-t", name], ucs2(text), native, name)
            self.assertConverts(["-f", name, "-t", "1200"], native, ucs2(text), name)
        for args, unknown in ((["-f", "no-such-set", "-t", "37"], "no-such-set"),
                              (["-f", "37", "-t", "no-such-set"], "no-such-set")):
            p = run(args, b"A")
            self.assertEqual((p.returncode, p.stdout), (1, b""), args)
            self.assertIn("'%s' is not a code page number (1 to 65535) or a code set name"
                          % unknown, p.stderr.decode(), args)

    def test_identity_copies_unchanged(self):
        data = bytes(range(256)) + b"\x01"
        self.assertConverts(["-f", "37", "-t", "37"], data, data)
        self.assertConverts(["-f", "1200", "-t", "13488"], data, data)  # odd length too
        self.assertConverts(["-f", "IBM-037", "-t", "cp37"], data, data)

    def test_builtin_tables_without_data(self):
        # LOCPATH set to an empty directory and nothing installed searched:
        # no tables. The built-in tables serve only when asked for.
        env = clean_env(LOCPATH=self.tmp, ZEQICONV_NO_INSTALLED_TABLES="1")
        with open(SAMPLE, "rb") as f:
            sample = f.read()
        p = run(["-f", "850", "-t", "37", SAMPLE], env=env)
        self.assertEqual(p.returncode, 1)
        self.assertEqual(p.stdout, b"")
        self.assertIn("no conversion table for IBM-850 (searched %s, /OXT); --allow-builtin"
                      % self.tmp, p.stderr.decode())
        p = run(["--allow-builtin", "-f", "850", "-t", "37", SAMPLE], env=env)
        self.assertEqual(p.returncode, 0, p.stderr)
        back = run(["--allow-builtin", "-f", "37", "-t", "850"], p.stdout, env=env)
        self.assertEqual(back.stdout, sample)
        if have_tables():
            self.assertEqual(p.stdout, run(["-f", "850", "-t", "37", SAMPLE]).stdout)
        self.assertConverts(["--allow-builtin", "-f", "37", "-t", "1200"], b"\xC1\x9F",
                            b"A\x00\xA4\x00", env=env)
        # A pair that the built-in tables would only approximate is refused
        # unless asked for, and then approximated.
        p = run(["-f", "1252", "-t", "37", SAMPLE], env=env)
        self.assertEqual(p.returncode, 1)
        self.assertEqual(p.stdout, b"")
        self.assertIn(b"no conversion table for IBM-1252", p.stderr)
        self.assertConverts(["--allow-builtin", "-f", "1252", "-t", "37"], b"A", b"\xC1", env=env)

    @needs_tables
    def test_site_tables_go_before_the_installed_ones(self):
        # A site directory holding only IBM-500: --data, ZEQICONV_PATH and
        # LOCPATH add to the tables installed with the library; the built-in
        # tables never stand in for them unasked.
        site = self.path("site")
        os.makedirs(os.path.join(site, "uconvTab"))
        shutil.copy(os.path.join(UCONV_TAB, "IBM-500"), os.path.join(site, "uconvTab"))
        ways = ((["--data", site], clean_env()),
                ([], clean_env(ZEQICONV_PATH=site)),
                ([], clean_env(LOCPATH=site)),
                ([], clean_env(LOCPATH="/usr/lib/locale")))
        for extra, env in ways:
            p = run(extra + ["-f", "850", "-t", "37"], b"\x9f\xd5\n", env=env)
            self.assertEqual(p.returncode, 1, extra)
            self.assertEqual(p.stdout, b"", extra)
            self.assertIn("character cannot be converted to IBM-037 (U+0192)", p.stderr.decode())
            self.assertConverts(extra + ["-f", "UTF-8", "-t", "37"], b"A\n", b"\xC1\x25", env=env)
            self.assertConverts(extra + ["-f", "850", "-t", "37"], b"A\n", b"\xC1\x25", env=env)
        # The site's own table wins: IBM-500's 0x4A is "[".
        p = run(["--data", site, "-f", "500", "-t", "UTF-8"], b"\x4a")
        self.assertEqual(p.stdout, b"[", p.stderr)
        # Only the directories given: the installed tables are not searched.
        p = run(["--data", site, "--no-installed-tables", "-f", "850", "-t", "37"], b"\x9f\xd5\n")
        self.assertEqual(p.returncode, 1)
        self.assertEqual(p.stdout, b"")
        self.assertIn("no conversion table for IBM-850 (searched %s, /OXT); --allow-builtin" % site,
                      p.stderr.decode())
        self.assertConverts(["--data", site, "--no-installed-tables", "--allow-builtin",
                             "-f", "850", "-t", "37"], b"\x9f\xd5\n", b"\x3f\x3f\x25")

    @needs_tables
    def test_output_file_appears_whole_and_may_be_the_input(self):
        out = self.path("out.txt")
        p = run(["-f", "850", "-t", "37", "-o", out, SAMPLE])
        self.assertEqual(p.returncode, 0, p.stderr)
        expected = run(["-f", "850", "-t", "37", SAMPLE]).stdout
        self.assertEqual(self.read("out.txt"), expected)
        self.assertEqual(os.listdir(self.tmp), ["out.txt"])
        # In place: the input is read whole before the result replaces it.
        p = run(["-f", "37", "-t", "850", "-o", out, out])
        self.assertEqual(p.returncode, 0, p.stderr)
        with open(SAMPLE, "rb") as f:
            self.assertEqual(self.read("out.txt"), f.read())

    def test_help_and_version(self):
        for args in (["--help"], ["--version"]):
            p = run(args)
            self.assertEqual(p.returncode, 0)
            self.assertEqual(p.stderr, b"")
        self.assertIn(b"Usage: zeqiconv -f FROM -t TO", run(["--help"]).stdout)
        self.assertRegex(run(["--version"]).stdout.decode(), r"^zeqiconv \d+\.\d+\.\d+\n$")


class Substitution(TempDirTest):
    def site(self, cfg):
        """A data directory with the bundled tables and a configuration file."""
        os.symlink(UCONV_TAB, self.path("uconvTab"))
        self.write("oxtcpcs.cfg", cfg)
        return self.tmp

    @needs_tables
    def test_strict_by_default_substitutes_with_c(self):
        text = ucs2("A\u20acB")
        p = run(["-f", "1200", "-t", "37"], text)
        self.assertEqual(p.returncode, 1)
        self.assertEqual(p.stdout, b"\xC1")
        self.assertConverts(["-c", "-f", "1200", "-t", "37"], text, b"\xC1\x3F\xC2")
        # Through the pivot too, and into a stateful code set (its double-byte
        # substitution character, between shifts).
        self.assertConverts(["-c", "-f", "850", "-t", "37"], b"A\xB0B", b"\xC1\x3F\xC2")
        p = run(["-c", "-f", "1200", "-t", "930"], ucs2("\u00e9"))
        self.assertEqual(p.returncode, 0, p.stderr)
        self.assertEqual(p.stdout[:1], b"\x0E")

    @needs_tables
    def test_site_configuration_is_kept(self):
        # The site names code page 9999 IBM-037 with its own substitution
        # character; the command keeps both and only decides "sub".
        data = self.site(b"# site names\n9999\tIBM-037@subchar=\\x6F\r\nbad line\n"
                         b"9998 IBM-037@endian=b\n")
        text = ucs2("A\u20acB")
        # A private TMPDIR, so that other tests running at the same time
        # cannot leave their own files where this one looks.
        private_tmp = self.path("tmp")
        os.mkdir(private_tmp)
        p = run(["--data", data, "-f", "1200", "-t", "9999", "-c"], text,
                env=clean_env(TMPDIR=private_tmp))
        self.assertEqual(p.returncode, 0, p.stderr)
        self.assertEqual(p.stdout, b"\xC1\x6F\xC2")
        self.assertIn(b"line 3: not a code page number", p.stderr)
        p = run(["--data", data, "-f", "1200", "-t", "9999"], text)
        self.assertEqual(p.returncode, 1)
        self.assertIn(b"character cannot be converted to IBM-037 (U+20AC)", p.stderr)
        # A target that reads big-endian UCS-2: the message tells the
        # character as it is.
        p = run(["--data", data, "-f", "1200", "-t", "9998"], b"\x00A\x20\xac")
        self.assertEqual(p.returncode, 1)
        self.assertEqual(p.stdout, b"\xC1")
        self.assertIn(b"byte offset 2: character cannot be converted to IBM-037 (U+20AC)",
                      p.stderr)
        # LOCPATH names the same directory: the same site file is read.
        p = run(["-f", "850", "-t", "9999", SAMPLE], env=clean_env(LOCPATH=data))
        self.assertEqual(p.returncode, 0, p.stderr)
        self.assertEqual(p.stdout, run(["-f", "850", "-t", "37", SAMPLE]).stdout)
        # The private configuration is gone after the run.
        self.assertEqual(os.listdir(private_tmp), [])


class Errors(TempDirTest):
    """Each error: its message in words, the input and the byte offset, exit
    status 1, and nothing written after the failing point."""

    @needs_tables
    def test_conversion_errors(self):
        big = 3 * 1024 * 1024
        cases = [
            # args, input, message, offset, output before the failure
            (["-f", "1200", "-t", "37"], ucs2("AB\u20acC"),
             "character cannot be converted to IBM-037 (U+20AC)", 4, b"\xC1\xC2"),
            (["-f", "1200", "-t", "37"], ucs2("A" * big + "\u20ac"),
             "character cannot be converted to IBM-037 (U+20AC)", 2 * big, b"\xC1" * big),
            (["-f", "930", "-t", "37"], b"\xC1\x0E\x45\x62\x0F",
             "character cannot be converted to IBM-037 (U+", 2, b"\xC1"),
            (["-f", "1200", "-t", "930", "--block-size", "3"], ucs2("\u65e5\u65e5\u00fc"),
             "character cannot be converted to IBM-930 (U+00FC)", 4, None),
            (["-f", "943", "-t", "1200"], b"AB\x82", "input ends inside a character", 2,
             b"A\x00B\x00"),
            (["-f", "1200", "-t", "37"], b"A\x00B", "input ends inside a character", 2, b"\xC1"),
            (["-f", "930", "-t", "1200"], b"\xC1\x0E\x45\x62\x45", "input ends inside a character",
             4, None),
            (["-f", "954", "-t", "1200"], b"A\x8F\xB0", "input ends inside a character", 1,
             b"A\x00"),
            # A lead byte before a byte that is no trail byte is bad alone.
            (["-f", "943", "-t", "1200"], b"A\x81\x20", "not a character of IBM-943 (bytes 81)",
             1, b"A\x00"),
            (["-f", "943", "-t", "1200"], b"A\x85\x40", "not a character of IBM-943 (bytes 85 40)",
             1, b"A\x00"),
            (["-f", "930", "-t", "1200"], b"\xC1\x0F", "not a character of IBM-930 (bytes 0F)", 1,
             None),
        ]
        for args, data, message, offset, before in cases:
            name = "%s %r" % (args, data[:16])
            for source in ("stdin", "file"):
                if source == "file":
                    p = run(args + [self.write("input.bin", data)])
                    where = self.path("input.bin")
                else:
                    p = run(args, data)
                    where = "standard input"
                self.assertEqual(p.returncode, 1, name)
                err = p.stderr.decode()
                self.assertIn("zeqiconv: %s: byte offset %d: %s" % (where, offset, message), err,
                              name)
                if before is None:
                    # The output is the one-call conversion of the input before the failure.
                    before = run(args, data[:offset]).stdout
                self.assertEqual(p.stdout, before, name)

    def test_usage_and_file_errors(self):
        # Usage errors exit with 2, failures of a run with 1.
        usage, failure = 2, 1
        cases = [
            (["-f", "850", "-t", "37", self.path("missing.txt")], "missing.txt: no such file", failure),
            (["-f", "850", "-t", "37", self.tmp], ": is a directory", failure),
            (["-f", "850"], "both -f FROM and -t TO are needed", usage),
            (["-f", "123456", "-t", "37"], "'123456' is not a code page number", usage),
            (["-f", "abc", "-t", "37"], "'abc' is not a code page number", failure),
            (["-f", "850", "-t", "70000"], "'70000' is not a code page number", usage),
            (["--frobnicate"], "unknown option '--frobnicate'", usage),
            (["-f", "850", "-t", "37", "--block-size", "0"], "is not a block size", usage),
            (["--data", self.path("nowhere"), "-l"], "no such directory", failure),
            (["-f", "37", "-t", "850", "--newline=dos"], "'dos' is not a newline convention", usage),
            (["-f", "37", "-t", "850", "--unmappable=drop"], "'drop' is not an action", usage),
            (["-f", "37", "-t", "850", "--invalid"], "option --invalid needs a value", usage),
            (["-f", "37", "-t", "850//FROB"], "'//FROB' is not a suffix", usage),
        ]
        for args, message, status in cases:
            p = run(args)
            self.assertEqual(p.returncode, status, args)
            self.assertIn(message, p.stderr.decode(), args)
            self.assertEqual(p.stdout, b"", args)

    def test_failed_run_leaves_no_output_file(self):
        out = self.write("out.txt", b"previous")
        for data in (ucs2("AB\u20acC"), b"A\x00B"):
            p = run(["-f", "1200", "-t", "37", "-o", out], data)
            self.assertEqual(p.returncode, 1)
            self.assertEqual(self.read("out.txt"), b"previous")
            self.assertEqual(sorted(os.listdir(self.tmp)), ["out.txt"])
        p = run(["-f", "1200", "-t", "37", "-o", self.path("new.txt")], ucs2("AB\u20ac"))
        self.assertEqual(p.returncode, 1)
        self.assertEqual(sorted(os.listdir(self.tmp)), ["out.txt"])
        p = run(["-f", "850", "-t", "37", "-o", self.path("no", "such", "dir.txt"), SAMPLE])
        self.assertEqual(p.returncode, 1)
        self.assertIn(b"cannot create", p.stderr)

    def test_output_too_large(self):
        # A file size limit on the output: the write fails with EFBIG.
        data = b"a" * 300000
        src = self.write("in.txt", data)
        out = self.path("out.txt")
        for target, redirect in ((out, ""), (None, " > " + self.path("stdout.txt"))):
            args = "-f 850 -t 37 --block-size 64K " + ("-o %s " % target if target else "") + src
            p = subprocess.run("ulimit -f 100; exec %s %s%s" % (ZEQICONV, args, redirect),
                               shell=True, stderr=subprocess.PIPE, env=clean_env())
            self.assertEqual(p.returncode, 1)
            self.assertRegex(p.stderr.decode(),
                             r"zeqiconv: %s: byte offset \d+: output too large" % re.escape(src))
        self.assertFalse(os.path.exists(out))
        self.assertEqual(sorted(os.listdir(self.tmp)), ["in.txt", "stdout.txt"])


class OutputFiles(TempDirTest):
    """What -o does to what already stands at its path."""

    def expected(self):
        return run(["-f", "850", "-t", "37", SAMPLE]).stdout

    def convert_to(self, path):
        return run(["-f", "850", "-t", "37", "-o", path, SAMPLE])

    def test_fifo_is_written_through(self):
        fifo = self.path("fifo")
        os.mkfifo(fifo)
        reader = subprocess.Popen(["cat", fifo], stdout=subprocess.PIPE)
        try:
            p = self.convert_to(fifo)
            got, _ = reader.communicate(timeout=30)
        finally:
            reader.kill()
            reader.wait()
        self.assertEqual(p.returncode, 0, p.stderr)
        self.assertEqual(got, self.expected())
        self.assertTrue(stat.S_ISFIFO(os.lstat(fifo).st_mode))
        self.assertEqual(os.listdir(self.tmp), ["fifo"])

    def test_socket_is_written_through(self):
        path = self.path("sock")
        server = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        server.bind(path)
        server.listen(1)
        server.settimeout(30)
        got = []

        def serve():
            try:
                conn, _ = server.accept()
            except OSError:
                return
            with conn:
                while True:
                    chunk = conn.recv(65536)
                    if not chunk:
                        break
                    got.append(chunk)

        t = threading.Thread(target=serve)
        t.start()
        try:
            p = self.convert_to(path)
        finally:
            t.join(30)
            server.close()
        self.assertEqual(p.returncode, 0, p.stderr)
        self.assertEqual(b"".join(got), self.expected())
        self.assertTrue(stat.S_ISSOCK(os.lstat(path).st_mode))

    def test_character_device_is_written_through(self):
        # A node of the null device of our own, never the system's /dev/null.
        node = self.path("null")
        try:
            os.mknod(node, 0o666 | stat.S_IFCHR, os.makedev(1, 3))
            with open(node, "wb") as f:
                f.write(b"probe")
        except OSError as e:
            self.skipTest("no writable device node here: %s" % e)
        p = self.convert_to(node)
        self.assertEqual(p.returncode, 0, p.stderr)
        st = os.lstat(node)
        self.assertTrue(stat.S_ISCHR(st.st_mode))
        self.assertEqual(st.st_rdev, os.makedev(1, 3))
        self.assertEqual(os.listdir(self.tmp), ["null"])

    def test_symbolic_link_is_followed(self):
        os.mkdir(self.path("d"))
        self.write("d/target.txt", b"old")
        os.symlink(os.path.join("d", "target.txt"), self.path("link"))
        os.symlink("link", self.path("link2"))  # a chain of two
        os.symlink("new.txt", self.path("d", "dangling"))
        for link, target in (("link2", "d/target.txt"), ("d/dangling", "d/new.txt")):
            p = self.convert_to(self.path(link))
            self.assertEqual(p.returncode, 0, p.stderr)
            self.assertTrue(os.path.islink(self.path(link)), link)
            self.assertEqual(self.read(target), self.expected(), link)
        self.assertEqual(sorted(os.listdir(self.tmp)), ["d", "link", "link2"])
        self.assertEqual(sorted(os.listdir(self.path("d"))), ["dangling", "new.txt", "target.txt"])

    def test_hard_link_keeps_the_old_text(self):
        # The converted file is renamed over the name given; other names of
        # the old file keep the old text, as the usage says.
        self.write("a.txt", b"old")
        os.link(self.path("a.txt"), self.path("b.txt"))
        p = self.convert_to(self.path("a.txt"))
        self.assertEqual(p.returncode, 0, p.stderr)
        self.assertEqual(self.read("a.txt"), self.expected())
        self.assertEqual(self.read("b.txt"), b"old")
        self.assertIn(b"other hard links", run(["--help"]).stdout)

    def test_directory_is_refused(self):
        p = self.convert_to(self.tmp)
        self.assertEqual(p.returncode, 1)
        self.assertIn(b"cannot create", p.stderr)
        self.assertEqual(os.listdir(self.tmp), [])


class OutputSizeLimit(TempDirTest):
    """A file size limit stops the output at the first character that does
    not fit whole; the message names that character's input offset. (bash's
    ulimit -f counts KiB.)"""

    def run_limited(self, blocks, args, data, to_stdout):
        src = self.write("in.bin", data)
        out = self.path("out.bin")
        if os.path.exists(out):
            os.remove(out)
        redirect = " > " + out if to_stdout else " -o " + out
        p = subprocess.run("ulimit -f %d; exec %s %s %s%s" % (blocks, ZEQICONV, " ".join(args),
                                                                src, redirect),
                           shell=True, executable="/bin/bash", stderr=subprocess.PIPE,
                           env=clean_env())
        return p, src, out

    @needs_tables
    def test_offset_of_the_first_character_not_written(self):
        limit = 1000 * 1024
        cases = [
            # args, input, offset of the first character that does not fit
            (["-f", "37", "-t", "1200"], b"\x81" * 600000, limit // 2),
            (["-f", "37", "-t", "1200", "--block-size", "4093"], b"\x81" * 600000, limit // 2),
            # 0E, then two bytes a character: 511999 fit, the closing 0F too.
            (["-f", "1200", "-t", "930"], ucs2("\u65e5" * 600000), 2 * 511999),
            (["-f", "850", "-t", "850"], b"x" * 1100000, limit),
        ]
        for args, data, offset in cases:
            for to_stdout in (False, True):
                name = "%s to stdout %s" % (args, to_stdout)
                p, src, out = self.run_limited(1000, args, data, to_stdout)
                self.assertEqual(p.returncode, 1, name)
                self.assertIn("zeqiconv: %s: byte offset %d: output too large" % (src, offset),
                              p.stderr.decode(), name)
                if to_stdout:
                    # What was written is the conversion of the text before it.
                    with open(out, "rb") as f:
                        got = f.read()
                    self.assertEqual(got, run(args, data[:offset]).stdout, name)
                    self.assertLessEqual(len(got), limit, name)
                else:
                    self.assertFalse(os.path.exists(out), name)


NO_SUBCHAR_UCM = b"""<code_set_name>  "NOSUB"
<uconv_class>    "SBCS"
CHARMAP
<U0041> \\x41 |0
<U0042> \\x42 |0
END CHARMAP
"""


class RefusedConversions(TempDirTest):
    """A conversion that cannot go as asked says why, in its own words."""

    def site(self, cfg=None):
        os.makedirs(self.path("site", "uconvTab"))
        if cfg is not None:
            self.write("site/oxtcpcs.cfg", cfg)
        return self.path("site")

    @needs_tables
    def test_table_found_but_unusable_is_not_replaced_by_the_built_in_tables(self):
        with open(os.path.join(UCONV_TAB, "IBM-037"), "rb") as f:
            good = f.read()
        site = self.site()
        for what, content in (("truncated", good[:1000]), ("empty", b"")):
            self.write("site/uconvTab/IBM-037", content)
            for args in (["-f", "850", "-t", "37", SAMPLE], ["-f", "37", "-t", "1200", SAMPLE]):
                p = run(["--data", site, "--data", SHARE_DIR] + args)
                self.assertEqual(p.returncode, 1, (what, args))
                self.assertEqual(p.stdout, b"", (what, args))
                err = p.stderr.decode()
                self.assertIn(os.path.join("site", "uconvTab", "IBM-037") + " cannot be used", err,
                              (what, args))
                self.assertNotIn("built-in", err, (what, args))

    @needs_tables
    def test_substitution_asked_of_a_table_without_substitution_character(self):
        site = self.site()
        ucm = self.write("nosub.ucm", NO_SUBCHAR_UCM)
        subprocess.run([ZEQTAB, "build", ucm, "-o", self.path("site", "uconvTab", "IBM-5001")],
                       check=True, stderr=subprocess.PIPE)
        args = ["--data", site, "-f", "1200", "-t", "5001"]
        # What maps converts, with -c and without.
        self.assertConverts(args, ucs2("AB"), b"AB")
        self.assertConverts(args + ["-c"], ucs2("AB"), b"AB")
        for extra, why in (([], ""),
                           (["-c"], "; the table has no substitution character")):
            p = run(args + extra, ucs2("AC"))
            self.assertEqual(p.returncode, 1, extra)
            self.assertEqual(p.stdout, b"A", extra)
            self.assertIn("zeqiconv: standard input: byte offset 2: character cannot be converted "
                          "to IBM-5001 (U+0043)%s\n" % why, p.stderr.decode(), extra)

    @needs_tables
    def test_malformed_modifier_is_named(self):
        site = self.site(b"5002 IBM-037@bogus=1\n")
        os.rmdir(self.path("site", "uconvTab"))
        os.symlink(UCONV_TAB, self.path("site", "uconvTab"))
        for args in (["-f", "1200", "-t", "5002"], ["-f", "850", "-t", "5002"]):
            p = run(["--data", site] + args, ucs2("A"))
            self.assertEqual(p.returncode, 1, args)
            self.assertEqual(p.stdout, b"", args)
            err = p.stderr.decode()
            self.assertIn("IBM-037@bogus=1", err, args)
            self.assertIn("modifier", err, args)
            self.assertNotIn("built-in", err, args)
        # -l still lists the table.
        self.assertRegex(run(["--data", site, "-l"]).stdout.decode(), r"(?m)^\s+37  IBM-037\s")


class UnicodeNames(TempDirTest):
    """UTF-16 by name, in both byte orders, and byte-order marks, against ICU."""

    @needs_tables
    @needs_uconv
    def test_utf16_in_both_orders(self):
        for cp in (37, 930, 943):
            text = shared_text([cp])
            native = icu_convert(ucs2(text), "UTF-16LE", icu_code(cp))
            for name, icu in (("UTF-16LE", "UTF-16LE"), ("UTF-16BE", "UTF-16BE"),
                              ("utf16be", "UTF-16BE")):
                utf16 = icu_convert(ucs2(text), "UTF-16LE", icu)
                for block in (None, "1", "3"):
                    extra = ["--block-size", block] if block else []
                    self.assertConverts(["-f", name, "-t", str(cp)] + extra, utf16, native,
                                        (cp, name, block))
                    self.assertConverts(["-f", str(cp), "-t", name] + extra, native, utf16,
                                        (cp, name, block))
            # UTF-16 output: ICU's, a mark and little-endian.
            self.assertConverts(["-f", str(cp), "-t", "UTF-16"], native,
                                icu_convert(native, icu_code(cp), "UTF-16"), cp)
        # The orders between themselves, an odd byte at the end too.
        self.assertConverts(["-f", "UTF-16BE", "-t", "UTF-16LE"], b"\0A\0B", b"A\0B\0")
        self.assertConverts(["-f", "UTF-16LE", "-t", "UTF-16BE"], b"A\0B\0", b"\0A\0B")
        p = run(["-f", "UTF-16BE", "-t", "37"], b"\0A\0")
        self.assertEqual((p.returncode, p.stdout), (1, b"\xC1"))
        self.assertIn(b"byte offset 2: input ends inside a character", p.stderr)

    @needs_tables
    @needs_uconv
    def test_byte_order_marks(self):
        be, le = b"\xFE\xFF", b"\xFF\xFE"
        # UTF-16 input goes by its mark, big-endian without one (as ICU reads it).
        for data in (be + b"\0A\0B", le + b"A\0B\0", b"\0A\0B"):
            self.assertConverts(["-f", "UTF-16", "-t", "37"], data,
                                icu_convert(data, "UTF-16", "ibm-37"), data)
        # A mark at the start of each UTF-8 or UTF-16 input is dropped, unless
        # --keep-bom keeps it as a character (U+FEFF); --bom writes a mark on
        # UTF-8 and UTF-16 output.
        utf8_mark = b"\xEF\xBB\xBF"
        cases = [
            (["-f", "37", "-t", "1200", "--bom"], b"\xC1", le + b"A\0"),
            (["-f", "37", "-t", "UTF-16LE", "--bom"], b"\xC1", le + b"A\0"),
            (["-f", "37", "-t", "UTF-16BE", "--bom"], b"\xC1", be + b"\0A"),
            (["-f", "37", "-t", "UTF-8", "--bom"], b"\xC1", utf8_mark + b"A"),
            (["-f", "1200", "-t", "37"], le + b"A\0", b"\xC1"),
            (["-f", "1200", "-t", "37", "--bom"], le + b"A\0", b"\xC1"),
            (["-f", "UTF-16BE", "-t", "37"], be + b"\0A", b"\xC1"),
            (["-f", "UTF-16LE", "-t", "37"], le + b"A\0", b"\xC1"),
            (["-f", "1200", "-t", "37"], b"A\0", b"\xC1"),
            (["-f", "1200", "-t", "13488"], le + b"A\0", b"A\0"),
            (["-f", "1200", "-t", "13488", "--keep-bom"], le + b"A\0", le + b"A\0"),
            (["-f", "UTF-8", "-t", "37"], utf8_mark + b"A", b"\xC1"),
            (["-f", "utf8", "-t", "UTF-16LE"], utf8_mark + b"A", b"A\0"),
            (["-f", "1208", "-t", "37"], utf8_mark + b"A", b"\xC1"),
            (["-f", "UTF-8", "-t", "UTF-16LE", "--keep-bom"], utf8_mark + b"A", le + b"A\0"),
            # Only at the start: a mark further on is a character.
            (["-f", "UTF-8", "-t", "UTF-16LE"], b"A" + utf8_mark, b"A\0" + le),
        ]
        for args, data, expected in cases:
            self.assertConverts(args, data, expected, args)
        a = self.write("a", le + b"A\0")
        b = self.write("b", le + b"B\0")
        self.assertConverts(["-f", "1200", "-t", "37", a, b], b"", b"\xC1\xC2")
        # Where a target lacks U+FEFF the stop names the option.
        for args, data, offset in ((["-f", "1200", "-t", "37", "--keep-bom"], le + b"A\0", 0),
                                   (["-f", "UTF-8", "-t", "37", "--keep-bom"], utf8_mark + b"A", 0),
                                   (["-f", "UTF-8", "-t", "37"], b"A" + utf8_mark, 1)):
            p = run(args, data)
            self.assertEqual(p.returncode, 1, args)
            self.assertIn(b"byte offset %d: character cannot be converted to IBM-037 (U+FEFF): "
                          b"a byte-order mark" % offset, p.stderr, args)
            self.assertIn(b"--keep-bom", p.stderr, args)
        # Offsets after a dropped mark are offsets in the file.
        for args, data, offset in (
                (["-f", "1200", "-t", "37"], le + b"A\0\xAC\x20", 4),
                (["-f", "UTF-16", "-t", "37"], be + b"\0A\x20\xAC", 4),
                (["-f", "1200", "-t", "37", "--bom", "--records=vb", "--to-records"],
                 le + b"A\0\n\0\xAC\x20\n\0", 6)):
            p = run(args, data)
            self.assertEqual(p.returncode, 1, args)
            self.assertIn(b"byte offset %d: character cannot be converted to IBM-037 (U+20AC)"
                          % offset, p.stderr, args)


class UnicodeUtf32(TempDirTest):
    """UTF-32 by name and number goes to the library's converters, marks and all."""

    @needs_tables
    @needs_uconv
    def test_utf32_as_icu(self):
        text = "AB\u00e9\u20ac\U0001F600\n"
        utf8 = text.encode("utf-8")
        for name, icu in (("UTF-32LE", "UTF-32LE"), ("UTF-32BE", "UTF-32BE"), ("utf32", "UTF-32"),
                          ("1234", "UTF-32LE"), ("1232", "UTF-32BE")):
            data = icu_convert(utf8, "UTF-8", icu)
            for block in (None, "1", "3"):
                extra = ["--block-size", block] if block else []
                self.assertConverts(["-f", name, "-t", "UTF-8"] + extra, data, utf8, (name, block))
                self.assertConverts(["-f", "UTF-8", "-t", name] + extra, utf8, data, (name, block))
            for jobs in ("2", "4"):
                self.assertConverts(["-f", "UTF-8", "-t", name, "--jobs", jobs], utf8 * 5000,
                                    icu_convert(utf8 * 5000, "UTF-8", icu), (name, jobs))
        # Read by the mark, big-endian without one.
        for data in (b"\0\0\xFE\xFF\0\0\0A", b"\xFF\xFE\0\0A\0\0\0", b"\0\0\0A"):
            self.assertConverts(["-f", "UTF-32", "-t", "37"], data, b"\xC1", data)
        p = run(["-f", "UTF-32LE", "-t", "37"], b"A\0\0\0\0\0\x11\0")
        self.assertEqual((p.returncode, p.stdout), (1, b"\xC1"))
        self.assertIn(b"byte offset 4: not a character of UTF-32LE", p.stderr)


class OwnClasses(TempDirTest):
    """GB18030 and the ISO-2022 code sets by name and number, against ICU."""

    @needs_tables
    @needs_uconv
    def test_gb18030_and_iso2022_as_icu(self):
        text = "AB\u00e9\u20ac\u4e00\u00b7\U0002000b\U0010ffff\n"
        utf8 = text.encode("utf-8")
        for name, icu in (("GB18030", "gb18030"), ("1392", "gb18030"), ("ibm-5488", "gb18030")):
            data = icu_convert(utf8, "UTF-8", icu)
            for block in (None, "1", "3"):
                extra = ["--block-size", block] if block else []
                self.assertConverts(["-f", name, "-t", "UTF-8"] + extra, data, utf8, (name, block))
                self.assertConverts(["-f", "UTF-8", "-t", name] + extra, utf8, data, (name, block))
            for jobs in ("2", "4"):
                self.assertConverts(["-f", name, "-t", "UTF-8", "--jobs", jobs], data * 5000,
                                    utf8 * 5000, (name, jobs))
        jp = "A\u00e9\u4e02\u554a\uac00\u3042\n".encode("utf-8")
        for name, icu in (("ISO-2022-JP-2", "ISO_2022,locale=ja,version=2"),):
            data = icu_convert(jp, "UTF-8", icu)
            for block in (None, "1", "3"):
                extra = ["--block-size", block] if block else []
                self.assertConverts(["-f", name, "-t", "UTF-8"] + extra, data, jp, (name, block))
                self.assertConverts(["-f", "UTF-8", "-t", name] + extra, jp, data, (name, block))

    @needs_tables
    @needs_uconv
    def test_iso2022_target_in_parts_on_threads(self):
        # Each part ends where the one before left the escape state: the
        # parts are not converted apart (they were, as if ISO-2022 were the
        # stateless EUC table it reads, and a part that began in ASCII after
        # one that ended in JIS X 0208 read as kanji).
        text = "".join("Ab \u3042\u65e5\u672c\n"[i % 7] for i in range(200000)).encode("utf-8")
        for name, icu in (("ISO-2022-JP", "ISO_2022,locale=ja,version=0"),
                          ("ISO-2022-JP-2", "ISO_2022,locale=ja,version=2"),
                          ("ISO-2022-KR", "ISO_2022,locale=ko,version=0")):
            if name == "ISO-2022-KR":
                text = text.decode("utf-8").replace("\u3042", "\uac00").replace("\u65e5", "\ud55c") \
                    .replace("\u672c", "\uad6d").encode("utf-8")
            want = icu_convert(text, "UTF-8", icu)
            self.assertConverts(["-f", "UTF-8", "-t", name, "--jobs", "4", "--part-size", "4K"], text,
                                want, name)

    def test_listed(self):
        out = run(["-l", "18030"]).stdout
        self.assertIn(b"GB18030", out)
        self.assertIn(b"ISO-2022-JP-2", run(["-l", "2022"]).stdout)


class UnicodeUtf8(TempDirTest):
    """UTF-8 and the z/OS UNIX newline convention, against ICU."""

    @needs_tables
    @needs_uconv
    def test_utf8_both_ways_whole_and_in_pieces(self):
        for cp in (37, 1047, 930, 943, 954):
            text = shared_text([cp])
            utf8 = text.encode("utf-8")
            native = icu_convert(utf8, "UTF-8", icu_code(cp))
            for name in ("UTF-8", "1208"):
                for block in (None, "1", "3", "7"):
                    extra = ["--block-size", block] if block else []
                    self.assertConverts(["-f", name, "-t", str(cp)] + extra, utf8, native,
                                        (cp, name, block))
                    self.assertConverts(["-f", str(cp), "-t", name] + extra, native, utf8,
                                        (cp, name, block))
        # Marks: written with --bom, dropped from the input with it.
        self.assertConverts(["-f", "37", "-t", "UTF-8", "--bom"], b"\xC1",
                            b"\xEF\xBB\xBFA")
        self.assertConverts(["-f", "UTF-8", "-t", "37", "--bom"], b"\xEF\xBB\xBFA", b"\xC1")
        p = run(["-f", "UTF-8", "-t", "37"], b"A\xFFB")
        self.assertEqual((p.returncode, p.stdout), (1, b"\xC1"))
        self.assertIn(b"byte offset 1: not a character of", p.stderr)

    @needs_tables
    @needs_uconv
    def test_newline_unix_against_icu_swaplfnl(self):
        text = "line one\nline two\u0085end\n"
        for cp in (37, 1047, 273, 930, 939):
            swapped = icu_name(cp) + ",swaplfnl"
            utf8 = text.encode("utf-8")
            native = icu_convert(utf8, "UTF-8", swapped)
            self.assertConverts(["-f", "UTF-8", "-t", str(cp), "--newline=unix"], utf8, native,
                                cp)
            self.assertConverts(["-f", str(cp), "-t", "UTF-8", "--newline=unix"], native, utf8,
                                cp)
            self.assertConverts(["-f", str(cp), "-t", "1200", "--newline=unix"], native,
                                ucs2(text), cp)
            # The default is the tables' own mapping.
            self.assertConverts(["-f", "UTF-8", "-t", str(cp), "--newline=ebcdic"], utf8,
                                icu_convert(utf8, "UTF-8", icu_name(cp)), cp)
            # Records of z/OS UNIX text.
            p = run(["-f", "UTF-8", "-t", str(cp), "--newline=unix", "--records=vb",
                     "--to-records"], utf8)
            self.assertEqual(p.returncode, 0, p.stderr)
            self.assertConverts(["-f", str(cp), "-t", "UTF-8", "--newline=unix", "--records=vb"],
                                p.stdout, utf8, cp)
        # Lines in EBCDIC end in the newline of the convention.
        for newline, end in (("unix", b"\x15"), ("ebcdic", b"\x25")):
            self.assertConverts(["-f", "37", "-t", "1047", "--record-length", "4",
                                 "--newline=" + newline], b"\xC1\xC2\x40\x40",
                                b"\xC1\xC2\x40\x40" + end, newline)


class Listing(TempDirTest):
    @needs_tables
    def test_bundled_tables_are_listed_with_kind(self):
        p = run(["-l"])
        self.assertEqual(p.returncode, 0, p.stderr)
        out = p.stdout.decode()
        for line in (r"^\s+37  IBM-037\s+single-byte\s+\S+IBM-037$",
                     r"^\s+930  IBM-930\s+stateful EBCDIC\s",
                     r"^\s+943  IBM-943\s+single/double-byte\s",
                     r"^\s+954  IBM-954\s+multi-byte\s",
                     r"^\s+1200  UCS-2$", r"^\s+500  IBM-500\s+to and from 850"):
            self.assertRegex(out, re.compile(line, re.M))

    @needs_tables
    def test_index_list_and_site_names(self):
        # A table reached through "ucstbl.lst" only, under a site's name.
        os.makedirs(self.path("uconvTab"))
        with open(os.path.join(UCONV_TAB, "IBM-037"), "rb") as f:
            self.write("uconvTab/t037.bin", f.read())
        self.write("uconvTab/ucstbl.lst", b"# site tables\nMY-EBCDIC t037.bin\n")
        self.write("oxtcpcs.cfg", b"4711 MY-EBCDIC\n")
        p = run(["--data", self.tmp, "--data", SHARE_DIR, "-l"])
        self.assertEqual(p.returncode, 0, p.stderr)
        self.assertRegex(p.stdout.decode(), r"(?m)^\s+4711  MY-EBCDIC\s+single-byte\s+\S*t037.bin$")
        self.assertConverts(["--data", self.tmp, "--data", SHARE_DIR, "-f", "850", "-t", "4711",
                             SAMPLE], b"",
                            run(["-f", "850", "-t", "37", SAMPLE]).stdout)


class ProgressLine(TempDirTest):
    def run_with_terminal(self, args, feed, seconds):
        """Runs with standard error on a pseudo-terminal, feeding `feed` to
        standard input in parts over `seconds`; returns what the terminal got."""
        master, slave = pty.openpty()
        p = subprocess.Popen([ZEQICONV] + args, stdin=subprocess.PIPE,
                             stdout=subprocess.DEVNULL, stderr=slave, env=clean_env())
        os.close(slave)
        parts = 8
        step = len(feed) // parts
        for i in range(parts):
            p.stdin.write(feed[i * step:(i + 1) * step] if i < parts - 1 else feed[i * step:])
            p.stdin.flush()
            time.sleep(seconds / parts)
        p.stdin.close()
        got = b""
        while True:
            r, _, _ = select.select([master], [], [], 5)
            if not r:
                break
            try:
                chunk = os.read(master, 4096)
            except OSError:
                break
            if not chunk:
                break
            got += chunk
            if p.poll() is not None and not select.select([master], [], [], 0.2)[0]:
                break
        p.wait()
        os.close(master)
        return p.returncode, got.decode(errors="replace")

    def test_progress_on_a_terminal_only(self):
        data = b"x" * (3 << 20)
        rc, tty = self.run_with_terminal(["-f", "850", "-t", "37", "--block-size", "64K"], data,
                                         1.6)
        self.assertEqual(rc, 0)
        self.assertRegex(tty, r"zeqiconv: standard input: [\d.]+ MB, \d+ MB/s")
        p = subprocess.run("(sleep 1.3; head -c 3000000 /dev/zero) | %s -f 850 -t 37 "
                           "--block-size 64K > /dev/null" % ZEQICONV, shell=True,
                           stderr=subprocess.PIPE, env=clean_env())
        self.assertEqual(p.returncode, 0)
        self.assertEqual(p.stderr, b"")


if __name__ == "__main__":
    unittest.main()
