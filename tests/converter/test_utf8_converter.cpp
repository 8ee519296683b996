// The UTF-8 converter's mechanics: the class chosen by name, room and
// measuring at character boundaries, byte order, odd counts, lone
// surrogates and their substitution. What bytes are legal UTF-8 is checked
// against ICU and glibc in tests/e2e.
#include <gtest/gtest.h>

#include <string>

#include "converter/pivot_converter.h"
#include "converter/stream_support.h"
#include "converter/ucs_converter.h"
#include "converter/utf8_converter.h"
#include "support_exec.h"

namespace zeq::test {
namespace {

// The direct class serves only pairs with the UCS-2 side, given as an empty name or as UCS-2,
// opposite UTF-8 or IBM-1208. Every other partner of UTF-8 goes through a pivot, even IBM-1208.
TEST(Utf8Converter, ChosenByName) {
    struct Case {
        const char* to;
        const char* from;
        const char* expect;  // "utf8", "pivot", "fails"
    };
    // Modifiers are parsed on either name without changing the class chosen. A value that is not
    // known, or an "@" with nothing after it, makes the open fail instead of being ignored.
    const Case cases[] = {
        {"UTF-8", "", "utf8"},          {"", "UTF-8", "utf8"},
        {"IBM-1208", "UCS-2", "utf8"},  {"UCS-2", "IBM-1208", "utf8"},
        {"UTF-8@sub=no", "", "utf8"},   {"", "UTF-8@endian=big", "utf8"},
        {"IBM-037", "UTF-8", "pivot"},  {"UTF-8", "IBM-930", "pivot"},
        {"UTF-8", "IBM-1208", "pivot"},
        {"utf-8", "", "fails"},         // names are exact: no table of that name
        {"UTF-8@sub=maybe", "", "fails"},
        {"", "UTF-8@", "fails"},
        {"UTF-8", "ZT-NONE", "fails"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.to) + " <- " + c.from);
        Open cd(c.to, c.from);
        if (std::string(c.expect) == "fails") {
            EXPECT_FALSE(cd.ok());
            continue;
        }
        ASSERT_TRUE(cd.ok());
        if (std::string(c.expect) == "utf8") {
            EXPECT_TRUE(is_utf8_converter(cd));
        } else {
            ASSERT_TRUE(is_pivot_converter(cd));
            const PivotConverter* p = as_pivot_converter(cd.get());
            // Which half is the UTF-8 one depends on the direction, so either will do: from UTF-8
            // to IBM-930 it is the source half, from UTF-8 to IBM-037 the target half when the
            // names are swapped.
            EXPECT_TRUE(is_utf8_converter(p->source_converter) || is_utf8_converter(p->target_converter));
        }
    }
}

// Output room ends at a character boundary: nothing of a character that
// does not fit is written, and the input stops at its first byte.
TEST(Utf8Converter, RoomEndsAtCharacterBoundaries) {
    Open decode("", "UTF-8");
    Open encode("UTF-8", "");
    ASSERT_TRUE(decode.ok() && encode.ok());
    // "a", U+00E9, U+4E16, U+1F600: 1 + 2 + 3 + 4 bytes; 2 + 2 + 2 + 4 bytes of UCS-2.
    const Bytes utf8{0x61, 0xC3, 0xA9, 0xE4, 0xB8, 0x96, 0xF0, 0x9F, 0x98, 0x80};
    const Bytes ucs2{0x61, 0x00, 0xE9, 0x00, 0x16, 0x4E, 0x3D, 0xD8, 0x00, 0xDE};
    struct Case {
        std::size_t room;
        std::size_t consumed;
        std::size_t written;
    };
    for (const Case& c : {Case{2, 1, 2}, Case{3, 1, 2}, Case{5, 3, 4}, Case{7, 6, 6}, Case{9, 6, 6},
                          Case{10, 10, 10}}) {
        SCOPED_TRACE("decode, room " + std::to_string(c.room));
        const Exec e = exec(decode, utf8, c.room);
        EXPECT_EQ(e.status, c.consumed == utf8.size() ? ExecStatus::kOk : ExecStatus::kOutputFull);
        EXPECT_EQ(e.consumed, c.consumed);
        EXPECT_EQ(e.out, Bytes(ucs2.begin(), ucs2.begin() + c.written));
        EXPECT_TRUE(e.guard_intact);
    }
    for (const Case& c : {Case{1, 2, 1}, Case{2, 2, 1}, Case{3, 4, 3}, Case{5, 4, 3}, Case{6, 6, 6}, Case{9, 6, 6},
                          Case{10, 10, 10}}) {
        SCOPED_TRACE("encode, room " + std::to_string(c.room));
        const Exec e = exec(encode, ucs2, c.room);
        EXPECT_EQ(e.status, c.consumed == ucs2.size() ? ExecStatus::kOk : ExecStatus::kOutputFull);
        EXPECT_EQ(e.consumed, c.consumed);
        EXPECT_EQ(e.out, Bytes(utf8.begin(), utf8.begin() + c.written));
        EXPECT_TRUE(e.guard_intact);
    }
}

// No room (to UCS-2: less than one unit) measures: the size needed, up to a
// stop when the input has one.
TEST(Utf8Converter, Measuring) {
    Open decode("", "UTF-8");
    Open encode("UTF-8", "");
    ASSERT_TRUE(decode.ok() && encode.ok());
    const Bytes utf8{0x61, 0xC3, 0xA9, 0xF0, 0x9F, 0x98, 0x80};
    for (std::size_t room : {0u, 1u}) {
        const Exec e = exec(decode, utf8, room);
        EXPECT_EQ(e.result, 0u);
        EXPECT_EQ(room - e.output_left, 8u);
        EXPECT_EQ(e.input_left, 0u);
        EXPECT_TRUE(e.guard_intact);
    }
    Exec e = exec(decode, Bytes{0x61, 0x62, 0xFF, 0x63}, 0);
    EXPECT_EQ(e.status, ExecStatus::kStopped);
    EXPECT_EQ(0 - e.output_left, 4u);
    EXPECT_EQ(e.consumed, 2u);

    e = exec(encode, Bytes{0x61, 0x00, 0xE9, 0x00, 0x3D, 0xD8, 0x00, 0xDE, 0x00, 0xD8}, 0);
    EXPECT_EQ(e.status, ExecStatus::kIncomplete);  // the last unit starts a pair the input cuts
    EXPECT_EQ(0 - e.output_left, 7u);
    EXPECT_EQ(e.consumed, 8u);
    EXPECT_TRUE(e.guard_intact);
}

// The modifier stands on the UTF-8 name but governs the UCS-2 bytes, in both directions. Only the
// bytes within each unit are turned: the pair D83D DE00 keeps its high half first, and the UTF-8
// bytes stay the same.
TEST(Utf8Converter, ByteOrderOfTheUcs2Side) {
    Open encode("UTF-8@endian=big", "");
    Open decode("", "UTF-8@endian=big");
    ASSERT_TRUE(encode.ok() && decode.ok());
    const Bytes utf8{0x41, 0xE2, 0x82, 0xAC, 0xF0, 0x9F, 0x98, 0x80};
    const Bytes ucs2be{0x00, 0x41, 0x20, 0xAC, 0xD8, 0x3D, 0xDE, 0x00};
    EXPECT_EQ(exec(encode, ucs2be, 16).out, utf8);
    EXPECT_EQ(exec(decode, utf8, 16).out, ucs2be);
}

TEST(Utf8Converter, OddByteCountConvertsTheWholeUnits) {
    Open encode("UTF-8", "");
    ASSERT_TRUE(encode.ok());
    const Exec e = exec(encode, Bytes{'A', 0, 'B', 0, 'C'}, 10);
    EXPECT_EQ(e.status, ExecStatus::kIncomplete);
    EXPECT_EQ(hex(e.out), "41 42");
    EXPECT_EQ(e.input_left, 1u);
}

TEST(Utf8Converter, ResetRequestWritesNothing) {
    Open encode("UTF-8", "");
    ASSERT_TRUE(encode.ok());
    uint8_t out[4];
    const ExecResult r = reset(encode, out, sizeof out);
    EXPECT_EQ(r.status, ExecStatus::kOk);
    EXPECT_EQ(r.written, 0u);
}

// From UCS-2, a lone surrogate has no UTF-8 form: one substitution each
// (U+FFFD, or the "subchar" modifier's bytes), or a stop with sub=no.
TEST(Utf8Converter, LoneSurrogates) {
    struct Case {
        const char* to;
        std::u16string text;
        std::size_t result;  // substitutions
        ExecStatus status;
        std::string out;
        std::size_t consumed;
    };
    const Case cases[] = {
        {"UTF-8", u"a\xD800" u"b", 1, ExecStatus::kOk, "61 EF BF BD 62", 6},
        {"UTF-8", u"a\xDC00\xDC01", 2, ExecStatus::kOk, "61 EF BF BD EF BF BD", 6},
        {"UTF-8", u"\xD800\xD800\xDC00", 1, ExecStatus::kOk, "EF BF BD F0 90 80 80", 6},
        {"UTF-8@subchar=?", u"a\xDFFF", 1, ExecStatus::kOk, "61 3F", 4},
        {"UTF-8@subchar=\\x1A\\x1A", u"\xDBFF" u"a", 1, ExecStatus::kOk, "1A 1A 61", 4},
        {"UTF-8@sub=no", u"ab\xDC00", 0, ExecStatus::kStopped, "61 62", 4},
        {"UTF-8@sub=to-ucs", u"\xD800z", 0, ExecStatus::kStopped, "", 0},
        {"UTF-8@sub=no", u"\xDBFF\xDFFF", 0, ExecStatus::kOk, "F4 8F BF BF", 4},
        {"UTF-8", u"ab\xD800", 0, ExecStatus::kIncomplete, "61 62", 4},  // cut pair
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.to) + " " + hex(ucs2le(c.text)));
        Open cd(c.to, "");
        ASSERT_TRUE(cd.ok());
        const Exec e = exec(cd, ucs2le(c.text), 32);
        EXPECT_EQ(e.result, c.result);
        EXPECT_EQ(e.status, c.status);
        EXPECT_EQ(hex(e.out), c.out);
        EXPECT_EQ(e.consumed, c.consumed);
    }
}

