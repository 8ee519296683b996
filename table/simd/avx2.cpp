// Single-byte kernels with AVX2: 32 items per step. A 256-entry byte table
// is read as sixteen 16-entry shuffles of its sliced form (see ByteTable).
// A step that holds an item to stop at, a step of units from more than the
// first row, and the last items of a text go through the scalar kernels.
#include <immintrin.h>

#include "table/simd/from_ucs_dbcs.h"
#include "table/simd/kernels.h"

namespace zeq {

namespace {

struct Slices {
    __m256i d[16];
};

inline Slices load_slices(const uint8_t* sliced) {
    Slices s;
    for (int k = 0; k < 16; ++k)
        s.d[k] = _mm256_broadcastsi128_si256(
            _mm_loadu_si128(reinterpret_cast<const __m128i*>(sliced + 16 * k)));
    return s;
}

// Each half by its eight slices: an index of the other half is negative
// as a signed byte (the upper half's after flipping bit 7) and stays so
// under the saturating steps, so it takes nothing from this half.
inline __m256i lookup(const Slices& s, __m256i index) {
    const __m256i sixteen = _mm256_set1_epi8(16);
    __m256i x = index;
    __m256i y = _mm256_xor_si256(index, _mm256_set1_epi8(static_cast<char>(0x80)));
    __m256i r = _mm256_xor_si256(_mm256_shuffle_epi8(s.d[0], x), _mm256_shuffle_epi8(s.d[8], y));
    for (int k = 1; k < 8; ++k) {
        x = _mm256_subs_epi8(x, sixteen);
        y = _mm256_subs_epi8(y, sixteen);
        r = _mm256_xor_si256(r, _mm256_shuffle_epi8(s.d[k], x));
        r = _mm256_xor_si256(r, _mm256_shuffle_epi8(s.d[8 + k], y));
    }
    return r;
}

inline __m256i load(const uint8_t* p) { return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)); }
inline void store(uint8_t* p, __m256i v) { _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), v); }

template <bool Wide, bool Check>
std::size_t to_ucs_run(const SbcsTables* t, const uint8_t* source, std::size_t n, uint8_t* target) {
    const Slices low = load_slices(t->to_low.sliced);
    Slices high{};
    if constexpr (Wide) high = load_slices(t->to_high.sliced);
    const __m256i all = _mm256_set1_epi8(static_cast<char>(0xFF));
    std::size_t i = 0;
    for (; n - i >= 32; i += 32) {
        const __m256i index = load(source + i);
        const __m256i l = lookup(low, index);
        __m256i u0 = _mm256_cvtepu8_epi16(_mm256_castsi256_si128(l));
        __m256i u1 = _mm256_cvtepu8_epi16(_mm256_extracti128_si256(l, 1));
        if constexpr (Wide) {
            const __m256i h = lookup(high, index);
            if constexpr (Check) {
                const __m256i none = _mm256_and_si256(_mm256_cmpeq_epi8(l, all), _mm256_cmpeq_epi8(h, all));
                if (_mm256_movemask_epi8(none) != 0) [[unlikely]] break;
            }
            u0 = _mm256_or_si256(u0, _mm256_slli_epi16(_mm256_cvtepu8_epi16(_mm256_castsi256_si128(h)), 8));
            u1 = _mm256_or_si256(u1, _mm256_slli_epi16(_mm256_cvtepu8_epi16(_mm256_extracti128_si256(h, 1)), 8));
        }
        store(target + 2 * i, u0);
        store(target + 2 * i + 32, u1);
    }
    return i + kScalarKernels.sbcs_to_ucs(t, source + i, n - i, target + 2 * i);
}

std::size_t avx2_to_ucs(const SbcsTables* t, const uint8_t* source, std::size_t n,
                        uint8_t* target) {
    if (!t->to_all_mapped) return to_ucs_run<true, true>(t, source, n, target);
    if (!t->to_below_0100) return to_ucs_run<true, false>(t, source, n, target);
    return to_ucs_run<false, false>(t, source, n, target);
}

