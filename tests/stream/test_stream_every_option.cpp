// One text in one call against the same text fed in pieces and into small
// rooms, under every action for unmappable characters and invalid input,
// with the table's and a caller's substitution bytes and both newline
// conventions, over every route: the same output, status and error. And
// stopping at each error and going on past its bytes gives what skipping
// gives in one call. The texts are the ones other projects' testers fed the
// library: bad pairs in stateful runs, lead bytes before line feeds, a lone
// UTF-8 lead byte, a character the target lacks; tests/fuzz/fuzz_stream.cpp
// checks the same at random.
#include <cstring>

#include "support_stream.h"

namespace zeq::stream_test {
namespace {

class StreamEveryOption : public StreamTest {};

struct Case {
    const char* from;
    const char* to;
    Bytes text;
};

const Case kCases[] = {
    // A pair that is no character in a stateful run, a character the target
    // lacks, then "ABC".
    {"IBM-939", "IBM-943", {0x0E, 0x33, 0x37, 0x0F, 0xFF, 0xC1, 0xC2, 0xC3}},
    {"IBM-930", "IBM-850", {0x0E, 0x33, 0x37, 0x0F, 0xFF, 0xC1, 0xC2, 0xC3}},
    {"IBM-1390", "IBM-943", {0x0E, 0x33, 0x37, 0x0F, 0xFF, 0xC1, 0xC2, 0xC3}},
    // A piece that begins with a shift-out, a character 850 lacks.
    {"IBM-930", "IBM-850", {0x0E, 0x45, 0x41, 0x0F, 0xC2}},
    {"IBM-1399", "IBM-037", {0x0E, 0x45, 0x41, 0x0F, 0xC2}},
    // Lead bytes before bytes that cannot follow them.
    {"IBM-943", "UCS-2", {0x61, 0x62, 0x81, 0x0A, 0x5A}},
    {"IBM-943", "UTF-8", {0x61, 0x62, 0x81, 0x0A, 0x5A, 0xF0, 0x39, 0x41}},
    {"IBM-930", "UCS-2", {0x0E, 0x45, 0x0F, 0xC1, 0xC2}},
    {"IBM-930", "IBM-939", {0xC1, 0x0E, 0x45, 0x41, 0x00, 0x41, 0x45, 0x41, 0x0F, 0xC2}},
    {"IBM-950", "IBM-937", {0x41, 0xA4, 0x0A, 0xA4, 0x40, 0x42}},
    {"IBM-954", "IBM-930", {0x41, 0x8F, 0xA2, 0x00, 0xB0, 0xA1, 0x8E, 0x42}},
    // A prefix of a longer character before a byte that cannot follow it
    // (only the lead is bad), and a pair in the trail range that maps to
    // nothing; in code sets of pairs only, a byte that starts no pair.
    {"EUC-JP", "UTF-8", {0x41, 0x8F, 0xA2, 0xA0, 0x42, 0x8F, 0xA1, 0x43}},
    {"IBM-964", "UCS-2", {0x41, 0x8E, 0xA2, 0xA0, 0x42, 0x8E, 0xA3, 0xCF, 0x42, 0x43}},
    {"EUC-TW", "IBM-937", {0x41, 0x8E, 0xA3, 0xCF, 0x42, 0xA4, 0xA1, 0x8E}},
    {"IBM-5478", "UCS-2", {0x23, 0x41, 0x00, 0x78, 0x23, 0x42, 0x23, 0x43}},
    {"IBM-16684", "UTF-8", {0x42, 0xC1, 0x00, 0x40, 0x42, 0xC2, 0x40, 0x40, 0x42}},
    // UTF-8: a byte that is never one, a lone lead byte at the end.
    {"UTF-8", "UCS-2", {0x41, 0xFF, 0x42}},
    {"UTF-8", "IBM-930", {0x41, 0xFF, 0xE6, 0x97, 0xA5, 0xE2, 0x82, 0xAC, 0x42, 0xE6}},
    {"UTF-8", "UTF-8", {0x41, 0xE6}},
    {"UTF-8", "IBM-037", {0x41, 0xE2, 0x82, 0xAC, 0x0A, 0xC2, 0x85, 0xE4, 0xB8}},
    // UCS-2 with a character the targets lack, a lone surrogate and an odd byte.
    {"UCS-2", "IBM-930", {0x41, 0x00, 0xE5, 0x65, 0xAC, 0x20, 0x00, 0xD8, 0x42, 0x00, 0x0A, 0x00, 0x43}},
    {"UCS-2", "IBM-037", {0x41, 0x00, 0xAC, 0x20, 0x85, 0x00, 0x0A, 0x00, 0x42}},
    {"UCS-2", "UCS-2", {0x41, 0x00, 0x42}},
    // The built-in tables.
    {"282", "UCS-2", {0xC1, 0x15, 0x25, 0xFF}},
};

const ZeqAction kActions[] = {ZEQ_ACTION_DEFAULT, ZEQ_ACTION_STOP, ZEQ_ACTION_SKIP, ZEQ_ACTION_SUBSTITUTE};
constexpr std::size_t kPieces[] = {1, 2, 3};
constexpr std::size_t kRooms[] = {3, 4, 7};

std::string describe(const Case& c, const ZeqOptions& o) {
    return std::string(c.from) + " to " + c.to + " " + hex(c.text) + ", unmappable " +
           std::to_string(o.unmappable) + ", invalid " + std::to_string(o.invalid) + ", newline " +
           std::to_string(o.newline) + (o.substitution != nullptr ? ", own substitution" : "");
}

void expect_same(const Fed& whole, const Fed& other, const std::string& what) {
    EXPECT_EQ(other.status, whole.status) << what;
    EXPECT_EQ(other.offset, whole.offset) << what;
    EXPECT_EQ(hex(other.out), hex(whole.out)) << what;
    if (whole.status != ZEQ_OK) {
        EXPECT_EQ(other.error.length, whole.error.length) << what;
        EXPECT_EQ(other.error.code_point, whole.error.code_point) << what;
        EXPECT_STREQ(other.error.message, whole.error.message) << what;
    }
}

// The text in one call under STOP for both, going on past the bytes of each
// error that `chosen` skips.
Fed stopped_and_resumed(const Case& c, const ZeqOptions& chosen) {
    ZeqOptions stop = chosen;
    stop.unmappable = ZEQ_ACTION_STOP;
    stop.invalid = ZEQ_ACTION_STOP;
    Stream s(c.from, c.to, &stop);
    Fed fed;
    std::size_t at = 0;
    for (;;) {
        const Bytes rest(c.text.begin() + static_cast<std::ptrdiff_t>(at), c.text.end());
        const Fed part = feed(s.get(), rest, 0);
        fed.out.insert(fed.out.end(), part.out.begin(), part.out.end());
        at += part.offset;
        fed.status = part.status;
        fed.error = part.error;
        const ZeqAction action = part.status == ZEQ_UNMAPPABLE ? chosen.unmappable : chosen.invalid;
        if (part.status == ZEQ_OK || action != ZEQ_ACTION_SKIP || part.error.length == 0) break;
        at += part.status == ZEQ_INCOMPLETE_INPUT ? c.text.size() - at : part.error.length;
    }
    fed.offset = at;
    return fed;
}

TEST_F(StreamEveryOption, OneCallAndPiecesAgree) {
    static const uint8_t kOwn[] = {0x3F};
    static const uint8_t kOwnUcs2[] = {0xFD, 0xFF};
    for (const Case& c : kCases) {
        const bool ucs2_target = std::strcmp(c.to, "UCS-2") == 0;
        for (ZeqAction unmappable : kActions)
            for (ZeqAction invalid : kActions)
                for (int own = 0; own < 2; ++own)
                    for (ZeqNewline newline : {ZEQ_NEWLINE_DEFAULT, ZEQ_NEWLINE_UNIX}) {
                        ZeqOptions o = options(unmappable, invalid);
                        o.flags = ZEQ_ALLOW_BUILTIN;
                        o.newline = newline;
                        if (own != 0) {
                            o.substitution = ucs2_target ? kOwnUcs2 : kOwn;
                            o.substitution_length = ucs2_target ? 2 : 1;
                        }
                        const std::string what = describe(c, o);
                        Stream s(c.from, c.to, &o);
                        ASSERT_EQ(s.open_status(), ZEQ_OK) << what;
                        const Fed whole = feed(s.get(), c.text, 0);
                        for (std::size_t piece : kPieces) {
                            ASSERT_EQ(zeq_reset(s.get()), ZEQ_OK);
                            expect_same(whole, feed(s.get(), c.text, piece),
                                        what + ", pieces of " + std::to_string(piece));
                        }
                        for (std::size_t room : kRooms) {
                            expect_same(whole, feed_new(c.from, c.to, c.text, 1 + room % 2, room, &o),
                                        what + ", room " + std::to_string(room));
                        }
                        const bool skips_or_stops = unmappable == ZEQ_ACTION_STOP || unmappable == ZEQ_ACTION_SKIP;
                        if (skips_or_stops && invalid != ZEQ_ACTION_SUBSTITUTE)
                            expect_same(whole, stopped_and_resumed(c, o), what + ", stopped and resumed");
                    }
    }
}

}  // namespace
}  // namespace zeq::stream_test
