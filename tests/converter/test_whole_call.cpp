// The whole-call operation of single-byte descriptors, which step_convert
// tries before the general exec: every call must come out exactly as the
// general path gives it (result, bytes written, the output buffer around
// them, and what later calls do), whatever stops the text or the room ends.
// Each case runs the same calls on two descriptors of one name, one with its
// whole-call operation taken away.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "api/conversion_step.h"
#include "converter/pivot_converter.h"
#include "converter/ucs_converter.h"
#include "support_exec.h"

namespace zeq::test {
namespace {

struct Outcome {
    ResultCode rc;
    uint32_t length;
    Bytes buffer;  // the whole buffer: room and guard bytes

    bool operator==(const Outcome&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Outcome& o) {
    return os << "rc " << o.rc << ", length " << o.length << ", buffer "
              << hex(o.buffer);
}

// Two steps over one converter name, the second without the whole call.
class StepPair {
public:
    StepPair(const char* to, const char* from) : fast_(to, from), general_(to, from) {
        for (ConversionStep* step : {&fast_step_, &general_step_}) {
            std::memset(step, 0, sizeof *step);
            std::snprintf(step->to_code_set, sizeof step->to_code_set, "%s",
                          *to == '\0' ? "UCS-2" : to);
            std::snprintf(step->from_code_set, sizeof step->from_code_set, "%s",
                          *from == '\0' ? "UCS-2" : from);
        }
        fast_step_.converter = fast_.get();
        general_step_.converter = general_.get();
        // The general descriptor's class operations without the whole call.
        if (general_.ok()) {
            general_ops_ = *general_.get()->ops;
            general_ops_.whole_call = nullptr;
            general_.get()->ops = &general_ops_;
        }
    }
    bool ok() const { return fast_.ok() && general_.ok(); }
    // The class has the operation and the descriptor what it reads: a
    // single-byte table, or two composed.
    bool has_whole_call() const {
        Converter* cd = fast_.get();
        if (cd->ops->whole_call == nullptr) return false;
        if (is_pivot_converter(cd)) return as_pivot_converter(cd)->bytes != nullptr;
        return is_ucs_converter(cd) && as_ucs_converter(cd)->sbcs != nullptr;
    }

    // The same call on both; expects the same outcome.
    void check(const Bytes& input, uint32_t room, const std::string& what) {
        const Outcome fast = call(&fast_step_, input, room);
        const Outcome general = call(&general_step_, input, room);
        ASSERT_EQ(fast, general) << what << ", " << input.size() << " bytes, room " << room
                                 << ": " << hex(input);
    }

private:
    static Outcome call(ConversionStep* step, const Bytes& input, uint32_t room) {
        constexpr std::size_t kGuard = 8;
        Bytes buffer(room + kGuard, 0xEE);
        uint32_t length = room;
        const ResultCode rc = step_convert(step, input.data(), static_cast<uint32_t>(input.size()),
                                           buffer.data(), &length);
        return Outcome{rc, length, buffer};
    }

