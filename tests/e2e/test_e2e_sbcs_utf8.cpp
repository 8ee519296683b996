// A single-byte code set and UTF-8 convert in one pass (the pivot's one-pass
// exec, converter/sbcs_utf8_converter.h). Each call gives what the pivot's
// two-stage conversion gives (status, input and output positions,
// bytes written, nothing past them), for every bundled single-byte table,
// both ways, under every action, at rooms that end inside the text, on every
// prefix of a short text, and fed in pieces as a stream would feed it. The
// two-stage path itself is held to ICU by the repertoire tests, which the
// one-pass path now serves (Utf8Repertoire).
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "../converter/support_exec.h"
#include "converter/pivot_converter.h"
#include "converter/sbcs_utf8_converter.h"
#include "converter/stream_support.h"
#include "support_e2e.h"
#include "table/simd/kernels.h"
#include "table/simd/utf8_unit.h"

namespace zeq::e2e {
namespace {

using test::Exec;
using test::exec;

struct Opened {
    Opened(const std::string& to, const std::string& from, bool fused) {
        sbcs_utf8_set_enabled_for_test(fused);
        cd = converter_open(to.c_str(), from.c_str());
        sbcs_utf8_set_enabled_for_test(true);
    }
    ~Opened() {
        if (cd != invalid_converter()) converter_close(cd);
    }
    Opened(const Opened&) = delete;
    Opened& operator=(const Opened&) = delete;
    bool one_pass() const {
        EXPECT_NE(cd, invalid_converter());
        return cd != invalid_converter() && is_pivot_converter(cd) &&
               as_pivot_converter(cd)->sbcs_utf8 != nullptr;
    }
    Converter* cd;
};

void expect_same(const Exec& got, const Exec& want, const std::string& where) {
    // Where the output is full, the pivot's rollback may also count a
    // substitution chosen for the character that did not fit; the one pass
    // counts those of what it wrote.
    if (want.status != ExecStatus::kOutputFull) {
        EXPECT_EQ(got.result, want.result) << where;
    }
    EXPECT_EQ(got.status, want.status) << where;
    EXPECT_EQ(got.consumed, want.consumed) << where;
    EXPECT_EQ(got.output_left, want.output_left) << where;
    EXPECT_EQ(got.out, want.out) << where;
    EXPECT_TRUE(got.guard_intact) << where;
}

struct NamedActions {
    std::string name;
    ConverterActions actions;
    bool set;  // false: the converter as opened (the five's defaults)
};

std::vector<NamedActions> every_action() {
    std::vector<NamedActions> all;
    all.push_back({"as opened", {}, false});
    const Action kinds[] = {Action::kStop, Action::kSkip, Action::kSubstitute};
    const char* names[] = {"stop", "skip", "substitute"};
    for (int u = 0; u < 3; ++u)
        for (int i = 0; i < 3; ++i) {
            ConverterActions a;
            a.unmappable = kinds[u];
            a.invalid = kinds[i];
            all.push_back({std::string("unmappable ") + names[u] + ", invalid " + names[i], a, true});
        }
    return all;
}

// Characters of the table (from its bytes through the two-stage path, so
// that any table serves) and of none, ill-formed UTF-8, a four-byte
// character, U+FFFF, and a cut character at the end.
Bytes utf8_text(Converter* to_utf8, std::mt19937& rng, std::size_t chars, unsigned odd_every) {
    Bytes all(256);
    for (unsigned b = 0; b < 256; ++b) all[b] = static_cast<uint8_t>(b);
    ConverterActions skip;
    skip.unmappable = Action::kSkip;
    skip.invalid = Action::kSkip;
    EXPECT_EQ(converter_set_actions(to_utf8, skip), ActionsResult::kOk);
    const Exec e = exec(to_utf8, all, 4096);
    const Bytes& repertoire = e.out;
    std::vector<Bytes> pieces;
    for (std::size_t i = 0; i < repertoire.size();) {
        std::size_t n = repertoire[i] < 0x80 ? 1 : repertoire[i] < 0xE0 ? 2 : repertoire[i] < 0xF0 ? 3 : 4;
        pieces.emplace_back(repertoire.begin() + i, repertoire.begin() + i + n);
        i += n;
    }
    const std::vector<Bytes> odd = {
        {0xE4, 0xB8, 0x80}, {0xC4, 0x80}, {0xE2, 0x82, 0xAC}, {0xF0, 0x9F, 0x98, 0x80},
        {0xEF, 0xBF, 0xBF}, {0x80}, {0xC0, 0x80}, {0xE0, 0x80, 0x80}, {0xED, 0xA0, 0x80},
        {0xF5}, {0xFF}, {0xC3}, {0xE2, 0x82},
    };
    Bytes text;
    for (std::size_t k = 0; k < chars; ++k) {
        const Bytes& c = rng() % odd_every == 0 ? odd[rng() % odd.size()] : pieces[rng() % pieces.size()];
        text.insert(text.end(), c.begin(), c.end());
    }
    text.push_back(0xE2);  // cut
    text.push_back(0x82);
    return text;
}

// Fed in pieces of random sizes, the unconverted rest carried into the next
// call, as the streaming interface feeds a converter; a stop on a bad
// character drops one byte and goes on. Each call's outcome is recorded.
std::vector<Exec> in_pieces(Converter* cd, const Bytes& text, uint32_t seed) {
    std::mt19937 rng(seed);
    std::vector<Exec> calls;
    Bytes carried;
    std::size_t at = 0;
    while (at < text.size() || !carried.empty()) {
        const std::size_t piece = std::min<std::size_t>(text.size() - at, 1 + rng() % 150);
        carried.insert(carried.end(), text.begin() + at, text.begin() + at + piece);
        at += piece;
        const std::size_t room = rng() % 4 == 0 ? 1 + rng() % 40 : 4 * carried.size() + 8;
        calls.push_back(exec(cd, carried, room));
        const Exec& e = calls.back();
        carried.erase(carried.begin(), carried.begin() + e.consumed);
        if (e.status == ExecStatus::kStopped) carried.erase(carried.begin());
        if (e.status == ExecStatus::kIncomplete && at == text.size()) break;
        if (calls.size() > 10000) break;
    }
    return calls;
}

// The stop as the streaming interface names it.
ExecStop named_stop(Converter* cd, const Bytes& text, std::size_t room) {
    Bytes out(room + 1);
    return converter_exec_naming_stop(cd, text.data(), text.size(), out.data(), room).stop;
}

class SbcsUtf8OnePass : public E2eTest {};

TEST_F(SbcsUtf8OnePass, SameAsTwoStagesForEveryTableActionRoomAndPiece) {
    if (kernels().sbcs_to_utf8 == nullptr)
        GTEST_SKIP() << "the " << kernels().name << " level has no one-pass kernels (the pivot serves)";
    const std::vector<NamedActions> actions = every_action();
    std::mt19937 rng(29);
    std::size_t tables = 0;
    for (const BundledTable& t : bundled_tables()) {
        Opened probe("UTF-8", t.code_set, true);
        if (probe.cd == invalid_converter() || !probe.one_pass())
            continue;  // not a single-byte table (or one that maps a surrogate)
        ++tables;
        Opened utf8_maker("UTF-8", t.code_set, false);
        // Dense: a character the kernels leave every few (the pivot takes
        // stretches after each short run of the kernel); sparse: one every
        // few hundred (each goes alone through the pivot's two converters).
        const Bytes utf8 = utf8_text(utf8_maker.cd, rng, 300, 23);
        const Bytes sparse_utf8 = utf8_text(utf8_maker.cd, rng, 2500, 400);
        Bytes bytes(600);
        for (std::size_t k = 0; k < bytes.size(); ++k)
            bytes[k] = static_cast<uint8_t>(k < 256 ? k : rng());
        std::shuffle(bytes.begin(), bytes.end(), rng);
        const SbcsUtf8Tables* tables = as_pivot_converter(probe.cd)->sbcs_utf8;
        Bytes sparse_bytes(3000);
        for (auto& b : sparse_bytes) {
            b = bytes[rng() % bytes.size()];
            while (tables->to_length[b] == 0 && rng() % 400 != 0) b = static_cast<uint8_t>(rng());
        }
        for (const int shape : {0, 1, 2, 3}) {
            const bool to_utf8 = shape < 2;
            const std::string to = to_utf8 ? "UTF-8" : t.code_set;
            const std::string from = to_utf8 ? t.code_set : "UTF-8";
            const Bytes& text = shape == 0 ? bytes : shape == 1 ? sparse_bytes : shape == 2 ? utf8 : sparse_utf8;
            for (const NamedActions& a : actions) {
                const std::string where0 =
                    from + " -> " + to + (shape % 2 == 1 ? ", sparse, " : ", dense, ") + a.name;
                Opened fused(to, from, true);
                Opened staged(to, from, false);
                ASSERT_TRUE(fused.one_pass()) << where0;
                ASSERT_FALSE(staged.one_pass()) << where0;
                if (a.set) {
                    const ActionsResult rc = converter_set_actions(staged.cd, a.actions);
                    ASSERT_EQ(converter_set_actions(fused.cd, a.actions), rc) << where0;
                    if (rc != ActionsResult::kOk) continue;
                }
                for (std::size_t room : {std::size_t{0}, std::size_t{1}, std::size_t{7}, std::size_t{64},
                                         text.size() / 2, text.size(), 4 * text.size()}) {
                    expect_same(exec(fused.cd, text, room), exec(staged.cd, text, room),
                                where0 + ", room " + std::to_string(room));
                    const ExecStop got = named_stop(fused.cd, text, room);
                    const ExecStop want = named_stop(staged.cd, text, room);
                    EXPECT_EQ(got.length, want.length) << where0 << ", room " << room;
                    EXPECT_EQ(got.code_point, want.code_point) << where0 << ", room " << room;
                }
                // Every prefix of the first 130 bytes, at two rooms.
                for (std::size_t n = 0; n <= 130; ++n) {
                    const Bytes prefix(text.begin(), text.begin() + n);
                    for (std::size_t room : {n / 2 + 1, 4 * n + 4})
                        expect_same(exec(fused.cd, prefix, room), exec(staged.cd, prefix, room),
                                    where0 + ", prefix " + std::to_string(n) + ", room " +
                                        std::to_string(room));
                }
                const std::vector<Exec> got = in_pieces(fused.cd, text, 31);
                const std::vector<Exec> want = in_pieces(staged.cd, text, 31);
                ASSERT_EQ(got.size(), want.size()) << where0 << ", in pieces";
                for (std::size_t k = 0; k < got.size(); ++k)
                    expect_same(got[k], want[k], where0 + ", piece " + std::to_string(k));
                if (HasFailure()) return;
            }
        }
    }
    EXPECT_GT(tables, 20u) << "the single-byte tables are bundled";
}

// Dirty UTF-8 into single-byte tables: a character the table lacks (of
// two and three bytes, one below U+0100 for the tables without it), a run
// of them, U+FFFF, or ill-formed bytes, at every position of two 64-byte
// steps of text the table has, under every action (the substitution bytes
// of the table and the caller's), whole, at short rooms and in pieces.
TEST_F(SbcsUtf8OnePass, DirtyTextAtEveryPositionOfAStep) {
    if (kernels().sbcs_to_utf8 == nullptr)
        GTEST_SKIP() << "the " << kernels().name << " level has no one-pass kernels (the pivot serves)";
    std::vector<NamedActions> actions = every_action();
    NamedActions own{"unmappable substitute with the caller's byte, invalid skip", {}, true};
    own.actions.unmappable = Action::kSubstitute;
    own.actions.invalid = Action::kSkip;
    static const uint8_t kCallerByte[] = {0x5C};
    own.actions.bytes = kCallerByte;
    own.actions.length = 1;
    actions.push_back(own);
    const std::vector<Bytes> odd = {
        {0xE3, 0x81, 0x82}, {0xD0, 0x96}, {0xC2, 0xA4}, {0xE3, 0x81, 0x82, 0xE4, 0xB8, 0x80, 0xD0, 0x96},
        {0xEF, 0xBF, 0xBF}, {0xE2, 0x82, 0xAC}, {0xC3}, {0xE0, 0x80, 0x80}, {0xF0, 0x9F, 0x98, 0x80},
    };
    // Latin text with two-byte letters, as the 037 family and 1140 have.
    Bytes base;
    const char* words = "Gr\xC3\xBC\xC3\x9F" "e aus K\xC3\xB6ln, d\xC3\xA9j\xC3\xA0 vu: na\xC3\xAFve caf\xC3\xA9. ";
    while (base.size() < 160)
        for (const char* c = words; *c != 0; ++c) base.push_back(static_cast<uint8_t>(*c));
    for (const char* code_set : {"IBM-037", "IBM-1140", "IBM-1047", "IBM-850", "IBM-1252"}) {
        for (const NamedActions& a : actions) {
            Opened fused(code_set, "UTF-8", true);
            Opened staged(code_set, "UTF-8", false);
            if (fused.cd == invalid_converter()) break;  // not bundled
            ASSERT_TRUE(fused.one_pass()) << code_set;
            if (a.set) {
                const auto rc = converter_set_actions(staged.cd, a.actions);
                ASSERT_EQ(converter_set_actions(fused.cd, a.actions), rc) << code_set << ", " << a.name;
                if (rc != ActionsResult::kOk) continue;
            }
            for (std::size_t k = 0; k < odd.size(); ++k) {
                for (std::size_t at = 0; at <= 130; ++at) {
                    // At a character boundary of the text, or inside a character.
                    Bytes text(base.begin(), base.begin() + at);
                    text.insert(text.end(), odd[k].begin(), odd[k].end());
                    text.insert(text.end(), base.begin() + at, base.end());
                    const std::string where = std::string(code_set) + ", " + a.name + ", odd " +
                                              std::to_string(k) + " at " + std::to_string(at);
                    for (std::size_t room : {text.size(), at, at + 1})
                        expect_same(exec(fused.cd, text, room), exec(staged.cd, text, room),
                                    where + ", room " + std::to_string(room));
                    if (at % 13 == 0) {
                        const std::vector<Exec> got = in_pieces(fused.cd, text, static_cast<uint32_t>(at));
                        const std::vector<Exec> want = in_pieces(staged.cd, text, static_cast<uint32_t>(at));
                        ASSERT_EQ(got.size(), want.size()) << where << ", in pieces";
                        for (std::size_t c = 0; c < got.size(); ++c)
                            expect_same(got[c], want[c], where + ", piece " + std::to_string(c));
                    }
                    if (HasFailure()) return;
                }
            }
        }
    }
}

// The one pass serves a single-byte table and UTF-8 whatever the
// substitution modifiers say (what it leaves goes through the pivot's
// sides); the newline convention of z/OS UNIX, other kinds of table and two
// single-byte tables keep the pivot's exec.
TEST_F(SbcsUtf8OnePass, ChosenWhereItCanServe) {
    if (kernels().sbcs_to_utf8 == nullptr)
        GTEST_SKIP() << "the " << kernels().name << " level has no one-pass kernels (the pivot serves)";
    EXPECT_TRUE(Opened("UTF-8", "IBM-037", true).one_pass());
    EXPECT_TRUE(Opened("IBM-037", "UTF-8", true).one_pass());
    EXPECT_TRUE(Opened("IBM-1208@sub=yes", "IBM-1140", true).one_pass());
    EXPECT_TRUE(Opened("IBM-1140@sub=yes,subchar=?", "UTF-8", true).one_pass());
    EXPECT_TRUE(Opened("IBM-1140@sub=no", "UTF-8", true).one_pass());
    EXPECT_FALSE(Opened("UTF-8", "IBM-037@newline=unix", true).one_pass());
    EXPECT_FALSE(Opened("IBM-037@newline=unix", "UTF-8", true).one_pass());
    EXPECT_FALSE(Opened("UTF-8", "IBM-943", true).one_pass());
    EXPECT_FALSE(Opened("IBM-850", "IBM-037", true).one_pass());
}

}  // namespace
}  // namespace zeq::e2e