// A cut sequence or pair is left in the input; given again with what
// follows, it converts as if it had come in one piece.
TEST(Utf8Converter, CutCharactersResumeWithTheNextPiece) {
    Open decode("", "UTF-8");
    Open encode("UTF-8", "");
    ASSERT_TRUE(decode.ok() && encode.ok());
    Exec e = exec(decode, Bytes{0x41, 0xF0, 0x9F, 0x98}, 16);
    EXPECT_EQ(e.status, ExecStatus::kIncomplete);
    EXPECT_EQ(e.consumed, 1u);
    e = exec(decode, Bytes{0xF0, 0x9F, 0x98, 0x80}, 16);
    EXPECT_EQ(hex(e.out), "3D D8 00 DE");

    e = exec(encode, Bytes{0x41, 0x00, 0x3D, 0xD8}, 16);
    EXPECT_EQ(e.status, ExecStatus::kIncomplete);
    EXPECT_EQ(e.consumed, 2u);
    e = exec(encode, Bytes{0x3D, 0xD8, 0x00, 0xDE}, 16);
    EXPECT_EQ(hex(e.out), "F0 9F 98 80");
}

// A text given in two pieces, split at every byte: the first call leaves a
// cut character in the input (ExecStatus::kIncomplete), and the rest with it converts to
// what the whole text gives in one call. The texts are long enough for the
// kernels' steps (16 to 64 bytes) and hold characters of every length.
TEST(Utf8Converter, PiecesAtEverySplitAgreeWithTheWholeText) {
    Open decode("", "UTF-8");
    Open encode("UTF-8", "");
    ASSERT_TRUE(decode.ok() && encode.ok());
    const std::u16string texts[] = {
        u"Gr\u00FC\u00DFe aus M\u00FCnchen, 12 \u20AC \u2014 \u65E5\u672C\u8A9E\u306E\u30C6\u30AD"
        u"\u30B9\u30C8\U0001F600 and plain ASCII to fill a vector or two of bytes.",
        u"\u3042\u3044\u3046\u3048\u304A\u304B\u304D\u304F\u3051\u3053\u3055\u3057\u3059"
        u"\u305B\u305D\u305F\u3061\u3064\u3066\u3068\u306A\u306B\u306C\u306D\u306E\U00020B9F"};
    for (const std::u16string& text : texts) {
        const Bytes units = ucs2le(text);
        const Exec whole_encode = exec(encode, units, 4 * units.size());
        ASSERT_EQ(whole_encode.status, ExecStatus::kOk);
        const Bytes& utf8 = whole_encode.out;
        const Exec whole_decode = exec(decode, utf8, 2 * utf8.size());
        ASSERT_EQ(whole_decode.out, units);
        struct Direction {
            Converter* cd;
            const Bytes& in;
            const Bytes& want;
        };
        for (const Direction d : {Direction{decode, utf8, units}, Direction{encode, units, utf8}}) {
            for (std::size_t split = 0; split <= d.in.size(); ++split) {
                const Exec first = exec(d.cd, Bytes(d.in.begin(), d.in.begin() + split), 4 * d.in.size());
                ASSERT_TRUE(first.status == ExecStatus::kOk || first.status == ExecStatus::kIncomplete) << "split " << split;
                ASSERT_LE(split - first.consumed, 3u) << "split " << split;
                const Exec rest = exec(d.cd, Bytes(d.in.begin() + first.consumed, d.in.end()), 4 * d.in.size());
                ASSERT_EQ(rest.status, ExecStatus::kOk) << "split " << split;
                Bytes joined = first.out;
                joined.insert(joined.end(), rest.out.begin(), rest.out.end());
                ASSERT_EQ(joined, d.want) << "split " << split;
            }
        }
    }
}

