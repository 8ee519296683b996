"""Mainframe records laid out by a COBOL copybook: text fields decoded with a
codec of this package, packed (COMP-3), zoned (DISPLAY) and binary (COMP,
COMP-4, BINARY, COMP-5) numbers as decimal.Decimal, never as floats.

    from zeqiconv import records
    layout = records.Layout.from_copybook(open("cust.cpy").read())
    for row in records.read("cust.dat", layout, "ibm-037"):
        print(row["CUST-NAME"], row["BALANCE"])      # str, Decimal

The copybook subset is the one `zeqiconv --copybook` reads (the command's
manual page lists it), with the same field names and the same refusals: a
copybook that uses what the reader does not know raises CopybookError with
its line; a field that does not hold what the layout says raises FieldError
with the record, the field and its byte offset in the file.
"""
import codecs
import decimal
import re
import struct
from dataclasses import dataclass, field as _field
from decimal import Decimal

__all__ = ["CopybookError", "FieldError", "Field", "Layout", "Decoder", "Encoder",
           "iter_records", "read"]


class CopybookError(ValueError):
    """A copybook this reader cannot read: its line and what is not supported."""

    def __init__(self, line, what, file_name="copybook"):
        super().__init__(f"{file_name}:{line}: {what}")
        self.line = line
        self.what = what


class FieldError(ValueError):
    """A field whose bytes do not hold what the layout says."""

    def __init__(self, record, field_name, offset, why):
        super().__init__(f"record {record}, field {field_name}, byte offset {offset}: {why}")
        self.record = record
        self.field = field_name
        self.offset = offset
        self.why = why


TEXT, DOUBLE_BYTE, ZONED, PACKED, BINARY, NATIVE_BINARY = (
    "text", "double-byte", "zoned", "packed", "binary", "native-binary")


@dataclass
class Field:
    name: str
    offset: int
    length: int
    type: str = TEXT
    digits: int = 0
    scale: int = 0
    signed: bool = False
    sign_leading: bool = False
    sign_separate: bool = False
    justified_right: bool = False
    filler: bool = False
    line: int = 0

    @property
    def numeric(self):
        return self.type not in (TEXT, DOUBLE_BYTE)


_USAGES = {"DISPLAY", "DISPLAY-1", "NATIONAL", "COMP", "COMPUTATIONAL", "COMP-3",
           "COMPUTATIONAL-3", "PACKED-DECIMAL", "COMP-4", "COMPUTATIONAL-4", "BINARY",
           "COMP-5", "COMPUTATIONAL-5", "COMP-1", "COMPUTATIONAL-1", "COMP-2", "COMPUTATIONAL-2",
           "POINTER", "INDEX", "PROCEDURE-POINTER", "FUNCTION-POINTER", "OBJECT", "COMP-X",
           "COMP-6", "COMPUTATIONAL-6", "COMP-N"}
_NAME = re.compile(r"[A-Z0-9_-]{1,30}$")
_VALUE_WORDS = {"IS", "ARE", "ALL", "THRU", "THROUGH", "ZERO", "ZEROS", "ZEROES", "SPACE",
                "SPACES", "LOW-VALUE", "LOW-VALUES", "HIGH-VALUE", "HIGH-VALUES", "QUOTE",
                "QUOTES", "NULL", "NULLS"}


def _is_name(s):
    return bool(_NAME.match(s)) and any(c.isalpha() for c in s) and s[0] != "-" and s[-1] != "-"


def _usage(u):
    if u in ("", "DISPLAY"):
        return "DISPLAY"
    if u in ("COMP", "COMPUTATIONAL", "COMP-4", "COMPUTATIONAL-4", "BINARY"):
        return "BINARY"
    if u in ("COMP-3", "COMPUTATIONAL-3", "PACKED-DECIMAL"):
        return "PACKED"
    if u in ("COMP-5", "COMPUTATIONAL-5"):
        return "NATIVE"
    return u


class _Item:
    def __init__(self):
        self.level = 0
        self.name = ""
        self.line = 0
        self.picture = ""
        self.usage = ""
        self.sign_given = self.sign_leading = self.sign_separate = False
        self.justified_right = False
        self.occurs = 1
        self.redefines = ""
        self.children = []
        self.parent = None
        self.size = 0
        self.alternatives = []
        self.chosen = None
        self.extent = 0


