// Single-byte kernels with AVX-512 (F, BW and VBMI): 64 items per step. A
// 256-entry byte table lies in four registers and is read with two
// two-register byte permutes, chosen between by bit 7 of the index; the last
// items of a text go through masked loads and stores, so nothing outside
// the counted items is read past the source or written.
#include <immintrin.h>

#include <type_traits>

#include "table/simd/avx512_mask.h"
#include "table/simd/from_ucs_dbcs.h"
#include "table/simd/kernels.h"

namespace zeq {

namespace {

struct Lut {
    __m512i a, b, c, d;
};

inline Lut load_lut(const uint8_t* v) {
    return Lut{_mm512_loadu_si512(v), _mm512_loadu_si512(v + 64), _mm512_loadu_si512(v + 128),
               _mm512_loadu_si512(v + 192)};
}

inline __m512i lookup(const Lut& l, __m512i index) {
    const __m512i low = _mm512_permutex2var_epi8(l.a, index, l.b);
    const __m512i high = _mm512_permutex2var_epi8(l.c, index, l.d);
    return _mm512_mask_blend_epi8(_mm512_movepi8_mask(index), low, high);
}

// The first m of 64 lanes (m <= 64).
inline __mmask64 first_lanes(std::size_t m) {
    return m >= 64 ? ~__mmask64{0} : (__mmask64{1} << m) - 1;
}

// Runs `step` (a generic lambda converting `m` items from `at`, returning
// how many it converted: m, or fewer at a stop) over n items. The last items
// of a text of 64 or more go in a whole step that ends at the end and
// overlaps items done before, which it converts again to the same output
// (they had no stop); so only a text shorter than one step takes the masked
// form of the step, and whole steps compute no masks (in 32-bit code a
// 64-bit mask goes through memory).
template <typename Step>
inline std::size_t run_steps(std::size_t n, Step step) {
    if (n < 64) return step(std::false_type{}, std::size_t{0}, n);
    std::size_t i = 0;
    for (;;) {
        if (n - i < 64) i = n - 64;
        const std::size_t done = step(std::true_type{}, i, std::size_t{64});
        i += done;
        if (done < 64 || i == n) return i;
    }
}

inline std::size_t lowest(__mmask64 m) { return static_cast<std::size_t>(__builtin_ctzll(m)); }

template <bool Wide, bool Check>
std::size_t to_ucs_run(const SbcsTables* t, const uint8_t* source, std::size_t n, uint8_t* target) {
    const Lut low = load_lut(t->to_low.value);
    Lut high{};
    if constexpr (Wide) high = load_lut(t->to_high.value);
    const __m512i all = _mm512_set1_epi8(static_cast<char>(0xFF));
    alignas(64) uint8_t interleave[128];
    for (int k = 0; k < 64; ++k) {
        interleave[2 * k] = static_cast<uint8_t>(k);
        interleave[2 * k + 1] = static_cast<uint8_t>(64 + k);
    }
    const __m512i first_units = _mm512_load_si512(interleave);
    const __m512i last_units = _mm512_load_si512(interleave + 64);
    return run_steps(n, [&](auto full, std::size_t i, std::size_t m) -> std::size_t {
        const __mmask64 valid = full ? ~__mmask64{0} : first_lanes(m);
        __m512i index;
        if constexpr (full) {
            index = _mm512_loadu_si512(source + i);
        } else {
            index = _mm512_maskz_loadu_epi8(valid, source + i);
        }
        const __m512i l = lookup(low, index);
        __m512i h = _mm512_setzero_si512();
        if constexpr (Wide) h = lookup(high, index);
        // Units: byte k of l beside byte k of h.
        const __m512i u0 = _mm512_permutex2var_epi8(l, first_units, h);
        const __m512i u1 = _mm512_permutex2var_epi8(l, last_units, h);
        std::size_t ok = m;
        if constexpr (Check) {
            // 0xFFFF, no mapping, is the only unit whose two bytes are 0xFF.
            const __mmask64 bad =
                _mm512_mask_cmpeq_epi8_mask(_mm512_mask_cmpeq_epi8_mask(valid, l, all), h, all);
            if (bad != 0) ok = lowest(bad);
        }
        uint8_t* q = target + 2 * i;
        if (full && ok == 64) {
            _mm512_storeu_si512(q, u0);
            _mm512_storeu_si512(q + 64, u1);
        } else {
            const __mmask64 keep = first_lanes(ok);
            _mm512_mask_storeu_epi16(q, static_cast<__mmask32>(keep), u0);
            _mm512_mask_storeu_epi16(q + 64, static_cast<__mmask32>(keep >> 32), u1);
        }
        return ok;
    });
}

std::size_t avx512_to_ucs(const SbcsTables* t, const uint8_t* source, std::size_t n,
                          uint8_t* target) {
    if (!t->to_all_mapped) return to_ucs_run<true, true>(t, source, n, target);
    if (!t->to_below_0100) return to_ucs_run<true, false>(t, source, n, target);
    return to_ucs_run<false, false>(t, source, n, target);
}

std::size_t avx512_from_ucs(const SbcsTables* t, const uint8_t* source, std::size_t n,
                            uint8_t* target) {
    const Lut row0 = load_lut(t->from_row0.value);
    // Byte k of the result is the low byte of unit k of two registers.
    alignas(64) static constexpr uint8_t kEven[64] = {
        0,  2,  4,  6,  8,  10, 12, 14, 16, 18, 20, 22, 24, 26, 28, 30,
        32, 34, 36, 38, 40, 42, 44, 46, 48, 50, 52, 54, 56, 58, 60, 62,
        64, 66, 68, 70, 72, 74, 76, 78, 80, 82, 84, 86, 88, 90, 92, 94,
        96, 98, 100, 102, 104, 106, 108, 110, 112, 114, 116, 118, 120, 122, 124, 126};
    const __m512i even = _mm512_load_si512(kEven);
    const __m512i odd = _mm512_add_epi8(even, _mm512_set1_epi8(1));
    const __m512i unmapped = _mm512_set1_epi8(static_cast<char>(t->unmapped_byte));
    const __m512i unmapped_ucs = _mm512_set1_epi16(static_cast<short>(t->unmapped_ucs));
    Lut second = row0;
    unsigned second_row = 0;
    __m512i second_rows = _mm512_setzero_si512();
    return run_steps(n, [&](auto full, std::size_t i, std::size_t m) -> std::size_t {
        const __mmask64 valid = full ? ~__mmask64{0} : first_lanes(m);
        const uint8_t* p = source + 2 * i;
        __m512i v0, v1;
        if constexpr (full) {
            v0 = _mm512_loadu_si512(p);
            v1 = _mm512_loadu_si512(p + 64);
        } else {
            v0 = _mm512_maskz_loadu_epi16(static_cast<__mmask32>(valid), p);
            v1 = _mm512_maskz_loadu_epi16(static_cast<__mmask32>(valid >> 32), p + 64);
        }
        const __m512i index = _mm512_permutex2var_epi8(v0, even, v1);
        __m512i r;
        const __m512i rows = _mm512_permutex2var_epi8(v0, odd, v1);
        const __mmask64 off = _mm512_test_epi8_mask(rows, rows);
        if (off == 0 && second_row == 0) [[likely]] {
            r = lookup(row0, index);
        } else {
            // The units of row 0 and of one other row (the euro sign, quotes
            // and dashes beside Latin text): that row's 256 entries held in
            // registers from step to step, and a blend, taken for every step
            // once such a row has been met (no branch on where the next unit
            // of it falls); three rows or more, unit by unit. (Masked-off
            // lanes are unit 0, of row 0.)
            if (_mm512_mask_cmpneq_epi8_mask(off, rows, second_rows) != 0) [[unlikely]] {
                const unsigned row = p[2 * lowest(off) + 1];
                const __m512i other_rows = _mm512_set1_epi8(static_cast<char>(row));
                if (_mm512_mask_cmpneq_epi8_mask(off, rows, other_rows) != 0)
                    return kScalarKernels.sbcs_from_ucs(t, p, m, target + i);
                second = load_lut(t->from_flat + 256 * std::size_t{row});
                second_rows = other_rows;
                second_row = row;
            }
            r = _mm512_mask_blend_epi8(off, lookup(row0, index), lookup(second, index));
        }
        std::size_t ok = m;
        const __mmask64 maybe = _mm512_mask_cmpeq_epi8_mask(valid, r, unmapped);
        if (maybe != 0) [[unlikely]] {
            const __mmask64 exempt =
                join_masks(_mm512_cmpeq_epi16_mask(v0, unmapped_ucs), _mm512_cmpeq_epi16_mask(v1, unmapped_ucs));
            const __mmask64 bad = maybe & ~exempt;
            if (bad != 0) ok = lowest(bad);
        }
        if (full && ok == 64) {
            _mm512_storeu_si512(target + i, r);
        } else {
            _mm512_mask_storeu_epi8(target + i, first_lanes(ok), r);
        }
        return ok;
    });
}

enum class Stops { kNone, kSentinel };

template <Stops S>
std::size_t byte_map_run(const ByteMap* map, const uint8_t* source, std::size_t n, uint8_t* target) {
    const Lut out = load_lut(map->out.value);
    const __m512i sentinel = _mm512_set1_epi8(static_cast<char>(map->sentinel));
    return run_steps(n, [&](auto full, std::size_t i, std::size_t m) -> std::size_t {
        const __mmask64 valid = full ? ~__mmask64{0} : first_lanes(m);
        __m512i index;
        if constexpr (full) {
            index = _mm512_loadu_si512(source + i);
        } else {
            index = _mm512_maskz_loadu_epi8(valid, source + i);
        }
        const __m512i r = lookup(out, index);
        std::size_t ok = m;
        if constexpr (S == Stops::kSentinel) {
            const __mmask64 bad = _mm512_mask_cmpeq_epi8_mask(valid, r, sentinel);
            if (bad != 0) ok = lowest(bad);
        }
        if (full && ok == 64) {
            _mm512_storeu_si512(target + i, r);
        } else {
            _mm512_mask_storeu_epi8(target + i, first_lanes(ok), r);
        }
        return ok;
    });
}

std::size_t avx512_byte_map(const ByteMap* map, const uint8_t* source, std::size_t n,
                            uint8_t* target) {
    if (map->none_stop) return byte_map_run<Stops::kNone>(map, source, n, target);
    return byte_map_run<Stops::kSentinel>(map, source, n, target);
}

std::size_t avx512_find_surrogate(const uint8_t* units, std::size_t n) {
    const __m512i top = _mm512_set1_epi16(static_cast<short>(0xF800));
    const __m512i surrogate = _mm512_set1_epi16(static_cast<short>(0xD800));
    std::size_t i = 0;
    for (; n - i >= 64; i += 64) {
        const __m512i a = _mm512_and_si512(_mm512_loadu_si512(units + 2 * i), top);
        const __m512i b = _mm512_and_si512(_mm512_loadu_si512(units + 2 * i + 64), top);
        const __mmask32 x = _mm512_cmpeq_epi16_mask(a, surrogate);
        const __mmask32 y = _mm512_cmpeq_epi16_mask(b, surrogate);
        if ((x | y) != 0) {
            if (x != 0) return i + static_cast<std::size_t>(__builtin_ctz(x));
            return i + 32 + static_cast<std::size_t>(__builtin_ctz(y));
        }
    }
    return i + kScalarKernels.find_surrogate(units + 2 * i, n - i);
}

// 64 units per step, each range an unsigned compare of u - low to the span.
std::size_t avx512_find_units(const UnitRanges* r, const uint8_t* units, std::size_t n) {
    __m512i low[4], span[4];
    for (int k = 0; k < 4; ++k) {
        low[k] = _mm512_set1_epi16(static_cast<short>(r->low[k]));
        span[k] = _mm512_set1_epi16(static_cast<short>(r->span[k]));
    }
    const auto hits = [&](__m512i u) {
        __mmask32 any = 0;
        for (int k = 0; k < 4; ++k) any |= _mm512_cmple_epu16_mask(_mm512_sub_epi16(u, low[k]), span[k]);
        return mask_bits(any);
    };
    std::size_t i = 0;
    for (; n - i >= 64; i += 64) {
        const uint32_t a = hits(_mm512_loadu_si512(units + 2 * i));
        const uint32_t b = hits(_mm512_loadu_si512(units + 2 * i + 64));
        if ((a | b) != 0) {
            if (a != 0) return i + static_cast<std::size_t>(__builtin_ctz(a));
            return i + 32 + static_cast<std::size_t>(__builtin_ctz(b));
        }
    }
    return i + reference_find_units(r, units + 2 * i, n - i);
}

// Byte k: the low byte of unit k of two registers (their bytes 2k), and
// after them the high bytes (2k + 1).
alignas(64) constexpr uint8_t kUnitBytes[128] = {
    0,   2,   4,   6,   8,   10,  12,  14,  16,  18,  20,  22,  24,  26,  28,  30,
    32,  34,  36,  38,  40,  42,  44,  46,  48,  50,  52,  54,  56,  58,  60,  62,
    64,  66,  68,  70,  72,  74,  76,  78,  80,  82,  84,  86,  88,  90,  92,  94,
    96,  98,  100, 102, 104, 106, 108, 110, 112, 114, 116, 118, 120, 122, 124, 126,
    1,   3,   5,   7,   9,   11,  13,  15,  17,  19,  21,  23,  25,  27,  29,  31,
    33,  35,  37,  39,  41,  43,  45,  47,  49,  51,  53,  55,  57,  59,  61,  63,
    65,  67,  69,  71,  73,  75,  77,  79,  81,  83,  85,  87,  89,  91,  93,  95,
    97,  99,  101, 103, 105, 107, 109, 111, 113, 115, 117, 119, 121, 123, 125, 127};

// Runs of singles, 64 units per step: the low bytes index both rows' tables,
// the high bytes choose between them (any other row ends the run), and the
// sentinel marks the units of those rows that are not single bytes.
struct Avx512Singles {
    Lut row0;
    Lut row_ff;
    __m512i sentinel;
    __m512i low_bytes;   // byte k: the low byte of unit k of two registers
    __m512i high_bytes;  // and the high byte

