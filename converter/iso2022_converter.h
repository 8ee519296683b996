// The ISO-2022 converters: ISO-2022-JP and ISO-2022-KR against UCS-2, one
// direction per descriptor. Their double-byte sets are the 7-bit form of a
// bundled EUC table's pairs (each byte minus 0x80): JIS X 0208 from EUC-JP,
// KS X 1001 from IBM-970. The escape state is the descriptor's own and lasts
// from piece to piece; the end of a text (converter_finish) goes back to
// ASCII (ESC ( B, or SI).
//
// ISO-2022-JP reads ESC ( B ASCII, ESC ( J JIS X 0201 Roman, ESC ( I JIS X
// 0201 katakana, ESC $ @ and ESC $ B JIS X 0208; CR and LF end a double-byte
// or katakana run. It writes ASCII, then JIS X 0201 Roman, then JIS X 0208
// (the set in use first), an escape only where the set changes.
// ISO-2022-JP-1 also reads and writes JIS X 0212 (ESC $ ( D, EUC-JP's code
// set 3); ISO-2022-JP-2 also GB 2312 (ESC $ A, IBM-5478), KS X 1001 (ESC $ (
// C, windows-949) and the upper halves of ISO-8859-1 and -7 (ESC . A, ESC .
// F into G2, a byte after ESC N; IBM-9005); a line end forgets G2. They
// write the set in use first, then JP-2's G2 set in use, then ASCII, JIS X
// 0201 Roman, ISO-8859-1, JIS X 0208, ISO-8859-7, JIS X 0212, GB 2312, KS X
// 1001, as ICU's ISO_2022,locale=ja,version=1 and 2 do.
// ISO-2022-KR reads SO/SI and takes the header ESC $ ) C wherever it stands;
// it writes the header before the first character. Another escape sequence
// is invalid input (kStopped); one cut by the end of the input is incomplete
// (kIncomplete, left in the input).
#pragma once

#include <cstddef>
#include <cstdint>

#include "converter/converter.h"

namespace zeq {

struct OpenOutcome;

extern ConverterClass iso2022_converter_class;

// True for "ISO-2022-JP", "ISO-2022-JP-1", "ISO-2022-JP-2" and "ISO-2022-KR",
// the part of `name` before any "@".
bool is_iso2022_name(const char* name);

// Exactly one of `to` and `from` is an ISO-2022 name, the other is empty
// (UCS-2). Modifiers read: "endian" (the UCS-2 side), "sub" (from UCS-2:
// unmappable characters become the substitution byte 0x1A unless "no").
Converter* iso2022_converter_open_full(ConverterClass* cls, const char* to, const char* from,
                                       const ConverterOpenOptions* options, OpenOutcome* outcome);

}  // namespace zeq
