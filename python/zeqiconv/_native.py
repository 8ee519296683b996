"""ctypes binding of the streaming interface of libzeqiconv (zeqiconv_stream.h).

Finds the library and its data directories once, on import:

- the library: the file that ZEQICONV_LIBRARY names; else the one this
  package was built or installed with (_location.py, written by the build and
  by cmake --install); else libzeqiconv.so on the loader's search path;
- the tables: the directories of ZEQICONV_PATH (separated by ";", as the
  library reads them itself, before those of LOCPATH); else the bundled
  tables beside the library (<dir>/share/zeqiconv or <dir>/../share/zeqiconv,
  as in a build tree and under an installation prefix), searched after
  LOCPATH's directories so that a site's own tables there take precedence.
  They are handed to the library through QorICONV_Config (behind a copy of
  LOCPATH's list, when that is set); the environment is left as it is
  (LOCPATH is also the C library's locale path).
"""
import ctypes
import ctypes.util
import os
import sys

# Status values of zeqiconv_stream.h.
OK = 0
OUTPUT_FULL = 1
ILLEGAL_INPUT = 2
UNMAPPABLE = 3
INCOMPLETE_INPUT = 4
NO_MEMORY = 5
NO_TABLES = 6
UNUSABLE_TABLE = 7
UNKNOWN_CODE_SET = 8
BAD_ARGUMENT = 9
FAILED = 10

ACTION_STOP = 1
TABLES_REQUIRED = 0x1
END = 0x1
KIND_STATEFUL = 4

STATUS_NAMES = {
    OK: "ok", OUTPUT_FULL: "output full", ILLEGAL_INPUT: "illegal input",
    UNMAPPABLE: "unmappable", INCOMPLETE_INPUT: "incomplete input", NO_MEMORY: "no memory",
    NO_TABLES: "no tables", UNUSABLE_TABLE: "unusable table",
    UNKNOWN_CODE_SET: "unknown code set", BAD_ARGUMENT: "bad argument", FAILED: "failed",
}


class ZeqOptions(ctypes.Structure):
    _fields_ = [("size", ctypes.c_uint32), ("flags", ctypes.c_uint32),
                ("unmappable", ctypes.c_int32), ("invalid", ctypes.c_int32),
                ("substitution", ctypes.c_void_p), ("substitution_length", ctypes.c_uint32),
                ("newline", ctypes.c_int32)]


class ZeqError(ctypes.Structure):
    _fields_ = [("size", ctypes.c_uint32), ("status", ctypes.c_int32),
                ("offset", ctypes.c_uint64), ("length", ctypes.c_uint32),
                ("bytes", ctypes.c_uint8 * 32), ("code_point", ctypes.c_uint32),
                ("message", ctypes.c_char * 160)]


class ZeqTableInfo(ctypes.Structure):
    _fields_ = [("code_set", ctypes.c_char * 65), ("kind", ctypes.c_int32),
                ("path", ctypes.c_char * 272)]


class ZeqDescription(ctypes.Structure):
    _fields_ = [("size", ctypes.c_uint32), ("route", ctypes.c_int32),
                ("from_code_set", ctypes.c_char * 65), ("to_code_set", ctypes.c_char * 65),
                ("table_count", ctypes.c_uint32), ("tables", ZeqTableInfo * 2),
                ("problem", ctypes.c_int32), ("problem_path", ctypes.c_char * 272),
                ("reason", ctypes.c_char * 160)]


_size_p = ctypes.POINTER(ctypes.c_size_t)
ListVisitor = ctypes.CFUNCTYPE(ctypes.c_int, ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int32,
                               ctypes.c_char_p)


def _location():
    try:
        from . import _location as loc
    except ImportError:
        return None, None
    here = os.path.dirname(os.path.abspath(__file__))
    library = os.path.normpath(os.path.join(here, loc.LIBRARY)) if loc.LIBRARY else None
    data = os.path.normpath(os.path.join(here, loc.DATA_DIR)) if loc.DATA_DIR else None
    return library, data


def find_library():
    """Path of the library to load (see the module's description)."""
    named = os.environ.get("ZEQICONV_LIBRARY")
    if named:
        return named
    library, _ = _location()
    if library and os.path.exists(library):
        return library
    found = ctypes.util.find_library("zeqiconv")
    if found:
        return found
    raise ImportError("zeqiconv: libzeqiconv not found; set ZEQICONV_LIBRARY to its path")


def find_data_dirs(library_path):
    """The data directories to search for tables (see the module's description)."""
    named = os.environ.get("ZEQICONV_PATH")
    if named:
        return [d for d in named.split(";") if d]
    _, data = _location()
    candidates = [data] if data else []
    real = os.path.realpath(library_path) if os.path.sep in library_path else None
    if real:
        d = os.path.dirname(real)
        candidates += [os.path.join(d, "share", "zeqiconv"),
                       os.path.join(d, os.pardir, "share", "zeqiconv"),
                       os.path.join(d, os.pardir, os.pardir, "share", "zeqiconv")]
    for c in candidates:
        if os.path.isdir(os.path.join(c, "uconvTab")):
            return [os.path.normpath(c)]
    return []


