// zeqtab run as a process: .ucm fixtures of every kind through build, check,
// dump and the library's own kernels; sources the format cannot hold; load
// checks of damaged tables.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>

#include "support_zeqtab.h"
#include "locate/uconv_table_file.h"

namespace zeq::test {
namespace {

// One .ucm source with the options to build it and the kind the table must get. The same file may
// appear more than once: dbcs.ucm gives kind 2 by itself and kind 3 with "--kind 3".
struct Fixture {
    const char* file;
    std::vector<std::string> options;
    int kind;
};

// The kind belongs in the name because dbcs.ucm is used twice and gtest needs distinct names
// within a suite: dbcs_kind2 and dbcs_kind3. The stem goes in unchanged, so a fixture's file name
// may hold only letters, digits and underscores before its extension.
std::string test_name(const testing::TestParamInfo<Fixture>& info) {
    std::string name = std::filesystem::path(info.param.file).stem().string();
    return name + "_kind" + std::to_string(info.param.kind);
}

class RoundTrip : public testing::TestWithParam<Fixture> {};

// Both builds of the round trip take their arguments from here, so the rebuild from the dump runs
// with the same options as the first build. The byte comparison of the two images relies on that.
std::vector<std::string> build_args(const Fixture& f, const std::string& source, const std::string& out) {
    std::vector<std::string> args{"build"};
    args.insert(args.end(), f.options.begin(), f.options.end());
    args.insert(args.end(), {source, "-o", out});
    return args;
}

// The steps are chained: check, dump and the library all read the one table the first build wrote.
// ASSERT stands where a failure would leave the later steps nothing to work on, EXPECT where they
// can still tell something.
TEST_P(RoundTrip, BuildCheckDumpAndConvert) {
    const Fixture& f = GetParam();
    TempDir dir;
    std::filesystem::create_directory(dir.file("uconvTab"));
    const std::string source = std::string(ZEQTAB_DATA_DIR) + "/" + f.file;
    const std::string text = fixture(f.file);
    // The table file must bear the code set name from the source's header, in a directory
    // uconvTab, because LibTable below is given only the parent directory and that name.
    const std::string name = ucm_header(text, "code_set_name");
    const std::string table = dir.file("uconvTab/" + name);

    RunResult built = run_zeqtab(build_args(f, source, table));
    ASSERT_EQ(built.status, 0) << built.err;
    ASSERT_TRUE(file_exists(table));
    const std::string image = read_file(table);

    RunResult checked = run_zeqtab({"check", table});
    EXPECT_EQ(checked.status, 0) << checked.err;
    EXPECT_NE(checked.out.find("ok, kind " + std::to_string(f.kind)), std::string::npos) << checked.out;
    // The size that check reports is compared with the length of the file as read here, so the
    // expected number comes from the image itself and needs no change when a fixture grows.
    EXPECT_NE(checked.out.find(std::to_string(image.size()) + " bytes"), std::string::npos) << checked.out;

    // The dump gives the same mappings and header back ...
    RunResult dumped = run_zeqtab({"dump", table});
    ASSERT_EQ(dumped.status, 0) << dumped.err;
    EXPECT_EQ(ucm_lines(dumped.out), ucm_lines(text));
    for (const char* key : {"code_set_name", "subchar", "subchar1"})
        EXPECT_EQ(ucm_header(dumped.out, key), ucm_header(text, key)) << key;

    // ... and building from the dump makes the same image.
    write_file(dir.file("dump.ucm"), dumped.out);
    RunResult rebuilt = run_zeqtab(build_args(f, dir.file("dump.ucm"), dir.file("again")));
    ASSERT_EQ(rebuilt.status, 0) << rebuilt.err;
    EXPECT_TRUE(read_file(dir.file("again")) == image);

    // The library's kernels read the table as the source says: every UCS-2
    // value, and every character of the source.
    LibTable lib(dir.path(), name);
    ASSERT_TRUE(lib.ok()) << "uconv_create " << lib.create_result();
    // Asserted before the conversions, since the loop over single bytes below treats the shift
    // bytes by f.kind and would judge a table of another kind wrongly.
    ASSERT_EQ(lib.object()->kind, f.kind);
    const Expected e = expected_of(ucm_lines(text));
    // Runs over unmapped values and surrogates too, so a mapping the source does not have is
    // caught as well as a lost one. The counter is 32 bits wide because a uint16_t would wrap to 0
    // after 0xFFFF and the loop would not end.
    for (uint32_t u = 0; u < 0x10000; ++u) {
        std::string problem;
        auto got = lib.from_one(static_cast<uint16_t>(u), &problem);
        ASSERT_EQ(problem, "") << "U+" << std::hex << u;
        auto it = e.from.find(u);
        if (it == e.from.end())
            ASSERT_FALSE(got.has_value()) << "U+" << std::hex << u << " -> " << hex(*got);
        else
            ASSERT_EQ(got, it->second) << "U+" << std::hex << u;
    }
    // The other direction has its own map: a |1 line counts only from Unicode and a |3 line only
    // to Unicode, so e.to is not simply e.from turned round.
    for (const auto& [bytes, u] : e.to) {
        std::string problem;
        EXPECT_EQ(lib.to_one(bytes, &problem), u) << hex(bytes) << " " << problem;
    }
    // Single bytes that the source does not map and that start no longer
    // character have no mapping.
    std::set<char> leads;
    // Lead bytes are gathered from both directions, as a character may be mapped in one of them
    // only. A lead byte on its own is the start of an unfinished character, not an unmapped byte,
    // so the loop below must pass it over.
    for (const auto& [bytes, u] : e.to)
        if (bytes.size() > 1) leads.insert(bytes[0]);
    for (const auto& [u, bytes] : e.from)
        if (bytes.size() > 1) leads.insert(bytes[0]);
    for (int b = 0; b < 256; ++b) {
        std::string one(1, static_cast<char>(b));
        // In a kind 4 table 0x0E and 0x0F switch between the single-byte and double-byte states
        // and stand for no character. In the other kinds they are tested like any other byte.
        if (leads.count(one[0]) || e.to.count(one) || (f.kind == 4 && (b == 0x0E || b == 0x0F))) continue;
        std::string problem;
        EXPECT_EQ(lib.to_one(one, &problem), std::nullopt) << hex(one) << " " << problem;
    }
}

// Each of the kinds 1 to 4 is built at least once. Kind 3 comes up twice: forced on a source that
// would otherwise give kind 2, and chosen by the tool for mbcs.ucm.
INSTANTIATE_TEST_SUITE_P(Fixtures, RoundTrip,
                         testing::Values(Fixture{"sbcs.ucm", {}, 1}, Fixture{"dbcs.ucm", {}, 2},
                                         Fixture{"dbcs.ucm", {"--kind", "3"}, 3},
                                         Fixture{"mbcs.ucm", {}, 3}, Fixture{"stateful.ucm", {}, 4}),
                         test_name);

// A single-byte table has no extension section: what lies beyond U+FFFF
// or spans several code points is dropped, one count per mapping line.
TEST(Build, ReportsWhatAUcs2TableCannotHold) {
    TempDir dir;
    // Dropped mappings are reported on stderr but do not fail the build, hence status 0 together
    // with text in r.err. The test depends on sbcs.ucm holding exactly one line of each dropped
    // sort.
    RunResult r = run_zeqtab({"build", std::string(ZEQTAB_DATA_DIR) + "/sbcs.ucm", "-o", dir.file("t")});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("dropped 1 mapping of characters beyond U+FFFF"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("dropped 1 mapping of several code points"), std::string::npos) << r.err;
}

// Kind 1 marks unmapped values with a byte that at most one value maps to.
TEST(Build, Kind1UnmappedByte) {
    // `byte` is the marker expected in the table and `ucs` the one value that really maps to it. A
    // value that reads as the marker is unmapped unless it is `ucs`: with 0x3F and 0x001A, U+001A
    // converts to 3F and any other value reading 3F has no mapping.
    struct Case {
        const char* lines;
        uint8_t byte;
        uint16_t ucs;
    };
    // In the second case 0x3F has two values, while 0xC1 and 0xC2 have one each; 0xC1 wins as the
    // lower byte although its line comes last. In the third, 0x00 is taken by both U+0000 and
    // U+0100. The substitution byte 0x3F is free there, yet the lower 0x01 is expected, with 0 as
    // its value.
    const Case cases[] = {
        // The substitution byte, when exactly one value maps to it.
        {"<U001A> \\x3F |0\n<U0041> \\xC1 |0\n<U0042> \\xC2 |0\n", 0x3F, 0x001A},
        // Two values map to it: the lowest byte with one mapping instead.
        {"<U001A> \\x3F |0\n<U007F> \\x3F |1\n<U0042> \\xC2 |0\n<U0041> \\xC1 |0\n", 0xC1, 0x0041},
        // Every mapped byte is taken twice: a byte nothing maps to.
        {"<U0000> \\x00 |0\n<U0100> \\x00 |1\n", 0x01, 0x0000},
    };
    for (const Case& c : cases) {
        TempDir dir;
        write_file(dir.file("s.ucm"),
                   std::string("<code_set_name> \"S\"\n<subchar> \\x3F\nCHARMAP\n") + c.lines + "END CHARMAP\n");
        RunResult r = run_zeqtab({"build", dir.file("s.ucm"), "-o", dir.file("t")});
        ASSERT_EQ(r.status, 0) << r.err;
        std::string image = read_file(dir.file("t"));
        // Must come before the two reads below: they get a bare pointer without a length, so a
        // short image would be read past its end.
        ASSERT_GE(image.size(), 1656u);
        const uint8_t* t = reinterpret_cast<const uint8_t*>(image.data());
        EXPECT_EQ(table_unmapped_byte(t), c.byte) << c.lines;
        EXPECT_EQ(table_unmapped_byte_ucs(t), c.ucs) << c.lines;
        RunResult dumped = run_zeqtab({"dump", dir.file("t")});
        // The dump has to tell the marker's own mapping from the unmapped values. It must list
        // U+001A in the first case, and it must not list the values that merely read as the
        // marker.
        EXPECT_EQ(ucm_lines(dumped.out), ucm_lines(std::string("CHARMAP\n") + c.lines)) << c.lines;
    }
}

// A source that build must refuse. `label` becomes the test's name, so it holds letters and digits
// only; `message` is a part of the expected error text, not the whole of it.
struct Refusal {
    const char* label;
    const char* header;
    const char* lines;
    std::vector<std::string> options;
    const char* message;
};

class Refusals : public testing::TestWithParam<Refusal> {};

TEST_P(Refusals, NamedWithoutOutput) {
    const Refusal& c = GetParam();
    TempDir dir;
    write_file(dir.file("s.ucm"), std::string("<code_set_name> \"BAD\"\n") + c.header + "\nCHARMAP\n" + c.lines +
                                      "END CHARMAP\n");
    std::vector<std::string> args{"build"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    args.insert(args.end(), {dir.file("s.ucm"), "-o", dir.file("out")});
    RunResult r = run_zeqtab(args);
    // Status 1 means the input was refused; a misused command line gives 2, as
    // HelpVersionAndMisuse expects.
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    EXPECT_FALSE(file_exists(dir.file("out")));
    EXPECT_FALSE(file_exists(dir.file("out.tmp")));
}

// Several refusals keep reading unambiguous. The first byte alone must settle a character's
// length, so 81 cannot stand beside 81 40. The last two bytes are taken as one 16-bit code, so 00
// 41 would be 0x0041, the same as the single byte 41; after the prefix 8F the same limit holds.
// The long sequence is 90 followed by the 32 bytes A1 to C0, 33 in all, one more than a prefix of
// 30 and a two-byte code allow.
INSTANTIATE_TEST_SUITE_P(
    Sources, Refusals,
    testing::Values(
        Refusal{"LeadOfTwoLengths", "", "<U0041> \\x81 |0\n<U3000> \\x81\\x40 |0\n", {},
                "lead byte 0x81 starts characters of 1 and 2 bytes"},
        Refusal{"LeadOfTwoLengthsInTrie", "", "<U3000> \\x8F\\xA1 |0\n<U3001> \\x8F\\xA1\\xA1 |0\n", {},
                "lead byte 0x8F starts characters of 2 and 3 bytes"},
        Refusal{"TwoByteCodeBelow100", "", "<U0041> \\x41 |0\n<U3000> \\x00\\x41 |0\n", {},
                "a two-byte code below 0x100 would read as a single byte"},
        Refusal{"TrieCodeBelow100", "", "<U3000> \\x8F\\x00\\x41 |0\n", {}, "code below 0x100"},
        Refusal{"StatefulCodeBelow100", "<uconv_class> \"EBCDIC_STATEFUL\"", "<U3000> \\x00\\x41 |0\n", {},
                "below 0x100"},
        Refusal{"CodeFFFF", "", "<U3000> \\xFF\\xFF |0\n", {}, "0xFFFF marks a missing mapping"},
        Refusal{"ValueFFFF", "", "<UFFFF> \\x41 |3\n", {}, "U+FFFF cannot be stored"},
        Refusal{"SequenceOf33Bytes", "",
                "<U3000> \\x90\\xA1\\xA2\\xA3\\xA4\\xA5\\xA6\\xA7\\xA8\\xA9\\xAA\\xAB\\xAC\\xAD\\xAE\\xAF"
                "\\xB0\\xB1\\xB2\\xB3\\xB4\\xB5\\xB6\\xB7\\xB8\\xB9\\xBA\\xBB\\xBC\\xBD\\xBE\\xBF\\xC0 |0\n",
                {}, "a character of 33 bytes; at most 32 (a prefix of at most 30"},
        Refusal{"ShiftByteAsCharacter", "<uconv_class> \"EBCDIC_STATEFUL\"", "<U000E> \\x0E |0\n", {},
                "0x0E and 0x0F are the shift bytes"},
        Refusal{"ShiftByteAsLead", "<uconv_class> \"EBCDIC_STATEFUL\"", "<U3000> \\x0F\\x40 |0\n", {},
                "0x0E and 0x0F are the shift bytes"},
        Refusal{"SbcsWithPair", "<uconv_class> \"SBCS\"", "<U3000> \\x81\\x40 |0\n", {},
                "kind 1 holds single bytes only"},
        Refusal{"ForcedKind2", "", "<U3000> \\x8F\\xA1\\xA1 |0\n", {"--kind", "2"},
                "kind 2 holds characters of at most 2"},
        Refusal{"TwoMappingsFromOneValue", "", "<U0041> \\x41 |0\n<U0041> \\x42 |0\n", {},
                "U+0041 has two mappings from Unicode"},
        Refusal{"TwoMappingsOfOneSequence", "", "<U0041> \\x41 |0\n<U0042> \\x41 |3\n", {},
                "\\x41 has two mappings to Unicode"},
        Refusal{"MalformedLine", "", "<U0041> 41 |0\n", {}, ":4: expected \\xNN bytes"},
        Refusal{"SubcharWithNul", "<subchar> \\x00", "<U0041> \\x41 |0\n", {}, "holds the byte 0x00"},
        // Half of a UTF-16 pair is no character: read back, 80 81 would be
        // one character U+103FF.
        Refusal{"SurrogateCodePoints", "", "<UD800> \\x80 |0\n<UDC00> \\x81 |0\n", {},
                ":4: a surrogate code point: <UD800> \\x80 |0"},
        Refusal{"SurrogateToUnicodeOnly", "", "<U0041> \\x41 |0\n<UDFFF> \\x81 |3\n", {},
                ":5: a surrogate code point: <UDFFF>"},
        Refusal{"UnknownClass", "<uconv_class> \"SBSC\"", "<U0041> \\x41 |0\n", {},
                ":2: unknown <uconv_class> (SBCS, DBCS, MBCS or EBCDIC_STATEFUL): <uconv_class> \"SBSC\""},
        // Bytes of a binary file reach the message escaped.
        Refusal{"BinaryShownEscaped", "\x01\x80\xFF\x1B[2J", "<U0041> \\x41 |0\n", {},
                ":2: unexpected text before CHARMAP: \\x01\\x80\\xFF\\x1B[2J\n"}),
    [](const testing::TestParamInfo<Refusal>& info) { return std::string(info.param.label); });

// Rows and nodes are found by 16-bit numbers of 4-byte units: a table whose
// referenced areas pass offset 262,140 cannot be made.
TEST(Build, RefusesTableBeyondRowNumbers) {
    // The source avoids the other refusals so that only the size is left to fail. It starts at
    // 0x100 because lower codes are refused, skips the surrogates and stops before 0xFFFF. That
    // leaves 65,279 - 2,048 = 63,231 mappings. The limit is the largest 16-bit number times the
    // unit: 65,535 * 4 = 262,140.
    TempDir dir;
    std::string text = "<code_set_name> \"BIG\"\nCHARMAP\n";
    char line[64];
    for (uint32_t u = 0x100; u < 0xFFFF; ++u) {
        if (u >= 0xD800 && u < 0xE000) continue;
        // The value's own two bytes follow the lead byte 8F, so each value gets a code of its own:
        // U+3042 becomes 8F 30 42.
        std::snprintf(line, sizeof line, "<U%04X> \\x8F\\x%02X\\x%02X |0\n", u, u >> 8, u & 0xFF);
        text += line;
    }
    write_file(dir.file("big.ucm"), text + "END CHARMAP\n");
    RunResult r = run_zeqtab({"build", dir.file("big.ucm"), "-o", dir.file("out")});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("beyond 262,140"), std::string::npos) << r.err;
    EXPECT_FALSE(file_exists(dir.file("out")));
}

// Damaged copies of good tables: the load check says what is wrong.
class Check : public testing::Test {
protected:
    // Returns the bytes of a freshly built table for a test to damage. A failed build is reported
    // with EXPECT because gtest's ASSERT macros return without a value and cannot be used in a
    // function that returns a string.
    std::string build(const char* file) {
        std::string out = dir_.file(file) + ".tbl";
        RunResult r = run_zeqtab({"build", std::string(ZEQTAB_DATA_DIR) + "/" + file, "-o", out});
        EXPECT_EQ(r.status, 0) << r.err;
        return read_file(out);
    }
    // Each call overwrites the same file "damaged", and the file stays after the call.
    // DamagedRowsAndNodes uses this to run dump on the very image that was just checked.
    RunResult check(const std::string& image) {
        write_file(dir_.file("damaged"), image);
        return run_zeqtab({"check", dir_.file("damaged")});
    }
    // Stores low byte first, so 0xD800 becomes 00 D8. Both `at` and `at + 1` must lie inside the
    // image.
    static void put16(std::string& image, size_t at, uint16_t v) {
        image[at] = static_cast<char>(v & 0xFF);
        image[at + 1] = static_cast<char>(v >> 8);
    }
    // gtest makes a new fixture object for each TEST_F, so every test starts with an empty
    // directory of its own.
    TempDir dir_;
};

TEST_F(Check, FileLevelDamage) {
    const std::string good = build("dbcs.ucm");
    struct Case {
        std::string image;
        const char* message;
    };
    // Each copy is damaged in one respect only, so the message can be traced to that change.
    // `order` swaps FE FF into FF FE; `version` and `subversion` change the two bytes after it.
    std::string order = good, version = good, subversion = good;
    order[4] = '\xFF';
    order[5] = '\xFE';
    version[6] = 2;
    subversion[7] = 1;
    std::string small_size = good;
    put16(small_size, 0, 100);
    // The size takes four bytes and put16 sets only the lower two. With the upper two cleared, the
    // bytes 64 00 00 00 read as exactly 100.
    small_size[2] = small_size[3] = 0;
    // The first copy loses its last byte while its header still gives the full size, so the two
    // disagree. The second is cut inside the header and must be refused for its length alone.
    const Case cases[] = {
        {good.substr(0, good.size() - 1), "truncated: table_size is"},
        {good.substr(0, 600), "600 bytes, shorter than the 628-byte table header"},
        {order, "bytes 4 to 7 are FF FE 01 00, not FE FF 01 00"},
        {version, "bytes 4 to 7 are FE FF 02 00"},
        {subversion, "bytes 4 to 7 are FE FF 01 01"},
        {small_size, "table_size 100 is smaller than the 628-byte header"},
    };
    for (const Case& c : cases) {
        RunResult r = check(c.image);
        EXPECT_EQ(r.status, 1) << c.message;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    }
}

// Damage inside the image: the library's validation refuses it with a
// reason, and the dump, which reads with its own bounds checks, says where.
TEST_F(Check, DamagedRowsAndNodes) {
    namespace f = uconv_table_file;
    const std::string dbcs = build("dbcs.ucm");
    const std::string mbcs = build("mbcs.ucm");
    const std::string sbcs = build("sbcs.ucm");
    struct Case {
        const char* label;
        std::string image;
        const char* dump_message;  // nullptr: the dump may read it
    };
    std::vector<Case> cases;
    // Copies the base, overwrites one 16-bit field and queues the result, so damage never adds up
    // from case to case.
    auto damaged = [&](const char* label, const std::string& base, size_t at, uint16_t v, const char* dump) {
        std::string image = base;
        put16(image, at, v);
        cases.push_back({label, image, dump});
    };
    // The index has one 2-byte entry for each high byte, so entry 0x30 leads to the row of U+3000
    // to U+30FF. An entry counts 4-byte units: 0xFFF0 points to offset 65,520 * 4 = 262,080, far
    // behind the end of this table.
    damaged("from row outside", dbcs, f::kFromUcsIndex + 2 * 0x30, 0xFFF0, "from-UCS-2 row at offset");
    damaged("kind 1 row outside", sbcs, f::kFromUcsIndex + 2 * 0xFF, 0x4000, "from-UCS-2 row at offset");
    damaged("to row outside", dbcs, f::kToUcsIndex + 2 * 0x81, 0xFFF0, "to-UCS-2 row at offset");
    damaged("single row outside", dbcs, f::kToUcsIndex, 0xFFF0, "to-UCS-2 row at offset");
    damaged("trie node outside", mbcs, f::kToUcsIndex + 2 * 0x8F, 0xFFF0, "trie node at offset");
    // One more than the longest prefix allowed: 30 bytes and a two-byte code make the 32-byte
    // limit on a character.
    damaged("prefix of 31", mbcs, f::kPrefixRecords + f::kPrefixRecordSize * 1 + f::kPrefixLengthOffset, 31,
            "prefix_length of 31");
    damaged("lead length 0", mbcs, f::kLeadLength + 2 * 0x8F, 0, "lead_length of byte 0x8F is 0");
    damaged("kind 5", dbcs, f::kKind, 5, "table kind 5 is not 1 to 4");
    damaged("kind 0", dbcs, f::kKind, 0, "table kind 0");
    for (const Case& c : cases) {
        RunResult r = check(c.image);
        EXPECT_EQ(r.status, 1) << c.label;
        size_t at = r.err.find("not a valid table: ");
        // Asserted because the next line adds to `at`. The phrase is 19 characters long, so a
        // message ending right after it with a newline has size at + 20; anything longer carries a
        // reason.
        ASSERT_NE(at, std::string::npos) << c.label << ": " << r.err;
        EXPECT_GT(r.err.size(), at + 20) << c.label << ": the reason is missing";
        RunResult d = run_zeqtab({"dump", dir_.file("damaged")});
        EXPECT_EQ(d.status, 1) << c.label;
        EXPECT_NE(d.err.find(c.dump_message), std::string::npos) << c.label << ": " << d.err;
    }
}

// A table whose mappings to UCS-2 give surrogate code units: the library's
// load check refuses it, so that no conversion joins two of them into one
// character.
TEST_F(Check, SurrogateValuesAreRefused) {
    // The source must use ordinary values, as build refuses surrogates in a source. They are put
    // into the finished image further down.
    write_file(dir_.file("pair.ucm"),
               "<code_set_name> \"ZEQ-PAIR\"\nCHARMAP\n<U0100> \\x80 |0\n<U0101> \\x81 |0\n"
               "END CHARMAP\n");
    const std::string table = dir_.file("uconvTab/ZEQ-PAIR");
    std::filesystem::create_directories(dir_.file("uconvTab"));
    ASSERT_EQ(run_zeqtab({"build", dir_.file("pair.ucm"), "-o", table}).status, 0);
    std::string image = read_file(table);
    {
        // Shows that the table loads before it is changed, so the later refusal can come only from
        // the two patched values.
        LibTable sound(dir_.path(), "ZEQ-PAIR");
        EXPECT_TRUE(sound.ok());
    }
    // With single bytes only, the entries hold the values themselves and not row numbers, so entry
    // 0x80 is what byte 80 converts to. After the patch 80 81 would give D800 DC00, which UTF-16
    // reads as the one character U+10000.
    put16(image, uconv_table_file::kToUcsIndex + 2 * 0x80, 0xD800);
    put16(image, uconv_table_file::kToUcsIndex + 2 * 0x81, 0xDC00);
    RunResult r = check(image);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("not a valid table: a mapping to UCS-2 gives a surrogate code unit"),
              std::string::npos) << r.err;
    // The check command covers the tool's answer; this copy is stored under a name the library can
    // open, to test that creating a converter from it fails too.
    write_file(dir_.file("uconvTab/ZEQ-SURROGATES"), image);
    LibTable refused(dir_.path(), "ZEQ-SURROGATES");
    EXPECT_FALSE(refused.ok());
}

// The output is written through a temporary created exclusively beside it
// under a random name, then renamed over it: nothing planted at a name is
// followed, a directory is refused, a failure leaves the old file.
TEST(Output, WrittenWholeThroughAnExclusiveTemporary) {
    TempDir dir;
    const std::string source = std::string(ZEQTAB_DATA_DIR) + "/sbcs.ucm";
    const std::string victim = dir.file("victim");
    write_file(victim, "keep me");
    // Links planted where a fixed temporary name would be.
    std::filesystem::create_symlink(victim, dir.file("out.tmp"));
    std::filesystem::create_symlink(victim, dir.file(".out.tmp"));
    RunResult built = run_zeqtab({"build", source, "-o", dir.file("out")});
    ASSERT_EQ(built.status, 0) << built.err;
    // Had either link been opened for writing, the table would have ended up in this file.
    EXPECT_EQ(read_file(victim), "keep me");
    EXPECT_TRUE(std::filesystem::is_symlink(dir.file("out.tmp")));
    RunResult checked = run_zeqtab({"check", dir.file("out")});
    EXPECT_EQ(checked.status, 0) << checked.err;
    // Nothing but what was there and the output.
    std::set<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(dir.path()))
        names.insert(e.path().filename().string());
    // The whole listing is compared because the temporary's name is random and cannot be looked
    // up: a leftover one would appear here as an extra entry.
    EXPECT_EQ(names, (std::set<std::string>{".out.tmp", "out", "out.tmp", "victim"}));

