// The tests' allocator: installed into the library (platform_set_allocator)
// before main by any test program that uses these, it counts every
// allocation, reallocation and allocation the C library makes on the
// library's behalf, and fails the one asked for.
#pragma once

namespace zeq {

// The `n`th allocation from now (1 = the next) fails, and every one after it
// succeeds again; 0 turns failure off. Also restarts both counts.
void fault_alloc_fail_at(long n);
// Allocations counted since the last fault_alloc_fail_at.
long fault_alloc_count();
// The bytes asked for by those allocations, an upper bound of what they
// added to the heap.
unsigned long long fault_alloc_bytes();

}  // namespace zeq
