// Where and why a conversion stops, and what the unmappable and invalid
// actions do, on each table kind.
#include <optional>

#include "support_stream.h"

namespace zeq::stream_test {
namespace {

class StreamErrors : public StreamTest {};

const std::u16string kPrefix = u"AB";
const std::u16string kSuffix = u"CD";
constexpr char16_t kThai = u'\u0E01';  // in none of the tables used here

// A byte sequence that is no character of the code set (ICU refuses it, and
// the stream stops at it as one character), between two encoded texts.
struct Illegal {
    Bytes bytes;       // as placed in the text
    std::size_t at;    // offset of the failing character in the text
    std::size_t length;
};

std::optional<Illegal> find_illegal(const TableCase& t) {
    const Bytes before = icu_encode(t.icu, kPrefix);
    const Bytes after = icu_encode(t.icu, kSuffix);
    std::vector<Bytes> candidates;
    for (int b = 0x80; b <= 0xFF; ++b) candidates.push_back({static_cast<uint8_t>(b)});
    for (int lead = 0x81; lead <= 0xFE; ++lead)
        for (int trail = 0x41; trail <= 0xFE; ++trail)
            candidates.push_back({static_cast<uint8_t>(lead), static_cast<uint8_t>(trail)});
    for (const Bytes& c : candidates) {
        Bytes text = before;
        std::size_t at = before.size();
        if (t.kind == ZEQ_KIND_STATEFUL) {
            if (c.size() != 2) continue;
            text.push_back(0x0E);
            ++at;
        }
        text.insert(text.end(), c.begin(), c.end());
        if (t.kind == ZEQ_KIND_STATEFUL) text.push_back(0x0F);
        text.insert(text.end(), after.begin(), after.end());
        if (icu_decodes(t.icu, text)) continue;
        ZeqOptions o = options(ZEQ_ACTION_STOP, ZEQ_ACTION_STOP);
        Stream s(t.code_set, "UCS-2", &o);
        const Fed fed = feed(s.get(), text, 0);
        if (fed.status == ZEQ_ILLEGAL_INPUT && fed.offset == at && fed.error.length == c.size())
            return Illegal{text, at, c.size()};
    }
    return std::nullopt;
}

TEST_F(StreamErrors, UnmappableAtEveryPositionReportsItsOffset) {
    const std::u16string base = u"ABCDEFGH";
    for (std::size_t k = 0; k <= base.size(); ++k) {
        std::u16string text = base;
        text.insert(k, 1, u'\u3042');
        ZeqOptions o = options(ZEQ_ACTION_STOP, ZEQ_ACTION_DEFAULT);
        // Directly from UCS-2, and through UCS-2 from a code set that has it.
        const Fed direct = feed_new("UCS-2", "IBM-037", ucs2le(text), 0, 0, &o);
        EXPECT_EQ(direct.status, ZEQ_UNMAPPABLE) << k;
        EXPECT_EQ(direct.error.offset, 2 * k);
        EXPECT_EQ(direct.error.code_point, 0x3042u);
        EXPECT_EQ(direct.error.length, 2u);
        EXPECT_EQ(direct.error.bytes[0], 0x42);
        EXPECT_EQ(direct.error.bytes[1], 0x30);
        EXPECT_EQ(hex(direct.out), hex(icu_encode("ibm-37_P100-1995", base.substr(0, k))));
        EXPECT_STREQ(direct.error.message, "character cannot be converted to IBM-037 (U+3042)");

        const Bytes input = icu_encode("ibm-943_P130-1999", text);
        const Fed pivot = feed_new("IBM-943", "IBM-037", input, 0, 0, &o);
        EXPECT_EQ(pivot.status, ZEQ_UNMAPPABLE) << k;
        EXPECT_EQ(pivot.error.offset, k);  // one byte per letter before it
        EXPECT_EQ(pivot.error.code_point, 0x3042u);
        EXPECT_EQ(hex(Bytes(pivot.error.bytes, pivot.error.bytes + pivot.error.length)),
                  hex(icu_encode("ibm-943_P130-1999", u"\u3042")));
        EXPECT_EQ(hex(pivot.out), hex(icu_encode("ibm-37_P100-1995", base.substr(0, k))));
    }
}

TEST_F(StreamErrors, IllegalInputAtEveryPositionReportsItsOffset) {
    // Letters and kanji, so that the bad pair follows characters of both lengths.
    const std::u16string base = u"A\u65E5B\u672C";
    const TableCase& t = table_cases()[1];  // IBM-943, mixed single and double bytes
    const std::optional<Illegal> bad = find_illegal(t);
    ASSERT_TRUE(bad.has_value());
    const Bytes pair(bad->bytes.begin() + bad->at, bad->bytes.begin() + bad->at + bad->length);
    for (std::size_t k = 0; k <= base.size(); ++k) {
        const Bytes before = icu_encode(t.icu, base.substr(0, k));
        Bytes text = before;
        text.insert(text.end(), pair.begin(), pair.end());
        const Bytes rest = icu_encode(t.icu, base.substr(k));
        text.insert(text.end(), rest.begin(), rest.end());
        for (std::size_t piece : {0, 1, 3}) {
            const Fed fed = feed_new(t.code_set, "UCS-2", text, piece);
            EXPECT_EQ(fed.status, ZEQ_ILLEGAL_INPUT) << k;
            EXPECT_EQ(fed.offset, before.size()) << k << " piece " << piece;
            EXPECT_EQ(fed.error.length, pair.size());
            EXPECT_EQ(fed.error.code_point, 0xFFFFFFFFu);
            EXPECT_EQ(hex(fed.out), hex(ucs2le(base.substr(0, k))));
            if (piece == 0) {
                EXPECT_EQ(fed.error.offset, before.size());
            }
        }
    }
    // A shift-in where no shift-out came before is no character of IBM-930.
    for (std::size_t k = 0; k <= 4; ++k) {
        Bytes text = icu_encode("ibm-930_P120-1999", u"ABCD");
        text.insert(text.begin() + k, 0x0F);
        const Fed fed = feed_new("IBM-930", "UCS-2", text, 0);
        EXPECT_EQ(fed.status, ZEQ_ILLEGAL_INPUT);
        EXPECT_EQ(fed.error.offset, k);
        EXPECT_EQ(fed.error.length, 1u);
        EXPECT_EQ(fed.error.bytes[0], 0x0F);
    }
}

// UCS-2 to each kind: a character the target lacks is stopped at, skipped,
// or substituted with the table's bytes or the caller's.
TEST_F(StreamErrors, UnmappableActionsOnEveryKind) {
    const std::u16string text = kPrefix + kThai + kSuffix;
    for (const TableCase& t : table_cases()) {
        const Bytes before = icu_encode(t.icu, kPrefix);
        const Bytes after = icu_encode(t.icu, kSuffix);
        const Bytes sub = icu_substitution(t.icu);
        auto joined = [&](const Bytes& middle) {
            Bytes b = before;
            if (t.kind == ZEQ_KIND_STATEFUL && middle.size() == 2) b.push_back(0x0E);
            b.insert(b.end(), middle.begin(), middle.end());
            if (t.kind == ZEQ_KIND_STATEFUL && middle.size() == 2) b.push_back(0x0F);
            b.insert(b.end(), after.begin(), after.end());
            return b;
        };

        ZeqOptions stop = options(ZEQ_ACTION_STOP, ZEQ_ACTION_DEFAULT);
        const Fed stopped = feed_new("UCS-2", t.code_set, ucs2le(text), 0, 0, &stop);
        EXPECT_EQ(stopped.status, ZEQ_UNMAPPABLE) << t.code_set;
        EXPECT_EQ(stopped.error.offset, 2 * kPrefix.size());
        EXPECT_EQ(stopped.error.code_point, 0x0E01u);
        EXPECT_EQ(hex(stopped.out), hex(before));

        ZeqOptions skip = options(ZEQ_ACTION_SKIP, ZEQ_ACTION_DEFAULT);
        const Fed skipped = feed_new("UCS-2", t.code_set, ucs2le(text), 0, 0, &skip);
        EXPECT_EQ(skipped.status, ZEQ_OK) << t.code_set;
        EXPECT_EQ(hex(skipped.out), hex(joined({})));

        for (ZeqAction a : {ZEQ_ACTION_DEFAULT, ZEQ_ACTION_SUBSTITUTE}) {
            ZeqOptions o = options(a, ZEQ_ACTION_DEFAULT);
            const Fed fed = feed_new("UCS-2", t.code_set, ucs2le(text), 0, 0, &o);
            EXPECT_EQ(fed.status, ZEQ_OK) << t.code_set;
            EXPECT_EQ(hex(fed.out), hex(joined(sub))) << t.code_set << " action " << a;
        }

        // The caller's substitution bytes: the code set's "?".
        const Bytes question = icu_encode(t.icu, u"?");
        ZeqOptions own = options(ZEQ_ACTION_SUBSTITUTE, ZEQ_ACTION_DEFAULT);
        own.substitution = question.data();
        own.substitution_length = static_cast<uint32_t>(question.size());
        const Fed fed = feed_new("UCS-2", t.code_set, ucs2le(text), 1, 0, &own);
        EXPECT_EQ(fed.status, ZEQ_OK) << t.code_set;
        EXPECT_EQ(hex(fed.out), hex(icu_encode(t.icu, kPrefix + u"?" + kSuffix))) << t.code_set;
    }
}

// Between two single-byte code sets (converted through one composed byte
// table): the actions chosen for the stream hold there too.
TEST_F(StreamErrors, UnmappableActionsBetweenSingleByteCodeSets) {
    const std::u16string text = u"AB\u2550CD";  // a box line IBM-037 lacks
    const Bytes input = icu_encode("ibm-850_P100-1995", text);
    const char* to37 = "ibm-37_P100-1995";
    ZeqOptions stop = options(ZEQ_ACTION_STOP, ZEQ_ACTION_DEFAULT);
    const Fed stopped = feed_new("IBM-850", "IBM-037", input, 0, 0, &stop);
    EXPECT_EQ(stopped.status, ZEQ_UNMAPPABLE);
    EXPECT_EQ(stopped.error.offset, 2u);
    EXPECT_EQ(stopped.error.code_point, 0x2550u);
    EXPECT_EQ(hex(stopped.out), hex(icu_encode(to37, u"AB")));

    ZeqOptions skip = options(ZEQ_ACTION_SKIP, ZEQ_ACTION_DEFAULT);
    EXPECT_EQ(hex(feed_new("IBM-850", "IBM-037", input, 0, 0, &skip).out),
              hex(icu_encode(to37, u"ABCD")));

    const Bytes question = icu_encode(to37, u"?");
    ZeqOptions own = options(ZEQ_ACTION_SUBSTITUTE, ZEQ_ACTION_DEFAULT);
    own.substitution = question.data();
    own.substitution_length = 1;
    EXPECT_EQ(hex(feed_new("IBM-850", "IBM-037", input, 0, 0, &own).out),
              hex(icu_encode(to37, u"AB?CD")));

    Bytes expected = icu_encode(to37, u"AB");
    const Bytes sub = icu_substitution(to37);
    expected.insert(expected.end(), sub.begin(), sub.end());
    const Bytes after = icu_encode(to37, u"CD");
    expected.insert(expected.end(), after.begin(), after.end());
    EXPECT_EQ(hex(feed_new("IBM-850", "IBM-037", input, 0, 0).out), hex(expected));
}

// Each kind to UCS-2 and to IBM-037: bytes that are no character stop,
// are skipped, or become the target's substitution character.
TEST_F(StreamErrors, InvalidActionsOnEveryKind) {
    for (const TableCase& t : table_cases()) {
        // The bundled single-byte tables map all 256 bytes, as ICU does.
        if (t.kind == ZEQ_KIND_SINGLE_BYTE) continue;
        const std::optional<Illegal> bad = find_illegal(t);
        ASSERT_TRUE(bad.has_value()) << t.code_set;
        for (ZeqAction a : {ZEQ_ACTION_DEFAULT, ZEQ_ACTION_STOP}) {
            ZeqOptions o = options(ZEQ_ACTION_DEFAULT, a);
            const Fed fed = feed_new(t.code_set, "UCS-2", bad->bytes, 0, 0, &o);
            EXPECT_EQ(fed.status, ZEQ_ILLEGAL_INPUT) << t.code_set;
            EXPECT_EQ(fed.error.offset, bad->at);
        }
        ZeqOptions skip = options(ZEQ_ACTION_DEFAULT, ZEQ_ACTION_SKIP);
        const Fed skipped = feed_new(t.code_set, "UCS-2", bad->bytes, 2, 0, &skip);
        EXPECT_EQ(skipped.status, ZEQ_OK) << t.code_set;
        EXPECT_EQ(hex(skipped.out), hex(ucs2le(kPrefix + kSuffix))) << t.code_set;

        ZeqOptions sub = options(ZEQ_ACTION_DEFAULT, ZEQ_ACTION_SUBSTITUTE);
        const Fed to_ucs2 = feed_new(t.code_set, "UCS-2", bad->bytes, 0, 0, &sub);
        EXPECT_EQ(to_ucs2.status, ZEQ_OK) << t.code_set;
        EXPECT_EQ(hex(to_ucs2.out), hex(ucs2le(kPrefix + u"\u001A" + kSuffix))) << t.code_set;

        const Fed to_037 = feed_new(t.code_set, "IBM-037", bad->bytes, 3, 0, &sub);
        EXPECT_EQ(to_037.status, ZEQ_OK) << t.code_set;
        Bytes expected = icu_encode("ibm-37_P100-1995", kPrefix);
        const Bytes s = icu_substitution("ibm-37_P100-1995");
        expected.insert(expected.end(), s.begin(), s.end());
        const Bytes after = icu_encode("ibm-37_P100-1995", kSuffix);
        expected.insert(expected.end(), after.begin(), after.end());
        EXPECT_EQ(hex(to_037.out), hex(expected)) << t.code_set;
    }
}

// A character cut by the end of a piece waits for the next one; at the end
// of the text it is an error, unless invalid input is skipped or replaced.
TEST_F(StreamErrors, IncompleteCharacterAtTheEnd) {
    Bytes text = icu_encode("ibm-943_P130-1999", u"A\u65E5");
    text.pop_back();
    Stream s("IBM-943", "UCS-2");
    ASSERT_EQ(s.open_status(), ZEQ_OK);
    uint8_t out[16];
    std::size_t consumed = 0;
    std::size_t written = 0;
    EXPECT_EQ(zeq_convert(s.get(), text.data(), text.size(), out, sizeof out, 0, &consumed,
                          &written), ZEQ_INCOMPLETE_INPUT);
    EXPECT_EQ(consumed, 1u);
    EXPECT_EQ(written, 2u);
    ZeqError e{};
    e.size = sizeof e;
    ASSERT_EQ(zeq_last_error(s.get(), &e), ZEQ_OK);
    EXPECT_EQ(e.status, ZEQ_INCOMPLETE_INPUT);
    EXPECT_EQ(e.offset, 1u);
    EXPECT_EQ(e.length, 1u);
    EXPECT_EQ(e.bytes[0], text[1]);

    EXPECT_EQ(zeq_convert(s.get(), text.data() + 1, 1, out, sizeof out, ZEQ_END, &consumed,
                          &written), ZEQ_INCOMPLETE_INPUT);
    EXPECT_EQ(consumed, 0u);

    ZeqOptions skip = options(ZEQ_ACTION_DEFAULT, ZEQ_ACTION_SKIP);
    const Fed skipped = feed_new("IBM-943", "UCS-2", text, 0, 0, &skip);
    EXPECT_EQ(skipped.status, ZEQ_OK);
    EXPECT_EQ(hex(skipped.out), hex(ucs2le(u"A")));

    // An odd byte at the end of UCS-2.
    const Bytes odd = {0x41, 0x00, 0x42};
    const Fed fed = feed_new("UCS-2", "IBM-037", odd, 0);
    EXPECT_EQ(fed.status, ZEQ_INCOMPLETE_INPUT);
    EXPECT_EQ(fed.offset, 2u);
    EXPECT_EQ(hex(fed.out), "C1");
}

// The error record is the last call's: a call that succeeds clears it.
TEST_F(StreamErrors, LastErrorBelongsToTheLastCall) {
    Stream s("UCS-2", "IBM-037");
    ZeqOptions stop = options(ZEQ_ACTION_STOP, ZEQ_ACTION_DEFAULT);
    Stream strict("UCS-2", "IBM-037", &stop);
    const Bytes bad = ucs2le(u"\u3042");
    const Bytes good = ucs2le(u"A");
    uint8_t out[8];
    std::size_t consumed = 0;
    std::size_t written = 0;
    EXPECT_EQ(zeq_convert(strict.get(), bad.data(), bad.size(), out, sizeof out, 0, &consumed,
                          &written), ZEQ_UNMAPPABLE);
    ZeqError e{};
    e.size = sizeof e;
    ASSERT_EQ(zeq_last_error(strict.get(), &e), ZEQ_OK);
    EXPECT_EQ(e.status, ZEQ_UNMAPPABLE);
    EXPECT_EQ(zeq_convert(strict.get(), good.data(), good.size(), out, sizeof out, 0, &consumed,
                          &written), ZEQ_OK);
    ASSERT_EQ(zeq_last_error(strict.get(), &e), ZEQ_OK);
    EXPECT_EQ(e.status, ZEQ_OK);
}

}  // namespace
}  // namespace zeq::stream_test
