"""zeqiconv.dask on a local cluster of two worker processes: record files
(fixed, variable, blocked variable) split across partitions read as bags and
dataframes, converted to the command's lines, and many files converted with
one result a file."""
import os
import struct
import subprocess
import tempfile
import unittest

import zeqiconv  # noqa: F401

try:
    from dask.distributed import Client, LocalCluster
    import zeqiconv.dask as zd
except ImportError:  # no python3-dask / python3-distributed
    zd = None

COMMAND = os.path.join(os.environ.get("ZEQ_BUILD_DIR", ""), "bin", "zeqiconv")


def records(n, code, width):
    """n records of `code`, each text padded to `width` characters."""
    form = "%05d 日本語 ABC カナ %s" if code == "ibm-930" else "%05d Grüße [z/OS] {} %s"
    texts = [(form % (i, "x" * (i % 7))).ljust(width) for i in range(n)]
    return texts, [t.encode(code) for t in texts]


def vb(data, blocks_of=None):
    """Variable records behind record descriptors, in blocks of
    `blocks_of` records behind block descriptors when given."""
    recs = [struct.pack(">HH", len(r) + 4, 0) + r for r in data]
    if not blocks_of:
        return b"".join(recs)
    out = b""
    for i in range(0, len(recs), blocks_of):
        block = b"".join(recs[i:i + blocks_of])
        out += struct.pack(">HH", len(block) + 4, 0) + block
    return out


