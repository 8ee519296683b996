// Many threads creating, using and closing table objects of a few tables at
// once: no use count lost, every conversion right. Meant to run under the
// thread sanitizer as well.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "locate/table_cache.h"
#include "object/table_writer.h"
#include "converter/table_object.h"
#include "table/uconv_object.h"

namespace zeq {
namespace {

TEST(TableCacheStress, SixteenThreadsCreateConvertAndClose) {
    constexpr int kThreads = 16;
    constexpr int kRounds = 200;
    zeqtest::TempDir dir;
    const std::vector<std::string> names = {"STRESS-A", "STRESS-B", "STRESS-C", "STRESS-D"};
    for (std::size_t i = 0; i < names.size(); ++i) {
        // Each table maps 'a' to a byte of its own, so a mixed-up entry shows.
        auto m = zeqtest::ascii_map();
        m.erase('a');
        m.erase(static_cast<uint8_t>('0' + i));
        m[static_cast<uint8_t>('0' + i)] = 'a';
        zeqtest::write_file(dir.fs_path() / "uconvTab" / names[i], zeqtest::sbcs_table(m, "?"));
    }
    zeqtest::ScopedEnv locpath("LOCPATH", dir.str());

    std::atomic<int> failures{0};
    std::atomic<bool> go{false};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            while (!go.load()) std::this_thread::yield();
            for (int r = 0; r < kRounds; ++r) {
                // Hold two objects at a time, of different tables.
                const std::size_t i = static_cast<std::size_t>(t + r) % names.size();
                const std::size_t j = (i + 1) % names.size();
                UconvObject* first = nullptr;
                UconvObject* second = nullptr;
                if (table_object_open(names[i].c_str(), 0, 3, 0, "", &first) != 0 ||
                    table_object_open(names[j].c_str(), 0, 3, 0, "", &second) != 0) {
                    ++failures;
                    if (first) table_object_close(first);
                    continue;
                }
                const uint8_t ucs[] = {'a', 0};
                uint8_t out = 0;
                uint32_t n = 1, room = 1, subs = 0;
                if (uconv_from_ucs(first, ucs, &n, &out, &room, &subs) != 0 ||
                    out != '0' + i)
                    ++failures;
                if (table_object_close(first) != 0 || table_object_close(second) != 0) ++failures;
            }
        });
    }
    go = true;
    for (std::thread& th : threads) th.join();
    EXPECT_EQ(failures.load(), 0);

    // Racing first loads may have made more than one entry per path; all of
    // them are back at zero.
    int entries = 0;
    for (TableCacheEntry* e = table_cache_head_for_test(); e != nullptr; e = e->next) {
        const std::string path = e->table.path;
        if (path.rfind(dir.str(), 0) != 0) continue;
        ++entries;
        EXPECT_EQ(table_cache_use_count(e), 0) << path;
    }
    EXPECT_GE(entries, static_cast<int>(names.size()));
}

TEST(TableCacheStress, FirstAcquisitionsMeetingOnManyThreads) {
    // Within one process only the first test to touch the cache exercises
    // the creation of its mutex; ctest runs every test in its own process.
    constexpr int kThreads = 16;
    zeqtest::TempDir dir;
    std::vector<std::string> paths;
    for (int i = 0; i < 3; ++i) {
        zeqtest::write_file(dir.fs_path() / "uconvTab" / std::to_string(i),
                            zeqtest::sbcs_table(zeqtest::ascii_map()));
        paths.push_back(dir.str() + "\\uconvTab\\" + std::to_string(i));
    }
    std::atomic<int> failures{0};
    std::atomic<bool> go{false};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            while (!go.load()) std::this_thread::yield();
            for (int r = 0; r < 100; ++r) {
                TableCacheEntry* e = nullptr;
                const std::string& p = paths[static_cast<std::size_t>(t + r) % paths.size()];
                if (table_cache_acquire(p.c_str(), &e) != 0 || p != e->table.path) {
                    ++failures;
                    continue;
                }
                if (table_cache_release(e) != 0) ++failures;
            }
        });
    }
    go = true;
    for (std::thread& th : threads) th.join();
    EXPECT_EQ(failures.load(), 0);
    for (TableCacheEntry* e = table_cache_head_for_test(); e != nullptr; e = e->next)
        if (std::string(e->table.path).rfind(dir.str(), 0) == 0) {
            EXPECT_EQ(table_cache_use_count(e), 0);
        }
}

}  // namespace
}  // namespace zeq
