// Portable single-byte kernels, written for 32-bit registers as well as
// 64-bit ones: four items per step, their results gathered in a 32-bit word
// and stored at once; the step is redone item by item only when one of the
// four needs it.
#include <cstring>

#include "table/simd/from_ucs_dbcs.h"
#include "table/simd/kernels.h"
#include "locate/uconv_table_file.h"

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

// A lane of (w & 0xF800) ^ 0xD800 is zero exactly for a surrogate (and a
// non-zero lane, at least 0x0800, neither borrows nor sets its top bit when
// lowered by one): four units in a 64-bit word, or two 32-bit words.
std::size_t scalar_find_surrogate(const uint8_t* units, std::size_t n) {
    std::size_t i = 0;
    if constexpr (sizeof(void*) == 8) {
        for (; n - i >= 8; i += 8) {
            uint64_t a, b;
            std::memcpy(&a, units + 2 * i, 8);
            std::memcpy(&b, units + 2 * i + 8, 8);
            const uint64_t x = (a & 0xF800F800F800F800ull) ^ 0xD800D800D800D800ull;
            const uint64_t y = (b & 0xF800F800F800F800ull) ^ 0xD800D800D800D800ull;
            if ((((x - 0x0001000100010001ull) & ~x) | ((y - 0x0001000100010001ull) & ~y)) &
                0x8000800080008000ull)
                break;
        }
    }
    for (; n - i >= 4; i += 4) {
        uint32_t a, b;
        std::memcpy(&a, units + 2 * i, 4);
        std::memcpy(&b, units + 2 * i + 4, 4);
        if (has_zero_unit((a & 0xF800F800u) ^ 0xD800D800u) ||
            has_zero_unit((b & 0xF800F800u) ^ 0xD800D800u))
            break;
    }
    return i + reference_find_surrogate(units + 2 * i, n - i);
}

std::size_t scalar_singles(const DbcsSingles* s, const uint8_t* source, std::size_t n,
                           uint8_t* target) {
    if (!s->usable) return 0;
    return ScalarSingles(s)(source, n, target);
}

std::size_t scalar_ebcdic(DbcsFromUcsCall* call, const uint8_t* source, std::size_t n,
                      uint8_t* target, std::size_t room, std::size_t* produced) {
    return ebcdic_from_ucs_loop(call, source, n, target, room, produced, ScalarSingles(call->singles));
}

}  // namespace

void reference_classify_window(const WindowClasses* classes, const uint8_t* window,
                               WindowMasks* masks) {
    masks->high = 0;
    for (std::size_t k = 0; k < kWindowBytes; ++k)
        masks->high |= uint64_t{window[k] >= 0x80} << k;
    for (unsigned c = 0; c < classes->count; ++c) {
        const WindowClass& cls = classes->of[c];
        uint64_t mask = 0;
        for (std::size_t k = 0; k < kWindowBytes; ++k) {
            bool in = false;
            for (unsigned r = 0; r < cls.ranges; ++r)
                in |= static_cast<unsigned>(window[k] - cls.low[r]) <= cls.span[r];
            mask |= uint64_t{in} << k;
        }
        masks->mask[c] = mask;
    }
}

const KernelSet kScalarKernels = {Isa::kScalar, "scalar", scalar_to_ucs, scalar_from_ucs,
                                  scalar_byte_map, scalar_find_surrogate,
                                  reference_find_units, reference_classify_window, nullptr, nullptr, scalar_singles,
                                  scalar_ebcdic, nullptr, reference_utf8_to_utf16,
                                  reference_utf16_to_utf8};
// The 128-bit level has no single-byte kernels of its own: 16-byte shuffles
// measured slower than these loops.
const KernelSet kSse2Kernels = {Isa::kSse2, "sse2", scalar_to_ucs, scalar_from_ucs,
                                scalar_byte_map, scalar_find_surrogate, sse2_find_units,
                                sse2_classify_window,
                                nullptr, nullptr, scalar_singles, scalar_ebcdic, nullptr,
                                sse2_utf8_to_utf16, sse2_utf16_to_utf8};

}  // namespace zeq
