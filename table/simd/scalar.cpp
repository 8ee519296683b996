// Portable single-byte kernels, written for 32-bit registers as well as
// 64-bit ones: four items per step, their results gathered in a 32-bit word
// and stored at once; the step is redone item by item only when one of the
// four needs it.
#include <cstring>

#include "table/simd/kernels.h"
#include "table/uconv_table_file.h"

namespace zeq {

namespace {

inline void store_u32(uint8_t* p, uint32_t v) { std::memcpy(p, &v, 4); }

// True when some byte of w equals b.
inline bool has_byte(uint32_t w, uint8_t b) {
    const uint32_t x = w ^ (0x01010101u * b);
    return ((x - 0x01010101u) & ~x & 0x80808080u) != 0;
}

inline bool has_zero_unit(uint32_t x) {
    return ((x - 0x00010001u) & ~x & 0x80008000u) != 0;
}

std::size_t scalar_to_ucs(const SbcsTables* t, const uint8_t* source, std::size_t n,
                          uint8_t* target) {
    const uint16_t* map = t->to_ucs;
    std::size_t i = 0;
    if (t->to_all_mapped) {
        for (; n - i >= 4; i += 4) {
            store_u32(target + 2 * i, map[source[i]] | uint32_t{map[source[i + 1]]} << 16);
            store_u32(target + 2 * i + 4, map[source[i + 2]] | uint32_t{map[source[i + 3]]} << 16);
        }
    } else {
        for (; n - i >= 4; i += 4) {
            const uint32_t a = map[source[i]] | uint32_t{map[source[i + 1]]} << 16;
            const uint32_t b = map[source[i + 2]] | uint32_t{map[source[i + 3]]} << 16;
            // Some unit 0xFFFF: a 16-bit lane of the complement is zero.
            if (has_zero_unit(~a) || has_zero_unit(~b)) [[unlikely]]
                break;
            store_u32(target + 2 * i, a);
            store_u32(target + 2 * i + 4, b);
        }
    }
    return i + reference_sbcs_to_ucs(t, source + i, n - i, target + 2 * i);
}

std::size_t scalar_from_ucs(const SbcsTables* t, const uint8_t* source, std::size_t n,
                            uint8_t* target) {
    const uint8_t* flat = t->from_flat;
    const uint8_t unmapped = t->unmapped_byte;
    std::size_t i = 0;
    for (;;) {
        for (; n - i >= 4; i += 4) {
            const uint8_t* p = source + 2 * i;
            const uint32_t w = flat[load_u16le(p)] | uint32_t{flat[load_u16le(p + 2)]} << 8 |
                               uint32_t{flat[load_u16le(p + 4)]} << 16 |
                               uint32_t{flat[load_u16le(p + 6)]} << 24;
            if (has_byte(w, unmapped)) [[unlikely]] break;
            store_u32(target + i, w);
        }
        // The step that holds unmapped_byte (or the last units), exactly.
        const std::size_t end = n - i < 4 ? n : i + 4;
        const std::size_t done = reference_sbcs_from_ucs(t, source + 2 * i, end - i, target + i);
        i += done;
        if (i < end || i == n) return i;
    }
}

std::size_t scalar_byte_map(const ByteMap* map, const uint8_t* source, std::size_t n,
                            uint8_t* target) {
    const uint8_t* out = map->out.value;
    std::size_t i = 0;
    if (map->none_stop) {
        for (; n - i >= 4; i += 4)
            store_u32(target + i, out[source[i]] | uint32_t{out[source[i + 1]]} << 8 |
                                      uint32_t{out[source[i + 2]]} << 16 |
                                      uint32_t{out[source[i + 3]]} << 24);
    } else {
        const uint8_t sentinel = map->sentinel;
        for (; n - i >= 4; i += 4) {
            const uint32_t w = out[source[i]] | uint32_t{out[source[i + 1]]} << 8 |
                               uint32_t{out[source[i + 2]]} << 16 | uint32_t{out[source[i + 3]]} << 24;
            if (has_byte(w, sentinel)) [[unlikely]] break;
            store_u32(target + i, w);
        }
    }
    return i + reference_byte_map(map, source + i, n - i, target + i);
}

}  // namespace

const KernelSet kScalarKernels = {Isa::kScalar, "scalar", scalar_to_ucs, scalar_from_ucs,
                                  scalar_byte_map};
// The 128-bit level has no single-byte kernels of its own: 16-byte shuffles
// measured slower than these loops.
const KernelSet kSse2Kernels = {Isa::kSse2, "sse2", scalar_to_ucs, scalar_from_ucs,
                                scalar_byte_map};

}  // namespace zeq
