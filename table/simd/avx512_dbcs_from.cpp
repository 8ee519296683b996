// Kinds 2 and 4 from UCS-2 with AVX-512 (F, BW, VBMI2): kDbcsCodesBlock
// units per step without a branch per unit. Japanese text switches between single
// bytes and pairs every few units, and a loop that branches on the length of
// each code pays a misprediction at each switch. Here the codes are copied
// from the flat table built at load (DbcsFromUcsTables::codes) one by one
// into a scratch line, as they lie in the rows (first byte low: a single
// byte has first byte 0), and in a register units below U+0080
// take their own value under map "irv", the first unit without mapping ends
// the step, and the zero first bytes of the single-byte codes are compressed
// away; a masked store writes exactly the bytes of the units converted.
#include <immintrin.h>

// GCC 12's intrinsics start several conversions from an "undefined" register
// and then warn that it is used uninitialized.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wuninitialized"
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

#include <cstring>

#include "table/simd/avx512_mask.h"
#include "table/simd/from_ucs_dbcs.h"
#include "table/simd/kernels.h"
#include "locate/uconv_table_file.h"

namespace zeq {

namespace {

// A 256-entry byte table in four registers.
struct Lut {
    __m512i a, b, c, d;
};

Lut load_lut(const uint8_t* v) {
    return {_mm512_loadu_si512(v), _mm512_loadu_si512(v + 64), _mm512_loadu_si512(v + 128),
            _mm512_loadu_si512(v + 192)};
}

inline __m512i lookup(const Lut& l, __m512i index) {
    const __m512i low = _mm512_permutex2var_epi8(l.a, index, l.b);
    const __m512i high = _mm512_permutex2var_epi8(l.c, index, l.d);
    return _mm512_mask_blend_epi8(_mm512_movepi8_mask(index), low, high);
}

}  // namespace

std::size_t avx512_dbcs_codes(const DbcsCodesSetup* setup, const uint8_t* source,
                              std::size_t n, uint8_t* target, std::size_t room,
                              std::size_t* produced) {
    using namespace uconv_table_file;
    const uint16_t* flat = setup->codes;
    const __m512i below = _mm512_set1_epi16(setup->irv ? 0x80 : 0);
    const __m512i none = _mm512_set1_epi16(static_cast<short>(kNoMapping));
    constexpr uint64_t kSecondBytes = 0xAAAAAAAAAAAAAAAAu;
    alignas(64) uint16_t codes[kDbcsCodesBlock];
    // A block of row 0 alone (ASCII text) takes its bytes from the singles'
    // table in registers, without the lookups one by one.
    const bool row0 = setup->row0 != nullptr && setup->row0->usable;
    const Lut singles = load_lut(row0 ? setup->row0->row0.value : setup->image);
    const __m512i sentinel = _mm512_set1_epi8(row0 ? static_cast<char>(setup->row0->sentinel) : 0);
    const __m512i high_bytes = _mm512_set1_epi16(static_cast<short>(0xFF00));
    std::size_t i = 0;
    std::size_t out = 0;
    while (n - i >= kDbcsCodesBlock && room - out >= 2 * kDbcsCodesBlock) {
        const uint8_t* p = source + 2 * i;
        const __m512i units = _mm512_loadu_si512(p);
        if (row0 && _mm512_test_epi16_mask(units, high_bytes) == 0) {
            const __m512i b = lookup(singles, _mm512_castsi256_si512(_mm512_cvtepi16_epi8(units)));
            if (static_cast<uint32_t>(_mm512_cmpeq_epi8_mask(b, sentinel)) == 0) {
                _mm256_storeu_si256(reinterpret_cast<__m256i*>(target + out),
                                    _mm512_castsi512_si256(b));
                i += kDbcsCodesBlock;
                out += kDbcsCodesBlock;
                continue;
            }
        }
#pragma GCC unroll 32
        for (std::size_t k = 0; k < kDbcsCodesBlock; ++k) {
            codes[k] = flat[load_u16le(p + 2 * k)];
        }
        __m512i c = _mm512_load_si512(codes);
        // A unit below U+0080 as a single byte: first byte 0, second the unit.
        c = _mm512_mask_slli_epi16(c, _mm512_cmplt_epu16_mask(units, below), units, 8);
        const __mmask32 missing = _mm512_cmpeq_epi16_mask(c, none);
        const uint64_t keep = (_mm512_test_epi8_mask(c, c) & ~kSecondBytes) | kSecondBytes;
        if (missing != 0) [[unlikely]] {
            // The units before the first without mapping, and the end.
            const auto done = static_cast<unsigned>(__builtin_ctz(missing));
            const uint64_t part = keep & ((uint64_t{1} << (2 * done)) - 1);
            const auto bytes = static_cast<unsigned>(__builtin_popcountll(part));
            _mm512_mask_storeu_epi8(target + out, (uint64_t{1} << bytes) - 1,
                                    _mm512_maskz_compress_epi8(part, c));
            i += done;
            out += bytes;
            break;
        }
        // Between 32 and 64 bytes; the mask without a branch on which.
        const auto bytes = static_cast<unsigned>(__builtin_popcountll(keep));
        _mm512_mask_storeu_epi8(target + out, ~uint64_t{0} >> (64 - bytes),
                                _mm512_maskz_compress_epi8(keep, c));
        i += kDbcsCodesBlock;
        out += bytes;
    }
    *produced = out;
    return i;
}

// Kind 4 the same way, with the shift bytes: each unit of the block is laid
// out in a dword as [shift byte, first byte, second byte, 0], where the
// first byte is 0 for a single byte and the shift byte 0 unless the unit's
// length differs from the one before it (SO before a pair, SI before a
// single byte). A compress of the nonzero shift and first bytes and of every
// second byte gives the output of 16 units at a time. The first unit
// without mapping ends the block and the call; the units after the last
// whole block go through the loop the other levels run, which keeps every
// rule of the room.
std::size_t avx512_ebcdic_from_ucs(DbcsFromUcsCall* call, const uint8_t* source, std::size_t n,
                                   uint8_t* target, std::size_t room, std::size_t* produced) {
    using namespace uconv_table_file;
    const uint16_t* flat = call->codes;
    std::size_t i = 0;
    std::size_t out = 0;
    uint32_t state = call->state;
    // A block of 32 units writes at most 81 bytes (SO, a pair and SI, a
    // single byte by turns).
    constexpr std::size_t kBlockRoom = 3 * kDbcsCodesBlock;
    if (flat != nullptr) {
        const __m512i none = _mm512_set1_epi16(static_cast<short>(kNoMapping));
        const __m512i first_byte = _mm512_set1_epi16(0x00FF);
        const __m512i high_bytes = _mm512_set1_epi16(static_cast<short>(0xFF00));
        const __m512i shift_out = _mm512_set1_epi32(kShiftOut);
        const __m512i shift_in = _mm512_set1_epi32(kShiftIn);
        constexpr uint64_t kShiftAndFirst = 0x3333333333333333u;
        constexpr uint64_t kSecond = 0x4444444444444444u;
        const DbcsSingles* s = call->singles;
        const bool row0 = s != nullptr && s->usable;
        const Lut singles = load_lut(row0 ? s->row0.value : call->image);
        const __m512i sentinel = _mm512_set1_epi8(row0 ? static_cast<char>(s->sentinel) : 0);
        alignas(64) uint16_t codes[kDbcsCodesBlock];
        while (n - i >= kDbcsCodesBlock && room - out >= kBlockRoom) {
            const uint8_t* p = source + 2 * i;
            const __m512i units = _mm512_loadu_si512(p);
            if (row0 && state == 0 && mask_bits(_mm512_test_epi16_mask(units, high_bytes)) == 0) {
                const __m512i b = lookup(singles, _mm512_castsi256_si512(_mm512_cvtepi16_epi8(units)));
                if (static_cast<uint32_t>(_mm512_cmpeq_epi8_mask(b, sentinel)) == 0) {
                    _mm256_storeu_si256(reinterpret_cast<__m256i*>(target + out),
                                        _mm512_castsi512_si256(b));
                    i += kDbcsCodesBlock;
                    out += kDbcsCodesBlock;
                    continue;
                }
            }
#pragma GCC unroll 32
            for (std::size_t k = 0; k < kDbcsCodesBlock; ++k) codes[k] = flat[load_u16le(p + 2 * k)];
            const __m512i c = _mm512_load_si512(codes);
            const uint32_t missing = mask_bits(_mm512_cmpeq_epi16_mask(c, none));
            const unsigned take =
                missing != 0 ? static_cast<unsigned>(__builtin_ctz(missing)) : kDbcsCodesBlock;
            const uint32_t taken = take == 32 ? ~uint32_t{0} : (uint32_t{1} << take) - 1;
            const uint32_t pairs = mask_bits(_mm512_test_epi16_mask(c, first_byte)) & taken;
            const uint32_t changes = (pairs ^ (pairs << 1 | state)) & taken;
            for (unsigned h = 0; h < 2; ++h) {
                if (take <= 16 * h) break;
                const unsigned units_here = take - 16 * h < 16 ? take - 16 * h : 16;
                const __m256i half = h == 0 ? _mm512_castsi512_si256(c) : _mm512_extracti64x4_epi64(c, 1);
                __m512i v = _mm512_slli_epi32(_mm512_cvtepu16_epi32(half), 8);
                const auto pair_lanes = static_cast<__mmask16>(pairs >> (16 * h));
                const auto shift_lanes = static_cast<__mmask16>(changes >> (16 * h));
                v = _mm512_mask_or_epi32(v, shift_lanes, v,
                                         _mm512_mask_blend_epi32(pair_lanes, shift_in, shift_out));
                uint64_t keep = (_mm512_test_epi8_mask(v, v) & kShiftAndFirst) | kSecond;
                if (units_here < 16) keep &= (uint64_t{1} << (4 * units_here)) - 1;
                const auto bytes = static_cast<unsigned>(__builtin_popcountll(keep));  // at most 41
                _mm512_mask_storeu_epi8(target + out, (uint64_t{1} << bytes) - 1,
                                        _mm512_maskz_compress_epi8(keep, v));
                out += bytes;
            }
            if (take != 0) state = (pairs >> (take - 1)) & 1;
            i += take;
            if (take < kDbcsCodesBlock) break;  // a unit without mapping: the caller's
        }
    }
    call->state = state;
    std::size_t rest = 0;
    i += ebcdic_from_ucs_loop(call, source + 2 * i, n - i, target + out, room - out, &rest,
                              ScalarSingles(call->singles));
    *produced = out + rest;
    return i;
}

}  // namespace zeq
