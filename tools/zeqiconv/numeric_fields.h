// The numbers of mainframe records, to exact decimal text and back: packed
// decimal, zoned decimal and big-endian binary. No floating point anywhere:
// a number is its digits, its sign and the scale its picture gives.
//
// Decimal text is an optional "-", the integer digits without leading zeros
// (at least one), and for a scale above 0 a "." and exactly `scale` digits:
// "-123.45", "0.05", "7". A negative zero keeps its sign ("-0.00"), so that a
// record read and written again keeps its bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "copybook.h"

namespace zeq::cli::numeric {

// The bytes of zoned decimal characters in the record's code set.
struct ZonedBytes {
    uint8_t digit[10] = {};  // '0'..'9'
    uint8_t plus = 0, minus = 0;
    // EBCDIC zoned decimal: digits F0-F9, the sign in the zone nibble of the
    // sign byte (C, A, E, F positive, D, B negative). Otherwise only unsigned
    // fields and separate signs are read.
    bool ebcdic = false;
};

// Reads the field at `bytes` (field.length of them) and appends its decimal
// text to *text. False with the reason
// in *why ("digit nibble 0xC in byte 3") when the bytes do not hold what the
// layout says.
bool decode(const copybook::Field& field, const ZonedBytes& zoned, const uint8_t* bytes,
            std::string* text, std::string* why);

// The longest decimal text decode() and decode_fast() write for the field.
std::size_t max_text_length(const copybook::Field& field);

// decode() for the common case, without building a reason: writes the
// field's decimal text at `out` (room for max_text_length(field)) and
// returns the end. nullptr when the bytes do not hold what the layout says,
// or the form is one this path leaves to decode() (zoned decimal of a code
// set other than EBCDIC); decode() then gives the text or the reason.
char* decode_fast(const copybook::Field& field, const ZonedBytes& zoned, const uint8_t* bytes,
                  char* out);

// Writes decimal text (an optional sign, digits, an optional "." and
// digits) into the field. False with the reason when the text is no number
// or the number does not fit the picture.
bool encode(const copybook::Field& field, const ZonedBytes& zoned, std::string_view text,
            uint8_t* bytes, std::string* why);

}  // namespace zeq::cli::numeric
