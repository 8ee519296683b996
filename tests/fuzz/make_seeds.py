"""Writes the seed inputs of the fuzz targets and empties their corpora.

  make_seeds.py TABLE_DIR OUT_DIR

OUT_DIR/seeds/table_files: each table of TABLE_DIR behind a short text (text
length, 2 bytes little-endian, then the text); OUT_DIR/seeds/name_files:
configuration and index list texts with names and modifiers;
OUT_DIR/seeds/stream: every pair of fuzz_stream.cpp's code sets under
varied options, with texts built from tokens. OUT_DIR/corpus/* are made
empty: libFuzzer writes the inputs it finds there.
"""
import os
import random
import re
import shutil
import sys


def stream_seeds(out):
    """Inputs of fuzz_stream: from, to, option bits, substitution, seed, text."""
    source = os.path.join(os.path.dirname(os.path.abspath(__file__)), "fuzz_stream.cpp")
    with open(source) as f:
        block = re.search(r"kCodeSets\[\] = \{(.*?)\};", f.read(), re.S).group(1)
    count = len(re.findall(r'"[^"]*"', block))
    rng = random.Random(18)
    # Tokens of the built texts (kind in the low nibble, see build_text):
    # letters, Latin-1, CJK, kana, halfwidth kana, controls, surrogates,
    # raw bytes.
    kinds = [0, 0, 0, 3, 4, 4, 6, 7, 8, 9, 11, 13, 15]
    path = os.path.join(out, "seeds", "stream")
    for a in range(count):
        for b in range(count):
            for variant in range(2):
                bits = rng.randrange(128) | 0x80  # built text
                text = bytearray()
                for _ in range(rng.randrange(4, 40)):
                    text += bytes([rng.choice(kinds) | rng.randrange(16) << 4, rng.randrange(256)])
                head = bytes([a, b, bits, rng.randrange(256)]) + rng.randrange(1 << 32).to_bytes(4, "little")
                with open(os.path.join(path, "%02d-%02d-%d" % (a, b, variant)), "wb") as f:
                    f.write(head + bytes(text))
        # The same code set on both sides.
        with open(os.path.join(path, "%02d-same" % a), "wb") as f:
            f.write(bytes([a, 0xF0, 0x80 | rng.randrange(128), 0, 1, 2, 3, 4]) +
                    b"\x00A\x04\x10\x0dZ\x08\x00\x08\x03\x06\x20\x07\x30")


def main():
    tables, out = sys.argv[1], sys.argv[2]
    for target in ("table_files", "name_files", "table_kernels", "stream"):
        for kind in ("seeds", "corpus"):
            path = os.path.join(out, kind, target)
            shutil.rmtree(path, ignore_errors=True)
            os.makedirs(path)
    text = b"Hello, world 0123 \x0e\x45\x41\x45\x42\x0f \x81\x40\xa4\xa2 \xc1\xc2\x8f\xa2\xaf"
    for name in sorted(os.listdir(tables)):
        if name == "ucstbl.lst":
            continue
        with open(os.path.join(tables, name), "rb") as f:
            image = f.read()
        with open(os.path.join(out, "seeds", "table_files", name), "wb") as f:
            f.write(len(text).to_bytes(2, "little") + text + image)
    configs = [
        (b"37 IBM-037\n850 IBM-850\n930 IBM-930\n",
         b"IBM-037 t037\nIBM-850 t850\nIBM-930 t930\nIBM-943 t943\n"),
        (b"5000 IBM-930@sub=yes,subchar=\\x3F\n37 IBM-037@map=irv\n# comment\n943 IBM-943@endian=big:little\n",
         b"# code set   file\nIBM-930 t930 IBM-037 t037\nIBM-943\tt943 ; the end\nIBM-850 t850\n"),
        (b"1200 UCS-2\n5001 X-NAME\n850 IBM-850@sub=no\n 37 skipped\n\n930 IBM-939\n",
         b"X-NAME t850\nIBM-939 t930\nlone\nIBM-037 t037\r\n"),
        (b"37 IBM-037@subchar=\\d63\\x40\n930 IBM-930@sub=to-ucs\n850 IBM-850@bad=1\n5002 IBM-943@sub=from-ucs\n",
         b"IBM-037 t037\nIBM-930 missing\nIBM-943 t943\n"),
    ]
    for i, (cfg, lst) in enumerate(configs):
        with open(os.path.join(out, "seeds", "name_files", "seed%d" % i), "wb") as f:
            f.write(cfg + b"\0" + lst)
    stream_seeds(out)


if __name__ == "__main__":
    main()
