// The UCS converter's own handling of units the tables cannot take as they
// stand: surrogates in UCS-2 input (a pair is one character above U+FFFF,
// so one character without mapping) and the newline swap of EBCDIC tables.
#include <gtest/gtest.h>

#include <cerrno>
#include <string>

#include "converter/ucs_converter.h"
#include "support_exec.h"

namespace zeq::test {
namespace {

// Characters in the first `units` units of `text`, a pair counting one.
std::size_t characters(const std::u16string& text, std::size_t units) {
    std::size_t n = 0;
    for (std::size_t k = 0; k < units; ++k, ++n) {
        if ((text[k] & 0xFC00) == 0xD800 && k + 1 < units && (text[k + 1] & 0xFC00) == 0xDC00) ++k;
    }
    return n;
}

// A pair, a lone high and a lone low surrogate each come out exactly as one
// BMP character without mapping (U+20AC in ZT-DST, U+3000 in ZT-ST) does in
// their place: same bytes, same count of substitutions, same stop.
TEST(UcsSurrogates, EachIsOneCharacterWithoutMapping) {
    struct Case {
        const char* to;
        std::u16string with_surrogates;
        std::u16string with_bmp;
        std::size_t room;
    };
    const Case cases[] = {
        {"ZT-DST", u"A\xD83D\xDE00" u"B", u"A\x20AC" u"B", 16},
        {"ZT-DST", u"\xD800\xD800\xDC00" u"C", u"\x20AC\x20AC" u"C", 16},
        {"ZT-DST", u"A\xDC00\xD800" u"B", u"A\x20AC\x20AC" u"B", 16},
        {"ZT-DST@sub=no", u"AB\xD83D\xDE00" u"C", u"AB\x20AC" u"C", 16},
        {"ZT-DST@sub=no", u"AB\xDFFF", u"AB\x20AC", 16},
        {"ZT-DST", u"AB\xD83D\xDE00", u"AB\x20AC", 2},  // no room left for it
        {"ZT-DST", u"AB\xD83D\xDE00" u"C", u"AB\x20AC" u"C", 0},  // measuring
        {"ZT-ST", u"\xFF21\xD83D\xDE00\xFF22", u"\xFF21\x3000\xFF22", 16},
        {"ZT-ST", u"A\xDBFF\xDFFF\xFF22", u"A\x3000\xFF22", 16},
        {"ZT-ST", u"\xFF21\xD83D\xDE00\xFF22", u"\xFF21\x3000\xFF22", 0},
        {"ZT-ST@sub=no", u"\xFF21\xD83D\xDE00", u"\xFF21\x3000", 16},
        {"ZT-DB", u"A\xD83D\xDE00\xFF21", u"A\x3000\xFF21", 16},
        {"ZT-DB", u"A\xD83D\xDE00\xFF21", u"A\x3000\xFF21", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.to) + " " + hex(ucs2le(c.with_surrogates)) + ", room " +
                     std::to_string(c.room));
        Open a(c.to, "");
        Open b(c.to, "");
        ASSERT_TRUE(a.ok() && b.ok());
        const Bytes input = ucs2le(c.with_surrogates);
        const Bytes reference = ucs2le(c.with_bmp);
        const Exec got = exec(a, input, c.room);
        const Exec want = exec(b, reference, c.room);
        EXPECT_EQ(got.result, want.result);
        EXPECT_EQ(got.status, want.status);
        EXPECT_EQ(hex(got.out), hex(want.out));
        EXPECT_EQ(got.output_left, want.output_left);
        // The input stops at the same character (a pair is two units).
        EXPECT_EQ(characters(c.with_surrogates, got.consumed / 2), want.consumed / 2);
        EXPECT_TRUE(got.guard_intact);
    }
}

// A high surrogate as the last unit starts a pair that the input cuts: the
// conversion stops before it with ExecStatus::kIncomplete, as at the end of any cut character.
TEST(UcsSurrogates, HighSurrogateAtTheEndIsIncomplete) {
    Open cd("ZT-DST", "");
    ASSERT_TRUE(cd.ok());
    for (std::size_t room : {16u, 0u}) {
        const Exec e = exec(cd, ucs2le(u"AB\xD83D"), room);
        EXPECT_EQ(e.status, ExecStatus::kIncomplete);
        EXPECT_EQ(e.consumed, 4u);
        EXPECT_EQ(room - e.output_left, 2u);
    }
    // Given again with its second half, the pair is one substitution.
    const Exec e = exec(cd, ucs2le(u"\xD83D\xDE00"), 16);
    EXPECT_EQ(e.result, 1u);
    EXPECT_EQ(hex(e.out), "1A");
}

// A table that does map a surrogate unit keeps its mapping; the other half
// is then a lone surrogate.
TEST(UcsSurrogates, MappedSurrogateUnitsKeepTheirMapping) {
    Open cd("ZT-SUR", "");
    ASSERT_TRUE(cd.ok());
    const Exec e = exec(cd, ucs2le(u"A\xD800\xDC00" u"B"), 16);
    EXPECT_EQ(e.result, 1u);
    EXPECT_EQ(hex(e.out), "41 99 3F 42");
}

// Big-endian input and conversions cut into several table calls see the
// same characters.
TEST(UcsSurrogates, BigEndianInputAndShortTableCalls) {
    Open big("ZT-DST@endian=big", "");
    ASSERT_TRUE(big.ok());
    Exec e = exec(big, ucs2be(u"A\xD83D\xDE00" u"B"), 16);
    EXPECT_EQ(e.result, 1u);
    EXPECT_EQ(hex(e.out), "C1 1A C2");

    std::u16string text;
    std::u16string reference;
    for (int i = 0; i < 300; ++i) {
        text += (i % 7 == 3) ? std::u16string(u"\xD83D\xDE00") : std::u16string(1, u'A' + i % 26);
        reference += (i % 7 == 3) ? std::u16string(1, u'\x20AC') : std::u16string(1, u'A' + i % 26);
    }
    Open cd("ZT-DST", "");
    Open plain("ZT-DST", "");
    ASSERT_TRUE(cd.ok() && plain.ok());
    const Exec want = exec(plain, ucs2le(reference), 400);
    ucs_converter_set_call_limit_for_test(64);
    for (std::size_t room : {400u, 100u, 0u}) {
        SCOPED_TRACE("room " + std::to_string(room));
        const Exec got = exec(cd, ucs2le(text), room);
        const Exec short_want = exec(plain, ucs2le(reference), room);
        EXPECT_EQ(got.status, short_want.status);
        EXPECT_EQ(got.out, short_want.out);
        EXPECT_EQ(got.output_left, short_want.output_left);
    }
    ucs_converter_set_call_limit_for_test(0);
    EXPECT_EQ(want.result, 43u);
}

// Long texts are scanned for surrogates a piece at a time: pairs on either
// side of the piece boundaries, and room that ends there, change nothing.
TEST(UcsSurrogates, LongTextsAcrossScanPieces) {
    std::u16string text;
    std::u16string reference;
    for (std::size_t i = 0; i < 10000; ++i) {
        const bool pair = i % 4096 == 4095 || i % 4096 == 0 || i == 8190;
        text += pair ? std::u16string(u"\xD83D\xDE00") : std::u16string(1, u'A' + i % 26);
        reference += pair ? std::u16string(1, u'\x20AC') : std::u16string(1, u'A' + i % 26);
    }
    for (const char* to : {"ZT-DST", "ZT-DST@sub=no", "ZT-ST"}) {
        for (std::size_t room : {20000u, 4095u, 4096u, 4097u, 8190u, 0u}) {
            SCOPED_TRACE(std::string(to) + ", room " + std::to_string(room));
            Open a(to, "");
            Open b(to, "");
            ASSERT_TRUE(a.ok() && b.ok());
            const Exec got = exec(a, ucs2le(text), room);
            const Exec want = exec(b, ucs2le(reference), room);
            EXPECT_EQ(got.result, want.result);
            EXPECT_EQ(got.status, want.status);
            EXPECT_EQ(got.out, want.out);
            EXPECT_EQ(got.output_left, want.output_left);
            EXPECT_EQ(characters(text, got.consumed / 2), want.consumed / 2);
        }
    }
}

// "newline=unix" swaps 0x15 and 0x25 against U+000A and U+0085, in either
// direction, for a table with the EBCDIC newlines; on a source name it is
// read too (a source name is otherwise taken whole).
TEST(UcsNewlines, SwapBothWays) {
    const std::u16string text = u"AB\nC\x0085" u"D";
    struct Case {
        const char* to;
        const char* from;
        Bytes input;
        Bytes output;
    };
    const Case cases[] = {
        {"ZT-NL", "", ucs2le(text), {0xC1, 0xC2, 0x25, 0xC3, 0x15, 0xC4}},
        {"ZT-NL@newline=ebcdic", "", ucs2le(text), {0xC1, 0xC2, 0x25, 0xC3, 0x15, 0xC4}},
        {"ZT-NL@newline=unix", "", ucs2le(text), {0xC1, 0xC2, 0x15, 0xC3, 0x25, 0xC4}},
        {"ZT-NL@newline=unix,endian=big", "", ucs2be(text), {0xC1, 0xC2, 0x15, 0xC3, 0x25, 0xC4}},
        {"", "ZT-NL", {0xC1, 0xC2, 0x25, 0xC3, 0x15, 0xC4}, ucs2le(text)},
        {"", "ZT-NL@newline=unix", {0xC1, 0xC2, 0x15, 0xC3, 0x25, 0xC4}, ucs2le(text)},
        {"", "ZT-NL@newline=unix,endian=big", {0xC1, 0xC2, 0x15, 0xC3, 0x25, 0xC4}, ucs2be(text)},
        // A pivot: each side follows its own name.
        {"ZT-NL", "ZT-NL@newline=unix", {0xC1, 0x15, 0xC2, 0x25}, {0xC1, 0x25, 0xC2, 0x15}},
        {"ZT-NL@newline=unix", "ZT-NL", {0xC1, 0x15, 0xC2, 0x25}, {0xC1, 0x25, 0xC2, 0x15}},
        {"ZT-NL@newline=unix", "ZT-NL@newline=unix", {0xC1, 0x15, 0xC2, 0x25}, {0xC1, 0x15, 0xC2, 0x25}},
        // Tables without the EBCDIC newlines are left as they are.
        {"ZT-DST@newline=unix", "", ucs2le(u"\n"), {0x0A}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.to) + " <- " + c.from);
        Open cd(c.to, c.from);
        ASSERT_TRUE(cd.ok());
        const Exec e = exec(cd, c.input, 32);
        EXPECT_EQ(e.result, 0u);
        EXPECT_EQ(hex(e.out), hex(c.output));
        EXPECT_EQ(e.input_left, 0u);
    }
}

