// Building a conversion table image from a Charmap, and reading one back.
//
// What zeqtab puts into the header bytes that the library does not read:
//   8..71    the code set name, NUL-padded (64 bytes, no NUL when it fills them)
//   72       the longest character in bytes, 73 the shortest
//   120..151 the source's <subchar1>, NUL-terminated (kept for the dump only)
//   152..183 the source's <uconv_class>, NUL-terminated
//   184..195 the announcement of the extension section, when there is one
//            (locate/uconv_table_file.h), which follows everything else
// Everything else that is not read is zero. Rows, trie nodes and prefix
// records follow the fixed areas directly, in the order they are made, so that
// every row and node starts below the reach of 16-bit row numbers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "charmap.h"

namespace zeq::zeqtab {

namespace header {
constexpr uint32_t kName = 8;
constexpr uint32_t kNameSize = 64;
constexpr uint32_t kLongest = 72;
constexpr uint32_t kShortest = 73;
constexpr uint32_t kSubchar1 = 120;
constexpr uint32_t kClass = 152;
constexpr uint32_t kTextField = 32;  // subchar1 and class: up to 31 bytes and a NUL
}  // namespace header

// Highest byte offset at which a row or node may start (16-bit numbers of
// 4-byte units).
constexpr uint32_t kMaxUnitOffset = 4u * 0xFFFF;

// The kind a source asks for: EBCDIC_STATEFUL 4; single bytes only (or class
// SBCS) 1; characters of one or two bytes 2; longer ones 3.
int choose_kind(const Charmap& map);

// Moves what the extension section cannot hold for `kind` out of the
// source's extension maps into its dropped counts: everything for kind 1,
// characters of more than 4 bytes or 4 UTF-16 units, and to UCS-2 more units
// than bytes.
void drop_unfit_extension(Charmap* map, int kind);

// Builds the image of `kind` (1 to 4). False with a message naming the
// problem when the format cannot represent the mapping; nothing is built then.
bool build_table(const Charmap& map, int kind, std::vector<uint8_t>* image, std::string* error);

// Reads every mapping of an image back, checking each access against
// `size`; fails with a message on an image that points outside itself.
bool read_table(const uint8_t* image, std::size_t size, Charmap* map, int* kind, std::string* error);

const char* kind_name(int kind);

}  // namespace zeq::zeqtab
