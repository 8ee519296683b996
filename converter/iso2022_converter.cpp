// The ISO-2022 converters. One character at a time through the EUC table's
// object: the escape state makes each character depend on the ones before,
// and the texts these code sets carry (mail, older files) are short.
// Invalid and unknown input is told apart as ICU's ISO-2022 converters do.
#include "converter/iso2022_converter.h"

#include <cerrno>
#include <cstring>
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

enum class Variant : uint8_t { kJp, kKr };

// The set in use (the low byte of the state word). JP: G0; KR: SI or SO.
enum Set : uint32_t { kAscii = 0, kRoman = 1, kJis0208 = 2, kKatakana = 3, kShiftOut = 1 };
// From UCS-2, KR: the header has been written.
constexpr uint32_t kHeaderWritten = 0x100;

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
    uint32_t state;      // Set, with kHeaderWritten
    UconvObject* table;  // EUC-JP or IBM-970
    uint8_t subchar[32];
    uint32_t subchar_length;
};

Iso2022Converter* as_iso(Converter* cd) { return reinterpret_cast<Iso2022Converter*>(cd); }
const Iso2022Converter* as_iso(const Converter* cd) {
    return reinterpret_cast<const Iso2022Converter*>(cd);
}

// The escape sequences ICU knows (ESC excluded), so that a known one this
// code set does not use is refused whole and anything else at its ESC alone.
constexpr const char* kKnownEscapes[] = {
    "(B", "(I", "(J", "$@", "$A", "$B", "$(B", "$(C", "$(D", "$(G", "$(H", "$(I", "$(J", "$(K",
    "$(L", "$(M", "$)A", "$)C", "$)E", "$)G", "$)H", "$*H", "$+I", "$+J", "$+K", "$+L", "$+M",
    ".A", ".F",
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
Step read_escape(Variant variant, uint32_t state, const uint8_t* p, std::size_t n) {
    bool prefix = false;
    for (const char* known : kKnownEscapes) {
        const std::size_t k = std::strlen(known);
        const std::size_t have = n - 1 < k ? n - 1 : k;
        if (std::memcmp(p + 1, known, have) != 0) continue;
        if (have < k) {
            prefix = true;
            continue;
        }
        uint32_t set = 0xFFFFFFFF;
        if (variant == Variant::kJp) {
            if (std::strcmp(known, "(B") == 0) set = kAscii;
            if (std::strcmp(known, "(J") == 0) set = kRoman;
            if (std::strcmp(known, "(I") == 0) set = kKatakana;
            if (std::strcmp(known, "$@") == 0 || std::strcmp(known, "$B") == 0) set = kJis0208;
        } else if (std::strcmp(known, "$)C") == 0) {
            set = state & 0xFF;  // the header designates G1; nothing shifts
        }
        if (set == 0xFFFFFFFF) return Step{Status::kInvalid, k + 1, 0, state};
        return Step{Status::kShift, k + 1, 0, (state & ~0xFFu) | set};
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

// A pair of the double-byte set through the EUC table.
Step read_pair(Iso2022Converter* cd, const uint8_t* p, std::size_t n) {
    // With one byte at hand, what is bad depends on the next one (below): a
    // byte cut by the end of the input waits for it, as ICU's converters
    // wait, whatever the byte is (ICU reports one at the end of a text as a
    // cut character too).
    if (n < 2) return Step{Status::kIncomplete, 1, 0, cd->state};
    const uint8_t lead = p[0];
    const uint8_t trail = p[1];
    if (graphic(lead) && graphic(trail)) {
        const uint8_t euc[2] = {static_cast<uint8_t>(lead | 0x80), static_cast<uint8_t>(trail | 0x80)};
        if (cd->variant == Variant::kKr) {
            for (const PairOverride& o : kKrOverrides)
                if (o.lead == lead && o.trail == trail) return Step{Status::kChar, 2, o.icu, cd->state};
        }
        uint16_t unit = 0;
        if (uconv_char_unit(cd->table, euc, 2, &unit) && unit != 0xFFFF && unit != 0xFFFE)
            return Step{Status::kChar, 2, unit, cd->state};
        return Step{Status::kInvalid, 2, 0, cd->state};
    }
    // As ICU: a byte that may start the next pair, or a byte that ends the
    // run (ESC, SO, SI), is not taken with the bad one.
    const bool alone = graphic(trail) || trail == kEsc || trail == kSo || trail == kSi;
    return Step{Status::kInvalid, alone ? std::size_t{1} : std::size_t{2}, 0, cd->state};
}

Step read_step(Iso2022Converter* cd, const uint8_t* p, std::size_t n) {
    const uint8_t b = p[0];
    const uint32_t set = cd->state & 0xFF;
    if (b == kEsc) return read_escape(cd->variant, cd->state, p, n);
    if (cd->variant == Variant::kKr) {
        if (b == kSo) return Step{Status::kShift, 1, 0, kShiftOut};
        if (b == kSi) return Step{Status::kShift, 1, 0, kAscii};
        if (set == kShiftOut) return read_pair(cd, p, n);
        if (b >= 0x80) return Step{Status::kInvalid, 1, 0, cd->state};
        return Step{Status::kChar, 1, b, cd->state};
    }
    if (b == kSo || b == kSi) return Step{Status::kInvalid, 1, 0, cd->state};
    if (b == '\r' || b == '\n') {
        // A line ends a double-byte or katakana run; JIS X 0201 Roman stays.
        const uint32_t after = set == kRoman ? kRoman : kAscii;
        return Step{Status::kChar, 1, b, after};
    }
    // In the double-byte set a byte above 0x7F leads a bad pair as ICU
    // reads it (with the next byte unless that one may start a character).
    if (set == kJis0208) return read_pair(cd, p, n);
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

// The loops below end with 0 or the reason they stopped (E2BIG, EILSEQ,
// EINVAL), which their exec turns into its result.
ExecStatus status_of(int error) {
    switch (error) {
        case 0: return ExecStatus::kOk;
        case E2BIG: return ExecStatus::kOutputFull;
        case EILSEQ: return ExecStatus::kStopped;
        default: return ExecStatus::kIncomplete;
    }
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
    int error = 0;
    while (*input_count > 0) {
        Step step = read_step(cd, *input, *input_count);
        bool substituted = false;
        if (step.status == Status::kInvalid) {
            if (cd->invalid == Action::kSkip) {
                *input += step.length;
                *input_count -= step.length;
                continue;
            }
            if (cd->invalid != Action::kSubstitute) {
                error = EILSEQ;
                break;
            }
            step.status = Status::kChar;
            step.unit = cd->bad_unit;
            step.state = cd->state;
            substituted = true;
            ++substitutions;
        }
        if (step.status == Status::kIncomplete) {
            error = EINVAL;
            break;
        }
        if (step.status == Status::kChar) {
            if (!measuring) {
                if (*output_count < 2) {
                    if (substituted) --substitutions;
                    error = E2BIG;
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
    return status_of(error);
}

// The bytes of one character from UCS-2 in the state the writer is in, the
// escape or shift before them included, and the state after.
struct Encoded {
    uint8_t bytes[40];
    std::size_t length;
    uint32_t state;
};

// The pair of the double-byte set for `unit`, through the EUC table.
bool euc_pair(Iso2022Converter* cd, uint16_t unit, uint8_t pair[2]) {
    if (cd->variant == Variant::kJp && unit == 0xF86F) {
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
    uint8_t source[2];
    store_unit(source, unit, false);
    uint32_t source_count = 1;
    uint8_t target[8];
    uint32_t target_count = sizeof target;  // in: room; out: bytes written
    uint32_t substitutions = 0;
    const TableResult rc = uconv_from_ucs(cd->table, source, &source_count, target, &target_count,
                                          &substitutions);
    if (rc != kTableOk || substitutions != 0 || target_count != 2) return false;
    if (target[0] < 0xA1 || target[0] > 0xFE || target[1] < 0xA1 || target[1] > 0xFE) return false;
    // Only a mapping both ways, and as ICU, none into the rows 0x79-0x7C of
    // IBM's extension (they are read, not written).
    uint16_t back = 0;
    if (!uconv_char_unit(cd->table, target, 2, &back) || back != unit) return false;
    if (cd->variant == Variant::kJp && target[0] >= 0xF9 && target[0] <= 0xFC) return false;
    pair[0] = target[0] & 0x7F;
    pair[1] = target[1] & 0x7F;
    return true;
}

void put(Encoded* e, const uint8_t* bytes, std::size_t n) {
    std::memcpy(e->bytes + e->length, bytes, n);
    e->length += n;
}

void jp_switch(Encoded* e, uint32_t set) {
    if ((e->state & 0xFF) == set) return;
    static constexpr uint8_t kAsciiEsc[3] = {kEsc, '(', 'B'};
    static constexpr uint8_t kRomanEsc[3] = {kEsc, '(', 'J'};
    static constexpr uint8_t kJisEsc[3] = {kEsc, '$', 'B'};
    put(e, set == kAscii ? kAsciiEsc : set == kRoman ? kRomanEsc : kJisEsc, 3);
    e->state = (e->state & ~0xFFu) | set;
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
        if (!euc_pair(cd, unit, pair)) return false;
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
    const bool have_pair = !plain_ascii(unit) && !in_roman && euc_pair(cd, unit, pair);
    // The set in use first, then ASCII, JIS X 0201 Roman, JIS X 0208.
    const uint32_t set = cd->state & 0xFF;
    uint32_t chosen;
    if ((set == kAscii && plain_ascii(unit)) || (set == kRoman && in_roman) ||
        (set == kJis0208 && have_pair))
        chosen = set;
    else if (plain_ascii(unit))
        chosen = kAscii;
    else if (in_roman)
        chosen = kRoman;
    else if (have_pair)
        chosen = kJis0208;
    else
        return false;
    jp_switch(e, chosen);
    if (chosen == kJis0208) {
        put(e, pair, 2);
    } else {
        const uint8_t b = chosen == kRoman ? roman : static_cast<uint8_t>(unit);
        put(e, &b, 1);
    }
    return true;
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
    int error = 0;
    while (*input_count >= 2) {
        const uint16_t unit = load_unit(*input, cd->big_endian);
        std::size_t used = 2;
        Encoded e;
        bool mapped = false;
        if ((unit & 0xF800) == 0xD800) {
            // No surrogate has a form here; a pair is one character.
            if ((unit & 0xFC00) == 0xD800) {
                if (*input_count < 4) {
                    error = EINVAL;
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
                error = EILSEQ;
                break;
            }
            encode_substitution(cd, &e);
        }
        if (!emit(cd, e, output, output_count, measuring)) {
            error = E2BIG;
            break;
        }
        if (!mapped) ++substitutions;
        *input += used;
        *input_count -= used;
    }
    if (error == 0 && *input_count == 1) error = EINVAL;
    *substitutions_out = substitutions;
    return status_of(error);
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

int decode_write_substitution(Converter* base, uint8_t** output, std::size_t* output_count) {
    return ucs2_write_substitution(output, output_count, as_iso(base)->bad_unit, as_iso(base)->big_endian);
}

int encode_write_substitution(Converter* base, uint8_t** output, std::size_t* output_count) {
    Iso2022Converter* cd = as_iso(base);
    Encoded e;
    encode_substitution(cd, &e);
    return emit(cd, e, output, output_count, false) ? 0 : E2BIG;
}

// Substitution bytes: 1 to 31 bytes of ASCII without ESC, SO and SI,
// written in ASCII.
int encode_set_actions(Converter* base, const ConverterActions& a) {
    Iso2022Converter* cd = as_iso(base);
    if (a.bytes != nullptr) {
        if (a.length == 0 || a.length > sizeof cd->subchar - 1) return EINVAL;
        for (std::size_t i = 0; i < a.length; ++i)
            if (!plain_ascii(a.bytes[i])) return EINVAL;
        std::memcpy(cd->subchar, a.bytes, a.length);
        cd->subchar_length = static_cast<uint32_t>(a.length);
    }
    if (a.unmappable == Action::kSubstitute) cd->substitute = true;
    if (a.unmappable == Action::kStop || a.unmappable == Action::kSkip) cd->substitute = false;
    cd->skip_unmapped = a.unmappable == Action::kSkip;
    cd->substitute_mark = a.mark;
    return 0;
}

int decode_set_actions(Converter* base, const ConverterActions& a) {
    Iso2022Converter* cd = as_iso(base);
    cd->invalid = a.invalid == Action::kDefault ? Action::kStop : a.invalid;
    cd->bad_unit = ucs2_bad_unit(a, cd->big_endian);
    return 0;
}

// The escapes and shifts before the first character, and the invalid input
// skipped there, as the conversion takes them (the state moves).
std::size_t decode_pass_to_unit(Converter* base, const uint8_t* bytes, std::size_t count) {
    Iso2022Converter* cd = as_iso(base);
    std::size_t i = 0;
    while (i < count) {
        const Step step = read_step(cd, bytes + i, count - i);
        if (step.status == Status::kShift) {
            cd->state = step.state;
        } else if (step.status != Status::kInvalid || cd->invalid != Action::kSkip) {
            break;
        }
        i += step.length;
    }
    return i;
}

UconvObject* no_table(const Converter*) { return nullptr; }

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
    .direct_table = no_table,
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
    .direct_table = no_table,
    .state_save = state_save,
    .state_restore = state_restore,
    .state_finish = encode_finish,
};

int iso2022_close(Converter* base) {
    Iso2022Converter* cd = as_iso(base);
    const int rc = table_object_close(cd->table);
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
    const char* plain = variant == Variant::kJp ? "ISO-2022-JP" : "ISO-2022-KR";
    ModifierSettings settings;
    modifier_settings_init(&settings);
    if (const char* at = std::strchr(name, '@')) {
        ModifierKeywordTable keywords;
        modifier_keywords_build(&settings, keywords);
        if (read_modifiers(at, keywords) < 0)
            return refuse(outcome, OpenStatus::kMalformedModifier, plain,
                          "the modifiers of the name cannot be read");
    }
    UconvObject* table = nullptr;
    const char* euc = variant == Variant::kJp ? "EUC-JP" : "IBM-970";
    // The table's own substitution is never used: unmapped pairs are found
    // and handled here.
    const int rc = table_object_open(euc, 0, UCONV_SUB_NO, kSubstitute, "", &table, outcome,
                                     decode ? kTableUseToUcs : kTableUseFromUcs);
    if (rc != 0) return invalid_converter();
    void* memory = platform_alloc(sizeof(Iso2022Converter));
    if (memory == nullptr) {
        table_object_close(table);
        return refuse(outcome, OpenStatus::kNoMemory, plain, "no memory for the converter");
    }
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
    // The table it converts through, for descriptions; its state is the
    // descriptor's own (state_save), the EUC table has no shift state.
    cd->base.reading_table = decode ? table : nullptr;
    cd->base.writing_table = decode ? nullptr : table;
    cd->invalid = Action::kStop;
    cd->bad_unit = 0x001A;
    cd->subchar[0] = kSubstitute;
    cd->subchar_length = 1;
    return &cd->base;
}

}  // namespace zeq
