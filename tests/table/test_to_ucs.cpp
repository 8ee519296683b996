// The kernels to UCS-2, one table of cases per kind, plus the kind-4 shift
// rules run at every room size and split at every byte.
#include <gtest/gtest.h>

#include <cerrno>
#include <string>

#include "support_table_builder.h"

namespace zeq::test {
namespace {

using namespace uconv_table_file;

// No table of the case lists below maps a byte to this value, so a 0xFFFD in an expected output
// can only come from substitution.
constexpr uint16_t kSub = 0xFFFD;  // to_ucs_subchar of every case

// The designated initializers must name fields in declaration order, so a new field has to be
// placed with that in mind. A field left out takes its default, which is why most cases mention
// neither map nor the shift states.
struct ToCase {
    const char* name;
    std::vector<uint8_t> in;
    // Counted in two-byte units, not bytes. 0 asks for the size alone, so a room of zero units
    // cannot be expressed as a conversion.
    uint32_t room;
    // 0 means the input was used up, 7 that the room is full, 8 that a character is illegal or has
    // no mapping, and 9 that the input ends inside a character.
    int rc;
    // The stopping character is never included, so a caller can go on from this offset. Shift
    // bytes accepted ahead of it are included.
    uint32_t consumed;
    std::vector<uint16_t> out;
    // The single-byte measuring case expects kUntouched here, where the other measuring cases
    // expect a plain 0.
    uint32_t subs = 0;
    // 0 and 2 stop at a character without mapping, 1 and 3 write to_ucs_subchar for it and go on.
    uint32_t sub = 0;
    // In the double-byte and multibyte kinds 1 passes single bytes up to 0x7F as their own value.
    // The single-byte and stateful cases expect it to change nothing.
    uint32_t map = 0;
    uint32_t produced = 0;      // measuring (room 0): the size reported
    uint32_t state_before = 0;  // kind 4
    // Compared for the stateful kind alone. It holds on stops too: after 0E FF FF the run ends
    // with rc 8, but the shift-out stays consumed and the state is 1.
    uint32_t state_after = 0;
};

// Each case gets its own fixture, so neither a shift state nor a substitution setting can leak
// into the next one. The checks are all EXPECT, so one bad case does not hide those after it.
void check(const TableBuilder& table, const ToCase& c) {
    TableFixture f(table, c.map, c.sub, kSub);
    // Has to precede the run, as the kernel takes its starting state from the object and leaves
    // the final one there.
    f.object().shift_state = c.state_before;
    const KernelRun r = run_to_ucs(f.object(), c.in, c.room);
    SCOPED_TRACE(c.name);
    EXPECT_EQ(r.rc, c.rc);
    EXPECT_EQ(r.err, 0);  // the result is returned, errno left alone
    EXPECT_EQ(r.consumed, c.consumed);
    // Measuring writes no units, so the size comes from the case's own number. When converting,
    // that number is ignored and the length of the expected output takes its place.
    if (c.room == 0) {
        EXPECT_EQ(r.produced, c.produced);
    } else {
        EXPECT_EQ(r.produced, c.out.size());
        // Compared as hex text so that a failure prints the units in the notation the cases use.
        EXPECT_EQ(hex(r.units), hex(c.out));
    }
    EXPECT_EQ(r.substitutions, c.subs);
    EXPECT_TRUE(r.guard_intact);
    if (table.kind() == UCONV_EBCDIC_STATEFUL) {
        EXPECT_EQ(f.object().shift_state, c.state_after);
    }
}

// Bytes given no mapping here, such as 0x00, serve as the unmapped ones.
TEST(ToUcsSbcs, Cases) {
    TableBuilder t(UCONV_SBCS);
    t.to1(0xC1, 0x0041);
    t.to1(0xC2, 0x0042);
    // Deliberately not the ASCII value: if map 1 were honoured in this kind, 0x41 would come out
    // as 0x0041 and the case for it would fail.
    t.to1(0x41, 0x00A0);
    // When the input is longer than the room, the first byte that does not fit decides between 7
    // and 8, yet a substitution it would need is not counted. A stop inside the room wins over
    // both: C1 00 C1 with room 2 and sub 0 ends at 00 with rc 8 and one byte consumed, although
    // the third byte is mapped.
    const ToCase cases[] = {
        {.name = "bytes through to_ucs_index", .in = {0xC1, 0xC2, 0x41}, .room = 3, .rc = 0,
         .consumed = 3, .out = {0x0041, 0x0042, 0x00A0}},
        {.name = "map is not used", .in = {0x41}, .room = 1, .rc = 0, .consumed = 1,
         .out = {0x00A0}, .map = 1},
        {.name = "no mapping, sub 0", .in = {0xC1, 0x00}, .room = 4, .rc = 8, .consumed = 1,
         .out = {0x0041}},
        {.name = "no mapping, sub 2", .in = {0x00}, .room = 4, .rc = 8, .consumed = 0,
         .out = {}, .sub = 2},
        {.name = "no mapping, sub 1", .in = {0x00, 0xC1}, .room = 4, .rc = 0, .consumed = 2,
         .out = {kSub, 0x0041}, .subs = 1, .sub = 1},
        // Three bytes, room for two: the third settles the result beforehand.
        {.name = "pending: third unmapped, sub 0", .in = {0xC1, 0xC2, 0x00}, .room = 2, .rc = 8,
         .consumed = 2, .out = {0x0041, 0x0042}},
        {.name = "pending: third unmapped, sub 2", .in = {0xC1, 0xC2, 0x00}, .room = 2, .rc = 8,
         .consumed = 2, .out = {0x0041, 0x0042}, .sub = 2},
        {.name = "pending: third unmapped, sub 1, not counted", .in = {0xC1, 0xC2, 0x00},
         .room = 2, .rc = 7, .consumed = 2, .out = {0x0041, 0x0042}, .sub = 1},
        {.name = "pending: third unmapped, sub 3, not counted", .in = {0xC1, 0x00, 0x00},
         .room = 2, .rc = 7, .consumed = 2, .out = {0x0041, kSub}, .subs = 1, .sub = 3},
        {.name = "pending: third mapped", .in = {0xC1, 0xC2, 0xC1}, .room = 2, .rc = 7,
         .consumed = 2, .out = {0x0041, 0x0042}},
        {.name = "pending E2BIG, stop earlier", .in = {0xC1, 0x00, 0xC1}, .room = 2, .rc = 8,
         .consumed = 1, .out = {0x0041}},
        {.name = "measuring counts bytes, reads nothing", .in = {0x00, 0x00, 0xC1}, .room = 0,
         .rc = 0, .consumed = 3, .out = {}, .subs = kUntouched, .produced = 3},
        {.name = "empty source", .in = {}, .room = 4, .rc = 0, .consumed = 0, .out = {}},
    };
    for (const ToCase& c : cases) check(t, c);
}

// Bytes without an explicit length are single bytes here, as 0x20 shows: unmapped, it is
// substituted as one byte.
TEST(ToUcsDbcs, Cases) {
    TableBuilder t(UCONV_DBCS);
    t.lead_length(0x81, 2);
    t.lead_length(0x42, 2);     // an ASCII-range byte that leads a pair
    t.lead_length(0xFE, 0xFFFF);  // any value but 1 leads a pair
    // Zero also counts as "not 1", so FD 41 is read as a pair and gives 0xE001.
    t.lead_length(0xFD, 0);
    t.to_single(0x41, 0xFF21);  // the table's own view of 0x41
    // Lies above 0x7F, so it shows that map 1 stops at the ASCII range and the table still
    // decides.
    t.to_single(0xA1, 0xFF61);
    t.to_double(0x81, 0x40, 0x3000);
    // Both bytes are in the ASCII range. With map 1 the pair must still give the one unit 0x4E00,
    // not 0x0042 and 0x0043, so the length has to be looked up before map is applied.
    t.to_double(0x42, 0x43, 0x4E00);
    t.to_double(0xFE, 0xFE, 0xE000);
    t.to_double(0xFD, 0x41, 0xE001);
    // The order of the tests shows in the results: cut pair, then mapping, then room. For 81 40 20
    // with room 1 and sub 3, the 20 is substituted and counted before the room turns out to be
    // full, giving rc 7 with one substitution but two bytes consumed. This differs from the
    // single-byte kind, which leaves such a byte uncounted. Measuring decodes here as well, so it
    // can end with 8 or 9.
    const ToCase cases[] = {
        {.name = "single and double", .in = {0xA1, 0x81, 0x40, 0xFE, 0xFE, 0xFD, 0x41}, .room = 4,
         .rc = 0, .consumed = 7, .out = {0xFF61, 0x3000, 0xE000, 0xE001}},
        {.name = "map 1 passes 0x41", .in = {0x41}, .room = 1, .rc = 0, .consumed = 1,
         .out = {0x0041}, .map = 1},
        {.name = "map 0: the table decides", .in = {0x41}, .room = 1, .rc = 0, .consumed = 1,
         .out = {0xFF21}},
        {.name = "map 1 does not apply to a lead byte", .in = {0x42, 0x43}, .room = 1, .rc = 0,
         .consumed = 2, .out = {0x4E00}, .map = 1},
        {.name = "map 1 ends at 0x7F", .in = {0xA1}, .room = 1, .rc = 0, .consumed = 1,
         .out = {0xFF61}, .map = 1},
        {.name = "input ends with a lead byte", .in = {0xA1, 0x81, 0x40, 0x81}, .room = 4,
         .rc = 9, .consumed = 3, .out = {0xFF61, 0x3000}},
        {.name = "unmapped pair", .in = {0xA1, 0x81, 0x41}, .room = 4, .rc = 8, .consumed = 1,
         .out = {0xFF61}},
        {.name = "unmapped pair, sub 2", .in = {0x81, 0x41}, .room = 4, .rc = 8, .consumed = 0,
         .out = {}, .sub = 2},
        {.name = "unmapped pair, sub 3", .in = {0x81, 0x41, 0xA1}, .room = 4, .rc = 0,
         .consumed = 3, .out = {kSub, 0xFF61}, .subs = 1, .sub = 3},
        {.name = "unmapped single, sub 1", .in = {0x20}, .room = 4, .rc = 0, .consumed = 1,
         .out = {kSub}, .subs = 1, .sub = 1},
        {.name = "room for one unit", .in = {0x81, 0x40, 0x81, 0x40}, .room = 1, .rc = 7,
         .consumed = 2, .out = {0x3000}},
        {.name = "substitution counted before the room check", .in = {0x81, 0x40, 0x20},
         .room = 1, .rc = 7, .consumed = 2, .out = {0x3000}, .subs = 1, .sub = 3},
        {.name = "measuring", .in = {0xA1, 0x81, 0x40}, .room = 0, .rc = 0, .consumed = 3,
         .out = {}, .produced = 2},
        {.name = "measuring stops at a cut pair", .in = {0xA1, 0x81}, .room = 0, .rc = 9,
         .consumed = 1, .out = {}, .produced = 1},
        {.name = "measuring stops at no mapping", .in = {0xA1, 0x20, 0xA1}, .room = 0, .rc = 8,
         .consumed = 1, .out = {}, .produced = 1},
        {.name = "empty source", .in = {}, .room = 4, .rc = 0, .consumed = 0, .out = {}},
    };
    for (const ToCase& c : cases) check(t, c);
}

// A multibyte character walks a chain of nodes, one per byte after the lead. Each node covers a
// range of bytes, and a byte b selects entry b minus the node's first byte.
TEST(ToUcsMbcs, Cases) {
    TableBuilder t(UCONV_MBCS);
    t.to1(0x41, 0xFF21);
    t.to1(0x8A, 0x00A0);
    // 0xFFFF marks a byte that starts no character. There is no length to skip, so it stops the
    // run with rc 8 even under sub 3.
    t.lead_length(0x80, 0xFFFF);
    // 0xA4: a two-byte lead whose node accepts 0xA1..0xFE only.
    const uint16_t node = t.new_node(0xA1, 94);
    // The length and the first node are set separately, and a lead needs both before it can map
    // anything.
    t.lead_length(0xA4, 2);
    t.to_index(0xA4, node);
    t.node_entry(node, 0xA1, 0x3041);
    // 0xFE - 0xA1 = 93 is the last of the 94 entries. 0xFF would select 94, just past the node,
    // and 0xA0 would select -1; both must be refused before an entry is read.
    t.node_entry(node, 0xFE, 0x3042);
    // In range, at entry 15, but holding the no-mapping value, so a refusal here comes from the
    // entry and not from the range test.
    t.node_entry(node, 0xB0, 0xFFFF);
    // 0x8F: three bytes, both nodes accepting 0xA1..0xFE.
    const uint16_t first = t.new_node(0xA1, 94);
    const uint16_t second = t.new_node(0xA1, 94);
    t.lead_length(0x8F, 3);
    t.to_index(0x8F, first);
    // An entry of a node that is not the last holds the number of the next node, not a unit. For
    // 8F A2 C3, entry 1 of the first node leads to the second, whose entry 34 holds 0x4E02.
    t.node_entry(first, 0xA2, second);
    t.node_entry(second, 0xC3, 0x4E02);
    // The length stays known without a node. 8E A1 A1 is therefore substituted as three bytes, and
    // 8E 00 counts as cut.
    t.lead_length(0x8E, 3);  // a lead with no first node
    // Completeness is tested before mapping: 8E 00 gives rc 9 even though no third byte could make
    // it map. A substituted character is skipped at its full length, whichever of its bytes
    // failed, so 8F 00 C3 41 gives one 0xFFFD and then the unit for 41.
    const ToCase cases[] = {
        {.name = "one-byte characters", .in = {0x41, 0x8A}, .room = 2, .rc = 0, .consumed = 2,
         .out = {0xFF21, 0x00A0}},
        {.name = "map 1 passes 0x41", .in = {0x41, 0x8A}, .room = 2, .rc = 0, .consumed = 2,
         .out = {0x0041, 0x00A0}, .map = 1},
        {.name = "node range: first and last byte", .in = {0xA4, 0xA1, 0xA4, 0xFE}, .room = 2,
         .rc = 0, .consumed = 4, .out = {0x3041, 0x3042}},
        {.name = "node range: below node_first", .in = {0xA4, 0xA0}, .room = 2, .rc = 8,
         .consumed = 0, .out = {}},
        {.name = "node range: at node_first + node_count", .in = {0xA4, 0xFF}, .room = 2,
         .rc = 8, .consumed = 0, .out = {}},
        {.name = "node range: far below", .in = {0xA4, 0x00}, .room = 2, .rc = 8, .consumed = 0,
         .out = {}},
        {.name = "final value FFFF", .in = {0xA4, 0xB0}, .room = 2, .rc = 8, .consumed = 0,
         .out = {}},
        {.name = "three bytes", .in = {0x41, 0x8F, 0xA2, 0xC3}, .room = 2, .rc = 0,
         .consumed = 4, .out = {0xFF21, 0x4E02}},
        {.name = "middle byte outside its node, sub 1", .in = {0x8F, 0x00, 0xC3, 0x41},
         .room = 2, .rc = 0, .consumed = 4, .out = {kSub, 0xFF21}, .subs = 1, .sub = 1},
        {.name = "middle byte outside its node, sub 3", .in = {0x8F, 0xFF, 0xC3}, .room = 2,
         .rc = 0, .consumed = 3, .out = {kSub}, .subs = 1, .sub = 3},
        {.name = "middle byte outside its node, sub 0", .in = {0x8F, 0xFF, 0xC3}, .room = 2,
         .rc = 8, .consumed = 0, .out = {}},
        {.name = "middle byte selects node FFFF", .in = {0x8F, 0xA3, 0xC3}, .room = 2, .rc = 8,
         .consumed = 0, .out = {}},
        {.name = "last byte outside its node", .in = {0x8F, 0xA2, 0xA0}, .room = 2, .rc = 8,
         .consumed = 0, .out = {}},
        {.name = "lead without first node", .in = {0x8E, 0xA1, 0xA1}, .room = 2, .rc = 8,
         .consumed = 0, .out = {}, .sub = 2},
        {.name = "lead without first node, sub 1", .in = {0x8E, 0xA1, 0xA1}, .room = 2,
         .rc = 0, .consumed = 3, .out = {kSub}, .subs = 1, .sub = 1},
        {.name = "lead_length FFFF even with sub 3", .in = {0x41, 0x80, 0x41}, .room = 4,
         .rc = 8, .consumed = 1, .out = {0xFF21}, .sub = 3},
        {.name = "input ends inside a character", .in = {0x41, 0x8F, 0xA2}, .room = 4, .rc = 9,
         .consumed = 1, .out = {0xFF21}},
        {.name = "cut character even when unmappable", .in = {0x8E, 0x00}, .room = 4, .rc = 9,
         .consumed = 0, .out = {}, .sub = 3},
        {.name = "room full", .in = {0xA4, 0xA1, 0x8F, 0xA2, 0xC3}, .room = 1, .rc = 7,
         .consumed = 2, .out = {0x3041}},
        {.name = "measuring", .in = {0xA4, 0xA1, 0x8F, 0xA2, 0xC3, 0x41}, .room = 0, .rc = 0,
         .consumed = 6, .out = {}, .produced = 3},
        {.name = "measuring stops inside a character", .in = {0x41, 0xA4, 0xA1, 0x8F},
         .room = 0, .rc = 9, .consumed = 3, .out = {}, .produced = 2},
        {.name = "measuring stops at an illegal lead", .in = {0x41, 0x80}, .room = 0, .rc = 8,
         .consumed = 1, .out = {}, .produced = 1},
        {.name = "empty source", .in = {}, .room = 4, .rc = 0, .consumed = 0, .out = {}},
    };
    for (const ToCase& c : cases) check(t, c);
}

TEST(ToUcsMbcs, ThirtyTwoByteCharacter) {
    std::vector<uint8_t> in(32, 0xA1);
    in[0] = 0xF0;
    // One trail byte differs from the rest, so a walk that is off by one node meets the wrong byte
    // and finds no mapping.
    in[30] = 0xA2;
    TableBuilder t(UCONV_MBCS);
    t.to_multi(in, 0x20AC);
    TableFixture f(t);
    // An ASSERT, since the runs below mean nothing on a table that fails the load check.
    ASSERT_TRUE(f.validate());
    KernelRun r = run_to_ucs(f.object(), in, 1);
    EXPECT_EQ(r.rc, 0);
    EXPECT_EQ(r.consumed, 32u);
    EXPECT_EQ(hex(r.units), "20AC");
    // With 31 of its 32 bytes present the character is cut: nothing may be consumed, so the caller
    // can offer all of it again.
    in.pop_back();
    r = run_to_ucs(f.object(), in, 1);
    EXPECT_EQ(r.rc, 9);
    EXPECT_EQ(r.consumed, 0u);
}

TEST(ToUcsMbcs, LeadLengthZeroNeverLoops) {
    // Refused at load; should a kernel meet one all the same, the byte is
    // illegal rather than a character of no bytes.
    TableBuilder t(UCONV_MBCS);
    // Advancing by this length would leave the position where it is, and the loop would not end.
    t.lead_length(0x00, 0);
    TableFixture f(t);
    EXPECT_FALSE(f.validate());
    const KernelRun r = run_to_ucs(f.object(), {0x00, 0x00}, 4);
    EXPECT_EQ(r.rc, 8);
    EXPECT_EQ(r.consumed, 0u);
}

// The three stateful tests below share this table. C3 as a single byte and FF FF as a pair are
// left unmapped for the cases that need a stop or a substitution.
TableBuilder ebcdic_table() {
    TableBuilder t(UCONV_EBCDIC_STATEFUL);
    t.to_single(0xC1, 0x0041);
    t.to_single(0xC2, 0x0042);
    t.to_single(0x40, 0x0020);
    t.to_double(0x44, 0x81, 0x3042);
    t.to_double(0x44, 0x82, 0x3044);
    t.to_double(0x45, 0x0E, 0x4E00);  // a trail byte that looks like a shift
    t.to_double(0x45, 0x0F, 0x4E01);
    return t;
}

TEST(ToUcsEbcdic, Cases) {
    const TableBuilder t = ebcdic_table();
    // A shift byte that changes the state is consumed and yields no unit; one that repeats the
    // current state is illegal and stays unconsumed. So 0E 0E stops after one byte in state 1,
    // while 0F 0F stops at once in state 0. The state is tested before the byte, which lets 0E and
    // 0F pass as the second byte of a pair.
    const ToCase cases[] = {
        {.name = "A SO D SI B", .in = {0xC1, 0x0E, 0x44, 0x81, 0x0F, 0xC2}, .room = 4, .rc = 0,
         .consumed = 6, .out = {0x0041, 0x3042, 0x0042}},
        {.name = "SO FF FF: no mapping", .in = {0x0E, 0xFF, 0xFF}, .room = 4, .rc = 8,
         .consumed = 1, .out = {}, .state_after = 1},
        {.name = "SO FF FF, sub 1", .in = {0x0E, 0xFF, 0xFF}, .room = 4, .rc = 0, .consumed = 3,
         .out = {kSub}, .subs = 1, .sub = 1, .state_after = 1},
        {.name = "SO SO", .in = {0x0E, 0x0E}, .room = 4, .rc = 8, .consumed = 1, .out = {},
         .state_after = 1},
        {.name = "SI SI", .in = {0x0F, 0x0F}, .room = 4, .rc = 8, .consumed = 0, .out = {}},
        {.name = "SO SI SI", .in = {0x0E, 0x0F, 0x0F}, .room = 4, .rc = 8, .consumed = 2,
         .out = {}},
        {.name = "SO SI", .in = {0x0E, 0x0F}, .room = 4, .rc = 0, .consumed = 2, .out = {}},
        {.name = "SO as the last byte", .in = {0xC1, 0x0E}, .room = 4, .rc = 0, .consumed = 2,
         .out = {0x0041}, .state_after = 1},
        {.name = "SO and one byte", .in = {0x0E, 0x44}, .room = 4, .rc = 9, .consumed = 1,
         .out = {}, .state_after = 1},
        {.name = "trail bytes 0E and 0F are not shifts", .in = {0x0E, 0x45, 0x0E, 0x45, 0x0F},
         .room = 4, .rc = 0, .consumed = 5, .out = {0x4E00, 0x4E01}, .state_after = 1},
        {.name = "pairs in the double-byte state from the start", .in = {0x44, 0x82, 0x0F, 0x40},
         .room = 4, .rc = 0, .consumed = 4, .out = {0x3044, 0x0020}, .state_before = 1},
        {.name = "SI first in the single-byte state", .in = {0x0F, 0xC1}, .room = 4, .rc = 8,
         .consumed = 0, .out = {}},
        {.name = "unmapped single, sub 2", .in = {0xC3}, .room = 4, .rc = 8, .consumed = 0,
         .out = {}, .sub = 2},
        {.name = "unmapped single, sub 3", .in = {0xC3}, .room = 4, .rc = 0, .consumed = 1,
         .out = {kSub}, .subs = 1, .sub = 3},
        {.name = "map is not used", .in = {0xC1}, .room = 4, .rc = 0, .consumed = 1,
         .out = {0x0041}, .map = 1},
        {.name = "room full inside the double-byte state", .in = {0x0E, 0x44, 0x81, 0x44, 0x82},
         .room = 1, .rc = 7, .consumed = 3, .out = {0x3042}, .state_after = 1},
        {.name = "measuring carries the state", .in = {0xC1, 0x0E, 0x44, 0x81}, .room = 0,
         .rc = 0, .consumed = 4, .out = {}, .produced = 2, .state_after = 1},
        // Entry 0 of to_ucs_index is the single-byte row: a pair led by 0x00
        // must not read it, substituting or not; alone at the end it is cut.
        {.name = "SO 00 C1: lead 00", .in = {0x0E, 0x00, 0xC1, 0x0F}, .room = 4, .rc = 8,
         .consumed = 1, .out = {}, .state_after = 1},
        {.name = "lead 00 after a pair, sub 3", .in = {0x0E, 0x44, 0x81, 0x00, 0xC2}, .room = 4,
         .rc = 8, .consumed = 3, .out = {0x3042}, .sub = 3, .state_after = 1},
        {.name = "measuring stops at lead 00", .in = {0x44, 0x81, 0x00, 0x40}, .room = 0, .rc = 8,
         .consumed = 2, .out = {}, .produced = 1, .state_before = 1, .state_after = 1},
        {.name = "lead 00 as the last byte", .in = {0x0E, 0x00}, .room = 4, .rc = 9,
         .consumed = 1, .out = {}, .state_after = 1},
        {.name = "measuring stops at SO SO", .in = {0x0E, 0x44, 0x81, 0x0E}, .room = 0, .rc = 8,
         .consumed = 3, .out = {}, .produced = 1, .state_after = 1},
    };
    for (const ToCase& c : cases) check(t, c);
}

// Room ending at every place of a text with shifts: whole characters only,
// the shift bytes before a stopping character consumed with their state.
TEST(ToUcsEbcdic, EveryRoomSize) {
    // The run 0F 0E 0F near the end puts three shifts between two characters, so a full room must
    // carry the state through several changes.
    const std::vector<uint8_t> in = {0x0E, 0x44, 0x81, 0x0F, 0xC1, 0x0E, 0x44, 0x82,
                                     0x44, 0x81, 0x0F, 0x0E, 0x0F, 0xC2};
    const std::vector<uint16_t> whole = {0x3042, 0x0041, 0x3044, 0x3042, 0x0042};
    // Bytes consumed and state when the room is full after k units.
    const uint32_t consumed_at[] = {1, 4, 6, 8, 13};
    const uint32_t state_at[] = {1, 0, 1, 1, 0};
    const TableBuilder t = ebcdic_table();
    // The last two sizes are an exact fit and one unit to spare. Both must return 0: a room that
    // is just filled is no error when no character is left.
    for (uint32_t room = 1; room <= whole.size() + 1; ++room) {
        // Made anew for each size, because the previous run may have left the object in the
        // double-byte state.
        TableFixture f(t);
        const KernelRun r = run_to_ucs(f.object(), in, room);
        SCOPED_TRACE("room " + std::to_string(room));
        const uint32_t k = std::min<uint32_t>(room, static_cast<uint32_t>(whole.size()));
        EXPECT_EQ(hex(r.units), hex(std::vector<uint16_t>(whole.begin(), whole.begin() + k)));
        EXPECT_TRUE(r.guard_intact);
        if (room < whole.size()) {
            EXPECT_EQ(r.rc, 7);
            EXPECT_EQ(r.consumed, consumed_at[room]);
            EXPECT_EQ(f.object().shift_state, state_at[room]);
        } else {
            EXPECT_EQ(r.rc, 0);
            EXPECT_EQ(r.consumed, in.size());
            EXPECT_EQ(f.object().shift_state, 0u);
        }
    }
}

// Fed in two pieces split at every byte, the unconsumed tail of a cut pair
// offered again with the rest, the result is that of the whole input.
TEST(ToUcsEbcdic, SplitAtEveryByte) {
    // 45 0F followed by 0F puts a trail byte that looks like a shift next to a real one, and the
    // final 0E leaves the double-byte state on, so the state compared at the end is not simply the
    // initial 0.
    const std::vector<uint8_t> in = {0xC1, 0x0E, 0x44, 0x81, 0x44, 0x82, 0x0F,
                                     0x40, 0x0E, 0x45, 0x0F, 0x0F, 0xC2, 0x0E};
    const TableBuilder t = ebcdic_table();
    TableFixture whole_fixture(t);
    const KernelRun whole = run_to_ucs(whole_fixture.object(), in, 32);
    ASSERT_EQ(whole.rc, 0);
    // Both ends are included, so the first or the second piece is empty once each.
    for (std::size_t k = 0; k <= in.size(); ++k) {
        // One object serves both pieces, as its shift state is what links them.
        TableFixture f(t);
        const KernelRun a = run_to_ucs(f.object(), {in.begin(), in.begin() + k}, 32);
        // Any other result would make a.consumed something else than the start of an unfinished
        // pair, and the second piece would prove nothing.
        ASSERT_TRUE(a.rc == 0 || a.rc == 9) << "split at " << k;
        // Starts at what was consumed, not at k. Split at 10, the first piece ends with a lone 45
        // and consumes 9 bytes; going on from k would drop the 45 and read its trail byte 0F as a
        // shift-in.
        const KernelRun b = run_to_ucs(f.object(), {in.begin() + a.consumed, in.end()}, 32);
        EXPECT_EQ(b.rc, 0);
        std::vector<uint16_t> joined = a.units;
        joined.insert(joined.end(), b.units.begin(), b.units.end());
        EXPECT_EQ(hex(joined), hex(whole.units)) << "split at " << k;
        EXPECT_EQ(f.object().shift_state, whole_fixture.object().shift_state);
    }
}

// Bad runs under invalid SUBSTITUTE (U+001A per run), where the byte
// classes come from the table's mappings alone: small tables that show each
// rule (the bundled tables are held to ICU in tests/tables).
struct BadRunCase {
    const char* name;
    std::vector<uint8_t> in;
    // Holds one 0x001A per bad run, so the number and place of them show where the decoder ended
    // each run.
    std::vector<uint16_t> out;
};

// Under this action bad input is no reason to stop: each case must end with kTableOk and the whole
// input consumed. The room of 64 units is more than any case needs, so it never decides the
// result.
void check_bad_runs(const TableBuilder& table, const BadRunCase& c) {
    TableFixture f(table);
    uconv_set_actions(&f.object(), TableActions{kBadSubstitute, 0x001A, false, false});
    const KernelRun r = run_to_ucs(f.object(), c.in, 64);
    SCOPED_TRACE(c.name);
    EXPECT_EQ(r.rc, kTableOk);
    EXPECT_EQ(r.consumed, c.in.size());
    EXPECT_EQ(hex(r.units), hex(c.out));
}

TEST(ToUcsBadRuns, TrailBytesOfTheRunOfLeads) {
    // Kind 3: A1 and A2 lead pairs (one run of leads of length 2), A1's node
    // holding only A1, A2's A1-FE; 8F leads three bytes (8F A1 A1; its node
    // holds A1-A2); 0x00-0x7F are single bytes, FF starts nothing. Then
    // B0-C1 alternate between lengths 2 and 3, one run each, and C2-C3 form
    // a run past the runs kept: its leads take only their own nodes' bytes.
    TableBuilder t(UCONV_MBCS);
    for (unsigned b = 0; b < 0x80; ++b) t.to1(static_cast<uint8_t>(b), static_cast<uint16_t>(b));
    // Fills the whole node with a single value, since these cases ask which bytes a lead accepts
    // and not what the pairs map to.
    const auto pair_lead = [&t](uint8_t lead, uint8_t first, uint16_t count, uint16_t value) {
        t.lead_length(lead, 2);
        const uint16_t node = t.new_node(first, count);
        for (uint16_t k = 0; k < count; ++k) t.node_entry(node, static_cast<uint8_t>(first + k), value);
        t.to_index(lead, node);
    };
    pair_lead(0xA1, 0xA1, 1, 0x3000);
    // 0x5E entries from A1 reach FE. As A1 and A2 are one run, B0 counts as a trail byte for A1
    // too, although A1's own node lacks it.
    pair_lead(0xA2, 0xA1, 0x5E, 0x4E00);
    t.lead_length(0xFF, 0xFFFF);
    t.lead_length(0x8F, 3);
    // Covers A1 and A2, but A2 is given no next node. 8F A2 A1 is then made of acceptable trail
    // bytes without mapping, and becomes one bad run of three bytes.
    const uint16_t n8f = t.new_node(0xA1, 2);
    const uint16_t n8fa1 = t.new_node(0xA1, 1);
    t.node_entry(n8f, 0xA1, n8fa1);
    t.node_entry(n8fa1, 0xA1, 0x4E01);
    t.to_index(0x8F, n8f);
    for (unsigned b = 0xB0; b <= 0xC1; ++b) {
        // Neighbouring bytes get different lengths, which keeps them from joining into one run.
        if ((b & 1) != 0) {
            pair_lead(static_cast<uint8_t>(b), 0xA1, 1, 0x4E02);
        } else {
            t.lead_length(static_cast<uint8_t>(b), 3);
            t.to_index(static_cast<uint8_t>(b), kNoMapping);
        }
    }
    pair_lead(0xC2, 0xA1, 1, 0x4E03);
    // C3 takes B0 and C2 does not. If the two shared trail bytes as A1 and A2 do, C2 B0 would be
    // one bad pair; the case expects two units of 0x001A before the 41.
    pair_lead(0xC3, 0xB0, 1, 0x4E04);
    // A lead given up alone has its next byte read afresh. In 8F A1 7F 41 the 7F cannot be a third
    // byte, so 8F is bad by itself; A1 then starts a pair that 7F cannot finish either and is bad
    // as well, and 7F and 41 convert normally.
    const BadRunCase cases[] = {
        {"a byte beyond the lead's node but within its run's: one bad pair", {0xA1, 0xB0, 0x41}, {0x1A, 0x41}},
        {"a byte that no lead of the run takes: the lead alone", {0xA1, 0x7F, 0x41}, {0x1A, 0x7F, 0x41}},
        {"a third byte that cannot follow: the lead alone, the second read again",
         {0x8F, 0xA1, 0x7F, 0x41}, {0x1A, 0x1A, 0x7F, 0x41}},
        {"the same with a third byte that starts nothing", {0x8F, 0xA1, 0xFF, 0x41}, {0x1A, 0x1A, 0x41}},
        {"a second byte that neither follows nor starts: both bad", {0x8F, 0xFF, 0x41}, {0x1A, 0x41}},
        {"the whole character in the trail bytes, without mapping", {0x8F, 0xA2, 0xA1, 0x41}, {0x1A, 0x41}},
        {"a third byte outside the run's: the lead alone, the rest read again", {0x8F, 0xA1, 0xA2, 0x41}, {0x1A, 0x1A, 0x41}},
        {"a run past the kept runs: its leads' own nodes only", {0xC2, 0xB0, 0x41}, {0x1A, 0x1A, 0x41}},
    };
    for (const BadRunCase& c : cases) check_bad_runs(t, c);
}

TEST(ToUcsBadRuns, PairsOnly) {
    // Kind 2 of pairs only: 21-30 lead pairs with the trail bytes 21-7E, so
    // the leads are 21-7E too (as in GB 2312 without its high bits).
    TableBuilder t(UCONV_DBCS);
    // No byte is a single-byte character in this table, so a stray byte cannot be converted by
    // itself.
    for (unsigned b = 0; b < 256; ++b) t.lead_length(b, 2);
    for (unsigned lead = 0x21; lead <= 0x30; ++lead)
        for (unsigned trail = 0x21; trail <= 0x7E; ++trail)
            t.to_double(static_cast<uint8_t>(lead), static_cast<uint8_t>(trail), 0x3000);
    // Host double-byte code sets of pairs only (the shift bytes single): 40
    // takes only 40, the others 41-FE.
    TableBuilder host(UCONV_DBCS);
    // Without length 1 the two shift bytes would count as leads of pairs like the rest.
    for (unsigned b = 0; b < 256; ++b) host.lead_length(b, b == 0x0E || b == 0x0F ? 1 : 2);
    host.to_double(0x40, 0x40, 0x3000);
    host.to_double(0x42, 0xC1, 0xFF21);
    host.to_double(0x42, 0x42, 0xFF02);
    host.to_double(0xC5, 0xC1, 0x4E00);
    // In 00 78 21 21 21 the 00 is bad alone, because 78 can start a pair. 78 21 is then one bad
    // pair, although the mapped leads end at 30, and the last 21 21 converts. 7F lies outside
    // 21-7E, so it joins the 21 before it in a single bad run.
    const BadRunCase cases[] = {
        {"a byte that starts no pair before a lead beyond the mapped ones",
         {0x00, 0x78, 0x21, 0x21, 0x21}, {0x1A, 0x1A, 0x3000}},
        {"a lead before a byte that neither follows nor starts: both bad", {0x21, 0x7F, 0x21, 0x21},
         {0x1A, 0x3000}},
    };
    for (const BadRunCase& c : cases) check_bad_runs(t, c);
    // 43 is the second byte of no mapped pair here, yet 42 43 is still one bad pair: the range
    // 41-FE decides, not the few trail bytes that happen to be mapped.
    const BadRunCase host_cases[] = {
        {"40 before a byte other than 40: 40 alone", {0x40, 0x42, 0xC1}, {0x1A, 0xFF21}},
        {"a lead and a byte of 41-FE without mapping: one bad pair", {0x42, 0x43, 0x42, 0xC1}, {0x1A, 0xFF21}},
    };
    for (const BadRunCase& c : host_cases) check_bad_runs(host, c);
}

TEST(ToUcsBadRuns, NodeCountPastTheLastByte) {
    // A node's count may reach past byte 0xFF; the load check covers the
    // entries a byte can select, and so do the byte classes. The node of 8F
    // holds F0-FF, says 0x200 entries and ends the image (whose block is
    // exactly its size).
    TableBuilder t(UCONV_MBCS);
    for (unsigned b = 0; b < 0x80; ++b) t.to1(static_cast<uint8_t>(b), static_cast<uint16_t>(b));
    t.lead_length(0x8F, 3);
    // Created before the node that points to it, so that the other one ends up last in the image.
    const uint16_t last = t.new_node(0xA1, 1);
    t.node_entry(last, 0xA1, 0x4E00);
    const uint16_t first = t.new_node(0xF0, 16);
    t.node_entry(first, 0xF0, last);
    t.to_index(0x8F, first);
    // A node number counts units of four bytes, and the node's first field is its count. From F0 a
    // count of 0x200 would run to 0x2EF, while a byte can select no more than the 16 entries up to
    // FF.
    t.put_u16(4u * first, 0x200);
    // Four bytes of node header and 16 two-byte entries must end the image exactly; otherwise a
    // read past the real entries would land in other table data and go unnoticed.
    ASSERT_EQ(t.image().size(), 4u * first + 4 + 2 * 16);
    ASSERT_TRUE(TableFixture(t).validate());
    // F0 follows 8F but 7F fits no third byte, so 8F is bad alone. F0, read again, has no mapping
    // of its own and gives the second 0x001A.
    check_bad_runs(t, {"8F F0 and a byte that cannot follow", {0x8F, 0xF0, 0x7F, 0x41}, {0x1A, 0x1A, 0x7F, 0x41}});
}

}  // namespace
}  // namespace zeq::test
