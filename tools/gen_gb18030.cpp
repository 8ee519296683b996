// gen_gb18030: writes converter/gb18030_tables.inc, the data of the GB18030
// converter class, from the installed ICU's gb18030 converter.
//
//   gen_gb18030 [OUTPUT]        write (default: stdout)
//   gen_gb18030 --check FILE    compare FILE with a fresh run
//
// GB18030 is one byte for U+0000-U+007F, two bytes (lead 0x81-0xFE, trail
// 0x40-0x7E or 0x80-0xFE) for the table below, and four bytes (0x81-0xFE,
// 0x30-0x39, 0x81-0xFE, 0x30-0x39) for the rest of Unicode: the code points
// above U+FFFF in order from 0x90308130, and the BMP characters that have no
// two-byte code in runs of consecutive code points on consecutive four-byte
// codes. The file holds the two-byte table (every code's unit, 0xFFFF for
// none) and the runs; the converter derives the way back at compile time.
// The generator checks that ICU's converter is this shape: every mapping
// both ways, no one-way mapping, nothing else.
#include <unicode/ucnv.h>
#include <unicode/uversion.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

constexpr int kTwoByteCount = 126 * 190;
constexpr uint32_t kBmpLinearCount = 39420;  // 0x81308130 .. 0x8431A439
constexpr uint32_t kSupplementaryLinear = 189000;  // 0x90308130

int two_byte_index(uint8_t lead, uint8_t trail) {
    return (lead - 0x81) * 190 + (trail < 0x80 ? trail - 0x40 : trail - 0x41);
}

uint32_t linear(const uint8_t* b) {
    return (((b[0] - 0x81u) * 10 + (b[1] - 0x30u)) * 126 + (b[2] - 0x81u)) * 10 + (b[3] - 0x30u);
}

void four_bytes(uint32_t l, uint8_t* b) {
    b[3] = static_cast<uint8_t>(0x30 + l % 10);
    l /= 10;
    b[2] = static_cast<uint8_t>(0x81 + l % 126);
    l /= 126;
    b[1] = static_cast<uint8_t>(0x30 + l % 10);
    b[0] = static_cast<uint8_t>(0x81 + l / 10);
}

// The code points of `n` bytes, or an empty vector where ICU stops.
std::u32string decode(UConverter* c, const uint8_t* bytes, std::size_t n) {
    ucnv_reset(c);
    UErrorCode e = U_ZERO_ERROR;
    UChar out[8];
    UChar* t = out;
    const char* s = reinterpret_cast<const char*>(bytes);
    ucnv_toUnicode(c, &t, out + 8, &s, s + n, nullptr, true, &e);
    std::u32string cps;
    if (U_FAILURE(e)) return cps;
    for (UChar* p = out; p < t; ++p) {
        if ((*p & 0xFC00) == 0xD800 && p + 1 < t) {
            cps.push_back(0x10000 + ((char32_t{*p} - 0xD800) << 10) + (p[1] - 0xDC00));
            ++p;
        } else {
            cps.push_back(*p);
        }
    }
    return cps;
}

std::string encode(UConverter* c, char32_t cp) {
    ucnv_reset(c);
    UErrorCode e = U_ZERO_ERROR;
    UChar in[2];
    int n = 0;
    if (cp > 0xFFFF) {
        in[n++] = static_cast<UChar>(0xD800 + ((cp - 0x10000) >> 10));
        in[n++] = static_cast<UChar>(0xDC00 + ((cp - 0x10000) & 0x3FF));
    } else {
        in[n++] = static_cast<UChar>(cp);
    }
    char out[16];
    char* t = out;
    const UChar* s = in;
    ucnv_fromUnicode(c, &t, out + 16, &s, in + n, nullptr, true, &e);
    if (U_FAILURE(e)) return "";
    return std::string(out, t);
}

[[noreturn]] void unexpected(const char* what, uint32_t value) {
    std::fprintf(stderr, "gen_gb18030: ICU's gb18030 is not of the expected shape: %s (0x%X)\n", what,
                 static_cast<unsigned>(value));
    std::exit(1);
}

struct Run {
    uint32_t linear;
    uint32_t first;
    uint32_t count;
};

