#!/usr/bin/python3
"""Converts a directory of EBCDIC files (or files of any code set zeqiconv
converts) in parallel with Dask's distributed scheduler.

    dask_convert.py [--from ibm-037] [--to utf-8] [--workers N]
                    [--scheduler tcp://HOST:8786]
                    [--record-length N | --records vb [--block-descriptors]]
                    SOURCE TARGET

Without a record format, SOURCE is a directory: each of its files converts
as one text (decoded in pieces, so stateful and multi-byte text may be cut
anywhere) into TARGET (a directory) under the same name, one task a file. A
file that does not convert is reported on one line with the offset of its
failing byte and leaves no output; the others convert all the same, and a
summary follows. The exit status is 1 when a file failed.

With --record-length (fixed records) or --records vb (variable records),
SOURCE is one record file, split into partitions at record boundaries that
convert on all the workers, and TARGET the file of its lines (each record a
line, as `zeqiconv --record-length=N` writes it).

Without --scheduler the work goes to N local worker processes (a
LocalCluster); with it, to the workers of that scheduler, which may run on
other machines: each of them needs the zeqiconv package and must see both
paths at the same places.
"""
import argparse
import os
import sys
import time


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--from", dest="from_code", default="ibm-037")
    parser.add_argument("--to", dest="to_code", default="utf-8")
    parser.add_argument("--workers", type=int, default=min(os.cpu_count() or 2, 8))
    parser.add_argument("--scheduler", help="address of a running Dask scheduler")
    parser.add_argument("--record-length", type=int, help="fixed records of N bytes")
    parser.add_argument("--records", choices=("vb",), help="variable records")
    parser.add_argument("--block-descriptors", action="store_true")
    parser.add_argument("--partition-size", type=int, default=64 << 20)
    parser.add_argument("source")
    parser.add_argument("target")
    args = parser.parse_args(argv)

    import codecs

    import zeqiconv
    import zeqiconv.dask as zd
    # Fail early, here, on a code set name that does not resolve.
    for name in (args.from_code, args.to_code):
        try:
            zeqiconv.lookup(name) or codecs.lookup(name)
        except LookupError as e:
            print(f"dask_convert: {e}", file=sys.stderr)
            return 2

    from dask.distributed import Client, LocalCluster

    started = time.monotonic()
    if args.scheduler:
        cluster = None
        client = Client(args.scheduler)
    else:
        cluster = LocalCluster(n_workers=args.workers, threads_per_worker=1, processes=True,
                               dashboard_address=None)
        client = Client(cluster)
    try:
        if args.record_length or args.records:
            try:
                summary = zd.convert_records(
                    args.source, args.target, args.from_code, args.to_code, args.record_length,
                    records="vb" if args.records else "fixed",
                    block_descriptors=args.block_descriptors,
                    partition_size=args.partition_size, client=client)
            except zd.RecordError as e:
                print(f"FAILED {e.path}: offset {e.offset}: {e.reason}")
                return 1
            print(f"converted {summary.records} records, {summary.bytes_read} bytes, "
                  f"{args.from_code} to {args.to_code}, in {summary.partitions} partitions, "
                  f"in {time.monotonic() - started:.1f} s")
            return 0
        names = sorted(f for f in os.listdir(args.source)
                       if os.path.isfile(os.path.join(args.source, f)))
        results = zd.convert_files([os.path.join(args.source, n) for n in names], args.target,
                                   args.from_code, args.to_code, client=client)
    finally:
        client.close()
        if cluster is not None:
            cluster.close()
    failed = [r for r in results if not r.ok]
    for r in failed:
        where = f"offset {r.offset}" if r.offset is not None else "no offset"
        print(f"FAILED {os.path.basename(r.source)}: {where}: {r.error}")
    good = len(results) - len(failed)
    print(f"converted {good} of {len(results)} files, {sum(r.size for r in results if r.ok)} "
          f"bytes, {args.from_code} to {args.to_code}, in {time.monotonic() - started:.1f} s; "
          f"{len(failed)} failed")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
