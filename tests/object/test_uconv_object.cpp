// The table object: creation (search, cache, the choice of substitution
// bytes), closing, the kernel dispatch and the reset of the shift state.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "locate/open_outcome.h"
#include "locate/table_cache.h"
#include "object/table_writer.h"
#include "platform/alloc.h"
#include "support/fault_alloc.h"
#include "converter/table_object.h"
#include "locate/table_search.h"
#include "table/uconv_object.h"

namespace zeq {
namespace {

using zeqtest::ascii_map;
using zeqtest::ebcdic_table;
using zeqtest::mbcs_table;
using zeqtest::sbcs_table;

class UconvObjectTest : public ::testing::Test {
protected:
    UconvObjectTest() : locpath_("LOCPATH", dir_.str()) {}

    void install(const std::string& name, const std::vector<uint8_t>& image) {
        zeqtest::write_file(dir_.fs_path() / "uconvTab" / name, image);
    }
    std::string table_path(const std::string& name) const {
        return dir_.str() + "\\uconvTab\\" + name;
    }
    // The use count of the cached table of `name`, without changing it.
    int32_t use_count(const std::string& name) {
        TableCacheEntry* entry = nullptr;
        if (table_cache_acquire(table_path(name).c_str(), &entry) != 0) return -1;
        const int32_t count = table_cache_use_count(entry) - 1;
        table_cache_release(entry);
        return count;
    }
    // Whether any cache entry carries this table's path.
    bool cached(const std::string& name) const {
        const std::string path = table_path(name);
        for (TableCacheEntry* e = table_cache_head_for_test(); e != nullptr; e = e->next)
            if (path == e->table.path) return true;
        return false;
    }

    zeqtest::TempDir dir_;
    zeqtest::ScopedEnv locpath_;
};

std::string subchar_of(const UconvObject* o) {
    return std::string(reinterpret_cast<const char*>(o->subchar), o->subchar_length);
}

// The ASCII range and U+001A map to their own bytes in this kind-1 table.
std::map<uint8_t, uint16_t> sbcs_with_sub() {
    auto m = ascii_map();
    m[0x1A] = 0x001A;
    return m;
}

TEST_F(UconvObjectTest, CallerSubstitutionStringIsCheckedAgainstTheKind) {
    install("K1", sbcs_table(ascii_map()));
    install("K3", mbcs_table(ascii_map(), {}));
    install("K4", ebcdic_table(ascii_map(), {{0x4142, 0x3042}}));
    const std::string b31(31, 'x');
    struct Case {
        const char* table;
        std::string subchar;
        uint32_t sub;
        int rc;
        uint32_t length;  // subchar_length of the object when rc is 0
    };
    const Case cases[] = {
        {"K1", "?", 3, 0, 1},       {"K1", "ab", 2, 3, 0},     {"K1", "ab", 3, 3, 0},
        {"K1", "ab", 0, 0, 0},      {"K1", "ab", 1, 0, 0},     {"K4", "ab", 3, 0, 2},
        {"K4", "a", 2, 0, 1},       {"K4", "abc", 3, 3, 0},    {"K4", "abc", 1, 0, 0},
        {"K3", b31, 3, 0, 31},      {"K3", b31 + "y", 2, 3, 0}, {"K3", b31 + "y", 0, 0, 0},
        {"K3", "", 3, 100, 0},  // no default and no U+001A: nothing to substitute with
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.table) + " '" + c.subchar + "' sub " + std::to_string(c.sub));
        UconvObject* o = reinterpret_cast<UconvObject*>(1);
        OpenOutcome outcome;
        open_outcome_clear(&outcome);
        const int rc = table_object_open(c.table, 1, c.sub, 0xFFFD, c.subchar.c_str(), &o, &outcome);
        ASSERT_EQ(rc, c.rc);
        if (rc != 0) {
            EXPECT_EQ(o, nullptr);
            EXPECT_EQ(outcome.status, OpenStatus::kNoSubstitution);
            EXPECT_EQ(use_count(c.table), 0);
            continue;
        }
        ASSERT_NE(o, nullptr);
        EXPECT_EQ(o->subchar_length, c.length);
        if (c.length != 0) {
            EXPECT_EQ(subchar_of(o), c.subchar);  // kept whole, 31 bytes too
        }
        EXPECT_EQ(o->subchar[o->subchar_length], 0);
        EXPECT_EQ(o->map, 1u);
        EXPECT_EQ(o->sub, c.sub);
        EXPECT_EQ(o->to_ucs_subchar, 0xFFFD);
        EXPECT_EQ(o->shift_state, 0u);
        EXPECT_EQ(table_object_close(o), 0);
    }
}