// The open option does for both sides what the modifier does for one.
TEST(UcsNewlines, OpenOption) {
    const ConverterOpenOptions unix_newlines{true};
    struct Case {
        const char* to;
        const char* from;
        Bytes input;
        Bytes output;
    };
    const Case cases[] = {
        {"ZT-NL", "", ucs2le(u"A\n"), {0xC1, 0x15}},
        {"", "ZT-NL", {0xC1, 0x15}, ucs2le(u"A\n")},
        {"ZT-NL", "ZT-NL", {0xC1, 0x15, 0x25}, {0xC1, 0x15, 0x25}},
        {"ZT-DST", "ZT-NL", {0xC1, 0x15}, {0xC1, 0x0A}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.to) + " <- " + c.from);
        Converter* cd = converter_open_with(c.to, c.from, &unix_newlines);
        ASSERT_NE(cd, invalid_converter());
        const Exec e = exec(cd, c.input, 32);
        EXPECT_EQ(e.result, 0u);
        EXPECT_EQ(hex(e.out), hex(c.output));
        converter_close(cd);
    }
}

// A source name is split only for a well-formed newline item: others keep
// their old meaning (the name whole, here naming no table).
TEST(UcsNewlines, SourceNamesWithOtherModifiersStayWhole) {
    for (const char* from : {"ZT-NL@sub=yes", "ZT-NL@newline=bad", "ZT-NL@newline=unix,"}) {
        SCOPED_TRACE(from);
        Open cd("", from);
        EXPECT_FALSE(cd.ok());
    }
    Open cd("", "ZT-NL@newline=unix,sub=yes");
    EXPECT_TRUE(cd.ok());
}

// Measuring, room ends and stops are those of the text without the swap.
TEST(UcsNewlines, RoomAndMeasuring) {
    Open cd("ZT-NL@newline=unix,sub=no", "");
    ASSERT_TRUE(cd.ok());
    const Bytes text = ucs2le(u"A\nB\x0085" u"C");
    Exec e = exec(cd, text, 0);
    EXPECT_EQ(0 - e.output_left, 5u);
    e = exec(cd, text, 2);
    EXPECT_EQ(e.status, ExecStatus::kOutputFull);
    EXPECT_EQ(hex(e.out), "C1 15");
    EXPECT_EQ(e.consumed, 4u);
    e = exec(cd, ucs2le(u"A\nZ"), 8);
    EXPECT_EQ(e.status, ExecStatus::kStopped);
    EXPECT_EQ(hex(e.out), "C1 15");
}

}  // namespace
}  // namespace zeq::test
