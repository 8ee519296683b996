// What the streaming interface needs of an open converter beyond exec: the
// character of the source at the point where a conversion stopped (its length
// and Unicode value), the target's substitution character written on its own,
// the substitution settings chosen per stream, and which tables it uses.
#pragma once

#include <cstddef>
#include <cstdint>

#include "converter/converter.h"

namespace zeq {

struct UconvObject;

// The character that starts at `bytes` (`count` bytes available), read in the
// converter's current source shift state, which is left as it was.
struct SourceChar {
    std::size_t length;   // its bytes; for a cut character, the bytes available
    bool complete;        // false: the input ends inside it
    bool mapped;          // it has a UCS-2 value (code_point)
    uint32_t code_point;  // the value when mapped, else 0xFFFFFFFF
};
void converter_source_char(Converter* cd, const uint8_t* bytes, std::size_t count,
                           SourceChar* out);

// True when the converter reads UCS-2 (its source is UCS-2) or writes it.
bool converter_reads_ucs2(Converter* cd);
bool converter_writes_ucs2(Converter* cd);

// Writes the target's substitution character at *output, as the kernel of the
// target's kind writes a substituted character (a stateful target shifts as
// needed); towards UCS-2 the unit U+001A in the output's byte order.
// 0 on success; E2BIG without room (nothing written); EILSEQ when the target
// has no substitution bytes.
int converter_write_substitution(Converter* cd, uint8_t** output, std::size_t* output_count);

// Substitution of characters the target lacks: `enable` turns it on (1) or
// off (0) for the table that writes the target code set, or keeps the
// table's setting (-1); `bytes` (when not null)
// replace its substitution bytes. 0 on success; EINVAL when the length does
// not suit the table's kind (1 byte for kind 1, 1 or 2 for kinds 2 and 4,
// 1 to 31 for kind 3), or substitution is asked for and the table has no
// bytes. A converter that writes UCS-2 has nothing to substitute: 0.
int converter_set_substitution(Converter* cd, int enable, const uint8_t* bytes,
                               std::size_t length);

// The table objects of the converter: source side (reads code set bytes)
// and target side (writes them); null where that side is UCS-2.
UconvObject* converter_reading_table(Converter* cd);
UconvObject* converter_writing_table(Converter* cd);

// For the classes' operations (ConverterOperations, converter.h) on their
// UCS-2 sides, which the UCS and UTF-8 converters share.
//
// The UCS-2 character at a stop (`count` bytes, at least one): a surrogate
// pair is one character of two units (as the converters read it), a high
// surrogate that ends the input is cut, anything else is one unit.
void ucs2_source_char(const uint8_t* bytes, std::size_t count, bool big_endian, SourceChar* out);
// Writes the unit U+001A, which replaces a character towards UCS-2: 0, or
// E2BIG below 2 bytes of room.
int ucs2_write_substitution(uint8_t** output, std::size_t* output_count, bool big_endian);
// A converter that writes UCS-2 has nothing to substitute: 0.
int ucs2_set_substitution(Converter* cd, int enable, const uint8_t* bytes, std::size_t length);

}  // namespace zeq
