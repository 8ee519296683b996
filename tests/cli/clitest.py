"""Shared helpers of the zeqiconv command tests (run by CTest, which passes
the paths in the environment)."""
import os
import shutil
import subprocess
import tempfile
import unittest

ZEQICONV = os.environ.get("ZEQICONV", "zeqiconv")
ZEQTAB = os.environ.get("ZEQTAB", "zeqtab")
SHARE_DIR = os.environ.get("ZEQ_SHARE_DIR", "")
SOURCE_DIR = os.environ.get("ZEQ_SOURCE_DIR", os.path.join(os.path.dirname(__file__), "..", ".."))
UCONV = os.environ.get("UCONV") or shutil.which("uconv")
TABLE_LIST = os.path.join(SOURCE_DIR, "tools", "zeqtab", "bundled_tables.lst")
UCONV_TAB = os.path.join(SHARE_DIR, "uconvTab")


def have_tables():
    return os.path.isfile(os.path.join(UCONV_TAB, "IBM-037"))


def needs_tables(test):
    return unittest.skipUnless(have_tables(), "bundled tables not built")(test)


def needs_uconv(test):
    return unittest.skipUnless(UCONV, "ICU's uconv not installed")(test)


def bundled_tables():
    """(code set name, ICU converter name, code page) of every bundled table
    that a code page number reaches (IBM-nnn) and that ICU carries."""
    rows = []
    with open(TABLE_LIST) as f:
        for line in f:
            line = line.strip()
            if not line or line.startswith("#"):
                continue
            name, icu = line.split()[:2]
            if not name[4:].isdigit() or icu.startswith("glibc:"):
                continue
            rows.append((name, icu, int(name[4:])))
    return rows


def clean_env(**extra):
    """The environment of a run: no LOCPATH unless given."""
    env = dict(os.environ)
    env.pop("LOCPATH", None)
    env.pop("ZEQICONV_PATH", None)
    env.update(extra)
    return env


def run(args, data=b"", env=None, cwd=None, timeout=120):
    """Runs zeqiconv with `args` and `data` on standard input."""
    return subprocess.run([ZEQICONV] + list(args), input=data, stdout=subprocess.PIPE,
                          stderr=subprocess.PIPE, env=env if env is not None else clean_env(),
                          cwd=cwd, timeout=timeout)


def icu_convert(data, from_code, to_code):
    """The bytes ICU's converters give, stopping at anything unconvertible."""
    p = subprocess.run([UCONV, "--callback", "stop", "--no-fallback", "-f", from_code,
                        "-t", to_code], input=data, stdout=subprocess.PIPE,
                       stderr=subprocess.PIPE, check=True)
    return p.stdout


def icu_name(code_page):
    for name, icu, cp in bundled_tables():
        if cp == code_page:
            return icu
    raise KeyError(code_page)


def ucs2(text):
    return text.encode("utf-16-le")


class TempDirTest(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.mkdtemp(prefix="zeq-cli-")

    def tearDown(self):
        shutil.rmtree(self.tmp, ignore_errors=True)

    def path(self, *parts):
        return os.path.join(self.tmp, *parts)

    def write(self, name, data):
        p = self.path(name)
        os.makedirs(os.path.dirname(p), exist_ok=True)
        with open(p, "wb") as f:
            f.write(data)
        return p

    def read(self, name):
        with open(self.path(name), "rb") as f:
            return f.read()

    def assertConverts(self, args, data, expected, msg=None, env=None):
        p = run(args, data, env=env)
        self.assertEqual(p.returncode, 0, (msg, p.stderr.decode(errors="replace")))
        self.assertEqual(p.stdout, expected, msg)
        return p
