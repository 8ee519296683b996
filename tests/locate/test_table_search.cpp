// The table search: the LOCPATH orders, the default root, exact names
// before the index list, and the length limits.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "locate/table_search.h"
#include "object/table_writer.h"
#include "platform/alloc.h"
#include "support/fault_alloc.h"

namespace zeq {
namespace {

namespace fs = std::filesystem;

// "\OXT" is "/OXT" here. The tests that need it create /OXT/uconvTab when it
// is missing (and remove what they created), and put only uniquely named
// files there, so existing content neither disturbs them nor is disturbed.
class DefaultRoot {
public:
    DefaultRoot() {
        std::error_code ec;
        created_root_ = !fs::exists("/OXT", ec);
        created_tab_ = !fs::exists("/OXT/uconvTab", ec);
        fs::create_directories("/OXT/uconvTab", ec);
        usable_ = fs::is_directory("/OXT/uconvTab", ec);
    }
    ~DefaultRoot() {
        std::error_code ec;
        for (const fs::path& p : files_) fs::remove(p, ec);
        if (created_tab_) fs::remove("/OXT/uconvTab", ec);
        if (created_root_) fs::remove("/OXT", ec);
    }
    bool usable() const { return usable_; }
    void add(const std::string& name) {
        const fs::path p = fs::path("/OXT/uconvTab") / name;
        zeqtest::write_text(p, "table");
        files_.push_back(p);
    }

private:
    bool created_root_ = false;
    bool created_tab_ = false;
    bool usable_ = false;
    std::vector<fs::path> files_;
};

class TableSearchTest : public ::testing::Test {
protected:
    TableSearchTest() : name_("ZEQ-SEARCH-" + std::to_string(::getpid()) + "-" + std::to_string(++serial_)) {}

    // dir_/<sub> as a data directory (created), with its path as text.
    std::string data_dir(const std::string& sub) {
        const fs::path p = dir_.fs_path() / sub;
        fs::create_directories(p / "uconvTab");
        return p.string();
    }
    static void add_table(const std::string& dir, const std::string& file) {
        zeqtest::write_text(fs::path(dir) / "uconvTab" / file, "table");
    }
    static void add_list(const std::string& dir, const std::string& text) {
        zeqtest::write_text(fs::path(dir) / "uconvTab" / "ucstbl.lst", text);
    }
    // Runs the search with LOCPATH as given (nullopt: unset); the result
    // (a SearchResult, the reason) and the path (untouched on failure:
    // "unwritten").
    struct Outcome {
        int rc;
        std::string path;
    };
    Outcome search(std::optional<std::string> locpath, const std::string& name) {
        zeqtest::ScopedEnv env("LOCPATH", std::move(locpath));
        char path[kTablePathMax + 1];
        std::strcpy(path, "unwritten");
        const int rc = table_search(name.c_str(), path);
        return {rc, path};
    }
    static std::string table_in(const std::string& dir, const std::string& file) {
        return dir + "\\uconvTab\\" + file;
    }

