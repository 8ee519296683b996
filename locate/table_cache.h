// Process-wide cache of loaded tables, keyed by path; entries live until the
// process ends.
#pragma once

#include <atomic>
#include <cstdint>

namespace zeq {

// Built by the table layer (table/loaded_table.h); the cache only keeps them.
struct SbcsTables;
struct DbcsFromUcsTables;
struct EbcdicPairs;
struct SbcsUtf8Tables;

struct LoadedTable {
    const uint8_t* table_data = nullptr;  // the whole image, validated at load
    const char* path = nullptr;           // the path it was loaded from
    // Null until built; once set, never changed while the table lives. Two
    // first opens meeting may both build one: the first to publish it is
    // kept, the other frees its copy.
    std::atomic<const SbcsTables*> sbcs{nullptr};              // kind 1, both directions
    std::atomic<const DbcsFromUcsTables*> dbcs_from{nullptr};  // kinds 2 and 4, from UCS-2
    std::atomic<const EbcdicPairs*> ebcdic_pairs{nullptr};     // kind 4, to UCS-2
    // Kind 1 against UTF-8 (from sbcs), built by the first converter that
    // joins the two, which may hold the table as read-only.
    mutable std::atomic<const SbcsUtf8Tables*> sbcs_utf8{nullptr};
};

constexpr int kUseShards = 8;
struct UseShard {
    int32_t count;
    char after[60];
};

struct TableCacheEntry {
    std::atomic<TableCacheEntry*> next{nullptr};
    // The image (validated at load) and its path, in the entry's block, and
    // the slots of the tables the table layer derives from it.
    LoadedTable table;
    // The use count, in shards a cache line (64 bytes) apart from each
    // other, from the fields above and from the image behind the entry:
    // opens and closes on every thread change it, while every conversion and
    // every release reads those, so that threads opening the same table do
    // not pass one line between them. A thread takes its uses from its own
    // shard and gives them back to the shard of the thread that closes; the
    // count is the sum (table_cache_use_count). Padding rather than
    // alignment: the block comes from malloc.
    char before_uses[64];
    UseShard uses[kUseShards];
};

struct OpenOutcome;
struct PlatformMutex;

// Results of the cache, one meaning each (the result is all it reports).
enum CacheResult : int {
    kCacheOk = 0,
    kCacheBadEntry = 1,     // not an entry of the cache
    kCacheNotTable = 4,     // not a (sound) table
    kCacheUnreadable = 5,   // cannot open or read (also: not a regular file)
    kCacheNoMemory = 6,     // no memory (also when the open of the file lacked it)
};

// kCacheOk, kCacheNotTable, kCacheUnreadable or kCacheNoMemory.
int table_cache_acquire(const char* path, TableCacheEntry** entry_out);
// The same, also recording in *outcome (may be null) why a load failed.
int table_cache_acquire_detailed(const char* path, TableCacheEntry** entry_out,
                                 OpenOutcome* outcome);
// True when a table is loaded under exactly this path: it serves whatever
// has become of the file since.
bool table_cache_contains(const char* path);
// The cache's mutex (null without memory for it), which also orders the
// table locator's writers; and one more use of an entry (an atomic add, no
// lock).
PlatformMutex* table_cache_mutex();
void table_cache_hold(TableCacheEntry* entry);
// The entry that holds `table` (a table of an entry).
TableCacheEntry* table_cache_entry_of(const LoadedTable* table);
// kCacheOk, or kCacheBadEntry (not an entry); takes no lock.
int table_cache_release(TableCacheEntry* entry);

// The entry's use count, read without the cache's mutex (entries are never
// freed, and the load is atomic, so a holder may look at it any time).
int32_t table_cache_use_count(const TableCacheEntry* entry);

#ifdef ZEQ_TEST_SEAMS
// Tests only (built into the tests' library alone): the list head, to walk
// the entries.
TableCacheEntry* table_cache_head_for_test();
// Tests only: frees every entry that nothing uses (its derived tables through
// `free_derived`), so that a process loading
// table after table (a fuzzer) holds only what is open. What names entries
// must be forgotten first (table_locate_reset_for_test,
// sbcs_pivot_forget_for_test). Not to be
// called while another thread opens or closes.
void table_cache_drop_unused_for_test(void (*free_derived)(LoadedTable* table));
#endif

}  // namespace zeq
