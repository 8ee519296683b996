"""Mainframe files on Dask: record files read as bags or dataframes of
converted records, one large file split into partitions at record
boundaries so that its work spreads over the workers, and many files
converted with one result per file.

    import zeqiconv.dask as zd
    bag = zd.read_records("extract.dat", "ibm-037", record_length=80)
    frame = zd.read_dataframe("extract.dat", "ibm-930", record_length=120)
    zd.convert_records("extract.dat", "extract.txt", "ibm-037", "utf-8", record_length=80)
    for result in zd.convert_files(paths, "converted/", "ibm-930", "utf-8"):
        print(result)

Record formats: fixed records of `record_length` bytes (partitions cut at
multiples of it), and variable records behind 4-byte record descriptor
words (big-endian length that counts the word itself), optionally in blocks
behind 4-byte block descriptor words (`block_descriptors=True`): the
boundaries are found by walking the descriptors (only the blocks' when
there are block descriptors) before the partitions are cut. Each record is
converted as a whole text, in the initial shift state, as the command
`zeqiconv --record-length=N` (or `--records=vb`) converts it; a record that
does not convert raises RecordError with the file and the record's offset.

Everything here runs on whatever scheduler is active: pass `client` (a
dask.distributed Client) to the converting functions, or compute the bags
and dataframes as usual. The workers need the zeqiconv package.
"""
import bisect
import codecs
import itertools
import os
import struct
from typing import Iterable, List, NamedTuple, Optional

import dask
import dask.bag
from dask import delayed

import zeqiconv

__all__ = ["FileResult", "RecordError", "Summary", "convert_files", "convert_records",
           "partitions", "read_dataframe", "read_records"]

PARTITION = 64 << 20  # bytes of input per partition
_PIECE = 1 << 20      # bytes read at a time when a file converts as one text


class RecordError(ValueError):
    """A record (or a file's text) that does not convert, or a record file
    whose descriptors are malformed: `path`, `offset` (of the record, or of
    the failing byte in a whole file) and `reason`."""

    def __init__(self, path, offset, reason):
        super().__init__(f"{path}: offset {offset}: {reason}")
        self.path = path
        self.offset = offset
        self.reason = reason

    def __reduce__(self):
        return RecordError, (self.path, self.offset, self.reason)


class FileResult(NamedTuple):
    """The outcome of one file of convert_files: ok, the bytes read, and for
    a failure the error's words and the offset in the file (None when the
    failure has no offset, such as a file that cannot be read)."""
    source: str
    target: str
    ok: bool
    size: int
    error: Optional[str] = None
    offset: Optional[int] = None


class Summary(NamedTuple):
    """What convert_records converted: records, bytes read and written."""
    records: int
    bytes_read: int
    bytes_written: int
    partitions: int


def _codec(name):
    info = zeqiconv.lookup(name) or codecs.lookup(name)
    return info


def _format(record_length, records):
    if records not in ("fixed", "v", "vb"):
        raise ValueError(f"zeqiconv.dask: records must be 'fixed' or 'vb', not {records!r}")
    if records == "fixed":
        if not isinstance(record_length, int) or record_length <= 0:
            raise ValueError("zeqiconv.dask: fixed records need a positive record_length")
        return "fixed"
    return "vb"


