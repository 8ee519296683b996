// Opening by name and by number, the three routes and their descriptions,
// tables required, the built-in tables in pieces, the list of table code
// sets, the version, and arguments that are refused.
#include <cstring>
#include <string>

#include "support_stream.h"
#include "zeqiconv.h"

namespace zeq::stream_test {
namespace {

// These tests open streams by name or number, then compare the open status, the description and
// the converted bytes with ICU's output or that of the QorICONV calls. Those that need missing
// tables or a configuration file point the search elsewhere with use_data_dir before they open or
// list anything, since the outcome depends on the directories in force.
class StreamOpen : public StreamTest {};

// Creates the directory with mkdir -p, so repeated calls succeed and return the same path. Nothing
// may be put into it: the tests below count on finding neither tables nor a configuration there.
std::string empty_dir() {
    const std::string dir = std::string(ZEQ_BINARY_DIR) + "/tests/stream/empty";
    std::string command = "mkdir -p '" + dir + "'";
    EXPECT_EQ(std::system(command.c_str()), 0);
    return dir;
}

TEST_F(StreamOpen, NamesAndNumbersOpenTheSameConverter) {
    const Bytes text = icu_encode("ibm-943_P130-1999", u"A\u65E5B");
    const Bytes expected = icu_encode("ibm-930_P120-1999", u"A\u65E5B");
    // Only the first element spells out std::pair. The bare braced elements take no part in
    // deducing the list's type and are converted to it.
    for (auto [from, to] : {std::pair{"943", "930"}, {"IBM-943", "IBM-930"}, {"943", "IBM-930"}}) {
        const Fed fed = feed_new(from, to, text, 0);
        EXPECT_EQ(fed.status, ZEQ_OK) << from << " " << to;
        EXPECT_EQ(hex(fed.out), hex(expected)) << from << " " << to;
    }
    Stream by_number(943u, 930u);
    ASSERT_EQ(by_number.open_status(), ZEQ_OK);
    EXPECT_EQ(hex(feed(by_number.get(), text, 0).out), hex(expected));
    Stream ucs(13488u, 930u);
    ASSERT_EQ(ucs.open_status(), ZEQ_OK);
    EXPECT_EQ(hex(feed(ucs.get(), ucs2le(u"A\u65E5B"), 0).out), hex(expected));

    Stream unknown("NO-SUCH-SET", "UCS-2");
    EXPECT_EQ(unknown.open_status(), ZEQ_UNKNOWN_CODE_SET);
    EXPECT_EQ(unknown.get(), nullptr);
}

TEST_F(StreamOpen, DescribesIdentityTablesAndBuiltIn) {
    // The bare number and the padded name mean the same code set, so the route is identity and no
    // table is loaded.
    Stream same("37", "IBM-037");
    ASSERT_EQ(same.open_status(), ZEQ_OK);
    EXPECT_EQ(same.description().route, ZEQ_ROUTE_IDENTITY);
    EXPECT_EQ(same.description().table_count, 0u);
    Stream ucs(1200u, 13488u);
    EXPECT_EQ(ucs.description().route, ZEQ_ROUTE_IDENTITY);
    // One and a half UCS-2 units: 41 00 is copied and the lone 42 is reported as incomplete, so
    // even the identity route works in whole characters.
    const Bytes text = {0x41, 0x00, 0x42};
    const Fed copied = feed(ucs.get(), text, 1);
    EXPECT_EQ(copied.status, ZEQ_INCOMPLETE_INPUT);
    EXPECT_EQ(hex(copied.out), "41 00");

    Stream one("IBM-943", "UCS-2");
    ZeqDescription d{};
    // The size goes in before the call and tells zeq_describe how much of the record it may fill.
    // The same record serves again for the second stream.
    d.size = sizeof d;
    ASSERT_EQ(zeq_describe(one.get(), &d), ZEQ_OK);
    EXPECT_EQ(d.route, ZEQ_ROUTE_TABLES);
    EXPECT_STREQ(d.from_code_set, "IBM-943");
    EXPECT_STREQ(d.to_code_set, "UCS-2");
    ASSERT_EQ(d.table_count, 1u);
    EXPECT_STREQ(d.tables[0].code_set, "IBM-943");
    EXPECT_EQ(d.tables[0].kind, ZEQ_KIND_DOUBLE_BYTE);
    EXPECT_EQ(std::string(d.tables[0].path), std::string(ZEQ_SHARE_DIR) + "/uconvTab/IBM-943");
    EXPECT_EQ(d.problem, ZEQ_OK);

    // Two table code sets need two tables, the source's first and the target's second. The option
    // after the @ is not part of the reported name.
    Stream two("IBM-954", "IBM-930@sub=no");
    ASSERT_EQ(zeq_describe(two.get(), &d), ZEQ_OK);
    EXPECT_STREQ(d.to_code_set, "IBM-930");
    ASSERT_EQ(d.table_count, 2u);
    EXPECT_STREQ(d.tables[0].code_set, "IBM-954");
    EXPECT_EQ(d.tables[0].kind, ZEQ_KIND_MULTI_BYTE);
    EXPECT_STREQ(d.tables[1].code_set, "IBM-930");
    EXPECT_EQ(d.tables[1].kind, ZEQ_KIND_STATEFUL);

    // A caller's record shorter than ours gets what fits.
    ZeqDescription small{};
    // The record ends just before to_code_set. That field was zeroed above, so a first byte other
    // than zero would mean a write past the stated size.
    small.size = offsetof(ZeqDescription, to_code_set);
    ASSERT_EQ(zeq_describe(two.get(), &small), ZEQ_OK);
    EXPECT_EQ(small.size, offsetof(ZeqDescription, to_code_set));
    EXPECT_STREQ(small.from_code_set, "IBM-954");
    EXPECT_EQ(small.to_code_set[0], '\0');
}

// Without tables a pair is refused, saying which table is missing and where
// the search looked; asked for, the built-in byte tables convert it as
// through the five (unless tables are required as well).
TEST_F(StreamOpen, BuiltInTablesOnlyWhenAsked) {
    use_data_dir(empty_dir());
    ZeqOptions required = options(ZEQ_ACTION_DEFAULT, ZEQ_ACTION_DEFAULT);
    required.flags = ZEQ_TABLES_REQUIRED;
    ZeqOptions both = required;
    both.flags |= ZEQ_ALLOW_BUILTIN;
    const ZeqOptions allow = allow_builtin();
    for (auto [from, to] : {std::pair{37u, 850u}, {850u, 37u}, {500u, 1200u}, {13488u, 277u}}) {
        // The casts give all three elements one type, which the braced list needs: nullptr and
        // pointers to non-const options would not deduce to a common one.
        for (const ZeqOptions* o : {static_cast<const ZeqOptions*>(nullptr),
                                    static_cast<const ZeqOptions*>(&required),
                                    static_cast<const ZeqOptions*>(&both)}) {
            Stream refused(from, to, o);
            EXPECT_EQ(refused.open_status(), ZEQ_NO_TABLES) << from << " " << to;
            EXPECT_EQ(refused.get(), nullptr);
            // The description is filled in even though the open failed and there is no stream, so
            // a caller can learn the reason from it.
            const ZeqDescription& d = refused.description();
            EXPECT_EQ(d.route, ZEQ_ROUTE_BUILTIN);
            EXPECT_EQ(d.problem, ZEQ_NO_TABLES);
            // The table reported missing is the source's, unless the source is UCS-2, which needs
            // none: 850 to 37 names 850, while 13488 to 277 names 277.
            const uint32_t side = from == 13488u ? to : from;
            EXPECT_EQ(std::string(d.reason),
                      "no conversion table for IBM-" + std::string(side < 100 ? "0" : "") +
                          std::to_string(side)) << from << " " << to;
            // The data directory, then the default root: nothing installed
            // is searched under ZEQICONV_NO_INSTALLED_TABLES.
            EXPECT_EQ(std::string(d.searched), empty_dir() + ";/OXT");
        }

        Stream s(from, to, &allow);
        ASSERT_EQ(s.open_status(), ZEQ_OK);
        EXPECT_EQ(s.description().route, ZEQ_ROUTE_BUILTIN);
        EXPECT_EQ(s.description().table_count, 0u);
        Bytes text;
        // Every byte value once. For a 13488 source the same 256 bytes are read as 128 two-byte
        // units.
        for (int i = 0; i < 256; ++i) text.push_back(static_cast<uint8_t>(i));
        ConversionHandle* h = nullptr;
        ASSERT_EQ(QorICONV_Init(from, to, &h), RC_OK);
        // Twice the input leaves room for the widest case, 500 to 1200, where each byte becomes a
        // two-byte unit. The length goes in as the capacity and comes back as the bytes written,
        // hence the resize.
        Bytes expected(2 * text.size());
        uint32_t length = static_cast<uint32_t>(expected.size());
        ASSERT_EQ(QorICONV_Convert(h, text.data(), static_cast<uint32_t>(text.size()),
                                   expected.data(), &length), RC_OK);
        expected.resize(length);
        QorICONV_Term(h);
        // Piece 0 feeds the text whole. Pieces of 1 and 3 cut two-byte input units in half, and an
        // output room of 5 cannot be filled exactly by two-byte characters.
        for (std::size_t piece : {0, 1, 3}) {
            const Fed fed = feed(s.get(), text, piece, 5);
            EXPECT_EQ(fed.status, ZEQ_OK);
            EXPECT_EQ(hex(fed.out), hex(expected)) << from << " " << to << " piece " << piece;
        }
    }
    // A name with no code page number has no built-in tables either.
    Stream nameless("SOME-SET", "UCS-2");
    EXPECT_EQ(nameless.open_status(), ZEQ_UNKNOWN_CODE_SET);
}

struct Listed {
    std::string code_set;
    int32_t kind;
    std::string path;
};

// The context must be a vector of Listed. The strings are copied into it, so the entries do not
// depend on the pointers after the call, and returning 0 lets the walk go on.
int ZEQICONV_CALL collect(void* context, const char* code_set, int32_t kind, const char* path) {
    static_cast<std::vector<Listed>*>(context)->push_back({code_set, kind, path});
    return 0;
}

// Counts its calls in the int behind the context and returns nonzero to end the walk at once.
int ZEQICONV_CALL stop_at_first(void* context, const char*, int32_t, const char*) {
    ++*static_cast<int*>(context);
    return 1;
}

TEST_F(StreamOpen, ListsTheTableCodeSetsInNameOrder) {
    std::vector<Listed> listed;
    ASSERT_EQ(zeq_list_code_sets(collect, &listed), ZEQ_OK);
    // Looks up each expected table in the listing rather than comparing whole lists, so further
    // installed tables do no harm.
    for (const TableCase& t : table_cases()) {
        bool found = false;
        for (const Listed& l : listed) {
            if (l.code_set != t.code_set) continue;
            found = true;
            EXPECT_EQ(l.kind, t.kind) << t.code_set;
            EXPECT_EQ(l.path, std::string(ZEQ_SHARE_DIR) + "/uconvTab/" + t.code_set);
        }
        EXPECT_TRUE(found) << t.code_set;
    }
    // Strictly less in byte order, so a code set listed twice fails as well as one out of order.
    for (std::size_t i = 1; i < listed.size(); ++i)
        EXPECT_LT(std::strcmp(listed[i - 1].code_set.c_str(), listed[i].code_set.c_str()), 0);
    for (const Listed& l : listed) EXPECT_NE(l.code_set, "ucstbl.lst");
    int calls = 0;
    // Ending the walk from the callback is no error: the status stays ZEQ_OK.
    EXPECT_EQ(zeq_list_code_sets(stop_at_first, &calls), ZEQ_OK);
    EXPECT_EQ(calls, 1);

    use_data_dir(empty_dir());
    // collect only appends, so entries left from the first walk would fail the check for an empty
    // list.
    listed.clear();
    ASSERT_EQ(zeq_list_code_sets(collect, &listed), ZEQ_OK);
    EXPECT_TRUE(listed.empty());
}

// Stops the walk when the third page arrives. The test is for exactly three, so the vector must
// start empty, or at least with fewer than three entries.
int ZEQICONV_CALL collect_page(void* context, uint32_t code_page, const char* code_set) {
    auto* pages = static_cast<std::vector<std::pair<uint32_t, std::string>>*>(context);
    pages->push_back({code_page, code_set});
    return pages->size() == 3 ? 1 : 0;
}

TEST_F(StreamOpen, ListsTheConfiguredCodePages) {
    // A sibling of the empty directory, so the configuration file does not end up inside it. The
    // call also creates that directory, which the path needs for its ".." step.
    const std::string dir = empty_dir() + "/../configured";
    ASSERT_EQ(std::system(("mkdir -p '" + dir + "'").c_str()), 0);
    FILE* f = std::fopen((dir + "/oxtcpcs.cfg").c_str(), "w");
    ASSERT_NE(f, nullptr);
    // Out of order, with 37 given twice: five distinct numbers, of which the walk delivers 1, 2
    // and 37 and never reaches 850 and 930.
    std::fputs("# site names\n930 MY-930\n37 IBM-037@sub=no\n850 IBM-850\n37 IBM-037\n"
               "1 ONE\n2 TWO\n", f);
    // Closing flushes the buffered text, so the library finds the whole file when it reads it.
    std::fclose(f);
    use_data_dir(dir + ";" + ZEQ_SHARE_DIR);
    std::vector<std::pair<uint32_t, std::string>> pages;
    ASSERT_EQ(zeq_list_configured_code_pages(collect_page, &pages), ZEQ_OK);
    // Ascending, the last entry of a number, and the walk stops when asked.
    const std::vector<std::pair<uint32_t, std::string>> expected = {
        {1, "ONE"}, {2, "TWO"}, {37, "IBM-037"}};
    EXPECT_EQ(pages, expected);
    pages.clear();
    // A search path without a configuration file gives an empty list and ZEQ_OK, not an error.
    use_data_dir(empty_dir());
    ASSERT_EQ(zeq_list_configured_code_pages(collect_page, &pages), ZEQ_OK);
    EXPECT_TRUE(pages.empty());
    EXPECT_EQ(zeq_list_configured_code_pages(nullptr, nullptr), ZEQ_BAD_ARGUMENT);
}

TEST_F(StreamOpen, Version) { EXPECT_STREQ(zeq_version(), ZEQ_PROJECT_VERSION); }

TEST_F(StreamOpen, RefusesBadArguments) {
    // A non-null marker that is never dereferenced. It shows that a refused open sets the caller's
    // handle to null.
    ZeqStream* s = reinterpret_cast<ZeqStream*>(1);
    EXPECT_EQ(zeq_open("37", "850", nullptr, nullptr, nullptr), ZEQ_BAD_ARGUMENT);
    EXPECT_EQ(zeq_open(nullptr, "850", nullptr, &s, nullptr), ZEQ_BAD_ARGUMENT);
    EXPECT_EQ(s, nullptr);
    struct Case { ZeqOptions options; const char* what; };
    ZeqOptions base = options(ZEQ_ACTION_DEFAULT, ZEQ_ACTION_DEFAULT);
    // Each case is a copy of valid options with one thing spoiled, so a refusal can be traced to
    // the setting named in its label.
    std::vector<Case> cases;
    cases.push_back({base, "size 0"});
    cases.back().options.size = 0;
    cases.push_back({base, "unknown flag"});
    cases.back().options.flags = 0x80;
    cases.push_back({base, "unmappable action"});
    cases.back().options.unmappable = 4;
    cases.push_back({base, "invalid action"});
    cases.back().options.invalid = -1;
    cases.push_back({base, "substitution length 0"});
    // Longer than the largest length tried, so the 32-byte case still points at real memory.
    static const uint8_t bytes[40] = {0x6F};
    cases.back().options.substitution = bytes;
    cases.push_back({base, "substitution length 32"});
    cases.back().options.substitution = bytes;
    cases.back().options.substitution_length = 32;
    // Refused because of the target: the loop below opens towards IBM-037, whose characters are
    // one byte long.
    cases.push_back({base, "two bytes for a single-byte table"});
    cases.back().options.substitution = bytes;
    cases.back().options.substitution_length = 2;
    cases.push_back({base, "newline convention out of range"});
    cases.back().options.newline = 2;
    for (const Case& c : cases) {
        Stream bad("UCS-2", "IBM-037", &c.options);
        EXPECT_EQ(bad.open_status(), ZEQ_BAD_ARGUMENT) << c.what;
        EXPECT_EQ(bad.get(), nullptr) << c.what;
    }

    Stream good("UCS-2", "IBM-037");
    uint8_t out[4];
    // Starting at 7 makes it visible that a refused call still writes 0 to the count.
    std::size_t consumed = 7;
    std::size_t written = 7;
    EXPECT_EQ(zeq_convert(nullptr, out, 1, out, 1, 0, &consumed, &written), ZEQ_BAD_ARGUMENT);
    EXPECT_EQ(consumed, 0u);
    EXPECT_EQ(zeq_convert(good.get(), nullptr, 1, out, 1, 0, &consumed, &written), ZEQ_BAD_ARGUMENT);
    EXPECT_EQ(zeq_convert(good.get(), out, 1, nullptr, 1, 0, &consumed, &written), ZEQ_BAD_ARGUMENT);
    EXPECT_EQ(zeq_convert(good.get(), out, 1, out, 1, 0x10, &consumed, &written), ZEQ_BAD_ARGUMENT);
    // A whole UCS-2 character with no room for its result is ZEQ_OUTPUT_FULL, not a bad argument.
    // The next call shows that null buffers are accepted when both lengths are 0.
    EXPECT_EQ(zeq_convert(good.get(), out, 2, out, 0, 0, &consumed, &written), ZEQ_OUTPUT_FULL);
    EXPECT_EQ(zeq_convert(good.get(), nullptr, 0, nullptr, 0, 0, &consumed, &written), ZEQ_OK);
    EXPECT_EQ(zeq_finish(nullptr, out, 1, &written), ZEQ_BAD_ARGUMENT);
    EXPECT_EQ(zeq_reset(nullptr), ZEQ_BAD_ARGUMENT);
    ZeqError e{};
    EXPECT_EQ(zeq_last_error(good.get(), &e), ZEQ_BAD_ARGUMENT);  // size not set
    EXPECT_EQ(zeq_describe(nullptr, nullptr), ZEQ_BAD_ARGUMENT);
    EXPECT_EQ(zeq_list_code_sets(nullptr, nullptr), ZEQ_BAD_ARGUMENT);
    // Returns nothing to check; closing null must simply do no harm.
    zeq_close(nullptr);
}

}  // namespace
}  // namespace zeq::stream_test
