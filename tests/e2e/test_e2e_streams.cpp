// Texts in several calls and records one by one, size queries and retries,
// and the failure codes, through the exported interface.
#include <gtest/gtest.h>

#include <unicode/ucnv.h>

#include "support_e2e.h"

namespace zeq::e2e {
namespace {

const std::u16string kMixed =
    u"ABC \u65E5\u672C\u8A9E\u306E\u30C6\u30AD\u30B9\u30C8 123 \u6F22\u5B57 XYZ "
    u"\u3042\u3044\u3046\u3048\u304A \uFF71\uFF72 \u6771\u4EAC";

// Positions after each character of a stateful EBCDIC text; a shift byte
// counts as a character of its own.
std::vector<std::size_t> character_ends(const Bytes& b) {
    std::vector<std::size_t> ends;
    bool double_byte = false;
    for (std::size_t i = 0; i < b.size();) {
        if (b[i] == 0x0E) {
            double_byte = true;
            i += 1;
        } else if (b[i] == 0x0F) {
            double_byte = false;
            i += 1;
        } else {
            i += double_byte ? 2 : 1;
        }
        ends.push_back(i);
    }
    return ends;
}

Bytes slice(const Bytes& b, std::size_t from, std::size_t to) {
    return Bytes(b.begin() + from, b.begin() + to);
}

class Streams : public E2eTest {};

// A stateful text in several calls, cut at character boundaries (inside
// the double-byte state too), converts as one call does.
TEST_F(Streams, StatefulTextInSeveralCalls) {
    const Bytes text = icu_encode(bundled(930).icu, kMixed);
    const std::vector<std::size_t> ends = character_ends(text);
    for (uint32_t to : {1200u, 943u}) {
        SCOPED_TRACE("930 -> " + std::to_string(to));
        const Converted whole = convert_once(930, to, text, 4 * text.size());
        ASSERT_EQ(whole.rc, RC_OK);
        for (std::size_t cut : ends) {
            Handle h(930, to);
            const Converted a = convert(h, slice(text, 0, cut), 4 * text.size());
            const Converted b = convert(h, slice(text, cut, text.size()), 4 * text.size());
            EXPECT_EQ(a.rc, RC_OK) << "cut " << cut;
            EXPECT_EQ(b.rc, RC_OK) << "cut " << cut;
            Bytes joined = a.out;
            joined.insert(joined.end(), b.out.begin(), b.out.end());
            EXPECT_EQ(joined, whole.out) << "cut " << cut;
        }
        // One character per call.
        Handle h(930, to);
        Bytes joined;
        std::size_t at = 0;
        for (std::size_t end : ends) {
            const Converted c = convert(h, slice(text, at, end), 16);
            EXPECT_EQ(c.rc, RC_OK) << "at " << at;
            joined.insert(joined.end(), c.out.begin(), c.out.end());
            at = end;
        }
        EXPECT_EQ(joined, whole.out);
    }
    // Into another stateful code set each call ends in the single-byte
    // state, so the pieces differ from one call's bytes but read the same.
    Handle h(930, 939);
    Bytes joined;
    std::size_t at = 0;
    for (std::size_t end : ends) {
        const Converted c = convert(h, slice(text, at, end), 16);
        EXPECT_EQ(c.rc, RC_OK);
        joined.insert(joined.end(), c.out.begin(), c.out.end());
        at = end;
    }
    EXPECT_EQ(icu_decode(bundled(939).icu, joined), kMixed);
}

// UCS-2 records converted one by one into a stateful code set: each
// record's bytes stand on their own.
TEST_F(Streams, RecordsIntoAStatefulCodeSetDecodeOnTheirOwn) {
    const std::u16string records[] = {
        u"ABC", u"\u65E5\u672C\u8A9E", u"\u6F22\u5B57 123", u"\u3042", u"XYZ \u30C6\u30AD",
        u"\uFF71\uFF72\uFF73", u"END",
    };
    Handle h(1200, 930);
    ASSERT_EQ(h.init_result(), RC_OK);
    for (const std::u16string& r : records) {
        const Converted c = convert(h, ucs2le(r), 64);
        ASSERT_EQ(c.rc, RC_OK);
        EXPECT_EQ(c.out, icu_encode(bundled(930).icu, r));
        EXPECT_EQ(icu_decode(bundled(930).icu, c.out), r);
    }
}

// A size query, a call that fails for want of room, and then the real
// conversion give exactly the bytes of a fresh handle.
TEST_F(Streams, SizeQueryAndRetryLeaveNoTrace) {
    std::u16string ends_double = kMixed + u"\u6F22\u5B57";
    const Bytes ebcdic = icu_encode(bundled(930).icu, ends_double);
    Bytes open_ended = ebcdic;  // without the final shift-in: ends in the double-byte state
    open_ended.pop_back();
    const struct {
        uint32_t from;
        uint32_t to;
        Bytes input;
    } cases[] = {
        {1200, 930, ucs2le(ends_double)},
        {930, 1200, open_ended},
        {930, 1200, ebcdic},
        {943, 930, icu_encode(bundled(943).icu, ends_double)},
        {930, 939, ebcdic},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.from) + " -> " + std::to_string(c.to));
        const Converted fresh = convert_once(c.from, c.to, c.input, 4 * c.input.size());
        ASSERT_EQ(fresh.rc, RC_OK);
        const uint32_t size = static_cast<uint32_t>(fresh.out.size());

