// Composition of two single-byte tables. The rules per byte are those of
// to_ucs_sbcs and from_ucs_sbcs: a byte without unit takes the object's
// to-UCS-2 substitute when substitution to UCS-2 is on, a unit without byte
// takes the first substitution byte when substitution from UCS-2 is on and
// the object has substitution bytes.
#include "table/sbcs_pivot.h"

#include "locate/table_cache.h"
#include "table/uconv_table_file.h"

namespace zeq {

bool sbcs_pivot_build(const UconvObject* source, const UconvObject* target, SbcsPivot* pivot) {
    if (source->kind != UCONV_SBCS || target->kind != UCONV_SBCS) return false;
    const SbcsTables* from = source->entry->sbcs;
    const SbcsTables* to = target->entry->sbcs;
    if (from == nullptr || to == nullptr) return false;
    const bool source_subs = source->sub != 0 && source->sub != 2;
    const bool target_subs = target->sub != 0 && target->sub != 1 && target->subchar_length != 0;
    for (unsigned b = 0; b < 256; ++b) {
        uint8_t substitutions = 0;
        bool stops = false;
        uint16_t u = from->to_ucs[b];
        if (u == uconv_table_file::kNoMapping) {
            if (source_subs) {
                u = source->to_ucs_subchar;
                ++substitutions;
            } else {
                stops = true;
            }
        }
        uint8_t out = 0;
        if (!stops) {
            out = to->from_flat[u];
            if (out == to->unmapped_byte && u != to->unmapped_ucs) {
                if (target_subs) {
                    out = target->subchar[0];
                    ++substitutions;
                } else {
                    stops = true;
                }
            }
        }
        pivot->map.out.value[b] = stops ? 0 : out;
        pivot->map.stop.value[b] = stops || substitutions != 0 ? 0xFF : 0;
        pivot->substitutions[b] = stops ? 0 : substitutions;
        pivot->marked_out[b] = out;
    }
    byte_map_finish(&pivot->map);
    return true;
}

}  // namespace zeq