std::string generate() {
    UErrorCode e = U_ZERO_ERROR;
    UConverter* c = ucnv_open("gb18030", &e);
    if (U_FAILURE(e)) unexpected("cannot open it", 0);
    ucnv_setToUCallBack(c, UCNV_TO_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &e);
    ucnv_setFromUCallBack(c, UCNV_FROM_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &e);

    std::vector<uint16_t> two(kTwoByteCount, 0xFFFF);
    for (int lead = 0x81; lead <= 0xFE; ++lead) {
        for (int trail = 0x40; trail <= 0xFE; ++trail) {
            if (trail == 0x7F) continue;
            const uint8_t b[2] = {static_cast<uint8_t>(lead), static_cast<uint8_t>(trail)};
            const std::u32string cps = decode(c, b, 2);
            if (cps.size() == 1 && cps[0] <= 0xFFFF) two[two_byte_index(b[0], b[1])] = static_cast<uint16_t>(cps[0]);
            else if (!cps.empty()) unexpected("a two-byte code beyond one BMP unit", lead << 8 | trail);
        }
    }
    // Every BMP character both ways, through one of the three forms.
    std::vector<int32_t> bmp_linear(0x10000, -1);
    std::vector<bool> in_two(kTwoByteCount, false);
    for (uint32_t cp = 0; cp <= 0xFFFF; ++cp) {
        if (cp >= 0xD800 && cp <= 0xDFFF) continue;
        const std::string s = encode(c, cp);
        const auto* b = reinterpret_cast<const uint8_t*>(s.data());
        if (s.size() == 1) {
            if (cp >= 0x80 || b[0] != cp) unexpected("a single byte beyond ASCII", cp);
        } else if (s.size() == 2) {
            const int index = two_byte_index(b[0], b[1]);
            if (two[index] != cp) unexpected("a one-way two-byte mapping", cp);
            in_two[index] = true;
        } else if (s.size() == 4) {
            const uint32_t l = linear(b);
            if (l >= kBmpLinearCount) unexpected("a BMP character beyond the BMP's four-byte codes", cp);
            bmp_linear[cp] = static_cast<int32_t>(l);
        } else {
            unexpected("a BMP character without a code", cp);
        }
    }
    for (int i = 0; i < kTwoByteCount; ++i)
        if (two[i] != 0xFFFF && !in_two[i]) unexpected("a one-way two-byte code", static_cast<uint32_t>(i));
    // The runs, in the order of the four-byte codes.
    std::vector<uint32_t> by_linear(kBmpLinearCount, 0xFFFFFFFF);
    for (uint32_t cp = 0; cp <= 0xFFFF; ++cp)
        if (bmp_linear[cp] >= 0) by_linear[static_cast<uint32_t>(bmp_linear[cp])] = cp;
    std::vector<Run> runs;
    for (uint32_t l = 0; l < kBmpLinearCount; ++l) {
        uint8_t b[4];
        four_bytes(l, b);
        const std::u32string cps = decode(c, b, 4);
        const uint32_t cp = by_linear[l];
        if (cp == 0xFFFFFFFF) {
            if (!cps.empty()) unexpected("a one-way four-byte code", l);
            continue;
        }
        if (cps.size() != 1 || cps[0] != cp) unexpected("a four-byte code read otherwise", l);
        if (!runs.empty() && runs.back().linear + runs.back().count == l &&
            runs.back().first + runs.back().count == cp)
            ++runs.back().count;
        else
            runs.push_back(Run{l, cp, 1});
    }
    // Above the BMP: one run, from 0x90308130, and nothing beyond it.
    for (char32_t cp : {char32_t{0x10000}, char32_t{0x10FFFF}, char32_t{0x2000B}}) {
        const std::string s = encode(c, cp);
        if (s.size() != 4 || linear(reinterpret_cast<const uint8_t*>(s.data())) != kSupplementaryLinear + cp - 0x10000)
            unexpected("a supplementary character off the run", cp);
    }
    ucnv_close(c);

    std::ostringstream o;
    o << "// Generated by tools/gen_gb18030.cpp from ICU " U_ICU_VERSION "'s gb18030; do not edit.\n"
         "// Included by converter/gb18030_converter.cpp inside namespace zeq. Regenerate with\n"
         "//   build/tools/gen_gb18030 converter/gb18030_tables.inc\n\n"
         "// The unit of each two-byte code, lead 0x81-0xFE by trail 0x40-0x7E, 0x80-0xFE\n"
         "// (190 a lead); 0xFFFF: none.\n"
         "constexpr uint16_t kGbTwoByte["
      << kTwoByteCount << "] = {\n";
    char buffer[16];
    for (int i = 0; i < kTwoByteCount; ++i) {
        if (i % 12 == 0) o << "   ";
        std::snprintf(buffer, sizeof buffer, " 0x%04X,", two[i]);
        o << buffer;
        if (i % 12 == 11 || i + 1 == kTwoByteCount) o << "\n";
    }
    o << "};\n\n// The BMP characters of four bytes: runs of `count` code points from `first`\n"
         "// on the codes from `linear` (0 is 0x81308130), in the order of the codes.\n"
         "struct GbRun {\n    uint16_t linear;\n    uint16_t first;\n    uint16_t count;\n};\n"
         "constexpr GbRun kGbRuns["
      << runs.size() << "] = {\n";
    for (std::size_t i = 0; i < runs.size(); ++i) {
        if (i % 4 == 0) o << "   ";
        std::snprintf(buffer, sizeof buffer, " {%u, ", runs[i].linear);
        o << buffer;
        std::snprintf(buffer, sizeof buffer, "0x%04X, ", runs[i].first);
        o << buffer << runs[i].count << "},";
        if (i % 4 == 3 || i + 1 == runs.size()) o << "\n";
    }
    o << "};\n";
    return o.str();
}

}  // namespace

int main(int argc, char** argv) {
    const std::string text = generate();
    if (argc == 3 && std::strcmp(argv[1], "--check") == 0) {
        std::ifstream in(argv[2], std::ios::binary);
        std::stringstream have;
        have << in.rdbuf();
        if (have.str() != text) {
            std::fprintf(stderr, "gen_gb18030: %s differs from what the installed ICU gives\n", argv[2]);
            return 1;
        }
        return 0;
    }
    if (argc == 2) {
        std::ofstream out(argv[1], std::ios::binary);
        out << text;
        return out ? 0 : 1;
    }
    std::fwrite(text.data(), 1, text.size(), stdout);
    return 0;
}
