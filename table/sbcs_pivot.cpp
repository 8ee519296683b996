// Composition of two single-byte tables. The rules per byte are those of
// to_ucs_sbcs and from_ucs_sbcs: a byte without unit takes the object's
// to-UCS-2 substitute when substitution to UCS-2 is on, a unit without byte
// takes the first substitution byte when substitution from UCS-2 is on and
// the object has substitution bytes.
#include "table/sbcs_pivot.h"

#include <atomic>

#include "platform/alloc.h"
#include "locate/uconv_table_file.h"

namespace zeq {

namespace {

bool source_substitutes(const UconvObject* o) { return sub_to_ucs(o->sub); }
bool target_substitutes(const UconvObject* o) {
    return sub_from_ucs(o->sub) && o->subchar_length != 0;
}

// What the composed table depends on besides the two tables.
struct PivotKey {
    const LoadedTable* from;
    const LoadedTable* to;
    bool source_subs;
    uint16_t to_ucs_subchar;  // when source_subs
    bool target_subs;
    uint8_t subchar;          // when target_subs
    bool operator==(const PivotKey&) const = default;
};

PivotKey key_of(const UconvObject* source, const UconvObject* target) {
    PivotKey k{source->entry, target->entry, source_substitutes(source), 0, target_substitutes(target), 0};
    if (k.source_subs) k.to_ucs_subchar = source->to_ucs_subchar;
    if (k.target_subs) k.subchar = target->subchar[0];
    return k;
}

struct PivotEntry {
    PivotEntry* next;
    PivotKey key;
    SbcsPivot pivot;
};

// Entries are complete before they are published and never change or go, so
// readers walk the list without a lock; two threads building the same pair
// at once both publish, and later lookups find the first.
std::atomic<PivotEntry*> g_pivots{nullptr};

}  // namespace

ComposeResult sbcs_pivot_find(const UconvObject* source, const UconvObject* target,
                    const SbcsPivot** pivot_out) {
    *pivot_out = nullptr;
    if (source->kind != UCONV_SBCS || target->kind != UCONV_SBCS ||
        source->sbcs == nullptr || target->sbcs == nullptr)
        return ComposeResult::kNotComposable;
    // Surrogates in the intermediate text are characters of their own to the
    // second stage (a pair is one), which a byte-for-byte table cannot follow.
    if (source->sbcs->to_has_surrogate) return ComposeResult::kNotComposable;
    const PivotKey key = key_of(source, target);
    if (key.source_subs && (key.to_ucs_subchar & 0xF800) == 0xD800)
        return ComposeResult::kNotComposable;
    for (PivotEntry* e = g_pivots.load(std::memory_order_acquire); e != nullptr; e = e->next) {
        if (e->key == key) {
            *pivot_out = &e->pivot;
            return ComposeResult::kComposed;
        }
    }
    auto* entry = static_cast<PivotEntry*>(platform_alloc(sizeof(PivotEntry)));
    if (entry == nullptr) return ComposeResult::kNoMemory;
    entry->key = key;
    if (!sbcs_pivot_build(source, target, &entry->pivot)) {
        platform_free(entry);
        return ComposeResult::kNotComposable;
    }
    PivotEntry* head = g_pivots.load(std::memory_order_relaxed);
    do {
        entry->next = head;
    } while (!g_pivots.compare_exchange_weak(head, entry, std::memory_order_release,
                                             std::memory_order_relaxed));
    *pivot_out = &entry->pivot;
    return ComposeResult::kComposed;
}

#ifdef ZEQ_TEST_SEAMS
void sbcs_pivot_forget_for_test() {
    PivotEntry* e = g_pivots.exchange(nullptr, std::memory_order_acq_rel);
    while (e != nullptr) {
        PivotEntry* next = e->next;
        platform_free(e);
        e = next;
    }
}
#endif

bool sbcs_pivot_build(const UconvObject* source, const UconvObject* target, SbcsPivot* pivot) {
    if (source->kind != UCONV_SBCS || target->kind != UCONV_SBCS) return false;
    const SbcsTables* from = source->sbcs;
    const SbcsTables* to = target->sbcs;
    if (from == nullptr || to == nullptr) return false;
    // Stage two reads a surrogate pair as one character (one substitution),
    // which a table of single bytes cannot give: such sources keep the stages.
    for (unsigned b = 0; b < 256; ++b)
        if ((from->to_ucs[b] & 0xF800) == 0xD800) return false;
    const bool source_subs = source_substitutes(source);
    const bool target_subs = target_substitutes(target);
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
