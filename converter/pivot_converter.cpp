// The pivot converter. It reaches its inner converters only through
// converter_open/exec/close, so their errors arrive through errno.
#include "converter/pivot_converter.h"

#include <algorithm>
#include <cerrno>
#include <new>

#include "converter/converter_internal.h"
#include "converter/modifiers.h"
#include "converter/pivot_bytes.h"
#include "converter/ucs_converter.h"
#include "converter/utf8_converter.h"
#include "locate/open_outcome.h"
#include "platform/alloc.h"

namespace zeq {

ConverterClass pivot_converter_class = {
    10, {'C', 'L'}, 0x40000000, 28, pivot_converter_open, pivot_converter_exec,
    pivot_converter_close, 0,
};

namespace {

Converter* source_side(Converter* cd) { return as_pivot_converter(cd)->source_converter; }
Converter* target_side(Converter* cd) { return as_pivot_converter(cd)->target_converter; }

// The streaming interface's questions go to the side that reads the source
// or writes the target.
void source_char(Converter* cd, const uint8_t* bytes, std::size_t count, SourceChar* out) {
    Converter* source = source_side(cd);
    source->ops->source_char(source, bytes, count, out);
}

int write_substitution(Converter* cd, uint8_t** output, std::size_t* output_count) {
    Converter* target = target_side(cd);
    return target->ops->write_substitution(target, output, output_count);
}

// The reading half takes the action for invalid input (writing the mark for
// what is to be substituted), the writing half the one for unmappable
// characters and the substitution bytes (also for the mark). A pivot
// between two single-byte code sets composed its byte table from the
// target's settings: it is composed again from the new ones, and not used
// where it cannot do what is asked (it only stops or substitutes).
int set_actions(Converter* cd, const ConverterActions& a) {
    Converter* source = source_side(cd);
    Converter* target = target_side(cd);
    ConverterActions reading;
    reading.invalid = a.invalid;
    reading.mark = true;
    ConverterActions writing;
    writing.unmappable = a.unmappable;
    writing.bytes = a.bytes;
    writing.length = a.length;
    writing.mark = a.invalid == Action::kSubstitute;
    int rc = source->ops->set_actions(source, reading);
    if (rc == 0) rc = target->ops->set_actions(target, writing);
    if (rc != 0) return rc;
    PivotConverter* pivot = as_pivot_converter(cd);
    if (pivot->bytes == nullptr) return 0;
    if (a.unmappable == Action::kSkip || a.invalid == Action::kSkip ||
        a.invalid == Action::kSubstitute) {
        pivot->bytes = nullptr;
        pivot->base.whole_call = nullptr;
        return 0;
    }
    if (a.bytes == nullptr && a.unmappable == Action::kDefault) return 0;
    // Composed tables are shared and kept: the old one stays for others.
    const SbcsPivot* composed = nullptr;
    const int composed_rc = pivot_bytes_open(pivot->source_converter, pivot->target_converter, &composed);
    if (composed_rc != 0) return composed_rc;
    pivot->bytes = composed;
    return 0;
}

UconvObject* no_table(const Converter*) { return nullptr; }

constexpr ConverterOperations kPivotOperations = {
    .ucs2_little_endian = nullptr,
    .kind = ConverterKind::kPivot,
    .to_ucs2 = false,
    .reading_side = source_side,
    .writing_side = target_side,
    .source_char = source_char,
    .write_substitution = write_substitution,
    .set_actions = set_actions,
    .pass_to_unit = nullptr,
    .direct_table = no_table,
};

void close_inner(Converter* source, Converter* target) {
    if (converter_valid(source)) converter_close(source);
    if (converter_valid(target)) converter_close(target);
}

std::size_t fail(PivotConverter* cd, int error) {
    cd->base.head.error = error;
    return kConverterError;
}

}  // namespace

Converter* pivot_converter_open(ConverterClass* cls, const char* to, const char* from) {
    return pivot_converter_open_detailed(cls, to, from, nullptr);
}

Converter* pivot_converter_open_detailed(ConverterClass* cls, const char* to, const char* from,
                                         OpenOutcome* outcome) {
    return pivot_converter_open_full(cls, to, from, nullptr, outcome);
}

Converter* pivot_converter_open_full(ConverterClass* cls, const char* to, const char* from,
                                     const ConverterOpenOptions* options, OpenOutcome* outcome) {
    // The record is constructed in place below; no zero-fill here.
    void* memory = platform_alloc(sizeof(PivotConverter));
    if (memory == nullptr) {
        open_outcome_set(outcome, OpenStatus::kNoMemory, nullptr, nullptr,
                         "no memory for the pivot converter");
        errno = ENOMEM;
        class_set_error(cls, ENOMEM);
        return invalid_converter();
    }
    // Both opens are made before either result is looked at; `to` goes whole,
    // so its modifiers govern stage two. The outcome is the source's failure,
    // or the target's, unless the other one lacked memory.
    OpenOutcome target_outcome;
    open_outcome_clear(&target_outcome);
    Converter* source = converter_open_full("UCS-2", from, options, outcome);
    Converter* target = converter_open_full(to, "UCS-2", options, &target_outcome);
    if (!converter_valid(source) || !converter_valid(target)) {
        const int error = errno;
        open_outcome_merge(outcome, &target_outcome);
        close_inner(source, target);
        platform_free(memory);
        errno = error;
        class_set_error(cls, error);
        return invalid_converter();
    }
    // Inside a pivot the intermediate buffer is little-endian: an "endian"
    // modifier on the target name (or on a source name that is split for its
    // newline convention) has no effect here; a malformed one still fails
    // above.
    target->ops->ucs2_little_endian(target);
    source->ops->ucs2_little_endian(source);

    // Two single-byte code sets convert in one pass through their composed table.
    const SbcsPivot* bytes = nullptr;
    if (pivot_bytes_open(source, target, &bytes) != 0) {
        open_outcome_set(outcome, OpenStatus::kNoMemory, nullptr, nullptr,
                         "no memory for the composed byte table");
        close_inner(source, target);
        platform_free(memory);
        errno = ENOMEM;
        class_set_error(cls, ENOMEM);
        return invalid_converter();
    }

    uint8_t* buffer = static_cast<uint8_t*>(platform_alloc(kPivotInitialBufferSize));
    if (buffer == nullptr) {
        open_outcome_set(outcome, OpenStatus::kNoMemory, nullptr, nullptr,
                         "no memory for the pivot buffer");
        close_inner(source, target);
        platform_free(memory);
        errno = ENOMEM;
        class_set_error(cls, ENOMEM);
        return invalid_converter();
    }

    PivotConverter* cd = new (memory) PivotConverter;  // every field set below
    cd->base.head = class_copy(cls);
    cd->base.ops = &kPivotOperations;
    // The source side reads code set bytes, the target side writes them.
    cd->base.reading_table = source->reading_table;
    cd->base.writing_table = target->writing_table;
    cd->target_converter = target;
    cd->source_converter = source;
    cd->buffer = buffer;
    cd->buffer_size = kPivotInitialBufferSize;
    cd->pending = buffer;
    cd->pending_count = 0;
    cd->bytes = bytes;
    if (bytes != nullptr) cd->base.whole_call = pivot_bytes_whole_call;
    class_set_error(cls, errno);
    return &cd->base;
}

namespace {

// Room for the largest character a table writes, a substitution string
// included: enough for the probe below.
constexpr std::size_t kProbeRoom = 64;

// Stage two's verdict on the next unit when the caller's output is exactly
// full. Offered no room at all, the target would measure instead, so it is
// run on that one unit into scratch room and its state put back: a unit it
// cannot take is EILSEQ, any other has no room (E2BIG), as a kernel offered
// too little room decides.
int verdict_without_room(Converter* target, const uint8_t* unit) {
    ConverterStateGuard state(target);
    uint8_t scratch[kProbeRoom];
    const uint8_t* in = unit;
    std::size_t in_left = 2;
    uint8_t* out = scratch;
    std::size_t out_left = sizeof scratch;
    const std::size_t r = converter_exec(target, &in, &in_left, &out, &out_left);
    const int error = r == kConverterError ? errno : 0;
    return error == EILSEQ ? EILSEQ : E2BIG;
}

}  // namespace

// The input goes through the buffer a piece at a time: stage one fills the
// buffer, stage two empties it into the output, until the input is used up
// or a stage stops. Nothing is allocated, so the memory a call needs does not
// grow with its input. The outcome is that of converting the whole input in
// one pass of each stage: stage two converts unit by unit, and stage one
// stops only at character boundaries, so cutting the intermediate text
// between pieces changes nothing; a stage-two stop in a piece is rolled back
// within that piece, the pieces before it having reached the output whole.
std::size_t pivot_converter_exec(Converter* base, const uint8_t** input, std::size_t* input_count,
                                 uint8_t** output, std::size_t* output_count) {
    PivotConverter* cd = as_pivot_converter(base);
    // A reset request is not passed on: nothing changes, not even the error word.
    if (input == nullptr) return 0;
    if (cd->bytes != nullptr && pivot_bytes_apply(input, output, output_count))
        return pivot_bytes_exec(cd, input, input_count, output, output_count);

    // Measuring (no room) holds for the whole call: each piece is measured
    // from a count of 0 and its size taken off the caller's count.
    const bool measuring = *output_count == 0;
    // A piece that ends with a full buffer leaves E2BIG in errno; success
    // reports the errno of the start of the call.
    const int entry_errno = errno;
    std::size_t total = 0;
    for (;;) {
        const uint8_t* const piece_input = *input;
        const std::size_t piece_count = *input_count;
        // The source's shift state at the start of the piece, for the rollback.
        ConverterStateGuard piece_state(cd->source_converter);

        int stage_one_error = 0;
        uint8_t* stage_output = cd->buffer;
        std::size_t stage_room = cd->buffer_size;
        const std::size_t r1 =
            converter_exec(cd->source_converter, input, input_count, &stage_output, &stage_room);
        if (r1 == kConverterError) {
            stage_one_error = errno;
        } else {
            total += r1;
        }

        cd->pending = cd->buffer;
        cd->pending_count = cd->buffer_size - stage_room;
        const std::size_t intermediate = cd->pending_count;

        std::size_t r2 = 0;
        int stage_two_error = 0;
        if (intermediate != 0) {
            if (measuring) {
                std::size_t room = 0;
                r2 = converter_exec(cd->target_converter, &cd->pending, &cd->pending_count, output,
                                    &room);
                if (r2 == kConverterError) stage_two_error = errno;
                *output_count += room;  // room wrapped below zero by this piece's size
            } else if (*output_count == 0) {
                stage_two_error = verdict_without_room(cd->target_converter, cd->pending);
                r2 = kConverterError;
            } else {
                r2 = converter_exec(cd->target_converter, &cd->pending, &cd->pending_count, output,
                                    output_count);
                if (r2 == kConverterError) stage_two_error = errno;
            }
        }
        if (r2 == kConverterError) {
            *input = piece_input;
            *input_count = piece_count;
            const std::size_t consumed = intermediate - cd->pending_count;
            // Stage one ran over the piece and left the source in the state
            // of its end. The second run must start in the state of the
            // restored position, or a stateful source would read its first
            // bytes in the wrong shift state.
            piece_state.restore_now();
            if (consumed == 0) {
                // The unit that stopped stage two is the piece's first: the
                // bytes before its character gave none (shift bytes,
                // skipped bad runs) and are passed, so that the input stops
                // at that character.
                Converter* source = cd->source_converter;
                const std::size_t passed = source->ops->pass_to_unit(source, *input, *input_count);
                *input += passed;
                *input_count -= passed;
            } else {
                // Re-converts exactly the source text whose UCS-2 form stage
                // two took, then stops for want of room (ignored), leaving the
                // input and the source's shift state just after that text.
                uint8_t* redo_output = cd->buffer;
                std::size_t redo_room = consumed;
                converter_exec(cd->source_converter, input, input_count, &redo_output, &redo_room);
            }
            cd->pending_count = 0;
            return fail(cd, stage_two_error);
        }
        piece_state.keep();
        total += r2;
        cd->pending_count = 0;
        if (r1 != kConverterError) break;
        // A full buffer is the end of a piece, not of the call; a stage-one
        // E2BIG that wrote nothing could never end, and is passed on.
        if (stage_one_error != E2BIG || intermediate == 0) return fail(cd, stage_one_error);
    }
    errno = entry_errno;
    cd->base.head.error = errno;
    return total;
}

int pivot_converter_close(Converter* base) {
    PivotConverter* cd = as_pivot_converter(base);
    const int target_result = converter_close(cd->target_converter);
    const int source_result = converter_close(cd->source_converter);
    platform_free(cd->buffer);
    platform_free(cd);
    return target_result == -1 || source_result == -1 ? -1 : 0;
}

}  // namespace zeq
