// The alias lookups: the usual names the command and the streaming open take
// for the bundled code sets, in the spellings people write, and the other code
// page numbers; names that are no alias. (Every ICU alias against ICU's own
// resolution is in tests/tables.)
#include <gtest/gtest.h>

#include <string>

#include "codeset/code_set_aliases.h"

namespace zeq {
namespace {

struct NameCase {
    const char* name;
    const char* code_set;  // nullptr: no alias
};

TEST(CodeSetAliases, UsualNames) {
    const NameCase cases[] = {
        {"Shift_JIS", "IBM-943-P15A"}, {"shift-jis", "IBM-943-P15A"}, {"SJIS", "IBM-943-P15A"},
        {"windows-31j", "IBM-943-P15A"}, {"ibm-943", "IBM-943"}, {"IBM943", "IBM-943"},
        {"cp037", "IBM-037"}, {"CP37", "IBM-037"}, {"ibm-37", "IBM-037"}, {"IBM-037", "IBM-037"},
        {"ibm-1047", "IBM-1047"}, {"ISO-8859-1", "IBM-819"}, {"latin1", "IBM-819"}, {"8859_1", "IBM-819"},
        {"windows-1252", "IBM-5348"}, {"EUC-KR", "IBM-970"}, {"KOI8-R", "IBM-878"},
        {"ibm-943-p15a", "IBM-943-P15A"}, {"IBM-eucJP", "IBM-33722-P12A"}, {"Big5-HKSCS", "IBM-1375"},
        // A glibc charmap's own aliases for a code page that ICU lacks.
        {"EBCDIC-INT", "IBM-038"}, {"CP038", "IBM-038"},
        // Names ICU gives to converters that are not bundled, and no names.
        // Table-based converters of ICU that are no IBM code pages, by their usual names.
        {"EUC-JP", "EUC-JP"}, {"eucjp", "EUC-JP"}, {"Big5", "Big5"}, {"cp936", "GBK"},
        {"GBK", "GBK"}, {"windows-949", "windows-949"}, {"macroman", "macintosh"},
        // glibc's names of an IBM code page that ICU does not know.
        {"EBCDIC-CP-US", "IBM-037"}, {"CP1070", "IBM-037"},
        {"HZ-GB-2312", nullptr}, {"UTF-8", nullptr}, {"nonsense", nullptr},
        {"943", nullptr}, {"", nullptr}, {"---", nullptr},
        {"ibm-9999999999999999999999999999999999999999999999999999999999999999999999", nullptr},
    };
    for (const NameCase& c : cases) {
        char out[65] = "untouched";
        const bool found = alias_code_set(c.name, out);
        EXPECT_EQ(found, c.code_set != nullptr) << c.name;
        if (c.code_set != nullptr && found) {
            EXPECT_STREQ(out, c.code_set) << c.name;
        }
    }
    char out[65];
    EXPECT_FALSE(alias_code_set(nullptr, out));
}

TEST(CodeSetAliases, OtherNumbers) {
    const std::pair<uint32_t, const char*> cases[] = {
        {5026, "IBM-930"}, {5035, "IBM-939"}, {931, "IBM-939"}, {932, "IBM-942"}, {5050, "IBM-33722"},
        {9580, "IBM-1388"}, {20780, "IBM-16684"}, {28592, "IBM-912"},
        // glibc's iconv aliases.
        {1070, "IBM-037"}, {282, "IBM-037"}, {848, "IBM-1125"},
        // A number with a table of its own, UCS-2 and unknown numbers are none.
        {943, nullptr}, {37, nullptr}, {1200, nullptr}, {13488, nullptr}, {0, nullptr}, {4294967295u, nullptr},
    };
    for (const auto& [number, code_set] : cases) {
        char out[65] = "untouched";
        const bool found = alias_code_page(number, out);
        EXPECT_EQ(found, code_set != nullptr) << number;
        if (code_set != nullptr && found) {
            EXPECT_STREQ(out, code_set) << number;
        }
    }
}

}  // namespace
}  // namespace zeq
