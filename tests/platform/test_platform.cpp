// The POSIX platform layer: paths with backslashes reach the file system with
// slashes, and paths or names too long for the layer's stack buffer take a
// platform_alloc block, whose failure is a clean failure (never an exception
// and never memory that bypasses the allocation hook).
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "api/support_env.h"
#include "platform/alloc.h"
#include "support/fault_alloc.h"
#include "platform/platform.h"

namespace zeq {
namespace {

class PlatformTest : public testing::Test {
protected:
    test::TempDir dir_;
    void TearDown() override { fault_alloc_fail_at(0); }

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
        fault_alloc_fail_at(0);
        EXPECT_TRUE(platform_path_exists(path.c_str()));
        std::FILE* f = platform_fopen(path.c_str(), "rb");
        ASSERT_NE(f, nullptr);
        EXPECT_EQ(read_all(f), "table");
        std::fclose(f);
        // The open counts as one allocation point (the C library's FILE);
        // a long path takes a heap block for each of the two calls.
        EXPECT_EQ(fault_alloc_count(), path.size() < 512 ? 1 : 3);
        EXPECT_FALSE(platform_path_exists(spelled("missing", dots).c_str()));
    }
    EXPECT_TRUE(platform_path_exists(spelled("", 3).c_str()));  // a directory exists too
}

TEST_F(PlatformTest, NoMemoryForALongPathFailsCleanly) {
    test::write_file(dir_.file("t.bin"), "table");
    const std::string path = spelled("t.bin", 1500);
    fault_alloc_fail_at(1);
    FileOpenFailure failure = FileOpenFailure::kNone;
    EXPECT_EQ(platform_fopen(path.c_str(), "rb", &failure), nullptr);
    EXPECT_EQ(failure, FileOpenFailure::kNoMemory);
    fault_alloc_fail_at(1);
    EXPECT_FALSE(platform_path_exists(path.c_str()));
    // The next attempt with memory works: nothing was left half done.
    fault_alloc_fail_at(0);
    EXPECT_TRUE(platform_path_exists(path.c_str()));
}

// Blocks on lines of their own: each starts a 64-byte line, and no block
// malloc hands out before or after it has a byte on its lines, whatever its
// size; without memory the allocation fails cleanly.
TEST_F(PlatformTest, BlocksOnLinesOfTheirOwnShareNoLine) {
    for (const std::size_t size : {std::size_t{1}, std::size_t{8}, std::size_t{63}, std::size_t{64},
                                   std::size_t{65}, std::size_t{200}, std::size_t{5000}}) {
        SCOPED_TRACE(size);
        std::vector<void*> before;
        for (int i = 0; i < 64; ++i) before.push_back(platform_alloc(8 + i % 40));
        auto* block = static_cast<unsigned char*>(platform_alloc_lines(size));
        ASSERT_NE(block, nullptr);
        std::vector<void*> after;
        for (int i = 0; i < 64; ++i) after.push_back(platform_alloc(8 + i % 40));
        const auto start = reinterpret_cast<std::uintptr_t>(block);
        EXPECT_EQ(start % 64, 0u);
        const std::uintptr_t end = start + (size + 63) / 64 * 64;
        std::memset(block, 0xA5, end - start);  // all of its lines are its own
        for (const std::vector<void*>* blocks : {&before, &after})
            for (std::size_t i = 0; i < blocks->size(); ++i) {
                const auto p = reinterpret_cast<std::uintptr_t>((*blocks)[i]);
                EXPECT_TRUE(p + 8 + i % 40 <= start || p >= end) << "a block at " << p - start;
            }
        platform_free_lines(block);
        for (void* b : before) platform_free(b);
        for (void* b : after) platform_free(b);
    }
    fault_alloc_fail_at(1);
    EXPECT_EQ(platform_alloc_lines(100), nullptr);
    fault_alloc_fail_at(0);
    platform_free_lines(nullptr);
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
    fault_alloc_fail_at(1);
    EXPECT_EQ(platform_putenv((long_name + "=v").c_str()), -1);
    fault_alloc_fail_at(0);
    EXPECT_EQ(platform_getenv(long_name.c_str()), nullptr);
}

// Two variables in one walk give what getenv gives for each: set, unset,
// empty, beside names that share their first bytes or are a prefix of them.
TEST_F(PlatformTest, GetenvBothAgreesWithGetenv) {
    struct Case {
        std::vector<std::pair<const char*, const char*>> set;  // null value: unset
        const char* first;
        const char* second;
    };
    const Case cases[] = {
        {{{"ZEQ_PB_ONE", "a"}, {"ZEQ_PB_TWO", "b;c"}}, "ZEQ_PB_ONE", "ZEQ_PB_TWO"},
        {{{"ZEQ_PB_ONE", nullptr}, {"ZEQ_PB_TWO", "b"}}, "ZEQ_PB_ONE", "ZEQ_PB_TWO"},
        {{{"ZEQ_PB_ONE", "a"}, {"ZEQ_PB_TWO", nullptr}}, "ZEQ_PB_ONE", "ZEQ_PB_TWO"},
        {{{"ZEQ_PB_ONE", nullptr}, {"ZEQ_PB_TWO", nullptr}}, "ZEQ_PB_ONE", "ZEQ_PB_TWO"},
        {{{"ZEQ_PB_ONE", ""}, {"ZEQ_PB_TWO", "="}}, "ZEQ_PB_ONE", "ZEQ_PB_TWO"},
        // Longer and shorter names with the same start; the same name twice.
        {{{"ZEQ_PB_ONEX", "long"}, {"ZEQ_PB_ON", "short"}, {"ZEQ_PB_ONE", nullptr}},
         "ZEQ_PB_ONE", "ZEQ_PB_ON"},
        {{{"ZEQ_PB_ONE", "x"}}, "ZEQ_PB_ONE", "ZEQ_PB_ONE"},
        // Names of one character go to getenv.
        {{{"Z", "z"}, {"ZEQ_PB_TWO", "t"}}, "Z", "ZEQ_PB_TWO"},
        {{{"LOCPATH", "/a;/b"}, {"ZEQICONV_PATH", "/c"}}, "ZEQICONV_PATH", "LOCPATH"},
    };
    for (const Case& c : cases) {
        std::vector<std::unique_ptr<test::ScopedEnv>> env;
        for (const auto& [name, value] : c.set) {
            env.push_back(std::make_unique<test::ScopedEnv>(
                name, value != nullptr ? std::optional<std::string>(value) : std::nullopt));
        }
        const char* first = reinterpret_cast<const char*>(1);
        const char* second = reinterpret_cast<const char*>(1);
        platform_getenv_both(c.first, c.second, &first, &second);
        EXPECT_EQ(first, std::getenv(c.first)) << c.first;
        EXPECT_EQ(second, std::getenv(c.second)) << c.second;
    }
}

// Data files open without blocking, and only regular files: a FIFO without
// writer (a blocking open would wait for ever), a directory and a device are
// refused as not regular (a missing file cannot be opened). The open is an
// allocation point of its own (the C library's FILE): failed by the hook, it
// is no memory.
TEST_F(PlatformTest, DataFilesAreRegularFilesOpenedWithoutBlocking) {
    alarm(60);  // a blocking open fails the test instead of hanging it
    test::write_file(dir_.file("regular"), "table");
    ASSERT_EQ(mkfifo(dir_.file("fifo").c_str(), 0600), 0);
    ASSERT_EQ(symlink("/dev/null", dir_.file("device").c_str()), 0);
    for (const char* name : {"fifo", "device", ""}) {
        SCOPED_TRACE(name);
        FileOpenFailure failure = FileOpenFailure::kNone;
        EXPECT_EQ(platform_fopen(spelled(name, 0).c_str(), "rb", &failure), nullptr);
        EXPECT_EQ(failure, FileOpenFailure::kNotRegular);
    }
    FileOpenFailure failure = FileOpenFailure::kNotRegular;
    std::FILE* f = platform_fopen(spelled("regular", 0).c_str(), "rb", &failure);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(failure, FileOpenFailure::kNone);
    EXPECT_EQ(read_all(f), "table");
    std::fclose(f);
    EXPECT_EQ(platform_fopen(spelled("missing", 0).c_str(), "rb", &failure), nullptr);
    EXPECT_EQ(failure, FileOpenFailure::kCannotOpen);

    fault_alloc_fail_at(1);
    EXPECT_EQ(platform_fopen(spelled("regular", 0).c_str(), "rb", &failure), nullptr);
    EXPECT_EQ(failure, FileOpenFailure::kNoMemory);
    alarm(0);
}

// A first run that fails for a passing reason leaves the flag unset: the
// next call runs it again; one that succeeds holds for good.
int g_runs = 0;
bool fail_first_run() { return ++g_runs > 1; }

TEST_F(PlatformTest, OnceRetryRunsAgainAfterAFailedRun) {
    PlatformOnce once = ZEQ_PLATFORM_ONCE_INIT;
    g_runs = 0;
    platform_once_retry(&once, fail_first_run);
    EXPECT_EQ(g_runs, 1);
    EXPECT_FALSE(platform_once_done(&once));
    platform_once_retry(&once, fail_first_run);
    EXPECT_EQ(g_runs, 2);
    EXPECT_TRUE(platform_once_done(&once));
    platform_once_retry(&once, fail_first_run);
    EXPECT_EQ(g_runs, 2);
}

// Callers that meet a first run wait for it (asleep on a condition
// variable) and then see it done; the run happens once. The first run is
// held until every other thread has arrived.
std::atomic<int> g_arrived{0};
std::atomic<int> g_held_runs{0};
constexpr int kWaiters = 6;
void held_run() {
    ++g_held_runs;
    while (g_arrived.load() < kWaiters) std::this_thread::yield();
}

TEST_F(PlatformTest, OnceWaitersSeeTheRunDone) {
    static PlatformOnce once = ZEQ_PLATFORM_ONCE_INIT;
    std::thread first([] { platform_once(&once, held_run); });
    while (g_held_runs.load() == 0) std::this_thread::yield();
    std::vector<std::thread> waiters;
    std::atomic<int> saw_done{0};
    for (int i = 0; i < kWaiters; ++i) {
        waiters.emplace_back([&] {
            ++g_arrived;
            platform_once(&once, held_run);
            saw_done += platform_once_done(&once) ? 1 : 0;
        });
    }
    first.join();
    for (auto& t : waiters) t.join();
    EXPECT_EQ(g_held_runs.load(), 1);
    EXPECT_EQ(saw_done.load(), kWaiters);
}

}  // namespace
}  // namespace zeq

namespace zeq {
namespace {

// The library's own file: linked in statically here, it is this program;
// the path is the one the system loaded, and a room too small gives 0.
TEST(PlatformLibraryPath, NamesTheFileTheCodeWasLoadedFrom) {
    char path[4096];
    const std::size_t length = platform_library_path(path, sizeof path);
    ASSERT_GT(length, 0u);
    EXPECT_EQ(std::strlen(path), length);
    char self[4096];
    const ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
    ASSERT_GT(n, 0);
    self[n] = '\0';
    struct stat a {}, b {};
    ASSERT_EQ(::stat(path, &a), 0) << path;
    ASSERT_EQ(::stat(self, &b), 0) << self;
    EXPECT_EQ(a.st_ino, b.st_ino) << path << " is not " << self;
    EXPECT_EQ(a.st_dev, b.st_dev);
    char small[4];
    EXPECT_EQ(platform_library_path(small, sizeof small), 0u);
    EXPECT_EQ(platform_library_path(path, length), 0u);  // no room for the NUL
    EXPECT_EQ(platform_library_path(path, length + 1), length);
}

}  // namespace
}  // namespace zeq
