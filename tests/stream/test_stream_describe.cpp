// Why a pair converts through the built-in tables: a table found in an
// earlier data directory that cannot be used hides a good one in a later
// directory (the first directory wins), and the description says which file
// and why; with tables required the open fails with that reason.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>

#include "support_stream.h"
#include "support_tiny_tables.h"
#include "zeqiconv.h"

namespace zeq::stream_test {
namespace {

class StreamDescribe : public StreamTest {};

Bytes read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void write_file(const std::string& path, const Bytes& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

struct Broken {
    const char* what;
    std::function<void(const std::string& path, const Bytes& good)> make;
    const char* reason;  // the start of the description's reason
};

TEST_F(StreamDescribe, UnusableTableBeforeAGoodOne) {
    const std::string good_dir = ZEQ_SHARE_DIR;
    const Bytes good = read_file(good_dir + "/uconvTab/IBM-037");
    ASSERT_GT(good.size(), 1000u);
    std::vector<Broken> cases = {
        {"truncated", [](const std::string& p, const Bytes& g) {
             write_file(p, Bytes(g.begin(), g.begin() + 700));
         }, "unreadable table"},
        {"empty", [](const std::string& p, const Bytes&) { write_file(p, {}); },
         "unreadable table"},
        {"malformed", [](const std::string& p, const Bytes& g) {
             Bytes b = g;
             b[78] = 9;  // a kind that does not exist
             write_file(p, b);
         }, "malformed table: "},
        {"a FIFO", [](const std::string& p, const Bytes&) { ASSERT_EQ(mkfifo(p.c_str(), 0600), 0); },
         "not a regular file"},
        {"a directory", [](const std::string& p, const Bytes&) { ASSERT_EQ(mkdir(p.c_str(), 0700), 0); },
         "not a regular file"},
    };
    // Permissions do not keep the superuser out.
    if (geteuid() != 0)
        cases.push_back({"unreadable", [](const std::string& p, const Bytes& g) {
                             write_file(p, g);
                             ASSERT_EQ(chmod(p.c_str(), 0), 0);
                         }, "unreadable table"});

    for (std::size_t i = 0; i < cases.size(); ++i) {
        const Broken& c = cases[i];
        SCOPED_TRACE(c.what);
        const std::string bad_dir =
            std::string(ZEQ_BINARY_DIR) + "/tests/stream/broken-" + std::to_string(i);
        std::system(("rm -rf '" + bad_dir + "' && mkdir -p '" + bad_dir + "/uconvTab'").c_str());
        const std::string bad_path = bad_dir + "/uconvTab/IBM-037";
        c.make(bad_path, good);
        use_data_dir(bad_dir + ";" + good_dir);

        const ZeqOptions allow = allow_builtin();
        for (uint32_t to : {850u, 1200u}) {
            Stream s(37u, to, &allow);
            ASSERT_EQ(s.open_status(), ZEQ_OK);
            const ZeqDescription& d = s.description();
            EXPECT_EQ(d.route, ZEQ_ROUTE_BUILTIN);
            EXPECT_EQ(d.problem, ZEQ_UNUSABLE_TABLE);
            EXPECT_EQ(std::string(d.problem_path), bad_dir + "/uconvTab/IBM-037");
            EXPECT_EQ(std::string(d.reason).rfind(c.reason, 0), 0u) << d.reason;

            // Refused by default, and with tables required.
            ZeqOptions required = options(ZEQ_ACTION_DEFAULT, ZEQ_ACTION_DEFAULT);
            required.flags = ZEQ_TABLES_REQUIRED;
            for (const ZeqOptions* o : {static_cast<const ZeqOptions*>(nullptr),
                                        static_cast<const ZeqOptions*>(&required)}) {
                Stream refused(37u, to, o);
                EXPECT_EQ(refused.open_status(), ZEQ_UNUSABLE_TABLE);
                EXPECT_EQ(refused.get(), nullptr);
                EXPECT_EQ(refused.description().problem, ZEQ_UNUSABLE_TABLE);
                EXPECT_STREQ(refused.description().problem_path, d.problem_path);
            }
        }
        // The good table in the later directory serves names that the bad
        // directory does not hold.
        Stream other("IBM-500", "UCS-2");
        EXPECT_EQ(other.description().route, ZEQ_ROUTE_TABLES);
        EXPECT_EQ(std::string(other.description().tables[0].path),
                  good_dir + "/uconvTab/IBM-500");
        std::system(("chmod -R u+rwx '" + bad_dir + "'; rm -rf '" + bad_dir + "'").c_str());
    }
}

TEST_F(StreamDescribe, MissingTableAndMalformedModifier) {
    Stream missing("IBM-037", "NO-SUCH-TABLE");
    EXPECT_EQ(missing.open_status(), ZEQ_UNKNOWN_CODE_SET);
    EXPECT_EQ(missing.description().problem, ZEQ_UNKNOWN_CODE_SET);

    const ZeqOptions allow = allow_builtin();
    Stream bad_modifier("UCS-2", "IBM-037@bogus=1", &allow);
    ASSERT_EQ(bad_modifier.open_status(), ZEQ_OK);
    EXPECT_EQ(bad_modifier.description().route, ZEQ_ROUTE_BUILTIN);
    EXPECT_EQ(bad_modifier.description().problem, ZEQ_UNKNOWN_CODE_SET);
    EXPECT_NE(std::string(bad_modifier.description().reason).find("IBM-037@bogus=1"),
              std::string::npos) << bad_modifier.description().reason;
}

// A table without substitution bytes (no default, no mapping of U+001A):
// it opens for every action but the table's own default, and an unmappable
// character then stops with a message that says so.
TEST_F(StreamDescribe, TableWithoutSubstitutionBytes) {
    test::TinyTable t;
    for (uint16_t c = 0x41; c <= 0x5A; ++c) t.pairs.push_back({c, c});
    test::TableDir dir;
    dir.write("ZT-NOSUB", t);
    use_data_dir(dir.path() + ";" + ZEQ_SHARE_DIR);
    const Bytes text = ucs2le(u"AaB");

    ZeqOptions stop = options(ZEQ_ACTION_STOP, ZEQ_ACTION_DEFAULT);
    Fed fed = feed_new("UCS-2", "ZT-NOSUB", text, 0, 0, &stop);
    EXPECT_EQ(fed.status, ZEQ_UNMAPPABLE);
    EXPECT_EQ(fed.error.offset, 2u);
    EXPECT_EQ(hex(fed.out), "41");

    ZeqOptions skip = options(ZEQ_ACTION_SKIP, ZEQ_ACTION_DEFAULT);
    EXPECT_EQ(hex(feed_new("UCS-2", "ZT-NOSUB", text, 0, 0, &skip).out), "41 42");

    ZeqOptions sub = options(ZEQ_ACTION_SUBSTITUTE, ZEQ_ACTION_DEFAULT);
    fed = feed_new("UCS-2", "ZT-NOSUB", text, 0, 0, &sub);
    EXPECT_EQ(fed.status, ZEQ_UNMAPPABLE);
    EXPECT_STREQ(fed.error.message,
                 "character cannot be converted to ZT-NOSUB (U+0061); the table has no "
                 "substitution character");

    static const uint8_t question = 0x3F;
    sub.substitution = &question;
    sub.substitution_length = 1;
    EXPECT_EQ(hex(feed_new("UCS-2", "ZT-NOSUB", text, 0, 0, &sub).out), "41 3F 42");

    // As a source it needs no substitution bytes at all.
    EXPECT_EQ(hex(feed_new("ZT-NOSUB", "IBM-037", {0x41, 0x42}, 0).out), "C1 C2");

    // The table's own default asks for bytes the table cannot give.
    Stream plain("UCS-2", "ZT-NOSUB");
    EXPECT_EQ(plain.open_status(), ZEQ_UNKNOWN_CODE_SET);
    EXPECT_EQ(plain.description().problem, ZEQ_UNUSABLE_TABLE);
    EXPECT_STREQ(plain.description().reason, "no substitution character");
    EXPECT_EQ(std::string(plain.description().problem_path), dir.path() + "/uconvTab/ZT-NOSUB");
}

}  // namespace
}  // namespace zeq::stream_test
