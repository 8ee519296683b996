"""Finds the library and its data directories once, on import, and loads the
library into the extension (_zeqiconv):

- the library: the file that ZEQICONV_LIBRARY names; else the one this
  package was built or installed with (_location.py, written by the build,
  by cmake --install and by the package's wheel); else libzeqiconv.so on the
  loader's search path;
- the tables: the directories of ZEQICONV_PATH (separated by ";", as the
  library reads them itself, before those of LOCPATH); else the bundled
  tables that _location.py names, or those beside the library
  (<dir>/share/zeqiconv or <dir>/../share/zeqiconv, as in a build tree and
  under an installation prefix), searched after LOCPATH's directories so
  that a site's own tables there take precedence. They are handed to the
  library through QorICONV_Config (behind a copy of LOCPATH's list, when that
  is set); the environment is left as it is (LOCPATH is also the C library's
  locale path).
"""
import os
import sys

from . import _errors

# The compiled extension, else the same interface over ctypes (the Windows
# package, or ZEQICONV_PURE_PYTHON=1).
if os.environ.get("ZEQICONV_PURE_PYTHON"):
    from . import _purepy as z
else:
    try:
        from . import _zeqiconv as z
    except ImportError:
        from . import _purepy as z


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
    import ctypes.util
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


def _use_data_dirs(dirs, named):
    # Before any stream is opened. LOCPATH's list is separated by ";" on
    # every system; its first directory is also where "oxtcpcs.cfg" is read
    # when ZEQICONV_PATH names none.
    if not dirs or named:
        return  # ZEQICONV_PATH: the library searches it by itself
    present = [d for d in os.environ.get("LOCPATH", "").split(";") if d]
    search = present + [d for d in dirs if d not in present]
    z.config(";".join(search))


LIBRARY_PATH = find_library()
z._set_exceptions(_errors.StreamError, _errors.TableError, _errors.UnknownCodeSetError)
z._load(LIBRARY_PATH)
DATA_DIRS = find_data_dirs(LIBRARY_PATH)
_use_data_dirs(DATA_DIRS, bool(os.environ.get("ZEQICONV_PATH")))
del sys
