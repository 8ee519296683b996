"""zeqiconv.Stream: bytes of one code set to bytes of another, in pieces."""
from typing import List, NamedTuple, Optional

from . import _errors as e
from ._native import z  # the extension (or its ctypes stand-in), the library loaded

_ACTIONS = {"default": 0, "stop": 1, "skip": 2, "substitute": 3}
_NEWLINES = {"default": 0, "unix": 1}
_TABLES_REQUIRED = 0x1
_ALLOW_BUILTIN = 0x2


class TableInfo(NamedTuple):
    """One table of a converter: its code set, kind (1 single-byte, 2
    double-byte, 3 multi-byte, 4 stateful; 0 none) and file."""
    code_set: str
    kind: int
    path: str


class Description(NamedTuple):
    """What a converter uses: route is "identity", "builtin" (the built-in
    byte tables) or "tables"; problem, problem_path and reason say why tables
    were not used ("" when they were), searched where the search looked."""
    route: str
    from_code_set: str
    to_code_set: str
    tables: List[TableInfo]
    problem: str
    problem_path: str
    reason: str
    searched: str = ""


def description(d: dict) -> Description:
    return Description(d["route"], d["from_code_set"], d["to_code_set"],
                       [TableInfo(*t) for t in d["tables"]], d["problem"], d["problem_path"],
                       d["reason"], d.get("searched", ""))


def _choice(table, value, what):
    try:
        return table[value]
    except (KeyError, TypeError):
        raise ValueError(f"zeqiconv: {what} must be one of {', '.join(table)}, "
                         f"not {value!r}") from None


class Stream:
    """A converter from code set `source` to code set `target` (names as the
    library resolves them: IBM-930, 930, UTF-8, UCS-2 ...) that converts a
    text in pieces, bytes to bytes:

        with zeqiconv.Stream("IBM-930", "UTF-8") as s:
            for piece in pieces:
                out.write(s.convert(piece))
            out.write(s.finish())

    A character cut at the end of a piece waits for the next one; the shift
    state carries over. `unmappable` (characters the target lacks) and
    `invalid` (bytes that are no character of the source) are "stop" (raise
    ConversionError), "skip", "substitute" (the target's substitution
    character, or `substitution`) or "default" (what the library's five
    functions do: substitute unmappable characters, stop at invalid input).
    `newline="unix"` swaps the EBCDIC newlines as z/OS UNIX text does. A pair
    without conversion tables is refused (TableError) unless `allow_builtin`
    lets it convert through the library's built-in approximations.
    """

    def __init__(self, source: str, target: str, *, unmappable: str = "stop",
                 invalid: str = "stop", substitution: Optional[bytes] = None,
                 newline: str = "default", allow_builtin: bool = False) -> None:
        if not isinstance(source, str) or not isinstance(target, str):
            raise TypeError("zeqiconv.Stream: source and target must be str")
        self._raw = z.RawStream(source, target, _ALLOW_BUILTIN if allow_builtin else 0,
                                _choice(_ACTIONS, unmappable, "unmappable"),
                                _choice(_ACTIONS, invalid, "invalid"),
                                None if substitution is None else bytes(substitution),
                                _choice(_NEWLINES, newline, "newline"))
        self.source = source
        self.target = target
        self._pending = b""
        self._offset = 0

    @property
    def offset(self) -> int:
        """Bytes of the text consumed since the stream was opened or reset."""
        return self._offset

    def convert(self, data, final: bool = False) -> bytes:
        """Converts a piece (any bytes-like object); with `final` the text
        ends (a cut character is an error, a stateful target is shifted back).
        Raises ConversionError at a character it cannot convert."""
        pending = self._pending
        buf = pending + bytes(data) if pending else data
        status, used, out = self._raw.convert(buf, final)
        at = self._offset + used
        self._offset = at
        if status == e.OK:
            self._pending = b""
            return out
        if status == e.INCOMPLETE_INPUT and not final:
            self._pending = bytes(buf[used:])
            return out
        self._pending = b""
        if status in (e.ILLEGAL_INPUT, e.UNMAPPABLE, e.INCOMPLETE_INPUT):
            _, _, failing, code_point, reason = self._raw.last_error()
            raise e.ConversionError(f"zeqiconv: {self.source} to {self.target}: {reason} "
                                    f"at offset {at}", status, at, failing, code_point, reason,
                                    out, used - len(pending))
        raise e.StreamError(f"zeqiconv: {self.source} to {self.target}: conversion failed "
                            f"(status {status})", status)

    def finish(self) -> bytes:
        """Ends the text: what is due at its end (a stateful target's
        shift-in byte); the stream is then in its initial state."""
        out = self.convert(b"", final=True)
        self._offset = 0
        return out

    def reset(self) -> None:
        """Back to the initial state without writing anything."""
        self._raw.reset()
        self._pending = b""
        self._offset = 0

    def describe(self) -> Description:
        """The converter's route and tables."""
        return description(self._raw.describe())

    def close(self) -> None:
        """Frees the converter; the stream cannot convert any more."""
        self._raw.close()

    def __enter__(self) -> "Stream":
        return self

    def __exit__(self, *exc) -> None:
        self.close()

    def __repr__(self) -> str:
        return f"zeqiconv.Stream({self.source!r}, {self.target!r})"
