// Reads every mapping out of a table image, the way the kernels would find
// them, with every access checked against the image size: the dump and the
// builder's self-check use it, also on images that the library would refuse.
#include <cstdio>

#include "locate/uconv_table_file.h"
#include "table_image.h"

namespace zeq::zeqtab {

namespace f = uconv_table_file;

namespace {

// Adds what it finds to the given Charmap without clearing it. read() must succeed before
// read_extension() is called, because it verifies that the header, where the extension is
// announced, lies inside the image.
class Reader {
public:
    Reader(const uint8_t* image, size_t size, Charmap* map, std::string* error)
        : t_(image), size_(size), map_(map), error_(error) {}
    bool read(int* kind);
    bool read_extension();

private:
    bool fail(const std::string& what) {
        if (error_->empty()) *error_ = what;
        return false;
    }
    bool inside(size_t offset, size_t length, const char* what) {
        // Comparing with size_ - offset avoids the sum offset + length, which could wrap for
        // values taken from a damaged image. The first test keeps the subtraction from going below
        // zero.
        if (offset <= size_ && length <= size_ - offset) return true;
        char text[128];
        std::snprintf(text, sizeof text, "%s at offset %zu (%zu bytes) lies outside the %zu-byte table", what,
                      offset, length, size_);
        return fail(text);
    }
    bool read_from_sbcs();
    bool read_from_pairs();  // kinds 2 and 4
    bool read_from_mbcs();
    bool read_to_row(uint16_t row, int lead);
    bool walk(uint16_t node, Bytes& sequence, size_t length);

