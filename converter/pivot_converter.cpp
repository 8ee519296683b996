// The pivot converter. It reaches its inner converters only through
// converter_open/exec/close; their outcomes are their exec results.
#include "converter/pivot_converter.h"

#include <algorithm>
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

ExecStatus write_substitution(Converter* cd, uint8_t** output, std::size_t* output_count) {
    Converter* target = target_side(cd);
    return target->ops->write_substitution(target, output, output_count);
}

// The reading half takes the action for invalid input (writing the mark for
// what is to be substituted), the writing half the one for unmappable
// characters and the substitution bytes (also for the mark). A pivot
// between two single-byte code sets composed its byte table from the
// target's settings: it is composed again from the new ones, and not used
// where it cannot do what is asked (it only stops or substitutes).
// The unit, little-endian, that a UTF-8 target converts into exactly its
// substitution bytes: one character of the BMP outside the surrogates, and
// not U+FFFF, which stands for the mark. False for other targets.
bool substitution_unit(Converter* target, uint8_t* unit) {
    if (!is_utf8_converter(target) || target->ops->to_ucs2) return false;
    const Utf8Converter* cd = as_utf8_converter(target);
    if (cd->subchar_length == 0) return false;
    const Utf8Char c = utf8_scan(cd->subchar, cd->subchar_length);
    if (c.status != Utf8Status::kCharacter || c.length != cd->subchar_length) return false;
    if (c.code_point > 0xFFFE || (c.code_point & 0xF800) == 0xD800) return false;
    unit[0] = static_cast<uint8_t>(c.code_point);
    unit[1] = static_cast<uint8_t>(c.code_point >> 8);
    return true;
}

ActionsResult set_actions(Converter* cd, const ConverterActions& a) {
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
    ActionsResult rc = target->ops->set_actions(target, writing);
    if (rc != ActionsResult::kOk) return rc;
    // A UTF-8 target whose substitution bytes are the form of one unit (U+FFFD
    // unless the stream gives others) is given that unit rather than the
    // mark: its kernel converts it with the text around it instead of
    // stopping before every mark.
    uint8_t unit[2];
    if (writing.mark && substitution_unit(target, unit)) {
        reading.mark = false;
        reading.bytes = unit;
        reading.length = 2;
        writing.mark = false;
        rc = target->ops->set_actions(target, writing);
        if (rc != ActionsResult::kOk) return rc;
    }
    rc = source->ops->set_actions(source, reading);
    if (rc != ActionsResult::kOk) return rc;
    PivotConverter* pivot = as_pivot_converter(cd);
    if (pivot->bytes == nullptr) return ActionsResult::kOk;
    if (a.unmappable == Action::kSkip || a.invalid == Action::kSkip ||
        a.invalid == Action::kSubstitute) {
        pivot->bytes = nullptr;
        return ActionsResult::kOk;
    }
    if (a.bytes == nullptr && a.unmappable == Action::kDefault) return ActionsResult::kOk;
    // Composed tables are shared and kept: the old one stays for others.
    const SbcsPivot* composed = nullptr;
    if (pivot_bytes_open(pivot->source_converter, pivot->target_converter, &composed) ==
        ComposeResult::kNoMemory)
        return ActionsResult::kNoMemory;
    pivot->bytes = composed;
    return ActionsResult::kOk;
}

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
    .direct_table = converter_no_table,
    .whole_call = pivot_bytes_whole_call,
};

