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
// a surrogate code unit (D800-DFFF) for a character. Returns true when the
// table is sound; otherwise false with a short reason in *why (static text).
bool uconv_table_validate(const uint8_t* image, std::size_t size, const char** why);

}  // namespace zeq