    const uint8_t* t_;
    size_t size_;
    Charmap* map_;
    std::string* error_;
    // Counts the nodes visited under all lead bytes together, not per lead byte.
    long steps_ = 0;
};

bool Reader::read_from_sbcs() {
    uint16_t unmapped_ucs = table_unmapped_byte_ucs(t_);
    uint8_t unmapped = table_unmapped_byte(t_);
    for (unsigned high = 0; high < 256; ++high) {
        size_t row = 4u * table_from_ucs_index(t_, high);
        if (!inside(row, 256, "from-UCS-2 row")) return false;
        for (unsigned low = 0; low < 256; ++low) {
            uint32_t u = high * 256 + low;
            uint8_t b = t_[row + low];
            // The marker byte means "unmapped" except at the one code point recorded for it. With
            // marker 0x1A and code point U+001A, the cell of U+001A is a mapping, while 0x1A in
            // any other cell is none.
            if (b != unmapped || u == unmapped_ucs) map_->from_ucs[u] = Bytes(1, static_cast<char>(b));
        }
    }
    return true;
}

bool Reader::read_from_pairs() {
    for (unsigned high = 0; high < 256; ++high) {
        size_t row = 4u * table_from_ucs_index(t_, high);
        if (!inside(row, 512, "from-UCS-2 row")) return false;
        for (unsigned low = 0; low < 256; ++low) {
            const uint8_t* e = t_ + row + 2 * low;
            // These pairs have the most significant byte first, unlike the other 16-bit values in
            // the table.
            uint16_t c = load_u16be(e);
            Bytes& out = map_->from_ucs[high * 256 + low];
            if (c == f::kNoMapping) continue;
            // A code below 0x100 is a single byte held in the second position: 00 41 gives the one
            // byte 41, and 81 40 gives two bytes.
            out = c < 0x100 ? Bytes(1, static_cast<char>(e[1])) : Bytes{static_cast<char>(e[0]), static_cast<char>(e[1])};
        }
    }
    return true;
}

bool Reader::read_from_mbcs() {
    for (unsigned high = 0; high < 256; ++high) {
        size_t row = 4u * table_from_ucs_index(t_, high);
        if (!inside(row, 1024, "from-UCS-2 row")) return false;
        for (unsigned low = 0; low < 256; ++low) {
            uint16_t p = load_u16le(t_ + row + 4 * low);
            uint16_t c = load_u16le(t_ + row + 4 * low + 2);
            Bytes& out = map_->from_ucs[high * 256 + low];
            // Must come before the prefix test, because single bytes are stored with the prefix
            // number that means "none" and would otherwise be skipped.
            if (c < 0x100) {
                out = Bytes(1, static_cast<char>(c));
                continue;
            }
            if (p == f::kNoMapping) continue;
            size_t record = f::kPrefixRecords + size_t{f::kPrefixRecordSize} * p;
            if (!inside(record, f::kPrefixRecordSize, "prefix record")) return false;
            uint16_t length = load_u16le(t_ + record + f::kPrefixLengthOffset);
            // The length comes from the image, so it is limited before that many bytes are copied
            // out of the record.
            if (length > f::kMaxPrefixLength)
                return fail("prefix record " + std::to_string(p) + " has a prefix_length of " +
                            std::to_string(length) + ", above 30");
            // Rebuilds the character as its prefix followed by the two bytes of the code. Prefix
            // 8F with code 0xB0A1 gives 8F B0 A1.
            out.assign(reinterpret_cast<const char*>(t_ + record), length);
            out.push_back(static_cast<char>(c >> 8));
            out.push_back(static_cast<char>(c & 0xFF));
        }
    }
    return true;
}

// A to-UCS-2 row of kinds 2 and 4; lead < 0 is the single-byte row.
bool Reader::read_to_row(uint16_t row, int lead) {
    size_t at = 4u * row;
    if (!inside(at, 512, "to-UCS-2 row")) return false;
    for (unsigned b = 0; b < 256; ++b) {
        uint16_t u = load_u16le(t_ + at + 2 * b);
        if (u == f::kNoMapping) continue;
        Bytes key = lead < 0 ? Bytes(1, static_cast<char>(b)) : Bytes{static_cast<char>(lead), static_cast<char>(b)};
        map_->to_ucs[key] = u;
    }
    return true;
}

// Goes through the trie depth first, with `sequence` holding the bytes chosen so far. Each level
// adds a byte and stops at `length`, so even a node that refers to itself cannot recurse without
// end. After a failure the sequence is left extended, which does not matter because reading stops.
bool Reader::walk(uint16_t node, Bytes& sequence, size_t length) {
    if (node == f::kNoMapping) return true;
    // A table can share nodes so that the number of paths grows beyond any
    // table that makes sense; stop rather than run away.
    if (++steps_ > 4000000) return fail("the trie holds more than 4,000,000 paths");
    size_t at = 4u * node;
    if (!inside(at, 4, "trie node")) return false;
    uint16_t count = load_u16le(t_ + at);
    uint16_t first = load_u16le(t_ + at + 2);
    // The four bytes of count and first byte had to be verified before the count could be used to
    // measure the entries.
    if (!inside(at + 4, 2u * count, "trie node")) return false;
    // The count may claim more entries than there are byte values. With first 0xFE, only the first
    // two entries are used.
    for (unsigned i = 0; i < count && first + i < 256; ++i) {
        uint16_t next = load_u16le(t_ + at + 4 + 2 * i);
        if (next == f::kNoMapping) continue;
        sequence.push_back(static_cast<char>(first + i));
        // Depth alone decides what an entry means: a UCS-2 value at the full length, a child
        // node's number before it.
        if (sequence.size() == length) {
            map_->to_ucs[sequence] = next;
        } else if (!walk(next, sequence, length)) {
            return false;
        }
        sequence.pop_back();
    }
    return true;
}

// The extension section, when the header announces one.
bool Reader::read_extension() {
    namespace x = uconv_table_ext;
    if (!table_announces_extension(t_)) return true;
    const size_t offset = load_u32le(t_ + x::kOffset);
    if (!inside(offset, x::kEntries, "extension section")) return false;
    const size_t to_count = load_u32le(t_ + offset);
    const size_t from_count = load_u32le(t_ + offset + 4);
    // Limiting each count by the image size first keeps the sum and the product in the next test
    // from overflowing.
    if (to_count > size_ / x::kEntrySize || from_count > size_ / x::kEntrySize ||
        !inside(offset + x::kEntries, x::kEntrySize * (to_count + from_count), "extension entries"))
        return false;
    // Cuts the stored count to the width of the field, so a damaged entry cannot make the lambda
    // read into its neighbour.
    const auto units_at = [](const uint8_t* p, unsigned n) {
        std::u16string units;
        for (unsigned k = 0; k < n && k < x::kMaxUnits; ++k) units.push_back(static_cast<char16_t>(load_u16le(p + 2 * k)));
        return units;
    };
    const auto bytes_at = [](const uint8_t* p, unsigned n) {
        return Bytes(reinterpret_cast<const char*>(p), n < x::kMaxBytes ? n : x::kMaxBytes);
    };
    const uint8_t* e = t_ + offset + x::kEntries;
    for (size_t k = 0; k < to_count; ++k, e += x::kEntrySize)
        map_->to_ext[bytes_at(e + x::kToBytes, e[x::kToLength])] = units_at(e + x::kToUnits, e[x::kToUnitCount]);
    // Continues with the pointer where the loop above left it, since the entries from Unicode
    // directly follow those to Unicode.
    for (size_t k = 0; k < from_count; ++k, e += x::kEntrySize)
        map_->from_ext[units_at(e + x::kFromUnits, e[x::kFromUnitCount])] = bytes_at(e + x::kFromBytes, e[x::kFromLength]);
    return true;
}

bool Reader::read(int* kind) {
    // The kind is itself a header field, so this has to pass before it is read.
    if (!inside(0, f::kHeaderSize, "table header")) return false;
    *kind = table_kind(t_);
    size_t fixed = 0;
    switch (*kind) {
        case 1: fixed = 1655; break;
        case 2: case 3: fixed = 2164; break;
        case 4: fixed = 1652; break;
        default: return fail("table kind " + std::to_string(*kind) + " is not 1 to 4");
    }
    // Covers the index arrays and single fields of the kind, which are read below without further
    // checks. Rows, nodes and prefix records are checked one by one.
    if (!inside(0, fixed, "the fixed areas of the kind")) return false;

    const char* name = reinterpret_cast<const char*>(t_ + header::kName);
    size_t n = 0;
    while (n < header::kNameSize && name[n]) ++n;
    map_->name.assign(name, n);
    auto text = [&](uint32_t at) {
        const char* s = reinterpret_cast<const char*>(t_ + at);
        // Stops at 31 characters even if the field has no NUL.
        size_t k = 0;
        while (k + 1 < header::kTextField && s[k]) ++k;
        return std::string(s, k);
    };
    map_->subchar1 = text(header::kSubchar1);
    map_->uconv_class = text(header::kClass);
    map_->mb_cur_max = t_[header::kLongest];
    map_->mb_min = t_[header::kShortest];
    const uint8_t* sub = table_default_subchar(t_);
    for (n = 0; n < 31 && sub[n]; ++n) map_->subchar.push_back(static_cast<char>(sub[n]));
    // Images without a class string get one derived from the kind. Kinds 2 and 3 both become MBCS.
    if (map_->uconv_class.empty())
        map_->uconv_class = *kind == 1 ? "SBCS" : *kind == 4 ? "EBCDIC_STATEFUL" : "MBCS";

    switch (*kind) {
        case 1:
            if (!read_from_sbcs()) return false;
            for (unsigned b = 0; b < 256; ++b) {
                uint16_t u = table_to_ucs_index(t_, b);
                if (u != f::kNoMapping) map_->to_ucs[Bytes(1, static_cast<char>(b))] = u;
            }
            return true;
        case 2:
            if (!read_from_pairs()) return false;
            for (unsigned b = 0; b < 256; ++b) {
                if (table_lead_length(t_, b) == 1) {
                    // Single bytes are looked up through entry 0, not through the entry of the
                    // byte itself.
                    size_t at = 4u * table_to_ucs_index(t_, 0);
                    if (!inside(at, 512, "to-UCS-2 row")) return false;
                    uint16_t u = load_u16le(t_ + at + 2 * b);
                    if (u != f::kNoMapping) map_->to_ucs[Bytes(1, static_cast<char>(b))] = u;
                } else if (!read_to_row(table_to_ucs_index(t_, b), static_cast<int>(b))) {
                    return false;
                }
            }
            return true;
        case 3:
            if (!read_from_mbcs()) return false;
            for (unsigned b = 0; b < 256; ++b) {
                uint16_t length = table_lead_length(t_, b);
                uint16_t entry = table_to_ucs_index(t_, b);
                // A lead byte whose length is recorded but which has no mapping is skipped, so
                // such a length does not reach the Charmap.
                if (length == f::kNoMapping || entry == f::kNoMapping) continue;
                if (length == 0 || length > 32) {
                    char text[64];
                    std::snprintf(text, sizeof text, "lead_length of byte 0x%02X is %u, not 1 to 32", b, length);
                    return fail(text);
                }
                if (length == 1) {
                    map_->to_ucs[Bytes(1, static_cast<char>(b))] = entry;
                    continue;
                }
                // The lead byte is already part of the sequence, so the trie supplies the
                // remaining length - 1 bytes.
                Bytes sequence(1, static_cast<char>(b));
                if (!walk(entry, sequence, length)) return false;
            }
            return true;
        case 4:
            if (!read_from_pairs()) return false;
            if (!read_to_row(table_to_ucs_index(t_, 0), -1)) return false;
            // The shift bytes are not characters, so whatever an image has in their cells is
            // discarded.
            map_->to_ucs.erase(Bytes(1, '\x0E'));
            map_->to_ucs.erase(Bytes(1, '\x0F'));
            // Lead 0x00 would read the single-byte row in the double-byte
            // state; no source can give such codes, so it is not listed.
            for (unsigned b = 1; b < 256; ++b)
                if (b != 0x0E && b != 0x0F && !read_to_row(table_to_ucs_index(t_, b), static_cast<int>(b)))
                    return false;
            return true;
    }
    return false;
}

}  // namespace

// Expects an otherwise empty map whose from_ucs already has 65,536 entries, because the reader
// assigns to them by index and appends to subchar. After a failure the map may hold part of the
// mappings.
bool read_table(const uint8_t* image, std::size_t size, Charmap* map, int* kind, std::string* error) {
    error->clear();
    Reader reader(image, size, map, error);
    return reader.read(kind) && reader.read_extension();
}

}  // namespace zeq::zeqtab
