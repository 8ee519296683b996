// Process-wide cache of loaded tables, keyed by path; entries live until the
// process ends.
#pragma once

#include <cstdint>

namespace zeq {

struct SbcsTables;

struct TableCacheEntry {
    TableCacheEntry* next;
    const char* path;
    const uint8_t* table_data;  // the whole image, validated at load
    int32_t use_count;
    // Kind 1: the tables built from the image at load (in the same block).
    const SbcsTables* sbcs = nullptr;
};

// 0 ok; 4 EINVAL not a (sound) table; 5 cannot open or read; 6 ENOMEM.
int table_cache_acquire(const char* path, TableCacheEntry** entry_out);
// 0 ok; 1 EBADF not an entry of the cache.
int table_cache_release(TableCacheEntry* entry);

// The entry's use count, read without the cache's mutex (entries are never
// freed, and the load is atomic, so a holder may look at it any time).
int32_t table_cache_use_count(const TableCacheEntry* entry);

// Tests only: the list head, to walk the entries.
TableCacheEntry* table_cache_head_for_test();

}  // namespace zeq