    explicit Avx512Singles(const DbcsSingles* s)
        : row0(load_lut(s->row0.value)),
          row_ff(load_lut(s->row_ff.value)),
          sentinel(_mm512_set1_epi8(static_cast<char>(s->sentinel))),
          low_bytes(_mm512_load_si512(kUnitBytes)),
          high_bytes(_mm512_load_si512(kUnitBytes + 64)) {}

    std::size_t operator()(const uint8_t* source, std::size_t n, uint8_t* target) const {
        const __m512i ones = _mm512_set1_epi8(static_cast<char>(0xFF));
        std::size_t i = 0;
        while (i < n) {
            const std::size_t m = n - i;
            const __mmask64 valid = first_lanes(m);
            const uint8_t* p = source + 2 * i;
            __m512i v0, v1;
            if (m >= 64) {
                v0 = _mm512_loadu_si512(p);
                v1 = _mm512_loadu_si512(p + 64);
            } else {
                v0 = _mm512_maskz_loadu_epi16(static_cast<__mmask32>(valid), p);
                v1 = _mm512_maskz_loadu_epi16(static_cast<__mmask32>(valid >> 32), p + 64);
            }
            const __m512i low = _mm512_permutex2var_epi8(v0, low_bytes, v1);
            const __m512i high = _mm512_permutex2var_epi8(v0, high_bytes, v1);
            const __mmask64 in_ff = _mm512_cmpeq_epi8_mask(high, ones);
            const __mmask64 in_0 = _mm512_testn_epi8_mask(high, high);
            const __m512i r = _mm512_mask_blend_epi8(in_ff, lookup(row0, low), lookup(row_ff, low));
            const __mmask64 single = (in_0 | in_ff) & _mm512_cmpneq_epi8_mask(r, sentinel);
            const __mmask64 stop = valid & ~single;
            if (stop != 0) {
                const std::size_t k = lowest(stop);
                _mm512_mask_storeu_epi8(target + i, first_lanes(k), r);
                return i + k;
            }
            if (m >= 64) {
                _mm512_storeu_si512(target + i, r);
                i += 64;
            } else {
                _mm512_mask_storeu_epi8(target + i, valid, r);
                i = n;
            }
        }
        return i;
    }
};

std::size_t avx512_singles(const DbcsSingles* s, const uint8_t* source, std::size_t n,
                           uint8_t* target) {
    if (!s->usable) return 0;
    return Avx512Singles(s)(source, n, target);
}

}  // namespace

// The whole window in one register; each range is one subtraction and one
// unsigned compare into a mask register.
void avx512_classify_window(const WindowClasses* classes, const uint8_t* window,
                            WindowMasks* masks) {
    const __m512i bytes = _mm512_loadu_si512(window);
    masks->high = _mm512_movepi8_mask(bytes);
    for (unsigned c = 0; c < classes->count; ++c) {
        const WindowClass& cls = classes->of[c];
        __mmask64 in = 0;
        for (unsigned r = 0; r < cls.ranges; ++r) {
            const __m512i low = _mm512_set1_epi8(static_cast<char>(cls.low[r]));
            const __m512i span = _mm512_set1_epi8(static_cast<char>(cls.span[r]));
            in |= _mm512_cmple_epu8_mask(_mm512_sub_epi8(bytes, low), span);
        }
        masks->mask[c] = in;
    }
}

const KernelSet kAvx512Kernels = {Isa::kAvx512, "avx512", avx512_to_ucs, avx512_from_ucs,
                                  avx512_byte_map, avx512_find_surrogate, avx512_find_units,
                                  avx512_classify_window, avx512_mbcs_to_ucs,
                                  avx512_ebcdic_to_ucs, avx512_singles, avx512_ebcdic_from_ucs,
                                  avx512_dbcs_codes, avx512_utf8_to_utf16,
                                  avx512_utf16_to_utf8, avx512_sbcs_from_ucs_act,
                                  avx512_sbcs_to_utf8, avx512_utf8_to_sbcs,
                                  avx512_utf8_to_sbcs_act};

}  // namespace zeq
