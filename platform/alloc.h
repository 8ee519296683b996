// The one allocation function of the library. Every heap block goes through
// here, and so through the installed allocator when there is one: a test
// installs one that fails the Nth allocation, to check that each failure
// path reports its result code and leaks nothing.
#pragma once

#include <cstddef>

namespace zeq {

// malloc/calloc/realloc/free; null on failure (including a size of 0 for
// platform_alloc, which still yields a block of at least one byte).
void* platform_alloc(std::size_t size);
void* platform_alloc_zeroed(std::size_t size);
void* platform_realloc(void* block, std::size_t size);
void platform_free(void* block);

// A block on cache lines (64 bytes) of its own, for what one thread writes
// once and every thread then reads on each open (cache entries, memo
// records): from malloc, such a block shares its first and last lines with
// the blocks around it, which the thread that made it goes on allocating
// and writing, and every other thread's read of it then waits for that
// line. Null on failure; freed only with platform_free_lines.
void* platform_alloc_lines(std::size_t size);
void platform_free_lines(void* block);

// An allocator in place of the C library's. Its free and realloc must take
// blocks of the C library's malloc as well (blocks made before it was
// installed), which an allocator wrapping malloc does.
struct PlatformAllocator {
    void* (*alloc)(std::size_t size);  // size >= 1; null on failure
    void* (*realloc)(void* block, std::size_t size);
    void (*free)(void* block);
    // Asked before a call that makes the C library allocate on the library's
    // behalf (the FILE of an open): false fails that call as for lack of
    // memory.
    bool (*system_allocation)();
};
// Installs `allocator` (null: the C library's again); the record must live
// while it is installed. Not to be called while another thread allocates.
void platform_set_allocator(const PlatformAllocator* allocator);
// The installed allocator's system_allocation, or true.
bool platform_system_allocation();

}  // namespace zeq
