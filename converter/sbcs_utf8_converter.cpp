#include "converter/sbcs_utf8_converter.h"

#include <cstring>

#include "converter/converter_internal.h"
#include "converter/pivot_converter.h"
#include "converter/utf8_converter.h"
#include "table/simd/kernels.h"
#include "table/uconv_object.h"

namespace zeq {

namespace {

#ifdef ZEQ_TEST_SEAMS
bool g_enabled = true;  // sbcs_utf8_set_enabled_for_test
#else
constexpr bool g_enabled = true;
#endif

// Room for any character's output, a substitution string of 31 bytes
// included, and for the units of one character.
constexpr std::size_t kCharacterRoom = 64;
constexpr std::size_t kUnitsRoom = 8;

// What the kernel left at *input: one character of `length` bytes, or
// (ill_formed) the ill-formed part of UTF-8 that starts there.
struct Left {
    std::size_t length;
    bool ill_formed;
};

// Stage one of the pivot over what the kernel left: its units into `units`
// (`written` bytes of them); `consumed` the source bytes it took.
ExecResult stage_one(PivotConverter* cd, const uint8_t* input, std::size_t input_count,
                     const Left& left, uint8_t* units) {
    Converter* source = cd->source_converter;
    // A whole character (or a cut one at the end of the input) is all the
    // source converter reads of it.
    if (!left.ill_formed) return converter_exec(source, input, left.length, units, kUnitsRoom);
    // Whether UTF-8 is ill-formed depends on the byte after the part, so
    // the converter reads on: skipped parts are passed; otherwise it stops
    // at the part, or substitutes it into room for that one unit and stops
    // after it (the outcome of the next character is not this one's).
    const std::size_t passed = source->ops->pass_to_unit(source, input, input_count);
    if (passed != 0) return exec_result(ExecStatus::kOk, passed, 0, 0);
    ExecResult r = converter_exec(source, input, input_count, units, 2);
    if (r.written != 0) {
        // The one unit is the part's substitution; a count of the next
        // part's, chosen before it found no room, is not this one's.
        r.status = ExecStatus::kOk;
        r.substitutions = 1;
    }
    return r;
}

// What the kernel left, through the pivot's two converters: the outcome of
// that character as the pivot's exec would have it. The output goes to
// scratch room first, so that a character that does not fit (or fits
// exactly into the last bytes) is judged as the converters judge it in the
// middle of a text: their own reason first (a stop), then the room.
ExecResult one_character(PivotConverter* cd, const uint8_t* input, std::size_t input_count,
                         const Left& left, uint8_t* output, std::size_t room) {
    uint8_t units[kUnitsRoom];
    const ExecResult r1 = stage_one(cd, input, input_count, left, units);
    if (r1.status != ExecStatus::kOk) {
        ExecResult r = exec_result(r1.status, 0, 0, 0);
        r.stop = r1.stop;
        return r;
    }
    if (r1.written == 0) return exec_result(ExecStatus::kOk, r1.consumed, 0, r1.substitutions);
    Converter* target = cd->target_converter;
    uint8_t bytes[kCharacterRoom];
    // With the output full, the table converter refuses a surrogate (here:
    // the pair of a four-byte character) or finds that it does not fit,
    // before it would skip it.
    const bool pair_at_full = room == 0 && !is_utf8_converter(target) && (units[1] & 0xF8) == 0xD8;
    ConverterStateGuard untouched(target);
    const ExecResult r2 = converter_exec(target, units, r1.written, bytes, sizeof bytes);
    ExecResult r;
    if (r2.status != ExecStatus::kOk) {
        // The stop's character is the source's, which the target did not
        // see: converter_exec_naming_stop reads it where the input stands.
        r.status = r2.status;
        return r;
    }
    if (pair_at_full || r2.written > room) {
        // Counted are the substitutions of what was written (the pivot's
        // rollback may count one chosen for the character that did not fit).
        r.status = ExecStatus::kOutputFull;
        return r;
    }
    untouched.keep();
    std::memcpy(output, bytes, r2.written);
    return exec_result(ExecStatus::kOk, r1.consumed, r2.written, r1.substitutions + r2.substitutions);
}

// What the source converter meets at the start of `count` bytes: one byte of
// the code set, or a UTF-8 character, its ill-formed part, or (cut by the
// end) all that is left.
template <bool ToUtf8>
Left left_at(const uint8_t* bytes, std::size_t count) {
    if constexpr (ToUtf8) {
        (void)bytes;
        (void)count;
        return Left{1, false};
    } else {
        const Utf8Char c = utf8_scan(bytes, count);
        if (c.status == Utf8Status::kIncomplete) return Left{count, false};
        return Left{c.length, c.status == Utf8Status::kIllegal};
    }
}

// Where the kernel stops often, the text between its stops is short and
// the pivot's exec converts the next stretch faster than the kernel and one
// character at a time would: a run of the kernel below kShortRun bytes hands
// the pivot a stretch of up to kStretch bytes (one piece of its buffer).
constexpr std::size_t kShortRun = 256;
constexpr std::size_t kStretch = 4096;

// The end of such a stretch from `at`: where the pivot's two converters see
// the same characters in the stretch as in the whole input. Any byte ends a
// character of a single-byte code set; in UTF-8 an ASCII byte ends one
// whatever stands before it. 0 when no such end is near.
template <bool ToUtf8>
std::size_t stretch_end(const uint8_t* input, std::size_t at, std::size_t count) {
    const std::size_t end = count - at <= kStretch ? count : at + kStretch;
    if (ToUtf8 || end == count) return end;
    for (std::size_t k = end; k > at && k + 64 > end; --k)
        if (input[k - 1] < 0x80) return k;
    return 0;
}

template <bool ToUtf8>
ExecResult fused_exec(Converter* base, const uint8_t* input, std::size_t input_count,
                      uint8_t* output, std::size_t output_room) {
    PivotConverter* cd = as_pivot_converter(base);
    // Resets, measuring calls and what the pivot holds from before are the
    // pivot's.
    if (input == nullptr || output == nullptr || output_room == 0 || cd->pending_count != 0)
        return pivot_converter_exec(base, input, input_count, output, output_room);
    const SbcsUtf8Tables* tables = cd->sbcs_utf8;
    // From UTF-8 the kernel drops or substitutes the characters the table
    // lacks itself, as the table's own loop would (read at each call: the
    // actions may change between calls).
    SbcsFromUcsActions actions{UnitAction::kStop, UnitAction::kStop, 0};
    const Utf8ToSbcsActKernel act = ToUtf8 ? nullptr : kernels().utf8_to_sbcs_act;
    if (act != nullptr) {
        Converter* target = cd->target_converter;
        uconv_sbcs_actions(target->ops->direct_table(target), &actions);
    }
    std::size_t i = 0;
    std::size_t o = 0;
    std::size_t substitutions = 0;
    for (;;) {
        std::size_t run = 0;
        std::size_t written = 0;
        if (act != nullptr) {
            SbcsFromUcsProgress progress{0, 0, 0};
            act(tables, &actions, input + i, input_count - i, output + o, output_room - o, &progress);
            run = progress.consumed;
            written = progress.written;
            substitutions += progress.substitutions;
        } else {
            const auto kernel = ToUtf8 ? kernels().sbcs_to_utf8 : kernels().utf8_to_sbcs;
            run = kernel(tables, input + i, input_count - i, output + o, output_room - o, &written);
        }
        i += run;
        o += written;
        if (i == input_count) break;
        // Measuring is the pivot's answer to no room: with the output full,
        // one character.
        const std::size_t end =
            run < kShortRun && o < output_room ? stretch_end<ToUtf8>(input, i, input_count) : 0;
        ExecResult r = end != 0 ? pivot_converter_exec(base, input + i, end - i, output + o,
                                                       output_room - o)
                                : one_character(cd, input + i, input_count - i,
                                                left_at<ToUtf8>(input + i, input_count - i),
                                                output + o, output_room - o);
        i += r.consumed;
        o += r.written;
        substitutions += r.substitutions;
        if (r.status != ExecStatus::kOk) {
            r.consumed = i;
            r.written = o;
            r.substitutions = substitutions;
            return r;
        }
        if (i == input_count) break;
    }
    return exec_result(ExecStatus::kOk, i, o, substitutions);
}

// The single-byte table of a side that is that table alone.
const SbcsUtf8Tables* sbcs_side(Converter* side) {
    UconvObject* table = side->ops->direct_table(side);
    if (table == nullptr) return nullptr;
    const SbcsTables* sbcs = uconv_sbcs_tables(table);
    if (sbcs == nullptr || sbcs->to_has_surrogate) return nullptr;
    return uconv_sbcs_utf8_tables(table);
}

}  // namespace

#ifdef ZEQ_TEST_SEAMS
void sbcs_utf8_set_enabled_for_test(bool enabled) { g_enabled = enabled; }
#endif

void sbcs_utf8_attach(Converter* base) {
    if (!g_enabled || !is_pivot_converter(base)) return;
    PivotConverter* cd = as_pivot_converter(base);
    Converter* source = cd->source_converter;
    Converter* target = cd->target_converter;
    const KernelSet& k = kernels();
    if (is_utf8_converter(target) && k.sbcs_to_utf8 != nullptr) {
        if (const SbcsUtf8Tables* tables = sbcs_side(source)) {
            cd->sbcs_utf8 = tables;
            cd->base.head.exec = fused_exec<true>;
        }
    } else if (is_utf8_converter(source) && k.utf8_to_sbcs != nullptr) {
        if (const SbcsUtf8Tables* tables = sbcs_side(target)) {
            cd->sbcs_utf8 = tables;
            cd->base.head.exec = fused_exec<false>;
        }
    }
}

}  // namespace zeq
