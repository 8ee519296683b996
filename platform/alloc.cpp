#include "platform/alloc.h"

#include <atomic>
#include <cstdlib>
#include <cstring>

namespace zeq {

namespace {
std::atomic<long> g_fail_at{0};
std::atomic<long> g_count{0};
std::atomic<unsigned long long> g_bytes{0};

// The counts serve the tests, which allocate from one thread while they
// count; plain loads and stores keep them off the cost of every open (a
// locked add is some twenty cycles, and an open makes four allocations). A
// count may miss an allocation that races with another thread's.
bool should_fail(std::size_t size = 0) {
    g_bytes.store(g_bytes.load(std::memory_order_relaxed) + size, std::memory_order_relaxed);
    const long n = g_count.load(std::memory_order_relaxed) + 1;
    g_count.store(n, std::memory_order_relaxed);
    const long at = g_fail_at.load(std::memory_order_relaxed);
    return at != 0 && n == at;
}
}  // namespace

void* platform_alloc(std::size_t size) {
    if (should_fail(size)) return nullptr;
    return std::malloc(size == 0 ? 1 : size);
}

// Small blocks (handles, steps, descriptors, table objects) are taken from
// malloc and cleared here: glibc's calloc bypasses its per-thread cache and
// costs several times more for them. Large blocks keep calloc, which can hand
// out fresh zero pages without writing them.
constexpr std::size_t kClearedBySelf = 4096;

// Out of line, or the compiler folds malloc and memset back into calloc.
[[gnu::noinline]] void clear_block(void* block, std::size_t size) { std::memset(block, 0, size); }

void* platform_alloc_zeroed(std::size_t size) {
    if (should_fail(size)) return nullptr;
    if (size == 0) size = 1;
    if (size > kClearedBySelf) return std::calloc(1, size);
    void* block = std::malloc(size);
    if (block != nullptr) clear_block(block, size);
    return block;
}

void* platform_realloc(void* block, std::size_t size) {
    if (should_fail(size)) return nullptr;
    return std::realloc(block, size == 0 ? 1 : size);
}

void platform_free(void* block) { std::free(block); }

void platform_alloc_fail_at(long n) {
    g_count = 0;
    g_bytes = 0;
    g_fail_at = n;
}

bool platform_alloc_point_fails() { return should_fail(); }

long platform_alloc_count() { return g_count.load(); }

unsigned long long platform_alloc_bytes() { return g_bytes.load(); }

}  // namespace zeq
