/*
 * Builds small conversion table images in memory and writes them as files where a lookup through
 * LOCPATH finds them. Each table function returns a plain list of code and UCS-2 pairs;
 * build_table_image lays that list out as fixed header fields, two row indexes and the rows they
 * point to. TableDir owns the temporary directory, the files in it and the changed LOCPATH, and
 * its destructor undoes all three. A TableDir must therefore outlive every open that is meant to
 * find its tables.
 */
#include "support_tiny_tables.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

#include <sys/stat.h>
#include <unistd.h>

#include "support/temp_dir.h"

namespace zeq::test {

namespace {

// Stores the low byte first and does not grow the vector, so at + 1 must already be inside it.
void put16(std::vector<uint8_t>& b, std::size_t at, uint16_t v) {
    b[at] = static_cast<uint8_t>(v);
    b[at + 1] = static_cast<uint8_t>(v >> 8);
}

// Appends a block of `size` bytes filled with `fill` at a multiple of 4 and
// returns its unit number.
uint16_t append(std::vector<uint8_t>& b, std::size_t size, uint8_t fill) {
    while (b.size() % 4 != 0) b.push_back(0);
    // The index entries have 16 bits and count units of 4 bytes, hence the padding: a block at
    // byte 1656 is unit 414. A block must start at or below byte 262140 for its number to fit.
    const std::size_t at = b.size();
    b.resize(at + size, fill);
    return static_cast<uint16_t>(at / 4);
}

}  // namespace

// Kind 1 has a header of 1656 bytes; any other kind gets 2164, because 256 two-byte entries from
// 1652 on replace the two unmapped fields.
std::vector<uint8_t> build_table_image(const TinyTable& t) {
    std::vector<uint8_t> b(t.kind == 1 ? 1656 : 2164, 0);
    b[4] = 0xFE;
    b[5] = 0xFF;
    b[6] = 1;
    b[7] = 0;
    put16(b, 78, t.kind);
    std::memcpy(&b[82], t.default_subchar.data(), t.default_subchar.size());

    const bool single = t.kind == 1;
    const std::size_t from_row_bytes = single ? 256 : 512;
    // One shared row serves every high byte without a mapping. Its cells already hold the unmapped
    // value: the unmapped byte for kind 1, 0xFFFF otherwise.
    const uint16_t empty_from = append(b, from_row_bytes, single ? t.unmapped_byte : 0xFF);
    uint16_t from_rows[256];
    for (auto& r : from_rows) r = empty_from;
    for (unsigned h = 0; h < 256; ++h) put16(b, 628 + 2 * h, empty_from);

    std::vector<std::pair<uint16_t, uint16_t>> from = t.pairs;
    // The one-way mappings come last, so they win over a pair with the same UCS-2 value in this
    // direction.
    from.insert(from.end(), t.from_only.begin(), t.from_only.end());
    for (const auto& [code, ucs] : from) {
        const unsigned h = ucs >> 8;
        if (from_rows[h] == empty_from) {
            // The first mapping under a high byte gives it a row of its own, started as a copy of
            // the shared one so that its other cells stay unmapped. Rows are addressed by unit
            // number, never by a kept pointer, since append may move the vector's storage.
            std::vector<uint8_t> copy(b.begin() + 4 * empty_from,
                                      b.begin() + 4 * empty_from + from_row_bytes);
            from_rows[h] = append(b, from_row_bytes, 0);
            std::memcpy(&b[4u * from_rows[h]], copy.data(), from_row_bytes);
            put16(b, 628 + 2 * h, from_rows[h]);
        }
        const std::size_t at = 4u * from_rows[h] + (single ? 1 : 2) * (ucs & 0xFF);
        if (single) {
            b[at] = static_cast<uint8_t>(code);
        } else {
            // These cells are the opposite byte order to put16. For 0x8260 and U+FF21 the row is
            // that of 0xFF, the cell starts at 2 x 0x21 = 66, and it holds 0x82, 0x60.
            b[at] = static_cast<uint8_t>(code >> 8);  // most significant first
            b[at + 1] = static_cast<uint8_t>(code);
        }
    }

    if (single) {
        // Kind 1 needs no rows here: the 256 values stand in the header itself. Code 0x80 with
        // U+20AC goes to 1140 + 256 = 1396. A code must stay below 0x100, or the write lands
        // beyond this array.
        for (unsigned c = 0; c < 256; ++c) put16(b, 1140 + 2 * c, 0xFFFF);
        for (const auto& [code, ucs] : t.pairs) put16(b, 1140 + 2 * code, ucs);
        put16(b, 1652, t.unmapped_byte_ucs);
        b[1654] = t.unmapped_byte;
    } else {
        const uint16_t empty_to = append(b, 512, 0xFF);
        const uint16_t single_row = append(b, 512, 0xFF);
        uint16_t to_rows[256];
        for (auto& r : to_rows) r = empty_to;
        // Entry 0 leads to the single-byte row, and every lead byte without pairs shares the empty
        // row. Code 0x8260 gets a row for lead 0x82 and fills its cell 0x60.
        to_rows[0] = single_row;
        for (const auto& [code, ucs] : t.pairs) {
            if (code < 0x100) {
                put16(b, 4u * single_row + 2 * code, ucs);
                continue;
            }
            const unsigned lead = code >> 8;
            if (to_rows[lead] == empty_to) to_rows[lead] = append(b, 512, 0xFF);
            put16(b, 4u * to_rows[lead] + 2 * (code & 0xFF), ucs);
        }
        for (unsigned c = 0; c < 256; ++c) put16(b, 1140 + 2 * c, to_rows[c]);
        // Kind 2 alone records a length for each byte value: 2 for a lead byte, 1 for the rest.
        // For kind 4 this area stays zero.
        if (t.kind == 2) {
            for (unsigned c = 0; c < 256; ++c) put16(b, 1652 + 2 * c, 1);
            for (uint8_t lead : t.lead_bytes) put16(b, 1652 + 2 * lead, 2);
        }
    }
    // The total length is known only after the last append, so it is filled in at the end, low
    // byte first.
    const uint32_t size = static_cast<uint32_t>(b.size());
    b[0] = static_cast<uint8_t>(size);
    b[1] = static_cast<uint8_t>(size >> 8);
    b[2] = static_cast<uint8_t>(size >> 16);
    b[3] = static_cast<uint8_t>(size >> 24);
    return b;
}

TinyTable source_sbcs() {
    TinyTable t;
    t.kind = 1;
    for (uint16_t c = 0; c < 0x80; ++c) t.pairs.push_back({c, c});
    t.pairs.push_back({0x80, 0x20AC});
    t.unmapped_byte = 0x00;
    t.unmapped_byte_ucs = 0x0000;
    return t;
}

TinyTable target_sbcs() {
    TinyTable t;
    t.kind = 1;
    for (uint16_t u = 0; u < 0x20; ++u) t.pairs.push_back({u, u});
    for (uint16_t u = 0x20; u < 0x7F; ++u) {
        // Without a pair, U+0040 keeps the unmapped byte 0x00 in its cell; its neighbour U+0041
        // becomes 0xC1.
        if (u != 0x40) t.pairs.push_back({static_cast<uint16_t>(u + 0x80), u});
    }
    t.unmapped_byte = 0x00;
    t.unmapped_byte_ucs = 0x0000;
    return t;
}

TinyTable stateful() {
    TinyTable t;
    t.kind = 4;
    t.pairs.push_back({0x40, 0x0020});
    t.pairs.push_back({0x3F, 0x001A});
    for (uint16_t k = 0; k < 26; ++k) t.pairs.push_back({static_cast<uint16_t>(0x41 + k), static_cast<uint16_t>(0x41 + k)});
    for (uint16_t k = 0; k < 26; ++k) t.pairs.push_back({static_cast<uint16_t>(0x42C1 + k), static_cast<uint16_t>(0xFF21 + k)});
    for (uint16_t k = 0; k < 20; ++k) t.pairs.push_back({static_cast<uint16_t>(0x4481 + k), static_cast<uint16_t>(0x3041 + k)});
    return t;
}

TinyTable mixed_dbcs() {
    TinyTable t;
    t.kind = 2;
    for (uint16_t c = 0; c < 0x80; ++c) t.pairs.push_back({c, c});
    for (uint16_t k = 0; k < 26; ++k) t.pairs.push_back({static_cast<uint16_t>(0x8260 + k), static_cast<uint16_t>(0xFF21 + k)});
    for (uint16_t k = 0; k < 20; ++k) t.pairs.push_back({static_cast<uint16_t>(0x829F + k), static_cast<uint16_t>(0x3041 + k)});
    // Only 0x82 has pairs; the other lead bytes are marked as such but point to the empty row,
    // which gives pairs that are well formed yet unmapped.
    for (unsigned lead = 0x81; lead <= 0x9F; ++lead) t.lead_bytes.push_back(static_cast<uint8_t>(lead));
    return t;
}

TinyTable ebcdic_newlines() {
    TinyTable t;
    t.kind = 1;
    t.pairs = {{0x25, 0x000A}, {0x15, 0x0085}, {0x40, 0x0020}, {0x3F, 0x001A}};
    for (uint16_t k = 0; k < 9; ++k) t.pairs.push_back({static_cast<uint16_t>(0xC1 + k), static_cast<uint16_t>(0x41 + k)});
    t.unmapped_byte = 0x00;
    t.unmapped_byte_ucs = 0xFFFF;
    return t;
}

TinyTable surrogate_mapped() {
    TinyTable t;
    t.kind = 1;
    t.pairs = {{0x3F, 0x001A}};
    // Being one-way, this leaves byte 0x99 at 0xFFFF in the direction to UCS-2.
    t.from_only = {{0x99, 0xD800}};
    for (uint16_t k = 0; k < 26; ++k) t.pairs.push_back({static_cast<uint16_t>(0x41 + k), static_cast<uint16_t>(0x41 + k)});
    t.unmapped_byte = 0x00;
    t.unmapped_byte_ucs = 0xFFFF;
    return t;
}

// A surrogate pair from UCS-2 as two bytes: U+D83D 0x98, U+DE00 0x99.
TinyTable surrogate_pair_bytes() {
    TinyTable t;
    t.kind = 1;
    t.pairs = {{0x3F, 0x001A}};
    t.from_only = {{0x98, 0xD83D}, {0x99, 0xDE00}};
    for (uint16_t k = 0; k < 26; ++k) t.pairs.push_back({static_cast<uint16_t>(0x41 + k), static_cast<uint16_t>(0x41 + k)});
    t.unmapped_byte = 0x00;
    t.unmapped_byte_ucs = 0xFFFF;
    return t;
}

TableDir::TableDir() {
    std::vector<char> pattern = zeq::test_support::temp_dir_pattern("zeq-converter");
    if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = pattern.data();
    if (mkdir((path_ + "/uconvTab").c_str(), 0700) != 0) throw std::runtime_error("mkdir failed");
    // The old value is copied before setenv, which may invalidate the pointer from getenv. The
    // flag keeps a variable that was unset apart from one that was empty.
    if (const char* old = std::getenv("LOCPATH")) {
        had_locpath_ = true;
        old_locpath_ = old;
    }
    setenv("LOCPATH", path_.c_str(), 1);
}

TableDir::~TableDir() {
    // rmdir removes only empty directories, so the files go first, then uconvTab, then its parent.
    for (const std::string& f : files_) std::remove(f.c_str());
    rmdir((path_ + "/uconvTab").c_str());
    rmdir(path_.c_str());
    if (had_locpath_) {
        setenv("LOCPATH", old_locpath_.c_str(), 1);
    } else {
        unsetenv("LOCPATH");
    }
}

void TableDir::write(const std::string& code_set, const TinyTable& table) {
    write_image(code_set, build_table_image(table));
}

void TableDir::write_image(const std::string& code_set, const std::vector<uint8_t>& image) {
    const std::string file = path_ + "/uconvTab/" + code_set;
    std::FILE* f = std::fopen(file.c_str(), "wb");
    if (f == nullptr) throw std::runtime_error("cannot write " + file);
    std::fwrite(image.data(), 1, image.size(), f);
    std::fclose(f);
    files_.push_back(file);
}

void write_standard_tables(TableDir& dir) {
    dir.write("ZT-SRC", source_sbcs());
    dir.write("ZT-DST", target_sbcs());
    dir.write("ZT-ST", stateful());
    dir.write("ZT-DB", mixed_dbcs());
    dir.write("ZT-NL", ebcdic_newlines());
    dir.write("ZT-SUR", surrogate_mapped());
    dir.write("ZT-SURP", surrogate_pair_bytes());
}

}  // namespace zeq::test
