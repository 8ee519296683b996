// The pivot converter over the tiny tables and, where a real stateful code
// set matters, the bundled tables of this build.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "converter/pivot_bytes.h"
#include "converter/pivot_converter.h"
#include "converter/ucs_converter.h"
#include "platform/alloc.h"
#include "support/fault_alloc.h"
#include "support_exec.h"
#include "support_tiny_tables.h"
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

    // A reset request (null input) changes nothing and writes nothing.
    uint8_t out[4];
    const ExecResult r = reset(cd, out, sizeof out);
    EXPECT_EQ(r.status, ExecStatus::kOk);
    EXPECT_EQ(r.written, 0u);
}

TEST(PivotConverter, OutputFullAtCharacter100Of300ThenResumes) {
    Open cd("ZT-DST", "ZT-SRC");
    ASSERT_TRUE(cd.ok());
    const Bytes text = letters(300);
    const Exec first = exec(cd, text, 100);
    EXPECT_EQ(first.status, ExecStatus::kOutputFull);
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
    EXPECT_EQ(e.status, ExecStatus::kStopped);
    EXPECT_EQ(e.consumed, 50u);
    EXPECT_EQ(e.out, shifted(Bytes(text.begin(), text.begin() + 50)));

    // With less room than the text before it, the output is full first.
    e = exec(cd, text, 20);
    EXPECT_EQ(e.status, ExecStatus::kOutputFull);
    EXPECT_EQ(e.consumed, 20u);
}

TEST(PivotConverter, SourceFailureWithTheRestConverted) {
    Open cd("ZT-DST", "ZT-SRC");
    ASSERT_TRUE(cd.ok());
    Bytes text = letters(30);
    text[10] = 0xFF;  // no mapping in ZT-SRC
    Exec e = exec(cd, text, 1000);
    EXPECT_EQ(e.status, ExecStatus::kStopped);
    EXPECT_EQ(e.consumed, 10u);
    EXPECT_EQ(e.out, shifted(Bytes(text.begin(), text.begin() + 10)));

    e = exec(cd, text, 4);  // stage two stops first: its error wins
    EXPECT_EQ(e.status, ExecStatus::kOutputFull);
    EXPECT_EQ(e.consumed, 4u);
}

TEST(PivotConverter, FirstCharacterThatDoesNotFitOrConvert) {
    Open stateful("ZT-ST", "ZT-DB");
    Open strict("ZT-DST@sub=no", "ZT-SRC");
    ASSERT_TRUE(stateful.ok() && strict.ok());
    Exec e = exec(stateful, Bytes{0x82, 0x60, 'A'}, 2);  // needs 0E 42 C1
    EXPECT_EQ(e.status, ExecStatus::kOutputFull);
    EXPECT_EQ(e.consumed, 0u);
    EXPECT_TRUE(e.out.empty());
    EXPECT_TRUE(e.guard_intact);

    e = exec(strict, Bytes{'@', 'A'}, 10);
    EXPECT_EQ(e.status, ExecStatus::kStopped);
    EXPECT_EQ(e.consumed, 0u);
    EXPECT_TRUE(e.out.empty());
}

// Pivots between two single-byte code sets opened while this lives convert
// in two stages through the buffer instead of through their composed table.
struct TwoStagePivot {
    TwoStagePivot() { pivot_bytes_set_enabled_for_test(false); }
    ~TwoStagePivot() { pivot_bytes_set_enabled_for_test(true); }
};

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
        if (e.status == ExecStatus::kOk) break;
        if (e.status != ExecStatus::kOutputFull || (e.consumed == 0 && e.out.empty())) {
            if (room >= 4) *ok = false;  // only a room too small for one character may stall
            break;
        }
        if (calls > 100000) *ok = false;
    }
    return all;
}

