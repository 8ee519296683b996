/*
 * Counts the memory requests the library makes and makes one chosen request fail. The three
 * allocation hooks go through should_fail, which shares the atomic counters with the reader
 * functions. A test sets the target with fault_alloc_fail_at, runs the code and then reads the
 * counts.
 */
#include "support/fault_alloc.h"

#include <atomic>
#include <cstdlib>

#include "platform/alloc.h"

namespace zeq {

namespace {

std::atomic<long> g_fail_at{0};
std::atomic<long> g_count{0};
std::atomic<unsigned long long> g_bytes{0};

// Numbers requests from 1, so a target of 3 fails only the third. A failed request is counted too,
// and its bytes are added.
bool should_fail(std::size_t size) {
    g_bytes.fetch_add(size, std::memory_order_relaxed);
    const long n = g_count.fetch_add(1, std::memory_order_relaxed) + 1;
    const long at = g_fail_at.load(std::memory_order_relaxed);
    return at != 0 && n == at;
}

void* fault_alloc(std::size_t size) { return should_fail(size) ? nullptr : std::malloc(size); }
void* fault_realloc(void* block, std::size_t size) {
    return should_fail(size) ? nullptr : std::realloc(block, size);
}
void fault_free(void* block) { std::free(block); }
bool fault_system_allocation() { return !should_fail(0); }

constexpr PlatformAllocator kFaultAllocator{fault_alloc, fault_realloc, fault_free,
                                            fault_system_allocation};

// Before main, so that every block the library makes comes through it.
const bool g_installed = (platform_set_allocator(&kFaultAllocator), true);

}  // namespace

void fault_alloc_fail_at(long n) {
    (void)g_installed;
    g_count = 0;
    g_bytes = 0;
    g_fail_at = n;
}

long fault_alloc_count() { return g_count.load(); }

unsigned long long fault_alloc_bytes() { return g_bytes.load(); }

}  // namespace zeq
