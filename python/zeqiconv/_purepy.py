"""The extension's interface (_zeqiconv) in pure Python over ctypes, for an
interpreter without the compiled extension: the Windows package, which
ships the package's Python files beside ZEQICONV.dll. Slower per call (ctypes
and the UTF-16 step in Python), the same behaviour: codec functions,
incremental coders with their shift state, raw streams, listings.
ZEQICONV_PURE_PYTHON=1 picks it where the extension exists too.
"""
import codecs
import ctypes
import sys

lib = None
StreamError = RuntimeError
TableError = LookupError
UnknownCodeSet = LookupError

OK, OUTPUT_FULL, ILLEGAL, UNMAPPABLE, INCOMPLETE, NO_MEMORY = 0, 1, 2, 3, 4, 5
NO_TABLES, UNUSABLE, UNKNOWN = 6, 7, 8
TABLES_REQUIRED, END, ACTION_STOP = 1, 1, 1
KIND_SINGLE_BYTE, KIND_DOUBLE_BYTE, KIND_STATEFUL = 1, 2, 4
_STATUS = ["ok", "output full", "illegal input", "unmappable", "incomplete input", "no memory",
           "no tables", "unusable table", "unknown code set", "bad argument", "failed"]
_FS = sys.getfilesystemencoding()
_ROOM_MAX = 4 << 20


class _Options(ctypes.Structure):
    _fields_ = [("size", ctypes.c_uint32), ("flags", ctypes.c_uint32),
                ("unmappable", ctypes.c_int32), ("invalid", ctypes.c_int32),
                ("substitution", ctypes.c_void_p), ("substitution_length", ctypes.c_uint32),
                ("newline", ctypes.c_int32)]


class _Error(ctypes.Structure):
    _fields_ = [("size", ctypes.c_uint32), ("status", ctypes.c_int32),
                ("offset", ctypes.c_uint64), ("length", ctypes.c_uint32),
                ("bytes", ctypes.c_uint8 * 32), ("code_point", ctypes.c_uint32),
                ("message", ctypes.c_char * 160)]


class _TableInfo(ctypes.Structure):
    _fields_ = [("code_set", ctypes.c_char * 65), ("kind", ctypes.c_int32),
                ("path", ctypes.c_char * 272)]


class _Description(ctypes.Structure):
    _fields_ = [("size", ctypes.c_uint32), ("route", ctypes.c_int32),
                ("from_code_set", ctypes.c_char * 65), ("to_code_set", ctypes.c_char * 65),
                ("table_count", ctypes.c_uint32), ("tables", _TableInfo * 2),
                ("problem", ctypes.c_int32), ("problem_path", ctypes.c_char * 272),
                ("reason", ctypes.c_char * 160), ("searched", ctypes.c_char * 1024)]


class _NameInfo(ctypes.Structure):
    _fields_ = [("size", ctypes.c_uint32), ("code_set", ctypes.c_char * 65),
                ("form", ctypes.c_int32), ("how", ctypes.c_int32),
                ("converted", ctypes.c_int32), ("code_page", ctypes.c_uint32)]


_size_p = ctypes.POINTER(ctypes.c_size_t)
_ListVisitor = ctypes.CFUNCTYPE(ctypes.c_int, ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int32,
                                ctypes.c_char_p)
_DirVisitor = ctypes.CFUNCTYPE(ctypes.c_int, ctypes.c_void_p, ctypes.c_char_p)
_AliasVisitor = ctypes.CFUNCTYPE(ctypes.c_int, ctypes.c_void_p, ctypes.c_char_p, ctypes.c_char_p)
_vp = ctypes.c_void_p
_SPECS = {
    "zeq_open": (ctypes.c_int32, [ctypes.c_char_p, ctypes.c_char_p, ctypes.POINTER(_Options),
                                  ctypes.POINTER(_vp), ctypes.POINTER(_Description)]),
    "zeq_convert": (ctypes.c_int32, [_vp, _vp, ctypes.c_size_t, _vp, ctypes.c_size_t,
                                     ctypes.c_uint32, _size_p, _size_p]),
    "zeq_finish": (ctypes.c_int32, [_vp, _vp, ctypes.c_size_t, _size_p]),
    "zeq_reset": (ctypes.c_int32, [_vp]),
    "zeq_last_error": (ctypes.c_int32, [_vp, ctypes.POINTER(_Error)]),
    "zeq_describe": (ctypes.c_int32, [_vp, ctypes.POINTER(_Description)]),
    "zeq_close": (None, [_vp]),
    "zeq_list_code_sets": (ctypes.c_int32, [_ListVisitor, _vp]),
    "zeq_list_data_directories": (ctypes.c_int32, [_DirVisitor, _vp]),
    "zeq_version": (ctypes.c_char_p, []),
    "QorICONV_Config": (ctypes.c_int32, [ctypes.c_char_p]),
}
_OPTIONAL = {
    "zeq_resolve_name": (ctypes.c_int32, [ctypes.c_char_p, ctypes.POINTER(_NameInfo)]),
    "zeq_list_aliases": (ctypes.c_int32, [_AliasVisitor, _vp]),
}


