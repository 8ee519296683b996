// What stands where a data file is expected, and how long a loaded table
// serves: special files never block an open and are refused as unreadable;
// a table once loaded keeps converting whatever becomes of its file; the
// memo of found tables follows every change of the directory list, and a
// code set without a table is looked for again at each open.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "api/conversion_handle.h"
#include "api/conversion_step.h"
#include "converter/converter.h"
#include "locate/open_outcome.h"
#include "support_env.h"
#include "zeqiconv.h"

namespace zeq {
namespace {

namespace fs = std::filesystem;
using test::Bytes;
using test::hex;

std::string bundled(const char* name) { return std::string(ZEQ_SHARE_DIR) + "/uconvTab/" + name; }

// Kills the test process should an open block: a hang fails instead of
// stalling the suite. Not a timing check; the bound is generous.
class HangGuard {
public:
    HangGuard() { alarm(60); }
    ~HangGuard() { alarm(0); }
};

class TablesInService : public testing::Test {
protected:
    void SetUp() override {
        if (!fs::exists(bundled("IBM-037")) || !fs::exists(bundled("IBM-500")))
            GTEST_SKIP() << "bundled tables not built in " << ZEQ_SHARE_DIR;
        fs::create_directories(a_.path() + "/uconvTab");
        fs::create_directories(b_.path() + "/uconvTab");
        // Names of our own, so that no table of the default root can answer.
        test::write_file(a_.file("oxtcpcs.cfg"),
                         "4711 ZEQ-SPECIAL\n4712 ZEQ-KEPT\n4713 ZEQ-SWAPPED\n4714 ZEQ-LATE\n"
                         "4715 ZEQ-LISTED\n");
        test::set_env("LOCPATH", a_.path());
    }
    std::string table(const test::TempDir& dir, const std::string& file) const {
        return dir.path() + "/uconvTab/" + file;
    }
    static void install(const char* bundled_name, const std::string& path) {
        fs::copy_file(bundled(bundled_name), path, fs::copy_options::overwrite_existing);
    }

    struct Run {
        ResultCode init = RC_FAILED;
        bool tables = false;
        std::string out;
    };
    // Converts the bytes with a fresh handle to UCS-2.
    static Run to_ucs2(uint32_t code_page, const Bytes& input) {
        Run r;
        ConversionHandle* h = nullptr;
        r.init = QorICONV_Init(code_page, 1200, &h);
        if (r.init != RC_OK) return r;
        r.tables = h->first_step != nullptr && h->first_step->route == zeq::RouteKind::kTables;
        Bytes out(2 * input.size() + 8);
        uint32_t length = static_cast<uint32_t>(out.size());
        if (QorICONV_Convert(h, input.data(), static_cast<uint32_t>(input.size()), out.data(),
                             &length) == RC_OK) {
            out.resize(length);
            r.out = hex(out);
        }
        EXPECT_EQ(QorICONV_Term(h), RC_OK);
        return r;
    }

    test::TempDir a_, b_;
    test::ScopedEnv locpath_{"LOCPATH", std::nullopt};
    test::ScopedEnv table_path_{"ZEQICONV_PATH", std::nullopt};
    test::NamesReset names_;
    HangGuard guard_;
};

// A FIFO (no writer: a blocking open would wait for ever), a directory or a
// device where a table is expected: found, refused as not a regular file,
// and the conversion goes to the built-in tables. A FIFO in place of the
// index list is a list that cannot be read.
TEST_F(TablesInService, SpecialFilesAreRefusedWithoutBlocking) {
    struct Case {
        const char* what;
        std::function<void(const std::string&)> make;
    };
    const Case cases[] = {
        {"fifo", [](const std::string& p) { ASSERT_EQ(mkfifo(p.c_str(), 0600), 0); }},
        {"directory", [](const std::string& p) { fs::create_directory(p); }},
        {"device", [](const std::string& p) { fs::create_symlink("/dev/zero", p); }},
    };
    int round = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string name = "ZEQ-SPECIAL-" + std::to_string(round++);
        c.make(table(a_, name));
        OpenOutcome outcome;
        Converter* cd = converter_open_detailed("UCS-2", name.c_str(), &outcome);
        EXPECT_EQ(cd, invalid_converter());
        EXPECT_EQ(outcome.status, OpenStatus::kNotRegularFile);
        EXPECT_EQ(std::string(outcome.path), a_.path() + "\\uconvTab\\" + name);
        EXPECT_TRUE(open_outcome_falls_back(outcome.status));
    }
    // Through the exported functions: RC_OK on the built-in tables.
    ASSERT_EQ(mkfifo(table(a_, "ZEQ-SPECIAL").c_str(), 0600), 0);
    const Run fifo = to_ucs2(4711, {0x41});
    EXPECT_EQ(fifo.init, RC_OK);
    EXPECT_FALSE(fifo.tables);

