// UTF-8 (code page 1208) through the exported interface and the converter
// layer, with ICU and glibc's iconv as the oracles: every bundled code page
// to and from UTF-8 over its repertoire, UTF-8 against UCS-2, what is legal
// UTF-8 and where a conversion stops, surrogates on input from UCS-2, and
// code pages without tables.
#include <gtest/gtest.h>

#include <iconv.h>
#include <unicode/ucnv.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <random>
#include <sstream>
#include <string>

#include "codeset/code_set_names.h"
#include "converter/converter.h"
#include "converter/utf8_converter.h"
#include "support_e2e.h"

#include <unistd.h>
#include "support/temp_dir.h"

namespace zeq::e2e {
namespace {

constexpr uint32_t kUtf8 = 1208;

// ---- oracles --------------------------------------------------------------

// glibc's iconv over a whole input: the output up to the first stop, and
// where and why it stopped (0: it did not).
struct IconvRun {
    int error = 0;
    std::size_t offset = 0;  // input bytes before the stop
    Bytes out;
};

IconvRun glibc_iconv(const char* to, const char* from, const Bytes& input) {
    IconvRun r;
    iconv_t cd = iconv_open(to, from);
    if (cd == reinterpret_cast<iconv_t>(-1)) {
        ADD_FAILURE() << "glibc iconv cannot open " << from << " to " << to;
        r.error = -1;
        return r;
    }
    Bytes out(input.size() * 4 + 64);
    char* in_ptr = reinterpret_cast<char*>(const_cast<uint8_t*>(input.data()));
    std::size_t in_left = input.size();
    char* out_ptr = reinterpret_cast<char*>(out.data());
    std::size_t out_left = out.size();
    if (iconv(cd, &in_ptr, &in_left, &out_ptr, &out_left) == static_cast<std::size_t>(-1)) {
        r.error = errno;
    } else {
        iconv(cd, nullptr, nullptr, &out_ptr, &out_left);
    }
    r.offset = input.size() - in_left;
    out.resize(out.size() - out_left);
    r.out = out;
    iconv_close(cd);
    return r;
}

Bytes glibc_bytes(const char* to, const char* from, const Bytes& input) {
    const IconvRun r = glibc_iconv(to, from, input);
    EXPECT_EQ(r.error, 0) << from << " to " << to;
    return r.out;
}

// ICU's conversion of UTF-8 with the stop callback: where it stopped and
// why (U_ZERO_ERROR: it did not), and the length of the refused bytes.
struct IcuStop {
    UErrorCode code = U_ZERO_ERROR;
    std::size_t offset = 0;
    std::size_t length = 0;
    Bytes out;  // UTF-16LE up to the stop
};

IcuStop icu_utf8_stop(const Bytes& input) {
    UErrorCode err = U_ZERO_ERROR;
    UConverter* cnv = ucnv_open("UTF-8", &err);
    ucnv_setToUCallBack(cnv, UCNV_TO_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &err);
    std::u16string out(input.size() + 16, u'\0');
    UChar* target = reinterpret_cast<UChar*>(out.data());
    const char* source = reinterpret_cast<const char*>(input.data());
    const char* const start = source;
    ucnv_toUnicode(cnv, &target, target + out.size(), &source, start + input.size(), nullptr, true,
                   &err);
    IcuStop s;
    s.code = err;
    s.offset = static_cast<std::size_t>(source - start);
    out.resize(static_cast<std::size_t>(target - reinterpret_cast<UChar*>(out.data())));
    s.out = ucs2le(out);
    if (U_FAILURE(err)) {
        char invalid[32];
        int8_t length = sizeof invalid;
        UErrorCode e2 = U_ZERO_ERROR;
        ucnv_getInvalidChars(cnv, invalid, &length, &e2);
        s.length = static_cast<std::size_t>(length);
        s.offset -= s.length;
    }
    ucnv_close(cnv);
    return s;
}

// ICU from UTF-16 into `converter` with the substitution callback: one
// substitution character per code point it cannot take.
Bytes icu_encode_substituting(const std::string& converter, const std::u16string& text) {
    UErrorCode err = U_ZERO_ERROR;
    UConverter* cnv = ucnv_open(converter.c_str(), &err);
    std::vector<char> out(text.size() * 4 + 16);
    const int32_t n = ucnv_fromUChars(cnv, out.data(), static_cast<int32_t>(out.size()),
                                      reinterpret_cast<const UChar*>(text.data()),
                                      static_cast<int32_t>(text.size()), &err);
    ucnv_close(cnv);
    EXPECT_TRUE(U_SUCCESS(err)) << converter << ": " << u_errorName(err);
    return Bytes(out.begin(), out.begin() + (U_SUCCESS(err) ? n : 0));
}

Bytes icu_subchar(const std::string& converter) {
    UErrorCode err = U_ZERO_ERROR;
    UConverter* cnv = ucnv_open(converter.c_str(), &err);
    char bytes[8];
    int8_t length = sizeof bytes;
    ucnv_getSubstChars(cnv, bytes, &length, &err);
    ucnv_close(cnv);
    return Bytes(bytes, bytes + length);
}

Bytes utf8_of(const std::u16string& text) { return icu_encode("UTF-8", text); }

Bytes read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    EXPECT_TRUE(in.good()) << path;
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// One conversion through the five with room enough; the size query too.
// The built-in conversions answer a size query with RC_OUTPUT_TOO_SMALL, so
// `size_query` is false where the last step is built in.
Bytes five(uint32_t from, uint32_t to, const Bytes& input, ResultCode expect = RC_OK,
           bool size_query = true) {
    Handle h(from, to);
    EXPECT_EQ(h.init_result(), RC_OK);
    const Converted c = convert(h, input, static_cast<uint32_t>(input.size() * 4 + 16));
    EXPECT_EQ(c.rc, expect) << from << " to " << to;
    EXPECT_TRUE(c.guard_intact);
    if (expect == RC_OK && size_query) {
        const Converted size = convert(h, input, 0);
        EXPECT_EQ(size.rc, RC_OK);
        EXPECT_EQ(size.length, c.out.size());
    }
    return c.out;
}

// A text of code points from all planes, seeded.
std::u16string random_text(std::mt19937& rng, std::size_t length) {
    std::u16string s;
    std::uniform_int_distribution<int> kind(0, 9);
    while (s.size() < length) {
        const int k = kind(rng);
        uint32_t c;
        if (k < 4) {
            c = std::uniform_int_distribution<uint32_t>(0x20, 0x7E)(rng);
        } else if (k < 6) {
            c = std::uniform_int_distribution<uint32_t>(0x80, 0x7FF)(rng);
        } else if (k < 8) {
            do c = std::uniform_int_distribution<uint32_t>(0x800, 0xFFFF)(rng);
            while (c >= 0xD800 && c <= 0xDFFF);
        } else {
            c = std::uniform_int_distribution<uint32_t>(0x10000, 0x10FFFF)(rng);
        }
        if (c > 0xFFFF) {
            c -= 0x10000;
            s += static_cast<char16_t>(0xD800 | (c >> 10));
            s += static_cast<char16_t>(0xDC00 | (c & 0x3FF));
        } else {
            s += static_cast<char16_t>(c);
        }
    }
    return s;
}

// ---- every bundled code page to and from UTF-8 ---------------------------

class Utf8Repertoire : public E2eTest, public ::testing::WithParamInterface<BundledTable> {};

TEST_P(Utf8Repertoire, ToAndFromUtf8InOneStep) {
    const BundledTable& t = GetParam();
    const std::u16string text = icu_roundtrip_repertoire(t.icu);
    ASSERT_FALSE(text.empty());
    const Bytes encoded = icu_encode(t.icu, text);
    const Bytes utf8 = utf8_of(text);
    {
        Handle h(kUtf8, t.code_page);
        ASSERT_EQ(h.init_result(), RC_OK);
        const Converted c = convert(h, utf8, static_cast<uint32_t>(encoded.size()));
        EXPECT_EQ(c.rc, RC_OK);
        EXPECT_TRUE(c.out == encoded) << "1208 to " << t.code_page;
        EXPECT_EQ(convert(h, utf8, 0).length, encoded.size());
    }
    {
        Handle h(t.code_page, kUtf8);
        ASSERT_EQ(h.init_result(), RC_OK);
        const Converted c = convert(h, encoded, static_cast<uint32_t>(utf8.size()));
        EXPECT_EQ(c.rc, RC_OK);
        EXPECT_TRUE(c.out == utf8) << t.code_page << " to 1208";
        EXPECT_EQ(convert(h, encoded, 0).length, utf8.size());
    }
}

std::string table_name(const ::testing::TestParamInfo<BundledTable>& info) {
    std::string name = info.param.code_set;
    std::replace(name.begin(), name.end(), '-', '_');
    return name;
}

GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(Utf8Repertoire);
INSTANTIATE_TEST_SUITE_P(Bundled, Utf8Repertoire, ::testing::ValuesIn(bundled_tables()), table_name);

// ---- real samples, both oracles --------------------------------------------

class Utf8Samples : public E2eTest {};

TEST_F(Utf8Samples, From37AndTo930And939EqualIcuAndGlibc) {
    const Bytes pc = read_file(std::string(ZEQ_SOURCE_DIR) + "/samples/sample-850.txt");
    const Bytes latin = glibc_bytes("UTF-8", "IBM850", pc);
    const Bytes ebcdic = icu_encode("ibm-37_P100-1995", icu_decode("UTF-8", latin));
    ASSERT_EQ(ebcdic, glibc_bytes("IBM037", "UTF-8", latin));
    EXPECT_EQ(five(37, kUtf8, ebcdic), latin);
    EXPECT_EQ(five(kUtf8, 37, latin), ebcdic);

    const Bytes japanese = read_file(std::string(ZEQ_SOURCE_DIR) + "/samples/sample-ja.txt");
    const std::u16string text = icu_decode("UTF-8", japanese);
    for (const auto& [cp, icu, glibc] :
         {std::tuple{930u, "ibm-930_P120-1999", "IBM930"}, std::tuple{939u, "ibm-939_P120-1999", "IBM939"}}) {
        SCOPED_TRACE(cp);
        const Bytes want = icu_encode(icu, text);
        ASSERT_EQ(want, glibc_bytes(glibc, "UTF-8", japanese));
        EXPECT_EQ(five(kUtf8, cp, japanese), want);
        EXPECT_EQ(five(cp, kUtf8, want), japanese);
    }
}

// ---- UTF-8 against UCS-2 ---------------------------------------------------

class Utf8Ucs2 : public E2eTest {};

TEST_F(Utf8Ucs2, RandomTextsAllPlanes) {
    std::mt19937 rng(1208);
    for (std::size_t length : {1u, 7u, 64u, 1000u, 20000u}) {
        SCOPED_TRACE(length);
        const std::u16string text = random_text(rng, length);
        const Bytes ucs2 = ucs2le(text);
        const Bytes utf8 = utf8_of(text);
        ASSERT_EQ(utf8, glibc_bytes("UTF-8", "UTF-16LE", ucs2));
        for (uint32_t ucs : {1200u, 13488u}) {
            EXPECT_EQ(five(ucs, kUtf8, ucs2), utf8);
            EXPECT_EQ(five(kUtf8, ucs, utf8), ucs2);
        }
    }
}

// ---- what is legal UTF-8 -----------------------------------------------------

struct Malformed {
    const char* name;
    Bytes bytes;
};

const Malformed kMalformed[] = {
    {"continuation byte alone", {0x41, 0x80, 0x42}},
    {"last continuation byte", {0x41, 0xBF}},
    {"C0 overlong slash", {0x41, 0xC0, 0xAF}},
    {"C1 overlong", {0xC1, 0xBF}},
    {"E0 overlong", {0x41, 0xE0, 0x80, 0xAF}},
    {"E0 overlong 0x7FF", {0xE0, 0x9F, 0xBF}},
    {"F0 overlong", {0xF0, 0x80, 0x80, 0xAF}},
    {"F0 overlong 0xFFFF", {0xF0, 0x8F, 0xBF, 0xBF}},
    {"encoded high surrogate", {0x41, 0xED, 0xA0, 0x80}},
    {"encoded low surrogate", {0xED, 0xBF, 0xBF, 0x41}},
    {"encoded surrogate pair", {0xED, 0xA0, 0xBD, 0xED, 0xB8, 0x80}},
    {"above U+10FFFF", {0xF4, 0x90, 0x80, 0x80}},
    {"F5 lead", {0xF5, 0x80, 0x80, 0x80}},
    {"F8 five-byte form", {0xF8, 0x88, 0x80, 0x80, 0x80}},
    {"FE", {0x41, 0xFE}},
    {"FF", {0xFF, 0x41}},
    {"two-byte lead then ASCII", {0xC3, 0x41}},
    {"three-byte lead, one good, then ASCII", {0x41, 0xE4, 0xB8, 0x41}},
    {"four-byte lead, two good, then a lead", {0xF0, 0x9F, 0x98, 0xC3, 0xA9}},
    {"cut two-byte at the end", {0x41, 0x42, 0xC3}},
    {"cut three-byte at the end", {0x41, 0xE4, 0xB8}},
    {"cut four-byte at the end", {0xF0, 0x9F, 0x98}},
    {"lead alone at the end", {0xF4}},
    {"after a good supplementary character", {0xF0, 0x9F, 0x98, 0x80, 0x80}},
    {"deep in ASCII", {0x61, 0x62, 0x63, 0x64, 0x65, 0x66, 0x67, 0x68, 0x69, 0x6A, 0xE2, 0x28, 0xA1}},
};

// Through the converter layer, where the stop's offset shows; glibc stops
// at the same byte with the same reason, and ICU names the same bytes.
TEST_F(Utf8Ucs2, MalformedInputStopsWithItsOffset) {
    for (const Malformed& m : kMalformed) {
        SCOPED_TRACE(std::string(m.name) + ": " + hex(m.bytes));
        Converter* cd = converter_open("UCS-2", "IBM-1208");
        ASSERT_NE(cd, invalid_converter());
        Bytes out(64);
        const ExecResult r = converter_exec(cd, m.bytes.data(), m.bytes.size(), out.data(), out.size());
        converter_close(cd);
        const std::size_t offset = r.consumed;
        out.resize(r.written);
        // glibc's reasons: a sequence that cannot be one, or one cut by the end.
        const int err = r.status == ExecStatus::kStopped      ? EILSEQ
                        : r.status == ExecStatus::kIncomplete ? EINVAL
                                                              : 0;

        const IconvRun g = glibc_iconv("UTF-16LE", "UTF-8", m.bytes);
        ASSERT_NE(g.error, 0);
        EXPECT_EQ(err, g.error);
        EXPECT_EQ(offset, g.offset);
        EXPECT_EQ(out, g.out);

        const IcuStop icu = icu_utf8_stop(m.bytes);
        EXPECT_EQ(icu.code, err == EINVAL ? U_TRUNCATED_CHAR_FOUND : U_ILLEGAL_CHAR_FOUND);
        EXPECT_EQ(icu.offset, offset);
        const Utf8Char c = utf8_scan(m.bytes.data() + offset, m.bytes.size() - offset);
        EXPECT_EQ(c.length, icu.length);

        // The five give the failure's code and the bytes before it.
        Handle h(kUtf8, 1200);
        const Converted five_run = convert(h, m.bytes, 64);
        EXPECT_EQ(five_run.rc, err == EINVAL ? RC_INCOMPLETE_INPUT : RC_ILLEGAL_SEQUENCE);
        EXPECT_EQ(five_run.out, g.out);
    }
}

// Random byte strings built from pieces of UTF-8, good and bad: the stop
// (or its absence), its reason and the output agree with ICU's; and with
// glibc's where glibc does not differ from ICU: glibc takes a lead and a
// byte that cannot follow it (E0 80, ED A0, F4 90) at the very end for a
// cut character, where the part is already ill-formed.
TEST_F(Utf8Ucs2, RandomPiecesAgreeWithIcuAndGlibc) {
    std::mt19937 rng(8);
    const Bytes pieces[] = {{0x41}, {0xC3, 0xA9}, {0xE4, 0xB8, 0x96}, {0xF0, 0x9F, 0x98, 0x80},
                            {0x80}, {0xC0}, {0xE0, 0x80}, {0xED, 0xA0}, {0xF4, 0x90}, {0xFF},
                            {0xE4}, {0xF0, 0x9F}, {0xC2}, {0xBF}, {0xF5}, {0xEF, 0xBF, 0xBF}};
    std::uniform_int_distribution<std::size_t> pick(0, std::size(pieces) - 1);
    std::uniform_int_distribution<int> count(1, 12);
    int glibc_compared = 0;
    for (int round = 0; round < 2000; ++round) {
        Bytes input;
        for (int n = count(rng); n > 0; --n) {
            const Bytes& p = pieces[pick(rng)];
            input.insert(input.end(), p.begin(), p.end());
        }
        const IcuStop icu = icu_utf8_stop(input);
        Handle h(kUtf8, 1200);
        const Converted c = convert(h, input, static_cast<uint32_t>(input.size() * 2 + 8));
        const ResultCode want = icu.code == U_ZERO_ERROR            ? RC_OK
                                : icu.code == U_TRUNCATED_CHAR_FOUND ? RC_INCOMPLETE_INPUT
                                                                     : RC_ILLEGAL_SEQUENCE;
        ASSERT_EQ(c.rc, want) << hex(input);
        ASSERT_EQ(c.out, icu.out) << hex(input);

        const IconvRun g = glibc_iconv("UTF-16LE", "UTF-8", input);
        const ResultCode glibc_says = g.error == 0        ? RC_OK
                                      : g.error == EINVAL ? RC_INCOMPLETE_INPUT
                                                          : RC_ILLEGAL_SEQUENCE;
        if (glibc_says != want) {
            ASSERT_EQ(glibc_says, RC_INCOMPLETE_INPUT) << hex(input);
            continue;
        }
        ASSERT_EQ(c.out, g.out) << hex(input);
        ++glibc_compared;
    }
    EXPECT_GT(glibc_compared, 1500);
}

// ---- surrogates on input from UCS-2, characters above U+FFFF -------------

// Each pair or lone surrogate is one character the table lacks: one
// substitution character, as ICU writes one per code point. Compared where
// the table's substitution byte is ICU's.
TEST_F(Utf8Ucs2, SupplementaryCharactersAreOneSubstitution) {
    const std::u16string text = u"a\xD83D\xDE00" u"b\xD800" u"c\xDC00" u"d\xDBFF\xDFFF\xD83D\xDE00";
    int compared = 0;
    for (const BundledTable& t : bundled_tables()) {
        SCOPED_TRACE(t.code_set);
        const Bytes sub = icu_subchar(t.icu);
        const Bytes ours = five(1200, t.code_page, ucs2le(u"\x1A"));
        if (sub.size() != 1 || ours != sub) continue;
        const Bytes want = icu_encode_substituting(t.icu, text);
        EXPECT_EQ(five(1200, t.code_page, ucs2le(text)), want);
        EXPECT_EQ(five(13488, t.code_page, ucs2le(text)), want);
        // From UTF-8 the same (no lone surrogates there).
        const std::u16string paired = u"a\xD83D\xDE00" u"b\xDBFF\xDFFF";
        EXPECT_EQ(five(kUtf8, t.code_page, utf8_of(paired)), icu_encode_substituting(t.icu, paired));
        ++compared;
    }
    EXPECT_GT(compared, 0);
}

// A high surrogate as the last unit is a cut character, as glibc says too.
TEST_F(Utf8Ucs2, HighSurrogateAtTheEndIsIncomplete) {
    const Bytes input = ucs2le(u"ab\xD83D");
    const IconvRun g = glibc_iconv("IBM037", "UTF-16LE", input);
    EXPECT_EQ(g.error, EINVAL);
    EXPECT_EQ(five(1200, 37, input, RC_INCOMPLETE_INPUT), g.out);
    const IconvRun g8 = glibc_iconv("UTF-8", "UTF-16LE", input);
    EXPECT_EQ(g8.error, EINVAL);
    EXPECT_EQ(five(1200, kUtf8, input, RC_INCOMPLETE_INPUT), g8.out);
}

// With substitution off, the stop is at the first unit of the pair.
TEST_F(Utf8Ucs2, SupplementaryCharacterStopsWithSubstitutionOff) {
    Converter* cd = converter_open("IBM-037@sub=no", "UCS-2");
    ASSERT_NE(cd, invalid_converter());
    const Bytes input = ucs2le(u"ab\xD83D\xDE00" u"c");
    Bytes out(16);
    const ExecResult r = converter_exec(cd, input.data(), input.size(), out.data(), out.size());
    EXPECT_EQ(r.status, ExecStatus::kStopped);
    EXPECT_EQ(r.consumed, 4u);
    converter_close(cd);
}

// ---- hosts without tables -------------------------------------------------

// No table anywhere: UTF-8 still converts against UCS-2, and against 37,
// 277 and 500 by way of their built-in tables and UCS-2, in two steps;
// pairs without UTF-8 keep the built-in results.
class Utf8WithoutTables : public ::testing::Test {
protected:
    void SetUp() override {
        std::vector<char> pattern = zeq::test_support::temp_dir_pattern("zeq-utf8-empty");
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        dir_ = pattern.data();
        setenv("LOCPATH", dir_.c_str(), 1);
        code_set_names_reset_for_test();
    }
    void TearDown() override {
        rmdir(dir_.c_str());
        code_set_names_reset_for_test();
    }
    std::string dir_;
};

TEST_F(Utf8WithoutTables, BuiltInEbcdicAndUcs2) {
    std::u16string latin;
    for (char16_t c = 0x20; c <= 0xFF; ++c) {
        if (c < 0x7F || c >= 0xA0) latin += c;
    }
    latin += u"\n";
    const Bytes utf8 = utf8_of(latin);
    for (const auto& [cp, glibc] : {std::pair{37u, "IBM037"}, std::pair{500u, "IBM500"}, std::pair{277u, "IBM277"}}) {
        SCOPED_TRACE(cp);
        const Bytes ebcdic = glibc_bytes(glibc, "UTF-8", utf8);
        EXPECT_EQ(five(cp, kUtf8, ebcdic), utf8);
        EXPECT_EQ(five(kUtf8, cp, utf8, RC_OK, false), ebcdic);
    }
    std::mt19937 rng(37);
    const std::u16string text = random_text(rng, 3000);
    EXPECT_EQ(five(1200, kUtf8, ucs2le(text)), utf8_of(text));
    EXPECT_EQ(five(kUtf8, 13488, utf8_of(text)), ucs2le(text));
    // Unchanged: 37 to 850 and 37 to UCS-2 by the built-in tables alone.
    EXPECT_EQ(convert_once(37, 850, Bytes{0x4A, 0x3F, 0xFF}, 8).out, (Bytes{0xBD, 0x7F, 0x7F}));
    EXPECT_EQ(convert_once(37, 1200, Bytes{0x9F}, 8).out, (Bytes{0xA4, 0x00}));
}

}  // namespace
}  // namespace zeq::e2e
