// The POSIX platform layer: paths with backslashes reach the file system with
// slashes, and paths or names too long for the layer's stack buffer take a
// platform_alloc block, whose failure is a clean failure (never an exception
// and never memory that bypasses the allocation hook).
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "api/support_env.h"
#include "platform/alloc.h"
#include "platform/platform.h"

namespace zeq {
namespace {

class PlatformTest : public testing::Test {
protected:
    test::TempDir dir_;
    void TearDown() override { platform_alloc_fail_at(0); }

    // dir_ in backslash form, then `dots` times ".\" and the file name:
    // a long spelling of one short path.
    std::string spelled(const std::string& file, std::size_t dots) const {
        std::string p = dir_.path();
        for (char& c : p)
            if (c == '/') c = '\\';
        p += '\\';
        for (std::size_t i = 0; i < dots; ++i) p += ".\\";
        return p + file;
    }

    static std::string read_all(std::FILE* f) {
        std::string s;
        char buffer[64];
        std::size_t n;
        while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) s.append(buffer, n);
        return s;
    }
};

// Short and long spellings (below and above the stack buffer) open and probe
// the same file; the long one takes exactly one allocation, the short none.
TEST_F(PlatformTest, PathsOfEveryLengthReachTheFile) {
    test::write_file(dir_.file("t.bin"), "table");
    for (std::size_t dots : {0, 100, 400, 1500}) {
        const std::string path = spelled("t.bin", dots);
        SCOPED_TRACE(path.size());
        platform_alloc_fail_at(0);
        EXPECT_TRUE(platform_path_exists(path.c_str()));
        std::FILE* f = platform_fopen(path.c_str(), "rb");
        ASSERT_NE(f, nullptr);
        EXPECT_EQ(read_all(f), "table");
        std::fclose(f);
        // The open counts as one allocation point (the C library's FILE);
        // a long path takes a heap block for each of the two calls.
        EXPECT_EQ(platform_alloc_count(), path.size() < 512 ? 1 : 3);
        EXPECT_FALSE(platform_path_exists(spelled("missing", dots).c_str()));
    }
    EXPECT_TRUE(platform_path_exists(spelled("", 3).c_str()));  // a directory exists too
}

TEST_F(PlatformTest, NoMemoryForALongPathFailsCleanly) {
    test::write_file(dir_.file("t.bin"), "table");
    const std::string path = spelled("t.bin", 1500);
    platform_alloc_fail_at(1);
    errno = 0;
    EXPECT_EQ(platform_fopen(path.c_str(), "rb"), nullptr);
    EXPECT_EQ(errno, ENOMEM);
    platform_alloc_fail_at(1);
    EXPECT_FALSE(platform_path_exists(path.c_str()));
    // The next attempt with memory works: nothing was left half done.
    platform_alloc_fail_at(0);
    EXPECT_TRUE(platform_path_exists(path.c_str()));
}

TEST_F(PlatformTest, PutenvSetsAndRemoves) {
    const std::string long_name = "ZEQ_PLATFORM_" + std::string(600, 'N');
    for (const std::string& name : {std::string("ZEQ_PLATFORM_SHORT"), long_name}) {
        SCOPED_TRACE(name.size());
        ASSERT_EQ(platform_putenv((name + "=a;b=c").c_str()), 0);
        ASSERT_NE(platform_getenv(name.c_str()), nullptr);
        EXPECT_STREQ(platform_getenv(name.c_str()), "a;b=c");
        EXPECT_EQ(platform_putenv((name + "=").c_str()), 0);  // an empty value removes
        EXPECT_EQ(platform_getenv(name.c_str()), nullptr);
    }
    EXPECT_EQ(platform_putenv("=x"), -1);
    EXPECT_EQ(platform_putenv("NO_EQUALS_SIGN"), -1);

    // No memory for the copy of a long name: refused, nothing set.
    platform_alloc_fail_at(1);
    EXPECT_EQ(platform_putenv((long_name + "=v").c_str()), -1);
    platform_alloc_fail_at(0);
    EXPECT_EQ(platform_getenv(long_name.c_str()), nullptr);
}

}  // namespace
}  // namespace zeq