std::size_t avx2_from_ucs(const SbcsTables* t, const uint8_t* source, std::size_t n,
                          uint8_t* target) {
    const Slices row0 = load_slices(t->from_row0.sliced);
    const __m256i high_bytes = _mm256_set1_epi16(static_cast<short>(0xFF00));
    const __m256i unmapped = _mm256_set1_epi8(static_cast<char>(t->unmapped_byte));
    std::size_t i = 0;
    for (;;) {
        for (; n - i >= 32; i += 32) {
            const uint8_t* p = source + 2 * i;
            const __m256i v0 = load(p);
            const __m256i v1 = load(p + 32);
            // The pack works per 128-bit lane; the permute puts the units back in order.
            const __m256i index = _mm256_permute4x64_epi64(_mm256_packus_epi16(v0, v1), 0xD8);
            if (_mm256_testz_si256(_mm256_or_si256(v0, v1), high_bytes)) [[likely]] {
                const __m256i r = lookup(row0, index);
                if (_mm256_movemask_epi8(_mm256_cmpeq_epi8(r, unmapped)) != 0) [[unlikely]] break;
                store(target + i, r);
                continue;
            }
            // A few units of other rows (the euro sign, quotes beside Latin
            // text): row 0 in the vector (their packed index saturates to
            // 0xFF), they from the flat table, all checked before the store.
            const __m256i rows = _mm256_permute4x64_epi64(
                _mm256_packus_epi16(_mm256_srli_epi16(v0, 8), _mm256_srli_epi16(v1, 8)), 0xD8);
            uint32_t off = ~static_cast<uint32_t>(
                _mm256_movemask_epi8(_mm256_cmpeq_epi8(rows, _mm256_setzero_si256())));
            if (__builtin_popcount(off) > 4) break;
            const __m256i r = lookup(row0, index);
            if ((static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(r, unmapped))) & ~off) != 0)
                break;
            alignas(32) uint8_t bytes[32];
            _mm256_store_si256(reinterpret_cast<__m256i*>(bytes), r);
            bool plain = true;
            for (uint32_t rest = off; rest != 0; rest &= rest - 1) {
                const unsigned k = static_cast<unsigned>(__builtin_ctz(rest));
                const uint16_t u = static_cast<uint16_t>(p[2 * k] | p[2 * k + 1] << 8);
                bytes[k] = t->from_flat[u];
                plain = plain && (bytes[k] != t->unmapped_byte || u == t->unmapped_ucs);
            }
            if (!plain) break;
            store(target + i, _mm256_load_si256(reinterpret_cast<const __m256i*>(bytes)));
        }
        // A step the loop above left, or the last units.
        const std::size_t end = n - i < 32 ? n : i + 32;
        const std::size_t done =
            kScalarKernels.sbcs_from_ucs(t, source + 2 * i, end - i, target + i);
        i += done;
        if (i < end || i == n) return i;
    }
}

enum class Stops { kNone, kSentinel };

template <Stops S>
std::size_t byte_map_run(const ByteMap* map, const uint8_t* source, std::size_t n, uint8_t* target) {
    const Slices out = load_slices(map->out.sliced);
    const __m256i sentinel = _mm256_set1_epi8(static_cast<char>(map->sentinel));
    std::size_t i = 0;
    for (; n - i >= 32; i += 32) {
        const __m256i index = load(source + i);
        const __m256i r = lookup(out, index);
        if constexpr (S == Stops::kSentinel) {
            if (_mm256_movemask_epi8(_mm256_cmpeq_epi8(r, sentinel)) != 0) [[unlikely]] break;
        }
        store(target + i, r);
    }
    return i + kScalarKernels.byte_map(map, source + i, n - i, target + i);
}