TEST_F(UconvObjectTest, TableDefaultIsTakenWhateverTheKind) {
    install("D3", sbcs_table(sbcs_with_sub(), "\x11\x22\x33"));
    install("D31", mbcs_table(ascii_map(), {}, std::string(31, 'z')));
    install("D32", mbcs_table(ascii_map(), {}, std::string(32, 'z')));  // no NUL: too long

    UconvObject* o = nullptr;
    ASSERT_EQ(table_object_open("D3", 0, 3, 0, "", &o), 0);
    EXPECT_EQ(subchar_of(o), "\x11\x22\x33");
    EXPECT_EQ(table_object_close(o), 0);

    // The caller's string wins over the default.
    ASSERT_EQ(table_object_open("D3", 0, 3, 0, "!", &o), 0);
    EXPECT_EQ(subchar_of(o), "!");
    EXPECT_EQ(table_object_close(o), 0);

    ASSERT_EQ(table_object_open("D31", 0, 2, 0, "", &o), 0);
    EXPECT_EQ(subchar_of(o), std::string(31, 'z'));
    EXPECT_EQ(table_object_close(o), 0);

    // 4 as the table's own default: not the cache's refusal of the table.
    OpenOutcome outcome;
    open_outcome_clear(&outcome);
    EXPECT_EQ(table_object_open("D32", 0, 2, 0, "", &o, &outcome), kCreateBadSubchar);
    EXPECT_EQ(outcome.status, OpenStatus::kNoSubstitution);
    EXPECT_EQ(o, nullptr);
    EXPECT_EQ(use_count("D32"), 0);
    ASSERT_EQ(table_object_open("D32", 0, 1, 0, "", &o), 0);
    EXPECT_EQ(o->subchar_length, 0u);
    EXPECT_EQ(table_object_close(o), 0);
}

TEST_F(UconvObjectTest, SubstitutionComputedFromTheTablesOwnMappingOfU001A) {
    auto m = ascii_map();
    m[0x3F] = 0x001A;  // U+001A maps to the byte 0x3F
    install("S1", sbcs_table(m));
    install("N1", sbcs_table(ascii_map()));  // U+001A has no mapping

    UconvObject* o = nullptr;
    ASSERT_EQ(table_object_open("S1", 1, 2, 0, "", &o), 0);
    EXPECT_EQ(subchar_of(o), "\x3F");
    // map and sub were off for the computation, and are the caller's now.
    EXPECT_EQ(o->map, 1u);
    EXPECT_EQ(o->sub, 2u);
    EXPECT_EQ(table_object_close(o), 0);

    OpenOutcome outcome;
    open_outcome_clear(&outcome);
    EXPECT_EQ(table_object_open("N1", 0, 2, 0, "", &o, &outcome), kCreateNoSubchar);
    EXPECT_EQ(outcome.status, OpenStatus::kNoSubstitution);
    EXPECT_EQ(o, nullptr);
    EXPECT_EQ(use_count("N1"), 0);
    ASSERT_EQ(table_object_open("N1", 0, 1, 0, "", &o), 0);
    EXPECT_EQ(o->subchar_length, 0u);
    EXPECT_EQ(table_object_close(o), 0);
}

