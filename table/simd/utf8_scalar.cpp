// The UTF-8 kernels' reference loops, which every vector level is tested
// against and which the scalar level runs: one character at a time, with
// runs of ASCII taken eight bytes (or four units) at a time.
#include <cstring>

#include "table/simd/kernels.h"
#include "table/simd/utf8_unit.h"

namespace zeq {

namespace {

inline uint64_t load64(const uint8_t* p) {
    uint64_t w;
    std::memcpy(&w, p, sizeof w);
    return w;
}

inline void store_unit(uint8_t* p, uint32_t unit, bool big) {
    p[big ? 1 : 0] = static_cast<uint8_t>(unit);
    p[big ? 0 : 1] = static_cast<uint8_t>(unit >> 8);
}

inline uint32_t load_unit(const uint8_t* p, bool big) {
    return big ? static_cast<uint32_t>(p[0] << 8 | p[1]) : static_cast<uint32_t>(p[1] << 8 | p[0]);
}

inline bool is_continuation(uint8_t b) { return (b & 0xC0) == 0x80; }

}  // namespace

std::size_t reference_utf8_to_utf16(const uint8_t* in, std::size_t n, uint8_t* out,
                                    std::size_t room, bool big, std::size_t* produced) {
    std::size_t i = 0;
    std::size_t o = 0;
    while (i < n && o < room) {
        if (n - i >= 8 && room - o >= 8 && (load64(in + i) & 0x8080808080808080ull) == 0) {
            for (int k = 0; k < 8; ++k) store_unit(out + 2 * (o + k), in[i + k], big);
            i += 8;
            o += 8;
            continue;
        }
        const uint8_t b = in[i];
        uint32_t value;
        std::size_t length;
        if (b < 0x80) {
            value = b;
            length = 1;
        } else if (b >= 0xC2 && b < 0xE0) {
            if (n - i < 2 || !is_continuation(in[i + 1])) break;
            value = (b & 0x1Fu) << 6 | (in[i + 1] & 0x3Fu);
            length = 2;
        } else if ((b & 0xF0) == 0xE0) {
            // E0 takes A0-BF next (no overlong form), ED 80-9F (no surrogate).
            const uint8_t low = b == 0xE0 ? 0xA0 : 0x80;
            const uint8_t high = b == 0xED ? 0x9F : 0xBF;
            if (n - i < 3 || in[i + 1] < low || in[i + 1] > high || !is_continuation(in[i + 2]))
                break;
            value = (b & 0x0Fu) << 12 | (in[i + 1] & 0x3Fu) << 6 | (in[i + 2] & 0x3Fu);
            length = 3;
        } else if (b >= 0xF0 && b <= 0xF4) {
            // F0 takes 90-BF next (no overlong form), F4 80-8F (to U+10FFFF);
            // the character is a surrogate pair, both units or neither.
            const uint8_t low = b == 0xF0 ? 0x90 : 0x80;
            const uint8_t high = b == 0xF4 ? 0x8F : 0xBF;
            if (n - i < 4 || in[i + 1] < low || in[i + 1] > high || !is_continuation(in[i + 2]) ||
                !is_continuation(in[i + 3]) || room - o < 2)
                break;
            const uint32_t c = ((b & 0x07u) << 18 | (in[i + 1] & 0x3Fu) << 12 |
                                (in[i + 2] & 0x3Fu) << 6 | (in[i + 3] & 0x3Fu)) - 0x10000;
            store_unit(out + 2 * o, 0xD800 | c >> 10, big);
            store_unit(out + 2 * o + 2, 0xDC00 | (c & 0x3FF), big);
            i += 4;
            o += 2;
            continue;
        } else {
            break;  // a continuation byte, C0, C1 or F5-FF
        }
        store_unit(out + 2 * o, value, big);
        i += length;
        ++o;
    }
    *produced = o;
    return i;
}

std::size_t reference_utf16_to_utf8(const uint8_t* in, std::size_t units, uint8_t* out,
                                    std::size_t room, bool big, std::size_t* produced) {
    const uint64_t non_ascii = big ? 0x80FF80FF80FF80FFull : 0xFF80FF80FF80FF80ull;
    const int low_byte = big ? 1 : 0;
    std::size_t k = 0;
    std::size_t o = 0;
    while (k < units) {
        if (units - k >= 4 && room - o >= 4 && (load64(in + 2 * k) & non_ascii) == 0) {
            for (int j = 0; j < 4; ++j) out[o + j] = in[2 * (k + j) + low_byte];
            k += 4;
            o += 4;
            continue;
        }
        const uint32_t u = load_unit(in + 2 * k, big);
        if ((u & 0xF800) == 0xD800) break;
        if (room - o < utf8_unit_length(u)) break;
        o += utf8_put_unit(out + o, u);
        ++k;
    }
    *produced = o;
    return k;
}

}  // namespace zeq
