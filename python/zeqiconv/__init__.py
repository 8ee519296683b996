"""zeqiconv: Python codecs for IBM code pages, through the zeqiconv library.

Importing the package registers a codec search function: every code set with
a bundled table (or a table in the data directories) can then be named in
bytes.decode, str.encode, open(), codecs.getincrementaldecoder and the rest:

    import zeqiconv
    b"\\x0e\\x45\\x62\\x45\\x66\\x0f".decode("ibm930")      # '日本'
    "Grüße".encode("ibm-1141")
    open("data.txt", encoding="ibm1047")

A code set IBM-nnn answers to ibmnnn, ibm-nnn, ibm_nnn and cpnnn (with and
without leading zeros: ibm037, ibm-37, cp037, ...), and to zeqiconv-ibm-nnn;
UTF-8 is there as IBM-1208 (ibm-1208); UTF-16LE, UTF-16BE, UTF-16, UTF-32LE,
UTF-32BE and UTF-32 only as zeqiconv-utf-16le and so on (Python's utf_16 and
utf_32 codecs keep their names). Python's own codecs are asked first,
so a name they take stays theirs: cp037, ibm037, cp500, ibm1140, cp850,
cp949 ... are Python's codecs, while ibm-037, ibm-1140 or zeqiconv-ibm-850
are the library's (zeqiconv.lookup answers any of them).

Beside the codecs: Stream converts bytes to bytes between any two code sets
in pieces; codesets() lists the code sets and their names; the exceptions
are StreamError, TableError and UnknownCodeSetError (both LookupError), and
ConversionError (a UnicodeError). zeqiconv.dask reads mainframe record
files into Dask.

The library and tables are found as zeqiconv._native describes
(ZEQICONV_LIBRARY, ZEQICONV_PATH, or the build, installation or wheel this
package belongs to).
"""
import codecs
import re
import threading
from typing import Dict, List, NamedTuple, Optional

from . import _native
from ._codec import make_codec
from ._errors import (ConversionError, StreamError, TableError,  # noqa: F401
                      UnknownCodeSetError)
from ._stream import Description, Stream, TableInfo  # noqa: F401

__all__ = ["CodeSet", "ConversionError", "Description", "Stream", "StreamError", "TableError",
           "TableInfo", "UnknownCodeSetError", "code_sets", "codec_names", "codesets",
           "data_dirs", "library_path", "lookup", "version"]

library_path: str = _native.LIBRARY_PATH
data_dirs: List[str] = list(_native.DATA_DIRS)

# Code sets the library converts without a table.
_ALGORITHMIC = {"IBM-1208": 0}
# The Unicode forms: Python has codecs of its own for them (utf_16, utf_32,
# ...), so these are found only under the package's prefixed names
# (zeqiconv-utf-16le, ...), never under Python's.
_UNICODE_FORMS = ("UTF-16LE", "UTF-16BE", "UTF-16", "UTF-32LE", "UTF-32BE", "UTF-32")
_ALGORITHMIC.update({form: 0 for form in _UNICODE_FORMS})
# Stateful code sets (kind 4) converted through another code set's table,
# there when that table is. Python has iso2022_jp and iso2022_kr: these are
# found only under the prefixed names (zeqiconv-iso-2022-jp); each is there
# when all the tables it converts through are.
_THROUGH_TABLE = {"ISO-2022-JP": ("EUC-JP",), "ISO-2022-KR": ("IBM-970",),
                  "ISO-2022-JP-1": ("EUC-JP",),
                  "ISO-2022-JP-2": ("EUC-JP", "IBM-5478", "windows-949", "IBM-9005")}
# GB18030 converts without a table; Python has gb18030, so this one is found
# under the prefixed name and IBM's numbers only.
_GB18030 = "GB18030"
_ALGORITHMIC[_GB18030] = 0
_OWN_NAMES_ONLY = set(_UNICODE_FORMS) | set(_THROUGH_TABLE) | {_GB18030}

_lock = threading.Lock()
_names: Optional[Dict[str, str]] = None  # normalized codec name -> code set
_written: Dict[str, List[str]] = {}      # code set -> its names as written
_tables: Dict[str, tuple] = {}           # code set -> (kind, path)
_codecs: Dict[str, codecs.CodecInfo] = {}
_IBM = re.compile(r"IBM-0*([0-9]+)$")


class CodeSet(NamedTuple):
    """A code set the codecs convert: its name, table kind (1 single-byte, 2
    double-byte, 3 multi-byte, 4 stateful; 0 without a table or unusable),
    table file ("" without one) and the codec names that find it."""
    name: str
    kind: int
    path: str
    aliases: List[str]


