#!/usr/bin/python3
"""Converts a directory of EBCDIC files (or files of any code set zeqiconv
converts) in parallel with Dask's distributed scheduler.

    dask_convert.py [--from ibm-037] [--to utf-8] [--workers N]
                    [--scheduler tcp://HOST:8786] SOURCE_DIR TARGET_DIR

Each file of SOURCE_DIR is read in pieces, decoded with the incremental
decoder of the source code set (so that stateful and multi-byte text may be
cut anywhere) and written under the same name in TARGET_DIR in the target
encoding. Without --scheduler the files are spread over N local worker
processes (a LocalCluster); with it, over the workers of that scheduler,
which may run on other machines: each of them needs the zeqiconv package and
library and must see both directories at the same paths.
"""
import argparse
import codecs
import os
import sys
import time

PIECE = 1 << 20


def convert_file(source, target, from_code, to_code):
    """Converts one file; runs on a worker. Returns (name, bytes read)."""
    import zeqiconv  # noqa: F401  (registers the codecs in the worker)

    decoder = codecs.getincrementaldecoder(from_code)("strict")
    encoder = codecs.getincrementalencoder(to_code)("strict")
    size = 0
    partial = target + ".part"
    try:
        with open(source, "rb") as src, open(partial, "wb") as dst:
            while True:
                piece = src.read(PIECE)
                size += len(piece)
                text = decoder.decode(piece, final=not piece)
                dst.write(encoder.encode(text, final=not piece))
                if not piece:
                    break
    except BaseException:
        # No half-converted file is left behind; the error goes to the client.
        if os.path.exists(partial):
            os.remove(partial)
        raise
    os.replace(partial, target)
    return os.path.basename(source), size


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--from", dest="from_code", default="ibm-037")
    parser.add_argument("--to", dest="to_code", default="utf-8")
    parser.add_argument("--workers", type=int, default=os.cpu_count() or 2)
    parser.add_argument("--scheduler", help="address of a running Dask scheduler")
    parser.add_argument("source_dir")
    parser.add_argument("target_dir")
    args = parser.parse_args(argv)

    # Fail early, here, on a code set name that does not resolve.
    import zeqiconv  # noqa: F401
    codecs.lookup(args.from_code)
    codecs.lookup(args.to_code)

    from dask.distributed import Client, LocalCluster

    names = sorted(f for f in os.listdir(args.source_dir)
                   if os.path.isfile(os.path.join(args.source_dir, f)))
    os.makedirs(args.target_dir, exist_ok=True)
    started = time.monotonic()
    if args.scheduler:
        cluster = None
        client = Client(args.scheduler)
    else:
        cluster = LocalCluster(n_workers=args.workers, threads_per_worker=1, processes=True,
                               dashboard_address=None)
        client = Client(cluster)
    try:
        futures = [client.submit(convert_file, os.path.join(args.source_dir, name),
                                 os.path.join(args.target_dir, name),
                                 args.from_code, args.to_code, pure=False)
                   for name in names]
        done = client.gather(futures)
    finally:
        client.close()
        if cluster is not None:
            cluster.close()
    total = sum(size for _, size in done)
    print(f"converted {len(done)} files, {total} bytes, {args.from_code} to {args.to_code}, "
          f"in {time.monotonic() - started:.1f} s")
    return 0


if __name__ == "__main__":
    sys.exit(main())