    ASSERT_EQ(mkfifo(table(a_, "ucstbl.lst").c_str(), 0600), 0);
    OpenOutcome outcome;
    EXPECT_EQ(converter_open_detailed("UCS-2", "ZEQ-ONLY-LISTED", &outcome), invalid_converter());
    EXPECT_EQ(outcome.status, OpenStatus::kNoTable);
}

// Loaded once, a table serves for the life of the process: deleted or
// overwritten with garbage, under the same directory list and under another
// one that still leads to its path, and when found through the index list.
TEST_F(TablesInService, ALoadedTableOutlivesItsFile) {
    install("IBM-037", table(a_, "ZEQ-KEPT"));
    install("IBM-037", table(a_, "listed.tbl"));
    test::write_file(table(a_, "ucstbl.lst"), "ZEQ-LISTED listed.tbl\n");
    const Bytes input = {0xC1, 0x4A};
    const std::string expected = "41 00 A2 00";
    for (uint32_t cp : {4712u, 4715u}) ASSERT_EQ(to_ucs2(cp, input).out, expected) << cp;

    fs::remove(table(a_, "ZEQ-KEPT"));
    fs::remove(table(a_, "listed.tbl"));
    fs::remove(table(a_, "ucstbl.lst"));
    for (uint32_t cp : {4712u, 4715u}) {
        SCOPED_TRACE(cp);
        const Run r = to_ucs2(cp, input);
        EXPECT_TRUE(r.tables);
        EXPECT_EQ(r.out, expected);
    }
    test::write_file(table(a_, "ZEQ-KEPT"), "not a table");
    EXPECT_EQ(to_ucs2(4712, input).out, expected);

    // Another list: the search reaches the same path, which the cache holds.
    test::set_env("LOCPATH", b_.path() + ";" + a_.path());
    const Run other = to_ucs2(4712, input);
    EXPECT_TRUE(other.tables);
    EXPECT_EQ(other.out, expected);
}

// The memo answers only for the directory list it was made under: a
// directory put in front by QorICONV_Config, or a changed LOCPATH, with
// another table for the code set, is searched and wins.
TEST_F(TablesInService, AChangedDirectoryListIsSearchedAgain) {
    install("IBM-037", table(a_, "ZEQ-SWAPPED"));
    install("IBM-500", table(b_, "ZEQ-SWAPPED"));
    const Bytes input = {0x4A};
    EXPECT_EQ(to_ucs2(4713, input).out, "A2 00");  // 037: U+00A2
    EXPECT_EQ(to_ucs2(4713, input).out, "A2 00");
    test::set_env("LOCPATH", b_.path() + ";" + a_.path());
    EXPECT_EQ(to_ucs2(4713, input).out, "5B 00");  // 500: U+005B
    test::set_env("LOCPATH", a_.path());
    EXPECT_EQ(to_ucs2(4713, input).out, "A2 00");
    test::set_env("ZEQICONV_PATH", b_.path());
    EXPECT_EQ(to_ucs2(4713, input).out, "5B 00");
    test::set_env("ZEQICONV_PATH", std::nullopt);
    EXPECT_EQ(to_ucs2(4713, input).out, "A2 00");
    ASSERT_EQ(QorICONV_Config(b_.path().c_str()), RC_OK);
    EXPECT_EQ(to_ucs2(4713, input).out, "5B 00");
}

// A code set without a table is searched at every open: a table installed
// later is used by the next open.
TEST_F(TablesInService, ATableInstalledLaterIsFound) {
    const Bytes input = {0x4A};
    const Run before = to_ucs2(4714, input);
    EXPECT_EQ(before.init, RC_OK);
    EXPECT_FALSE(before.tables);
    install("IBM-500", table(a_, "ZEQ-LATE"));
    const Run after = to_ucs2(4714, input);
    EXPECT_TRUE(after.tables);
    EXPECT_EQ(after.out, "5B 00");
}

// Opens on many threads at once, the first ones racing to load and to
// remember the tables: every handle converts with them.
TEST_F(TablesInService, ConcurrentOpensShareTheRememberedTables) {
    install("IBM-037", table(a_, "ZEQ-KEPT"));
    install("IBM-500", table(a_, "ZEQ-SWAPPED"));
    const Bytes input = {0xC1, 0x4A};
    constexpr int kThreads = 8;
    std::atomic<int> ready{0};
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            ++ready;
            while (ready.load() < kThreads) std::this_thread::yield();
            for (int i = 0; i < 100; ++i) {
                const bool kept = (i + t) % 2 == 0;
                const Run r = to_ucs2(kept ? 4712 : 4713, input);
                if (!r.tables || r.out != (kept ? "41 00 A2 00" : "41 00 5B 00")) ++wrong;
            }
        });
    }
    for (auto& th : threads) th.join();
    EXPECT_EQ(wrong.load(), 0);
}

