// Opening streams by the usual names of the bundled code sets and by their
// other code page numbers; the configuration file's names and a site's own
// tables go first; the five functions keep their numbers.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "support_stream.h"
#include "zeqiconv.h"

namespace zeq::stream_test {
namespace {

class StreamAliases : public StreamTest {};

TEST_F(StreamAliases, UsualNamesOpenTheBundledCodeSet) {
    struct Case {
        const char* name;
        const char* code_set;
        const char* icu;  // ICU's converter for the same name
    };
    const Case cases[] = {
        {"Shift_JIS", "IBM-943-P15A", "Shift_JIS"}, {"cp037", "IBM-037", "cp037"},
        {"ibm-1047", "IBM-1047", "ibm-1047"},       {"ISO-8859-1", "IBM-819", "ISO-8859-1"},
        {"windows-1252", "IBM-5348", "windows-1252"}, {"EUC-KR", "IBM-970", "EUC-KR"},
        {"ibm-5026", "IBM-930", "ibm-5026"},
        {"cp1250", "IBM-5346", "cp1250"},     {"cp1251", "IBM-5347", "cp1251"},
        {"cp1252", "IBM-5348", "cp1252"},     {"cp1253", "IBM-5349", "cp1253"},
        {"cp1254", "IBM-5350", "cp1254"},     {"cp932", "IBM-943-P15A", "cp932"},
        {"EUC-JP", "EUC-JP", "EUC-JP"},       {"Big5", "Big5", "Big5"},
        {"GBK", "GBK", "GBK"},                {"cp936", "GBK", "cp936"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::u16string text = icu_repertoire(c.icu, 3);
        ASSERT_GT(text.size(), 50u);
        const Bytes bytes = icu_encode(c.icu, text);
        Stream to_ucs2(c.name, "UCS-2");
        ASSERT_EQ(to_ucs2.open_status(), ZEQ_OK);
        EXPECT_EQ(to_ucs2.description().route, ZEQ_ROUTE_TABLES);
        EXPECT_STREQ(to_ucs2.description().from_code_set, c.code_set);
        EXPECT_EQ(hex(feed(to_ucs2.get(), bytes, 7).out), hex(ucs2le(text)));
        const Fed back = feed_new("UCS-2", c.name, ucs2le(text), 0);
        EXPECT_EQ(back.status, ZEQ_OK);
        EXPECT_EQ(hex(back.out), hex(bytes));
    }
    // The name's modifiers stay with the code set it stands for.
    const ZeqOptions allow = allow_builtin();
    Stream modified("cp037@sub=no", "UCS-2", &allow);
    ASSERT_EQ(modified.open_status(), ZEQ_OK);
    EXPECT_STREQ(modified.description().from_code_set, "IBM-037");
    // A name ICU gives to a converter that is not bundled is no alias.
    Stream unknown("HZ-GB-2312", "UCS-2");
    EXPECT_EQ(unknown.open_status(), ZEQ_UNKNOWN_CODE_SET);
    EXPECT_EQ(unknown.description().problem, ZEQ_UNKNOWN_CODE_SET);
}

TEST_F(StreamAliases, OtherNumbersOpenTheBundledCodeSet) {
    const Bytes text = icu_encode("ibm-930_P120-1999", u"A\u65E5B");
    const std::pair<uint32_t, const char*> cases[] = {{5026, "IBM-930"}, {5035, "IBM-939"}, {932, "IBM-942"}};
    for (const auto& [number, code_set] : cases) {
        SCOPED_TRACE(number);
        Stream s(number, 13488u);
        ASSERT_EQ(s.open_status(), ZEQ_OK);
        EXPECT_EQ(s.description().route, ZEQ_ROUTE_TABLES);
        EXPECT_STREQ(s.description().from_code_set, code_set);
        Stream by_text(std::to_string(number).c_str(), "UCS-2");
        ASSERT_EQ(by_text.open_status(), ZEQ_OK);
        EXPECT_STREQ(by_text.description().from_code_set, code_set);
    }
    EXPECT_EQ(hex(feed_new("5026", "UCS-2", text, 0).out), hex(ucs2le(u"A\u65E5B")));
    // The five functions keep their numbers.
    char name[65];
    ASSERT_EQ(QorICONV_CodePageToCodeSet(5026, name), RC_OK);
    EXPECT_STREQ(name, "IBM-5026");
}

TEST_F(StreamAliases, ConfigurationNamesAndOwnTablesGoFirst) {
    // A data directory whose oxtcpcs.cfg gives 5026 a name, and whose
    // uconvTab holds a table named like an alias (the table of IBM-037).
    const std::string dir = std::string(ZEQ_BINARY_DIR) + "/tests/stream/alias-site";
    const std::string share = ZEQ_SHARE_DIR;
    std::string command = "rm -rf '" + dir + "' && mkdir -p '" + dir + "/uconvTab' && cp '" + share +
                          "/uconvTab/IBM-037' '" + dir + "/uconvTab/Shift_JIS' && printf '5026 IBM-500\\n' > '" +
                          dir + "/oxtcpcs.cfg'";
    ASSERT_EQ(std::system(command.c_str()), 0);
    use_data_dir(dir + ";" + share);
    Stream number(5026u, 13488u);
    ASSERT_EQ(number.open_status(), ZEQ_OK);
    EXPECT_STREQ(number.description().from_code_set, "IBM-500");
    Stream own("Shift_JIS", "UCS-2");
    ASSERT_EQ(own.open_status(), ZEQ_OK);
    EXPECT_STREQ(own.description().from_code_set, "Shift_JIS");
    EXPECT_EQ(hex(feed(own.get(), Bytes{0xC1}, 0).out), hex(ucs2le(u"A")));  // 0xC1 is A in 037
    Stream other("windows-1252", "UCS-2");
    ASSERT_EQ(other.open_status(), ZEQ_OK);
    EXPECT_STREQ(other.description().from_code_set, "IBM-5348");
}

}  // namespace
}  // namespace zeq::stream_test
