// The ISO-2022 converters. One character at a time through the EUC table's
// object: the escape state makes each character depend on the ones before,
// and the texts these code sets carry (mail, older files) are short.
// Invalid and unknown input is told apart as ICU's ISO-2022 converters do.
#include "converter/iso2022_converter.h"

#include <algorithm>
#include <cstring>
#include <initializer_list>
#include <iterator>
#include <new>

#include "converter/converter_internal.h"
#include "converter/modifiers.h"
#include "converter/stream_support.h"
#include "converter/table_object.h"
#include "locate/open_outcome.h"
#include "platform/alloc.h"
#include "table/uconv_object.h"

namespace zeq {

namespace {

// ISO-2022-JP, -JP-1 (JIS X 0212 beside), -JP-2 (GB 2312, KS X 1001 and the
// single-shifted G2 sets beside), -KR.
enum class Variant : uint8_t { kJp, kJp1, kJp2, kKr };

// The set in use (the low byte of the state word). JP: G0; KR: SI or SO.
enum Set : uint32_t {
    kAscii = 0, kRoman = 1, kJis0208 = 2, kKatakana = 3, kJis0212 = 4, kGb2312 = 5, kKsc5601 = 6,
    kShiftOut = 1,
};
// From UCS-2, KR: the header has been written.
constexpr uint32_t kHeaderWritten = 0x100;
// JP-2: the G2 set (bits 12-13: none, ISO-8859-1's or ISO-8859-7's upper
// half). Its characters are read and written with their single shift (ESC
// N and the byte), one character of three bytes: no shift waits between
// characters, so that a stop at one and going on past its bytes leaves the
// state as converting it would.
constexpr uint32_t kG2Shift = 12;
constexpr uint32_t kG2Mask = 3u << kG2Shift;
enum G2 : uint32_t { kG2None = 0, kG2Latin1 = 1, kG2Greek = 2 };

bool is_jp(Variant v) { return v != Variant::kKr; }
uint32_t g2_of(uint32_t state) { return (state & kG2Mask) >> kG2Shift; }
uint32_t with_g2(uint32_t state, uint32_t g2) { return (state & ~kG2Mask) | (g2 << kG2Shift); }

constexpr uint8_t kEsc = 0x1B;
constexpr uint8_t kSo = 0x0E;
constexpr uint8_t kSi = 0x0F;
constexpr uint8_t kSubstitute = 0x1A;
constexpr uint8_t kKrHeader[4] = {kEsc, '$', ')', 'C'};

struct Iso2022Converter {
    Converter base;
    Variant variant;
    bool decode;
    bool big_endian;     // the UCS-2 side
    bool substitute;     // from UCS-2: unmappable characters become subchar
    bool skip_unmapped;  // from UCS-2: unmappable characters are dropped
    bool substitute_mark;  // from UCS-2: kSubstituteMark is always substituted
    Action invalid;      // to UCS-2: what invalid input gets
    uint16_t bad_unit;   // to UCS-2: the unit that substitutes it
    uint32_t state;      // Set, with kHeaderWritten or the G2 bits
    UconvObject* table;  // EUC-JP (JIS X 0208 and 0212) or IBM-970
    // JP-2: GB 2312 (IBM-5478), KS X 1001 (windows-949, as ICU's JP-2
    // takes it), the ISO-8859-7 half (IBM-9005); null otherwise.
    UconvObject* gb2312;
    UconvObject* ksc5601;
    UconvObject* greek;
    // JP-1 and JP-2 from UCS-2: the JIS X 0212 characters that EUC-JP
    // writes otherwise (in JIS X 0208, IBM's extension), by unit.
    struct Extra {
        uint16_t unit;
        uint8_t lead, trail;
    }* jis0212_extra;
    std::size_t jis0212_extra_count;
    uint8_t subchar[32];
    uint32_t subchar_length;
};

Iso2022Converter* as_iso(Converter* cd) { return reinterpret_cast<Iso2022Converter*>(cd); }
const Iso2022Converter* as_iso(const Converter* cd) {
    return reinterpret_cast<const Iso2022Converter*>(cd);
}

// The escape sequences ICU knows (ESC excluded), so that a known one this
// code set does not use is refused whole and anything else at its ESC alone;
// with what each does in the variants that have it: a G0 set of
// ISO-2022-JP from `least` on, JP-2's G2 set, or ISO-2022-KR's header.
enum class EscapeUse : uint8_t { kNone, kG0, kG2, kKrHeader };
struct KnownEscape {
    char bytes[3];
    uint8_t length;
    EscapeUse use;
    Variant least;
    uint32_t set;
};
constexpr KnownEscape kKnownEscapes[] = {
    {"(B", 2, EscapeUse::kG0, Variant::kJp, kAscii},
    {"(I", 2, EscapeUse::kG0, Variant::kJp, kKatakana},
    {"(J", 2, EscapeUse::kG0, Variant::kJp, kRoman},
    {"$@", 2, EscapeUse::kG0, Variant::kJp, kJis0208},
    {"$A", 2, EscapeUse::kG0, Variant::kJp2, kGb2312},
    {"$B", 2, EscapeUse::kG0, Variant::kJp, kJis0208},
    {{'$', '(', 'B'}, 3, EscapeUse::kNone, Variant::kJp, 0},
    {{'$', '(', 'C'}, 3, EscapeUse::kG0, Variant::kJp2, kKsc5601},
    {{'$', '(', 'D'}, 3, EscapeUse::kG0, Variant::kJp1, kJis0212},
    {{'$', '(', 'G'}, 3, EscapeUse::kNone, Variant::kJp, 0},
    {{'$', '(', 'H'}, 3, EscapeUse::kNone, Variant::kJp, 0},
    {{'$', '(', 'I'}, 3, EscapeUse::kNone, Variant::kJp, 0},
    {{'$', '(', 'J'}, 3, EscapeUse::kNone, Variant::kJp, 0},
    {{'$', '(', 'K'}, 3, EscapeUse::kNone, Variant::kJp, 0},
    {{'$', '(', 'L'}, 3, EscapeUse::kNone, Variant::kJp, 0},
    {{'$', '(', 'M'}, 3, EscapeUse::kNone, Variant::kJp, 0},
    {{'$', ')', 'A'}, 3, EscapeUse::kNone, Variant::kJp, 0},
    {{'$', ')', 'C'}, 3, EscapeUse::kKrHeader, Variant::kKr, 0},
    {{'$', ')', 'E'}, 3, EscapeUse::kNone, Variant::kJp, 0},
    {{'$', ')', 'G'}, 3, EscapeUse::kNone, Variant::kJp, 0},
    {{'$', ')', 'H'}, 3, EscapeUse::kNone, Variant::kJp, 0},
    {{'$', '*', 'H'}, 3, EscapeUse::kNone, Variant::kJp, 0},
    {{'$', '+', 'I'}, 3, EscapeUse::kNone, Variant::kJp, 0},
    {{'$', '+', 'J'}, 3, EscapeUse::kNone, Variant::kJp, 0},
    {{'$', '+', 'K'}, 3, EscapeUse::kNone, Variant::kJp, 0},
    {{'$', '+', 'L'}, 3, EscapeUse::kNone, Variant::kJp, 0},
    {{'$', '+', 'M'}, 3, EscapeUse::kNone, Variant::kJp, 0},
    {".A", 2, EscapeUse::kG2, Variant::kJp2, kG2Latin1},
    {".F", 2, EscapeUse::kG2, Variant::kJp2, kG2Greek},
};

enum class Status { kChar, kShift, kInvalid, kIncomplete };

// One step of reading: a character, a change of set, or why neither.
struct Step {
    Status status;
    std::size_t length;  // bytes taken, or of the invalid part
    uint16_t unit;       // kChar
    uint32_t state;      // the state after the step (kChar, kShift)
};

// The escape sequence at `p` (p[0] is ESC): a change of set, an invalid
// sequence, or one cut by the end of the input.
Step read_g2(const Iso2022Converter* cd, const uint8_t* p, std::size_t n);

Step read_escape(const Iso2022Converter* cd, const uint8_t* p, std::size_t n) {
    const Variant variant = cd->variant;
    const uint32_t state = cd->state;
    if (variant == Variant::kJp2 && n >= 2 && p[1] == 'N') return read_g2(cd, p, n);
    bool prefix = false;
    for (const KnownEscape& known : kKnownEscapes) {
        const std::size_t k = known.length;
        const std::size_t have = n - 1 < k ? n - 1 : k;
        std::size_t same = 0;
        while (same < have && p[1 + same] == static_cast<uint8_t>(known.bytes[same])) ++same;
        if (same < have) continue;
        if (have < k) {
            prefix = true;
            continue;
        }
        // The variants are in order: JP, JP-1, JP-2, then KR.
        const bool jp_has = is_jp(variant) && variant >= known.least;
        switch (known.use) {
            case EscapeUse::kG0:
                if (jp_has) return Step{Status::kShift, k + 1, 0, (state & ~0xFFu) | known.set};
                break;
            case EscapeUse::kG2:  // G0 stays
                if (jp_has) return Step{Status::kShift, k + 1, 0, with_g2(state, known.set)};
                break;
            case EscapeUse::kKrHeader:  // designates G1; nothing shifts
                if (variant == Variant::kKr) return Step{Status::kShift, k + 1, 0, state};
                break;
            case EscapeUse::kNone: break;
        }
        return Step{Status::kInvalid, k + 1, 0, state};
    }
    if (prefix) return Step{Status::kIncomplete, n, 0, state};
    return Step{Status::kInvalid, 1, 0, state};
}

// Where ICU's KS X 1001 differs from IBM-970's: the pair and ICU's
// character, both ways; IBM-970's character for the pair is not written.
struct PairOverride {
    uint8_t lead, trail;
    uint16_t icu;
    uint16_t table;
};
constexpr PairOverride kKrOverrides[] = {
    {0x21, 0x24, 0x30FB, 0x00B7}, {0x21, 0x29, 0x2010, 0x00AD}, {0x21, 0x2A, 0x2014, 0x2015},
    {0x21, 0x2D, 0x301C, 0x223C}, {0x22, 0x26, 0x02DC, 0xFF5E}, {0x22, 0x41, 0x25C9, 0x2299},
};

bool graphic(uint8_t b) { return b >= 0x21 && b <= 0x7E; }

// JP-2's single shift at `p` (ESC N): with the byte after it, a character
// of the G2 set's upper half. Without a G2 set ESC is bad alone, as ICU has
// it; before a byte that is no G2 character's (ESC, a line end, SO, SI,
// above 0x7F) the shift gives nothing and the byte is read as it comes. A
// byte of ISO-8859-7 without a character is bad with its shift.
Step read_g2(const Iso2022Converter* cd, const uint8_t* p, std::size_t n) {
    const uint32_t g2 = g2_of(cd->state);
    if (g2 == kG2None) return Step{Status::kInvalid, 1, 0, cd->state};
    if (n < 3) return Step{Status::kIncomplete, n, 0, cd->state};
    const uint8_t b = p[2];
    if (b == kEsc || b == '\r' || b == '\n' || b == kSo || b == kSi || b >= 0x80)
        return Step{Status::kShift, 2, 0, cd->state};
    uint16_t unit = static_cast<uint16_t>(b + 0x80);
    if (g2 == kG2Greek) {
        const uint8_t high = static_cast<uint8_t>(b | 0x80);
        if (!uconv_char_unit(cd->greek, &high, 1, &unit) || unit == 0xFFFF || unit == 0xFFFE)
            return Step{Status::kInvalid, 3, 0, cd->state};
    }
    return Step{Status::kChar, 3, unit, cd->state};
}

// The unit of a pair of the double-byte set `set` through its table.
bool pair_unit(Iso2022Converter* cd, uint32_t set, uint8_t lead, uint8_t trail, uint16_t* unit) {
    if (cd->variant == Variant::kKr) {
        for (const PairOverride& o : kKrOverrides) {
            if (o.lead == lead && o.trail == trail) {
                *unit = o.icu;
                return true;
            }
        }
    }
    if (set == kJis0212) {
        // JIS X 0212's own rows of EUC-JP's code set 3 (IBM's extension
        // beyond them is not read), its tilde as ICU's.
        if (lead < 0x22 || lead > 0x6D) return false;
        if (lead == 0x22 && trail == 0x37) {
            *unit = 0x007E;
            return true;
        }
    }
    const uint8_t high[3] = {0x8F, static_cast<uint8_t>(lead | 0x80), static_cast<uint8_t>(trail | 0x80)};
    const uint8_t plain[2] = {lead, trail};
    bool found;
    switch (set) {
        case kJis0212: found = uconv_char_unit(cd->table, high, 3, unit); break;  // EUC-JP's code set 3
        case kGb2312: found = uconv_char_unit(cd->gb2312, plain, 2, unit); break;
        case kKsc5601: found = uconv_char_unit(cd->ksc5601, high + 1, 2, unit); break;
        default: found = uconv_char_unit(cd->table, high + 1, 2, unit); break;
    }
    return found && *unit != 0xFFFF && *unit != 0xFFFE;
}

// A pair of the double-byte set in use.
Step read_pair(Iso2022Converter* cd, const uint8_t* p, std::size_t n) {
    // With one byte at hand, what is bad depends on the next one (below): a
    // byte cut by the end of the input waits for it, as ICU's converters
    // wait, whatever the byte is (ICU reports one at the end of a text as a
    // cut character too).
    if (n < 2) return Step{Status::kIncomplete, 1, 0, cd->state};
    const uint8_t lead = p[0];
    const uint8_t trail = p[1];
    if (graphic(lead) && graphic(trail)) {
        uint16_t unit = 0;
        if (pair_unit(cd, cd->state & 0xFF, lead, trail, &unit)) return Step{Status::kChar, 2, unit, cd->state};
        return Step{Status::kInvalid, 2, 0, cd->state};
    }
    // As ICU: a byte that may start the next pair, or a byte that ends the
    // run (ESC, SO, SI), is not taken with the bad one.
    const bool alone = graphic(trail) || trail == kEsc || trail == kSo || trail == kSi;
    return Step{Status::kInvalid, alone ? std::size_t{1} : std::size_t{2}, 0, cd->state};
}

void store_unit(uint8_t* p, uint16_t unit, bool big);

// A run of pairs of the double-byte set in use through its table in one
// call: the bytes taken, with their units (one a pair, as read_pair reads
// them) written at `out` in the UCS-2 side's order, at most `room_units`.
// 0 for fewer than two pairs, and where the table stops at once: the
// character-at-a-time path then reads what stands there.
std::size_t read_pair_run(Iso2022Converter* cd, const uint8_t* p, std::size_t n, uint8_t* out,
                          std::size_t room_units) {
    const uint32_t set = cd->state & 0xFF;
    const bool kr = cd->variant == Variant::kKr;
    if (kr ? set != kShiftOut : (set != kJis0208 && set != kGb2312 && set != kKsc5601)) return 0;
    UconvObject* table = !kr && set == kGb2312 ? cd->gb2312 : !kr && set == kKsc5601 ? cd->ksc5601 : cd->table;
    const uint8_t high = !kr && set == kGb2312 ? 0x00 : 0x80;  // IBM-5478 takes them as they are
    uint8_t pairs[256];
    std::size_t count = 0;
    const std::size_t most = std::min({n / 2, room_units, sizeof pairs / 2});
    for (; count < most; ++count) {
        const uint8_t lead = p[2 * count];
        const uint8_t trail = p[2 * count + 1];
        if (!graphic(lead) || !graphic(trail)) break;
        if (kr && std::any_of(std::begin(kKrOverrides), std::end(kKrOverrides),
                              [&](const PairOverride& o) { return o.lead == lead && o.trail == trail; }))
            break;
        pairs[2 * count] = lead | high;
        pairs[2 * count + 1] = trail | high;
    }
    if (count < 2) return 0;
    uint32_t source_count = static_cast<uint32_t>(2 * count);
    uint32_t units = static_cast<uint32_t>(count);
    uint32_t substitutions = 0;
    uconv_to_ucs(table, pairs, &source_count, out, &units, &substitutions);
    // What the table converted whole, a unit a pair, up to the first unit
    // that is no character.
    if (substitutions != 0 || source_count != 2 * units) return 0;
    std::size_t taken = 0;
    for (; taken < units; ++taken) {
        const uint16_t u = static_cast<uint16_t>(out[2 * taken] | out[2 * taken + 1] << 8);
        if (u == 0xFFFF || u == 0xFFFE) break;
        if (cd->big_endian) store_unit(out + 2 * taken, u, true);
    }
    return 2 * taken;
}

Step read_step(Iso2022Converter* cd, const uint8_t* p, std::size_t n) {
    const uint8_t b = p[0];
    const uint32_t set = cd->state & 0xFF;
    if (b == kEsc) return read_escape(cd, p, n);
    if (cd->variant == Variant::kKr) {
        if (b == kSo) return Step{Status::kShift, 1, 0, kShiftOut};
        if (b == kSi) return Step{Status::kShift, 1, 0, kAscii};
        if (set == kShiftOut) return read_pair(cd, p, n);
        if (b >= 0x80) return Step{Status::kInvalid, 1, 0, cd->state};
        return Step{Status::kChar, 1, b, cd->state};
    }
    if (b == kSo || b == kSi) return Step{Status::kInvalid, 1, 0, cd->state};
    if (b == '\r' || b == '\n') {
        // A line ends a double-byte or katakana run and JP-2's G2; JIS X
        // 0201 Roman stays.
        const uint32_t after = set == kRoman ? kRoman : kAscii;
        return Step{Status::kChar, 1, b, after};
    }
    // In a double-byte set a byte above 0x7F leads a bad pair as ICU reads
    // it (with the next byte unless that one may start a character).
    if (set == kJis0208 || set == kJis0212 || set == kGb2312 || set == kKsc5601) return read_pair(cd, p, n);
    if (b >= 0x80) return Step{Status::kInvalid, 1, 0, cd->state};
    switch (set) {
        case kKatakana:
            if (b >= 0x21 && b <= 0x5F) return Step{Status::kChar, 1, static_cast<uint16_t>(0xFF40 + b), cd->state};
            // ICU takes no other byte here, controls included.
            return Step{Status::kInvalid, 1, 0, cd->state};
        case kRoman:
            if (b == 0x5C) return Step{Status::kChar, 1, 0x00A5, cd->state};
            if (b == 0x7E) return Step{Status::kChar, 1, 0x203E, cd->state};
            return Step{Status::kChar, 1, b, cd->state};
        default: return Step{Status::kChar, 1, b, cd->state};
    }
}

void store_unit(uint8_t* p, uint16_t unit, bool big) {
    p[big ? 1 : 0] = static_cast<uint8_t>(unit);
    p[big ? 0 : 1] = static_cast<uint8_t>(unit >> 8);
}

uint16_t load_unit(const uint8_t* p, bool big) {
    return big ? static_cast<uint16_t>(p[0] << 8 | p[1]) : static_cast<uint16_t>(p[1] << 8 | p[0]);
}

// The decoder over the caller's pointers and counts, advanced as it goes;
// a null `input` is a reset.
ExecStatus decode_advancing(Converter* base, const uint8_t** input, std::size_t* input_count,
                            uint8_t** output, std::size_t* output_count,
                            std::size_t* substitutions_out) {
    Iso2022Converter* cd = as_iso(base);
    if (input == nullptr) {
        cd->state = 0;
        return ExecStatus::kOk;
    }
    const bool measuring = *output_count < 2;
    std::size_t substitutions = 0;
    ExecStatus status = ExecStatus::kOk;
    while (*input_count > 0) {
        if (!measuring && *input_count >= 4) {
            const std::size_t taken = read_pair_run(cd, *input, *input_count, *output, *output_count / 2);
            if (taken != 0) {
                *input += taken;
                *input_count -= taken;
                *output += taken;
                *output_count -= taken;
                continue;
            }
        }
        Step step = read_step(cd, *input, *input_count);
        bool substituted = false;
        if (step.status == Status::kInvalid) {
            // Passed, a bad step leaves the state it gives.
            if (cd->invalid == Action::kSkip) {
                cd->state = step.state;
                *input += step.length;
                *input_count -= step.length;
                continue;
            }
            if (cd->invalid != Action::kSubstitute) {
                status = ExecStatus::kStopped;
                break;
            }
            step.status = Status::kChar;
            step.unit = cd->bad_unit;
            substituted = true;
            ++substitutions;
        }
        if (step.status == Status::kIncomplete) {
            status = ExecStatus::kIncomplete;
            break;
        }
        if (step.status == Status::kChar) {
            if (!measuring) {
                if (*output_count < 2) {
                    if (substituted) --substitutions;
                    status = ExecStatus::kOutputFull;
                    break;
                }
                store_unit(*output, step.unit, cd->big_endian);
                *output += 2;
            }
            *output_count -= 2;
        }
        cd->state = step.state;
        *input += step.length;
        *input_count -= step.length;
    }
    *substitutions_out = substitutions;
    return status;
}

// The bytes of one character from UCS-2 in the state the writer is in, the
// escape or shift before them included, and the state after.
struct Encoded {
    uint8_t bytes[40];
    std::size_t length;
    uint32_t state;
};

// The bytes of `unit` in `table` when it maps both ways: their count, or
// 0 (none, or substituted).
std::size_t table_bytes(UconvObject* table, uint16_t unit, uint8_t target[8]) {
    uint8_t source[2];
    store_unit(source, unit, false);
    uint32_t source_count = 1;
    uint32_t target_count = 8;  // in: room; out: bytes written
    uint32_t substitutions = 0;
    const TableResult rc = uconv_from_ucs(table, source, &source_count, target, &target_count,
                                          &substitutions);
    if (rc != kTableOk || substitutions != 0 || target_count == 0) return 0;
    uint16_t back = 0;
    if (!uconv_char_unit(table, target, target_count, &back) || back != unit) return 0;
    return target_count;
}

bool high94(uint8_t b) { return b >= 0xA1 && b <= 0xFE; }

// The pair of the double-byte set `set` for `unit`, through its table.
bool set_pair(Iso2022Converter* cd, uint32_t set, uint16_t unit, uint8_t pair[2]) {
    if (cd->variant != Variant::kKr && set == kJis0208 && unit == 0xF86F) {
        // ICU's one mapping from Unicode beyond the table: NUMERO SIGN's
        // private-use form, to row 13's U+2116.
        pair[0] = 0x2D;
        pair[1] = 0x62;
        return true;
    }
    if (cd->variant == Variant::kKr) {
        for (const PairOverride& o : kKrOverrides) {
            if (o.table == unit) return false;
            if (o.icu == unit) {
                pair[0] = o.lead;
                pair[1] = o.trail;
                return true;
            }
        }
    }
    uint8_t t[8];
    switch (set) {
        case kGb2312:
            if (table_bytes(cd->gb2312, unit, t) != 2 || !graphic(t[0]) || !graphic(t[1])) return false;
            pair[0] = t[0];
            pair[1] = t[1];
            return true;
        case kKsc5601:
            // windows-949 holds more than KS X 1001: only its 94 x 94.
            if (table_bytes(cd->ksc5601, unit, t) != 2 || !high94(t[0]) || !high94(t[1])) return false;
            break;
        case kJis0212: {
            const std::size_t n = table_bytes(cd->table, unit, t);
            if (n == 3 && t[0] == 0x8F && t[1] >= 0xA2 && t[1] <= 0xED && high94(t[2]) &&
                !(t[1] == 0xA2 && t[2] == 0xB7)) {
                t[0] = t[1];
                t[1] = t[2];
                break;
            }
            // Where EUC-JP writes the character otherwise: the characters
            // of JIS X 0212 it does not write there.
            std::size_t low = 0;
            std::size_t high = cd->jis0212_extra_count;
            while (low < high) {
                const std::size_t mid = (low + high) / 2;
                if (cd->jis0212_extra[mid].unit < unit) low = mid + 1;
                else high = mid;
            }
            if (low == cd->jis0212_extra_count || cd->jis0212_extra[low].unit != unit) return false;
            pair[0] = cd->jis0212_extra[low].lead;
            pair[1] = cd->jis0212_extra[low].trail;
            return true;
        }
        default:
            // JIS X 0208, and as ICU none into the rows 0x79-0x7C of IBM's
            // extension (they are read, not written); KS X 1001 of IBM-970.
            if (table_bytes(cd->table, unit, t) != 2 || !high94(t[0]) || !high94(t[1])) return false;
            if (cd->variant != Variant::kKr && t[0] >= 0xF9 && t[0] <= 0xFC) return false;
            break;
    }
    pair[0] = t[0] & 0x7F;
    pair[1] = t[1] & 0x7F;
    return true;
}

void put(Encoded* e, const uint8_t* bytes, std::size_t n) {
    std::memcpy(e->bytes + e->length, bytes, n);
    e->length += n;
}

// The escape that designates a G0 set of ISO-2022-JP.
void jp_switch(Encoded* e, uint32_t set) {
    if ((e->state & 0xFF) == set) return;
    static constexpr const char* kEscapes[] = {"\x1b(B", "\x1b(J", "\x1b$B", "", "\x1b$(D", "\x1b$A", "\x1b$(C"};
    const char* escape = kEscapes[set];
    put(e, reinterpret_cast<const uint8_t*>(escape), std::strlen(escape));
    e->state = (e->state & ~0xFFu) | set;
}

// JP-2: a character of a G2 set: its designation where G2 changes, then
// single shift 2 and the byte.
void jp_single_shift(Encoded* e, uint32_t g2, uint8_t byte) {
    if (g2_of(e->state) != g2) {
        const uint8_t designate[3] = {kEsc, '.', static_cast<uint8_t>(g2 == kG2Latin1 ? 'A' : 'F')};
        put(e, designate, 3);
        e->state = with_g2(e->state, g2);
    }
    const uint8_t shifted[3] = {kEsc, 'N', byte};
    put(e, shifted, 3);
}

void kr_start(Encoded* e) {
    if ((e->state & kHeaderWritten) != 0) return;
    put(e, kKrHeader, sizeof kKrHeader);
    e->state |= kHeaderWritten;
}

void kr_shift(Encoded* e, uint32_t set) {
    if ((e->state & 0xFF) == set) return;
    const uint8_t b = set == kShiftOut ? kSo : kSi;
    put(e, &b, 1);
    e->state = (e->state & ~0xFFu) | set;
}

bool plain_ascii(uint16_t u) { return u < 0x80 && u != kEsc && u != kSo && u != kSi; }

// False: `unit` has no form in the code set.
bool encode_unit(Iso2022Converter* cd, uint16_t unit, Encoded* e) {
    e->length = 0;
    e->state = cd->state;
    uint8_t pair[2];
    if (cd->variant == Variant::kKr) {
        if (plain_ascii(unit)) {
            kr_start(e);
            kr_shift(e, kAscii);
            const uint8_t b = static_cast<uint8_t>(unit);
            put(e, &b, 1);
            return true;
        }
        if (!set_pair(cd, kShiftOut, unit, pair)) return false;
        kr_start(e);
        kr_shift(e, kShiftOut);
        put(e, pair, 2);
        return true;
    }
    uint8_t roman = 0;
    const bool in_roman = unit == 0x00A5   ? (roman = 0x5C, true)
                          : unit == 0x203E ? (roman = 0x7E, true)
                                           : plain_ascii(unit) && unit != 0x5C && unit != 0x7E &&
                                                 (roman = static_cast<uint8_t>(unit), true);
    // As ICU: the G0 set in use, then JP-2's G2 set in use, then ASCII, JIS
    // X 0201 Roman, ISO-8859-1, JIS X 0208, ISO-8859-7, JIS X 0212, GB 2312, KS X 1001,
    // each where the variant has it; the first that holds the character.
    constexpr uint32_t kLatin1 = 0x100 | kG2Latin1;  // G2 sets among the G0 ones
    constexpr uint32_t kGreek = 0x100 | kG2Greek;
    uint32_t order[10];
    std::size_t count = 0;
    order[count++] = cd->state & 0xFF;
    if (g2_of(cd->state) != kG2None) order[count++] = 0x100 | g2_of(cd->state);
    const uint32_t preference[] = {kAscii, kRoman, kLatin1, kJis0208, kGreek, kJis0212, kGb2312, kKsc5601};
    for (uint32_t set : preference) order[count++] = set;
    const bool jp2 = cd->variant == Variant::kJp2;
    for (std::size_t i = 0; i < count; ++i) {
        const uint32_t set = order[i];
        switch (set) {
            case kAscii:
                if (!plain_ascii(unit)) continue;
                jp_switch(e, kAscii);
                roman = static_cast<uint8_t>(unit);
                put(e, &roman, 1);
                break;
            case kRoman:
                if (!in_roman) continue;
                jp_switch(e, kRoman);
                put(e, &roman, 1);
                break;
            case kLatin1:
                if (!jp2 || unit < 0xA0 || unit > 0xFF) continue;
                jp_single_shift(e, kG2Latin1, static_cast<uint8_t>(unit - 0x80));
                break;
            case kGreek: {
                uint8_t t[8];
                if (!jp2 || table_bytes(cd->greek, unit, t) != 1 || t[0] < 0xA0) continue;
                jp_single_shift(e, kG2Greek, static_cast<uint8_t>(t[0] - 0x80));
                break;
            }
            case kJis0208:
            case kJis0212:
            case kGb2312:
            case kKsc5601:
                if ((set == kJis0212 && cd->variant == Variant::kJp) ||
                    ((set == kGb2312 || set == kKsc5601) && !jp2) || !set_pair(cd, set, unit, pair))
                    continue;
                jp_switch(e, set);
                put(e, pair, 2);
                break;
            default: continue;  // katakana: read, never written
        }
        // A line ends JP-2's G2 designation.
        if (unit == '\r' || unit == '\n') e->state = with_g2(e->state, kG2None);
        return true;
    }
    return false;
}

// The substitution bytes, in a set that holds them.
void encode_substitution(Iso2022Converter* cd, Encoded* e) {
    e->length = 0;
    e->state = cd->state;
    if (cd->variant == Variant::kKr) {
        kr_start(e);
        kr_shift(e, kAscii);
    } else if ((e->state & 0xFF) != kRoman) {
        jp_switch(e, kAscii);
    }
    put(e, cd->subchar, cd->subchar_length);
}

// Writes `e` whole or not at all; measuring only counts it.
bool emit(Iso2022Converter* cd, const Encoded& e, uint8_t** output, std::size_t* output_count,
          bool measuring) {
    if (!measuring) {
        if (*output_count < e.length) return false;
        // Nothing to write may come with no output at all (a null pointer).
        if (e.length != 0) {
            std::memcpy(*output, e.bytes, e.length);
            *output += e.length;
        }
    }
    *output_count -= e.length;
    cd->state = e.state;
    return true;
}

// The encoder the same way; a reset writes what ends the state.
// A run of units that the double-byte set in use holds, through its table
// in one call (as set_pair takes each of them, and written in that set, which
// comes first): the units taken, their pairs written at `out`. 0 for fewer
// than two, and where the table takes none: the character-at-a-time path
// then writes what stands there.
std::size_t write_pair_run(Iso2022Converter* cd, const uint8_t* in, std::size_t units, uint8_t* out,
                           std::size_t room) {
    const uint32_t set = cd->state & 0xFF;
    const bool kr = cd->variant == Variant::kKr;
    if (kr ? (set != kShiftOut || (cd->state & kHeaderWritten) == 0)
           : (set != kJis0208 && set != kGb2312 && set != kKsc5601))
        return 0;
    UconvObject* table = !kr && set == kGb2312 ? cd->gb2312 : !kr && set == kKsc5601 ? cd->ksc5601 : cd->table;
    uint8_t source[256];
    std::size_t count = 0;
    const std::size_t most = std::min({units, room / 2, sizeof source / 2});
    for (; count < most; ++count) {
        const uint16_t u = load_unit(in + 2 * count, cd->big_endian);
        if (u < 0x80 || (u & 0xF800) == 0xD800 || (u == kSubstituteMark && cd->substitute_mark) ||
            (!kr && u == 0xF86F))
            break;
        if (kr && std::any_of(std::begin(kKrOverrides), std::end(kKrOverrides),
                              [&](const PairOverride& o) { return o.icu == u || o.table == u; }))
            break;
        store_unit(source + 2 * count, u, false);
    }
    if (count < 2) return 0;
    uint32_t source_count = static_cast<uint32_t>(count);
    uint32_t target_count = static_cast<uint32_t>(2 * count);
    uint32_t substitutions = 0;
    uint8_t bytes[256];
    uconv_from_ucs(table, source, &source_count, bytes, &target_count, &substitutions);
    // Two bytes each (or the run is not of pairs alone), in the set's rows.
    if (substitutions != 0 || target_count != 2 * source_count) return 0;
    std::size_t taken = 0;
    for (; taken < source_count; ++taken) {
        const uint8_t lead = bytes[2 * taken];
        const uint8_t trail = bytes[2 * taken + 1];
        const bool in_rows = !kr && set == kGb2312 ? graphic(lead) && graphic(trail)
                                                   : high94(lead) && high94(trail) &&
                                                         (kr || set != kJis0208 || lead < 0xF9 || lead > 0xFC);
        if (!in_rows) break;
    }
    // Only mappings both ways.
    uint8_t back[256];
    uint32_t back_source = static_cast<uint32_t>(2 * taken);
    uint32_t back_units = static_cast<uint32_t>(taken);
    substitutions = 0;
    if (taken != 0) uconv_to_ucs(table, bytes, &back_source, back, &back_units, &substitutions);
    if (substitutions != 0 || back_source != 2 * back_units) return 0;
    std::size_t same = 0;
    while (same < back_units && back[2 * same] == source[2 * same] && back[2 * same + 1] == source[2 * same + 1])
        ++same;
    for (std::size_t k = 0; k < 2 * same; ++k) out[k] = bytes[k] & (!kr && set == kGb2312 ? 0xFF : 0x7F);
    return same;
}

ExecStatus encode_advancing(Converter* base, const uint8_t** input, std::size_t* input_count,
                            uint8_t** output, std::size_t* output_count,
                            std::size_t* substitutions_out) {
    Iso2022Converter* cd = as_iso(base);
    if (input == nullptr) {
        // A reset writes the way back to ASCII when there is room for it.
        if (output != nullptr && *output != nullptr && output_count != nullptr) {
            uint8_t* out = *output;
            std::size_t room = *output_count;
            Encoded e{};
            e.state = cd->state;
            if (cd->variant == Variant::kKr) {
                if ((e.state & 0xFF) == kShiftOut) kr_shift(&e, kAscii);
            } else {
                jp_switch(&e, kAscii);
            }
            if (!emit(cd, e, &out, &room, false)) return ExecStatus::kOutputFull;
            *output = out;
            *output_count = room;
        }
        cd->state = 0;
        return ExecStatus::kOk;
    }
    const bool measuring = *output_count == 0;
    std::size_t substitutions = 0;
    ExecStatus status = ExecStatus::kOk;
    while (*input_count >= 2) {
        if (!measuring && *input_count >= 4) {
            const std::size_t taken = write_pair_run(cd, *input, *input_count / 2, *output, *output_count);
            if (taken != 0) {
                *input += 2 * taken;
                *input_count -= 2 * taken;
                *output += 2 * taken;
                *output_count -= 2 * taken;
                continue;
            }
        }
        const uint16_t unit = load_unit(*input, cd->big_endian);
        std::size_t used = 2;
        Encoded e;
        bool mapped = false;
        if ((unit & 0xF800) == 0xD800) {
            // No surrogate has a form here; a pair is one character.
            if ((unit & 0xFC00) == 0xD800) {
                if (*input_count < 4) {
                    status = ExecStatus::kIncomplete;
                    break;
                }
                if ((load_unit(*input + 2, cd->big_endian) & 0xFC00) == 0xDC00) used = 4;
            }
        } else if (unit != kSubstituteMark || !cd->substitute_mark) {
            mapped = encode_unit(cd, unit, &e);
        }
        const bool mark = unit == kSubstituteMark && cd->substitute_mark;
        if (!mapped && !mark && cd->skip_unmapped) {
            *input += used;
            *input_count -= used;
            continue;
        }
        if (!mapped) {
            if (!cd->substitute && !mark) {
                status = ExecStatus::kStopped;
                break;
            }
            encode_substitution(cd, &e);
        }
        if (!emit(cd, e, output, output_count, measuring)) {
            status = ExecStatus::kOutputFull;
            break;
        }
        if (!mapped) ++substitutions;
        *input += used;
        *input_count -= used;
    }
    if (status == ExecStatus::kOk && *input_count == 1) status = ExecStatus::kIncomplete;
    *substitutions_out = substitutions;
    return status;
}

using AdvancingFn = ExecStatus (*)(Converter*, const uint8_t**, std::size_t*, uint8_t**,
                                   std::size_t*, std::size_t*);

// An exec (converter.h) over one of the two loops.
template <AdvancingFn advancing>
ExecResult exec_over(Converter* base, const uint8_t* input, std::size_t input_count,
                     uint8_t* output, std::size_t output_room) {
    const uint8_t* in = input;
    std::size_t in_left = input_count;
    uint8_t* out = output;
    std::size_t out_left = output_room;  // wraps below zero when measuring
    std::size_t substitutions = 0;
    const ExecStatus status = advancing(base, input != nullptr ? &in : nullptr, &in_left, &out,
                                        &out_left, &substitutions);
    return exec_result(status, input != nullptr ? input_count - in_left : 0,
                       output_room - out_left, substitutions);
}

void little_endian(Converter* cd) { as_iso(cd)->big_endian = false; }

void decode_source_char(Converter* base, const uint8_t* bytes, std::size_t count, SourceChar* out) {
    Iso2022Converter* cd = as_iso(base);
    const Step step = read_step(cd, bytes, count);
    out->length = step.length;
    out->complete = step.status != Status::kIncomplete;
    out->mapped = step.status == Status::kChar;
    out->code_point = step.status == Status::kChar ? step.unit : 0xFFFFFFFFu;
}

void encode_source_char(Converter* base, const uint8_t* bytes, std::size_t count, SourceChar* out) {
    ucs2_source_char(bytes, count, as_iso(base)->big_endian, out);
}

ExecStatus decode_write_substitution(Converter* base, uint8_t** output, std::size_t* output_count) {
    return ucs2_write_substitution(output, output_count, as_iso(base)->bad_unit, as_iso(base)->big_endian);
}

ExecStatus encode_write_substitution(Converter* base, uint8_t** output, std::size_t* output_count) {
    Iso2022Converter* cd = as_iso(base);
    Encoded e;
    encode_substitution(cd, &e);
    return emit(cd, e, output, output_count, false) ? ExecStatus::kOk : ExecStatus::kOutputFull;
}

// Substitution bytes: 1 to 31 bytes of ASCII without ESC, SO and SI,
// written in ASCII.
ActionsResult encode_set_actions(Converter* base, const ConverterActions& a) {
    Iso2022Converter* cd = as_iso(base);
    // Only as far as the length is taken (a longer one is refused below).
    if (a.bytes != nullptr)
        for (std::size_t i = 0; i < a.length && i < sizeof cd->subchar; ++i)
            if (!plain_ascii(a.bytes[i])) return ActionsResult::kUnsuitable;
    return set_own_encode_actions(cd, a);
}

ActionsResult decode_set_actions(Converter* base, const ConverterActions& a) {
    Iso2022Converter* cd = as_iso(base);
    cd->invalid = a.invalid == Action::kDefault ? Action::kStop : a.invalid;
    cd->bad_unit = ucs2_bad_unit(a, cd->big_endian);
    return ActionsResult::kOk;
}

// The escapes and shifts before the first character, and the invalid input
// skipped there, as the conversion takes them (the state moves).
std::size_t decode_pass_to_unit(Converter* base, const uint8_t* bytes, std::size_t count) {
    Iso2022Converter* cd = as_iso(base);
    std::size_t i = 0;
    while (i < count) {
        const Step step = read_step(cd, bytes + i, count - i);
        if (step.status != Status::kShift && (step.status != Status::kInvalid || cd->invalid != Action::kSkip))
            break;
        cd->state = step.state;
        i += step.length;
    }
    return i;
}

uint32_t state_save(const Converter* cd) { return as_iso(cd)->state; }
void state_restore(Converter* cd, uint32_t state) { as_iso(cd)->state = state; }

ExecStatus decode_finish(Converter*, uint8_t**, std::size_t*, bool) { return ExecStatus::kOk; }

// The end of a text is in ASCII (JP) or shifted in (KR); the state is left
// there, and the next text (after a reset) starts again with the header.
ExecStatus encode_finish(Converter* base, uint8_t** output, std::size_t* output_count,
                         bool measuring) {
    Iso2022Converter* cd = as_iso(base);
    Encoded e{};
    e.state = cd->state;
    if (cd->variant == Variant::kKr) {
        if ((e.state & 0xFF) == kShiftOut) kr_shift(&e, kAscii);
    } else {
        jp_switch(&e, kAscii);
    }
    return emit(cd, e, output, output_count, measuring) ? ExecStatus::kOk : ExecStatus::kOutputFull;
}

constexpr ConverterOperations kDecodeOperations = {
    .ucs2_little_endian = little_endian,
    .kind = ConverterKind::kIso2022,
    .to_ucs2 = true,
    .reading_side = converter_itself,
    .writing_side = converter_itself,
    .source_char = decode_source_char,
    .write_substitution = decode_write_substitution,
    .set_actions = decode_set_actions,
    .pass_to_unit = decode_pass_to_unit,
    .direct_table = converter_no_table,
    .state_save = state_save,
    .state_restore = state_restore,
    .state_finish = decode_finish,
};
constexpr ConverterOperations kEncodeOperations = {
    .ucs2_little_endian = little_endian,
    .kind = ConverterKind::kIso2022,
    .to_ucs2 = false,
    .reading_side = converter_itself,
    .writing_side = converter_itself,
    .source_char = encode_source_char,
    .write_substitution = encode_write_substitution,
    .set_actions = encode_set_actions,
    .pass_to_unit = nullptr,
    .direct_table = converter_no_table,
    .state_save = state_save,
    .state_restore = state_restore,
    .state_finish = encode_finish,
};

// The JIS X 0212 characters that EUC-JP writes otherwise, sorted by unit
// (the first pair of a unit): false without memory.
bool build_jis0212_extra(Iso2022Converter* cd) {
    std::size_t count = 0;
    for (int pass = 0; pass < 2; ++pass) {
        count = 0;
        for (uint8_t lead = 0x22; lead <= 0x6D; ++lead) {
            for (uint8_t trail = 0x21; trail <= 0x7E; ++trail) {
                uint16_t u = 0;
                if (!pair_unit(cd, kJis0212, lead, trail, &u)) continue;
                uint8_t t[8];
                const std::size_t n = table_bytes(cd->table, u, t);
                if (n == 3 && t[0] == 0x8F && t[1] == (lead | 0x80) && t[2] == (trail | 0x80) &&
                    !(lead == 0x22 && trail == 0x37))
                    continue;
                if (pass == 1) cd->jis0212_extra[count] = {u, lead, trail};
                ++count;
            }
        }
        if (pass == 0) {
            if (count == 0) return true;
            cd->jis0212_extra =
                static_cast<Iso2022Converter::Extra*>(platform_alloc(count * sizeof(Iso2022Converter::Extra)));
            if (cd->jis0212_extra == nullptr) return false;
        }
    }
    std::stable_sort(cd->jis0212_extra, cd->jis0212_extra + count,
                     [](const auto& a, const auto& b) { return a.unit < b.unit; });
    cd->jis0212_extra_count = count;
    return true;
}

int iso2022_close(Converter* base) {
    Iso2022Converter* cd = as_iso(base);
    platform_free(cd->jis0212_extra);
    int rc = table_object_close(cd->table);
    for (UconvObject* t : {cd->gb2312, cd->ksc5601, cd->greek})
        if (t != nullptr && table_object_close(t) != 0) rc = -1;
    platform_free(cd);
    return rc == 0 ? 0 : -1;
}

// The length of the code set name in `name` when it is an ISO-2022 one, else 0.
std::size_t iso2022_length(const char* name, Variant* variant) {
    if (name == nullptr) return 0;
    const char* at = std::strchr(name, '@');
    const std::size_t n = at != nullptr ? static_cast<std::size_t>(at - name) : std::strlen(name);
    if (n == 11 && std::memcmp(name, "ISO-2022-JP", 11) == 0) {
        *variant = Variant::kJp;
        return n;
    }
    if (n == 13 && std::memcmp(name, "ISO-2022-JP-", 12) == 0 && (name[12] == '1' || name[12] == '2')) {
        *variant = name[12] == '1' ? Variant::kJp1 : Variant::kJp2;
        return n;
    }
    if (n == 11 && std::memcmp(name, "ISO-2022-KR", 11) == 0) {
        *variant = Variant::kKr;
        return n;
    }
    return 0;
}

Converter* refuse(OpenOutcome* outcome, OpenStatus status, const char* name, const char* reason) {
    open_outcome_set(outcome, status, name, nullptr, reason);
    return invalid_converter();
}

}  // namespace

ConverterClass iso2022_converter_class = {
    10, {'C', 'L'}, 0x40000001, 28, nullptr, nullptr, iso2022_close, 0,
};

bool is_iso2022_name(const char* name) {
    Variant v;
    return iso2022_length(name, &v) != 0;
}

Converter* iso2022_converter_open_full(ConverterClass* cls, const char* to, const char* from,
                                       const ConverterOpenOptions* options, OpenOutcome* outcome) {
    if (from == nullptr) from = "";
    if (to == nullptr) to = "";
    const bool decode = from[0] != '\0';
    const char* name = decode ? from : to;
    Variant variant = Variant::kJp;
    if ((decode && to[0] != '\0') || iso2022_length(name, &variant) == 0)
        return refuse(outcome, OpenStatus::kUnknownCodeSet, name, "not an ISO-2022 name");
    const char* plain = variant == Variant::kJp    ? "ISO-2022-JP"
                        : variant == Variant::kJp1 ? "ISO-2022-JP-1"
                        : variant == Variant::kJp2 ? "ISO-2022-JP-2"
                                                   : "ISO-2022-KR";
    ModifierSettings settings;
    modifier_settings_init(&settings);
    if (const char* at = std::strchr(name, '@')) {
        ModifierKeywordTable keywords;
        modifier_keywords_build(&settings, keywords);
        if (read_modifiers(at, keywords) < 0)
            return refuse(outcome, OpenStatus::kMalformedModifier, plain,
                          "the modifiers of the name cannot be read");
    }
    // The tables' own substitution is never used: unmapped pairs are found
    // and handled here.
    UconvObject* tables[4] = {};
    const char* names[4] = {is_jp(variant) ? "EUC-JP" : "IBM-970"};
    if (variant == Variant::kJp2) {
        names[1] = "IBM-5478";
        names[2] = "windows-949";
        names[3] = "IBM-9005";
    }
    const auto close_tables = [&tables] {
        for (UconvObject* t : tables)
            if (t != nullptr) table_object_close(t);
    };
    for (std::size_t i = 0; i < 4 && names[i] != nullptr; ++i) {
        if (table_object_open(names[i], 0, UCONV_SUB_NO, kSubstitute, "", &tables[i], outcome,
                              decode ? kTableUseToUcs : kTableUseFromUcs) != 0) {
            close_tables();
            return invalid_converter();
        }
    }
    void* memory = platform_alloc(sizeof(Iso2022Converter));
    if (memory == nullptr) {
        close_tables();
        return refuse(outcome, OpenStatus::kNoMemory, plain, "no memory for the converter");
    }
    UconvObject* table = tables[0];
    Iso2022Converter* cd = new (memory) Iso2022Converter{};
    cd->base.head = class_copy(cls);
    cd->base.head.exec = decode ? exec_over<decode_advancing> : exec_over<encode_advancing>;
    cd->base.ops = decode ? &kDecodeOperations : &kEncodeOperations;
    cd->variant = variant;
    cd->decode = decode;
    cd->big_endian = (decode ? settings.to_ucs_order : settings.from_ucs_order) == kUcsOrderBig;
    cd->substitute = (settings.sub == UCONV_SUB_FROM_UCS || settings.sub == UCONV_SUB_YES) &&
                     !(options != nullptr && options->substitution_off);
    cd->table = table;
    cd->gb2312 = tables[1];
    cd->ksc5601 = tables[2];
    cd->greek = tables[3];
    if (!decode && (variant == Variant::kJp1 || variant == Variant::kJp2) && !build_jis0212_extra(cd)) {
        iso2022_close(&cd->base);
        return refuse(outcome, OpenStatus::kNoMemory, plain, "no memory for the converter");
    }
    // No table of the code set's own: its state is the descriptor's
    // (state_save), and a description that named the EUC table for it told
    // a caller (the command's --jobs) that it converts without state.
    cd->base.reading_table = nullptr;
    cd->base.writing_table = nullptr;
    cd->invalid = Action::kStop;
    cd->bad_unit = 0x001A;
    cd->subchar[0] = kSubstitute;
    cd->subchar_length = 1;
    return &cd->base;
}

}  // namespace zeq
