// The UTF-8 <-> UTF-16 kernels of every instruction-set level against the
// reference loops: random valid and ill-formed UTF-8 of every length to 300
// (across the 16-, 32- and 64-byte steps), every kind of ill-formed sequence
// at every position of a text, texts cut at every byte, the room ending at
// every unit or byte, both byte orders, and nothing written past the counted
// output. Levels this processor cannot run are skipped with a message naming
// them.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "table/simd/kernels.h"

namespace zeq {
namespace {

using Bytes = std::vector<uint8_t>;
// Both output buffers are filled with this before a run and compared whole afterwards, so a byte
// written past the counted output shows as a difference against the reference.
constexpr uint8_t kUnwritten = 0xA5;
// 300 is four 64-byte steps and 44 bytes over, so the lengths up to it cover several full steps
// and every size of remainder. The encoding tests count it in units, 600 bytes.
constexpr std::size_t kLongest = 300;

// The value alone picks the length: 0x3042 is below 0x10000 and becomes E3 81 82. Surrogates are
// not filtered here and would come out as ill-formed three-byte sequences, so a caller that needs
// valid text must replace them first.
void append_code_point(Bytes& out, uint32_t c) {
    if (c < 0x80) {
        out.push_back(static_cast<uint8_t>(c));
    } else if (c < 0x800) {
        out.push_back(static_cast<uint8_t>(0xC0 | c >> 6));
        out.push_back(static_cast<uint8_t>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
        out.push_back(static_cast<uint8_t>(0xE0 | c >> 12));
        out.push_back(static_cast<uint8_t>(0x80 | (c >> 6 & 0x3F)));
        out.push_back(static_cast<uint8_t>(0x80 | (c & 0x3F)));
    } else {
        out.push_back(static_cast<uint8_t>(0xF0 | c >> 18));
        out.push_back(static_cast<uint8_t>(0x80 | (c >> 12 & 0x3F)));
        out.push_back(static_cast<uint8_t>(0x80 | (c >> 6 & 0x3F)));
        out.push_back(static_cast<uint8_t>(0x80 | (c & 0x3F)));
    }
}

// Mixes of characters: mostly ASCII, mostly Japanese, an even mix, and
// every length with some four-byte characters and edges of the ranges.
enum class Mix { kEnglish, kJapanese, kMixed, kEdges };

// kMixed ends at 0xD7FF (0x800 + 0xCFFF), just below the surrogates, and has no four-byte
// characters. Only kEdges can return values above 0xFFFF or surrogates, and its callers have to
// deal with both.
uint32_t random_code_point(Mix mix, std::mt19937& rng) {
    const unsigned r = rng() % 100;
    switch (mix) {
        case Mix::kEnglish: return r < 97 ? 0x20 + rng() % 0x5F : 0xA0 + rng() % 0x60;
        case Mix::kJapanese: return r < 10 ? 0x20 + rng() % 0x5F : 0x3040 + rng() % 0x6000;
        case Mix::kMixed: return r < 50 ? rng() % 0x80 : r < 65 ? 0x80 + rng() % 0x780 : 0x800 + rng() % 0xD000;
        case Mix::kEdges: {
            static constexpr uint32_t kEdges[] = {0x00, 0x7F, 0x80, 0x7FF, 0x800, 0xFFF, 0x1000,
                                                  0xD7FF, 0xE000, 0xFFFD, 0xFFFF, 0x10000, 0x10FFFF};
            return r < 30 ? kEdges[rng() % std::size(kEdges)] : rng() % 0x110000;
        }
    }
    return 0;
}

Bytes random_utf8(Mix mix, std::size_t bytes, std::mt19937& rng) {
    Bytes out;
    while (out.size() < bytes) {
        uint32_t c = random_code_point(mix, rng);
        // The wide draw of kEdges can land on a surrogate; 0xD800 would be encoded as ED A0 80,
        // which is ill-formed.
        if (c >= 0xD800 && c < 0xE000) c = 0xFFFD;
        append_code_point(out, c);
    }
    // The loop overshoots by three bytes at most, so this only ever shrinks the text. Apart from
    // that cut the text is valid.
    out.resize(bytes);  // may cut the last character
    return out;
}

// Ill-formed sequences, four-byte characters (the first and last of the
// range and one between) and cut ones.
const std::vector<Bytes>& odd_sequences() {
    // Covers stray continuation bytes, overlong forms (E0 9F BF for U+07FF), encoded surrogates
    // (ED A0 80), values past U+10FFFF (F4 90 80 80) and lead bytes without their continuations.
    // Some are a whole character with one byte too many, such as C3 A9 A9. A cut sequence gets its
    // next byte from the text it is inserted into.
    static const std::vector<Bytes> kSequences = {
        {0x80}, {0xBF}, {0xC0, 0x80}, {0xC1, 0xBF}, {0xC2, 0x41}, {0xC2, 0xC2, 0x80},
        {0xDF, 0xE0}, {0xE0, 0x80, 0x80}, {0xE0, 0x9F, 0xBF}, {0xE0, 0xA0}, {0xED, 0xA0, 0x80},
        {0xED, 0xBF, 0xBF}, {0xE3, 0x41, 0x81}, {0xE3, 0x81, 0x41}, {0xE3, 0x81, 0xE3},
        {0xEF, 0xBF, 0xBF, 0xBF}, {0xC3, 0xA9, 0xA9}, {0xF0, 0x9F, 0x98, 0x80},
        {0xF0, 0x90, 0x80, 0x80}, {0xF0, 0x80, 0x80, 0x80}, {0xF0, 0x8F, 0xBF, 0xBF},
        {0xF4, 0x90, 0x80, 0x80}, {0xF4, 0x8F, 0xBF, 0xBF},
        {0xF5, 0x80}, {0xF8}, {0xFE}, {0xFF}, {0xF0, 0x9F}, {0xE3}, {0xC3}};
    return kSequences;
}

struct Level {
    const KernelSet* set = nullptr;
};

class Utf8Kernels : public ::testing::TestWithParam<Isa> {
protected:
    void SetUp() override {
        // A null set means the level cannot run here. Skipping in SetUp keeps the test body from
        // running, so the helpers below may use set_ without a check.
        set_ = kernels_for(GetParam());
        if (set_ == nullptr)
            GTEST_SKIP() << "this processor cannot run the " << isa_name(GetParam())
                         << " level; its UTF-8 kernels are not tested here";
    }

    // Kernel and reference over the same input and room: the same counts,
    // the same units, nothing written past them.
    void expect_decode(const Bytes& in, std::size_t room, bool big, const std::string& what) {
        // Room is counted in units of two bytes. The 64 bytes beyond it keep one full 64-byte
        // store at the end of the room inside the vector, where the comparison can see it.
        Bytes want(2 * room + 64, kUnwritten);
        Bytes got(2 * room + 64, kUnwritten);
        std::size_t want_units = 0;
        std::size_t got_units = 0;
        const std::size_t want_used =
            reference_utf8_to_utf16(in.data(), in.size(), want.data(), room, big, &want_units);
        const std::size_t got_used =
            set_->utf8_to_utf16(in.data(), in.size(), got.data(), room, big, &got_units);
        // A failed ASSERT leaves only this helper, so the calling loop goes on with its next case;
        // the text in `what` tells the cases apart.
        ASSERT_EQ(got_used, want_used) << what;
        ASSERT_EQ(got_units, want_units) << what;
        ASSERT_EQ(got, want) << what;
    }

    // Here room counts bytes, and `big` sets how the input pairs are read. The same bytes 41 00
    // are U+0041 in one order and U+4100 in the other, so the big-endian runs see different
    // characters, and a unit such as 0x00D8 turns into the surrogate 0xD800.
    void expect_encode(const Bytes& in, std::size_t room, bool big, const std::string& what) {
        Bytes want(room + 64, kUnwritten);
        Bytes got(room + 64, kUnwritten);
        std::size_t want_bytes = 0;
        std::size_t got_bytes = 0;
        const std::size_t units = in.size() / 2;
        const std::size_t want_used =
            reference_utf16_to_utf8(in.data(), units, want.data(), room, big, &want_bytes);
        const std::size_t got_used = set_->utf16_to_utf8(in.data(), units, got.data(), room, big, &got_bytes);
        ASSERT_EQ(got_used, want_used) << what;
        ASSERT_EQ(got_bytes, want_bytes) << what;
        ASSERT_EQ(got, want) << what;
    }

    const KernelSet* set_ = nullptr;
};

// The reference itself on a few cases whose outcome is known by hand.
TEST(Utf8Reference, StopsAndRoom) {
    // Characters of one, two, three, four and one bytes: 11 bytes in, and 1 + 1 + 1 + 2 + 1 = 6
    // units out.
    const Bytes text = {'a', 0xC3, 0xA9, 0xE3, 0x81, 0x82, 0xF0, 0x9F, 0x98, 0x80, 'b'};
    uint8_t out[32];
    std::size_t units = 0;
    EXPECT_EQ(reference_utf8_to_utf16(text.data(), text.size(), out, 16, false, &units), 11u);
    EXPECT_EQ(units, 6u);
    EXPECT_EQ(out[4], 0x42);
    EXPECT_EQ(out[5], 0x30);
    EXPECT_EQ(out[6], 0x3D);  // U+1F600 as D83D DE00
    EXPECT_EQ(out[7], 0xD8);
    EXPECT_EQ(out[8], 0x00);
    EXPECT_EQ(out[9], 0xDE);
    // The first three characters fill three of the four units, and the fourth needs two. The loop
    // stops before it, with 1 + 2 + 3 = 6 bytes used.
    EXPECT_EQ(reference_utf8_to_utf16(text.data(), text.size(), out, 4, false, &units), 6u);  // no half pair
    EXPECT_EQ(units, 3u);
    // Five bytes end inside the three-byte character, so only the 3 bytes before it count as used.
    EXPECT_EQ(reference_utf8_to_utf16(text.data(), 5, out, 16, false, &units), 3u);  // cut
    EXPECT_EQ(reference_utf8_to_utf16(text.data(), text.size(), out, 2, true, &units), 3u);
    EXPECT_EQ(units, 2u);
    EXPECT_EQ(out[2], 0x00);
    EXPECT_EQ(out[3], 0xE9);
    const uint8_t units_in[] = {'a', 0, 0xE9, 0, 0x42, 0x30, 0x3D, 0xD8, 0x00, 0xDE};
    std::size_t bytes = 0;
    // The loop stops before the surrogate 0xD83D although its partner follows: three units used, 1
    // + 2 + 3 = 6 bytes written.
    EXPECT_EQ(reference_utf16_to_utf8(units_in, 5, out, 32, false, &bytes), 3u);
    EXPECT_EQ(bytes, 6u);
    // After 1 + 2 bytes two are left, too few for the three-byte U+3042, and no part of it is
    // counted.
    EXPECT_EQ(reference_utf16_to_utf8(units_in, 5, out, 5, false, &bytes), 2u);  // room
    EXPECT_EQ(bytes, 3u);
}

TEST_P(Utf8Kernels, DecodeRandomTextsOfEveryLength) {
    std::mt19937 rng(20);
    for (const Mix mix : {Mix::kEnglish, Mix::kJapanese, Mix::kMixed, Mix::kEdges})
        for (std::size_t length = 0; length <= kLongest; ++length) {
            const Bytes text = random_utf8(mix, length, rng);
            const std::string what = "mix " + std::to_string(static_cast<int>(mix)) + " length " +
                                     std::to_string(length);
            // UTF-8 never yields more units than it has bytes, so this room never ends a run; only
            // the text does.
            expect_decode(text, length + 8, false, what);
            expect_decode(text, length + 8, true, what + " big-endian");
        }
}

TEST_P(Utf8Kernels, DecodeRandomBytes) {
    std::mt19937 rng(21);
    // Starts at 1 because the positions below are taken modulo the length.
    for (std::size_t length = 1; length <= kLongest; ++length) {
        Bytes text = random_utf8(Mix::kMixed, length, rng);
        // A few random bytes anywhere.
        for (int k = 0; k < 3; ++k) text[rng() % length] = static_cast<uint8_t>(rng());
        expect_decode(text, length, false, "length " + std::to_string(length));
    }
}

TEST_P(Utf8Kernels, DecodeEveryOddSequenceAtEveryPosition) {
    std::mt19937 rng(22);
    const Bytes ascii = random_utf8(Mix::kEnglish, 140, rng);
    const Bytes japanese = random_utf8(Mix::kJapanese, 140, rng);
    // 140 bytes are two 64-byte steps and 12 more, so each sequence meets every offset within a
    // step, a step boundary and the end of the text. In the Japanese text many positions fall
    // inside a character, which also leaves a cut character just before the inserted bytes.
    for (const Bytes* background : {&ascii, &japanese})
        for (const Bytes& odd : odd_sequences())
            for (std::size_t at = 0; at <= background->size(); ++at) {
                Bytes text(background->begin(), background->begin() + at);
                text.insert(text.end(), odd.begin(), odd.end());
                text.insert(text.end(), background->begin() + at, background->end());
                expect_decode(text, text.size(), false,
                              "sequence of " + std::to_string(odd.size()) + " bytes from " +
                                  std::to_string(odd[0]) + " at " + std::to_string(at));
            }
}

TEST_P(Utf8Kernels, DecodeCutAtEveryByteAndRoomAtEveryUnit) {
    std::mt19937 rng(23);
    for (const Mix mix : {Mix::kJapanese, Mix::kMixed, Mix::kEdges}) {
        const Bytes text = random_utf8(mix, 200, rng);
        for (std::size_t cut = 0; cut <= text.size(); ++cut)
            expect_decode(Bytes(text.begin(), text.begin() + cut), cut, false,
                          "cut at " + std::to_string(cut));
        // Odd rooms run big-endian and even ones little-endian, so one sweep covers both orders.
        // The largest room is enough for the whole text.
        for (std::size_t room = 0; room <= text.size(); ++room)
            expect_decode(text, room, room % 2 == 1, "room " + std::to_string(room));
    }
}

Bytes random_units(std::size_t units, unsigned surrogate_percent, std::mt19937& rng, Mix mix) {
    Bytes out;
    for (std::size_t k = 0; k < units; ++k) {
        // Values above 0xFFFF lose their upper bits, so 0x10FFFF becomes 0xFFFF. With kEdges a
        // surrogate can appear even at surrogate_percent 0; the tests that ask for text without
        // surrogates leave that mix out.
        uint32_t u = random_code_point(mix, rng) & 0xFFFF;
        if (rng() % 100 < surrogate_percent) u = 0xD800 + rng() % 0x800;
        out.push_back(static_cast<uint8_t>(u));
        out.push_back(static_cast<uint8_t>(u >> 8));
    }
    return out;
}

TEST_P(Utf8Kernels, EncodeRandomUnitsOfEveryLength) {
    std::mt19937 rng(24);
    for (const Mix mix : {Mix::kEnglish, Mix::kJapanese, Mix::kMixed, Mix::kEdges})
        for (const unsigned surrogates : {0u, 2u})
            for (std::size_t units = 0; units <= kLongest; ++units) {
                const Bytes text = random_units(units, surrogates, rng, mix);
                const std::string what = "mix " + std::to_string(static_cast<int>(mix)) + " units " +
                                         std::to_string(units);
                // A unit takes at most three bytes of UTF-8, so the room never runs out here.
                expect_encode(text, 3 * units + 4, false, what);
                expect_encode(text, 3 * units + 4, true, what + " big-endian");
            }
}

TEST_P(Utf8Kernels, EncodeRoomAtEveryByte) {
    std::mt19937 rng(25);
    for (const Mix mix : {Mix::kEnglish, Mix::kJapanese, Mix::kMixed}) {
        const Bytes text = random_units(120, 0, rng, mix);
        // 120 units need at most 360 bytes, so the sweep goes from no room at all to more than
        // enough.
        for (std::size_t room = 0; room <= 3 * 120 + 1; ++room)
            expect_encode(text, room, room % 2 == 1, "room " + std::to_string(room));
    }
}

TEST_P(Utf8Kernels, EncodeASurrogateAtEveryPosition) {
    std::mt19937 rng(26);
    for (const Mix mix : {Mix::kEnglish, Mix::kJapanese}) {
        const Bytes text = random_units(100, 0, rng, mix);
        // The first and last high surrogate and the first and last low one, the edges of the range
        // a kernel has to stop at.
        for (const uint16_t s : {0xD800, 0xDBFF, 0xDC00, 0xDFFF})
            for (std::size_t at = 0; at < 100; ++at) {
                Bytes t = text;
                // Units are stored low byte first, so unit `at` is bytes 2 * at and 2 * at + 1.
                // The room of 400 exceeds the 300 bytes that 100 units can need.
                t[2 * at] = static_cast<uint8_t>(s);
                t[2 * at + 1] = static_cast<uint8_t>(s >> 8);
                expect_encode(t, 400, false, "surrogate at " + std::to_string(at));
            }
    }
}

INSTANTIATE_TEST_SUITE_P(Levels, Utf8Kernels,
                         ::testing::Values(Isa::kScalar, Isa::kSse2, Isa::kAvx2, Isa::kAvx512),
                         [](const ::testing::TestParamInfo<Isa>& info) {
                             // The level's name becomes part of the test name, so it must be
                             // unique among the levels and hold only characters GoogleTest accepts
                             // there.
                             return std::string(isa_name(info.param));
                         });

}  // namespace
}  // namespace zeq
