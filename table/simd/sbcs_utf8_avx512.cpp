// A single-byte code set against UTF-8 with AVX-512 (F, BW, VBMI, VBMI2;
// and BMI2, which every processor with those has),
// 64 bytes a step, with no UCS-2 between.
//
// To UTF-8: each byte's first and second UTF-8 byte looked up (a 256-entry
// table in four registers), the two interleaved, and the second bytes of
// the one-byte characters compressed out. A step with a three-byte
// character or a byte left to the caller goes through the reference loop.
//
// From UTF-8: a step of ASCII and two-byte characters (leads C2 and C3,
// which give U+0080-00FF) is checked at once (each lead followed by a
// continuation byte, every continuation byte after a lead), every position
// given the unit's low byte it would have as a first byte, those looked up
// and the first bytes' results compressed out. Any other step goes through
// the reference loop.
//
// A step runs only where the room holds its longest output; it writes its
// bytes and nothing past them (masked stores), the reference loop the rest.
#include <immintrin.h>

#include "table/simd/kernels.h"

namespace zeq {

namespace {

struct Lut {
    __m512i a, b, c, d;
};
inline Lut load_lut(const uint8_t* t) {
    return Lut{_mm512_loadu_si512(t), _mm512_loadu_si512(t + 64), _mm512_loadu_si512(t + 128),
               _mm512_loadu_si512(t + 192)};
}
inline __m512i lookup(const Lut& l, __m512i index) {
    const __m512i low = _mm512_permutex2var_epi8(l.a, index, l.b);
    const __m512i high = _mm512_permutex2var_epi8(l.c, index, l.d);
    return _mm512_mask_blend_epi8(_mm512_movepi8_mask(index), low, high);
}

// The mask of the first `count` bytes (count at most 64).
inline uint64_t below(std::size_t count) { return count >= 64 ? ~0ull : (1ull << count) - 1; }

constexpr uint64_t kEven = 0x5555555555555555ull;

// Bit k of x to bit 2k + 1.
inline uint64_t to_odd_bits(uint32_t x) {
#if defined(__x86_64__)
    return _pdep_u64(x, ~kEven);
#else
    return _pdep_u32(x & 0xFFFF, 0xAAAAAAAAu) | uint64_t{_pdep_u32(x >> 16, 0xAAAAAAAAu)} << 32;
#endif
}

struct Interleave {
    alignas(64) uint8_t at[2][64];  // byte 2j: first[32h + j]; 2j + 1: second[32h + j]
};
constexpr Interleave make_interleave() {
    Interleave x{};
    for (int h = 0; h < 2; ++h)
        for (int j = 0; j < 32; ++j) {
            x.at[h][2 * j] = static_cast<uint8_t>(32 * h + j);
            x.at[h][2 * j + 1] = static_cast<uint8_t>(64 + 32 * h + j);
        }
    return x;
}
constexpr Interleave kInterleave = make_interleave();

// Each 64 input bytes's UTF-8 as a first and a second byte per position
// (second 0 for a one-byte character), or false when a step holds a
// three-byte character or a byte left to the caller.
struct ToUtf8Step {
    __m512i first, second;
    uint64_t pairs;  // positions of two-byte characters
};

template <bool Latin1>
std::size_t to_utf8(const SbcsUtf8Tables* t, const uint8_t* source, std::size_t n,
                    uint8_t* target, std::size_t room, std::size_t* produced) {
    std::size_t i = 0;
    std::size_t o = 0;
    if (n >= 64 && room >= 128) {
        // Latin1: the unit of each byte, whose UTF-8 is computed; otherwise
        // the first and second bytes looked up.
        const Lut first = load_lut(Latin1 ? t->to_unit : t->to_first);
        const Lut second = load_lut(t->to_second);
        const __m512i low_half = _mm512_load_si512(kInterleave.at[0]);
        const __m512i high_half = _mm512_load_si512(kInterleave.at[1]);
        const __m512i three = _mm512_set1_epi8(static_cast<char>(0xE0));
        const __m512i two = _mm512_set1_epi8(static_cast<char>(0x80));
        const __m512i low6 = _mm512_set1_epi8(0x3F);
        const __m512i lead2 = _mm512_set1_epi8(static_cast<char>(0xC0));
        const __m512i top2 = _mm512_set1_epi8(0x03);
        // At most 128 bytes out of a step.
        while (n - i >= 64 && room - o >= 128) {
            const __m512i v = _mm512_loadu_si512(source + i);
            __m512i f = lookup(first, v);
            __m512i s;
            uint64_t pairs;
            if constexpr (Latin1) {
                pairs = _mm512_movepi8_mask(f);
                if (pairs == 0) {
                    _mm512_storeu_si512(target + o, f);
                    i += 64;
                    o += 64;
                    continue;
                }
                // U+0080-00FF: C2 or C3, then 80-BF.
                s = _mm512_or_si512(_mm512_and_si512(f, low6), two);
                const __m512i lead = _mm512_or_si512(
                    _mm512_and_si512(_mm512_srli_epi16(f, 6), top2), lead2);
                f = _mm512_mask_blend_epi8(pairs, f, lead);
            } else {
                // First bytes E0 and above: three bytes, or 0xFF for a byte left over.
                if (_mm512_cmpge_epu8_mask(f, three) != 0) {
                    std::size_t written = 0;
                    const std::size_t done = reference_sbcs_to_utf8(t, source + i, 64, target + o,
                                                                    room - o, &written);
                    i += done;
                    o += written;
                    if (done < 64) break;
                    continue;
                }
                pairs = _mm512_cmpge_epu8_mask(f, two);
                if (pairs == 0) {
                    _mm512_storeu_si512(target + o, f);
                    i += 64;
                    o += 64;
                    continue;
                }
                s = lookup(second, v);
            }
            const __m512i a = _mm512_permutex2var_epi8(f, low_half, s);
            const __m512i b = _mm512_permutex2var_epi8(f, high_half, s);
            // The bytes to keep, interleaved the same way: every first byte,
            // and the second byte of a two-byte character.
            const uint64_t keep_a = kEven | to_odd_bits(static_cast<uint32_t>(pairs));
            const uint64_t keep_b = kEven | to_odd_bits(static_cast<uint32_t>(pairs >> 32));
            const std::size_t count_a = static_cast<std::size_t>(__builtin_popcountll(keep_a));
            const std::size_t count_b = static_cast<std::size_t>(__builtin_popcountll(keep_b));
            // Each half keeps at least 32 bytes, so the second store covers
            // what the first writes past its own: the first needs no mask.
            _mm512_storeu_si512(target + o, _mm512_maskz_compress_epi8(keep_a, a));
            o += count_a;
            _mm512_mask_storeu_epi8(target + o, below(count_b), _mm512_maskz_compress_epi8(keep_b, b));
            o += count_b;
            i += 64;
        }
    }
    if (i < n) {
        std::size_t written = 0;
        i += reference_sbcs_to_utf8(t, source + i, n - i, target + o, room - o, &written);
        o += written;
    }
    *produced = o;
    return i;
}

}  // namespace

std::size_t avx512_sbcs_to_utf8(const SbcsUtf8Tables* t, const uint8_t* source, std::size_t n,
                                uint8_t* target, std::size_t room, std::size_t* produced) {
    return t->to_latin1 ? to_utf8<true>(t, source, n, target, room, produced)
                        : to_utf8<false>(t, source, n, target, room, produced);
}

namespace {

// A step that holds characters of three bytes, two-byte characters off
// U+0080-00FF or units the code set lacks: checked at once as well-formed
// UTF-8 of one to three bytes, the units below U+0100 looked up as in the
// plain step, and the few other characters (`special`) decoded one by one,
// each giving its byte, the substitution byte, nothing (skip), or the end of
// the step (stop, U+FFFF). Returns false, having done nothing, for a step
// with any other byte; otherwise sets *consumed, *written and *stopped
// (the step ended before a character it leaves to the caller).
struct StepTables {
    Lut low;
    Lut plain;
};

template <bool AllPlain>
bool mixed_step(const SbcsUtf8Tables* t, const SbcsFromUcsActions* a, const StepTables& l,
                const uint8_t* p, uint8_t* target, std::size_t* consumed, std::size_t* written,
                std::size_t* subs, bool* stopped) {
    const __m512i v = _mm512_loadu_si512(p);
    const __m512i next = _mm512_loadu_si512(p + 1);
    const uint64_t high = _mm512_movepi8_mask(v);
    const uint64_t conts = _mm512_cmpeq_epi8_mask(
        _mm512_and_si512(v, _mm512_set1_epi8(static_cast<char>(0xC0))),
        _mm512_set1_epi8(static_cast<char>(0x80)));
    const uint64_t lead2 = _mm512_cmple_epu8_mask(
        _mm512_sub_epi8(v, _mm512_set1_epi8(static_cast<char>(0xC2))), _mm512_set1_epi8(0x1D));
    const uint64_t lead3 = _mm512_cmpeq_epi8_mask(
        _mm512_and_si512(v, _mm512_set1_epi8(static_cast<char>(0xF0))),
        _mm512_set1_epi8(static_cast<char>(0xE0)));
    // A character that runs past the 64 bytes ends the step before it.
    std::size_t take = 64;
    if (((lead2 | lead3) >> 63) != 0) take = 63;
    if (((lead3 >> 62) & 1) != 0) take = 62;
    const uint64_t in = below(take);
    const uint64_t l2 = lead2 & in;
    const uint64_t l3 = lead3 & in;
    const uint64_t expected = l2 << 1 | l3 << 1 | l3 << 2;
    if ((high & in) != ((l2 | l3 | conts) & in) || (conts & in) != (expected & in) ||
        (expected & ~in) != 0)
        return false;
    // E0 needs a second byte A0-BF (no overlong form), ED 80-9F (no surrogate).
    const uint64_t next_low = _mm512_cmplt_epu8_mask(next, _mm512_set1_epi8(static_cast<char>(0xA0)));
    const uint64_t e0 = _mm512_cmpeq_epi8_mask(v, _mm512_set1_epi8(static_cast<char>(0xE0))) & l3;
    const uint64_t ed = _mm512_cmpeq_epi8_mask(v, _mm512_set1_epi8(static_cast<char>(0xED))) & l3;
    if (((e0 & next_low) | (ed & ~next_low)) != 0) return false;
    // Units below U+0100: ASCII, and leads C2 and C3.
    const uint64_t lead_low = _mm512_cmpeq_epi8_mask(
        _mm512_and_si512(v, _mm512_set1_epi8(static_cast<char>(0xFE))),
        _mm512_set1_epi8(static_cast<char>(0xC2))) & in;
    const __m512i cont_bits = _mm512_set1_epi8(static_cast<char>(0xC0));
    const __m512i two = _mm512_or_si512(_mm512_and_si512(_mm512_slli_epi16(v, 6), cont_bits),
                                        _mm512_and_si512(next, _mm512_set1_epi8(0x3F)));
    const __m512i u = _mm512_mask_blend_epi8(lead_low, v, two);
    const uint64_t starts = ~conts & in;
    uint64_t special = (l2 | l3) & ~lead_low;
    if constexpr (!AllPlain) {
        const __m512i plain = lookup(l.plain, u);
        special |= starts & ~_mm512_test_epi8_mask(plain, plain);
    }
    __m512i r = lookup(l.low, u);
    uint64_t keep = starts;
    std::size_t end = take;
    for (uint64_t left = special; left != 0; left &= left - 1) {
        const unsigned k = static_cast<unsigned>(__builtin_ctzll(left));
        const uint8_t b = p[k];
        uint32_t unit = b;
        if (b >= 0xE0)
            unit = (b & 0x0Fu) << 12 | (p[k + 1] & 0x3Fu) << 6 | (p[k + 2] & 0x3Fu);
        else if (b >= 0x80)
            unit = (b & 0x1Fu) << 6 | (p[k + 1] & 0x3Fu);
        uint8_t out;
        if (sbcs_utf8_unit_plain(t, unit)) {
            out = unit < 0x100 ? t->from_low[unit] : t->sbcs->from_flat[unit];
        } else if (unit == 0xFFFF || a->unmapped == UnitAction::kStop) {
            end = k;
            break;
        } else if (a->unmapped == UnitAction::kSkip) {
            keep &= ~(1ull << k);
            continue;
        } else {
            out = a->sub;
            ++*subs;
        }
        r = _mm512_mask_mov_epi8(r, 1ull << k, _mm512_set1_epi8(static_cast<char>(out)));
    }
    keep &= below(end);
    const std::size_t count = static_cast<std::size_t>(__builtin_popcountll(keep));
    _mm512_mask_storeu_epi8(target, below(count), _mm512_maskz_compress_epi8(keep, r));
    *consumed = end;
    *written = count;
    *stopped = end < take;
    return true;
}

// AllPlain: every unit below U+0100 converts plainly, and the check is left out.
template <bool AllPlain>
void from_utf8(const SbcsUtf8Tables* t, const SbcsFromUcsActions* a, const uint8_t* source,
               std::size_t n, uint8_t* target, std::size_t room, SbcsFromUcsProgress* progress) {
    std::size_t i = 0;
    std::size_t o = 0;
    std::size_t subs = 0;
    // A step reads two bytes past its 64 (the rest of a character at its
    // end) and writes at most 64.
    if (n >= 66 && room >= 64) {
        const StepTables l{load_lut(t->from_low), load_lut(AllPlain ? t->from_low : t->from_low_plain)};
        const __m512i lead_bits = _mm512_set1_epi8(static_cast<char>(0xFE));
        const __m512i lead_value = _mm512_set1_epi8(static_cast<char>(0xC2));
        const __m512i cont_bits = _mm512_set1_epi8(static_cast<char>(0xC0));
        const __m512i cont_value = _mm512_set1_epi8(static_cast<char>(0x80));
        const __m512i low6 = _mm512_set1_epi8(0x3F);
        while (n - i >= 66 && room - o >= 64) {
            const __m512i v = _mm512_loadu_si512(source + i);
            const uint64_t high = _mm512_movepi8_mask(v);
            std::size_t take = 64;
            uint64_t starts = ~0ull;
            __m512i u = v;
            bool plain_step = true;
            if (high != 0) {
                const uint64_t leads =
                    _mm512_cmpeq_epi8_mask(_mm512_and_si512(v, lead_bits), lead_value);
                const uint64_t conts =
                    _mm512_cmpeq_epi8_mask(_mm512_and_si512(v, cont_bits), cont_value);
                // A lead in the last byte: the step ends before it.
                if (leads >> 63) take = 63;
                const uint64_t in = take == 64 ? ~0ull : (1ull << 63) - 1;
                const uint64_t own_leads = leads & in;
                if ((high & in) != ((own_leads | conts) & in) || (conts & in) != (own_leads << 1)) {
                    plain_step = false;
                } else {
                    const __m512i next = _mm512_loadu_si512(source + i + 1);
                    const __m512i two = _mm512_or_si512(
                        _mm512_and_si512(_mm512_slli_epi16(v, 6), cont_bits), _mm512_and_si512(next, low6));
                    u = _mm512_mask_blend_epi8(own_leads, v, two);
                    starts = ~conts & in;
                }
            }
            if constexpr (!AllPlain) {
                if (plain_step) {
                    const __m512i p = lookup(l.plain, u);
                    const uint64_t plain_starts = _mm512_test_epi8_mask(p, p);
                    plain_step = (starts & ~plain_starts) == 0;
                }
            }
            if (!plain_step) {
                std::size_t done = 0;
                std::size_t written = 0;
                bool stopped = false;
                if (mixed_step<AllPlain>(t, a, l, source + i, target + o, &done, &written, &subs,
                                         &stopped)) {
                    i += done;
                    o += written;
                    if (stopped) break;
                    continue;
                }
                SbcsFromUcsProgress step{0, 0, 0};
                reference_utf8_to_sbcs_act_upto(t, a, source + i, n - i, target + o, room - o, &step, 64);
                i += step.consumed;
                o += step.written;
                subs += step.substitutions;
                if (step.consumed < 64) break;
                continue;
            }
            const __m512i r = lookup(l.low, u);
            if (starts == ~0ull) {
                _mm512_storeu_si512(target + o, r);
                o += 64;
            } else {
                const std::size_t count = static_cast<std::size_t>(__builtin_popcountll(starts));
                _mm512_mask_storeu_epi8(target + o, below(count), _mm512_maskz_compress_epi8(starts, r));
                o += count;
            }
            i += take;
        }
    }
    SbcsFromUcsProgress rest{0, 0, 0};
    if (i < n) reference_utf8_to_sbcs_act(t, a, source + i, n - i, target + o, room - o, &rest);
    progress->consumed = i + rest.consumed;
    progress->written = o + rest.written;
    progress->substitutions += subs + rest.substitutions;
}

}  // namespace

void avx512_utf8_to_sbcs_act(const SbcsUtf8Tables* t, const SbcsFromUcsActions* a,
                             const uint8_t* source, std::size_t n, uint8_t* target,
                             std::size_t room, SbcsFromUcsProgress* progress) {
    if (t->from_low_all_plain)
        from_utf8<true>(t, a, source, n, target, room, progress);
    else
        from_utf8<false>(t, a, source, n, target, room, progress);
}

std::size_t avx512_utf8_to_sbcs(const SbcsUtf8Tables* t, const uint8_t* source, std::size_t n,
                                uint8_t* target, std::size_t room, std::size_t* produced) {
    const SbcsFromUcsActions stop{UnitAction::kStop, UnitAction::kStop, 0};
    SbcsFromUcsProgress progress{0, 0, 0};
    avx512_utf8_to_sbcs_act(t, &stop, source, n, target, room, &progress);
    *produced = progress.written;
    return progress.consumed;
}

}  // namespace zeq