TEST_F(UconvObjectTest, ComputedSubstitutionOfUnusualShapes) {
    // Kind 4, U+001A double-byte: the pair is kept without the shift-out and
    // the object starts in the single-byte state; substituting later writes
    // the shift bytes around it.
    install("E2", ebcdic_table(ascii_map(), {{0x4242, 0x001A}}));
    UconvObject* o = nullptr;
    ASSERT_EQ(table_object_open("E2", 0, 3, 0, "", &o), 0);
    EXPECT_EQ(subchar_of(o), "\x42\x42");
    EXPECT_EQ(o->shift_state, 0u);
    const uint8_t in[] = {'A', 0, 0xAC, 0x20, 'B', 0};  // A, U+20AC (no mapping), B
    uint8_t out[16] = {};
    uint32_t in_count = 3, out_count = sizeof out, subs = 0;
    ASSERT_EQ(uconv_from_ucs(o, in, &in_count, out, &out_count, &subs), 0);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(out), out_count), "A\x0E\x42\x42\x0F" "B");
    EXPECT_EQ(subs, 1u);
    EXPECT_EQ(table_object_close(o), 0);

    // Kind 4, U+001A single-byte.
    auto single = ascii_map();
    single[0x3F] = 0x001A;
    install("E1", ebcdic_table(single, {}));
    ASSERT_EQ(table_object_open("E1", 0, 3, 0, "", &o), 0);
    EXPECT_EQ(subchar_of(o), "\x3F");
    EXPECT_EQ(table_object_close(o), 0);

    // Kind 3: a 29-byte prefix gives 31 bytes, kept whole; a 30-byte prefix
    // gives 32, more than a substitution string may hold: no default.
    const std::string b31 = std::string(29, '\x81') + "\x82\x83";
    const std::string b32 = std::string(30, '\x81') + "\x82\x83";
    install("M31", mbcs_table(ascii_map(), {{0x001A, b31}}));
    install("M32", mbcs_table(ascii_map(), {{0x001A, b32}}));
    ASSERT_EQ(table_object_open("M31", 0, 3, 0, "", &o), 0);
    EXPECT_EQ(subchar_of(o), b31);
    EXPECT_EQ(table_object_close(o), 0);
    OpenOutcome outcome;
    open_outcome_clear(&outcome);
    EXPECT_EQ(table_object_open("M32", 0, 3, 0, "", &o, &outcome), kCreateNoSubchar);
    EXPECT_EQ(outcome.status, OpenStatus::kNoSubstitution);
    ASSERT_EQ(table_object_open("M32", 0, 0, 0, "", &o), 0);
    EXPECT_EQ(o->subchar_length, 0u);
    EXPECT_EQ(table_object_close(o), 0);
}

TEST_F(UconvObjectTest, CreationFailuresPassTheLowerCodesOn) {
    std::vector<uint8_t> bad = sbcs_table(ascii_map());
    bad[6] = 2;  // version 2
    install("BAD", bad);
    UconvObject* o = reinterpret_cast<UconvObject*>(1);
    struct Case {
        const char* name;
        int rc;
        OpenStatus status;  // what the outcome records
    };
    const std::string n250(250, 'n');
    const Case cases[] = {
        {nullptr, kCreateNullArgument, OpenStatus::kOpened},  // nothing recorded
        {"MISSING", kSearchNotFound, OpenStatus::kNoTable},
        {n250.c_str(), kSearchNameTooLong, OpenStatus::kUnknownCodeSet},
        {"BAD", kCacheNotTable, OpenStatus::kMalformed},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name ? std::string(c.name).substr(0, 12) : "null");
        OpenOutcome outcome;
        open_outcome_clear(&outcome);
        o = reinterpret_cast<UconvObject*>(1);
        EXPECT_EQ(table_object_open(c.name, 0, 0, 0, "", &o, &outcome), c.rc);
        EXPECT_EQ(outcome.status, c.status);
        EXPECT_EQ(o, nullptr);
    }
    EXPECT_FALSE(cached("BAD"));

    // A null substitution string is an empty one.
    install("OK", sbcs_table(sbcs_with_sub(), "?"));
    ASSERT_EQ(table_object_open("OK", 0, 3, 0, nullptr, &o), 0);
    EXPECT_EQ(subchar_of(o), "?");
    EXPECT_EQ(table_object_close(o), 0);
}

