// The kernels between a single-byte code set and UTF-8 at every level that
// has them, against the reference loops: tables of several shapes (every
// unit below U+0100, three-byte characters, bytes without mapping, row 0
// with units the code set lacks, a surrogate unit), texts of every length to
// 300 across the 64-byte steps, UTF-8 with every kind of ill-formed and
// four-byte sequence at every position and cut at every byte, the room
// ending at every byte, and nothing written past the counted output.
// Levels this processor cannot run are skipped with a message naming them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "table/simd/kernels.h"
#include "table/simd/utf8_unit.h"

namespace zeq {
namespace {

using Bytes = std::vector<uint8_t>;
constexpr uint8_t kUnwritten = 0xA5;
constexpr std::size_t kLongest = 300;

enum class Shape { kLatin, kThreeBytes, kGaps };

const char* shape_name(Shape s) {
    switch (s) {
        case Shape::kLatin: return "every byte, units below U+0100";
        case Shape::kThreeBytes: return "some units of three UTF-8 bytes";
        case Shape::kGaps: return "bytes without mapping, row 0 in part, a surrogate";
    }
    return "?";
}

struct Tables {
    std::unique_ptr<SbcsTables> sbcs = std::make_unique<SbcsTables>();
    std::unique_ptr<SbcsUtf8Tables> utf8 = std::make_unique<SbcsUtf8Tables>();
    std::vector<uint16_t> mapped_units;  // the units of the bytes that have one
};

// A code set as a loaded table's would be: a to-UCS-2 map and its inverse in
// the flat table, unmapped_byte 0x3F for U+001A.
Tables make_tables(Shape shape, uint32_t seed) {
    Tables t;
    SbcsTables& s = *t.sbcs;
    std::mt19937 rng(seed);
    std::vector<uint16_t> units(256);
    for (unsigned b = 0; b < 256; ++b) units[b] = static_cast<uint16_t>(b);
    std::shuffle(units.begin(), units.end(), rng);
    for (unsigned b = 0; b < 256; ++b) {
        uint16_t u = units[b];
        if (shape != Shape::kLatin && b % 9 == 2) u = static_cast<uint16_t>(0x2000 + 3 * b);
        if (shape == Shape::kGaps && b % 7 == 3) u = 0xFFFF;
        s.to_ucs[b] = u;
    }
    if (shape == Shape::kGaps) s.to_ucs[0xFE] = 0xD800;
    s.unmapped_byte = 0x3F;
    s.unmapped_ucs = 0x001A;
    std::memset(s.from_flat, s.unmapped_byte, sizeof s.from_flat);
    for (unsigned b = 0; b < 256; ++b) {
        const uint16_t u = s.to_ucs[b];
        if (u == 0xFFFF) continue;
        t.mapped_units.push_back(u);
        if (u != s.unmapped_ucs) s.from_flat[u] = static_cast<uint8_t>(b);
    }
    s.from_flat[s.unmapped_ucs] = s.unmapped_byte;
    s.to_has_surrogate = shape == Shape::kGaps;
    sbcs_utf8_tables_build(t.sbcs.get(), t.utf8.get());
    return t;
}

struct KernelRun {
    std::size_t consumed;
    std::size_t produced;
    Bytes out;  // the whole buffer: the room and guard bytes behind it
};

constexpr std::size_t kGuard = 80;

KernelRun run(SbcsToUtf8Kernel kernel, const SbcsUtf8Tables* t, const Bytes& in, std::size_t room) {
    KernelRun r{};
    r.out.assign(room + kGuard, kUnwritten);
    r.consumed = kernel(t, in.data(), in.size(), r.out.data(), room, &r.produced);
    return r;
}

class SbcsUtf8Kernels : public ::testing::TestWithParam<Isa> {
protected:
    void SetUp() override {
        const KernelSet* set = kernels_for(GetParam());
        if (set == nullptr)
            GTEST_SKIP() << "this processor cannot run the " << isa_name(GetParam()) << " level";
        if (set->sbcs_to_utf8 == nullptr)
            GTEST_SKIP() << "the " << isa_name(GetParam())
                         << " level has no single-byte kernels to and from UTF-8 (the pivot serves)";
        to_utf8_ = set->sbcs_to_utf8;
        from_utf8_ = set->utf8_to_sbcs;
        from_utf8_act_ = set->utf8_to_sbcs_act;
    }

