// Field access to a conversion table image (the file read whole, used in
// place). All fields are little-endian; the two-byte codes in the from-UCS-2
// rows of kinds 2 and 4 are most significant byte first. Loads are explicit
// byte assembly, which compilers turn into single moves.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace zeq {

static_assert(std::endian::native == std::endian::little,
              "UCS-2 inside the table layer is in the machine's order, taken as little-endian");

inline uint16_t load_u16le(const uint8_t* p) {
    uint16_t v;
    std::memcpy(&v, p, 2);
    return v;
}
inline uint32_t load_u32le(const uint8_t* p) {
    uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}
inline void store_u16le(uint8_t* p, uint16_t v) { std::memcpy(p, &v, 2); }
inline uint16_t load_u16be(const uint8_t* p) {
    return static_cast<uint16_t>((p[0] << 8) | p[1]);
}

enum UconvKind : uint16_t {
    UCONV_SBCS = 1,
    UCONV_DBCS = 2,
    UCONV_MBCS = 3,
    UCONV_EBCDIC_STATEFUL = 4,
};

// The shift bytes of the stateful kind (4): shift-out enters the double-byte
// state, shift-in leaves it.
constexpr uint8_t kShiftOut = 0x0E;
constexpr uint8_t kShiftIn = 0x0F;

// Offsets of the fixed areas.
namespace uconv_table_file {
constexpr uint32_t kTableSize = 0;
constexpr uint32_t kOrderMark = 4;
constexpr uint32_t kVersion = 6;
constexpr uint32_t kSubversion = 7;
constexpr uint32_t kKind = 78;
constexpr uint32_t kDefaultSubchar = 82;   // up to 32 bytes, NUL-terminated
constexpr uint32_t kHeaderSize = 628;
constexpr uint32_t kFromUcsIndex = 628;    // 256 x u16 row numbers
constexpr uint32_t kToUcsIndex = 1140;     // 256 x u16
constexpr uint32_t kUnmappedByteUcs = 1652;  // kind 1: u16
constexpr uint32_t kUnmappedByte = 1654;     // kind 1: u8
constexpr uint32_t kLeadLength = 1652;       // kinds 2, 3: 256 x u16
constexpr uint32_t kPrefixRecords = 2164;    // kind 3: 32 bytes each
constexpr uint32_t kPrefixRecordSize = 32;
constexpr uint32_t kPrefixLengthOffset = 30;
constexpr uint32_t kMaxPrefixLength = 30;
constexpr uint16_t kNoMapping = 0xFFFF;
}  // namespace uconv_table_file

// The extension section: the mappings that the rows above cannot hold,
// characters beyond U+FFFF (two UTF-16 units) and characters of several code
// points, in both directions. The header announces it with the four bytes
// "XMAP" at 184, followed by its offset (u32 at 188, a multiple of 4) and
// size (u32 at 192); these header bytes lie in the part that readers of
// the base format leave unread, and such readers see every character of the
// section as unmapped in the rows. Kinds 2 to 4 only. Layout, little-endian:
//   +0  u32 to_count, +4 u32 from_count
//   +8  to_count to-UCS-2 entries of 16 bytes, sorted by (length, bytes):
//         bytes[4] (the character, first byte first, zero-padded), u8 length
//         (1 to 4; kind 4: the pair without shift bytes), u8 unit count (1 to
//         4, at most the length), 2 zero bytes, u16 units[4] (UTF-16)
//   then from_count from-UCS-2 entries of 16 bytes, sorted by their units:
//         u16 units[4] (UTF-16, 2 to 4 units: one character beyond U+FFFF or
//         several code points), u8 unit count, u8 length (1 to 4), 2 zero
//         bytes, bytes[4]
//   then 8192 bytes, one bit per UCS-2 unit (bit u & 7 of byte u >> 3): set
//         for the first unit of every from-UCS-2 entry.
namespace uconv_table_ext {
constexpr uint32_t kAnnounce = 184;
constexpr uint32_t kOffset = 188;
constexpr uint32_t kSize = 192;
constexpr uint8_t kSignature[4] = {'X', 'M', 'A', 'P'};
constexpr uint32_t kEntries = 8;
constexpr uint32_t kEntrySize = 16;
constexpr uint32_t kMaxBytes = 4;
constexpr uint32_t kMaxUnits = 4;
constexpr uint32_t kStartsSize = 8192;
// Fields of a to-UCS-2 entry.
constexpr uint32_t kToBytes = 0, kToLength = 4, kToUnitCount = 5, kToUnits = 8;
// Fields of a from-UCS-2 entry.
constexpr uint32_t kFromUnits = 0, kFromUnitCount = 8, kFromLength = 9, kFromBytes = 12;
}  // namespace uconv_table_ext

