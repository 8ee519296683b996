// Unit tests of the command's own logic: the site configuration as it reads it.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "data_setup.h"

namespace zeq::cli {
namespace {

// Seven lines go through read_config_file, and its entries and malformed line numbers are compared
// with exact lists.
TEST(ConfigHelpers, ConfigurationFileIsReadWithTheLibraryRules) {
    auto dir = std::filesystem::temp_directory_path() / "zeq-cli-unit-cfg";
    std::filesystem::create_directories(dir);
    auto path = dir / "oxtcpcs.cfg";
    // Binary mode keeps the CR LF of the third line as written on every platform.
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
    std::vector<std::pair<int32_t, std::string>> entries;
    for (const auto& e : cfg.entries) entries.emplace_back(e.code_page, e.name);
    // Both entries for 37 stay, in file order. Trailing blanks, tabs and the CR are dropped, the
    // inner blank is kept.
    EXPECT_EQ(entries, (std::vector<std::pair<int32_t, std::string>>{
                           {37, "FIRST"}, {850, "MY NAME"}, {37, "LAST"}}));
    // Numbering starts at 1 and counts the two ignored lines as well.
    EXPECT_EQ(cfg.malformed_lines, (std::vector<int>{5, 7}));
    std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace zeq::cli
