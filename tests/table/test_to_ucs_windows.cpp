// The kernels of kinds 2 and 3, mostly on inputs long enough for their
// 64-byte windows: every outcome compared with a plain per-character decoder
// of the same mapping, on random texts and with stops, cut characters and
// room ends moved across window boundaries, and nothing written past the
// unit count.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <memory>
#include <random>
#include <string>

#include "support_table_builder.h"

namespace zeq::test {
namespace {

using namespace uconv_table_file;

using Bytes = std::vector<uint8_t>;

// A character of up to 7 bytes as one number (its length in the top byte).
uint64_t key(const uint8_t* c, std::size_t length) {
    uint64_t k = uint64_t{length} << 56;
    for (std::size_t j = 0; j < length; ++j) k |= uint64_t{c[j]} << (8 * (length - 1 - j));
    return k;
}

// A code set as the test knows it: the length of the character each byte
// starts (kind 2: 1 or 2; kind 3: 1 to 32, or 0xFFFF), the node range of each
// kind-3 two-byte lead, and the characters that map.
struct Mapping {
    uint16_t kind = UCONV_DBCS;
    uint16_t length[256];
    uint16_t node_first[256];
    uint16_t node_count[256];  // 0: the lead has no node
    std::map<uint64_t, uint16_t> value;  // by key()
    std::vector<Bytes> singles, pairs, longer;  // mapped characters, for texts
    Bytes unmapped;                              // a character without mapping
    Bytes illegal;                               // kind 3: a byte that starts none