def _load(path):
    global lib
    if lib is not None:
        return
    try:
        found = ctypes.CDLL(path)
    except OSError as e:
        raise ImportError(f"zeqiconv: cannot use {path}: {e}") from None
    for name, (restype, argtypes) in list(_SPECS.items()) + list(_OPTIONAL.items()):
        fn = getattr(found, name, None)
        if fn is None:
            if name in _SPECS:
                raise ImportError(f"zeqiconv: cannot use {path}: no {name}")
            continue
        fn.restype = restype
        fn.argtypes = argtypes
    lib = found


def _set_exceptions(stream_error, table_error, unknown):
    global StreamError, TableError, UnknownCodeSet
    StreamError, TableError, UnknownCodeSet = stream_error, table_error, unknown


def _text(field):
    return field.decode("utf-8", "replace")


def _path(field):
    return field.decode(_FS, "replace")


def _raise_status(status, what):
    if status == NO_MEMORY:
        raise MemoryError()
    raise StreamError(what, status)


def _description(d):
    tables = [(_text(d.tables[i].code_set), d.tables[i].kind, _path(d.tables[i].path))
              for i in range(min(d.table_count, 2))]
    return {"route": ("identity", "builtin", "tables")[d.route] if 0 <= d.route <= 2
            else "unknown", "from_code_set": _text(d.from_code_set),
            "to_code_set": _text(d.to_code_set), "tables": tables,
            "problem": "" if d.problem == OK else _STATUS[d.problem],
            "problem_path": _path(d.problem_path), "reason": _text(d.reason),
            "searched": _path(d.searched)}


def _open(source, target, options):
    d = _Description(size=ctypes.sizeof(_Description))
    handle = _vp()
    status = lib.zeq_open(source.encode(), target.encode(), ctypes.byref(options),
                          ctypes.byref(handle), ctypes.byref(d))
    if status == OK and handle.value:
        return handle
    if status == NO_MEMORY:
        raise MemoryError()
    kind = (UnknownCodeSet if status == UNKNOWN else
            TableError if status in (NO_TABLES, UNUSABLE) else StreamError)
    reason = _text(d.reason) or _STATUS[status]
    message = f"zeqiconv: cannot convert {source} to {target}: {reason}"
    if d.problem_path:
        message += f" ({_path(d.problem_path)})"
    if d.searched:
        message += f"; searched {_path(d.searched)}"
    raise kind(message, status, _description(d))


def _kind(handle, side):
    d = _Description(size=ctypes.sizeof(_Description))
    if lib.zeq_describe(handle, ctypes.byref(d)) != OK or d.table_count == 0:
        return 0
    return d.tables[0 if side == 0 else d.table_count - 1].kind


def _address(buf):
    return ctypes.cast(ctypes.c_char_p(buf), _vp).value or 0


def _convert(handle, data, pos, room, final):
    """(status, consumed, output) of one library call on bytes data[pos:]."""
    out = ctypes.create_string_buffer(room)
    used, written = ctypes.c_size_t(), ctypes.c_size_t()
    status = lib.zeq_convert(handle, _vp(_address(data) + pos), len(data) - pos, out, room,
                             END if final else 0, ctypes.byref(used), ctypes.byref(written))
    return status, used.value, out.raw[:written.value]


def _finish(handle):
    room = 16
    while True:
        out = ctypes.create_string_buffer(room)
        written = ctypes.c_size_t()
        status = lib.zeq_finish(handle, out, room, ctypes.byref(written))
        if status == OK:
            return out.raw[:written.value]
        if status != OUTPUT_FULL:
            _raise_status(status, "zeqiconv: cannot end the text")
        room *= 4


def _last_error(handle):
    e = _Error(size=ctypes.sizeof(_Error))
    lib.zeq_last_error(handle, ctypes.byref(e))
    return e


def _strict(errors):
    return errors is None or errors == "strict"


