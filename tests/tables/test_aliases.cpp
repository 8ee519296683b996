// The alias table against ICU: every alias of every ICU converter is an alias
// of the bundled table of the converter ICU opens for it, and of nothing when
// ICU opens an unbundled converter; every spelling of it alike. The other
// numbers against ICU's aliases and glibc's iconv.
#include <gtest/gtest.h>
#include <iconv.h>
#include <unicode/ucnv.h>

#include <cctype>
#include <map>

#include "codeset/code_set_aliases.h"
#include "support_tables.h"
#include "zeqiconv_stream.h"

namespace zeq::test {
namespace {

std::string opened_by(const char* alias) {
    UErrorCode status = U_ZERO_ERROR;
    UConverter* cnv = ucnv_open(alias, &status);
    if (U_FAILURE(status)) return "";
    std::string name = ucnv_getName(cnv, &status);
    ucnv_close(cnv);
    return name;
}

TEST(Aliases, EveryIcuAliasGoesWhereIcuGoes) {
    std::map<std::string, std::string> table_of;  // ICU converter -> bundled code set
    for (const BundledTable& entry : icu_tables()) table_of[entry.icu] = entry.code_set;
    long checked = 0;
    std::string wrong;
    for (int32_t i = 0, n = ucnv_countAvailable(); i < n; ++i) {
        const char* converter = ucnv_getAvailableName(i);
        UErrorCode status = U_ZERO_ERROR;
        const uint16_t count = ucnv_countAliases(converter, &status);
        for (uint16_t k = 0; k < count; ++k) {
            status = U_ZERO_ERROR;
            const char* alias = ucnv_getAlias(converter, k, &status);
            if (U_FAILURE(status) || alias == nullptr) continue;
            std::string plain = alias;
            if (plain.find_first_not_of("0123456789") == std::string::npos) continue;  // numbers
            auto it = table_of.find(opened_by(alias));
            // Upper case, and '_' for '-': the same answer.
            std::string shouted = plain;
            for (char& c : shouted) c = c == '-' ? '_' : static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
            for (const std::string& spelling : {plain, shouted}) {
                char out[65];
                const bool found = alias_code_set(spelling.c_str(), out);
                ++checked;
                if (it == table_of.end() && found && opened_by(spelling.c_str()) != "")
                    wrong += " " + spelling + "->" + out + "(ICU: " + opened_by(alias) + ")";
                if (it != table_of.end() && (!found || it->second != out))
                    wrong += " " + spelling + "->" + (found ? out : "none") + "(want " + it->second + ")";
            }
        }
    }
    EXPECT_GT(checked, 1000);
    EXPECT_EQ(wrong, "");
}

// Through the streaming interface: every ICU alias of every bundled
// converter (and its spelling in upper case with '_' for '-') opens the
// table of the converter ICU opens for it, when that one is bundled (IBM
// spellings of numbers, and numbers, included: they resolve as numbers).
TEST(Aliases, EveryIcuAliasOfABundledConverterOpensItsTable) {
    setenv("LOCPATH", ZEQ_SHARE_DIR, 1);
    std::map<std::string, std::string> table_of;  // ICU converter -> bundled code set
    for (const BundledTable& entry : icu_tables()) table_of[entry.icu] = entry.code_set;
    std::string wrong;
    long opened = 0;
    for (const BundledTable& entry : icu_tables()) {
        UErrorCode status = U_ZERO_ERROR;
        const uint16_t count = ucnv_countAliases(entry.icu.c_str(), &status);
        ASSERT_TRUE(U_SUCCESS(status)) << entry.icu;
        for (uint16_t k = 0; k < count; ++k) {
            status = U_ZERO_ERROR;
            const char* alias = ucnv_getAlias(entry.icu.c_str(), k, &status);
            if (U_FAILURE(status) || alias == nullptr) continue;
            auto it = table_of.find(opened_by(alias));
            if (it == table_of.end()) continue;  // ICU opens an unbundled converter for it
            std::string shouted = alias;
            for (char& c : shouted)
                c = c == '-' ? '_' : static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
            for (const std::string& name : {std::string(alias), shouted}) {
                ZeqDescription d{};
                d.size = sizeof d;
                ZeqStream* stream = nullptr;
                const ZeqStatus open = zeq_open(name.c_str(), "UCS-2", nullptr, &stream, &d);
                zeq_close(stream);
                ++opened;
                const std::string want_path = std::string(ZEQ_SHARE_DIR) + "/uconvTab/" + it->second;
                if (open != ZEQ_OK || d.route != ZEQ_ROUTE_TABLES || d.table_count != 1 ||
                    want_path != d.tables[0].path)
                    wrong += " " + name + "->" + (open == ZEQ_OK ? d.tables[0].path : "status " + std::to_string(open)) +
                             "(ICU: " + it->first + ")";
            }
        }
    }
    unsetenv("LOCPATH");
    EXPECT_GT(opened, 0);
    EXPECT_EQ(wrong, "");
}

// Bytes 0x00-0xFF through glibc's iconv converter `name` to UCS-2; empty when
// glibc has no such converter.
std::string glibc_bytes_to_ucs2(const std::string& name) {
    iconv_t cd = iconv_open("UCS-2LE", name.c_str());
    if (cd == reinterpret_cast<iconv_t>(-1)) return "";
    std::string out;
    for (unsigned b = 0; b < 256; ++b) {
        char in = static_cast<char>(b), units[8];
        char* source = &in;
        char* target = units;
        size_t in_left = 1, out_left = sizeof units;
        iconv(cd, nullptr, nullptr, nullptr, nullptr);
        if (iconv(cd, &source, &in_left, &target, &out_left) == static_cast<size_t>(-1)) out += "--";
        else out.append(units, sizeof units - out_left);
    }
    iconv_close(cd);
    return out;
}

// Each other number opens, in ICU, the converter of the table it names; or
// glibc's iconv takes the number for the code page of the table.
TEST(Aliases, OtherNumbersAreIcusOrGlibcs) {
    std::map<std::string, std::string> source_of;
    for (const BundledTable& entry : icu_tables()) source_of[entry.code_set] = entry.icu;
    for (uint32_t n = 1; n < 70000; ++n) {
        char out[65];
        if (!alias_code_page(n, out)) continue;
        ASSERT_TRUE(source_of.count(out)) << n << " -> " << out;
        const std::string want = source_of[out];
        bool some_form = false;
        for (const char* form : {"ibm-%u", "x-IBM%u", "cp%u", "ms%u", "windows-%u", "%u"}) {
            char alias[32];
            std::snprintf(alias, sizeof alias, form, n);
            some_form = some_form || opened_by(alias) == want;
        }
        if (!some_form) {
            // glibc: CPn (or IBMn) converts every byte as IBMm (or CPm) does.
            const std::string m = std::string(out).substr(4);
            std::string number_side = glibc_bytes_to_ucs2("CP" + std::to_string(n));
            if (number_side.empty()) number_side = glibc_bytes_to_ucs2("IBM" + std::to_string(n));
            std::string table_side = glibc_bytes_to_ucs2("IBM" + m);
            if (table_side.empty()) table_side = glibc_bytes_to_ucs2("CP" + m);
            some_form = !number_side.empty() && number_side == table_side;
        }
        EXPECT_TRUE(some_form) << n << " -> " << out << ": neither ICU nor glibc takes the number for it";
    }
}

}  // namespace
}  // namespace zeq::test
