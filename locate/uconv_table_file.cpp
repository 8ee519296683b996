// Load-time checks of a conversion table image. The kernels read rows, trie
// nodes and prefix records straight from the image without bounds checks;
// uconv_table_validate is what makes that safe. It accepts exactly the
// tables in which everything a conversion can reach lies inside the image.
#include "locate/uconv_table_file.h"

#include <array>
#include <cstring>

namespace zeq {

namespace {

using namespace uconv_table_file;

constexpr uint32_t kKind1FixedEnd = kUnmappedByte + 1;         // 1655
constexpr uint32_t kKind2And3FixedEnd = kLeadLength + 512;      // 2164
constexpr uint32_t kKind4FixedEnd = kToUcsIndex + 512;          // 1652
// A character of kind 3 has at most 32 bytes (a 30-byte prefix and a code).
constexpr uint16_t kMaxLeadLength = 32;

// Row and node numbers count 4-byte units: at most 4 x 0xFFFF = 262,140, so
// every end offset below fits in 32 bits also on a 32-bit host.
bool area_inside(uint32_t limit, uint16_t unit, uint32_t bytes) {
    return 4u * unit + bytes <= limit;
}

// One bit per 16-bit number: the row, node or prefix numbers met so far.
struct NumberSet {
    std::array<uint64_t, 1024> bits{};
    bool test(uint16_t n) const { return (bits[n >> 6] >> (n & 63)) & 1u; }
    void set(uint16_t n) { bits[n >> 6] |= uint64_t{1} << (n & 63); }
    void clear() { bits.fill(0); }
};

// A surrogate code unit is half of a UTF-16 pair: a table that gives one
// where a character is expected would let two characters' units join into a
// third character further on (towards UTF-8).
constexpr const char* kSurrogateValue = "a mapping to UCS-2 gives a surrogate code unit (D800-DFFF)";
bool is_surrogate(uint16_t v) { return v >= 0xD800 && v <= 0xDFFF; }

bool check_from_rows(const uint8_t* t, uint32_t limit, uint32_t row_bytes, const char** why) {
    for (unsigned h = 0; h < 256; ++h) {
        if (!area_inside(limit, table_from_ucs_index(t, h), row_bytes)) {
            *why = "a row of from_ucs_index lies outside the table";
            return false;
        }
    }
    return true;
}

// Kind 3: every entry that can yield a prefix (code >= 0x100, prefix number
// not 0xFFFF) must name a whole record with prefix_length <= 30.
bool check_prefixes(const uint8_t* t, uint32_t limit, const char** why) {
    NumberSet rows_seen;
    NumberSet prefixes_seen;
    for (unsigned h = 0; h < 256; ++h) {
        const uint16_t row_number = table_from_ucs_index(t, h);
        if (rows_seen.test(row_number)) continue;
        rows_seen.set(row_number);
        const uint8_t* row = table_unit(t, row_number);
        for (unsigned l = 0; l < 256; ++l) {
            const uint16_t prefix = load_u16le(row + 4 * l);
            const uint16_t code = load_u16le(row + 4 * l + 2);
            if (code < 0x100 || prefix == kNoMapping || prefixes_seen.test(prefix)) continue;
            prefixes_seen.set(prefix);
            const uint32_t record = kPrefixRecords + kPrefixRecordSize * prefix;
            if (record + kPrefixRecordSize > limit) {
                *why = "a prefix record named by a from-UCS-2 row lies outside the table";
                return false;
            }
            if (load_u16le(t + record + kPrefixLengthOffset) > kMaxPrefixLength) {
                *why = "a prefix record has a prefix_length above 30";
                return false;
            }
        }
    }
    return true;
}

// Kind 3 trie. A node met with r bytes still to decode (r >= 1) needs its
// header and every entry that a byte 0..255 can select inside the image;
// when r > 1 those entries are nodes met with r - 1. The walk goes level by
// level from r = 31 down to 1, each level a set of node numbers, so a node
// shared by many paths is checked once per level: bounded time, no heap.
bool check_trie(const uint8_t* t, uint32_t limit, const char** why) {
    NumberSet level;  // nodes met with r bytes to go
    NumberSet next;   // nodes met with r - 1 bytes to go
    bool level_any = false;
    for (unsigned r = kMaxLeadLength - 1; r >= 1; --r) {
        for (unsigned b = 0; b < 256; ++b) {
            const uint16_t first_node = table_to_ucs_index(t, b);
            if (table_lead_length(t, b) == r + 1 && first_node != kNoMapping) {
                level.set(first_node);
                level_any = true;
            }
        }
        // Most of the 31 levels are empty (no character that long): they
        // stay so without clearing, walking and copying 8 KiB sets.
        if (!level_any) continue;
        next.clear();
        bool next_any = false;
        for (unsigned w = 0; w < level.bits.size(); ++w) {
            for (uint64_t bits = level.bits[w]; bits != 0; bits &= bits - 1) {
                const uint16_t node = static_cast<uint16_t>(64 * w + std::countr_zero(bits));
                if (!area_inside(limit, node, 4)) {
                    *why = "a trie node lies outside the table";
                    return false;
                }
                const uint8_t* p = table_unit(t, node);
                const uint32_t count = load_u16le(p);
                const uint32_t first = load_u16le(p + 2);
                const uint32_t selectable = first >= 256 ? 0 : (count < 256 - first ? count : 256 - first);
                if (!area_inside(limit, node, 4 + 2 * selectable)) {
                    *why = "the entries of a trie node reach outside the table";
                    return false;
                }
                if (r == 1) {  // the entries are UCS-2 values
                    for (uint32_t i = 0; i < selectable; ++i) {
                        if (is_surrogate(load_u16le(p + 4 + 2 * i))) {
                            *why = kSurrogateValue;
                            return false;
                        }
                    }
                    continue;
                }
                for (uint32_t i = 0; i < selectable; ++i) {
                    const uint16_t child = load_u16le(p + 4 + 2 * i);
                    if (child != kNoMapping) {
                        next.set(child);
                        next_any = true;
                    }
                }
            }
        }
        level = next;
        level_any = next_any;
    }
    return true;
}

bool check_lead_lengths(const uint8_t* t, const char** why) {
    // A lead length of 0 would never advance the input, and no character is
    // longer than 32 bytes: such tables are refused here, so the kernels
    // never meet them.
    for (unsigned b = 0; b < 256; ++b) {
        const uint16_t length = table_lead_length(t, b);
        if (length == 0) {
            *why = "a lead_length is 0";
            return false;
        }
        if (length > kMaxLeadLength && length != kNoMapping) {
            *why = "a lead_length is above 32";
            return false;
        }
    }
    return true;
}


// The to-UCS-2 values that a conversion can yield, but those of kind 3's trie
// (check_trie): kind 1's per byte, kind 3's one-byte characters, the rows of
// kinds 2 and 4 as check_to_rows selects them (after it: inside the image).
bool check_to_values(const uint8_t* t, uint16_t kind, const char** why) {
    NumberSet rows_seen;
    for (unsigned b = 0; b < 256; ++b) {
        const uint16_t entry = table_to_ucs_index(t, b);
        if (kind == UCONV_SBCS || kind == UCONV_MBCS) {
            const bool value = kind == UCONV_SBCS || table_lead_length(t, b) == 1;
            if (value && is_surrogate(entry)) {
                *why = kSurrogateValue;
                return false;
            }
            continue;
        }
        // Kinds 2 and 4: entry 0 is the single-byte row, of which kind 2
        // takes the bytes of length 1; the other rows are of a lead byte.
        bool used;
        if (kind == UCONV_DBCS)
            used = b == 0 || table_lead_length(t, b) == 2;
        else
            used = b != kShiftOut && b != kShiftIn;
        if (!used || (b != 0 && rows_seen.test(entry))) continue;
        if (b != 0) rows_seen.set(entry);
        const uint8_t* row = table_unit(t, entry);
        for (unsigned c = 0; c < 256; ++c) {
            if (b == 0 && kind == UCONV_DBCS && table_lead_length(t, c) != 1) continue;
            if (b == 0 && kind == UCONV_EBCDIC_STATEFUL && (c == kShiftOut || c == kShiftIn))
                continue;
            if (is_surrogate(load_u16le(row + 2 * c))) {
                *why = kSurrogateValue;
                return false;
            }
        }
    }
    return true;
}

// Kinds 2 and 4: the to-UCS-2 rows that a conversion can select.
bool check_to_rows(const uint8_t* t, uint32_t limit, uint16_t kind, const char** why) {
    for (unsigned b = 0; b < 256; ++b) {
        bool used;
        if (b == 0) {
            used = true;  // the single-byte row
        } else if (kind == UCONV_DBCS) {
            used = table_lead_length(t, b) != 1;
        } else {
            used = b != kShiftOut && b != kShiftIn;
        }
        if (used && !area_inside(limit, table_to_ucs_index(t, b), 512)) {
            *why = "a row of to_ucs_index lies outside the table";
            return false;
        }
    }
    return true;
}

// ---- The extension section ----------------------------------------------

namespace x = uconv_table_ext;

// `count` units that are whole UTF-16 characters: pairs in order, no lone
// half, and no U+FFFF (the mark a converter to UCS-2 writes for bad bytes).
bool well_formed_units(const uint8_t* units, unsigned count) {
    for (unsigned k = 0; k < count; ++k) {
        const uint16_t u = load_u16le(units + 2 * k);
        if (u == kNoMapping) return false;
        if (u >= 0xDC00 && u <= 0xDFFF) return false;
        if (u >= 0xD800 && u <= 0xDBFF) {
            if (k + 1 == count) return false;
            const uint16_t low = load_u16le(units + 2 * (k + 1));
            if (low < 0xDC00 || low > 0xDFFF) return false;
            ++k;
        }
    }
    return true;
}

bool zero_bytes(const uint8_t* p, unsigned from, unsigned to) {
    for (unsigned k = from; k < to; ++k)
        if (p[k] != 0) return false;
    return true;
}

// A character of `length` bytes starting with `b` that the kind's structure
// allows, read to UCS-2 (to) or written from it.
bool ext_character_fits(const uint8_t* t, uint16_t kind, const uint8_t* bytes, unsigned length, bool to) {
    const uint8_t b = bytes[0];
    switch (kind) {
        case UCONV_DBCS:
            if (length > 2 || (length == 2 && b == 0)) return false;
            return !to || (table_lead_length(t, b) == 1) == (length == 1);
        case UCONV_MBCS:
            return !to || table_lead_length(t, b) == length;
        case UCONV_EBCDIC_STATEFUL:
            if (length > 2 || b == kShiftOut || b == kShiftIn) return false;
            return !(length == 2 && b == 0);
        default:
            return false;
    }
}

// The order of the entries: to-UCS-2 by (length, bytes), from-UCS-2 by
// their units; negative, 0 or positive as for memcmp.
int compare_to_entries(const uint8_t* a, const uint8_t* b) {
    if (a[x::kToLength] != b[x::kToLength]) return a[x::kToLength] < b[x::kToLength] ? -1 : 1;
    return std::memcmp(a + x::kToBytes, b + x::kToBytes, x::kMaxBytes);
}
int compare_from_entries(const uint8_t* a, const uint8_t* b) {
    const unsigned na = a[x::kFromUnitCount], nb = b[x::kFromUnitCount];
    for (unsigned k = 0; k < na && k < nb; ++k) {
        const uint16_t ua = load_u16le(a + x::kFromUnits + 2 * k);
        const uint16_t ub = load_u16le(b + x::kFromUnits + 2 * k);
        if (ua != ub) return ua < ub ? -1 : 1;
    }
    return na == nb ? 0 : na < nb ? -1 : 1;
}

bool check_extension(const uint8_t* t, uint32_t limit, uint16_t kind, const char** why) {
    if (!table_announces_extension(t)) return true;
    if (kind == UCONV_SBCS) {
        *why = "a single-byte table announces an extension section";
        return false;
    }
    const uint32_t offset = load_u32le(t + x::kOffset);
    const uint32_t size = load_u32le(t + x::kSize);
    if (offset % 4 != 0 || offset < kHeaderSize || offset > limit || size > limit - offset || size < x::kEntries) {
        *why = "the extension section lies outside the table";
        return false;
    }
    const uint8_t* s = t + offset;
    const uint64_t entries = uint64_t{load_u32le(s)} + load_u32le(s + 4);
    if (uint64_t{x::kEntries} + x::kEntrySize * entries + x::kStartsSize != size) {
        *why = "the extension section's size does not match its entry counts";
        return false;
    }
    TableExtension ext;
    table_extension(t, &ext);
    const uint8_t* previous = nullptr;
    for (uint32_t k = 0; k < ext.to_count; ++k) {
        const uint8_t* e = ext.to + x::kEntrySize * std::size_t{k};
        const unsigned length = e[x::kToLength];
        const unsigned units = e[x::kToUnitCount];
        if (length < 1 || length > x::kMaxBytes || units < 2 || units > x::kMaxUnits || units > length ||
            !zero_bytes(e, x::kToBytes + length, x::kToLength) || !zero_bytes(e, 6, 8) ||
            !zero_bytes(e, x::kToUnits + 2 * units, x::kEntrySize) || !well_formed_units(e + x::kToUnits, units) ||
            !ext_character_fits(t, kind, e + x::kToBytes, length, true)) {
            *why = "an extension entry to UCS-2 is malformed or does not fit the table kind";
            return false;
        }
        if (previous != nullptr && compare_to_entries(previous, e) >= 0) {
            *why = "the extension entries to UCS-2 are not in order";
            return false;
        }
        previous = e;
    }
    previous = nullptr;
    for (uint32_t k = 0; k < ext.from_count; ++k) {
        const uint8_t* e = ext.from + x::kEntrySize * std::size_t{k};
        const unsigned length = e[x::kFromLength];
        const unsigned units = e[x::kFromUnitCount];
        if (length < 1 || length > x::kMaxBytes || units < 2 || units > x::kMaxUnits ||
            !zero_bytes(e, x::kFromBytes + length, x::kEntrySize) || !zero_bytes(e, 10, 12) ||
            !zero_bytes(e, x::kFromUnits + 2 * units, x::kFromUnitCount) ||
            !well_formed_units(e + x::kFromUnits, units) ||
            !ext_character_fits(t, kind, e + x::kFromBytes, length, false)) {
            *why = "an extension entry from UCS-2 is malformed or does not fit the table kind";
            return false;
        }
        if (previous != nullptr && compare_from_entries(previous, e) >= 0) {
            *why = "the extension entries from UCS-2 are not in order";
            return false;
        }
        const uint16_t first = load_u16le(e + x::kFromUnits);
        if (((ext.starts[first >> 3] >> (first & 7)) & 1) == 0) {
            *why = "the extension's bitmap of first units misses an entry's first unit";
            return false;
        }
        previous = e;
    }
    return true;
}

}  // namespace

bool uconv_table_header_ok(const uint8_t* image, std::size_t size) {
    return size >= 8 && image[4] == 0xFE && image[5] == 0xFF && image[6] == 1 && image[7] == 0;
}

bool uconv_table_validate(const uint8_t* image, std::size_t size, const char** why) {
    const char* ignored;
    if (why == nullptr) why = &ignored;
    *why = "";
    if (image == nullptr || size < kHeaderSize) {
        *why = "the table is shorter than its 628-byte header";
        return false;
    }
    if (!uconv_table_header_ok(image, size)) {
        *why = "bytes 4 to 7 are not FE FF 01 00";
        return false;
    }
    const uint32_t declared = table_size(image);
    if (declared > size) {
        *why = "table_size is larger than the image";
        return false;
    }
    // Everything is checked against table_size: that is the table, whatever
    // the buffer holding it may have beyond.
    const uint32_t limit = declared;
    const uint16_t kind = table_kind(image);
    uint32_t fixed_end;
    uint32_t from_row_bytes;
    switch (kind) {
        case UCONV_SBCS: fixed_end = kKind1FixedEnd; from_row_bytes = 256; break;
        case UCONV_DBCS: fixed_end = kKind2And3FixedEnd; from_row_bytes = 512; break;
        case UCONV_MBCS: fixed_end = kKind2And3FixedEnd; from_row_bytes = 1024; break;
        case UCONV_EBCDIC_STATEFUL: fixed_end = kKind4FixedEnd; from_row_bytes = 512; break;
        default:
            *why = "the table kind is not 1 to 4";
            return false;
    }
    if (limit < fixed_end) {
        *why = "table_size does not cover the fixed areas of the table kind";
        return false;
    }
    if (!check_from_rows(image, limit, from_row_bytes, why)) return false;
    if (!check_extension(image, limit, kind, why)) return false;
    switch (kind) {
        case UCONV_DBCS:
        case UCONV_EBCDIC_STATEFUL:
            return check_to_rows(image, limit, kind, why) && check_to_values(image, kind, why);
        case UCONV_MBCS:
            return check_lead_lengths(image, why) && check_prefixes(image, limit, why) &&
                   check_trie(image, limit, why) && check_to_values(image, kind, why);
        default:
            return check_to_values(image, kind, why);
    }
}

}  // namespace zeq