def _handler(errors, exc, bytes_ok, size):
    result = codecs.lookup_error(errors)(exc)
    if (not isinstance(result, tuple) or len(result) != 2
            or not (isinstance(result[0], str) or (bytes_ok and isinstance(result[0], bytes)))
            or not isinstance(result[1], int)):
        raise TypeError("encoding error handler must return (str/bytes, int) tuple" if bytes_ok
                        else "decoding error handler must return (str, int) tuple")
    replacement, pos = result
    if not -sys.maxsize - 1 <= pos <= sys.maxsize:
        raise OverflowError("Python int too large to convert to C ssize_t")
    if size is not None:  # (None: the caller checks, against the exception's object)
        if pos < 0:
            pos += size
        if not 0 <= pos <= size:
            raise IndexError(f"position {pos} from error handler out of bounds")
    return replacement, pos


def _decode(handle, encoding, data, errors, final):
    """(text, bytes consumed) of bytes `data`."""
    parts = []
    pos = 0
    exc = None
    size = len(data)
    while True:
        rest = size - pos
        status, used, out = _convert(handle, data, pos, min(2 * rest, _ROOM_MAX) + 64, final)
        parts.append(out)
        pos += used
        if status == OK or (status == INCOMPLETE and not final):
            break
        if status == OUTPUT_FULL:
            continue
        if status not in (ILLEGAL, UNMAPPABLE, INCOMPLETE):
            _raise_status(status, "zeqiconv: decoding failed")
        e = _last_error(handle)
        end = size if status == INCOMPLETE else min(size, pos + max(e.length, 1))
        reason = _text(e.message) or "illegal input"
        if exc is None:
            exc = UnicodeDecodeError(encoding, data, pos, end, reason)
        else:
            exc.start, exc.end, exc.reason = pos, end, reason
        if _strict(errors):
            raise exc
        replacement, pos = _handler(errors, exc, False, None)
        if exc.object is not data and exc.object != data:
            data = bytes(exc.object)
            size = len(data)
        if pos < 0:
            pos += size
        if not 0 <= pos <= size:
            raise IndexError(f"position {pos} from error handler out of bounds")
        parts.append(replacement.encode("utf-16-le", "surrogatepass"))
        if pos == size and not final:
            break
    return b"".join(parts).decode("utf-16-le", "surrogatepass"), pos


