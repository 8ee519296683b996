// Building the single-byte tables, and the reference loops.
#include <cstring>

#include "table/simd/kernels.h"
#include "table/uconv_table_file.h"

namespace zeq {

void byte_table_slice(ByteTable* table) {
    // Each half of the table as eight 16-byte slices of differences, so that
    // the XOR of slices 0..h is row h of the half.
    const uint8_t* t = table->value;
    for (unsigned half = 0; half < 2; ++half)
        for (unsigned k = 0; k < 8; ++k)
            for (unsigned low = 0; low < 16; ++low) {
                const unsigned at = 128 * half + 16 * k + low;
                table->sliced[at] = static_cast<uint8_t>(k == 0 ? t[at] : t[at] ^ t[at - 16]);
            }
}

void sbcs_tables_build(const uint8_t* image, SbcsTables* tables) {
    using namespace uconv_table_file;
    tables->to_all_mapped = true;
    tables->to_below_0100 = true;
    tables->to_has_surrogate = false;
    for (unsigned b = 0; b < 256; ++b) {
        const uint16_t u = load_u16le(image + kToUcsIndex + 2 * b);
        tables->to_ucs[b] = u;
        tables->to_low.value[b] = static_cast<uint8_t>(u);
        tables->to_high.value[b] = static_cast<uint8_t>(u >> 8);
        if (u == kNoMapping) {
            tables->to_all_mapped = false;
        } else if (u >= 0x100) {
            tables->to_below_0100 = false;
            if ((u & 0xF800) == 0xD800) tables->to_has_surrogate = true;
        }
    }
    for (unsigned high = 0; high < 256; ++high) {
        const uint8_t* row = image + 4 * std::size_t{table_from_ucs_index(image, high)};
        std::memcpy(tables->from_flat + 256 * high, row, 256);
    }
    std::memcpy(tables->from_row0.value, tables->from_flat, 256);
    tables->unmapped_ucs = table_unmapped_byte_ucs(image);
    tables->unmapped_byte = table_unmapped_byte(image);
    byte_table_slice(&tables->to_low);
    byte_table_slice(&tables->to_high);
    byte_table_slice(&tables->from_row0);
}

void byte_map_finish(ByteMap* map) {
    map->none_stop = true;
    bool used[256] = {};
    for (unsigned b = 0; b < 256; ++b) {
        if (map->stop.value[b] != 0) {
            map->none_stop = false;
        } else {
            used[map->out.value[b]] = true;
        }
    }
    map->sentinel = 0;
    for (unsigned v = 0; v < 256 && !map->none_stop; ++v) {
        if (used[v]) continue;
        map->sentinel = static_cast<uint8_t>(v);
        for (unsigned b = 0; b < 256; ++b)
            if (map->stop.value[b] != 0) map->out.value[b] = map->sentinel;
        break;
    }
    byte_table_slice(&map->out);
}

std::size_t reference_sbcs_to_ucs(const SbcsTables* t, const uint8_t* source, std::size_t n,
                                  uint8_t* target) {
    for (std::size_t i = 0; i < n; ++i) {
        const uint16_t u = t->to_ucs[source[i]];
        if (u == uconv_table_file::kNoMapping) return i;
        store_u16le(target + 2 * i, u);
    }
    return n;
}

std::size_t reference_sbcs_from_ucs(const SbcsTables* t, const uint8_t* source, std::size_t n,
                                    uint8_t* target) {
    for (std::size_t i = 0; i < n; ++i) {
        const uint16_t u = load_u16le(source + 2 * i);
        const uint8_t b = t->from_flat[u];
        if (b == t->unmapped_byte && u != t->unmapped_ucs) return i;
        target[i] = b;
    }
    return n;
}

std::size_t reference_byte_map(const ByteMap* map, const uint8_t* source, std::size_t n,
                               uint8_t* target) {
    for (std::size_t i = 0; i < n; ++i) {
        if (map->stop.value[source[i]] != 0) return i;
        target[i] = map->out.value[source[i]];
    }
    return n;
}

std::size_t reference_find_surrogate(const uint8_t* units, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i)
        if ((load_u16le(units + 2 * i) & 0xF800) == 0xD800) return i;
    return n;
}

}  // namespace zeq
