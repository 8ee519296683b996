// Modifiers given to code set names in "oxtcpcs.cfg", seen in the bytes that
// handles produce from UCS-2.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include <unistd.h>

#include "codeset/code_set_names.h"
#include "platform/alloc.h"
#include "support/fault_alloc.h"
#include "support_e2e.h"
#include "support/temp_dir.h"

namespace zeq::e2e {
namespace {

// A data directory holding only "oxtcpcs.cfg", first on LOCPATH and before
// the bundled tables; the code set names are read from it afresh. The
// destructor puts LOCPATH and the default names back.
class ConfiguredNames {
public:
    explicit ConfiguredNames(const std::string& lines) {
        std::vector<char> pattern = zeq::test_support::temp_dir_pattern("zeq-e2e-cfg");
        dir_ = mkdtemp(pattern.data()) ? pattern.data() : "";
        file_ = dir_ + "/oxtcpcs.cfg";
        std::FILE* f = std::fopen(file_.c_str(), "w");
        if (f != nullptr) {
            std::fputs(lines.c_str(), f);
            std::fclose(f);
        }
        setenv("LOCPATH", (dir_ + ";" + ZEQ_SHARE_DIR).c_str(), 1);
        code_set_names_reset_for_test();
    }
    ~ConfiguredNames() {
        std::remove(file_.c_str());
        rmdir(dir_.c_str());
        setenv("LOCPATH", ZEQ_SHARE_DIR, 1);
        code_set_names_reset_for_test();
    }
    ConfiguredNames(const ConfiguredNames&) = delete;
    ConfiguredNames& operator=(const ConfiguredNames&) = delete;

private:
    std::string dir_;
    std::string file_;
};

std::string code_set(uint32_t code_page) {
    char name[65] = {};
    EXPECT_EQ(QorICONV_CodePageToCodeSet(code_page, name), RC_OK);
    return name;
}

class Modifiers : public E2eTest {};

TEST_F(Modifiers, FromTheConfigurationFile) {
    const Bytes han = ucs2le(u"A\u4E00B");  // U+4E00 is in none of the single-byte sets
    const Bytes backslash = ucs2le(u"\\");
    // The same conversions under the default names first.
    const Converted default_37 = convert_once(1200, 37, han, 16);
    const Converted default_850 = convert_once(1200, 850, han, 16);
    const Converted default_943 = convert_once(1200, 943, backslash, 16);
    ASSERT_EQ(default_37.rc, RC_OK);
    EXPECT_EQ(hex(default_37.out), "C1 3F C2");
    ASSERT_EQ(default_850.rc, RC_OK);
    EXPECT_NE(default_850.out[1], 0x3F);  // the PC code page substitutes another byte
    ASSERT_EQ(default_943.rc, RC_OK);
    EXPECT_NE(hex(default_943.out), "5C");  // U+005C has no round trip there

    ConfiguredNames names(
        "37\tIBM-037@sub=no\n"
        "500 IBM-500@sub=yes\n"
        "850 IBM-850@subchar=\\x3F\n"
        "943 IBM-943@map=irv\n"
        "285 IBM-285@endian=big\n"
        "297 IBM-297@endian=little:big\n"
        "939 IBM-939@sub=no\n");
    EXPECT_EQ(code_set(37), "IBM-037@sub=no");
    EXPECT_EQ(code_set(850), "IBM-850@subchar=\\x3F");

    const struct {
        uint32_t to;
        Bytes input;
        ResultCode rc;
        std::string out;
    } cases[] = {
        {37, han, RC_ILLEGAL_SEQUENCE, "C1"},
        {500, han, RC_OK, "C1 3F C2"},
        {850, han, RC_OK, "41 3F 42"},
        {943, backslash, RC_OK, "5C"},
        {285, {0x00, 0x41, 0x00, 0x42}, RC_OK, "C1 C2"},  // big-endian UCS-2 read
        {297, {0x41, 0x00, 0x42, 0x00}, RC_OK, "C1 C2"},  // little read, big written
        {273, han, RC_OK, "C1 3F C2"},                    // no entry: the default name
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("1200 -> " + std::to_string(c.to) + " as " + code_set(c.to));
        Handle h(1200, c.to);
        ASSERT_EQ(h.init_result(), RC_OK);
        ASSERT_NE(h.get(), nullptr);
        const Converted out = convert(h, c.input, 16);
        EXPECT_EQ(out.rc, c.rc);
        EXPECT_EQ(hex(out.out), c.out);
    }
    // A size query sees the modifiers too (with a table kind that measures
    // character by character; a single-byte one answers from the count).
    Handle h(1200, 939);
    const Converted query = convert(h, ucs2le(u"AB\u0100C"), 0);
    EXPECT_EQ(query.rc, RC_ILLEGAL_SEQUENCE);
    EXPECT_EQ(query.length, 2u);
}

// Big-endian UCS-2 input is turned round in a block allocated by the call:
// when that allocation fails the call says RC_NO_MEMORY, not RC_FAILED, and
// the handle converts as before once memory is back.
TEST_F(Modifiers, NoMemoryDuringConvertIsReported) {
    ConfiguredNames names("285 IBM-285@endian=big\n");
    Handle h(1200, 285);
    ASSERT_EQ(h.init_result(), RC_OK);
    const Bytes input = {0x00, 0x41, 0x00, 0x42};
    fault_alloc_fail_at(1);
    const Converted failed = convert(h, input, 16);
    fault_alloc_fail_at(0);
    EXPECT_EQ(failed.rc, RC_NO_MEMORY);
    const Converted again = convert(h, input, 16);
    EXPECT_EQ(again.rc, RC_OK);
    EXPECT_EQ(hex(again.out), "C1 C2");
}

}  // namespace
}  // namespace zeq::e2e
