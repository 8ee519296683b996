// The tables installed with the library: found from the library's own file
// (here this program, which lies in the build tree's tests/ beside
// share/zeqiconv as an installed library lies in lib/ beside share/), searched
// after the given directories and the default root, and left out while
// ZEQICONV_NO_INSTALLED_TABLES is set.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <filesystem>
#include <string>
#include <vector>

#include "locate/table_locate.h"
#include "locate/table_search.h"
#include "support/temp_dir.h"

namespace zeq {
namespace {

namespace fs = std::filesystem;

// Sets a variable for the test's life and puts the old value back.
class EnvVar {
public:
    EnvVar(const char* name, const char* value) : name_(name) {
        if (const char* old = ::getenv(name)) {
            had_ = true;
            old_ = old;
        }
        if (value != nullptr)
            ::setenv(name, value, 1);
        else
            ::unsetenv(name);
    }
    ~EnvVar() {
        if (had_)
            ::setenv(name_, old_.c_str(), 1);
        else
            ::unsetenv(name_);
    }

private:
    const char* name_;
    bool had_ = false;
    std::string old_;
};

std::vector<std::string> walk() {
    std::vector<std::string> dirs;
    EXPECT_EQ(table_directories_walk(
                  [](void* context, const char* dir) {
                      static_cast<std::vector<std::string>*>(context)->push_back(dir);
                      return 0;
                  },
                  &dirs),
              0);
    return dirs;
}

TEST(InstalledTables, SearchedAfterTheGivenDirectoriesUnlessLeftOut) {
    const std::string share = fs::weakly_canonical(ZEQ_SHARE_DIR).string();
    if (!fs::exists(share + "/uconvTab/IBM-037")) GTEST_SKIP() << "bundled tables not built";
    if (fs::exists("/OXT/uconvTab")) GTEST_SKIP() << "/OXT/uconvTab exists on this machine";
    table_locate_reset_for_test();
    test_support::TempDir site;
    fs::create_directories(site.fs_path() / "uconvTab");
    fs::copy_file(share + "/uconvTab/IBM-500", site.fs_path() / "uconvTab" / "IBM-500");

    EnvVar table_path("ZEQICONV_PATH", nullptr);
    EnvVar locpath("LOCPATH", site.path().c_str());
    char path[kTablePathMax + 1];
    {
        EnvVar all("ZEQICONV_NO_INSTALLED_TABLES", nullptr);
        EXPECT_EQ(walk(), (std::vector<std::string>{site.path(), "\\OXT", share}));
        // The site's own table wins; what it lacks comes from the installed set.
        ASSERT_EQ(table_search("IBM-500", path), kSearchFound);
        EXPECT_EQ(std::string(path), site.path() + "\\uconvTab\\IBM-500");
        ASSERT_EQ(table_search("IBM-037", path), kSearchFound);
        EXPECT_EQ(std::string(path), share + "\\uconvTab\\IBM-037");
        // Also through the index list of the installed set.
        EXPECT_EQ(table_search("NO-SUCH-SET", path), kSearchNotFound);
    }
    for (const char* value : {"1", "yes"}) {
        EnvVar given_only("ZEQICONV_NO_INSTALLED_TABLES", value);
        EXPECT_EQ(walk(), (std::vector<std::string>{site.path(), "\\OXT"}));
        EXPECT_EQ(table_search("IBM-037", path), kSearchNotFound);
        ASSERT_EQ(table_search("IBM-500", path), kSearchFound);
    }
    // Set but empty counts as unset.
    EnvVar empty("ZEQICONV_NO_INSTALLED_TABLES", "");
    EXPECT_EQ(table_search("IBM-037", path), kSearchFound);
}

}  // namespace
}  // namespace zeq
