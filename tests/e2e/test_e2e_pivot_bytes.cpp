// Pivots between two single-byte code sets convert through one composed
// byte table. Each call gives what the two-stage conversion gives (status,
// input and output positions, bytes written, nothing past them):
// every byte value, every room, a byte that stops at every position, under
// each substitution setting. The two-stage path itself is held to ICU by
// the other pivot tests.
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "../converter/support_exec.h"
#include "converter/pivot_bytes.h"
#include "converter/pivot_converter.h"
#include "table/sbcs_pivot.h"
#include "support_e2e.h"

namespace zeq::e2e {
namespace {

using test::Exec;
using test::exec;

struct Pivot {
    Pivot(const std::string& to, const std::string& from, bool composed) {
        pivot_bytes_set_enabled_for_test(composed);
        cd = converter_open(to.c_str(), from.c_str());
        pivot_bytes_set_enabled_for_test(true);
    }
    ~Pivot() {
        if (cd != invalid_converter()) converter_close(cd);
    }
    Pivot(const Pivot&) = delete;
    Pivot& operator=(const Pivot&) = delete;
    Converter* cd;
};

struct Pair {
    const char* from;
    const char* to;
};

// Latin-1 sets among themselves (every byte maps, a few characters missing
// on the other side) and to and from sets with other repertoires.
const Pair kPairs[] = {
    {"IBM-850", "IBM-037"}, {"IBM-037", "IBM-500"}, {"IBM-037", "IBM-850"},
    {"IBM-1047", "IBM-037"}, {"IBM-437", "IBM-1140"}, {"IBM-037", "IBM-1112"},
    {"IBM-1112", "IBM-850"},
};

const char* const kModifiers[] = {"", "@sub=no", "@sub=yes", "@sub=to-ucs", "@sub=from-ucs",
                                  "@sub=yes,subchar=?"};

void expect_same(const Exec& got, const Exec& want, const std::string& where) {
    EXPECT_EQ(got.result, want.result) << where;
    EXPECT_EQ(got.status, want.status) << where;
    EXPECT_EQ(got.consumed, want.consumed) << where;
    EXPECT_EQ(got.output_left, want.output_left) << where;
    EXPECT_EQ(got.out, want.out) << where;
    EXPECT_TRUE(got.guard_intact) << where;
}

class PivotBytes : public E2eTest {};

TEST_F(PivotBytes, SameAsTwoStagesForEveryByteRoomAndStop) {
    std::mt19937 rng(17);
    Bytes every(256);
    for (unsigned b = 0; b < 256; ++b) every[b] = static_cast<uint8_t>(b);
    for (const Pair& pair : kPairs) {
        for (const char* modifiers : kModifiers) {
            const std::string to = std::string(pair.to) + modifiers;
            const std::string where0 = std::string(pair.from) + " -> " + to;
            // The source's modifiers go with its name, as the caller gives them.
            Pivot composed(to, pair.from, true);
            Pivot staged(to, pair.from, false);
            ASSERT_NE(composed.cd, invalid_converter()) << where0;
            ASSERT_NE(staged.cd, invalid_converter()) << where0;
            ASSERT_NE(as_pivot_converter(composed.cd)->bytes, nullptr) << where0 << " not composed";
            ASSERT_EQ(as_pivot_converter(staged.cd)->bytes, nullptr);
            {
                // A second open of the same pair and settings shares the table.
                Pivot again(to, pair.from, true);
                EXPECT_EQ(as_pivot_converter(again.cd)->bytes, as_pivot_converter(composed.cd)->bytes);
            }

            // Each byte alone, then all bytes in one text at every room.
            for (unsigned b = 0; b < 256; ++b)
                expect_same(exec(composed.cd, Bytes{static_cast<uint8_t>(b)}, 4),
                            exec(staged.cd, Bytes{static_cast<uint8_t>(b)}, 4),
                            where0 + ", byte " + std::to_string(b));
            Bytes text = every;
            std::shuffle(text.begin(), text.end(), rng);
            for (std::size_t room = 0; room <= text.size() + 1; ++room)
                expect_same(exec(composed.cd, text, room), exec(staged.cd, text, room),
                            where0 + ", all bytes, room " + std::to_string(room));
            if (HasFailure()) return;
        }
    }
}

// A text of bytes that convert plainly with one byte that does not, at every
// position and with the room ending before, at and after it.
TEST_F(PivotBytes, StopAtEveryPositionAndRoom) {
    std::mt19937 rng(23);
    for (const Pair& pair : kPairs) {
        for (const char* modifiers : {"", "@sub=yes"}) {
            const std::string to = std::string(pair.to) + modifiers;
            const std::string where0 = std::string(pair.from) + " -> " + to;
            Pivot composed(to, pair.from, true);
            Pivot staged(to, pair.from, false);
            ASSERT_NE(as_pivot_converter(composed.cd)->bytes, nullptr) << where0;
            const SbcsPivot* bytes = as_pivot_converter(composed.cd)->bytes;
            Bytes plain, odd;
            for (unsigned b = 0; b < 256; ++b)
                (bytes->map.stop.value[b] == 0 ? plain : odd).push_back(static_cast<uint8_t>(b));
            ASSERT_FALSE(plain.empty());
            if (odd.empty()) continue;  // every byte converts plainly
            for (std::size_t at = 0; at < 150; ++at) {
                Bytes text(150);
                for (auto& b : text) b = plain[rng() % plain.size()];
                text[at] = odd[rng() % odd.size()];
                for (std::size_t room : {at, at + 1, std::size_t{150}, std::size_t{200}})
                    expect_same(exec(composed.cd, text, room), exec(staged.cd, text, room),
                                where0 + ", stop at " + std::to_string(at) + ", room " +
                                    std::to_string(room));
            }
            if (HasFailure()) return;
        }
    }
}

}  // namespace
}  // namespace zeq::e2e
