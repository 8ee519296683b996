// The one allocation function of the library. Every heap block goes through
// here so that a test can make the Nth allocation fail and check that each
// failure path reports its result code and leaks nothing.
#pragma once

#include <cstddef>

namespace zeq {

// malloc/calloc/realloc/free; null on failure (including a size of 0 for
// platform_alloc, which still yields a block of at least one byte).
void* platform_alloc(std::size_t size);
void* platform_alloc_zeroed(std::size_t size);
void* platform_realloc(void* block, std::size_t size);
void platform_free(void* block);

// Test hook: the `n`th allocation from now (1 = the next) fails, and every one
// after it succeeds again; 0 turns failure off. Counts every allocation and
// reallocation made since the last call.
void platform_alloc_fail_at(long n);
// One allocation point that the C library makes on the library's behalf
// (the FILE of an open): counted like the others; true when the hook fails
// it, and the caller then fails as for lack of memory (ENOMEM).
bool platform_alloc_point_fails();
long platform_alloc_count();
// Test hook: the bytes asked for by every allocation and reallocation counted
// by platform_alloc_count, an upper bound of what they added to the heap.
unsigned long long platform_alloc_bytes();

}  // namespace zeq