TEST(Utf8Scan, CharactersIllegalPartsAndCuts) {
    struct Case {
        Bytes bytes;
        Utf8Status status;
        std::size_t length;
        uint32_t code_point;
    };
    // Above U+10FFFF, so it cannot be mistaken for a character.
    constexpr uint32_t kNone = 0xFFFFFFFF;
    // For illegal input the length is that of the longest start that could still have become a
    // character: E4 B8 41 gives 2 and leaves 41 to be scanned afresh. After E0, ED or F4 the
    // second byte alone can rule out the sequence (overlong form, surrogate, above U+10FFFF), so
    // the length is 1. For a cut sequence it is all the bytes given.
    const Case cases[] = {
        {{0x41}, Utf8Status::kCharacter, 1, 0x41},
        {{0xC3, 0xA9}, Utf8Status::kCharacter, 2, 0xE9},
        {{0xEF, 0xBF, 0xBD}, Utf8Status::kCharacter, 3, 0xFFFD},
        {{0xF4, 0x8F, 0xBF, 0xBF}, Utf8Status::kCharacter, 4, 0x10FFFF},
        {{0x80}, Utf8Status::kIllegal, 1, kNone},
        {{0xC0, 0x80}, Utf8Status::kIllegal, 1, kNone},
        {{0xE0, 0x80, 0x80}, Utf8Status::kIllegal, 1, kNone},
        {{0xED, 0xA0, 0x80}, Utf8Status::kIllegal, 1, kNone},
        {{0xE4, 0xB8, 0x41}, Utf8Status::kIllegal, 2, kNone},
        {{0xF0, 0x9F, 0x98, 0x41}, Utf8Status::kIllegal, 3, kNone},
        {{0xF4, 0x90, 0x80, 0x80}, Utf8Status::kIllegal, 1, kNone},
        {{0xF5}, Utf8Status::kIllegal, 1, kNone},
        {{0xE4, 0xB8}, Utf8Status::kIncomplete, 2, kNone},
        {{0xF0}, Utf8Status::kIncomplete, 1, kNone},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(hex(c.bytes));
        const Utf8Char u = utf8_scan(c.bytes.data(), c.bytes.size());
        EXPECT_EQ(u.status, c.status);
        EXPECT_EQ(u.length, c.length);
        EXPECT_EQ(u.code_point, c.code_point);
    }
}