def _source(text, free_format):
    """The code area as (character, line) pairs, continuation lines joined."""
    chars, lines = [], []
    for number, raw in enumerate(text.split("\n"), 1):
        line = raw[:-1] if raw.endswith("\r") else raw
        for c in line:
            if c == "\t" and not free_format:
                raise CopybookError(number, "a tab in a fixed-format line (its columns are not "
                                    "known); expand the tabs or use --free-format")
            if ord(c) < 0x20 and c != "\t":
                raise CopybookError(number, f"a control character (byte {ord(c)}) is no copybook text")
        continuation = False
        if free_format:
            code = line
            stripped = code.lstrip(" \t")
            if stripped.startswith("*") and not stripped.startswith("*>"):
                code = ""
        else:
            code = ""
            if len(line) > 6:
                indicator = line[6]
                if indicator == "-":
                    continuation = True
                elif indicator not in " */Dd":
                    raise CopybookError(number, f"column 7 holds '{indicator}', which is no "
                                        "indicator (blank, *, /, D or -)")
                if indicator in " -":
                    code = line[7:72]
        quote = None
        for i, c in enumerate(code):
            if quote:
                if c == quote:
                    quote = None
            elif c in "\"'":
                quote = c
            elif code.startswith("*>", i):
                code = code[:i]
                break
        if continuation:
            code = code.lstrip(" ")
            if not code:
                continue
            while chars and chars[-1] == " ":
                chars.pop()
                lines.pop()
            if code[0] in "\"'":
                code = code[1:]
        else:
            chars.append(" ")
            lines.append(number)
        chars.extend(code)
        lines.extend([number] * len(code))
    return "".join(chars), lines


def _tokens(text, lines):
    """(text, line, literal, period) of each word."""
    out = []
    i, n = 0, len(text)
    while i < n:
        c = text[i]
        if c in " \t":
            i += 1
            continue
        if c in ",;" and (i + 1 == n or text[i + 1] == " "):
            i += 1
            continue
        if c in "\"'":
            j, value = i + 1, []
            while j < n:
                if text[j] == c:
                    if j + 1 < n and text[j + 1] == c:
                        value.append(c)
                        j += 2
                        continue
                    break
                value.append(text[j])
                j += 1
            out.append(("".join(value), lines[i], True, False))
            i = j + 1
            continue
        j = i
        while j < n and text[j] not in " \t":
            if text[j] == "." and (j + 1 == n or text[j + 1] == " "):
                break
            if text[j] in ",;" and (j + 1 == n or text[j + 1] == " "):
                break
            j += 1
        if j > i:
            out.append((text[i:j].upper(), lines[i], False, False))
        if j < n and text[j] == ".":
            out.append((".", lines[j], False, True))
            j += 1
        i = j
    return out