def _normalize(name):
    # As codecs.lookup hands names to search functions: lower case, with
    # spaces and hyphens as underscores.
    return name.strip().lower().replace(" ", "_").replace("-", "_")


def _aliases(code_set):
    """The names of a code set, as written (lookups compare them normalized)."""
    if code_set == _GB18030:
        return {"zeqiconv-GB18030", "ibm-1392", "ibm-5488", "zeqiconv-ibm-1392", "zeqiconv-ibm-5488"}
    if code_set in _OWN_NAMES_ONLY:
        return {"zeqiconv-" + code_set}
    names = {code_set, "zeqiconv-" + code_set}
    m = _IBM.match(code_set)
    if m:
        number = int(m.group(1))
        for digits in {str(number), f"{number:03d}"}:
            names |= {f"ibm{digits}", f"ibm-{digits}", f"cp{digits}", f"zeqiconv-ibm-{digits}"}
    return names


def _name_table():
    global _names
    with _lock:
        if _names is None:
            table = {}
            found = [(c, k, p) for c, k, p in _native.z.list_code_sets()
                     if c.upper() != "UCS-2"]
            usable = {c for c, k, _ in found if k > 0}
            found += [(c, k, "") for c, k in _ALGORITHMIC.items()]
            found += [(c, 4, "") for c, bases in _THROUGH_TABLE.items()
                      if all(base in usable for base in bases)]
            named = []
            for code_set, kind, path in found:
                _tables.setdefault(code_set, (kind, path))
                named += [(alias, code_set) for alias in sorted(_aliases(code_set))]
            # The usual names of the library's resolver (cp1252, Shift_JIS, ...).
            named += [(alias, code_set) for alias, code_set in _native.z.list_aliases()
                      if code_set in _tables and code_set not in _OWN_NAMES_ONLY]
            for alias, code_set in named:
                if table.setdefault(_normalize(alias), code_set) == code_set:
                    _written.setdefault(code_set, []).append(alias)
            _names = table
        return _names


def code_sets() -> List[str]:
    """The names of the code sets this package converts."""
    return sorted(c for c in set(_name_table().values()) if _tables[c][0] > 0
                  or c in _ALGORITHMIC)


def codec_names(code_set: str) -> List[str]:
    """Every name under which `code_set` can be looked up here (before Python's
    own codecs take some of them: codecs.lookup asks those first)."""
    return sorted(k for k, v in _name_table().items() if v == code_set)


def codesets() -> List[CodeSet]:
    """Every code set the data directories have a table for (also unusable
    ones, with kind 0), and UTF-8 as IBM-1208, with the names that find it."""
    _name_table()
    return [CodeSet(c, _tables[c][0], _tables[c][1], sorted(set(_written[c])))
            for c in sorted(_written)]


_FORM_TABLE, _FORM_UTF8 = 0, 2


def _resolve(name):
    """The code set the library's resolver gives `name` (IBM0930, CCSID930,
    ...), when this package has a codec for it."""
    found = _native.z.resolve_name(name)
    if not found or not found[3] or found[1] not in (_FORM_TABLE, _FORM_UTF8):
        return None
    code_set = "IBM-1208" if found[1] == _FORM_UTF8 else found[0]
    return code_set if code_set in _tables else None


def lookup(name: str) -> Optional[codecs.CodecInfo]:
    """The CodecInfo of the library's codec for `name`, or None when the name
    is none of its. Unlike codecs.lookup, this also answers names that
    Python's own codecs take. Raises TableError (a LookupError) when the
    code set's table cannot be used, with the file and the reason."""
    if not isinstance(name, str):
        raise TypeError(f"zeqiconv.lookup: name must be str, not {type(name).__name__}")
    key = _normalize(name)
    table = _name_table()
    code_set = table.get(key)
    if code_set is None:
        code_set = _resolve(key[len("zeqiconv_"):] if key.startswith("zeqiconv_") else key)
        # Python's own names of ISO-2022 and GB18030 stay Python's.
        if code_set in _OWN_NAMES_ONLY - set(_UNICODE_FORMS) and not key.startswith("zeqiconv_"):
            code_set = None
    if code_set is None:
        return None
    with _lock:
        info = _codecs.get(code_set)
    if info is None:
        # Made outside the lock: opening the probe stream may load a table.
        info = make_codec(code_set, code_set.lower())
        with _lock:
            info = _codecs.setdefault(code_set, info)
    return info


def version() -> str:
    """The library's version."""
    return _native.z.version()


codecs.register(lookup)