// The outcome of an open names the table and what stood in the way.
TEST_F(TablesInService, TheOutcomeTellsWhy) {
    install("IBM-037", table(a_, "ZEQ-GOOD"));
    test::write_file(table(a_, "ZEQ-SHORT"), "short");
    std::string bad(700, '\0');
    bad[0] = static_cast<char>(0xBC);
    bad[1] = 0x02;  // table_size 700, but no FE FF 01 00
    test::write_file(table(a_, "ZEQ-BAD"), bad);
    struct Case {
        const char* to;
        const char* from;
        OpenStatus status;
        const char* file;  // the path's file, "" for none
    };
    const Case cases[] = {
        {"UCS-2", "ZEQ-GOOD", OpenStatus::kOpened, "ZEQ-GOOD"},
        {"ZEQ-GOOD", "UCS-2", OpenStatus::kOpened, "ZEQ-GOOD"},
        {"UCS-2", "ZEQ-NONE", OpenStatus::kNoTable, ""},
        {"ZEQ-GOOD@sub=maybe", "UCS-2", OpenStatus::kMalformedModifier, ""},
        {"UCS-2", "ZEQ-SHORT", OpenStatus::kUnreadable, "ZEQ-SHORT"},
        {"UCS-2", "ZEQ-BAD", OpenStatus::kMalformed, "ZEQ-BAD"},
        {"ZEQ-GOOD@subchar=\\x3F\\x3F", "UCS-2", OpenStatus::kNoSubstitution, "ZEQ-GOOD"},
        // A pivot: the side that failed.
        {"ZEQ-GOOD", "ZEQ-NONE", OpenStatus::kNoTable, ""},
        {"ZEQ-BAD", "ZEQ-GOOD", OpenStatus::kMalformed, "ZEQ-BAD"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.from) + " to " + c.to);
        OpenOutcome outcome;
        Converter* cd = converter_open_detailed(c.to, c.from, &outcome);
        EXPECT_EQ(outcome.status, c.status) << open_status_name(outcome.status) << ": "
                                            << outcome.reason;
        EXPECT_EQ(cd != invalid_converter(), c.status == OpenStatus::kOpened);
        const std::string path = c.file[0] == '\0' ? "" : a_.path() + "\\uconvTab\\" + c.file;
        EXPECT_EQ(std::string(outcome.path), path);
        if (c.status == OpenStatus::kMalformed) {
            EXPECT_STRNE(outcome.reason, "");
        }
        if (cd != invalid_converter()) {
            EXPECT_EQ(converter_close(cd), 0);
        }
    }
}

}  // namespace
}  // namespace zeq
