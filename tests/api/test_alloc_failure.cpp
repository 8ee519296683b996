// Allocation failure at every point of whole Init/Convert/Term sequences:
// every failure is reported with its result code, a handle that opens still
// converts correctly, and (under LeakSanitizer) nothing leaks.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <initializer_list>
#include <optional>
#include <string>

#include "api/builtin_convert.h"
#include "api/conversion_handle.h"
#include "api/conversion_step.h"
#include "support_env.h"
#include "zeqiconv.h"

namespace zeq {
namespace {

using test::Bytes;
using test::hex;

struct Sequence {
    const char* what;
    uint32_t from, to;
    Bytes input;
    Bytes one_step;  // expected output of the direct conversion
    Bytes two_step;  // expected output through UCS-2 (empty: no such handle)
};

Bytes map(const Bytes& in, const uint8_t* table) {
    Bytes out;
    for (uint8_t b : in) out.push_back(table[b]);
    return out;
}

TEST(AllocFailure, EveryAllocationOfInitConvertTerm) {
    test::TempDir data;
    test::ScopedEnv locpath("LOCPATH", data.path());
    test::NamesReset names;
    // One entry so that the name loader allocates too; it names 850 as usual.
    test::write_file(data.file("oxtcpcs.cfg"), "850 IBM-850\n");

    const Bytes text = {'H', 'i', 0x81, 0x1A};
    const Sequence sequences[] = {
        {"identity", 37, 37, text, text, {}},
        {"built-in 850 to 37", 850, 37, text, map(text, pc_to_ibm037),
         map(text, latin1_to_ibm037)},
        {"built-in 37 to UCS-2", 37, 1200, {0xC8, 0x89},
         {0x48, 0x00, 0x69, 0x00}, {}},
        {"built-in UCS-2 to 500", 13488, 500, {0x5B, 0x00, 0x40, 0x00}, {0x4A, 0x7C}, {}},
    };
    for (const Sequence& s : sequences) {
        SCOPED_TRACE(s.what);
        bool saw_two_step = false;
        bool completed = false;
        for (long n = 1; n < 1000 && !completed; ++n) {
            SCOPED_TRACE(n);
            code_set_names_reset_for_test();
            fault_alloc_fail_at(n);

            ConversionHandle* h = reinterpret_cast<ConversionHandle*>(&n);
            ResultCode rc = QorICONV_Init(s.from, s.to, &h);
            if (rc != RC_OK) {
                EXPECT_EQ(rc, RC_NO_MEMORY);
                EXPECT_EQ(h, nullptr);
            } else {
                Bytes out(64, 0xEE);
                uint32_t length = static_cast<uint32_t>(out.size());
                ResultCode crc = QorICONV_Convert(h, s.input.data(),
                                                  static_cast<uint32_t>(s.input.size()),
                                                  out.data(), &length);
                if (crc == RC_OK) {
                    out.resize(length);
                    const bool two = h->single_step == 0;
                    saw_two_step |= two;
                    EXPECT_EQ(hex(out), hex(two ? s.two_step : s.one_step));
                } else {
                    EXPECT_EQ(crc, RC_NO_MEMORY);
                }
                EXPECT_EQ(QorICONV_Term(h), RC_OK);
            }
            completed = fault_alloc_count() < n;
            fault_alloc_fail_at(0);
        }
        EXPECT_TRUE(completed);
        EXPECT_EQ(saw_two_step, !s.two_step.empty());
    }
}

// Opens that find their tables (the bundled ones): a lack of memory anywhere
// in Init (the handle, the name table, the step, the converters, the table
// search and its index list, the FILE of a table, the cache's block, the
// table objects, the pivot and its buffer) is RC_NO_MEMORY with a null
// handle, or an open that converts exactly like one with memory; never a
// handle on the built-in tables. Each point is failed in turn, for tables
// loaded afresh (a new spelling of the directory per round, so the cache
// misses) and for tables in the cache; every round is followed by the same
// open with memory back.
struct TablePair {
    const char* what;
    uint32_t from, to;
    Bytes input;  // empty: the UCS-2 text below converted into `from`
};

Bytes utf16le(std::initializer_list<uint16_t> units) {
    Bytes out;
    for (uint16_t u : units) {
        out.push_back(static_cast<uint8_t>(u & 0xFF));
        out.push_back(static_cast<uint8_t>(u >> 8));
    }
    return out;
}

// Converts with a fresh handle: the result code, the bytes, and whether the
// handle used a table-driven converter.
struct Converted {
    ResultCode init = RC_FAILED;
    ResultCode convert = RC_FAILED;
    Bytes out;
    bool tables = false;
};

Converted convert_once(uint32_t from, uint32_t to, const Bytes& input) {
    Converted c;
    ConversionHandle* h = nullptr;
    c.init = QorICONV_Init(from, to, &h);
    if (c.init != RC_OK) return c;
    c.tables = h->first_step != nullptr && h->first_step->route == zeq::RouteKind::kTables;
    c.out.assign(4 * input.size() + 16, 0xEE);
    uint32_t length = static_cast<uint32_t>(c.out.size());
    c.convert = QorICONV_Convert(h, input.data(), static_cast<uint32_t>(input.size()),
                                 c.out.data(), &length);
    c.out.resize(length);
    EXPECT_EQ(QorICONV_Term(h), RC_OK);
    return c;
}

TEST(AllocFailure, EveryAllocationOfATableDrivenInit) {
    if (!std::filesystem::exists(std::string(ZEQ_SHARE_DIR) + "/uconvTab/IBM-943"))
        GTEST_SKIP() << "bundled tables not built in " << ZEQ_SHARE_DIR;
    test::TempDir root;
    test::ScopedEnv locpath("LOCPATH", std::nullopt);
    test::ScopedEnv table_path("ZEQICONV_PATH", std::nullopt);
    test::NamesReset names;
    int dirs = 0;
    // A data directory of its own: the site file (so that the name loader
    // allocates) and the bundled tables through a link.
    auto new_data_dir = [&] {
        const std::string dir = root.path() + "/d" + std::to_string(dirs++);
        std::filesystem::create_directory(dir);
        std::filesystem::create_directory_symlink(std::string(ZEQ_SHARE_DIR) + "/uconvTab",
                                                  dir + "/uconvTab");
        test::write_file(dir + "/oxtcpcs.cfg", "850 IBM-850\n");
        return dir;
    };

    const Bytes text = utf16le({'A', 0x3042, 0x4E9C, 0xFF71, 'z'});
    const TablePair pairs[] = {
        {"943 to 1200", 943, 1200, {}},
        {"1200 to 943", 1200, 943, text},
        {"930 to 939", 930, 939, {}},
        {"850 to 37", 850, 37, {'H', 'i', 0x81, 0x82, 0xE1}},
    };
    for (const TablePair& pair : pairs) {
        SCOPED_TRACE(pair.what);
        const std::string warm = new_data_dir();
        setenv("LOCPATH", warm.c_str(), 1);
        code_set_names_reset_for_test();
        Bytes input = pair.input;
        if (input.empty()) {
            const Converted source = convert_once(1200, pair.from, text);
            ASSERT_EQ(source.convert, RC_OK);
            ASSERT_TRUE(source.tables);
            input = source.out;
        }
        const Converted clean = convert_once(pair.from, pair.to, input);
        ASSERT_EQ(clean.convert, RC_OK);
        ASSERT_TRUE(clean.tables) << "the clean open must use the tables";

        for (const bool cached : {false, true}) {
            SCOPED_TRACE(cached ? "tables in the cache" : "tables loaded afresh");
            bool completed = false;
            bool saw_no_memory = false;
            for (long n = 1; n < 400 && !completed; ++n) {
                SCOPED_TRACE(n);
                const std::string dir = cached ? warm : new_data_dir();
                setenv("LOCPATH", dir.c_str(), 1);
                code_set_names_reset_for_test();

                fault_alloc_fail_at(n);
                ConversionHandle* h = reinterpret_cast<ConversionHandle*>(&n);
                const ResultCode rc = QorICONV_Init(pair.from, pair.to, &h);
                completed = fault_alloc_count() < n;
                fault_alloc_fail_at(0);
                if (rc != RC_OK) {
                    EXPECT_EQ(rc, RC_NO_MEMORY);
                    EXPECT_EQ(h, nullptr);
                    saw_no_memory = true;
                } else {
                    Bytes out(clean.out.size() + 16, 0xEE);
                    uint32_t length = static_cast<uint32_t>(out.size());
                    EXPECT_EQ(QorICONV_Convert(h, input.data(), static_cast<uint32_t>(input.size()),
                                               out.data(), &length),
                              RC_OK);
                    out.resize(length);
                    EXPECT_EQ(hex(out), hex(clean.out));
                    EXPECT_EQ(QorICONV_Term(h), RC_OK);
                }
                // The same open with memory back.
                const Converted again = convert_once(pair.from, pair.to, input);
                EXPECT_EQ(again.init, RC_OK);
                EXPECT_EQ(again.convert, RC_OK);
                EXPECT_TRUE(again.tables);
                EXPECT_EQ(hex(again.out), hex(clean.out));
            }
            EXPECT_TRUE(completed);
            EXPECT_TRUE(saw_no_memory);
        }
    }
}

}  // namespace
}  // namespace zeq
