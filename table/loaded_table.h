// The tables the kernels derive from a loaded table image. The image and
// the slots for its derived tables are the locator's (locate/table_cache.h:
// it reads, validates and caches the image); the derived tables are this
// layer's, built the first time a table object that reads them is made, so
// that a table opened for one direction pays for that direction only.
#pragma once

#include <cstdint>

#include "locate/table_cache.h"

namespace zeq {

// The directions a table object converts in, which decide what is built.
enum TableUse : uint32_t {
    kTableUseToUcs = 1,
    kTableUseFromUcs = 2,
    kTableUseBoth = 3,
};

// Builds what conversions in `uses` read and the table lacks yet: for kind 1
// the single-byte tables, for kinds 2 and 4 from UCS-2 the single bytes of
// rows 0x00 and 0xFF and, where the chosen kernel level has the
// block kernels, the flat table of every unit's code (128 KiB); for kind 4
// to UCS-2 at the AVX-512 level, the flat table of every pair's value
// (128 KiB). Nothing for kind 3 or for kind 2 to UCS-2. False without memory
// (the table then stays as it was).
bool loaded_table_prepare(LoadedTable* table, uint32_t uses);
// The tables of a single-byte table against UTF-8 (table/simd/kernels.h),
// built at the first call from its single-byte tables (which must be built);
// null without memory or for another kind.
const SbcsUtf8Tables* loaded_table_sbcs_utf8(const LoadedTable* table);
// Frees the derived tables; only when nothing can read them any more.
void loaded_table_free_derived(LoadedTable* table);

}  // namespace zeq
