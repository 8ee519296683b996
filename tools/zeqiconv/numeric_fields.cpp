#include "numeric_fields.h"

#include <algorithm>
#include <charconv>
#include <cstdio>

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

// Appends digits as decimal text at the scale.
void format(bool negative, const char* digits, std::size_t count, unsigned scale,
            std::string* out) {
    // Fewer digits than the scale needs read as leading zeros.
    std::size_t integer = count > scale ? count - scale : 0;
    std::size_t first = 0;
    while (first < integer && digits[first] == '0') ++first;
    if (negative) *out += '-';
    if (first == integer) *out += '0';
    else out->append(digits + first, integer - first);
    if (scale > 0) {
        *out += '.';
        if (count < scale) out->append(scale - count, '0');
        out->append(digits + integer, count - integer);
    }
}

bool positive_sign(unsigned nibble) {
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
    std::size_t nibbles = field.length * 2 - 1;
    bool pad = nibbles > field.digits;  // an even digit count leaves a leading nibble
    for (std::size_t n = 0; n < nibbles; ++n) {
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
            continue;
        }
        digits.push(static_cast<char>('0' + v));
    }
    bool negative = false;
    unsigned sign = b[field.length - 1] & 0xF;
    if ((sign < 0xA || negative_sign(sign)) &&
        !read_sign(field, sign, &negative, why, "in byte " + std::to_string(field.length)))
        return false;
    format(negative, digits.d, digits.n, field.scale, text);
    return true;
}

