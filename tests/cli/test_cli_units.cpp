// Unit tests of the command's own logic: where pieces may be cut, how the
// outputs of pieces are joined, and the configuration helpers.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "char_cutter.h"
#include "data_setup.h"
#include "stream_convert.h"

namespace zeq::cli {
namespace {

std::vector<uint8_t> lead_lengths(std::initializer_list<std::pair<int, uint16_t>> entries,
                                  uint16_t fill) {
    std::vector<uint8_t> t(512);
    for (int b = 0; b < 256; ++b) {
        t[2 * b] = static_cast<uint8_t>(fill);
        t[2 * b + 1] = static_cast<uint8_t>(fill >> 8);
    }
    for (auto [b, n] : entries) {
        t[2 * b] = static_cast<uint8_t>(n);
        t[2 * b + 1] = static_cast<uint8_t>(n >> 8);
    }
    return t;
}

// Every prefix length of the text against the boundaries a reader of the
// code set sees.
struct CutCase {
    const char* name;
    CutMode mode;
    std::vector<uint8_t> text;
    std::vector<std::size_t> boundaries;  // every character start, and the end
};

TEST(CharCutter, WholePrefixStopsAtTheLastBoundaryOfEveryPrefix) {
    auto kind2 = lead_lengths({{0x81, 2}, {0x82, 0xFFFF}}, 1);  // any value but 1 is a lead
    auto kind3 = lead_lengths({{0x8E, 2}, {0x8F, 3}, {0xA1, 2}, {0x80, 0xFFFF}, {0x90, 0}}, 1);
    std::vector<CutCase> cases = {
        {"single-byte", CutMode::Anywhere, {1, 2, 3}, {0, 1, 2, 3}},
        {"UCS-2", CutMode::Even, {0x41, 0, 0x42, 0, 0x43}, {0, 2, 4}},
        {"kind 2 leads", CutMode::LeadByte, {0x41, 0x81, 0x40, 0x82, 0x41, 0x42},
         {0, 1, 3, 5, 6}},
        {"kind 3 lengths", CutMode::Length, {0x41, 0x8F, 0xA1, 0xA2, 0x8E, 0xB1, 0x80, 0x90, 0xA1, 0xA1},
         {0, 1, 4, 6, 7, 8, 10}},
        {"kind 4 shifts", CutMode::Shifted,
         {0xC1, 0x0E, 0x45, 0x62, 0x0F, 0x0E, 0x0F, 0x0F, 0x0E, 0x0E, 0x45, 0x0E},
         // in the double-byte state 0x0E is a (stray) byte of its own, and
         // only the byte at a character start is tested for the shifts
         {0, 1, 2, 4, 5, 6, 7, 8, 9, 10, 12}},
    };
    for (const auto& c : cases) {
        const uint8_t* lead = c.mode == CutMode::LeadByte ? kind2.data()
                              : c.mode == CutMode::Length ? kind3.data()
                                                          : nullptr;
        CharCutter cutter(c.mode, lead);
        for (std::size_t n = 0; n <= c.text.size(); ++n) {
            std::size_t expected = 0;
            for (std::size_t b : c.boundaries)
                if (b <= n) expected = b;
            uint32_t state = 0;
            EXPECT_EQ(cutter.whole_prefix(c.text.data(), n, &state), expected)
                << c.name << ", prefix of " << n;
        }
    }
}

TEST(CharCutter, StatefulCutCarriesTheShiftState) {
    // 0E 45 62 | 45 62 0F C1: cut after the first pair, the rest starts in
    // the double-byte state.
    const std::vector<uint8_t> text = {0x0E, 0x45, 0x62, 0x45, 0x62, 0x0F, 0xC1};
    CharCutter cutter(CutMode::Shifted, nullptr);
    uint32_t state = 0;
    EXPECT_EQ(cutter.whole_prefix(text.data(), 4, &state), 3u);
    EXPECT_EQ(state, 1u);
    uint32_t rest = state;
    EXPECT_EQ(cutter.whole_prefix(text.data() + 3, 4, &rest), 4u);
    EXPECT_EQ(rest, 0u);
    // A boundary in the middle of a pair moves to the pair's end.
    state = 0;
    EXPECT_EQ(cutter.boundary_from(text.data(), text.size(), 2, &state), 3u);
    EXPECT_EQ(state, 1u);
}

struct CaptureFile {
    std::FILE* f = std::tmpfile();
    ~CaptureFile() { std::fclose(f); }
    std::vector<uint8_t> bytes() {
        std::fflush(f);
        std::vector<uint8_t> out(static_cast<std::size_t>(std::ftell(f)));
        std::rewind(f);
        EXPECT_EQ(std::fread(out.data(), 1, out.size(), f), out.size());
        return out;
    }
};

TEST(Joiner, DropsTheShiftPairBetweenPiecesOfAStatefulTarget) {
    using Bytes = std::vector<uint8_t>;
    struct Case {
        const char* name;
        bool stateful;
        std::vector<Bytes> pieces;
        Bytes expected;
    };
    const std::vector<Case> cases = {
        {"double-byte run across pieces", true,
         {{0xC1, 0x0E, 0x45, 0x62, 0x0F}, {0x0E, 0x45, 0x66, 0x0F, 0xC2}},
         {0xC1, 0x0E, 0x45, 0x62, 0x45, 0x66, 0x0F, 0xC2}},
        {"run ends at the piece end", true,
         {{0x0E, 0x45, 0x62, 0x0F}, {0xC1}},
         {0x0E, 0x45, 0x62, 0x0F, 0xC1}},
        {"run ends the text", true, {{0xC1}, {0x0E, 0x45, 0x62, 0x0F}},
         {0xC1, 0x0E, 0x45, 0x62, 0x0F}},
        {"empty pieces between", true, {{0x0E, 0x45, 0x62, 0x0F}, {}, {0x0E, 0x45, 0x66, 0x0F}},
         {0x0E, 0x45, 0x62, 0x45, 0x66, 0x0F}},
        {"other targets untouched", false, {{0x41, 0x0F}, {0x0E, 0x42}},
         {0x41, 0x0F, 0x0E, 0x42}},
    };
    for (const auto& c : cases) {
        CaptureFile capture;
        Output out(capture.f, "capture");
        Joiner joiner(&out, c.stateful);
        for (const auto& p : c.pieces) ASSERT_TRUE(joiner.emit(p.data(), p.size()));
        ASSERT_TRUE(joiner.finish());
        EXPECT_EQ(capture.bytes(), c.expected) << c.name;
    }
}

TEST(ConfigHelpers, SubModifierIsSetOnceKeepingOtherModifiers) {
    struct Case {
        const char* name;
        const char* value;
        const char* expected;
    } cases[] = {
        {"IBM-037", "no", "IBM-037@sub=no"},
        {"IBM-930@subchar=\\x3F", "yes", "IBM-930@subchar=\\x3F,sub=yes"},
        {"IBM-930@sub=yes,map=irv", "no", "IBM-930@sub=no,map=irv"},
        {"IBM-930@", "no", "IBM-930@sub=no"},
        {"A-NAME-OF-SIXTY-CHARACTERS-XXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXX", "no", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(with_sub_modifier(c.name, c.value), c.expected) << c.name;
}

TEST(ConfigHelpers, ConfigurationFileIsReadWithTheLibraryRules) {
    auto dir = std::filesystem::temp_directory_path() / "zeq-cli-unit-cfg";
    std::filesystem::create_directories(dir);
    auto path = dir / "oxtcpcs.cfg";
    std::FILE* f = std::fopen(path.string().c_str(), "wb");
    std::fputs("# comment\n"
               " 37 IGNORED\n"
               "37\tFIRST\r\n"
               "850 MY NAME  \t\n"
               "37IBM-037\n"
               "37 LAST\n"
               "x37 FOO\n",
               f);
    std::fclose(f);
    ConfigFile cfg = read_config_file(path.string());
    ASSERT_TRUE(cfg.found);
    EXPECT_EQ(code_set_name_for(cfg, 37), "LAST");
    EXPECT_EQ(code_set_name_for(cfg, 850), "MY NAME");
    EXPECT_EQ(code_set_name_for(cfg, 13488), "UCS-2");
    EXPECT_EQ(code_set_name_for(cfg, 5), "IBM-005");
    EXPECT_EQ(cfg.malformed_lines, (std::vector<int>{5, 7}));
    std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace zeq::cli
