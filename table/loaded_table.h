// A loaded, validated table image and the tables the kernels derive from it.
// The image is the locator's (locate/ reads, validates and caches it); the
// derived tables are this layer's, built the first time a table object that
// reads them is made, so that a table opened for one direction pays for that
// direction only.
#pragma once

#include <atomic>
#include <cstdint>

namespace zeq {

struct SbcsTables;
struct DbcsFromUcsTables;

struct LoadedTable {
    const uint8_t* table_data = nullptr;  // the whole image, validated at load
    const char* path = nullptr;           // the path it was loaded from
    // Null until built; once set, never changed while the table lives. Two
    // first opens meeting may both build one: the first to publish it is
    // kept, the other frees its copy.
    std::atomic<const SbcsTables*> sbcs{nullptr};              // kind 1, both directions
    std::atomic<const DbcsFromUcsTables*> dbcs_from{nullptr};  // kinds 2 and 4, from UCS-2
};

// The directions a table object converts in, which decide what is built.
enum TableUse : uint32_t {
    kTableUseToUcs = 1,
    kTableUseFromUcs = 2,
    kTableUseBoth = 3,
};

// Builds what conversions in `uses` read and the table lacks yet: for kind 1
// the single-byte tables, for kinds 2 and 4 from UCS-2 the single bytes of
// rows 0x00 and 0xFF and, for kind 2 where the chosen kernel level has the
// block kernel, the flat table of every unit's code (128 KiB). Nothing for
// kind 3 or for kinds 2 and 4 to UCS-2. False without memory (the table then
// stays as it was).
bool loaded_table_prepare(LoadedTable* table, uint32_t uses);
// Frees the derived tables; only when nothing can read them any more.
void loaded_table_free_derived(LoadedTable* table);

}  // namespace zeq
