// Whole texts and the same texts fed in pieces give ICU's output; so does a
// short stateful text split at every byte.
#include <algorithm>

#include "support_stream.h"

namespace zeq::stream_test {
namespace {

class StreamPieces : public StreamTest {};

constexpr std::size_t kPieces[] = {0, 1, 2, 3, 7};

// About this many characters of each repertoire.
std::u16string sample(const char* icu) {
    const std::size_t size = icu_repertoire(icu).size();
    return icu_repertoire(icu, std::max<std::size_t>(1, size / 1200));
}

TEST_F(StreamPieces, ToUcs2MatchesIcuInEveryPieceSize) {
    for (const TableCase& t : table_cases()) {
        const std::u16string text = sample(t.icu);
        const Bytes input = icu_encode(t.icu, text);
        for (std::size_t piece : kPieces) {
            const Fed fed = feed_new(t.code_set, "UCS-2", input, piece);
            EXPECT_EQ(fed.status, ZEQ_OK) << t.code_set << " piece " << piece << ": "
                                          << fed.error.message;
            EXPECT_TRUE(fed.out == ucs2le(text)) << t.code_set << " piece " << piece;
        }
        // Little room per call: every stop for want of room is a character boundary.
        for (std::size_t room : {2, 3, 5}) {
            const Fed fed = feed_new(t.code_set, "UCS-2", input, 0, room);
            EXPECT_EQ(fed.status, ZEQ_OK) << t.code_set << " room " << room;
            EXPECT_TRUE(fed.out == ucs2le(text)) << t.code_set << " room " << room;
        }
    }
}

TEST_F(StreamPieces, FromUcs2MatchesIcuInEveryPieceSize) {
    for (const TableCase& t : table_cases()) {
        const std::u16string text = sample(t.icu);
        const Bytes expected = icu_encode(t.icu, text);
        for (std::size_t piece : kPieces) {
            const Fed fed = feed_new("UCS-2", t.code_set, ucs2le(text), piece);
            EXPECT_EQ(fed.status, ZEQ_OK) << t.code_set << " piece " << piece << ": "
                                          << fed.error.message;
            EXPECT_TRUE(fed.out == expected) << t.code_set << " piece " << piece;
        }
        // Room for the longest character (shift-out and a pair) and more.
        for (std::size_t room : {3, 4, 5}) {
            const Fed fed = feed_new("UCS-2", t.code_set, ucs2le(text), 7, room);
            EXPECT_EQ(fed.status, ZEQ_OK) << t.code_set << " room " << room;
            EXPECT_TRUE(fed.out == expected) << t.code_set << " room " << room;
        }
    }
}

// Between two table code sets, through UCS-2: the characters both have.
TEST_F(StreamPieces, BetweenCodeSetsMatchesIcuInEveryPieceSize) {
    const auto& cases = table_cases();
    for (const TableCase& from : cases) {
        for (const TableCase& to : cases) {
            if (&from == &to) continue;
            const std::u16string target_set = icu_repertoire(to.icu);
            std::u16string text;
            for (char16_t c : sample(from.icu))
                if (std::binary_search(target_set.begin(), target_set.end(), c)) text += c;
            const Bytes input = icu_encode(from.icu, text);
            const Bytes expected = icu_encode(to.icu, text);
            for (std::size_t piece : kPieces) {
                const Fed fed = feed_new(from.code_set, to.code_set, input, piece);
                EXPECT_EQ(fed.status, ZEQ_OK) << from.code_set << " to " << to.code_set
                                              << " piece " << piece << ": " << fed.error.message;
                EXPECT_TRUE(fed.out == expected)
                    << from.code_set << " to " << to.code_set << " piece " << piece;
            }
        }
    }
}

// Converts `input` in two pieces cut at `cut`: the first without ZEQ_END,
// its unconsumed rest joined to the second.
Bytes convert_split(ZeqStream* s, const Bytes& input, std::size_t cut) {
    Bytes out(4 * input.size() + 16);
    std::size_t consumed = 0;
    std::size_t written = 0;
    const ZeqStatus first = zeq_convert(s, input.data(), cut, out.data(), out.size(), 0,
                                        &consumed, &written);
    EXPECT_TRUE(first == ZEQ_OK || first == ZEQ_INCOMPLETE_INPUT) << "cut " << cut;
    if (first == ZEQ_OK) {
        EXPECT_EQ(consumed, cut);
    }
    std::size_t written2 = 0;
    std::size_t consumed2 = 0;
    const ZeqStatus second =
        zeq_convert(s, input.data() + consumed, input.size() - consumed, out.data() + written,
                    out.size() - written, ZEQ_END, &consumed2, &written2);
    EXPECT_EQ(second, ZEQ_OK) << "cut " << cut;
    EXPECT_EQ(consumed + consumed2, input.size()) << "cut " << cut;
    out.resize(written + written2);
    return out;
}

TEST_F(StreamPieces, StatefulTextSplitAtEveryBoundary) {
    // Single-byte and double-byte runs, so that cuts fall beside, between
    // and inside shift bytes and pairs.
    const std::u16string text = u"AB\u65E5\u672C\u8A9EC\u6F22\u5B57DE";
    struct Pair { const char* from; const char* to; const char* from_icu; const char* to_icu; };
    const Pair pairs[] = {
        {"IBM-930", "UCS-2", "ibm-930_P120-1999", nullptr},
        {"UCS-2", "IBM-930", nullptr, "ibm-930_P120-1999"},
        {"IBM-930", "IBM-939", "ibm-930_P120-1999", "ibm-939_P120-1999"},
        {"IBM-943", "IBM-930", "ibm-943_P130-1999", "ibm-930_P120-1999"},
    };
    for (const Pair& p : pairs) {
        const Bytes input = p.from_icu != nullptr ? icu_encode(p.from_icu, text) : ucs2le(text);
        const Bytes expected = p.to_icu != nullptr ? icu_encode(p.to_icu, text) : ucs2le(text);
        for (std::size_t cut = 0; cut <= input.size(); ++cut) {
            Stream s(p.from, p.to);
            ASSERT_EQ(s.open_status(), ZEQ_OK);
            EXPECT_EQ(hex(convert_split(s.get(), input, cut)), hex(expected))
                << p.from << " to " << p.to << " cut at " << cut;
        }
    }
}

// A stateful target ends in its single-byte state only when the text ends:
// zeq_finish writes the shift-in, and reset forgets the state.
TEST_F(StreamPieces, FinishEndsAndResetForgetsTheShiftState) {
    const Bytes kanji = ucs2le(u"A\u65E5");
    Stream s("UCS-2", "IBM-930");
    ASSERT_EQ(s.open_status(), ZEQ_OK);
    uint8_t out[16];
    std::size_t consumed = 0;
    std::size_t written = 0;
    ASSERT_EQ(zeq_convert(s.get(), kanji.data(), kanji.size(), out, sizeof out, 0, &consumed,
                          &written), ZEQ_OK);
    const Bytes whole = icu_encode("ibm-930_P120-1999", u"A\u65E5");
    ASSERT_EQ(whole.back(), 0x0F);
    EXPECT_EQ(hex(Bytes(out, out + written)), hex(Bytes(whole.begin(), whole.end() - 1)));

    EXPECT_EQ(zeq_finish(s.get(), out, 0, &written), ZEQ_OUTPUT_FULL);
    EXPECT_EQ(written, 0u);
    EXPECT_EQ(zeq_finish(s.get(), out, sizeof out, &written), ZEQ_OK);
    EXPECT_EQ(hex(Bytes(out, out + written)), "0F");
    EXPECT_EQ(zeq_finish(s.get(), out, sizeof out, &written), ZEQ_OK);
    EXPECT_EQ(written, 0u);

    // Back in the double-byte state, then reset: the next single-byte
    // character goes out without a shift-in.
    ASSERT_EQ(zeq_convert(s.get(), kanji.data(), kanji.size(), out, sizeof out, 0, &consumed,
                          &written), ZEQ_OK);
    EXPECT_EQ(zeq_reset(s.get()), ZEQ_OK);
    const Bytes b = ucs2le(u"B");
    ASSERT_EQ(zeq_convert(s.get(), b.data(), b.size(), out, sizeof out, ZEQ_END, &consumed,
                          &written), ZEQ_OK);
    EXPECT_EQ(hex(Bytes(out, out + written)), hex(icu_encode("ibm-930_P120-1999", u"B")));
}

}  // namespace
}  // namespace zeq::stream_test
