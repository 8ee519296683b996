// The index list "ucstbl.lst": the reader's quirks, the block it builds and
// the lookup.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "locate/table_search.h"
#include "object/table_writer.h"
#include "platform/alloc.h"
#include "support/fault_alloc.h"

namespace zeq {
namespace {

using Entries = std::vector<std::pair<std::string, std::string>>;

// The records lie in the same block as the header, starting header_size bytes after its beginning,
// so one index_list_free releases both.
const uint8_t* records(const TableIndexList* list) {
    return reinterpret_cast<const uint8_t*>(list) + list->header_size;
}

// The records of a list in their stored order.
Entries entries_of(const TableIndexList* list) {
    Entries out;
    for (uint32_t i = 0; i < list->entry_count; ++i) {
        // A record is two fields of fixed width: the code set in longest_code_set + 1 bytes, then
        // the file name. Both strings end at their own NUL, so shorter names need no length. With
        // a longest code set of 11 the file name starts at byte 12 of each record.
        const auto* r = reinterpret_cast<const char*>(records(list) + i * list->record_size);
        out.emplace_back(r, r + list->longest_code_set + 1);
    }
    return out;
}

class IndexListTest : public ::testing::Test {
protected:
    // Writes `text` as the list of dir_ and loads it.
    TableIndexList* load(const std::string& text) {
        zeqtest::write_text(dir_.fs_path() / "uconvTab" / "ucstbl.lst", text);
        TableIndexList* list = nullptr;
        const std::string d = dir_.str();
        // A refused load becomes nullptr, so callers assert on the pointer before they use it. On
        // success the caller owns the block and must hand it to index_list_free.
        if (index_list_load(d.data(), d.size(), "\\uconvTab\\ucstbl.lst", &list) != 0)
            return nullptr;
        return list;
    }
    zeqtest::TempDir dir_;
};

TEST_F(IndexListTest, TextQuirks) {
    struct Case {
        const char* what;
        std::string text;
        Entries expected;  // sorted by code set
    };
    // A line feed that directly ends a name does not count, but one met later, before the file
    // name, drops the name. So "NAME\n   file" is a pair, while in "LONE\r\n" the CR ends the
    // name, the LF comes after it, and LONE is lost. The token that follows a dropped name starts
    // a new pair.
    const std::vector<Case> cases = {
        {"four tokens on one line", "IBM-037 a.tbl IBM-273 b.tbl\n",
         {{"IBM-037", "a.tbl"}, {"IBM-273", "b.tbl"}}},
        {"any white space between", "A\ta.tbl\vB\fb.tbl\r\n  C   c.tbl",
         {{"A", "a.tbl"}, {"B", "b.tbl"}, {"C", "c.tbl"}}},
        {"lone name on a CR LF line is dropped", "LONE\r\nIBM-037 a.tbl\r\n",
         {{"IBM-037", "a.tbl"}}},
        {"name ended by LF takes the next line's token", "NAME\n   file\n", {{"NAME", "file"}}},
        {"an empty line between drops the name", "NAME\n\nfile x\n", {{"file", "x"}}},
        {"a comment line between drops the name", "NAME\n# note\nfile x\n", {{"file", "x"}}},
        {"a comment behind the name drops it", "NAME # note\nfile x\n", {{"file", "x"}}},
        {"comments around entries", "# head\nA a.tbl # tail\n#\nB b.tbl\n",
         {{"A", "a.tbl"}, {"B", "b.tbl"}}},
        {"';' at a token position ends the list", "A a.tbl\n; B b.tbl\n", {{"A", "a.tbl"}}},
        {"';' and '#' inside tokens are ordinary", "a;b x a#b y\nB b.tbl; C c.tbl",
         {{"B", "b.tbl;"}, {"C", "c.tbl"}, {"a#b", "y"}, {"a;b", "x"}}},
        {"last token without a line end counts", "A a.tbl\nB b.tbl", {{"A", "a.tbl"}, {"B", "b.tbl"}}},
        {"a name after which the text ends is dropped", "A a.tbl\nB", {{"A", "a.tbl"}}},
        {"a name after which ';' ends the list is dropped", "A a.tbl B ;C c", {{"A", "a.tbl"}}},
        {"a comment reaching the end of the text", "A a.tbl # no line end", {{"A", "a.tbl"}}},
        {"comments and white space only", "# one\n   \n\t# two\n", {}},
        {"byte order of the sort", "IBM-1047 c IBM-037 a IBM-285 d \xC1 e",
         {{"IBM-037", "a"}, {"IBM-1047", "c"}, {"IBM-285", "d"}, {"\xC1", "e"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TableIndexList* list = load(c.text);
        ASSERT_NE(list, nullptr);
        // The comparison is in stored order, so expected entries must be written in byte order. In
        // the last case '0' < '1' < '2' puts IBM-037, IBM-1047 and IBM-285 in that order, and the
        // byte C1 comes last because bytes compare as unsigned.
        EXPECT_EQ(entries_of(list), c.expected);
        index_list_free(&list);
        EXPECT_EQ(list, nullptr);
    }
}

// The two widths come from different records: LONGER-NAME gives 11 and a-longer-file-name gives
// 18. Each field adds a NUL, so a record takes 11 + 18 + 2 = 31 bytes and the two records take 62
// behind the header.
TEST_F(IndexListTest, BlockLayout) {
    TableIndexList* list = load("LONGER-NAME f\nB a-longer-file-name\n");
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list->entry_count, 2u);
    EXPECT_EQ(list->longest_code_set, 11u);
    EXPECT_EQ(list->longest_file_name, 18u);
    EXPECT_EQ(list->record_size, 11u + 18u + 2u);
    EXPECT_EQ(list->header_size, sizeof(TableIndexList));
    EXPECT_EQ(list->total_size, list->record_size * 2 + list->header_size);
    index_list_free(&list);
}

TEST_F(IndexListTest, Lookup) {
    TableIndexList* list = load("IBM-037 a.tbl IBM-273 b.tbl TWICE one TWICE two\n");
    ASSERT_NE(list, nullptr);
    const char* file = nullptr;
    EXPECT_EQ(index_list_find("IBM-273", &file, list), 0);
    EXPECT_STREQ(file, "b.tbl");
    EXPECT_EQ(index_list_find("TWICE", &file, list), 0);
    // Both records of a repeated code set are kept, and the lookup may land on either one, so the
    // test must not insist on the first.
    EXPECT_TRUE(std::strcmp(file, "one") == 0 || std::strcmp(file, "two") == 0) << file;
    file = "sentinel";
    // A miss returns 4 and also clears the result pointer. The sentinel set before the call shows
    // that the null was written by the lookup.
    EXPECT_EQ(index_list_find("ibm-037", &file, list), 4);  // case-sensitive
    EXPECT_EQ(file, nullptr);
    // A name longer than any record still makes a whole key.
    file = "sentinel";
    EXPECT_EQ(index_list_find(std::string(300, 'I').c_str(), &file, list), 4);
    EXPECT_EQ(file, nullptr);

    file = "sentinel";
    // The lookup allocates memory for its key. If that fails it returns 1 and leaves the result
    // pointer alone, unlike a miss, so a caller can tell "no memory" from "not listed".
    fault_alloc_fail_at(1);
    EXPECT_EQ(index_list_find("IBM-037", &file, list), 1);
    fault_alloc_fail_at(0);
    EXPECT_STREQ(file, "sentinel");
    index_list_free(&list);

    file = "sentinel";
    // No list at all gives 3, not the 4 of a missing name, but the result pointer is cleared in
    // both cases.
    EXPECT_EQ(index_list_find("IBM-037", &file, nullptr), 3);
    EXPECT_EQ(file, nullptr);

    // A text holding only comments still loads, as a block with no records. Looking a name up in
    // it is an ordinary miss with 4, whereas a file of zero bytes fails to load, as LoadFailures
    // checks.
    TableIndexList* empty = load("# nothing\n");
    ASSERT_NE(empty, nullptr);
    EXPECT_EQ(empty->entry_count, 0u);
    EXPECT_EQ(index_list_find("IBM-037", &file, empty), 4);
    index_list_free(&empty);
}

TEST_F(IndexListTest, LoadFailures) {
    // This address is only compared, never dereferenced. It shows that a failed load leaves the
    // caller's pointer as it was rather than setting it to null.
    auto* untouched = reinterpret_cast<TableIndexList*>(0x1);
    TableIndexList* list = untouched;
    const std::string d = dir_.str();
    EXPECT_EQ(index_list_load(d.data(), d.size(), "\\uconvTab\\ucstbl.lst", &list), 1);  // missing
    EXPECT_EQ(list, untouched);
    zeqtest::write_text(dir_.fs_path() / "uconvTab" / "ucstbl.lst", "");
    EXPECT_EQ(index_list_load(d.data(), d.size(), "\\uconvTab\\ucstbl.lst", &list), 1);  // empty
    EXPECT_EQ(list, untouched);
    // The directory is the first dir_length bytes, not the whole string.
    zeqtest::write_text(dir_.fs_path() / "uconvTab" / "ucstbl.lst", "A a\n");
    const std::string longer = d + ";elsewhere";
    // Were the length ignored, the path would contain ";elsewhere" and the load would return 1 as
    // for a missing file.
    ASSERT_EQ(index_list_load(longer.data(), d.size(), "\\uconvTab\\ucstbl.lst", &list), 0);
    index_list_free(&list);

    // Each allocation of the load failing in turn: 1, nothing left behind.
    for (long n = 1;; ++n) {
        SCOPED_TRACE(n);
        list = untouched;
        // Round n lets n - 1 allocations succeed and fails the nth. The loop ends with the first
        // load that needs fewer than n allocations, so a new allocation in the loader is covered
        // without a change here. The fault is switched off straight after the call, before
        // anything else can run into it.
        fault_alloc_fail_at(n);
        const int rc = index_list_load(d.data(), d.size(), "\\uconvTab\\ucstbl.lst", &list);
        fault_alloc_fail_at(0);
        if (rc == 0) {
            index_list_free(&list);
            break;
        }
        EXPECT_EQ(rc, 1);
        EXPECT_EQ(list, untouched);
        // Stops the test if the load still fails in the tenth round, since the loop has no other
        // bound.
        ASSERT_LT(n, 10);
    }
}

TEST(IndexListCompare, UnsignedByteOrder) {
    struct Case {
        const char* a;
        const char* b;
        int expected;
    };
    // The pair 7F and 80 fails if bytes are compared as signed char, where 80 is negative. A
    // string that is a prefix of another sorts before it.
    const Case cases[] = {
        {"IBM-037", "IBM-1047", -1}, {"IBM-285", "IBM-1047", 1}, {"same", "same", 0},
        {"ab", "abc", -1},           {"abc", "ab", 1},           {"\x7F", "\x80", -1},
        {"", "", 0},                 {"", "a", -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.a) + " vs " + c.b);
        // The result must be exactly -1, 0 or 1; passing on the value of strcmp, of which only the
        // sign is defined, would not be enough.
        EXPECT_EQ(index_list_compare(c.a, c.b), c.expected);
    }
}

TEST(IndexListSkip, NeverReadsPastTheText) {
    // Texts copied into exactly sized heap blocks, so that the sanitizers
    // catch any byte read or written at text[size].
    const std::vector<std::string> texts = {"A", "A ", "A a", "#", "# x", " \n\n", ";", "A\n"};
    for (const std::string& t : texts) {
        SCOPED_TRACE(t);
        // The copy leaves out the NUL of the std::string, so the byte after the last character
        // lies outside the vector's elements.
        std::vector<char> heap(t.begin(), t.end());
        TableIndexList header{};
        // Nothing is checked after this scan; it runs so that the sanitizers can watch its
        // accesses.
        index_list_scan(heap.data(), heap.size(), &header, nullptr);
        IndexListCursor c{heap.data(), heap.size(), 0};
        bool line_feed = false;
        // Skip and token must alternate: skip moves the cursor to the next token and returns false
        // when there is none, and token then consumes it. A token of length 0 would leave the
        // cursor in place and the loop might not end.
        while (index_list_skip(&c, &line_feed)) {
            const char* token = nullptr;
            const std::size_t length = index_list_token(&c, true, &token);
            EXPECT_GT(length, 0u);
            // The cursor may stand at the size, meaning the end of the text, but not beyond it.
            EXPECT_LE(c.pos, heap.size());
        }
        EXPECT_LE(c.pos, heap.size());
    }
}

}  // namespace
}  // namespace zeq