def _entry(tokens, item):
    i, end = 0, len(tokens)
    item.level = int(tokens[0][0])
    item.line = tokens[0][1]
    i = 1

    def fail(line, what):
        raise CopybookError(line, what)

    if i < end and not tokens[i][2] and tokens[i][0] == "FILLER":
        i += 1
    elif (i < end and not tokens[i][2] and _is_name(tokens[i][0]) and tokens[i][0] not in _USAGES
          and tokens[i][0] not in ("PIC", "PICTURE", "REDEFINES", "OCCURS", "VALUE", "SIGN", "USAGE")):
        item.name = tokens[i][0]
        i += 1
    while i < end:
        w, line, literal, _ = tokens[i]
        if literal:
            fail(line, "a literal where a clause was expected")
        if w in ("PIC", "PICTURE"):
            i += 1
            if i < end and tokens[i][0] == "IS":
                i += 1
            if i >= end:
                fail(line, "PICTURE without its character string")
            item.picture = tokens[i][0]
            i += 1
        elif w == "USAGE":
            i += 1
            if i < end and tokens[i][0] == "IS":
                i += 1
            if i >= end or tokens[i][0] not in _USAGES:
                fail(line, "USAGE without a usage this reader knows")
            item.usage = tokens[i][0]
            i += 1
        elif w in _USAGES:
            item.usage = w
            i += 1
        elif w == "REDEFINES":
            i += 1
            if i >= end or not _is_name(tokens[i][0]):
                fail(line, "REDEFINES without a name")
            item.redefines = tokens[i][0]
            i += 1
        elif w == "OCCURS":
            i += 1
            if i >= end or not tokens[i][0].isdigit():
                fail(line, "OCCURS without a number of times")
            item.occurs = int(tokens[i][0])
            if not 0 < item.occurs <= 100000:
                fail(line, f"OCCURS {tokens[i][0]} TIMES is out of range")
            i += 1
            if i < end and tokens[i][0] == "TO":
                fail(line, "OCCURS ... TO ... DEPENDING ON (records of varying layout) is not supported")
            if i < end and tokens[i][0] == "TIMES":
                i += 1
            while i < end and tokens[i][0] in ("ASCENDING", "DESCENDING", "INDEXED"):
                i += 1
                while i < end and tokens[i][0] in ("KEY", "IS", "BY"):
                    i += 1
                while (i < end and _is_name(tokens[i][0]) and tokens[i][0] not in
                       ("ASCENDING", "DESCENDING", "INDEXED", "PIC", "PICTURE", "VALUE", "SIGN")
                       and tokens[i][0] not in _USAGES):
                    i += 1
        elif w == "DEPENDING":
            fail(line, "OCCURS DEPENDING ON is not supported")
        elif w in ("SIGN", "LEADING", "TRAILING"):
            if w == "SIGN":
                i += 1
                if i < end and tokens[i][0] == "IS":
                    i += 1
            if i >= end or tokens[i][0] not in ("LEADING", "TRAILING"):
                fail(line, "SIGN without LEADING or TRAILING")
            item.sign_given = True
            item.sign_leading = tokens[i][0] == "LEADING"
            i += 1
            if i < end and tokens[i][0] == "SEPARATE":
                item.sign_separate = True
                i += 1
                if i < end and tokens[i][0] == "CHARACTER":
                    i += 1
        elif w in ("JUST", "JUSTIFIED"):
            item.justified_right = True
            i += 1
            if i < end and tokens[i][0] == "RIGHT":
                i += 1
        elif w in ("VALUE", "VALUES"):
            i += 1
            while i < end:
                t, _, lit, _ = tokens[i]
                nxt_lit = i + 1 < end and tokens[i + 1][2]
                if (lit or t in _VALUE_WORDS or (t and (t[0].isdigit() or t[0] in "+-."))
                        or (len(t) == 1 and nxt_lit)):
                    i += 1
                else:
                    break
        elif w in ("GLOBAL", "EXTERNAL", "IS"):
            i += 1
        elif w in ("SYNC", "SYNCHRONIZED"):
            fail(line, "SYNCHRONIZED (slack bytes for alignment) is not supported")
        elif w == "BLANK":
            fail(line, "BLANK WHEN ZERO is not supported")
        elif w == "RENAMES":
            fail(line, "RENAMES is not supported")
        else:
            fail(line, f"'{w}' is not supported here")


def _picture(pic, line):
    """(class, characters, digits, scale, signed) of a picture."""
    def fail(what):
        raise CopybookError(line, f"PICTURE {pic}: {what}")

    expanded = []
    i = 0
    while i < len(pic):
        c = pic[i]
        if c == "(":
            close = pic.find(")", i)
            if close < 0 or close == i + 1 or not expanded:
                fail("a repetition without its count")
            count = pic[i + 1:close]
            if not count.isdigit() or len(count) > 6:
                fail("a repetition count that is no number")
            if int(count) == 0:
                fail("a repetition of 0")
            expanded.extend(expanded[-1] * (int(count) - 1))
            i = close
        else:
            expanded.append(c)
        i += 1
    e = "".join(expanded)
    if not e:
        fail("empty")
    if len(e) > 65535:
        fail("too long")
    if set(e) <= set("GNB"):
        if not set(e) & set("GN"):
            fail("no G or N")
        return "double-byte", len(e), 0, 0, False
    if set(e) <= set("XA9") and set(e) & set("XA"):
        return "alphanumeric", len(e), 0, 0, False
    if set(e) <= set("S9VP"):
        if "P" in e:
            fail("scaling positions (P) are not supported")
        if "S" in e[1:]:
            fail("S stands only first")
        if e.count("V") > 1:
            fail("more than one V")
        digits = e.count("9")
        scale = e[e.index("V"):].count("9") if "V" in e else 0
        if digits == 0:
            fail("no digit")
        if digits > 31:
            fail("more than 31 digits")
        return "numeric", 0, digits, scale, e[0] == "S"
    if "E" in e:
        fail("floating-point pictures are not supported")
    if set(e) <= set("9XAZ*+-.,$B0/CRDBV"):
        return "edited", len(e) - e.count("V"), 0, 0, False
    fail("characters this reader does not know")


