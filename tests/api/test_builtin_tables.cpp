// The twelve built-in tables, byte by byte, against glibc's iconv as an
// independent oracle (the generator itself works from Python's codecs), plus
// the worked examples and the shape of each table.
#include <gtest/gtest.h>
#include <iconv.h>

#include <array>
#include <optional>
#include <set>
#include <string>

#include "api/builtin_convert.h"

namespace zeq {
namespace {

using Table = std::array<int, 256>;  // -1: no single-byte mapping

// Converts each single byte with glibc iconv; -1 where it has no mapping.
Table iconv_bytes(const char* to, const char* from) {
    Table t;
    // Entries stay at -1 unless a conversion below succeeds; no byte value can equal it.
    t.fill(-1);
    iconv_t cd = iconv_open(to, from);
    if (cd == reinterpret_cast<iconv_t>(-1)) {
        ADD_FAILURE() << "iconv cannot open " << from << " -> " << to;
        return t;
    }
    for (int b = 0; b < 256; ++b) {
        char in = static_cast<char>(b);
        char out[8];
        char* ip = &in;
        char* op = out;
        size_t il = 1, ol = sizeof out;
        // Resets the descriptor to its initial state, so that each byte is converted independently
        // of the one before, including one that failed.
        iconv(cd, nullptr, nullptr, nullptr, nullptr);
        // Success alone is not enough: the result must be exactly one byte. It is stored through
        // unsigned char, because a plain char of 0xFF could turn into -1 and read as unmapped.
        if (iconv(cd, &ip, &il, &op, &ol) != static_cast<size_t>(-1) && op - out == 1)
            t[b] = static_cast<unsigned char>(out[0]);
    }
    iconv_close(cd);
    return t;
}

// 0x1A, 0x1C and 0x7F rotate between the PC side and ISO-8859-1.
int rotate_to_latin1(int b) { return b == 0x1A ? 0x1C : b == 0x1C ? 0x7F : b == 0x7F ? 0x1A : b; }
// Inverse of rotate_to_latin1: 0x1A goes to 0x1C there and 0x1C comes back to 0x1A here.
int rotate_to_pc(int b) { return b == 0x1A ? 0x7F : b == 0x1C ? 0x1A : b == 0x7F ? 0x1C : b; }

// PC bytes for ISO-8859-1 0x80 to 0x9F, indexed by the byte minus 0x80; IBM850 has no characters
// for these controls, so iconv cannot supply them. For example, 0x85 is entry 5, 0xDA, and 0x9F is
// the last entry, 0x7F.
const int kPcForC1[32] = {0xC4, 0xB3, 0xC0, 0xD9, 0xBF, 0xDA, 0xC3, 0xC1, 0xB4, 0xC2, 0xC5,
                          0xB0, 0xB1, 0xB2, 0xD5, 0xF2, 0xCD, 0xBA, 0xC8, 0xBC, 0xBB, 0xC9,
                          0xCC, 0xCA, 0xB9, 0xCB, 0xCE, 0xDF, 0xDC, 0xDB, 0xFE, 0x7F};

struct Family {
    const char* charset;
    const uint8_t* pc_to;
    const uint8_t* to_pc;
    const uint8_t* latin1_to;
    const uint8_t* to_latin1;
};

// The four table columns share one pointer type, so a swapped pair would still compile; keep them
// in the order of the struct.
const Family kFamilies[] = {
    {"IBM037", pc_to_ibm037, ibm037_to_pc, latin1_to_ibm037, ibm037_to_latin1},
    {"IBM277", pc_to_ibm277, ibm277_to_pc, latin1_to_ibm277, ibm277_to_latin1},
    {"IBM500", pc_to_ibm500, ibm500_to_pc, latin1_to_ibm500, ibm500_to_latin1},
};

// Rebuilds the PC tables by composing two mappings with ISO-8859-1 in the middle. PC 0x81 becomes
// 0xFC through `q`, and `to_e` for IBM037 turns that into 0xDC; back the other way, EBCDIC 0x4A
// becomes 0xA2 and then PC 0xBD through `p`.
TEST(BuiltinTables, EveryByteMatchesGlibcMappings) {
    const Table pc_to_latin1 = iconv_bytes("ISO-8859-1", "IBM850");
    const Table latin1_to_pc = iconv_bytes("IBM850", "ISO-8859-1");
    Table q, p;
    for (int b = 0; b < 256; ++b) {
        // A PC character without an ISO-8859-1 equivalent becomes the substitute 0x1A, which ends
        // up as EBCDIC 0x3F.
        q[b] = b < 0x80 ? rotate_to_latin1(b) : (pc_to_latin1[b] >= 0 ? pc_to_latin1[b] : 0x1A);
        p[b] = b < 0x80 ? rotate_to_pc(b) : b < 0xA0 ? kPcForC1[b - 0x80] : latin1_to_pc[b];
    }
    for (const Family& f : kFamilies) {
        SCOPED_TRACE(f.charset);
        const Table to_e = iconv_bytes(f.charset, "ISO-8859-1");
        const Table to_l = iconv_bytes("ISO-8859-1", f.charset);
        for (int b = 0; b < 256; ++b) {
            EXPECT_EQ(f.latin1_to[b], to_e[b]) << "latin1_to byte " << b;
            EXPECT_EQ(f.to_latin1[b], to_l[b]) << "to_latin1 byte " << b;
            EXPECT_EQ(f.pc_to[b], to_e[q[b]]) << "pc_to byte " << b;
            EXPECT_EQ(f.to_pc[b], p[to_l[b]]) << "to_pc byte " << b;
        }
    }
}

TEST(BuiltinTables, Shapes) {
    for (const Family& f : kFamilies) {
        SCOPED_TRACE(f.charset);
        // Set sizes count distinct outputs. In `pc_to`, 32 upper PC bytes have no ISO-8859-1
        // character and collapse onto the 0x3F that 0x7F already gives, leaving 256 - 32 = 224. In
        // `to_pc`, one value is produced twice, leaving 255.
        std::set<int> pc_to(f.pc_to, f.pc_to + 256), to_pc(f.to_pc, f.to_pc + 256);
        std::set<int> latin1_to(f.latin1_to, f.latin1_to + 256);
        EXPECT_EQ(pc_to.size(), 224u);
        EXPECT_EQ(to_pc.size(), 255u);
        EXPECT_EQ(to_pc.count(0x9F), 0u);
        EXPECT_EQ(latin1_to.size(), 256u);
        // With 256 distinct outputs above, this round trip proves that the two tables are exact
        // inverses.
        for (int b = 0; b < 256; ++b) EXPECT_EQ(f.to_latin1[f.latin1_to[b]], b) << b;
        // The PC positions without an ISO-8859-1 character, and 0x7F, give
        // the EBCDIC substitute control; 0x3F and 0xFF both give PC 0x7F.
        for (int b : {0x7F, 0x9F, 0xB0, 0xB4, 0xB9, 0xBC, 0xBF, 0xC5, 0xC8, 0xCE, 0xD5, 0xD9,
                      0xDC, 0xDF, 0xF2, 0xFE})
            EXPECT_EQ(f.pc_to[b], 0x3F) << b;
        EXPECT_EQ(f.to_pc[0x3F], 0x7F);
        EXPECT_EQ(f.to_pc[0xFF], 0x7F);
    }
}

// Fixed values that do not depend on iconv, so they still pin the tables if the installed charset
// data differs.
TEST(BuiltinTables, WorkedExamples) {
    struct Case {
        const uint8_t* table;
        const char* name;
        int index, value;
    };
    const Case cases[] = {
        {latin1_to_ibm037, "latin1_to_ibm037", 0x0A, 0x25},
        {ibm037_to_latin1, "ibm037_to_latin1", 0x15, 0x85},
        {ibm500_to_latin1, "ibm500_to_latin1", 0x4A, 0x5B},
        {latin1_to_ibm277, "latin1_to_ibm277", 0xA5, 0xB2},
        {pc_to_ibm037, "pc_to_ibm037", 0x81, 0xDC},
        {pc_to_ibm037, "pc_to_ibm037", 0xB0, 0x3F},
        {pc_to_ibm277, "pc_to_ibm277", 0x8F, 0x5B},
        {ibm037_to_pc, "ibm037_to_pc", 0x4A, 0xBD},
        {ibm277_to_pc, "ibm277_to_pc", 0x7C, 0x9D},
        {ibm500_to_pc, "ibm500_to_pc", 0xFF, 0x7F},
    };
    for (const Case& c : cases) EXPECT_EQ(c.table[c.index], c.value) << c.name << "[" << c.index << "]";
}

// 277 is 500 with seventeen characters moved.
TEST(BuiltinTables, Ibm277DiffersFrom500AtSeventeenBytes) {
    // EBCDIC byte, then its ISO-8859-1 character in 277. For example, 0x4A gives 0x23 here but
    // 0x5B in 500, and 0x5B is found at 0x9E instead.
    const std::pair<int, int> moved[] = {
        {0x47, 0x7D}, {0x4A, 0x23}, {0x5A, 0xA4}, {0x5B, 0xC5}, {0x67, 0x24}, {0x6A, 0xF8},
        {0x70, 0xA6}, {0x7B, 0xC6}, {0x7C, 0xD8}, {0x80, 0x40}, {0x9C, 0x7B}, {0x9E, 0x5B},
        {0x9F, 0x5D}, {0xA1, 0xFC}, {0xC0, 0xE6}, {0xD0, 0xE5}, {0xDC, 0x7E}};
    std::set<int> at;
    for (auto [e, l] : moved) {
        EXPECT_EQ(ibm277_to_latin1[e], l) << e;
        at.insert(e);
    }
    // Every byte outside the list must agree with 500, so a stray difference fails even when all
    // listed values are right.
    for (int e = 0; e < 256; ++e)
        if (!at.count(e)) {
            EXPECT_EQ(ibm277_to_latin1[e], ibm500_to_latin1[e]) << e;
        }
}

}  // namespace
}  // namespace zeq
