// The kernels from UCS-2 into double-byte and stateful tables of every
// instruction-set level (the runs of single bytes of rows 0x00 and 0xFF, the
// kind-2 blocks, and the whole kind-4 kernel) against the reference loops, over the bundled
// double-byte and stateful tables: random texts from each table's repertoire that change between
// single bytes of rows 0x00 and 0xFF, other single bytes and pairs every few
// units, every length to 300, a unit without mapping at every position, the
// room ending at every byte (inside a run, between a shift-out and its pair,
// where only the shift-in would fit), both shift states to start in, and
// the singles with map "irv". Nothing may be written past the counted output. Levels this
// processor cannot run are skipped with a message naming them.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "support_table_builder.h"
#include "table/simd/kernels.h"
#include "locate/uconv_table_file.h"

namespace zeq {
namespace {

using namespace uconv_table_file;

constexpr uint8_t kUnwritten = 0xA5;
constexpr std::size_t kLongest = 300;

std::vector<uint8_t> read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A table and what it maps, by the length of the output.
struct Table {
    std::string name;
    std::vector<uint8_t> image;
    std::unique_ptr<DbcsFromUcsTables> singles;
    std::vector<uint16_t> codes;
    std::vector<uint16_t> row_singles;    // single bytes of rows 0x00 and 0xFF
    std::vector<uint16_t> other_singles;  // single bytes of other rows
    std::vector<uint16_t> pairs;
    std::vector<uint16_t> unmapped;
};

void classify(Table* t) {
    const uint8_t* image = t->image.data();
    for (unsigned u = 0; u < 0x10000; ++u) {
        const uint16_t c =
            load_u16be(image + 4 * std::size_t{table_from_ucs_index(image, u >> 8)} + 2 * (u & 0xFF));
        const auto unit = static_cast<uint16_t>(u);
        if (c == kNoMapping) t->unmapped.push_back(unit);
        else if (c >= 0x100) t->pairs.push_back(unit);
        else if ((u >> 8) == 0 || (u >> 8) == 0xFF) t->row_singles.push_back(unit);
        else t->other_singles.push_back(unit);
    }
}

std::unique_ptr<Table> table_of(std::string name, std::vector<uint8_t> image) {
    auto t = std::make_unique<Table>();
    t->name = std::move(name);
    t->image = std::move(image);
    t->singles = std::make_unique<DbcsFromUcsTables>();
    dbcs_singles_build(t->image.data(), false, &t->singles->plain);
    dbcs_singles_build(t->image.data(), true, &t->singles->irv);
    t->codes.resize(kDbcsCodesUnits);
    dbcs_codes_build(t->image.data(), t->codes.data());
    t->singles->codes = t->codes.data();
    classify(t.get());
    return t;
}

// The bundled tables of kinds 2 and 4 that this test reads.
const std::vector<std::unique_ptr<Table>>& bundled() {
    static const std::vector<std::unique_ptr<Table>> tables = [] {
        std::vector<std::unique_ptr<Table>> v;
        const std::string dir = std::string(ZEQ_BINARY_DIR) + "/share/zeqiconv/uconvTab/";
        for (const char* name : {"IBM-943", "IBM-943-P15A", "IBM-930", "IBM-939", "IBM-1390",
                                 "IBM-949", "IBM-950", "IBM-935"}) {
            std::vector<uint8_t> image = read_file(dir + name);
            const char* why = nullptr;
            if (image.size() < kHeaderSize || !uconv_table_validate(image.data(), image.size(), &why))
                continue;
            const uint16_t kind = table_kind(image.data());
            if (kind != UCONV_DBCS && kind != UCONV_EBCDIC_STATEFUL) continue;
            v.push_back(table_of(name, std::move(image)));
        }
        return v;
    }();
    return tables;
}

bool stateful(const Table& t) { return table_kind(t.image.data()) == UCONV_EBCDIC_STATEFUL; }

// Runs of one to a few dozen units of one sort, the sort changing at random.
std::vector<uint16_t> random_text(std::mt19937& rng, const Table& t, std::size_t n) {
    const std::vector<uint16_t>* sorts[] = {&t.row_singles, &t.other_singles, &t.pairs};
    std::vector<uint16_t> text;
    while (text.size() < n) {
        const std::vector<uint16_t>& from = *sorts[rng() % 3];
        if (from.empty()) continue;
        const std::size_t run = 1 + rng() % (rng() % 4 == 0 ? 70 : 8);
        for (std::size_t k = 0; k < run && text.size() < n; ++k) text.push_back(from[rng() % from.size()]);
    }
    return text;
}

struct Outcome {
    std::size_t consumed;
    std::size_t produced;
    uint32_t state;
    std::vector<uint8_t> out;  // the room and 16 bytes after it
};

// The source at an odd address: hosts' buffers need not be aligned.
std::vector<uint8_t> odd_source(const std::vector<uint16_t>& text) {
    std::vector<uint8_t> source(2 * text.size() + 1);
    for (std::size_t i = 0; i < text.size(); ++i) store_u16le(source.data() + 1 + 2 * i, text[i]);
    return source;
}

Outcome run_singles(DbcsSinglesKernel kernel, const DbcsSingles* s, const std::vector<uint16_t>& text,
                    std::size_t n) {
    const std::vector<uint8_t> source = odd_source(text);
    Outcome o{};
    o.out.assign(n + 16, kUnwritten);
    o.consumed = kernel(s, source.data() + 1, n, o.out.data());
    return o;
}

Outcome run(DbcsFromUcsKernel kernel, DbcsFromUcsCall call, const std::vector<uint16_t>& text,
            std::size_t room) {
    const std::vector<uint8_t> source = odd_source(text);
    Outcome o{};
    o.out.assign(room + 16, kUnwritten);
    o.consumed = kernel(&call, source.data() + 1, text.size(), o.out.data(), room, &o.produced);
    o.state = call.state;
    return o;
}

Outcome run_codes(DbcsCodesKernel kernel, const Table& t, bool irv, const std::vector<uint16_t>& text,
                  std::size_t room) {
    const std::vector<uint8_t> source = odd_source(text);
    Outcome o{};
    o.out.assign(room + 16, kUnwritten);
    const DbcsCodesSetup setup{t.image.data(), t.codes.data(),
                               irv ? &t.singles->irv : &t.singles->plain, irv};
    o.consumed = kernel(&setup, source.data() + 1, text.size(), o.out.data(), room, &o.produced);
    return o;
}

class DbcsFromUcsKernels : public ::testing::TestWithParam<Isa> {
protected:
    void SetUp() override {
        set_ = kernels_for(GetParam());
        if (set_ == nullptr)
            GTEST_SKIP() << "this processor cannot run the " << isa_name(GetParam())
                         << " kernels; not tested here";
    }
    void require_bundled() {
        if (bundled().empty()) GTEST_SKIP() << "no bundled kind-2 or kind-4 table found";
    }

