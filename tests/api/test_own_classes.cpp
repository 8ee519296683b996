// The five functions and the converter classes of the library's own: by
// number they keep their specified names (1392 is IBM-1392, which without a
// table converts through the built-in tables); a site that names a number
// GB18030 or ISO-2022-JP-2 in oxtcpcs.cfg gets the class, supplementary
// characters as surrogate pairs in UCS-2.
#include <gtest/gtest.h>

#include <string>

#include "api/conversion_handle.h"
#include "api/conversion_step.h"
#include "support_env.h"
#include "zeqiconv.h"

namespace zeq {
namespace {

using test::Bytes;
using test::hex;

struct Converted {
    ResultCode init = RC_FAILED;
    ResultCode convert = RC_FAILED;
    bool tables = false;
    std::string out;
};

Converted convert(uint32_t from, uint32_t to, const Bytes& input) {
    Converted c;
    ConversionHandle* h = nullptr;
    c.init = QorICONV_Init(from, to, &h);
    if (c.init != RC_OK) return c;
    c.tables = h->first_step != nullptr && h->first_step->route == RouteKind::kTables;
    Bytes out(4 * input.size() + 16);
    uint32_t length = static_cast<uint32_t>(out.size());
    c.convert = QorICONV_Convert(h, input.data(), static_cast<uint32_t>(input.size()), out.data(), &length);
    if (c.convert == RC_OK) {
        out.resize(length);
        c.out = hex(out);
    }
    EXPECT_EQ(QorICONV_Term(h), RC_OK);
    return c;
}

class OwnClasses : public testing::Test {
protected:
    test::NamesReset reset_;
    test::TempDir data_;
    test::ScopedEnv locpath_{"LOCPATH", std::string(ZEQ_SHARE_DIR)};
};

// "A", U+4E00, U+2000B (a pair), U+0080, U+20AC.
const Bytes kUcs2 = {0x41, 0x00, 0x00, 0x4E, 0x40, 0xD8, 0x0B, 0xDC, 0x80, 0x00, 0xAC, 0x20};
const char kGb18030[] = "41 D2 BB 95 32 83 37 81 30 81 30 A2 E3";

TEST_F(OwnClasses, ByNumberTheSpecifiedNames) {
    char name[65];
    EXPECT_EQ(QorICONV_CodePageToCodeSet(1392, name), RC_OK);
    EXPECT_STREQ(name, "IBM-1392");
    const Converted c = convert(1200, 1392, Bytes{0x41, 0x00});
    EXPECT_EQ(c.init, RC_OK);
    EXPECT_FALSE(c.tables);  // the built-in tables
}

TEST_F(OwnClasses, NamedInTheConfigurationFile) {
    test::write_file(data_.file("oxtcpcs.cfg"), "1392 GB18030\n5054 ISO-2022-JP-2\n");
    const test::ScopedEnv locpath("LOCPATH", data_.path() + ";" + ZEQ_SHARE_DIR);
    Converted c = convert(1200, 1392, kUcs2);
    ASSERT_EQ(c.init, RC_OK);
    EXPECT_TRUE(c.tables);
    EXPECT_EQ(c.convert, RC_OK);
    EXPECT_EQ(c.out, kGb18030);
    const Bytes gb = {0x41, 0xD2, 0xBB, 0x95, 0x32, 0x83, 0x37, 0x81, 0x30, 0x81, 0x30, 0xA2, 0xE3};
    c = convert(1392, 13488, gb);
    EXPECT_EQ(c.convert, RC_OK);
    EXPECT_EQ(c.out, hex(kUcs2));
    // Through UCS-2 into an ISO-2022 code set and back.
    c = convert(1392, 5054, Bytes{0x41, 0xD2, 0xBB, 0xA8, 0xA6});  // A, U+4E00, U+00E9
    EXPECT_EQ(c.convert, RC_OK);
    EXPECT_EQ(c.out, "41 1B 24 42 30 6C 1B 2E 41 1B 4E 69 1B 28 42");
    c = convert(5054, 1392, Bytes{0x41, 0x1B, 0x24, 0x42, 0x30, 0x6C, 0x1B, 0x2E, 0x41, 0x1B, 0x4E, 0x69,
                                  0x1B, 0x28, 0x42});
    EXPECT_EQ(c.convert, RC_OK);
    EXPECT_EQ(c.out, "41 D2 BB A8 A6");
}

}  // namespace
}  // namespace zeq
