#include "converter/table_object.h"

#include "locate/open_outcome.h"
#include "locate/table_cache.h"
#include "locate/table_locate.h"

namespace zeq {

namespace {
// The mark of an object that holds a use of its entry.
constexpr uint32_t kHoldsUse = 0x55534531;
}  // namespace

int table_object_open(const char* code_set_name, uint32_t map, uint32_t sub,
                      uint16_t to_ucs_subchar, const char* subchar, UconvObject** object_out,
                      OpenOutcome* outcome, uint32_t uses) {
    if (object_out == nullptr || code_set_name == nullptr) {
        if (object_out != nullptr) *object_out = nullptr;
        return kCreateNullArgument;
    }
    *object_out = nullptr;
    TableCacheEntry* entry = nullptr;
    const int rc = table_locate(code_set_name, &entry, outcome);
    if (rc != 0) return rc;
    const int created = uconv_create(&entry->table, uses, map, sub, to_ucs_subchar, subchar, object_out);
    if (created == kCreateOk) {
        (*object_out)->holds_use = kHoldsUse;
        return 0;
    }
    table_cache_release(entry);
    if (created == kCreateNoMemory) {
        open_outcome_set(outcome, OpenStatus::kNoMemory, nullptr, nullptr,
                         "no memory for the table object");
    } else {
        open_outcome_set(outcome, OpenStatus::kNoSubstitution, nullptr, nullptr,
                         created == kCreateSubcharTooLong
                             ? "the substitution string is too long for the table"
                             : "the table has no substitution character");
    }
    return created;
}

int table_object_close(UconvObject* object) {
    // The object's own mark says whether it holds a use: the count itself
    // is the sum of shards that other threads change (locate/table_cache.h).
    if (object == nullptr || object->entry == nullptr || object->entry->table_data == nullptr ||
        object->holds_use != kHoldsUse)
        return kCacheBadEntry;
    const int rc = table_cache_release(table_cache_entry_of(object->entry));
    if (rc != kCacheOk) return rc;
    object->holds_use = 0;
    uconv_destroy(object);
    return 0;
}

}  // namespace zeq