// The intermediate buffer keeps its size and place whatever the input: a
// long input goes through it a piece at a time, and a call allocates nothing,
// so it cannot fail for want of memory.
TEST(PivotConverter, LongInputsGoThroughTheFixedBuffer) {
    const TwoStagePivot two_stages;  // the buffer is what is tested
    Open cd("ZT-DST", "ZT-SRC");
    ASSERT_TRUE(cd.ok());
    PivotConverter* p = as_pivot_converter(cd.get());
    const uint8_t* const buffer = p->buffer;
    EXPECT_EQ(p->buffer_size, 8192u);
    for (std::size_t n : {4095, 4096, 4097, 8192, 8193, 100000}) {
        SCOPED_TRACE(n);
        fault_alloc_fail_at(1);
        const Exec e = exec(cd, letters(n), n + 10);
        const long allocations = fault_alloc_count();
        fault_alloc_fail_at(0);
        EXPECT_EQ(allocations, 0);
        EXPECT_EQ(e.result, 0u);
        EXPECT_EQ(e.consumed, n);
        EXPECT_EQ(e.output_left, 10u);
        EXPECT_TRUE(e.out == shifted(letters(n)));
        EXPECT_TRUE(e.guard_intact);
        EXPECT_EQ(p->buffer, buffer);
        EXPECT_EQ(p->buffer_size, 8192u);
        EXPECT_EQ(p->pending_count, 0u);
    }
}

// A stop of either stage near the ends of the buffer's pieces (4096 units
// each) gives what converting the text before the stop in one pass gives,
// whichever piece it falls in; a room 0 measures the whole input.
TEST(PivotConverter, StopsAroundTheEndsOfPieces) {
    constexpr std::size_t kNone = SIZE_MAX;
    struct Case {
        const char* to;
        std::size_t room;
        std::size_t unmappable_in_target;  // '@' at this position
        std::size_t unmappable_in_source;  // 0xFF at this position
        ExecStatus status;
        std::size_t consumed;
    };
    const Case cases[] = {
        {"ZT-DST", 4095, kNone, kNone, ExecStatus::kOutputFull, 4095},
        {"ZT-DST", 4096, kNone, kNone, ExecStatus::kOutputFull, 4096},
        {"ZT-DST", 4097, kNone, kNone, ExecStatus::kOutputFull, 4097},
        {"ZT-DST", 8192, kNone, kNone, ExecStatus::kOutputFull, 8192},
        {"ZT-DST", 8193, kNone, kNone, ExecStatus::kOutputFull, 8193},
        {"ZT-DST", 12000, kNone, kNone, ExecStatus::kOk, 12000},
        // The output full exactly at the end of a piece: the next unit
        // decides, as a stage two given too little room would.
        {"ZT-DST@sub=no", 4096, 4096, kNone, ExecStatus::kStopped, 4096},
        {"ZT-DST@sub=no", 8192, 8192, kNone, ExecStatus::kStopped, 8192},
        {"ZT-DST@sub=no", 4096, 4097, kNone, ExecStatus::kOutputFull, 4096},
        {"ZT-DST@sub=yes", 4096, 4096, kNone, ExecStatus::kOutputFull, 4096},
        {"ZT-DST@sub=no", 20000, 4095, kNone, ExecStatus::kStopped, 4095},
        {"ZT-DST@sub=no", 20000, 4096, kNone, ExecStatus::kStopped, 4096},
        {"ZT-DST@sub=no", 20000, 4097, kNone, ExecStatus::kStopped, 4097},
        {"ZT-DST@sub=no", 20000, 8192, kNone, ExecStatus::kStopped, 8192},
        {"ZT-DST", 20000, kNone, 4096, ExecStatus::kStopped, 4096},
        {"ZT-DST", 20000, kNone, 8193, ExecStatus::kStopped, 8193},
        {"ZT-DST", 4096, kNone, 4096, ExecStatus::kStopped, 4096},  // stage two fills the room exactly
        {"ZT-DST", 4095, kNone, 4096, ExecStatus::kOutputFull, 4095},   // stage two's stop comes first
        {"ZT-DST@sub=no", 8191, 8192, 8193, ExecStatus::kOutputFull, 8191},
        // Measuring
        {"ZT-DST", 0, kNone, kNone, ExecStatus::kOk, 12000},
        {"ZT-DST", 0, kNone, 4097, ExecStatus::kStopped, 4097},
    };
    // The two stages through the buffer, and the composed byte table, which
    // must agree with them.
    for (bool composed : {false, true})
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.to) + ", room " + std::to_string(c.room) + ", '@' at " +
                     std::to_string(c.unmappable_in_target) + ", FF at " +
                     std::to_string(c.unmappable_in_source) + (composed ? ", composed" : ", two stages"));
        pivot_bytes_set_enabled_for_test(composed);
        Open cd(c.to, "ZT-SRC");
        pivot_bytes_set_enabled_for_test(true);
        ASSERT_TRUE(cd.ok());
        Bytes text = letters(12000);
        if (c.unmappable_in_target != kNone) text[c.unmappable_in_target] = '@';
        if (c.unmappable_in_source != kNone) text[c.unmappable_in_source] = 0xFF;
        const Exec e = exec(cd, text, c.room);
        EXPECT_EQ(e.status, c.status);
        EXPECT_EQ(e.consumed, c.consumed);
        const Bytes before(text.begin(), text.begin() + c.consumed);
        if (c.room == 0) {
            EXPECT_EQ(0 - e.output_left, c.consumed);
        } else {
            EXPECT_TRUE(e.out == shifted(before)) << e.out.size() << " bytes written";
        }
        EXPECT_TRUE(e.guard_intact);
        // The descriptor goes on from where the call left the input.
        if (c.status == ExecStatus::kOutputFull) {
            const Exec rest = exec(cd, Bytes(text.begin() + c.consumed, text.end()), 20000);
            const bool substitutes = std::string(c.to) == "ZT-DST@sub=yes";
            Bytes expected;
            for (std::size_t i = c.consumed; i < text.size() && text[i] < 0x80; ++i) {
                if (text[i] == '@' && !substitutes) break;
                expected.push_back(text[i] == '@' ? 0x1A : static_cast<uint8_t>(text[i] + 0x80));
            }
            EXPECT_EQ(rest.out.size(), expected.size());
            EXPECT_TRUE(rest.out == expected);
        }
    }
}

