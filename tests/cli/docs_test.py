"""Runs the examples of README.md and docs/*.md as written.

An example is a ```sh block right after a line <!-- test -->; the blocks of
one file run in order, each with `sh -e`, in one scratch directory that holds
a copy of samples/, with zeqiconv and zeqtab on PATH and LOCPATH unset (the
build's tables, installed with its library, read as /usr/share/zeqiconv). A
```text block right after a line <!-- output --> that follows an example is
what the example must print (standard output and standard error together).

  docs_test.py FILE.md...
"""
import os
import re
import shutil
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(__file__))
from clitest import SHARE_DIR, SOURCE_DIR, ZEQICONV, ZEQTAB, clean_env  # noqa: E402

# Where the build's library finds the tables installed with it, as a message
# shows it: the examples show them where a system installation keeps them.
INSTALLED = os.path.realpath(SHARE_DIR) if SHARE_DIR else None

BLOCK = re.compile(r"^<!-- test -->\n```sh\n(.*?)^```\n"
                   r"(?:\s*^<!-- output -->\n```text\n(.*?)^```\n)?", re.M | re.S)


def examples(path):
    with open(path, encoding="utf-8") as f:
        text = f.read()
    for m in BLOCK.finditer(text):
        line = text.count("\n", 0, m.start()) + 1
        yield line, m.group(1), m.group(2)


def main(files):
    failures = 0
    count = 0
    env = clean_env()
    tools = [os.path.dirname(os.path.abspath(p)) for p in (ZEQICONV, ZEQTAB) if os.path.isabs(p)]
    env["PATH"] = os.pathsep.join(tools + [env.get("PATH", "")])
    for doc in files:
        work = tempfile.mkdtemp(prefix="zeq-docs-")
        try:
            shutil.copytree(os.path.join(SOURCE_DIR, "samples"), os.path.join(work, "samples"))
            for line, code, expected in examples(doc):
                count += 1
                p = subprocess.run(["sh", "-e", "-c", code], cwd=work, env=env,
                                   stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=120)
                got = p.stdout.decode("utf-8", errors="replace")
                if INSTALLED:
                    got = got.replace(INSTALLED, "/usr/share/zeqiconv")
                where = "%s:%d" % (os.path.relpath(doc, SOURCE_DIR), line)
                if p.returncode != 0:
                    print("FAILED %s: exit status %d\n%s" % (where, p.returncode, got))
                    failures += 1
                elif expected is not None and got != expected:
                    print("FAILED %s: output differs\n--- expected\n%s--- got\n%s"
                          % (where, expected, got))
                    failures += 1
                else:
                    print("ok %s" % where)
        finally:
            shutil.rmtree(work, ignore_errors=True)
    print("%d examples, %d failed" % (count, failures))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
