// The UCS converter over the tiny tables: byte counts against unit counts,
// measuring, byte order, resets, the status operations, and conversions cut
// into several table calls.
#include <gtest/gtest.h>

#include <string>

#include "converter/modifiers.h"
#include "converter/ucs_converter.h"
#include "platform/alloc.h"
#include "support/fault_alloc.h"
#include "support_exec.h"
#include "table/uconv_object.h"

namespace zeq::test {
namespace {

TEST(UcsConverter, OddByteCountConvertsTheWholeUnits) {
    Open cd("ZT-DST", "");
    ASSERT_TRUE(cd.ok());
    const Exec e = exec(cd, Bytes{'A', 0, 'B', 0, 'C'}, 10);
    EXPECT_EQ(e.status, ExecStatus::kIncomplete);
    EXPECT_EQ(hex(e.out), "C1 C2");
    EXPECT_EQ(e.consumed, 4u);
    EXPECT_EQ(e.input_left, 1u);
}

TEST(UcsConverter, EmptyInputChangesNothing) {
    Open from_ucs("ZT-ST", "");
    Open to_ucs("", "ZT-ST");
    ASSERT_TRUE(from_ucs.ok() && to_ucs.ok());
    for (Converter* cd : {from_ucs.get(), to_ucs.get()}) {
        const Exec e = exec(cd, Bytes{}, 8);
        EXPECT_EQ(e.result, 0u);
        EXPECT_EQ(e.output_left, 8u);
        EXPECT_TRUE(e.guard_intact);
    }
}

// No room measures: nothing is written, the input is taken whole, and the
// output count wraps below zero by the size needed.
TEST(UcsConverter, MeasuringReportsTheSizeNeeded) {
    Open sbcs("ZT-DST", "");
    Open stateful("ZT-ST", "");
    Open to_ucs("UCS-2", "ZT-ST");
    ASSERT_TRUE(sbcs.ok() && stateful.ok() && to_ucs.ok());

    Exec e = exec(sbcs, ucs2le(u"ABC"), 0);
    EXPECT_EQ(e.result, 0u);
    EXPECT_EQ(0 - e.output_left, 3u);
    EXPECT_EQ(e.input_left, 0u);
    EXPECT_TRUE(e.guard_intact);

    e = exec(stateful, ucs2le(u"A\uFF21\uFF22B"), 0);  // A SO pair pair SI B
    EXPECT_EQ(0 - e.output_left, 8u);
    EXPECT_EQ(e.input_left, 0u);

    // To UCS-2, one byte of room holds no unit: also a size query.
    const Bytes mixed{0x41, 0x0E, 0x42, 0xC1, 0x0F, 0x42};
    e = exec(to_ucs, mixed, 1);
    EXPECT_EQ(e.result, 0u);
    EXPECT_EQ(1 - e.output_left, 6u);  // three units
    EXPECT_EQ(e.input_left, 0u);
    EXPECT_TRUE(e.guard_intact);

    // Measuring still stops at what cannot be converted (the single-byte
    // kind answers from the count alone, so a mixed table shows it).
    Open strict("ZT-DB@sub=no", "");
    ASSERT_TRUE(strict.ok());
    e = exec(strict, ucs2le(u"AB\u20ACC"), 0);
    EXPECT_EQ(e.status, ExecStatus::kStopped);
    EXPECT_EQ(0 - e.output_left, 2u);
    EXPECT_EQ(e.consumed, 4u);
}

// A size query may come with no output buffer at all.
TEST(UcsConverter, MeasuringWithANullOutputPointer) {
    Open from_ucs("ZT-ST@endian=big", "");
    Open to_ucs("UCS-2", "ZT-ST");
    Open pivot("ZT-ST", "ZT-DB");
    ASSERT_TRUE(from_ucs.ok() && to_ucs.ok() && pivot.ok());
    const Bytes ucs = ucs2be(u"A\uFF21");
    const Bytes ebcdic{0x41, 0x0E, 0x42, 0xC1};
    const Bytes mixed{'A', 0x82, 0x60};
    const struct {
        Converter* cd;
        const Bytes* input;
        std::size_t needed;
    } cases[] = {{from_ucs, &ucs, 4}, {to_ucs, &ebcdic, 4}, {pivot, &mixed, 4}};
    for (const auto& c : cases) {
        const ExecResult r = converter_exec(c.cd, c.input->data(), c.input->size(), nullptr, 0);
        EXPECT_EQ(r.status, ExecStatus::kOk);
        EXPECT_EQ(r.written, c.needed);
        EXPECT_EQ(r.consumed, c.input->size());
    }
}

TEST(UcsConverter, ByteOrderOfUcs2Input) {
    const struct {
        const char* to;
        Bytes input;
    } cases[] = {
        {"ZT-DST", {0x41, 0x00, 0x42, 0x00}},
        {"ZT-DST@endian=little", {0x41, 0x00, 0x42, 0x00}},
        {"ZT-DST@endian=big", {0x00, 0x41, 0x00, 0x42}},
        {"ZT-DST@endian=b:little", {0x00, 0x41, 0x00, 0x42}},
        {"ZT-DST@endian=little:big", {0x41, 0x00, 0x42, 0x00}},  // only the written side is big
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.to);
        Open cd(c.to, "");
        ASSERT_TRUE(cd.ok());
        const Exec e = exec(cd, c.input, 4);
        EXPECT_EQ(e.result, 0u);
        EXPECT_EQ(hex(e.out), "C1 C2");
    }
    // The swapped copy is converted, not the caller's input.
    Open cd("ZT-DST@endian=big", "");
    const Bytes input{0x00, 0x41};
    const Exec e = exec(cd, input, 1);
    EXPECT_EQ(hex(e.out), "C1");
    EXPECT_EQ(input, (Bytes{0x00, 0x41}));
}

// Only a descriptor made by hand has a big-endian written side: the open
// gives every converter to UCS-2 the little-endian order.
TEST(UcsConverter, ByteOrderOfUcs2Output) {
    Open cd("UCS-2", "ZT-SRC@endian=big");
    EXPECT_FALSE(cd.ok());  // a source name is taken whole

    Open to_ucs("UCS-2", "ZT-SRC");
    ASSERT_TRUE(to_ucs.ok());
    EXPECT_EQ(as_ucs_converter(to_ucs.get())->to_ucs_order, kUcsOrderLittle);
    EXPECT_EQ(hex(exec(to_ucs, Bytes{'A', 0x80}, 4).out), "41 00 AC 20");
    as_ucs_converter(to_ucs.get())->to_ucs_order = kUcsOrderBig;
    EXPECT_EQ(hex(exec(to_ucs, Bytes{'A', 0x80}, 4).out), "00 41 20 AC");
    // Measuring swaps nothing.
    const Exec e = exec(to_ucs, Bytes{'A', 0x80}, 0);
    EXPECT_EQ(0 - e.output_left, 4u);
    EXPECT_TRUE(e.guard_intact);
}

TEST(UcsConverter, OddRoomToUcs2TakesWholeUnits) {
    Open cd("UCS-2", "ZT-SRC");
    ASSERT_TRUE(cd.ok());
    const Exec e = exec(cd, Bytes{'A', 'B'}, 3);
    EXPECT_EQ(e.status, ExecStatus::kOutputFull);
    EXPECT_EQ(hex(e.out), "41 00");
    EXPECT_EQ(e.consumed, 1u);
    EXPECT_EQ(e.output_left, 1u);
    EXPECT_TRUE(e.guard_intact);
}

TEST(UcsConverter, SubstitutionsAreCounted) {
    Open from_ucs("ZT-DST@sub=yes", "");
    Open to_ucs("UCS-2", "ZT-SRC");  // sub=2: no substitution to UCS-2
    ASSERT_TRUE(from_ucs.ok() && to_ucs.ok());
    Exec e = exec(from_ucs, ucs2le(u"@A\u20AC"), 10);
    EXPECT_EQ(e.result, 2u);
    EXPECT_EQ(hex(e.out), "1A C1 1A");
    e = exec(to_ucs, Bytes{'A', 0xFF, 'B'}, 10);
    EXPECT_EQ(e.status, ExecStatus::kStopped);
    EXPECT_EQ(e.consumed, 1u);
}

TEST(UcsConverter, ResetEndsTheDoubleByteState) {
    Open cd("ZT-ST", "");
    ASSERT_TRUE(cd.ok());
    Exec e = exec(cd, ucs2le(u"A\uFF21"), 10);
    EXPECT_EQ(hex(e.out), "41 0E 42 C1");

    uint8_t out[4];
    // No room: output full, and the object is in the single-byte state all the same.
    ExecResult r = reset(cd, out, 0);
    EXPECT_EQ(r.status, ExecStatus::kOutputFull);
    EXPECT_EQ(r.written, 0u);
    e = exec(cd, ucs2le(u"\uFF22"), 10);
    EXPECT_EQ(hex(e.out), "0E 42 C2");

    r = reset(cd, out, sizeof out);
    EXPECT_EQ(r.status, ExecStatus::kOk);
    EXPECT_EQ(r.written, 1u);
    EXPECT_EQ(out[0], 0x0F);
}

// Counts are offered to the table at most `limit` at a time; every split
// must give what a single call gives, for every room.
TEST(UcsConverter, ConversionsSplitIntoSeveralTableCallsMatchOneCall) {
    std::u16string text;
    for (int i = 0; i < 150; ++i) {
        text += u"AB";
        text += static_cast<char16_t>(0xFF21 + i % 26);
        text += static_cast<char16_t>(0x3041 + i % 20);
        text += u"C";
    }
    Open from_ucs("ZT-ST", "");
    Open to_ucs("UCS-2", "ZT-ST");
    ASSERT_TRUE(from_ucs.ok() && to_ucs.ok());
    const Bytes ucs = ucs2le(text);
    const Bytes ebcdic = exec(from_ucs, ucs, 4096).out;
    reset(from_ucs);  // back to single-byte

    const auto same = [](const Exec& a, const Exec& b) {
        return a.result == b.result && a.status == b.status && a.consumed == b.consumed &&
               a.output_left == b.output_left && a.out == b.out;
    };
    for (std::size_t room : {0, 1, 2, 3, 63, 64, 65, 100, 127, 128, 129, 1000, 4096}) {
        SCOPED_TRACE("room " + std::to_string(room));
        ucs_converter_set_call_limit_for_test(0);
        const Exec whole_from = exec(from_ucs, ucs, room);
        const uint32_t state_whole_from = as_ucs_converter(from_ucs.get())->table->shift_state;
        reset(from_ucs);
        const Exec whole_to = exec(to_ucs, ebcdic, room);
        const uint32_t state_whole_to = as_ucs_converter(to_ucs.get())->table->shift_state;
        reset(to_ucs);

        ucs_converter_set_call_limit_for_test(64);
        const Exec split_from = exec(from_ucs, ucs, room);
        EXPECT_EQ(as_ucs_converter(from_ucs.get())->table->shift_state, state_whole_from);
        reset(from_ucs);
        const Exec split_to = exec(to_ucs, ebcdic, room);
        EXPECT_EQ(as_ucs_converter(to_ucs.get())->table->shift_state, state_whole_to);
        reset(to_ucs);
        ucs_converter_set_call_limit_for_test(0);

        EXPECT_TRUE(same(whole_from, split_from));
        EXPECT_TRUE(same(whole_to, split_to));
    }
}

// Where the room ends exactly at a chunk boundary, what follows decides:
// shift bytes still pass, an illegal byte is ExecStatus::kStopped, a character is ExecStatus::kOutputFull.
TEST(UcsConverter, RoomEndingAtAChunkBoundary) {
    Open to_ucs("UCS-2", "ZT-ST");
    Open strict("ZT-DST@sub=no", "");
    ASSERT_TRUE(to_ucs.ok() && strict.ok());
    const Bytes letters(64, 'A');
    const struct {
        Bytes tail;
        ExecStatus status;
        std::size_t consumed_tail;
    } cases[] = {
        {{0x0E, 0x0F}, ExecStatus::kOk, 2},
        {{0x0E, 0x0F, 'B'}, ExecStatus::kOutputFull, 2},
        {{0x0E, 0x42, 0xC1}, ExecStatus::kOutputFull, 1},
        {{0x0F}, ExecStatus::kStopped, 0},
        {{0x0E, 0x42}, ExecStatus::kIncomplete, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(hex(c.tail));
        // Appended byte by byte: GCC 12 at -O3 misreads a range insert here
        // as a copy out of bounds (-Warray-bounds).
        Bytes input = letters;
        for (uint8_t b : c.tail) input.push_back(b);
        for (uint32_t limit : {0u, 64u}) {
            ucs_converter_set_call_limit_for_test(limit);
            const Exec e = exec(to_ucs, input, 128);
            ucs_converter_set_call_limit_for_test(0);
            EXPECT_EQ(e.status, c.status) << "limit " << limit;
            EXPECT_EQ(e.consumed, 64 + c.consumed_tail) << "limit " << limit;
            reset(to_ucs);
        }
    }
    // From UCS-2: 32 units fill the room of a two-unit chunk limit... the
    // next unit without mapping is ExecStatus::kStopped, not ExecStatus::kOutputFull.
    std::u16string text(64, u'A');
    for (uint32_t limit : {0u, 64u}) {
        ucs_converter_set_call_limit_for_test(limit);
        EXPECT_EQ(exec(strict, ucs2le(text + u"@"), 64).status, ExecStatus::kStopped);
        EXPECT_EQ(exec(strict, ucs2le(text + u"B"), 64).status, ExecStatus::kOutputFull);
        ucs_converter_set_call_limit_for_test(0);
    }
}

// Big-endian UCS-2 input is read through a swapped copy: without memory for
// it, the exec fails for want of memory and changes nothing.
TEST(UcsConverter, NoMemoryForTheSwappedCopyChangesNothing) {
    Open cd("ZT-DST@endian=big", "");
    ASSERT_TRUE(cd.ok());
    const Bytes ucs = ucs2be(u"AB");
    for (const std::size_t room : {std::size_t{8}, std::size_t{0}}) {
        SCOPED_TRACE(room);
        fault_alloc_fail_at(1);
        const Exec e = exec(cd, ucs, room);
        fault_alloc_fail_at(0);
        EXPECT_EQ(e.status, ExecStatus::kNoMemory);
        EXPECT_EQ(e.consumed, 0u);
        EXPECT_EQ(e.output_left, room);
        EXPECT_TRUE(e.out.empty());
    }
    // With memory the same calls convert.
    EXPECT_EQ(hex(exec(cd, ucs, 8).out), "C1 C2");
}

TEST(UcsConverter, SwapBytePairs) {
    uint8_t src[5] = {1, 2, 3, 4, 5};
    uint8_t dst[5] = {0, 0, 0, 0, 0};
    swap_byte_pairs(dst, src, 5);
    EXPECT_EQ(Bytes(dst, dst + 5), (Bytes{2, 1, 4, 3, 0}));
    swap_byte_pairs(nullptr, src, 4);
    EXPECT_EQ(Bytes(src, src + 5), (Bytes{2, 1, 4, 3, 5}));
}

}  // namespace
}  // namespace zeq::test
