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
#include "locate/open_outcome.h"
#include "platform/alloc.h"

namespace zeq {

ConverterClass pivot_converter_class = {
    10, {'C', 'L'}, 0x40000000, 28, pivot_converter_open, pivot_converter_exec,
    pivot_converter_close, 0,
};

namespace {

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
    Converter* source = converter_open_detailed("UCS-2", from, outcome);
    Converter* target = converter_open_detailed(to, "UCS-2", &target_outcome);
    if (!converter_valid(source) || !converter_valid(target)) {
        const int error = errno;
        open_outcome_merge(outcome, &target_outcome);
        close_inner(source, target);
        platform_free(memory);
        errno = error;
        class_set_error(cls, error);
        return invalid_converter();
    }
    // Inside a pivot the target reads the intermediate buffer, which the
    // source converter always writes little-endian: an "endian" modifier on
    // the target name has no effect here (a malformed one still fails above).
    if (is_ucs_converter(target)) as_ucs_converter(target)->from_ucs_order = kUcsOrderLittle;

    // Two single-byte code sets convert in one pass through their composed table.
    SbcsPivot* bytes = nullptr;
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
        platform_free(bytes);
        close_inner(source, target);
        platform_free(memory);
        errno = ENOMEM;
        class_set_error(cls, ENOMEM);
        return invalid_converter();
    }

    PivotConverter* cd = new (memory) PivotConverter{};
    cd->base.head = class_copy(cls);
    cd->target_converter = target;
    cd->source_converter = source;
    cd->buffer = buffer;
    cd->buffer_size = kPivotInitialBufferSize;
    cd->pending = buffer;
    cd->pending_count = 0;
    cd->bytes = bytes;
    class_set_error(cls, errno);
    return &cd->base;
}

std::size_t pivot_converter_exec(Converter* base, const uint8_t** input, std::size_t* input_count,
                                 uint8_t** output, std::size_t* output_count) {
    PivotConverter* cd = as_pivot_converter(base);
    // A reset request is not passed on: nothing changes, not even the error word.
    if (input == nullptr) return 0;
    if (cd->bytes != nullptr && pivot_bytes_apply(input, output, output_count))
        return pivot_bytes_exec(cd, input, input_count, output, output_count);

    // Stage one writes at most one unit (two bytes) per input byte, so a
    // buffer of twice the input count holds the whole intermediate text. An
    // input whose doubled count does not fit the 32-bit size is refused
    // rather than given a short buffer.
    const std::size_t n = *input_count;
    if (n > UINT32_MAX / 2) {
        errno = ENOMEM;
        return fail(cd, ENOMEM);
    }
    const uint32_t needed = static_cast<uint32_t>(2 * n);
    if (cd->buffer == nullptr || cd->buffer_size < needed) {
        // The old buffer goes first; until the new one is there the
        // descriptor holds none (size 0), so a failure here leaves it to
        // allocate again on the next call, never to write into freed memory.
        platform_free(cd->buffer);
        cd->buffer = nullptr;
        cd->buffer_size = 0;
        cd->pending = nullptr;
        cd->pending_count = 0;
        const uint32_t size = std::max(needed, kPivotInitialBufferSize);
        uint8_t* buffer = static_cast<uint8_t*>(platform_alloc(size));
        if (buffer == nullptr) {
            errno = ENOMEM;
            return fail(cd, ENOMEM);
        }
        cd->buffer = buffer;
        cd->buffer_size = size;
    }

    const uint8_t* const start_input = *input;
    const std::size_t start_count = n;
    // The source's shift state at the start of the call, for the rollback.
    ConverterState start_state;
    converter_save_state(cd->source_converter, &start_state);

    std::size_t total = 0;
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

    const std::size_t r2 =
        converter_exec(cd->target_converter, &cd->pending, &cd->pending_count, output, output_count);
    if (r2 == kConverterError) {
        const int stage_two_error = errno;
        *input = start_input;
        *input_count = start_count;
        const std::size_t consumed = intermediate - cd->pending_count;
        // Stage one ran over the whole input and left the source in the state
        // of its end. The second run must start in the state of the restored
        // position, the one of the start of the call, or a stateful source
        // would read its first bytes in the wrong shift state.
        converter_restore_state(cd->source_converter, &start_state);
        if (consumed != 0) {
            // Re-converts exactly the source text whose UCS-2 form stage two
            // took, then stops for want of room (ignored), leaving the input
            // and the source's shift state just after that text.
            uint8_t* redo_output = cd->buffer;
            std::size_t redo_room = consumed;
            converter_exec(cd->source_converter, input, input_count, &redo_output, &redo_room);
        }
        cd->pending_count = 0;
        return fail(cd, stage_two_error);
    }
    total += r2;
    if (r1 == kConverterError) return fail(cd, stage_one_error);
    cd->base.head.error = errno;
    return total;
}

int pivot_converter_close(Converter* base) {
    PivotConverter* cd = as_pivot_converter(base);
    const int target_result = converter_close(cd->target_converter);
    const int source_result = converter_close(cd->source_converter);
    platform_free(cd->buffer);
    platform_free(cd->bytes);
    platform_free(cd);
    return target_result == -1 || source_result == -1 ? -1 : 0;
}

}  // namespace zeq
