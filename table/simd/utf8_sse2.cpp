// UTF-8 <-> UTF-16 with SSE2: runs of ASCII sixteen bytes (eight units) at a
// time; the other characters through the reference loops, a short stretch
// per call, so that each ASCII run after them is taken in vectors again.
#include <emmintrin.h>

#include "table/simd/kernels.h"

namespace zeq {

namespace {

constexpr std::size_t kStretch = 64;  // bytes or units handed to the reference loop

inline __m128i swap_units(__m128i x) {
    return _mm_or_si128(_mm_slli_epi16(x, 8), _mm_srli_epi16(x, 8));
}

}  // namespace

std::size_t sse2_utf8_to_utf16(const uint8_t* in, std::size_t n, uint8_t* out, std::size_t room,
                               bool big, std::size_t* produced) {
    std::size_t i = 0;
    std::size_t o = 0;
    const __m128i zero = _mm_setzero_si128();
    while (i < n && o < room) {
        if (n - i >= 16 && room - o >= 16) {
            const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i));
            if (_mm_movemask_epi8(v) == 0) {
                __m128i lo = _mm_unpacklo_epi8(v, zero);
                __m128i hi = _mm_unpackhi_epi8(v, zero);
                if (big) {
                    lo = swap_units(lo);
                    hi = swap_units(hi);
                }
                _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 2 * o), lo);
                _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 2 * o + 16), hi);
                i += 16;
                o += 16;
                continue;
            }
        }
        // A stretch ends inside a character at most three bytes before its
        // end; the next step takes that character whole.
        const std::size_t rest = n - i;
        const std::size_t stretch = rest > kStretch ? kStretch : rest;
        std::size_t units = 0;
        const std::size_t used =
            reference_utf8_to_utf16(in + i, stretch, out + 2 * o, room - o, big, &units);
        i += used;
        o += units;
        if (used == 0 || (used < stretch && (stretch == rest || used + 3 < stretch))) break;
    }
    *produced = o;
    return i;
}

std::size_t sse2_utf16_to_utf8(const uint8_t* in, std::size_t units, uint8_t* out,
                               std::size_t room, bool big, std::size_t* produced) {
    std::size_t k = 0;
    std::size_t o = 0;
    const __m128i wide = big ? _mm_set1_epi16(static_cast<short>(0x80FF)) : _mm_set1_epi16(static_cast<short>(0xFF80));
    while (k < units && o < room) {
        if (units - k >= 8 && room - o >= 8) {
            __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 2 * k));
            if (_mm_movemask_epi8(_mm_cmpeq_epi16(_mm_and_si128(v, wide), _mm_setzero_si128())) == 0xFFFF) {
                if (big) v = swap_units(v);
                _mm_storel_epi64(reinterpret_cast<__m128i*>(out + o), _mm_packus_epi16(v, v));
                k += 8;
                o += 8;
                continue;
            }
        }
        const std::size_t stretch = units - k > kStretch ? kStretch : units - k;
        std::size_t bytes = 0;
        const std::size_t used = reference_utf16_to_utf8(in + 2 * k, stretch, out + o, room - o, big, &bytes);
        k += used;
        o += bytes;
        if (used < stretch) break;
    }
    *produced = o;
    return k;
}

}  // namespace zeq
