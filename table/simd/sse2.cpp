// Classing a window with SSE2: four 16-byte parts; a range is tested as
// x - low <= span, unsigned, i.e. the saturating x - low - span is 0.
#include <emmintrin.h>

#include <cstring>

#include "table/simd/kernels.h"

namespace zeq {

// Reduces one window to 64-bit masks in which bit k answers for byte k, the layout
// reference_classify_window also produces. The bytes are loaded once, then each class tests its
// ranges on all four parts, ORs the hits and packs the 16-bit results side by side. Nothing is
// kept between calls.
void sse2_classify_window(const WindowClasses* classes, const uint8_t* window,
                          WindowMasks* masks) {
    constexpr std::size_t kParts = kWindowBytes / 16;
    __m128i part[kParts];
    uint64_t high = 0;
    for (std::size_t j = 0; j < kParts; ++j) {
        std::memcpy(&part[j], window + 16 * j, 16);
        high |= uint64_t{static_cast<uint16_t>(_mm_movemask_epi8(part[j]))} << (16 * j);
    }
    masks->high = high;
    const __m128i zero = _mm_setzero_si128();
    for (unsigned c = 0; c < classes->count; ++c) {
        const WindowClass& cls = classes->of[c];
        __m128i in[kParts] = {zero, zero, zero, zero};
        for (unsigned r = 0; r < cls.ranges; ++r) {
            const __m128i low = _mm_set1_epi8(static_cast<char>(cls.low[r]));
            const __m128i span = _mm_set1_epi8(static_cast<char>(cls.span[r]));
            for (std::size_t j = 0; j < kParts; ++j) {
                // The first subtraction must wrap: with low 0x81 and span 0x1E, byte 0x80 gives
                // 0xFF, then 0xE1, so it is out, while 0x9F gives 0x1E, then 0.
                const __m128i above = _mm_subs_epu8(_mm_sub_epi8(part[j], low), span);
                in[j] = _mm_or_si128(in[j], _mm_cmpeq_epi8(above, zero));
            }
        }
        uint64_t mask = 0;
        for (std::size_t j = 0; j < kParts; ++j)
            mask |= uint64_t{static_cast<uint16_t>(_mm_movemask_epi8(in[j]))} << (16 * j);
        masks->mask[c] = mask;
    }
}

// As the wider versions: a unit lies in a range when (u - low) lowered by
// the span, saturating, is zero. 16 units per step.
std::size_t sse2_find_units(const UnitRanges* r, const uint8_t* units, std::size_t n) {
    __m128i low[4], span[4];
    for (int k = 0; k < 4; ++k) {
        low[k] = _mm_set1_epi16(static_cast<short>(r->low[k]));
        span[k] = _mm_set1_epi16(static_cast<short>(r->span[k]));
    }
    const __m128i zero = _mm_setzero_si128();
    const auto hits = [&](const uint8_t* p) {
        const __m128i u = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        __m128i any = zero;
        for (int k = 0; k < 4; ++k)
            any = _mm_or_si128(any, _mm_cmpeq_epi16(_mm_subs_epu16(_mm_sub_epi16(u, low[k]), span[k]), zero));
        return static_cast<uint32_t>(_mm_movemask_epi8(any));
    };
    std::size_t i = 0;
    for (; n - i >= 16; i += 16) {
        const uint32_t m = hits(units + 2 * i) | hits(units + 2 * i + 16) << 16;
        if (m != 0) return i + static_cast<std::size_t>(__builtin_ctz(m)) / 2;
    }
    return i + reference_find_units(r, units + 2 * i, n - i);
}

}  // namespace zeq
