// The in-memory mapping that every zeqtab source turns into and every table
// is built from: one code set against UCS-2, both directions kept apart so
// that one-way mappings (fallbacks) survive.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace zeq::zeqtab {

// A code set byte sequence (one character).
using Bytes = std::string;

struct Charmap {
    std::string name;         // <code_set_name>
    std::string uconv_class;  // "SBCS", "DBCS", "MBCS", "EBCDIC_STATEFUL" or empty
    Bytes subchar;            // <subchar>, the table's default substitution bytes
    Bytes subchar1;           // <subchar1>; kept for the dump only
    int mb_cur_max = 0;       // as the source states them; 0 when it does not
    int mb_min = 0;

    // from_ucs[u]: the bytes U+u converts to; empty when it has no mapping.
    std::vector<Bytes> from_ucs = std::vector<Bytes>(65536);
    // The UCS-2 value of each byte sequence that converts to UCS-2.
    std::map<Bytes, uint16_t> to_ucs;

    // What the rows cannot hold, for the table's extension section: byte
    // sequences that give several UTF-16 units (a character beyond U+FFFF,
    // or several code points), and such unit sequences with their bytes.
    std::map<Bytes, std::u16string> to_ext;
    std::map<std::u16string, Bytes> from_ext;

    // Structure of the code set beyond its mappings, when the source knows it
    // (an ICU converter can be asked): for each byte, the length of the
    // characters it starts (1 to 32), kIllegal when it starts none, 0 when
    // unknown. Lets a lead byte without any assigned character still be a lead.
    static constexpr int kIllegal = -1;
    std::array<int, 256> lead_length{};

    // What the source held that the table cannot: counted, reported.
    long dropped_supplementary = 0;  // characters beyond U+FFFF the extension cannot take
    long dropped_multi = 0;          // mappings of several code points or characters it cannot take
    long substitution_only = 0;      // |2 lines: no mapping (see ucm_reader.cpp)
};

// The UTF-16 units of code points (none above U+10FFFF, no surrogates),
// and the code points of well-formed units.
std::u16string utf16_of(const std::vector<uint32_t>& code_points);
std::vector<uint32_t> code_points_of(const std::u16string& units);
// "<U304B><U309A>" style text of units.
std::string units_text(const std::u16string& units);

// "\x41\x42" style text of a byte sequence, and "U+0041" of a value.
std::string bytes_text(const Bytes& bytes);
std::string ucs_text(uint32_t u);

// `text` as a message shows it: bytes outside printable ASCII (control
// characters, DEL, anything from 0x80) as \xNN, so that a binary file's bytes
// never reach the terminal raw.
std::string shown(const std::string& text);

// Tells on stderr what a source dropped; prefix names the source.
void report_dropped(const Charmap& map, const std::string& prefix);

}  // namespace zeq::zeqtab
