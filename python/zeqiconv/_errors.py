"""The exceptions of zeqiconv."""

# Status values of the library's streaming interface.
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


class StreamError(Exception):
    """A failure the library reports: `status` is its status number and
    `description` (when an open failed) the refused converter's description
    as a dict (route, tables, problem, problem_path, reason)."""

    def __init__(self, message, status=FAILED, description=None):
        super().__init__(message)
        self.status = status
        self.description = description


class TableError(StreamError, LookupError):
    """No conversion table for a code set, or one that cannot be used: the
    message says which file and why."""


class UnknownCodeSetError(StreamError, LookupError):
    """A code set name the library cannot resolve."""


class ConversionError(StreamError, UnicodeError):
    """A Stream met input it cannot convert.

    offset: the failing character's offset in the text fed since the stream
    was opened or reset; bytes: its bytes; code_point: the character (for an
    unmappable one) or None; reason: the library's words; output: what the
    call converted before it; consumed: the bytes of the call's piece before
    it (the stream stands there: feed what follows the failing bytes to go
    on)."""

    def __init__(self, message, status, offset, bytes_, code_point, reason, output, consumed):
        super().__init__(message, status)
        self.offset = offset
        self.bytes = bytes_
        self.code_point = code_point
        self.reason = reason
        self.output = output
        self.consumed = consumed
