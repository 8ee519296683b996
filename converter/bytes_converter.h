// The converters without a table file: the identity copy of a code set to
// itself, and the built-in byte tables (a pair of known code pages that has
// no usable tables), each byte or UCS-2 unit of the source giving one of
// the target. Which copy or which 256-byte table a pair takes is decided
// above this layer (api/route.h), from the classes of its code pages.
#pragma once

#include <cstddef>
#include <cstdint>

#include "converter/converter.h"

namespace zeq {

// What a call does with the source.
enum class BytesShape : uint8_t {
    kCopy,       // identity: the bytes as they are
    kCopyUnits,  // identity of UCS-2 in whole units (an odd last byte is cut)
    kMap,        // built-in: each byte through `map`
    kNarrow,     // built-in: the low byte of each little-endian UCS-2 unit, through `map`
    kWiden,      // built-in: each byte through `map`, widened to a little-endian unit
};

struct BytesPlan {
    BytesShape shape;
    uint8_t map[256];  // kMap, kNarrow, kWiden
};

struct BytesConverter {
    Converter base;
    BytesPlan plan;
};

// A descriptor for the plan, or invalid_converter() without memory. With
// `whole_text` its calls are the five functions' (ConverterOperations::
// whole_text): all of a call's input or nothing, and, narrowing, an odd
// count of bytes is refused whole as no UCS-2 (kStopped); otherwise a call
// converts the whole units that fit and stops before the rest (an odd last
// byte of UCS-2 is incomplete input).
Converter* bytes_converter_open(const BytesPlan& plan, bool whole_text);

// A call of such a descriptor without one: the plan over `n` bytes into
// `room` bytes, with the five's whole-text rules or a stream's.
ExecResult bytes_plan_convert(const BytesPlan& plan, bool whole_text, const uint8_t* input,
                              std::size_t n, uint8_t* output, std::size_t room);

}  // namespace zeq
