// UTF-8 <-> UTF-16 with AVX2: a 32-byte window of UTF-8 or 16 units per
// step. The window is checked as the AVX-512 kernel checks it (masks of
// continuation bytes expected and present, here from byte compares); the
// compress that AVX2 lacks is a 16-byte shuffle from a table indexed by an
// eight-bit mask (which units of eight to keep; from UTF-16, which of four
// units take two and three bytes). Every piece is stored exactly (two
// overlapping stores), so nothing past the counted output is written.
#include <immintrin.h>

#include <cstring>

#include "table/simd/avx2_pack.h"
#include "table/simd/kernels.h"

namespace zeq {

namespace {

using avx2_pack::kPack;
using avx2_pack::store_exact;
using avx2_pack::table128;

struct Tables {
    alignas(16) uint8_t keep_slots[256][16];  // four 32-bit slots' used bytes, packed
    alignas(16) uint8_t swap[16];             // the two bytes of each unit exchanged
    uint8_t slot_bytes[256];                  // bytes kept by keep_slots
};
constexpr Tables make_tables() {
    Tables t{};
    for (int m = 0; m < 256; ++m) {
        // Low four bits: units of two bytes or more; high four: of three.
        int bytes = 0;
        for (int k = 0; k < 4; ++k) {
            const int length = 1 + ((m >> k) & 1) + ((m >> (4 + k)) & 1);
            for (int j = 0; j < length; ++j) t.keep_slots[m][bytes++] = static_cast<uint8_t>(4 * k + j);
        }
        t.slot_bytes[m] = static_cast<uint8_t>(bytes);
        for (int k = bytes; k < 16; ++k) t.keep_slots[m][k] = 0x80;
    }
    for (int k = 0; k < 16; ++k) t.swap[k] = static_cast<uint8_t>(k ^ 1);
    return t;
}
constexpr Tables kTables = make_tables();

inline __m128i load128(const void* p) { return _mm_loadu_si128(static_cast<const __m128i*>(p)); }

inline uint32_t mask_of(__m256i v) { return static_cast<uint32_t>(_mm256_movemask_epi8(v)); }
inline uint64_t below(std::size_t count) { return count >= 64 ? ~0ull : (1ull << count) - 1; }

inline unsigned nth_bit(uint64_t bits, std::size_t rank) {
    for (std::size_t k = 0; k < rank; ++k) bits &= bits - 1;
    return static_cast<unsigned>(__builtin_ctzll(bits));
}

// Lanes k of 16 set where bit k of `bits` is.
inline __m256i lanes_of(uint32_t bits) {
    const __m256i select = _mm256_load_si256(reinterpret_cast<const __m256i*>(kPack.bit));
    return _mm256_cmpeq_epi16(_mm256_and_si256(_mm256_set1_epi16(static_cast<short>(bits)), select),
                              select);
}

// The leads of a window by length (bit k: byte k starts such a character).
struct Leads {
    uint64_t two, three, four;
};

// The units of the 16 positions at p (p[0..17] readable) at the set bits of
// `units` (a character's first byte, and for a four-byte character also its
// second, which gives the low surrogate); `shift` is the positions' place in
// the window. Returns the units stored.
template <bool Four>
inline std::size_t store_sixteen(const uint8_t* p, uint32_t units, const Leads& leads, unsigned shift,
                                 bool big, uint8_t* out) {
    if (units == 0) return 0;
    const uint32_t two = static_cast<uint32_t>(leads.two >> shift) & 0xFFFF;
    const uint32_t three = static_cast<uint32_t>(leads.three >> shift) & 0xFFFF;
    const uint32_t four = Four ? static_cast<uint32_t>(leads.four >> shift) & 0xFFFF : 0;
    const uint32_t four_low = Four ? static_cast<uint32_t>((leads.four << 1) >> shift) & 0xFFFF : 0;
    const __m256i t0 = _mm256_cvtepu8_epi16(load128(p));
    __m256i unit = t0;
    if ((two | three | four | four_low) != 0) {
        const __m256i low6 = _mm256_set1_epi16(0x3F);
        const __m256i t1 = _mm256_cvtepu8_epi16(load128(p + 1));
        const __m256i c1 = _mm256_and_si256(t1, low6);
        const __m256i v2 = _mm256_or_si256(
            _mm256_slli_epi16(_mm256_and_si256(t0, _mm256_set1_epi16(0x1F)), 6), c1);
        unit = _mm256_blendv_epi8(unit, v2, lanes_of(two));
        if ((three | four | four_low) != 0) {
            const __m256i c2 = _mm256_and_si256(_mm256_cvtepu8_epi16(load128(p + 2)), low6);
            const __m256i v3 = _mm256_or_si256(
                _mm256_or_si256(_mm256_slli_epi16(t0, 12), _mm256_slli_epi16(c1, 6)), c2);
            unit = _mm256_blendv_epi8(unit, v3, lanes_of(three));
            if (Four && (four | four_low) != 0) {
                // As in the AVX-512 kernel: the high surrogate at the lead,
                // the low one at the second byte.
                const __m256i high_ten = _mm256_sub_epi16(
                    _mm256_or_si256(
                        _mm256_or_si256(_mm256_slli_epi16(_mm256_and_si256(t0, _mm256_set1_epi16(7)), 8),
                                        _mm256_slli_epi16(c1, 2)),
                        _mm256_srli_epi16(c2, 4)),
                    _mm256_set1_epi16(0x40));
                const __m256i high = _mm256_add_epi16(high_ten, _mm256_set1_epi16(static_cast<short>(0xD800)));
                const __m256i low = _mm256_or_si256(
                    _mm256_or_si256(_mm256_slli_epi16(_mm256_and_si256(t1, _mm256_set1_epi16(0x0F)), 6), c2),
                    _mm256_set1_epi16(static_cast<short>(0xDC00)));
                unit = _mm256_blendv_epi8(unit, high, lanes_of(four));
                unit = _mm256_blendv_epi8(unit, low, lanes_of(four_low));
            }
        }
    }
    if (big)
        unit = _mm256_shuffle_epi8(unit, _mm256_broadcastsi128_si256(table128(kTables.swap)));
    return avx2_pack::store_kept_units(out, unit, units);
}

// Eight units in 32-bit slots of their one to three bytes, and which of
// them take two bytes or more (m80) and three (m800).
struct Slots {
    __m256i slot;
    unsigned m80;
    unsigned m800;
};
[[gnu::always_inline]] inline Slots slots(__m128i eight) {
    const __m256i w = _mm256_cvtepu16_epi32(eight);
    const __m256i ge80 = _mm256_cmpgt_epi32(w, _mm256_set1_epi32(0x7F));
    const __m256i ge800 = _mm256_cmpgt_epi32(w, _mm256_set1_epi32(0x7FF));
    const __m256i low6 = _mm256_set1_epi32(0x3F);
    const __m256i cont = _mm256_set1_epi32(0x80);
    const __m256i last = _mm256_or_si256(_mm256_and_si256(w, low6), cont);
    const __m256i middle = _mm256_or_si256(_mm256_and_si256(_mm256_srli_epi32(w, 6), low6), cont);
    const __m256i two = _mm256_or_si256(
        _mm256_or_si256(_mm256_srli_epi32(w, 6), _mm256_set1_epi32(0xC0)), _mm256_slli_epi32(last, 8));
    const __m256i three = _mm256_or_si256(
        _mm256_or_si256(_mm256_srli_epi32(w, 12), _mm256_set1_epi32(0xE0)),
        _mm256_or_si256(_mm256_slli_epi32(middle, 8), _mm256_slli_epi32(last, 16)));
    return Slots{_mm256_blendv_epi8(_mm256_blendv_epi8(w, two, ge80), three, ge800),
                 static_cast<unsigned>(_mm256_movemask_ps(_mm256_castsi256_ps(ge80))),
                 static_cast<unsigned>(_mm256_movemask_ps(_mm256_castsi256_ps(ge800)))};
}

// One window that is not all ASCII, at p (avail bytes of it, `present`
// their bits, `high` those from 0x80; p[0..33] readable): converts what the
// reference would and moves i and o; false when the conversion stops in it.
// With Four, the window holds bytes from F0, which the others need not class.
template <bool Four>
inline bool decode_window(const uint8_t* p, std::size_t& i, std::size_t& o, uint8_t* out,
                          std::size_t room, bool big, __m256i v, uint64_t high, uint64_t present,
                          std::size_t avail) {
    // Signed bytes, as in the AVX-512 kernel; absent bytes are zero.
    const uint64_t cont = mask_of(_mm256_cmpgt_epi8(_mm256_set1_epi8(-64), v));
    const uint64_t ge_c2 = mask_of(_mm256_cmpgt_epi8(v, _mm256_set1_epi8(-63)));
    const uint64_t ge_e0 = mask_of(_mm256_cmpgt_epi8(v, _mm256_set1_epi8(-33)));
    // (Without Four no byte is from F0: ASCII is then all that compares so.)
    const uint64_t ge_f0 = Four ? mask_of(_mm256_cmpgt_epi8(v, _mm256_set1_epi8(-17))) : ~high;
    const uint64_t below_a0 = mask_of(_mm256_cmpgt_epi8(_mm256_set1_epi8(-96), v));
    const uint64_t is_e0 = mask_of(_mm256_cmpeq_epi8(v, _mm256_set1_epi8(-32)));
    const uint64_t is_ed = mask_of(_mm256_cmpeq_epi8(v, _mm256_set1_epi8(-19)));
    const uint64_t lead = present & ~cont;
    Leads leads{ge_c2 & ~ge_e0, ge_e0 & ~ge_f0, 0};
    uint64_t bad = high & ~cont & ~ge_c2;
    uint64_t range = (is_e0 << 1 & below_a0) | (is_ed << 1 & cont & ~below_a0);
    if constexpr (Four) {
        // Four-byte leads and F5-FF, as in the AVX-512 kernel.
        const uint64_t ge_f5 = mask_of(_mm256_cmpgt_epi8(v, _mm256_set1_epi8(-12))) & high;
        const uint64_t below_90 = mask_of(_mm256_cmpgt_epi8(_mm256_set1_epi8(-112), v));
        const uint64_t is_f0 = mask_of(_mm256_cmpeq_epi8(v, _mm256_set1_epi8(-16)));
        const uint64_t is_f4 = mask_of(_mm256_cmpeq_epi8(v, _mm256_set1_epi8(-12)));
        leads.four = ge_f0 & high & ~ge_f5;
        bad |= ge_f5;
        range |= (is_f0 << 1 & below_90) | (is_f4 << 1 & cont & ~below_90);
    }
    std::size_t limit = avail;
    if (avail == 32) {
        if ((((leads.two | leads.three | leads.four) >> 31) & 1) != 0) {
            limit = 31;
        } else if ((((leads.three | leads.four) >> 30) & 1) != 0) {
            limit = 30;
        } else if (Four && ((leads.four >> 29) & 1) != 0) {
            limit = 29;
        }
    }
    leads.two &= below(limit);
    leads.three &= below(limit);
    leads.four &= below(limit);
    const uint64_t checked = below(limit + 1);
    const uint64_t expected = (leads.two | leads.three | leads.four) << 1 |
                              (leads.three | leads.four) << 2 | leads.four << 3;
    const uint64_t missing = ((expected & ~cont) | range) & checked;
    const uint64_t stray = ((cont | bad) & ~expected) & below(limit);
    std::size_t stop = limit;
    if ((missing | stray) != 0) {
        const unsigned at = static_cast<unsigned>(__builtin_ctzll(missing | stray));
        if (((missing >> at) & 1) != 0) {
            const uint64_t leads_before = lead & below(at);
            stop = leads_before != 0 ? 63 - static_cast<std::size_t>(__builtin_clzll(leads_before)) : 0;
        } else {
            stop = at;
        }
    }
    uint64_t units = (lead | leads.four << 1) & below(stop);
    std::size_t count = kPack.units[units & 0xFF] + kPack.units[(units >> 8) & 0xFF] +
                        kPack.units[(units >> 16) & 0xFF] + kPack.units[(units >> 24) & 0xFF];
    if (count > room - o) {
        // As in the AVX-512 kernel: a pair is written whole or not at all.
        count = room - o;
        const unsigned q = nth_bit(units, count);
        const bool low_half = ((leads.four << 1 >> q) & 1) != 0;
        stop = low_half ? q - 1 : q;
        count -= low_half ? 1 : 0;
        units &= below(stop);
    }
    uint8_t* at = out + 2 * o;
    const std::size_t first = store_sixteen<Four>(p, static_cast<uint32_t>(units & 0xFFFF), leads, 0, big, at);
    store_sixteen<Four>(p + 16, static_cast<uint32_t>(units >> 16), leads, 16, big, at + 2 * first);
    i += stop;
    o += count;
    return stop == limit;
}

}  // namespace

std::size_t avx2_utf8_to_utf16(const uint8_t* in, std::size_t n, uint8_t* out, std::size_t room,
                               bool big, std::size_t* produced) {
    std::size_t i = 0;
    std::size_t o = 0;
    alignas(32) uint8_t tail[64];
    while (i < n && o < room) {
        const std::size_t avail = n - i < 32 ? n - i : 32;
        const uint8_t* p = in + i;
        if (n - i < 34) {
            // Two bytes past the window are read: the last ones from a copy.
            std::memset(tail, 0, sizeof tail);
            std::memcpy(tail, p, n - i);
            p = tail;
        }
        const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
        const uint64_t present = below(avail);
        const uint64_t high = mask_of(v);
        if (high == 0) {
            const std::size_t take = avail < room - o ? avail : room - o;
            uint8_t* at = out + 2 * o;
            __m256i u0 = _mm256_cvtepu8_epi16(_mm256_castsi256_si128(v));
            __m256i u1 = _mm256_cvtepu8_epi16(_mm256_extracti128_si256(v, 1));
            if (big) {
                const __m256i swap = _mm256_broadcastsi128_si256(table128(kTables.swap));
                u0 = _mm256_shuffle_epi8(u0, swap);
                u1 = _mm256_shuffle_epi8(u1, swap);
            }
            if (take == 32) {
                _mm256_storeu_si256(reinterpret_cast<__m256i*>(at), u0);
                _mm256_storeu_si256(reinterpret_cast<__m256i*>(at + 32), u1);
            } else {
                const __m128i part[4] = {_mm256_castsi256_si128(u0), _mm256_extracti128_si256(u0, 1),
                                         _mm256_castsi256_si128(u1), _mm256_extracti128_si256(u1, 1)};
                for (std::size_t k = 0; 8 * k < take; ++k)
                    store_exact(at + 16 * k, part[k], 2 * (take - 8 * k < 8 ? take - 8 * k : 8));
            }
            i += take;
            o += take;
            continue;
        }
        const bool four = mask_of(_mm256_cmpgt_epi8(v, _mm256_set1_epi8(-17))) & high;
        const bool go_on = four ? decode_window<true>(p, i, o, out, room, big, v, high, present, avail)
                                : decode_window<false>(p, i, o, out, room, big, v, high, present, avail);
        if (!go_on) break;
    }
    *produced = o;
    return i;
}

std::size_t avx2_utf16_to_utf8(const uint8_t* in, std::size_t units, uint8_t* out,
                               std::size_t room, bool big, std::size_t* produced) {
    std::size_t k = 0;
    std::size_t o = 0;
    const __m256i swap = _mm256_broadcastsi128_si256(table128(kTables.swap));
    while (units - k >= 16 && o < room) {
        __m256i u = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + 2 * k));
        if (big) u = _mm256_shuffle_epi8(u, swap);
        const uint32_t surrogate = mask_of(_mm256_cmpeq_epi16(
            _mm256_and_si256(u, _mm256_set1_epi16(static_cast<short>(0xF800))),
            _mm256_set1_epi16(static_cast<short>(0xD800))));
        // Two mask bits per unit.
        const std::size_t limit =
            surrogate != 0 ? static_cast<std::size_t>(__builtin_ctz(surrogate)) / 2 : 16;
        const __m256i ascii_lanes = _mm256_cmpeq_epi16(
            _mm256_and_si256(u, _mm256_set1_epi16(static_cast<short>(0xFF80))), _mm256_setzero_si256());
        if (mask_of(ascii_lanes) == 0xFFFFFFFFu && limit == 16 && room - o >= 16) {
            const __m128i bytes = _mm_packus_epi16(_mm256_castsi256_si128(u), _mm256_extracti128_si256(u, 1));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out + o), bytes);
            k += 16;
            o += 16;
            continue;
        }
        if (surrogate == 0 && room - o >= 48) [[likely]] {
            // No surrogate and room for the longest: sixteen units whatever
            // their lengths (the next load waits for nothing).
            for (int e = 0; e < 2; ++e) {
                const Slots eight = slots(e == 0 ? _mm256_castsi256_si128(u) : _mm256_extracti128_si256(u, 1));
                for (int q = 0; q < 2; ++q) {
                    const unsigned index = ((eight.m80 >> (4 * q)) & 0xF) | ((eight.m800 >> (4 * q)) & 0xF) << 4;
                    const __m128i group =
                        q == 0 ? _mm256_castsi256_si128(eight.slot) : _mm256_extracti128_si256(eight.slot, 1);
                    store_exact(out + o, _mm_shuffle_epi8(group, table128(kTables.keep_slots[index])),
                                kTables.slot_bytes[index]);
                    o += kTables.slot_bytes[index];
                }
            }
            k += 16;
            continue;
        }
        std::size_t done = 0;
        bool cut = false;
        for (int e = 0; e < 2 && 8 * static_cast<std::size_t>(e) < limit && !cut; ++e) {
            const Slots eight = slots(e == 0 ? _mm256_castsi256_si128(u) : _mm256_extracti128_si256(u, 1));
            const __m256i slot = eight.slot;
            const unsigned m80 = eight.m80;
            const unsigned m800 = eight.m800;
            for (int q = 0; q < 2; ++q) {
                const std::size_t first = 8 * static_cast<std::size_t>(e) + 4 * q;
                if (first >= limit) break;
                const std::size_t lanes = limit - first < 4 ? limit - first : 4;
                const unsigned index = ((m80 >> (4 * q)) & 0xF) | ((m800 >> (4 * q)) & 0xF) << 4;
                const __m128i group = q == 0 ? _mm256_castsi256_si128(slot) : _mm256_extracti128_si256(slot, 1);
                const __m128i packed = _mm_shuffle_epi8(group, table128(kTables.keep_slots[index]));
                std::size_t bytes = kTables.slot_bytes[index];
                std::size_t take = 4;
                if (lanes < 4 || bytes > room - o) {
                    // The group ends at a surrogate or the room ends in it.
                    bytes = 0;
                    take = 0;
                    while (take < lanes) {
                        const std::size_t length = 1 + ((index >> take) & 1) + ((index >> (4 + take)) & 1);
                        if (bytes + length > room - o) break;
                        bytes += length;
                        ++take;
                    }
                    cut = take < 4;
                }
                store_exact(out + o, packed, bytes);
                o += bytes;
                done += take;
                if (cut) break;
            }
        }
        k += done;
        if (cut || limit < 16) break;
    }
    // The last units (fewer than a step) one by one.
    if (k < units && (units - k < 16) && o < room) {
        std::size_t more = 0;
        k += reference_utf16_to_utf8(in + 2 * k, units - k, out + o, room - o, big, &more);
        o += more;
    }
    *produced = o;
    return k;
}

}  // namespace zeq
