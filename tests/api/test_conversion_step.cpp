/*
 * Opens conversion steps between code page pairs and checks the route each one takes, the bytes it
 * produces and the memory it asks for. A step comes from step_open, is run through step_convert
 * into a caller's buffer or through step_convert_alloc into a buffer the caller releases with
 * platform_free, and ends with step_close. The fixture gives each test its own data directory and
 * an unloaded name table. Allocation tests share the global failure counter, so they arm it just
 * before the call under test and read the count before setting it again.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "api/conversion_step.h"
#include "converter/converter.h"
#include "support_env.h"

namespace zeq {
namespace {

using test::Bytes;

// Steps open against an empty data directory, so no converter can be found
// and every step with a converter slot uses the built-in tables.
class StepTest : public testing::Test {
protected:
    // Declaration order matters: locpath_ reads data_.path(), so data_ must be built first.
    // Destruction runs backwards, so the name table is reset before LOCPATH gets its old value
    // back.
    test::TempDir data_;
    test::ScopedEnv locpath_{"LOCPATH", data_.path()};
    test::NamesReset names_;
};

// Identity pairs take the identity route: a copy, whatever tables there are.
TEST_F(StepTest, IdentityPairsTakeTheIdentityRoute) {
    // 13488 and 1200 count as the same code set in either direction, and even 0 to 0 opens as an
    // identity.
    for (auto [from, to] : {std::pair{37u, 37u}, {13488u, 1200u}, {1200u, 13488u}, {0u, 0u}}) {
        ConversionStep* step = nullptr;
        ASSERT_EQ(step_open(from, to, &step), RC_OK);
        ASSERT_NE(step, nullptr) << from << " to " << to;
        EXPECT_EQ(step->route, RouteKind::kIdentity) << from << " to " << to;
        EXPECT_EQ(step->converter->ops->kind, ConverterKind::kIdentity) << from << " to " << to;
        EXPECT_EQ(step_close(step), RC_OK);
    }
    EXPECT_EQ(step_close(nullptr), RC_OK);
}

TEST_F(StepTest, StepWithoutTablesTakesTheBuiltinTables) {
    ConversionStep* step = nullptr;
    ASSERT_EQ(step_open(850, 37, &step), RC_OK);
    ASSERT_NE(step, nullptr);
    EXPECT_EQ(step->from_code_page, 850u);
    EXPECT_EQ(step->to_code_page, 37u);
    EXPECT_STREQ(step->from_code_set, "IBM-850");
    EXPECT_STREQ(step->to_code_set, "IBM-037");
    EXPECT_EQ(step->route, RouteKind::kBuiltin);
    EXPECT_EQ(step->converter->ops->kind, ConverterKind::kBuiltin);

    const uint8_t in[] = {'A', 'b'};
    uint8_t out[4] = {};
    uint32_t length = sizeof out;
    EXPECT_EQ(step_convert(step, in, 2, out, &length), RC_OK);
    EXPECT_EQ(length, 2u);
    EXPECT_EQ(out[0], 0xC1);
    EXPECT_EQ(out[1], 0x82);
    EXPECT_EQ(step_close(step), RC_OK);
}

TEST_F(StepTest, NoMemoryForTheStep) {
    // The fixture has just emptied the name table. Without this lookup, the first allocation
    // counted below could belong to the name loader rather than to the step.
    lookup_code_set(37, std::vector<char>(65).data());  // load the names first
    fault_alloc_fail_at(1);
    // Starts as a non-null junk pointer, so the null check below proves that step_open itself
    // cleared it on failure.
    ConversionStep* step = reinterpret_cast<ConversionStep*>(this);
    EXPECT_EQ(step_open(850, 37, &step), RC_NO_MEMORY);
    fault_alloc_fail_at(0);
    EXPECT_EQ(step, nullptr);
}

TEST_F(StepTest, ZeroLengthInputWritesNothing) {
    ConversionStep* builtin = nullptr;
    ASSERT_EQ(step_open(37, 1200, &builtin), RC_OK);
    ConversionStep* identity = nullptr;
    ASSERT_EQ(step_open(37, 37, &identity), RC_OK);
    // Input and output are the same buffer here, which is harmless at length 0. The length must
    // drop from 2 to 0 while the 0xEE marker stays.
    for (ConversionStep* step : {identity, builtin}) {
        uint8_t out[2] = {0xEE, 0xEE};
        uint32_t length = 2;
        EXPECT_EQ(step_convert(step, out, 0, out, &length), RC_OK);
        EXPECT_EQ(length, 0u);
        EXPECT_EQ(out[0], 0xEE);
    }
    step_close(builtin);
    step_close(identity);
}

TEST_F(StepTest, IdentityCopyCapacity) {
    ConversionStep* step = nullptr;
    ASSERT_EQ(step_open(37, 37, &step), RC_OK);
    Bytes in = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9};
    Bytes out(10, 0xEE);
    uint32_t length = 10;
    EXPECT_EQ(step_convert(step, in.data(), 10, out.data(), &length), RC_OK);
    EXPECT_EQ(length, 10u);
    EXPECT_EQ(out, in);

    // One byte short: nothing is copied, and the length keeps the capacity of 9 rather than
    // reporting the 10 bytes needed.
    Bytes out9(9, 0xEE);
    length = 9;
    EXPECT_EQ(step_convert(step, in.data(), 10, out9.data(), &length), RC_OUTPUT_TOO_SMALL);
    EXPECT_EQ(length, 9u);
    EXPECT_EQ(out9, Bytes(9, 0xEE));
    step_close(step);
}

TEST_F(StepTest, AllocFirstSize) {
    struct Case {
        uint32_t from, to, n;
        uint64_t size;
    };
    // Single-byte pages double when going to UCS-2 (5 gives 10) and UCS-2 halves, rounding down,
    // when going to them (5 gives 2). 943 to UCS-2 only rounds up to an even size (5 gives 6), and
    // the other pairs keep n. The size is 64 bits wide because 0x80000000 doubled is 0x100000000.
    const Case cases[] = {
        {37, 1200, 5, 10},  {850, 13488, 5, 10}, {943, 1200, 5, 6},   {943, 1200, 6, 6},
        {1200, 943, 5, 5},  {1200, 37, 5, 2},    {13488, 850, 6, 3},  {850, 37, 5, 5},
        {943, 850, 5, 5},   {37, 1200, 0, 0},    {37, 1200, 0x80000000u, 0x100000000ull},
        {943, 1200, 0xFFFFFFFFu, 0x100000000ull},
    };
    EXPECT_EQ(step_alloc_first_size(nullptr, 7), 7u);
    for (const Case& c : cases) {
        ConversionStep step{};
        step.from_code_page = c.from;
        step.to_code_page = c.to;
        EXPECT_EQ(step_alloc_first_size(&step, c.n), c.size) << c.from << " to " << c.to << " n " << c.n;
    }
}

// 943 to UCS-2 starts at 6 bytes for 5 input bytes, grows by 6 to 12 after
// the built-in conversion reports 10 needed, and shrinks to 10.
TEST_F(StepTest, AllocGrowsAndShrinks) {
    ConversionStep* step = nullptr;
    ASSERT_EQ(step_open(943, 1200, &step), RC_OK);
    const Bytes in = {'a', 'b', 'c', 'd', 'e'};
    const Bytes widened = {'a', 0, 'b', 0, 'c', 0, 'd', 0, 'e', 0};
    // A failed shrink is not an error: the 12-byte block still holds the 10 converted bytes, so
    // both rounds expect the same result.
    for (long fail_at : {0L, 3L}) {  // 3: the shrinking realloc fails
        SCOPED_TRACE(fail_at);
        uint8_t* buffer = nullptr;
        uint32_t length = 0;
        fault_alloc_fail_at(fail_at);
        EXPECT_EQ(step_convert_alloc(step, in.data(), 5, &buffer, &length), RC_OK);
        EXPECT_EQ(fault_alloc_count(), 3);  // 6, 12, shrink to 10
        fault_alloc_fail_at(0);
        ASSERT_NE(buffer, nullptr);
        EXPECT_EQ(length, 10u);
        EXPECT_EQ(Bytes(buffer, buffer + length), widened);
        platform_free(buffer);
    }
    // The second allocation is the growth from 6 to 12 bytes. Its failure must end the call with a
    // null buffer, not the partly sized one.
    fault_alloc_fail_at(2);
    uint8_t* buffer = reinterpret_cast<uint8_t*>(this);
    uint32_t length = 99;
    EXPECT_EQ(step_convert_alloc(step, in.data(), 5, &buffer, &length), RC_NO_MEMORY);
    fault_alloc_fail_at(0);
    EXPECT_EQ(buffer, nullptr);
    step_close(step);
}

TEST_F(StepTest, AllocFirstSizeFitsWithoutGrowing) {
    ConversionStep* step = nullptr;
    ASSERT_EQ(step_open(37, 1200, &step), RC_OK);
    const Bytes in = {0xC1, 0xC2, 0xC3, 0xC4, 0xC5};
    uint8_t* buffer = nullptr;
    uint32_t length = 0;
    // Restarts the count, so that allocations made by step_open are left out of the one expected
    // below.
    fault_alloc_fail_at(0);
    ASSERT_EQ(step_convert_alloc(step, in.data(), 5, &buffer, &length), RC_OK);
    EXPECT_EQ(fault_alloc_count(), 1);  // the 10-byte buffer (the table is applied as it widens)
    EXPECT_EQ(Bytes(buffer, buffer + length), (Bytes{'A', 0, 'B', 0, 'C', 0, 'D', 0, 'E', 0}));
    platform_free(buffer);
    step_close(step);
}

TEST_F(StepTest, AllocZeroLengthAndFailures) {
    ConversionStep* step = nullptr;
    ASSERT_EQ(step_open(1200, 37, &step), RC_OK);
    uint8_t* buffer = nullptr;
    // Starts at 5 so that the 0 expected below must have been written by the call. Empty input
    // still yields a non-null buffer, which has to be freed.
    uint32_t length = 5;
    const uint8_t in[3] = {0x41, 0x00, 0x42};
    ASSERT_EQ(step_convert_alloc(step, in, 0, &buffer, &length), RC_OK);
    EXPECT_NE(buffer, nullptr);
    EXPECT_EQ(length, 0u);
    platform_free(buffer);

    // Other failures come back at once; nothing stays allocated.
    EXPECT_EQ(step_convert_alloc(step, in, 3, &buffer, &length), RC_ILLEGAL_SEQUENCE);
    EXPECT_EQ(buffer, nullptr);
    step_close(step);

    // The identity case copies.
    ASSERT_EQ(step_open(1200, 13488, &step), RC_OK);
    // The same three bytes that the built-in conversion refused as an odd length pass here, since
    // an identity step copies without looking at character boundaries.
    ASSERT_EQ(step_convert_alloc(step, in, 3, &buffer, &length), RC_OK);
    EXPECT_EQ(Bytes(buffer, buffer + length), Bytes(in, in + 3));
    platform_free(buffer);
    step_close(step);
}

// A size that a 32-bit count cannot hold is RC_NO_MEMORY, decided before
// anything is allocated or read (the input here is one byte long).
TEST_F(StepTest, AllocSizeOverflow) {
    // 37 needs 0x100000000 bytes, one more than 32 bits can hold, and 850 needs 0x1FFFFFFFE. 943
    // goes over merely by rounding 0xFFFFFFFF up to even.
    for (auto [from, n] : {std::pair{37u, 0x80000000u}, {850u, 0xFFFFFFFFu}, {943u, 0xFFFFFFFFu}}) {
        ConversionStep* step = nullptr;
        ASSERT_EQ(step_open(from, 1200, &step), RC_OK);
        const uint8_t one = 0x41;
        uint8_t* buffer = nullptr;
        uint32_t length = 0;
        fault_alloc_fail_at(0);
        EXPECT_EQ(step_convert_alloc(step, &one, n, &buffer, &length), RC_NO_MEMORY) << from;
        EXPECT_EQ(fault_alloc_count(), 0);
        EXPECT_EQ(buffer, nullptr);
        step_close(step);
    }
}

}  // namespace
}  // namespace zeq
