/*
 * Converts packed, zoned and binary record fields to decimal text and back, choosing the routine
 * by the field's type. decode() checks the bytes, collects the digits and has write_decimal()
 * place sign and point; decode_fast() applies the same sign, digit and picture rules but gives up
 * with nullptr where decode() would build a reason. encode() goes the other way: parse_decimal()
 * lays the text out as a fixed number of digits at the field's scale, and the routine for the type
 * packs them. Each routine finishes its checks before it writes, so a failure leaves the text or
 * the field's bytes as they were.
 */
#include "numeric_fields.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdio>
#include <cstring>

namespace zeq::cli::numeric {

namespace {


using copybook::Field;
using copybook::FieldType;
using copybook::SignPlace;

std::string hex_nibble(unsigned v) {
    char b[8];
    std::snprintf(b, sizeof b, "0x%X", v);
    return b;
}

std::string hex_byte(unsigned v) {
    char b[8];
    std::snprintf(b, sizeof b, "0x%02X", v);
    return b;
}

// Up to 40 digits, most significant first, kept without allocating.
struct Digits {
    char d[40];
    std::size_t n = 0;
    void push(char c) { d[n++] = c; }
};

// Writes `count` digits, digit(0) the most significant, as decimal text at
// the scale (at most 3 + count + scale bytes); returns the end. Byte by
// byte from the field's own bytes: no copy of digits just written is read
// again.
template <class Digit>
char* write_decimal(bool negative, std::size_t count, unsigned scale, Digit digit, char* o) {
    // Fewer digits than the scale needs read as leading zeros.
    std::size_t integer = count > scale ? count - scale : 0;
    // Leading zeros of the integer part are skipped: digits 00123 at scale 2 have three integer
    // digits, k stops at 2, and the text becomes "1.23".
    std::size_t k = 0;
    while (k < integer && digit(k) == 0) ++k;
    *o = '-';
    // The minus is written in any case and the pointer moves past it only for a negative number;
    // otherwise the next character overwrites it. There is always a next one, as the integer part
    // has at least one digit.
    o += negative;
    if (k == integer) *o++ = '0';
    for (; k < integer; ++k) *o++ = static_cast<char>('0' + digit(k));
    if (scale > 0) {
        *o++ = '.';
        // Fills the places between the point and the first digit when there are fewer digits than
        // the scale: a single 5 at scale 2 gives "0.05".
        for (std::size_t z = count; z < scale; ++z) *o++ = '0';
        for (k = integer; k < count; ++k) *o++ = static_cast<char>('0' + digit(k));
    }
    return o;
}

// Adapts digits held as characters to write_decimal(), which wants values from 0 to 9.
char* format_to(bool negative, const char* digits, std::size_t count, unsigned scale, char* o) {
    return write_decimal(negative, count, scale,
                         [digits](std::size_t k) { return static_cast<unsigned>(digits[k] - '0'); }, o);
}

void format(bool negative, const char* digits, std::size_t count, unsigned scale,
            std::string* out) {
    std::size_t at = out->size();
    // Grows the string to the longest possible result (the 3 are a sign, a lone 0 and the point),
    // writes in place behind the text already there, then cuts it back to the real end.
    out->resize(at + 3 + count + scale);
    char* end = format_to(negative, digits, count, scale, out->data() + at);
    out->resize(static_cast<std::size_t>(end - out->data()));
}

bool positive_sign(unsigned nibble) {
    // F has to stay among the positive signs: the encoders write it for unsigned fields, which
    // would not read back without it.
    return nibble == 0xC || nibble == 0xA || nibble == 0xE || nibble == 0xF;
}

bool negative_sign(unsigned nibble) { return nibble == 0xD || nibble == 0xB; }

// The sign nibble of a packed or zoned field; false with the reason.
bool read_sign(const Field& field, unsigned nibble, bool* negative, std::string* why,
               const std::string& where) {
    if (positive_sign(nibble)) {
        *negative = false;
        return true;
    }
    if (negative_sign(nibble)) {
        // Positive signs pass for signed and unsigned fields alike; a negative one is an error in
        // an unsigned field, even when the digits are all zero.
        if (!field.is_signed) {
            *why = "negative sign " + hex_nibble(nibble) + " " + where + " of an unsigned field";
            return false;
        }
        *negative = true;
        return true;
    }
    *why = "sign nibble " + hex_nibble(nibble) + " " + where + " is no sign";
    return false;
}

bool decode_packed(const Field& field, const uint8_t* b, std::string* text, std::string* why) {
    Digits digits;
    // Each byte holds two nibbles and the very last one is the sign, so 3 bytes carry 5 digits: 12
    // 34 5D in a signed field of scale 2 reads as "-123.45".
    std::size_t nibbles = field.length * 2 - 1;
    bool pad = nibbles > field.digits;  // an even digit count leaves a leading nibble
    for (std::size_t n = 0; n < nibbles; ++n) {
        // Even nibble numbers are the high half of a byte, odd ones the low half.
        unsigned v = (n % 2 == 0) ? b[n / 2] >> 4 : b[n / 2] & 0xF;
        if (v > 9) {
            *why = "digit nibble " + hex_nibble(v) + " in byte " + std::to_string(n / 2 + 1);
            return false;
        }
        if (n == 0 && pad) {
            if (v != 0) {
                *why = "the first nibble is " + hex_nibble(v) + ", beyond the " +
                       std::to_string(field.digits) + " digits of the picture";
                return false;
            }
            // The leading nibble is checked but not kept, so that the digits collected are those
            // of the picture.
            continue;
        }
        digits.push(static_cast<char>('0' + v));
    }
    bool negative = false;
    unsigned sign = b[field.length - 1] & 0xF;
    // The signs A, C, E and F are positive for any field and skip the call, with `negative` still
    // false. The rest go to read_sign(), which either accepts a minus or writes the reason.
    if ((sign < 0xA || negative_sign(sign)) &&
        !read_sign(field, sign, &negative, why, "in byte " + std::to_string(field.length)))
        return false;
    format(negative, digits.d, digits.n, field.scale, text);
    return true;
}

bool decode_zoned(const Field& field, const ZonedBytes& z, const uint8_t* b, std::string* text,
                  std::string* why) {
    // `first` and `count` frame the digit bytes. A separate leading sign moves both, a separate
    // trailing one only shortens the count.
    std::size_t first = 0, count = field.length;
    bool negative = false;
    if (field.sign_separate) {
        std::size_t at = field.sign_place == SignPlace::Leading ? 0 : field.length - 1;
        if (b[at] == z.minus) negative = true;
        else if (b[at] != z.plus) {
            *why = "sign byte " + hex_byte(b[at]) + " in byte " + std::to_string(at + 1) +
                   " is neither + nor -";
            return false;
        }
        if (at == 0) first = 1;
        --count;
    }
    // The byte whose zone carries the sign, when the sign is not apart.
    std::size_t sign_at = field.sign_separate               ? SIZE_MAX
                          : field.sign_place == SignPlace::Leading && field.is_signed ? 0
                                                                       : field.length - 1;
    Digits digits;
    for (std::size_t i = first; i < first + count; ++i) {
        uint8_t c = b[i];
        if (z.ebcdic) {
            unsigned zone = c >> 4, digit = c & 0xF;
            if (digit > 9) {
                *why = "byte " + std::to_string(i + 1) + " (" + hex_byte(c) + ") is no digit";
                return false;
            }
            // A separate sign sets sign_at to SIZE_MAX, which no index reaches, so each digit byte
            // must then have zone F. Otherwise one byte carries both digit and sign: F1 F2 D3 is
            // -123 with a trailing sign. Unsigned fields have their last byte examined this way
            // too, so a zone of C passes there and D is refused.
            if (i == sign_at) {
                if ((zone < 0xA || negative_sign(zone)) &&
                    !read_sign(field, zone, &negative, why,
                               "in the zone of byte " + std::to_string(i + 1)))
                    return false;
            } else if (zone != 0xF) {
                *why = "byte " + std::to_string(i + 1) + " (" + hex_byte(c) + ") is no digit";
                return false;
            }
            digits.push(static_cast<char>('0' + digit));
        } else {
            // Outside EBCDIC a byte must equal one of the ten digit characters exactly, and its
            // position in the table is its value. No sign is looked for in the digits here.
            const uint8_t* d = std::find(z.digit, z.digit + 10, c);
            if (d == z.digit + 10) {
                *why = "byte " + std::to_string(i + 1) + " (" + hex_byte(c) + ") is no digit";
                return false;
            }
            digits.push(static_cast<char>('0' + (d - z.digit)));
        }
    }
    format(negative, digits.d, digits.n, field.scale, text);
    return true;
}

// The value of a binary field: its magnitude, and whether it is negative.
uint64_t binary_magnitude(const Field& field, const uint8_t* b, bool* negative) {
    uint64_t raw = 0;
    // The first byte is the most significant.
    for (std::size_t i = 0; i < field.length; ++i) raw = (raw << 8) | b[i];
    *negative = false;
    unsigned bits = static_cast<unsigned>(field.length * 8);
    if (field.is_signed && (raw >> (bits - 1)) != 0) {
        *negative = true;
        // The mask drops the bits above the field after the two's complement is undone: FF 85 in
        // two bytes gives 0x7B, so -123. Eight bytes need their own case, because shifting a
        // 64-bit value by 64 is undefined.
        uint64_t mask = bits == 64 ? ~uint64_t{0} : (uint64_t{1} << bits) - 1;
        return ((~raw) + 1) & mask;
    }
    return raw;
}

// Entry n is 10 to the power n, up to 10^19, the largest that fits in 64 bits. The product after
// the last entry wraps around, which is defined for unsigned values, and is not stored.
constexpr std::array<uint64_t, 20> kPowersOf10 = [] {
    std::array<uint64_t, 20> p{};
    uint64_t v = 1;
    for (auto& x : p) {
        x = v;
        v *= 10;
    }
    return p;
}();

// Whether a COMP field's value has more digits than its picture.
bool beyond_picture(const Field& field, uint64_t magnitude) {
    // A picture of 4 digits admits 9999 and refuses 10000, though two bytes could hold it. COMP-5
    // fields are exempt and use the full range of their bytes. The size test comes first to keep
    // the index inside the table; with 20 digits or more there is nothing to exceed.
    return field.type == FieldType::Binary && field.digits < kPowersOf10.size() &&
           magnitude >= kPowersOf10[field.digits];
}

bool decode_binary(const Field& field, const uint8_t* b, std::string* text, std::string* why) {
    bool negative = false;
    uint64_t magnitude = binary_magnitude(field, b, &negative);
    if (beyond_picture(field, magnitude)) {
        *why = "value " + std::string(negative ? "-" : "") + std::to_string(magnitude) +
               " has more than the " + std::to_string(field.digits) + " digits of the picture";
        return false;
    }
    // Room enough for the 20 digits of the largest 64-bit value. std::to_chars() writes no leading
    // zeros, so a value may have fewer digits than the scale, which write_decimal() fills up.
    char digits[24];
    auto end = std::to_chars(digits, digits + sizeof digits, magnitude).ptr;
    format(negative, digits, static_cast<std::size_t>(end - digits), field.scale, text);
    return true;
}

// The most digits a field is written from: 31 for packed and zoned
// pictures, 20 and the scale for COMP-5.
constexpr std::size_t kMaxWidth = 64;

// Decimal text as a sign and exactly `width` digits (at most kMaxWidth) at
// the field's scale, into digits[]; false when it is no number or needs more
// digits. Nothing is allocated unless it fails.
bool parse_decimal(std::string_view text, unsigned width, unsigned scale, bool* negative,
                   char* digits, std::string* why) {
    // The text is split into an integer and a fraction range first, and digits[] is written only
    // once both are known to fit. With width 5 and scale 2, "-12.5" sets `negative` and gives
    // 01250.
    std::size_t i = 0;
    *negative = false;
    if (i < text.size() && (text[i] == '-' || text[i] == '+')) {
        *negative = text[i] == '-';
        ++i;
    }
    auto is_digit = [&](std::size_t k) { return k < text.size() && text[k] >= '0' && text[k] <= '9'; };
    std::size_t int_start = i;
    while (is_digit(i)) ++i;
    std::size_t int_end = i, frac_start = i, frac_end = i;
    if (i < text.size() && text[i] == '.') {
        frac_start = ++i;
        while (is_digit(i)) ++i;
        frac_end = i;
    }
    // Any character left over makes the text no number, spaces included. One side of the point may
    // be empty, so "5." and ".5" pass, while "." and an empty text do not.
    if (i != text.size() || (int_end == int_start && frac_end == frac_start) || width > kMaxWidth) {
        *why = "'" + std::string(text) + "' is no decimal number";
        return false;
    }
    // Nothing is rounded or dropped: "1.50" is refused at scale 1, even though its last digit is
    // 0.
    if (frac_end - frac_start > scale) {
        *why = std::string(text) + " has more than the " + std::to_string(scale) +
               " decimal places of the picture";
        return false;
    }
    while (int_start < int_end && text[int_start] == '0') ++int_start;
    // Counted after the leading zeros are gone, so "00012" needs only two integer digits and "0"
    // needs none.
    std::size_t integer = int_end - int_start, fraction = frac_end - frac_start;
    if (integer > width - scale) {
        *why = std::string(text) + " has more than the " + std::to_string(width - scale) +
               " integer digits of the picture";
        return false;
    }
    std::size_t lead = width - scale - integer;
    // The zeros go in first, since the two copies cover only the digits present; what stays
    // visible is the fill before the integer part and after a short fraction.
    std::memset(digits, '0', width);
    std::memcpy(digits + lead, text.data() + int_start, integer);
    std::memcpy(digits + lead + integer, text.data() + frac_start, fraction);
    return true;
}

// A negative number (not a negative zero) has no place in an unsigned field.
bool sign_fits(const Field& field, std::string_view text, bool negative, const char* digits,
               std::string* why) {
    if (!negative || field.is_signed) return true;
    // Looks at the parsed digits and not at the text, so "-0.00" passes for an unsigned field. The
    // loop runs over the picture's digits, the width packed and zoned fields are parsed with;
    // encode_binary() makes its own test.
    for (unsigned k = 0; k < field.digits; ++k)
        if (digits[k] != '0') {
            *why = std::string(text) + " is negative, the field unsigned";
            return false;
        }
    return true;
}

bool encode_packed(const Field& field, std::string_view text, uint8_t* b, std::string* why) {
    bool negative = false;
    std::size_t nibbles = field.length * 2 - 1;
    // Holds the padding nibbles and the picture's digits together, numbered as the nibbles of the
    // field will be.
    char digits[2 * kMaxWidth];
    // An even digit count leaves a leading nibble of 0.
    std::size_t pad = nibbles > field.digits ? nibbles - field.digits : 0;
    if (pad + field.digits > sizeof digits) {
        *why = "a packed field longer than this program writes";
        return false;
    }
    std::memset(digits, '0', pad);
    // Parsing starts behind the padding. For "-12.3" in 3 bytes with 4 digits and scale 1, one 0
    // of padding and 0123 make 00123, stored as 00 12 3D.
    if (!parse_decimal(text, field.digits, field.scale, &negative, digits + pad, why) ||
        !sign_fits(field, text, negative, digits + pad, why))
        return false;
    for (std::size_t i = 0; i + 1 < field.length; ++i)
        b[i] = static_cast<uint8_t>(((digits[2 * i] - '0') << 4) | (digits[2 * i + 1] - '0'));
    // A signed field gets D for a negative zero too, which is how "-0" keeps its sign.
    unsigned sign = !field.is_signed ? 0xF : negative ? 0xD : 0xC;
    b[field.length - 1] = static_cast<uint8_t>(((digits[nibbles - 1] - '0') << 4) | sign);
    return true;
}

bool encode_zoned(const Field& field, const ZonedBytes& z, std::string_view text, uint8_t* b,
                  std::string* why) {
    bool negative = false;
    char digits[kMaxWidth];
    if (!parse_decimal(text, field.digits, field.scale, &negative, digits, why) ||
        !sign_fits(field, text, negative, digits, why))
        return false;
    // sign_fits() has already refused any other negative number for an unsigned field; clearing
    // the flag makes a separate sign byte a plus.
    if (!field.is_signed) negative = false;  // a negative zero
    std::size_t first = 0;
    if (field.sign_separate) {
        std::size_t at = field.sign_place == SignPlace::Leading ? 0 : field.length - 1;
        b[at] = negative ? z.minus : z.plus;
        if (at == 0) first = 1;
    }
    // Writes plain digit characters throughout. The sign zone has to follow, as it replaces the
    // high half of one of these bytes: -123 is first F1 F2 F3, then F1 F2 D3.
    for (std::size_t i = 0; i < field.digits; ++i) b[first + i] = z.digit[digits[i] - '0'];
    if (z.ebcdic && !field.sign_separate) {
        // The same choice of byte as in decode_zoned(): the first only for a signed field with a
        // leading sign, else the last.
        std::size_t at = field.sign_place == SignPlace::Leading && field.is_signed
                             ? 0
                             : field.length - 1;
        unsigned zone = !field.is_signed ? 0xF : negative ? 0xD : 0xC;
        b[at] = static_cast<uint8_t>((zone << 4) | (b[at] & 0xF));
    }
    return true;
}

bool encode_binary(const Field& field, std::string_view text, uint8_t* b, std::string* why) {
    bool negative = false;
    char digits[kMaxWidth];
    // A COMP field is held to its picture, a COMP-5 field only to its bytes, so it gets 20 integer
    // digits plus the scale and the limit below decides.
    unsigned width = field.type == FieldType::Binary ? field.digits : 20 + field.scale;
    if (!parse_decimal(text, width, field.scale, &negative, digits, why)) return false;
    // At most 20 digits: the largest unsigned 8-byte value has 20.
    uint64_t magnitude = 0;
    for (std::size_t k = 0; k < width; ++k) {
        unsigned d = static_cast<unsigned>(digits[k] - '0');
        // Tests for overflow before multiplying, since the product would wrap unnoticed. At
        // 1844674407370955161 a next digit of 5 still passes and gives the largest 64-bit value,
        // while 6 is refused.
        if (magnitude > (~uint64_t{0} - d) / 10) {
            *why = std::string(text) + " does not fit in " + std::to_string(field.length) +
                   " bytes";
            return false;
        }
        magnitude = magnitude * 10 + d;
    }
    unsigned bits = static_cast<unsigned>(field.length * 8);
    uint64_t limit;  // the largest magnitude the bytes hold for this sign
    // Two bytes hold up to 65535 unsigned, and from -32768 to 32767 signed, hence one more for a
    // negative number. Eight unsigned bytes are set apart because a shift by 64 is undefined.
    if (!field.is_signed) limit = bits == 64 ? ~uint64_t{0} : (uint64_t{1} << bits) - 1;
    else limit = (uint64_t{1} << (bits - 1)) - (negative ? 0 : 1);
    if (magnitude > limit || (negative && !field.is_signed && magnitude != 0)) {
        *why = std::string(text) + " does not fit in " + std::to_string(field.length) +
               (field.is_signed ? " signed" : " unsigned") + " bytes";
        return false;
    }
    // Two's complement in 64 bits, of which the loop keeps the low bytes: -2 in two bytes becomes
    // FF FE. A negative zero turns into plain zero, as binary has no form for it.
    uint64_t raw = negative ? ~magnitude + 1 : magnitude;
    // Runs from the last byte to the first, taking the low 8 bits each time, which puts the most
    // significant byte in front.
    for (std::size_t i = field.length; i-- > 0;) {
        b[i] = static_cast<uint8_t>(raw);
        raw >>= 8;
    }
    return true;
}

// Whether both nibbles of a byte are digits.
const std::array<bool, 256> kDigitPairs = [] {
    std::array<bool, 256> t{};
    // One lookup checks two digits at once: 0x99 is a pair, 0x9A and 0xA9 are not.
    for (unsigned v = 0; v < 256; ++v) t[v] = (v >> 4) <= 9 && (v & 0xF) <= 9;
    return t;
}();

// -1 when the nibble is no sign the field may carry, else whether it is negative.
int sign_of(const Field& field, unsigned nibble) {
    if (positive_sign(nibble)) return 0;
    // Has to accept the same signs as read_sign(), or the fast path and decode() would disagree
    // about a field.
    if (negative_sign(nibble) && field.is_signed) return 1;
    return -1;
}

char* packed_fast(const Field& field, const uint8_t* b, char* out) {
    std::size_t length = field.length;
    if (length == 0) return nullptr;
    for (std::size_t i = 0; i + 1 < length; ++i)
        if (!kDigitPairs[b[i]]) return nullptr;
    unsigned last = b[length - 1];
    // The last byte is no digit pair: its high half is a digit and its low half the sign, so the
    // halves are checked apart.
    if ((last >> 4) > 9) return nullptr;
    int negative = sign_of(field, last & 0xF);
    if (negative < 0) return nullptr;
    // An even digit count leaves a leading nibble, which must be 0.
    std::size_t nibbles = 2 * length - 1;
    std::size_t pad = nibbles > field.digits ? 1 : 0;
    if (pad != 0 && (b[0] >> 4) != 0) return nullptr;
    // Digit k is nibble k + pad: with 4 digits in 3 bytes, digit 0 is the low half of the first
    // byte. The final mask clears the high half where the low one is wanted.
    auto digit = [b, pad](std::size_t k) {
        std::size_t n = k + pad;
        return static_cast<unsigned>((n % 2 == 0 ? b[n / 2] >> 4 : b[n / 2]) & 0xF);
    };
    return write_decimal(negative != 0, nibbles - pad, field.scale, digit, out);
}

char* zoned_fast(const Field& field, const ZonedBytes& z, const uint8_t* b, char* out) {
    // Other code sets need the digit table, which only decode_zoned() consults.
    if (!z.ebcdic) return nullptr;
    std::size_t first = 0, count = field.length;
    int negative = 0;
    std::size_t sign_at = SIZE_MAX;  // the byte whose zone carries the sign
    if (field.sign_separate) {
        std::size_t at = field.sign_place == SignPlace::Leading ? 0 : field.length - 1;
        if (b[at] == z.minus) negative = 1;
        else if (b[at] != z.plus) return nullptr;
        if (at == 0) first = 1;
        --count;
    } else {
        sign_at = field.sign_place == SignPlace::Leading && field.is_signed ? 0 : field.length - 1;
    }
    for (std::size_t i = first; i < first + count; ++i) {
        unsigned c = b[i];
        if ((c & 0xF) > 9) return nullptr;
        if (i == sign_at) {
            negative = sign_of(field, c >> 4);
            if (negative < 0) return nullptr;
        } else if ((c >> 4) != 0xF) {
            return nullptr;
        }
    }
    // Starts behind a leading sign byte. The low half of each byte is its digit, so the mask also
    // removes the sign zone, and D3 counts as 3.
    const uint8_t* digits = b + first;
    return write_decimal(negative != 0, count, field.scale,
                         [digits](std::size_t k) { return static_cast<unsigned>(digits[k] & 0xF); },
                         out);
}

char* binary_fast(const Field& field, const uint8_t* b, char* out) {
    // Lengths of 1 to 8 keep the shift by bits - 1 in binary_magnitude() within 64 bits.
    if (field.length == 0 || field.length > 8) return nullptr;
    bool negative = false;
    uint64_t magnitude = binary_magnitude(field, b, &negative);
    if (beyond_picture(field, magnitude)) return nullptr;
    if (field.scale == 0) {
        *out = '-';
        out += negative;
        // At scale 0 the digits need no point and go straight to the output. Sign and 20 digits
        // take 21 bytes, and max_text_length() is never below 23.
        return std::to_chars(out, out + 20, magnitude).ptr;
    }
    char digits[24];
    auto end = std::to_chars(digits, digits + sizeof digits, magnitude).ptr;
    return format_to(negative, digits, static_cast<std::size_t>(end - digits), field.scale, out);
}

}  // namespace

bool decode(const Field& field, const ZonedBytes& zoned, const uint8_t* bytes, std::string* text,
            std::string* why) {
    switch (field.type) {
        case FieldType::Packed: return decode_packed(field, bytes, text, why);
        case FieldType::Zoned: return decode_zoned(field, zoned, bytes, text, why);
        case FieldType::Binary:
        case FieldType::NativeBinary: return decode_binary(field, bytes, text, why);
        default: break;
    }
    *why = "not a numeric field";
    return false;
}

// Twice the length covers the 2 * length - 1 digits of a packed field and the one digit per byte
// of a zoned one; the 20 covers binary values of up to 8 bytes. A packed field of 3 bytes at scale
// 2 gets 3 + 20 + 2 = 25.
std::size_t max_text_length(const Field& field) {
    // A sign, the integer digits (at least one), the point and the scale's digits.
    return 3 + std::max<std::size_t>(2 * field.length, 20) + field.scale;
}

// Nothing has been written at `out` when nullptr comes back, so the caller can hand the same field
// to decode() and reuse the space.
char* decode_fast(const Field& field, const ZonedBytes& zoned, const uint8_t* bytes, char* out) {
    switch (field.type) {
        case FieldType::Packed: return packed_fast(field, bytes, out);
        case FieldType::Zoned: return zoned_fast(field, zoned, bytes, out);
        case FieldType::Binary:
        case FieldType::NativeBinary: return binary_fast(field, bytes, out);
        default: return nullptr;
    }
}

bool encode(const Field& field, const ZonedBytes& zoned, std::string_view text, uint8_t* bytes,
            std::string* why) {
    switch (field.type) {
        case FieldType::Packed: return encode_packed(field, text, bytes, why);
        case FieldType::Zoned: return encode_zoned(field, zoned, text, bytes, why);
        // Both binary types share one routine, which tells them apart by the field's type when it
        // sets the number of digits.
        case FieldType::Binary:
        case FieldType::NativeBinary: return encode_binary(field, text, bytes, why);
        default: break;
    }
    *why = "not a numeric field";
    return false;
}

}  // namespace zeq::cli::numeric
