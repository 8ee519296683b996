/*
 * Checks the code page predicates against independent copies of their lists, kept here as sets.
 * One test sweeps a dense range plus some large values and derives each expected answer from set
 * membership; the other spells out single cases, so a mistake made in both copies of a list can
 * still show. A change to a list in the library has to be repeated here, counts included.
 */
#include <gtest/gtest.h>

#include <set>

#include "codeset/code_page_class.h"

namespace zeq {
namespace {

const std::set<uint32_t> kEbcdic = {37,  273, 274, 275, 277, 278, 280,  282,  284, 285, 297,
                                    500, 870, 871, 1112, 1122, 930, 933, 935, 937, 939, 1388};
const std::set<uint32_t> kMixed = {930, 933, 935, 937, 939, 1388};
const std::set<uint32_t> kDbcs = {300,  301,  834,  835,  836,  837,  927,  932,  934,
                                  936,  938,  941,  942,  944,  946,  947,  948,  951,
                                  952,  955,  960,  963,  971,  1351, 1380, 1382, 5037,
                                  5048, 5049, 5067, 5478, 9145, 1200, 13488};
// Multibyte but not DBCS: the multibyte class is expected to be kDbcs plus these, so a number
// belongs in one set only.
const std::set<uint32_t> kMultibyteExtra = {943,  949,  950,  954,  961,  964, 970,
                                            1350, 1363, 1381, 1383, 1386, 5039};

// Every number up to well past the largest listed one, plus the ends of the
// 32-bit range: the lists are closed and compared on the whole value.
TEST(CodePageClass, MembershipIsExactlyTheLists) {
    std::vector<uint32_t> numbers;
    for (uint32_t cp = 0; cp <= 20000; ++cp) numbers.push_back(cp);
    // A comparison cut to 16 bits would take 65573 for 37 and 66736 for 1200.
    for (uint32_t cp : {65536u + 37u, 65536u + 1200u, 0x80000000u + 37u, 0xFFFFFFFFu})
        numbers.push_back(cp);

    for (uint32_t cp : numbers) {
        const bool ucs2 = cp == 1200 || cp == 13488;
        const bool ebcdic = kEbcdic.count(cp) != 0;
        const bool dbcs = kDbcs.count(cp) != 0;
        EXPECT_EQ(is_ucs2_code_page(cp), ucs2) << cp;
        EXPECT_EQ(is_ebcdic_mixed_code_page(cp), kMixed.count(cp) != 0) << cp;
        EXPECT_EQ(is_ebcdic_code_page(cp), ebcdic) << cp;
        // PC is the remainder, not a list: 300, 0 and 0xFFFFFFFF all count as PC.
        EXPECT_EQ(is_pc_code_page(cp), !ebcdic && !ucs2) << cp;
        EXPECT_EQ(is_dbcs_code_page(cp), dbcs) << cp;
        EXPECT_EQ(is_multibyte_code_page(cp), dbcs || kMultibyteExtra.count(cp) != 0) << cp;
    }
    // A set silently drops a repeated number, so the sizes expose a duplicate or lost entry.
    EXPECT_EQ(kEbcdic.size(), 22u);
    EXPECT_EQ(kDbcs.size(), 34u);
    EXPECT_EQ(kDbcs.size() + kMultibyteExtra.size(), 47u);
}

TEST(CodePageClass, NamedCases) {
    EXPECT_TRUE(is_ebcdic_code_page(930));
    EXPECT_FALSE(is_ebcdic_mixed_code_page(37));
    for (uint32_t cp : {850u, 932u, 0u}) EXPECT_TRUE(is_pc_code_page(cp)) << cp;
    for (uint32_t cp : {1200u, 500u}) EXPECT_FALSE(is_pc_code_page(cp)) << cp;
    EXPECT_TRUE(is_multibyte_code_page(943));
    EXPECT_FALSE(is_dbcs_code_page(943));
    EXPECT_TRUE(is_dbcs_code_page(13488));
    EXPECT_TRUE(is_multibyte_code_page(1200));
    // Direct neighbours of listed numbers, which a range test such as 273 to 285 would wrongly
    // accept.
    for (uint32_t cp : {276u, 279u, 281u, 283u, 286u, 296u, 872u, 1113u, 1121u})
        EXPECT_FALSE(is_ebcdic_code_page(cp)) << cp;
}

}  // namespace
}  // namespace zeq
