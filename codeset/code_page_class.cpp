/*
 * Sorts code page numbers into overlapping classes by searching fixed lists, with no state and no
 * call order. The wider tests build on the narrower ones, so a number added to one list can change
 * several answers.
 */
#include "codeset/code_page_class.h"

#include <algorithm>
#include <iterator>

namespace zeq {

namespace {

// The array size is deduced and the scan is linear, so lists may grow and need no sorting.
template <std::size_t N>
bool listed(const uint32_t (&list)[N], uint32_t code_page) {
    return std::find(std::begin(list), std::end(list), code_page) != std::end(list);
}

constexpr uint32_t kUcs2[] = {1200, 13488};

constexpr uint32_t kEbcdicMixed[] = {930, 933, 935, 937, 939, 1388};

constexpr uint32_t kEbcdicSingle[] = {37,  273, 274, 275, 277, 278, 280, 282,
                                      284, 285, 297, 500, 870, 871, 1112, 1122};

constexpr uint32_t kDbcs[] = {300,  301,  834,  835,  836,  837,  927,  932,  934,
                              936,  938,  941,  942,  944,  946,  947,  948,  951,
                              952,  955,  960,  963,  971,  1351, 1380, 1382, 5037,
                              5048, 5049, 5067, 5478, 9145};

// Multi-byte code pages beyond the double-byte list.
constexpr uint32_t kMultibyteExtra[] = {943,  949,  950,  954,  961,  964, 970,
                                        1350, 1363, 1381, 1383, 1386, 5039};

}  // namespace

bool is_ucs2_code_page(uint32_t code_page) { return listed(kUcs2, code_page); }

bool is_ebcdic_mixed_code_page(uint32_t code_page) { return listed(kEbcdicMixed, code_page); }

bool is_ebcdic_code_page(uint32_t code_page) {
    return listed(kEbcdicSingle, code_page) || is_ebcdic_mixed_code_page(code_page);
}

// Decided by exclusion: a number in no list, such as 1208, returns true.
bool is_pc_code_page(uint32_t code_page) {
    return !is_ebcdic_code_page(code_page) && !is_ucs2_code_page(code_page);
}

bool is_dbcs_code_page(uint32_t code_page) {
    return listed(kDbcs, code_page) || is_ucs2_code_page(code_page);
}

// 1200 passes through the UCS-2 test inside the double-byte one; 949 matches only the extra list.
bool is_multibyte_code_page(uint32_t code_page) {
    return is_dbcs_code_page(code_page) || listed(kMultibyteExtra, code_page);
}

}  // namespace zeq
