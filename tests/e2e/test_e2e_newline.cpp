// The z/OS UNIX newline convention ("newline=unix": EBCDIC 0x15 <-> U+000A,
// 0x25 <-> U+0085) against ICU's swaplfnl converters, both ways, through the
// five with names from "oxtcpcs.cfg" and through the open option.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include <unistd.h>

#include "codeset/code_set_names.h"
#include "converter/converter.h"
#include "support_e2e.h"
#include "support/temp_dir.h"

namespace zeq::e2e {
namespace {

// The code page picks the handle and the configuration line; the ICU name, with ",swaplfnl"
// appended, picks the oracle that gives the expected bytes.
struct NewlineCase {
    uint32_t code_page;
    const char* icu;
};

const NewlineCase kCases[] = {
    {37, "ibm-37_P100-1995"},    {1047, "ibm-1047_P100-1995"}, {273, "ibm-273_P100-1995"},
    {930, "ibm-930_P120-1999"},  {939, "ibm-939_P120-1999"},
};

// A data directory whose "oxtcpcs.cfg" gives the five code pages the
// convention, in front of the bundled tables.
class Newline : public ::testing::Test {
protected:
    // The file is written and closed before LOCPATH changes and the names are reset, so the next
    // lookup reads complete lines. The table check comes last because it depends on LOCPATH.
    void SetUp() override {
        std::vector<char> pattern = zeq::test_support::temp_dir_pattern("zeq-newline");
        // mkdtemp fills in the pattern in place, hence a writable vector and not a string literal.
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        dir_ = pattern.data();
        cfg_ = dir_ + "/oxtcpcs.cfg";
        FILE* f = std::fopen(cfg_.c_str(), "w");
        ASSERT_NE(f, nullptr);
        for (const NewlineCase& c : kCases)
            std::fprintf(f, "%u IBM-%03u@newline=unix\n", c.code_page, c.code_page);
        std::fclose(f);
        const std::string locpath = dir_ + ";" + ZEQ_SHARE_DIR;
        setenv("LOCPATH", locpath.c_str(), 1);
        code_set_names_reset_for_test();
        if (!tables_present()) GTEST_SKIP() << "bundled tables not built";
    }
    void TearDown() override {
        // The file goes first: rmdir removes only an empty directory.
        std::remove(cfg_.c_str());
        rmdir(dir_.c_str());
        code_set_names_reset_for_test();
    }
    std::string dir_;
    std::string cfg_;
};

Bytes five(uint32_t from, uint32_t to, const Bytes& input) {
    Handle h(from, to);
    EXPECT_EQ(h.init_result(), RC_OK);
    // Four bytes out per byte in covers the widest growth here, one EBCDIC byte to three of UTF-8;
    // the 16 leaves room when the input is empty.
    const Converted c = convert(h, input, static_cast<uint32_t>(input.size() * 4 + 16));
    EXPECT_EQ(c.rc, RC_OK) << from << " to " << to;
    return c.out;
}

// Takes over the descriptor and closes it, so each call needs a freshly opened one. EXPECT_NE does
// not stop the function, hence the separate return before an invalid descriptor is used.
Bytes through(Converter* cd, const Bytes& input) {
    EXPECT_NE(cd, invalid_converter());
    if (cd == invalid_converter()) return {};
    Bytes out(input.size() * 4 + 16);
    const ExecResult r = converter_exec(cd, input.data(), input.size(), out.data(), out.size());
    EXPECT_EQ(r.status, ExecStatus::kOk);
    converter_close(cd);
    out.resize(r.written);
    return out;
}

TEST_F(Newline, RepertoireBothWaysAgainstIcuSwaplfnl) {
    for (const NewlineCase& c : kCases) {
        SCOPED_TRACE(c.code_page);
        // The added tail puts both U+000A and U+0085 in the text, whatever the repertoire holds.
        const std::u16string text = icu_roundtrip_repertoire(c.icu) + u"line\nnext\x0085";
        const Bytes swapped = icu_encode(std::string(c.icu) + ",swaplfnl", text);
        // Without a difference between the two ICU results, the comparisons below would pass even
        // if no newline were swapped.
        ASSERT_NE(swapped, icu_encode(c.icu, text));
        const Bytes ucs2 = ucs2le(text);
        const Bytes utf8 = icu_encode("UTF-8", text);
        EXPECT_TRUE(five(1200, c.code_page, ucs2) == swapped);
        EXPECT_TRUE(five(c.code_page, 1200, swapped) == ucs2);
        EXPECT_TRUE(five(1208, c.code_page, utf8) == swapped);
        EXPECT_TRUE(five(c.code_page, 1208, swapped) == utf8);

        // Pads as the configuration lines do: 37 gives IBM-037, 1047 gives IBM-1047. The name has
        // no modifier, so the swap can come only from the option.
        const std::string name = "IBM-" + std::string(c.code_page < 100 ? "0" : "") +
                                 std::to_string(c.code_page);
        const ConverterOpenOptions unix_newlines{true};
        // The target name comes first here, while five() takes the source first.
        EXPECT_TRUE(through(converter_open_with(name.c_str(), "UCS-2", &unix_newlines), ucs2) == swapped);
        EXPECT_TRUE(through(converter_open_with("UCS-2", name.c_str(), &unix_newlines), swapped) == ucs2);
        EXPECT_TRUE(through(converter_open_with("UTF-8", name.c_str(), &unix_newlines), swapped) == utf8);
    }
}

// z/OS UNIX text (lines ended by 0x15) between two code pages that both
// follow the convention, and out to one that does not.
TEST_F(Newline, ZosUnixTextBetweenCodePages) {
    const std::u16string text = u"first line\nsecond line\n\nlast\n";
    const Bytes zos_1047 = icu_encode("ibm-1047_P100-1995,swaplfnl", text);
    const Bytes zos_37 = icu_encode("ibm-37_P100-1995,swaplfnl", text);
    EXPECT_EQ(five(1047, 37, zos_1047), zos_37);
    EXPECT_EQ(five(37, 1047, zos_37), zos_1047);
    // Code pages 850 and 500 have no configured entry, so the 0x15 read as U+000A is written as
    // 0x0A in 850 and 0x25 in 500.
    EXPECT_EQ(five(1047, 850, zos_1047), icu_encode("ibm-850_P100-1995", text));
    EXPECT_EQ(five(1047, 500, zos_1047), icu_encode("ibm-500_P100-1995", text));
}

}  // namespace
}  // namespace zeq::e2e
