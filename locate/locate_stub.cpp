// STUB: replaced by table_search.cpp, index_list.cpp and table_cache.cpp.
#include <cerrno>

#include "locate/table_cache.h"
#include "locate/table_search.h"

namespace zeq {
// Fails each search with 5 and EINVAL, leaving the second argument unwritten.
int table_search(const char*, char*) { errno = EINVAL; return 5; }
int index_list_load(const char*, std::size_t, const char*, TableIndexList**) { return 1; }
// Gives the result that index_list.cpp gives for a null list: 3, with the file name nulled.
int index_list_find(const char*, const char** file_name_out, const TableIndexList*) {
    *file_name_out = nullptr;
    return 3;
}
// Only clears the caller's pointer, since index_list_load here makes no block to free.
void index_list_free(TableIndexList** list) { *list = nullptr; }
int index_list_compare(const void*, const void*) { return 0; }
int table_cache_acquire(const char*, TableCacheEntry** entry_out) { *entry_out = nullptr; return 5; }
int table_cache_release(TableCacheEntry*) { errno = EBADF; return 1; }
TableCacheEntry* table_cache_head_for_test() { return nullptr; }
}  // namespace zeq
