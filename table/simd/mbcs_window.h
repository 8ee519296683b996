// What the window kernels of kinds 2 and 3 to UCS-2 read from the image,
// shared by the reference loop and the vector versions so that they read it
// alike. The image is validated (every row and reachable node inside it).
#pragma once

#include <cstddef>
#include <cstdint>

#include "table/simd/kernels.h"
#include "locate/uconv_table_file.h"

namespace zeq::mbcs_window {

using uconv_table_file::kLeadLength;
using uconv_table_file::kNoMapping;
using uconv_table_file::kToUcsIndex;

// What a byte is at the start of a character: one byte, the first of two,
// or other (longer, none, or a kind-2 pair led by 0x00, which would read the
// single-byte row: the window ends before it).
enum ByteClass : uint8_t { kOne = 0, kPairLead = 1, kOther = 2 };

inline ByteClass byte_class(const MbcsToUcsSetup& s, unsigned b) {
    const uint16_t length = load_u16le(s.image + kLeadLength + 2 * b);
    if (length == 1) return kOne;
    if (s.trie) return length == 2 ? kPairLead : kOther;
    return b == 0 ? kOther : kPairLead;
}

// Whether a lead names the row at offset 0 of a kind-2 or kind-4 image (a
// header, never a real row; validation lets it pass, as it lies inside the
// image). The vector kernels read a row as the dwords that end with its
// entries, which for that row would start before the image, so they leave
// such a table to the caller, and the reference does the same.
inline bool lead_names_row_zero(const MbcsToUcsSetup& s, bool shifted) {
    if (s.trie) return false;
    const uint8_t* index = s.image + kToUcsIndex;
    for (unsigned b = 1; b < 256; ++b) {
        if (load_u16le(index + 2 * b) != 0) continue;
        if (shifted ? (b != kShiftOut && b != kShiftIn)
                    : byte_class(s, b) == kPairLead)
            return true;
    }
    return false;
}

// The 256 values of the one-byte characters (before "irv").
inline const uint8_t* single_values(const MbcsToUcsSetup& s) {
    const uint8_t* index = s.image + kToUcsIndex;
    return s.trie ? index : s.image + 4 * std::size_t{load_u16le(index)};
}

inline uint16_t single_value(const MbcsToUcsSetup& s, const uint8_t* values, unsigned b) {
    return s.irv && b < 0x80 ? static_cast<uint16_t>(b) : load_u16le(values + 2 * b);
}

// The value of the two-byte character at c (c[0] a pair lead).
template <bool Trie>
inline uint16_t pair_value(const uint8_t* t, const uint8_t* c) {
    const uint16_t entry = load_u16le(t + kToUcsIndex + 2 * std::size_t{c[0]});
    if constexpr (!Trie) {
        return load_u16le(t + 4 * std::size_t{entry} + 2 * std::size_t{c[1]});
    } else {
        if (entry == kNoMapping) return kNoMapping;
        const uint8_t* node = t + 4 * std::size_t{entry};
        const uint32_t slot = static_cast<uint32_t>(c[1]) - load_u16le(node + 2);
        if (slot >= load_u16le(node)) return kNoMapping;
        return load_u16le(node + 4 + 2 * std::size_t{slot});
    }
}

// Kind 3: the value of the character of `length` (3 to 32) bytes at c.
inline uint16_t long_value(const uint8_t* t, const uint8_t* c, std::size_t length) {
    uint16_t v = load_u16le(t + kToUcsIndex + 2 * std::size_t{c[0]});
    for (std::size_t k = 1; k < length; ++k) {
        if (v == kNoMapping) break;
        const uint8_t* node = t + 4 * std::size_t{v};
        const uint32_t slot = static_cast<uint32_t>(c[k]) - load_u16le(node + 2);
        if (slot >= load_u16le(node)) return kNoMapping;
        v = load_u16le(node + 4 + 2 * std::size_t{slot});
    }
    return v;
}

// After a window that ended before an `other` byte at c, with n bytes left
// from c: a kind-3 character of 3 to 32 bytes that is whole and, unless
// substitution is on, mapped, is converted here (its value in *v, its length
// returned, *substituted when it has no mapping); 0 leaves it to the
// caller's exact loop.
inline std::size_t take_long(const MbcsToUcsSetup& s, const uint8_t* c, std::size_t n,
                             uint16_t* v, bool* substituted) {
    if (!s.trie) return 0;
    const std::size_t length = load_u16le(s.image + kLeadLength + 2 * std::size_t{c[0]});
    if (length < 3 || length > 32 || length > n) return 0;
    uint16_t value = long_value(s.image, c, length);
    *substituted = value == kNoMapping;
    if (*substituted) {
        if (!s.can_sub) return 0;
        value = s.sub_value;
    }
    *v = value;
    return length;
}

}  // namespace zeq::mbcs_window