@unittest.skipUnless(zd, "no dask.distributed")
class OnALocalCluster(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.cluster = LocalCluster(n_workers=2, threads_per_worker=1, processes=True,
                                   dashboard_address=None)
        cls.client = Client(cls.cluster)
        cls.tmp = tempfile.TemporaryDirectory()

    @classmethod
    def tearDownClass(cls):
        cls.client.close()
        cls.cluster.close()
        cls.tmp.cleanup()

    def path(self, name, data):
        p = os.path.join(self.tmp.name, name)
        with open(p, "wb") as f:
            f.write(data)
        return p

    def test_fixed_records_across_partitions(self):
        for code in ("ibm-037", "ibm-930", "ibm-1047"):
            texts, data = records(500, code, 40)
            if code != "ibm-930":
                texts = [t.encode(code)[:40].decode(code) for t in texts]
                data = [t.encode(code) for t in texts]
            length = len(data[0])
            self.assertTrue(all(len(r) == length for r in data))
            path = self.path(f"fixed-{code}", b"".join(data))
            with self.subTest(code=code):
                bag = zd.read_records(path, code, length, partition_size=length * 37 + 5)
                self.assertEqual(bag.npartitions, 14)
                self.assertEqual(self.client.compute(bag).result(), texts)
                frame = zd.read_dataframe(path, code, length,
                                          partition_size=length * 37).compute()
                self.assertEqual(list(frame["record"]), texts)
                self.assertEqual(list(frame["offset"]), list(range(0, 500 * length, length)))

    def test_variable_records_and_blocks(self):
        texts, data = records(400, "ibm-930", 0)
        texts = [t.rstrip() for t in texts]
        data = [t.encode("ibm-930") for t in texts]
        for blocks_of in (None, 9):
            path = self.path(f"vb-{blocks_of}", vb(data, blocks_of))
            with self.subTest(blocks_of=blocks_of):
                parts = zd.partitions(path, records="vb", block_descriptors=bool(blocks_of),
                                      partition_size=700)
                self.assertGreater(len(parts), 5)
                bag = zd.read_records(path, "ibm-930", records="vb",
                                      block_descriptors=bool(blocks_of), partition_size=700)
                self.assertEqual(self.client.compute(bag).result(), texts)

    @unittest.skipUnless(os.path.exists(COMMAND), "ZEQ_BUILD_DIR not given")
    def test_converted_as_the_command_converts(self):
        cases = [("ibm-037", "IBM-037", ["--record-length=40"], 40, "fixed", False),
                 ("ibm-930", "IBM-930", ["--record-length=40"], 40, "fixed", False),
                 ("ibm-037", "IBM-037", ["--record-length=40", "--strip-blanks"], 40, "fixed",
                  True)]
        for code, code_set, options, length, fmt, strip in cases:
            texts, data = records(3000, code, length)
            data = [r[:length].ljust(length, b"\x40") for r in data]
            source = self.path(f"cmd-{code}", b"".join(data))
            target = source + ".txt"
            with self.subTest(options=options, code=code):
                summary = zd.convert_records(source, target, code, "utf-8", length,
                                             strip_blanks=strip, partition_size=length * 250,
                                             client=self.client)
                self.assertEqual((summary.records, summary.partitions), (3000, 12))
                want = subprocess.run([COMMAND, *options, "-f", code_set, "-t", "UTF-8", source],
                                      capture_output=True, check=True).stdout
                with open(target, "rb") as f:
                    self.assertEqual(f.read(), want)
        path = self.path("cmd-vb", vb([t.rstrip().encode("ibm-930")
                                       for t in records(900, "ibm-930", 0)[0]], 7))
        zd.convert_records(path, path + ".txt", "ibm-930", "utf-8", records="vb",
                           block_descriptors=True, partition_size=1000, client=self.client)
        want = subprocess.run([COMMAND, "--records=vb", "--block-descriptors", "-f", "IBM-930",
                               "-t", "UTF-8", path], capture_output=True, check=True).stdout
        with open(path + ".txt", "rb") as f:
            self.assertEqual(f.read(), want)

    def test_a_bad_record_in_a_later_partition(self):
        texts, data = records(600, "ibm-930", 30)
        data = [r[:30].ljust(30, b"\x40") for r in data]
        data[437] = b"\x0e\xff\xff\x0f" + data[437][4:]
        path = self.path("bad-record", b"".join(data))
        for run in (lambda: zd.convert_records(path, path + ".txt", "ibm-930", "utf-8", 30,
                                               partition_size=3000, client=self.client),
                    lambda: self.client.compute(
                        zd.read_records(path, "ibm-930", 30, partition_size=3000)).result()):
            with self.assertRaises(zd.RecordError) as caught:
                run()
            self.assertEqual((caught.exception.path, caught.exception.offset), (path, 437 * 30))
            self.assertFalse(os.path.exists(path + ".txt"))
        # A short last record and a descriptor running off the file.
        with self.assertRaises(zd.RecordError) as caught:
            zd.partitions(self.path("short", b"\x40" * 95), 30)
        self.assertEqual(caught.exception.offset, 90)
        with self.assertRaises(zd.RecordError) as caught:
            zd.partitions(self.path("long-rdw", vb([b"\xc1" * 10]) + b"\x00\x50\x00\x00AB"),
                          records="vb")
        self.assertEqual(caught.exception.offset, 14)

    def test_many_files_one_result_each(self):
        good = {f"g{i}": ("日本語 %d\n" % i) * (1000 * i + 1) for i in range(6)}
        paths = [self.path(name, text.encode("ibm-930")) for name, text in good.items()]
        paths.insert(3, self.path("b1", b"\xc1" * 5000 + b"\x0e\x45\x62\xff\xff\x0f"))
        paths.append(os.path.join(self.tmp.name, "missing"))
        out = os.path.join(self.tmp.name, "converted")
        results = zd.convert_files(paths, out, "ibm-930", "utf-8", client=self.client)
        self.assertEqual([r.source for r in results], paths)
        self.assertEqual([r.ok for r in results], [True] * 3 + [False] + [True] * 3 + [False])
        self.assertEqual(results[3].offset, 5003)
        self.assertIn("IBM-930", results[3].error)
        self.assertIsNone(results[-1].offset)
        self.assertEqual(sorted(os.listdir(out)), sorted(good))
        for name, text in good.items():
            with open(os.path.join(out, name), encoding="utf-8") as f:
                self.assertEqual(f.read(), text)


if __name__ == "__main__":
    unittest.main()
