// The tables made from glibc's charmaps, through the library's table object,
// against the charmap (read here on its own, by a plain pattern) and glibc's
// iconv converter of the same code page: every UCS-2 value and every byte one
// at a time, and the text of all round-trip characters, whole and in pieces.
// glibc's iconv converters map a few values more from Unicode than their
// charmaps hold; those are told apart, the table holds the charmap.
#include <gtest/gtest.h>
#include <iconv.h>
#include <unistd.h>
#include <zlib.h>

#include <map>
#include <memory>
#include <regex>
#include <sstream>

#include "support_tables.h"

namespace zeq::test {
namespace {

// glibc's iconv between a code page and UCS-2LE; unmappable input is an
// error (no transliteration, no substitution).
class Iconv {
public:
    Iconv(const std::string& to, const std::string& from) : cd_(iconv_open(to.c_str(), from.c_str())) {}
    ~Iconv() {
        if (ok()) iconv_close(cd_);
    }
    Iconv(const Iconv&) = delete;
    Iconv& operator=(const Iconv&) = delete;
    bool ok() const { return cd_ != reinterpret_cast<iconv_t>(-1); }

    // The whole input converted; nullopt when iconv stops anywhere.
    std::optional<std::string> convert(const std::string& input) {
        iconv(cd_, nullptr, nullptr, nullptr, nullptr);
        std::string out(input.size() * 4 + 16, '\0');
        char* in = const_cast<char*>(input.data());
        size_t in_left = input.size();
        char* target = out.data();
        size_t out_left = out.size();
        if (iconv(cd_, &in, &in_left, &target, &out_left) == static_cast<size_t>(-1) || in_left != 0)
            return std::nullopt;
        out.resize(out.size() - out_left);
        return out;
    }

private:
    iconv_t cd_;
};

std::string ucs2le(const std::u16string& text) {
    std::string bytes;
    for (char16_t u : text) {
        bytes.push_back(static_cast<char>(u & 0xFF));
        bytes.push_back(static_cast<char>(u >> 8));
    }
    return bytes;
}

std::string ucs(uint32_t u) {
    char text[16];
    std::snprintf(text, sizeof text, "U+%04X", static_cast<unsigned>(u));
    return text;
}

// The single-byte mappings of a charmap: "<Uxxxx> /xNN" lines both ways,
// "%IRREVERSIBLE%<Uxxxx> /xNN" lines to Unicode only; the first line of a
// value or byte counts.
struct CharmapLines {
    std::map<uint16_t, std::string> from;
    std::map<unsigned, uint16_t> to;
};

CharmapLines read_charmap(const std::string& path) {
    CharmapLines lines;
    gzFile f = gzopen(path.c_str(), "rb");
    if (!f) return lines;
    std::string text;
    char buffer[8192];
    int n;
    while ((n = gzread(f, buffer, sizeof buffer)) > 0) text.append(buffer, static_cast<size_t>(n));
    gzclose(f);
    const std::regex line("^(%IRREVERSIBLE%)?<U([0-9A-Fa-f]{4})>[ \t]+/x([0-9A-Fa-f]{2})([ \t].*)?$");
    std::istringstream in(text);
    std::string s;
    std::smatch m;
    while (std::getline(in, s)) {
        if (!std::regex_match(s, m, line)) continue;
        uint16_t u = static_cast<uint16_t>(std::stoul(m[2], nullptr, 16));
        unsigned b = static_cast<unsigned>(std::stoul(m[3], nullptr, 16));
        if (!m[1].matched) lines.from.emplace(u, std::string(1, static_cast<char>(b)));
        lines.to.emplace(b, u);
    }
    return lines;
}

class FromCharmap : public testing::TestWithParam<BundledTable> {
protected:
    void SetUp() override {
        const std::string name = GetParam().glibc();
        const std::string path = std::string(ZEQ_CHARMAP_DIR) + "/" + name + ".gz";
        if (access(path.c_str(), R_OK) != 0)
            GTEST_SKIP() << "no charmap " << name << " in " << ZEQ_CHARMAP_DIR << ": the table is not built";
        charmap_ = read_charmap(path);
        ASSERT_GT(charmap_.to.size(), 100u) << path;
        from_ucs2_ = std::make_unique<Iconv>(name, "UCS-2LE");
        to_ucs2_ = std::make_unique<Iconv>("UCS-2LE", name);
        if (!from_ucs2_->ok() || !to_ucs2_->ok()) GTEST_SKIP() << "glibc's iconv has no converter " << name;
        lib_ = std::make_unique<Lib>(GetParam().code_set);
        ASSERT_TRUE(lib_->ok()) << "table_object_open(" << GetParam().code_set << ") returned "
                                << lib_->create_result() << "; tables in " << ZEQ_SHARE_DIR;
        ASSERT_EQ(lib_->object()->kind, 1);
    }

