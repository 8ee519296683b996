"""Installed beside the package zeqiconv with a .pth file that imports it at
interpreter start: it registers a codec search function that imports
zeqiconv (and so loads its library) only when a name that may be one of its
codecs is looked up, so that b"...".decode("ibm-930") works in any program
without `import zeqiconv`."""
import codecs

# (No re here: this runs at every interpreter start.)
_MAYBE = ("ibm", "cp", "ccsid", "ebcdic", "zeqiconv")


def _search(name):
    if not name.lower().startswith(_MAYBE):
        return None
    try:
        import zeqiconv
    except ImportError:
        return None
    return zeqiconv.lookup(name)


codecs.register(_search)
