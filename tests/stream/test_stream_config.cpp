// zeq_list_config_lines and zeq_list_data_directories: the site's
// "oxtcpcs.cfg" and the data directories as the library reads and walks them.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "codeset/code_set_names.h"
#include "support/temp_dir.h"
#include "support_stream.h"
#include "zeqiconv.h"
#include "zeqiconv_stream.h"

namespace zeq::stream_test {
namespace {

namespace fs = std::filesystem;

// Runs the library's two listing calls over directories the tests prepare and compares what they
// report with expected lists. The fixture points the library at a temporary directory. Tests then
// write the configuration or set the search variables before they start a walk, and the callbacks
// gather its results through the context pointer. Lookups by code page are checked against the
// same file, so that the listing and the conversion names agree.
struct Line {
    int32_t line;
    // 0 for a malformed line.
    int32_t code_page;
    std::string name;  // "" for a malformed line
    bool operator==(const Line&) const = default;
};

struct Listed {
    std::vector<Line> lines;
    std::string path;
    // Negative lets the walk run to its end; 1 ends it at the first reported line.
    int stop_after = -1;
};

int ZEQICONV_CALL collect_line(void* context, const char* path, int32_t line, int32_t code_page,
                               const char* code_set) {
    auto* listed = static_cast<Listed*>(context);
    listed->path = path;
    // A malformed line arrives with a null code set, which a std::string cannot be built from, so
    // it is stored as "".
    listed->lines.push_back({line, code_page, code_set != nullptr ? code_set : ""});
    return listed->stop_after >= 0 &&
           listed->lines.size() >= static_cast<std::size_t>(listed->stop_after);
}

int ZEQICONV_CALL collect_directory(void* context, const char* directory) {
    // The text is copied into a std::string, so nothing depends on the pointer after the callback
    // returns.
    static_cast<std::vector<std::string>*>(context)->push_back(directory);
    return 0;
}

class ConfigListTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(temp_.path().empty());
        dir_ = temp_.fs_path();
        // Its directories come ahead of the others, so a value inherited from the environment
        // would change every expected order.
        unsetenv("ZEQICONV_PATH");
        use_data_dir(dir_.string());
    }
    void TearDown() override { code_set_names_reset_for_test(); }
    void write_config(const std::string& text) {
        std::FILE* f = std::fopen((dir_ / "oxtcpcs.cfg").string().c_str(), "wb");
        ASSERT_NE(f, nullptr);
        std::fwrite(text.data(), 1, text.size(), f);
        std::fclose(f);
    }
    test_support::TempDir temp_{"zeq-stream-cfg"};
    fs::path dir_;
};

TEST_F(ConfigListTest, EntriesAndMalformedLinesAsTheLibraryReadsThem) {
    // Comment, blank and indented lines are not reported but still count as lines. A tab separates
    // as well as a space, and trailing blanks and the carriage return are dropped, while the space
    // inside MY NAME stays.
    write_config("# comment\n"
                 " 37 IGNORED\n"
                 "37\tFIRST\r\n"
                 "850 MY NAME  \t\n"
                 "37IBM-037\n"
                 "37 LAST\n"
                 "x37 FOO\n"
                 "\n"
                 // Longer than a read: its second piece is malformed, on the same line.
                 "500 " + std::string(5000, 'A') + "\n"
                 "1047 AFTER\n");
    Listed listed;
    // Malformed lines make the status a failure, yet the walk still reports the lines after them.
    EXPECT_EQ(zeq_list_config_lines(collect_line, &listed), ZEQ_FAILED);
    const std::vector<Line> expected = {
        {3, 37, "FIRST"}, {4, 850, "MY NAME"}, {5, 0, ""},   {6, 37, "LAST"},
        {7, 0, ""},       {9, 500, "A"},       {9, 0, ""},   {10, 1047, "AFTER"}};
    ASSERT_EQ(listed.lines.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(listed.lines[i].line, expected[i].line);
        EXPECT_EQ(listed.lines[i].code_page, expected[i].code_page);
        // The long name is checked by its first letter only.
        EXPECT_EQ(listed.lines[i].name.substr(0, expected[i].name.size()), expected[i].name);
    }
    EXPECT_EQ(listed.path, dir_.string() + "/oxtcpcs.cfg");

    // The library's own lookup agrees: the last entry of a code page wins.
    char name[65];
    // This must be the first lookup: it carries the load's status, and still fills in the name.
    // The next one, for 850, returns RC_OK.
    EXPECT_EQ(QorICONV_CodePageToCodeSet(37, name), RC_FAILED);  // the load saw malformed lines
    EXPECT_STREQ(name, "LAST");
    EXPECT_EQ(QorICONV_CodePageToCodeSet(850, name), RC_OK);
    EXPECT_STREQ(name, "MY NAME");
}

