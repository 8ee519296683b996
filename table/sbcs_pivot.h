// Two single-byte tables composed through UCS-2 into one byte-to-byte table,
// with the outcome of every byte settled as the two conversions would settle
// it: a plain byte, a byte that converts with one or two substitutions, or
// a byte that stops the conversion as unmapped.
#pragma once

#include <cstdint>

#include "table/simd/kernels.h"
#include "table/uconv_object.h"

namespace zeq {

struct SbcsPivot {
    ByteMap map;                 // map.stop marks every byte that is not plain
    uint8_t substitutions[256];  // of a marked byte: 1 or 2, or 0 when it stops
    uint8_t marked_out[256];     // of a marked byte that converts: its output
};

// Fills *pivot for `source` (to UCS-2) followed by `target` (from UCS-2) and
// returns true, when both are single-byte tables with derived tables;
// otherwise returns false and leaves *pivot alone.
bool sbcs_pivot_build(const UconvObject* source, const UconvObject* target, SbcsPivot* pivot);

// The composed table of the pair with the objects' substitution settings,
// built on first use and kept for the life of the process (one per pair of
// tables and settings met, so opens after the first cost a list walk).
// What sbcs_pivot_find gives, one meaning each.
enum class ComposeResult : uint8_t {
    kComposed,       // *pivot_out is the composed table
    kNotComposable,  // not two single-byte tables, or the source gives surrogates
    kNoMemory,       // a new table could not be allocated
};
// The result says which; *pivot_out is null unless kComposed.
ComposeResult sbcs_pivot_find(const UconvObject* source, const UconvObject* target,
                    const SbcsPivot** pivot_out);

#ifdef ZEQ_TEST_SEAMS
// Tests only (built into the tests' library alone): frees the composed tables, which name loaded tables by their
// address, before table_cache_drop_unused_for_test frees entries (a freed
// entry's address may come back for another table). Not thread-safe; no
// converter of a composed table may be open.
void sbcs_pivot_forget_for_test();
#endif

}  // namespace zeq
