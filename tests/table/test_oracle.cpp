// The kernels against published mappings: a kind-1 table built from glibc's
// IBM037 charmap, and tables of kinds 2, 3 and 4 built from the round-trip
// mappings of ICU converters, whose own conversions of the whole text are the
// expected results (for kind 4 that includes where the shifts go).
#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <string>
#include <utility>

#include "support_table_builder.h"

#ifdef ZEQ_HAVE_ICU
#include <unicode/ucnv.h>
#include <unicode/uset.h>
#endif

namespace zeq::test {
namespace {

using namespace uconv_table_file;

// Byte -> UCS-2 pairs of a glibc charmap, read through gzip.
std::map<uint8_t, uint16_t> read_charmap(const char* path) {
    std::map<uint8_t, uint16_t> mapping;
    // Errors from gzip go to /dev/null, so an absent charmap yields no lines and an empty map,
    // which the caller's size check turns into a skip.
    const std::string command = std::string("gzip -dc ") + path + " 2>/dev/null";
    std::FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) return mapping;
    char line[512];
    while (std::fgets(line, sizeof line, pipe) != nullptr) {
        unsigned ucs, byte;
        char tail;
        // The blank required after the first byte refuses multi-byte entries, where a '/' would
        // follow. "<U0041> /xc1 LATIN" gives ucs 0x41 and byte 0xC1; header lines and code points
        // of more than four digits fail to match and are passed over.
        if (std::sscanf(line, "<U%4x> /x%2x%c", &ucs, &byte, &tail) == 3 && (tail == ' ' || tail == '\t'))
            mapping[static_cast<uint8_t>(byte)] = static_cast<uint16_t>(ucs);
    }
    pclose(pipe);
    return mapping;
}

TEST(OracleSbcs, Ibm037CharmapBothDirections) {
    const std::map<uint8_t, uint16_t> charmap = read_charmap("/usr/share/i18n/charmaps/IBM037.gz");
    // The keys are bytes, so 256 entries mean every byte is present and the at() calls below
    // cannot throw.
    if (charmap.size() != 256) GTEST_SKIP() << "glibc's IBM037 charmap is not installed";
    ASSERT_EQ(charmap.at(0x3F), 0x001A);
    TableBuilder t(UCONV_SBCS);
    // U+001A really maps to 0x3F, the byte that also stands for "no mapping". Naming the pair
    // keeps U+001A from counting as a substitution in the sweep below.
    t.unmapped(0x3F, 0x001A);
    for (const auto& [byte, ucs] : charmap) {
        t.from(ucs, byte);
        t.to1(byte, ucs);
    }
    // Substitution is on (3), so the sweep over all of UCS-2 runs to its end instead of stopping
    // at the first unit without a mapping.
    TableFixture f(t, 0, 3, 0xFFFD, "\x3F");
    ASSERT_TRUE(f.validate());

    std::vector<uint8_t> all_bytes;
    for (unsigned b = 0; b < 256; ++b) all_bytes.push_back(static_cast<uint8_t>(b));
    const KernelRun to = run_to_ucs(f.object(), all_bytes, 256);
    ASSERT_EQ(to.rc, 0);
    EXPECT_EQ(to.substitutions, 0u);
    for (unsigned b = 0; b < 256; ++b) EXPECT_EQ(to.units[b], charmap.at(static_cast<uint8_t>(b))) << b;

    // Every UCS-2 value: the charmap's byte, or a substitution.
    std::map<uint16_t, uint8_t> reverse;
    // The expected count of 65536 - 256 = 65280 substitutions holds only if the 256 bytes map to
    // 256 different units; a shared unit would leave fewer entries here.
    for (const auto& [byte, ucs] : charmap) reverse[ucs] = byte;
    std::vector<uint16_t> all_units;
    for (unsigned u = 0; u < 0x10000; ++u) all_units.push_back(static_cast<uint16_t>(u));
    const KernelRun from = run_from_ucs(f.object(), all_units, 0x10000);
    ASSERT_EQ(from.rc, 0);
    EXPECT_EQ(from.substitutions, 0x10000u - 256);
    for (unsigned u = 0; u < 0x10000; ++u) {
        const auto it = reverse.find(static_cast<uint16_t>(u));
        // Each unit gives exactly one byte, substituted or not, so output position u belongs to
        // unit u.
        ASSERT_EQ(from.bytes[u], it == reverse.end() ? 0x3F : it->second) << std::hex << u;
    }
}

#ifdef ZEQ_HAVE_ICU

// text and encoded run in parallel: encoded[i] holds the bytes of text[i].
struct IcuCodeSet {
    std::vector<uint16_t> text;                 // every round-trip BMP character, in order
    std::vector<std::vector<uint8_t>> encoded;  // its bytes, shifts removed
    std::vector<uint8_t> whole;                 // ICU's conversion of the whole text
};

// Returns false when ICU has no such converter.
bool icu_code_set(const char* name, IcuCodeSet* out) {
    UErrorCode status = U_ZERO_ERROR;
    UConverter* cnv = ucnv_open(name, &status);
    if (U_FAILURE(status)) return false;
    USet* set = uset_openEmpty();
    // Round-trip mappings only: a one-way fallback would convert from UCS-2 but not come back to
    // the same unit, and the comparison in both directions would fail.
    ucnv_getUnicodeSet(cnv, set, UCNV_ROUNDTRIP_SET, &status);
    // ICU calls do nothing once status holds a failure, so the loop ends there and the checks
    // after it decide the result.
    for (UChar32 c = 0; c < 0x10000 && U_SUCCESS(status); ++c) {
        if (c >= 0xD800 && c <= 0xDFFF) continue;
        if (!uset_contains(set, c)) continue;
        const UChar unit = static_cast<UChar>(c);
        char bytes[64];
        const int32_t n = ucnv_fromUChars(cnv, bytes, sizeof bytes, &unit, 1, &status);
        std::vector<uint8_t> seq(bytes, bytes + n);
        // A stateful converter wraps a lone pair as 0E d1 d2 0F; dropping the first and last byte
        // leaves the d1 d2 that the table stores.
        if (seq.size() >= 2 && seq.front() == 0x0E && seq.back() == 0x0F)
            seq = std::vector<uint8_t>(seq.begin() + 1, seq.end() - 1);
        out->text.push_back(unit);
        out->encoded.push_back(seq);
    }
    if (U_SUCCESS(status)) {
        // Eight bytes a character is ample even when a pair carries both its shifts, which takes
        // four.
        std::vector<char> whole(8 * out->text.size() + 16);
        const int32_t n = ucnv_fromUChars(cnv, whole.data(), static_cast<int32_t>(whole.size()),
                                          reinterpret_cast<const UChar*>(out->text.data()),
                                          static_cast<int32_t>(out->text.size()), &status);
        out->whole.assign(whole.data(), whole.data() + n);
    }
    uset_close(set);
    ucnv_close(cnv);
    return U_SUCCESS(status) && !out->text.empty();
}

// Fills both directions of the table from the same pairs. Kinds other than UCONV_MBCS take
// sequences of one or two bytes; UCONV_MBCS takes longer ones, split into a prefix and a final
// two-byte code.
TableBuilder table_from(const IcuCodeSet& cs, uint16_t kind) {
    TableBuilder t(kind);
    if (kind == UCONV_DBCS)
        for (const auto& seq : cs.encoded)
            if (seq.size() == 2) t.lead_length(seq[0], 2);
    std::map<std::vector<uint8_t>, uint16_t> prefixes;
    for (std::size_t i = 0; i < cs.text.size(); ++i) {
        const uint16_t u = cs.text[i];
        const std::vector<uint8_t>& seq = cs.encoded[i];
        // The last two bytes, high byte first: 81 40 becomes 0x8140, and 8F A2 C3 becomes 0xA2C3
        // with 8F left for the prefix.
        const uint16_t code = static_cast<uint16_t>(
            seq.size() == 1 ? seq[0] : (seq[seq.size() - 2] << 8) | seq.back());
        if (kind != UCONV_MBCS) {
            t.from(u, code);
            if (seq.size() == 1) t.to_single(seq[0], u);
            else t.to_double(seq[0], seq[1], u);
            continue;
        }
        if (seq.size() == 1) {
            // kNoMapping in place of a prefix number marks a one-byte character; a two-byte
            // character has a number too, that of the empty prefix.
            t.from3(u, kNoMapping, code);
            t.to1(seq[0], u);
            continue;
        }
        const std::vector<uint8_t> prefix(seq.begin(), seq.end() - 2);
        // size() is read before the insertion, so new prefixes are numbered 0, 1, 2 in order of
        // appearance. A prefix already present keeps its number and is not registered again.
        auto [it, added] = prefixes.emplace(prefix, static_cast<uint16_t>(prefixes.size()));
        if (added) t.prefix(it->second, prefix);
        t.from3(u, it->second, code);
        t.to_multi(seq, u);
    }
    return t;
}

struct IcuCase {
    const char* converter;
    uint16_t kind;
};

class OracleIcu : public ::testing::TestWithParam<IcuCase> {};

TEST_P(OracleIcu, WholeTextBothDirections) {
    IcuCodeSet cs;
    if (!icu_code_set(GetParam().converter, &cs)) GTEST_SKIP() << "no ICU converter " << GetParam().converter;
    const TableBuilder t = table_from(cs, GetParam().kind);
    // Guards against a nearly empty set, with which the comparisons below would pass while proving
    // little.
    ASSERT_GT(cs.text.size(), 5000u);  // a real double-byte repertoire
    TableFixture f(t);
    const char* why = "";
    ASSERT_TRUE(f.validate(&why)) << why;

    const uint32_t room = static_cast<uint32_t>(cs.whole.size());
    const KernelRun measured = run_from_ucs(f.object(), cs.text, 0);
    // The shift state lives in the object between calls. Left in the double-byte state by the
    // measuring run, the next run would omit its first shift-out.
    f.object().shift_state = 0;
    const KernelRun from = run_from_ucs(f.object(), cs.text, room);
    ASSERT_EQ(from.rc, 0);
    std::vector<uint8_t> ours = from.bytes;
    if (f.object().shift_state == 1) ours.push_back(0x0F);  // ICU closes the text with a shift-in
    // Compared with the kernel's own count, not ours.size(), which may include the shift-in
    // appended above.
    EXPECT_EQ(measured.produced, from.produced);
    ASSERT_EQ(ours.size(), cs.whole.size());
    for (std::size_t i = 0; i < ours.size(); ++i) ASSERT_EQ(ours[i], cs.whole[i]) << "byte " << i;

    f.object().shift_state = 0;
    const KernelRun to = run_to_ucs(f.object(), cs.whole, static_cast<uint32_t>(cs.text.size()));
    ASSERT_EQ(to.rc, 0);
    EXPECT_EQ(to.consumed, cs.whole.size());
    ASSERT_EQ(to.units.size(), cs.text.size());
    for (std::size_t i = 0; i < cs.text.size(); ++i) ASSERT_EQ(to.units[i], cs.text[i]) << "unit " << i;
    EXPECT_EQ(f.object().shift_state, 0u);
}

// Text that changes between single bytes of rows 0x00 and 0xFF, other
// single bytes and pairs every few characters (where the runs of single
// bytes from UCS-2 start and end, and the shifts of kind 4 go), at every
// length to 300, converted whole and compared with ICU's conversion.
TEST_P(OracleIcu, RandomRunsFromUcs2) {
    IcuCodeSet cs;
    if (!icu_code_set(GetParam().converter, &cs)) GTEST_SKIP() << "no ICU converter " << GetParam().converter;
    TableFixture f(table_from(cs, GetParam().kind));
    std::vector<uint16_t> sorts[3];  // row 0x00 and 0xFF singles, other singles, longer
    for (std::size_t i = 0; i < cs.text.size(); ++i) {
        const uint16_t u = cs.text[i];
        const bool row = (u >> 8) == 0 || (u >> 8) == 0xFF;
        // Sequence length decides first, then the row: a pair goes to sorts[2] whatever its row, a
        // single byte for U+0041 to sorts[0].
        sorts[cs.encoded[i].size() != 1 ? 2 : row ? 0 : 1].push_back(u);
    }
    UErrorCode status = U_ZERO_ERROR;
    UConverter* cnv = ucnv_open(GetParam().converter, &status);
    ASSERT_TRUE(U_SUCCESS(status));
    uint32_t seed = 99;
    auto next = [&seed](uint32_t below) {
        // A fixed seed makes failures repeatable. The multiplication wraps modulo 2^32, and the
        // shift drops the low bits, which repeat with short periods in such a generator.
        seed = seed * 1103515245u + 12345u;
        return (seed >> 8) % below;
    };
    for (std::size_t n = 0; n <= 300; ++n) {
        std::vector<uint16_t> text;
        while (text.size() < n) {
            const std::vector<uint16_t>& from = sorts[next(3)];
            // A code set may lack one of the sorts; another draw follows. The loop still ends
            // because icu_code_set refuses an empty text, so some sort has units.
            if (from.empty()) continue;
            // About one run in four may reach 70 units, the others at most 8.
            const uint32_t run = 1 + next(next(4) == 0 ? 70 : 8);
            for (uint32_t k = 0; k < run && text.size() < n; ++k) text.push_back(from[next(static_cast<uint32_t>(from.size()))]);
        }
        std::vector<char> want(8 * n + 16);
        ucnv_resetFromUnicode(cnv);
        const int32_t length = ucnv_fromUChars(cnv, want.data(), static_cast<int32_t>(want.size()),
                                               reinterpret_cast<const UChar*>(text.data()),
                                               static_cast<int32_t>(text.size()), &status);
        ASSERT_TRUE(U_SUCCESS(status));
        want.resize(static_cast<std::size_t>(length));
        f.object().shift_state = 0;
        // Four bytes a unit cover a pair with both shifts. The extra 4 keep the room above zero
        // for the empty text, as room 0 would ask for measuring.
        const KernelRun from = run_from_ucs(f.object(), text, static_cast<uint32_t>(4 * n + 4));
        ASSERT_EQ(from.rc, 0) << "length " << n;
        std::vector<char> ours(from.bytes.begin(), from.bytes.end());
        if (f.object().shift_state == 1) ours.push_back(0x0F);  // ICU closes the text with a shift-in
        ASSERT_EQ(ours, want) << "length " << n;
        f.object().shift_state = 0;
        const KernelRun measured = run_from_ucs(f.object(), text, 0);
        EXPECT_EQ(measured.produced, from.produced) << "length " << n;
    }
    ucnv_close(cnv);
}

// Test names come from the kind number and must be unique, so a second converter of the same kind
// would need another naming scheme.
INSTANTIATE_TEST_SUITE_P(Converters, OracleIcu,
                         ::testing::Values(IcuCase{"ibm-943_P15A-2003", UCONV_DBCS},
                                           IcuCase{"ibm-33722_P12A_P12A-2009_U2", UCONV_MBCS},
                                           IcuCase{"ibm-930_P120-1999", UCONV_EBCDIC_STATEFUL}),
                         [](const auto& info) { return std::string("kind") + std::to_string(info.param.kind); });

#endif  // ZEQ_HAVE_ICU

}  // namespace
}  // namespace zeq::test