TEST_F(ConfigListTest, StatusOfCleanMissingAndStoppedWalks) {
    Listed missing;
    // Runs before write_config, while there is no file to read.
    EXPECT_EQ(zeq_list_config_lines(collect_line, &missing), ZEQ_FAILED);
    EXPECT_TRUE(missing.lines.empty());

    write_config("37 A\n850 B\n");
    Listed clean;
    EXPECT_EQ(zeq_list_config_lines(collect_line, &clean), ZEQ_OK);
    EXPECT_EQ(clean.lines, (std::vector<Line>{{1, 37, "A"}, {2, 850, "B"}}));

    Listed stopped;
    stopped.stop_after = 1;
    // A stop asked for by the callback is no failure: one of the two lines is seen and the status
    // is still OK.
    EXPECT_EQ(zeq_list_config_lines(collect_line, &stopped), ZEQ_OK);
    EXPECT_EQ(stopped.lines.size(), 1u);

    EXPECT_EQ(zeq_list_config_lines(nullptr, nullptr), ZEQ_BAD_ARGUMENT);
    EXPECT_EQ(zeq_list_data_directories(nullptr, nullptr), ZEQ_BAD_ARGUMENT);
}

TEST_F(ConfigListTest, ConfiguredDirectoryIsReadFirstAndSearchedFirst) {
    const fs::path other = dir_ / "site";
    fs::create_directories(other);
    std::FILE* f = std::fopen((other / "oxtcpcs.cfg").string().c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fputs("4711 MY-EBCDIC\n", f);
    std::fclose(f);
    // This file lies in the later directory; its entry must not show up, as the files are not
    // merged.
    write_config("37 NOT-READ\n");
    ASSERT_EQ(QorICONV_Config(other.string().c_str()), RC_OK);

    Listed listed;
    EXPECT_EQ(zeq_list_config_lines(collect_line, &listed), ZEQ_OK);
    EXPECT_EQ(listed.lines, (std::vector<Line>{{1, 4711, "MY-EBCDIC"}}));

    std::vector<std::string> dirs;
    ASSERT_EQ(zeq_list_data_directories(collect_directory, &dirs), ZEQ_OK);
    EXPECT_EQ(dirs, (std::vector<std::string>{other.string(), dir_.string(), "/OXT"}));
}

// An empty element at the front or in the middle means ".", but a trailing one adds nothing:
// "a;;b" gives a, ., b and "a;" gives only a. "/OXT" closes the list unless it is already last, so
// "\OXT;b" names it twice.
TEST_F(ConfigListTest, DirectoriesInSearchOrder) {
    struct Case {
        const char* zeqiconv_path;  // null: unset
        const char* locpath;
        std::vector<std::string> expected;
    };
    // Shown with slashes: backslashes are directory separators to the library.
    const Case cases[] = {
        {nullptr, "", {"/OXT"}},
        {nullptr, "a\\b;c/d", {"a/b", "c/d", "/OXT"}},
        {nullptr, "a;;b", {"a", ".", "b", "/OXT"}},
        {nullptr, "a;", {"a", "/OXT"}},
        {nullptr, ";x", {".", "x", "/OXT"}},
        {nullptr, "\\OXT", {"/OXT"}},
        {nullptr, "\\OXT;b", {"/OXT", "b", "/OXT"}},
        {"t1;t2", "l1", {"t1", "t2", "l1", "/OXT"}},
        {"t1", "", {"t1", "/OXT"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.zeqiconv_path ? c.zeqiconv_path : "(unset)") + " | " +
                     c.locpath);
        if (c.zeqiconv_path != nullptr)
            setenv("ZEQICONV_PATH", c.zeqiconv_path, 1);
        else
            unsetenv("ZEQICONV_PATH");
        setenv("LOCPATH", c.locpath, 1);
        // Fresh for each case, because the callback only appends.
        std::vector<std::string> dirs;
        ASSERT_EQ(zeq_list_data_directories(collect_directory, &dirs), ZEQ_OK);
        EXPECT_EQ(dirs, c.expected);
    }
    // The environment outlives the test, so the last case's value is removed.
    unsetenv("ZEQICONV_PATH");
}

}  // namespace
}  // namespace zeq::stream_test