// A measure stopped by a character the target lacks, in a later piece (a
// kind that measures character by character; U+20AC is not in ZT-DB).
TEST(PivotConverter, MeasureStopsInALaterPiece) {
    Open cd("ZT-DB@sub=no", "ZT-SRC");
    ASSERT_TRUE(cd.ok());
    for (std::size_t at : {4095, 4096, 8200}) {
        Bytes text = letters(12000);
        text[at] = 0x80;
        const Exec e = exec(cd, text, 0);
        EXPECT_EQ(e.status, ExecStatus::kStopped);
        EXPECT_EQ(e.consumed, at);
        EXPECT_EQ(0 - e.output_left, at);
        EXPECT_TRUE(e.guard_intact);
    }
}

// Stateful code sets with double-byte runs longer than a piece, on either
// side: the shift state is carried from piece to piece, so a run is opened
// and closed once, and a measure gives the size of the conversion.
TEST(PivotConverter, DoubleByteRunsAcrossPieces) {
    const std::size_t kPairs = 9000;
    Bytes stateful{'A', 0x0E};  // ZT-ST: A SO pairs SI B
    Bytes mixed{'A'};           // ZT-DB: the same characters
    for (std::size_t k = 0; k < kPairs; ++k) {
        stateful.push_back(0x42);
        stateful.push_back(static_cast<uint8_t>(0xC1 + k % 26));
        mixed.push_back(0x82);
        mixed.push_back(static_cast<uint8_t>(0x60 + k % 26));
    }
    stateful.insert(stateful.end(), {0x0F, 'B'});
    mixed.push_back('B');
    struct Case {
        const char* to;
        const char* from;
        const Bytes* input;
        const Bytes* expected;
    };
    for (const Case& c : {Case{"ZT-DB", "ZT-ST", &stateful, &mixed}, Case{"ZT-ST", "ZT-DB", &mixed, &stateful}}) {
        SCOPED_TRACE(std::string(c.from) + " to " + c.to);
        Open cd(c.to, c.from);
        ASSERT_TRUE(cd.ok());
        const Exec size = exec(cd, *c.input, 0);
        EXPECT_EQ(size.result, 0u);
        EXPECT_EQ(0 - size.output_left, c.expected->size());
        const Exec whole = exec(cd, *c.input, c.expected->size());
        EXPECT_EQ(whole.result, 0u);
        EXPECT_EQ(whole.consumed, c.input->size());
        EXPECT_TRUE(whole.out == *c.expected);
        for (std::size_t room : {4095, 4096, 4097, 8192, 8193, 8194, 12289}) {
            bool ok = false;
            EXPECT_TRUE(convert_in_pieces(c.to, c.from, *c.input, room, &ok) == *c.expected) << "room " << room;
            EXPECT_TRUE(ok) << "room " << room;
        }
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
    EXPECT_EQ(e.status, ExecStatus::kStopped);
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
    EXPECT_EQ(e.status, ExecStatus::kOutputFull);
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

// A single-byte source whose bytes give the halves of a surrogate pair would
// read 0x81 0x82 as one character U+10000 further on: its table is refused at
// load, so no converter opens on it (the five take the built-in tables); the
// same table without those bytes converts.
TEST(PivotConverter, SourceBytesGivingASurrogatePairAreRefused) {
    TableDir dir;
    TinyTable source = source_sbcs();
    dir.write("ZT-PLAIN", source);
    source.pairs.push_back({0x81, 0xD800});
    source.pairs.push_back({0x82, 0xDC00});
    dir.write("ZT-SUR", source);
    dir.write("ZT-DST", target_sbcs());
    Open cd("ZT-DST", "ZT-SUR");
    EXPECT_FALSE(cd.ok());
    Open to_ucs2("", "ZT-SUR");
    EXPECT_FALSE(to_ucs2.ok());
    Open plain("ZT-DST", "ZT-PLAIN");
    ASSERT_TRUE(plain.ok());
    const Exec e = exec(plain, Bytes{'A', 'B'}, 16);
    EXPECT_EQ(hex(e.out), "C1 C2");
}

TEST(PivotConverter, CloseReleasesBothSides) {
    Converter* cd = converter_open("ZT-ST", "ZT-DB");
    ASSERT_NE(cd, invalid_converter());
    EXPECT_EQ(converter_close(cd), 0);
}

}  // namespace
}  // namespace zeq::test

namespace zeq::test {
namespace {

// Bytes that map from surrogate units only (none gives one to UCS-2): a pivot
// between single-byte code sets, into a target that maps a surrogate unit,
// gives the same with and without the composed path.
TEST(PivotConverter, SurrogateUnitsFromASingleByteSourceAsTwoStages) {
    const Bytes text = {'A', 0x98, 0x99, 'B', 0x99, 'C', 0x98};
    for (const char* to : {"ZT-DST", "ZT-DST@sub=no", "ZT-SUR"}) {
        SCOPED_TRACE(to);
        Open composed(to, "ZT-SURP");
        Exec staged_exec;
        {
            const TwoStagePivot two_stages;
            Open staged(to, "ZT-SURP");
            ASSERT_TRUE(staged.ok());
            staged_exec = exec(staged, text, 32);
        }
        ASSERT_TRUE(composed.ok());
        const Exec e = exec(composed, text, 32);
        EXPECT_EQ(e.result, staged_exec.result);
        EXPECT_EQ(e.status, staged_exec.status);
        EXPECT_EQ(e.consumed, staged_exec.consumed);
        EXPECT_EQ(e.out, staged_exec.out);
    }
}

}  // namespace
}  // namespace zeq::test
