// Look-ups in a table's extension section (locate/uconv_table_file.h): the
// characters beyond U+FFFF and those of several code points, which the rows
// give as unmapped. The exact per-character loops of the kernels ask these
// where the rows say "no mapping"; the fast paths never meet them (see
// table/to_ucs.cpp and uconv_from_ucs).
#pragma once

#include <cstddef>
#include <cstdint>

#include "locate/uconv_table_file.h"
#include "table/simd/kernels.h"

namespace zeq {

// To UCS-2: the units of the character of `length` bytes at `bytes` (for
// kind 4 the pair, without shift bytes), into units[0..3]; 0 when the
// section has none for it.
unsigned extension_to_units(const TableExtension& ext, const uint8_t* bytes, std::size_t length,
                            uint16_t units[uconv_table_ext::kMaxUnits]);

// True when the `available` bytes at `bytes` begin some character of
// `length` bytes that the section maps to UCS-2 (a character cut by the end
// of the input that can still go on).
bool extension_to_prefix(const TableExtension& ext, const uint8_t* bytes, std::size_t available,
                         std::size_t length);

// True when some entry from UCS-2 begins with the unit u.
inline bool extension_starts(const TableExtension& ext, uint16_t u) {
    return ((ext.starts[u >> 3] >> (u & 7)) & 1) != 0;
}

// Where runs from UCS-2 must be looked at: range 0 the surrogates, the
// others (at most three) hold every second unit of the entries that begin
// with a unit below U+D800 or above U+DFFF (a base letter and its mark),
// near ones merged into one range when there are more. A unit outside them
// follows no such first unit in any entry. count is 1 when no entry has
// such a first unit.
UnitRanges extension_cut_ranges(const TableExtension& ext);

// From UCS-2: the longest entry whose units begin the `count` little-endian
// units at `units`, or null. The entry's bytes and length are read with
// extension_entry_bytes.
const uint8_t* extension_from_match(const TableExtension& ext, const uint8_t* units, std::size_t count);
// True when some entry of more than `count` units begins with the `count`
// little-endian units at `units`: the units that follow in the text may
// complete it.
bool extension_from_pending(const TableExtension& ext, const uint8_t* units, std::size_t count);
inline unsigned extension_entry_units(const uint8_t* entry) { return entry[uconv_table_ext::kFromUnitCount]; }
inline unsigned extension_entry_length(const uint8_t* entry) { return entry[uconv_table_ext::kFromLength]; }
inline const uint8_t* extension_entry_bytes(const uint8_t* entry) { return entry + uconv_table_ext::kFromBytes; }

}  // namespace zeq
