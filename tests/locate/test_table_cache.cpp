// The table cache: sharing, the list order, refused files and failures.
#include <gtest/gtest.h>

#include <utility>
#include <string>

#include "locate/open_outcome.h"
#include "locate/table_cache.h"
#include "object/table_writer.h"
#include "platform/alloc.h"
#include "support/fault_alloc.h"

namespace zeq {
namespace {

namespace fs = std::filesystem;

// The sound image from which the malformed cases are made by changing or cutting a few bytes.
std::vector<uint8_t> good_table() { return zeqtest::sbcs_table(zeqtest::ascii_map()); }

// Finds an entry by the text of its path and returns its place counted from the head, which is 0.
// The result -1 means the path is not cached, which the failure tests use to show that nothing was
// left in the list.
int list_position(const std::string& path) {
    int i = 0;
    for (TableCacheEntry* e = table_cache_head_for_test(); e != nullptr; e = e->next, ++i)
        if (path == e->table.path) return i;
    return -1;
}

class TableCacheTest : public ::testing::Test {
protected:
    // A table file in the temporary directory; the path as the search would
    // build it (backslashes).
    std::string put(const std::string& name, const std::vector<uint8_t>& bytes) {
        // The file is written through a native path, but the returned text has backslashes. The
        // cache compares and stores that text, so tests must pass it on unchanged.
        zeqtest::write_file(dir_.fs_path() / "uconvTab" / name, bytes);
        return dir_.str() + "\\uconvTab\\" + name;
    }
    // Entries outlive the test that made them, because the cache belongs to the process. A
    // directory for each test keeps their paths apart, even though several tests name their file
    // T.
    zeqtest::TempDir dir_;
};

TEST_F(TableCacheTest, TwoAcquisitionsShareOneEntryAndOneRead) {
    const std::string path = put("T", good_table());
    TableCacheEntry* a = nullptr;
    TableCacheEntry* b = nullptr;
    ASSERT_EQ(table_cache_acquire(path.c_str(), &a), 0);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(table_cache_use_count(a), 1);
    EXPECT_STREQ(a->table.path, path.c_str());
    // Byte 4 starts the order mark FE FF, so this shows that the entry holds the bytes of the
    // file.
    EXPECT_EQ(a->table.table_data[4], 0xFE);
    fs::remove(dir_.fs_path() / "uconvTab" / "T");  // the second must not read it
    ASSERT_EQ(table_cache_acquire(path.c_str(), &b), 0);
    EXPECT_EQ(a, b);
    EXPECT_EQ(table_cache_use_count(b), 2);
    EXPECT_EQ(table_cache_release(a), 0);
    EXPECT_EQ(table_cache_release(b), 0);
    // Reading the count through a pointer that has been released works only because the cache
    // keeps entries at zero uses.
    EXPECT_EQ(table_cache_use_count(a), 0);
}

TEST_F(TableCacheTest, AnEntryStaysAfterItsLastRelease) {
    const std::string path = put("T", good_table());
    TableCacheEntry* e = nullptr;
    ASSERT_EQ(table_cache_acquire(path.c_str(), &e), 0);
    EXPECT_EQ(table_cache_release(e), 0);
    EXPECT_EQ(table_cache_use_count(e), 0);
    fs::remove(dir_.fs_path() / "uconvTab" / "T");
    TableCacheEntry* again = nullptr;
    ASSERT_EQ(table_cache_acquire(path.c_str(), &again), 0);
    // With the file gone, success and the same address show that the entry was reused and not
    // loaded again. Its count goes from 0 back to 1.
    EXPECT_EQ(again, e);
    EXPECT_EQ(table_cache_use_count(again), 1);
    EXPECT_EQ(table_cache_release(again), 0);
}

TEST_F(TableCacheTest, TwoSpellingsOfOneFileAreTwoEntries) {
    const std::string absolute = put("T", good_table());
    // The relative path below names the same file only while the test directory is the current
    // one.
    zeqtest::ScopedCwd in_dir(dir_.path());
    TableCacheEntry* a = nullptr;
    TableCacheEntry* b = nullptr;
    ASSERT_EQ(table_cache_acquire(absolute.c_str(), &a), 0);
    ASSERT_EQ(table_cache_acquire(".\\uconvTab\\T", &b), 0);
    // Entries are told apart by the path text, not by the file behind it, so one file may be held
    // in memory twice.
    EXPECT_NE(a, b);
    EXPECT_EQ(table_cache_release(a), 0);
    EXPECT_EQ(table_cache_release(b), 0);
}

TEST_F(TableCacheTest, FirstEntryStaysHeadAndLaterOnesGoRightBehindIt) {
    // Taken before anything is loaded, because the expected order depends on whether the cache
    // already has a head.
    TableCacheEntry* head_before = table_cache_head_for_test();
    const std::string x = put("X", good_table());
    const std::string y = put("Y", good_table());
    const std::string z = put("Z", good_table());
    for (const std::string& p : {x, y, z}) {
        TableCacheEntry* e = nullptr;
        ASSERT_EQ(table_cache_acquire(p.c_str(), &e), 0);
        EXPECT_EQ(table_cache_release(e), 0);
    }
    if (head_before == nullptr) {
        // The first tables of the process: X, Z, Y.
        EXPECT_EQ(list_position(x), 0);
        EXPECT_EQ(list_position(z), 1);
        EXPECT_EQ(list_position(y), 2);
    } else {
        // Earlier tests loaded the head: it stays, and the newest follows it.
        EXPECT_EQ(table_cache_head_for_test(), head_before);
        // With an earlier head H the list grows as H X, then H Y X, then H Z Y X, so the three new
        // entries stand in reverse order of loading.
        EXPECT_EQ(list_position(z), 1);
        EXPECT_EQ(list_position(y), 2);
        EXPECT_EQ(list_position(x), 3);
    }
}

TEST_F(TableCacheTest, MalformedFilesAreRefusedAndNotCached) {
    // The table is taken by value, so each case changes a copy of its own. The caller must keep at
    // + bytes.size() within the table, as nothing checks it here.
    auto with = [](std::vector<uint8_t> t, std::size_t at, std::vector<uint8_t> bytes) {
        for (std::size_t i = 0; i < bytes.size(); ++i) t[at + i] = bytes[i];
        return t;
    };
    // Overwrites table_size, the four bytes at offset 0 with the lowest first: 700 is 0x2BC and is
    // stored as BC 02 00 00.
    auto sized = [&](uint32_t size) {
        return with(good_table(), 0,
                    {uint8_t(size), uint8_t(size >> 8), uint8_t(size >> 16), uint8_t(size >> 24)});
    };
    const std::vector<uint8_t> good = good_table();
    // 627 bytes stop just short of offset 628, where the rows changed below begin.
    std::vector<uint8_t> truncated(good.begin(), good.begin() + 627);
    std::vector<uint8_t> shortened(good.begin(), good.end() - 4);  // table_size says more
    std::vector<uint8_t> bad_row = good;
    bad_row[628] = 0xFF;  // row of high byte 0 far outside the image
    bad_row[629] = 0xFF;
    struct Case {
        const char* what;
        std::vector<uint8_t> bytes;
        int rc;
        OpenStatus status;  // what the outcome records
    };
    constexpr OpenStatus kUnreadable = OpenStatus::kUnreadable;
    constexpr OpenStatus kMalformed = OpenStatus::kMalformed;
    // The cases fall into two groups. If the file cannot supply the bytes its size calls for, or
    // the size is 0, it is unreadable. If the bytes can be read but their content is wrong, it is
    // not a table. Sizes 100 and 700 belong to the second group, because the file does have that
    // many bytes.
    const Case cases[] = {
        {"shorter than the header", truncated, kCacheUnreadable, kUnreadable},
        {"table_size 0", sized(0), kCacheUnreadable, kUnreadable},
        {"table_size larger than the file", shortened, kCacheUnreadable, kUnreadable},
        {"table_size 4 GiB - 1", sized(0xFFFFFFFFu), kCacheUnreadable, kUnreadable},
        {"order mark FF FE", with(good, 4, {0xFF, 0xFE}), kCacheNotTable, kMalformed},
        {"version 2", with(good, 6, {2}), kCacheNotTable, kMalformed},
        {"subversion 1", with(good, 7, {1}), kCacheNotTable, kMalformed},
        {"table_size below the header", sized(100), kCacheNotTable, kMalformed},
        {"table_size below the fixed areas", sized(700), kCacheNotTable, kMalformed},
        {"kind 5", with(good, 78, {5, 0}), kCacheNotTable, kMalformed},
        {"a row outside the image", bad_row, kCacheNotTable, kMalformed},
    };
    int i = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string path = put("bad" + std::to_string(i++), c.bytes);
        // A pointer that is not null shows that a failed acquisition writes null into it. This
        // differs from index_list_load, which leaves its result untouched.
        TableCacheEntry* e = reinterpret_cast<TableCacheEntry*>(1);
        OpenOutcome outcome;
        open_outcome_clear(&outcome);
        EXPECT_EQ(table_cache_acquire_detailed(path.c_str(), &e, &outcome), c.rc);
        EXPECT_EQ(outcome.status, c.status);
        EXPECT_EQ(e, nullptr);
        EXPECT_EQ(list_position(path), -1);
    }

