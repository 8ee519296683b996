// One directed conversion inside a handle: two code set names and the one
// converter of their route (route.h): an identity copy, the converter
// layer's classes, or the built-in byte tables.
#pragma once

#include <cstdint>

#include "api/route.h"
#include "zeqiconv.h"

namespace zeq {

struct Converter;

constexpr int kCodeSetNameSize = 65;  // 64 characters and the NUL

struct ConversionStep {
    uint32_t from_code_page;
    char from_code_set[kCodeSetNameSize];
    uint32_t to_code_page;
    char to_code_set[kCodeSetNameSize];
    Converter* converter;  // the route's; never null
    RouteKind route;
};

ResultCode step_open(uint32_t from_code_page, uint32_t to_code_page, ConversionStep** step_out);
// step_open with both names already looked up (as lookup_code_set wrote them
// into kCodeSetNameSize-byte fields, which are copied whole): the names of a
// code page do not change once the first lookup has loaded the table, so
// QorICONV_Init hands over its own instead of looking them up again.
ResultCode step_open_named(uint32_t from_code_page, uint32_t to_code_page,
                           const char* from_code_set, const char* to_code_set,
                           ConversionStep** step_out);
ResultCode step_close(ConversionStep* step);
// *output_length: capacity on entry, bytes written on return.
ResultCode step_convert(ConversionStep* step, const uint8_t* input, uint32_t input_length,
                        uint8_t* output, uint32_t* output_length);
// Converts into a buffer of its own (freed with platform_free by the caller).
ResultCode step_convert_alloc(ConversionStep* step, const uint8_t* input, uint32_t input_length,
                              uint8_t** buffer_out, uint32_t* length_out);
// The first buffer size step_convert_alloc tries, in 64 bits (it may exceed
// what a uint32_t holds; step_convert_alloc then gives RC_NO_MEMORY).
uint64_t step_alloc_first_size(const ConversionStep* step, uint32_t input_length);
// True when step_convert with this capacity is a size query of the step's
// converter (capacity 0, or 1 towards UCS-2); false for the converters of
// whole-text calls (identity and built-in steps), which answer such a call
// with RC_OUTPUT_TOO_SMALL.
bool step_measures(const ConversionStep* step, uint32_t capacity);

}  // namespace zeq
