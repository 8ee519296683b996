// Allocation failure at every point of open and convert: ZEQ_NO_MEMORY, no
// stream or the stream as it was, and (under LeakSanitizer) no leak.
#include <algorithm>
#include <cstdio>
#include <filesystem>

#include "codeset/code_set_names.h"
#include "platform/alloc.h"
#include "support/fault_alloc.h"
#include "support/temp_dir.h"
#include "support_stream.h"

namespace zeq::stream_test {
namespace {

class StreamAlloc : public StreamTest {
protected:
    // Disarms the hook even when a fatal assertion left the test early, so that no failure stays
    // armed for the next test.
    void TearDown() override { fault_alloc_fail_at(0); }
};

// One conversion and the text both sides stand for: the input is the text encoded with from_icu,
// the expected output the same text encoded with to_icu. The byte order flag concerns the input
// only; output is compared as little-endian.
struct Pair {
    const char* from;
    const char* to;
    std::u16string text;
    const char* from_icu;  // null: UCS-2 (big-endian when big_endian)
    const char* to_icu;
    bool big_endian = false;
};

Bytes encoded(const char* icu, const std::u16string& text, bool big_endian) {
    if (icu != nullptr) return icu_encode(icu, text);
    Bytes b = ucs2le(text);
    // U+65E5 turns from E5 65 into 65 E5. With a converter given, the flag has no effect.
    if (big_endian)
        for (std::size_t i = 0; i + 1 < b.size(); i += 2) std::swap(b[i], b[i + 1]);
    return b;
}

std::vector<Pair> pairs() {
    std::u16string long_text;
    // Every seventh character, from the first on, is U+65E5, the rest are capital letters, so the
    // stateful IBM-930 has to shift back and forth. In IBM-943 the text takes 3429 bytes: 429
    // characters of two bytes and 2571 of one.
    for (int i = 0; i < 3000; ++i) long_text += i % 7 == 0 ? u'\u65E5' : static_cast<char16_t>(u'A' + i % 26);
    return {
        {"IBM-943", "UCS-2", long_text, "ibm-943_P130-1999", nullptr},
        {"IBM-943", "IBM-930", long_text, "ibm-943_P130-1999", "ibm-930_P120-1999"},
        {"UCS-2", "IBM-930@endian=big", long_text, nullptr, "ibm-930_P120-1999", true},
        {"IBM-037", "IBM-037", u"ABC", "ibm-37_P100-1995", "ibm-37_P100-1995"},
    };
}

TEST_F(StreamAlloc, EveryAllocationOfOpen) {
    std::vector<Pair> cases = pairs();
    // Substitution off: the composed table of two single-byte code sets is
    // made again after the open.
    cases.push_back({"IBM-850", "IBM-037", u"Hello", "ibm-850_P100-1995", "ibm-37_P100-1995"});
    const ZeqOptions stop = options(ZEQ_ACTION_STOP, ZEQ_ACTION_STOP);
    for (const Pair& p : cases) {
        bool opened = false;
        // Fails the first allocation, then the second and so on, until an open succeeds. The limit
        // ends the loop if none ever does, and the check of opened then reports the pair.
        for (long n = 1; n < 200 && !opened; ++n) {
            // Drops the loaded names each round, so that loading them again belongs to the
            // allocations under test; cached names would hide those points.
            code_set_names_reset_for_test();
            fault_alloc_fail_at(n);
            // A pointer that is not null and is never followed: finding null after a failure shows
            // that zeq_open stored it.
            ZeqStream* s = reinterpret_cast<ZeqStream*>(&n);
            ZeqDescription d{};
            d.size = sizeof d;
            const ZeqStatus rc = zeq_open(p.from, p.to, &stop, &s, &d);
            // Disarmed at once, so that the conversion below runs with memory.
            fault_alloc_fail_at(0);
            if (rc != ZEQ_OK) {
                EXPECT_EQ(rc, ZEQ_NO_MEMORY) << p.from << " to " << p.to << " at " << n;
                EXPECT_EQ(s, nullptr);
                continue;
            }
            opened = true;
            // An open that succeeded must also give a working stream, so the whole text goes
            // through it.
            const Fed fed = feed(s, encoded(p.from_icu, p.text, p.big_endian), 0);
            EXPECT_EQ(fed.status, ZEQ_OK);
            EXPECT_EQ(hex(fed.out), hex(encoded(p.to_icu, p.text, false))) << p.from << " " << n;
            zeq_close(s);
        }
        EXPECT_TRUE(opened) << p.from << " to " << p.to;
    }
}

TEST_F(StreamAlloc, EveryAllocationOfConvert) {
    // The built-in tables convert EBCDIC to UCS-2 in a copy.
    std::string empty = std::string(ZEQ_BINARY_DIR) + "/tests/stream/empty";
    std::vector<Pair> cases = pairs();
    for (const Pair& p : cases) {
        const Bytes input = encoded(p.from_icu, p.text, p.big_endian);
        const Bytes expected = encoded(p.to_icu, p.text, false);
        bool converted = false;
        for (long n = 1; n < 50 && !converted; ++n) {
            // A fresh stream each round, opened before the hook is armed: only allocations of the
            // convert call count, and nothing an earlier round allocated in its stream is reused.
            Stream s(p.from, p.to);
            ASSERT_EQ(s.open_status(), ZEQ_OK);
            // Ample room, 28 bytes for an input of 3, so that the output does not run full and
            // hide the status looked for.
            Bytes out(4 * input.size() + 16);
            // Neither count starts at 0, so the checks for 0 after a failure show that the call
            // set them.
            std::size_t consumed = 9;
            std::size_t written = 9;
            fault_alloc_fail_at(n);
            const ZeqStatus rc = zeq_convert(s.get(), input.data(), input.size(), out.data(),
                                             out.size(), ZEQ_END, &consumed, &written);
            fault_alloc_fail_at(0);
            if (rc == ZEQ_OK) {
                converted = true;
                out.resize(written);
                EXPECT_EQ(hex(out), hex(expected));
                continue;
            }
            EXPECT_EQ(rc, ZEQ_NO_MEMORY) << p.from << " to " << p.to << " at " << n;
            EXPECT_EQ(consumed, 0u);
            EXPECT_EQ(written, 0u);
            // The stream is as it was: the same call now converts it all.
            ASSERT_EQ(zeq_convert(s.get(), input.data(), input.size(), out.data(), out.size(),
                                  ZEQ_END, &consumed, &written), ZEQ_OK);
            out.resize(written);
            EXPECT_EQ(hex(out), hex(expected)) << p.from << " to " << p.to << " at " << n;
        }
        EXPECT_TRUE(converted);
    }

    // Leads away from the bundled tables, so that the pair takes the built-in route, which the
    // assertion on the route confirms. The next test's SetUp sets LOCPATH back.
    use_data_dir(empty);
    const Bytes ebcdic = {0xC1, 0xC2, 0x5A};
    const ZeqOptions allow = allow_builtin();
    Stream builtin(37u, 1200u, &allow);
    ASSERT_EQ(builtin.description().route, ZEQ_ROUTE_BUILTIN);
    uint8_t out[16];
    std::size_t consumed = 9;
    std::size_t written = 9;
    // EBCDIC to UCS-2 translates as it widens: nothing to allocate.
    fault_alloc_fail_at(1);
    ASSERT_EQ(zeq_convert(builtin.get(), ebcdic.data(), ebcdic.size(), out, sizeof out, 0,
                          &consumed, &written), ZEQ_OK);
    // The hook is armed at the first allocation, so the success alone could also mean a failure
    // that was coped with; the count of 0 shows that none was asked for.
    EXPECT_EQ(fault_alloc_count(), 0);
    fault_alloc_fail_at(0);
    EXPECT_EQ(consumed, 3u);
    // In code page 37 the bytes C1, C2 and 5A are A, B and the exclamation mark, each widened to
    // two bytes, low byte first.
    EXPECT_EQ(hex(Bytes(out, out + written)), "41 00 42 00 21 00");
}

}  // namespace
}  // namespace zeq::stream_test