def _encode(handle, encoding, text, errors, final, held=None, ends=None):
    # Before the end of a text the library holds back a character that may
    # begin a sequence of several code points that the next piece completes:
    # its position goes into `held` (a list). With `ends` (default: final)
    # the text ends here: ZEQ_END, which also ends the shift state.
    ends = final if ends is None else ends
    units = text.encode("utf-16-le", "surrogatepass")
    astral = len(units) != 2 * len(text)
    parts = []
    exc = None
    k = 0  # bytes of units consumed
    while k < len(units):
        rest = len(units) - k
        status, used, out = _convert(handle, units, k, min(2 * rest, _ROOM_MAX) + 64, ends)
        parts.append(out)
        k += used
        if status == OK:
            break
        if status == OUTPUT_FULL:
            continue
        if (status == INCOMPLETE and not ends and held is not None
                and not (len(units) - k == 2 and 0xD8 <= units[k + 1] <= 0xDB)):
            held.append(len(units[:k].decode("utf-16-le", "surrogatepass")) if astral else k // 2)
            break
        if status not in (ILLEGAL, UNMAPPABLE, INCOMPLETE):
            _raise_status(status, "zeqiconv: encoding failed")
        at = len(units[:k].decode("utf-16-le", "surrogatepass")) if astral else k // 2
        reason = _text(_last_error(handle).message) or "character cannot be converted"
        if exc is None:
            exc = UnicodeEncodeError(encoding, text, at, at + 1, reason)
        else:
            exc.start, exc.end, exc.reason = at, at + 1, reason
        if _strict(errors):
            raise exc
        replacement, pos = _handler(errors, exc, True, len(text))
        if isinstance(replacement, str):
            try:
                parts.append(_encode(handle, encoding, replacement, "strict", False, ends=True))
            except UnicodeEncodeError:
                raise exc from None
        else:
            parts.append(_finish(handle))
            parts.append(replacement)
        k = len(text[:pos].encode("utf-16-le", "surrogatepass"))
    if final:
        parts.append(_finish(handle))
    return b"".join(parts)


def _bytes_like(obj):
    if isinstance(obj, bytes):
        return obj
    try:
        view = memoryview(obj)
    except TypeError:
        raise TypeError(f"a bytes-like object is required, not '{type(obj).__name__}'") \
            from None
    if not view.c_contiguous:
        raise BufferError("memoryview: underlying buffer is not C-contiguous")
    return view.tobytes()


def _codec_options():
    return _Options(size=ctypes.sizeof(_Options), flags=TABLES_REQUIRED,
                    unmappable=ACTION_STOP, invalid=ACTION_STOP)


class Codec:
    """The stateless codec functions of one code set."""

    def __init__(self, code_set, name):
        self.code_set = code_set
        self.name = name
        self._free = {0: [], 1: []}
        handle = self._open(0)
        self.kind = _kind(handle, 0)
        self.stateful = int(self.kind == KIND_STATEFUL)
        self._give(0, handle)

    def _open(self, encoder):
        return (_open("UCS-2", self.code_set, _codec_options()) if encoder
                else _open(self.code_set, "UCS-2", _codec_options()))

    def _take(self, encoder):
        try:
            return self._free[encoder].pop()
        except IndexError:
            return self._open(encoder)

    def _give(self, encoder, handle):
        lib.zeq_reset(handle)
        if len(self._free[encoder]) < 8:
            self._free[encoder].append(handle)
        else:
            lib.zeq_close(handle)

    def decode(self, data, errors=None, /):
        data = _bytes_like(data)
        if errors is not None and not isinstance(errors, str):
            raise TypeError("decode() argument 2 must be str or None")
        handle = self._take(0)
        try:
            return _decode(handle, self.name, data, errors, True)[0], len(data)
        finally:
            self._give(0, handle)

    def encode(self, text, errors=None, /):
        if not isinstance(text, str):
            raise TypeError(f"encode() argument 1 must be str, not {type(text).__name__}")
        if errors is not None and not isinstance(errors, str):
            raise TypeError("encode() argument 2 must be str or None")
        handle = self._take(1)
        try:
            return _encode(handle, self.name, text, errors, True), len(text)
        finally:
            self._give(1, handle)

    def __del__(self):
        for handles in getattr(self, "_free", {}).values():
            for h in handles:
                if lib is not None:
                    lib.zeq_close(h)


class _Coder:
    _stream = None

    @property
    def errors(self):
        return self._errors

    @errors.setter
    def errors(self, value):
        if not isinstance(value, str):
            raise TypeError("errors must be a string")
        self._errors = value

    @errors.deleter
    def errors(self):
        raise AttributeError("cannot delete the errors attribute")

    def __del__(self):
        if self._stream is not None and lib is not None:
            lib.zeq_close(self._stream)
            self._stream = None


def _shift(shifted, data):
    so, si = data.rfind(b"\x0e"), data.rfind(b"\x0f")
    return 1 if so > si else 0 if si > so else shifted


class Decoder(_Coder):
    """The incremental decoder of a Codec."""

    def __init__(self, codec, errors="strict"):
        self.errors = errors
        self._codec = codec
        self._stream = codec._open(0)
        self._pending = b""
        self._shifted = 0

    def decode(self, input, final=False):
        data = _bytes_like(input)
        data = self._pending + data if self._pending else data
        text, used = _decode(self._stream, self._codec.name, data, self.errors, final)
        if self._codec.stateful:
            self._shifted = _shift(self._shifted, data[:used])
        self._pending = b"" if final else data[used:]
        if final:
            lib.zeq_reset(self._stream)
            self._shifted = 0
        return text

    def reset(self):
        lib.zeq_reset(self._stream)
        self._pending = b""
        self._shifted = 0

    def getstate(self):
        return self._pending, self._shifted

    def setstate(self, state):
        if (not isinstance(state, tuple) or len(state) != 2 or not isinstance(state[0], bytes)
                or not isinstance(state[1], int)):
            raise TypeError("setstate() takes a (bytes, int) tuple")
        self.reset()
        if state[1] and self._codec.stateful:
            _convert(self._stream, b"\x0e", 0, 8, False)
            self._shifted = 1
        self._pending = state[0]


class Encoder(_Coder):
    """The incremental encoder of a Codec."""

    def __init__(self, codec, errors="strict"):
        self.errors = errors
        self._codec = codec
        self._stream = codec._open(1)
        self._shifted = 0
        self._pending = ""

    def encode(self, input, final=False):
        if not isinstance(input, str):
            raise TypeError(f"encode() argument 1 must be str, not {type(input).__name__}")
        text = self._pending + input
        held = []
        data = _encode(self._stream, self._codec.name, text, self.errors, final, held)
        self._pending = text[held[0]:] if held else ""
        if self._codec.stateful:
            self._shifted = 0 if final else _shift(self._shifted, data)
        return data

    def reset(self):
        lib.zeq_reset(self._stream)
        self._shifted = 0
        self._pending = ""

    def getstate(self):
        # Bit 0 the double-byte state; bits 1-2 how many UTF-16 units are
        # held back, from bit 3 on the units, 16 bits each.
        units = self._pending.encode("utf-16-le", "surrogatepass")
        held = int.from_bytes(units, "little") if units else 0
        return self._shifted | (len(units) // 2) << 1 | held << 3

    def setstate(self, state):
        if not isinstance(state, int):
            raise TypeError(f"an integer is required, not {type(state).__name__}")
        self.reset()
        held = (state >> 1) & 3 if state > 0 else 0
        if held:
            units = ((state >> 3) & ((1 << (16 * held)) - 1)).to_bytes(2 * held, "little")
            pending = units.decode("utf-16-le", "surrogatepass")
            state &= 1
        else:
            pending = ""
        if state and self._codec.stateful:
            # The double-byte space (U+3000) takes the stream into its state.
            status, _, out = _convert(self._stream, "\u3000".encode("utf-16-le"), 0, 8, False)
            if status != OK or len(out) != 3 or out[0] != 0x0E:
                lib.zeq_reset(self._stream)
                raise ValueError("zeqiconv: cannot restore the double-byte state of this code set")
            self._shifted = 1
        self._pending = pending


class RawStream:
    """One ZeqStream of the library."""

    def __init__(self, source, target, flags=0, unmappable=0, invalid=0, substitution=None,
                 newline=0):
        self._substitution = None if substitution is None else bytes(substitution)
        options = _Options(size=ctypes.sizeof(_Options), flags=flags, unmappable=unmappable,
                           invalid=invalid, newline=newline)
        if self._substitution is not None:
            options.substitution = _address(self._substitution)
            options.substitution_length = len(self._substitution)
        self._handle = None
        self._handle = _open(source, target, options)

    def _live(self):
        if self._handle is None:
            raise ValueError("zeqiconv: the stream is closed")
        return self._handle

    def convert(self, data, final=False):
        handle = self._live()
        data = _bytes_like(data)
        parts, pos = [], 0
        while True:
            status, used, out = _convert(handle, data, pos, 2 * (len(data) - pos) + 64, final)
            parts.append(out)
            pos += used
            if status != OUTPUT_FULL:
                return status, pos, b"".join(parts)

    def finish(self):
        return _finish(self._live())

    def reset(self):
        lib.zeq_reset(self._live())

    def close(self):
        if self._handle is not None:
            lib.zeq_close(self._handle)
            self._handle = None

    def last_error(self):
        e = _last_error(self._live())
        n = min(e.length, 32)
        return (e.status, e.offset, bytes(e.bytes[:n]),
                None if e.code_point == 0xFFFFFFFF else e.code_point, _text(e.message))

    def describe(self):
        d = _Description(size=ctypes.sizeof(_Description))
        status = lib.zeq_describe(self._live(), ctypes.byref(d))
        if status != OK:
            _raise_status(status, "zeqiconv: cannot describe the stream")
        return _description(d)

    __del__ = close


def config(directories):
    return lib.QorICONV_Config(directories.encode(_FS))


def list_code_sets():
    found = []
    visit = _ListVisitor(lambda _c, cs, kind, path: found.append(
        (cs.decode(), kind, _path(path))) or 0)
    status = lib.zeq_list_code_sets(visit, None)
    if status != OK:
        _raise_status(status, "zeqiconv: cannot list the code sets")
    return found


def list_data_directories():
    found = []
    visit = _DirVisitor(lambda _c, d: found.append(_path(d)) or 0)
    status = lib.zeq_list_data_directories(visit, None)
    if status != OK:
        _raise_status(status, "zeqiconv: cannot list the data directories")
    return found


def list_aliases():
    if not hasattr(lib, "zeq_list_aliases"):
        return []
    found = []
    visit = _AliasVisitor(lambda _c, n, cs: found.append((n.decode(), cs.decode())) or 0)
    status = lib.zeq_list_aliases(visit, None)
    if status != OK:
        _raise_status(status, "zeqiconv: cannot list the aliases")
    return found


def resolve_name(name):
    if not hasattr(lib, "zeq_resolve_name"):
        return None
    info = _NameInfo(size=ctypes.sizeof(_NameInfo))
    status = lib.zeq_resolve_name(name.encode(), ctypes.byref(info))
    if status in (UNKNOWN, 9):
        return None
    if status != OK:
        _raise_status(status, "zeqiconv: cannot resolve the name")
    return _text(info.code_set), info.form, info.how, info.converted, info.code_page


def version():
    return lib.zeq_version().decode()
