// The code set name table and its configuration file "oxtcpcs.cfg". Each
// test writes its own file into a fresh data directory and reloads.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "api/support_env.h"
#include "codeset/code_set_names.h"

namespace zeq {
namespace {

struct Lookup {
    ResultCode rc;
    std::string name;
};

Lookup lookup(uint32_t code_page) {
    char name[65];
    std::memset(name, 'x', sizeof name);
    ResultCode rc = lookup_code_set(code_page, name);
    EXPECT_NE(std::memchr(name, '\0', sizeof name), nullptr);
    return {rc, name};
}

class CodeSetNamesTest : public testing::Test {
protected:
    test::TempDir data_;
    test::ScopedEnv locpath_{"LOCPATH", data_.path()};
    test::NamesReset names_;

    void config(const std::string& content) {
        test::write_file(data_.file("oxtcpcs.cfg"), content);
        code_set_names_reset_for_test();
    }
};

TEST_F(CodeSetNamesTest, DefaultsWithoutFile) {
    const std::pair<uint32_t, const char*> cases[] = {
        {37, "IBM-037"}, {5, "IBM-005"}, {1200, "UCS-2"}, {13488, "UCS-2"},
        {850, "IBM-850"}, {1388, "IBM-1388"}, {0x7FFFFFFF, "IBM-2147483647"},
    };
    for (auto [cp, name] : cases) {
        Lookup r = lookup(cp);
        EXPECT_EQ(r.rc, RC_OK) << cp;
        EXPECT_EQ(r.name, name);
    }
}

// The default name is written without printf; the C library's "IBM-%03ld"
// of the signed 32-bit value is the oracle, around every width change and
// the sign.
TEST_F(CodeSetNamesTest, DefaultNamesAsPrintfWritesThem) {
    const uint32_t cases[] = {0,          1,          9,          10,         99,
                              100,        999,        1000,       13487,      13489,
                              65535,      99999999,   0x7FFFFFFF, 0x80000000, 0x80000001,
                              0xFFFFFFFF, 0xFFFFFFFE, 0xFFFFFFF7, 0xFFFFFFF6, 0xFFFFFF9D,
                              0xFFFFFF9C, 0xFFFFFC19, 0xFFFFFC18};
    for (uint32_t cp : cases) {
        char expected[65];
        std::snprintf(expected, sizeof expected, "IBM-%03ld",
                      static_cast<long>(static_cast<int32_t>(cp)));
        EXPECT_EQ(lookup(cp).name, expected) << cp;
    }
}

struct FileCase {
    const char* what;
    std::string content;
    uint32_t code_page;
    const char* name;
    ResultCode first_rc;  // of the first lookup, which loads the file
};

// Each file is loaded fresh; the first lookup carries the load status when
// its code page has an entry, and a second lookup always gives RC_OK.
TEST_F(CodeSetNamesTest, FileCases) {
    const std::string name70(70, 'N');
    const FileCase cases[] = {
        {"last entry wins", "37 FOO\n37 BAR\n", 37, "BAR", RC_OK},
        {"file before the UCS-2 default", "1200 MYUCS\n", 1200, "MYUCS", RC_OK},
        {"other UCS-2 number keeps its default", "1200 MYUCS\n", 13488, "UCS-2", RC_OK},
        {"tab separator", "37\tIBM-037\n", 37, "IBM-037", RC_OK},
        {"several blanks, vertical tab, form feed", "37 \t\v\f IBM-037\n", 37, "IBM-037", RC_OK},
        {"CR LF", "37 IBM-037\r\n", 37, "IBM-037", RC_OK},
        {"trailing blanks and tabs dropped, inner kept", "37 A  B \t \r\n", 37, "A  B", RC_OK},
        {"last line without line feed", "37 FOO", 37, "FOO", RC_OK},
        {"comments, blank-led, tab-led and empty lines ignored",
         "# 37 NO\n 37 NO\n\t37 NO\n\n\r\n37 FOO\n#\n", 37, "FOO", RC_OK},
        {"single character line skipped", "7", 7, "IBM-007", RC_OK},
        {"name cut to 64 characters", "37 " + name70 + "\n", 37, nullptr, RC_OK},
        {"later entries cut too", "38 X\n37 " + name70 + "\n", 37, nullptr, RC_OK},
        {"plus sign", "+37 PLUS\n", 37, "PLUS", RC_OK},
        {"leading zeros", "0037 ZEROS\n", 37, "ZEROS", RC_OK},
        {"negative number compared as 32 bits", "-1 NEG\n", 0xFFFFFFFF, "NEG", RC_OK},
        {"clamped above", "99999999999 BIG\n", 0x7FFFFFFF, "BIG", RC_OK},
        {"clamped below", "-99999999999 SMALL\n", 0x80000000u, "SMALL", RC_OK},
        {"embedded NUL ends the text", std::string("37 AB\0CD\n", 9), 37, "AB", RC_OK},
        {"no white space after the number", "37 FOO\n37IBM-037\n", 37, "FOO", RC_FAILED},
        {"name missing", "37 FOO\n38\n", 37, "FOO", RC_FAILED},
        {"only blanks after the number", "37 FOO\n38   \n", 37, "FOO", RC_FAILED},
        {"letter before the number", "37 FOO\nx37 BAR\n", 37, "FOO", RC_FAILED},
        {"hexadecimal is not decimal", "37 FOO\n0x25 BAR\n", 37, "FOO", RC_FAILED},
        {"sign without digits", "37 FOO\n- BAR\n", 37, "FOO", RC_FAILED},
        {"malformed file, lookup without entry", "37 FOO\n37IBM-037\n", 500, "IBM-500", RC_OK},
    };
    for (const FileCase& c : cases) {
        SCOPED_TRACE(c.what);
        config(c.content);
        const std::string expected = c.name ? c.name : std::string(64, 'N');
        Lookup first = lookup(c.code_page);
        EXPECT_EQ(first.rc, c.first_rc);
        EXPECT_EQ(first.name, expected);
        Lookup again = lookup(c.code_page);
        EXPECT_EQ(again.rc, RC_OK);
        EXPECT_EQ(again.name, expected);
    }
}

// A malformed line costs only itself: the lines around it are used.
TEST_F(CodeSetNamesTest, MalformedLineKeepsTheOthers) {
    config("37 FOO\n37IBM-037\n38 BAR\n");
    EXPECT_EQ(lookup(500).rc, RC_OK);
    EXPECT_EQ(lookup(37).name, "FOO");
    Lookup r = lookup(38);
    EXPECT_EQ(r.rc, RC_OK);
    EXPECT_EQ(r.name, "BAR");
}

// Lines longer than the 4096-byte buffer are read in pieces of 4095
// characters, each taken as a line of its own; nothing is overrun.
TEST_F(CodeSetNamesTest, LongLines) {
    struct Case {
        const char* what;
        std::string content;
        uint32_t code_page;
        std::string name;
        ResultCode first_rc;
    };
    const Case cases[] = {
        {"continuation piece is malformed", "37 " + std::string(5000, 'A') + "\n38 BAR\n", 38,
         "BAR", RC_FAILED},
        {"first piece gives the entry", "37 " + std::string(5000, 'A') + "\n", 37,
         std::string(64, 'A'), RC_FAILED},
        {"continuation piece that reads as a line",
         "37 " + std::string(4092, 'X') + "38 BAR\n", 38, "BAR", RC_OK},
        {"line of exactly 4095 characters",
         "37 " + std::string(4092, 'Y') + "\n39 Z\n", 37, std::string(64, 'Y'), RC_OK},
        {"a megabyte without line feed", std::string(1 << 20, '7'), 7, "IBM-007", RC_OK},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        config(c.content);
        Lookup r = lookup(c.code_page);
        EXPECT_EQ(r.rc, c.first_rc);
        EXPECT_EQ(r.name, c.name);
    }
}

TEST_F(CodeSetNamesTest, FirstElementOfLocpath) {
    test::TempDir other;
    test::write_file(data_.file("oxtcpcs.cfg"), "37 FIRST\n");
    test::write_file(other.file("oxtcpcs.cfg"), "37 SECOND\n");
    test::set_env("LOCPATH", data_.path() + ";" + other.path());
    EXPECT_EQ(lookup(37).name, "FIRST");
    ASSERT_NE(config_directory, nullptr);
    EXPECT_EQ(std::string(config_directory), data_.path());
    EXPECT_EQ(test::get_env("LOCPATH"), data_.path() + ";" + other.path());
}

// A directory ending in a backslash gets no second separator.
TEST_F(CodeSetNamesTest, DirectoryEndingInBackslash) {
    test::write_file(data_.file("oxtcpcs.cfg"), "37 FOO\n");
    test::set_env("LOCPATH", data_.path() + "\\");
    EXPECT_EQ(lookup(37).name, "FOO");
}

TEST_F(CodeSetNamesTest, CurrentDirectoryWithoutLocpath) {
    test::write_file(data_.file("oxtcpcs.cfg"), "37 HERE\n");
    const auto saved = std::filesystem::current_path();
    test::set_env("LOCPATH", std::nullopt);
    std::filesystem::current_path(data_.path());
    Lookup r = lookup(37);
    std::filesystem::current_path(saved);
    EXPECT_EQ(r.name, "HERE");
    EXPECT_EQ(config_directory, nullptr);
}

// The path is built in the 4096-byte buffer: a path of 4095 characters is
// used, a longer one is refused like a missing file, and a directory of any
// length never overruns anything.
TEST_F(CodeSetNamesTest, PathLengthLimit) {
    const std::size_t file_part = 1 + std::strlen("oxtcpcs.cfg");  // separator and name
    const std::size_t target = 4095 - file_part;
    std::string dir = data_.path();
    while (target - dir.size() > 256) {
        dir += "/" + std::string(200, 'd');
        std::filesystem::create_directory(dir);
    }
    dir += "/" + std::string(target - dir.size() - 1, 'e');
    std::filesystem::create_directory(dir);
    ASSERT_EQ(dir.size() + file_part, 4095u);
    test::write_file(dir + "/oxtcpcs.cfg", "37 DEEP\n");
    test::set_env("LOCPATH", dir);
    Lookup r = lookup(37);
    EXPECT_EQ(r.rc, RC_OK);
    EXPECT_EQ(r.name, "DEEP");

    for (std::size_t length : {dir.size() + 1, std::size_t{4096}, std::size_t{100000}}) {
        code_set_names_reset_for_test();
        test::set_env("LOCPATH", dir + std::string(length - dir.size(), 'z'));
        r = lookup(37);
        EXPECT_EQ(r.rc, RC_OK) << length;
        EXPECT_EQ(r.name, "IBM-037") << length;
    }
}

// The table loads once per process: a changed file is not read again.
TEST_F(CodeSetNamesTest, LoadsOnce) {
    config("37 FOO\n");
    EXPECT_EQ(lookup(37).name, "FOO");
    test::write_file(data_.file("oxtcpcs.cfg"), "37 BAR\n");
    EXPECT_EQ(lookup(37).name, "FOO");
    std::filesystem::remove(data_.file("oxtcpcs.cfg"));
    code_set_names_reset_for_test();
    EXPECT_EQ(lookup(37).name, "IBM-037");
    test::write_file(data_.file("oxtcpcs.cfg"), "37 BAR\n");
    EXPECT_EQ(lookup(37).name, "IBM-037");  // a missing file is not looked for again
}

// Out of memory anywhere in the first load (the directory copy, the FILE,
// the growing table): that lookup reports RC_NO_MEMORY, and the next one,
// with memory back, loads the whole file; no name of the file is ever
// answered by a default.
TEST_F(CodeSetNamesTest, AllocationFailureWhileLoading) {
    std::string content;
    const int kEntries = 40;
    for (int i = 0; i < kEntries; ++i)
        content += std::to_string(1000 + i) + " NAME" + std::to_string(i) + "\n";
    test::write_file(data_.file("oxtcpcs.cfg"), content);

    bool completed = false;
    bool saw_no_memory = false;
    for (long n = 1; n < 100 && !completed; ++n) {
        SCOPED_TRACE(n);
        code_set_names_reset_for_test();
        fault_alloc_fail_at(n);
        Lookup first = lookup(1000);
        completed = fault_alloc_count() < n;
        fault_alloc_fail_at(0);
        if (first.rc == RC_NO_MEMORY) {
            saw_no_memory = true;
        } else {
            EXPECT_EQ(first.rc, RC_OK);
            EXPECT_EQ(first.name, "NAME0");
        }
        for (int i = 0; i < kEntries; ++i) {
            Lookup r = lookup(1000 + static_cast<uint32_t>(i));
            EXPECT_EQ(r.rc, RC_OK);
            EXPECT_EQ(r.name, "NAME" + std::to_string(i));
        }
    }
    EXPECT_TRUE(completed);
    EXPECT_TRUE(saw_no_memory);
}

// A configuration directory longer than the platform layer's stack buffer:
// the file name reaching the file system takes a heap block (allocation 2,
// after the copy of LOCPATH). Without it the lookup reports RC_NO_MEMORY and
// names nothing from a default; the next lookup reads the file.
TEST_F(CodeSetNamesTest, LongConfigDirectoryWithoutMemoryLoadsAgain) {
    test::write_file(data_.file("oxtcpcs.cfg"), "37 FOO\n");
    std::string long_dir = data_.path();
    for (int i = 0; i < 600; ++i) long_dir += "\\.";
    test::ScopedEnv env("LOCPATH", long_dir + ";" + data_.path());

    code_set_names_reset_for_test();
    fault_alloc_fail_at(2);
    const Lookup starved = lookup(37);
    fault_alloc_fail_at(0);
    EXPECT_EQ(starved.rc, RC_NO_MEMORY);

    EXPECT_EQ(lookup(37).name, "FOO");
}

// The first load meets a FIFO where the file should be: it is refused like
// a file that cannot be read (nothing blocks), and the defaults answer.
TEST_F(CodeSetNamesTest, FifoInPlaceOfTheFileDoesNotBlock) {
    ASSERT_EQ(mkfifo(data_.file("oxtcpcs.cfg").c_str(), 0600), 0);
    code_set_names_reset_for_test();
    alarm(60);  // a blocking open fails the test instead of hanging it
    const Lookup r = lookup(37);
    alarm(0);
    EXPECT_EQ(r.rc, RC_OK);
    EXPECT_EQ(r.name, "IBM-037");
}

// First lookups on many threads at once: one load, every thread sees the
// whole table, and the load status reaches exactly one of them.
TEST_F(CodeSetNamesTest, ConcurrentFirstLookups) {
    test::write_file(data_.file("oxtcpcs.cfg"), "37 FOO\n37IBM-037\n");
    const int kThreads = 8;
    for (int round = 0; round < 20; ++round) {
        code_set_names_reset_for_test();
        std::atomic<int> ready{0};
        std::vector<Lookup> results(kThreads);
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; ++t) {
            threads.emplace_back([&, t] {
                ready.fetch_add(1);
                while (ready.load() < kThreads) std::this_thread::yield();
                char name[65];
                results[t].rc = lookup_code_set(37, name);
                results[t].name = name;
            });
        }
        for (auto& th : threads) th.join();
        int failed = 0;
        for (const Lookup& r : results) {
            EXPECT_EQ(r.name, "FOO");
            failed += r.rc == RC_FAILED;
        }
        EXPECT_EQ(failed, 1) << "round " << round;
    }
}

}  // namespace
}  // namespace zeq
