// The compress that AVX2 lacks, for the files built with its flags: units
// (u16) of eight lanes packed by an eight-bit mask through a 16-byte shuffle
// from a table, and stores of exactly the bytes counted (two overlapping
// stores), so that nothing past a kernel's counted output is written.
#pragma once

#include <immintrin.h>

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace zeq::avx2_pack {

struct PackTables {
    alignas(16) uint8_t keep_units[256][16];  // the units at the set bits, packed
    alignas(16) uint8_t shift[17][16];        // bytes s.. to the front
    alignas(32) uint16_t bit[16];             // 1 << k (one aligned 256-bit load)
    uint8_t units[256];                       // set bits of the index
};
constexpr PackTables make_pack_tables() {
    PackTables t{};
    for (int m = 0; m < 256; ++m) {
        int at = 0;
        for (int k = 0; k < 8; ++k)
            if ((m >> k) & 1) {
                t.keep_units[m][2 * at] = static_cast<uint8_t>(2 * k);
                t.keep_units[m][2 * at + 1] = static_cast<uint8_t>(2 * k + 1);
                ++at;
            }
        t.units[m] = static_cast<uint8_t>(at);
        for (int k = 2 * at; k < 16; ++k) t.keep_units[m][k] = 0x80;
    }
    for (int s = 0; s <= 16; ++s)
        for (int k = 0; k < 16; ++k) t.shift[s][k] = s + k < 16 ? static_cast<uint8_t>(s + k) : 0x80;
    for (int k = 0; k < 16; ++k) t.bit[k] = static_cast<uint16_t>(1u << k);
    return t;
}
inline constexpr PackTables kPack = make_pack_tables();

inline __m128i table128(const uint8_t* p) { return _mm_load_si128(reinterpret_cast<const __m128i*>(p)); }

// The first `count` bytes of x (at most 16) at p, nothing more.
[[gnu::always_inline]] inline void store_exact(uint8_t* p, __m128i x, std::size_t count) {
    if (count >= 8) {
        _mm_storel_epi64(reinterpret_cast<__m128i*>(p), x);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(p + count - 8),
                         _mm_shuffle_epi8(x, table128(kPack.shift[count - 8])));
    } else if (count >= 4) {
        const uint32_t head = static_cast<uint32_t>(_mm_cvtsi128_si32(x));
        const uint32_t tail = static_cast<uint32_t>(
            _mm_cvtsi128_si32(_mm_shuffle_epi8(x, table128(kPack.shift[count - 4]))));
        std::memcpy(p, &head, 4);
        std::memcpy(p + count - 4, &tail, 4);
    } else if (count > 0) {
        alignas(16) uint8_t bytes[16];
        _mm_store_si128(reinterpret_cast<__m128i*>(bytes), x);
        for (std::size_t k = 0; k < count; ++k) p[k] = bytes[k];
    }
}

// Units at the sixteen bits of `keep` among the sixteen lanes of `units`,
// packed and stored at out (when out is not null); returns how many.
inline std::size_t store_kept_units(uint8_t* out, __m256i units, uint32_t keep) {
    const unsigned m0 = keep & 0xFF;
    const unsigned m1 = (keep >> 8) & 0xFF;
    if (out != nullptr) {
        store_exact(out, _mm_shuffle_epi8(_mm256_castsi256_si128(units), table128(kPack.keep_units[m0])),
                    2u * kPack.units[m0]);
        store_exact(out + 2u * kPack.units[m0],
                    _mm_shuffle_epi8(_mm256_extracti128_si256(units, 1), table128(kPack.keep_units[m1])),
                    2u * kPack.units[m1]);
    }
    return kPack.units[m0] + kPack.units[m1];
}

}  // namespace zeq::avx2_pack