bool decode_zoned(const Field& field, const ZonedBytes& z, const uint8_t* b, std::string* text,
                  std::string* why) {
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

uint64_t pow10(unsigned n) {
    uint64_t v = 1;
    while (n-- > 0) v *= 10;
    return v;
}

bool decode_binary(const Field& field, const uint8_t* b, std::string* text, std::string* why) {
    uint64_t raw = 0;
    for (std::size_t i = 0; i < field.length; ++i) raw = (raw << 8) | b[i];
    bool negative = false;
    uint64_t magnitude = raw;
    unsigned bits = static_cast<unsigned>(field.length * 8);
    if (field.is_signed && (raw >> (bits - 1)) != 0) {
        negative = true;
        uint64_t mask = bits == 64 ? ~uint64_t{0} : (uint64_t{1} << bits) - 1;
        magnitude = ((~raw) + 1) & mask;
    }
    if (field.type == FieldType::Binary && magnitude >= pow10(field.digits)) {
        *why = "value " + std::string(negative ? "-" : "") + std::to_string(magnitude) +
               " has more than the " + std::to_string(field.digits) + " digits of the picture";
        return false;
    }
    char digits[24];
    auto end = std::to_chars(digits, digits + sizeof digits, magnitude).ptr;
    format(negative, digits, static_cast<std::size_t>(end - digits), field.scale, text);
    return true;
}

// Decimal text as a sign and exactly `width` digits at the field's scale;
// false when it is no number or needs more digits.
bool parse_decimal(std::string_view text, unsigned width, unsigned scale, bool* negative,
                   std::string* digits, std::string* why) {
    std::size_t i = 0;
    *negative = false;
    if (i < text.size() && (text[i] == '-' || text[i] == '+')) {
        *negative = text[i] == '-';
        ++i;
    }
    std::string integer, fraction;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') integer += text[i++];
    if (i < text.size() && text[i] == '.') {
        ++i;
        while (i < text.size() && text[i] >= '0' && text[i] <= '9') fraction += text[i++];
    }
    if (i != text.size() || (integer.empty() && fraction.empty())) {
        *why = "'" + std::string(text) + "' is no decimal number";
        return false;
    }
    if (fraction.size() > scale) {
        *why = std::string(text) + " has more than the " + std::to_string(scale) +
               " decimal places of the picture";
        return false;
    }
    fraction.append(scale - fraction.size(), '0');
    std::size_t lead = integer.find_first_not_of('0');
    integer = lead == std::string::npos ? "" : integer.substr(lead);
    if (integer.size() > width - scale) {
        *why = std::string(text) + " has more than the " + std::to_string(width - scale) +
               " integer digits of the picture";
        return false;
    }
    *digits = std::string(width - scale - integer.size(), '0') + integer + fraction;
    return true;
}

bool encode_packed(const Field& field, std::string_view text, uint8_t* b, std::string* why) {
    bool negative = false;
    std::string digits;
    if (!parse_decimal(text, field.digits, field.scale, &negative, &digits, why)) return false;
    std::size_t nibbles = field.length * 2 - 1;
    digits.insert(0, nibbles - digits.size(), '0');
    for (std::size_t i = 0; i < field.length; ++i) b[i] = 0;
    for (std::size_t n = 0; n < nibbles; ++n) {
        unsigned v = static_cast<unsigned>(digits[n] - '0');
        b[n / 2] |= static_cast<uint8_t>(n % 2 == 0 ? v << 4 : v);
    }
    unsigned sign = !field.is_signed ? 0xF : negative ? 0xD : 0xC;
    b[field.length - 1] |= static_cast<uint8_t>(sign);
    return true;
}

bool encode_zoned(const Field& field, const ZonedBytes& z, std::string_view text, uint8_t* b,
                  std::string* why) {
    bool negative = false;
    std::string digits;
    if (!parse_decimal(text, field.digits, field.scale, &negative, &digits, why)) return false;
    if (!field.is_signed) negative = false;
    std::size_t first = 0;
    if (field.sign_separate) {
        std::size_t at = field.sign_place == SignPlace::Leading ? 0 : field.length - 1;
        b[at] = negative ? z.minus : z.plus;
        if (at == 0) first = 1;
    }
    for (std::size_t i = 0; i < digits.size(); ++i) b[first + i] = z.digit[digits[i] - '0'];
    if (z.ebcdic && !field.sign_separate) {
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
    std::string digits;
    unsigned width = field.type == FieldType::Binary ? field.digits : 20 + field.scale;
    if (!parse_decimal(text, width, field.scale, &negative, &digits, why)) return false;
    // At most 20 digits: the largest unsigned 8-byte value has 20.
    uint64_t magnitude = 0;
    for (char c : digits) {
        unsigned d = static_cast<unsigned>(c - '0');
        if (magnitude > (~uint64_t{0} - d) / 10) {
            *why = std::string(text) + " does not fit in " + std::to_string(field.length) +
                   " bytes";
            return false;
        }
        magnitude = magnitude * 10 + d;
    }
    unsigned bits = static_cast<unsigned>(field.length * 8);
    uint64_t limit;  // the largest magnitude the bytes hold for this sign
    if (!field.is_signed) limit = bits == 64 ? ~uint64_t{0} : (uint64_t{1} << bits) - 1;
    else limit = (uint64_t{1} << (bits - 1)) - (negative ? 0 : 1);
    if (magnitude > limit || (negative && !field.is_signed && magnitude != 0)) {
        *why = std::string(text) + " does not fit in " + std::to_string(field.length) +
               (field.is_signed ? " signed" : " unsigned") + " bytes";
        return false;
    }
    uint64_t raw = negative ? ~magnitude + 1 : magnitude;
    for (std::size_t i = field.length; i-- > 0;) {
        b[i] = static_cast<uint8_t>(raw);
        raw >>= 8;
    }
    return true;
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

bool encode(const Field& field, const ZonedBytes& zoned, std::string_view text, uint8_t* bytes,
            std::string* why) {
    switch (field.type) {
        case FieldType::Packed: return encode_packed(field, text, bytes, why);
        case FieldType::Zoned: return encode_zoned(field, zoned, text, bytes, why);
        case FieldType::Binary:
        case FieldType::NativeBinary: return encode_binary(field, text, bytes, why);
        default: break;
    }
    *why = "not a numeric field";
    return false;
}

}  // namespace zeq::cli::numeric
