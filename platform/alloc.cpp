#include "platform/alloc.h"

#include <atomic>
#include <cstdlib>
#include <cstring>

namespace zeq {

namespace {
// Null: the C library's. Read on every allocation, set by tests only, so a
// relaxed load: nothing is counted or stored on the allocation path.
// On a line of its own, away from whatever else is written.
alignas(64) std::atomic<const PlatformAllocator*> g_allocator{nullptr};

inline const PlatformAllocator* installed() { return g_allocator.load(std::memory_order_relaxed); }
}  // namespace

void* platform_alloc(std::size_t size) {
    if (size == 0) size = 1;
    if (const PlatformAllocator* a = installed()) return a->alloc(size);
    return std::malloc(size);
}

// Small blocks (handles, steps, descriptors, table objects) are taken from
// malloc and cleared here: glibc's calloc bypasses its per-thread cache and
// costs several times more for them. Large blocks keep calloc, which can hand
// out fresh zero pages without writing them.
constexpr std::size_t kClearedBySelf = 4096;

// Out of line, or the compiler folds malloc and memset back into calloc.
[[gnu::noinline]] void clear_block(void* block, std::size_t size) { std::memset(block, 0, size); }

void* platform_alloc_zeroed(std::size_t size) {
    if (size == 0) size = 1;
    void* block = nullptr;
    if (const PlatformAllocator* a = installed()) {
        block = a->alloc(size);
    } else {
        if (size > kClearedBySelf) return std::calloc(1, size);
        block = std::malloc(size);
    }
    if (block != nullptr) clear_block(block, size);
    return block;
}

void* platform_realloc(void* block, std::size_t size) {
    if (size == 0) size = 1;
    if (const PlatformAllocator* a = installed()) return a->realloc(block, size);
    return std::realloc(block, size);
}

void platform_free(void* block) {
    if (const PlatformAllocator* a = installed()) {
        a->free(block);
        return;
    }
    std::free(block);
}

void platform_set_allocator(const PlatformAllocator* allocator) {
    g_allocator.store(allocator, std::memory_order_relaxed);
}

bool platform_system_allocation() {
    const PlatformAllocator* a = installed();
    return a == nullptr || a->system_allocation == nullptr || a->system_allocation();
}

}  // namespace zeq
