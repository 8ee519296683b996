// Load-time checks: sound tables pass, every table that would make a kernel
// read outside the image is refused with a reason.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <string>

#include "support_table_builder.h"

namespace zeq::test {
namespace {

using namespace uconv_table_file;

TEST(TableHeader, OrderMarkAndVersion) {
    struct Case {
        std::vector<uint8_t> bytes;
        bool ok;
    };
    // The first four bytes are zero even in the accepted case, so this check does not judge the
    // size stored there. The 01 01 case shows that both version bytes count.
    const Case cases[] = {
        {{0, 0, 0, 0, 0xFE, 0xFF, 0x01, 0x00}, true},
        {{0, 0, 0, 0, 0xFF, 0xFE, 0x01, 0x00}, false},
        {{0, 0, 0, 0, 0xFE, 0xFF, 0x02, 0x00}, false},
        {{0, 0, 0, 0, 0xFE, 0xFF, 0x01, 0x01}, false},
        {{0, 0, 0, 0, 0xFE, 0xFF, 0x01}, false},  // shorter than 8 bytes
    };
    for (const Case& c : cases)
        EXPECT_EQ(uconv_table_header_ok(c.bytes.data(), c.bytes.size()), c.ok) << hex(c.bytes);
}

// A small but complete table of each kind.
TableBuilder sound_table(uint16_t kind) {
    // A kind without a case comes back as the bare builder, with no mappings added.
    TableBuilder t(kind);
    switch (kind) {
        case UCONV_SBCS:
            t.from(0x0041, 0xC1);
            t.to1(0xC1, 0x0041);
            break;
        case UCONV_DBCS:
            // Makes 0x81 a lead byte; without it the double-byte row filled below would not be one
            // that a conversion selects.
            t.lead_length(0x81, 2);
            t.from(0x3042, 0x82A0);
            t.to_single(0x41, 0x0041);
            t.to_double(0x81, 0x40, 0x3000);
            break;
        case UCONV_MBCS:
            // The entry for U+4E02 names prefix 1 and code 0xB0A1, which together spell 8F B0 A1,
            // the same bytes that the to_multi call maps back to U+4E02.
            t.prefix(1, {0x8F});
            t.from3(0x4E02, 1, 0xB0A1);
            t.to_multi({0x8F, 0xB0, 0xA1}, 0x4E02);
            t.to_multi({0xA4, 0xA2}, 0x3042);
            break;
        case UCONV_EBCDIC_STATEFUL:
            t.from(0x3042, 0x4481);
            t.to_single(0xC1, 0x0041);
            t.to_double(0x44, 0x81, 0x3042);
            break;
    }
    return t;
}

TEST(TableValidate, SoundTablesOfEveryKindAreAccepted) {
    for (uint16_t kind = 1; kind <= 4; ++kind) {
        TableFixture f(sound_table(kind));
        const char* why = "unset";
        EXPECT_TRUE(f.validate(&why)) << "kind " << kind << ": " << why;
    }
}

// Each case starts from a fresh builder of its kind, not from sound_table, so the change made by
// `spoil` is the only thing set apart from the builder's defaults.
struct Malformed {
    const char* name;
    uint16_t kind;
    // Changes the builder; may return a replacement image (empty: use the builder's).
    std::function<std::vector<uint8_t>(TableBuilder&)> spoil;
    const char* reason;  // a word the refusal must mention; null: the table is sound
};

// The image ends `size` bytes in; table_size says so too.
std::vector<uint8_t> cut(TableBuilder& t, uint32_t size) {
    // Works on a copy, so the builder keeps its full image. The size is stored as two
    // little-endian halves: 262,651 is 0x000401FB, stored as 0x01FB and then 0x0004. Because
    // table_size matches the shortened buffer, a refusal comes from an area that no longer fits,
    // not from the two sizes disagreeing.
    std::vector<uint8_t> image = t.image();
    image.resize(size);
    store_u16le(image.data(), static_cast<uint16_t>(size));
    store_u16le(image.data() + 2, static_cast<uint16_t>(size >> 16));
    return image;
}

// The unit number of an area of `bytes` that ends exactly at the end of the
// image (plus `beyond` bytes past it when beyond is not 0).
uint16_t ending_at_end(TableBuilder& t, uint32_t bytes, uint32_t beyond = 0) {
    // Row and node numbers count 4-byte units, so the end has to lie on such a boundary to be
    // reachable. This changes the builder: appending anything afterwards moves the end, and the
    // number returned no longer refers to it.
    t.pad_to((static_cast<uint32_t>(t.bytes().size()) + 3) & ~3u);
    const uint32_t end = static_cast<uint32_t>(t.bytes().size());
    // With an image of 4,000 bytes, a 512-byte row and beyond 4, the result is (4000 - 512 + 4) /
    // 4 = 873: the row starts at 3,492 and ends at 4,004, four bytes outside. `beyond` must be a
    // multiple of 4, or the division rounds it down.
    return static_cast<uint16_t>((end - bytes + beyond) / 4);
}

// An empty result makes the test take the builder's own image, changes included.
std::vector<uint8_t> none(TableBuilder&) { return {}; }

// Many cases come in pairs on either side of a limit, one accepted and one refused. When a limit
// moves, both have to move, or the check could become too strict or too lax unnoticed.
const Malformed kMalformed[] = {
    // Size and header.
    {"shorter than the header", 1, [](TableBuilder& t) { return cut(t, 627); }, "header"},
    {"buffer shorter than table_size", 1,
     [](TableBuilder& t) {
         // Only the declared size grows; the buffer stays four bytes shorter than it claims.
         t.declare_size(static_cast<uint32_t>(t.bytes().size()) + 4);
         return std::vector<uint8_t>{};
     },
     "table_size"},
    {"order mark reversed", 1,
     [](TableBuilder& t) {
         t.bytes()[4] = 0xFF;
         t.bytes()[5] = 0xFE;
         return std::vector<uint8_t>{};
     },
     "FE FF"},
    {"kind 1 fixed areas cut", 1, [](TableBuilder& t) { return cut(t, kUnmappedByte); }, "fixed"},
    {"kind 1 fixed areas whole", 1, [](TableBuilder& t) {
         // Puts every row at the start of the image, where its 256 bytes fit even after the cut.
         // That leaves the fixed areas as the only thing that can fail, and they are complete once
         // the byte at kUnmappedByte is included.
         for (unsigned h = 0; h < 256; ++h) t.from_index(h, 0);  // row at offset 0
         return cut(t, kUnmappedByte + 1);
     }, nullptr},
    {"kind 2 fixed areas cut", 2, [](TableBuilder& t) {
         // Rows of both directions are moved to offset 0 so that none of them reaches past the
         // cut; what remains to refuse is the fixed areas.
         for (unsigned h = 0; h < 256; ++h) t.from_index(h, 0);
         for (unsigned b = 0; b < 256; ++b) t.to_index(b, 0);
         return cut(t, 2163);
     }, "fixed"},
    {"kind 3 fixed areas cut", 3, [](TableBuilder& t) { return cut(t, 2163); }, "fixed"},
    {"kind 4 fixed areas cut", 4, [](TableBuilder& t) { return cut(t, 1651); }, "fixed"},
    {"table_size below fixed areas, buffer larger", 2,
     [](TableBuilder& t) {
         // The buffer itself is long enough, so the refusal shows that the areas are measured
         // against table_size and not against the buffer.
         t.declare_size(2000);
         return std::vector<uint8_t>{};
     },
     "fixed"},
    {"kind 5", 1, [](TableBuilder& t) { t.set_kind(5); return std::vector<uint8_t>{}; }, "kind"},
    {"kind 0", 1, [](TableBuilder& t) { t.set_kind(0); return std::vector<uint8_t>{}; }, "kind"},

    // From-UCS-2 rows: each kind's row size, ending at the end or 4 bytes past it.
    {"kind 1 row ends at the end", 1,
     [](TableBuilder& t) { t.from_index(0x30, ending_at_end(t, 256)); return none(t); }, nullptr},
    {"kind 1 row past the end", 1,
     [](TableBuilder& t) { t.from_index(0x30, ending_at_end(t, 256, 4)); return none(t); },
     "from_ucs_index"},
    {"kind 2 row past the end", 2,
     [](TableBuilder& t) { t.from_index(0xFF, ending_at_end(t, 512, 4)); return none(t); },
     "from_ucs_index"},
    {"kind 3 row ends at the end", 3,
     [](TableBuilder& t) { t.from_index(0x00, ending_at_end(t, 1024)); return none(t); }, nullptr},
    {"kind 3 row past the end", 3,
     [](TableBuilder& t) { t.from_index(0x00, ending_at_end(t, 1024, 4)); return none(t); },
     "from_ucs_index"},
    {"kind 4 row number 0xFFFF", 4,
     [](TableBuilder& t) { t.from_index(0x12, 0xFFFF); return none(t); }, "from_ucs_index"},

    // To-UCS-2 rows: only those a conversion can select are checked.
    {"kind 2 single-byte row outside", 2,
     [](TableBuilder& t) { t.to_index(0, 0xFFFF); return none(t); }, "to_ucs_index"},
    {"kind 2 lead byte row outside", 2,
     [](TableBuilder& t) {
         // The row is looked at because 0x81 is now a lead byte. For a byte that is a character by
         // itself, as 0x41 below, even row 0xFFFF is accepted.
         t.lead_length(0x81, 2);
         t.to_index(0x81, ending_at_end(t, 512, 4));
         return none(t);
     },
     "to_ucs_index"},
    {"kind 2 row of a single byte is never used", 2,
     [](TableBuilder& t) { t.to_index(0x41, 0xFFFF); return none(t); }, nullptr},
    {"kind 2 lead_length 0xFFFF byte row outside", 2,
     [](TableBuilder& t) {
         // In kind 2 a lead_length of 0xFFFF still has its row checked, whereas in kind 3 the same
         // value means that the byte's index entry is never followed.
         t.lead_length(0xFF, 0xFFFF);
         t.to_index(0xFF, 0xFFFF);
         return none(t);
     },
     "to_ucs_index"},
    {"kind 2 lead_length 0 byte row outside", 2,
     [](TableBuilder& t) {
         // Length 0 is checked like a lead byte in kind 2; in kind 3 the length itself is refused.
         t.lead_length(0xFD, 0);
         t.to_index(0xFD, 0xFFFF);
         return none(t);
     },
     "to_ucs_index"},
    {"kind 4 double-byte row outside", 4,
     [](TableBuilder& t) { t.to_index(0x0D, ending_at_end(t, 512, 4)); return none(t); },
     "to_ucs_index"},
    {"kind 4 double-byte row just after the shift bytes outside", 4,
     [](TableBuilder& t) { t.to_index(0x10, ending_at_end(t, 512, 4)); return none(t); },
     "to_ucs_index"},
    {"kind 4 rows of the shift bytes are never used", 4,
     [](TableBuilder& t) {
         // Bytes 0x0E and 0x0F switch between the single-byte and double-byte states, so they
         // never select a row. The cases for 0x0D and 0x10 above show that the exception covers
         // just these two.
         t.to_index(0x0E, 0xFFFF);
         t.to_index(0x0F, 0xFFFF);
         return none(t);
     },
     nullptr},

    // Kind 3 prefix records.
    {"prefix record past the end", 3,
     [](TableBuilder& t) {
         // Records are 32 bytes each. Rounding down still gives a record that ends outside: with
         // 80 bytes after kPrefixRecords the number is 84 / 32 = 2, and record 2 covers bytes 64
         // to 95.
         const uint32_t past = (static_cast<uint32_t>(t.bytes().size()) + 4 - kPrefixRecords) / 32;
         t.from3(0x4E00, static_cast<uint16_t>(past), 0xB0A1);
         return none(t);
     },
     "prefix"},
    {"prefix record past the end, code 0x0100", 3,
     [](TableBuilder& t) { t.from3(0x4E00, 0xFFFE, 0x0100); return none(t); }, "prefix"},
    {"prefix number of a one-byte code is never used", 3,
     [](TableBuilder& t) { t.from3(0x0041, 0xFFFE, 0x00FF); return none(t); }, nullptr},
    {"prefix 0xFFFF means no mapping", 3,
     [](TableBuilder& t) { t.from3(0x4E00, 0xFFFF, 0xB0A1); return none(t); }, nullptr},
    {"prefix_length 31", 3,
     [](TableBuilder& t) {
         // One more than the longest accepted prefix: 30 prefix bytes and the two code bytes make
         // 32, which is also the largest lead_length accepted below. The from3 entry is needed,
         // because a record that no entry names is not checked.
         t.prefix_length(2, 31);
         t.from3(0x4E00, 2, 0xB0A1);
         return none(t);
     },
     "prefix_length"},
    {"prefix_length 30", 3,
     [](TableBuilder& t) {
         t.prefix_length(2, 30);
         t.from3(0x4E00, 2, 0xB0A1);
         return none(t);
     },
     nullptr},
    {"prefix_length 31 in a record no entry names", 3,
     [](TableBuilder& t) { t.prefix_length(5, 31); return none(t); }, nullptr},

    // Kind 3 lead lengths.
    {"lead_length 0", 3, [](TableBuilder& t) { t.lead_length(0x80, 0); return none(t); }, "lead_length"},
    {"lead_length 33", 3, [](TableBuilder& t) { t.lead_length(0x80, 33); return none(t); }, "lead_length"},
    {"lead_length 32 and 0xFFFF", 3,
     [](TableBuilder& t) {
         // 32 is the largest length accepted, and 0xFFFF marks a byte that starts no character.
         // The cases above show 33 and 0 being refused.
         t.lead_length(0x80, 32);
         t.lead_length(0x81, 0xFFFF);
         t.to_index(0x81, 0x1234);  // never read: 0x81 cannot start a character
         return none(t);
     },
     nullptr},

    // Kind 3 trie nodes.
    {"first node outside", 3,
     [](TableBuilder& t) {
         t.lead_length(0xA1, 2);
         // The number works out to the end of the image exactly, so the whole 4-byte header lies
         // outside.
         t.to_index(0xA1, ending_at_end(t, 4, 4));
         return none(t);
     },
     "trie node"},
    {"first node header ends at the end, no entries", 3,
     [](TableBuilder& t) {
         // `append` returns a unit number, so the node's byte offset is four times that. With a
         // count of 0 only the four header bytes have to fit.
         const uint16_t node = t.append(4);
         t.put_u16(4u * node, 0);  // node_count 0
         t.lead_length(0xA1, 2);
         t.to_index(0xA1, node);
         return none(t);
     },
     nullptr},
    {"node entries reach outside", 3,
     [](TableBuilder& t) {
         // The node is the last thing in the buffer, so shortening the buffer takes bytes away
         // from its entries. Anything appended in between would be cut instead.
         const uint16_t node = t.new_node(0xA1, 94);
         t.bytes().resize(t.bytes().size() - 2);  // the last entry cut in half
         t.lead_length(0xA1, 2);
         t.to_index(0xA1, node);
         return none(t);
     },
     "trie node"},
    {"entries beyond byte 0xFF are never selected", 3,
     [](TableBuilder& t) {
         // Entry k belongs to byte 0xA1 + k, so 95 entries end at 0xFF. The count claims 65,535,
         // but no byte can select an entry past number 94, and only the selectable ones have to be
         // present.
         const uint16_t node = t.new_node(0xA1, 95);
         t.put_u16(4u * node, 0xFFFF);  // node_count 0xFFFF, entries up to byte 0xFF present
         t.lead_length(0xA1, 2);
         t.to_index(0xA1, node);
         return none(t);
     },
     nullptr},
    {"the entry of byte 0xFF reaches outside", 3,
     [](TableBuilder& t) {
         const uint16_t node = t.new_node(0xA1, 94);  // entries for 0xA1..0xFE present
         t.put_u16(4u * node, 0xFFFF);                // but node_count reaches 0xFF
         t.lead_length(0xA1, 2);
         t.to_index(0xA1, node);
         return none(t);
     },
     "trie node"},
    {"node_first above 0xFF selects nothing", 3,
     [](TableBuilder& t) {
         // The 40 entries claimed here do not exist in the image. With node_first at 0x100 no byte
         // value reaches them, so the header alone is enough.
         const uint16_t node = t.append(4);
         t.put_u16(4u * node, 40);
         t.put_u16(4u * node + 2, 0x100);
         t.lead_length(0xA1, 2);
         t.to_index(0xA1, node);
         return none(t);
     },
     nullptr},
    {"second-level node outside", 3,
     [](TableBuilder& t) {
         t.to_multi({0x8F, 0xA1, 0xA1}, 0x4E00);
         // Reads back the number of the node that to_multi made for 0x8F. In a three-byte
         // character the entries of that node are numbers of further nodes, and the one set for
         // 0xB0 starts 4 bytes past the end.
         const uint16_t first = t.to_index(0x8F);
         t.node_entry(first, 0xB0, ending_at_end(t, 4, 8));
         return none(t);
     },
     "trie node"},
    {"final values are not node numbers", 3,
     [](TableBuilder& t) {
         // 0xA2 is the last byte of a two-byte character, so its entry is the character itself.
         // The same number in an entry that leads to another node would point at byte 262,136, far
         // outside.
         t.to_multi({0xA4, 0xA2}, 0xFFFE);  // a value far past the end, read as a value
         return none(t);
     },
     nullptr},
    {"node of a byte that cannot start a character", 3,
     [](TableBuilder& t) {
         t.lead_length(0x80, 0xFFFF);
         t.to_index(0x80, 0xFFFE);
         return none(t);
     },
     nullptr},

    // Row numbers at the 4 x 0xFFFF = 262,140 edge.
    {"row at unit 0xFFFF inside", 2,
     [](TableBuilder& t) {
         // Padding to 262,140 first puts the appended row exactly at unit 0xFFFF, the highest
         // number an index can hold. The row ends at 262,652, and both directions use it. Its 0xFF
         // fill reads as 0xFFFF, which is not a surrogate.
         t.pad_to(4u * 0xFFFF);
         t.append(512, 0xFF);
         t.lead_length(0x81, 2);
         t.to_index(0x81, 0xFFFF);
         t.from_index(0x30, 0xFFFF);
         return none(t);
     },
     nullptr},
    // Surrogate code units where a character is expected: refused; values
    // a conversion never yields are not looked at.
    {"kind 1 byte to a surrogate", 1,
     [](TableBuilder& t) { t.to1(0x80, 0xD800); return none(t); }, "surrogate"},
    {"kind 1 bytes to the values around the surrogates", 1,
     [](TableBuilder& t) {
         // The neighbours of the range 0xD800 to 0xDFFF; a check that is off by one at either end
         // would refuse one of them.
         t.to1(0x80, 0xD7FF);
         t.to1(0x81, 0xE000);
         return none(t);
     },
     nullptr},
    {"kind 2 single byte to a surrogate", 2,
     [](TableBuilder& t) { t.to_single(0x42, 0xDC00); return none(t); }, "surrogate"},
    {"kind 2 pair to a surrogate", 2,
     [](TableBuilder& t) {
         t.lead_length(0x81, 2);
         t.to_double(0x81, 0x41, 0xDBFF);
         return none(t);
     },
     "surrogate"},
    {"kind 2 single-byte row entry of a lead byte is never yielded", 2,
     [](TableBuilder& t) {
         // A lead byte takes its characters from its double-byte row, so its own entry in the
         // single-byte row is never read.
         t.lead_length(0x81, 2);
         t.to_single(0x81, 0xD800);
         return none(t);
     },
     nullptr},
    {"kind 3 one-byte character to a surrogate", 3,
     [](TableBuilder& t) {
         // With length 1 the index entry holds the character itself and not a node number, so
         // 0xDFFF is judged as a surrogate.
         t.lead_length(0x41, 1);
         t.to_index(0x41, 0xDFFF);
         return none(t);
     },
     "surrogate"},
    {"kind 3 three-byte character to a surrogate", 3,
     [](TableBuilder& t) { t.to_multi({0x8F, 0xB0, 0xA2}, 0xD800); return none(t); }, "surrogate"},
    {"kind 4 single byte to a surrogate", 4,
     [](TableBuilder& t) { t.to_single(0xC2, 0xDE00); return none(t); }, "surrogate"},
    {"kind 4 pair to a surrogate", 4,
     [](TableBuilder& t) { t.to_double(0x44, 0x82, 0xD800); return none(t); }, "surrogate"},

    {"row at unit 0xFFFF one byte short", 2,
     [](TableBuilder& t) {
         // The same layout as the accepted case at unit 0xFFFF, but the cut leaves 262,651 of the
         // 262,652 bytes that the row needs.
         t.pad_to(4u * 0xFFFF);
         t.append(512, 0xFF);
         t.from_index(0x30, 0xFFFF);
         return cut(t, 4u * 0xFFFF + 511);
     },
     "from_ucs_index"},
};

TEST(TableValidate, MalformedTablesAreRefusedWithAReason) {
    for (const Malformed& m : kMalformed) {
        TableBuilder t(m.kind);
        std::vector<uint8_t> image = m.spoil(t);
        if (image.empty()) image = t.image();
        TableFixture f(image);
        const char* why = nullptr;
        const bool ok = f.validate(&why);
        // `why` has to be set for accepted tables too. This comes before std::string(why), which
        // must not be given a null pointer.
        ASSERT_NE(why, nullptr) << m.name;
        if (m.reason == nullptr) {
            EXPECT_TRUE(ok) << m.name << ": refused, " << why;
        } else {
            EXPECT_FALSE(ok) << m.name;
            // Looks for the word anywhere in the message, so the wording may change as long as
            // that word stays.
            EXPECT_NE(std::string(why).find(m.reason), std::string::npos)
                << m.name << ": reason \"" << why << "\"";
        }
    }
}

TEST(TableValidate, EveryTruncationOfASoundTableIsRefused) {
    // Cutting the image anywhere (table_size following the cut) must never
    // let a kernel-reachable area hang over the end.
    for (uint16_t kind = 1; kind <= 4; ++kind) {
        const std::vector<uint8_t> whole = sound_table(kind).image();
        // Every size is tried up to 2,200, beyond the largest fixed-area cut used above (2,163).
        // After that the step of 61, being odd, still meets every alignment to four bytes.
        for (uint32_t size = 0; size < whole.size(); size += (size < 2200 ? 1 : 61)) {
            std::vector<uint8_t> image(whole.begin(), whole.begin() + size);
            if (size >= 4) {
                store_u16le(image.data(), static_cast<uint16_t>(size));
                // The upper half can be zero only while the sound images stay below 65,536 bytes;
                // a larger one would need the real upper bits here. Images shorter than 4 bytes
                // have no room for the field and are passed as they are.
                store_u16le(image.data() + 2, 0);
            }
            TableFixture f(image);
            EXPECT_FALSE(f.validate()) << "kind " << kind << " cut at " << size;
        }
    }
}

TEST(TableValidate, TrieWithSharedAndCyclicNodesIsCheckedOnce) {
    // Every lead byte of length 32 goes through one node that names itself:
    // 2^248 paths, one node per level.
    TableBuilder t(UCONV_MBCS);
    // 256 entries starting at byte 0, so no byte falls outside the node. At the last level the
    // same entries are read as characters, so the node's number must also not lie between 0xD800
    // and 0xDFFF.
    const uint16_t node = t.new_node(0, 256);
    for (unsigned b = 0; b < 256; ++b) {
        t.lead_length(b, 32);
        t.to_index(b, node);
        // Each entry leads back to the same node, so following every path separately would never
        // finish in practice. The test passes only if a node already checked at a level is not
        // walked again there.
        t.node_entry(node, static_cast<uint8_t>(b), node);
    }
    TableFixture f(t);
    const char* why = "";
    EXPECT_TRUE(f.validate(&why)) << why;
}

// Not a check: prints what validation costs for a large kind-3 table (run
// with --gtest_also_run_disabled_tests).
TEST(TableValidate, DISABLED_CostOfALargeKind3Table) {
    // As many 256-entry nodes as row numbers can reach (about 430), every node
    // naming 256 others, all 256 lead bytes of length 32: every node is met
    // at all 31 levels. 32 distinct from rows whose entries all use prefixes.
    TableBuilder t(UCONV_MBCS, 64);
    for (unsigned p = 0; p < 64; ++p) t.prefix(static_cast<uint16_t>(p), std::vector<uint8_t>(30, 0x8F));
    std::vector<uint16_t> rows;
    for (unsigned r = 0; r < 32; ++r) {
        const uint16_t row = t.new_from_row();
        rows.push_back(row);
        for (unsigned l = 0; l < 256; ++l) {
            // An entry is four bytes, the prefix number and then the code. The code 0x8140 is
            // above 0xFF, so each entry does use its prefix, and (r + l) % 64 spreads the entries
            // over all 64 records.
            t.put_u16(4u * row + 4 * l, static_cast<uint16_t>((r + l) % 64));
            t.put_u16(4u * row + 4 * l + 2, 0x8140);
        }
    }
    // The 32 rows are shared out over the 256 high bytes, eight to a row.
    for (unsigned h = 0; h < 256; ++h) t.from_index(h, rows[h % rows.size()]);
    std::vector<uint16_t> nodes;
    while (t.bytes().size() + 520 < 4u * 0xFFFF) nodes.push_back(t.new_node(0, 256));
    // The offset i + b makes the 256 entries of a node name 256 different nodes, provided there
    // are at least that many.
    for (std::size_t i = 0; i < nodes.size(); ++i)
        for (unsigned b = 0; b < 256; ++b)
            t.node_entry(nodes[i], static_cast<uint8_t>(b), nodes[(i + b) % nodes.size()]);
    for (unsigned b = 0; b < 256; ++b) {
        t.lead_length(b, 32);
        t.to_index(b, nodes[b % nodes.size()]);
    }
    TableFixture f(t);
    // Runs before the clock starts, so this first validation is not part of the time printed.
    ASSERT_TRUE(f.validate());
    constexpr int kRounds = 20;
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < kRounds; ++i) ASSERT_TRUE(f.validate());
    const std::chrono::duration<double, std::milli> spent = std::chrono::steady_clock::now() - start;
    std::printf("kind 3, %zu bytes, %zu nodes x 31 levels: %.2f ms per validation\n", f.size(),
                nodes.size(), spent.count() / kRounds);
}

}  // namespace
}  // namespace zeq::test