TEST(Utf8Scan, Utf16CharacterUnits) {
    uint32_t cp = 0;
    const Bytes pair{0x3D, 0xD8, 0x00, 0xDE};
    // The second argument counts units, not bytes. D83D DE00 combines to 0x10000 + (0x3D << 10) +
    // 0x200 = 0x1F600.
    EXPECT_EQ(utf16_char_units(pair.data(), 2, &cp), 2u);
    EXPECT_EQ(cp, 0x1F600u);
    // With no second unit to look at, or with a low half first, one unit comes back as its own
    // value. The caller recognises a lone surrogate by that value, not by the return.
    EXPECT_EQ(utf16_char_units(pair.data(), 1, &cp), 1u);
    EXPECT_EQ(cp, 0xD83Du);
    const Bytes lone_low{0x00, 0xDE, 0x41, 0x00};
    EXPECT_EQ(utf16_char_units(lone_low.data(), 2, &cp), 1u);
    EXPECT_EQ(cp, 0xDE00u);
}

// The classes with loops of their own (UTF-8, UTF-16/32, GB18030) name the
// character where they stop as they meet it, in the plain exec: as the
// class's source_char names it there (what the stream asked after the stop
// before), bad bytes without a code point and a lone surrogate by its value.
TEST(OwnLoopStops, TheLoopNamesTheCharacterAsSourceCharDoes) {
    struct Case {
        const char* to;
        const char* from;
        Bytes input;
        std::size_t consumed;
        ExecStop stop;
    };
    const Case cases[] = {
        {"UCS-2", "UTF-8", {'A', 0xC3, 0x28, 'B'}, 1, {1, kNoCodePoint}},        // C3 alone is bad
        {"UCS-2", "UTF-8", {'A', 0xF0, 0x9F, 0x98}, 1, {0, kNoCodePoint}},       // cut: no stop
        {"UCS-2", "UTF-8", {0xE6, 0x97, 'x'}, 0, {2, kNoCodePoint}},
        {"UTF-8", "UCS-2", {'A', 0, 0x00, 0xD8, 'B', 0}, 2, {2, 0xD800}},      // high, no low
        {"UTF-8", "UCS-2", {0x00, 0xDC, 'B', 0}, 0, {2, 0xDC00}},              // lone low
        {"UCS-2", "UTF-16LE", {'A', 0, 0x00, 0xDC, 'B', 0}, 2, {2, kNoCodePoint}},
        {"UTF-16BE", "UCS-2", {'A', 0, 0x00, 0xDC, 'B', 0}, 2, {2, 0xDC00}},
        {"UCS-2", "UTF-32LE", {'A', 0, 0, 0, 0, 0, 0x11, 0}, 4, {4, kNoCodePoint}},
        {"UCS-2", "GB18030", {'A', 0x81, 0x20, 'B'}, 1, {1, kNoCodePoint}},
        {"GB18030", "UCS-2", {'A', 0, 0x00, 0xDC}, 2, {2, 0xDC00}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.to) + " <- " + c.from + " at " + std::to_string(c.consumed));
        Open cd(c.to, c.from);
        ASSERT_TRUE(cd.ok());
        ConverterActions stop;
        stop.unmappable = Action::kStop;
        stop.invalid = Action::kStop;
        ASSERT_EQ(converter_set_actions(cd, stop), ActionsResult::kOk);
        uint8_t out[64];
        const ExecResult r = converter_exec(cd, c.input.data(), c.input.size(), out, sizeof out);
        EXPECT_EQ(r.consumed, c.consumed);
        if (c.stop.length == 0) {
            EXPECT_EQ(r.status, ExecStatus::kIncomplete);
            continue;
        }
        ASSERT_EQ(r.status, ExecStatus::kStopped);
        EXPECT_EQ(r.stop.length, c.stop.length);
        EXPECT_EQ(r.stop.code_point, c.stop.code_point);
        ExecStop asked;
        converter_fill_stop(cd, c.input.data() + r.consumed, c.input.size() - r.consumed, &asked);
        EXPECT_EQ(asked.length, r.stop.length);
        EXPECT_EQ(asked.code_point, r.stop.code_point);
    }
}

}  // namespace
}  // namespace zeq::test