TEST_F(UconvObjectTest, EveryAllocationFailureLeavesNothingBehind) {
    install("AF", sbcs_table(sbcs_with_sub(), "?"));
    install("AF-listed.tbl", sbcs_table(sbcs_with_sub(), "?"));
    zeqtest::write_text(dir_.fs_path() / "uconvTab" / "ucstbl.lst", "AF2 AF-listed.tbl\n");
    for (const char* name : {"AF", "AF2"}) {
        // Creation succeeds after the first few failed attempts; each
        // failure must hold no use of the table and leak nothing.
        for (long n = 1;; ++n) {
            SCOPED_TRACE(std::string(name) + " allocation " + std::to_string(n));
            UconvObject* o = reinterpret_cast<UconvObject*>(1);
            fault_alloc_fail_at(n);
            const int rc = table_object_open(name, 0, 3, 0, "", &o);
            fault_alloc_fail_at(0);
            if (rc == 0) {
                EXPECT_EQ(table_cache_use_count(table_cache_entry_of(o->entry)), 1);
                EXPECT_EQ(table_object_close(o), 0);
                break;
            }
            EXPECT_EQ(o, nullptr);
            EXPECT_NE(rc, 0);
            ASSERT_LT(n, 20);
        }
    }
    EXPECT_EQ(use_count("AF"), 0);
    EXPECT_EQ(use_count("AF-listed.tbl"), 0);
}

TEST_F(UconvObjectTest, CloseGivesTheUseBackAndRefusesObjectsWithoutOne) {
    install("C1", sbcs_table(sbcs_with_sub()));
    UconvObject* a = nullptr;
    UconvObject* b = nullptr;
    ASSERT_EQ(table_object_open("C1", 0, 0, 0, "", &a), 0);
    ASSERT_EQ(table_object_open("C1", 0, 0, 0, "", &b), 0);
    EXPECT_EQ(a->entry, b->entry);
    TableCacheEntry* entry = table_cache_entry_of(a->entry);
    EXPECT_EQ(table_cache_use_count(entry), 2);
    EXPECT_EQ(table_object_close(a), 0);
    EXPECT_EQ(table_cache_use_count(entry), 1);
    EXPECT_EQ(table_object_close(b), 0);
    EXPECT_EQ(table_cache_use_count(entry), 0);
    EXPECT_TRUE(cached("C1"));

    // Objects that hold no valid use are refused and not freed (these live
    // on the stack: freeing one would be caught by the sanitizers).
    EXPECT_EQ(table_object_close(nullptr), kCacheBadEntry);
    UconvObject fake{};
    EXPECT_EQ(table_object_close(&fake), kCacheBadEntry);  // no entry
    fake.entry = &entry->table;  // use_count 0
    EXPECT_EQ(table_object_close(&fake), kCacheBadEntry);
    TableCacheEntry no_image{};
    no_image.table.path = "x";
    no_image.uses[0].count = 1;
    fake.entry = &no_image.table;
    EXPECT_EQ(table_object_close(&fake), kCacheBadEntry);
    EXPECT_EQ(table_cache_use_count(entry), 0);
}

TEST_F(UconvObjectTest, ConversionsDispatchByKindAndCheckTheirArguments) {
    install("X1", sbcs_table(sbcs_with_sub()));
    install("X4", ebcdic_table(ascii_map(), {{0x4142, 0x3042}}));
    UconvObject* o1 = nullptr;
    UconvObject* o4 = nullptr;
    ASSERT_EQ(table_object_open("X1", 0, 0, 0, "", &o1), 0);
    ASSERT_EQ(table_object_open("X4", 0, 0, 0, "", &o4), 0);

    const uint8_t ucs[] = {'h', 0, 'i', 0, 0x42, 0x30};  // h i U+3042
    uint8_t bytes[16] = {};
    uint32_t n = 2, room = sizeof bytes, subs = 0;
    ASSERT_EQ(uconv_from_ucs(o1, ucs, &n, bytes, &room, &subs), 0);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(bytes), room), "hi");
    n = 3;
    room = sizeof bytes;
    ASSERT_EQ(uconv_from_ucs(o4, ucs, &n, bytes, &room, &subs), 0);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(bytes), room), "hi\x0E\x41\x42");
    EXPECT_EQ(o4->shift_state, 1u);
    uint8_t back[16] = {};
    n = room;
    room = 8;
    o4->shift_state = 0;
    ASSERT_EQ(uconv_to_ucs(o4, bytes, &n, back, &room, &subs), 0);
    EXPECT_EQ(room, 3u);
    EXPECT_EQ(std::memcmp(back, ucs, 6), 0);

    // A null object or source: a bad argument, the counts as the caller left
    // them and errno alone.
    for (auto fn : {uconv_from_ucs, uconv_to_ucs}) {
        n = 7;
        room = 9;
        subs = 11;
        errno = 0;
        EXPECT_EQ(fn(nullptr, ucs, &n, bytes, &room, &subs), kTableBadArgument);
        EXPECT_EQ(fn(o1, nullptr, &n, bytes, &room, &subs), kTableBadArgument);
        EXPECT_EQ(errno, 0);
        EXPECT_EQ(n, 7u);
        EXPECT_EQ(room, 9u);
        EXPECT_EQ(subs, 11u);
    }

    // An object of an unknown kind (a table of such a kind is refused at
    // load, so it is made by hand): 1, errno and counts untouched.
    UconvObject odd = *o1;
    odd.kind = 5;
    for (auto fn : {uconv_from_ucs, uconv_to_ucs}) {
        n = 2;
        room = 9;
        subs = 11;
        errno = 1234;
        EXPECT_EQ(fn(&odd, ucs, &n, bytes, &room, &subs), 1);
        EXPECT_EQ(errno, 1234);
        EXPECT_EQ(n, 2u);
        EXPECT_EQ(room, 9u);
        EXPECT_EQ(subs, 11u);
    }
    EXPECT_EQ(table_object_close(o1), 0);
    EXPECT_EQ(table_object_close(o4), 0);
}

