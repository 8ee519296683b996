"""pip install ./python into a fresh venv of Debian's python3, with no index:
the installed package carries its library and tables and converts with no
environment set, also without `import zeqiconv`; pip wheel makes the same
wheel."""
import os
import subprocess
import sys
import tempfile
import unittest
import zipfile

SOURCE = os.environ.get("ZEQ_PYTHON_SOURCE", "")
BUILD = os.environ.get("ZEQ_BUILD_DIR", "")


@unittest.skipUnless(SOURCE and BUILD, "ZEQ_PYTHON_SOURCE and ZEQ_BUILD_DIR not given")
class FreshVenv(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.TemporaryDirectory()
        cls.venv = os.path.join(cls.tmp.name, "venv")
        subprocess.run([sys.executable, "-m", "venv", cls.venv], check=True, timeout=120)
        # The build's library and tables (else the backend builds its own).
        cls.env = {k: v for k, v in os.environ.items()
                   if not k.startswith(("PYTHON", "ZEQICONV_")) and k != "LOCPATH"}
        cls.env.update(ZEQICONV_BUILD_DIR=BUILD, PIP_NO_INDEX="1",
                       PIP_DISABLE_PIP_VERSION_CHECK="1")

    @classmethod
    def tearDownClass(cls):
        cls.tmp.cleanup()

    def pip(self, *args):
        out = subprocess.run([os.path.join(self.venv, "bin", "pip"), *args], env=self.env,
                             capture_output=True, text=True, timeout=240, cwd=self.tmp.name)
        self.assertEqual(out.returncode, 0, out.stdout + out.stderr)

    def test_install_then_convert_with_no_environment(self):
        self.pip("install", SOURCE)
        python = os.path.join(self.venv, "bin", "python")
        for code, want in [
                ('print(b"\\x0e\\x45\\x62\\x45\\x66\\x0f".decode("ibm-930"))', "日本"),
                ('import zeqiconv, os; print("日本".encode("ibm-939").hex(), '
                 'zeqiconv.library_path.startswith(os.path.dirname(zeqiconv.__file__)), '
                 'len(zeqiconv.code_sets()) > 100)', "0e456245660f True True"),
                ('import codecs; print(codecs.decode(b"\\xc1", "cp037"), "x".encode("utf-8"))',
                 "A b'x'")]:
            with self.subTest(code=code):
                out = subprocess.run([python, "-c", code], env={}, capture_output=True,
                                     timeout=60, cwd=self.tmp.name)
                self.assertEqual(out.returncode, 0, out.stderr.decode("utf-8", "replace"))
                self.assertEqual(out.stdout.decode("utf-8"), want + "\n")

    def test_wheel(self):
        wheels = os.path.join(self.tmp.name, "wheels")
        self.pip("wheel", "-w", wheels, SOURCE)
        (name,) = os.listdir(wheels)
        self.assertRegex(name, r"^zeqiconv-[0-9.]+-cp3\d+-cp3\d+-linux_x86_64\.whl$")
        with zipfile.ZipFile(os.path.join(wheels, name)) as z:
            names = z.namelist()
        for want in ("zeqiconv/__init__.py", "zeqiconv/py.typed", "zeqiconv/_location.py",
                     "zeqiconv/share/uconvTab/IBM-930", "zeqiconv-autoload.pth"):
            self.assertIn(want, names)
        self.assertTrue(any(n.startswith("zeqiconv/_lib/libzeqiconv.so.") for n in names))
        self.assertTrue(any(n.startswith("zeqiconv/_zeqiconv.") for n in names))


if __name__ == "__main__":
    unittest.main()