    // A directory, empty or not, is refused and stays; so for the dump.
    std::filesystem::create_directory(dir.file("empty"));
    // build and dump share the rule for output, so both are pointed at the same directory; args[0]
    // tells in a failure which of them it was.
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"build", source, "-o", dir.file("empty")},
          std::vector<std::string>{"dump", dir.file("out"), "-o", dir.file("empty")}}) {
        RunResult r = run_zeqtab(args);
        EXPECT_EQ(r.status, 1) << args[0];
        EXPECT_NE(r.err.find("empty: is a directory"), std::string::npos) << r.err;
        EXPECT_TRUE(std::filesystem::is_directory(dir.file("empty")));
        EXPECT_TRUE(std::filesystem::is_empty(dir.file("empty")));
    }

    // A refused source leaves the old output as it was.
    const std::string before = read_file(dir.file("out"));
    write_file(dir.file("bad.ucm"), "CHARMAP\n<UD800> \\x80\nEND CHARMAP\n");
    // The target already exists here, unlike in the Refusals tests, so this covers what a failed
    // build does to a table that is in place.
    EXPECT_EQ(run_zeqtab({"build", dir.file("bad.ucm"), "-o", dir.file("out")}).status, 1);
    EXPECT_EQ(read_file(dir.file("out")), before);
    // The dump goes the same way.
    RunResult dumped = run_zeqtab({"dump", dir.file("out"), "-o", dir.file("out.ucm")});
    EXPECT_EQ(dumped.status, 0) << dumped.err;
    EXPECT_NE(read_file(dir.file("out.ucm")).find("CHARMAP"), std::string::npos);
}

