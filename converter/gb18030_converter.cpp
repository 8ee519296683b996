// The GB18030 converters (gb18030_converter.h): one pass over the caller's
// buffers per call, a character at a time; no state between calls (a code
// cut by the end of a piece stays in the input).
#include "converter/gb18030_converter.h"

#include <array>
#include <cstring>
#include <new>

#include "converter/converter_internal.h"
#include "converter/modifiers.h"
#include "converter/stream_support.h"
#include "locate/open_outcome.h"
#include "platform/alloc.h"
#include "table/uconv_object.h"

namespace zeq {

namespace {

#include "converter/gb18030_tables.inc"

// scan's largest index, for lead 0xFE and trail 0xFE, is 125 * 190 + 189 = 23939, so the table has
// to cover 23940 codes.
constexpr std::size_t kTwoByteCount = sizeof kGbTwoByte / sizeof kGbTwoByte[0];
// Four-byte codes by their place from 0x81308130: the BMP's below
// kBmpLinearEnd, the supplementary code points from kSupplementaryLinear.
constexpr uint32_t kBmpLinearEnd = 39420;
// The place of 0x90308130: (0x90 - 0x81) * 12600 = 189000, because each lead byte spans 10 * 126 *
// 10 four-byte codes.
constexpr uint32_t kSupplementaryLinear = 189000;
constexpr uint32_t kNoCodePoint = 0xFFFFFFFF;
constexpr uint8_t kSubstitute = 0x1A;

// The way back for every BMP unit: 0 for none (ASCII and the surrogates),
// 1 + the two-byte index, or kFourByteBase + the four-byte place.
constexpr uint32_t kFourByteBase = kTwoByteCount + 1;
// Both kinds of entry share one uint16_t, so the highest four-byte entry must fit or the casts in
// build_from_ucs would wrap silently.
static_assert(kFourByteBase + kBmpLinearEnd <= 0xFFFF);
constexpr std::array<uint16_t, 0x10000> build_from_ucs() {
    std::array<uint16_t, 0x10000> back{};
    // Index 0 (0x8140) is stored as 1, which keeps 0 free to mean no entry. Table slots of 0xFFFF
    // are codes without a character and get no way back.
    for (std::size_t i = 0; i < kTwoByteCount; ++i)
        if (kGbTwoByte[i] != 0xFFFF) back[kGbTwoByte[i]] = static_cast<uint16_t>(i + 1);
    // The runs are entered after the two-byte codes, so a unit found in both encodes as four
    // bytes.
    for (const GbRun& r : kGbRuns)
        for (uint32_t k = 0; k < r.count; ++k)
            back[r.first + k] = static_cast<uint16_t>(kFourByteBase + r.linear + k);
    return back;
}
constexpr std::array<uint16_t, 0x10000> kFromUcs = build_from_ucs();

// The BMP character of each four-byte place below kBmpLinearEnd; 0 for none
// (U+0000 is one byte).
constexpr std::array<uint16_t, kBmpLinearEnd> build_four_byte() {
    // Places that no run covers stay 0, which code_point_of_linear reads as no character.
    std::array<uint16_t, kBmpLinearEnd> bmp{};
    for (const GbRun& r : kGbRuns)
        for (uint32_t k = 0; k < r.count; ++k) bmp[r.linear + k] = static_cast<uint16_t>(r.first + k);
    return bmp;
}
constexpr std::array<uint16_t, kBmpLinearEnd> kFourByteBmp = build_four_byte();

// The state of one descriptor, the same struct for both directions. base must stay the first
// member: as_gb casts a Converter pointer straight to this type, and closing frees the same
// address.
struct Gb18030Converter {
    Converter base;
    bool decode;
    bool ucs_big;          // the UCS-2 side is big-endian
    bool substitute;       // from UCS-2: lone surrogates are substituted
    bool skip_unmapped;    // from UCS-2: lone surrogates are dropped
    bool substitute_mark;  // from UCS-2: kSubstituteMark gives the substitution bytes
    Action invalid;        // to UCS-2: what invalid input gets
    uint16_t bad_unit;     // to UCS-2: the unit that substitutes it
    // One byte longer than the longest string accepted; set_own_encode_actions takes its limit of
    // 31 from this size.
    uint8_t subchar[32];
    uint32_t subchar_length;
};

Gb18030Converter* as_gb(Converter* cd) { return reinterpret_cast<Gb18030Converter*>(cd); }

bool within(uint8_t b, uint8_t low, uint8_t high) { return b >= low && b <= high; }

// The character of a four-byte place, or kNoCodePoint.
uint32_t code_point_of_linear(uint32_t linear) {
    if (linear < kBmpLinearEnd) return kFourByteBmp[linear] != 0 ? kFourByteBmp[linear] : kNoCodePoint;
    // The lower bound is tested first so that the subtraction cannot wrap. Place 189000 gives
    // U+10000, and 189000 + 0xFFFFF gives U+10FFFF, the last code point.
    if (linear >= kSupplementaryLinear && linear - kSupplementaryLinear <= 0xFFFFF)
        return 0x10000 + (linear - kSupplementaryLinear);
    return kNoCodePoint;
}

// What stands at the start of `n` bytes (n > 0).
struct GbChar {
    enum Status { kCharacter, kInvalid, kIncomplete } status;
    std::size_t length;   // bytes of the character, of the invalid part, or available
    uint32_t code_point;  // of a character, else kNoCodePoint
};

// Classifies by the fewest bytes that settle the matter, so a bad second or third byte is reported
// as invalid even when the input ends right after it. kIncomplete is returned only when the bytes
// so far could still begin a code.
GbChar scan(const uint8_t* p, std::size_t n) {
    const uint8_t b = p[0];
    if (b < 0x80) return GbChar{GbChar::kCharacter, 1, b};
    if (b == 0x80 || b == 0xFF) return GbChar{GbChar::kInvalid, 1, kNoCodePoint};
    if (n < 2) return GbChar{GbChar::kIncomplete, n, kNoCodePoint};
    const uint8_t t = p[1];
    if (within(t, 0x40, 0xFE) && t != 0x7F) {
        // A lead has 190 trails: 0x40 to 0x7E give 0 to 62, and 0x80 to 0xFE give 63 to 189,
        // closing the gap at 0x7F. So 0x81 0x80 is index 63 and 0x82 0x40 is 190.
        const std::size_t index = (b - 0x81u) * 190 + (t < 0x80 ? t - 0x40u : t - 0x41u);
        const uint16_t u = kGbTwoByte[index];
        if (u == 0xFFFF) return GbChar{GbChar::kInvalid, 2, kNoCodePoint};
        return GbChar{GbChar::kCharacter, 2, u};
    }
    if (!within(t, 0x30, 0x39)) {
        // As ICU: the lead alone, unless the byte after it can start nothing.
        return GbChar{GbChar::kInvalid, t == 0xFF ? std::size_t{2} : std::size_t{1}, kNoCodePoint};
    }
    if (n < 3) return GbChar{GbChar::kIncomplete, n, kNoCodePoint};
    // Only the lead counts as invalid, so the bytes after it are scanned again: 0x81 0x30 0x41
    // gives one bad byte, then the characters 0 and A.
    if (!within(p[2], 0x81, 0xFE)) return GbChar{GbChar::kInvalid, 1, kNoCodePoint};
    if (n < 4) return GbChar{GbChar::kIncomplete, n, kNoCodePoint};
    if (!within(p[3], 0x30, 0x39)) return GbChar{GbChar::kInvalid, 1, kNoCodePoint};
    // The four bytes are digits of bases 126, 10, 126 and 10. For 0x90 0x30 0x81 0x30 this is ((15
    // * 10 + 0) * 126 + 0) * 10 + 0 = 189000.
    const uint32_t linear = (((b - 0x81u) * 10 + (t - 0x30u)) * 126 + (p[2] - 0x81u)) * 10 + (p[3] - 0x30u);
    const uint32_t cp = code_point_of_linear(linear);
    // Well formed but unassigned, so all four bytes are invalid together, unlike the malformed
    // cases above that give up the lead alone.
    if (cp == kNoCodePoint) return GbChar{GbChar::kInvalid, 4, kNoCodePoint};
    return GbChar{GbChar::kCharacter, 4, cp};
}

// Writes byte by byte, so the caller's buffer needs no alignment and the host's byte order does
// not matter.
void store_unit(uint8_t* p, uint32_t unit, bool big) {
    p[big ? 1 : 0] = static_cast<uint8_t>(unit);
    p[big ? 0 : 1] = static_cast<uint8_t>(unit >> 8);
}

uint32_t load_unit(const uint8_t* p, bool big) {
    return big ? uint32_t{p[0]} << 8 | p[1] : uint32_t{p[1]} << 8 | p[0];
}

bool is_high_surrogate(uint32_t u) { return (u & 0xFC00) == 0xD800; }
bool is_low_surrogate(uint32_t u) { return (u & 0xFC00) == 0xDC00; }

// The bytes of a code point (not a surrogate): 1, 2 or 4 of them.
std::size_t encode_code_point(uint32_t cp, uint8_t* b) {
    // ASCII must return here, since kFromUcs holds 0 for it and the index below would wrap.
    // Surrogates also hold 0, and encode keeps them away from this function.
    if (cp < 0x80) {
        b[0] = static_cast<uint8_t>(cp);
        return 1;
    }
    uint32_t linear;
    if (cp > 0xFFFF) {
        linear = kSupplementaryLinear + (cp - 0x10000);
    } else {
        const uint32_t back = kFromUcs[cp];
        if (back < kFourByteBase) {
            const uint32_t index = back - 1;
            b[0] = static_cast<uint8_t>(0x81 + index / 190);
            const uint32_t trail = index % 190;
            // Reverses the gap at 0x7F: trail 62 becomes 0x7E and trail 63 becomes 0x80.
            b[1] = static_cast<uint8_t>(trail < 0x3F ? 0x40 + trail : 0x41 + trail);
            return 2;
        }
        linear = back - kFourByteBase;
    }
    // Takes the digits off from the last byte to the first. For 189000 the remainders are 0, 0 and
    // 0 with 15 left over, giving 0x90 0x30 0x81 0x30.
    b[3] = static_cast<uint8_t>(0x30 + linear % 10);
    linear /= 10;
    b[2] = static_cast<uint8_t>(0x81 + linear % 126);
    linear /= 126;
    b[1] = static_cast<uint8_t>(0x30 + linear % 10);
    b[0] = static_cast<uint8_t>(0x81 + linear / 10);
    return 4;
}

// What a run over the caller's buffers did.
struct Run {
    ExecStatus status;     // kOk, or why the run stopped
    std::size_t consumed;  // input bytes
    std::size_t produced;  // output bytes, written or (measuring) needed
    std::size_t substitutions;
    ExecStop stop{};  // kStopped: the character there, as the loop met it
};

// GB18030 to UCS-2. `room` is in bytes, even.
Run decode(Gb18030Converter* cd, const uint8_t* in, std::size_t n, uint8_t* out, std::size_t room,
           bool measuring) {
    std::size_t i = 0;
    std::size_t o = 0;
    std::size_t substitutions = 0;
    // Offset of a unit's low byte; 1 - low_at is then the offset of the high byte, so the fast
    // loop stores units without a branch on the order.
    const std::size_t low_at = cd->ucs_big ? 1 : 0;
    while (i < n) {
        // Characters need no scan while they are whole and their units fit.
        while (!measuring && i < n && room - o >= 2) {
            // Each break below happens before anything is written or i moves, so the slower path
            // meets the same character from its first byte and decides what to report.
            const uint8_t b = in[i];
            uint32_t u = b;
            std::size_t length = 1;
            if (b >= 0x80) {
                if (b == 0x80 || b == 0xFF || n - i < 2) break;
                const uint8_t t = in[i + 1];
                if (t >= 0x40 && t != 0x7F && t != 0xFF) {
                    u = kGbTwoByte[(b - 0x81u) * 190 + (t < 0x80 ? t - 0x40u : t - 0x41u)];
                    if (u == 0xFFFF) break;
                    length = 2;
                } else {
                    if (t < 0x30 || t > 0x39 || n - i < 4 || !within(in[i + 2], 0x81, 0xFE) ||
                        !within(in[i + 3], 0x30, 0x39))
                        break;
                    u = code_point_of_linear((((b - 0x81u) * 10 + (t - 0x30u)) * 126 + (in[i + 2] - 0x81u)) * 10 +
                                             (in[i + 3] - 0x30u));
                    // Room for both surrogates is checked before the high one is stored; otherwise
                    // a full buffer could end in half a pair whose input was not consumed.
                    if (u == kNoCodePoint || (u > 0xFFFF && room - o < 4)) break;
                    length = 4;
                    if (u > 0xFFFF) {
                        const uint32_t v = u - 0x10000;
                        const uint32_t high = 0xD800 | (v >> 10);
                        out[o + low_at] = static_cast<uint8_t>(high);
                        out[o + 1 - low_at] = static_cast<uint8_t>(high >> 8);
                        o += 2;
                        // The low surrogate goes through the common store below. U+10000 has v = 0
                        // and becomes 0xD800 0xDC00.
                        u = 0xDC00 | (v & 0x3FF);
                    }
                }
            }
            out[o + low_at] = static_cast<uint8_t>(u);
            out[o + 1 - low_at] = static_cast<uint8_t>(u >> 8);
            i += length;
            o += 2;
        }
        // The fast loop may have used up the input, and in[i] below would then read past its end.
        if (i == n) break;
        if (in[i] < 0x80) {
            // Measuring, or no room left.
            if (!measuring) return Run{ExecStatus::kOutputFull, i, o, substitutions};
            // When measuring, an ASCII byte needs no scan: it is one byte in and one unit out.
            ++i;
            o += 2;
            continue;
        }
        const GbChar c = scan(in + i, n - i);
        // i still points at the start of the cut code, so the caller can present those bytes again
        // with the rest behind them.
        if (c.status == GbChar::kIncomplete) return Run{ExecStatus::kIncomplete, i, o, substitutions};
        uint32_t value = c.code_point;
        bool substituted = false;
        if (c.status == GbChar::kInvalid) {
            // Skipped input counts as consumed but not as a substitution, and it needs no output
            // room.
            if (cd->invalid == Action::kSkip) {
                i += c.length;
                continue;
            }
            if (cd->invalid != Action::kSubstitute)
                return Run{ExecStatus::kStopped, i, o, substitutions, stop_at_bad_bytes(c.length)};
            // From here the replacement is handled as an ordinary character, including the check
            // for room.
            value = cd->bad_unit;
            substituted = true;
        }
        const std::size_t need = value > 0xFFFF ? 4 : 2;
        if (!measuring) {
            if (room - o < need) return Run{ExecStatus::kOutputFull, i, o, substitutions};
            if (need == 2) {
                store_unit(out + o, value, cd->ucs_big);
            } else {
                const uint32_t v = value - 0x10000;
                store_unit(out + o, 0xD800 | (v >> 10), cd->ucs_big);
                store_unit(out + o + 2, 0xDC00 | (v & 0x3FF), cd->ucs_big);
            }
        }
        // Counted only once the unit has fitted. After kOutputFull the same bytes come in again,
        // and counting earlier would count them twice.
        if (substituted) ++substitutions;
        i += c.length;
        o += need;
    }
    return Run{ExecStatus::kOk, i, o, substitutions};
}

// UCS-2 (`units` whole units) to GB18030.
Run encode(Gb18030Converter* cd, const uint8_t* in, std::size_t units, uint8_t* out,
           std::size_t room, bool measuring) {
    std::size_t k = 0;
    std::size_t o = 0;
    std::size_t substitutions = 0;
    while (k < units) {
        // Units that are characters of their own, while their bytes fit.
        while (!measuring && k < units && room - o >= 4) {
            // Four free bytes are enough for any result of encode_code_point, so this loop needs
            // no check per character. Shorter remainders of room are left to the exact check
            // further down.
            const uint32_t u = load_unit(in + 2 * k, cd->ucs_big);
            if ((u & 0xF800) == 0xD800 || (u == kSubstituteMark && cd->substitute_mark)) break;
            o += encode_code_point(u, out + o);
            ++k;
        }
        if (k == units) break;
        // Reached for surrogates, for the substitution mark, with under four bytes of room, or
        // when measuring.
        const uint32_t u = load_unit(in + 2 * k, cd->ucs_big);
        uint32_t cp = u;
        std::size_t used = 1;
        bool substituted = u == kSubstituteMark && cd->substitute_mark;
        if ((u & 0xF800) == 0xD800) {
            uint32_t low = 0;
            if (is_high_surrogate(u)) {
                // The high surrogate is left unconsumed because its partner may open the next
                // piece; only with the next unit at hand can it be called lone.
                if (k + 1 == units) return Run{ExecStatus::kIncomplete, 2 * k, o, substitutions};  // cut pair
                low = load_unit(in + 2 * k + 2, cd->ucs_big);
            }
            if (is_high_surrogate(u) && is_low_surrogate(low)) {
                // For 0xD83D 0xDE00 this is 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
                cp = 0x10000 + ((u - 0xD800) << 10) + (low - 0xDC00);
                used = 2;
            } else {
                // A lone surrogate: no character of GB18030.
                if (cd->skip_unmapped) {
                    ++k;
                    continue;
                }
                if (!cd->substitute)
                    return Run{ExecStatus::kStopped, 2 * k, o, substitutions, stop_at_unit(u)};
                // used stays 1, so the unit after a lone high surrogate is looked at afresh and
                // may be a character of its own.
                substituted = true;
            }
        }
        uint8_t bytes[4];
        const uint8_t* from = bytes;
        std::size_t length;
        if (substituted) {
            from = cd->subchar;
            length = cd->subchar_length;
        } else {
            length = encode_code_point(cp, bytes);
        }
        if (!measuring) {
            // All or nothing: a code or substitution string that does not fit leaves the output
            // untouched and its units unconsumed.
            if (room - o < length) return Run{ExecStatus::kOutputFull, 2 * k, o, substitutions};
            std::memcpy(out + o, from, length);
        }
        if (substituted) ++substitutions;
        o += length;
        k += used;
    }
    return Run{ExecStatus::kOk, 2 * k, o, substitutions};
}

// GB18030 has no state: a reset request writes nothing and changes nothing.
ExecResult exec_decode(Converter* base, const uint8_t* input, std::size_t input_count,
                       uint8_t* output, std::size_t output_room) {
    Gb18030Converter* cd = as_gb(base);
    if (input == nullptr) return ExecResult{};
    // An odd last byte of room holds no unit; below one unit, measure.
    const std::size_t room = output_room - output_room % 2;
    // With 0 or 1 byte of room the run writes nothing and produced is the number of bytes needed.
    // A measuring run does not return kOutputFull.
    const bool measuring = room == 0;
    const Run run = decode(cd, input, input_count, measuring ? nullptr : output, room, measuring);
    return exec_result(run.status, run.consumed, run.produced, run.substitutions, run.stop);
}

ExecResult exec_encode(Converter* base, const uint8_t* input, std::size_t input_count,
                       uint8_t* output, std::size_t output_room) {
    Gb18030Converter* cd = as_gb(base);
    if (input == nullptr) return ExecResult{};
    const std::size_t units = input_count / 2;
    const bool odd = input_count % 2 != 0;
    // Only zero room measures here, unlike exec_decode, since a single byte can hold an ASCII
    // character.
    const bool measuring = output_room == 0;
    const Run run = encode(cd, input, units, measuring ? nullptr : output, output_room, measuring);
    // The odd byte changes the status only of a run that finished its whole units; a stop or a
    // full buffer comes earlier in the input and is reported instead.
    ExecStatus status = run.status;
    // All whole units done; the odd byte stays.
    if (status == ExecStatus::kOk && odd) status = ExecStatus::kIncomplete;
    return exec_result(status, run.consumed, run.produced, run.substitutions, run.stop);
}

void ucs_little_endian(Converter* cd) { as_gb(cd)->ucs_big = false; }

// count must be above 0, because scan reads the first byte unconditionally. For a cut code, length
// is the number of bytes available.
void decode_source_char(Converter*, const uint8_t* bytes, std::size_t count, SourceChar* out) {
    const GbChar c = scan(bytes, count);
    out->length = c.length;
    out->complete = c.status != GbChar::kIncomplete;
    out->mapped = c.status == GbChar::kCharacter;
    out->code_point = c.code_point;
}

void encode_source_char(Converter* base, const uint8_t* bytes, std::size_t count, SourceChar* out) {
    ucs2_source_char(bytes, count, as_gb(base)->ucs_big, out);
}

ExecStatus decode_write_substitution(Converter* base, uint8_t** output, std::size_t* output_count) {
    return ucs2_write_substitution(output, output_count, as_gb(base)->bad_unit, as_gb(base)->ucs_big);
}

ExecStatus encode_write_substitution(Converter* base, uint8_t** output, std::size_t* output_count) {
    Gb18030Converter* cd = as_gb(base);
    // On kOutputFull neither the pointer nor the count moves; on success both advance by the whole
    // string.
    if (*output_count < cd->subchar_length) return ExecStatus::kOutputFull;
    std::memcpy(*output, cd->subchar, cd->subchar_length);
    *output += cd->subchar_length;
    *output_count -= cd->subchar_length;
    return ExecStatus::kOk;
}

ActionsResult decode_set_actions(Converter* base, const ConverterActions& a) {
    Gb18030Converter* cd = as_gb(base);
    // Values other than kSkip and kSubstitute make decode stop at invalid input.
    cd->invalid = a.invalid == Action::kDefault ? Action::kStop : a.invalid;
    // Worked out with the byte order in force at this call; ucs_little_endian changes only ucs_big
    // and does not compute the unit again.
    cd->bad_unit = ucs2_bad_unit(a, cd->ucs_big);
    return ActionsResult::kOk;
}

// The caller's substitution bytes are written as given (1 to 31 bytes).
ActionsResult encode_set_actions(Converter* base, const ConverterActions& a) {
    return set_own_encode_actions(as_gb(base), a);
}

// The invalid input before the first character, when it is skipped.
std::size_t decode_pass_to_unit(Converter* base, const uint8_t* bytes, std::size_t count) {
    // Under any other action the invalid bytes have to be met by decode, which stops at them or
    // substitutes them, so none may be passed over here.
    if (as_gb(base)->invalid != Action::kSkip) return 0;
    std::size_t i = 0;
    while (i < count) {
        const GbChar c = scan(bytes + i, count - i);
        // Ends at a character and also at a cut code, which may still become one when more bytes
        // arrive.
        if (c.status != GbChar::kInvalid) break;
        i += c.length;
    }
    return i;
}

constexpr ConverterOperations kDecodeOperations = {
    .ucs2_little_endian = ucs_little_endian,
    .kind = ConverterKind::kGb18030,
    .to_ucs2 = true,
    .reading_side = converter_itself,
    .writing_side = converter_itself,
    .source_char = decode_source_char,
    .write_substitution = decode_write_substitution,
    .set_actions = decode_set_actions,
    .pass_to_unit = decode_pass_to_unit,
    .direct_table = converter_no_table,
};
constexpr ConverterOperations kEncodeOperations = {
    .ucs2_little_endian = ucs_little_endian,
    .kind = ConverterKind::kGb18030,
    .to_ucs2 = false,
    .reading_side = converter_itself,
    .writing_side = converter_itself,
    .source_char = encode_source_char,
    .write_substitution = encode_write_substitution,
    .set_actions = encode_set_actions,
    .pass_to_unit = nullptr,
    .direct_table = converter_no_table,
};

// The memory is released without running a destructor, so members added to Gb18030Converter must
// not own anything that needs one.
int gb18030_close(Converter* cd) {
    platform_free(cd);
    return 0;
}

std::size_t plain_length(const char* name) {
    const char* at = std::strchr(name, '@');
    return at != nullptr ? static_cast<std::size_t>(at - name) : std::strlen(name);
}

constexpr char kName[] = "GB18030";

// Records why an open failed and returns the invalid descriptor, so each check in the open
// function can end with a single return.
Converter* refuse(OpenOutcome* outcome, OpenStatus status, const char* reason) {
    open_outcome_set(outcome, status, kName, nullptr, reason);
    return invalid_converter();
}

}  // namespace

// One record serves both directions; the open function copies the record it is given and sets exec
// in the copy.
ConverterClass gb18030_converter_class = {
    10, {'C', 'L'}, 0x40000003, 28, nullptr, nullptr, gb18030_close, 0,
};

// The part before any '@' must match exactly, including case. Comparing lengths first rejects
// longer names with the same beginning and keeps memcmp within the name.
bool is_gb18030_name(const char* name) {
    return name != nullptr && plain_length(name) == sizeof kName - 1 &&
           std::memcmp(name, kName, sizeof kName - 1) == 0;
}

// One side names GB18030 and the other is null or empty, which stands for UCS-2: a name in from
// decodes, a name in to encodes. Two names are refused, and so are two empty ones, as the empty
// name fails is_gb18030_name.
Converter* gb18030_converter_open_full(ConverterClass* cls, const char* to, const char* from,
                                       const ConverterOpenOptions* options, OpenOutcome* outcome) {
    if (from == nullptr) from = "";
    if (to == nullptr) to = "";
    const bool decode = from[0] != '\0';
    const char* name = decode ? from : to;
    if ((decode && to[0] != '\0') || !is_gb18030_name(name))
        return refuse(outcome, OpenStatus::kUnknownCodeSet, "not a GB18030 name");
    ModifierSettings settings;
    modifier_settings_init(&settings);
    // Modifiers are read from the GB18030 name alone; without an '@' the settings keep their
    // initial values.
    if (const char* at = std::strchr(name, '@')) {
        ModifierKeywordTable keywords;
        modifier_keywords_build(&settings, keywords);
        if (read_modifiers(at, keywords) < 0)
            return refuse(outcome, OpenStatus::kMalformedModifier,
                          "the modifiers of the name cannot be read");
    }
    // Other values of sub leave substitution off, and encode then stops at a lone surrogate unless
    // set_actions changes that later.
    const bool substitute = settings.sub == UCONV_SUB_FROM_UCS || settings.sub == UCONV_SUB_YES;
    const std::size_t subchar_length = std::strlen(settings.subchar);
    if (substitute && subchar_length > 31)
        return refuse(outcome, OpenStatus::kNoSubstitution,
                      "a substitution string of more than 31 bytes");
    // Allocated after the last check of the names and settings, so no refusal has memory to give
    // back.
    void* memory = platform_alloc(sizeof(Gb18030Converter));
    if (memory == nullptr)
        return refuse(outcome, OpenStatus::kNoMemory, "no memory for the converter");
    // The empty braces clear the fields not set below, so skip_unmapped and substitute_mark start
    // false.
    Gb18030Converter* cd = new (memory) Gb18030Converter{};
    // The copy comes first because it would overwrite the exec chosen on the next line.
    cd->base.head = class_copy(cls);
    cd->base.head.exec = decode ? exec_decode : exec_encode;
    cd->base.ops = decode ? &kDecodeOperations : &kEncodeOperations;
    cd->decode = decode;
    cd->ucs_big = (decode ? settings.to_ucs_order : settings.from_ucs_order) == kUcsOrderBig;
    cd->substitute = substitute && !(options != nullptr && options->substitution_off);
    cd->invalid = Action::kStop;
    cd->bad_unit = 0x001A;
    // A string over 31 bytes gets this far only with substitution off. It is replaced by the
    // single byte 0x1A, so subchar_length is from 1 to 31 in every open descriptor.
    if (subchar_length != 0 && subchar_length <= 31) {
        std::memcpy(cd->subchar, settings.subchar, subchar_length);
        cd->subchar_length = static_cast<uint32_t>(subchar_length);
    } else {
        cd->subchar[0] = kSubstitute;
        cd->subchar_length = 1;
    }
    return &cd->base;
}

}  // namespace zeq