def partitions(path: str, record_length: Optional[int] = None, *, records: str = "fixed",
               block_descriptors: bool = False, partition_size: int = PARTITION) -> List[tuple]:
    """[(start, end)] byte ranges of the file that begin and end at record
    (or block) boundaries, each about `partition_size` bytes. Fixed records:
    multiples of the record length (a short last record is an error).
    Variable records: the descriptors are walked from the start of the
    file (blocks only, with block descriptors)."""
    size = os.path.getsize(path)
    if _format(record_length, records) == "fixed":
        if size % record_length:
            raise RecordError(path, size - size % record_length,
                              f"a last record of {size % record_length} bytes, not "
                              f"{record_length}")
        step = max(1, partition_size // record_length) * record_length
        return [(start, min(start + step, size)) for start in range(0, size, step)] or [(0, 0)]
    cuts = [0]
    with open(path, "rb") as f:
        pos = 0
        last = 0
        while pos < size:
            f.seek(pos)
            word = f.read(4)
            if len(word) < 4:
                raise RecordError(path, pos, "a descriptor word cut short by the end of the file")
            length = struct.unpack(">H", word[:2])[0]
            if length < 4 or pos + length > size:
                raise RecordError(path, pos, f"a descriptor word of length {length}, beyond the "
                                  "file or shorter than itself"
                                  + ("" if block_descriptors else
                                     " (blocked records? block_descriptors=True)"))
            pos += length
            if pos - last >= partition_size:
                cuts.append(pos)
                last = pos
    if cuts[-1] != size:
        cuts.append(size)
    return list(zip(cuts, cuts[1:])) or [(0, 0)]


def _read(path, start, end):
    with open(path, "rb") as f:
        f.seek(start)
        data = f.read(end - start)
    if len(data) != end - start:
        raise RecordError(path, start + len(data), "the file ended early (changed meanwhile?)")
    return data


def _variable_records(path, data, start, block_descriptors):
    """[(offset in file, record bytes)] of a range of variable records."""
    out = []

    def walk(lo, hi, what):
        pos = lo
        while pos < hi:
            if hi - pos < 4:
                raise RecordError(path, start + pos, f"a {what} descriptor word cut short")
            length = struct.unpack_from(">H", data, pos)[0]
            if length < 4 or pos + length > hi:
                raise RecordError(path, start + pos, f"a {what} descriptor word of length "
                                  f"{length}, beyond its block or shorter than itself")
            yield pos + 4, pos + length
            pos += length

    if block_descriptors:
        for lo, hi in walk(0, len(data), "block"):
            for rlo, rhi in walk(lo, hi, "record"):
                out.append((start + rlo - 4, data[rlo:rhi]))
    else:
        for lo, hi in walk(0, len(data), "record"):
            out.append((start + lo - 4, data[lo:hi]))
    return out


def _decode_records(path, items, encoding, errors, strip_blanks):
    decode = _codec(encoding).decode
    texts = []
    for offset, record in items:
        try:
            text = decode(record, errors)[0]
        except UnicodeDecodeError as e:
            raise RecordError(path, offset, f"byte {e.start} of the record: {e.reason}") from None
        texts.append(text.rstrip(" ") if strip_blanks else text)
    return texts


def _single_byte_lines(path, data, start, record_length, codec, newline):
    """A run of fixed records of a single-byte code set decoded in one call,
    the source's line feed put after each record first (the same text as
    record by record when that byte decodes to a line feed alone)."""
    import numpy
    rows = numpy.frombuffer(data, dtype=numpy.uint8).reshape(-1, record_length)
    lines = numpy.empty((rows.shape[0], record_length + 1), dtype=numpy.uint8)
    lines[:, :record_length] = rows
    lines[:, record_length] = newline
    try:
        return codec.decode(memoryview(lines).cast("B"), "strict")[0]
    except UnicodeDecodeError as e:
        record, byte = divmod(e.start, record_length + 1)
        raise RecordError(path, start + record * record_length,
                          f"byte {byte} of the record: {e.reason}") from None


def _line_feed_byte(codec):
    """The source byte that is a line feed alone, when the code set is a
    single-byte table (else None: records convert one at a time)."""
    native = getattr(codec.decode, "__self__", None)
    if native is None or getattr(native, "kind", 0) != 1:
        return None
    try:
        nl = codec.encode("\n")[0]
    except UnicodeError:
        return None
    return nl[0] if len(nl) == 1 and codec.decode(nl)[0] == "\n" else None


def _partition_lines(path, start, end, encoding, record_length, fmt, block_descriptors,
                     errors, strip_blanks):
    """The records of a range as one text, a line feed after each, and the
    start of each record's line in it."""
    data = _read(path, start, end)
    if fmt == "fixed":
        codec = _codec(encoding)
        nl = _line_feed_byte(codec) if errors == "strict" and not strip_blanks else None
        if nl is not None:
            text = _single_byte_lines(path, data, start, record_length, codec, nl) if data else ""
            return text, range(0, len(text), record_length + 1)
        items = [(start + i, data[i:i + record_length])
                 for i in range(0, len(data), record_length)]
    else:
        items = _variable_records(path, data, start, block_descriptors)
    texts = _decode_records(path, items, encoding, errors, strip_blanks)
    starts = list(itertools.accumulate((len(t) + 1 for t in texts), initial=0))[:-1]
    return "".join(t + "\n" for t in texts), starts


def _partition_texts(path, start, end, encoding, record_length, fmt, block_descriptors,
                     errors, strip_blanks):
    text, starts = _partition_lines(path, start, end, encoding, record_length, fmt,
                                    block_descriptors, errors, strip_blanks)
    return [text[i:j - 1] for i, j in zip(starts, list(starts[1:]) + [len(text)])]


def _partition_offsets(path, start, end, record_length, fmt, block_descriptors):
    if fmt == "fixed":
        return list(range(start, end, record_length))
    return [o for o, _ in _variable_records(path, _read(path, start, end), start,
                                            block_descriptors)]


def read_records(path: str, encoding: str, record_length: Optional[int] = None, *,
                 records: str = "fixed", block_descriptors: bool = False,
                 errors: str = "strict", strip_blanks: bool = False,
                 partition_size: int = PARTITION) -> dask.bag.Bag:
    """A Dask bag of the file's records as str, in file order, one partition
    per range of about `partition_size` bytes (cut at record boundaries)."""
    fmt = _format(record_length, records)
    parts = partitions(path, record_length, records=fmt, block_descriptors=block_descriptors,
                       partition_size=partition_size)
    tasks = [delayed(_partition_texts, pure=True)(path, s, e, encoding, record_length, fmt,
                                                  block_descriptors, errors, strip_blanks)
             for s, e in parts]
    return dask.bag.from_delayed(tasks)


def _partition_frame(path, start, end, encoding, record_length, fmt, block_descriptors, errors,
                     strip_blanks):
    import pandas
    texts = _partition_texts(path, start, end, encoding, record_length, fmt, block_descriptors,
                             errors, strip_blanks)
    offsets = _partition_offsets(path, start, end, record_length, fmt, block_descriptors)
    return pandas.DataFrame({"offset": pandas.Series(offsets, dtype="int64"),
                             "record": pandas.Series(texts, dtype="object")})


def _layout_columns(layout):
    """The pandas dtype of each column of a layout: exact integers as int64,
    numbers with decimals (or beyond int64) as Decimal objects, text as
    objects (str)."""
    from . import records as rec
    types = {}
    for f in layout.columns:
        whole = f.scale == 0 and f.digits <= 18 and not (
            f.type == rec.NATIVE_BINARY and f.length == 8 and not f.signed)
        types[f.name] = "int64" if f.numeric and whole else "object"
    return types


def _partition_layout_frame(path, start, end, layout, encoding, record_length, fmt,
                            block_descriptors, trim):
    import pandas
    from . import records as rec
    decoder = rec.Decoder(layout, encoding, trim)
    length = record_length or layout.length
    offsets, rows = [], []
    with open(path, "rb") as f:
        framed = rec.iter_records(f, layout, record_length=length, variable=fmt != "fixed",
                                  block_descriptors=block_descriptors, start=start, stop=end)
        for offset, data in framed:
            number = offset // length + 1 if fmt == "fixed" else 0
            if len(data) < layout.length:
                raise RecordError(path, offset, f"the record holds {len(data)} bytes, the "
                                  f"layout {layout.length}")
            try:
                rows.append(decoder.decode(data, number, offset))
            except rec.FieldError as e:
                where = f"record {e.record}, " if number else ""
                raise RecordError(path, e.offset, f"{where}field {e.field}: {e.why}") from None
            offsets.append(offset)
    types = _layout_columns(layout)
    columns = {"offset": pandas.Series(offsets, dtype="int64")}
    for name, dtype in types.items():
        values = [r[name] for r in rows]
        columns[name] = pandas.Series([int(v) for v in values] if dtype == "int64" else values,
                                      dtype=dtype)
    return pandas.DataFrame(columns)


def read_dataframe(path: str, encoding: str, record_length: Optional[int] = None, *,
                   records: str = "fixed", block_descriptors: bool = False,
                   errors: str = "strict", strip_blanks: bool = False,
                   partition_size: int = PARTITION, copybook=None, trim: str = "none"):
    """A Dask dataframe of the file's records: columns `offset` (the record's
    byte offset in the file) and `record` (its text), one partition per
    range of about `partition_size` bytes.

    With `copybook` (the copybook's text, or a zeqiconv.records.Layout) the
    records are read field by field instead: a column a field, numbers exact
    (int64 for whole numbers, decimal.Decimal objects for the others), text
    fields decoded with `encoding` and blanks trimmed as `trim` says
    ("none", "right", "both"); fixed records default to the layout's
    length."""
    import dask.dataframe
    import pandas
    if copybook is not None:
        from . import records as rec
        layout = copybook if isinstance(copybook, rec.Layout) else \
            rec.Layout.from_copybook(copybook)
        if records == "fixed" and record_length is None:
            record_length = layout.length
        fmt = _format(record_length, records)
        parts = partitions(path, record_length, records=fmt,
                           block_descriptors=block_descriptors, partition_size=partition_size)
        meta = pandas.DataFrame({"offset": pandas.Series([], dtype="int64"),
                                 **{n: pandas.Series([], dtype=t)
                                    for n, t in _layout_columns(layout).items()}})
        frames = [delayed(_partition_layout_frame, pure=True)(
            path, s, e, layout, encoding, record_length, fmt, block_descriptors, trim)
            for s, e in parts]
        return dask.dataframe.from_delayed(frames, meta=meta)
    fmt = _format(record_length, records)
    parts = partitions(path, record_length, records=fmt, block_descriptors=block_descriptors,
                       partition_size=partition_size)
    meta = pandas.DataFrame({"offset": pandas.Series([], dtype="int64"),
                             "record": pandas.Series([], dtype="object")})
    frames = [delayed(_partition_frame, pure=True)(path, s, e, encoding, record_length, fmt,
                                                   block_descriptors, errors, strip_blanks)
              for s, e in parts]
    return dask.dataframe.from_delayed(frames, meta=meta)


def _library_code_set(name, codec):
    """The library's name of a codec's code set (None for Python's own
    codecs other than UTF-8)."""
    native = getattr(codec.decode, "__self__", None)
    if native is not None and hasattr(native, "code_set"):
        return native.code_set
    return "UTF-8" if codecs.lookup(name).name == "utf-8" else None


def _direct_lines(path, data, start, record_length, from_code, to_code):
    """Fixed records of a single-byte code set straight into the target's
    bytes, the source's line feed after each record, in one library call:
    no Python text in between (the bytes of decoding and encoding). None
    where that does not hold."""
    source = _codec(from_code)
    nl = _line_feed_byte(source)
    target = _library_code_set(to_code, _codec(to_code))
    if nl is None or target is None:
        return None
    import numpy
    rows = numpy.frombuffer(data, dtype=numpy.uint8).reshape(-1, record_length)
    lines = numpy.empty((rows.shape[0], record_length + 1), dtype=numpy.uint8)
    lines[:, :record_length] = rows
    lines[:, record_length] = nl
    with zeqiconv.Stream(_library_code_set(from_code, source), target) as stream:
        try:
            return stream.convert(memoryview(lines).cast("B"), final=True)
        except zeqiconv.ConversionError as e:
            record, byte = divmod(e.offset, record_length + 1)
            raise RecordError(path, start + record * record_length,
                              f"byte {byte} of the record: {e.reason}") from None


def _convert_partition(path, start, end, target_part, from_code, to_code, record_length, fmt,
                       block_descriptors, errors, strip_blanks):
    data = None
    if fmt == "fixed" and errors == "strict" and not strip_blanks and end > start:
        data = _direct_lines(path, _read(path, start, end), start, record_length, from_code,
                             to_code)
    if data is None:
        text, starts = _partition_lines(path, start, end, from_code, record_length, fmt,
                                        block_descriptors, errors, strip_blanks)
        try:
            data = _codec(to_code).encode(text, errors)[0]
        except UnicodeEncodeError as e:
            record = bisect.bisect_right(starts, e.start) - 1
            offsets = _partition_offsets(path, start, end, record_length, fmt,
                                         block_descriptors)
            raise RecordError(path, offsets[record], f"character {e.start - starts[record]} of "
                              f"the record cannot be converted to {to_code}: {e.reason}") \
                from None
        records = len(starts)
    else:
        records = (end - start) // record_length
    with open(target_part, "wb") as f:
        f.write(data)
    return records, end - start, len(data)


def _append(part, out):
    """Appends a part file to the open target."""
    with open(part, "rb") as src:
        size = os.fstat(src.fileno()).st_size
        done = 0
        while done < size:
            try:
                n = os.copy_file_range(src.fileno(), out.fileno(), size - done)
            except (AttributeError, OSError):
                n = 0
            if n == 0:  # no copy_file_range here: through a buffer
                out.write(src.read())
                break
            done += n


def _compute(tasks, client):
    if client is not None:
        return client.gather(client.compute(tasks))
    return list(dask.compute(*tasks))


def convert_records(source: str, target: str, from_code: str, to_code: str,
                    record_length: Optional[int] = None, *, records: str = "fixed",
                    block_descriptors: bool = False, errors: str = "strict",
                    strip_blanks: bool = False, partition_size: int = PARTITION,
                    client=None) -> Summary:
    """Converts a record file into lines of `to_code` (each record a line,
    as `zeqiconv --record-length=N` writes them), its partitions on the
    workers, each into a part file beside `target` that is appended to the
    target in file order as soon as it and those before it are done (fixed
    records of a single-byte code set into UTF-8 or a single-byte one: the
    output sizes first, then each partition written at its place). Raises
    RecordError for the first record (in file order) that does not convert;
    no target is left then."""
    fmt = _format(record_length, records)
    parts = partitions(source, record_length, records=fmt, block_descriptors=block_descriptors,
                       partition_size=partition_size)
    if fmt == "fixed" and errors == "strict" and not strip_blanks:
        done = _convert_in_place(source, target, from_code, to_code, record_length, parts,
                                 client)
        if done is not None:
            return done
    names = [f"{target}.part{i:05d}" for i in range(len(parts))]
    tasks = [delayed(_safe, pure=False)(_convert_partition, source, s, e, name, from_code,
                                        to_code, record_length, fmt, block_descriptors, errors,
                                        strip_blanks)
             for (s, e), name in zip(parts, names)]
    partial = target + ".partial"
    results = []
    error = None
    try:
        # The parts are appended in file order as they come, while the later
        # ones still convert (writes into one file do not run in parallel).
        if client is not None:
            pending = client.compute(tasks)
        else:
            pending = [_Done(r) for r in _compute(tasks, None)]
        with open(partial, "wb") as out:
            for name, future in zip(names, pending):
                r = future.result()
                if isinstance(r, BaseException):
                    error = error or r
                    continue
                results.append(r)
                if error is None:
                    _append(name, out)
                os.remove(name)
        if error is not None:
            raise error
        os.replace(partial, target)
    finally:
        for name in names + [partial]:
            if os.path.exists(name):
                os.remove(name)
    return Summary(sum(r[0] for r in results), sum(r[1] for r in results),
                   sum(r[2] for r in results), len(parts))


class _Done:
    """A result computed already, as a future gives it."""

    def __init__(self, value):
        self.value = value

    def result(self):
        return self.value


def _byte_lengths(from_code, to_code):
    """The bytes each source byte becomes (-1: it does not convert alone),
    and the line feed's, when every output is the sum of those (a single-byte
    source into UTF-8 or a single-byte target); else None."""
    source, target = _codec(from_code), _codec(to_code)
    nl = _line_feed_byte(source)
    target_set = _library_code_set(to_code, target)
    native = getattr(target.decode, "__self__", None)
    if nl is None or target_set is None or (target_set != "UTF-8" and (
            native is None or getattr(native, "kind", 0) != 1)):
        return None
    import numpy
    lengths = numpy.full(256, -1, dtype=numpy.int64)
    with zeqiconv.Stream(_library_code_set(from_code, source), target_set) as stream:
        for b in range(256):
            try:
                lengths[b] = len(stream.convert(bytes([b]), final=True))
            except zeqiconv.ConversionError:
                stream.reset()
    return lengths, int(lengths[nl])


def _partition_size(path, start, end, record_length, lengths, newline):
    """The output size of a range of fixed records, or None when one of its
    bytes does not convert alone."""
    import numpy
    counts = numpy.bincount(numpy.frombuffer(_read(path, start, end), dtype=numpy.uint8),
                            minlength=256)
    if counts[lengths < 0].any():
        return None
    return int(counts @ lengths) + (end - start) // record_length * newline


def _convert_at(path, start, end, target, offset, size, from_code, to_code, record_length):
    data = _direct_lines(path, _read(path, start, end), start, record_length, from_code,
                         to_code)
    if len(data) != size:
        raise RecordError(path, start, f"converted to {len(data)} bytes, not {size}")
    fd = os.open(target, os.O_WRONLY)
    try:
        done = 0
        while done < size:
            done += os.pwrite(fd, memoryview(data)[done:], offset + done)
    finally:
        os.close(fd)
    return (end - start) // record_length, end - start, size


def _convert_in_place(source, target, from_code, to_code, record_length, parts, client):
    """Fixed records whose output size is known from their bytes: the sizes
    first, then each partition written at its place in the target, with no
    parts to join. None where that does not hold (or a byte that does not
    convert alone: the general path reports it)."""
    found = _byte_lengths(from_code, to_code)
    if found is None:
        return None
    lengths, newline = found
    sizes = _compute([delayed(_partition_size, pure=False)(source, s, e, record_length, lengths,
                                                           newline) for s, e in parts], client)
    if any(size is None for size in sizes):
        return None
    offsets = list(itertools.accumulate(sizes, initial=0))
    partial = target + ".partial"
    try:
        with open(partial, "wb") as f:
            f.truncate(offsets[-1])
        results = _compute([delayed(_convert_at, pure=False)(source, s, e, partial, offset, size,
                                                             from_code, to_code, record_length)
                            for (s, e), offset, size in zip(parts, offsets, sizes)], client)
        os.replace(partial, target)
    finally:
        if os.path.exists(partial):
            os.remove(partial)
    return Summary(sum(r[0] for r in results), sum(r[1] for r in results),
                   sum(r[2] for r in results), len(parts))


def _safe(fn, *args):
    # The error comes back as a value: every partition runs, and the first
    # error in file order is the one raised.
    try:
        return fn(*args)
    except RecordError as e:
        return e


def _convert_file(source, target, from_code, to_code, errors):
    """Converts one file as one text in pieces; returns its FileResult."""
    size = 0
    partial = target + ".part"
    try:
        decoder = codecs.getincrementaldecoder(from_code)(errors)
        encoder = codecs.getincrementalencoder(to_code)(errors)
        with open(source, "rb") as src, open(partial, "wb") as dst:
            while True:
                piece = src.read(_PIECE)
                try:
                    text = decoder.decode(piece, final=not piece)
                except UnicodeDecodeError as e:
                    pending = len(e.object) - len(piece)
                    return FileResult(source, target, False, size + len(piece), e.reason,
                                      size - pending + e.start)
                try:
                    dst.write(encoder.encode(text, final=not piece))
                except UnicodeEncodeError as e:
                    return FileResult(source, target, False, size + len(piece),
                                      f"cannot be converted to {to_code}: {e.reason}", None)
                size += len(piece)
                if not piece:
                    break
        os.replace(partial, target)
        return FileResult(source, target, True, size)
    except (OSError, LookupError, ValueError) as e:
        return FileResult(source, target, False, size, f"{type(e).__name__}: {e}")
    finally:
        if os.path.exists(partial):
            os.remove(partial)


def convert_files(sources: Iterable[str], target_dir: str, from_code: str, to_code: str, *,
                  errors: str = "strict", client=None) -> List[FileResult]:
    """Converts each file as one text into `target_dir` under its name, one
    task a file; returns a FileResult per file, in the order given: a file
    that does not convert is reported (with the offset of its failing byte)
    and leaves no target, and the others are converted all the same."""
    sources = list(sources)
    os.makedirs(target_dir, exist_ok=True)
    tasks = [delayed(_convert_file, pure=False)(s, os.path.join(target_dir, os.path.basename(s)),
                                                from_code, to_code, errors)
             for s in sources]
    return _compute(tasks, client)
