// The UCS converter: one table-driven code set against UCS-2, one direction
// per descriptor. At this interface UCS-2 is a byte stream (little-endian
// unless the "endian" modifier says big); the table object below counts
// UCS-2 in units and takes 32-bit counts.
#pragma once

#include <cstddef>
#include <cstdint>

#include "converter/converter.h"

namespace zeq {

struct UconvObject;
struct OpenOutcome;
struct SbcsTables;

struct UcsConverter {
    Converter base;  // exec: exec_from_ucs or exec_to_ucs
    UconvObject* table;       // owned
    uint32_t from_ucs_order;  // kUcsOrderBig: UCS-2 input is big-endian
    uint32_t to_ucs_order;    // kUcsOrderBig: UCS-2 output is big-endian
    bool newline_swap;        // 0x15 and 0x25 trade U+0085 and U+000A ("newline=unix")
    const SbcsTables* sbcs;   // a single-byte table's kernel tables; null: another kind
    bool text_continues;      // from UCS-2: more of the text follows this input (set_text_continues)
};

extern ConverterClass ucs_converter_class;

// Class operations (Converter layer contract in converter.h). Exactly one of
// `to` and `from` names the code set: `from` when non-empty (code set to
// UCS-2, the name taken whole unless its modifiers carry "newline", see
// source_name_length), otherwise `to`, whose modifiers are read.
//
// On input from UCS-2 a surrogate pair is one character: the tables hold
// none above U+FFFF, so it is one character without mapping (one
// substitution, or a stop at its first unit), as is a lone surrogate; a high
// surrogate as the last unit of the input is incomplete (left in the
// input). A table that maps a surrogate unit keeps its mapping.
Converter* ucs_converter_open(ConverterClass* cls, const char* to, const char* from);
// The same, recording in *outcome (may be null) why the open failed.
Converter* ucs_converter_open_detailed(ConverterClass* cls, const char* to, const char* from,
                                       OpenOutcome* outcome);
// Both, with the options of converter_open_with (may be null).
Converter* ucs_converter_open_full(ConverterClass* cls, const char* to, const char* from,
                                   const ConverterOpenOptions* options, OpenOutcome* outcome);
int ucs_converter_close(Converter* cd);
ExecResult exec_from_ucs(Converter* cd, const uint8_t* input, std::size_t input_count,
                         uint8_t* output, std::size_t output_room);
ExecResult exec_to_ucs(Converter* cd, const uint8_t* input, std::size_t input_count,
                       uint8_t* output, std::size_t output_room);

// Exchanges the bytes of each pair; only the even part of `count` is done.
// With a null `destination` the pairs are swapped in place in `source`
// (which must then be writable).
void swap_byte_pairs(uint8_t* destination, const uint8_t* source, std::size_t count);

inline bool is_ucs_converter(const Converter* cd) { return cd->ops->kind == ConverterKind::kUcs; }
inline UcsConverter* as_ucs_converter(Converter* cd) { return reinterpret_cast<UcsConverter*>(cd); }
inline const UcsConverter* as_ucs_converter(const Converter* cd) {
    return reinterpret_cast<const UcsConverter*>(cd);
}

#ifdef ZEQ_TEST_SEAMS
// Tests only (built into the tests' library alone): the most units or bytes
// offered to one table call (default and 0: UINT32_MAX). Larger counts are
// converted in several table calls.
void ucs_converter_set_call_limit_for_test(uint32_t limit);
#endif

}  // namespace zeq
