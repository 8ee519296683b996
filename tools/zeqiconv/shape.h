// How the characters of a conversion's two code sets lie in their bytes, as
// far as the command can tell from the stream's description: enough to know
// where a text may be cut into pieces that convert, one by one, to exactly
// the bytes of the whole.
#pragma once

#include "convert.h"
#include "zeqiconv_stream.h"

namespace zeq::cli {

enum class Layout {
    Unknown,     // nothing is known: never cut
    SingleByte,  // one byte, one character (kind 1 tables, the built-in pages)
    DoubleByte,  // one or two bytes (kind 2): a byte that can only end a character ends one
    MultiByte,   // tries of several bytes (kind 3)
    Stateful,    // shift-out / shift-in (kind 4)
    Utf8,
    Ucs2,        // little-endian 16-bit units (as the library takes them)
};

struct ConversionShape {
    bool identity = false;  // a copy
    Layout source = Layout::Unknown;
    Layout target = Layout::Unknown;
    // Neither side keeps a state from one character to the next.
    bool stateless() const {
        return source != Layout::Stateful && target != Layout::Stateful &&
               source != Layout::Unknown && target != Layout::Unknown;
    }
};

ConversionShape describe_shape(const ZeqDescription& d, const Unicode& from, const Unicode& to);

}  // namespace zeq::cli
