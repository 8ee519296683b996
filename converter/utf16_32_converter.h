// The UTF-16 and UTF-32 converters: UTF-16LE, UTF-16BE, UTF-16, UTF-32LE,
// UTF-32BE and UTF-32 against UCS-2, one direction per descriptor, without
// a table. A table code set or UTF-8 converts to and from them through a
// pivot converter whose side is one of these.
//
// Read strictly: in UTF-16 a lone surrogate, in UTF-32 a value above
// U+10FFFF or a surrogate is illegal (kStopped, the input left at its unit);
// a unit or a surrogate pair cut by the end of the input is incomplete
// (kIncomplete, left in the input). A character above U+FFFF is a surrogate pair
// in UCS-2. From UCS-2, a surrogate pair is one character; a lone surrogate
// has no form and is substituted (U+FFFD in the target's form, or the
// "subchar" bytes) when the "sub" modifier allows it, else refused (kStopped);
// a high surrogate as the last unit of the input is incomplete (kIncomplete).
//
// UTF-16 and UTF-32 carry a byte-order mark, as ICU's converters of those
// names on the platforms the library is built for: read, a mark at the
// start of a text (FE FF / FF FE, 00 00 FE FF / FF FE 00 00) sets the byte
// order and gives no character, and a text without one is big-endian;
// written, a text starts with the mark FF FE (FF FE 00 00) and goes on
// little-endian. The start of a text: the open, a reset, the end of a text
// in the streaming interface. Whether the mark was read or written is the
// converter's state (converter_save_state).
#pragma once

#include <cstddef>
#include <cstdint>

#include "converter/converter.h"

namespace zeq {

struct OpenOutcome;

enum class UtfForm : uint8_t { k16Le, k16Be, k16, k32Le, k32Be, k32 };

struct UtfFormConverter {
    Converter base;        // exec: utf_form_exec_decode or utf_form_exec_encode
    UtfForm form;
    uint8_t unit;          // bytes of a code unit: 2 or 4
    bool marked;           // UTF-16 or UTF-32: a byte-order mark
    bool big;              // the form's byte order (of a marked form: as last read or written)
    bool ucs_big;          // the UCS-2 side is big-endian
    uint32_t state;        // 0 at the start of a text; 1 once the mark was read or written
    bool substitute;       // from UCS-2: lone surrogates are substituted
    uint8_t subchar[32];   // the first subchar_length bytes are used
    uint32_t subchar_length;
    Action invalid;        // to UCS-2: what becomes of units that are no character
    uint16_t bad_unit;     // the unit written for them under Action::kSubstitute
    bool skip_unmapped;    // from UCS-2: lone surrogates are dropped
    bool substitute_mark;  // from UCS-2: kSubstituteMark gives the substitution bytes
};

extern ConverterClass utf_form_converter_class;

// The form a code set name stands for (its part before any "@"): true for
// "UTF-16", "UTF-16LE", "UTF-16BE", "UTF-32", "UTF-32LE" and "UTF-32BE".
bool utf_form_of_name(const char* name, UtfForm* form);

// Exactly one of `to` and `from` is such a name, the other is empty (UCS-2).
// Modifiers: "sub", "subchar" (1 to 31 bytes), "endian" (of the UCS-2
// side), "map" and "newline" (accepted; nothing to do). Options as for
// converter_open_with, of which substitution_off applies.
Converter* utf_form_converter_open(ConverterClass* cls, const char* to, const char* from);
Converter* utf_form_converter_open_full(ConverterClass* cls, const char* to, const char* from,
                                        const ConverterOpenOptions* options, OpenOutcome* outcome);
int utf_form_converter_close(Converter* cd);

inline bool is_utf_form_converter(const Converter* cd) {
    return cd->ops->kind == ConverterKind::kUtfForm;
}
inline UtfFormConverter* as_utf_form_converter(Converter* cd) {
    return reinterpret_cast<UtfFormConverter*>(cd);
}

// The mark state (0 or 1), and whether the form has one at all.
uint32_t utf_form_state(const Converter* cd);
void utf_form_set_state(Converter* cd, uint32_t state);

}  // namespace zeq
