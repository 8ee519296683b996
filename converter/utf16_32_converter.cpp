// The UTF-16 and UTF-32 converters (utf16_32_converter.h): one pass over the
// caller's buffers per call, a character at a time.
#include "converter/utf16_32_converter.h"

#include <cstring>
#include <new>

#include "converter/converter_internal.h"
#include "converter/modifiers.h"
#include "converter/stream_support.h"
#include "locate/open_outcome.h"
#include "platform/alloc.h"
#include "table/uconv_object.h"

namespace zeq {

// Converts between UCS-2 bytes and the six UTF-16 and UTF-32 forms, in one direction per
// converter. Open resolves the name and its modifiers into a UtfFormConverter and installs either
// exec_decode or exec_encode with the matching operations table. The exec functions handle reset
// requests and odd byte counts, then hand the text to decode or encode, which report how far they
// came in a Run. The streaming operations work on the same object through the same scan and store
// helpers. What both paths share is the state field, which remembers across calls whether the
// byte-order mark has been dealt with, so a text has to be fed in order and a reset has to come
// before the next one.
ConverterClass utf_form_converter_class = {
    10, {'C', 'L'}, 0x40000002, 28, utf_form_converter_open, nullptr, utf_form_converter_close, 0,
};

namespace {

// Decoding state: the byte order once the start of the text was read.
constexpr uint32_t kAtStart = 0;
// The value 1 is used by both directions: kReadBig when decoding, kMarkWritten when encoding. A
// state value therefore means something only to a converter of the direction it came from.
constexpr uint32_t kReadBig = 1;
constexpr uint32_t kReadLittle = 2;
// Encoding state: the mark written.
constexpr uint32_t kMarkWritten = 1;

// The default substitution character, stored in the form's own width and byte order when the name
// supplies no usable substitution string.
constexpr uint32_t kReplacement = 0xFFFD;

struct FormName {
    const char* name;
    UtfForm form;
};
// The names without LE or BE are the marked forms, which write a byte-order mark and look for one
// when reading. The order of the entries does not matter, because the lookup compares lengths as
// well as bytes.
constexpr FormName kForms[] = {
    {"UTF-16LE", UtfForm::k16Le}, {"UTF-16BE", UtfForm::k16Be}, {"UTF-16", UtfForm::k16},
    {"UTF-32LE", UtfForm::k32Le}, {"UTF-32BE", UtfForm::k32Be}, {"UTF-32", UtfForm::k32},
};

bool is_surrogate(uint32_t u) { return (u & 0xF800) == 0xD800; }
// For a 16-bit unit the top six bits tell the two halves of a pair apart: 0xD83D masks to 0xD800
// (high), 0xDE00 masks to 0xDC00 (low).
bool is_high_surrogate(uint32_t u) { return (u & 0xFC00) == 0xD800; }
bool is_low_surrogate(uint32_t u) { return (u & 0xFC00) == 0xDC00; }

// Reads one unit of 2 or 4 bytes, byte by byte, so that p needs no alignment. Any `unit` other
// than 2 reads four bytes, and the caller must have checked that they are there. The casts to
// uint32_t keep the shift by 24 out of signed int.
uint32_t load(const uint8_t* p, std::size_t unit, bool big) {
    if (unit == 2) return big ? uint32_t{p[0]} << 8 | p[1] : uint32_t{p[1]} << 8 | p[0];
    return big ? uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3]
               : uint32_t{p[3]} << 24 | uint32_t{p[2]} << 16 | uint32_t{p[1]} << 8 | p[0];
}

// Byte k counts from the least significant end and lands at k, or mirrored at unit - 1 - k for
// big-endian. So 0xFEFF with unit 4 gives FF FE 00 00 little-endian and 00 00 FE FF big-endian.
void store(uint8_t* p, std::size_t unit, uint32_t value, bool big) {
    for (std::size_t k = 0; k < unit; ++k)
        p[big ? unit - 1 - k : k] = static_cast<uint8_t>(value >> (8 * k));
}

// The byte order of the text as read from here on (decoding).
bool read_big(const UtfFormConverter* cd) {
    // An unmarked form has a fixed order. A marked one follows its state, and kAtStart counts as
    // big-endian, the default when no mark has been seen.
    if (!cd->marked) return cd->big;
    return cd->state != kReadLittle;
}

// What stands at the start of `count` bytes of the form (count > 0), read in
// the order `big`.
struct FormChar {
    enum Status { kCharacter, kIllegal, kIncomplete } status;
    std::size_t length;   // bytes of the character, of the illegal unit, or available
    uint32_t code_point;  // the scalar value of a character, else kNoCodePoint
};

// Classifies what stands at p without touching the converter, so decode and the streaming
// operations judge the same bytes alike. It does not know about byte-order marks: past the start
// of a text, U+FEFF is an ordinary character.
FormChar scan(const uint8_t* p, std::size_t n, std::size_t unit, bool big) {
    if (n < unit) return FormChar{FormChar::kIncomplete, n, kNoCodePoint};
    const uint32_t v = load(p, unit, big);
    if (unit == 4) {
        if (v > 0x10FFFF || is_surrogate(v)) return FormChar{FormChar::kIllegal, 4, kNoCodePoint};
        return FormChar{FormChar::kCharacter, 4, v};
    }
    if (!is_surrogate(v)) return FormChar{FormChar::kCharacter, 2, v};
    if (is_low_surrogate(v)) return FormChar{FormChar::kIllegal, 2, kNoCodePoint};
    // A high surrogate with fewer than two bytes after it may still be completed by later input,
    // so it is incomplete and not illegal.
    if (n < 4) return FormChar{FormChar::kIncomplete, n, kNoCodePoint};
    const uint32_t low = load(p + 2, 2, big);
    // Only the high surrogate is illegal; the unit after it is scanned again on its own. D83D 0041
    // gives one illegal unit of 2 bytes, then the character U+0041.
    if (!is_low_surrogate(low)) return FormChar{FormChar::kIllegal, 2, kNoCodePoint};
    // Each half carries ten bits above 0x10000. For D83D DE00: 0x3D << 10 is 0xF400, plus 0x200 is
    // 0xF600, plus 0x10000 is U+1F600.
    return FormChar{FormChar::kCharacter, 4, 0x10000 + ((v - 0xD800) << 10) + (low - 0xDC00)};
}

// At the start of a marked text: the order its mark gives, and the mark's
// length (0 when there is none, and the text is big-endian). False when
// fewer bytes than a unit are at hand.
bool read_mark(const uint8_t* p, std::size_t n, std::size_t unit, bool* big, std::size_t* length) {
    if (n < unit) return false;
    *big = true;
    *length = 0;
    // The same bytes are tried in both orders. FE FF reads as 0xFEFF big-endian; FF FE reads as
    // 0xFFFE that way and matches only on the little-endian try.
    if (load(p, unit, true) == 0xFEFF) {
        *length = unit;
    } else if (load(p, unit, false) == 0xFEFF) {
        *big = false;
        *length = unit;
    }
    return true;
}

// The counts hold for a run that stopped early too: they cover the characters finished before the
// stop, so the caller can go on from there.
struct Run {
    ExecStatus status;     // kOk, or why the run stopped
    std::size_t consumed;  // input bytes
    std::size_t produced;  // output bytes, written or (measuring) needed
    std::size_t substitutions;
    ExecStop stop{};  // kStopped: the character there, as the loop met it
};

// The form to UCS-2. `room` is in bytes, even; measuring when `measuring`.
Run decode(UtfFormConverter* cd, const uint8_t* in, std::size_t n, uint8_t* out, std::size_t room,
           bool measuring) {
    std::size_t i = 0;
    std::size_t o = 0;
    const std::size_t unit = cd->unit;
    // Empty input leaves the state at kAtStart, so the mark is still looked for when the first
    // bytes arrive.
    if (cd->marked && cd->state == kAtStart && n != 0) {
        bool big = true;
        std::size_t length = 0;
        // With less than a unit the order cannot be known yet. Nothing is consumed and the state
        // stays, so the next call tries again from the same bytes.
        if (!read_mark(in, n, unit, &big, &length)) return Run{ExecStatus::kIncomplete, 0, 0, 0};
        // Kept in the converter because the mark is consumed here: a later call starts in the
        // middle of the text and has no other way to learn the order.
        cd->state = big ? kReadBig : kReadLittle;
        i = length;
    }
    const bool big = read_big(cd);
    const bool ucs_big = cd->ucs_big;
    std::size_t substitutions = 0;
    while (i < n) {
        const FormChar c = scan(in + i, n - i, unit, big);
        if (c.status == FormChar::kIncomplete) return Run{ExecStatus::kIncomplete, i, o, substitutions};
        uint32_t value = c.code_point;
        if (c.status == FormChar::kIllegal) {
            // Skipped units are passed without output and are not counted as substitutions.
            if (cd->invalid == Action::kSkip) {
                i += c.length;
                continue;
            }
            if (cd->invalid != Action::kSubstitute)
                return Run{ExecStatus::kStopped, i, o, substitutions, stop_at_bad_bytes(c.length)};
            value = cd->bad_unit;
            ++substitutions;
        }
        // UCS-2 output carries characters above U+FFFF as a surrogate pair, hence 4 bytes.
        const std::size_t need = value > 0xFFFF ? 4 : 2;
        if (!measuring) {
            // Checked before anything is stored, so a pair is never split across two calls. It
            // also keeps o at or below room, without which the unsigned subtraction would wrap.
            if (room - o < need) return Run{ExecStatus::kOutputFull, i, o, substitutions};
            if (need == 2) {
                store(out + o, 2, value, ucs_big);
            } else {
                // The reverse of the sum in scan: U+1F600 leaves 0xF600, whose upper ten bits 0x3D
                // give D83D and whose lower ten bits 0x200 give DE00.
                const uint32_t v = value - 0x10000;
                store(out + o, 2, 0xD800 | (v >> 10), ucs_big);
                store(out + o + 2, 2, 0xDC00 | (v & 0x3FF), ucs_big);
            }
        }
        i += c.length;
        o += need;
    }
    return Run{ExecStatus::kOk, i, o, substitutions};
}

// UCS-2 (`units` whole units) to the form.
Run encode(UtfFormConverter* cd, const uint8_t* in, std::size_t units, uint8_t* out,
           std::size_t room, bool measuring) {
    std::size_t k = 0;
    std::size_t o = 0;
    std::size_t substitutions = 0;
    const std::size_t unit = cd->unit;
    const bool big = cd->big;
    const bool ucs_big = cd->ucs_big;
    while (k < units) {
        const uint32_t u = load(in + 2 * k, 2, ucs_big);
        uint32_t value = u;
        std::size_t used = 1;
        // A unit equal to kSubstituteMark is replaced by the substitution bytes when
        // substitute_mark is on, whether or not `substitute` is set.
        bool substituted = u == kSubstituteMark && cd->substitute_mark;
        if (is_surrogate(u)) {
            uint32_t low = 0;
            if (is_high_surrogate(u)) {
                // A high surrogate as the last unit stays in the input, since its partner may come
                // with the next call.
                if (k + 1 == units) return Run{ExecStatus::kIncomplete, 2 * k, o, substitutions};  // cut pair
                low = load(in + 2 * k + 2, 2, ucs_big);
            }
            if (is_high_surrogate(u) && is_low_surrogate(low)) {
                value = 0x10000 + ((u - 0xD800) << 10) + (low - 0xDC00);
                used = 2;
            } else {
                // A lone surrogate: no character of the form.
                if (cd->skip_unmapped) {
                    ++k;
                    continue;
                }
                if (!cd->substitute)
                    return Run{ExecStatus::kStopped, 2 * k, o, substitutions, stop_at_unit(u)};
                substituted = true;
            }
        }
        // The mark goes before the first character that is written, alone
        // when the room holds no more.
        if (cd->marked && cd->state != kMarkWritten) {
            if (!measuring) {
                if (room - o < unit) return Run{ExecStatus::kOutputFull, 2 * k, o, substitutions};
                store(out + o, unit, 0xFEFF, big);
            }
            // Set in a measuring run as well, so that the mark is counted once. If the character
            // after it does not fit, the mark still counts as produced and the next call does not
            // write it again.
            cd->state = kMarkWritten;
            o += unit;
        }
        std::size_t length;
        if (substituted) {
            // The substitution bytes are copied as they are, with no regard to unit size or byte
            // order, so their length need not be a multiple of the unit.
            length = cd->subchar_length;
            if (!measuring) {
                if (room - o < length) return Run{ExecStatus::kOutputFull, 2 * k, o, substitutions};
                std::memcpy(out + o, cd->subchar, length);
            }
            ++substitutions;
        } else if (unit == 4 || value <= 0xFFFF) {
            length = unit;
            if (!measuring) {
                if (room - o < length) return Run{ExecStatus::kOutputFull, 2 * k, o, substitutions};
                store(out + o, unit, value, big);
            }
        } else {
            length = 4;
            if (!measuring) {
                if (room - o < length) return Run{ExecStatus::kOutputFull, 2 * k, o, substitutions};
                const uint32_t v = value - 0x10000;
                store(out + o, 2, 0xD800 | (v >> 10), big);
                store(out + o + 2, 2, 0xDC00 | (v & 0x3FF), big);
            }
        }
        o += length;
        k += used;
    }
    // k counts units while Run counts input bytes, hence the doubling here and at the early
    // returns.
    return Run{ExecStatus::kOk, 2 * k, o, substitutions};
}

// A reset request goes back to before the mark.
ExecResult exec_decode(Converter* base, const uint8_t* input, std::size_t input_count,
                       uint8_t* output, std::size_t output_room) {
    UtfFormConverter* cd = as_utf_form_converter(base);
    // A null input is the reset request. It touches only the state; the actions and the
    // substitution settings stay.
    if (input == nullptr) {
        cd->state = kAtStart;
        return ExecResult{};
    }
    // An odd last byte of room holds no unit; below one unit, measure.
    const std::size_t room = output_room - output_room % 2;
    const bool measuring = room == 0;
    const Run run = decode(cd, input, input_count, measuring ? nullptr : output, room, measuring);
    return exec_result(run.status, run.consumed, run.produced, run.substitutions, run.stop);
}

// Unlike decoding, only a room of exactly 0 measures. A room of 1 is a real conversion that ends
// with kOutputFull as soon as a unit has to be written.
ExecResult exec_encode(Converter* base, const uint8_t* input, std::size_t input_count,
                       uint8_t* output, std::size_t output_room) {
    UtfFormConverter* cd = as_utf_form_converter(base);
    if (input == nullptr) {
        cd->state = kAtStart;
        return ExecResult{};
    }
    // Only whole units reach encode. Five bytes give two units, and if both convert, the result is
    // kIncomplete with 4 bytes consumed.
    const std::size_t units = input_count / 2;
    const bool odd = input_count % 2 != 0;
    const bool measuring = output_room == 0;
    const Run run = encode(cd, input, units, measuring ? nullptr : output, output_room, measuring);
    ExecStatus status = run.status;
    // All whole units done; the odd byte stays.
    if (status == ExecStatus::kOk && odd) status = ExecStatus::kIncomplete;
    return exec_result(status, run.consumed, run.produced, run.substitutions, run.stop);
}

// Overrides the order chosen at open for the UCS-2 side only; the form's own order is left alone.
void output_little_endian(Converter* cd) { as_utf_form_converter(cd)->ucs_big = false; }

// The streaming interface's operations. Decoding, the source is the form.
void form_source_char(Converter* base, const uint8_t* bytes, std::size_t count, SourceChar* out) {
    const UtfFormConverter* cd = as_utf_form_converter(base);
    const FormChar c = scan(bytes, count, cd->unit, read_big(cd));
    out->length = c.length;
    out->complete = c.status != FormChar::kIncomplete;
    out->mapped = c.status == FormChar::kCharacter;
    out->code_point = c.code_point;
}

ExecStatus unit_write_substitution(Converter* base, uint8_t** output, std::size_t* output_count) {
    const UtfFormConverter* cd = as_utf_form_converter(base);
    return ucs2_write_substitution(output, output_count, cd->bad_unit, cd->ucs_big);
}

// What the form gives no unit for: its bad units, when they are skipped.
std::size_t form_pass_to_unit(Converter* base, const uint8_t* bytes, std::size_t count) {
    // Returns how many bytes to pass over. The caller must really drop them, because the state
    // already records the mark as read and it would otherwise come out as U+FEFF.
    UtfFormConverter* cd = as_utf_form_converter(base);
    std::size_t i = 0;
    // A byte-order mark gives no unit: passed, its order kept, as the
    // conversion reads it.
    if (cd->marked && cd->state == kAtStart && count != 0) {
        bool big = true;
        std::size_t length = 0;
        if (!read_mark(bytes, count, cd->unit, &big, &length)) return 0;
        cd->state = big ? kReadBig : kReadLittle;
        i = length;
    }
    if (cd->invalid != Action::kSkip) return i;
    while (i < count) {
        const FormChar c = scan(bytes + i, count - i, cd->unit, read_big(cd));
        // Stops at a character and also at an incomplete one, which later input may still
        // complete.
        if (c.status != FormChar::kIllegal) break;
        i += c.length;
    }
    return i;
}

// The default action for bad units is to stop, as after open. The replacement unit is worked out
// with the current UCS-2 byte order.
ActionsResult decode_set_actions(Converter* base, const ConverterActions& a) {
    UtfFormConverter* cd = as_utf_form_converter(base);
    cd->invalid = a.invalid == Action::kDefault ? Action::kStop : a.invalid;
    cd->bad_unit = ucs2_bad_unit(a, cd->ucs_big);
    return ActionsResult::kOk;
}

// Encoding, the source is UCS-2.
void unit_source_char(Converter* base, const uint8_t* bytes, std::size_t count, SourceChar* out) {
    ucs2_source_char(bytes, count, as_utf_form_converter(base)->ucs_big, out);
}

// The substitution bytes, after the mark when the text starts with them.
ExecStatus form_write_substitution(Converter* base, uint8_t** output, std::size_t* output_count) {
    UtfFormConverter* cd = as_utf_form_converter(base);
    const bool mark = cd->marked && cd->state != kMarkWritten;
    const std::size_t need = cd->subchar_length + (mark ? cd->unit : 0);
    if (*output_count < need) return ExecStatus::kOutputFull;
    uint8_t* p = *output;
    if (mark) {
        store(p, cd->unit, 0xFEFF, cd->big);
        p += cd->unit;
        cd->state = kMarkWritten;
    }
    std::memcpy(p, cd->subchar, cd->subchar_length);
    *output += need;
    *output_count -= need;
    return ExecStatus::kOk;
}

// From UCS-2 the unmappable units are the lone surrogates (and, inside a
// pivot, the mark).
ActionsResult encode_set_actions(Converter* base, const ConverterActions& a) {
    return set_own_encode_actions(as_utf_form_converter(base), a);
}

// The exec function is not part of these tables. Open sets it separately, and it must be of the
// same direction as the table chosen.
constexpr ConverterOperations kDecodeOperations = {
    .ucs2_little_endian = output_little_endian,
    .kind = ConverterKind::kUtfForm,
    .to_ucs2 = true,
    .reading_side = converter_itself,
    .writing_side = converter_itself,
    .source_char = form_source_char,
    .write_substitution = unit_write_substitution,
    .set_actions = decode_set_actions,
    .pass_to_unit = form_pass_to_unit,
    .direct_table = converter_no_table,
};
constexpr ConverterOperations kEncodeOperations = {
    .ucs2_little_endian = output_little_endian,
    .kind = ConverterKind::kUtfForm,
    .to_ucs2 = false,
    .reading_side = converter_itself,
    .writing_side = converter_itself,
    .source_char = unit_source_char,
    .write_substitution = form_write_substitution,
    .set_actions = encode_set_actions,
    .pass_to_unit = nullptr,
    .direct_table = converter_no_table,
};

}  // namespace

