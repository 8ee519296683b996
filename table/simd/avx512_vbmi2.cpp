// Kinds 2 and 3 to UCS-2 with AVX-512 (F, BW, VBMI, VBMI2): one 64-byte
// window per step. The bytes' classes and the one-byte characters' values
// come from 256-entry byte tables in registers (two two-register permutes
// each), the pairs' values from the image one by one into a scratch line
// that a masked load merges, and the units of the characters' first bytes
// are compressed out and stored with masked stores, so nothing past the
// counted units is written. The windows end exactly where the reference loop
// (reference_mbcs_to_ucs) ends them.
#include <immintrin.h>

// GCC 12's intrinsics start several conversions, extracts and inserts from an
// "undefined" register and then warn that it is used uninitialized.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wuninitialized"
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

#include "table/simd/avx512_mask.h"
#include "table/simd/kernels.h"
#include "table/simd/mbcs_window.h"

namespace zeq {

namespace {

using namespace mbcs_window;

struct Lut {
    __m512i a, b, c, d;
};

inline __m512i join(__m256i lo, __m256i hi) {
    return _mm512_inserti64x4(_mm512_castsi256_si512(lo), hi, 1);
}

inline __m512i lookup(const Lut& l, __m512i index) {
    const __m512i low = _mm512_permutex2var_epi8(l.a, index, l.b);
    const __m512i high = _mm512_permutex2var_epi8(l.c, index, l.d);
    return _mm512_mask_blend_epi8(_mm512_movepi8_mask(index), low, high);
}

// Bytes k and 64 + k side by side (a unit from its low and high byte), the
// even and the odd bytes of two registers, 0 to 31 as units, and 0 to 127 as
// bytes.
struct Constants {
    alignas(64) uint8_t interleave[128];
    alignas(64) uint8_t even[64];
    alignas(64) uint8_t odd[64];
    alignas(64) uint16_t iota[32];
    alignas(64) uint8_t bytes[128];
};
constexpr Constants make_constants() {
    Constants c{};
    for (int k = 0; k < 64; ++k) {
        c.interleave[2 * k] = static_cast<uint8_t>(k);
        c.interleave[2 * k + 1] = static_cast<uint8_t>(64 + k);
        c.even[k] = static_cast<uint8_t>(2 * k);
        c.odd[k] = static_cast<uint8_t>(2 * k + 1);
    }
    for (int k = 0; k < 32; ++k) c.iota[k] = static_cast<uint16_t>(k);
    for (int k = 0; k < 128; ++k) c.bytes[k] = static_cast<uint8_t>(k);
    return c;
}
constexpr Constants kConstants = make_constants();

// The low bytes of 64 u16 entries (little-endian) at p, or their high bytes:
// one two-register permute.
inline __m512i entry_bytes(const uint8_t* p, bool high) {
    return _mm512_permutex2var_epi8(_mm512_loadu_si512(p),
                                    _mm512_load_si512(high ? kConstants.odd : kConstants.even),
                                    _mm512_loadu_si512(p + 64));
}

inline Lut entry_lut(const uint8_t* p, bool high) {
    return Lut{entry_bytes(p, high), entry_bytes(p + 128, high), entry_bytes(p + 256, high),
               entry_bytes(p + 384, high)};
}

// The bytes from b0 (64 of them) whose u16 entries at `entries` equal v.
inline uint64_t entries_equal(const uint8_t* entries, unsigned b0, uint16_t v) {
    const __m512i value = _mm512_set1_epi16(static_cast<short>(v));
    return join_masks(_mm512_cmpeq_epi16_mask(_mm512_loadu_si512(entries + 2 * b0), value),
                      _mm512_cmpeq_epi16_mask(_mm512_loadu_si512(entries + 2 * b0 + 64), value));
}

// byte_class of 64 bytes from b0, from their lengths.
inline __m512i class_bytes(const MbcsToUcsSetup& s, unsigned b0) {
    const uint8_t* lengths = s.image + kLeadLength;
    __m512i cls = _mm512_set1_epi8(kPairLead);
    if (s.trie)
        cls = _mm512_mask_blend_epi8(entries_equal(lengths, b0, 2), _mm512_set1_epi8(kOther), cls);
    return _mm512_maskz_mov_epi8(~entries_equal(lengths, b0, 1), cls);
}

inline std::size_t lowest(uint64_t bits) { return static_cast<std::size_t>(__builtin_ctzll(bits)); }
inline unsigned count(uint64_t bits) { return static_cast<unsigned>(__builtin_popcountll(bits)); }
inline unsigned count(__mmask32 bits) { return static_cast<unsigned>(__builtin_popcount(mask_bits(bits))); }

// What the pairs' values are found through: per first byte its to_ucs_index
// entry (kind 2: the row; kind 3: the node, 0xFFFF when it has none or no
// second byte can match), and for kind 3 the node's first second byte and
// the last slot a second byte may take (its count less one, at most 255).
struct PairLuts {
    Lut entry_low, entry_high, first, last;
};

template <bool Trie>
PairLuts pair_luts(const MbcsToUcsSetup& s) {
    const uint8_t* t = s.image;
    const uint8_t* index = t + kToUcsIndex;
    if constexpr (!Trie) return PairLuts{entry_lut(index, false), entry_lut(index, true), {}, {}};
    alignas(64) uint8_t low[256], high[256], first[256], last[256];
    const __m512i none = _mm512_set1_epi32(kNoMapping);
    const __m512i two = _mm512_set1_epi32(2);
    for (unsigned b = 0; b < 256; b += 16) {
        const __m512i node = _mm512_cvtepu16_epi32(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(index + 2 * b)));
        const __m512i length = _mm512_cvtepu16_epi32(
            _mm256_loadu_si256(reinterpret_cast<const __m256i*>(t + kLeadLength + 2 * b)));
        const __mmask16 lead = _mm512_mask_cmpneq_epi32_mask(_mm512_cmpeq_epi32_mask(length, two), node, none);
        const __m512i head = _mm512_mask_i32gather_epi32(_mm512_setzero_si512(), lead, node, t, 4);
        const __m512i count = _mm512_and_si512(head, none);
        const __m512i from = _mm512_srli_epi32(head, 16);
        const __mmask16 some = _mm512_mask_cmple_epu32_mask(
            _mm512_mask_cmpneq_epi32_mask(lead, count, _mm512_setzero_si512()), from, _mm512_set1_epi32(0xFF));
        const __m512i entry = _mm512_mask_mov_epi32(none, some, node);
        const __m512i slots = _mm512_min_epu32(_mm512_sub_epi32(count, _mm512_set1_epi32(1)), _mm512_set1_epi32(0xFF));
        _mm_store_si128(reinterpret_cast<__m128i*>(low + b), _mm512_cvtepi32_epi8(entry));
        _mm_store_si128(reinterpret_cast<__m128i*>(high + b), _mm512_cvtepi32_epi8(_mm512_srli_epi32(entry, 8)));
        _mm_store_si128(reinterpret_cast<__m128i*>(first + b), _mm512_maskz_cvtepi32_epi8(some, from));
        _mm_store_si128(reinterpret_cast<__m128i*>(last + b), _mm512_maskz_cvtepi32_epi8(some, slots));
    }
    const auto load = [](const uint8_t* v) {
        return Lut{_mm512_load_si512(v), _mm512_load_si512(v + 64), _mm512_load_si512(v + 128),
                   _mm512_load_si512(v + 192)};
    };
    return PairLuts{load(low), load(high), load(first), load(last)};
}

// The values of up to 32 pairs, given their first bytes (`leads`) and second
// bytes (`trails`) packed from lane 0, as 32 units. Each entry is read as the
// dword that ends with it (so no read passes the image's end; rows and nodes
// lie past its head), through 16-lane gathers.
template <bool Trie>
inline __m512i pair_values(const uint8_t* t, const PairLuts& luts, __m512i leads, __m512i trails,
                           unsigned pairs) {
    const __m512i entry_low = lookup(luts.entry_low, leads);
    const __m512i entry_high = lookup(luts.entry_high, leads);
    const __m512i entry =
        _mm512_or_si512(_mm512_cvtepu8_epi16(_mm512_castsi512_si256(entry_low)),
                        _mm512_slli_epi16(_mm512_cvtepu8_epi16(_mm512_castsi512_si256(entry_high)), 8));
    const __mmask32 used = static_cast<__mmask32>((uint64_t{1} << pairs) - 1);
    __mmask32 mapped = used;
    __m512i slot = trails;  // kind 2: the second byte is the slot in the row
    if constexpr (Trie) {
        const __m512i first = lookup(luts.first, leads);
        const __m512i last = lookup(luts.last, leads);
        slot = _mm512_sub_epi8(trails, first);
        const __mmask64 in = _mm512_cmpge_epu8_mask(trails, first) & _mm512_cmple_epu8_mask(slot, last);
        mapped = static_cast<__mmask32>(in) &
                 _mm512_mask_cmpneq_epi16_mask(used, entry, _mm512_set1_epi16(static_cast<short>(kNoMapping)));
    }
    const __m512i slots = _mm512_cvtepu8_epi16(_mm512_castsi512_si256(slot));
    // kind 2: unit 2e + slot of the image; kind 3: unit 2e + 2 + slot
    const __m512i ahead = _mm512_set1_epi32(Trie ? 1 : -1);
    const __m512i none = _mm512_set1_epi32(kNoMapping);
    const auto group = [&](__m256i e16, __m256i b16, __mmask16 lanes) {
        const __m512i e = _mm512_cvtepu16_epi32(e16);
        const __m512i b = _mm512_cvtepu16_epi32(b16);
        const __m512i at = _mm512_add_epi32(_mm512_add_epi32(_mm512_slli_epi32(e, 1), b), ahead);
        __m512i v = _mm512_srli_epi32(_mm512_mask_i32gather_epi32(_mm512_setzero_si512(), lanes, at, t, 2), 16);
        if constexpr (Trie) v = _mm512_mask_mov_epi32(none, lanes, v);
        return _mm512_cvtepi32_epi16(v);
    };
    __m256i half[2] = {group(_mm512_castsi512_si256(entry), _mm512_castsi512_si256(slots),
                             static_cast<__mmask16>(mapped)),
                       _mm256_setzero_si256()};
    if (pairs > 16)
        half[1] = group(_mm512_extracti64x4_epi64(entry, 1), _mm512_extracti64x4_epi64(slots, 1),
                        static_cast<__mmask16>(mapped >> 16));
    return join(half[0], half[1]);
}

template <bool Trie, bool Measure>
void run(const MbcsToUcsSetup& s, const uint8_t* source, std::size_t n, uint8_t* target,
         std::size_t room, MbcsToUcsProgress* progress) {
    const uint8_t* values = single_values(s);
    Lut low = entry_lut(values, false);
    Lut high = entry_lut(values, true);
    if (s.irv) {  // 0x00-0x7F as themselves (pair leads among them are replaced anyway)
        low.a = _mm512_load_si512(kConstants.bytes);
        low.b = _mm512_load_si512(kConstants.bytes + 64);
        high.a = _mm512_setzero_si512();
        high.b = _mm512_setzero_si512();
    }
    Lut cls{class_bytes(s, 0), class_bytes(s, 64), class_bytes(s, 128), class_bytes(s, 192)};
    const __m512i lead_class = _mm512_set1_epi8(kPairLead);
    if constexpr (!Trie) {
        // A pair led by 0x00 is left to the caller.
        if (byte_class(s, 0) != kOne) cls.a = _mm512_mask_blend_epi8(1, cls.a, _mm512_set1_epi8(kOther));
        // A row is read as the dwords that end with its entries, which for
        // a row at offset 0 (never in a real table) would start before the
        // image: such a table is left to the caller.
        const uint8_t* index = s.image + kToUcsIndex;
        const __m512i* groups[4] = {&cls.a, &cls.b, &cls.c, &cls.d};
        for (unsigned g = 0; g < 4; ++g)
            if ((entries_equal(index, 64 * g, 0) & _mm512_cmpeq_epi8_mask(*groups[g], lead_class)) != 0) return;
    }
    const __m512i first_units = _mm512_load_si512(kConstants.interleave);
    const __m512i last_units = _mm512_load_si512(kConstants.interleave + 64);
    const __m512i other_class = _mm512_set1_epi8(kOther);
    const __m512i none = _mm512_set1_epi16(static_cast<short>(kNoMapping));
    const __m512i sub = _mm512_set1_epi16(static_cast<short>(s.sub_value));
    const __m512i bad = _mm512_set1_epi16(static_cast<short>(s.bad_unit));
    const uint8_t* t = s.image;
    std::size_t i = progress->consumed;
    std::size_t out = progress->produced;
    uint32_t subs = progress->substitutions;
    const PairLuts pair_lut = pair_luts<Trie>(s);
    const __m512i word_iota = _mm512_load_si512(kConstants.iota);
    while (n - i >= kMbcsWindowInput && (Measure || room - out >= kMbcsWindowRoom)) {
        const uint8_t* w = source + i;
        const __m512i x = _mm512_loadu_si512(w);
        const __m512i c = lookup(cls, x);
        const uint64_t leads = _mm512_cmpeq_epi8_mask(c, lead_class);
        const uint64_t others = _mm512_cmpeq_epi8_mask(c, other_class);
        uint64_t pairs;
        uint64_t starts;  // the bytes that start the window's characters
        std::size_t used;
        bool other = false;
        if (others == 0) [[likely]] {
            pairs = window_pair_starts(leads);
            starts = ~(pairs << 1);
            used = kWindowBytes + static_cast<std::size_t>(pairs >> 63);
        } else {
            // The window ends at its first `other` byte q, or after it when
            // q is the second byte of a pair.
            const std::size_t q = lowest(others);
            const uint64_t before = (uint64_t{1} << q) - 1;
            pairs = window_pair_starts(leads & before);
            starts = ~(pairs << 1) & before;
            const bool q_second = q > 0 && ((pairs >> (q - 1)) & 1) != 0;
            used = q_second ? q + 1 : q;
            other = !q_second;
        }
        const __m512i l = lookup(low, x);
        const __m512i h = lookup(high, x);
        __m512i u0 = _mm512_permutex2var_epi8(l, first_units, h);
        __m512i u1 = _mm512_permutex2var_epi8(l, last_units, h);
        if (pairs != 0) {
            const __m512i d = pair_values<Trie>(t, pair_lut, _mm512_maskz_compress_epi8(pairs, x),
                                                _mm512_maskz_compress_epi8(pairs, _mm512_loadu_si512(w + 1)),
                                                count(pairs));
            const unsigned first_half = count(static_cast<uint32_t>(pairs));
            u0 = _mm512_mask_expand_epi16(u0, static_cast<__mmask32>(pairs), d);
            const __m512i rest = _mm512_permutexvar_epi16(
                _mm512_add_epi16(word_iota, _mm512_set1_epi16(static_cast<short>(first_half))), d);
            u1 = _mm512_mask_expand_epi16(u1, static_cast<__mmask32>(pairs >> 32), rest);
        }
        __mmask32 s0 = static_cast<__mmask32>(starts);
        __mmask32 s1 = static_cast<__mmask32>(starts >> 32);
        const __mmask32 m0 = _mm512_mask_cmpeq_epi16_mask(s0, u0, none);
        const __mmask32 m1 = _mm512_mask_cmpeq_epi16_mask(s1, u1, none);
        if ((m0 | m1) != 0) [[unlikely]] {
            if (s.can_sub) {
                subs += count(m0) + count(m1);
                u0 = _mm512_mask_mov_epi16(u0, m0, sub);
                u1 = _mm512_mask_mov_epi16(u1, m1, sub);
            } else {
                // Bytes that are no character, under an action: a pair goes
                // to the caller's rules, a single byte is bad alone.
                if (s.bad_single == BadSingle::kLeave) break;
                const uint64_t missing = uint64_t{mask_bits(m0)} | uint64_t{mask_bits(m1)} << 32;
                if ((missing & pairs) != 0) break;
                if (s.bad_single == BadSingle::kSubstitute) {
                    subs += count(m0) + count(m1);
                    u0 = _mm512_mask_mov_epi16(u0, m0, bad);
                    u1 = _mm512_mask_mov_epi16(u1, m1, bad);
                } else {
                    s0 = static_cast<__mmask32>(mask_bits(s0) & ~mask_bits(m0));
                    s1 = static_cast<__mmask32>(mask_bits(s1) & ~mask_bits(m1));
                }
            }
        }
        const unsigned c0 = count(s0);
        const unsigned c1 = count(s1);
        if constexpr (!Measure) {
            uint8_t* q = target + 2 * out;
            _mm512_mask_storeu_epi16(q, static_cast<__mmask32>((uint64_t{1} << c0) - 1),
                                     _mm512_maskz_compress_epi16(s0, u0));
            _mm512_mask_storeu_epi16(q + 2 * c0, static_cast<__mmask32>((uint64_t{1} << c1) - 1),
                                     _mm512_maskz_compress_epi16(s1, u1));
        }
        out += c0 + c1;
        i += used;
        if (other) [[unlikely]] {
            uint16_t v;
            bool substituted;
            const std::size_t length = take_long(s, source + i, n - i, &v, &substituted);
            if (length == 0) break;
            if constexpr (!Measure) store_u16le(target + 2 * out, v);
            ++out;
            i += length;
            subs += substituted;
        }
    }
    progress->consumed = i;
    progress->produced = out;
    progress->substitutions = subs;
}

// Kind 4 with the flat table of pairs: the same as pair_values<false>, one
// gather per 16 pairs at (first byte << 8) | second byte, without looking up
// the rows.
inline __m512i flat_pair_values(const EbcdicPairs* flat, __m512i leads, __m512i trails,
                                unsigned pairs) {
    const __m512i at = _mm512_or_si512(
        _mm512_slli_epi16(_mm512_cvtepu8_epi16(_mm512_castsi512_si256(leads)), 8),
        _mm512_cvtepu8_epi16(_mm512_castsi512_si256(trails)));
    const uint32_t used = mask_bits(static_cast<__mmask32>((uint64_t{1} << pairs) - 1));
    const auto group = [flat](__m256i at16, __mmask16 lanes) {
        // Each entry the low half of the dword that starts with it (the
        // table has one entry more for the last).
        const __m512i v = _mm512_mask_i32gather_epi32(_mm512_setzero_si512(), lanes,
                                                      _mm512_cvtepu16_epi32(at16), flat->value, 2);
        return _mm512_cvtepi32_epi16(v);
    };
    __m256i half[2] = {group(_mm512_castsi512_si256(at), static_cast<__mmask16>(used)),
                       _mm256_setzero_si256()};
    if (pairs > 16)
        half[1] = group(_mm512_extracti64x4_epi64(at, 1), static_cast<__mmask16>(used >> 16));
    return join(half[0], half[1]);
}

// Bit k set when an odd number of the bits 0..k of `bits` are set.
inline uint64_t prefix_parity(uint64_t bits) {
    for (unsigned shift = 1; shift < 64; shift *= 2) bits ^= bits << shift;
    return bits;
}

// Kind 4. Every shift byte of a window is taken as a shift at first: the
// state after each byte is then the parity of the shift bytes up to it, and
// the pairs are the double-byte runs' bytes by turns. That reading is the
// true one unless some shift byte comes in the wrong state, a run before a
// shift-in has an odd length (its last "first byte" had the shift-in as its
// second byte), or a pair starts with 0x00; such a window is left to the
// caller. Flat: the pairs' values from s.pairs (EbcdicPairs).
template <bool Measure, bool Flat>
void run_shifted(const MbcsToUcsSetup& s, const uint8_t* source, std::size_t n, uint8_t* target,
                 std::size_t room, MbcsToUcsProgress* progress) {
    const uint8_t* t = s.image;
    {
        // Rows are read as the dwords that end with their entries (see the
        // kind-2 check in run()): no lead may name the row at offset 0.
        const uint8_t* index = t + kToUcsIndex;
        uint64_t at_zero = entries_equal(index, 0, 0) & ~((uint64_t{1} << kShiftOut) | (uint64_t{1} << kShiftIn) | 1u);
        for (unsigned g = 1; g < 4; ++g) at_zero |= entries_equal(index, 64 * g, 0);
        if (at_zero != 0) return;
    }
    const uint8_t* values = single_values(s);
    const Lut low = entry_lut(values, false);
    const Lut high = entry_lut(values, true);
    PairLuts pair_lut{};
    if constexpr (!Flat) pair_lut = pair_luts<false>(s);
    const __m512i first_units = _mm512_load_si512(kConstants.interleave);
    const __m512i last_units = _mm512_load_si512(kConstants.interleave + 64);
    const __m512i word_iota = _mm512_load_si512(kConstants.iota);
    const __m512i shift_out = _mm512_set1_epi8(static_cast<char>(kShiftOut));
    const __m512i shift_in = _mm512_set1_epi8(static_cast<char>(kShiftIn));
    const __m512i none = _mm512_set1_epi16(static_cast<short>(kNoMapping));
    const __m512i sub = _mm512_set1_epi16(static_cast<short>(s.sub_value));
    std::size_t i = progress->consumed;
    std::size_t out = progress->produced;
    uint32_t subs = progress->substitutions;
    uint64_t state = progress->shift_state != 0 ? ~uint64_t{0} : 0;
    while (n - i >= kMbcsWindowInput && (Measure || room - out >= kMbcsWindowRoom)) {
        const uint8_t* w = source + i;
        const __m512i x = _mm512_loadu_si512(w);
        const uint64_t so = _mm512_cmpeq_epi8_mask(x, shift_out);
        const uint64_t si = _mm512_cmpeq_epi8_mask(x, shift_in);
        const uint64_t zero = _mm512_testn_epi8_mask(x, x);
        const uint64_t shifts = so | si;
        const uint64_t after = state ^ prefix_parity(shifts);  // double-byte after byte k
        const uint64_t before = after ^ shifts;
        const uint64_t run = after & ~shifts;  // the bytes of double-byte runs
        const uint64_t pairs = window_pair_starts(run);
        const uint64_t seconds = pairs << 1;
        const uint64_t wrong = (so & before) | (si & ~before) | ((si >> 1) & run & ~seconds) | (zero & pairs);
        if (wrong != 0) [[unlikely]] break;
        const uint64_t starts = ~(seconds | shifts);
        const std::size_t used = kWindowBytes + static_cast<std::size_t>(pairs >> 63);
        const __m512i l = lookup(low, x);
        const __m512i h = lookup(high, x);
        __m512i u0 = _mm512_permutex2var_epi8(l, first_units, h);
        __m512i u1 = _mm512_permutex2var_epi8(l, last_units, h);
        if (pairs != 0) {
            const __m512i leads = _mm512_maskz_compress_epi8(pairs, x);
            const __m512i trails = _mm512_maskz_compress_epi8(pairs, _mm512_loadu_si512(w + 1));
            __m512i d;
            if constexpr (Flat) d = flat_pair_values(s.pairs, leads, trails, count(pairs));
            else d = pair_values<false>(t, pair_lut, leads, trails, count(pairs));
            const unsigned first_half = count(static_cast<uint32_t>(pairs));
            u0 = _mm512_mask_expand_epi16(u0, static_cast<__mmask32>(pairs), d);
            const __m512i rest = _mm512_permutexvar_epi16(
                _mm512_add_epi16(word_iota, _mm512_set1_epi16(static_cast<short>(first_half))), d);
            u1 = _mm512_mask_expand_epi16(u1, static_cast<__mmask32>(pairs >> 32), rest);
        }
        const __mmask32 s0 = static_cast<__mmask32>(starts);
        const __mmask32 s1 = static_cast<__mmask32>(starts >> 32);
        const __mmask32 m0 = _mm512_mask_cmpeq_epi16_mask(s0, u0, none);
        const __mmask32 m1 = _mm512_mask_cmpeq_epi16_mask(s1, u1, none);
        if ((m0 | m1) != 0) [[unlikely]] {
            if (!s.can_sub) break;
            subs += count(m0) + count(m1);
            u0 = _mm512_mask_mov_epi16(u0, m0, sub);
            u1 = _mm512_mask_mov_epi16(u1, m1, sub);
        }
        const unsigned c0 = count(s0);
        const unsigned c1 = count(s1);
        if constexpr (!Measure) {
            uint8_t* q = target + 2 * out;
            _mm512_mask_storeu_epi16(q, static_cast<__mmask32>((uint64_t{1} << c0) - 1),
                                     _mm512_maskz_compress_epi16(s0, u0));
            _mm512_mask_storeu_epi16(q + 2 * c0, static_cast<__mmask32>((uint64_t{1} << c1) - 1),
                                     _mm512_maskz_compress_epi16(s1, u1));
        }
        out += c0 + c1;
        i += used;
        state = (after >> 63) != 0 ? ~uint64_t{0} : 0;
    }
    progress->consumed = i;
    progress->produced = out;
    progress->substitutions = subs;
    progress->shift_state = state != 0 ? 1 : 0;
}

}  // namespace

