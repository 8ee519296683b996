/*
 * Searches a table's two sorted arrays of fixed-size entries in place, one keyed by a character's
 * bytes and one by its UCS-2 units. The byte side is a binary search for an exact character or for
 * one that a cut input may still become. The unit side finds the lower end of the entries sharing
 * a first unit, then scans that range for the longest match or for a longer entry still pending.
 * The ranges of second units are gathered by one pass over the unit side. Nothing here changes the
 * section, so calls need no order, but every answer depends on the entries being sorted.
 */
#include "table/table_extension.h"

#include <algorithm>
#include <cstring>

namespace zeq {

namespace x = uconv_table_ext;

namespace {

// The first entry from UCS-2 whose first unit is `unit` or above.
const uint8_t* extension_from_match_end(const TableExtension& ext, uint16_t unit) {
    uint32_t low = 0;
    uint32_t high = ext.from_count;
    while (low < high) {
        const uint32_t mid = low + (high - low) / 2;
        if (load_u16le(ext.from + x::kEntrySize * std::size_t{mid} + x::kFromUnits) < unit) {
            low = mid + 1;
        } else {
            high = mid;
        }
    }
    // When every first unit is below `unit`, this points one past the last entry, so callers must
    // compare the index with from_count before reading.
    return ext.from + x::kEntrySize * std::size_t{low};
}

}  // namespace

unsigned extension_to_units(const TableExtension& ext, const uint8_t* bytes, std::size_t length,
                            uint16_t units[x::kMaxUnits]) {
    if (ext.to_count == 0 || length > x::kMaxBytes) return 0;
    // The zero padding lets one fixed-size memcmp order the keys, which requires entries padded
    // the same way. Length is compared first, so 41 and 41 00 stay distinct although their padded
    // bytes are equal.
    uint8_t key[x::kMaxBytes] = {};
    std::memcpy(key, bytes, length);
    // Sorted by (length, bytes): a binary search.
    uint32_t low = 0;
    uint32_t high = ext.to_count;
    while (low < high) {
        const uint32_t mid = low + (high - low) / 2;
        const uint8_t* e = ext.to + x::kEntrySize * std::size_t{mid};
        int order = e[x::kToLength] < length ? -1 : e[x::kToLength] > length ? 1 : 0;
        if (order == 0) order = std::memcmp(e + x::kToBytes, key, x::kMaxBytes);
        if (order == 0) {
            const unsigned n = e[x::kToUnitCount];
            for (unsigned k = 0; k < n; ++k) units[k] = load_u16le(e + x::kToUnits + 2 * k);
            return n;
        }
        if (order < 0) {
            low = mid + 1;
        } else {
            high = mid;
        }
    }
    return 0;
}

bool extension_to_prefix(const TableExtension& ext, const uint8_t* bytes, std::size_t available,
                         std::size_t length) {
    // Refusing available > length also keeps the copy below inside `key`.
    if (ext.to_count == 0 || length > x::kMaxBytes || available > length) return false;
    uint8_t key[x::kMaxBytes] = {};
    std::memcpy(key, bytes, available);
    // The first entry of this length at or after the prefix padded with
    // zeros begins with the prefix if any does.
    uint32_t low = 0;
    uint32_t high = ext.to_count;
    while (low < high) {
        const uint32_t mid = low + (high - low) / 2;
        const uint8_t* e = ext.to + x::kEntrySize * std::size_t{mid};
        const bool before = e[x::kToLength] < length ||
                            (e[x::kToLength] == length && std::memcmp(e + x::kToBytes, key, x::kMaxBytes) < 0);
        if (before) {
            low = mid + 1;
        } else {
            high = mid;
        }
    }
    if (low == ext.to_count) return false;
    const uint8_t* e = ext.to + x::kEntrySize * std::size_t{low};
    // For the prefix 8F A2 of a 3-byte character the search key is 8F A2 00, so an entry 8F A2 C1
    // sorts after it and matches on its first two bytes. The length test rejects a longer entry
    // reached when no 3-byte one is left.
    return e[x::kToLength] == length && std::memcmp(e + x::kToBytes, bytes, available) == 0;
}

UnitRanges extension_cut_ranges(const TableExtension& ext) {
    uint64_t seconds[65536 / 64] = {};
    bool any = false;
    for (uint32_t k = 0; k < ext.from_count; ++k) {
        const uint8_t* e = ext.from + x::kEntrySize * std::size_t{k};
        const uint16_t first = load_u16le(e + x::kFromUnits);
        if (first >= 0xD800 && first <= 0xDFFF) {
            // The entries of pairs lie together, sorted: on past them.
            if (first >= 0xDC00) continue;
            const uint8_t* after = extension_from_match_end(ext, 0xDC00);
            // One less than the target, because the loop's ++k follows: if entry 40 is the first
            // from 0xDC00 up, k becomes 39 and the next pass reads 40.
            k = static_cast<uint32_t>((after - ext.from) / x::kEntrySize) - 1;
            continue;
        }
        const uint16_t second = load_u16le(e + x::kFromUnits + 2);
        any = true;
        // A surrogate is in range 0 already.
        if ((second & 0xF800) != 0xD800) seconds[second >> 6] |= uint64_t{1} << (second & 63);
    }
    // A span is the last unit minus the first, so 0x07FF covers 0xD800-0xDFFF. Unused slots repeat
    // the surrogates and thus add no units.
    UnitRanges r{{0xD800, 0xD800, 0xD800, 0xD800}, {0x07FF, 0x07FF, 0x07FF, 0x07FF}, 1};
    if (!any) return r;
    // The set units in runs, runs closer than `gap` units joined; the gap
    // doubles until three ranges hold them.
    for (uint32_t gap = 1;; gap *= 2) {
        // Each try starts afresh from range 0. Units 0300, 0301 and 0303 give two runs at gap 1
        // and one at gap 2. The loop ends because at gap 65536 any two units join.
        UnitRanges t = r;
        uint32_t low = 0, last = 0;
        bool open = false, fits = true;
        for (uint32_t w = 0; w < 65536 / 64 && fits; ++w)
            for (uint64_t bits = seconds[w]; bits != 0 && fits; bits &= bits - 1) {
                const uint32_t u = w * 64 + static_cast<uint32_t>(__builtin_ctzll(bits));
                if (open && u - last <= gap) {
                    last = u;
                    continue;
                }
                if (open) {
                    if (t.count == 4) fits = false;
                    else { t.low[t.count] = static_cast<uint16_t>(low); t.span[t.count++] = static_cast<uint16_t>(last - low); }
                }
                low = last = u;
                open = true;
            }
        // The last run has no later unit to close it, so it is entered here.
        if (fits && open) {
            if (t.count == 4) fits = false;
            else { t.low[t.count] = static_cast<uint16_t>(low); t.span[t.count++] = static_cast<uint16_t>(last - low); }
        }
        if (fits) return t;
    }
}

const uint8_t* extension_from_match(const TableExtension& ext, const uint8_t* units, std::size_t count) {
    if (ext.from_count == 0 || count == 0) return nullptr;
    const uint16_t first = load_u16le(units);
    // Sorted by their units: the entries that begin with `first` are one
    // range, found by its lower end.
    const uint32_t low = static_cast<uint32_t>((extension_from_match_end(ext, first) - ext.from) / x::kEntrySize);
    const uint8_t* best = nullptr;
    for (uint32_t k = low; k < ext.from_count; ++k) {
        const uint8_t* e = ext.from + x::kEntrySize * std::size_t{k};
        if (load_u16le(e + x::kFromUnits) != first) break;
        const unsigned n = e[x::kFromUnitCount];
        // Skipping entries longer than `count` keeps the memcmp inside the caller's units; among
        // equal lengths the first match stays.
        if (n > count || (best != nullptr && n <= best[x::kFromUnitCount])) continue;
        if (std::memcmp(e + x::kFromUnits, units, 2 * std::size_t{n}) == 0) best = e;
    }
    return best;
}

bool extension_from_pending(const TableExtension& ext, const uint8_t* units, std::size_t count) {
    if (ext.from_count == 0 || count == 0) return false;
    const uint16_t first = load_u16le(units);
    // The bitmap of first units answers most simply here, sparing the search when no entry can
    // begin with this one.
    if (!extension_starts(ext, first)) return false;
    const uint32_t low = static_cast<uint32_t>((extension_from_match_end(ext, first) - ext.from) / x::kEntrySize);
    for (uint32_t k = low; k < ext.from_count; ++k) {
        const uint8_t* e = ext.from + x::kEntrySize * std::size_t{k};
        if (load_u16le(e + x::kFromUnits) != first) break;
        // Strictly longer: an entry of exactly `count` units is already complete and is left to
        // extension_from_match.
        if (e[x::kFromUnitCount] > count && std::memcmp(e + x::kFromUnits, units, 2 * count) == 0) return true;
    }
    return false;
}

}  // namespace zeq