def _binary_size(digits):
    return 2 if digits <= 4 else 4 if digits <= 9 else 8


@dataclass
class Layout:
    """The elementary fields of one record, in record order (FILLER included)."""
    record_name: str
    length: int
    fields: list = _field(default_factory=list)

    @property
    def columns(self):
        return [f for f in self.fields if not f.filler]

    @classmethod
    def from_copybook(cls, text, redefines=(), record=None, free_format=False,
                      file_name="copybook"):
        """Reads a copybook's text. `redefines`: names of items taken in place
        of the items they redefine (default: the first definition); `record`:
        the 01 level to take (default: the first)."""
        try:
            return _build(text, [r.upper() for r in redefines], record, free_format)
        except CopybookError as e:
            raise CopybookError(e.line, e.what, file_name) from None


def _build(text, redefines, record_name, free_format):
    chars, lines = _source(text, free_format)
    tokens = _tokens(chars, lines)
    root = _Item()
    stack = [root]
    i = 0
    while i < len(tokens):
        w, line, literal, _ = tokens[i]
        if not literal and w in ("EJECT", "SKIP1", "SKIP2", "SKIP3"):
            i += 1
            if i < len(tokens) and tokens[i][3]:
                i += 1
            continue
        if not literal and w in ("COPY", "REPLACE", "BASIS"):
            raise CopybookError(line, f"{w} is not supported: give the copybook with its "
                                "members expanded")
        end = i
        while end < len(tokens) and not tokens[end][3]:
            end += 1
        if end == len(tokens):
            raise CopybookError(line, "an entry without its closing period")
        if literal or not (w.isdigit() and len(w) <= 2):
            raise CopybookError(line, f"'{w}' where a level number was expected")
        level = int(w)
        if level == 88:
            i = end + 1
            continue
        if level == 66:
            raise CopybookError(line, "level 66 (RENAMES) is not supported")
        if not (1 <= level <= 49 or level == 77):
            raise CopybookError(line, f"level {w} is no data description level")
        item = _Item()
        _entry(tokens[i:end], item)
        if level == 77:
            item.level = 1
        while len(stack) > 1 and stack[-1].level >= item.level:
            stack.pop()
        item.parent = stack[-1]
        stack[-1].children.append(item)
        stack.append(item)
        i = end + 1
    if not root.children:
        raise CopybookError(1, "no data description entry")
    if root.children[0].level == 1:
        chosen = None
        for c in root.children:
            if (chosen is None) if record_name is None else c.name == record_name.upper():
                chosen = c
        if chosen is None:
            raise CopybookError(0, f"--record {record_name}: no 01 level of that name")
        for c in root.children:
            if c is not chosen and c.level != 1:
                raise CopybookError(c.line, f"level {c.level} outside the 01 level before it")
        rec = chosen
        rec.redefines = ""
    else:
        rec = root
        root.level = 1
    rec.occurs = 1
    _sizes(rec, "", False, False, False)
    for name in redefines:
        chosen = _find(rec, name)
        if chosen is None:
            raise CopybookError(0, f"--redefines {name}: no such item in the record")
        if not chosen.redefines and not chosen.alternatives:
            raise CopybookError(chosen.line, f"--redefines {name}: the item neither redefines "
                                "nor is redefined")
        original = chosen if not chosen.redefines else _redefined_of(chosen)
        original.chosen = chosen
    fields, parents = [], []
    _emit(rec, 0, "", [], fields, parents)
    seen = {}
    for f in fields:
        if not f.filler:
            seen[f.name] = seen.get(f.name, 0) + 1
    for f, parent in zip(fields, parents):
        if not f.filler and seen[f.name] > 1 and parent:
            f.name = f"{parent}.{f.name}"
    if rec.size == 0:
        raise CopybookError(rec.line, "the record holds no byte")
    return Layout(rec.name, rec.size, fields)


def _find(item, name):
    if item.name == name:
        return item
    for c in item.children:
        found = _find(c, name)
        if found is not None:
            return found
    return None


