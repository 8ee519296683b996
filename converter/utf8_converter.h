// The UTF-8 converter: UTF-8 (code page 1208) against UCS-2, one direction
// per descriptor, without a table. A table code set converts to and from
// UTF-8 through a pivot converter whose UTF-8 side is one of these.
//
// UTF-8 is read strictly: overlong forms, encoded surrogates, values above
// U+10FFFF, bytes that start no character and leads whose next byte cannot
// continue them are illegal (kStopped, the input left at the first byte of the
// ill-formed part); a sequence cut by the end of the input is incomplete
// (kIncomplete, left in the input). A character above U+FFFF is written to UCS-2
// as a surrogate pair. From UCS-2, a surrogate pair is one character of four
// bytes; a lone surrogate has no UTF-8 form and is substituted (when the
// "sub" modifier allows it) or refused (kStopped); a high surrogate as the
// last unit of the input is incomplete (kIncomplete).
#pragma once

#include <cstddef>
#include <cstdint>

#include "converter/converter.h"

namespace zeq {

struct OpenOutcome;

// Substitution bytes of UTF-8 when no "subchar" modifier gives others: U+FFFD.
constexpr uint8_t kUtf8Replacement[3] = {0xEF, 0xBF, 0xBD};

struct Utf8Converter {
    Converter base;           // exec: utf8_exec_decode or utf8_exec_encode
    uint32_t from_ucs_order;  // kUcsOrderBig: UCS-2 input is big-endian
    uint32_t to_ucs_order;    // kUcsOrderBig: UCS-2 output is big-endian
    bool substitute;          // from UCS-2: lone surrogates are substituted
    uint8_t subchar[32];      // the first subchar_length bytes are used
    uint32_t subchar_length;
    Action invalid;           // to UCS-2: what becomes of bytes that are no UTF-8
    uint16_t bad_unit;        // the unit written for them under Action::kSubstitute
    bool skip_unmapped;       // from UCS-2: lone surrogates are dropped
    bool substitute_mark;     // from UCS-2: kSubstituteMark gives the substitution bytes
};

extern ConverterClass utf8_converter_class;

// True for the names of the UTF-8 code set: "UTF-8" and "IBM-1208", the
// first `length` characters of `name` compared exactly.
bool is_utf8_code_set(const char* name, std::size_t length);
// The same for a whole target name: its part before any "@".
bool is_utf8_target_name(const char* name);
// The same for a source name: the whole name, or its part before "@".
bool is_utf8_source_name(const char* name);

// Class operations. Exactly one of `to` and `from` is a UTF-8 name, the
// other is empty (UCS-2). Modifiers of either name are read: "sub" (from
// UCS-2: lone surrogates substituted unless it is "no" or "to-ucs"),
// "subchar" (1 to 31 bytes, written as they are), "endian" (byte order of
// the UCS-2 side), "map" and "newline" (accepted; nothing to do for UTF-8).
Converter* utf8_converter_open(ConverterClass* cls, const char* to, const char* from);
// The same, recording in *outcome (may be null) why the open failed: a
// malformed modifier text, an unusable substitution string or no memory.
Converter* utf8_converter_open_detailed(ConverterClass* cls, const char* to, const char* from,
                                        OpenOutcome* outcome);
// Both, with the options of converter_open_with (may be null), of which
// substitution_off applies: lone surrogates are then refused.
Converter* utf8_converter_open_full(ConverterClass* cls, const char* to, const char* from,
                                    const ConverterOpenOptions* options, OpenOutcome* outcome);
int utf8_converter_close(Converter* cd);
ExecResult utf8_exec_decode(Converter* cd, const uint8_t* input, std::size_t input_count,
                            uint8_t* output, std::size_t output_room);
ExecResult utf8_exec_encode(Converter* cd, const uint8_t* input, std::size_t input_count,
                            uint8_t* output, std::size_t output_room);

inline bool is_utf8_converter(const Converter* cd) { return cd->ops->kind == ConverterKind::kUtf8; }
inline Utf8Converter* as_utf8_converter(Converter* cd) { return reinterpret_cast<Utf8Converter*>(cd); }

// What stands at the start of `count` bytes of UTF-8 (count > 0).
enum class Utf8Status { kCharacter, kIllegal, kIncomplete };
struct Utf8Char {
    Utf8Status status;
    std::size_t length;   // bytes of the character, or of the ill-formed part
                          // (its longest start that could begin a character,
                          // at least 1), or the bytes available when cut
    uint32_t code_point;  // the scalar value of a character, else 0xFFFFFFFF
};
Utf8Char utf8_scan(const uint8_t* bytes, std::size_t count);

// Units of the UTF-16 character that starts at the little-endian unit bytes
// `units` (`unit_count` whole units, > 0): 2 for a surrogate pair, else 1.
// Its scalar value (a lone surrogate stands for itself) in *code_point.
std::size_t utf16_char_units(const uint8_t* units, std::size_t unit_count, uint32_t* code_point);

}  // namespace zeq