    // The kernel and the reference agree at the room, and nothing past the
    // counted output is written (in the room or behind it).
    void expect_same(bool to_utf8, const SbcsUtf8Tables* t, const Bytes& in, std::size_t room,
                     const std::string& where) {
        const KernelRun got = run(to_utf8 ? to_utf8_ : from_utf8_, t, in, room);
        const KernelRun want = run(to_utf8 ? reference_sbcs_to_utf8 : reference_utf8_to_sbcs, t, in, room);
        ASSERT_EQ(got.consumed, want.consumed) << where << ", room " << room;
        ASSERT_EQ(got.produced, want.produced) << where << ", room " << room;
        ASSERT_EQ(got.out, want.out) << where << ", room " << room;
        for (std::size_t k = want.produced; k < want.out.size(); ++k)
            ASSERT_EQ(want.out[k], kUnwritten) << where << ": the reference wrote past its output";
    }

    // The same for the kernel with actions: consumed, written, substitutions
    // and every byte of the buffer.
    void expect_same_act(const SbcsUtf8Tables* t, const SbcsFromUcsActions& a, const Bytes& in,
                         std::size_t room, const std::string& where) {
        Bytes got(room + kGuard, kUnwritten), want(room + kGuard, kUnwritten);
        SbcsFromUcsProgress g{0, 0, 5}, w{0, 0, 5};  // substitutions are added
        from_utf8_act_(t, &a, in.data(), in.size(), got.data(), room, &g);
        reference_utf8_to_sbcs_act(t, &a, in.data(), in.size(), want.data(), room, &w);
        ASSERT_EQ(g.consumed, w.consumed) << where << ", room " << room;
        ASSERT_EQ(g.written, w.written) << where << ", room " << room;
        ASSERT_EQ(g.substitutions, w.substitutions) << where << ", room " << room;
        ASSERT_EQ(got, want) << where << ", room " << room;
        for (std::size_t k = w.written; k < want.size(); ++k)
            ASSERT_EQ(want[k], kUnwritten) << where << ": the reference wrote past its output";
    }