def _redefined_of(item):
    for s in item.parent.children:
        if s.name == item.redefines:
            return s
    return None


def _sizes(item, usage, sign_given, sign_leading, sign_separate):
    if item.usage:
        usage = item.usage
    if item.sign_given:
        sign_given, sign_leading, sign_separate = True, item.sign_leading, item.sign_separate
    item.usage, item.sign_given = usage, sign_given
    item.sign_leading, item.sign_separate = sign_leading, sign_separate
    if item.children:
        if item.picture:
            raise CopybookError(item.line, "a group item with a PICTURE")
        by_name = {}
        for c in item.children:
            _sizes(c, usage, sign_given, sign_leading, sign_separate)
            if c.redefines:
                original = by_name.get(c.redefines)
                if original is None:
                    raise CopybookError(c.line, f"REDEFINES {c.redefines}: no item of that name "
                                        "stands before it at its level")
                if original.redefines:
                    original = _redefined_of(original)
                original.alternatives.append(c)
            if c.name:
                by_name[c.name] = c
        at = 0
        for c in item.children:
            if c.redefines:
                continue
            c.extent = max([c.size * c.occurs] + [a.size * a.occurs for a in c.alternatives])
            at += c.extent
        item.size = at
        return
    if not item.picture:
        if item.level == 1:
            item.size = 0
            return
        raise CopybookError(item.line, "an elementary item without a PICTURE")
    kind, chars, digits, scale, signed = _picture(item.picture, item.line)
    u = _usage(usage)
    if u not in ("DISPLAY", "BINARY", "PACKED", "NATIVE", "DISPLAY-1", "NATIONAL"):
        raise CopybookError(item.line, f"USAGE {usage} is not supported")
    if kind == "double-byte":
        if u not in ("DISPLAY", "DISPLAY-1", "NATIONAL"):
            raise CopybookError(item.line, f"a double-byte picture with USAGE {usage}")
        item.size = 2 * chars
    elif kind in ("alphanumeric", "edited"):
        if u != "DISPLAY":
            raise CopybookError(item.line, f"a text picture with USAGE {usage}")
        item.size = chars
    elif u == "DISPLAY":
        item.size = digits + (1 if sign_separate and signed else 0)
    elif u == "PACKED":
        item.size = digits // 2 + 1
    elif u in ("BINARY", "NATIVE"):
        if digits > 18:
            raise CopybookError(item.line, "a binary item of more than 18 digits")
        item.size = _binary_size(digits)
    else:
        raise CopybookError(item.line, f"a numeric picture with USAGE {usage}")


def _emit(item, offset, parent, indexes, fields, parents):
    for n in range(item.occurs):
        idx = indexes + ([n + 1] if item.occurs > 1 else [])
        at = offset + n * item.size
        if item.children:
            child_at = at
            for c in item.children:
                if c.redefines:
                    continue
                _emit(c.chosen or c, child_at, item.name, idx, fields, parents)
                child_at += c.extent
            continue
        if item.size == 0:
            continue
        kind, _, digits, scale, signed = _picture(item.picture, item.line)
        u = _usage(item.usage)
        f = Field(item.name, at, item.size, line=item.line, filler=not item.name,
                  justified_right=item.justified_right)
        if kind == "double-byte":
            f.type = DOUBLE_BYTE
        elif kind == "numeric":
            f.type = {"PACKED": PACKED, "BINARY": BINARY, "NATIVE": NATIVE_BINARY}.get(u, ZONED)
            f.digits, f.scale, f.signed = digits, scale, signed
            f.sign_leading = item.sign_leading
            f.sign_separate = item.sign_separate and signed and u == "DISPLAY"
        if idx:
            f.name += "(" + ",".join(map(str, idx)) + ")"
        fields.append(f)
        parents.append(parent)


# --- Numbers ---

# Pictures have up to 31 digits; the default context's 28 would round them.
_EXACT = decimal.Context(prec=64)


def _number(negative, digits, scale):
    value = int(digits) if digits else 0
    d = Decimal(value).scaleb(-scale, _EXACT)
    if scale:
        d = d.quantize(Decimal(1).scaleb(-scale, _EXACT), context=_EXACT)
    return d.copy_negate() if negative else d


