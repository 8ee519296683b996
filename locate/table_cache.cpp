// The table cache: every table the process has loaded, keyed by the path
// string it was asked for, in one list that is never shortened. The first
// entry stays the head and later ones are linked right behind it.
//
// One mutex orders the loads: it is held while a lookup by path walks the
// list and while the list is extended, never while a file is opened or read;
// so two threads missing the same path at once may both load it, and both
// entries stay (later lookups take the first in order). The links are atomic
// and an entry is complete before it is linked, so a release walks the list
// without the mutex; use counts are atomic adds. An open of a table the
// locator remembers (locate/table_locate.cpp) and its close take no lock.
#include "locate/table_cache.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <new>

#include "locate/open_outcome.h"
#include "platform/alloc.h"
#include "platform/platform.h"
#include "locate/uconv_table_file.h"

namespace zeq {

namespace {

std::atomic<TableCacheEntry*> g_head{nullptr};

// The mutex is created by the first acquisition of the process, through
// platform_once so that first acquisitions meeting on several threads end
// up with one mutex. Should that creation find no memory, a later
// acquisition tries again under the next once-flag (a bounded number of
// times), so one failed allocation does not disable the cache for good. A
// creation runs only after the previous one is known to have failed, so at
// most one mutex is ever made.
constexpr int kMutexAttempts = 8;
PlatformOnce g_mutex_once[kMutexAttempts];  // zero: ZEQ_PLATFORM_ONCE_INIT
std::atomic<int> g_mutex_attempt{0};
std::atomic<PlatformMutex*> g_mutex{nullptr};

void create_cache_mutex() {
    if (g_mutex.load(std::memory_order_acquire) == nullptr)
        g_mutex.store(platform_mutex_create(), std::memory_order_release);
}

// Null when no mutex could be made (no memory): the caller reports kCacheNoMemory.
PlatformMutex* cache_mutex() {
    PlatformMutex* mutex = g_mutex.load(std::memory_order_acquire);
    if (mutex != nullptr) return mutex;
    int attempt = g_mutex_attempt.load(std::memory_order_acquire);
    if (attempt >= kMutexAttempts) return nullptr;
    platform_once(&g_mutex_once[attempt], create_cache_mutex);
    mutex = g_mutex.load(std::memory_order_acquire);
    if (mutex == nullptr) g_mutex_attempt.compare_exchange_strong(attempt, attempt + 1);
    return mutex;
}

// The shard of the calling thread: threads take them in turn.
std::atomic<unsigned> g_next_shard{0};
int this_thread_shard() {
    thread_local const int shard =
        static_cast<int>(g_next_shard.fetch_add(1, std::memory_order_relaxed) % kUseShards);
    return shard;
}

std::atomic_ref<int32_t> shard_of(TableCacheEntry* entry, int shard) {
    return std::atomic_ref<int32_t>(entry->uses[shard].count);
}

// The sum of the shards: exact when no other thread opens or closes the
// table meanwhile.
int32_t uses_of(TableCacheEntry* entry) {
    int32_t sum = 0;
    for (int i = 0; i < kUseShards; ++i) sum += shard_of(entry, i).load(std::memory_order_relaxed);
    return sum;
}

// Entries are never freed while the process runs (the tests' drop aside),
// so a count is only a number: relaxed adds.
void add_use(TableCacheEntry* entry, int32_t delta) {
    shard_of(entry, this_thread_shard()).fetch_add(delta, std::memory_order_relaxed);
}

TableCacheEntry* first_entry() { return g_head.load(std::memory_order_acquire); }
TableCacheEntry* next_entry(const TableCacheEntry* e) { return e->next.load(std::memory_order_acquire); }

TableCacheEntry* find_entry(const char* path) {
    for (TableCacheEntry* e = first_entry(); e != nullptr; e = next_entry(e))
        if (std::strcmp(e->table.path, path) == 0) return e;
    return nullptr;
}

// Reads the file into a new entry block (fields, image, path). Result 0, or
// the failure code as described at table_cache_acquire; the outcome (when
// given) says which failure it was.
int load_entry(const char* path, TableCacheEntry** entry_out, OpenOutcome* outcome) {
    FileOpenFailure failure = FileOpenFailure::kNone;
    std::FILE* file = platform_fopen(path, "rb", &failure);
    if (file == nullptr) {
        if (failure == FileOpenFailure::kNoMemory) {
            open_outcome_set(outcome, OpenStatus::kNoMemory, nullptr, path, "no memory to open the table");
            return kCacheNoMemory;
        }
        if (failure == FileOpenFailure::kNotRegular) {
            open_outcome_set(outcome, OpenStatus::kNotRegularFile, nullptr, path,
                             "the table path is not a regular file");
        } else {
            open_outcome_set(outcome, OpenStatus::kUnreadable, nullptr, path,
                             "the table file cannot be opened");
        }
        return kCacheUnreadable;
    }
    uint8_t header[uconv_table_file::kHeaderSize];
    if (std::fread(header, sizeof header, 1, file) != 1) {
        std::fclose(file);
        open_outcome_set(outcome, OpenStatus::kUnreadable, nullptr, path,
                         "the table file is shorter than its header");
        return kCacheUnreadable;
    }
    const uint32_t size = table_size(header);
    // A table_size larger than the file is refused before any memory is
    // taken for it, so a bogus header never costs gigabytes.
    long file_size = -1;
    if (std::fseek(file, 0, SEEK_END) == 0) file_size = std::ftell(file);
    if (file_size < 0 || uint64_t{size} > static_cast<uint64_t>(file_size)) {
        std::fclose(file);
        open_outcome_set(outcome, OpenStatus::kUnreadable, nullptr, path,
                         "table_size is larger than the file");
        return kCacheUnreadable;
    }
    const std::size_t path_size = std::strlen(path) + 1;
    const std::size_t fixed = sizeof(TableCacheEntry) + path_size;
    if (size > SIZE_MAX - fixed) {
        std::fclose(file);
        open_outcome_set(outcome, OpenStatus::kNoMemory, nullptr, path, "no memory for the table");
        return kCacheNoMemory;
    }
    auto* block = static_cast<uint8_t*>(platform_alloc_lines(fixed + size));
    if (block == nullptr) {
        std::fclose(file);
        open_outcome_set(outcome, OpenStatus::kNoMemory, nullptr, path, "no memory for the table");
        return kCacheNoMemory;
    }
    auto* entry = reinterpret_cast<TableCacheEntry*>(block);
    uint8_t* image = block + sizeof(TableCacheEntry);
    char* path_copy = reinterpret_cast<char*>(image + size);
    std::memcpy(path_copy, path, path_size);
    new (entry) TableCacheEntry{};
    entry->table.path = path_copy;
    entry->table.table_data = image;
    entry->uses[this_thread_shard()].count = 1;

    // A table_size of 0 reads nothing, which counts as a failed read.
    const bool read = std::fseek(file, 0, SEEK_SET) == 0 && std::fread(image, size, 1, file) == 1;
    std::fclose(file);
    if (!read) {
        platform_free_lines(block);
        open_outcome_set(outcome, OpenStatus::kUnreadable, nullptr, path,
                         "the table file could not be read whole");
        return kCacheUnreadable;
    }
    // The start of the header, then the whole table: the kernels read rows,
    // nodes and prefix records without bounds checks, so only an image in
    // which everything reachable lies inside table_size bytes is kept. A
    // table_size below the 628-byte header fails here too (kCacheNotTable), so
    // nothing reads a header field past the image.
    const char* why = nullptr;
    const bool header_ok = uconv_table_header_ok(image, size);
    if (!header_ok || !uconv_table_validate(image, size, &why)) {
        platform_free_lines(block);
        open_outcome_set(outcome, OpenStatus::kMalformed, nullptr, path,
                         !header_ok ? "the file does not start like a conversion table"
                                    : (why != nullptr ? why : "the table is malformed"));
        return kCacheNotTable;
    }
    *entry_out = entry;
    return kCacheOk;
}

}  // namespace

PlatformMutex* table_cache_mutex() { return cache_mutex(); }

void table_cache_hold(TableCacheEntry* entry) { add_use(entry, 1); }

bool table_cache_contains(const char* path) {
    PlatformMutex* mutex = cache_mutex();
    if (mutex == nullptr || path == nullptr) return false;
    platform_mutex_wait(mutex);
    const bool found = find_entry(path) != nullptr;
    platform_mutex_release(mutex);
    return found;
}

int table_cache_acquire(const char* path, TableCacheEntry** entry_out) {
    return table_cache_acquire_detailed(path, entry_out, nullptr);
}

int table_cache_acquire_detailed(const char* path, TableCacheEntry** entry_out,
                                 OpenOutcome* outcome) {
    *entry_out = nullptr;
    PlatformMutex* mutex = cache_mutex();
    if (mutex == nullptr) {
        open_outcome_set(outcome, OpenStatus::kNoMemory, nullptr, path, "no memory for the cache's mutex");
        return kCacheNoMemory;
    }
    if (path == nullptr) return kCacheUnreadable;

    platform_mutex_wait(mutex);
    TableCacheEntry* hit = find_entry(path);
    if (hit != nullptr) add_use(hit, 1);
    platform_mutex_release(mutex);
    if (hit != nullptr) {
        *entry_out = hit;
        return kCacheOk;
    }

    TableCacheEntry* entry = nullptr;
    const int rc = load_entry(path, &entry, outcome);
    if (rc != 0) return rc;

    platform_mutex_wait(mutex);
    TableCacheEntry* head = g_head.load(std::memory_order_relaxed);
    if (head == nullptr) {
        g_head.store(entry, std::memory_order_release);
    } else {
        entry->next.store(head->next.load(std::memory_order_relaxed), std::memory_order_relaxed);
        head->next.store(entry, std::memory_order_release);
    }
    platform_mutex_release(mutex);
    *entry_out = entry;
    return kCacheOk;
}

TableCacheEntry* table_cache_entry_of(const LoadedTable* table) {
    return reinterpret_cast<TableCacheEntry*>(reinterpret_cast<std::uintptr_t>(table) -
                                              offsetof(TableCacheEntry, table));
}

int table_cache_release(TableCacheEntry* entry) {
    TableCacheEntry* e = entry != nullptr ? first_entry() : nullptr;
    while (e != nullptr && e != entry) e = next_entry(e);
    if (e == nullptr) return kCacheBadEntry;
    add_use(e, -1);
    return kCacheOk;
}

int32_t table_cache_use_count(const TableCacheEntry* entry) {
    return uses_of(const_cast<TableCacheEntry*>(entry));
}

#ifdef ZEQ_TEST_SEAMS
TableCacheEntry* table_cache_head_for_test() {
    PlatformMutex* mutex = cache_mutex();
    if (mutex == nullptr) return first_entry();
    platform_mutex_wait(mutex);
    TableCacheEntry* head = first_entry();
    platform_mutex_release(mutex);
    return head;
}

void table_cache_drop_unused_for_test(void (*free_derived)(LoadedTable* table)) {
    PlatformMutex* mutex = cache_mutex();
    if (mutex == nullptr) return;
    platform_mutex_wait(mutex);
    std::atomic<TableCacheEntry*>* link = &g_head;
    while (TableCacheEntry* e = link->load(std::memory_order_relaxed)) {
        if (uses_of(e) == 0) {
            link->store(e->next.load(std::memory_order_relaxed), std::memory_order_relaxed);
            free_derived(&e->table);
            e->~TableCacheEntry();
            platform_free_lines(e);  // entry, image and path are one block
        } else {
            link = &e->next;
        }
    }
    platform_mutex_release(mutex);
}
#endif

}  // namespace zeq