    SbcsToUtf8Kernel to_utf8_ = nullptr;
    Utf8ToSbcsKernel from_utf8_ = nullptr;
    Utf8ToSbcsActKernel from_utf8_act_ = nullptr;
};

const Shape kShapes[] = {Shape::kLatin, Shape::kThreeBytes, Shape::kGaps};

// UTF-8 of units drawn from `units` (mostly) and ASCII, in runs of each so
// that whole steps of ASCII, of two-byte characters and of mixes are met.
Bytes utf8_text(const std::vector<uint16_t>& units, std::size_t chars, std::mt19937& rng) {
    Bytes text;
    while (chars > 0) {
        const bool ascii = rng() % 3 == 0;
        for (std::size_t run = 1 + rng() % 80; run > 0 && chars > 0; --run, --chars) {
            uint16_t u = ascii ? static_cast<uint16_t>(0x20 + rng() % 0x5F) : units[rng() % units.size()];
            if ((u & 0xF800) == 0xD800) u = 0x41;
            uint8_t bytes[3];
            const std::size_t n = utf8_put_unit(bytes, u);
            text.insert(text.end(), bytes, bytes + n);
        }
    }
    return text;
}

TEST_P(SbcsUtf8Kernels, ToUtf8EveryLengthAndRoom) {
    std::mt19937 rng(5);
    for (Shape shape : kShapes) {
        const Tables t = make_tables(shape, 11);
        for (std::size_t n = 0; n <= kLongest; ++n) {
            Bytes in(n);
            for (auto& b : in) b = static_cast<uint8_t>(rng());
            // Plain bytes only (from the mapped ones), then any byte.
            Bytes plain = in;
            for (auto& b : plain)
                while (t.utf8->to_length[b] == 0) b = static_cast<uint8_t>(rng());
            const std::string where = std::string(shape_name(shape)) + ", length " + std::to_string(n);
            for (std::size_t room : {3 * n, 2 * n, n + n / 3, n})
                for (const Bytes* text : {&plain, &in}) {
                    expect_same(true, t.utf8.get(), *text, room, where);
                    if (HasFailure()) return;
                }
        }
        Bytes in(200);
        for (auto& b : in) b = static_cast<uint8_t>(rng());
        for (auto& b : in)
            while (t.utf8->to_length[b] == 0) b = static_cast<uint8_t>(rng());
        for (std::size_t room = 0; room <= 3 * in.size(); ++room) {
            expect_same(true, t.utf8.get(), in, room, shape_name(shape));
            if (HasFailure()) return;
        }
    }
}

TEST_P(SbcsUtf8Kernels, FromUtf8EveryLengthAndRoom) {
    std::mt19937 rng(7);
    for (Shape shape : kShapes) {
        const Tables t = make_tables(shape, 13);
        std::vector<uint16_t> latin;  // units of two UTF-8 bytes, for whole steps of them
        for (uint16_t u : t.mapped_units)
            if (u >= 0x80 && u < 0x100) latin.push_back(u);
        std::vector<uint16_t> any = t.mapped_units;
        for (int k = 0; k < 20; ++k) any.push_back(static_cast<uint16_t>(rng() % 0xD000));
        const std::vector<uint16_t>* const sets[] = {&latin, &t.mapped_units, &any};
        for (const std::vector<uint16_t>* units : sets) {
            const Bytes text = utf8_text(*units, 400, rng);
            // Cut at every byte up to kLongest: cut characters at the end too.
            for (std::size_t n = 0; n <= std::min(kLongest, text.size()); ++n) {
                const Bytes in(text.begin(), text.begin() + n);
                const std::string where =
                    std::string(shape_name(shape)) + ", length " + std::to_string(n);
                for (std::size_t room : {n, n / 2 + 1, std::size_t{64}, std::size_t{65}}) {
                    expect_same(false, t.utf8.get(), in, room, where);
                    if (HasFailure()) return;
                }
            }
            const Bytes in(text.begin(), text.begin() + std::min<std::size_t>(text.size(), 260));
            for (std::size_t room = 0; room <= in.size(); ++room) {
                expect_same(false, t.utf8.get(), in, room, shape_name(shape));
                if (HasFailure()) return;
            }
            // More texts whole, for steps of every mix.
            for (int k = 0; k < 40; ++k) {
                const Bytes more = utf8_text(*units, 1000, rng);
                for (std::size_t room : {more.size(), more.size() / 2})
                    expect_same(false, t.utf8.get(), more, room, shape_name(shape));
                if (HasFailure()) return;
            }
        }
    }
}

TEST_P(SbcsUtf8Kernels, FromUtf8EveryOddSequenceAtEveryPosition) {
    const Bytes kOdd[] = {
        {0x80}, {0xBF}, {0xC0, 0x80}, {0xC1, 0xBF}, {0xC2}, {0xC3, 0x41}, {0xC2, 0xC3, 0x80},
        {0xDF, 0xBF}, {0xE0, 0x80, 0x80}, {0xE0, 0xA0, 0x80}, {0xE2, 0x82, 0xAC}, {0xE2, 0x82},
        {0xED, 0xA0, 0x80}, {0xED, 0x9F, 0xBF}, {0xEF, 0xBF, 0xBF}, {0xEF, 0xBF, 0xBE},
        {0xF0, 0x90, 0x80, 0x80}, {0xF4, 0x8F, 0xBF, 0xBF}, {0xF4, 0x90, 0x80, 0x80}, {0xF5},
        {0xFF}, {0xC2, 0x80, 0x80}, {0xE4, 0xB8, 0x80},
    };
    std::mt19937 rng(9);
    for (Shape shape : kShapes) {
        const Tables t = make_tables(shape, 17);
        std::vector<uint16_t> latin;
        for (uint16_t u : t.mapped_units)
            if (u < 0x100) latin.push_back(u);
        const Bytes base = utf8_text(latin, 150, rng);
        for (const Bytes& odd : kOdd) {
            for (std::size_t at = 0; at <= 140; ++at) {
                // At a character boundary of the text, or inside a character.
                Bytes in(base.begin(), base.begin() + std::min(at, base.size()));
                in.insert(in.end(), odd.begin(), odd.end());
                in.insert(in.end(), base.begin() + std::min(at, base.size()), base.end());
                const std::string where = std::string(shape_name(shape)) + ", odd sequence " +
                                          std::to_string(&odd - kOdd) + " at " + std::to_string(at);
                for (std::size_t room : {in.size(), at, at + 1}) {
                    expect_same(false, t.utf8.get(), in, room, where);
                    if (HasFailure()) return;
                }
            }
        }
    }
}

// The three actions for characters the code set lacks, with 0x6F to
// substitute.
struct NamedAct {
    const char* name;
    SbcsFromUcsActions actions;
};
const NamedAct kActs[] = {
    {"stop", {UnitAction::kStop, UnitAction::kStop, 0x6F}},
    {"skip", {UnitAction::kSkip, UnitAction::kSubstitute, 0x6F}},
    {"substitute", {UnitAction::kSubstitute, UnitAction::kSkip, 0x6F}},
};

// Units the code set lacks: below U+0100 (in the tables with gaps), of two
// and of three UTF-8 bytes.
std::vector<uint16_t> lacking_units(const Tables& t) {
    std::vector<uint16_t> lacking;
    for (uint32_t u : {0x00A0u, 0x00E9u, 0x0100u, 0x0416u, 0x07FFu, 0x0800u, 0x3042u, 0x4E00u,
                       0xD7FFu, 0xE000u, 0xFFFDu, 0xFFFEu})
        if (!sbcs_utf8_unit_plain(t.utf8.get(), u)) lacking.push_back(static_cast<uint16_t>(u));
    return lacking;
}

Bytes utf8_of(uint16_t u) {
    uint8_t bytes[3];
    return Bytes(bytes, bytes + utf8_put_unit(bytes, u));
}

// Characters the code set lacks, one at every position across two 64-byte
// steps of text of the table's characters (a step's end cutting it
// included), and at densities from one in three to one in a hundred with
// ill-formed bytes, U+FFFF and four-byte characters among them, under each
// action, at full room and at rooms that end inside the text.
TEST_P(SbcsUtf8Kernels, FromUtf8ActionsAtEveryPositionAndDensity) {
    if (from_utf8_act_ == nullptr) GTEST_SKIP() << "the level has no kernel with actions";
    std::mt19937 rng(41);
    for (Shape shape : kShapes) {
        const Tables t = make_tables(shape, 43);
        const std::vector<uint16_t> lacking = lacking_units(t);
        ASSERT_FALSE(lacking.empty());
        const Bytes base = utf8_text(t.mapped_units, 200, rng);
        for (const NamedAct& act : kActs) {
            for (std::size_t at = 0; at <= 140; ++at) {
                for (uint16_t bad : {lacking[at % lacking.size()], lacking.back()}) {
                    const Bytes odd = utf8_of(bad);
                    // At a character boundary of the text, or inside a character.
                    Bytes in(base.begin(), base.begin() + std::min(at, base.size()));
                    in.insert(in.end(), odd.begin(), odd.end());
                    in.insert(in.end(), base.begin() + std::min(at, base.size()), base.end());
                    const std::string where = std::string(shape_name(shape)) + ", " + act.name +
                                              ", U+" + std::to_string(bad) + " at " + std::to_string(at);
                    for (std::size_t room : {in.size(), at, at + 1, std::size_t{64}}) {
                        expect_same_act(t.utf8.get(), act.actions, in, room, where);
                        if (HasFailure()) return;
                    }
                }
            }
            const Bytes others[] = {{0xEF, 0xBF, 0xBF}, {0xF0, 0x9F, 0x98, 0x80}, {0x80}, {0xE0, 0x80, 0x80},
                                    {0xED, 0xA0, 0x80}, {0xC3}};
            for (unsigned every : {3u, 10u, 100u}) {
                for (int k = 0; k < 20; ++k) {
                    Bytes in;
                    for (std::size_t c = 0; c < 1500; ++c) {
                        Bytes ch;
                        if (rng() % every != 0)
                            ch = utf8_of(t.mapped_units[rng() % t.mapped_units.size()]);
                        else if (k % 4 == 3 && rng() % 4 == 0)
                            ch = others[rng() % std::size(others)];
                        else
                            ch = utf8_of(lacking[rng() % lacking.size()]);
                        if (ch.size() == 3 && ch[0] == 0xED && ch[1] >= 0xA0 && k % 4 != 3) ch = {0x41};
                        in.insert(in.end(), ch.begin(), ch.end());
                    }
                    const std::string where = std::string(shape_name(shape)) + ", " + act.name +
                                              ", one in " + std::to_string(every);
                    for (std::size_t room : {in.size(), in.size() / 2, std::size_t{200}}) {
                        expect_same_act(t.utf8.get(), act.actions, in, room, where);
                        if (HasFailure()) return;
                    }
                }
            }
        }
    }
}

// The reference with actions on a small fixture.
TEST(SbcsUtf8Reference, ActionsFixture) {
    const Tables t = make_tables(Shape::kLatin, 23);
    int a = -1;
    for (unsigned b = 0; b < 256; ++b)
        if (t.sbcs->to_ucs[b] == 0x41) a = static_cast<int>(b);
    ASSERT_GE(a, 0);
    const uint8_t A = static_cast<uint8_t>(a);
    // "A", U+3042, "A", U+0416, U+FFFF, "A"
    const Bytes text = {0x41, 0xE3, 0x81, 0x82, 0x41, 0xD0, 0x96, 0xEF, 0xBF, 0xBF, 0x41};
    uint8_t out[16];
    SbcsFromUcsProgress p{0, 0, 0};
    reference_utf8_to_sbcs_act(t.utf8.get(), &kActs[0].actions, text.data(), text.size(), out, sizeof out, &p);
    EXPECT_EQ(p.consumed, 1u);
    EXPECT_EQ(p.written, 1u);
    p = {0, 0, 0};
    reference_utf8_to_sbcs_act(t.utf8.get(), &kActs[1].actions, text.data(), text.size(), out, sizeof out, &p);
    EXPECT_EQ(p.consumed, 7u) << "U+FFFF is left to the caller";
    EXPECT_EQ(Bytes(out, out + p.written), (Bytes{A, A}));
    EXPECT_EQ(p.substitutions, 0u);
    p = {0, 0, 0};
    reference_utf8_to_sbcs_act(t.utf8.get(), &kActs[2].actions, text.data(), text.size(), out, sizeof out, &p);
    EXPECT_EQ(p.consumed, 7u);
    EXPECT_EQ(Bytes(out, out + p.written), (Bytes{A, 0x6F, A, 0x6F}));
    EXPECT_EQ(p.substitutions, 2u);
    // A full room stops before a character to skip too (the caller decides).
    p = {0, 0, 0};
    reference_utf8_to_sbcs_act(t.utf8.get(), &kActs[1].actions, text.data(), text.size(), out, 1, &p);
    EXPECT_EQ(p.consumed, 1u);
}

// A byte the kernel leaves (no mapping, a surrogate unit) at every position.
TEST_P(SbcsUtf8Kernels, ToUtf8StopAtEveryPosition) {
    std::mt19937 rng(3);
    const Tables t = make_tables(Shape::kGaps, 19);
    Bytes plain, odd;
    for (unsigned b = 0; b < 256; ++b)
        (t.utf8->to_length[b] != 0 ? plain : odd).push_back(static_cast<uint8_t>(b));
    ASSERT_FALSE(odd.empty());
    for (std::size_t at = 0; at < 200; ++at) {
        Bytes in(200);
        for (auto& b : in) b = plain[rng() % plain.size()];
        in[at] = odd[rng() % odd.size()];
        for (std::size_t room : {std::size_t{600}, at, at + 1, 2 * at})
            expect_same(true, t.utf8.get(), in, room, "stop at " + std::to_string(at));
        if (HasFailure()) return;
    }
}

// The reference on a small fixture: what the tables give, byte for byte.
TEST(SbcsUtf8Reference, Fixture) {
    const Tables t = make_tables(Shape::kGaps, 23);
    const SbcsTables& s = *t.sbcs;
    // Bytes of U+0041 and U+00E9 (the table is shuffled: found by search).
    int a = -1, e = -1, none = -1;
    for (unsigned b = 0; b < 256; ++b) {
        if (s.to_ucs[b] == 0x41) a = static_cast<int>(b);
        if (s.to_ucs[b] == 0xE9) e = static_cast<int>(b);
        if (s.to_ucs[b] == 0xFFFF) none = static_cast<int>(b);
    }
    ASSERT_TRUE(a >= 0 && e >= 0 && none >= 0) << "pick another seed";
    const uint8_t wide = 2;  // b % 9 == 2: U+2006
    ASSERT_EQ(s.to_ucs[wide], 0x2006);
    const auto byte = [](int b) { return static_cast<uint8_t>(b); };
    const Bytes in = {byte(a), byte(e), wide, byte(a), byte(none), byte(a)};
    uint8_t out[16];
    std::size_t produced = 0;
    EXPECT_EQ(reference_sbcs_to_utf8(t.utf8.get(), in.data(), in.size(), out, sizeof out, &produced), 4u);
    EXPECT_EQ(Bytes(out, out + produced), (Bytes{0x41, 0xC3, 0xA9, 0xE2, 0x80, 0x86, 0x41}));
    // The room ends inside the three-byte character.
    EXPECT_EQ(reference_sbcs_to_utf8(t.utf8.get(), in.data(), in.size(), out, 5, &produced), 2u);
    EXPECT_EQ(produced, 3u);

    const Bytes text = {0x41, 0xC3, 0xA9, 0xE2, 0x80, 0x86, 0xEF, 0xBF, 0xBF, 0x41};
    EXPECT_EQ(reference_utf8_to_sbcs(t.utf8.get(), text.data(), text.size(), out, sizeof out, &produced), 6u)
        << "U+FFFF is left to the caller";
    EXPECT_EQ(Bytes(out, out + produced), (Bytes{byte(a), byte(e), wide}));
    // U+001A converts to the unmapped byte itself.
    const Bytes sub = {0x1A};
    EXPECT_EQ(reference_utf8_to_sbcs(t.utf8.get(), sub.data(), 1, out, 1, &produced), 1u);
    EXPECT_EQ(out[0], 0x3F);
}

INSTANTIATE_TEST_SUITE_P(Levels, SbcsUtf8Kernels,
                         ::testing::Values(Isa::kScalar, Isa::kSse2, Isa::kAvx2, Isa::kAvx512),
                         [](const ::testing::TestParamInfo<Isa>& info) {
                             return std::string(isa_name(info.param));
                         });

}  // namespace
}  // namespace zeq
