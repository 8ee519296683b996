// The pivot converter over the tiny tables and, where a real stateful code
// set matters, the bundled tables of this build.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <string>

#include "converter/pivot_bytes.h"
#include "converter/pivot_converter.h"
#include "converter/ucs_converter.h"
#include "platform/alloc.h"
#include "support_exec.h"
#include "table/uconv_object.h"

namespace zeq::test {
namespace {

Bytes letters(std::size_t n) {
    Bytes b;
    for (std::size_t i = 0; i < n; ++i) b.push_back(static_cast<uint8_t>('A' + i % 26));
    return b;
}

// ZT-DST writes letter + 0x80.
Bytes shifted(const Bytes& ascii) {
    Bytes b;
    for (uint8_t c : ascii) b.push_back(static_cast<uint8_t>(c + 0x80));
    return b;
}

TEST(PivotConverter, EmptyInputAndResetRequest) {
    Open cd("ZT-DST", "ZT-SRC");
    ASSERT_TRUE(cd.ok());
    Exec e = exec(cd, Bytes{}, 4);
    EXPECT_EQ(e.result, 0u);
    EXPECT_EQ(e.output_left, 4u);
    EXPECT_TRUE(e.guard_intact);

    // A null input argument returns 0 and leaves even the error word alone.
    cd.get()->head.error = 777;
    uint8_t out[4];
    uint8_t* out_ptr = out;
    std::size_t out_left = sizeof out;
    EXPECT_EQ(converter_exec(cd, nullptr, nullptr, &out_ptr, &out_left), 0u);
    EXPECT_EQ(cd.get()->head.error, 777);
    EXPECT_EQ(out_left, sizeof out);
}

TEST(PivotConverter, OutputFullAtCharacter100Of300ThenResumes) {
    Open cd("ZT-DST", "ZT-SRC");
    ASSERT_TRUE(cd.ok());
    const Bytes text = letters(300);
    const Exec first = exec(cd, text, 100);
    EXPECT_EQ(first.result, kConverterError);
    EXPECT_EQ(first.err, E2BIG);
    EXPECT_EQ(first.consumed, 100u);
    EXPECT_EQ(first.out, shifted(Bytes(text.begin(), text.begin() + 100)));
    EXPECT_EQ(as_pivot_converter(cd.get())->pending_count, 0u);

    const Exec second = exec(cd, Bytes(text.begin() + 100, text.end()), 1000);
    EXPECT_EQ(second.result, 0u);
    EXPECT_EQ(second.consumed, 200u);
    EXPECT_EQ(second.out, shifted(Bytes(text.begin() + 100, text.end())));
}

TEST(PivotConverter, UnconvertibleCharacterAt50IsEilseq) {
    Open cd("ZT-DST@sub=no", "ZT-SRC");
    ASSERT_TRUE(cd.ok());
    Bytes text = letters(80);
    text[50] = '@';  // no mapping in ZT-DST
    Exec e = exec(cd, text, 1000);
    EXPECT_EQ(e.result, kConverterError);
    EXPECT_EQ(e.err, EILSEQ);
    EXPECT_EQ(e.consumed, 50u);
    EXPECT_EQ(e.out, shifted(Bytes(text.begin(), text.begin() + 50)));

    // With less room than the text before it, the output is full first.
    e = exec(cd, text, 20);
    EXPECT_EQ(e.err, E2BIG);
    EXPECT_EQ(e.consumed, 20u);
}

TEST(PivotConverter, SourceFailureWithTheRestConverted) {
    Open cd("ZT-DST", "ZT-SRC");
    ASSERT_TRUE(cd.ok());
    Bytes text = letters(30);
    text[10] = 0xFF;  // no mapping in ZT-SRC
    Exec e = exec(cd, text, 1000);
    EXPECT_EQ(e.err, EILSEQ);
    EXPECT_EQ(e.consumed, 10u);
    EXPECT_EQ(e.out, shifted(Bytes(text.begin(), text.begin() + 10)));

    e = exec(cd, text, 4);  // stage two stops first: its error wins
    EXPECT_EQ(e.err, E2BIG);
    EXPECT_EQ(e.consumed, 4u);
}

TEST(PivotConverter, FirstCharacterThatDoesNotFitOrConvert) {
    Open stateful("ZT-ST", "ZT-DB");
    Open strict("ZT-DST@sub=no", "ZT-SRC");
    ASSERT_TRUE(stateful.ok() && strict.ok());
    Exec e = exec(stateful, Bytes{0x82, 0x60, 'A'}, 2);  // needs 0E 42 C1
    EXPECT_EQ(e.err, E2BIG);
    EXPECT_EQ(e.consumed, 0u);
    EXPECT_TRUE(e.out.empty());
    EXPECT_TRUE(e.guard_intact);

    e = exec(strict, Bytes{'@', 'A'}, 10);
    EXPECT_EQ(e.err, EILSEQ);
    EXPECT_EQ(e.consumed, 0u);
    EXPECT_TRUE(e.out.empty());
}

// Pivots between two single-byte code sets opened while this lives convert
// in two stages through the buffer instead of through their composed table.
struct TwoStagePivot {
    TwoStagePivot() { pivot_bytes_set_enabled_for_test(false); }
    ~TwoStagePivot() { pivot_bytes_set_enabled_for_test(true); }
};

TEST(PivotConverter, BufferGrowsBeyondItsFirstSize) {
    const TwoStagePivot two_stages;  // the buffer is what is tested
    Open cd("ZT-DST", "ZT-SRC");
    ASSERT_TRUE(cd.ok());
    PivotConverter* p = as_pivot_converter(cd.get());
    const uint8_t* first_buffer = p->buffer;
    EXPECT_EQ(p->buffer_size, 8192u);

    Exec e = exec(cd, letters(4096), 5000);
    EXPECT_EQ(e.result, 0u);
    EXPECT_EQ(p->buffer_size, 8192u);
    EXPECT_EQ(p->buffer, first_buffer);

    e = exec(cd, letters(4097), 5000);
    EXPECT_EQ(e.result, 0u);
    EXPECT_EQ(e.consumed, 4097u);
    EXPECT_EQ(e.out, shifted(letters(4097)));
    EXPECT_EQ(p->buffer_size, 8194u);

    e = exec(cd, letters(100), 5000);
    EXPECT_EQ(e.result, 0u);
    EXPECT_EQ(p->buffer_size, 8194u);  // never shrunk
}

// After a failed enlargement the descriptor holds no buffer (size 0) and
// allocates again on the next call.
TEST(PivotConverter, FailedEnlargementLeavesAUsableDescriptor) {
    const TwoStagePivot two_stages;  // the buffer is what is tested
    Open cd("ZT-DST", "ZT-SRC");
    ASSERT_TRUE(cd.ok());
    PivotConverter* p = as_pivot_converter(cd.get());
    platform_alloc_fail_at(1);
    Exec e = exec(cd, letters(5000), 6000);
    platform_alloc_fail_at(0);
    EXPECT_EQ(e.result, kConverterError);
    EXPECT_EQ(e.err, ENOMEM);
    EXPECT_EQ(e.consumed, 0u);
    EXPECT_EQ(e.output_left, 6000u);
    EXPECT_EQ(p->buffer, nullptr);
    EXPECT_EQ(p->buffer_size, 0u);

    e = exec(cd, letters(10), 100);
    EXPECT_EQ(e.result, 0u);
    EXPECT_EQ(e.out, shifted(letters(10)));
    EXPECT_EQ(p->buffer_size, 8192u);
    e = exec(cd, letters(5000), 6000);
    EXPECT_EQ(e.result, 0u);
    EXPECT_EQ(p->buffer_size, 10000u);
}

TEST(PivotConverter, InputTooLargeForTheBufferSizeIsRefused) {
    const TwoStagePivot two_stages;  // the buffer is what is tested
    if (sizeof(std::size_t) <= 4) GTEST_SKIP() << "needs a 64-bit size_t";
    Open cd("ZT-DST", "ZT-SRC");
    ASSERT_TRUE(cd.ok());
    const uint8_t text[4] = {'A', 'B', 'C', 'D'};
    // The count is refused before anything is read.
    for (std::size_t n : {std::size_t{0x80000000u}, std::size_t{UINT32_MAX} + 5}) {
        const uint8_t* in = text;
        std::size_t in_left = n;
        uint8_t out[4];
        uint8_t* out_ptr = out;
        std::size_t out_left = sizeof out;
        errno = 0;
        EXPECT_EQ(converter_exec(cd, &in, &in_left, &out_ptr, &out_left), kConverterError);
        EXPECT_EQ(errno, ENOMEM);
        EXPECT_EQ(in, text);
        EXPECT_EQ(in_left, n);
        EXPECT_EQ(as_pivot_converter(cd.get())->buffer_size, 8192u);
    }
}

TEST(PivotConverter, MeasuringThroughThePivot) {
    Open cd("ZT-ST", "ZT-DB");
    Open strict("ZT-DB@sub=no", "ZT-SRC");  // a kind that measures character by character
    ASSERT_TRUE(cd.ok() && strict.ok());
    Exec e = exec(cd, Bytes{'A', 0x82, 0x60, 'B'}, 0);  // A SO 42 C1 SI B
    EXPECT_EQ(e.result, 0u);
    EXPECT_EQ(0 - e.output_left, 6u);
    EXPECT_EQ(e.consumed, 4u);
    EXPECT_TRUE(e.guard_intact);

    e = exec(strict, Bytes{'A', 'B', 0x80, 'C'}, 0);  // U+20AC: not in ZT-DB
    EXPECT_EQ(e.err, EILSEQ);
    EXPECT_EQ(0 - e.output_left, 2u);
    EXPECT_EQ(e.consumed, 2u);
}

// Inside a pivot the target always reads the pivot's little-endian buffer.
TEST(PivotConverter, EndianModifierHasNoEffectInsideAPivot) {
    for (const char* to : {"ZT-DST@endian=big", "ZT-DST@endian=little:big", "ZT-DST"}) {
        SCOPED_TRACE(to);
        Open cd(to, "ZT-SRC");
        ASSERT_TRUE(cd.ok());
        EXPECT_EQ(hex(exec(cd, Bytes{'A', 'B'}, 4).out), "C1 C2");
    }
    Open bad("ZT-DST@endian=bigger", "ZT-SRC");
    EXPECT_FALSE(bad.ok());
}

// Converts `text` with a fresh pivot in calls of `room` bytes of output each,
// every call going on from where the last one left the input.
Bytes convert_in_pieces(const char* to, const char* from, const Bytes& text, std::size_t room,
                        bool* ok) {
    Open cd(to, from);
    *ok = cd.ok();
    Bytes all;
    std::size_t at = 0;
    for (int calls = 0; *ok && at < text.size(); ++calls) {
        const Exec e = exec(cd, Bytes(text.begin() + at, text.end()), room);
        all.insert(all.end(), e.out.begin(), e.out.end());
        at += e.consumed;
        if (e.result != kConverterError) break;
        if (e.err != E2BIG || (e.consumed == 0 && e.out.empty())) {
            if (room >= 4) *ok = false;  // only a room too small for one character may stall
            break;
        }
        if (calls > 100000) *ok = false;
    }
    return all;
}

// A stateful source rolled back inside its double-byte state: the second
// run of stage one starts in the state of the start of the call, so no
// character is lost or repeated, at every room size.
TEST(PivotConverter, StatefulSourceRollbackInTheDoubleByteState) {
    const Bytes no_shift_in{0x0E, 0x42, 0xC1, 0x42, 0xC2, 0x42, 0xC3};  // ends double-byte
    const Bytes with_shift_in{'A', 0x0E, 0x42, 0xC1, 0x42, 0xC2, 0x0F, 'B', 0x0E, 0x44, 0x81};
    for (const Bytes& text : {no_shift_in, with_shift_in}) {
        SCOPED_TRACE(hex(text));
        Open whole("ZT-DB", "ZT-ST");
        ASSERT_TRUE(whole.ok());
        const Bytes expected = exec(whole, text, 100).out;
        for (std::size_t room = 2; room <= expected.size(); ++room) {
            bool ok = false;
            EXPECT_EQ(hex(convert_in_pieces("ZT-DB", "ZT-ST", text, room, &ok)), hex(expected))
                << "room " << room;
            EXPECT_TRUE(ok) << "room " << room;
        }
    }

    // The shift state at the start of a call, not the initial one, is the
    // one that the rollback returns to.
    Open cd("ZT-DB", "ZT-ST");
    ASSERT_TRUE(cd.ok());
    Exec e = exec(cd, Bytes{0x0E, 0x42, 0xC1}, 10);
    EXPECT_EQ(hex(e.out), "82 60");
    e = exec(cd, Bytes{0x42, 0xC2, 0x42, 0xC3}, 2);
    EXPECT_EQ(e.err, E2BIG);
    EXPECT_EQ(e.consumed, 2u);
    EXPECT_EQ(hex(e.out), "82 61");
    e = exec(cd, Bytes{0x42, 0xC3}, 2);
    EXPECT_EQ(e.result, 0u);
    EXPECT_EQ(hex(e.out), "82 62");
}

// The same over the bundled tables: a Japanese EBCDIC text to Shift-JIS and
// to the other Japanese EBCDIC code set, in pieces of every room size.
TEST(PivotConverter, BundledStatefulCodeSetsInPieces) {
    Open probe("UCS-2", "IBM-930");
    if (!probe.ok()) GTEST_SKIP() << "bundled tables not built";
    Open encoder("IBM-930", "UCS-2");
    ASSERT_TRUE(encoder.ok());
    const std::u16string text = u"ABC \u65E5\u672C\u8A9E\u306E\u30C6\u30AD\u30B9\u30C8 123 "
                                u"\u6F22\u5B57 XYZ \u3042\u3044\u3046";
    const Bytes ebcdic = exec(encoder, ucs2le(text), 200).out;
    ASSERT_FALSE(ebcdic.empty());
    for (const char* to : {"IBM-943", "IBM-939"}) {
        SCOPED_TRACE(to);
        Open whole(to, "IBM-930");
        ASSERT_TRUE(whole.ok());
        const Exec all = exec(whole, ebcdic, 400);
        ASSERT_EQ(all.result, 0u);
        for (std::size_t room = 3; room <= all.out.size(); ++room) {
            bool ok = false;
            EXPECT_EQ(hex(convert_in_pieces(to, "IBM-930", ebcdic, room, &ok)), hex(all.out))
                << "room " << room;
            EXPECT_TRUE(ok) << "room " << room;
        }
    }
}

TEST(PivotConverter, CloseReleasesBothSides) {
    Converter* cd = converter_open("ZT-ST", "ZT-DB");
    ASSERT_NE(cd, invalid_converter());
    EXPECT_EQ(converter_close(cd), 0);
}

}  // namespace
}  // namespace zeq::test
