#include "api/conversion_step.h"

#include <cstring>

#include "api/result_codes.h"
#include "api/route.h"
#include "codeset/code_page_class.h"
#include "codeset/code_set_names.h"
#include "converter/converter.h"
#include "locate/open_outcome.h"
#include "platform/alloc.h"

namespace zeq {

namespace {

// converter_open treats "UCS-2" and the empty name alike as the UCS-2 side.
bool converts_to_ucs2(const ConversionStep* step) {
    return step->to_code_set[0] == '\0' || std::strcmp(step->to_code_set, "UCS-2") == 0;
}

// Takes 64 bits so that the test is meaningful (and warning-free) where
// size_t has 32.
bool fits_u32(uint64_t value) { return value <= UINT32_MAX; }

}  // namespace

bool step_measures(const ConversionStep* step, uint32_t capacity) {
    if (step == nullptr || step->converter->ops->whole_text) return false;
    return capacity == 0 || (capacity == 1 && converts_to_ucs2(step));
}

namespace {

// The rest of an open once both names stand in the step; frees the step
// when the open fails.
ResultCode open_converter(ConversionStep* step, uint32_t from_code_page, uint32_t to_code_page,
                          ConversionStep** step_out) {
    step->from_code_page = from_code_page;
    step->to_code_page = to_code_page;

    // A pair the converter layer cannot open for want of a usable table, a
    // known code set or readable modifiers takes the built-in tables; that is
    // not a failure. A lack of memory is.
    RouteRequest request{};
    request.from = RouteSide{step->from_code_set, is_ucs2_code_page(from_code_page), true,
                             from_code_page, false};
    request.to = RouteSide{step->to_code_set, is_ucs2_code_page(to_code_page), true, to_code_page,
                           false};
    request.five = true;
    const Route route = route_open(request);
    if (route.converter == invalid_converter()) {
        platform_free(step);
        return RC_NO_MEMORY;
    }
    step->converter = route.converter;
    step->route = route.kind;
    *step_out = step;
    return RC_OK;
}

}  // namespace

ResultCode step_open(uint32_t from_code_page, uint32_t to_code_page, ConversionStep** step_out) {
    *step_out = nullptr;
    auto* step = static_cast<ConversionStep*>(platform_alloc_zeroed(sizeof(ConversionStep)));
    if (step == nullptr) return RC_NO_MEMORY;

    ResultCode rc = lookup_code_set(from_code_page, step->from_code_set);
    if (rc == RC_OK) rc = lookup_code_set(to_code_page, step->to_code_set);
    if (rc != RC_OK) {
        platform_free(step);
        return rc;
    }
    return open_converter(step, from_code_page, to_code_page, step_out);
}

ResultCode step_open_named(uint32_t from_code_page, uint32_t to_code_page,
                           const char* from_code_set, const char* to_code_set,
                           ConversionStep** step_out) {
    *step_out = nullptr;
    auto* step = static_cast<ConversionStep*>(platform_alloc(sizeof(ConversionStep)));
    if (step == nullptr) return RC_NO_MEMORY;
    std::memcpy(step->from_code_set, from_code_set, kCodeSetNameSize);
    std::memcpy(step->to_code_set, to_code_set, kCodeSetNameSize);
    return open_converter(step, from_code_page, to_code_page, step_out);
}

ResultCode step_close(ConversionStep* step) {
    if (step == nullptr) return RC_OK;
    ResultCode rc = RC_OK;
    if (converter_close(step->converter) == -1) rc = RC_FAILED;
    platform_free(step);
    return rc;
}

// Each call converts a whole text, because the host learns neither how much
// input was consumed nor can it flush: a successful call ends a stateful
// target in the single-byte state, and a size query or a failed call puts the
// converter's state back as it was before the call, so that a retry converts
// exactly as the first attempt would have. A successful real conversion keeps
// the source state for the next buffer of the same text.
ResultCode step_convert(ConversionStep* step, const uint8_t* input, uint32_t input_length,
                        uint8_t* output, uint32_t* output_length) {
    if (input_length == 0) {
        *output_length = 0;
        return RC_OK;
    }

    Converter* converter = step->converter;
    const uint32_t capacity = *output_length;

    // A short call is mostly this function's and the exec's bookkeeping: the
    // class's whole-call operation converts it at once where nothing in it
    // needs that bookkeeping, with the outcome the general path gives (the
    // bytes written; no state to keep). Anything else goes the general way.
    if (const auto whole_call = converter->ops->whole_call; whole_call != nullptr) {
        std::size_t written = 0;
        if (whole_call(converter, input, input_length, output, capacity, &written)) {
            *output_length = static_cast<uint32_t>(written);
            return RC_OK;
        }
    }

    const bool measuring = step_measures(step, capacity);

    // A size query or a failed call leaves the state as it was.
    ConverterStateGuard state(converter);

    const ExecResult run = converter_exec(converter, input, input_length, output, capacity);
    ResultCode rc = result_code_of(run.status);
    // The identity copy and the built-in conversions write nothing when they
    // fail, and the count stays.
    if (rc != RC_OK && converter->ops->whole_text) return rc;

    // Without a stateful table there is no shift state to end. A measuring
    // run wrote nothing, and its finish only counts.
    std::size_t out_left = static_cast<std::size_t>(capacity) - run.written;
    uint8_t* out = measuring ? output : output + run.written;
    if (state.stateful() && rc == RC_OK &&
        converter_finish(converter, &out, &out_left, measuring) != ExecStatus::kOk)
        rc = RC_OUTPUT_TOO_SMALL;
    if (!measuring && rc == RC_OK) state.keep();

    // A measuring run's size may pass the capacity, and the finish then
    // wraps out_left below zero, so the difference is the size needed. A
    // size that a 32-bit count cannot report is a failure rather than a
    // truncated answer. (Where size_t has 32 bits the count wraps modulo 2^32
    // itself; such a size would need more than the whole address space for
    // the input.)
    const std::size_t written = static_cast<std::size_t>(capacity) - out_left;
    if (!fits_u32(written)) {
        *output_length = 0;
        return RC_FAILED;
    }
    *output_length = static_cast<uint32_t>(written);
    return rc;
}

uint64_t step_alloc_first_size(const ConversionStep* step, uint32_t input_length) {
    const uint64_t n = input_length;
    if (step == nullptr || step->route == RouteKind::kIdentity) return n;  // a copy
    if (is_ucs2_code_page(step->to_code_page))
        return is_multibyte_code_page(step->from_code_page) ? n + (n & 1) : 2 * n;
    if (is_ucs2_code_page(step->from_code_page))
        return is_multibyte_code_page(step->to_code_page) ? n : n / 2;
    return n;
}

// Sizes are computed in 64 bits; a buffer that a 32-bit count cannot describe
// is reported as RC_NO_MEMORY, never allocated short.
ResultCode step_convert_alloc(ConversionStep* step, const uint8_t* input, uint32_t input_length,
                              uint8_t** buffer_out, uint32_t* length_out) {
    *buffer_out = nullptr;
    *length_out = 0;

    const uint64_t n = input_length;
    const uint64_t growth = n + (n & 1);
    uint64_t size = step_alloc_first_size(step, input_length);

    for (;;) {
        if (size > UINT32_MAX) return RC_NO_MEMORY;
        auto* buffer = static_cast<uint8_t*>(platform_alloc(static_cast<std::size_t>(size)));
        if (buffer == nullptr) return RC_NO_MEMORY;

        uint32_t length = static_cast<uint32_t>(size);
        ResultCode rc = step_convert(step, input, input_length, buffer, &length);
        // A buffer of 0 bytes (1 towards UCS-2) makes a converter measure
        // instead of convert; such an answer is the size needed, not data,
        // and is treated as a buffer too small.
        if (rc == RC_OK && step_measures(step, static_cast<uint32_t>(size)) && input_length > 0)
            rc = RC_OUTPUT_TOO_SMALL;
        if (rc == RC_OK) {
            if (length < size && length > 0) {
                void* shrunk = platform_realloc(buffer, length);
                if (shrunk != nullptr) buffer = static_cast<uint8_t*>(shrunk);
            }
            *buffer_out = buffer;
            *length_out = length;
            return RC_OK;
        }
        platform_free(buffer);
        if (rc != RC_OUTPUT_TOO_SMALL) return rc;
        size += growth;
    }
}

}  // namespace zeq