    Open fast_;
    Open general_;
    ConversionStep fast_step_;
    ConversionStep general_step_;
    ConverterOperations general_ops_{};
};

// The rooms at the boundaries of a text of `n` items of `width` bytes out.
std::vector<uint32_t> rooms_for(std::size_t n, std::size_t width) {
    const auto exact = static_cast<uint32_t>(n * width);
    std::vector<uint32_t> rooms = {0, 1, 2, exact + 1, exact + 64};
    for (uint32_t r : {exact - 2, exact - 1, exact, exact / 2})
        if (r <= exact) rooms.push_back(r);
    return rooms;
}

struct Direction {
    const char* to;
    const char* from;
    bool to_ucs2;
    bool whole_call;               // the descriptor has the operation
    std::vector<uint16_t> plain;   // items the table converts as they are
    std::vector<uint16_t> stops;   // items that stop or need the exact rules
    uint16_t low_half = 0xDC00;    // put after a high surrogate among the stops
    bool pivot = false;            // bytes to bytes (to_ucs2 false)
};

// Units as little-endian bytes; bytes as themselves.
Bytes encode(const Direction& d, const std::vector<uint16_t>& items) {
    Bytes b;
    for (uint16_t v : items) {
        b.push_back(static_cast<uint8_t>(v));
        if (!d.to_ucs2 && !d.pivot) b.push_back(static_cast<uint8_t>(v >> 8));
    }
    return b;
}

const std::vector<Direction>& directions() {
    static const std::vector<Direction> kDirections = {
        // 0xFF has no unit (substituted or refused); 0x80 gives U+20AC.
        {"", "ZT-SRC", true, true, {'A', 'z', '0', 0x00, 0x80}, {0xFF}},
        {"UCS-2", "IBM-037", true, true, {0x40, 0xC1, 0x81, 0xF0, 0x4A, 0x15, 0x25}, {}},
        // U+0040 and U+20AC have no byte; surrogates are characters of their own.
        {"ZT-DST@sub=no", "", false, true, {'A', 'z', '0', 0x1A}, {0x40, 0x20AC, 0xD800, 0xDC00}},
        {"ZT-DST@sub=yes", "", false, true, {'A', 'z', '0', 0x1A}, {0x40, 0x20AC, 0xD800, 0xDC00}},
        // A table that maps a surrogate half: a pair is still one character.
        {"ZT-SUR", "", false, true, {'A', 'Z', 0xD800}, {0xDC00, 0xD800}},
        // One that maps both halves of a pair, which is one character without
        // mapping all the same; to UCS-2 those bytes give nothing (a table
        // that gives surrogates is refused at load).
        {"ZT-SURP", "", false, true, {'A', 'Z'}, {0xD83D, 0xDE00}, 0xDE00},
        {"", "ZT-SURP", true, true, {'A', 'Z'}, {0x00, 0x98, 0x99}},
        {"IBM-037", "", false, true, {' ', 'A', 'a', '0', 0xE9, 0x0A, 0x85}, {0x20AC, 0xD800}},
        // Not served by the whole call: the order or the newline swap of the
        // name makes the general path do more than the table.
        {"ZT-DST@endian=big", "", false, true, {0x4100, 0x5A00}, {0x4000}},
        {"UCS-2", "ZT-SRC@newline=ebcdic,endian=big", true, true, {'A', 'z', 0x80}, {0xFF}},
        {"ZT-NL@newline=unix", "", false, true, {0x0A, 0x85, ' ', 'A'}, {'Z'}},
        {"UCS-2", "ZT-NL@newline=unix", true, true, {0x25, 0x15, 0x40, 0xC1}, {0xC1 + 10}},
        // Two single-byte tables composed: 0xFF has no unit, '@' (0x40) no
        // byte in ZT-DST, U+20AC (0x80) neither; and the bundled pair.
        {"ZT-DST@sub=no", "ZT-SRC", false, true, {'A', 'z', '0', 0x1A}, {0xFF, 0x40, 0x80}, 0, true},
        {"ZT-DST@sub=yes", "ZT-SRC", false, true, {'A', 'z', '0', 0x1A}, {0xFF, 0x40, 0x80}, 0, true},
        {"IBM-037", "IBM-850", false, true, {'A', 'z', '0', ' ', 0x82, 0x0A}, {}, 0, true},
        // Other kinds have none.
        {"ZT-ST", "", false, false, {'A', 0xFF21}, {0x20AC}},
        {"", "ZT-DB", true, false, {'A', 0x82}, {0x81}},
    };
    return kDirections;
}

TEST(WholeCall, SetOnlyForSingleByteTables) {
    for (const Direction& d : directions()) {
        StepPair pair(d.to, d.from);
        ASSERT_TRUE(pair.ok()) << d.to << " <- " << d.from;
        EXPECT_EQ(pair.has_whole_call(), d.whole_call) << d.to << " <- " << d.from;
    }
}

// Every length to 150 (across the kernels' 16-, 32- and 64-item steps) of
// plain text, at every room boundary.
TEST(WholeCall, PlainTextsAtEveryRoom) {
    std::mt19937 random(1234);
    for (const Direction& d : directions()) {
        StepPair pair(d.to, d.from);
        ASSERT_TRUE(pair.ok());
        for (std::size_t n = 1; n <= 150; ++n) {
            std::vector<uint16_t> items(n);
            for (uint16_t& v : items) v = d.plain[random() % d.plain.size()];
            const Bytes input = encode(d, items);
            for (uint32_t room : rooms_for(n, d.to_ucs2 ? 2 : 1))
                pair.check(input, room, std::string(d.to) + " <- " + d.from);
            if (HasFatalFailure()) return;
        }
    }
}

// Around the largest call the whole-call operation takes (64 KiB of input),
// with a stop at the end or none: the same as the general path on either
// side of the limit.
TEST(WholeCall, AroundTheLargestWholeCall) {
    StepPair to_ucs("UCS-2", "ZT-SRC");
    StepPair from_ucs("ZT-DST@sub=no", "");
    ASSERT_TRUE(to_ucs.ok() && from_ucs.ok());
    for (std::size_t bytes : {65534, 65535, 65536, 65537, 65538}) {
        for (bool stop_at_end : {false, true}) {
            Bytes text(bytes, 'A');
            if (stop_at_end) text.back() = 0xFF;
            to_ucs.check(text, static_cast<uint32_t>(2 * bytes), "to UCS-2");
            Bytes units = text;
            for (std::size_t k = 1; k < units.size(); k += 2) units[k] = 0;
            if (stop_at_end && units.size() % 2 == 0) units[units.size() - 2] = 0x40;  // U+0040
            from_ucs.check(units, static_cast<uint32_t>(bytes), "from UCS-2");
        }
    }
}

// A stopping item at every position of texts of a record's length and
// around the kernels' steps, with room for all and room ending just there;
// and the call after each (no state is left behind by a stop).
TEST(WholeCall, StopsAtEveryPosition) {
    std::mt19937 random(99);
    for (const Direction& d : directions()) {
        if (d.stops.empty()) continue;
        StepPair pair(d.to, d.from);
        ASSERT_TRUE(pair.ok());
        for (std::size_t n : {1, 2, 15, 16, 17, 63, 64, 65, 80, 81, 129}) {
            for (std::size_t at = 0; at < n; ++at) {
                for (uint16_t stop : d.stops) {
                    std::vector<uint16_t> items(n);
                    for (uint16_t& v : items) v = d.plain[random() % d.plain.size()];
                    items[at] = stop;
                    // A high surrogate followed by a low one: a pair.
                    if (!d.to_ucs2 && !d.pivot && (stop & 0xFC00) == 0xD800 && at + 1 < n &&
                        random() % 2 == 0)
                        items[at + 1] = d.low_half;
                    const Bytes input = encode(d, items);
                    const std::size_t width = d.to_ucs2 ? 2 : 1;
                    const std::string what = std::string(d.to) + " <- " + d.from;
                    for (uint32_t room : {static_cast<uint32_t>(n * width + 8),
                                          static_cast<uint32_t>(at * width),
                                          static_cast<uint32_t>((at + 1) * width)}) {
                        pair.check(input, room, what);
                        pair.check(encode(d, {d.plain[0], d.plain[1]}), 8, what + ", next call");
                    }
                    if (HasFatalFailure()) return;
                }
            }
        }
    }
}

// From UCS-2: an odd byte count converts the whole units and fails; a text
// that ends in a high surrogate is incomplete.
TEST(WholeCall, CutUnitsAndCutPairs) {
    StepPair pair("ZT-DST@sub=yes", "");
    StepPair sur("ZT-SUR", "");
    ASSERT_TRUE(pair.ok() && sur.ok());
    for (std::size_t units : {0, 1, 15, 16, 40, 64, 79}) {
        Bytes text = ucs2le(std::u16string(units, u'A'));
        Bytes odd = text;
        odd.push_back('B');
        Bytes cut = text;
        cut.push_back(0x00);
        cut.push_back(0xD8);
        for (const Bytes* input : {&odd, &cut}) {
            for (uint32_t room : rooms_for(units + 1, 1)) {
                pair.check(*input, room, "ZT-DST@sub=yes");
                sur.check(*input, room, "ZT-SUR");
            }
        }
    }
}

}  // namespace
}  // namespace zeq::test
