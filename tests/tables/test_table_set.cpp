// The bundled set against what its sources carry: every IBM code page of the
// installed ICU and of glibc's charmaps is bundled or listed as not held
// (tools/zeqtab/unbundled.lst), and every bundled name follows the naming rule
// of bundled_tables.lst.
#include <gtest/gtest.h>
#include <unicode/ucnv.h>

#include <dirent.h>

#include <cstring>
#include <regex>
#include <set>

#include "support_tables.h"

namespace zeq::test {
namespace {

// The code page number of an ICU converter: of its name "ibm-nnn_...", else
// of an alias "ibm-nnn"; -1 when it has neither.
long icu_code_page(const char* name) {
    std::cmatch m;
    if (std::regex_search(name, m, std::regex("^ibm-([0-9]+)"))) return std::stol(m[1]);
    UErrorCode status = U_ZERO_ERROR;
    uint16_t count = ucnv_countAliases(name, &status);
    for (uint16_t i = 0; i < count; ++i) {
        status = U_ZERO_ERROR;
        const char* alias = ucnv_getAlias(name, i, &status);
        if (alias && std::regex_match(alias, m, std::regex("ibm-([0-9]+)"))) return std::stol(m[1]);
    }
    return -1;
}

std::string opened_by(const std::string& alias) {
    UErrorCode status = U_ZERO_ERROR;
    UConverter* cnv = ucnv_open(alias.c_str(), &status);
    if (U_FAILURE(status)) return "";
    std::string name = ucnv_getName(cnv, &status);
    ucnv_close(cnv);
    return name;
}

std::set<std::string> listed_sources() {
    std::set<std::string> sources;
    for (const BundledTable& entry : bundled_tables()) sources.insert(entry.icu);
    for (const std::string& source : unbundled_sources()) sources.insert(source);
    return sources;
}

TEST(TableSet, EveryIcuIbmConverterIsBundledOrListed) {
    const std::set<std::string> listed = listed_sources();
    std::string missing;
    for (int32_t i = 0, n = ucnv_countAvailable(); i < n; ++i) {
        const char* name = ucnv_getAvailableName(i);
        // ",swaplfnl" converters are ICU's newline option of a bundled table.
        if (std::strchr(name, ',') && std::strstr(name, ",swaplfnl")) continue;
        if (icu_code_page(name) >= 0 && !listed.count(name)) missing += std::string(" ") + name;
    }
    EXPECT_EQ(missing, "") << "ICU converters neither in bundled_tables.lst nor in unbundled.lst";
}

TEST(TableSet, EveryGlibcIbmCharmapIsInIcuBundledOrListed) {
    DIR* dir = opendir(ZEQ_CHARMAP_DIR);
    if (!dir) GTEST_SKIP() << "no " << ZEQ_CHARMAP_DIR;
    const std::set<std::string> listed = listed_sources();
    std::string missing;
    std::cmatch m;
    while (dirent* e = readdir(dir)) {
        if (!std::regex_match(e->d_name, m, std::regex("(IBM0*([0-9]+)[A-Z]*)\\.gz"))) continue;
        if (!opened_by("ibm-" + std::string(m[2])).empty()) continue;  // ICU has the code page
        if (!listed.count("glibc:" + std::string(m[1]))) missing += " " + std::string(m[1]);
    }
    closedir(dir);
    EXPECT_EQ(missing, "") << "charmaps of code pages that ICU lacks, neither bundled nor in unbundled.lst";
}

// IBM-nnn for the converter that ICU opens for "ibm-nnn", IBM-nnn-TAG for each
// further converter of the number (TAG: the first variant tag of its name);
// a converter of no IBM code page by the usual name that opens it.
TEST(TableSet, NamesFollowTheRule) {
    std::set<std::string> names;
    for (const BundledTable& entry : icu_tables()) {
        SCOPED_TRACE(entry.code_set + " " + entry.icu);
        EXPECT_TRUE(names.insert(entry.code_set).second) << "named twice";
        EXPECT_EQ(opened_by(entry.alias), entry.icu) << "ICU opens another converter for " << entry.alias;
        long number = icu_code_page(entry.icu.c_str());
        if (number < 0) {
            // No IBM code page (euc-jp-2007): the usual name that opens it.
            EXPECT_EQ(entry.code_set, entry.alias);
            continue;
        }
        char name[80];
        std::snprintf(name, sizeof name, "IBM-%03ld", number);
        std::string want = name;
        if (opened_by("ibm-" + std::to_string(number)) != entry.icu) {
            std::smatch m;
            ASSERT_TRUE(std::regex_search(entry.icu, m, std::regex("^ibm-[0-9]+_([A-Z0-9]+)")));
            want += "-" + std::string(m[1]);
        }
        EXPECT_EQ(entry.code_set, want);
    }
    for (const BundledTable& entry : glibc_tables()) {
        std::smatch m;
        ASSERT_TRUE(std::regex_match(entry.icu, m, std::regex("glibc:IBM0*([0-9]+)"))) << entry.icu;
        char name[80];
        std::snprintf(name, sizeof name, "IBM-%03ld", std::stol(m[1]));
        EXPECT_EQ(entry.code_set, name);
        EXPECT_TRUE(names.insert(entry.code_set).second) << entry.code_set << " named twice";
        EXPECT_EQ(opened_by("ibm-" + std::string(m[1])), "") << entry.code_set << ": ICU has it after all";
    }
}

}  // namespace
}  // namespace zeq::test
