// Tiny conversion table files for the converter tests, written into a fresh
// data directory (<tmp>/uconvTab/<code set name>) that LOCPATH names while a
// TableDir lives.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace zeq::test {

struct TinyTable {
    uint16_t kind = 1;
    std::string default_subchar;
    // Round-trip pairs: code (kind 1: the byte; kinds 2 and 4: below 0x100 a
    // single byte, otherwise lead byte x 256 + trail byte) and UCS-2 value.
    std::vector<std::pair<uint16_t, uint16_t>> pairs;
    // Mappings from UCS-2 only, in the same form.
    std::vector<std::pair<uint16_t, uint16_t>> from_only;
    uint8_t unmapped_byte = 0x00;       // kind 1
    uint16_t unmapped_byte_ucs = 0x0000;
    std::vector<uint8_t> lead_bytes;    // kind 2: bytes that start a pair
};

std::vector<uint8_t> build_table_image(const TinyTable& table);

// Single-byte source: bytes 0x00-0x7F are U+0000-U+007F, 0x80 is U+20AC;
// 0xFF has no mapping.
TinyTable source_sbcs();
// Single-byte target: U+0000-U+001F as themselves, U+0020-U+007E (without
// U+0040) at byte value + 0x80; U+0040 and U+20AC have no mapping. U+001A
// is 0x1A, so the substitution byte is 0x1A.
TinyTable target_sbcs();
// Stateful EBCDIC-like: 0x40 space, 0x41-0x5A A-Z, 0x3F U+001A; pairs
// 0x42 0xC1+k U+FF21+k (k < 26), 0x44 0x81+k U+3041+k (k < 20).
TinyTable stateful();
// Mixed single/double byte: 0x00-0x7F as themselves, leads 0x81-0x9F;
// pairs 0x82 0x60+k U+FF21+k, 0x82 0x9F+k U+3041+k.
TinyTable mixed_dbcs();
// Single-byte, EBCDIC newlines: 0x25 U+000A, 0x15 U+0085, 0x40 space,
// 0xC1-0xC9 A-I, 0x3F U+001A; nothing else.
TinyTable ebcdic_newlines();
// Single-byte with a surrogate half mapped: 0x99 U+D800, 0x41-0x5A A-Z,
// 0x3F U+001A.
TinyTable surrogate_mapped();

class TableDir {
public:
    TableDir();
    ~TableDir();
    TableDir(const TableDir&) = delete;
    TableDir& operator=(const TableDir&) = delete;

    void write(const std::string& code_set, const TinyTable& table);
    void write_image(const std::string& code_set, const std::vector<uint8_t>& image);
    const std::string& path() const { return path_; }

private:
    std::string path_;
    std::vector<std::string> files_;
    bool had_locpath_ = false;
    std::string old_locpath_;
};

// The tiny tables under the names ZT-SRC, ZT-DST, ZT-ST, ZT-DB, ZT-NL and
// ZT-SUR (U+D800 to 0x99 from UCS-2), and ZT-SURP (a surrogate pair from
// UCS-2 as the bytes 0x98 0x99, letters). A table cannot give surrogate units
// to UCS-2: the load check refuses it.
void write_standard_tables(TableDir& dir);

}  // namespace zeq::test