std::size_t avx2_byte_map(const ByteMap* map, const uint8_t* source, std::size_t n,
                          uint8_t* target) {
    if (map->none_stop) return byte_map_run<Stops::kNone>(map, source, n, target);
    return byte_map_run<Stops::kSentinel>(map, source, n, target);
}

std::size_t avx2_find_surrogate(const uint8_t* units, std::size_t n) {
    const __m256i top = _mm256_set1_epi16(static_cast<short>(0xF800));
    const __m256i surrogate = _mm256_set1_epi16(static_cast<short>(0xD800));
    std::size_t i = 0;
    for (; n - i >= 32; i += 32) {
        const __m256i a = _mm256_cmpeq_epi16(_mm256_and_si256(load(units + 2 * i), top), surrogate);
        const __m256i b = _mm256_cmpeq_epi16(_mm256_and_si256(load(units + 2 * i + 32), top), surrogate);
        if (!_mm256_testz_si256(_mm256_or_si256(a, b), _mm256_or_si256(a, b))) break;
    }
    return i + kScalarKernels.find_surrogate(units + 2 * i, n - i);
}

// A lane of each range test is all ones when the unit lies in the range:
// (u - low) lowered by the span, saturating, is zero. 32 units per step.
std::size_t avx2_find_units(const UnitRanges* r, const uint8_t* units, std::size_t n) {
    __m256i low[4], span[4];
    for (int k = 0; k < 4; ++k) {
        low[k] = _mm256_set1_epi16(static_cast<short>(r->low[k]));
        span[k] = _mm256_set1_epi16(static_cast<short>(r->span[k]));
    }
    const __m256i zero = _mm256_setzero_si256();
    const auto hits = [&](__m256i u) {
        __m256i any = zero;
        for (int k = 0; k < 4; ++k)
            any = _mm256_or_si256(any, _mm256_cmpeq_epi16(_mm256_subs_epu16(_mm256_sub_epi16(u, low[k]), span[k]), zero));
        return any;
    };
    std::size_t i = 0;
    for (; n - i >= 32; i += 32) {
        const uint32_t a = static_cast<uint32_t>(_mm256_movemask_epi8(hits(load(units + 2 * i))));
        const uint32_t b = static_cast<uint32_t>(_mm256_movemask_epi8(hits(load(units + 2 * i + 32))));
        if ((a | b) != 0) {
            if (a != 0) return i + static_cast<std::size_t>(__builtin_ctz(a)) / 2;
            return i + 16 + static_cast<std::size_t>(__builtin_ctz(b)) / 2;
        }
    }
    return i + reference_find_units(r, units + 2 * i, n - i);
}

// Runs of singles, 32 units per step: the low and the high bytes packed in
// order, row 0x00's table read for every step and row 0xFF's only for a
// step that has units of that row. A step with a unit that ends the run, and
// the last units, go through the portable loop, which stops there.
struct Avx2Singles {
    Slices row0;
    Slices row_ff;
    ScalarSingles rest;
    __m256i sentinel;

    explicit Avx2Singles(const DbcsSingles* s)
        : row0(load_slices(s->row0.sliced)),
          row_ff(load_slices(s->row_ff.sliced)),
          rest(s),
          sentinel(_mm256_set1_epi8(static_cast<char>(s->sentinel))) {}

