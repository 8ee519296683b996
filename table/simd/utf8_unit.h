// One UCS-2 unit that is no surrogate, in UTF-8: the scalar kernel and the
// UTF-8 converter's exact loop write it the same way.
#pragma once

#include <cstddef>
#include <cstdint>

namespace zeq {

inline std::size_t utf8_unit_length(uint16_t u) { return u < 0x80 ? 1 : u < 0x800 ? 2 : 3; }

// Writes the unit's 1 to 3 bytes at p; returns how many.
inline std::size_t utf8_put_unit(uint8_t* p, uint16_t u) {
    if (u < 0x80) {
        p[0] = static_cast<uint8_t>(u);
        return 1;
    }
    if (u < 0x800) {
        p[0] = static_cast<uint8_t>(0xC0 | u >> 6);
        p[1] = static_cast<uint8_t>(0x80 | (u & 0x3F));
        return 2;
    }
    p[0] = static_cast<uint8_t>(0xE0 | u >> 12);
    p[1] = static_cast<uint8_t>(0x80 | (u >> 6 & 0x3F));
    p[2] = static_cast<uint8_t>(0x80 | (u & 0x3F));
    return 3;
}

}  // namespace zeq
