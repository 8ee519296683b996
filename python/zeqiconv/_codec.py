"""Python codecs over the library's streams: stateless functions, incremental
encoder and decoder, stream reader and writer for one code set.

Every conversion error goes through Python's error handlers: the library
stops before the failing character, this module raises or hands the
UnicodeDecodeError/UnicodeEncodeError with that character's slice to the
handler named by `errors`, and goes on where the handler says.
"""
import codecs
import re
import threading

from . import _native as n

# Characters beyond U+FFFF: UCS-2 cannot carry them to the library.
_BEYOND_BMP = re.compile("[\U00010000-\U0010FFFF]")
_ROOM_SLACK = 64
# Output room per library call: long texts convert in several calls, each
# into a buffer of at most this size.
_ROOM_MAX = 4 << 20


def _room(rest):
    return min(2 * rest, _ROOM_MAX) + _ROOM_SLACK


class _Pool:
    """Streams of one direction of one code set, reset and reused by the
    stateless functions; each call takes its own, so threads never share one."""

    def __init__(self, source, target):
        self.source = source
        self.target = target
        self._free = []
        self._lock = threading.Lock()

    def take(self):
        with self._lock:
            if self._free:
                return self._free.pop()
        return n.Stream(self.source, self.target)

    def give(self, stream):
        stream.reset()
        with self._lock:
            if len(self._free) < 8:
                self._free.append(stream)


def _handler_position(newpos, size):
    if newpos < 0:
        newpos += size
    if not 0 <= newpos <= size:
        raise IndexError(f"position {newpos} from the error handler is out of range")
    return newpos


def decode_with(stream, data, errors, final, encoding):
    """Decodes bytes `data` on `stream`. Returns (text, bytes consumed); without
    `final` an incomplete character at the end stays unconsumed."""
    size = len(data)
    parts = []
    pos = 0
    handler = None
    while True:
        rest = size - pos
        status, used, out = stream.convert(data, pos, rest, _room(rest), final)
        if out:
            parts.append(out.decode("utf-16-le", "surrogatepass"))
        pos += used
        if status == n.OK:
            break
        if status == n.OUTPUT_FULL:
            continue
        if status == n.INCOMPLETE_INPUT and not final:
            break
        if status in (n.ILLEGAL_INPUT, n.UNMAPPABLE, n.INCOMPLETE_INPUT):
            length, message = stream.last_error()
            end = size if status == n.INCOMPLETE_INPUT else min(size, pos + max(length, 1))
            exc = UnicodeDecodeError(encoding, data, pos, end, message or "illegal input")
            if handler is None:
                handler = codecs.lookup_error(errors)
            replacement, newpos = handler(exc)
            parts.append(replacement)
            pos = _handler_position(newpos, size)
            if pos == size and not final:
                break
            continue
        if status == n.NO_MEMORY:
            raise MemoryError("zeqiconv: no memory to decode")
        raise n.StreamError(status, "zeqiconv: decoding failed: "
                            + n.STATUS_NAMES.get(status, str(status)))
    return "".join(parts), pos


def encode_with(stream, text, errors, final, encoding):
    """Encodes str `text` on `stream`; with `final` the text is ended (the
    shift state of a stateful target closed). Returns bytes."""
    size = len(text)
    parts = []
    pos = 0
    handler = None

    def fail(start, reason):
        nonlocal handler
        exc = UnicodeEncodeError(encoding, text, start, start + 1, reason)
        if handler is None:
            handler = codecs.lookup_error(errors)
        replacement, newpos = handler(exc)
        if isinstance(replacement, str):
            # The replacement is text to encode: it must be encodable as is,
            # else the error stands.
            try:
                parts.append(encode_with(stream, replacement, "strict", False, encoding))
            except UnicodeEncodeError:
                raise exc from None
        else:
            # Bytes go out as they are, from the initial shift state.
            parts.append(stream.finish())
            parts.append(bytes(replacement))
        return _handler_position(newpos, size)

    while pos < size:
        beyond = _BEYOND_BMP.search(text, pos)
        stop = beyond.start() if beyond else size
        if stop == pos:
            pos = fail(pos, "character beyond U+FFFF, which UCS-2 cannot hold")
            continue
        units = text[pos:stop].encode("utf-16-le", "surrogatepass")
        k = 0
        failed_at = None
        while k < len(units):
            rest = len(units) - k
            status, used, out = stream.convert(units, k, rest, _room(rest), False)
            if out:
                parts.append(out)
            k += used
            if status == n.OK:
                break
            if status == n.OUTPUT_FULL:
                continue
            if status in (n.UNMAPPABLE, n.ILLEGAL_INPUT, n.INCOMPLETE_INPUT):
                failed_at = pos + k // 2
                _, message = stream.last_error()
                break
            if status == n.NO_MEMORY:
                raise MemoryError("zeqiconv: no memory to encode")
            raise n.StreamError(status, "zeqiconv: encoding failed: "
                                + n.STATUS_NAMES.get(status, str(status)))
        if failed_at is None:
            pos = stop
        else:
            pos = fail(failed_at, message or "character cannot be converted")
    if final:
        parts.append(stream.finish())
    return b"".join(parts)