        Handle h(c.from, c.to);
        const Converted query = convert(h, c.input, 0);
        EXPECT_EQ(query.rc, RC_OK);
        EXPECT_EQ(query.length, size);
        EXPECT_EQ(convert(h, c.input, size).out, fresh.out);
        // A text that leaves the source in the single-byte state: the handle
        // goes on as a fresh one would with the same text again. (An open
        // double-byte state of the source carries over to the next buffer.)
        if (c.input != open_ended) {
            EXPECT_EQ(convert(h, c.input, size).out, fresh.out);
        }

        for (uint32_t short_by : {1u, size / 2}) {
            Handle g(c.from, c.to);
            const Converted small = convert(g, c.input, size - short_by);
            EXPECT_EQ(small.rc, RC_OUTPUT_TOO_SMALL) << "short by " << short_by;
            EXPECT_TRUE(small.guard_intact);
            const Converted retry = convert(g, c.input, size);
            EXPECT_EQ(retry.rc, RC_OK);
            EXPECT_EQ(retry.out, fresh.out) << "short by " << short_by;
        }
    }
}

// The first pair of the multi-byte code set that ICU does not map.
Bytes unmapped_pair_943() {
    for (unsigned lead = 0x81; lead <= 0x9F; ++lead) {
        for (unsigned trail = 0x40; trail <= 0xFC; ++trail) {
            if (trail == 0x7F) continue;
            UErrorCode err = U_ZERO_ERROR;
            UConverter* cnv = ucnv_open(bundled(943).icu.c_str(), &err);
            ucnv_setToUCallBack(cnv, UCNV_TO_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &err);
            const char in[2] = {static_cast<char>(lead), static_cast<char>(trail)};
            UChar out[4];
            ucnv_toUChars(cnv, out, 4, in, 2, &err);
            ucnv_close(cnv);
            if (err == U_INVALID_CHAR_FOUND || err == U_ILLEGAL_CHAR_FOUND) {
                return Bytes{static_cast<uint8_t>(lead), static_cast<uint8_t>(trail)};
            }
        }
    }
    return {};
}

TEST_F(Streams, FailureCodes) {
    const Bytes unmapped = unmapped_pair_943();
    ASSERT_FALSE(unmapped.empty());
    const Bytes sjis_text = icu_encode(bundled(943).icu, u"AB\u65E5");
    Bytes sjis_cut = sjis_text;
    sjis_cut.pop_back();  // inside the double-byte character
    Bytes sjis_bad{'A', 'B'};
    sjis_bad.insert(sjis_bad.end(), unmapped.begin(), unmapped.end());

    const struct {
        uint32_t from;
        uint32_t to;
        Bytes input;
        ResultCode rc;
        Bytes before;  // what reaches the output before the failure
    } cases[] = {
        {943, 1200, sjis_cut, RC_INCOMPLETE_INPUT, {'A', 0, 'B', 0}},
        {943, 930, sjis_cut, RC_INCOMPLETE_INPUT, {0xC1, 0xC2}},
        {930, 1200, {0xC1, 0x0E, 0x45}, RC_INCOMPLETE_INPUT, {'A', 0}},
        {1200, 37, {'A', 0, 'B'}, RC_INCOMPLETE_INPUT, {0xC1}},
        {943, 1200, sjis_bad, RC_ILLEGAL_SEQUENCE, {'A', 0, 'B', 0}},
        {943, 930, sjis_bad, RC_ILLEGAL_SEQUENCE, {0xC1, 0xC2}},
        {930, 1200, {0xC1, 0x0F, 0xC2}, RC_ILLEGAL_SEQUENCE, {'A', 0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.from) + " -> " + std::to_string(c.to) + ": " + hex(c.input));
        const Converted out = convert_once(c.from, c.to, c.input, 64);
        EXPECT_EQ(out.rc, c.rc);
        EXPECT_EQ(out.out, c.before);
    }
}

TEST_F(Streams, OutputTooSmallReportsTheBytesWritten) {
    std::u16string latin;
    for (int i = 0; i < 100; ++i) latin += static_cast<char16_t>(u'A' + i % 26);
    const struct {
        uint32_t from;
        uint32_t to;
        Bytes input;
        uint32_t capacity;
        uint32_t written;
    } cases[] = {
        {1200, 37, ucs2le(latin), 40, 40},
        {850, 37, icu_encode(bundled(850).icu, latin), 40, 40},
        {37, 1200, icu_encode(bundled(37).icu, latin), 41, 40},  // whole units only
        // Shift-out and two pairs; the third pair does not fit in the last byte.
        {1200, 930, ucs2le(u"\u65E5\u672C\u8A9E"), 6, 5},
        {943, 930, icu_encode(bundled(943).icu, u"\u65E5\u672C\u8A9E"), 6, 5},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.from) + " -> " + std::to_string(c.to));
        const Converted whole = convert_once(c.from, c.to, c.input, 1000);
        ASSERT_EQ(whole.rc, RC_OK);
        const Converted out = convert_once(c.from, c.to, c.input, c.capacity);
        EXPECT_EQ(out.rc, RC_OUTPUT_TOO_SMALL);
        EXPECT_EQ(out.length, c.written);
        EXPECT_EQ(out.out, slice(whole.out, 0, c.written));
        EXPECT_TRUE(out.guard_intact);
    }
}

}  // namespace
}  // namespace zeq::e2e