def _sign(f, nibble, where):
    if nibble in (0xC, 0xA, 0xE, 0xF):
        return False
    if nibble in (0xD, 0xB):
        if not f.signed:
            raise ValueError(f"negative sign 0x{nibble:X} {where} of an unsigned field")
        return True
    raise ValueError(f"sign nibble 0x{nibble:X} {where} is no sign")


def _decode_packed(f, b):
    nibbles = b.hex().upper()
    body = nibbles[:-1]
    if len(body) > f.digits:
        if body[0] != "0":
            raise ValueError(f"the first nibble is 0x{body[0]}, beyond the {f.digits} digits of "
                             "the picture")
        body = body[1:]
    for k, c in enumerate(nibbles[:-1]):
        if c not in "0123456789":
            raise ValueError(f"digit nibble 0x{c} in byte {k // 2 + 1}")
    negative = _sign(f, b[-1] & 0xF, f"in byte {len(b)}")
    return _number(negative, body, f.scale)


def _decode_zoned(f, z, b):
    negative = False
    first, count = 0, len(b)
    if f.sign_separate:
        at = 0 if f.sign_leading else len(b) - 1
        if b[at] == z.minus:
            negative = True
        elif b[at] != z.plus:
            raise ValueError(f"sign byte 0x{b[at]:02X} in byte {at + 1} is neither + nor -")
        if at == 0:
            first = 1
        count -= 1
    sign_at = None if f.sign_separate else (0 if f.sign_leading and f.signed else len(b) - 1)
    digits = []
    for i in range(first, first + count):
        c = b[i]
        if z.ebcdic:
            zone, digit = c >> 4, c & 0xF
            if digit > 9 or (i != sign_at and zone != 0xF):
                raise ValueError(f"byte {i + 1} (0x{c:02X}) is no digit")
            if i == sign_at:
                negative = _sign(f, zone, f"in the zone of byte {i + 1}")
            digits.append(chr(48 + digit))
        else:
            if c not in z.digit:
                raise ValueError(f"byte {i + 1} (0x{c:02X}) is no digit")
            digits.append(chr(48 + z.digit.index(c)))
    return _number(negative, "".join(digits), f.scale)


def _decode_binary(f, b):
    value = int.from_bytes(b, "big", signed=f.signed)
    if f.type == BINARY and abs(value) >= 10 ** f.digits:
        raise ValueError(f"value {value} has more than the {f.digits} digits of the picture")
    return _number(value < 0, str(abs(value)), f.scale)


def _digits_of(f, value, width):
    """(negative, digits string of `width` at the field's scale) of a number."""
    d = Decimal(value) if not isinstance(value, Decimal) else value
    if not d.is_finite():
        raise ValueError(f"{value} is no decimal number")
    sign, digits, exponent = d.as_tuple()
    scaled = d.scaleb(f.scale, _EXACT)
    if scaled != scaled.to_integral_value():
        raise ValueError(f"{value} has more than the {f.scale} decimal places of the picture")
    n = abs(int(scaled))
    s = str(n)
    if len(s) > width or (n == 0 and False):
        raise ValueError(f"{value} has more than the {width - f.scale} integer digits of the picture")
    return bool(sign), s.rjust(width, "0")


@dataclass
class _Zoned:
    digit: bytes
    plus: int
    minus: int
    ebcdic: bool


def _zoned_bytes(encoding, layout):
    zoned = [f for f in layout.fields if f.type == ZONED]
    if not zoned:
        return None
    chars = "0123456789+-".encode(encoding)
    if len(chars) != 12:
        raise LookupError(f"{encoding} has no one-byte digits and signs for zoned decimal fields")
    z = _Zoned(chars[:10], chars[10], chars[11], chars[:10] == bytes(range(0xF0, 0xFA)))
    if not z.ebcdic and any(f.signed and not f.sign_separate for f in zoned):
        raise LookupError("zoned decimal fields with the sign in a digit need an EBCDIC code "
                          f"page; {encoding} writes its digits as other bytes (use SIGN SEPARATE)")
    return z


def _stateful(encoding):
    return b"\x0e\x0f".decode(encoding) == ""