def make_codec(code_set, name):
    """The codecs.CodecInfo of one code set, under the codec name `name`."""
    decoders = _Pool(code_set, "UCS-2")
    encoders = _Pool("UCS-2", code_set)
    # Opened once here: an unusable table fails the lookup, not a later call.
    probe = decoders.take()
    stateful = probe.kind == n.KIND_STATEFUL
    decoders.give(probe)

    def encode(text, errors="strict"):
        stream = encoders.take()
        try:
            return encode_with(stream, text, errors, True, name), len(text)
        finally:
            encoders.give(stream)

    def decode(data, errors="strict"):
        data = bytes(data)
        stream = decoders.take()
        try:
            return decode_with(stream, data, errors, True, name)
        finally:
            decoders.give(stream)

    class IncrementalEncoder(codecs.IncrementalEncoder):
        def __init__(self, errors="strict"):
            super().__init__(errors)
            self._stream = n.Stream("UCS-2", code_set)

        def encode(self, text, final=False):
            return encode_with(self._stream, text, self.errors, final, name)

        def reset(self):
            self._stream.reset()

    class IncrementalDecoder(codecs.IncrementalDecoder):
        def __init__(self, errors="strict"):
            super().__init__(errors)
            self._stream = n.Stream(code_set, "UCS-2")
            self._pending = b""
            self._shifted = 0

        def decode(self, data, final=False):
            data = self._pending + bytes(data)
            text, used = decode_with(self._stream, data, self.errors, final, name)
            if stateful:
                self._track_shift(data[:used])
            self._pending = data[used:]
            if final:
                self._stream.reset()
                self._pending = b""
                self._shifted = 0
            return text

        def _track_shift(self, consumed):
            # Shift-out and shift-in stand only for themselves in stateful
            # EBCDIC (double-byte codes lie in 0x40-0xFE), so the last of them
            # tells the state.
            so, si = consumed.rfind(b"\x0e"), consumed.rfind(b"\x0f")
            if so > si:
                self._shifted = 1
            elif si > so:
                self._shifted = 0

        def reset(self):
            self._stream.reset()
            self._pending = b""
            self._shifted = 0

        def getstate(self):
            return self._pending, self._shifted

        def setstate(self, state):
            pending, shifted = state
            self.reset()
            if shifted:
                decode_with(self._stream, b"\x0e", "strict", False, name)
                self._shifted = 1
            self._pending = bytes(pending)

    class StreamWriter(codecs.StreamWriter):
        """Keeps the shift state across writes; reset() ends the text (writes
        the shift-in byte a stateful target is due)."""

        def __init__(self, stream, errors="strict"):
            super().__init__(stream, errors)
            self._encoder = IncrementalEncoder(errors)

        def encode(self, text, errors="strict"):
            self._encoder.errors = errors
            return self._encoder.encode(text), len(text)

        def reset(self):
            tail = self._encoder.encode("", final=True)
            if tail:
                self.stream.write(tail)
            self._encoder.reset()

    class StreamReader(codecs.StreamReader):
        """Keeps the shift state and partial characters across reads."""

        def __init__(self, stream, errors="strict"):
            super().__init__(stream, errors)
            self._decoder = IncrementalDecoder(errors)

        def decode(self, data, errors="strict"):
            self._decoder.errors = errors
            return self._decoder.decode(data), len(data)

        def reset(self):
            super().reset()
            self._decoder.reset()

    return codecs.CodecInfo(encode=encode, decode=decode,
                            incrementalencoder=IncrementalEncoder,
                            incrementaldecoder=IncrementalDecoder,
                            streamreader=StreamReader, streamwriter=StreamWriter, name=name)
