// builtin_convert on steps without a converter: the case analysis, the size
// checks, and whole-range comparisons with glibc iconv where a published
// mapping applies.
#include <gtest/gtest.h>
#include <iconv.h>

#include <numeric>

#include "api/builtin_convert.h"
#include "support_env.h"

namespace zeq {
namespace {

using test::Bytes;
using test::hex;

// Value-initialisation zeroes the fields not set here, and the null converter is what makes this a
// step for the built-in path rather than a table-driven one.
ConversionStep make_step(uint32_t from, uint32_t to) {
    ConversionStep s{};
    s.from_code_page = from;
    s.to_code_page = to;
    s.converter = nullptr;
    return s;
}

// Tests read the buffer past `length` as well, so `out` holds the full capacity, with untouched
// bytes still equal to kSentinel.
struct Result {
    ResultCode rc;
    Bytes out;          // the whole output buffer after the call
    uint32_t length;    // *output_length after the call
};

constexpr uint8_t kSentinel = 0xEE;

// Runs one conversion with checks that hold for every case, success or failure: the input comes
// back unchanged and the byte just past the capacity stays intact. The caller judges the result
// code, the length and the contents.
Result run(uint32_t from, uint32_t to, const Bytes& input, uint32_t capacity) {
    ConversionStep step = make_step(from, to);
    Bytes out(capacity + 1, kSentinel);  // one guard byte past the capacity
    // The call gets a copy, leaving `input` as the reference for the comparison afterwards.
    Bytes in = input;
    uint32_t length = capacity;
    ResultCode rc = builtin_convert(&step, in.data(), static_cast<uint32_t>(in.size()),
                                    out.data(), &length);
    EXPECT_EQ(in, input) << "input changed";
    EXPECT_EQ(out[capacity], kSentinel) << "wrote past the capacity";
    // Dropping the guard leaves exactly `capacity` bytes, so callers can compare the whole buffer
    // with a vector of that size.
    out.pop_back();
    return {rc, out, length};
}

// Each byte equals its own index, so a table lookup or an expected result can be addressed
// directly by input value.
Bytes all_bytes() {
    Bytes b(256);
    std::iota(b.begin(), b.end(), 0);
    return b;
}

struct Case {
    const char* what;
    uint32_t from, to;
    Bytes input;
    ResultCode rc;
    Bytes output;  // expected output on RC_OK
};

TEST(BuiltinConvert, Cases) {
    // Values worth tracing: narrowing to 850 drops the high byte, so 0x20AC becomes 0x20. From 850
    // to 37 the control 0x1A first rotates to 0x1C and 0x7F to 0x1A, whose EBCDIC codes are 0x1C
    // and 0x3F. In 37 to 500, 0xBA moves to 0x4A while 0x4A stays, so two inputs share one output.
    const Case cases[] = {
        {"UCS-2 to 37", 1200, 37, {0x41, 0x00, 0x5B, 0x00}, RC_OK, {0xC1, 0xBA}},
        {"UCS-2 odd length", 13488, 37, {0x41, 0x00, 0x5B}, RC_ILLEGAL_SEQUENCE, {}},
        {"UCS-2 to 850 keeps low bytes", 1200, 850, {0xE9, 0x00, 0x20, 0xAC}, RC_OK, {0xE9, 0x20}},
        {"UCS-2 to 277", 1200, 277, {0x5B, 0x00, 0x40, 0x00}, RC_OK, {0x9E, 0x80}},
        {"850 to 37 controls", 850, 37, {0x1A, 0x1C, 0x7F}, RC_OK, {0x1C, 0x07, 0x3F}},
        {"850 to 37 box drawing", 850, 37, {0xB0, 0xB1, 0xB2, 0xB3, 0xB4, 0xC4}, RC_OK,
         {0x3F, 0x3F, 0x3F, 0x3F, 0x3F, 0x3F}},
        {"850 to 37 text", 850, 37, {'H', 'e', 'l', 'l', 'o', 0x81}, RC_OK,
         {0xC8, 0x85, 0x93, 0x93, 0x96, 0xDC}},
        {"37 to 850", 37, 850, {0x3F, 0xFF, 0x4A}, RC_OK, {0x7F, 0x7F, 0xBD}},
        {"273 to 850 uses the 500 tables", 273, 850, {0x4A}, RC_OK, {0x5B}},
        {"277 to 850", 277, 850, {0x7C}, RC_OK, {0x9D}},
        {"850 to 277", 850, 277, {0x8F}, RC_OK, {0x5B}},
        {"37 to 500 exchange", 37, 500, {0xBA, 0xBB, 0x7C, 0x4A}, RC_OK, {0x4A, 0x5A, 0x7C, 0x4A}},
        {"500 to 277 exchange", 500, 277, {0x4A, 0x5A, 0x7C, 0x9E}, RC_OK,
         {0x9E, 0x9F, 0x80, 0x9E}},
        {"37 to UCS-2 currency sign", 37, 1200, {0x9F}, RC_OK, {0xA4, 0x00}},
        {"277 to UCS-2", 277, 13488, {0x5B}, RC_OK, {0xC5, 0x00}},
        {"850 to UCS-2 as ISO-8859-1", 850, 1200, {0xE9, 0x00}, RC_OK, {0xE9, 0x00, 0x00, 0x00}},
        {"850 to 437 copies", 850, 437, {0x00, 0x81, 0xFF}, RC_OK, {0x00, 0x81, 0xFF}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const uint32_t capacity = 64;
        Result r = run(c.from, c.to, c.input, capacity);
        EXPECT_EQ(r.rc, c.rc);
        if (c.rc == RC_OK) {
            EXPECT_EQ(r.length, c.output.size());
            EXPECT_EQ(hex(Bytes(r.out.begin(), r.out.begin() + r.length)), hex(c.output));
        } else {
            // A rejected call leaves the capacity in the length and writes nothing: three bytes of
            // UCS-2 fail as a whole, even though the first unit is complete.
            EXPECT_EQ(r.length, capacity);
            EXPECT_EQ(r.out, Bytes(capacity, kSentinel));
        }
    }
}

// Only the three exchange characters move between EBCDIC pages; pairs
// without an exchange entry, and mixed pages, are plain copies.
TEST(BuiltinConvert, EbcdicToEbcdicMovesOnlyThreeCharacters) {
    struct Pair {
        uint32_t from, to;
        // Input byte, then output byte. For 37 to 500 only two are listed because 0x7C maps to
        // itself there.
        std::vector<std::pair<int, int>> moved;
    };
    const Pair pairs[] = {
        {37, 277, {{0xBA, 0x9E}, {0xBB, 0x9F}, {0x7C, 0x80}}},
        {277, 37, {{0x9E, 0xBA}, {0x9F, 0xBB}, {0x80, 0x7C}}},
        {37, 500, {{0xBA, 0x4A}, {0xBB, 0x5A}}},
        {37, 273, {}},
        {930, 37, {}},
        {500, 1388, {}},
    };
    for (const Pair& p : pairs) {
        SCOPED_TRACE(testing::Message() << p.from << " to " << p.to);
        Bytes expected = all_bytes();
        // The expectation starts as a plain copy, and only the listed positions are overwritten,
        // so an unexpected move of another byte fails too.
        for (auto [a, b] : p.moved) expected[a] = static_cast<uint8_t>(b);
        Result r = run(p.from, p.to, all_bytes(), 256);
        ASSERT_EQ(r.rc, RC_OK);
        EXPECT_EQ(r.length, 256u);
        EXPECT_EQ(hex(r.out), hex(expected));
    }
}

// Widening an EBCDIC page is the published EBCDIC to Unicode mapping.
TEST(BuiltinConvert, EbcdicToUcs2MatchesIconv) {
    // The first element is spelled out as a pair so that the list has a deducible element type;
    // the other two braces convert to it.
    for (auto [cp, charset] : {std::pair{37u, "IBM037"}, {277u, "IBM277"}, {500u, "IBM500"}}) {
        SCOPED_TRACE(charset);
        Bytes input = all_bytes();
        Bytes expected(512);
        // Naming the byte order keeps a byte order mark out of the output, so 256 input bytes fill
        // exactly 512.
        iconv_t cd = iconv_open("UCS-2LE", charset);
        ASSERT_NE(cd, reinterpret_cast<iconv_t>(-1));
        char* ip = reinterpret_cast<char*>(input.data());
        char* op = reinterpret_cast<char*>(expected.data());
        size_t il = input.size(), ol = expected.size();
        ASSERT_NE(iconv(cd, &ip, &il, &op, &ol), static_cast<size_t>(-1));
        iconv_close(cd);
        Result r = run(cp, 1200, input, 512);
        ASSERT_EQ(r.rc, RC_OK);
        EXPECT_EQ(r.length, 512u);
        EXPECT_EQ(hex(r.out), hex(expected));
    }
}

// A capacity of exactly what the case needs is enough; one byte less fails
// with nothing written and the capacity left in the length.
TEST(BuiltinConvert, ExactCapacityAndOneShort) {
    struct Need {
        // `n` input bytes produce `needed` output bytes: equal for byte-to-byte pairs, doubled
        // when widening to UCS-2, halved when narrowing from it.
        uint32_t from, to, n, needed;
    };
    const Need needs[] = {
        {850, 37, 10, 10}, {37, 850, 10, 10}, {850, 437, 7, 7},
        {37, 1200, 5, 10}, {850, 13488, 5, 10}, {1200, 37, 8, 4}, {1200, 850, 8, 4},
    };
    for (const Need& k : needs) {
        SCOPED_TRACE(testing::Message() << k.from << " to " << k.to);
        // Only sizes matter here; for the UCS-2 sources, eight bytes of 0x41 are four units of
        // 0x4141.
        Bytes input(k.n, 0x41);
        Result ok = run(k.from, k.to, input, k.needed);
        EXPECT_EQ(ok.rc, RC_OK);
        EXPECT_EQ(ok.length, k.needed);
        Result short_by_one = run(k.from, k.to, input, k.needed - 1);
        EXPECT_EQ(short_by_one.rc, RC_OUTPUT_TOO_SMALL);
        EXPECT_EQ(short_by_one.length, k.needed - 1);
        EXPECT_EQ(short_by_one.out, Bytes(k.needed - 1, kSentinel));
    }
}

TEST(BuiltinConvert, Ucs2FourBytesIntoOne) {
    // Two units need two bytes. With room for one the call fails instead of delivering the first
    // unit alone.
    Result r = run(1200, 37, {0x41, 0x00, 0x42, 0x00}, 1);
    EXPECT_EQ(r.rc, RC_OUTPUT_TOO_SMALL);
    EXPECT_EQ(r.length, 1u);
}

// The only allocation of the built-in conversions: EBCDIC to UCS-2.
// EBCDIC to UCS-2 translates each byte as it widens it: no working copy,
// so a failing allocation changes nothing.
TEST(BuiltinConvert, EbcdicToUcs2NeedsNoCopy) {
    fault_alloc_fail_at(1);
    Result r = run(37, 1200, {0xC1}, 2);
    const long allocations = fault_alloc_count();
    fault_alloc_fail_at(0);
    EXPECT_EQ(r.rc, RC_OK);
    EXPECT_EQ(r.length, 2u);
    EXPECT_EQ(r.out, (Bytes{'A', 0}));
    EXPECT_EQ(allocations, 0);
}

}  // namespace
}  // namespace zeq