class Decoder:
    """Decodes records of a layout: {name: str | Decimal}."""

    def __init__(self, layout, encoding, trim="none"):
        if trim not in ("none", "right", "both"):
            raise ValueError("trim is none, right or both")
        self.layout = layout
        self.encoding = codecs.lookup(encoding).name
        self.trim = trim
        self._zoned = _zoned_bytes(encoding, layout)
        self._stateful = _stateful(encoding)
        self._columns = layout.columns

    def _text(self, s, ideographic=False):
        blanks = " \u3000" if ideographic else " "
        if self.trim == "right":
            return s.rstrip(blanks)
        if self.trim == "both":
            return s.strip(blanks)
        return s

    def field(self, f, b):
        """The value of field `f` from its bytes; ValueError with the reason."""
        if f.type == TEXT:
            try:
                return self._text(b.decode(self.encoding))
            except UnicodeDecodeError as e:
                raise ValueError(f"byte {e.start + 1} (0x{b[e.start]:02X}) is no character") from None
        if f.type == DOUBLE_BYTE:
            return self._text(self._double_byte(b), True)
        if f.type == PACKED:
            return _decode_packed(f, b)
        if f.type == ZONED:
            return _decode_zoned(f, self._zoned, b)
        return _decode_binary(f, b)

    def _double_byte(self, b):
        if self._stateful:
            for i, c in enumerate(b):
                if c in (0x0E, 0x0F):
                    raise ValueError(f"byte {i + 1} is a shift byte in a double-byte field")
            try:
                s = (b"\x0e" + b + b"\x0f").decode(self.encoding)
            except UnicodeDecodeError as e:
                raise ValueError(str(e.reason)) from None
            if len(s) != len(b) // 2:
                raise ValueError("the field holds no double-byte characters alone")
            return s
        out = []
        for i in range(0, len(b), 2):
            try:
                s = b[i:i + 2].decode(self.encoding)
            except UnicodeDecodeError as e:
                raise ValueError(str(e.reason)) from None
            if len(s) != 1:
                raise ValueError(f"bytes {i + 1}-{i + 2} are no double-byte character")
            out.append(s)
        return "".join(out)

    def decode(self, record, number=1, offset=0):
        """The row of one record; FieldError with record `number` and the byte
        offset (`offset` is the record's offset in its file)."""
        row = {}
        for f in self._columns:
            try:
                row[f.name] = self.field(f, record[f.offset:f.offset + f.length])
            except ValueError as e:
                raise FieldError(number, f.name, offset + f.offset, str(e)) from None
        return row


