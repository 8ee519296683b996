// UTF-8 <-> UTF-16 with AVX-512 (F, BW, VBMI, VBMI2): a 64-byte window of
// UTF-8 or 32 units per step.
//
// Decoding classes the window's bytes into 64-bit masks (continuation
// bytes, two- and three-byte leads, bytes that start nothing here) and checks
// the whole window at once: the continuation bytes expected after the leads
// must be exactly the continuation bytes present. The first place where they
// differ decides the stop, so that it falls where the reference loop's does.
// Every position gets the unit it would have as a character's first byte,
// and the units of the characters' first bytes are compressed out and stored
// with masked stores. Encoding puts each unit's one to three bytes in a
// 32-bit slot and compresses the slots' used bytes out.
#include <immintrin.h>

#include <cstring>

#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wuninitialized"
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

#include "table/simd/kernels.h"

namespace zeq {

namespace {

struct Indexes {
    alignas(64) uint8_t at[3][2][64];  // byte 32h + j + d into unit j (low byte)
    alignas(64) uint8_t swap[64];      // the two bytes of each unit exchanged
};
constexpr Indexes make_indexes() {
    Indexes x{};
    for (int d = 0; d < 3; ++d)
        for (int h = 0; h < 2; ++h)
            for (int j = 0; j < 32; ++j) {
                x.at[d][h][2 * j] = static_cast<uint8_t>((32 * h + j + d) & 63);
                x.at[d][h][2 * j + 1] = 0;
            }
    for (int k = 0; k < 64; ++k) x.swap[k] = static_cast<uint8_t>(k ^ 1);
    return x;
}
constexpr Indexes kIndexes = make_indexes();

inline uint64_t below(std::size_t count) { return count >= 64 ? ~0ull : (1ull << count) - 1; }
inline uint32_t below32(std::size_t count) { return count >= 32 ? ~0u : (1u << count) - 1; }

inline __m512i swap_if(__m512i v, bool big) {
    return big ? _mm512_shuffle_epi8(v, _mm512_load_si512(kIndexes.swap)) : v;
}

// The start of the `rank`-th set bit of `bits` (rank below its popcount).
inline unsigned nth_bit(uint64_t bits, std::size_t rank) {
    for (std::size_t k = 0; k < rank; ++k) bits &= bits - 1;
    return static_cast<unsigned>(__builtin_ctzll(bits));
}

// The leads of a window by length (bit k: byte k starts such a character).
struct Leads {
    uint64_t two, three, four;
};

// The units of the window's positions 32h to 32h + 31 at the set bits of
// `units` (a character's first byte, and for a four-byte character also its
// second, which gives the low surrogate), compressed and stored at out;
// returns how many.
template <bool Four>
inline std::size_t store_half(__m512i v, int h, uint32_t units, const Leads& leads, bool big,
                              uint8_t* out) {
    if (units == 0) return 0;
    const uint32_t two = static_cast<uint32_t>(leads.two >> (32 * h));
    const uint32_t three = static_cast<uint32_t>(leads.three >> (32 * h));
    const uint32_t four = Four ? static_cast<uint32_t>(leads.four >> (32 * h)) : 0;
    const uint32_t four_low = Four ? static_cast<uint32_t>((leads.four << 1) >> (32 * h)) : 0;
    const __mmask64 even = 0x5555555555555555ull;
    const __m512i t0 = _mm512_maskz_permutexvar_epi8(even, _mm512_load_si512(kIndexes.at[0][h]), v);
    __m512i unit = t0;
    if ((two | three | four | four_low) != 0) {
        const __m512i t1 = _mm512_maskz_permutexvar_epi8(even, _mm512_load_si512(kIndexes.at[1][h]), v);
        const __m512i low6 = _mm512_set1_epi16(0x3F);
        const __m512i c1 = _mm512_and_si512(t1, low6);
        const __m512i v2 = _mm512_or_si512(
            _mm512_slli_epi16(_mm512_and_si512(t0, _mm512_set1_epi16(0x1F)), 6), c1);
        unit = _mm512_mask_blend_epi16(two, unit, v2);
        if ((three | four | four_low) != 0) {
            const __m512i t2 =
                _mm512_maskz_permutexvar_epi8(even, _mm512_load_si512(kIndexes.at[2][h]), v);
            const __m512i c2 = _mm512_and_si512(t2, low6);
            const __m512i v3 = _mm512_or_si512(
                _mm512_or_si512(_mm512_slli_epi16(t0, 12), _mm512_slli_epi16(c1, 6)), c2);
            unit = _mm512_mask_blend_epi16(three, unit, v3);
            if (Four && (four | four_low) != 0) {
                // At the lead: D800 + (the value less 0x10000) >> 10, from
                // its first three bytes; at the second byte (whose next two
                // are the character's last two): DC00 + the low ten bits.
                const __m512i high_ten = _mm512_sub_epi16(
                    _mm512_or_si512(
                        _mm512_or_si512(_mm512_slli_epi16(_mm512_and_si512(t0, _mm512_set1_epi16(7)), 8),
                                        _mm512_slli_epi16(c1, 2)),
                        _mm512_srli_epi16(c2, 4)),
                    _mm512_set1_epi16(0x40));
                const __m512i high = _mm512_add_epi16(high_ten, _mm512_set1_epi16(static_cast<short>(0xD800)));
                const __m512i low = _mm512_or_si512(
                    _mm512_or_si512(_mm512_slli_epi16(_mm512_and_si512(t1, _mm512_set1_epi16(0x0F)), 6), c2),
                    _mm512_set1_epi16(static_cast<short>(0xDC00)));
                unit = _mm512_mask_blend_epi16(four, unit, high);
                unit = _mm512_mask_blend_epi16(four_low, unit, low);
            }
        }
    }
    const __m512i packed = _mm512_maskz_compress_epi16(units, swap_if(unit, big));
    const std::size_t count = static_cast<std::size_t>(__builtin_popcount(units));
    _mm512_mask_storeu_epi16(out, below32(count), packed);
    return count;
}

template <bool Four>
inline void store_window(__m512i v, uint64_t units, const Leads& leads, bool big, uint8_t* out) {
    const std::size_t first = store_half<Four>(v, 0, static_cast<uint32_t>(units), leads, big, out);
    store_half<Four>(v, 1, static_cast<uint32_t>(units >> 32), leads, big, out + 2 * first);
}

// Units of one and two bytes (`wide`: of two) in 16-bit slots, the used
// bytes among the slots' bytes `within` compressed and stored; returns them.
inline std::size_t store_two_byte_units(__m512i u, uint32_t wide, uint64_t within, uint8_t* out) {
    const __m512i two = _mm512_or_si512(
        _mm512_or_si512(_mm512_srli_epi16(u, 6), _mm512_set1_epi16(0xC0)),
        _mm512_slli_epi16(_mm512_or_si512(_mm512_and_si512(u, _mm512_set1_epi16(0x3F)),
                                          _mm512_set1_epi16(0x80)),
                          8));
    const __m512i slot = _mm512_mask_blend_epi16(wide, u, two);
    const __m512i used = _mm512_mask_blend_epi16(wide, _mm512_set1_epi16(0x80),
                                                 _mm512_set1_epi16(static_cast<short>(0x8080)));
    const uint64_t keep = _mm512_movepi8_mask(used) & within;
    const std::size_t bytes = static_cast<std::size_t>(__builtin_popcountll(keep));
    _mm512_mask_storeu_epi8(out, below(bytes), _mm512_maskz_compress_epi8(keep, slot));
    return bytes;
}

// Sixteen units (32-bit lanes of w; ge80, ge800: of two bytes or more, of
// three) in 32-bit slots of one to three bytes, the used bytes among the
// slots' bytes `within` compressed and stored; returns them.
inline std::size_t store_slots(__m512i w, __mmask16 ge80, __mmask16 ge800, uint64_t within,
                               uint8_t* out) {
    const __m512i low6 = _mm512_set1_epi32(0x3F);
    const __m512i last = _mm512_or_si512(_mm512_and_si512(w, low6), _mm512_set1_epi32(0x80));
    const __m512i middle =
        _mm512_or_si512(_mm512_and_si512(_mm512_srli_epi32(w, 6), low6), _mm512_set1_epi32(0x80));
    const __m512i two = _mm512_or_si512(
        _mm512_or_si512(_mm512_srli_epi32(w, 6), _mm512_set1_epi32(0xC0)), _mm512_slli_epi32(last, 8));
    const __m512i three = _mm512_or_si512(
        _mm512_or_si512(_mm512_srli_epi32(w, 12), _mm512_set1_epi32(0xE0)),
        _mm512_or_si512(_mm512_slli_epi32(middle, 8), _mm512_slli_epi32(last, 16)));
    __m512i slot = _mm512_mask_blend_epi32(ge80, w, two);
    slot = _mm512_mask_blend_epi32(ge800, slot, three);
    // The used bytes of each slot, marked by their high bits.
    __m512i used = _mm512_set1_epi32(0x80);
    used = _mm512_mask_or_epi32(used, ge80, used, _mm512_set1_epi32(0x8000));
    used = _mm512_mask_or_epi32(used, ge800, used, _mm512_set1_epi32(0x800000));
    const uint64_t keep = _mm512_movepi8_mask(used) & within;
    const std::size_t bytes = static_cast<std::size_t>(__builtin_popcountll(keep));
    _mm512_mask_storeu_epi8(out, below(bytes), _mm512_maskz_compress_epi8(keep, slot));
    return bytes;
}

// One window that is not all ASCII, from in + i (avail bytes of it, `present`
// their bits, `high` those from 0x80): converts what the reference would and
// moves i and o; false when the conversion stops in it. With Four, the window
// holds bytes from F0 (four-byte leads or bytes that start nothing), which
// the other windows need not class.
template <bool Four>
inline bool decode_window(const uint8_t* in, std::size_t& i, std::size_t& o, uint8_t* out,
                          std::size_t room, bool big, __m512i v, uint64_t high, uint64_t present,
                          std::size_t avail) {
    // As signed bytes: 80-BF are -128..-65, C0-C1 -64..-63, C2-DF -62..-33,
    // E0-EF -32..-17, F0-F4 -16..-12, F5-FF -11..-1. Absent bytes are zero
    // (ASCII).
    const uint64_t cont = _mm512_cmplt_epi8_mask(v, _mm512_set1_epi8(-64));
    const uint64_t ge_c2 = _mm512_cmpge_epi8_mask(v, _mm512_set1_epi8(-62));
    const uint64_t ge_e0 = _mm512_cmpge_epi8_mask(v, _mm512_set1_epi8(-32));
    // (Without Four no byte is from F0: ASCII is then all that compares so.)
    const uint64_t ge_f0 = Four ? _mm512_cmpge_epi8_mask(v, _mm512_set1_epi8(-16)) : ~high;
    const uint64_t below_a0 = _mm512_cmplt_epi8_mask(v, _mm512_set1_epi8(-96));
    const uint64_t is_e0 = _mm512_cmpeq_epi8_mask(v, _mm512_set1_epi8(-32));
    const uint64_t is_ed = _mm512_cmpeq_epi8_mask(v, _mm512_set1_epi8(-19));
    const uint64_t lead = present & ~cont;
    Leads leads{ge_c2 & ~ge_e0, ge_e0 & ~ge_f0, 0};
    uint64_t bad = high & ~cont & ~ge_c2;  // C0, C1, and below F5-FF
    uint64_t range = (is_e0 << 1 & below_a0) | (is_ed << 1 & cont & ~below_a0);
    if constexpr (Four) {
        // Four-byte leads (F0-F4) and bytes that start nothing (F5-FF),
        // classed only in the windows that hold such bytes.
        const uint64_t ge_f5 = _mm512_cmpge_epi8_mask(v, _mm512_set1_epi8(-11)) & high;
        const uint64_t below_90 = _mm512_cmplt_epi8_mask(v, _mm512_set1_epi8(-112));
        const uint64_t is_f0 = _mm512_cmpeq_epi8_mask(v, _mm512_set1_epi8(-16));
        const uint64_t is_f4 = _mm512_cmpeq_epi8_mask(v, _mm512_set1_epi8(-12));
        leads.four = ge_f0 & high & ~ge_f5;
        bad |= ge_f5;
        range |= (is_f0 << 1 & below_90) | (is_f4 << 1 & cont & ~below_90);
    }
    // A character that would run past a full window is left to the next
    // one (or, at the end of the input, is cut): the window ends before it.
    // (From the bytes themselves: the next window's address then waits
    // for three loads, not for the masks.)
    std::size_t limit = avail;
    if (avail == 64) {
        constexpr uint8_t kLast = Four ? 0xF4 : 0xEF;
        if (static_cast<uint8_t>(in[i + 63] - 0xC2) <= kLast - 0xC2) {
            limit = 63;
        } else if (static_cast<uint8_t>(in[i + 62] - 0xE0) <= kLast - 0xE0) {
            limit = 62;
        } else if (Four && static_cast<uint8_t>(in[i + 61] - 0xF0) <= 0xF4 - 0xF0) {
            limit = 61;
        }
    }
    leads.two &= below(limit);
    leads.three &= below(limit);
    leads.four &= below(limit);
    // Bits 0 to limit: at `limit` a character must start (or the input end).
    const uint64_t checked = limit >= 64 ? ~0ull : below(limit + 1);
    const uint64_t expected = (leads.two | leads.three | leads.four) << 1 |
                              (leads.three | leads.four) << 2 | leads.four << 3;
    const uint64_t missing = ((expected & ~cont) | range) & checked;
    const uint64_t stray = ((cont | bad) & ~expected) & checked & below(limit);
    // The positions that give a unit: the characters' first bytes, and
    // the second byte of each four-byte one.
    const uint64_t unit_bytes = lead | leads.four << 1;
    if ((missing | stray) == 0) [[likely]] {
        // The whole window to `limit`, when the room holds it.
        const uint64_t units = unit_bytes & below(limit);
        const std::size_t count = static_cast<std::size_t>(__builtin_popcountll(units));
        if (count <= room - o) [[likely]] {
            store_window<Four>(v, units, leads, big, out + 2 * o);
            i += limit;
            o += count;
            return true;
        }
    }
    std::size_t stop = limit;
    if ((missing | stray) != 0) {
        const unsigned p = static_cast<unsigned>(__builtin_ctzll(missing | stray));
        if (((missing >> p) & 1) != 0) {
            // The character whose byte p is wrong starts at the last lead before p.
            const uint64_t leads_before = lead & below(p);
            stop = leads_before != 0 ? 63 - static_cast<std::size_t>(__builtin_clzll(leads_before)) : 0;
        } else {
            stop = p;
        }
    }
    uint64_t units = unit_bytes & below(stop);
    std::size_t count = static_cast<std::size_t>(__builtin_popcountll(units));
    if (count > room - o) {
        // The room ends at the unit of position q; a pair's low
        // surrogate there takes its high one out too.
        count = room - o;
        const unsigned q = nth_bit(units, count);
        const bool low_half = ((leads.four << 1 >> q) & 1) != 0;
        stop = low_half ? q - 1 : q;
        count -= low_half ? 1 : 0;
        units &= below(stop);
    }
    store_window<Four>(v, units, leads, big, out + 2 * o);
    i += stop;
    o += count;
    return stop == limit;
}

}  // namespace

std::size_t avx512_utf8_to_utf16(const uint8_t* in, std::size_t n, uint8_t* out,
                                 std::size_t room, bool big, std::size_t* produced) {
    std::size_t i = 0;
    std::size_t o = 0;
    while (i < n && o < room) {
        const std::size_t avail = n - i < 64 ? n - i : 64;
        const uint64_t present = below(avail);
        const __m512i v = _mm512_maskz_loadu_epi8(present, in + i);
        const uint64_t high = _mm512_movepi8_mask(v);
        if (high == 0) {
            // ASCII: each byte its unit.
            const std::size_t take = avail < room - o ? avail : room - o;
            uint8_t* at = out + 2 * o;
            _mm512_mask_storeu_epi16(at, below32(take),
                                     swap_if(_mm512_cvtepu8_epi16(_mm512_castsi512_si256(v)), big));
            if (take > 32)
                _mm512_mask_storeu_epi16(
                    at + 64, below32(take - 32),
                    swap_if(_mm512_cvtepu8_epi16(_mm512_extracti64x4_epi64(v, 1)), big));
            i += take;
            o += take;
            continue;
        }
        const bool four = _mm512_cmpge_epu8_mask(v, _mm512_set1_epi8(static_cast<char>(0xF0))) != 0;
        const bool go_on = four ? decode_window<true>(in, i, o, out, room, big, v, high, present, avail)
                                : decode_window<false>(in, i, o, out, room, big, v, high, present, avail);
        if (!go_on) break;
    }
    *produced = o;
    return i;
}

std::size_t avx512_utf16_to_utf8(const uint8_t* in, std::size_t units, uint8_t* out,
                                 std::size_t room, bool big, std::size_t* produced) {
    std::size_t k = 0;
    std::size_t o = 0;
    while (k < units && o < room) {
        const std::size_t avail = units - k < 32 ? units - k : 32;
        const __m512i u = swap_if(_mm512_maskz_loadu_epi16(below32(avail), in + 2 * k), big);
        const uint32_t surrogate = _mm512_mask_cmpeq_epi16_mask(
            below32(avail), _mm512_and_si512(u, _mm512_set1_epi16(static_cast<short>(0xF800))),
            _mm512_set1_epi16(static_cast<short>(0xD800)));
        if (surrogate == 0 && avail == 32 && room - o >= 64) [[likely]] {
            // 32 units of one or two bytes each: the step's length is known
            // before its masks are (the next load waits for nothing).
            const uint32_t wide_all = _mm512_cmpge_epu16_mask(u, _mm512_set1_epi16(0x80));
            const uint32_t three_all = _mm512_cmpge_epu16_mask(u, _mm512_set1_epi16(0x800));
            if (wide_all == 0) {
                _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + o), _mm512_cvtepi16_epi8(u));
                k += 32;
                o += 32;
                continue;
            }
            if (three_all == 0) {
                o += store_two_byte_units(u, wide_all, ~0ull, out + o);
                k += 32;
                continue;
            }
            if (room - o >= 96) {
                for (int h = 0; h < 2; ++h) {
                    const __m512i w = _mm512_cvtepu16_epi32(h == 0 ? _mm512_castsi512_si256(u)
                                                                   : _mm512_extracti64x4_epi64(u, 1));
                    o += store_slots(w, static_cast<__mmask16>(wide_all >> (16 * h)),
                                     static_cast<__mmask16>(three_all >> (16 * h)), ~0ull, out + o);
                }
                k += 32;
                continue;
            }
        }
        const std::size_t limit =
            surrogate != 0 ? static_cast<std::size_t>(__builtin_ctz(surrogate)) : avail;
        const uint32_t wide = _mm512_cmpge_epu16_mask(u, _mm512_set1_epi16(0x80)) & below32(limit);
        if (wide == 0) {
            const std::size_t take = limit < room - o ? limit : room - o;
            _mm256_mask_storeu_epi8(out + o, below32(take), _mm512_cvtepi16_epi8(u));
            k += take;
            o += take;
            if (take < avail) break;
            continue;
        }
        const uint32_t three_bytes =
            _mm512_cmpge_epu16_mask(u, _mm512_set1_epi16(0x800)) & below32(limit);
        if (three_bytes == 0) {
            // Units of one and two bytes: a 16-bit slot each, one compress.
            std::size_t take = limit;
            uint64_t keep = below(2 * limit);
            std::size_t bytes = 2 * limit - static_cast<std::size_t>(__builtin_popcount(~wide & below32(limit)));
            if (bytes > room - o) {
                bytes = 0;
                take = 0;
                while (take < limit) {
                    const std::size_t length = 1 + ((wide >> take) & 1);
                    if (bytes + length > room - o) break;
                    bytes += length;
                    ++take;
                }
                keep = below(2 * take);
            }
            o += store_two_byte_units(u, wide, keep, out + o);
            k += take;
            if (take < avail) break;
            continue;
        }
        std::size_t done = 0;  // units of this step converted
        bool cut = false;
        for (int h = 0; h < 2 && 16 * static_cast<std::size_t>(h) < limit; ++h) {
            const std::size_t lanes = limit - 16 * h < 16 ? limit - 16 * h : 16;
            const __m512i w = _mm512_cvtepu16_epi32(h == 0 ? _mm512_castsi512_si256(u)
                                                           : _mm512_extracti64x4_epi64(u, 1));
            const __mmask16 ge80 = _mm512_cmpge_epu32_mask(w, _mm512_set1_epi32(0x80));
            const __mmask16 ge800 = _mm512_cmpge_epu32_mask(w, _mm512_set1_epi32(0x800));
            std::size_t take = lanes;
            uint64_t keep = below(4 * take);
            std::size_t bytes = lanes + static_cast<std::size_t>(__builtin_popcount(ge80 & below32(lanes))) +
                                static_cast<std::size_t>(__builtin_popcount(ge800 & below32(lanes)));
            if (bytes > room - o) {
                // The room ends inside these units: as many as fit whole.
                std::size_t fit = 0;
                take = 0;
                while (take < lanes) {
                    const std::size_t length = 1 + ((ge80 >> take) & 1) + ((ge800 >> take) & 1);
                    if (fit + length > room - o) break;
                    fit += length;
                    ++take;
                }
                keep = below(4 * take);
                cut = true;
            }
            o += store_slots(w, ge80, ge800, keep, out + o);
            done += take;
            if (cut) break;
        }
        k += done;
        if (cut || limit < avail) break;
    }
    *produced = o;
    return k;
}

}  // namespace zeq