void avx512_mbcs_to_ucs(const MbcsToUcsSetup* s, const uint8_t* source, std::size_t n,
                        uint8_t* target, std::size_t room, MbcsToUcsProgress* progress) {
    if (s->trie) {
        if (target == nullptr) return run<true, true>(*s, source, n, target, room, progress);
        return run<true, false>(*s, source, n, target, room, progress);
    }
    if (target == nullptr) return run<false, true>(*s, source, n, target, room, progress);
    run<false, false>(*s, source, n, target, room, progress);
}

void avx512_ebcdic_to_ucs(const MbcsToUcsSetup* s, const uint8_t* source, std::size_t n,
                          uint8_t* target, std::size_t room, MbcsToUcsProgress* progress) {
    if (s->pairs != nullptr) {
        if (target == nullptr) return run_shifted<true, true>(*s, source, n, target, room, progress);
        return run_shifted<false, true>(*s, source, n, target, room, progress);
    }
    if (target == nullptr) return run_shifted<true, false>(*s, source, n, target, room, progress);
    run_shifted<false, false>(*s, source, n, target, room, progress);
}

namespace {

inline __mmask64 lanes_below(std::size_t m) {
    return m >= 64 ? ~__mmask64{0} : (__mmask64{1} << m) - 1;
}

inline Lut load_row(const uint8_t* v) {
    return Lut{_mm512_loadu_si512(v), _mm512_loadu_si512(v + 64), _mm512_loadu_si512(v + 128),
               _mm512_loadu_si512(v + 192)};
}

// The lanes of `bad` whose action is `What`: the marks' or the others'.
template <UnitAction What, UnitAction Unmapped, UnitAction Mark>
inline __mmask64 lanes_of(__mmask64 bad, __mmask64 marks) {
    if constexpr (Unmapped == What && Mark == What) return bad;
    if constexpr (Unmapped == What) return bad & ~marks;
    if constexpr (Mark == What) return marks;
    return 0;
}

// As avx512_from_ucs, 64 units a step, and where a step holds units without
// mapping they are replaced in the register (substitute) or compressed out
// (skip) instead of ending the call, with no branch on whether the step
// holds one: in dirty text about every other step does, which no predictor
// learns. The actions are template arguments, so that a step computes only
// the masks its pairing needs. The last units, and those whose output might
// not fit the room, go through the reference loop.
template <UnitAction Unmapped, UnitAction Mark>
void from_ucs_act(const SbcsTables* t, const SbcsFromUcsActions* a, const uint8_t* source,
                  std::size_t n, uint8_t* target, std::size_t room, SbcsFromUcsProgress* progress) {
    constexpr bool kMarksDiffer = Unmapped != Mark;
    constexpr bool kMaySkip = Unmapped == UnitAction::kSkip || Mark == UnitAction::kSkip;
    constexpr bool kMayStop = Unmapped == UnitAction::kStop || Mark == UnitAction::kStop;
    const Lut row0 = load_row(t->from_row0.value);
    alignas(64) static constexpr uint8_t kEven[64] = {
        0,  2,  4,  6,  8,  10, 12, 14, 16, 18, 20, 22, 24, 26, 28, 30,
        32, 34, 36, 38, 40, 42, 44, 46, 48, 50, 52, 54, 56, 58, 60, 62,
        64, 66, 68, 70, 72, 74, 76, 78, 80, 82, 84, 86, 88, 90, 92, 94,
        96, 98, 100, 102, 104, 106, 108, 110, 112, 114, 116, 118, 120, 122, 124, 126};
    const __m512i even = _mm512_load_si512(kEven);
    const __m512i odd = _mm512_add_epi8(even, _mm512_set1_epi8(1));
    const __m512i unmapped = _mm512_set1_epi8(static_cast<char>(t->unmapped_byte));
    const __m512i unmapped_ucs = _mm512_set1_epi16(static_cast<short>(t->unmapped_ucs));
    const __m512i mark = _mm512_set1_epi16(-1);
    const __m512i sub = _mm512_set1_epi8(static_cast<char>(a->sub));
    Lut second = row0;
    unsigned second_row = 0;
    bool second_empty = false;
    __m512i second_rows = _mm512_setzero_si512();
    std::size_t i = 0;
    std::size_t out = 0;
    std::size_t subs = 0;
    const auto done = [&](std::size_t consumed, std::size_t written) {
        progress->consumed = consumed;
        progress->written = written;
        progress->substitutions += subs;
    };
    while (n - i >= 64 && room - out >= 64) {
        const uint8_t* p = source + 2 * i;
        const __m512i v0 = _mm512_loadu_si512(p);
        const __m512i v1 = _mm512_loadu_si512(p + 64);
        const __m512i index = _mm512_permutex2var_epi8(v0, even, v1);
        const __m512i rows = _mm512_permutex2var_epi8(v0, odd, v1);
        const __mmask64 off = _mm512_test_epi8_mask(rows, rows);
        __m512i r;
        if (off == 0 && second_row == 0) [[likely]] {
            r = lookup(row0, index);
        } else {
            if (_mm512_mask_cmpneq_epi8_mask(off, rows, second_rows) != 0) [[unlikely]] {
                const unsigned row = p[2 * lowest(off) + 1];
                const __m512i other_rows = _mm512_set1_epi8(static_cast<char>(row));
                if (_mm512_mask_cmpneq_epi8_mask(off, rows, other_rows) != 0) {
                    // Three rows or more in the step: unit by unit.
                    SbcsFromUcsProgress step{0, 0, 0};
                    reference_sbcs_from_ucs_act(t, a, p, 64, target + out, 64, &step);
                    i += step.consumed;
                    out += step.written;
                    subs += step.substitutions;
                    if (step.consumed < 64) return done(i, out);  // a unit that stops
                    continue;
                }
                second = load_row(t->from_flat + 256 * std::size_t{row});
                second_rows = other_rows;
                second_row = row;
                // A row without any mapping (a script the code set lacks, as
                // in dirty text) needs no lookup: its units are unmapped.
                // (U+001A's unit, whose byte is unmapped_byte, is exempted
                // below as in any row.)
                const __mmask64 all = ~__mmask64{0};
                second_empty = _mm512_cmpeq_epi8_mask(second.a, unmapped) == all &&
                               _mm512_cmpeq_epi8_mask(second.b, unmapped) == all &&
                               _mm512_cmpeq_epi8_mask(second.c, unmapped) == all &&
                               _mm512_cmpeq_epi8_mask(second.d, unmapped) == all;
            }
            r = second_empty ? _mm512_mask_mov_epi8(lookup(row0, index), off, unmapped)
                             : _mm512_mask_blend_epi8(off, lookup(row0, index), lookup(second, index));
        }
        const __mmask64 exempt = join_masks(_mm512_cmpeq_epi16_mask(v0, unmapped_ucs),
                                            _mm512_cmpeq_epi16_mask(v1, unmapped_ucs));
        const __mmask64 bad = _kandn_mask64(exempt, _mm512_cmpeq_epi8_mask(r, unmapped));
        __mmask64 marks = 0;
        if constexpr (kMarksDiffer)
            marks = bad & join_masks(_mm512_cmpeq_epi16_mask(v0, mark),
                                     _mm512_cmpeq_epi16_mask(v1, mark));
        __mmask64 taken = ~__mmask64{0};
        std::size_t take = 64;
        if constexpr (kMayStop) {
            const __mmask64 stops = lanes_of<UnitAction::kStop, Unmapped, Mark>(bad, marks);
            if (stops != 0) [[unlikely]] {
                take = lowest(stops);
                taken = lanes_below(take);
            }
        }
        const __mmask64 substituted =
            lanes_of<UnitAction::kSubstitute, Unmapped, Mark>(bad, marks) & taken;
        if constexpr (Unmapped == UnitAction::kSubstitute || Mark == UnitAction::kSubstitute) {
            r = _mm512_mask_blend_epi8(substituted, r, sub);
            subs += static_cast<std::size_t>(__builtin_popcountll(substituted));
        }
        if constexpr (kMaySkip) {
            const __mmask64 kept = taken & ~lanes_of<UnitAction::kSkip, Unmapped, Mark>(bad, marks);
            const std::size_t count = static_cast<std::size_t>(__builtin_popcountll(kept));
            _mm512_mask_storeu_epi8(target + out, lanes_below(count),
                                    _mm512_maskz_compress_epi8(kept, r));
            out += count;
        } else {
            _mm512_mask_storeu_epi8(target + out, taken, r);
            out += take;
        }
        i += take;
        if (take < 64) return done(i, out);
    }
    if (i < n) {
        SbcsFromUcsProgress rest{0, 0, 0};
        reference_sbcs_from_ucs_act(t, a, source + 2 * i, n - i, target + out, room - out, &rest);
        i += rest.consumed;
        out += rest.written;
        subs += rest.substitutions;
    }
    done(i, out);
}

template <UnitAction Unmapped>
void from_ucs_act_for(const SbcsTables* t, const SbcsFromUcsActions* a, const uint8_t* source,
                      std::size_t n, uint8_t* target, std::size_t room, SbcsFromUcsProgress* progress) {
    switch (a->mark) {
        case UnitAction::kStop:
            return from_ucs_act<Unmapped, UnitAction::kStop>(t, a, source, n, target, room, progress);
        case UnitAction::kSkip:
            return from_ucs_act<Unmapped, UnitAction::kSkip>(t, a, source, n, target, room, progress);
        case UnitAction::kSubstitute:
            return from_ucs_act<Unmapped, UnitAction::kSubstitute>(t, a, source, n, target, room,
                                                                   progress);
    }
}

}  // namespace

void avx512_sbcs_from_ucs_act(const SbcsTables* t, const SbcsFromUcsActions* a,
                              const uint8_t* source, std::size_t n, uint8_t* target,
                              std::size_t room, SbcsFromUcsProgress* progress) {
    switch (a->unmapped) {
        case UnitAction::kStop:
            return from_ucs_act_for<UnitAction::kStop>(t, a, source, n, target, room, progress);
        case UnitAction::kSkip:
            return from_ucs_act_for<UnitAction::kSkip>(t, a, source, n, target, room, progress);
        case UnitAction::kSubstitute:
            return from_ucs_act_for<UnitAction::kSubstitute>(t, a, source, n, target, room, progress);
    }
}

}  // namespace zeq