class Encoder:
    """Writes rows of a layout back into records."""

    def __init__(self, layout, encoding, record_length=None):
        self.layout = layout
        self.encoding = codecs.lookup(encoding).name
        self._zoned = _zoned_bytes(encoding, layout)
        self._stateful = _stateful(encoding)
        self.length = record_length or layout.length
        if self.length < layout.length:
            raise ValueError(f"a record length of {self.length} is shorter than the layout's "
                             f"{layout.length} bytes")
        self._blank = " ".encode(encoding)
        self._template = bytearray((self._blank * self.length)[:self.length])
        for f in layout.fields:
            if f.filler and f.numeric:
                self._template[f.offset:f.offset + f.length] = self._number(f, 0)

    def _number(self, f, value):
        if f.type in (PACKED, ZONED):
            negative, digits = _digits_of(f, value, f.digits)
            # A negative number is no value of an unsigned field (a negative zero is 0).
            if negative and not f.signed and int(digits) != 0:
                raise ValueError(f"{value} is negative, the field unsigned")
        if f.type == PACKED:
            nibbles = digits.rjust(f.length * 2 - 1, "0")
            sign = "F" if not f.signed else ("D" if negative else "C")
            return bytes.fromhex(nibbles + sign)
        if f.type == ZONED:
            negative, digits = _digits_of(f, value, f.digits)
            negative = negative and f.signed
            z = self._zoned
            b = bytearray(z.digit[int(c)] for c in digits)
            if f.sign_separate:
                sign = z.minus if negative else z.plus
                return bytes([sign]) + bytes(b) if f.sign_leading else bytes(b) + bytes([sign])
            if z.ebcdic:
                at = 0 if f.sign_leading and f.signed else len(b) - 1
                zone = 0xF if not f.signed else (0xD if negative else 0xC)
                b[at] = (zone << 4) | (b[at] & 0xF)
            return bytes(b)
        width = f.digits if f.type == BINARY else 20 + f.scale
        negative, digits = _digits_of(f, value, width)
        n = -int(digits) if negative else int(digits)
        try:
            return n.to_bytes(f.length, "big", signed=f.signed)
        except OverflowError:
            raise ValueError(f"{value} does not fit in {f.length} "
                             f"{'signed' if f.signed else 'unsigned'} bytes") from None

    def field(self, f, value):
        if f.numeric:
            if isinstance(value, float):
                raise TypeError(f"{f.name}: a float is no exact number; give a Decimal, an int "
                                "or decimal text")
            if isinstance(value, str):
                if not re.fullmatch(r"[+-]?(\d+\.?\d*|\.\d+)", value):
                    raise ValueError(f"'{value}' is no decimal number")
                value = Decimal(value)
            return self._number(f, value)
        if f.type == DOUBLE_BYTE:
            pairs = b"".join(self._pair(c) for c in value)
            blank = self._pair("\u3000")
        else:
            pairs = value.encode(self.encoding)
            blank = self._blank
        if len(pairs) > f.length or (f.length - len(pairs)) % len(blank):
            raise ValueError(f"its text takes {len(pairs)} bytes, the field {f.length}")
        fill = blank * ((f.length - len(pairs)) // len(blank))
        return fill + pairs if f.justified_right else pairs + fill

    def _pair(self, c):
        b = c.encode(self.encoding)
        if self._stateful and len(b) == 4 and b[0] == 0x0E and b[3] == 0x0F:
            return b[1:3]
        if not self._stateful and len(b) == 2:
            return b
        raise ValueError(f"'{c}' is no double-byte character of {self.encoding}")

    def encode(self, row):
        record = bytearray(self._template)
        for f in self.layout.columns:
            try:
                record[f.offset:f.offset + f.length] = self.field(f, row[f.name])
            except KeyError:
                raise ValueError(f"the row lacks the field {f.name}") from None
            except (ValueError, UnicodeEncodeError) as e:
                raise ValueError(f"field {f.name}: {e}") from None
        return bytes(record)


def iter_records(f, layout=None, record_length=None, variable=False, block_descriptors=False,
                 start=0, stop=None):
    """(offset, record bytes) of each record of the binary file `f`: fixed
    records of `record_length` (default: the layout's length), or variable
    records behind record descriptor words (in blocks behind block descriptor
    words when asked). `start`/`stop` read only the records that start in
    [start, stop) (fixed records: from the record boundary at or after
    `start`)."""
    if not variable:
        n = record_length or layout.length
        first = -(-start // n) * n
        f.seek(first)
        offset = first
        while stop is None or offset < stop:
            r = f.read(n)
            if not r:
                return
            if len(r) < n:
                raise ValueError(f"byte offset {offset}: the file ends inside a record "
                                 f"({len(r)} of {n} bytes)")
            yield offset, r
            offset += n
        return
    f.seek(start)
    offset = start
    block_end = 0
    while stop is None or offset < stop:
        if block_descriptors and offset >= block_end:
            d = f.read(4)
            if not d:
                return
            if len(d) < 4 or d[2:4] != b"\0\0" or struct.unpack(">H", d[:2])[0] < 8:
                raise ValueError(f"byte offset {offset}: no block descriptor word ({d.hex(' ')})")
            block_end = offset + struct.unpack(">H", d[:2])[0]
            offset += 4
            continue
        d = f.read(4)
        if not d:
            return
        length = struct.unpack(">H", d[:2])[0] if len(d) == 4 else 0
        if len(d) < 4 or d[2:4] != b"\0\0" or length < 4 or (block_descriptors and
                                                              offset + length > block_end):
            raise ValueError(f"byte offset {offset}: no record descriptor word ({d.hex(' ')})")
        r = f.read(length - 4)
        if len(r) < length - 4:
            raise ValueError(f"byte offset {offset}: the file ends inside a record")
        yield offset + 4, r
        offset += length


def read(path, layout, encoding, trim="none", **framing):
    """Rows of every record of the file at `path` (see iter_records for the
    framing arguments)."""
    decoder = Decoder(layout, encoding, trim)
    with open(path, "rb") as f:
        for number, (offset, record) in enumerate(iter_records(f, layout, **framing), 1):
            if len(record) < layout.length:
                raise FieldError(number, layout.record_name, offset,
                                 f"the record holds {len(record)} bytes, the layout {layout.length}")
            yield decoder.decode(record, number, offset)
