// A pivot between a single-byte code set and UTF-8 that converts in one pass:
// the kernel of the level takes each character from the code set's bytes to
// UTF-8 (or back) through the tables of the pair (table/simd/kernels.h,
// SbcsUtf8Tables), with no UCS-2 between. What the kernel leaves (a byte or
// a unit without mapping, ill-formed or four-byte UTF-8, a cut character, a
// character that does not fit) goes, one character at a time, through the
// pivot's two converters, which apply their settings and actions to it as
// the pivot's own exec does; measuring calls and resets go to that exec.
// The descriptor stays a pivot in every other respect.
#pragma once

#include "converter/converter.h"

namespace zeq {

// Gives the pivot `cd` (valid, just opened) the one-pass exec when one side
// is a single-byte table read or written as it is (no newline swap), the
// other side UTF-8, the table gives no surrogate unit, and the kernel level
// has the kernels; otherwise changes nothing.
void sbcs_utf8_attach(Converter* cd);

#ifdef ZEQ_TEST_SEAMS
// Tests only: opens made while off keep the pivot's exec.
void sbcs_utf8_set_enabled_for_test(bool enabled);
#endif

}  // namespace zeq
