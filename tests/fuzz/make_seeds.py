"""Writes the seed inputs of the fuzz targets and empties their corpora.

  make_seeds.py TABLE_DIR OUT_DIR

OUT_DIR/seeds/table_files: each table of TABLE_DIR behind a short text (text
length, 2 bytes little-endian, then the text); OUT_DIR/seeds/name_files:
configuration and index list texts with names and modifiers. OUT_DIR/corpus/*
are made empty: libFuzzer writes the inputs it finds there.
"""
import os
import shutil
import sys


def main():
    tables, out = sys.argv[1], sys.argv[2]
    for target in ("table_files", "name_files", "table_kernels"):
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


if __name__ == "__main__":
    main()