TEST_F(UconvObjectTest, ResetEndsTheDoubleByteState) {
    install("R1", sbcs_table(sbcs_with_sub()));
    install("R4", ebcdic_table(ascii_map(), {{0x4142, 0x3042}}));
    UconvObject* o1 = nullptr;
    UconvObject* o4 = nullptr;
    ASSERT_EQ(table_object_open("R1", 0, 0, 0, "", &o1), 0);
    ASSERT_EQ(table_object_open("R4", 0, 0, 0, "", &o4), 0);
    uint8_t buffer[8] = {};

    struct Case {
        const char* what;
        UconvObject* object;
        uint32_t state_before;
        int direction;
        uint32_t room;
        TableResult rc;
        bool writes;
    };
    const Case cases[] = {
        {"kind 4, double-byte, from UCS-2", o4, 1, 1, 5, kTableOk, true},
        {"kind 4, double-byte, no room", o4, 1, 1, 0, kTableOutputFull, false},
        {"kind 4, double-byte, to UCS-2", o4, 1, 0, 5, kTableOk, false},
        {"kind 4, single-byte", o4, 0, 1, 5, kTableOk, false},
        {"kind 1", o1, 0, 1, 5, kTableOk, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::memset(buffer, 0xAA, sizeof buffer);
        c.object->shift_state = c.state_before;
        uint8_t* out = buffer;
        uint32_t room = c.room;
        errno = 0;
        EXPECT_EQ(uconv_reset(c.object, &out, &room, c.direction), c.rc);
        EXPECT_EQ(errno, 0);
        EXPECT_EQ(c.object->shift_state, 0u);
        EXPECT_EQ(out, buffer + (c.writes ? 1 : 0));
        EXPECT_EQ(room, c.room - (c.writes ? 1 : 0));
        EXPECT_EQ(buffer[0], c.writes ? 0x0F : 0xAA);
    }

    // No output to write to: the state is reset all the same.
    o4->shift_state = 1;
    uint32_t room = 5;
    EXPECT_EQ(uconv_reset(o4, nullptr, &room, 1), 0);
    EXPECT_EQ(o4->shift_state, 0u);
    o4->shift_state = 1;
    uint8_t* none = nullptr;
    EXPECT_EQ(uconv_reset(o4, &none, &room, 1), 0);
    EXPECT_EQ(o4->shift_state, 0u);
    uint8_t* out = buffer;
    o4->shift_state = 1;
    EXPECT_EQ(uconv_reset(o4, &out, nullptr, 1), 0);
    EXPECT_EQ(o4->shift_state, 0u);

    errno = 0;
    EXPECT_EQ(uconv_reset(nullptr, &out, &room, 1), kTableBadArgument);
    EXPECT_EQ(errno, 0);
    EXPECT_EQ(table_object_close(o1), 0);
    EXPECT_EQ(table_object_close(o4), 0);
}

}  // namespace
}  // namespace zeq
