// zeqtab reading locale charmaps in glibc's format (charmap:FILE), plain and
// gzip'd: what each kind of line becomes, read back through the dump, and
// the charmaps it refuses.
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdio>

#include "support_zeqtab.h"

namespace zeq::test {
namespace {

struct CharmapCase {
    const char* name;
    const char* text;
    std::set<UcmLine> lines;  // the dump's mapping lines: (code point, bytes, flag)
    const char* subchar;      // the dump's <subchar>
};

const CharmapCase kCases[] = {
    {"plain",
     "<code_set_name> TEST1\n<comment_char> %\n<escape_char> /\n% alias T1\n<mb_cur_max> 1\n"
     "CHARMAP\n<U0000>     /x00         NULL\n<U0041>     /x41         LATIN CAPITAL LETTER A\n"
     "<U001A>     /x3f         SUBSTITUTE\nEND CHARMAP\nWIDTH\n<U0041> 1\nEND WIDTH\n",
     {{0x00, std::string(1, '\0'), 0}, {0x41, "\x41", 0}, {0x1A, "\x3F", 0}},
     "\\x3F"},
    // Other comment and escape characters, decimal and octal bytes, a line
    // continued, a range counting up, a one-way line.
    {"escapes_ranges_one_way",
     "<code_set_name> TEST2\n<comment_char> #\n<escape_char> \\\n# comment\nCHARMAP\n"
     "<U0030>..<U0032> \\x30 DIGITS\n<U0042> \\d66\n<U0043> \\103\n<U0044> \\\n  \\x44\n"
     "#IRREVERSIBLE#<U0045> \\x42\n<U003F> \\x3f\nEND CHARMAP\n",
     {{0x30, "0", 0}, {0x31, "1", 0}, {0x32, "2", 0}, {0x42, "B", 0}, {0x43, "C", 0}, {0x44, "D", 0},
      {0x3F, "?", 0}},
     "\\x3F"},
    // What a UCS-2 table cannot hold is dropped; the first line of a value or
    // of a byte sequence stays, a later one maps the other way only.
    {"dropped_and_repeated",
     "<code_set_name> TEST3\n<comment_char> %\n<escape_char> /\nCHARMAP\n<U0041> /x41\n"
     "<U0041><U030A> /xc5\n<U00010000> /x80\n<U0061> /x41\n<U0041> /x42\n<U003F> /x3f\nEND CHARMAP\n",
     {{0x41, "A", 0}, {0x61, "A", 1}, {0x41, "B", 3}, {0x3F, "?", 0}},
     "\\x3F"},
    // Two-byte characters make a mixed table.
    {"double_byte",
     "<code_set_name> TEST4\n<comment_char> %\n<escape_char> /\n<mb_cur_max> 2\nCHARMAP\n"
     "<U0041> /x41\n<U3000>..<U3001> /x81/xff\n<U001A> /x1a\nEND CHARMAP\n",
     {{0x41, "A", 0}, {0x3000, "\x81\xFF", 0}, {0x3001, std::string("\x82\x00", 2), 0}, {0x1A, "\x1A", 0}},
     "\\x1A"},
};

class Charmap : public testing::TestWithParam<CharmapCase> {};

void write_gzip(const std::string& path, const std::string& text) {
    gzFile f = gzopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(gzwrite(f, text.data(), static_cast<unsigned>(text.size())), static_cast<int>(text.size()));
    ASSERT_EQ(gzclose(f), Z_OK);
}

TEST_P(Charmap, BuildsWhatTheLinesSay) {
    const CharmapCase& c = GetParam();
    TempDir dir;
    write_file(dir.file("plain"), c.text);
    write_gzip(dir.file("packed.gz"), c.text);
    for (const char* file : {"plain", "packed.gz"}) {
        SCOPED_TRACE(file);
        RunResult built = run_zeqtab({"build", "charmap:" + dir.file(file), "-o", dir.file("table")});
        ASSERT_EQ(built.status, 0) << built.err;
        RunResult dumped = run_zeqtab({"dump", dir.file("table")});
        ASSERT_EQ(dumped.status, 0) << dumped.err;
        EXPECT_EQ(ucm_lines(dumped.out), c.lines) << dumped.out;
        EXPECT_EQ(ucm_header(dumped.out, "subchar"), c.subchar);
    }
}

std::string case_name(const testing::TestParamInfo<CharmapCase>& info) { return info.param.name; }

INSTANTIATE_TEST_SUITE_P(Lines, Charmap, testing::ValuesIn(kCases), case_name);

TEST(Charmap, RefusesWhatItCannotRead) {
    struct Bad {
        const char* text;
        const char* message;
    };
    const Bad bad[] = {
        {"<code_set_name> X\nCHARMAP\n<NUL> /x00\nEND CHARMAP\n", "expected a <Uxxxx> symbol"},
        {"<code_set_name> X\n<escape_char> /\nCHARMAP\n<U0041> /x4\nEND CHARMAP\n", "expected bytes"},
        {"<code_set_name> X\n<escape_char> /\nCHARMAP\n<U0041> /x41A\nEND CHARMAP\n", "bad byte sequence"},
        {"<code_set_name> X\n<escape_char> /\nCHARMAP\n<U0041> A\nEND CHARMAP\n", "expected bytes"},
        {"<code_set_name> X\n<escape_char> /\nCHARMAP\n<U0041> /x41\n", "CHARMAP without END CHARMAP"},
        {"<code_set_name> X\n", "no CHARMAP section"},
        {"<code_set_name> X\n<escape_char> /\nCHARMAP\n<U0042>..<U0041> /x41\nEND CHARMAP\n", "bad range"},
        {"<code_set_name> X\n<escape_char> /\nCHARMAP\n<UD800> /x41\nEND CHARMAP\n", "surrogate"},
    };
    TempDir dir;
    for (const Bad& b : bad) {
        write_file(dir.file("bad"), b.text);
        std::remove(dir.file("table").c_str());
        RunResult r = run_zeqtab({"build", "charmap:" + dir.file("bad"), "-o", dir.file("table")});
        EXPECT_EQ(r.status, 1) << b.text;
        EXPECT_NE(r.err.find(b.message), std::string::npos) << r.err;
        EXPECT_FALSE(file_exists(dir.file("table")));
    }
    RunResult missing = run_zeqtab({"build", "charmap:" + dir.file("none"), "-o", dir.file("table")});
    EXPECT_EQ(missing.status, 1);
    EXPECT_NE(missing.err.find("cannot open"), std::string::npos) << missing.err;
}

}  // namespace
}  // namespace zeq::test