namespace zeq::stream_test {
namespace {

void write_text(const std::string& path, const std::string& text) {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    // A fatal assertion in a helper leaves only the helper; the calling test goes on.
    ASSERT_NE(f, nullptr) << path;
    std::fwrite(text.data(), 1, text.size(), f);
    std::fclose(f);
}

// What a list function gave: its status and every visit, as text.
struct Listing {
    ZeqStatus status = ZEQ_OK;
    // Copies as text, so two listings can be compared after the pointers given to the callbacks
    // are gone.
    std::vector<std::string> visits;
};

int record_code_set(void* context, const char* code_set, int32_t kind, const char* path) {
    static_cast<Listing*>(context)->visits.push_back(std::string(code_set) + " " +
                                                     std::to_string(kind) + " " + path);
    return 0;
}
int record_code_page(void* context, uint32_t code_page, const char* code_set) {
    static_cast<Listing*>(context)->visits.push_back(std::to_string(code_page) + " " + code_set);
    return 0;
}
int record_line(void* context, const char* path, int32_t line, int32_t code_page,
                const char* code_set) {
    static_cast<Listing*>(context)->visits.push_back(
        std::string(path) + ":" + std::to_string(line) + " " + std::to_string(code_page) + " " +
        (code_set != nullptr ? code_set : "(malformed)"));
    // A null code set marks a malformed line and is replaced before it could reach the string,
    // which must not be built from null.
    return 0;
}
int record_directory(void* context, const char* directory) {
    static_cast<Listing*>(context)->visits.push_back(directory);
    return 0;
}

struct ListFunction {
    const char* name;
    // The list functions take callbacks of different signatures; wrapping each in a lambda without
    // captures gives them one plain function type, so one loop can run them all.
    Listing (*run)();
};

const ListFunction kListFunctions[] = {
    {"zeq_list_code_sets",
     [] { Listing l; l.status = zeq_list_code_sets(record_code_set, &l); return l; }},
    {"zeq_list_configured_code_pages",
     [] { Listing l; l.status = zeq_list_configured_code_pages(record_code_page, &l); return l; }},
    {"zeq_list_config_lines",
     [] { Listing l; l.status = zeq_list_config_lines(record_line, &l); return l; }},
    {"zeq_list_data_directories",
     [] { Listing l; l.status = zeq_list_data_directories(record_directory, &l); return l; }},
};

// At every allocation point of each list function: either ZEQ_NO_MEMORY,
// having visited no more than a start of the full listing, or ZEQ_OK with
// exactly the listing of the run with memory.
TEST_F(StreamAlloc, EveryAllocationOfTheListFunctions) {
    // Two data directories (the bundled tables behind a small one with an
    // index list, a table file, a configuration file and a malformed line),
    // so that every kind of listed item comes twice.
    test_support::TempDir dir;
    // Without a directory the paths below would not lie in a temporary place, so the test stops
    // here.
    ASSERT_FALSE(dir.path().empty());
    std::filesystem::create_directories(dir.fs_path() / "uconvTab");
    std::filesystem::copy_file(std::string(ZEQ_SHARE_DIR) + "/uconvTab/IBM-037",
                               dir.fs_path() / "uconvTab" / "IBM-037-copy");
    // One entry names the copied table, the other a file that does not exist.
    write_text(dir.file("uconvTab/ucstbl.lst"), "MY-037 IBM-037-copy\nNOT-THERE missing.tbl\n");
    write_text(dir.file("oxtcpcs.cfg"), "37 IBM-037\n4711 MY-037\nnonsense\n");
    setenv("ZEQICONV_PATH", dir.path().c_str(), 1);
    for (const ListFunction& f : kListFunctions) {
        SCOPED_TRACE(f.name);
        code_set_names_reset_for_test();
        const Listing warm = f.run();  // loads what later runs find cached
        // Starts the count afresh, so that points covers the second run only, with the names
        // already loaded, as in the runs that follow.
        fault_alloc_fail_at(0);
        const Listing full = f.run();
        const long points = fault_alloc_count();
        ASSERT_EQ(full.status, warm.status);
        ASSERT_FALSE(full.visits.empty());
        ASSERT_EQ(full.visits, warm.visits);
        long failed = 0;
        // The extra round arms a failure behind the last allocation point, where the listing
        // should come out whole.
        for (long n = 1; n <= points + 1; ++n) {
            fault_alloc_fail_at(n);
            const Listing got = f.run();
            fault_alloc_fail_at(0);
            if (got.status == ZEQ_NO_MEMORY) {
                ++failed;
                // Fatal because std::equal below reads as many items from the full listing as this
                // run visited; a longer one would be read past the end.
                ASSERT_LE(got.visits.size(), full.visits.size()) << "at " << n;
                EXPECT_TRUE(std::equal(got.visits.begin(), got.visits.end(), full.visits.begin()))
                    << "allocation " << n << " of " << points;
                continue;
            }
            ASSERT_EQ(got.status, full.status) << "allocation " << n << " of " << points;
            ASSERT_EQ(got.visits, full.visits) << "allocation " << n << " of " << points;
        }
        // A function that allocates nothing has no failure to report. Otherwise at least one round
        // must end in ZEQ_NO_MEMORY; a round may also get by without the block and give the full
        // listing.
        if (points > 0) {
            EXPECT_GT(failed, 0);
        }
    }
    // SetUp sets only LOCPATH, so this variable would carry over into later tests. The names are
    // dropped after it is gone, as they came from the temporary directory.
    unsetenv("ZEQICONV_PATH");
    code_set_names_reset_for_test();
}

}  // namespace
}  // namespace zeq::stream_test