    void map(const Bytes& c, uint16_t v) {
        value[key(c.data(), c.size())] = v;
        (c.size() == 1 ? singles : c.size() == 2 ? pairs : longer).push_back(c);
    }
};

// Shift-JIS-like: leads 0x81-0x9F and 0xE0-0xFC; 0x5C and 0x7E are not
// their own value; 0x80, 0xA0 and 0xFD-0xFF do not map. `sparse_leads`
// makes every other byte of 0x81-0x9F a lead instead (too many ranges to
// class 16 bytes at a time).
Mapping sjis(bool sparse_leads) {
    Mapping m;
    m.kind = UCONV_DBCS;
    for (unsigned b = 0; b < 256; ++b) {
        const bool lead = sparse_leads ? b >= 0x81 && b <= 0x9F && b % 2 == 1
                                       : (b >= 0x81 && b <= 0x9F) || (b >= 0xE0 && b <= 0xFC);
        m.length[b] = lead ? 2 : 1;
    }
    for (unsigned b = 0; b < 256; ++b) {
        if (m.length[b] != 1) continue;
        if (b < 0x80) m.map({static_cast<uint8_t>(b)}, b == 0x5C ? 0x00A5 : b == 0x7E ? 0x203E : b);
        if (b >= 0xA1 && b <= 0xDF) m.map({static_cast<uint8_t>(b)}, static_cast<uint16_t>(0xFF61 + b - 0xA1));
    }
    unsigned n = 0;
    for (unsigned lead = 0x81; lead <= 0xFC; ++lead) {
        if (m.length[lead] != 2) continue;
        for (unsigned trail = 0x40; trail <= 0xFC; ++trail, ++n)
            if (trail != 0x7F && (lead + trail) % 17 != 0)
                m.map({static_cast<uint8_t>(lead), static_cast<uint8_t>(trail)}, static_cast<uint16_t>(0x4E00 + n));
    }
    m.unmapped = {0x80};
    return m;
}

// EUC-like: 0x00-0x7F as themselves (0x5C too when `plain_ascii`, else
// U+00A5), 0x80-0x8C and 0x90-0x9F single C1 bytes, 0x8E and 0xA1-0xFE
// leads of pairs with nodes 0xA1..0xFE (0x8E: ..0xDF; 0xA8: 6 entries; 0xAD
// no node), 0x8F three bytes, 0x8D four bytes, 0xA0 and 0xFF cannot start a
// character.
Mapping euc(bool plain_ascii) {
    Mapping m;
    m.kind = UCONV_MBCS;
    for (unsigned b = 0; b < 256; ++b) {
        m.length[b] = 1;
        m.node_first[b] = 0xA1;
        m.node_count[b] = 94;
    }
    for (unsigned b = 0xA1; b <= 0xFE; ++b) m.length[b] = 2;
    m.length[0x8E] = 2;
    m.node_count[0x8E] = 63;
    m.node_count[0xA8] = 6;
    m.node_count[0xAD] = 0;
    m.length[0x8F] = 3;
    m.length[0x8D] = 4;
    m.length[0xA0] = m.length[0xFF] = 0xFFFF;
    for (unsigned b = 0; b < 0xA0; ++b) {
        if (m.length[b] != 1) continue;
        m.map({static_cast<uint8_t>(b)}, b == 0x5C && !plain_ascii ? 0x00A5 : b);
    }
    unsigned n = 0;
    for (unsigned lead = 0x8E; lead <= 0xFE; ++lead) {
        if (m.length[lead] != 2) continue;
        for (unsigned k = 0; k < m.node_count[lead]; ++k, ++n)
            if ((lead + k) % 13 != 0)
                m.map({static_cast<uint8_t>(lead), static_cast<uint8_t>(0xA1 + k)}, static_cast<uint16_t>(0x4E00 + n));
    }
    for (unsigned second = 0xA2; second <= 0xA5; ++second)
        for (unsigned third = 0xA1; third <= 0xFE; ++third, ++n)
            m.map({0x8F, static_cast<uint8_t>(second), static_cast<uint8_t>(third)}, static_cast<uint16_t>(0x4E00 + n));
    for (unsigned fourth = 0xA1; fourth <= 0xB0; ++fourth, ++n)
        m.map({0x8D, 0xA2, 0xA1, static_cast<uint8_t>(fourth)}, static_cast<uint16_t>(0x4E00 + n));
    m.unmapped = {0xA8, 0xA7};  // just past the node of 0xA8
    m.illegal = {0xA0};
    return m;
}

TableBuilder build(const Mapping& m) {
    TableBuilder t(m.kind);
    for (unsigned b = 0; b < 256; ++b) t.lead_length(b, m.length[b]);
    if (m.kind == UCONV_MBCS) {
        for (unsigned b = 0; b < 256; ++b)
            if (m.length[b] == 2 && m.node_count[b] != 0)
                t.to_index(b, t.new_node(m.node_first[b], m.node_count[b]));
    }
    std::vector<Bytes> all = m.singles;
    all.insert(all.end(), m.pairs.begin(), m.pairs.end());
    all.insert(all.end(), m.longer.begin(), m.longer.end());
    for (const Bytes& c : all) {
        const uint16_t v = m.value.at(key(c.data(), c.size()));
        if (c.size() == 1) {
            if (m.kind == UCONV_DBCS) t.to_single(c[0], v);
            else t.to1(c[0], v);
        } else if (m.kind == UCONV_DBCS) {
            t.to_double(c[0], c[1], v);
        } else {
            t.to_multi(c, v);
        }
    }
    return t;
}

struct Outcome {
    int rc = 0;
    int err = 0;
    uint32_t consumed = 0;
    uint32_t produced = 0;
    uint32_t substitutions = 0;
    std::vector<uint16_t> units;
    bool rest_untouched = true;  // nothing changed past the units written
};

constexpr uint16_t kSub = 0xFFFD;

// Straight from the rules, one character at a time.
Outcome decode(const Mapping& m, const Bytes& in, uint32_t room, uint32_t map, uint32_t sub) {
    Outcome o;
    const bool can_sub = sub != 0 && sub != 2;
    std::size_t i = 0;
    while (i < in.size()) {
        const uint8_t b = in[i];
        std::size_t length = m.length[b];
        if (m.kind == UCONV_DBCS && length != 1) length = 2;
        if (length == 0xFFFF) { o.rc = 8; break; }
        if (in.size() - i < length) { o.rc = 9; break; }
        uint16_t v = kNoMapping;
        if (length == 1 && map == 1 && b < 0x80) {
            v = b;
        } else {
            const auto it = m.value.find(key(in.data() + i, length));
            if (it != m.value.end()) v = it->second;
        }
        if (v == kNoMapping) {
            if (!can_sub) { o.rc = 8; break; }
            v = kSub;
            ++o.substitutions;
        }
        if (room != 0 && o.units.size() == room) { o.rc = 7; break; }
        if (room != 0) o.units.push_back(v);
        ++o.produced;
        i += length;
    }
    o.consumed = static_cast<uint32_t>(i);
    o.err = 0;  // the table layer leaves errno alone
    return o;
}

// The kernel, with the input and the output in blocks of exactly their size
// (ASan sees any access past them), the output at an odd address and filled
// beforehand.
Outcome convert(UconvObject& object, const Bytes& in, uint32_t room) {
    constexpr uint8_t kFill = 0xA5;
    const std::unique_ptr<uint8_t[]> source(new uint8_t[in.size()]);
    std::copy(in.begin(), in.end(), source.get());
    const std::unique_ptr<uint8_t[]> block(new uint8_t[1 + 2 * std::size_t{room}]);
    std::fill_n(block.get(), 1 + 2 * std::size_t{room}, kFill);
    uint8_t* target = block.get() + 1;
    Outcome o;
    o.consumed = static_cast<uint32_t>(in.size());
    o.produced = room;
    errno = 0;
    o.rc = call_to_ucs(object, source.get(), &o.consumed, room == 0 ? nullptr : target, &o.produced,
                       &o.substitutions);
    o.err = errno;
    const std::size_t written = room == 0 ? 0 : std::min(o.produced, room);
    for (std::size_t j = 0; j < written; ++j) o.units.push_back(load_u16le(target + 2 * j));
    for (std::size_t j = written; j < room; ++j)
        o.rest_untouched &= target[2 * j] == kFill && target[2 * j + 1] == kFill;
    return o;
}

void check(const Mapping& m, const TableBuilder& table, const Bytes& in, uint32_t room,
           uint32_t map, uint32_t sub, const std::string& what) {
    SCOPED_TRACE(what + ", " + std::to_string(in.size()) + " bytes, room " + std::to_string(room) +
                 ", map " + std::to_string(map) + ", sub " + std::to_string(sub));
    TableFixture f(table, map, sub, kSub);
    const Outcome want = decode(m, in, room, map, sub);
    const Outcome got = convert(f.object(), in, room);
    EXPECT_EQ(got.rc, want.rc);
    EXPECT_EQ(got.err, want.err);
    EXPECT_EQ(got.consumed, want.consumed);
    EXPECT_EQ(got.produced, want.produced);
    EXPECT_EQ(got.substitutions, want.substitutions);
    EXPECT_EQ(got.units, want.units);
    EXPECT_TRUE(got.rest_untouched);
}

// Record-like text: fields of ASCII, of other one-byte characters, of pairs
// and of longer characters, a few characters each.
Bytes text(const Mapping& m, std::mt19937& rng, std::size_t size) {
    std::vector<Bytes> ascii, other;
    for (const Bytes& c : m.singles) (c[0] >= 0x20 && c[0] < 0x7F ? ascii : other).push_back(c);
    Bytes out;
    while (out.size() < size) {
        const unsigned field = rng() % 8;
        const std::vector<Bytes>& pool = field < 3 ? ascii
                                         : field < 4 ? other
                                         : field < 7 || m.longer.empty() ? m.pairs
                                                                           : m.longer;
        for (unsigned k = 1 + rng() % 12; k != 0; --k) {
            const Bytes& c = pool[rng() % pool.size()];
            out.insert(out.end(), c.begin(), c.end());
        }
    }
    out.resize(size);  // may cut the last character
    return out;
}

struct Case {
    const char* name;
    Mapping (*make)(bool);
    bool flag;
};

class ToUcsWindows : public ::testing::TestWithParam<Case> {
protected:
    void SetUp() override {
        mapping_ = GetParam().make(GetParam().flag);
        table_ = std::make_unique<TableBuilder>(build(mapping_));
        TableFixture f(*table_);
        const char* why = "";
        ASSERT_TRUE(f.validate(&why)) << why;
    }
    Mapping mapping_;
    std::unique_ptr<TableBuilder> table_;
};

TEST_P(ToUcsWindows, RandomTexts) {
    std::mt19937 rng(20240611);
    for (int n = 0; n < 150; ++n) {
        // A third of them short: the per-character loop alone.
        Bytes in = text(mapping_, rng, n % 3 == 0 ? 50 + rng() % 450 : 1100 + rng() % 2500);
        for (unsigned k = rng() % 3 == 0 ? rng() % 3 : 0; k != 0; --k) in[rng() % in.size()] = rng() % 256;
        const uint32_t size = static_cast<uint32_t>(in.size());
        const uint32_t rooms[] = {0, size, 100 + static_cast<uint32_t>(rng() % size)};
        const uint32_t map = rng() % 3 == 0, sub = rng() % 4;
        for (uint32_t room : rooms) check(mapping_, *table_, in, room, map, sub, "text " + std::to_string(n));
    }
}

// One text, changed at each byte p over its last windows and up to its end
// (where the per-character loop takes over): a character without mapping
// placed there (substituted, or stopping the conversion), a byte that cannot
// start a character (stopping it whatever sub says), the input cut there,
// and the room ending there.
TEST_P(ToUcsWindows, StopsAcrossWindows) {
    std::mt19937 rng(7);
    const Bytes base = text(mapping_, rng, 1500);
    const uint32_t units = decode(mapping_, base, 0, 0, 3).produced;
    for (std::size_t p = 1100; p + mapping_.unmapped.size() <= base.size(); ++p) {
        const std::string at = "at " + std::to_string(p);
        Bytes spoiled = base;
        std::copy(mapping_.unmapped.begin(), mapping_.unmapped.end(), spoiled.begin() + p);
        check(mapping_, *table_, spoiled, 2000, 0, 0, "unmapped " + at);
        check(mapping_, *table_, spoiled, 2000, 0, 3, "unmapped " + at);
        check(mapping_, *table_, spoiled, 0, 0, 0, "unmapped, measuring, " + at);
        if (!mapping_.illegal.empty()) {
            Bytes illegal = base;
            illegal[p] = mapping_.illegal[0];
            check(mapping_, *table_, illegal, 2000, 0, 3, "illegal byte " + at);
        }
        check(mapping_, *table_, Bytes(base.begin(), base.begin() + p), 2000, 0, 0, "cut " + at);
        const uint32_t room = static_cast<uint32_t>(p * units / base.size());
        check(mapping_, *table_, base, room, 0, 0, "room ends " + at);
        check(mapping_, *table_, base, room, 1, 3, "room ends " + at);
    }
}

// Mostly one-byte characters, so that a window comes close to filling its
// whole room: every room size over several windows.
TEST_P(ToUcsWindows, RoomOverSingleByteText) {
    std::mt19937 rng(11);
    Bytes in;
    while (in.size() < 1500) {
        const std::vector<Bytes>& pool = rng() % 40 == 0 ? mapping_.pairs : mapping_.singles;
        const Bytes& c = pool[rng() % pool.size()];
        in.insert(in.end(), c.begin(), c.end());
    }
    for (uint32_t room = 1100; room <= in.size(); ++room) check(mapping_, *table_, in, room, 0, 0, "singles");
}

// Every length to 300 through the whole conversion (window kernel, where the
// level has one, then the exact loop), with and without room to spare and
// measuring.
TEST_P(ToUcsWindows, EveryLengthTo300) {
    std::mt19937 rng(300);
    for (std::size_t size = 0; size <= 300; ++size) {
        const Bytes in = text(mapping_, rng, size);
        const uint32_t n = static_cast<uint32_t>(size);
        const uint32_t map = size % 3 == 0, sub = size % 2 == 0 ? 0 : 3;
        for (uint32_t room : {uint32_t{0}, n, n / 2 + 1})
            check(mapping_, *table_, in, room, map, sub, "length " + std::to_string(size));
    }
}

// The window kernel of each level against the reference loop, called
// directly: the same progress, substitutions and units, nothing written past
// them, from every start of a few texts of every length to 300, with a
// character without mapping or a byte that starts none at every position,
// and with every room.
struct KernelOutcome {
    MbcsToUcsProgress progress{};
    std::vector<uint16_t> units;
    bool rest_untouched = true;
    bool operator==(const KernelOutcome& o) const {
        return progress.consumed == o.progress.consumed && progress.produced == o.progress.produced &&
               progress.substitutions == o.progress.substitutions && units == o.units &&
               rest_untouched == o.rest_untouched;
    }
};

KernelOutcome run_kernel(MbcsToUcsKernel kernel, const MbcsToUcsSetup& setup, const Bytes& in,
                         std::size_t start, std::size_t room, bool measure, uint32_t state = 0) {
    constexpr uint8_t kFill = 0x5A;
    const std::unique_ptr<uint8_t[]> source(new uint8_t[in.size() + 1]);
    std::copy(in.begin(), in.end(), source.get());
    const std::unique_ptr<uint8_t[]> block(new uint8_t[1 + 2 * room]);
    std::fill_n(block.get(), 1 + 2 * room, kFill);
    uint8_t* target = block.get() + 1;
    KernelOutcome o;
    o.progress = {start, 0, 0, state};
    kernel(&setup, source.get(), in.size(), measure ? nullptr : target, room, &o.progress);
    const std::size_t written = measure ? 0 : std::min(o.progress.produced, room);
    for (std::size_t j = 0; j < written; ++j) o.units.push_back(load_u16le(target + 2 * j));
    for (std::size_t j = written; j < room; ++j)
        o.rest_untouched &= target[2 * j] == kFill && target[2 * j + 1] == kFill;
    return o;
}

std::string describe(const KernelOutcome& o) {
    return "consumed " + std::to_string(o.progress.consumed) + ", produced " +
           std::to_string(o.progress.produced) + ", substitutions " +
           std::to_string(o.progress.substitutions) + ", units " + hex(o.units) +
           (o.rest_untouched ? "" : ", wrote past them");
}

// Kind 2 with 0x00 a lead byte: a pair it leads is never converted, whatever
// sub says (it would read the single-byte row), so the windows end before it.
Mapping sjis_zero_lead(bool sparse_leads) {
    Mapping m = sjis(sparse_leads);
    m.length[0] = 2;
    m.illegal = {0x00};
    return m;
}

class WindowKernel : public ::testing::TestWithParam<Case> {
protected:
    void SetUp() override {
        for (int level = 0; level < kIsaCount; ++level) {
            const KernelSet* set = kernels_for(static_cast<Isa>(level));
            if (set != nullptr && set->mbcs_to_ucs != nullptr) levels_.push_back(set);
        }
        if (levels_.empty()) GTEST_SKIP() << "no level this processor runs has a window kernel";
        mapping_ = GetParam().make(GetParam().flag);
        image_ = build(mapping_).image();
        fixture_ = std::make_unique<TableFixture>(image_);
        const char* why = "";
        ASSERT_TRUE(fixture_->validate(&why)) << why;
    }
    MbcsToUcsSetup setup(bool irv, bool can_sub, BadSingle bad) const {
        MbcsToUcsSetup s{fixture_->data(), mapping_.kind == UCONV_MBCS, irv, can_sub, kSub};
        s.bad_single = bad;
        s.bad_unit = 0xFFFF;
        return s;
    }
    // The kernel and the reference agree on `in` from `start` with `room`.
    void expect_same(const Bytes& in, std::size_t start, std::size_t room, bool irv, bool can_sub,
                     bool measure, const std::string& what, BadSingle bad = BadSingle::kLeave) {
        const MbcsToUcsSetup s = setup(irv, can_sub, bad);
        const KernelOutcome want = run_kernel(reference_mbcs_to_ucs, s, in, start, room, measure);
        for (const KernelSet* set : levels_) {
            const KernelOutcome got = run_kernel(set->mbcs_to_ucs, s, in, start, room, measure);
            EXPECT_TRUE(got == want) << set->name << ", " << what << ": " << in.size() << " bytes from "
                                     << start << ", room " << room << (irv ? ", irv" : "")
                                     << (can_sub ? ", sub" : "") << (measure ? ", measuring" : "")
                                     << ", bad singles " << static_cast<int>(bad)
                                     << "\n  kernel:    " << describe(got) << "\n  reference: " << describe(want);
        }
    }
    std::vector<const KernelSet*> levels_;  // those with a window kernel
    Mapping mapping_;
    std::vector<uint8_t> image_;
    std::unique_ptr<TableFixture> fixture_;
};

TEST_P(WindowKernel, RandomTextsOfEveryLengthTo300) {
    std::mt19937 rng(4242);
    for (std::size_t size = 0; size <= 300; ++size) {
        Bytes in = text(mapping_, rng, size);
        if (size % 5 == 0 && size != 0) in[rng() % size] = static_cast<uint8_t>(rng());
        const std::size_t start = size % 7;
        if (start > size) continue;
        for (bool irv : {false, true})
            for (bool can_sub : {false, true}) {
                expect_same(in, start, size, irv, can_sub, false, "text");
                expect_same(in, start, size, irv, can_sub, true, "text");
            }
    }
}

TEST_P(WindowKernel, StopsAtEveryPosition) {
    std::mt19937 rng(99);
    const Bytes base = text(mapping_, rng, 300);
    for (std::size_t p = 0; p + mapping_.unmapped.size() <= base.size(); ++p) {
        Bytes spoiled = base;
        std::copy(mapping_.unmapped.begin(), mapping_.unmapped.end(), spoiled.begin() + p);
        for (bool can_sub : {false, true}) {
            expect_same(spoiled, 0, spoiled.size(), false, can_sub, false, "unmapped at " + std::to_string(p));
            expect_same(spoiled, 0, spoiled.size(), false, can_sub, true, "unmapped at " + std::to_string(p));
        }
        if (!mapping_.illegal.empty()) {
            Bytes illegal = base;
            illegal[p] = mapping_.illegal[0];
            expect_same(illegal, 0, illegal.size(), false, true, false, "illegal at " + std::to_string(p));
        }
        // A character cut by the end of the input there.
        expect_same(Bytes(base.begin(), base.begin() + p), 0, p, false, false, false, "cut at " + std::to_string(p));
    }
}

// Under the skip and substitute actions the kernel drops the single bytes
// that are no character, or writes the unit for them, and goes on; a pair
// without mapping still ends its window. Such bytes at several densities,
// with pairs without mapping now and then, at every length and in short
// rooms, measuring too.
TEST_P(WindowKernel, BadSinglesUnderActions) {
    Bytes bad_singles;
    for (unsigned b = 0; b < 256; ++b) {
        const uint8_t byte = static_cast<uint8_t>(b);
        if (mapping_.length[b] == 1 && mapping_.value.count(key(&byte, 1)) == 0) bad_singles.push_back(byte);
    }
    if (bad_singles.empty()) GTEST_SKIP() << "every single byte of the mapping is a character";
    std::mt19937 rng(77);
    for (unsigned every : {3u, 40u, 150u})
        for (std::size_t size = 0; size <= 300; size += (size < 140 ? 1 : 9)) {
            Bytes in = text(mapping_, rng, size);
            for (std::size_t k = 0; k < size; ++k)
                if (rng() % every == 0) in[k] = bad_singles[rng() % bad_singles.size()];
            if (size > 10 && every == 40 && mapping_.unmapped.size() <= size)
                std::copy(mapping_.unmapped.begin(), mapping_.unmapped.end(), in.begin() + static_cast<std::ptrdiff_t>(size / 2));
            for (BadSingle bad : {BadSingle::kSkip, BadSingle::kSubstitute})
                for (std::size_t room : {size, size / 3}) {
                    const std::string what = "bad singles one in " + std::to_string(every);
                    expect_same(in, 0, room, false, false, false, what, bad);
                    expect_same(in, size % 5, room, true, false, true, what, bad);
                }
        }
}

TEST_P(WindowKernel, EveryRoom) {
    std::mt19937 rng(5);
    const Bytes in = text(mapping_, rng, 300);
    for (std::size_t room = 0; room <= in.size(); ++room) expect_same(in, 0, room, true, true, false, "room");
}

INSTANTIATE_TEST_SUITE_P(Mappings, WindowKernel,
                         ::testing::Values(Case{"sjis", sjis, false},
                                           Case{"sjis_sparse_leads", sjis, true},
                                           Case{"sjis_zero_lead", sjis_zero_lead, false},
                                           Case{"euc", euc, true}, Case{"euc_yen", euc, false}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- Kind 4: shift-out and shift-in around double-byte runs ---------------
//
// EBCDIC-like: 0x40-0xFE single bytes mapped (but 0x5F and 0xFF), 0x00-0x3F
// as themselves but for the shift bytes; pairs of 0x41-0xFE mapped but when
// lead + trail is a multiple of 11, and 0x4040 as U+3000; pairs whose trail
// byte is 0x0E or 0x0F (lead 0x45) mapped too, so that a shift byte can be a
// second byte.
struct Stateful {
    std::map<unsigned, uint16_t> single;  // byte
    std::map<unsigned, uint16_t> pair;    // lead << 8 | trail
    std::vector<uint8_t> singles;
    std::vector<unsigned> pairs;
};

Stateful stateful_mapping() {
    Stateful m;
    for (unsigned b = 0; b < 0x40; ++b)
        if (b != kShiftOut && b != kShiftIn) m.single[b] = static_cast<uint16_t>(b);
    for (unsigned b = 0x40; b < 0xFF; ++b)
        if (b != 0x5F) m.single[b] = static_cast<uint16_t>(b < 0x80 ? b : 0x0100 + b);
    for (const auto& [b, v] : m.single) m.singles.push_back(static_cast<uint8_t>(b));
    unsigned n = 0;
    for (unsigned lead = 0x41; lead <= 0xFE; ++lead)
        for (unsigned trail = 0x41; trail <= 0xFE; ++trail, ++n)
            if ((lead + trail) % 11 != 0) {
                // Values from U+4E00 on, around the surrogates (no character).
                const unsigned v = 0x4E00 + n;
                m.pair[lead << 8 | trail] = static_cast<uint16_t>(v < 0xD800 ? v : v + 0x800);
            }
    m.pair[0x4040] = 0x3000;
    m.pair[0x450E] = 0x3001;
    m.pair[0x450F] = 0x3002;
    for (const auto& [c, v] : m.pair) m.pairs.push_back(c);
    return m;
}

TableBuilder build(const Stateful& m) {
    TableBuilder t(UCONV_EBCDIC_STATEFUL);
    for (const auto& [b, v] : m.single) t.to_single(static_cast<uint8_t>(b), v);
    for (const auto& [c, v] : m.pair) t.to_double(static_cast<uint8_t>(c >> 8), static_cast<uint8_t>(c), v);
    return t;
}

// Fields of single bytes and of pairs between a shift-out and a shift-in,
// starting in the state `state`.
Bytes stateful_text(const Stateful& m, std::mt19937& rng, std::size_t size, uint32_t state) {
    Bytes out;
    while (out.size() < size) {
        const unsigned k = 1 + rng() % 12;
        if (state == 0) {
            for (unsigned j = 0; j < k; ++j) out.push_back(m.singles[rng() % m.singles.size()]);
            out.push_back(kShiftOut);
        } else {
            for (unsigned j = 0; j < k; ++j) {
                const unsigned c = m.pairs[rng() % m.pairs.size()];
                out.push_back(static_cast<uint8_t>(c >> 8));
                out.push_back(static_cast<uint8_t>(c));
            }
            out.push_back(kShiftIn);
        }
        state ^= 1;
    }
    out.resize(size);
    return out;
}

// Straight from the rules.
Outcome decode_stateful(const Stateful& m, const Bytes& in, uint32_t room, uint32_t sub,
                        uint32_t& state) {
    Outcome o;
    const bool can_sub = sub != 0 && sub != 2;
    std::size_t i = 0;
    while (i < in.size()) {
        const uint8_t b = in[i];
        if (b == (state == 0 ? kShiftOut : kShiftIn)) {
            state ^= 1;
            ++i;
            continue;
        }
        if (b == kShiftIn || b == kShiftOut) { o.rc = 8; break; }
        std::size_t length = 1;
        uint16_t v = kNoMapping;
        if (state == 0) {
            if (m.single.count(b) != 0) v = m.single.at(b);
        } else {
            if (in.size() - i < 2) { o.rc = 9; break; }
            if (b == 0x00) { o.rc = 8; break; }
            const unsigned c = unsigned{b} << 8 | in[i + 1];
            if (m.pair.count(c) != 0) v = m.pair.at(c);
            length = 2;
        }
        if (v == kNoMapping) {
            if (!can_sub) { o.rc = 8; break; }
            v = kSub;
            ++o.substitutions;
        }
        if (room != 0 && o.units.size() == room) { o.rc = 7; break; }
        if (room != 0) o.units.push_back(v);
        ++o.produced;
        i += length;
    }
    o.consumed = static_cast<uint32_t>(i);
    o.err = 0;  // the table layer leaves errno alone
    return o;
}

class StatefulWindows : public ::testing::Test {
protected:
    void SetUp() override {
        mapping_ = stateful_mapping();
        image_ = build(mapping_).image();
        fixture_ = std::make_unique<TableFixture>(image_);
        const char* why = "";
        ASSERT_TRUE(fixture_->validate(&why)) << why;
        for (int level = 0; level < kIsaCount; ++level) {
            const KernelSet* set = kernels_for(static_cast<Isa>(level));
            if (set != nullptr && set->ebcdic_to_ucs != nullptr) levels_.push_back(set);
        }
    }
    // The whole conversion (the chosen level's kernel, then the exact loop)
    // against decode_stateful.
    void check_whole(const Bytes& in, uint32_t room, uint32_t sub, uint32_t state, const std::string& what) {
        SCOPED_TRACE(what + ", " + std::to_string(in.size()) + " bytes, room " + std::to_string(room) +
                     ", sub " + std::to_string(sub) + ", state " + std::to_string(state));
        TableFixture f(image_, 0, sub, kSub);
        uint32_t want_state = state;
        const Outcome want = decode_stateful(mapping_, in, room, sub, want_state);
        f.object().shift_state = state;
        const Outcome got = convert(f.object(), in, room);
        EXPECT_EQ(got.rc, want.rc);
        EXPECT_EQ(got.err, want.err);
        EXPECT_EQ(got.consumed, want.consumed);
        EXPECT_EQ(got.produced, want.produced);
        EXPECT_EQ(got.substitutions, want.substitutions);
        EXPECT_EQ(got.units, want.units);
        EXPECT_TRUE(got.rest_untouched);
        EXPECT_EQ(f.object().shift_state, want_state);
    }
    // Each level's kernel against the reference loop, with the flat table
    // of pairs (as at load) and without.
    void check_kernel(const Bytes& in, std::size_t room, bool can_sub, uint32_t state, bool measure,
                      const std::string& what) {
        for (const EbcdicPairs* pairs : {fixture_->ebcdic_pairs(), static_cast<const EbcdicPairs*>(nullptr)}) {
            MbcsToUcsSetup s{fixture_->data(), false, false, can_sub, kSub};
            s.pairs = pairs;
            const auto run = [&](MbcsToUcsKernel kernel) {
                KernelOutcome o = run_kernel(kernel, s, in, 0, room, measure, state);
                return o;
            };
            const KernelOutcome want = run(reference_ebcdic_to_ucs);
            for (const KernelSet* set : levels_) {
                const KernelOutcome got = run(set->ebcdic_to_ucs);
                EXPECT_TRUE(got == want && got.progress.shift_state == want.progress.shift_state)
                    << set->name << ", " << what << ": " << in.size() << " bytes, room " << room
                    << (can_sub ? ", sub" : "") << (measure ? ", measuring" : "") << ", state " << state
                    << (pairs != nullptr ? ", flat pairs" : "")
                    << "\n  kernel:    " << describe(got) << ", state " << got.progress.shift_state
                    << "\n  reference: " << describe(want) << ", state " << want.progress.shift_state;
            }
        }
    }
    Stateful mapping_;
    std::vector<uint8_t> image_;
    std::unique_ptr<TableFixture> fixture_;
    std::vector<const KernelSet*> levels_;  // those with a kind-4 kernel
};

TEST_F(StatefulWindows, EveryLengthTo300) {
    std::mt19937 rng(930);
    for (std::size_t size = 0; size <= 300; ++size)
        for (uint32_t state : {0u, 1u}) {
            Bytes in = stateful_text(mapping_, rng, size, state);
            if (size % 7 == 0 && size != 0) in[rng() % size] = static_cast<uint8_t>(rng());
            const uint32_t n = static_cast<uint32_t>(size);
            for (uint32_t room : {uint32_t{0}, n, n / 2 + 1})
                check_whole(in, room, size % 2 == 0 ? 0 : 3, state, "length");
            if (levels_.empty()) continue;
            for (bool can_sub : {false, true}) {
                check_kernel(in, n, can_sub, state, false, "length");
                check_kernel(in, n, can_sub, state, true, "length");
            }
        }
}

// At every position of one text: a pair without mapping, a shift byte where
// it does not belong, a pair led by 0x00, a shift byte as a pair's second
// byte, the input cut, and the room ending there.
TEST_F(StatefulWindows, StopsAtEveryPosition) {
    std::mt19937 rng(17);
    const Bytes base = stateful_text(mapping_, rng, 300, 0);
    uint32_t s = 0;
    const uint32_t units = decode_stateful(mapping_, base, 0, 3, s).produced;
    for (std::size_t p = 0; p + 1 < base.size(); ++p) {
        const std::string at = " at " + std::to_string(p);
        std::vector<std::pair<std::string, Bytes>> variants;
        Bytes b = base;
        b[p] = 0x41;
        b[p + 1] = 0x41 + (11 - (0x82 % 11));  // lead + trail a multiple of 11: no mapping
        variants.emplace_back("unmapped pair", b);
        b = base;
        b[p] = kShiftOut;
        variants.emplace_back("shift-out", b);
        b = base;
        b[p] = kShiftIn;
        variants.emplace_back("shift-in", b);
        b = base;
        b[p] = 0x00;
        variants.emplace_back("0x00", b);
        b = base;
        b[p] = 0x45;
        b[p + 1] = kShiftIn;
        variants.emplace_back("shift-in as a second byte", b);
        variants.emplace_back("cut", Bytes(base.begin(), base.begin() + p));
        for (const auto& [name, in] : variants)
            for (uint32_t sub : {0u, 3u}) {
                check_whole(in, static_cast<uint32_t>(in.size()), sub, 0, name + at);
                if (!levels_.empty()) check_kernel(in, in.size(), sub != 0, 0, false, name + at);
            }
        const uint32_t room = static_cast<uint32_t>(p * units / base.size());
        check_whole(base, room, 0, 0, "room ends" + at);
        if (!levels_.empty()) check_kernel(base, room, false, 0, false, "room ends" + at);
    }
}

// A lead whose to_ucs_index entry names the row at offset 0 (the header; it
// validates, as it lies inside the image, and a fuzzed table had it): the
// vector kernels leave such a table to the caller, and so must the reference
// they are held to. Kind 2 (lead 0x81) and kind 4 (lead 0x41), with and
// without substitution, converting and measuring.
TEST(WindowKernelTables, LeadNamingRowZeroLeftToTheCaller) {
    std::mt19937 rng(1140);
    const Mapping sj = sjis(false);
    const Stateful st = stateful_mapping();
    const struct {
        const char* name;
        std::vector<uint8_t> image;
        unsigned lead;
        bool shifted;
        Bytes text;
    } cases[] = {
        {"kind 2", build(sj).image(), 0x81, false, text(sj, rng, 300)},
        {"kind 4", build(st).image(), 0x41, true, stateful_text(st, rng, 300, 0)},
    };
    for (const auto& c : cases) {
        std::vector<uint8_t> image = c.image;
        image[kToUcsIndex + 2 * c.lead] = 0;
        image[kToUcsIndex + 2 * c.lead + 1] = 0;
        TableFixture fixture(image);
        const char* why = "";
        ASSERT_TRUE(fixture.validate(&why)) << c.name << ": " << why;
        for (bool can_sub : {false, true})
            for (bool measure : {false, true}) {
                MbcsToUcsSetup s{fixture.data(), false, false, can_sub, kSub};
                s.pairs = fixture.ebcdic_pairs();
                const MbcsToUcsKernel reference = c.shifted ? reference_ebcdic_to_ucs : reference_mbcs_to_ucs;
                const KernelOutcome want = run_kernel(reference, s, c.text, 0, c.text.size(), measure);
                EXPECT_EQ(want.progress.consumed, 0u) << c.name;
                for (int level = 0; level < kIsaCount; ++level) {
                    const KernelSet* set = kernels_for(static_cast<Isa>(level));
                    if (set == nullptr) continue;
                    const MbcsToUcsKernel kernel = c.shifted ? set->ebcdic_to_ucs : set->mbcs_to_ucs;
                    if (kernel == nullptr) continue;
                    const KernelOutcome got = run_kernel(kernel, s, c.text, 0, c.text.size(), measure);
                    EXPECT_TRUE(got == want) << c.name << ", " << set->name << (can_sub ? ", sub" : "")
                                             << (measure ? ", measuring" : "") << "\n  kernel:    "
                                             << describe(got) << "\n  reference: " << describe(want);
                }
            }
    }
}

INSTANTIATE_TEST_SUITE_P(Mappings, ToUcsWindows,
                         ::testing::Values(Case{"sjis", sjis, false},
                                           Case{"sjis_sparse_leads", sjis, true},
                                           Case{"euc", euc, true},
                                           Case{"euc_yen", euc, false}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace zeq::test