void close_inner(Converter* source, Converter* target) {
    if (converter_valid(source)) converter_close(source);
    if (converter_valid(target)) converter_close(target);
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
        open_outcome_merge(outcome, &target_outcome);
        close_inner(source, target);
        platform_free(memory);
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
    if (pivot_bytes_open(source, target, &bytes) == ComposeResult::kNoMemory) {
        open_outcome_set(outcome, OpenStatus::kNoMemory, nullptr, nullptr,
                         "no memory for the composed byte table");
        close_inner(source, target);
        platform_free(memory);
        return invalid_converter();
    }

    uint8_t* buffer = static_cast<uint8_t*>(platform_alloc(kPivotInitialBufferSize));
    if (buffer == nullptr) {
        open_outcome_set(outcome, OpenStatus::kNoMemory, nullptr, nullptr,
                         "no memory for the pivot buffer");
        close_inner(source, target);
        platform_free(memory);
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
    return &cd->base;
}

namespace {

// Room for the largest character a table writes, a substitution string
// included: enough for the probe below.
constexpr std::size_t kProbeRoom = 64;

// Stage two's verdict on the next unit when the caller's output is exactly
// full. Offered no room at all, the target would measure instead, so it is
// run on that one unit into scratch room and its state put back: a unit it
// cannot take stops, any other has no room, as a kernel offered too little
// room decides.
ExecResult verdict_without_room(Converter* target, const uint8_t* unit) {
    ConverterStateGuard state(target);
    uint8_t scratch[kProbeRoom];
    ExecResult r = converter_exec(target, unit, 2, scratch, sizeof scratch);
    if (r.status != ExecStatus::kStopped) {
        r = ExecResult{};
        r.status = ExecStatus::kOutputFull;
    }
    r.consumed = 0;
    r.written = 0;
    r.substitutions = 0;
    return r;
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
ExecResult pivot_converter_exec(Converter* base, const uint8_t* input_start,
                                std::size_t input_length, uint8_t* output_start,
                                std::size_t output_room) {
    PivotConverter* cd = as_pivot_converter(base);
    // A reset request is not passed on: nothing changes.
    if (input_start == nullptr) return ExecResult{};
    if (cd->bytes != nullptr && output_start != nullptr && output_room != 0)
        return pivot_bytes_exec(cd, input_start, input_length, output_start, output_room);

    const uint8_t* in = input_start;
    std::size_t in_left = input_length;
    uint8_t* out = output_start;
    std::size_t out_left = output_room;
    const uint8_t** input = &in;
    std::size_t* input_count = &in_left;
    uint8_t** output = &out;
    std::size_t* output_count = &out_left;
    // The call's result from where the pointers stand.
    const auto result = [&](ExecStatus status, std::size_t substitutions, ExecStop stop) {
        ExecResult r = exec_result(status, input_length - in_left, output_room - out_left,
                                   substitutions);
        r.stop = stop;
        return r;
    };

    // Measuring (no room) holds for the whole call: each piece is measured
    // from a count of 0 and its size taken off the caller's count.
    const bool measuring = *output_count == 0;
    std::size_t total = 0;
    for (;;) {
        const uint8_t* const piece_input = *input;
        const std::size_t piece_count = *input_count;
        // The source's shift state at the start of the piece, for the rollback.
        ConverterStateGuard piece_state(cd->source_converter);

        uint8_t* stage_output = cd->buffer;
        std::size_t stage_room = cd->buffer_size;
        const ExecResult r1 = converter_exec_advancing(cd->source_converter, input, input_count,
                                                       &stage_output, &stage_room);

        cd->pending = cd->buffer;
        cd->pending_count = cd->buffer_size - stage_room;
        const std::size_t intermediate = cd->pending_count;

        // Each way returns its record in place (no copy of a record just
        // written, which would stall on the reload).
        const auto stage_two = [&]() -> ExecResult {
            if (intermediate == 0) return ExecResult{};
            if (measuring) {
                std::size_t room = 0;
                ExecResult r = converter_exec_advancing(cd->target_converter, &cd->pending,
                                                        &cd->pending_count, output, &room);
                *output_count += room;  // room wrapped below zero by this piece's size
                return r;
            }
            if (*output_count == 0) return verdict_without_room(cd->target_converter, cd->pending);
            return converter_exec_advancing(cd->target_converter, &cd->pending, &cd->pending_count,
                                            output, output_count);
        };
        const ExecResult r2 = stage_two();
        if (r2.status != ExecStatus::kOk) {
            *input = piece_input;
            *input_count = piece_count;
            const std::size_t consumed = intermediate - cd->pending_count;
            // Stage one ran over the piece and left the source in the state
            // of its end. The second run must start in the state of the
            // restored position, or a stateful source would read its first
            // bytes in the wrong shift state.
            piece_state.restore_now();
            // The piece's substitutions: stage one's over the text that
            // reached the output, and stage two's.
            std::size_t substitutions = total + r2.substitutions;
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
                substitutions += converter_exec_advancing(cd->source_converter, input, input_count,
                                                          &redo_output, &redo_room)
                                     .substitutions;
            }
            cd->pending_count = 0;
            // The stop's character is the source's, which stage two did not
            // see: converter_exec_naming_stop reads it where the input now
            // stands.
            return result(r2.status, substitutions, ExecStop{});
        }
        piece_state.keep();
        total += r1.substitutions + r2.substitutions;
        cd->pending_count = 0;
        if (r1.status == ExecStatus::kOk) break;
        // A full buffer is the end of a piece, not of the call; a stage-one
        // output full that wrote nothing could never end, and is passed on.
        if (r1.status != ExecStatus::kOutputFull || intermediate == 0)
            return result(r1.status, total, r1.stop);
    }
    return result(ExecStatus::kOk, total, ExecStop{});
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