    // glibc's bytes for one UCS-2 value, and its value for one byte.
    std::optional<std::string> iconv_from(uint16_t u) { return from_ucs2_->convert(ucs2le(std::u16string(1, u))); }
    std::optional<uint16_t> iconv_to(unsigned b) {
        std::optional<std::string> units = to_ucs2_->convert(std::string(1, static_cast<char>(b)));
        if (!units || units->size() != 2) return std::nullopt;
        return static_cast<uint16_t>(static_cast<uint8_t>((*units)[0]) | static_cast<uint8_t>((*units)[1]) << 8);
    }

    std::optional<std::string> charmap_from(uint16_t u) const {
        auto it = charmap_.from.find(u);
        return it == charmap_.from.end() ? std::nullopt : std::optional<std::string>(it->second);
    }
    std::optional<uint16_t> charmap_to(unsigned b) const {
        auto it = charmap_.to.find(b);
        return it == charmap_.to.end() ? std::nullopt : std::optional<uint16_t>(it->second);
    }

    CharmapLines charmap_;
    std::unique_ptr<Iconv> from_ucs2_, to_ucs2_;
    std::unique_ptr<Lib> lib_;
};

TEST_P(FromCharmap, EveryValueFromUcs2) {
    long differences = 0;
    std::string first;
    for (uint32_t u = 0; u < 0x10000; ++u) {
        if (u >= 0xD800 && u <= 0xDFFF) continue;
        std::optional<std::string> want = charmap_from(static_cast<uint16_t>(u));
        std::optional<std::string> glibc = iconv_from(static_cast<uint16_t>(u));
        std::string problem;
        std::optional<std::string> got = lib_->from_one(static_cast<uint16_t>(u), &problem);
        // iconv agrees with the charmap, but may map a value the charmap lacks.
        if (problem.empty() && got == want && (glibc == want || !want)) continue;
        if (differences++ < 12)
            first += "  " + ucs(u) + ": library " + (got ? hex(*got) : "none") + " " + problem + ", charmap " +
                     (want ? hex(*want) : "none") + ", iconv " + (glibc ? hex(*glibc) : "none") + "\n";
    }
    EXPECT_EQ(differences, 0) << first;
}

TEST_P(FromCharmap, EveryByteToUcs2) {
    long differences = 0, mapped = 0;
    std::string first;
    for (unsigned b = 0; b < 256; ++b) {
        std::optional<uint16_t> want = charmap_to(b);
        std::optional<uint16_t> glibc = iconv_to(b);
        std::string problem;
        std::optional<uint16_t> got = lib_->to_one(std::string(1, static_cast<char>(b)), &problem);
        mapped += got.has_value();
        if (problem.empty() && got == want && glibc == want) continue;
        if (differences++ < 12)
            first += "  " + hex(std::string(1, static_cast<char>(b))) + ": library " + (got ? ucs(*got) : "none") +
                     " " + problem + ", charmap " + (want ? ucs(*want) : "none") + ", iconv " +
                     (glibc ? ucs(*glibc) : "none") + "\n";
    }
    EXPECT_EQ(differences, 0) << first;
    EXPECT_GT(mapped, 100);
}

TEST_P(FromCharmap, RoundTripText) {
    std::u16string text;
    for (unsigned b = 0; b < 256; ++b) {
        std::optional<uint16_t> u = iconv_to(b);
        if (u && iconv_from(*u) == std::string(1, static_cast<char>(b))) text.push_back(*u);
    }
    ASSERT_GT(text.size(), 100u);
    std::optional<std::string> want = from_ucs2_->convert(ucs2le(text));
    ASSERT_TRUE(want.has_value());
    for (size_t piece : {text.size(), size_t{1}, size_t{7}}) {
        std::string got, problem;
        ASSERT_TRUE(lib_->from_text(text, piece, &got, &problem)) << problem;
        EXPECT_EQ(hex(got), hex(*want)) << "from UCS-2 in pieces of " << piece;
        std::u16string back;
        ASSERT_TRUE(lib_->to_text(*want, piece, &back, &problem)) << problem;
        EXPECT_TRUE(back == text) << "to UCS-2 in pieces of " << piece;
    }
}

std::string table_name(const testing::TestParamInfo<BundledTable>& info) {
    std::string name = info.param.code_set;
    for (char& c : name)
        if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
    return name;
}

GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(FromCharmap);
INSTANTIATE_TEST_SUITE_P(Tables, FromCharmap, testing::ValuesIn(glibc_tables()), table_name);

}  // namespace
}  // namespace zeq::test
