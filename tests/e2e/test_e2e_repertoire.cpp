// Every bundled code page to UCS-2 and back, through the exported interface,
// over its whole round-trip repertoire (BMP), byte-identical to ICU.
#include <gtest/gtest.h>

#include <algorithm>

#include "support_e2e.h"

namespace zeq::e2e {
namespace {

// For each bundled table, ICU supplies the characters that survive a round trip and their encoded
// bytes, and the library must reproduce those bytes from UCS-2 and the UCS-2 from them. Each
// direction first asks for the size and then converts on the same handle with exactly that much
// room, so a wrong size or a state left by the query would show. Long results are compared by a
// helper that prints only the surroundings of the first difference.
class Repertoire : public E2eTest, public ::testing::WithParamInterface<BundledTable> {};

// The first difference, with a little context, instead of two huge dumps.
::testing::AssertionResult same_bytes(const Bytes& actual, const Bytes& expected) {
    if (actual == expected) return ::testing::AssertionSuccess();
    // With both ends given, the search stops at the shorter one: if one side is a prefix of the
    // other, the position is the shorter size.
    const auto mismatch = std::mismatch(actual.begin(), actual.end(), expected.begin(), expected.end());
    const std::size_t at = static_cast<std::size_t>(mismatch.first - actual.begin());
    // Eight bytes before the difference, held at 0 because the subtraction is unsigned: position 3
    // starts at 0, position 20 at 12.
    const std::size_t from = at < 8 ? 0 : at - 8;
    const auto window = [&](const Bytes& b) {
        return hex(Bytes(b.begin() + std::min(from, b.size()), b.begin() + std::min(at + 8, b.size())));
    };
    return ::testing::AssertionFailure()
           << "sizes " << actual.size() << " and " << expected.size() << ", first difference at byte "
           << at << ": got [" << window(actual) << "], expected [" << window(expected) << "]";
}

TEST_P(Repertoire, ToAndFromUcs2) {
    const BundledTable& t = GetParam();
    const std::u16string text = icu_roundtrip_repertoire(t.icu);
    // An empty repertoire would let the comparisons pass without testing anything.
    ASSERT_FALSE(text.empty());
    const Bytes encoded = icu_encode(t.icu, text);
    const Bytes ucs2 = ucs2le(text);
    ASSERT_FALSE(encoded.empty());
    RecordProperty("characters", static_cast<int>(text.size()));

    // Both numbers must give the same little-endian bytes.
    for (uint32_t ucs : {1200u, 13488u}) {
        SCOPED_TRACE("UCS-2 code page " + std::to_string(ucs));
        {
            Handle h(ucs, t.code_page);
            ASSERT_EQ(h.init_result(), RC_OK);
            const Converted size = convert(h, ucs2, 0);
            EXPECT_EQ(size.rc, RC_OK);
            EXPECT_EQ(size.length, encoded.size());
            const Converted c = convert(h, ucs2, static_cast<uint32_t>(encoded.size()));
            EXPECT_EQ(c.rc, RC_OK);
            EXPECT_TRUE(same_bytes(c.out, encoded));
            EXPECT_TRUE(c.guard_intact);
        }
        {
            Handle h(t.code_page, ucs);
            ASSERT_EQ(h.init_result(), RC_OK);
            const Converted size = convert(h, encoded, 0);
            EXPECT_EQ(size.rc, RC_OK);
            EXPECT_EQ(size.length, ucs2.size());
            const Converted c = convert(h, encoded, static_cast<uint32_t>(ucs2.size()));
            EXPECT_EQ(c.rc, RC_OK);
            EXPECT_TRUE(same_bytes(c.out, ucs2));
            EXPECT_TRUE(c.guard_intact);
        }
    }
}

// Test names may hold only letters, digits and underscores, so the hyphens are replaced.
std::string table_name(const ::testing::TestParamInfo<BundledTable>& info) {
    std::string name = info.param.code_set;
    std::replace(name.begin(), name.end(), '-', '_');
    return name;
}

// Without this, an empty table list would count as a test failure.
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(Repertoire);
INSTANTIATE_TEST_SUITE_P(Bundled, Repertoire, ::testing::ValuesIn(bundled_tables()), table_name);

}  // namespace
}  // namespace zeq::e2e
