// The GB18030 converters: GB18030 against UCS-2, one direction per
// descriptor, every code point both ways, without a table file. The data
// (the two-byte codes and the runs of four-byte BMP codes) is generated from
// ICU's gb18030 into gb18030_tables.inc; the code points above U+FFFF are
// the four-byte codes from 0x90308130 in order, surrogate pairs in UCS-2.
//
// Read as ICU reads it: 0x80 and 0xFF are invalid alone; a lead 0x81-0xFE
// followed by a byte that neither ends a two-byte code nor goes on to a
// four-byte one is invalid alone (with 0xFF: both bytes), and so is the lead
// of a four-byte code whose third or fourth byte is out of range; a
// four-byte code in range without a character is invalid whole (kStopped,
// the input left at it). A code cut by the end of the input is incomplete
// (kIncomplete, left in the input). From UCS-2, a surrogate pair is one
// character; a lone surrogate is the one unmappable unit (the "sub"
// modifier: the substitution byte 0x1A, or "subchar"); a high surrogate as
// the last unit of the input is incomplete (kIncomplete).
#pragma once

#include <cstddef>
#include <cstdint>

#include "converter/converter.h"

namespace zeq {

struct OpenOutcome;

extern ConverterClass gb18030_converter_class;

// True for "GB18030", the part of `name` before any "@".
bool is_gb18030_name(const char* name);

// Exactly one of `to` and `from` is a GB18030 name, the other is empty
// (UCS-2). Modifiers: "sub", "subchar" (1 to 31 bytes), "endian" (of the
// UCS-2 side); the others are accepted and change nothing. Options as for
// converter_open_with, of which substitution_off applies.
Converter* gb18030_converter_open_full(ConverterClass* cls, const char* to, const char* from,
                                       const ConverterOpenOptions* options, OpenOutcome* outcome);

}  // namespace zeq