    std::size_t operator()(const uint8_t* source, std::size_t n, uint8_t* target) const {
        const __m256i low_byte = _mm256_set1_epi16(0x00FF);
        const __m256i zero = _mm256_setzero_si256();
        const __m256i ones = _mm256_set1_epi8(static_cast<char>(0xFF));
        std::size_t i = 0;
        for (; n - i >= 32; i += 32) {
            const __m256i v0 = load(source + 2 * i);
            const __m256i v1 = load(source + 2 * i + 32);
            // The pack works per 128-bit lane; the permute puts the units back in order.
            const __m256i low = _mm256_permute4x64_epi64(
                _mm256_packus_epi16(_mm256_and_si256(v0, low_byte), _mm256_and_si256(v1, low_byte)),
                0xD8);
            const __m256i high = _mm256_permute4x64_epi64(
                _mm256_packus_epi16(_mm256_srli_epi16(v0, 8), _mm256_srli_epi16(v1, 8)), 0xD8);
            const __m256i in_ff = _mm256_cmpeq_epi8(high, ones);
            const __m256i in_rows = _mm256_or_si256(_mm256_cmpeq_epi8(high, zero), in_ff);
            __m256i r = lookup(row0, low);
            if (_mm256_movemask_epi8(in_ff) != 0) r = _mm256_blendv_epi8(r, lookup(row_ff, low), in_ff);
            const __m256i good = _mm256_andnot_si256(_mm256_cmpeq_epi8(r, sentinel), in_rows);
            if (static_cast<uint32_t>(_mm256_movemask_epi8(good)) != 0xFFFFFFFFu) break;
            store(target + i, r);
        }
        return i + rest(source + 2 * i, n - i, target + i);
    }
};

std::size_t avx2_singles(const DbcsSingles* s, const uint8_t* source, std::size_t n,
                         uint8_t* target) {
    if (!s->usable) return 0;
    return Avx2Singles(s)(source, n, target);
}

// The stateful kind takes its runs one unit at a time: they are short in
// the text it is made for, and a 32-unit step of sixteen shuffles per table
// costs more than such a run (measured on Japanese records: the vector runs
// 25-30% slower than the portable ones).
std::size_t avx2_ebcdic(DbcsFromUcsCall* call, const uint8_t* source, std::size_t n,
                      uint8_t* target, std::size_t room, std::size_t* produced) {
    return ebcdic_from_ucs_loop(call, source, n, target, room, produced,
                                ScalarSingles(call->singles));
}

}  // namespace

// The window in two 32-byte halves; a range is tested as x - low <= span,
// unsigned, i.e. the saturating x - low - span is 0.
void avx2_classify_window(const WindowClasses* classes, const uint8_t* window,
                          WindowMasks* masks) {
    const __m256i lo = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(window));
    const __m256i hi = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(window + 32));
    const auto bits = [](__m256i a, __m256i b) {
        return uint64_t{static_cast<uint32_t>(_mm256_movemask_epi8(a))} |
               uint64_t{static_cast<uint32_t>(_mm256_movemask_epi8(b))} << 32;
    };
    masks->high = bits(lo, hi);
    const __m256i zero = _mm256_setzero_si256();
    for (unsigned c = 0; c < classes->count; ++c) {
        const WindowClass& cls = classes->of[c];
        __m256i in_lo = zero, in_hi = zero;
        for (unsigned r = 0; r < cls.ranges; ++r) {
            const __m256i low = _mm256_set1_epi8(static_cast<char>(cls.low[r]));
            const __m256i span = _mm256_set1_epi8(static_cast<char>(cls.span[r]));
            in_lo = _mm256_or_si256(in_lo, _mm256_cmpeq_epi8(
                _mm256_subs_epu8(_mm256_sub_epi8(lo, low), span), zero));
            in_hi = _mm256_or_si256(in_hi, _mm256_cmpeq_epi8(
                _mm256_subs_epu8(_mm256_sub_epi8(hi, low), span), zero));
        }
        masks->mask[c] = bits(in_lo, in_hi);
    }
}

const KernelSet kAvx2Kernels = {Isa::kAvx2, "avx2", avx2_to_ucs, avx2_from_ucs, avx2_byte_map,
                                avx2_find_surrogate, avx2_find_units, avx2_classify_window, nullptr, nullptr,
                                avx2_singles, avx2_ebcdic, nullptr,
                                avx2_utf8_to_utf16, avx2_utf16_to_utf8};

}  // namespace zeq