// Pins the exit codes scripts can rely on: 0 for success, 1 when the work fails, 2 when the
// command line is wrong.
TEST(CommandLine, HelpVersionAndMisuse) {
    RunResult help = run_zeqtab({"--help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_NE(help.out.find("usage: zeqtab build"), std::string::npos);
    RunResult version = run_zeqtab({"--version"});
    EXPECT_EQ(version.status, 0);
    // rfind with position 0 can match only at the very start, so this tests for a prefix.
    EXPECT_EQ(version.out.rfind("zeqtab ", 0), 0u);
    EXPECT_EQ(run_zeqtab({}).status, 2);
    EXPECT_EQ(run_zeqtab({"frobnicate"}).status, 2);
    EXPECT_EQ(run_zeqtab({"build", "x.ucm"}).status, 2);
    // No x.ucm is created by this test. Status 2 instead of 1 shows that the kind is judged before
    // the source is opened.
    EXPECT_EQ(run_zeqtab({"build", "--kind", "5", "x.ucm", "-o", "y"}).status, 2);
    RunResult missing = run_zeqtab({"check", "/nonexistent/table"});
    EXPECT_EQ(missing.status, 1);
    EXPECT_NE(missing.err.find("cannot open"), std::string::npos);
}

#if ZEQTAB_WITH_ICU
TEST(IcuSource, EnumeratesAConverter) {
    TempDir dir;
    // --name decides the code set name in the table, independently of the ICU converter name after
    // "icu:".
    RunResult r = run_zeqtab({"build", "--name", "IBM-037", "icu:ibm-37_P100-1995", "-o", dir.file("t")});
    ASSERT_EQ(r.status, 0) << r.err;
    RunResult d = run_zeqtab({"dump", dir.file("t")});
    EXPECT_NE(d.out.find("<code_set_name>               \"IBM-037\""), std::string::npos);
    EXPECT_NE(d.out.find("<subchar>                     \\x3F"), std::string::npos);
    EXPECT_NE(d.out.find("<U0041> \\xC1 |0"), std::string::npos);
    // One line for each of the 256 byte values: this EBCDIC page maps them all, each to its own
    // character.
    EXPECT_EQ(ucm_lines(d.out).size(), 256u);
    RunResult bad = run_zeqtab({"build", "icu:no-such-converter", "-o", dir.file("u")});
    EXPECT_EQ(bad.status, 1);
    EXPECT_NE(bad.err.find("ICU has no such converter"), std::string::npos) << bad.err;
    EXPECT_FALSE(file_exists(dir.file("u")));
}
#endif

}  // namespace
}  // namespace zeq::test
