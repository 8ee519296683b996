// A table object from a code set name: the table found and loaded by the
// locator (locate/), the object made over it by the table layer (table/).
#pragma once

#include <cstdint>

#include "table/loaded_table.h"
#include "table/uconv_object.h"

namespace zeq {

struct OpenOutcome;

// Finds and loads the table of `code_set_name` (no modifiers) and makes an
// object over it for conversions in `uses` (TableUse). 0 with the object in
// *object_out, holding one use of the cache entry; otherwise the locator's
// result (table_locate, locate/table_locate.h) or uconv_create's
// (CreateResult), nothing held and *object_out null.
// *outcome (may be null) records why it failed, or the table's path.
int table_object_open(const char* code_set_name, uint32_t map, uint32_t sub,
                      uint16_t to_ucs_subchar, const char* subchar, UconvObject** object_out,
                      OpenOutcome* outcome = nullptr, uint32_t uses = kTableUseBoth);
// Gives the object's use of the cache entry back and frees it: 0, or
// kCacheBadEntry (locate/table_cache.h) for no object or one that holds no
// use (not freed).
int table_object_close(UconvObject* object);

}  // namespace zeq