def _declare(lib):
    c_void_pp = ctypes.POINTER(ctypes.c_void_p)
    specs = {
        "zeq_open": (ctypes.c_int32, [ctypes.c_char_p, ctypes.c_char_p,
                                      ctypes.POINTER(ZeqOptions), c_void_pp,
                                      ctypes.POINTER(ZeqDescription)]),
        "zeq_convert": (ctypes.c_int32, [ctypes.c_void_p, ctypes.c_void_p, ctypes.c_size_t,
                                         ctypes.c_void_p, ctypes.c_size_t, ctypes.c_uint32,
                                         _size_p, _size_p]),
        "zeq_finish": (ctypes.c_int32, [ctypes.c_void_p, ctypes.c_void_p, ctypes.c_size_t,
                                        _size_p]),
        "zeq_reset": (ctypes.c_int32, [ctypes.c_void_p]),
        "zeq_last_error": (ctypes.c_int32, [ctypes.c_void_p, ctypes.POINTER(ZeqError)]),
        "zeq_describe": (ctypes.c_int32, [ctypes.c_void_p, ctypes.POINTER(ZeqDescription)]),
        "zeq_close": (None, [ctypes.c_void_p]),
        "zeq_list_code_sets": (ctypes.c_int32, [ListVisitor, ctypes.c_void_p]),
        "zeq_version": (ctypes.c_char_p, []),
        "QorICONV_Config": (ctypes.c_int32, [ctypes.c_char_p]),
    }
    for name, (restype, argtypes) in specs.items():
        fn = getattr(lib, name)
        fn.restype = restype
        fn.argtypes = argtypes


LIBRARY_PATH = find_library()
try:
    lib = ctypes.CDLL(LIBRARY_PATH)
    _declare(lib)
except (OSError, AttributeError) as e:
    raise ImportError(f"zeqiconv: cannot use {LIBRARY_PATH}: {e}") from None
def _use_data_dirs(dirs, named):
    # Before any stream is opened. LOCPATH's list is separated by ";" on
    # every system; its first directory is also where "oxtcpcs.cfg" is read
    # when ZEQICONV_PATH names none.
    locpath = os.environ.get("LOCPATH", "")
    if not dirs or named:
        return  # ZEQICONV_PATH: the library searches it by itself
    present = [d for d in locpath.split(";") if d]
    search = present + [d for d in dirs if d not in present]
    lib.QorICONV_Config(";".join(search).encode(sys.getfilesystemencoding()))


DATA_DIRS = find_data_dirs(LIBRARY_PATH)
_use_data_dirs(DATA_DIRS, bool(os.environ.get("ZEQICONV_PATH")))


class StreamError(Exception):
    """A failure of the library other than a conversion error."""

    def __init__(self, status, message):
        super().__init__(message)
        self.status = status


def _text(field):
    return field.decode("utf-8", "replace")


class Stream:
    """One converter of the library (a ZeqStream), used by one thread at a time."""

    __slots__ = ("_handle", "kind", "__weakref__")

    def __init__(self, source, target):
        options = ZeqOptions(size=ctypes.sizeof(ZeqOptions), flags=TABLES_REQUIRED,
                             unmappable=ACTION_STOP, invalid=ACTION_STOP)
        description = ZeqDescription(size=ctypes.sizeof(ZeqDescription))
        handle = ctypes.c_void_p()
        self._handle = None
        status = lib.zeq_open(source.encode(), target.encode(), ctypes.byref(options),
                              ctypes.byref(handle), ctypes.byref(description))
        if status == NO_MEMORY:
            raise MemoryError(f"zeqiconv: no memory to open {source} to {target}")
        if status != OK or not handle.value:
            reason = _text(description.reason) or STATUS_NAMES.get(status, str(status))
            raise StreamError(status, f"zeqiconv: cannot convert {source} to {target}: {reason}")
        self._handle = handle
        self.kind = max((description.tables[i].kind for i in range(description.table_count)),
                        default=0)

    def convert(self, data, offset, length, room, final):
        """Converts data[offset:offset+length] (data: bytes). Returns
        (status, consumed, output bytes)."""
        out = ctypes.create_string_buffer(room)
        consumed = ctypes.c_size_t()
        written = ctypes.c_size_t()
        base = ctypes.cast(ctypes.c_char_p(data), ctypes.c_void_p).value or 0
        status = lib.zeq_convert(self._handle, ctypes.c_void_p(base + offset), length, out, room,
                                 END if final else 0, ctypes.byref(consumed),
                                 ctypes.byref(written))
        return status, consumed.value, ctypes.string_at(out, written.value)

    def finish(self):
        """Ends the text: the shift-in byte of a stateful target, if it is due."""
        room = 16
        while True:
            out = ctypes.create_string_buffer(room)
            written = ctypes.c_size_t()
            status = lib.zeq_finish(self._handle, out, room, ctypes.byref(written))
            if status == OK:
                return ctypes.string_at(out, written.value)
            if status != OUTPUT_FULL:
                raise StreamError(status, "zeqiconv: cannot end the text: "
                                  + STATUS_NAMES.get(status, str(status)))
            room *= 4

    def reset(self):
        lib.zeq_reset(self._handle)

    def last_error(self):
        error = ZeqError(size=ctypes.sizeof(ZeqError))
        lib.zeq_last_error(self._handle, ctypes.byref(error))
        return error.length, _text(error.message)

    def __del__(self):
        # Also at interpreter exit, when the module's globals may be gone.
        handle = getattr(self, "_handle", None)
        if handle is not None and lib is not None:
            lib.zeq_close(handle)
            self._handle = None


def list_code_sets():
    """[(code set, kind, table path)] of every code set with a usable table."""
    found = []

    def visit(_context, code_set, kind, path):
        if kind > 0:
            found.append((code_set.decode(), kind, path.decode(sys.getfilesystemencoding(),
                                                                "replace")))
        return 0

    callback = ListVisitor(visit)
    status = lib.zeq_list_code_sets(callback, None)
    if status != OK:
        raise StreamError(status, "zeqiconv: cannot list the code sets: "
                          + STATUS_NAMES.get(status, str(status)))
    return found


def version():
    return lib.zeq_version().decode()
