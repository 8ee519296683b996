// Faults found from outside (a fuzz harness that feeds one text in one call
// and in pieces under every action, and other projects' codec tests), each
// with the smallest text that shows it.
#include <cstdlib>
#include <cstring>

#include "support_stream.h"

namespace zeq::stream_test {
namespace {

class StreamRegressions : public StreamTest {};

const ZeqAction kActions[] = {ZEQ_ACTION_STOP, ZEQ_ACTION_SKIP, ZEQ_ACTION_SUBSTITUTE};

void expect_same(const Fed& one, const Fed& bytewise, const std::string& what) {
    EXPECT_EQ(one.status, bytewise.status) << what;
    EXPECT_EQ(hex(one.out), hex(bytewise.out)) << what;
    EXPECT_EQ(one.offset, bytewise.offset) << what;
    if (one.status != ZEQ_OK && bytewise.status != ZEQ_OK) {
        EXPECT_EQ(one.error.code_point, bytewise.error.code_point) << what;
        EXPECT_EQ(one.error.length, bytewise.error.length) << what;
    }
}

// A stateful text with a pair that is no character, then U+009F (which the
// targets lack), then "ABC": one call gave what byte by byte did not (OK and
// nothing written under skip/skip, ABC substituted).
TEST_F(StreamRegressions, StatefulBadPairThenUnmappableOneCallAsBytewise) {
    const Bytes text = {0x0E, 0x33, 0x37, 0x0F, 0xFF, 0xC1, 0xC2, 0xC3};
    for (const char* from : {"IBM-939", "IBM-930", "IBM-1390"}) {
        for (const char* to : {"IBM-943", "IBM-850"}) {
            for (ZeqAction unmappable : kActions) {
                for (ZeqAction invalid : kActions) {
                    ZeqOptions o = options(unmappable, invalid);
                    const std::string what = std::string(from) + " to " + to + " actions " +
                                             std::to_string(unmappable) + "/" + std::to_string(invalid);
                    const Fed one = feed_new(from, to, text, 0, 0, &o);
                    const Fed bytewise = feed_new(from, to, text, 1, 0, &o);
                    expect_same(one, bytewise, what);
                    if (invalid == ZEQ_ACTION_STOP) {
                        EXPECT_EQ(one.status, ZEQ_ILLEGAL_INPUT) << what;
                        EXPECT_EQ(one.offset, 1u) << what;
                    } else if (unmappable == ZEQ_ACTION_STOP) {
                        EXPECT_EQ(one.status, ZEQ_UNMAPPABLE) << what;
                        EXPECT_EQ(one.offset, 4u) << what;
                        EXPECT_EQ(one.error.code_point, 0x9Fu) << what;
                    } else {
                        EXPECT_EQ(one.status, ZEQ_OK) << what;
                        const std::string out = hex(one.out);
                        EXPECT_EQ(out.substr(out.size() - 8), "41 42 43") << what;
                    }
                }
            }
        }
    }
}

// A piece that begins with a shift-out, through two tables: the stop names
// the unmappable character, not the shift-out.
TEST_F(StreamRegressions, PieceStartingWithShiftOutStopsAtTheCharacter) {
    const Bytes text = {0x0E, 0x45, 0x41, 0x0F, 0xC2};
    for (const char* from : {"IBM-930", "IBM-939", "IBM-1390", "IBM-1399", "IBM-1364", "5026"}) {
        const std::u16string expected = icu_decode(from[0] == 'I' ? std::string("ibm-") + (from + 4)
                                                                  : std::string("ibm-5026"),
                                                   Bytes(text.begin(), text.begin() + 4));
        ASSERT_EQ(expected.size(), 1u) << from;
        for (const char* to : {"IBM-850", "IBM-037", "IBM-1047", "IBM-819"}) {
            for (ZeqAction unmappable : {ZEQ_ACTION_STOP, ZEQ_ACTION_SKIP}) {
                ZeqOptions o = options(unmappable, ZEQ_ACTION_STOP);
                const std::string what = std::string(from) + " to " + to;
                const Fed one = feed_new(from, to, text, 0, 0, &o);
                if (unmappable == ZEQ_ACTION_STOP) {
                    EXPECT_EQ(one.status, ZEQ_UNMAPPABLE) << what;
                    EXPECT_EQ(one.offset, 1u) << what;
                    EXPECT_EQ(one.error.code_point, uint32_t{expected[0]}) << what;
                    EXPECT_EQ(one.error.length, 2u) << what;
                } else {
                    EXPECT_EQ(one.status, ZEQ_OK) << what;
                }
                expect_same(one, feed_new(from, to, text, 1, 0, &o), what);
            }
        }
    }
}

// A lead byte followed by a byte that cannot follow it is bad alone: the
// next byte is read again as itself (as ICU and Python's codecs do).
TEST_F(StreamRegressions, LeadWithoutTrailIsBadAlone) {
    struct Case {
        const char* code_set;
        const char* icu;
        Bytes before;
        Bytes bad;    // the lead byte
        Bytes after;  // starts with the byte that cannot be its trail
    };
    const Case cases[] = {
        {"IBM-943", "ibm-943_P130-1999", {0x61, 0x62}, {0x81}, {0x0A, 0x5A}},
        {"IBM-943-P15A", "ibm-943_P15A-2003", {0x61}, {0x81}, {0x00, 0x5A}},
        {"IBM-943-P15A", "ibm-943_P15A-2003", {0x61}, {0xF0}, {0x39, 0x5A}},
        {"IBM-33722-P12A", "ibm-33722_P12A_P12A-2009_U2", {0x61}, {0x8E}, {0x58, 0x5A}},
        {"IBM-33722-P12A", "ibm-33722_P12A_P12A-2009_U2", {0x61}, {0xA1}, {0x0A, 0x5A}},
        {"IBM-970", "ibm-970", {0x61}, {0xB0}, {0x41, 0x5A}},
        {"IBM-950", "ibm-950", {0x61}, {0xA4}, {0x0A, 0x5A}},
        {"IBM-1386", "ibm-1386", {0x61}, {0x81}, {0x0A, 0x5A}},
        // In the double-byte state: the shift-in after the lone lead ends it.
        {"IBM-930", "ibm-930_P120-1999", {0x0E}, {0x45}, {0x0F, 0xC1, 0xC2}},
    };
    for (const Case& c : cases) {
        Bytes text = c.before;
        text.insert(text.end(), c.bad.begin(), c.bad.end());
        text.insert(text.end(), c.after.begin(), c.after.end());
        Bytes rest = c.before;
        rest.insert(rest.end(), c.after.begin(), c.after.end());
        const std::u16string before = icu_decode(c.icu, c.before);
        const std::u16string after = icu_decode(c.icu, rest).substr(before.size());
        const std::string what = std::string(c.code_set) + " " + hex(text);
        for (std::size_t piece : {std::size_t{0}, std::size_t{1}}) {
            ZeqOptions skip = options(ZEQ_ACTION_STOP, ZEQ_ACTION_SKIP);
            const Fed skipped = feed_new(c.code_set, "UCS-2", text, piece, 0, &skip);
            EXPECT_EQ(skipped.status, ZEQ_OK) << what;
            EXPECT_EQ(hex(skipped.out), hex(ucs2le(before + after))) << what;

            ZeqOptions sub = options(ZEQ_ACTION_STOP, ZEQ_ACTION_SUBSTITUTE);
            const Fed substituted = feed_new(c.code_set, "UCS-2", text, piece, 0, &sub);
            EXPECT_EQ(substituted.status, ZEQ_OK) << what;
            EXPECT_EQ(hex(substituted.out), hex(ucs2le(before + u"\u001A" + after))) << what;

            ZeqOptions stop = options(ZEQ_ACTION_STOP, ZEQ_ACTION_STOP);
            const Fed stopped = feed_new(c.code_set, "UCS-2", text, piece, 0, &stop);
            EXPECT_EQ(stopped.status, ZEQ_ILLEGAL_INPUT) << what;
            EXPECT_EQ(stopped.offset, c.before.size()) << what;
            EXPECT_EQ(stopped.error.length, 1u) << what;
        }
    }
}

// The caller's substitution bytes hold for a UCS-2 target too.
TEST_F(StreamRegressions, OwnSubstitutionBytesTowardsUcs2) {
    const uint8_t replacement[] = {0xFD, 0xFF};
    struct Case {
        const char* from;
        Bytes text;
    };
    const Case cases[] = {
        {"UTF-8", {0x41, 0xFF, 0x42}},
        {"IBM-943", {0x41, 0x81, 0x0A}},
        {"IBM-930", {0xC1, 0x0E, 0x45, 0x0F}},
    };
    for (const Case& c : cases) {
        ZeqOptions o = options(ZEQ_ACTION_DEFAULT, ZEQ_ACTION_SUBSTITUTE);
        o.substitution = replacement;
        o.substitution_length = 2;
        for (std::size_t piece : {std::size_t{0}, std::size_t{1}}) {
            const Fed fed = feed_new(c.from, "UCS-2", c.text, piece, 0, &o);
            EXPECT_EQ(fed.status, ZEQ_OK) << c.from;
            const std::string out = hex(fed.out);
            EXPECT_EQ(out.substr(0, 11), "41 00 FD FF") << c.from;
        }
    }
}

// UTF-8 to UTF-8 is no plain copy: what is no UTF-8 stops (or is skipped or
// replaced) as it does towards UCS-2.
TEST_F(StreamRegressions, Utf8IdentityRefusesInvalidUtf8) {
    const Bytes texts[] = {{0xE6}, {0x41, 0xE6, 0x42}, {0x41, 0xFF}, {0xC0, 0x80}, {0xED, 0xA0, 0x80}};
    for (const Bytes& text : texts) {
        ZeqOptions stop = options(ZEQ_ACTION_STOP, ZEQ_ACTION_STOP);
        const Fed via_ucs2 = feed_new("UTF-8", "UCS-2", text, 0, 0, &stop);
        ASSERT_NE(via_ucs2.status, ZEQ_OK) << hex(text);
        for (std::size_t piece : {std::size_t{0}, std::size_t{1}}) {
            const Fed same = feed_new("UTF-8", "UTF-8", text, piece, 0, &stop);
            EXPECT_EQ(same.status, via_ucs2.status) << hex(text);
            EXPECT_EQ(same.offset, via_ucs2.offset) << hex(text);
            EXPECT_EQ(same.error.length, via_ucs2.error.length) << hex(text);
        }
        ZeqOptions skip = options(ZEQ_ACTION_STOP, ZEQ_ACTION_SKIP);
        const Fed skipped = feed_new("UTF-8", "UTF-8", text, 0, 0, &skip);
        EXPECT_EQ(skipped.status, ZEQ_OK) << hex(text);
        Bytes expected;
        for (uint8_t b : text)
            if (b < 0x80) expected.push_back(b);
        EXPECT_EQ(hex(skipped.out), hex(expected)) << hex(text);
    }
    // Valid UTF-8 is copied as it is.
    const Bytes valid = {0x41, 0xE6, 0x97, 0xA5, 0xC3, 0xA9};
    EXPECT_EQ(hex(feed_new("UTF-8", "UTF-8", valid, 1).out), hex(valid));
}

// A room of no output byte is ZEQ_OUTPUT_FULL on every route, also for a
// piece that holds no whole input character; a null output with it is no
// fault.
TEST_F(StreamRegressions, NoRoomIsOutputFullOnEveryRoute) {
    struct Case {
        const char* from;
        const char* to;
        ZeqRoute route;
    };
    const Case cases[] = {
        {"UCS-2", "UCS-2", ZEQ_ROUTE_IDENTITY},
        {"UTF-8", "UTF-8", ZEQ_ROUTE_IDENTITY},
        {"IBM-037", "IBM-037", ZEQ_ROUTE_IDENTITY},
        {"UCS-2", "IBM-037", ZEQ_ROUTE_TABLES},
        {"UCS-2", "IBM-930", ZEQ_ROUTE_TABLES},
        {"IBM-930", "IBM-850", ZEQ_ROUTE_TABLES},
        {"1200", "37", ZEQ_ROUTE_BUILTIN},
    };
    const uint8_t one[] = {0x41};
    const uint8_t two[] = {0x41, 0x00};
    const std::string empty = std::string(ZEQ_BINARY_DIR) + "/tests/stream/empty";
    ASSERT_EQ(std::system(("mkdir -p '" + empty + "'").c_str()), 0);
    for (const Case& c : cases) {
        // The built-in tables serve where no table is found.
        use_data_dir(c.route == ZEQ_ROUTE_BUILTIN ? empty : ZEQ_SHARE_DIR);
        ZeqOptions o = options(ZEQ_ACTION_DEFAULT, ZEQ_ACTION_DEFAULT);
        o.flags = ZEQ_ALLOW_BUILTIN;
        Stream s(c.from, c.to, &o);
        ASSERT_EQ(s.open_status(), ZEQ_OK) << c.from << " " << c.to;
        ASSERT_EQ(s.description().route, c.route) << c.from << " " << c.to;
        for (const uint8_t* piece : {one, two}) {
            const std::size_t length = piece == one ? 1 : 2;
            for (uint32_t flags : {0u, ZEQ_END}) {
                std::size_t consumed = 99;
                std::size_t written = 99;
                EXPECT_EQ(zeq_convert(s.get(), piece, length, nullptr, 0, flags, &consumed, &written),
                          ZEQ_OUTPUT_FULL)
                    << c.from << " " << c.to << " " << length;
                EXPECT_EQ(consumed, 0u);
                EXPECT_EQ(written, 0u);
                uint8_t out[1] = {0xEE};
                EXPECT_EQ(zeq_convert(s.get(), piece, length, out, 0, flags, &consumed, &written),
                          ZEQ_OUTPUT_FULL);
                EXPECT_EQ(out[0], 0xEE);
            }
        }
    }
}

}  // namespace
}  // namespace zeq::stream_test
