// The kernels from UCS-2, one table of cases per kind, plus the kind-4
// shift-state runs (every room size, every split of the source).
#include <gtest/gtest.h>

#include <cerrno>
#include <string>

#include "support_table_builder.h"

namespace zeq::test {
namespace {

using namespace uconv_table_file;

// Converts short UCS-2 sources through the kernel of each table kind and compares the outcome with
// what the table, the settings and the room demand. Each Cases test builds one table and passes
// its rows to check(), which gives every row its own fixture, sets the starting shift state, runs
// the kernel and compares. Room 0 asks for the size instead of the bytes, so such rows carry the
// expected size separately. The kind-4 tests further down drive the kernel directly, because they
// are about the shift state that the converter object keeps from one call to the next.
struct FromCase {
    // The rows use designated initializers, which C++ accepts only in declaration order. Moving a
    // field breaks the tables below, and a new field needs a default if existing rows are to leave
    // it out.
    const char* name;
    std::vector<uint16_t> in;
    uint32_t room;
    // 0 when the whole source was converted, 7 when the next unit's bytes do not fit the room, 8
    // when the next unit has no mapping and is not substituted.
    int rc;
    // Counted in units, not bytes. The unit that stopped the conversion is not included, so the
    // caller can resume at it.
    uint32_t consumed;
    // Compared only when room is not 0; its size is then also the expected produced count.
    std::vector<uint8_t> out;
    // Includes a substitution whose bytes did not fit: the unit is counted here though not in
    // consumed.
    uint32_t subs = 0;
    // Values 2 and 3 substitute in this direction; with 1 an unmapped unit still stops the run
    // with 8.
    uint32_t sub = 0;
    std::string subchar = "";
    uint32_t map = 0;
    uint32_t produced = 0;     // measuring (room 0): the size reported
    uint32_t state_before = 0;  // kind 4
    uint32_t state_after = 0;
};

void check(const TableBuilder& table, const FromCase& c) {
    // A new fixture for each row keeps the shift state left by one row from reaching the next.
    TableFixture f(table, c.map, c.sub, 0xFFFD, c.subchar);
    // Must come before the run: this is how a row starts as if an earlier call had ended inside a
    // double-byte run.
    f.object().shift_state = c.state_before;
    const KernelRun r = run_from_ucs(f.object(), c.in, c.room);
    // All rows share the expectations below, so without the trace a failure would not say which
    // row it belongs to.
    SCOPED_TRACE(c.name);
    EXPECT_EQ(r.rc, c.rc);
    EXPECT_EQ(r.err, 0);  // the result is returned, errno left alone
    EXPECT_EQ(r.consumed, c.consumed);
    // A measuring run has no bytes to compare, only the size it reports; out is ignored here, as
    // produced is in the other branch.
    if (c.room == 0) {
        EXPECT_EQ(r.produced, c.produced);
    } else {
        EXPECT_EQ(r.produced, c.out.size());
        EXPECT_EQ(hex(r.bytes), hex(c.out));
    }
    EXPECT_EQ(r.substitutions, c.subs);
    EXPECT_TRUE(r.guard_intact);
    // The other kinds skip this check, so a state_after set in one of their rows would have no
    // effect.
    if (table.kind() == UCONV_EBCDIC_STATEFUL) {
        EXPECT_EQ(f.object().shift_state, c.state_after);
    }
}

// In kind 1 a missing mapping looks like a real byte: U+0040 is not set, so its entry holds 0x3F,
// the same byte that U+003F maps to. Only the unit itself tells the two apart, which the first two
// rows pin down.
TEST(FromUcsSbcs, Cases) {
    TableBuilder t(UCONV_SBCS);
    t.unmapped(0x3F, 0x003F);  // every row entry not set below holds 0x3F
    t.from(0x0041, 0xC1);
    t.from(0x0042, 0xC2);
    t.from(0x3000, 0x40);
    // The mapping is decided before the room. With C1 C2 filling a room of 2, an unmapped third
    // unit gives 8, not 7, and a substituted one gives 7 but is already counted. Measuring reports
    // one byte per unit without looking at them: three units give 3 even though U+0040 has no
    // mapping, and the substitution count stays kUntouched.
    const FromCase cases[] = {
        {.name = "unmapped_byte_ucs maps for real", .in = {0x003F}, .room = 4, .rc = 0,
         .consumed = 1, .out = {0x3F}},
        {.name = "other unit on unmapped_byte has no mapping", .in = {0x0041, 0x0040}, .room = 4,
         .rc = 8, .consumed = 1, .out = {0xC1}},
        {.name = "sub 1 does not substitute from UCS-2", .in = {0x0040}, .room = 4, .rc = 8,
         .consumed = 0, .out = {}, .sub = 1, .subchar = "\x6F"},
        {.name = "sub 2 substitutes", .in = {0x0041, 0x0040, 0x3000}, .room = 4, .rc = 0,
         .consumed = 3, .out = {0xC1, 0x6F, 0x40}, .subs = 1, .sub = 2, .subchar = "\x6F"},
        {.name = "one substitution byte whatever subchar_length", .in = {0xFFFF}, .room = 4,
         .rc = 0, .consumed = 1, .out = {0x6F}, .subs = 1, .sub = 3, .subchar = "\x6F\x70\x71"},
        {.name = "no substitution bytes: unmapped stays unmapped", .in = {0x0040}, .room = 4,
         .rc = 8, .consumed = 0, .out = {}, .sub = 3},
        {.name = "map is not used", .in = {0x0041}, .room = 1, .rc = 0, .consumed = 1,
         .out = {0xC1}, .map = 1},
        {.name = "output full", .in = {0x0041, 0x0042, 0x0041}, .room = 2, .rc = 7,
         .consumed = 2, .out = {0xC1, 0xC2}},
        {.name = "output full at an unmapped unit", .in = {0x0041, 0x0042, 0x0040}, .room = 2,
         .rc = 8, .consumed = 2, .out = {0xC1, 0xC2}},
        {.name = "output full at a substituted unit counts it", .in = {0x0041, 0x0040},
         .room = 1, .rc = 7, .consumed = 1, .out = {0xC1}, .subs = 1, .sub = 2,
         .subchar = "\x6F"},
        {.name = "measuring counts units, reads nothing", .in = {0x0041, 0x0040, 0x0040},
         .room = 0, .rc = 0, .consumed = 3, .out = {}, .subs = kUntouched, .produced = 3},
        {.name = "empty source", .in = {}, .room = 4, .rc = 0, .consumed = 0, .out = {}},
        {.name = "surrogate halves are ordinary units", .in = {0xD800, 0xDC00}, .room = 4,
         .rc = 8, .consumed = 0, .out = {}},
    };
    for (const FromCase& c : cases) check(t, c);
}

TEST(FromUcsDbcs, Cases) {
    TableBuilder t(UCONV_DBCS);
    t.from(0x20AC, 0x0080);  // the pair 00 80: the single byte 0x80
    // The high byte of the entry is written first, so 0x82A0 comes out as 82 A0.
    t.from(0x3042, 0x82A0);
    // Deliberately not 0x41, so that the output shows who decided: 41 when map 1 passes the unit
    // through, C1 when the table is used.
    t.from(0x0041, 0x00C1);
    // A real pair one below FF FF, the value that marks a missing mapping; a test of the first
    // byte alone would wrongly reject it.
    t.from(0xFF5E, 0xFFFE);
    // Lengths vary by unit here, so measuring has to read the source: U+0041 and U+3042 give 1 + 2
    // = 3, and an unmapped unit stops it with 8. A pair is written whole or not at all: in a room
    // of 3, a pair and a single byte fill it and the next pair gives 7 with 2 units consumed. At
    // most two substitution bytes are used, so FC FC FD yields FC FC.
    const FromCase cases[] = {
        {.name = "pair 00 80 is one byte", .in = {0x20AC}, .room = 1, .rc = 0, .consumed = 1,
         .out = {0x80}},
        {.name = "pair, first byte first", .in = {0x3042, 0xFF5E}, .room = 4, .rc = 0,
         .consumed = 2, .out = {0x82, 0xA0, 0xFF, 0xFE}},
        {.name = "FF FF has no mapping", .in = {0x3042, 0x4E00}, .room = 8, .rc = 8,
         .consumed = 1, .out = {0x82, 0xA0}},
        {.name = "map 1 passes U+0041", .in = {0x0041}, .room = 1, .rc = 0, .consumed = 1,
         .out = {0x41}, .map = 1},
        {.name = "map 0: the table decides", .in = {0x0041}, .room = 1, .rc = 0, .consumed = 1,
         .out = {0xC1}},
        {.name = "map 2 is not irv", .in = {0x0041}, .room = 1, .rc = 0, .consumed = 1,
         .out = {0xC1}, .map = 2},
        {.name = "map 1 ends at U+007F", .in = {0x007F, 0x0080}, .room = 4, .rc = 8,
         .consumed = 1, .out = {0x7F}, .map = 1},
        {.name = "pair with one byte of room", .in = {0x3042}, .room = 1, .rc = 7,
         .consumed = 0, .out = {}},
        {.name = "single byte fits after a pair", .in = {0x3042, 0x20AC, 0x3042}, .room = 3,
         .rc = 7, .consumed = 2, .out = {0x82, 0xA0, 0x80}},
        {.name = "measuring", .in = {0x0041, 0x3042}, .room = 0, .rc = 0, .consumed = 2,
         .out = {}, .produced = 3},
        {.name = "measuring stops at no mapping", .in = {0x0041, 0x4E00, 0x0041}, .room = 0,
         .rc = 8, .consumed = 1, .out = {}, .produced = 1},
        {.name = "one substitution byte", .in = {0x4E00}, .room = 2, .rc = 0, .consumed = 1,
         .out = {0x3F}, .subs = 1, .sub = 2, .subchar = "\x3F"},
        {.name = "two substitution bytes", .in = {0x4E00}, .room = 2, .rc = 0, .consumed = 1,
         .out = {0xFC, 0xFC}, .subs = 1, .sub = 3, .subchar = "\xFC\xFC\xFD"},
        {.name = "substitution pair without room is counted", .in = {0x4E00}, .room = 1,
         .rc = 7, .consumed = 0, .out = {}, .subs = 1, .sub = 3, .subchar = "\xFC\xFC"},
        {.name = "sub 1 stops", .in = {0x4E00}, .room = 2, .rc = 8, .consumed = 0, .out = {},
         .sub = 1, .subchar = "\x3F"},
        {.name = "no substitution bytes", .in = {0x4E00}, .room = 2, .rc = 8, .consumed = 0,
         .out = {}, .sub = 2},
        {.name = "empty source", .in = {}, .room = 2, .rc = 0, .consumed = 0, .out = {}},
        {.name = "empty source, measuring", .in = {}, .room = 0, .rc = 0, .consumed = 0,
         .out = {}, .produced = 0},
    };
    for (const FromCase& c : cases) check(t, c);
}

// An entry here is a prefix number and a 16-bit code. A code below 0x100 is one byte and the
// prefix number is not looked at; from 0x100 up, the number selects the bytes put before the pair,
// and 0xFFFF there means no mapping.
TEST(FromUcsMbcs, Cases) {
    TableBuilder t(UCONV_MBCS);
    std::vector<uint8_t> long_prefix;
    // Thirty different values, so that a prefix byte lost, repeated or out of order shows in the
    // comparison.
    for (uint8_t b = 1; b <= 30; ++b) long_prefix.push_back(b);
    t.prefix(1, {0x8F});
    t.prefix(2, long_prefix);
    t.from3(0x0041, 0xFFFF, 0x0041);  // a byte, not a missing mapping
    t.from3(0x0042, 0xFFFF, 0xFFFF);  // missing
    t.from3(0x0043, 0x0007, 0x00C3);  // a byte whatever the prefix number
    t.from3(0x0044, 0xFFFF, 0x00C4);
    t.from3(0x3042, 0, 0xA4A2);       // prefix_length 0: two bytes
    // Prefix 1 and then the pair: 8F A1 B2, three bytes.
    t.from3(0x4E02, 1, 0xA1B2);
    t.from3(0x4E03, 2, 0xC1C2);       // 30 + 2 = 32 bytes
    t.from3(0x4E04, 0xFFFF, 0xA1A1);  // missing
    // The expected bytes for U+4E03: the long prefix followed by its pair C1 C2.
    std::vector<uint8_t> out32 = long_prefix;
    out32.push_back(0xC1);
    out32.push_back(0xC2);
    // Longer than a pair, to show that this kind writes the whole substitution string where kind 2
    // stops at two bytes.
    const std::string sub31(31, '\x5A');
    // Prefix and pair count as one piece against the room. In a room of 32, U+0041 leaves 31, so
    // the 32-byte character writes nothing and the result is 7 with one unit consumed. Measuring
    // adds the same lengths: 1 + 32 + 3 = 36, and a three-byte substitution plus one byte gives 4.
    const FromCase cases[] = {
        {.name = "(FFFF, 0041) is the byte 41", .in = {0x0041, 0x0043}, .room = 2, .rc = 0,
         .consumed = 2, .out = {0x41, 0xC3}},
        {.name = "(FFFF, FFFF) has no mapping", .in = {0x0042}, .room = 2, .rc = 8,
         .consumed = 0, .out = {}},
        {.name = "(FFFF, A1A1) has no mapping", .in = {0x4E04}, .room = 2, .rc = 8,
         .consumed = 0, .out = {}},
        {.name = "empty prefix", .in = {0x3042}, .room = 2, .rc = 0, .consumed = 1,
         .out = {0xA4, 0xA2}},
        {.name = "one-byte prefix", .in = {0x4E02}, .room = 3, .rc = 0, .consumed = 1,
         .out = {0x8F, 0xA1, 0xB2}},
        {.name = "one-byte prefix, room 2", .in = {0x4E02}, .room = 2, .rc = 7, .consumed = 0,
         .out = {}},
        {.name = "32 bytes into 32", .in = {0x4E03}, .room = 32, .rc = 0, .consumed = 1,
         .out = out32},
        {.name = "32 bytes into 31: nothing", .in = {0x0041, 0x4E03}, .room = 32, .rc = 7,
         .consumed = 1, .out = {0x41}},
        {.name = "map 1 passes U+0044", .in = {0x0044}, .room = 1, .rc = 0, .consumed = 1,
         .out = {0x44}, .map = 1},
        {.name = "map 0: the table decides", .in = {0x0044}, .room = 1, .rc = 0, .consumed = 1,
         .out = {0xC4}},
        {.name = "measuring", .in = {0x0041, 0x4E03, 0x4E02}, .room = 0, .rc = 0,
         .consumed = 3, .out = {}, .produced = 36},
        {.name = "measuring with substitution", .in = {0x4E00, 0x0041}, .room = 0, .rc = 0,
         .consumed = 2, .out = {}, .subs = 1, .sub = 2, .subchar = "\xA1\xA2\xA3",
         .produced = 4},
        {.name = "all substitution bytes", .in = {0x4E00}, .room = 3, .rc = 0, .consumed = 1,
         .out = {0xA1, 0xA2, 0xA3}, .subs = 1, .sub = 3, .subchar = "\xA1\xA2\xA3"},
        {.name = "substitution bytes all or nothing", .in = {0x4E00}, .room = 2, .rc = 7,
         .consumed = 0, .out = {}, .subs = 1, .sub = 3, .subchar = "\xA1\xA2\xA3"},
        {.name = "31 substitution bytes", .in = {0x4E00}, .room = 31, .rc = 0, .consumed = 1,
         .out = std::vector<uint8_t>(31, 0x5A), .subs = 1, .sub = 2, .subchar = sub31},
        {.name = "no substitution bytes", .in = {0x4E00}, .room = 4, .rc = 8, .consumed = 0,
         .out = {}, .sub = 3},
        {.name = "empty source", .in = {}, .room = 4, .rc = 0, .consumed = 0, .out = {}},
    };
    for (const FromCase& c : cases) check(t, c);
}

// Three single-byte characters and two pairs, shared by the kind-4 tests. Two of each or more
// allow runs that stay in one state as well as changes between them.
TableBuilder ebcdic_table() {
    TableBuilder t(UCONV_EBCDIC_STATEFUL);
    t.from(0x0041, 0x00C1);
    t.from(0x0042, 0x00C2);
    t.from(0x0043, 0x00C3);
    t.from(0x3042, 0x4481);
    t.from(0x3044, 0x4482);
    return t;
}

TEST(FromUcsEbcdic, Cases) {
    const TableBuilder t = ebcdic_table();
    // A, D, B from state 0 gives C1, then 0E 44 81, then 0F C2: a shift byte is written only when
    // the state changes. It counts with its character against the room, so D from state 0 needs 3
    // bytes, and in a room of 2 nothing is written and the state stays as it was. The length of
    // the substitution string decides its state: two bytes count as double-byte, one as
    // single-byte.
    const FromCase cases[] = {
        {.name = "A D B", .in = {0x0041, 0x3042, 0x0042}, .room = 16, .rc = 0, .consumed = 3,
         .out = {0xC1, 0x0E, 0x44, 0x81, 0x0F, 0xC2}},
        {.name = "A D leaves the double-byte state open", .in = {0x0041, 0x3042}, .room = 16,
         .rc = 0, .consumed = 2, .out = {0xC1, 0x0E, 0x44, 0x81}, .state_after = 1},
        {.name = "D D in one shift", .in = {0x3042, 0x3044}, .room = 16, .rc = 0,
         .consumed = 2, .out = {0x0E, 0x44, 0x81, 0x44, 0x82}, .state_after = 1},
        {.name = "D in the double-byte state: no shift-out", .in = {0x3042}, .room = 16,
         .rc = 0, .consumed = 1, .out = {0x44, 0x81}, .state_before = 1, .state_after = 1},
        {.name = "A in the double-byte state: shift-in first", .in = {0x0041}, .room = 16,
         .rc = 0, .consumed = 1, .out = {0x0F, 0xC1}, .state_before = 1},
        {.name = "D with 2 bytes of room", .in = {0x3042}, .room = 2, .rc = 7, .consumed = 0,
         .out = {}},
        {.name = "A with 1 byte of room after D", .in = {0x0041}, .room = 1, .rc = 7,
         .consumed = 0, .out = {}, .state_before = 1, .state_after = 1},
        {.name = "map is not used", .in = {0x0041}, .room = 1, .rc = 0, .consumed = 1,
         .out = {0xC1}, .map = 1},
        {.name = "no mapping keeps the state reached", .in = {0x3042, 0x4E00, 0x0041},
         .room = 16, .rc = 8, .consumed = 1, .out = {0x0E, 0x44, 0x81}, .state_after = 1},
        {.name = "two substitution bytes are double-byte", .in = {0x4E00, 0x0041}, .room = 16,
         .rc = 0, .consumed = 2, .out = {0x0E, 0xFE, 0xFE, 0x0F, 0xC1}, .subs = 1, .sub = 2,
         .subchar = "\xFE\xFE"},
        {.name = "one substitution byte is single-byte", .in = {0x4E00}, .room = 16, .rc = 0,
         .consumed = 1, .out = {0x0F, 0x6F}, .subs = 1, .sub = 3, .subchar = "\x6F",
         .state_before = 1},
        {.name = "measuring moves the state", .in = {0x0041, 0x3042}, .room = 0, .rc = 0,
         .consumed = 2, .out = {}, .produced = 4, .state_after = 1},
        {.name = "measuring from the double-byte state", .in = {0x3042, 0x0041}, .room = 0,
         .rc = 0, .consumed = 2, .out = {}, .produced = 4, .state_before = 1},
        {.name = "empty source keeps the state", .in = {}, .room = 4, .rc = 0, .consumed = 0,
         .out = {}, .state_before = 1, .state_after = 1},
    };
    for (const FromCase& c : cases) check(t, c);
}

// For every room size, the output is the whole output cut at the last unit
// that fits, never a shift byte without its character, nothing past the
// room, and the stored state is the one after the units written.
TEST(FromUcsEbcdic, EveryRoomSize) {
    const TableBuilder t = ebcdic_table();
    // The units take 3, 2, 3, 2, 2, 3 and 2 bytes with their shifts, 17 in all, and include two
    // pairs in a row that share one shift.
    const std::vector<uint16_t> in = {0x3042, 0x0041, 0x3042, 0x3044, 0x0042, 0x3042, 0x0043};
    // Output length and state after each prefix of the source.
    std::vector<uint32_t> length_after(1, 0);
    // Index k means after k units, so entry 0 is the start: no bytes, state 0.
    std::vector<uint32_t> state_after(1, 0);
    std::vector<uint8_t> whole;
    {
        // One fixture for the whole loop, because the state has to carry from unit to unit for the
        // shift bytes to come out right.
        TableFixture f(t);
        for (uint16_t u : in) {
            // One unit per call with ample room, as a unit needs at most 3 bytes here, so these
            // reference values never depend on how a full room is handled.
            const KernelRun r = run_from_ucs(f.object(), {u}, 8);
            ASSERT_EQ(r.rc, 0);
            whole.insert(whole.end(), r.bytes.begin(), r.bytes.end());
            length_after.push_back(static_cast<uint32_t>(whole.size()));
            state_after.push_back(f.object().shift_state);
        }
    }
    // Starts at 1 because room 0 would measure, and ends one past the full length to cover a room
    // with a byte to spare.
    for (uint32_t room = 1; room <= whole.size() + 1; ++room) {
        TableFixture f(t);
        const KernelRun r = run_from_ucs(f.object(), in, room);
        // The largest number of units whose output fits. For room 9 the lengths 3, 5, 8, 10 give k
        // = 3: result 7, 8 bytes written, and state 1 because the third unit is a pair.
        uint32_t k = 0;
        while (k < in.size() && length_after[k + 1] <= room) ++k;
        SCOPED_TRACE("room " + std::to_string(room));
        EXPECT_EQ(r.rc, k == in.size() ? 0 : 7);
        EXPECT_EQ(r.consumed, k);
        EXPECT_EQ(hex(r.bytes), hex(std::vector<uint8_t>(whole.begin(), whole.begin() + length_after[k])));
        EXPECT_EQ(f.object().shift_state, state_after[k]);
        EXPECT_TRUE(r.guard_intact);
    }
    // A new fixture again, since measuring also begins in the stored state and must start from 0
    // to match the full length.
    TableFixture f(t);
    const KernelRun measured = run_from_ucs(f.object(), in, 0);
    EXPECT_EQ(measured.produced, whole.size());
    EXPECT_EQ(f.object().shift_state, state_after.back());
}

// The state carries across calls: any split of the source gives the same bytes.
TEST(FromUcsEbcdic, SplitAtEveryUnit) {
    const TableBuilder t = ebcdic_table();
    const std::vector<uint16_t> in = {0x0041, 0x3042, 0x3044, 0x0042, 0x3042, 0x0043, 0x3044};
    TableFixture whole_fixture(t);
    const KernelRun whole = run_from_ucs(whole_fixture.object(), in, 64);
    ASSERT_EQ(whole.rc, 0);
    // Both ends are included, so one half is empty in the first and last rounds and must neither
    // write a byte nor change the state.
    for (std::size_t k = 0; k <= in.size(); ++k) {
        // Both halves run on this one object; separate fixtures would lose the state between them.
        TableFixture f(t);
        const KernelRun a = run_from_ucs(f.object(), {in.begin(), in.begin() + k}, 64);
        // Split at 2, the first half ends in state 1 after 44 81, so this call must begin with 44
        // 82 and no second 0E.
        const KernelRun b = run_from_ucs(f.object(), {in.begin() + k, in.end()}, 64);
        std::vector<uint8_t> joined = a.bytes;
        joined.insert(joined.end(), b.bytes.begin(), b.bytes.end());
        EXPECT_EQ(hex(joined), hex(whole.bytes)) << "split at " << k;
        EXPECT_EQ(f.object().shift_state, whole_fixture.object().shift_state);
    }
}

// Measuring A and D gives 1 + 3 = 4 and leaves state 1 behind, as converting them would. Code that
// measures a text and then converts the same text has to put the earlier state back in between, or
// the first pair goes out without its 0E.
TEST(FromUcsEbcdic, MeasuringThenConvertingStartsInTheMeasuredState) {
    TableFixture f(ebcdic_table());
    EXPECT_EQ(run_from_ucs(f.object(), {0x0041, 0x3042}, 0).produced, 4u);
    const KernelRun r = run_from_ucs(f.object(), {0x3044, 0x0042}, 8);
    // From state 0 this would begin with 0E; its absence shows that the measured state was used.
    EXPECT_EQ(hex(r.bytes), hex(std::vector<uint8_t>{0x44, 0x82, 0x0F, 0xC2}));
    EXPECT_EQ(f.object().shift_state, 0u);
}

}  // namespace
}  // namespace zeq::test
