#include "platform/alloc.h"

#include <atomic>
#include <cstdint>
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

namespace {
constexpr std::size_t kLine = 64;
}

// The block from malloc holds, before the first whole line, the address it
// was given as (read only when freed).
void* platform_alloc_lines(std::size_t size) {
    if (size == 0) size = 1;
    if (size > SIZE_MAX - sizeof(void*) - 2 * kLine) return nullptr;
    const std::size_t span = (size + kLine - 1) / kLine * kLine;
    auto* raw = static_cast<unsigned char*>(platform_alloc(span + sizeof(void*) + kLine - 1));
    if (raw == nullptr) return nullptr;
    const auto at = reinterpret_cast<std::uintptr_t>(raw + sizeof(void*));
    auto* block = raw + sizeof(void*) + ((kLine - at % kLine) % kLine);
    std::memcpy(block - sizeof(void*), &raw, sizeof(void*));
    return block;
}

void platform_free_lines(void* block) {
    if (block == nullptr) return;
    void* raw;
    std::memcpy(&raw, static_cast<unsigned char*>(block) - sizeof(void*), sizeof(void*));
    platform_free(raw);
}

void platform_set_allocator(const PlatformAllocator* allocator) {
    g_allocator.store(allocator, std::memory_order_relaxed);
}

bool platform_system_allocation() {
    const PlatformAllocator* a = installed();
    return a == nullptr || a->system_allocation == nullptr || a->system_allocation();
}

}  // namespace zeq