    // The kernels and the references: the runs of singles (as the table
    // says and with map "irv"), and for kind 4 the whole kernel from each
    // shift state.
    void expect_same(const Table& t, const std::vector<uint16_t>& text, std::size_t room,
                     const std::string& what) {
        const std::string where = t.name + ", " + what + ", length " + std::to_string(text.size()) +
                                  ", room " + std::to_string(room);
        const std::size_t n = text.size() < room ? text.size() : room;
        for (const DbcsSingles* s : {&t.singles->plain, &t.singles->irv}) {
            const Outcome want = run_singles(reference_dbcs_singles, s, text, n);
            const Outcome got = run_singles(set_->dbcs_singles, s, text, n);
            SCOPED_TRACE(where + (s == &t.singles->irv ? ", singles with irv" : ", singles"));
            ASSERT_EQ(got.consumed, want.consumed);
            ASSERT_EQ(got.out, want.out);  // the same bytes, and nothing past them
        }
        if (!stateful(t)) {
            if (set_->dbcs_codes == nullptr) return;
            for (const bool irv : {false, true}) {
                const Outcome want = run_codes(reference_dbcs_codes, t, irv, text, room);
                const Outcome got = run_codes(set_->dbcs_codes, t, irv, text, room);
                SCOPED_TRACE(where + (irv ? ", blocks with irv" : ", blocks"));
                ASSERT_EQ(got.consumed, want.consumed);
                ASSERT_EQ(got.produced, want.produced);
                ASSERT_EQ(got.out, want.out);
            }
            return;
        }
        // With the flat table of codes (the block kernels) and without (a
        // level's loop alone).
        for (const uint16_t* codes : {t.singles->codes, static_cast<const uint16_t*>(nullptr)}) {
            for (uint32_t state = 0; state < 2; ++state) {
                const DbcsFromUcsCall call{t.image.data(), &t.singles->plain, state, codes};
                const Outcome want = run(reference_ebcdic_from_ucs, call, text, room);
                const Outcome got = run(set_->ebcdic_from_ucs, call, text, room);
                SCOPED_TRACE(where + ", state " + std::to_string(state) +
                             (codes == nullptr ? ", no codes" : ", codes"));
                ASSERT_EQ(got.consumed, want.consumed);
                ASSERT_EQ(got.produced, want.produced);
                ASSERT_EQ(got.state, want.state);
                ASSERT_EQ(got.out, want.out);
            }
        }
    }