// Compares the part before '@' whole and case-sensitively. Without the length test "UTF-16" would
// also match the start of "UTF-16LE". On failure *form is left as it was.
bool utf_form_of_name(const char* name, UtfForm* form) {
    const char* at = std::strchr(name, '@');
    const std::size_t length = at != nullptr ? static_cast<std::size_t>(at - name) : std::strlen(name);
    for (const FormName& f : kForms) {
        if (std::strlen(f.name) == length && std::memcmp(f.name, name, length) == 0) {
            *form = f.form;
            return true;
        }
    }
    return false;
}

// With utf_form_set_state this lets a caller save the position relative to the mark and put it
// back, for instance to run over the same text twice, as measuring runs move the state too.
uint32_t utf_form_state(const Converter* cd) {
    return reinterpret_cast<const UtfFormConverter*>(cd)->state;
}

void utf_form_set_state(Converter* cd, uint32_t state) { as_utf_form_converter(cd)->state = state; }

Converter* utf_form_converter_open(ConverterClass* cls, const char* to, const char* from) {
    return utf_form_converter_open_full(cls, to, from, nullptr, nullptr);
}

Converter* utf_form_converter_open_full(ConverterClass* cls, const char* to, const char* from,
                                        const ConverterOpenOptions* options, OpenOutcome* outcome) {
    if (from == nullptr) from = "";
    if (to == nullptr) to = "";
    const bool decode = from[0] != '\0';
    const char* name = decode ? from : to;
    UtfForm form = UtfForm::k16;
    // Fails when both names are given, and when neither is, because the empty name matches no
    // form.
    if ((decode && to[0] != '\0') || !utf_form_of_name(name, &form)) {
        open_outcome_set(outcome, OpenStatus::kUnknownCodeSet, name, nullptr,
                         "not a UTF-16 or UTF-32 name");
        return invalid_converter();
    }
    const std::size_t plain = std::strcspn(name, "@");
    char plain_name[16] = "";
    // At most 15 bytes are copied into the zero-filled buffer, so the name used in later error
    // reports is always terminated.
    std::memcpy(plain_name, name, plain < sizeof plain_name ? plain : sizeof plain_name - 1);
    // Initialised before any modifier is read, because a name without '@' uses these settings as
    // they stand.
    ModifierSettings settings;
    modifier_settings_init(&settings);
    if (const char* at = std::strchr(name, '@')) {
        ModifierKeywordTable keywords;
        modifier_keywords_build(&settings, keywords);
        if (read_modifiers(at, keywords) < 0) {
            open_outcome_set(outcome, OpenStatus::kMalformedModifier, plain_name, nullptr,
                             "the modifiers of the name cannot be read");
                return invalid_converter();
        }
    }
    const bool substitute = settings.sub == UCONV_SUB_FROM_UCS || settings.sub == UCONV_SUB_YES;
    const std::size_t subchar_length = std::strlen(settings.subchar);
    // A string over 31 bytes is an error only when substitution was asked for; otherwise it is
    // ignored further down in favour of the default.
    if (substitute && subchar_length > 31) {
        open_outcome_set(outcome, OpenStatus::kNoSubstitution, plain_name, nullptr,
                         "a substitution string of more than 31 bytes");
        return invalid_converter();
    }

    // The name and modifier checks all come before the allocation, so the failing returns have
    // nothing to release.
    void* memory = platform_alloc(sizeof(UtfFormConverter));
    if (memory == nullptr) {
        open_outcome_set(outcome, OpenStatus::kNoMemory, plain_name, nullptr,
                         "no memory for the converter");
        return invalid_converter();
    }
    UtfFormConverter* cd = new (memory) UtfFormConverter{};
    cd->base.head = class_copy(cls);
    // Replaces the entry copied from the class, since one class serves both directions.
    cd->base.head.exec = decode ? exec_decode : exec_encode;
    cd->base.ops = decode ? &kDecodeOperations : &kEncodeOperations;
    cd->form = form;
    cd->unit = form == UtfForm::k16Le || form == UtfForm::k16Be || form == UtfForm::k16 ? 2 : 4;
    cd->marked = form == UtfForm::k16 || form == UtfForm::k32;
    // A marked form is written little-endian after its mark; read, the mark
    // decides and big-endian is the default.
    cd->big = form == UtfForm::k16Be || form == UtfForm::k32Be;
    // The modifiers hold a separate UCS-2 order for each direction; only the one for the side this
    // converter uses is taken.
    cd->ucs_big = (decode ? settings.to_ucs_order : settings.from_ucs_order) == kUcsOrderBig;
    cd->state = kAtStart;
    // The caller's options can switch substitution off but not on.
    cd->substitute = substitute && !(options != nullptr && options->substitution_off);
    cd->invalid = Action::kStop;
    // In decode this is used only once decode_set_actions has chosen substitution, but
    // unit_write_substitution writes it whatever the action is.
    cd->bad_unit = 0x001A;
    if (subchar_length != 0 && subchar_length <= 31) {
        std::memcpy(cd->subchar, settings.subchar, subchar_length);
        cd->subchar_length = static_cast<uint32_t>(subchar_length);
    } else {
        // U+FFFD in the form itself: FD FF for "UTF-16LE", 00 00 FF FD for "UTF-32BE".
        store(cd->subchar, cd->unit, kReplacement, cd->big);
        cd->subchar_length = cd->unit;
    }
    return &cd->base;
}

// Gives back the single block that open allocated. No destructor runs, so a member that came to
// own something would have to be released here first.
int utf_form_converter_close(Converter* cd) {
    platform_free(cd);
    return 0;
}

}  // namespace zeq
