// What the streaming interface needs of an open converter beyond exec: the
// target's substitution character written on its own, the substitution
// settings chosen per stream, and which tables it uses.
#pragma once

#include <cstddef>
#include <cstdint>

#include "converter/converter.h"

namespace zeq {

struct UconvObject;

// The character that starts at `bytes` (`count` bytes available), read in the
// converter's current source shift state, which is left as it was: what a
// class's source_char operation answers, with which
// converter_exec_naming_stop names the character of a stop (ExecStop).
struct SourceChar {
    std::size_t length;   // its bytes; for a cut character, the bytes available
    bool complete;        // false: the input ends inside it
    bool mapped;          // it has a UCS-2 value (code_point)
    uint32_t code_point;  // the value when mapped, else 0xFFFFFFFF
};

// True when the converter reads UCS-2 (its source is UCS-2) or writes it.
bool converter_reads_ucs2(Converter* cd);
bool converter_writes_ucs2(Converter* cd);

// Writes the target's substitution character at *output, as the kernel of the
// target's kind writes a substituted character (a stateful target shifts as
// needed); towards UCS-2 the unit U+001A in the output's byte order.
// kOk; kOutputFull without room (nothing written); kStopped when the target
// has no substitution bytes.
ExecStatus converter_write_substitution(Converter* cd, uint8_t** output,
                                        std::size_t* output_count);

// Sets the converter's actions (ConverterActions, converter.h): an
// ActionsResult (kNoDescriptor for no open descriptor).
ActionsResult converter_set_actions(Converter* cd, const ConverterActions& actions);

// The table objects of the converter: source side (reads code set bytes)
// and target side (writes them); null where that side is UCS-2.
UconvObject* converter_reading_table(Converter* cd);
UconvObject* converter_writing_table(Converter* cd);

// For the classes' operations (ConverterOperations, converter.h) on their
// UCS-2 sides, which the UCS and UTF-8 converters share.
//
// The UCS-2 character at a stop (`count` bytes, at least one): a surrogate
// pair is one character of two units (as the converters read it), a high
// surrogate that ends the input is cut, anything else is one unit.
void ucs2_source_char(const uint8_t* bytes, std::size_t count, bool big_endian, SourceChar* out);
// Writes `unit`, which replaces a character towards UCS-2 (U+001A, or the
// caller's unit): kOk, or kOutputFull below 2 bytes of room.
ExecStatus ucs2_write_substitution(uint8_t** output, std::size_t* output_count, uint16_t unit,
                            bool big_endian);
// The unit that a converter writing UCS-2 writes for invalid input under
// kSubstitute: the mark inside a pivot, the caller's two bytes read in the
// output's byte order, else U+001A.
uint16_t ucs2_bad_unit(const ConverterActions& actions, bool big_endian);

}  // namespace zeq