    static inline int serial_ = 0;
    zeqtest::TempDir dir_;
    std::string name_;
};

TEST_F(TableSearchTest, DirectoriesInOrderThenTheDefaultRoot) {
    const std::string d1 = data_dir("d1");
    const std::string d2 = data_dir("d2");
    const std::string other = name_ + "-2";
    add_table(d2, name_);
    add_table(d1, other);
    add_table(d2, other);
    EXPECT_EQ(search(d1 + ";" + d2, name_).path, table_in(d2, name_));
    EXPECT_EQ(search(d1 + ";" + d2, other).path, table_in(d1, other));  // earlier wins
    EXPECT_EQ(search(d2 + ";" + d1, other).path, table_in(d2, other));

    const Outcome none = search(d1 + ";" + d2, name_ + "-none");
    EXPECT_EQ(none.rc, kSearchNotFound);
    EXPECT_EQ(none.path, "unwritten");
}

TEST_F(TableSearchTest, EmptyElementsStandForTheCurrentDirectory) {
    const std::string d1 = data_dir("d1");
    const std::string cwd = data_dir("cwd");
    add_table(cwd, name_);
    zeqtest::ScopedCwd in_cwd(cwd);
    const std::string here = ".\\uconvTab\\" + name_;
    struct Case {
        std::string locpath;
        int rc;
        std::string path;
    };
    const Case cases[] = {
        {";" + d1, 0, here},   // leading ";"
        {d1 + ";;", 0, here},  // doubled ";": one empty element
        {";", 0, here},
        {";;", 0, here},
        {d1 + ";", 5, "unwritten"},  // a trailing ";" adds no element
        {d1, 5, "unwritten"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("LOCPATH=" + c.locpath);
        const Outcome o = search(c.locpath, name_);
        EXPECT_EQ(o.rc, c.rc);
        EXPECT_EQ(o.path, c.path);
    }
}

TEST_F(TableSearchTest, DefaultRootOnceOrTwice) {
    DefaultRoot oxt;
    if (!oxt.usable()) GTEST_SKIP() << "/OXT cannot be created here";
    const std::string d1 = data_dir("d1");
    oxt.add(name_);
    const std::string in_oxt = "\\OXT\\uconvTab\\" + name_;
    EXPECT_EQ(search(std::nullopt, name_).path, in_oxt);
    EXPECT_EQ(search("", name_).path, in_oxt);
    EXPECT_EQ(search("\\OXT", name_).path, in_oxt);
    EXPECT_EQ(search(d1, name_).path, in_oxt);  // after the last element
    EXPECT_EQ(search(";", name_).path, in_oxt);
    EXPECT_EQ(search(d1 + ";", name_).path, in_oxt);

    // "\OXT" first, then d1: d1 is still searched (and "\OXT" again).
    const std::string only_d1 = name_ + "-d1";
    add_table(d1, only_d1);
    EXPECT_EQ(search("\\OXT;" + d1, only_d1).path, table_in(d1, only_d1));
    EXPECT_EQ(search("\\OXT", only_d1).rc, 5);
    EXPECT_EQ(search(std::nullopt, only_d1).rc, 5);
}

TEST_F(TableSearchTest, ExactNameBeforeTheIndexList) {
    const std::string d1 = data_dir("d1");
    const std::string d2 = data_dir("d2");
    add_table(d1, name_);
    add_table(d1, "listed.tbl");
    add_list(d1, name_ + " listed.tbl\n" + name_ + "-L listed.tbl\n");
    EXPECT_EQ(search(d1, name_).path, table_in(d1, name_));
    EXPECT_EQ(search(d1, name_ + "-L").path, table_in(d1, "listed.tbl"));

    // A list that lacks the name, or names a missing file: the next
    // directory is searched.
    add_list(d2, name_ + "-L gone.tbl\n");
    add_table(d2, "found.tbl");
    const std::string d3 = data_dir("d3");
    add_list(d3, name_ + "-L found.tbl\n" + name_ + "-M found.tbl\n");
    add_table(d3, "found.tbl");
    EXPECT_EQ(search(d2 + ";" + d3, name_ + "-L").path, table_in(d3, "found.tbl"));
    EXPECT_EQ(search(d2 + ";" + d3, name_ + "-M").path, table_in(d3, "found.tbl"));
    // Lookups are case-sensitive.
    EXPECT_EQ(search(d3, name_ + "-m").rc, 5);

    // A directory named like the code set counts as found.
    fs::create_directories(fs::path(d2) / "uconvTab" / (name_ + "-DIR"));
    EXPECT_EQ(search(d2, name_ + "-DIR").path, table_in(d2, name_ + "-DIR"));
}

TEST_F(TableSearchTest, LengthLimits) {
    const std::string n250(250, 'n');
    const std::string n249(249, 'n');
    Outcome o = search(std::nullopt, n250);
    EXPECT_EQ(o.rc, kSearchNameTooLong);
    EXPECT_EQ(o.path, "unwritten");

    // 249 characters pass the first check, but "\OXT" leaves no room.
    o = search(std::nullopt, n249);
    EXPECT_EQ(o.rc, kSearchDirectoryTooLong);
    EXPECT_EQ(o.path, "unwritten");

    // Only a one-character directory leaves room for it: 1 + 10 + 249 = 260.
    const std::string cwd = data_dir("cwd");
    add_table(cwd, n249);
    {
        zeqtest::ScopedCwd in_cwd(cwd);
        o = search(";", n249);
        EXPECT_EQ(o.rc, 0);
        EXPECT_EQ(o.path, ".\\uconvTab\\" + n249);
        EXPECT_EQ(o.path.size(), kTablePathMax);
    }

    // A directory too long for the name is skipped; a later one can still
    // have the table.
    const std::string d1 = data_dir("d1");
    add_table(d1, name_);
    const std::string too_long = d1 + std::string(260 - 10 - name_.size() - d1.size() + 1, 'x');
    ASSERT_GT(too_long.size() + 10 + name_.size(), kTablePathMax);
    o = search(too_long + ";" + d1, name_);
    EXPECT_EQ(o.rc, 0);
    EXPECT_EQ(o.path, table_in(d1, name_));
    o = search(too_long, name_);
    EXPECT_EQ(o.rc, kSearchDirectoryTooLong);

    // A file name from the list that would make the path too long skips the
    // directory as too long as well.
    const std::string long_file(255, 'f');
    add_list(d1, name_ + "-LONG " + long_file + "\n");
    o = search(d1, name_ + "-LONG");
    EXPECT_EQ(o.rc, kSearchDirectoryTooLong);
    EXPECT_EQ(o.path, "unwritten");
    const std::string d2 = data_dir("d2");
    add_table(d2, name_ + "-LONG");
    EXPECT_EQ(search(d1 + ";" + d2, name_ + "-LONG").path, table_in(d2, name_ + "-LONG"));
}

TEST_F(TableSearchTest, AllocationFailuresAreReported) {
    const std::string d1 = data_dir("d1");
    add_table(d1, "listed.tbl");
    add_list(d1, name_ + " listed.tbl\n");
    // A LOCPATH too long for the search's stack copy is copied to the heap;
    // no memory for that copy is no memory, not a missing table. (The long
    // element behind d1 is never reached.)
    {
        zeqtest::ScopedEnv env("LOCPATH", d1 + ";" + std::string(4096, 'x'));
        char path[kTablePathMax + 1] = "unwritten";
        fault_alloc_fail_at(1);
        EXPECT_EQ(table_search(name_.c_str(), path), kSearchNoMemory);
        fault_alloc_fail_at(0);
        EXPECT_STREQ(path, "unwritten");
        fault_alloc_fail_at(0);
        EXPECT_EQ(table_search(name_.c_str(), path), 0);
        EXPECT_EQ(std::string(path), table_in(d1, "listed.tbl"));
    }
    // A short LOCPATH is copied without the heap: the first allocation is
    // the index list's (its path, its FILE, its text, its block, the key).
    // Any of them failing is no memory too, never "not found": a table that
    // is there must not pass for missing.
    for (long n = 1;; ++n) {
        SCOPED_TRACE(n);
        zeqtest::ScopedEnv env("LOCPATH", d1);
        char path[kTablePathMax + 1] = "unwritten";
        fault_alloc_fail_at(n);
        const int rc = table_search(name_.c_str(), path);
        fault_alloc_fail_at(0);
        if (rc == 0) {
            EXPECT_EQ(std::string(path), table_in(d1, "listed.tbl"));
            break;
        }
        EXPECT_EQ(rc, kSearchNoMemory);
        EXPECT_STREQ(path, "unwritten");
        ASSERT_LT(n, 10);
    }
}

}  // namespace
}  // namespace zeq
