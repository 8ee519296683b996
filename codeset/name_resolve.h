// From a name as a user writes it to the code set the library converts
// through: the one resolver of the streaming interface, and through it of the
// command and the Python package.
#pragma once

#include <cstdint>

namespace zeq {

// The encoding form a name stands for. Only kTable, kUcs2 and kUtf8 are
// converted; the UTF-16 and UTF-32 forms are known names without a converter.
enum class NameForm { kTable, kUcs2, kUtf8, kUtf16, kUtf16Le, kUtf16Be, kUtf32, kUtf32Le, kUtf32Be };

// How the name was resolved.
enum class NameRoute {
    kNumber,         // a code page number, or an IBM spelling of one (ibm-37, CCSID37)
    kConfiguration,  // a name of the site's "oxtcpcs.cfg", or a table of that very name
    kUnicode,        // a spelling of UTF-8, UCS-2, UTF-16 or UTF-32
    kAlias,          // a usual name of a bundled code set (cp1252, Shift_JIS)
    kLiteral         // none of these: searched as a table name as it is written
};

struct ResolvedName {
    char name[65];    // as the converter layer takes it, modifiers kept ("UCS-2" for UCS-2)
    char plain[65];   // without "@" modifiers
    NameForm form;
    NameRoute route;
    bool has_code_page;  // a code page number is known (for the built-in tables)
    uint32_t code_page;
};

enum class ResolveResult { kOk, kUnknown, kNoMemory };

// Resolves a name. In this order: all digits, a code page number (looked up
// as QorICONV_CodePageToCodeSet does, then another number of a bundled code
// set); "UCS-2"; a name of "oxtcpcs.cfg"; a spelling of UTF-8, UCS-2, UTF-16
// or UTF-32; IBMnnn, IBM-nnn, IBM0nnnn, CCSIDnnn (any case, "-", "_" and
// spaces ignored), the code page nnn; a usual name of a bundled code set
// (ICU's aliases, where ICU opens a bundled converter for them, then glibc's
// charmap and iconv aliases), unless a table of the name as written exists;
// CPnnn, MSnnn, WINDOWS-nnn that are no usual name, the code page nnn (glibc's
// convention); else the name as written. Modifiers ("@...") stay on the
// result. kUnknown for an empty name or one of 65 characters or more, or a
// number beyond 32 bits.
ResolveResult resolve_name(const char* text, ResolvedName* out);

// A code page number resolved alone (zeq_open_code_pages).
ResolveResult resolve_code_page(uint32_t code_page, ResolvedName* out);

}  // namespace zeq
