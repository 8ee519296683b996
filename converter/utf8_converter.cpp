// The UTF-8 converter. Both directions work on the caller's buffers in one
// pass, with runs of ASCII taken several bytes at a time; the UCS-2 side is
// read and written in either byte order without a temporary buffer.
#include "converter/utf8_converter.h"

#include <cstring>
#include <new>

#include "converter/converter_internal.h"
#include "converter/modifiers.h"
#include "converter/stream_support.h"
#include "locate/open_outcome.h"
#include "platform/alloc.h"
#include "table/simd/kernels.h"
#include "table/simd/utf8_unit.h"
#include "table/uconv_object.h"

namespace zeq {

// Both directions share this class. The open chooses between them for each descriptor, by setting
// exec and the operations table after the class has been copied into it.
ConverterClass utf8_converter_class = {
    10, {'C', 'L'}, 0x40000002, 28, utf8_converter_open, nullptr, utf8_converter_close, 0,
};

namespace {

// Each exec call reads the byte order afresh from the descriptor, so a change here takes effect
// with the next call and leaves units already written as they are.
void output_little_endian(Converter* cd) { as_utf8_converter(cd)->to_ucs_order = kUcsOrderLittle; }
void input_little_endian(Converter* cd) { as_utf8_converter(cd)->from_ucs_order = kUcsOrderLittle; }

// The operations of the streaming interface. Decoding, the source is UTF-8
// and the target UCS-2.
void utf8_source_char(Converter*, const uint8_t* bytes, std::size_t count, SourceChar* out) {
    // The scan reads the first byte unconditionally, so count must be at least 1. An ill-formed
    // part counts as complete but unmapped: a lone 0xC0 gives length 1, complete, not mapped. A
    // sequence cut by the end of the bytes is neither complete nor mapped.
    const Utf8Char c = utf8_scan(bytes, count);
    out->length = c.length;
    out->complete = c.status != Utf8Status::kIncomplete;
    out->mapped = c.status == Utf8Status::kCharacter;
    out->code_point = c.code_point;
}

ExecStatus unit_write_substitution(Converter* base, uint8_t** output, std::size_t* output_count) {
    const Utf8Converter* cd = as_utf8_converter(base);
    return ucs2_write_substitution(output, output_count, cd->bad_unit,
                                   cd->to_ucs_order == kUcsOrderBig);
}

// Encoding, the source is UCS-2 and the target UTF-8.
void unit_source_char(Converter* base, const uint8_t* bytes, std::size_t count, SourceChar* out) {
    ucs2_source_char(bytes, count, as_utf8_converter(base)->from_ucs_order == kUcsOrderBig, out);
}

ExecStatus utf8_write_substitution(Converter* base, uint8_t** output, std::size_t* output_count) {
    const Utf8Converter* cd = as_utf8_converter(base);
    if (*output_count < cd->subchar_length) return ExecStatus::kOutputFull;
    std::memcpy(*output, cd->subchar, cd->subchar_length);
    *output += cd->subchar_length;
    *output_count -= cd->subchar_length;
    return ExecStatus::kOk;
}

// Into UTF-8 only lone surrogates need substituting; 1 to 31 bytes.
// From UCS-2 the unmappable units are the lone surrogates (and, inside a
// pivot, the mark).
ActionsResult encode_set_actions(Converter* base, const ConverterActions& a) {
    return set_own_encode_actions(as_utf8_converter(base), a);
}

// What UTF-8 gives no unit for: the bad sequences, when they are skipped.
std::size_t utf8_pass_to_unit(Converter* base, const uint8_t* bytes, std::size_t count) {
    if (as_utf8_converter(base)->invalid != Action::kSkip) return 0;
    std::size_t i = 0;
    while (i < count) {
        const Utf8Char c = utf8_scan(bytes + i, count - i);
        if (c.status != Utf8Status::kIllegal) break;
        i += c.length;
    }
    return i;
}

ActionsResult decode_set_actions(Converter* base, const ConverterActions& a) {
    Utf8Converter* cd = as_utf8_converter(base);
    cd->invalid = a.invalid == Action::kDefault ? Action::kStop : a.invalid;
    cd->bad_unit = ucs2_bad_unit(a, cd->to_ucs_order == kUcsOrderBig);
    return ActionsResult::kOk;
}

// Characters are computed here rather than looked up, so neither direction has a table to hand
// out.
UconvObject* no_table(const Converter*) { return nullptr; }

constexpr ConverterOperations kDecodeOperations = {
    .ucs2_little_endian = output_little_endian,
    .kind = ConverterKind::kUtf8,
    .to_ucs2 = true,
    .reading_side = converter_itself,
    .writing_side = converter_itself,
    .source_char = utf8_source_char,
    .write_substitution = unit_write_substitution,
    .set_actions = decode_set_actions,
    .pass_to_unit = utf8_pass_to_unit,
    .direct_table = no_table,
};
constexpr ConverterOperations kEncodeOperations = {
    .ucs2_little_endian = input_little_endian,
    .kind = ConverterKind::kUtf8,
    .to_ucs2 = false,
    .reading_side = converter_itself,
    .writing_side = converter_itself,
    .source_char = unit_source_char,
    .write_substitution = utf8_write_substitution,
    .set_actions = encode_set_actions,
    .pass_to_unit = nullptr,
    .direct_table = no_table,
};

// The top six bits select U+D800 to U+DBFF. Zero is not a surrogate of either kind, which encode
// relies on when it has not read a second unit.
bool is_high_surrogate(uint32_t u) { return (u & 0xFC00) == 0xD800; }
bool is_low_surrogate(uint32_t u) { return (u & 0xFC00) == 0xDC00; }

// Length of the character a lead byte starts and the range its second byte
// must lie in; the ranges leave out overlong forms (E0, F0), encoded
// surrogates (ED) and values above U+10FFFF (F4). Length 0: no lead.
struct Lead {
    uint8_t length;
    uint8_t low;
    uint8_t high;
};

constexpr Lead lead_from(unsigned b) {
    if (b < 0x80) return {1, 0, 0};
    if (b < 0xC2) return {0, 0, 0};
    if (b < 0xE0) return {2, 0x80, 0xBF};
    if (b == 0xE0) return {3, 0xA0, 0xBF};
    if (b == 0xED) return {3, 0x80, 0x9F};
    if (b < 0xF0) return {3, 0x80, 0xBF};
    if (b == 0xF0) return {4, 0x90, 0xBF};
    if (b < 0xF4) return {4, 0x80, 0xBF};
    if (b == 0xF4) return {4, 0x80, 0x8F};
    return {0, 0, 0};
}

struct LeadTable {
    Lead of[256];
};
constexpr LeadTable make_leads() {
    LeadTable t{};
    for (unsigned b = 0; b < 256; ++b) t.of[b] = lead_from(b);
    return t;
}
constexpr LeadTable kLeads = make_leads();

// One load, inlined: decoding called the branchy form twice per character.
inline Lead lead_of(uint8_t b) { return kLeads.of[b]; }

// Built from single bytes, so the buffer may have any alignment and the result does not depend on
// the byte order of the host.
inline uint16_t load_unit(const uint8_t* p, bool big) {
    return big ? static_cast<uint16_t>(p[0] << 8 | p[1]) : static_cast<uint16_t>(p[1] << 8 | p[0]);
}

inline void store_unit(uint8_t* p, uint32_t unit, bool big) {
    p[big ? 1 : 0] = static_cast<uint8_t>(unit);
    p[big ? 0 : 1] = static_cast<uint8_t>(unit >> 8);
}

inline uint64_t load64(const uint8_t* p) {
    uint64_t w;
    // A copy instead of a pointer cast, because the caller's buffer need not be aligned for eight
    // bytes.
    std::memcpy(&w, p, sizeof w);
    return w;
}

struct Run {
    ExecStatus status;     // kOk, or why the run stopped
    std::size_t consumed;  // input bytes (decode) or units (encode)
    std::size_t produced;  // output bytes, written or (measuring) needed
    std::size_t substitutions;
    ExecStop stop{};  // kStopped: the character there, as the loop met it
};

// UTF-8 to UCS-2. `room` is in bytes, even; measuring when `measuring`.
Run decode(const Utf8Converter* cd, const uint8_t* in, std::size_t n, uint8_t* out,
           std::size_t room, bool measuring, bool big) {
    std::size_t i = 0;
    std::size_t o = 0;
    const Utf8ToUtf16Kernel kernel = kernels().utf8_to_utf16;
    std::size_t substitutions = 0;
    while (i < n) {
        // The kernel takes the longest stretch it is sure of; what stops it
        // (an ill-formed or four-byte character, a cut one, the room) is
        // decided below, one character, before it is called again.
        if (!measuring) {
            std::size_t units = 0;
            i += kernel(in + i, n - i, out + o, (room - o) / 2, big, &units);
            o += 2 * units;
            if (i == n) break;
        }
        // Eight ASCII bytes at a time, while the output has room for them.
        while (n - i >= 8 && (measuring || room - o >= 16)) {
            const uint64_t w = load64(in + i);
            if ((w & 0x8080808080808080ull) != 0) break;
            if (!measuring) {
                for (int k = 0; k < 8; ++k) store_unit(out + o + 2 * k, in[i + k], big);
            }
            i += 8;
            o += 16;
        }
        if (i == n) break;
        const uint8_t b = in[i];
        uint32_t value = b;
        std::size_t length = 1;
        if (b < 0x80) {
            // ASCII
        } else if (b >= 0xC2 && b < 0xE0 && n - i >= 2 && (in[i + 1] & 0xC0) == 0x80) {
            value = (b & 0x1Fu) << 6 | (in[i + 1] & 0x3Fu);
            length = 2;
        } else if ((b & 0xF0) == 0xE0 && n - i >= 3 && in[i + 1] >= kLeads.of[b].low &&
                   in[i + 1] <= kLeads.of[b].high && (in[i + 2] & 0xC0) == 0x80) {
            value = (b & 0x0Fu) << 12 | (in[i + 1] & 0x3Fu) << 6 | (in[i + 2] & 0x3Fu);
            length = 3;
        } else {
            const Utf8Char c = utf8_scan(in + i, n - i);
            if (c.status == Utf8Status::kIncomplete) return Run{ExecStatus::kIncomplete, i, o, substitutions};
            length = c.length;
            if (c.status == Utf8Status::kIllegal) {
                // Only the bytes that cannot continue are the bad sequence.
                if (cd->invalid == Action::kSkip) {
                    i += length;
                    continue;
                }
                if (cd->invalid != Action::kSubstitute)
                    return Run{ExecStatus::kStopped, i, o, substitutions, stop_at_bad_bytes(length)};
                value = cd->bad_unit;
                ++substitutions;
            } else {
                value = c.code_point;
            }
        }
        const std::size_t need = value > 0xFFFF ? 4 : 2;
        if (!measuring) {
            if (room - o < need) return Run{ExecStatus::kOutputFull, i, o, substitutions};
            if (need == 2) {
                store_unit(out + o, value, big);
            } else {
                const uint32_t v = value - 0x10000;
                store_unit(out + o, 0xD800 | (v >> 10), big);
                store_unit(out + o + 2, 0xDC00 | (v & 0x3FF), big);
            }
        }
        i += length;
        o += need;
    }
    return Run{ExecStatus::kOk, i, o, substitutions};
}

// UCS-2 to UTF-8, `units` whole units.
Run encode(const Utf8Converter* cd, const uint8_t* in, std::size_t units, uint8_t* out,
           std::size_t room, bool measuring, bool big) {
    std::size_t k = 0;
    std::size_t o = 0;
    std::size_t substitutions = 0;
    // An ASCII unit has a zero high byte and a low byte below 0x80.
    const uint64_t non_ascii = big ? 0x80FF80FF80FF80FFull : 0xFF80FF80FF80FF80ull;
    const Utf16ToUtf8Kernel kernel = kernels().utf16_to_utf8;
    // Inside a pivot the kernel stops before each mark, which it would take
    // for U+FFFF.
    std::size_t mark = 0;
    const auto next_mark = [&]() {
        std::size_t m = k;
        while (m < units && load_unit(in + 2 * m, big) != kSubstituteMark) ++m;
        return m;
    };
    if (cd->substitute_mark) mark = next_mark();
    while (k < units) {
        // As in decode: the kernel's stretch, then one unit's exact rules.
        if (!measuring) {
            if (cd->substitute_mark && mark < k) mark = next_mark();
            const std::size_t stretch = cd->substitute_mark ? mark - k : units - k;
            std::size_t bytes = 0;
            k += kernel(in + 2 * k, stretch, out + o, room - o, big, &bytes);
            o += bytes;
            if (k == units) break;
        }
        while (units - k >= 4 && (measuring || room - o >= 4)) {
            const uint64_t w = load64(in + 2 * k);
            if ((w & non_ascii) != 0) break;
            if (!measuring) {
                const int low = big ? 1 : 0;
                out[o] = in[2 * k + low];
                out[o + 1] = in[2 * k + 2 + low];
                out[o + 2] = in[2 * k + 4 + low];
                out[o + 3] = in[2 * k + 6 + low];
            }
            k += 4;
            o += 4;
        }
        if (k == units) break;
        const uint32_t u = load_unit(in + 2 * k, big);
        // Characters of the BMP straight into the output while it has room
        // for the longest of them.
        if ((u & 0xF800) != 0xD800 && (measuring || room - o >= 3) &&
            !(u == kSubstituteMark && cd->substitute_mark)) {
            o += measuring ? utf8_unit_length(u) : utf8_put_unit(out + o, u);
            ++k;
            continue;
        }
        uint8_t bytes[4];
        const uint8_t* source = bytes;
        std::size_t length;
        std::size_t used = 1;
        if (u == kSubstituteMark && cd->substitute_mark) {
            source = cd->subchar;
            length = cd->subchar_length;
        } else if ((u & 0xF800) != 0xD800) {
            length = utf8_put_unit(bytes, u);
        } else {
            uint32_t low = 0;
            if (is_high_surrogate(u)) {
                if (k + 1 == units) return Run{ExecStatus::kIncomplete, k, o, substitutions};  // cut pair
                low = load_unit(in + 2 * k + 2, big);
            }
            if (is_high_surrogate(u) && is_low_surrogate(low)) {
                const uint32_t c = 0x10000 + ((u - 0xD800) << 10) + (low - 0xDC00);
                bytes[0] = static_cast<uint8_t>(0xF0 | c >> 18);
                bytes[1] = static_cast<uint8_t>(0x80 | (c >> 12 & 0x3F));
                bytes[2] = static_cast<uint8_t>(0x80 | (c >> 6 & 0x3F));
                bytes[3] = static_cast<uint8_t>(0x80 | (c & 0x3F));
                length = 4;
                used = 2;
            } else {
                // A lone surrogate: no character of UTF-8.
                if (cd->skip_unmapped) {
                    ++k;
                    continue;
                }
                if (!cd->substitute) return Run{ExecStatus::kStopped, k, o, substitutions, stop_at_unit(u)};
                source = cd->subchar;
                length = cd->subchar_length;
            }
        }
        if (!measuring) {
            if (room - o < length) return Run{ExecStatus::kOutputFull, k, o, substitutions};
            std::memcpy(out + o, source, length);
        }
        if (source != bytes) ++substitutions;
        o += length;
        k += used;
    }
    return Run{ExecStatus::kOk, k, o, substitutions};
}


}  // namespace

bool is_utf8_code_set(const char* name, std::size_t length) {
    static constexpr char kUtf8[] = "UTF-8";
    static constexpr char kIbm1208[] = "IBM-1208";
    // The length is compared first, so memcmp never reads beyond the given part of the name. Case
    // matters: "utf-8" is refused.
    return (length == sizeof kUtf8 - 1 && std::memcmp(name, kUtf8, length) == 0) ||
           (length == sizeof kIbm1208 - 1 && std::memcmp(name, kIbm1208, length) == 0);
}

bool is_utf8_target_name(const char* name) {
    const char* at = std::strchr(name, '@');
    // The name need not end at the "@": the length alone limits the comparison.
    return is_utf8_code_set(name, at != nullptr ? static_cast<std::size_t>(at - name) : std::strlen(name));
}

// No table can stand behind a UTF-8 name, so its modifiers are read on
// either side.
bool is_utf8_source_name(const char* name) { return is_utf8_target_name(name); }

Utf8Char utf8_scan(const uint8_t* p, std::size_t n) {
    // Needs n of at least 1. The order of the checks matters: an illegal lead is reported even
    // when it is the last byte, while a valid longer lead standing alone is incomplete.
    const Lead lead = lead_of(p[0]);
    if (lead.length == 0) return Utf8Char{Utf8Status::kIllegal, 1, kNoCodePoint};
    if (lead.length == 1) return Utf8Char{Utf8Status::kCharacter, 1, p[0]};
    if (n < 2) return Utf8Char{Utf8Status::kIncomplete, 1, kNoCodePoint};
    if (p[1] < lead.low || p[1] > lead.high) return Utf8Char{Utf8Status::kIllegal, 1, kNoCodePoint};
    // The shift leaves the payload bits of the lead: 0x1F, 0x0F and 0x07 for lengths 2, 3 and 4.
    uint32_t value = p[0] & (0x7F >> lead.length);
    value = value << 6 | (p[1] & 0x3F);
    for (std::size_t k = 2; k < lead.length; ++k) {
        // Tested before p[k] is read, so a cut sequence is never read past its end.
        if (k == n) return Utf8Char{Utf8Status::kIncomplete, k, kNoCodePoint};
        // The offending byte is not part of the length, so it can start the next character: E2 82
        // 41 is illegal with length 2, and the 41 remains an "A".
        if ((p[k] & 0xC0) != 0x80) return Utf8Char{Utf8Status::kIllegal, k, kNoCodePoint};
        value = value << 6 | (p[k] & 0x3F);
    }
    return Utf8Char{Utf8Status::kCharacter, lead.length, value};
}

std::size_t utf16_char_units(const uint8_t* units, std::size_t unit_count, uint32_t* code_point) {
    // The order is fixed here and no descriptor is consulted; big-endian units must be swapped by
    // the caller first.
    const uint32_t u = load_unit(units, false);
    *code_point = u;
    // A high surrogate as the last unit counts as one unit standing for itself. Unlike encode,
    // this function does not report it as cut.
    if (!is_high_surrogate(u) || unit_count < 2) return 1;
    const uint32_t low = load_unit(units + 2, false);
    if (!is_low_surrogate(low)) return 1;
    *code_point = 0x10000 + ((u - 0xD800) << 10) + (low - 0xDC00);
    return 2;
}

Converter* utf8_converter_open(ConverterClass* cls, const char* to, const char* from) {
    return utf8_converter_open_detailed(cls, to, from, nullptr);
}

Converter* utf8_converter_open_detailed(ConverterClass* cls, const char* to, const char* from,
                                        OpenOutcome* outcome) {
    return utf8_converter_open_full(cls, to, from, nullptr, outcome);
}

Converter* utf8_converter_open_full(ConverterClass* cls, const char* to, const char* from,
                                    const ConverterOpenOptions* options, OpenOutcome* outcome) {
    if (from == nullptr) from = "";
    if (to == nullptr) to = "";
    const bool decode = from[0] != '\0';
    const char* name = decode ? from : to;
    if ((decode && to[0] != '\0') || !is_utf8_target_name(name)) {
        open_outcome_set(outcome, OpenStatus::kUnknownCodeSet, name, nullptr, "not a UTF-8 name");
        return invalid_converter();
    }
    ModifierSettings settings;
    modifier_settings_init(&settings);
    if (const char* at = std::strchr(name, '@')) {
        ModifierKeywordTable keywords;
        modifier_keywords_build(&settings, keywords);
        if (read_modifiers(at, keywords) < 0) {
            open_outcome_set(outcome, OpenStatus::kMalformedModifier, "UTF-8", nullptr,
                             "the modifiers of the name cannot be read");
                return invalid_converter();
        }
    }
    const bool substitute = settings.sub == UCONV_SUB_FROM_UCS || settings.sub == UCONV_SUB_YES;
    const std::size_t subchar_length = std::strlen(settings.subchar);
    // As for a multi-byte table: a substitution string of 1 to 31 bytes,
    // checked only when it may be used.
    if (substitute && subchar_length > 31) {
        open_outcome_set(outcome, OpenStatus::kNoSubstitution, "UTF-8", nullptr,
                         "a substitution string of more than 31 bytes");
        return invalid_converter();
    }

    void* memory = platform_alloc(sizeof(Utf8Converter));
    if (memory == nullptr) {
        open_outcome_set(outcome, OpenStatus::kNoMemory, "UTF-8", nullptr,
                         "no memory for the converter");
        return invalid_converter();
    }
    Utf8Converter* cd = new (memory) Utf8Converter{};
    cd->base.head = class_copy(cls);
    cd->base.head.exec = decode ? utf8_exec_decode : utf8_exec_encode;
    cd->base.ops = decode ? &kDecodeOperations : &kEncodeOperations;
    cd->from_ucs_order = settings.from_ucs_order;
    cd->to_ucs_order = settings.to_ucs_order;
    // Turned off by the options only here: a bad string still fails above.
    cd->substitute = substitute && !(options != nullptr && options->substitution_off);
    cd->invalid = Action::kStop;
    cd->bad_unit = 0x001A;
    if (subchar_length != 0 && subchar_length <= 31) {
        std::memcpy(cd->subchar, settings.subchar, subchar_length);
        cd->subchar_length = static_cast<uint32_t>(subchar_length);
    } else {
        std::memcpy(cd->subchar, kUtf8Replacement, sizeof kUtf8Replacement);
        cd->subchar_length = sizeof kUtf8Replacement;
    }
    return &cd->base;
}

int utf8_converter_close(Converter* cd) {
    // The base is the first member, so this pointer is also the start of the allocated block.
    platform_free(cd);
    return 0;
}

// UTF-8 has no state: a reset request writes nothing and changes nothing.
ExecResult utf8_exec_decode(Converter* base, const uint8_t* input, std::size_t input_count,
                            uint8_t* output, std::size_t output_room) {
    const Utf8Converter* cd = as_utf8_converter(base);
    if (input == nullptr) return ExecResult{};
    // An odd last byte of room holds no unit; below one unit, measure.
    const std::size_t room = output_room - output_room % 2;
    const bool measuring = room == 0;
    const Run run = decode(cd, input, input_count, measuring ? nullptr : output, room, measuring,
                           cd->to_ucs_order == kUcsOrderBig);
    return exec_result(run.status, run.consumed, run.produced, run.substitutions, run.stop);
}

ExecResult utf8_exec_encode(Converter* base, const uint8_t* input, std::size_t input_count,
                            uint8_t* output, std::size_t output_room) {
    const Utf8Converter* cd = as_utf8_converter(base);
    if (input == nullptr) return ExecResult{};
    const std::size_t units = input_count / 2;
    const bool odd = input_count % 2 != 0;
    const bool measuring = output_room == 0;
    const Run run = encode(cd, input, units, measuring ? nullptr : output, output_room, measuring,
                           cd->from_ucs_order == kUcsOrderBig);
    ExecStatus status = run.status;
    // All whole units done; the odd byte stays.
    if (status == ExecStatus::kOk && odd) status = ExecStatus::kIncomplete;
    return exec_result(status, 2 * run.consumed, run.produced, run.substitutions, run.stop);
}

}  // namespace zeq
