// The pivot between two single-byte code sets as one byte-to-byte pass: the
// two tables composed at open, converted with the byte-table kernel, with
// the results, substitution counts, stops and input positions of the
// two-stage conversion.
#pragma once

#include <cstddef>
#include <cstdint>

#include "converter/converter.h"
#include "table/sbcs_pivot.h"

namespace zeq {

struct PivotConverter;

// kComposed with *bytes_out the composed table (shared, kept for the
// process); kNotComposable (*bytes_out null) when the inner converters are
// not two single-byte tables alone; kNoMemory when a new table cannot be
// allocated (ComposeResult, table/sbcs_pivot.h).
ComposeResult pivot_bytes_open(Converter* source, Converter* target, const SbcsPivot** bytes_out);

#ifdef ZEQ_TEST_SEAMS
// Tests only (built into the tests' library alone): with false, pivots
// opened afterwards take the two-stage path whatever their tables (default
// true).
void pivot_bytes_set_enabled_for_test(bool enabled);
#endif

// The whole-call operation (ConverterOperations::whole_call) of a pivot with
// a composed table (none: says no): the byte-table kernel over a whole call of up to 64 KiB that has
// room for all and no byte that stops or substitutes.
bool pivot_bytes_whole_call(Converter* cd, const uint8_t* input, std::size_t input_count,
                            uint8_t* output, std::size_t output_count, std::size_t* written);

// The exec of a pivot with a composed table, for calls with input and room to
// write into (measuring takes the two-stage path).
ExecResult pivot_bytes_exec(PivotConverter* cd, const uint8_t* input, std::size_t input_count,
                            uint8_t* output, std::size_t output_room);

}  // namespace zeq