    const KernelSet* set_ = nullptr;
};

TEST_P(DbcsFromUcsKernels, RandomTextsAtEveryLength) {
    require_bundled();
    if (IsSkipped()) return;
    for (const auto& t : bundled()) {
        std::mt19937 rng(11);
        for (std::size_t n = 0; n <= kLongest; ++n) {
            const std::vector<uint16_t> text = random_text(rng, *t, n);
            expect_same(*t, text, 3 * n + 1, "random text");
            // Row 0 alone, as ASCII text is.
            std::vector<uint16_t> ascii(n);
            for (auto& u : ascii) u = t->row_singles[rng() % t->row_singles.size()];
            expect_same(*t, ascii, n, "singles of rows 0x00 and 0xFF");
        }
    }
}

TEST_P(DbcsFromUcsKernels, StopAtEveryPosition) {
    require_bundled();
    if (IsSkipped()) return;
    for (const auto& t : bundled()) {
        if (t->unmapped.empty()) continue;
        std::mt19937 rng(12);
        for (std::size_t n : {std::size_t{70}, kLongest}) {
            for (std::size_t p = 0; p < n; ++p) {
                std::vector<uint16_t> text = random_text(rng, *t, n);
                text[p] = t->unmapped[rng() % t->unmapped.size()];
                expect_same(*t, text, 3 * n, "no mapping at " + std::to_string(p));
                // In a run of singles of rows 0x00 and 0xFF.
                for (auto& u : text) u = t->row_singles[rng() % t->row_singles.size()];
                text[p] = t->unmapped[rng() % t->unmapped.size()];
                expect_same(*t, text, n, "no mapping in singles at " + std::to_string(p));
            }
        }
    }
}

TEST_P(DbcsFromUcsKernels, RoomEndsAtEveryByte) {
    require_bundled();
    if (IsSkipped()) return;
    for (const auto& t : bundled()) {
        std::mt19937 rng(13);
        for (int round = 0; round < 3; ++round) {
            const std::vector<uint16_t> text = random_text(rng, *t, 150);
            for (std::size_t room = 0; room <= 3 * text.size() + 1; ++room)
                expect_same(*t, text, room, "random text");
        }
    }
}

// Tables whose rows 0x00 and 0xFF leave no byte value free for the
// sentinel convert without runs, exactly the same.
TEST_P(DbcsFromUcsKernels, NoFreeByteValueForTheSentinel) {
    for (uint16_t kind : {uint16_t{UCONV_DBCS}, uint16_t{UCONV_EBCDIC_STATEFUL}}) {
        test::TableBuilder b(kind);
        for (unsigned u = 0; u < 0x100; ++u) b.from(static_cast<uint16_t>(u), static_cast<uint16_t>(u ^ 0x5A));
        for (unsigned u = 0; u < 0x40; ++u) b.from(static_cast<uint16_t>(0xFF00 + u), static_cast<uint16_t>(u));
        for (unsigned u = 0; u < 0x100; ++u)
            b.from(static_cast<uint16_t>(0x4E00 + u), static_cast<uint16_t>(0x8140 + u));
        const auto t = table_of(kind == UCONV_DBCS ? "no sentinel, kind 2" : "no sentinel, kind 4", b.image());
        ASSERT_FALSE(t->singles->plain.usable);
        std::mt19937 rng(14);
        for (std::size_t n = 0; n <= 100; ++n) expect_same(*t, random_text(rng, *t, n), 3 * n, "random text");
    }
}

TEST(DbcsSingles, SentinelIsNoSingleByte) {
    for (const auto& t : bundled()) {
        for (const DbcsSingles* s : {&t->singles->plain, &t->singles->irv}) {
            ASSERT_TRUE(s->usable) << t->name;
            for (uint16_t u : t->row_singles) {
                const uint8_t b = ((u >> 8) == 0 ? s->row0 : s->row_ff).value[u & 0xFF];
                const uint16_t c = load_u16be(t->image.data() +
                                              4 * std::size_t{table_from_ucs_index(t->image.data(), u >> 8)} +
                                              2 * (u & 0xFF));
                if (s == &t->singles->plain || u >= 0x80) {
                    ASSERT_EQ(b, c) << t->name << " U+" << std::hex << u;
                } else {
                    ASSERT_EQ(b, u) << t->name << " U+" << std::hex << u;
                }
                ASSERT_NE(b, s->sentinel) << t->name;
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Levels, DbcsFromUcsKernels,
                         ::testing::Values(Isa::kScalar, Isa::kSse2, Isa::kAvx2, Isa::kAvx512),
                         [](const ::testing::TestParamInfo<Isa>& info) {
                             return std::string(isa_name(info.param));
                         });

}  // namespace
}  // namespace zeq
