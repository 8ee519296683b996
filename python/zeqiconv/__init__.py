"""zeqiconv: Python codecs for IBM code pages, through the zeqiconv library.

Importing the package registers a codec search function: every code set with
a bundled table (or a table in the data directories) can then be named in
bytes.decode, str.encode, open(), codecs.getincrementaldecoder and the rest:

    import zeqiconv
    b"\\x0e\\x45\\x62\\x45\\x66\\x0f".decode("ibm930")      # '日本'
    "Grüße".encode("ibm-1141")
    open("data.txt", encoding="ibm1047")

A code set IBM-nnn answers to ibmnnn, ibm-nnn, ibm_nnn and cpnnn (with and
without leading zeros: ibm037, ibm-37, cp037, ...), and to zeqiconv-ibm-nnn.
Python's own codecs are asked first, so a name they take stays theirs: cp037,
ibm037, cp500, ibm1140, cp850, cp949 ... are Python's codecs, while ibm-037,
ibm-1140 or zeqiconv-ibm-850 are the library's.

The library and tables are found as _native describes (ZEQICONV_LIBRARY,
ZEQICONV_PATH, or the build or installation this package belongs to).
"""
import codecs
import re
import threading

from . import _native
from ._codec import make_codec

__all__ = ["code_sets", "codec_names", "lookup", "library_path", "data_dirs", "version"]

library_path = _native.LIBRARY_PATH
data_dirs = list(_native.DATA_DIRS)

_lock = threading.Lock()
_names = None      # normalized codec name -> code set
_codecs = {}       # code set -> CodecInfo
_IBM = re.compile(r"IBM-0*([0-9]+)$")


def _normalize(name):
    # As codecs.lookup hands names to search functions: lower case, with
    # spaces and hyphens as underscores.
    return name.strip().lower().replace(" ", "_").replace("-", "_")


def _aliases(code_set):
    names = {code_set, "zeqiconv-" + code_set}
    m = _IBM.match(code_set)
    if m:
        number = int(m.group(1))
        for digits in {str(number), f"{number:03d}"}:
            names |= {f"ibm{digits}", f"ibm-{digits}", f"cp{digits}", f"zeqiconv-ibm-{digits}"}
    return {_normalize(x) for x in names}


def _name_table():
    global _names
    with _lock:
        if _names is None:
            table = {}
            for code_set, _kind, _path in _native.list_code_sets():
                if code_set.upper() == "UCS-2":
                    continue
                for alias in _aliases(code_set):
                    table.setdefault(alias, code_set)
            _names = table
        return _names


def code_sets():
    """The code sets this package converts (those with a usable table)."""
    return sorted(set(_name_table().values()))


def codec_names(code_set):
    """Every name under which `code_set` can be looked up here (before Python's
    own codecs take some of them: codecs.lookup asks those first)."""
    return sorted(k for k, v in _name_table().items() if v == code_set)


def lookup(name):
    """The CodecInfo of the library's codec for `name`, or None. Unlike
    codecs.lookup, this also answers names that Python's own codecs take."""
    code_set = _name_table().get(_normalize(name))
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


def _search(name):
    try:
        return lookup(name)
    except _native.StreamError:
        return None


def version():
    """The library's version."""
    return _native.version()


codecs.register(_search)
