#include "converter/table_object.h"

#include <cerrno>

#include "locate/open_outcome.h"
#include "locate/table_cache.h"
#include "locate/table_locate.h"

namespace zeq {

int table_object_open(const char* code_set_name, uint32_t map, uint32_t sub,
                      uint16_t to_ucs_subchar, const char* subchar, UconvObject** object_out,
                      OpenOutcome* outcome, uint32_t uses) {
    if (object_out == nullptr || code_set_name == nullptr) {
        if (object_out != nullptr) *object_out = nullptr;
        errno = EINVAL;
        return kCreateNullArgument;
    }
    *object_out = nullptr;
    TableCacheEntry* entry = nullptr;
    const int rc = table_locate(code_set_name, &entry, outcome);
    if (rc != 0) return rc;
    const int created = uconv_create(&entry->table, uses, map, sub, to_ucs_subchar, subchar, object_out);
    if (created == kCreateOk) return 0;
    const int error = errno;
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
    errno = error;
    return created;
}

int table_object_close(UconvObject* object) {
    if (object == nullptr || object->entry == nullptr || object->entry->table_data == nullptr ||
        table_cache_use_count(table_cache_entry_of(object->entry)) < 1) {
        errno = EBADF;
        return 1;
    }
    TableCacheEntry* entry = table_cache_entry_of(object->entry);
    uconv_destroy(object);
    return table_cache_release(entry);
}

}  // namespace zeq
