// The single-byte kernels of every instruction-set level against the
// reference loops: random tables and texts, every length to 300 (across the
// 32- and 64-item steps), a stop at every position, nothing written past the
// counted output, and the room (the count offered) ending inside a step.
// Levels this processor cannot run are skipped with a message naming them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "table/simd/kernels.h"
#include "locate/uconv_table_file.h"

namespace zeq {
namespace {

constexpr uint8_t kUnwritten = 0xA5;
constexpr std::size_t kLongest = 300;

enum class Shape { kLatin, kWide, kGaps };

const char* shape_name(Shape s) {
    switch (s) {
        case Shape::kLatin: return "every byte, units below U+0100";
        case Shape::kWide: return "every byte, some units above U+00FF";
        case Shape::kGaps: return "some bytes without mapping";
    }
    return "?";
}

// A single-byte code set of the given shape, built as a loaded table's would
// be: a to-UCS-2 map, its inverse in the flat table, unmapped_byte 0x3F for
// U+001A, and a few more rows mapped whole so that one-row runs are met.
std::unique_ptr<SbcsTables> make_tables(Shape shape, uint32_t seed) {
    auto t = std::make_unique<SbcsTables>();
    std::mt19937 rng(seed);
    std::vector<uint16_t> units(256);
    for (unsigned b = 0; b < 256; ++b) units[b] = static_cast<uint16_t>(b);
    std::shuffle(units.begin(), units.end(), rng);
    for (unsigned b = 0; b < 256; ++b) {
        uint16_t u = units[b];
        if (shape != Shape::kLatin && b % 5 == 1) u = static_cast<uint16_t>(0x0400 + b);
        if (shape == Shape::kGaps && b % 7 == 3) u = uconv_table_file::kNoMapping;
        t->to_ucs[b] = u;
    }
    t->unmapped_byte = 0x3F;
    t->unmapped_ucs = 0x001A;
    std::memset(t->from_flat, t->unmapped_byte, sizeof t->from_flat);
    for (unsigned b = 0; b < 256; ++b) {
        const uint16_t u = t->to_ucs[b];
        if (u != uconv_table_file::kNoMapping && u != t->unmapped_ucs)
            t->from_flat[u] = static_cast<uint8_t>(b);
    }
    t->from_flat[t->unmapped_ucs] = t->unmapped_byte;
    // Row 0x30 maps whole (to bytes that may repeat), row 0x04 in part.
    for (unsigned low = 0; low < 256; ++low) t->from_flat[0x3000 + low] = static_cast<uint8_t>(rng() | 0x40);
    t->from_flat[0x3000 + 0x3F] = 0x40;
    t->to_all_mapped = shape != Shape::kGaps;
    t->to_below_0100 = shape == Shape::kLatin;
    for (unsigned b = 0; b < 256; ++b) {
        t->to_low.value[b] = static_cast<uint8_t>(t->to_ucs[b]);
        t->to_high.value[b] = static_cast<uint8_t>(t->to_ucs[b] >> 8);
    }
    std::memcpy(t->from_row0.value, t->from_flat, 256);
    byte_table_slice(&t->to_low);
    byte_table_slice(&t->to_high);
    byte_table_slice(&t->from_row0);
    return t;
}

// Stops: none; every ninth byte (outputs at random); or only byte 4, the
// others giving 255 distinct outputs (one value left for the sentinel).
enum class MapStops { kNone, kSome, kOne };

std::unique_ptr<ByteMap> make_map(MapStops stops, uint32_t seed) {
    auto m = std::make_unique<ByteMap>();
    std::mt19937 rng(seed);
    std::vector<uint8_t> permutation(256);
    for (unsigned b = 0; b < 256; ++b) permutation[b] = static_cast<uint8_t>(b);
    std::shuffle(permutation.begin(), permutation.end(), rng);
    for (unsigned b = 0; b < 256; ++b) {
        const bool stop = stops == MapStops::kSome ? b % 9 == 4 : stops == MapStops::kOne && b == 4;
        m->out.value[b] = stops == MapStops::kOne ? permutation[b] : static_cast<uint8_t>(rng());
        m->stop.value[b] = stop ? 0xFF : 0;
    }
    byte_map_finish(m.get());
    return m;
}

// Bytes that convert plainly under the table (or map).
std::vector<uint8_t> plain_bytes(const SbcsTables& t) {
    std::vector<uint8_t> v;
    for (unsigned b = 0; b < 256; ++b)
        if (t.to_ucs[b] != uconv_table_file::kNoMapping) v.push_back(static_cast<uint8_t>(b));
    return v;
}
std::vector<uint8_t> plain_bytes(const ByteMap& m) {
    std::vector<uint8_t> v;
    for (unsigned b = 0; b < 256; ++b)
        if (m.stop.value[b] == 0) v.push_back(static_cast<uint8_t>(b));
    return v;
}

// Units that convert plainly: row 0 when `rows` is 0, row 0x30 when 1,
// any mapped unit (rows mixed) when 2.
std::vector<uint16_t> plain_units(const SbcsTables& t, int rows) {
    std::vector<uint16_t> v;
    for (unsigned u = 0; u < 0x10000; ++u) {
        const bool mapped = t.from_flat[u] != t.unmapped_byte || u == t.unmapped_ucs;
        if (!mapped) continue;
        if (rows == 0 && u >= 0x100) continue;
        if (rows == 1 && (u >> 8) != 0x30) continue;
        v.push_back(static_cast<uint16_t>(u));
    }
    return v;
}

class SimdKernels : public ::testing::TestWithParam<Isa> {
protected:
    void SetUp() override {
        set_ = kernels_for(GetParam());
        if (set_ == nullptr)
            GTEST_SKIP() << "this processor cannot run the " << isa_name(GetParam())
                         << " level; its kernels are not tested here";
    }
    const KernelSet* set_ = nullptr;
};

std::vector<uint8_t> random_bytes(std::mt19937& rng, const std::vector<uint8_t>& from, std::size_t n) {
    std::vector<uint8_t> v(n);
    for (auto& b : v) b = from[rng() % from.size()];
    return v;
}
std::vector<uint8_t> random_units(std::mt19937& rng, const std::vector<uint16_t>& from, std::size_t n) {
    std::vector<uint8_t> v(2 * n);
    for (std::size_t k = 0; k < n; ++k) store_u16le(v.data() + 2 * k, from[rng() % from.size()]);
    return v;
}

// Exact-size heap copies for each length, so that the sanitizer sees reads
// past the end of the items offered.
template <typename Tables, typename Kernel>
void every_length(Kernel kernel, Kernel reference, const Tables* tables, const std::vector<uint8_t>& text,
                  std::size_t item, std::size_t out_size, const std::string& what) {
    for (std::size_t n = 0; n <= text.size() / item; ++n) {
        std::vector<uint8_t> exact(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(n * item));
        std::vector<uint8_t> got(n * out_size + 64, kUnwritten);
        std::vector<uint8_t> want(n * out_size + 64, kUnwritten);
        const std::size_t g = kernel(tables, exact.data(), n, got.data());
        const std::size_t w = reference(tables, exact.data(), n, want.data());
        ASSERT_EQ(g, w) << what << ", length " << n;
        ASSERT_EQ(got, want) << what << ", length " << n;
        for (std::size_t k = g * out_size; k < got.size(); ++k)
            ASSERT_EQ(got[k], kUnwritten) << what << ", length " << n << ": byte " << k
                                          << " written past the count";
    }
}

TEST_P(SimdKernels, ToUcsRandomTextsAtEveryLength) {
    for (Shape shape : {Shape::kLatin, Shape::kWide, Shape::kGaps}) {
        const auto t = make_tables(shape, 11);
        std::mt19937 rng(5);
        // Plain texts, then texts with every byte (stops where one has no mapping).
        std::vector<uint8_t> all(256);
        for (unsigned b = 0; b < 256; ++b) all[b] = static_cast<uint8_t>(b);
        every_length(set_->sbcs_to_ucs, &reference_sbcs_to_ucs, t.get(),
                     random_bytes(rng, plain_bytes(*t), kLongest), 1, 2, shape_name(shape));
        every_length(set_->sbcs_to_ucs, &reference_sbcs_to_ucs, t.get(),
                     random_bytes(rng, all, kLongest), 1, 2, std::string(shape_name(shape)) + ", any byte");
    }
}

TEST_P(SimdKernels, ToUcsStopsAtEveryPosition) {
    const auto t = make_tables(Shape::kGaps, 12);
    std::mt19937 rng(6);
    const std::vector<uint8_t> plain = plain_bytes(*t);
    const uint8_t none = 3;  // 3 % 7 == 3: no mapping
    ASSERT_EQ(t->to_ucs[none], uconv_table_file::kNoMapping);
    for (std::size_t length : {std::size_t{70}, std::size_t{200}}) {
        for (std::size_t at = 0; at < length; ++at) {
            std::vector<uint8_t> text = random_bytes(rng, plain, length);
            text[at] = none;
            every_length(set_->sbcs_to_ucs, &reference_sbcs_to_ucs, t.get(), text, 1, 2,
                         "stop at " + std::to_string(at) + " of " + std::to_string(length));
            if (HasFatalFailure()) return;
        }
    }
}

TEST_P(SimdKernels, FromUcsRandomTextsAtEveryLength) {
    for (Shape shape : {Shape::kLatin, Shape::kWide, Shape::kGaps}) {
        const auto t = make_tables(shape, 21);
        std::mt19937 rng(7);
        for (int rows : {0, 1, 2}) {
            const std::string what = std::string(shape_name(shape)) + ", units of " +
                                     (rows == 0 ? "row 0" : rows == 1 ? "one other row" : "mixed rows");
            every_length(set_->sbcs_from_ucs, &reference_sbcs_from_ucs, t.get(),
                         random_units(rng, plain_units(*t, rows), kLongest), 2, 1, what);
        }
        // Any unit: most have no mapping.
        std::vector<uint16_t> any(0x10000);
        for (unsigned u = 0; u < 0x10000; ++u) any[u] = static_cast<uint16_t>(u);
        every_length(set_->sbcs_from_ucs, &reference_sbcs_from_ucs, t.get(),
                     random_units(rng, any, kLongest), 2, 1, "any unit");
    }
}

// Row 0 with a few units of one other row (as a euro sign in Latin text),
// some of them without mapping, at every density; and a third row now and then.
TEST_P(SimdKernels, FromUcsRowZeroAndOneOtherRow) {
    const auto t = make_tables(Shape::kWide, 23);
    std::mt19937 rng(9);
    const std::vector<uint16_t> row0 = plain_units(*t, 0);
    for (unsigned every : {3u, 20u, 80u})
        for (bool third : {false, true}) {
            std::vector<uint8_t> text = random_units(rng, row0, kLongest);
            for (std::size_t k = 0; k < kLongest; ++k) {
                if (rng() % every == 0)
                    store_u16le(text.data() + 2 * k, static_cast<uint16_t>(0x0400 + rng() % 0x100));
                if (third && rng() % 150 == 0)
                    store_u16le(text.data() + 2 * k, static_cast<uint16_t>(0x3000 + rng() % 0x100));
            }
            every_length(set_->sbcs_from_ucs, &reference_sbcs_from_ucs, t.get(), text, 2, 1,
                         "one unit of row 4 in " + std::to_string(every) + (third ? ", row 0x30 too" : ""));
        }
    // The other row changing: stretches of 16 to 64 units with row 0 and row
    // 4, rows 4 and 0x30 together, row 0 and row 0x30, by turns (mapped units
    // only, so that the kernels run through).
    std::vector<uint16_t> row4;
    for (const uint16_t u : plain_units(*t, 2))
        if ((u >> 8) == 0x04) row4.push_back(u);
    ASSERT_FALSE(row4.empty());
    for (std::size_t stretch : {16u, 40u, 64u}) {
        std::vector<uint8_t> text = random_units(rng, row0, kLongest);
        for (std::size_t k = 0; k < kLongest; ++k) {
            const std::size_t turn = k / stretch % 3;
            if (rng() % 4 != 0) continue;
            const bool row4_turn = turn == 0 || (turn == 1 && rng() % 2 == 0);
            store_u16le(text.data() + 2 * k,
                        row4_turn ? row4[rng() % row4.size()] : static_cast<uint16_t>(0x3000 + rng() % 0x100));
        }
        every_length(set_->sbcs_from_ucs, &reference_sbcs_from_ucs, t.get(), text, 2, 1,
                     "the other row changing every " + std::to_string(stretch) + " units");
    }
}

TEST_P(SimdKernels, FromUcsStopsAtEveryPosition) {
    const auto t = make_tables(Shape::kLatin, 22);
    std::mt19937 rng(8);
    // A unit without mapping in row 0, one in another row, and the unit whose
    // mapping is unmapped_byte itself (which converts: no stop).
    const uint16_t row0_none = [&] {
        for (uint16_t u = 0;; ++u)
            if (t->from_flat[u] == t->unmapped_byte && u != t->unmapped_ucs) return u;
    }();
    for (uint16_t odd : {row0_none, uint16_t{0x2000}, t->unmapped_ucs}) {
        for (int rows : {0, 1}) {
            const std::vector<uint16_t> plain = plain_units(*t, rows);
            for (std::size_t at = 0; at < 140; ++at) {
                std::vector<uint8_t> text = random_units(rng, plain, 140);
                store_u16le(text.data() + 2 * at, odd);
                every_length(set_->sbcs_from_ucs, &reference_sbcs_from_ucs, t.get(), text, 2, 1,
                             "unit " + std::to_string(odd) + " at " + std::to_string(at));
                if (HasFatalFailure()) return;
            }
        }
    }
}

// The kernel that applies an action to the units without mapping, against
// its reference: every pairing of actions for the plain units without
// mapping and for the mark 0xFFFF, texts with such units (and marks) at
// several densities among row-0 text, one other row or mixed rows, every
// length, and rooms that end inside a step, with nothing written past the
// bytes counted.
TEST_P(SimdKernels, FromUcsWithActionsMatchesTheReference) {
    if (set_->sbcs_from_ucs_act == nullptr) GTEST_SKIP() << "the level has no action kernel";
    const auto t = make_tables(Shape::kWide, 24);
    std::mt19937 rng(10);
    const UnitAction all[] = {UnitAction::kStop, UnitAction::kSkip, UnitAction::kSubstitute};
    const uint16_t none_row0 = [&] {
        for (uint16_t u = 0;; ++u)
            if (t->from_flat[u] == t->unmapped_byte && u != t->unmapped_ucs) return u;
    }();
    for (UnitAction unmapped : all)
        for (UnitAction mark : all)
            for (unsigned every : {2u, 10u, 100u})
                for (int rows : {0, 1, 2}) {
                    const SbcsFromUcsActions actions{unmapped, mark, 0x6F};
                    std::vector<uint8_t> text = random_units(rng, plain_units(*t, rows), kLongest);
                    for (std::size_t k = 0; k < kLongest; ++k) {
                        if (rng() % every != 0) continue;
                        const unsigned pick = rng() % 4;
                        const uint16_t odd = pick == 0   ? none_row0
                                             : pick == 1 ? uint16_t{0xFFFF}
                                             : pick == 2 ? t->unmapped_ucs
                                                         : static_cast<uint16_t>(0x2000 + rng() % 0x100);
                        store_u16le(text.data() + 2 * k, odd);
                    }
                    const std::string what = "actions " + std::to_string(int(unmapped)) + "/" +
                                             std::to_string(int(mark)) + ", one in " +
                                             std::to_string(every) + ", rows " + std::to_string(rows);
                    for (std::size_t n = 0; n <= kLongest; n += (n < 140 ? 1 : 7)) {
                        std::vector<uint8_t> exact(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(2 * n));
                        for (std::size_t room : {n, n / 2, std::size_t{70}, std::size_t{0}}) {
                            std::vector<uint8_t> got(room + 64, kUnwritten);
                            std::vector<uint8_t> want(room + 64, kUnwritten);
                            SbcsFromUcsProgress g{0, 0, 5};
                            SbcsFromUcsProgress w{0, 0, 5};
                            set_->sbcs_from_ucs_act(t.get(), &actions, exact.data(), n, got.data(), room, &g);
                            reference_sbcs_from_ucs_act(t.get(), &actions, exact.data(), n, want.data(), room, &w);
                            const std::string at = what + ", length " + std::to_string(n) + ", room " +
                                                   std::to_string(room);
                            ASSERT_EQ(g.consumed, w.consumed) << at;
                            ASSERT_EQ(g.written, w.written) << at;
                            ASSERT_EQ(g.substitutions, w.substitutions) << at;
                            ASSERT_EQ(got, want) << at;
                            ASSERT_LE(w.written, room) << at;
                            for (std::size_t k = g.written; k < got.size(); ++k)
                                ASSERT_EQ(got[k], kUnwritten) << at << ": byte " << k << " written past the count";
                        }
                    }
                }
}

TEST_P(SimdKernels, ByteMapRandomTextsAndStops) {
    for (MapStops stops : {MapStops::kNone, MapStops::kSome, MapStops::kOne}) {
        const std::string what = stops == MapStops::kNone   ? "no stops"
                                 : stops == MapStops::kSome ? "some stops"
                                                            : "one stop, 255 outputs";
        const auto m = make_map(stops, 31);
        std::mt19937 rng(9);
        std::vector<uint8_t> all(256);
        for (unsigned b = 0; b < 256; ++b) all[b] = static_cast<uint8_t>(b);
        every_length(set_->byte_map, &reference_byte_map, m.get(), random_bytes(rng, all, kLongest),
                     1, 1, what);
        if (stops == MapStops::kNone) continue;
        const std::vector<uint8_t> plain = plain_bytes(*m);
        for (std::size_t at = 0; at < 140; ++at) {
            std::vector<uint8_t> text = random_bytes(rng, plain, 140);
            text[at] = 4;  // marked in both maps
            every_length(set_->byte_map, &reference_byte_map, m.get(), text, 1, 1,
                         what + ", stop at " + std::to_string(at));
            if (HasFatalFailure()) return;
        }
    }
}

TEST_P(SimdKernels, FindSurrogateAtEveryPositionAndLength) {
    std::mt19937 rng(41);
    for (std::size_t length : {std::size_t{0}, std::size_t{1}, std::size_t{63}, std::size_t{64},
                               std::size_t{65}, std::size_t{130}, std::size_t{300}}) {
        for (std::size_t at = 0; at <= length; ++at) {
            // Units just outside the range around it, one surrogate at `at`.
            std::vector<uint8_t> text(2 * length);
            for (std::size_t k = 0; k < length; ++k) {
                const uint16_t near[] = {0xD7FF, 0xE000, 0x0041, 0xFFFF, 0x00D8, 0xD7D8};
                store_u16le(text.data() + 2 * k, near[rng() % 6]);
            }
            if (at < length) store_u16le(text.data() + 2 * at, static_cast<uint16_t>(0xD800 + rng() % 0x800));
            std::vector<uint8_t> exact(text);
            ASSERT_EQ(set_->find_surrogate(exact.data(), length), reference_find_surrogate(exact.data(), length))
                << "length " << length << ", surrogate at " << at;
            ASSERT_EQ(reference_find_surrogate(exact.data(), length), at);
        }
    }
}

// The units of several range sets (the surrogates alone; with one unit, with
// marks in three ranges, with ranges at both ends of the units), units just
// outside each range around one inside it at every position, at the lengths
// around the vector steps.
TEST_P(SimdKernels, FindUnitsAtEveryPositionAndLength) {
    const UnitRanges sets[] = {
        {{0xD800, 0xD800, 0xD800, 0xD800}, {0x07FF, 0x07FF, 0x07FF, 0x07FF}, 1},
        {{0xD800, 0x309A, 0xD800, 0xD800}, {0x07FF, 0, 0x07FF, 0x07FF}, 2},
        {{0xD800, 0x02E5, 0x0300, 0x309A}, {0x07FF, 4, 1, 0}, 4},
        {{0xD800, 0x0000, 0xFFFF, 0xD800}, {0x07FF, 0x0008, 0, 0x07FF}, 3},
    };
    std::mt19937 rng(43);
    for (const UnitRanges& r : sets) {
        std::vector<uint16_t> inside, outside;
        for (unsigned k = 0; k < r.count; ++k) {
            inside.push_back(r.low[k]);
            inside.push_back(static_cast<uint16_t>(r.low[k] + r.span[k]));
            outside.push_back(static_cast<uint16_t>(r.low[k] - 1));
            outside.push_back(static_cast<uint16_t>(r.low[k] + r.span[k] + 1));
        }
        outside.push_back(0x3042);
        // Keep the neighbours that no range holds (ranges may touch).
        std::erase_if(outside, [&](uint16_t u) {
            uint8_t unit[2];
            store_u16le(unit, u);
            return reference_find_units(&r, unit, 1) == 0;
        });
        for (std::size_t length : {std::size_t{0}, std::size_t{1}, std::size_t{15}, std::size_t{16},
                                   std::size_t{17}, std::size_t{31}, std::size_t{32}, std::size_t{33},
                                   std::size_t{63}, std::size_t{64}, std::size_t{65}, std::size_t{127},
                                   std::size_t{128}, std::size_t{129}, std::size_t{300}}) {
            for (std::size_t at = 0; at <= length; ++at) {
                std::vector<uint8_t> text(2 * length);
                for (std::size_t k = 0; k < length; ++k)
                    store_u16le(text.data() + 2 * k, outside[rng() % outside.size()]);
                if (at < length) store_u16le(text.data() + 2 * at, inside[rng() % inside.size()]);
                ASSERT_EQ(reference_find_units(&r, text.data(), length), at)
                    << "ranges " << r.count << ", length " << length << ", at " << at;
                ASSERT_EQ(set_->find_units(&r, text.data(), length), at)
                    << "ranges " << r.count << ", length " << length << ", at " << at;
            }
        }
    }
}

// The sliced form read the way the 16-entry shuffles read it gives every entry.
TEST(ByteTableSlices, EveryIndexGivesItsEntry) {
    std::mt19937 rng(3);
    ByteTable t;
    for (auto& v : t.value) v = static_cast<uint8_t>(rng());
    byte_table_slice(&t);
    for (unsigned index = 0; index < 256; ++index) {
        uint8_t r = 0;
        for (unsigned half = 0; half < 2; ++half) {
            int x = static_cast<int>(index ^ (half << 7));  // as a signed byte below
            if (x >= 128) x -= 256;
            for (unsigned k = 0; k < 8; ++k, x = std::max(x - 16, -128))
                if (x >= 0) r ^= t.sliced[128 * half + 16 * k + (x & 15)];
        }
        EXPECT_EQ(r, t.value[index]) << "index " << index;
    }
}

INSTANTIATE_TEST_SUITE_P(Levels, SimdKernels,
                         ::testing::Values(Isa::kScalar, Isa::kSse2, Isa::kAvx2, Isa::kAvx512),
                         [](const ::testing::TestParamInfo<Isa>& info) {
                             return std::string(isa_name(info.param));
                         });

// The set in use is the best this processor runs, capped by ZEQ_ISA (the
// tests run again under each cap, see CMakeLists.txt).
TEST(KernelDispatch, ChosenSetIsTheBestUnderTheCap) {
    const char* cap = std::getenv("ZEQ_ISA");
    Isa want = isa_supported();
    if (cap != nullptr) {
        for (int level = 0; level < kIsaCount; ++level)
            if (std::strcmp(cap, isa_name(static_cast<Isa>(level))) == 0 &&
                static_cast<Isa>(level) < want)
                want = static_cast<Isa>(level);
    }
    EXPECT_EQ(kernels().isa, want) << "ZEQ_ISA=" << (cap ? cap : "(unset)");
    EXPECT_NE(kernels_for(kernels().isa), nullptr);
}

}  // namespace
}  // namespace zeq
