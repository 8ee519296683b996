// Long texts with characters the target lacks (and, from UTF-8, bytes that
// are no character) at many densities, skipped or substituted, so that the
// vector kernels meet them inside their steps and at their edges: in one
// call, in pieces and into small rooms, against ICU converting the same text
// with those characters removed (skip) or replaced by U+001A, whose byte is
// the target's substitution byte (substitute).
#include <random>

#include "support_stream.h"

namespace zeq::stream_test {
namespace {

class StreamDirty : public StreamTest {};

struct Target {
    const char* name;
    const char* icu;
};

// IBM-1140 maps the euro sign (a unit of a second row, beside the Latin text).
const Target kTargets[] = {{"IBM-037", "ibm-37"}, {"IBM-1140", "ibm-1140"}};

// What stands among the Latin text: a character of a row the targets lack
// wholly (U+3042), one of a row they have in part (U+2030), and the byte
// 0xFF, which is no character of UTF-8 (and from UCS-2 is U+00FF, which
// converts).
enum class Bad { kHiragana, kPerMille, kByte };

TEST_F(StreamDirty, SkipAndSubstituteAgreeWithIcuOverTheCleanedText) {
    std::mt19937 rng(18);
    for (const Target& target : kTargets) {
        std::u16string latin;
        for (const char16_t c : icu_repertoire(target.icu))
            if (c < 0x100) latin += c;
        ASSERT_FALSE(latin.empty());
        for (const char* from : {"UCS-2", "UTF-8"})
            for (unsigned every : {1u, 2u, 10u, 63u, 64u, 65u, 100u})
                for (ZeqAction action : {ZEQ_ACTION_SKIP, ZEQ_ACTION_SUBSTITUTE}) {
                    const bool utf8 = from[1] == 'T';
                    Bytes text;
                    std::u16string skipped;
                    std::u16string substituted;
                    for (std::size_t k = 0; k < 700; ++k) {
                        std::u16string c(1, latin[rng() % latin.size()]);
                        if (target.name[4] == '1' && rng() % 7 == 0) c = u"\u20AC";
                        const bool bad = rng() % every == 0;
                        if (!bad) {
                            skipped += c;
                            substituted += c;
                        } else {
                            const Bad kind = static_cast<Bad>(rng() % (utf8 ? 3 : 2));
                            c = kind == Bad::kHiragana ? u"\u3042" : kind == Bad::kPerMille ? u"\u2030" : u"";
                            substituted += u"\u001A";
                        }
                        const Bytes bytes = c.empty() ? Bytes{0xFF} : utf8 ? icu_encode("utf-8", c) : ucs2le(c);
                        text.insert(text.end(), bytes.begin(), bytes.end());
                    }
                    const Bytes want = icu_encode(target.icu, action == ZEQ_ACTION_SKIP ? skipped : substituted);
                    const ZeqOptions o = options(action, action);
                    const std::string what = std::string(from) + " to " + target.name + ", one in " +
                                             std::to_string(every) +
                                             (action == ZEQ_ACTION_SKIP ? ", skip" : ", substitute");
                    for (std::size_t piece : {std::size_t{0}, std::size_t{1}, std::size_t{7}, std::size_t{300}}) {
                        const Fed fed = feed_new(from, target.name, text, piece, 0, &o);
                        ASSERT_EQ(fed.status, ZEQ_OK) << what << ", pieces of " << piece;
                        ASSERT_EQ(hex(fed.out), hex(want)) << what << ", pieces of " << piece;
                    }
                    for (std::size_t room : {std::size_t{1}, std::size_t{5}, std::size_t{64}, std::size_t{130}}) {
                        const Fed fed = feed_new(from, target.name, text, 0, room, &o);
                        ASSERT_EQ(fed.status, ZEQ_OK) << what << ", room " << room;
                        ASSERT_EQ(hex(fed.out), hex(want)) << what << ", room " << room;
                    }
                }
    }
}

}  // namespace
}  // namespace zeq::stream_test

namespace zeq::stream_test {
namespace {

// Into UTF-8 under substitution of invalid input: the bad bytes become the
// target's substitution character (U+FFFD, or the stream's own bytes), and a
// U+FFFF of the text stays U+FFFF (it once stood for the pivot's mark and
// was substituted too). From UTF-8 itself and from IBM-943 (0x80 is no
// character of it), whole and byte by byte.
TEST_F(StreamDirty, SubstitutionIntoUtf8KeepsTheTextsUffff) {
    static const uint8_t kOwn[] = {0x2A};
    struct Case {
        const char* from;
        Bytes text;
    };
    const Case cases[] = {
        {"UTF-8", {0x41, 0xEF, 0xBF, 0xBF, 0xFF, 0x42}},
        {"IBM-943", {0x41, 0x80, 0x42}},
    };
    for (const Case& c : cases)
        for (int own = 0; own < 2; ++own) {
            ZeqOptions o = options(ZEQ_ACTION_SUBSTITUTE, ZEQ_ACTION_SUBSTITUTE);
            if (own != 0) {
                o.substitution = kOwn;
                o.substitution_length = 1;
            }
            Bytes want = c.from[0] == 'U' ? Bytes{0x41, 0xEF, 0xBF, 0xBF} : Bytes{0x41};
            const Bytes sub = own != 0 ? Bytes{0x2A} : Bytes{0xEF, 0xBF, 0xBD};
            want.insert(want.end(), sub.begin(), sub.end());
            want.push_back(0x42);
            for (std::size_t piece : {std::size_t{0}, std::size_t{1}}) {
                const Fed fed = feed_new(c.from, "UTF-8", c.text, piece, 0, &o);
                EXPECT_EQ(fed.status, ZEQ_OK) << c.from << (own ? ", own bytes" : "") << ", piece " << piece;
                EXPECT_EQ(hex(fed.out), hex(want)) << c.from << (own ? ", own bytes" : "") << ", piece " << piece;
            }
        }
}

}  // namespace
}  // namespace zeq::stream_test
