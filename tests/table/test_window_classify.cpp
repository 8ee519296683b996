// The window classing of every instruction-set level against the reference:
// random classes on random windows, and the classes of the bundled kind-2 and
// kind-3 tables (the bytes of each character length) on windows of random
// bytes and of characters of those tables. Levels this processor cannot run
// are skipped with a message naming them.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "table/simd/kernels.h"
#include "locate/uconv_table_file.h"

namespace zeq {
namespace {

// Sets the ranges of `cls` from the 256 flags; false when they are more than
// a class holds.
bool ranges_of(const bool (&member)[256], WindowClass& cls) {
    cls.ranges = 0;
    for (unsigned b = 0; b < 256;) {
        if (!member[b]) { ++b; continue; }
        unsigned end = b + 1;
        while (end < 256 && member[end]) ++end;
        if (cls.ranges == kWindowMaxRanges) return false;
        cls.low[cls.ranges] = static_cast<uint8_t>(b);
        cls.span[cls.ranges] = static_cast<uint8_t>(end - 1 - b);
        ++cls.ranges;
        b = end;
    }
    return true;
}

void expect_same(const KernelSet& set, const WindowClasses& classes, const uint8_t* window,
                 const std::string& what) {
    WindowMasks got{}, want{};
    set.classify_window(&classes, window, &got);
    reference_classify_window(&classes, window, &want);
    ASSERT_EQ(got.high, want.high) << what;
    for (unsigned c = 0; c < classes.count; ++c)
        ASSERT_EQ(got.mask[c], want.mask[c]) << what << ", class " << c;
}

class WindowClassify : public ::testing::TestWithParam<Isa> {
protected:
    void SetUp() override {
        set_ = kernels_for(GetParam());
        if (set_ == nullptr) GTEST_SKIP() << isa_name(GetParam()) << " not run by this processor";
    }
    const KernelSet* set_ = nullptr;
};

TEST_P(WindowClassify, RandomClassesOnRandomWindows) {
    std::mt19937 rng(29);
    std::vector<uint8_t> window(kWindowBytes);
    for (int round = 0; round < 4000; ++round) {
        WindowClasses classes{};
        classes.count = rng() % (kWindowMaxClasses + 1);
        for (unsigned c = 0; c < classes.count; ++c) {
            WindowClass& cls = classes.of[c];
            cls.ranges = rng() % (kWindowMaxRanges + 1);
            for (unsigned r = 0; r < cls.ranges; ++r) {
                cls.low[r] = static_cast<uint8_t>(rng());
                // Single values, narrow and wide spans, up to 0xFF.
                const unsigned room = 0xFFu - cls.low[r];
                cls.span[r] = static_cast<uint8_t>(rng() % 3 == 0 ? 0 : rng() % (room + 1));
            }
        }
        // Bytes near the range edges as often as any others.
        for (auto& b : window) {
            const WindowClass& near = classes.of[rng() % kWindowMaxClasses];
            const unsigned r = near.ranges == 0 ? 0 : rng() % near.ranges;
            b = rng() % 2 ? static_cast<uint8_t>(rng())
                          : static_cast<uint8_t>(near.low[r] + (rng() % 2 ? near.span[r] : 0) +
                                                 static_cast<int>(rng() % 3) - 1);
        }
        expect_same(*set_, classes, window.data(), "round " + std::to_string(round));
    }
}

std::vector<uint8_t> read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST_P(WindowClassify, BundledTablesLeadClasses) {
    const std::string dir = std::string(ZEQ_BINARY_DIR) + "/share/zeqiconv/uconvTab/";
    int tables = 0;
    for (const char* name : {"IBM-943-P15A", "IBM-1363-P11B", "IBM-949-P11A", "IBM-33722-P12A",
                             "IBM-943", "IBM-954"}) {
        const std::vector<uint8_t> t = read_file(dir + name);
        if (t.size() < uconv_table_file::kLeadLength + 512) continue;
        const uint16_t kind = table_kind(t.data());
        if (kind != 2 && kind != 3) continue;
        ++tables;
        // One class per character length met (1, 2, 3, other), and the
        // bytes that start no character.
        bool member[kWindowMaxClasses][256] = {};
        std::vector<uint8_t> starts;
        for (unsigned b = 0; b < 256; ++b) {
            const uint16_t length = load_u16le(
                t.data() + uconv_table_file::kLeadLength + 2 * b);
            const unsigned c = length == 0 || length == 0xFFFF ? 4 : length <= 3 ? length - 1 : 3;
            member[c][b] = true;
            if (c != 4) starts.push_back(static_cast<uint8_t>(b));
        }
        WindowClasses classes{};
        for (unsigned c = 0; c < kWindowMaxClasses; ++c)
            if (ranges_of(member[c], classes.of[classes.count])) ++classes.count;
        std::mt19937 rng(7);
        std::vector<uint8_t> text(4096 + kWindowBytes);
        for (auto& b : text) b = static_cast<uint8_t>(rng() % 4 == 0 ? rng() : starts[rng() % starts.size()]);
        for (std::size_t at = 0; at + kWindowBytes <= text.size(); at += 7)
            expect_same(*set_, classes, text.data() + at,
                        std::string(name) + ", offset " + std::to_string(at));
    }
    if (tables == 0) GTEST_SKIP() << "no bundled kind-2 or kind-3 table in " << dir;
}

INSTANTIATE_TEST_SUITE_P(Levels, WindowClassify,
                         ::testing::Values(Isa::kScalar, Isa::kSse2, Isa::kAvx2, Isa::kAvx512),
                         [](const ::testing::TestParamInfo<Isa>& info) {
                             return std::string(isa_name(info.param));
                         });

}  // namespace
}  // namespace zeq