    // Missing files and directories cannot be read.
    fs::create_directories(dir_.fs_path() / "uconvTab" / "adir");
    // Both give the same return code; only the status in the outcome tells a directory from a
    // missing file.
    const std::pair<std::string, OpenStatus> unreadable[] = {
        {dir_.str() + "\\uconvTab\\missing", OpenStatus::kUnreadable},
        {dir_.str() + "\\uconvTab\\adir", OpenStatus::kNotRegularFile},
    };
    for (const auto& [path, status] : unreadable) {
        TableCacheEntry* e = reinterpret_cast<TableCacheEntry*>(1);
        OpenOutcome outcome;
        open_outcome_clear(&outcome);
        EXPECT_EQ(table_cache_acquire_detailed(path.c_str(), &e, &outcome), kCacheUnreadable);
        EXPECT_EQ(outcome.status, status) << path;
        EXPECT_EQ(e, nullptr);
        EXPECT_EQ(list_position(path), -1);
    }

    // Bytes FE FF 01 00 with the rest sound: loads.
    TableCacheEntry* e = nullptr;
    // The unchanged table must load, or the refusals above could come from the builder and not
    // from the altered bytes.
    ASSERT_EQ(table_cache_acquire(put("fine", good).c_str(), &e), 0);
    EXPECT_EQ(table_cache_release(e), 0);
}

TEST_F(TableCacheTest, NoMemoryForTheMutexOrTheEntry) {
    // In a fresh process the first allocation is the mutex, then the entry;
    // either failing gives kCacheNoMemory, caches nothing, and the next
    // acquisition tries again.
    const std::string path = put("T", good_table());
    for (long n = 1;; ++n) {
        SCOPED_TRACE(n);
        TableCacheEntry* e = reinterpret_cast<TableCacheEntry*>(1);
        OpenOutcome outcome;
        open_outcome_clear(&outcome);
        fault_alloc_fail_at(n);
        const int rc = table_cache_acquire_detailed(path.c_str(), &e, &outcome);
        fault_alloc_fail_at(0);
        // With these two allocations a fresh process succeeds at n = 3. If an earlier test has
        // already created the mutex, only the entry is left to fail and n = 2 succeeds.
        if (rc == 0) {
            EXPECT_EQ(table_cache_release(e), 0);
            break;
        }
        EXPECT_EQ(rc, kCacheNoMemory);
        EXPECT_EQ(outcome.status, OpenStatus::kNoMemory);
        EXPECT_EQ(e, nullptr);
        EXPECT_EQ(list_position(path), -1);
        // Ends the loop if acquisitions go on failing after the allocations expected here.
        ASSERT_LT(n, 4);
    }
}

TEST_F(TableCacheTest, ReleaseOfAnUnknownPointer) {
    // The entry lives on the stack and was never put into the list. It looks plausible, with a
    // path and a count, so only its absence from the cache can get it refused.
    TableCacheEntry stranger{};
    stranger.table.path = "x";
    stranger.uses[0].count = 5;
    EXPECT_EQ(table_cache_release(&stranger), kCacheBadEntry);
    // The refusal must come before the count is touched: 5 stays 5 and does not drop to 4.
    EXPECT_EQ(table_cache_use_count(&stranger), 5);
    EXPECT_EQ(table_cache_release(nullptr), kCacheBadEntry);
}

}  // namespace
}  // namespace zeq
