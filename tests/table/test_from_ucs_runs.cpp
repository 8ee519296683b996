// The kind-1 and kind-2 kernels from UCS-2 convert long sources in groups of
// units on a fast path and fall back to unit-by-unit conversion around
// anything unusual. These cases put a unit without mapping, a substitution,
// the kind-1 unmapped_byte_ucs, a pair in a run of single bytes and the end
// of the room at every position around the group boundaries, and compare
// each run with a plain per-unit model of the rules. They also check that
// nothing is written past the bytes counted, whatever stops the conversion.
#include <gtest/gtest.h>

#include <cerrno>
#include <map>
#include <string>

#include "support_table_builder.h"

namespace zeq::test {
namespace {

using namespace uconv_table_file;

constexpr uint8_t kFill = 0xEE;  // the output buffer before the call

// Kind 1: ASCII letters and digits, Latin-1 letters and Cyrillic, all on
// bytes other than unmapped_byte 0x3F, which only U+001A maps to.
std::map<uint16_t, uint16_t> sbcs_mapping() {
    std::map<uint16_t, uint16_t> m;
    for (uint16_t u = 0x20; u < 0x7F; ++u) m[u] = static_cast<uint16_t>(u + 0x80);
    for (uint16_t u = 0xC0; u < 0x100; ++u) m[u] = static_cast<uint16_t>(u - 0x80);
    for (uint16_t u = 0x410; u < 0x450; ++u) m[u] = static_cast<uint16_t>(0x80 + (u - 0x410));
    m[0x001A] = 0x3F;
    return m;
}

// Kind 2: single bytes in rows 0x00 and 0xFF, pairs in rows 0x00 (U+005C),
// 0x30, 0x4E and 0xFF, and a pair whose first byte is 0xFF. Row 0 maps ASCII
// away from itself, so that map "irv" shows.
std::map<uint16_t, uint16_t> dbcs_mapping() {
    std::map<uint16_t, uint16_t> m;
    for (uint16_t u = 0x20; u < 0x40; ++u) m[u] = u;
    for (uint16_t u = 0x40; u < 0x7F; ++u) m[u] = static_cast<uint16_t>(u + 0x80);
    m[0x005C] = 0x815F;
    for (uint16_t u = 0xFF61; u < 0xFFA0; ++u) m[u] = static_cast<uint16_t>(0xA1 + (u - 0xFF61));
    for (uint16_t u = 0xFF01; u < 0xFF5F; ++u) m[u] = static_cast<uint16_t>(0x8240 + (u - 0xFF01));
    for (uint16_t u = 0x3041; u < 0x3094; ++u) m[u] = static_cast<uint16_t>(0x829F + (u - 0x3041));
    for (uint16_t u = 0x4E00; u < 0x4E40; ++u) m[u] = static_cast<uint16_t>(0x8890 + (u - 0x4E00));
    m[0x4E40] = 0xFFFE;
    return m;
}

TableBuilder build(uint16_t kind, const std::map<uint16_t, uint16_t>& m) {
    TableBuilder t(kind);
    for (const auto& [u, c] : m)
        if (!(kind == UCONV_SBCS && u == 0x001A)) t.from(u, c);
    return t;
}

constexpr uint16_t kNoMap1 = 0x4E00;  // kind 1: row 0x4E is unmapped_byte throughout
constexpr uint16_t kNoMap2 = 0x4E41;  // kind 2: 0xFFFF in a row that has mappings

struct Expected {
    int rc = 0;
    uint32_t consumed = 0;
    std::vector<uint8_t> bytes;
    uint32_t substitutions = 0;
};

// The rules, one unit at a time.
Expected model(uint16_t kind, const std::map<uint16_t, uint16_t>& m, const std::vector<uint16_t>& in,
               uint32_t room, bool sub, uint8_t sub_byte, bool irv) {
    Expected e;
    for (uint16_t u : in) {
        uint32_t c;
        const auto it = m.find(u);
        if (kind == UCONV_DBCS && irv && u < 0x80) {
            c = u;
        } else if (it != m.end()) {
            c = it->second;
        } else {
            if (!sub) {
                e.rc = 8;
                return e;
            }
            c = sub_byte;
            ++e.substitutions;
        }
        const std::size_t need = c < 0x100 ? 1 : 2;
        if (room != 0 && e.bytes.size() + need > room) {
            e.rc = 7;
            return e;
        }
        if (need == 2) e.bytes.push_back(static_cast<uint8_t>(c >> 8));
        e.bytes.push_back(static_cast<uint8_t>(c));
        ++e.consumed;
    }
    return e;
}

// Runs of a few to a few dozen units from one row, now and then a unit from
// another; deterministic.
std::vector<uint16_t> text(uint16_t kind, std::size_t n) {
    static const std::vector<std::pair<uint16_t, uint16_t>> sbcs_ranges = {
        {0x20, 0x7F}, {0xC0, 0x100}, {0x410, 0x450}};
    static const std::vector<std::pair<uint16_t, uint16_t>> dbcs_ranges = {
        {0x20, 0x7F}, {0xFF61, 0xFFA0}, {0xFF01, 0xFF5F}, {0x3041, 0x3094}, {0x4E00, 0x4E41}};
    const auto& ranges = kind == UCONV_SBCS ? sbcs_ranges : dbcs_ranges;
    uint32_t seed = 12345;
    auto next = [&seed](uint32_t below) {
        seed = seed * 1103515245u + 12345u;
        return (seed >> 16) % below;
    };
    std::vector<uint16_t> units;
    while (units.size() < n) {
        const auto& r = ranges[next(static_cast<uint32_t>(ranges.size()))];
        const uint32_t run = 1 + next(next(4) == 0 ? 40 : 8);
        for (uint32_t k = 0; k < run && units.size() < n; ++k)
            units.push_back(static_cast<uint16_t>(r.first + next(r.second - r.first)));
    }
    return units;
}

struct Run {
    int rc;
    int err;
    uint32_t consumed;
    uint32_t produced;
    uint32_t substitutions;
    std::vector<uint8_t> out;  // the whole room and 16 bytes after it
};

Run run(UconvObject& o, const std::vector<uint16_t>& in, uint32_t room) {
    // Source at an odd address: host buffers need not be aligned.
    std::vector<uint8_t> source(2 * in.size() + 1);
    for (std::size_t i = 0; i < in.size(); ++i) store_u16le(source.data() + 1 + 2 * i, in[i]);
    Run r{};
    r.out.assign(room + 16, kFill);
    r.consumed = static_cast<uint32_t>(in.size());
    r.produced = room;
    errno = 0;
    r.rc = call_from_ucs(o, source.data() + 1, &r.consumed, room == 0 ? nullptr : r.out.data(),
                         &r.produced, &r.substitutions);
    r.err = errno;
    return r;
}

struct Setting {
    uint16_t kind;
    uint32_t sub;    // 0: stop at a unit without mapping; 2: substitute
    uint32_t map;
};

void check(const Setting& s, const std::map<uint16_t, uint16_t>& m, const std::vector<uint16_t>& in,
           uint32_t room, const std::string& what) {
    if (room == 0 && s.kind == UCONV_SBCS) return;  // kind 1 measures without the source
    SCOPED_TRACE(what + ", room " + std::to_string(room) + ", sub " + std::to_string(s.sub) +
                 ", map " + std::to_string(s.map));
    TableFixture f(build(s.kind, m), s.map, s.sub, 0xFFFD, "\x6F");
    const Run r = run(f.object(), in, room);
    const Expected e = model(s.kind, m, in, room, s.sub == 2, 0x6F, s.map == 1);
    ASSERT_EQ(r.rc, e.rc);
    EXPECT_EQ(r.err, 0);  // the result is returned, errno left alone
    EXPECT_EQ(r.consumed, e.consumed);
    EXPECT_EQ(r.produced, e.bytes.size());
    EXPECT_EQ(r.substitutions, e.substitutions);
    if (room == 0) return;
    const std::vector<uint8_t> written(r.out.begin(), r.out.begin() + e.bytes.size());
    ASSERT_EQ(hex(written), hex(e.bytes));
    for (std::size_t k = e.bytes.size(); k < r.out.size(); ++k)
        ASSERT_EQ(r.out[k], kFill) << "byte " << k << " written past the bytes counted";
}

// Positions around the boundaries of groups of 4, 8, 16, 32 and 256 units.
const uint32_t kPositions[] = {0, 1, 3, 4, 5, 7, 8, 9, 15, 16, 17, 31, 32, 33,
                               63, 64, 255, 256, 257, 298, 299};
constexpr std::size_t kLength = 300;

const Setting kSettings[] = {
    {UCONV_SBCS, 0, 0}, {UCONV_SBCS, 2, 0}, {UCONV_DBCS, 0, 0},
    {UCONV_DBCS, 2, 0}, {UCONV_DBCS, 0, 1}, {UCONV_DBCS, 2, 1},
};

const std::map<uint16_t, uint16_t>& mapping(uint16_t kind) {
    static const auto sbcs = sbcs_mapping();
    static const auto dbcs = dbcs_mapping();
    return kind == UCONV_SBCS ? sbcs : dbcs;
}

TEST(FromUcsRuns, WholeTextAtEveryRoom) {
    for (const Setting& s : kSettings) {
        const auto& m = mapping(s.kind);
        const std::vector<uint16_t> in = text(s.kind, kLength);
        const uint32_t whole = static_cast<uint32_t>(model(s.kind, m, in, 0, false, 0, s.map == 1).bytes.size());
        // Rooms ending at and around the positions, in bytes, and the whole.
        for (uint32_t p : kPositions)
            for (uint32_t room : {p, p + 1, p + 2, 2 * p + 1})
                if (room != 0) check(s, m, in, room, "text");
        for (uint32_t room : {0u, whole - 1, whole, whole + 1}) check(s, m, in, room, "text");
    }
}

TEST(FromUcsRuns, UnitWithoutMappingAtEveryPosition) {
    for (const Setting& s : kSettings) {
        const auto& m = mapping(s.kind);
        const uint16_t none = s.kind == UCONV_SBCS ? kNoMap1 : kNoMap2;
        for (uint32_t p : kPositions) {
            std::vector<uint16_t> in = text(s.kind, kLength);
            in[p] = none;
            check(s, m, in, 4 * kLength, "no mapping at " + std::to_string(p));
            check(s, m, in, 0, "no mapping at " + std::to_string(p));
            // Two in one group, and the room ending just before the first.
            if (p + 2 < kLength) in[p + 2] = none;
            check(s, m, in, 4 * kLength, "no mapping at " + std::to_string(p) + " and 2 on");
            const uint32_t before = static_cast<uint32_t>(
                model(s.kind, m, {in.begin(), in.begin() + p}, 0, false, 0, s.map == 1).bytes.size());
            if (before != 0) check(s, m, in, before, "room ends before " + std::to_string(p));
        }
    }
}

TEST(FromUcsRuns, UnmappedByteUcsAtEveryPosition) {
    const Setting s = {UCONV_SBCS, 0, 0};
    const auto& m = mapping(UCONV_SBCS);
    for (uint32_t p : kPositions) {
        std::vector<uint16_t> in = text(UCONV_SBCS, kLength);
        in[p] = 0x001A;  // maps for real to unmapped_byte
        check(s, m, in, kLength, "U+001A at " + std::to_string(p));
        if (p + 1 < kLength) in[p + 1] = kNoMap1;
        check(s, m, in, kLength, "U+001A at " + std::to_string(p) + ", no mapping after it");
    }
}

// A pair among units that are otherwise single bytes of one row: the
// four-unit shortcuts of kind 2 must leave such a quarter to the unit path.
TEST(FromUcsRuns, PairAmongSingleBytesOfOneRow) {
    const auto& m = mapping(UCONV_DBCS);
    for (uint32_t map : {0u, 1u}) {
        for (uint32_t p : kPositions) {
            std::vector<uint16_t> in(kLength, 0x0041);
            for (std::size_t k = 0; k < kLength; ++k) in[k] = static_cast<uint16_t>(0x30 + k % 10);
            in[p] = 0x005C;  // row 0, a pair (with map "irv", the byte 0x5C)
            check({UCONV_DBCS, 0, map}, m, in, 2 * kLength, "U+005C at " + std::to_string(p));
            in[p] = 0xFF0D;  // row 0xFF: a pair among half-width katakana
            for (std::size_t k = 0; k < kLength; ++k)
                if (k != p) in[k] = static_cast<uint16_t>(0xFF61 + k % 60);
            check({UCONV_DBCS, 0, map}, m, in, 2 * kLength, "U+FF0D at " + std::to_string(p));
            in[p] = 0x4E40;  // a pair whose first byte is 0xFF
            check({UCONV_DBCS, 0, map}, m, in, 2 * kLength, "U+4E40 at " + std::to_string(p));
        }
    }
}

// Kind 2: long runs of single bytes of rows 0x00 and 0xFF (ASCII and
// half-width katakana mixed), which go through the vector kernels once a few
// groups of them have passed: a unit without mapping, and the room ending,
// at every position, and a pair now and then.
TEST(FromUcsRuns, LongRunsOfSingleBytes) {
    const auto& m = mapping(UCONV_DBCS);
    std::vector<uint16_t> singles;
    for (uint16_t u = 0x20; u < 0x7F; ++u)
        if (u != 0x5C) singles.push_back(u);
    for (uint16_t u = 0xFF61; u < 0xFFA0; ++u) singles.push_back(u);
    for (const Setting& s : kSettings) {
        if (s.kind != UCONV_DBCS) continue;
        std::vector<uint16_t> in(kLength);
        for (std::size_t k = 0; k < kLength; ++k) in[k] = singles[(k * 7 + k / 5) % singles.size()];
        for (uint32_t p = 0; p < kLength; ++p) {
            std::vector<uint16_t> stop = in;
            stop[p] = kNoMap2;
            check(s, m, stop, 2 * kLength, "no mapping at " + std::to_string(p));
            check(s, m, in, p, "room " + std::to_string(p));
            std::vector<uint16_t> pair = in;
            pair[p] = 0x3042;  // one pair in the run
            check(s, m, pair, p + 1, "a pair at " + std::to_string(p));
        }
    }
}

}  // namespace
}  // namespace zeq::test