// The extension section of an image, when it announces one.
struct TableExtension {
    const uint8_t* to = nullptr;  // to_count entries
    uint32_t to_count = 0;
    const uint8_t* from = nullptr;  // from_count entries
    uint32_t from_count = 0;
    const uint8_t* starts = nullptr;  // the bitmap of first units
};
inline bool table_announces_extension(const uint8_t* t) {
    return std::memcmp(t + uconv_table_ext::kAnnounce, uconv_table_ext::kSignature, 4) == 0;
}
// Fills *ext from a validated image; false (and *ext empty) without a section.
inline bool table_extension(const uint8_t* t, TableExtension* ext) {
    *ext = TableExtension{};
    if (!table_announces_extension(t)) return false;
    const uint8_t* s = t + load_u32le(t + uconv_table_ext::kOffset);
    ext->to_count = load_u32le(s);
    ext->from_count = load_u32le(s + 4);
    ext->to = s + uconv_table_ext::kEntries;
    ext->from = ext->to + uconv_table_ext::kEntrySize * std::size_t{ext->to_count};
    ext->starts = ext->from + uconv_table_ext::kEntrySize * std::size_t{ext->from_count};
    return true;
}

// Accessors over an image `t`.
inline uint32_t table_size(const uint8_t* t) { return load_u32le(t + uconv_table_file::kTableSize); }
inline uint16_t table_kind(const uint8_t* t) { return load_u16le(t + uconv_table_file::kKind); }
inline const uint8_t* table_default_subchar(const uint8_t* t) { return t + uconv_table_file::kDefaultSubchar; }
inline uint16_t table_from_ucs_index(const uint8_t* t, unsigned high) {
    return load_u16le(t + uconv_table_file::kFromUcsIndex + 2 * high);
}
inline uint16_t table_to_ucs_index(const uint8_t* t, unsigned byte) {
    return load_u16le(t + uconv_table_file::kToUcsIndex + 2 * byte);
}
inline uint16_t table_lead_length(const uint8_t* t, unsigned byte) {
    return load_u16le(t + uconv_table_file::kLeadLength + 2 * byte);
}
inline uint16_t table_unmapped_byte_ucs(const uint8_t* t) {
    return load_u16le(t + uconv_table_file::kUnmappedByteUcs);
}
inline uint8_t table_unmapped_byte(const uint8_t* t) { return t[uconv_table_file::kUnmappedByte]; }
// Row or node number n starts at byte 4 x n.
inline const uint8_t* table_unit(const uint8_t* t, uint16_t n) { return t + 4u * n; }

// True when bytes 4 to 7 are FE FF 01 00 (order mark 0xFFFE, version 1.0).
bool uconv_table_header_ok(const uint8_t* image, std::size_t size);

// Checks an image once, when it is loaded, so that the kernels can run
// without bounds checks: the size covers the header and the fixed areas of
// the kind; every row, trie node and prefix record that a conversion can reach
// lies wholly inside `size` bytes; kind is 1 to 4; no mapping to UCS-2 gives
// a surrogate code unit (D800-DFFF) for a character; an announced extension
// section lies inside, is sorted, and holds only characters that the kind's
// structure allows, in well-formed UTF-16. Returns true when the
// table is sound; otherwise false with a short reason in *why (static text).
bool uconv_table_validate(const uint8_t* image, std::size_t size, const char** why);

}  // namespace zeq
