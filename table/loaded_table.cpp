#include "table/loaded_table.h"

#include <cstddef>
#include <cstdint>
#include <new>

#include "platform/alloc.h"
#include "table/simd/kernels.h"
#include "locate/uconv_table_file.h"

namespace zeq {

namespace {

// A block aligned for T with `extra` bytes behind it; the allocation's own
// address is kept just before the aligned start, for freeing.
template <typename T>
T* aligned_block(std::size_t extra) {
    constexpr std::size_t align = alignof(T) < alignof(void*) ? alignof(void*) : alignof(T);
    void* raw = platform_alloc(sizeof(void*) + align + sizeof(T) + extra);
    if (raw == nullptr) return nullptr;
    const auto start = reinterpret_cast<std::uintptr_t>(raw) + sizeof(void*);
    auto* aligned = reinterpret_cast<uint8_t*>((start + align - 1) & ~(align - 1));
    reinterpret_cast<void**>(aligned)[-1] = raw;
    return new (aligned) T;
}

void free_aligned(const void* block) {
    if (block != nullptr) platform_free(reinterpret_cast<void* const*>(block)[-1]);
}

// Publishes `built` unless another thread was first; true when `slot` holds
// tables afterwards.
template <typename T>
bool publish(std::atomic<const T*>& slot, T* built) {
    if (built == nullptr) return false;
    const T* expected = nullptr;
    if (!slot.compare_exchange_strong(expected, built, std::memory_order_acq_rel))
        free_aligned(built);
    return true;
}

bool prepare_sbcs(LoadedTable* table) {
    if (table->sbcs.load(std::memory_order_acquire) != nullptr) return true;
    auto* tables = aligned_block<SbcsTables>(0);
    if (tables != nullptr) sbcs_tables_build(table->table_data, tables);
    return publish(table->sbcs, tables);
}

bool prepare_dbcs_from(LoadedTable* table) {
    if (table->dbcs_from.load(std::memory_order_acquire) != nullptr) return true;
    // The flat table serves only the block kernels from UCS-2 (kinds 2 and
    // 4, at the levels that have dbcs_codes); where the chosen level has none
    // (below AVX-512, or capped) it would be 128 KiB and a 64K-entry walk for
    // nothing.
    const bool codes = kernels().dbcs_codes != nullptr;
    auto* tables = aligned_block<DbcsFromUcsTables>(codes ? sizeof(uint16_t) * kDbcsCodesUnits : 0);
    if (tables != nullptr) {
        dbcs_singles_build(table->table_data, false, &tables->plain);
        dbcs_singles_build(table->table_data, true, &tables->irv);
        tables->codes = nullptr;
        if (codes) {
            // Right after the tables (whose size is a multiple of their alignment).
            auto* flat = reinterpret_cast<uint16_t*>(tables + 1);
            dbcs_codes_build(table->table_data, flat);
            tables->codes = flat;
        }
    }
    return publish(table->dbcs_from, tables);
}

}  // namespace

const SbcsUtf8Tables* loaded_table_sbcs_utf8(const LoadedTable* table) {
    if (const SbcsUtf8Tables* built = table->sbcs_utf8.load(std::memory_order_acquire)) return built;
    const SbcsTables* sbcs = table->sbcs.load(std::memory_order_acquire);
    if (sbcs == nullptr) return nullptr;
    auto* tables = aligned_block<SbcsUtf8Tables>(0);
    if (tables == nullptr) return nullptr;
    sbcs_utf8_tables_build(sbcs, tables);
    publish(table->sbcs_utf8, tables);
    return table->sbcs_utf8.load(std::memory_order_acquire);
}

// Read only by the AVX-512 kernel to UCS-2; 128 KiB for nothing elsewhere.
bool prepare_ebcdic_pairs(LoadedTable* table) {
    if (table->ebcdic_pairs.load(std::memory_order_acquire) != nullptr) return true;
    if (kernels().ebcdic_to_ucs != avx512_ebcdic_to_ucs) return true;
    auto* pairs = aligned_block<EbcdicPairs>(0);
    if (pairs != nullptr) ebcdic_pairs_build(table->table_data, pairs);
    return publish(table->ebcdic_pairs, pairs);
}

bool loaded_table_prepare(LoadedTable* table, uint32_t uses) {
    switch (table_kind(table->table_data)) {
        case UCONV_SBCS: return prepare_sbcs(table);
        case UCONV_DBCS: return (uses & kTableUseFromUcs) == 0 || prepare_dbcs_from(table);
        case UCONV_EBCDIC_STATEFUL:
            return ((uses & kTableUseFromUcs) == 0 || prepare_dbcs_from(table)) &&
                   ((uses & kTableUseToUcs) == 0 || prepare_ebcdic_pairs(table));
        default: return true;
    }
}

void loaded_table_free_derived(LoadedTable* table) {
    free_aligned(table->sbcs.exchange(nullptr));
    free_aligned(table->dbcs_from.exchange(nullptr));
    free_aligned(table->ebcdic_pairs.exchange(nullptr));
    free_aligned(table->sbcs_utf8.exchange(nullptr));
}

}  // namespace zeq
