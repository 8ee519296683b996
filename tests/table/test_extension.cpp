// The extension section of a table (characters beyond U+FFFF and of several
// code points): its load check, and the kernels of kinds 2 to 4 that read it,
// to UCS-2 in the per-character loops (also behind the windows and kernels
// of the chosen level, which stop at such a character rather than substitute
// it) and from UCS-2 matched longest first around the runs the kernels take.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>

#include "support_table_builder.h"

namespace zeq::test {
namespace {

namespace x = uconv_table_ext;
using namespace uconv_table_file;

struct ToEntry {
    std::vector<uint8_t> bytes;
    std::vector<uint16_t> units;
};
struct FromEntry {
    std::vector<uint16_t> units;
    std::vector<uint8_t> bytes;
};

// `image` with a section of these entries appended and announced (sorted as
// the format wants; `spoil` may change the section before it is placed).
std::vector<uint8_t> with_extension(std::vector<uint8_t> image, std::vector<ToEntry> to, std::vector<FromEntry> from,
                                    const std::function<void(std::vector<uint8_t>&)>& spoil = {}) {
    std::stable_sort(to.begin(), to.end(), [](const ToEntry& a, const ToEntry& b) {
        return a.bytes.size() != b.bytes.size() ? a.bytes.size() < b.bytes.size() : a.bytes < b.bytes;
    });
    std::sort(from.begin(), from.end(), [](const FromEntry& a, const FromEntry& b) { return a.units < b.units; });
    std::vector<uint8_t> s(8 + x::kEntrySize * (to.size() + from.size()) + x::kStartsSize, 0);
    store_u16le(s.data(), static_cast<uint16_t>(to.size()));
    store_u16le(s.data() + 4, static_cast<uint16_t>(from.size()));
    uint8_t* e = s.data() + 8;
    for (const ToEntry& t : to) {
        std::copy(t.bytes.begin(), t.bytes.end(), e + x::kToBytes);
        e[x::kToLength] = static_cast<uint8_t>(t.bytes.size());
        e[x::kToUnitCount] = static_cast<uint8_t>(t.units.size());
        for (size_t k = 0; k < t.units.size(); ++k) store_u16le(e + x::kToUnits + 2 * k, t.units[k]);
        e += x::kEntrySize;
    }
    uint8_t* starts = s.data() + s.size() - x::kStartsSize;
    for (const FromEntry& f : from) {
        for (size_t k = 0; k < f.units.size(); ++k) store_u16le(e + x::kFromUnits + 2 * k, f.units[k]);
        e[x::kFromUnitCount] = static_cast<uint8_t>(f.units.size());
        e[x::kFromLength] = static_cast<uint8_t>(f.bytes.size());
        std::copy(f.bytes.begin(), f.bytes.end(), e + x::kFromBytes);
        starts[f.units[0] >> 3] |= static_cast<uint8_t>(1u << (f.units[0] & 7));
        e += x::kEntrySize;
    }
    if (spoil) spoil(s);
    while (image.size() % 4) image.push_back(0);
    const uint32_t offset = static_cast<uint32_t>(image.size());
    image.insert(image.end(), s.begin(), s.end());
    std::copy(std::begin(x::kSignature), std::end(x::kSignature), image.begin() + x::kAnnounce);
    const uint32_t size = static_cast<uint32_t>(s.size());
    const uint32_t total = static_cast<uint32_t>(image.size());
    for (int i = 0; i < 4; ++i) {
        image[x::kOffset + i] = static_cast<uint8_t>(offset >> (8 * i));
        image[x::kSize + i] = static_cast<uint8_t>(size >> (8 * i));
        image[i] = static_cast<uint8_t>(total >> (8 * i));
    }
    return image;
}

// U+2000B and U+20089 as their pairs; a base letter and its combining mark.
const std::vector<uint16_t> kSupA = {0xD840, 0xDC0B};
const std::vector<uint16_t> kSupB = {0xD840, 0xDC89};
const std::vector<uint16_t> kKaSemi = {0x304B, 0x309A};

// Kind 2 (lead 0x81), kind 4 and kind 3 (EUC-like, 0x8F three-byte) tables
// with A, B, か and their section entries.
std::vector<uint8_t> table_of(uint16_t kind) {
    TableBuilder t(kind);
    if (kind == UCONV_MBCS) {
        t.to1(0x41, 0x0041);
        t.from3(0x0041, 0xFFFF, 0x41);
        t.to1(0x42, 0x0042);
        t.from3(0x0042, 0xFFFF, 0x42);
        t.to_multi({0xA4, 0xAB}, 0x304B);
        t.from3(0x304B, 0, 0xA4AB);
        t.to_multi({0x8F, 0xA1, 0xA1}, 0x4E02);  // the 0x8F node exists
        t.lead_length(0x8F, 3);
        return with_extension(t.image(),
                              {{{0x8F, 0xB0, 0xA1}, kSupA}, {{0xA4, 0xF7}, kKaSemi}},
                              {{kSupA, {0x8F, 0xB0, 0xA1}}, {kKaSemi, {0xA4, 0xF7}}, {kSupB, {0xA4, 0xF8}}});
    }
    if (kind == UCONV_DBCS) t.lead_length(0x81, 2);
    const uint8_t lead = kind == UCONV_DBCS ? 0x81 : 0x44;
    t.to_single(0xC1, 0x0041);
    t.from(0x0041, 0xC1);
    t.to_single(0xC2, 0x0042);
    t.from(0x0042, 0xC2);
    t.to_double(lead, 0x81, 0x304B);
    t.from(0x304B, static_cast<uint16_t>(lead << 8 | 0x81));
    return with_extension(t.image(), {{{lead, 0x90}, kSupA}, {{lead, 0x91}, kKaSemi}},
                          {{kSupA, {lead, 0x90}}, {kKaSemi, {lead, 0x91}}, {kSupB, {0xC3}}});
}

std::vector<uint16_t> cat(std::initializer_list<std::vector<uint16_t>> parts) {
    std::vector<uint16_t> out;
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

TEST(TableExtension, ToUcs2GivesEveryUnitOfTheCharacter) {
    struct Case {
        uint16_t kind;
        std::vector<uint8_t> bytes;
        std::vector<uint16_t> units;
    };
    const Case cases[] = {
        {UCONV_DBCS, {0xC1, 0x81, 0x90, 0x81, 0x91, 0x81, 0x81}, cat({{0x41}, kSupA, kKaSemi, {0x304B}})},
        {UCONV_EBCDIC_STATEFUL, {0xC1, 0x0E, 0x44, 0x90, 0x44, 0x91, 0x0F, 0xC2}, cat({{0x41}, kSupA, kKaSemi, {0x42}})},
        {UCONV_MBCS, {0x41, 0x8F, 0xB0, 0xA1, 0xA4, 0xF7, 0xA4, 0xAB}, cat({{0x41}, kSupA, kKaSemi, {0x304B}})},
    };
    for (const Case& c : cases) {
        TableFixture f(table_of(c.kind));
        ASSERT_TRUE(f.validate()) << c.kind;
        KernelRun r = run_to_ucs(f.object(), c.bytes, 32);
        EXPECT_EQ(r.rc, kTableOk) << c.kind;
        EXPECT_EQ(r.consumed, c.bytes.size()) << c.kind;
        EXPECT_EQ(hex(r.units), hex(c.units)) << c.kind;
        // Measuring counts the units.
        f.object().shift_state = 0;
        KernelRun m = run_to_ucs(f.object(), c.bytes, 0);
        EXPECT_EQ(m.produced, c.units.size()) << c.kind;
        // Room for one unit less than the character gives: it is not taken.
        f.object().shift_state = 0;
        KernelRun full = run_to_ucs(f.object(), c.bytes, 2);
        EXPECT_EQ(full.rc, kTableOutputFull) << c.kind;
        EXPECT_EQ(full.produced, 1u) << c.kind;
        EXPECT_EQ(full.consumed, c.kind == UCONV_EBCDIC_STATEFUL ? 2u : 1u) << c.kind;
        EXPECT_TRUE(full.guard_intact);
    }
}

// The windows and kernels of the chosen level substitute a character
// without mapping themselves; in a table with a section they stop at it, so
// that a long text with substitution on still gives the section's units.
TEST(TableExtension, LongTextsWithSubstitutionStillReadTheSection) {
    for (uint16_t kind : {UCONV_DBCS, UCONV_EBCDIC_STATEFUL, UCONV_MBCS}) {
        TableFixture f(table_of(kind), 0, UCONV_SUB_YES, 0xFFFD, "\x6F");
        const std::vector<uint8_t> a = kind == UCONV_MBCS ? std::vector<uint8_t>{0x41} : std::vector<uint8_t>{0xC1};
        std::vector<uint8_t> sup = kind == UCONV_MBCS   ? std::vector<uint8_t>{0x8F, 0xB0, 0xA1}
                                   : kind == UCONV_DBCS ? std::vector<uint8_t>{0x81, 0x90}
                                                        : std::vector<uint8_t>{0x0E, 0x44, 0x90, 0x0F};
        std::vector<uint8_t> bytes;
        std::vector<uint16_t> want;
        for (int round = 0; round < 300; ++round) {
            for (int k = 0; k < round % 40; ++k) {
                bytes.insert(bytes.end(), a.begin(), a.end());
                want.push_back(0x41);
            }
            bytes.insert(bytes.end(), sup.begin(), sup.end());
            want.insert(want.end(), kSupA.begin(), kSupA.end());
        }
        KernelRun r = run_to_ucs(f.object(), bytes, static_cast<uint32_t>(want.size() + 8));
        EXPECT_EQ(r.rc, kTableOk) << kind;
        EXPECT_EQ(r.substitutions, 0u) << kind;
        EXPECT_TRUE(r.units == want) << kind;
    }
}

TEST(TableExtension, FromUcs2MatchesTheLongestEntry) {
    struct Case {
        uint16_t kind;
        std::vector<uint16_t> units;
        const char* bytes;  // hex
        uint32_t substitutions;
    };
    const Case cases[] = {
        // A pair; a base letter with its mark (one character) and alone; a
        // pair without an entry: one character without mapping, substituted once.
        {UCONV_DBCS, cat({{0x41}, kSupA, kKaSemi, {0x304B, 0x42}}), "C1 81 90 81 91 81 81 C2", 0},
        {UCONV_DBCS, cat({{0x41, 0xD841, 0xDC00, 0x42}}), "C1 6F C2", 1},
        {UCONV_DBCS, cat({kSupB, {0x304B}}), "C3 81 81", 0},
        // A first unit before another one that does begin the sequence.
        {UCONV_DBCS, cat({{0x304B}, kKaSemi, {0x42}}), "81 81 81 91 C2", 0},
        // Kind 4 shifts around the section's characters as around its own.
        {UCONV_EBCDIC_STATEFUL, cat({{0x41}, kSupA, kKaSemi, {0x42}, kSupA}), "C1 0E 44 90 44 91 0F C2 0E 44 90", 0},
        {UCONV_EBCDIC_STATEFUL, cat({kSupA, kSupB, {0x304B}}), "0E 44 90 0F C3 0E 44 81", 0},
        {UCONV_MBCS, cat({{0x41}, kSupA, kKaSemi, {0x304B}, kSupB}), "41 8F B0 A1 A4 F7 A4 AB A4 F8", 0},
    };
    for (const Case& c : cases) {
        TableFixture f(table_of(c.kind), 0, UCONV_SUB_YES, 0xFFFD, "\x6F");
        KernelRun r = run_from_ucs(f.object(), c.units, 64);
        EXPECT_EQ(r.rc, kTableOk) << c.kind << " " << hex(c.units);
        EXPECT_EQ(r.consumed, c.units.size()) << c.kind << " " << hex(c.units);
        EXPECT_EQ(hex(r.bytes), c.bytes) << c.kind << " " << hex(c.units);
        EXPECT_EQ(r.substitutions, c.substitutions) << c.kind << " " << hex(c.units);
        // Measuring gives the same size and state.
        const uint32_t state = f.object().shift_state;
        f.object().shift_state = 0;
        KernelRun m = run_from_ucs(f.object(), c.units, 0);
        EXPECT_EQ(m.produced, r.bytes.size()) << c.kind << " " << hex(c.units);
        EXPECT_EQ(f.object().shift_state, state);
        // Without room for a character of the section, nothing of it is
        // written and the state stays as before it.
        for (uint32_t room = 1; room < r.bytes.size(); ++room) {
            f.object().shift_state = 0;
            KernelRun part = run_from_ucs(f.object(), c.units, room);
            EXPECT_EQ(part.rc, kTableOutputFull) << c.kind << " room " << room;
            EXPECT_TRUE(part.guard_intact);
            EXPECT_LT(part.produced, r.bytes.size());
            EXPECT_EQ(std::string(c.bytes).rfind(hex(part.bytes), 0), 0u) << c.kind << " room " << room;
        }
    }
}

// A table whose sequences end in marks spread over more ranges than the
// scan tests (so that near ones are merged) and a pair, each with a stand-in
// unit that the rows give the same bytes: a long text of plain characters
// with a sequence (or its first unit alone) at each position gives what the
// text with the stand-in gives, under each kind.
TEST(TableExtension, FromUcs2FindsEverySequenceInLongText) {
    const std::vector<uint16_t> marks = {0x02E5, 0x02E9, 0x0300, 0x0301, 0x0308, 0x1DC0, 0x309A, 0xFF9F};
    for (uint16_t kind : {UCONV_DBCS, UCONV_EBCDIC_STATEFUL}) {
        TableBuilder t(kind);
        if (kind == UCONV_DBCS) t.lead_length(0x81, 2);
        const uint8_t lead = kind == UCONV_DBCS ? 0x81 : 0x44;
        t.to_single(0xC1, 0x0041);
        t.from(0x0041, 0xC1);
        t.to_double(lead, 0x81, 0x304B);
        t.from(0x304B, static_cast<uint16_t>(lead << 8 | 0x81));
        // Each piece and its stand-in.
        std::vector<std::pair<std::vector<uint16_t>, uint16_t>> pieces = {{kSupA, 0x4E10}, {{0x304B}, 0x304B}};
        std::vector<FromEntry> from{{kSupA, {lead, 0x90}}};
        t.to_double(lead, 0x90, 0x4E10);
        t.from(0x4E10, static_cast<uint16_t>(lead << 8 | 0x90));
        for (std::size_t m = 0; m < marks.size(); ++m) {
            const uint8_t trail = static_cast<uint8_t>(0xA0 + m);
            const uint16_t standin = static_cast<uint16_t>(0x4E00 + m);
            from.push_back({{0x304B, marks[m]}, {lead, trail}});
            t.to_double(lead, trail, standin);
            t.from(standin, static_cast<uint16_t>(lead << 8 | trail));
            pieces.push_back({{0x304B, marks[m]}, standin});
        }
        TableFixture f(with_extension(t.image(), {}, from), 0, UCONV_SUB_YES, 0xFFFD, "\x6F");
        const UnitRanges& cuts = f.object().ext_cuts;
        ASSERT_LE(cuts.count, 4u);
        for (uint16_t m : marks) {
            uint8_t unit[2];
            store_u16le(unit, m);
            EXPECT_EQ(reference_find_units(&cuts, unit, 1), 0u) << std::hex << m;
        }
        const auto convert = [&](const std::vector<uint16_t>& units) {
            f.object().shift_state = 0;
            KernelRun r = run_from_ucs(f.object(), units, 1024);
            EXPECT_EQ(r.rc, kTableOk);
            EXPECT_EQ(r.consumed, units.size());
            EXPECT_EQ(r.substitutions, 0u);
            return hex(r.bytes);
        };
        for (const auto& [piece, standin] : pieces)
            for (std::size_t at = 0; at <= 140; at += (at < 70 ? 1 : 7)) {
                std::vector<uint16_t> before(at), after(150 - at);
                for (std::size_t k = 0; k < at; ++k) before[k] = k % 3 == 0 ? 0x0041 : 0x304B;
                for (std::size_t k = 0; k < after.size(); ++k) after[k] = k % 2 == 0 ? 0x0041 : 0x304B;
                EXPECT_EQ(convert(cat({before, piece, after})), convert(cat({before, {standin}, after})))
                    << kind << " " << hex(piece) << " at " << at;
            }
    }
}

// Without substitution a pair without an entry stops the conversion at its
// first unit; under the skip action it is dropped whole.
TEST(TableExtension, PairWithoutEntryStopsOrIsDroppedWhole) {
    TableFixture f(table_of(UCONV_DBCS));
    KernelRun stop = run_from_ucs(f.object(), {0x41, 0xD841, 0xDC00, 0x42}, 16);
    EXPECT_EQ(stop.rc, kTableNoMapping);
    EXPECT_EQ(stop.consumed, 1u);
    EXPECT_EQ(hex(stop.bytes), "C1");
    uconv_set_actions(&f.object(), TableActions{kBadStop, 0, true, false});
    KernelRun skip = run_from_ucs(f.object(), {0x41, 0xD841, 0xDC00, 0x42}, 16);
    EXPECT_EQ(skip.rc, kTableOk);
    EXPECT_EQ(skip.consumed, 4u);
    EXPECT_EQ(hex(skip.bytes), "C1 C2");
}

struct Spoiled {
    const char* name;
    uint16_t kind;
    std::vector<ToEntry> to;
    std::vector<FromEntry> from;
    std::function<void(std::vector<uint8_t>&)> spoil;  // on the section
    std::function<void(std::vector<uint8_t>&)> spoil_image;  // on the whole image
    const char* reason;  // a word of the refusal; null: sound
};

void set_u32(std::vector<uint8_t>& v, size_t at, uint32_t value) {
    for (int i = 0; i < 4; ++i) v[at + i] = static_cast<uint8_t>(value >> (8 * i));
}

TEST(TableExtension, LoadCheck) {
    const std::vector<ToEntry> to{{{0x81, 0x90}, kSupA}};
    const std::vector<FromEntry> from{{kSupA, {0x81, 0x90}}};
    const Spoiled cases[] = {
        {"sound", UCONV_DBCS, to, from, {}, {}, nullptr},
        {"no announcement: the header bytes are not read", UCONV_DBCS, to, from, {},
         [](std::vector<uint8_t>& v) { v[x::kAnnounce] = 'Y'; set_u32(v, x::kOffset, 0xFFFFFFF0u); }, nullptr},
        {"offset beyond the table", UCONV_DBCS, to, from, {},
         [](std::vector<uint8_t>& v) { set_u32(v, x::kOffset, static_cast<uint32_t>(v.size())); }, "outside"},
        {"offset not a multiple of 4", UCONV_DBCS, to, from, {},
         [](std::vector<uint8_t>& v) { set_u32(v, x::kOffset, load_u32le(v.data() + x::kOffset) + 2); }, "outside"},
        {"size beyond the table", UCONV_DBCS, to, from, {},
         [](std::vector<uint8_t>& v) { set_u32(v, x::kSize, load_u32le(v.data() + x::kSize) + 4); }, "outside"},
        {"counts larger than the section", UCONV_DBCS, to, from,
         [](std::vector<uint8_t>& s) { set_u32(s, 0, 0x10000001u); }, {}, "size"},
        {"to entries out of order", UCONV_DBCS, {{{0x81, 0x91}, kSupB}, {{0x81, 0x90}, kSupA}}, {},
         [](std::vector<uint8_t>& s) { std::swap_ranges(s.begin() + 8, s.begin() + 24, s.begin() + 24); }, {}, "order"},
        {"from entries out of order", UCONV_DBCS, {}, {{kSupA, {0x81, 0x90}}, {kSupB, {0x81, 0x91}}},
         [](std::vector<uint8_t>& s) { std::swap_ranges(s.begin() + 8, s.begin() + 24, s.begin() + 24); }, {}, "order"},
        {"a lone high surrogate to UCS-2", UCONV_DBCS, {{{0x81, 0x90}, {0xD840, 0x0041}}}, {}, {}, {}, "malformed"},
        {"a lone low surrogate from UCS-2", UCONV_DBCS, {}, {{{0xDC00, 0x0041}, {0x81, 0x90}}}, {}, {}, "malformed"},
        {"U+FFFF to UCS-2", UCONV_DBCS, {{{0x81, 0x90}, {0x0041, 0xFFFF}}}, {}, {}, {}, "malformed"},
        {"more units than bytes", UCONV_DBCS, {{{0x81, 0x90}, {0xD840, 0xDC0B, 0x41}}}, {}, {}, {}, "malformed"},
        {"a single-byte character to UCS-2 of a kind-2 lead", UCONV_DBCS, {{{0x81}, {0x41, 0x42}}}, {}, {}, {},
         "malformed"},
        {"a pair of a single-byte lead", UCONV_DBCS, {{{0x41, 0x42}, kSupA}}, {}, {}, {}, "malformed"},
        {"kind 4: a shift byte leads", UCONV_EBCDIC_STATEFUL, {}, {{kSupA, {0x0E, 0x42}}}, {}, {}, "malformed"},
        {"kind 3: length against lead_length", UCONV_MBCS, {{{0x8F, 0xB0}, kSupA}}, {}, {}, {}, "malformed"},
        {"kind 1 has no section", UCONV_SBCS, {}, {{kSupA, {0x41}}}, {}, {}, "single-byte"},
        {"bitmap misses a first unit", UCONV_DBCS, to, from,
         [](std::vector<uint8_t>& s) { std::fill(s.end() - x::kStartsSize, s.end(), 0); }, {}, "bitmap"},
    };
    for (const Spoiled& c : cases) {
        TableBuilder t(c.kind);
        if (c.kind == UCONV_DBCS) t.lead_length(0x81, 2);
        if (c.kind == UCONV_MBCS) t.to_multi({0x8F, 0xA1, 0xA1}, 0x4E02);
        if (c.kind == UCONV_SBCS) {
            t.from(0x0041, 0xC1);
            t.to1(0xC1, 0x0041);
        }
        std::vector<uint8_t> image = with_extension(t.image(), c.to, c.from, c.spoil);
        if (c.spoil_image) c.spoil_image(image);
        TableFixture f(image);
        const char* why = "unset";
        const bool ok = f.validate(&why);
        if (c.reason == nullptr) {
            EXPECT_TRUE(ok) << c.name << ": " << why;
        } else {
            EXPECT_FALSE(ok) << c.name;
            if (!ok) {
                EXPECT_NE(std::string(why).find(c.reason), std::string::npos) << c.name << ": " << why;
            }
        }
    }
}

}  // namespace
}  // namespace zeq::test
