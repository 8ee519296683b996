// own_classes_bench: the converter classes of the library's own (GB18030,
// ISO-2022-JP, -JP-2, -KR) through the streaming interface, against ICU and
// glibc iconv on the same inputs, in one run. Every figure is MiB/s of
// input from CPU time, the median of the repetitions; each call converts the
// whole input (one text, ended).
//
//   own_classes_bench [DATA_DIR] [REPS] [SIZE]
//
// DATA_DIR holds uconvTab/ (default: the build's bundled tables), REPS the
// repetitions (5), SIZE the bytes of UTF-16 text per input (1 MiB). The
// texts are drawn from characters that ICU converts both ways in each code
// set; before timing, every converter's output is read back by ICU and must
// give the text again.
#include <iconv.h>
#include <time.h>
#include <unicode/ucnv.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "bench_text.h"
#include "zeqiconv_stream.h"

namespace {

using Bytes = std::vector<uint8_t>;

[[noreturn]] void fatal(const std::string& what) {
    std::fprintf(stderr, "own_classes_bench: %s\n", what.c_str());
    std::exit(1);
}

// Counts CPU time of the whole process, so time in which other processes hold the CPU does not
// lower a rate.
double cpu_seconds() {
    timespec ts;
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

// One code set under the name each of the three libraries knows it by. The ranges include both
// ends, and the weights are relative shares that need not sum to 100.
struct CodeSet {
    const char* ours;
    const char* icu;
    const char* glibc;
    // Where the characters of its texts are drawn from, with weights.
    std::vector<std::pair<std::pair<char32_t, char32_t>, int>> ranges;
};

// The STOP callbacks turn an unmappable character or malformed byte into an error instead of a
// substitute, and any error comes back as an empty result. Empty input gives the same result, so
// callers that test for failure pass at least one character.
Bytes icu_convert(const char* from, const char* to, const Bytes& in) {
    UErrorCode e = U_ZERO_ERROR;
    UConverter* s = ucnv_open(from, &e);
    UConverter* t = ucnv_open(to, &e);
    // One check covers both opens, because ICU functions do nothing when the error code already
    // holds a failure.
    if (U_FAILURE(e)) fatal(std::string("ICU cannot open ") + from + " or " + to);
    ucnv_setToUCallBack(s, UCNV_TO_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &e);
    ucnv_setFromUCallBack(t, UCNV_FROM_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &e);
    // The fixed 64 bytes leave room for escape sequences around very short input: one UTF-16 unit
    // gets 2 * 4 + 64 = 72 bytes. Output that still did not fit would count as a failure and come
    // back empty.
    Bytes out(in.size() * 4 + 64);
    char* target = reinterpret_cast<char*>(out.data());
    const char* source = reinterpret_cast<const char*>(in.data());
    // Null pivot arguments make ICU use its own intermediate buffer, which requires the whole
    // input in one call; hence reset and flush are both true.
    ucnv_convertEx(t, s, &target, target + out.size(), &source, source + in.size(), nullptr, nullptr,
                   nullptr, nullptr, true, true, &e);
    ucnv_close(s);
    ucnv_close(t);
    if (U_FAILURE(e)) return {};
    out.resize(target - reinterpret_cast<char*>(out.data()));
    return out;
}

// Copies the code units as they lie in memory, so the bytes are in the host's order.
Bytes utf16le(const std::u16string& t) {
    return Bytes(reinterpret_cast<const uint8_t*>(t.data()),
                 reinterpret_cast<const uint8_t*>(t.data()) + 2 * t.size());
}

// A text of about `size` bytes of UTF-16 from the code set's ranges, of
// characters ICU converts both ways, with a line end every 60 or so.
std::u16string make_text(const CodeSet& c, std::size_t size) {
    zeqbench::Rng rng(7);
    int total = 0;
    for (const auto& r : c.ranges) total += r.second;
    std::u16string text;
    // A surrogate pair adds four bytes, so the text can end slightly over size: at 1048574 of
    // 1048576 bytes, a pair brings it to 1048578.
    while (2 * text.size() < size) {
        if (rng.below(60) == 0) {
            text += u'\n';
            continue;
        }
        // Subtracts weights until pick falls inside one. For GB18030 (total 100), a pick of 85
        // becomes 55, then 5, which is below 8 and selects the third range. The walk needs pick
        // below total to stay inside the ranges.
        int pick = static_cast<int>(rng.below(static_cast<uint32_t>(total)));
        std::size_t k = 0;
        while (pick >= c.ranges[k].second) pick -= c.ranges[k++].second;
        const auto [low, high] = c.ranges[k].first;
        // The + 1 makes high reachable: 0x20 to 0x7E gives 95 values.
        const char32_t cp = low + rng.below(static_cast<uint32_t>(high - low + 1));
        std::u16string one;
        if (cp > 0xFFFF) {
            // Surrogate pair: 0x2A6D6 less 0x10000 is 0x1A6D6, whose upper bits 0x69 give 0xD869
            // and lower ten bits 0x2D6 give 0xDED6.
            one += static_cast<char16_t>(0xD800 + ((cp - 0x10000) >> 10));
            one += static_cast<char16_t>(0xDC00 + ((cp - 0x10000) & 0x3FF));
        } else {
            one += static_cast<char16_t>(cp);
        }
        const Bytes there = icu_convert("UTF-16LE", c.icu, utf16le(one));
        // A rejected character is drawn again from scratch, range included, so ranges with many
        // characters outside the code set end up with less than their weight.
        if (there.empty() || icu_convert(c.icu, "UTF-16LE", there) != utf16le(one)) continue;
        text += one;
    }
    return text;
}

using Run = std::function<std::size_t(const Bytes& in, Bytes& out)>;

// Opens the stream once, outside the returned function, so measure does not time the opening.
// Copies of the Run share this one stream and its state.
Run run_ours(const char* from, const char* to) {
    ZeqStream* s = nullptr;
    if (zeq_open(from, to, nullptr, &s, nullptr) != ZEQ_OK) fatal(std::string("cannot open ") + from + " to " + to);
    return [s](const Bytes& in, Bytes& out) {
        std::size_t consumed = 0;
        std::size_t written = 0;
        zeq_reset(s);
        if (zeq_convert(s, in.data(), in.size(), out.data(), out.size(), ZEQ_END, &consumed, &written) != ZEQ_OK)
            fatal("zeqiconv failed");
        return written;
    };
}

// Keeps ICU's default callbacks, unlike icu_convert, so an unmappable character is substituted
// rather than reported; main finds such differences by reading the output back. Pairs with a
// UTF-16LE side use the direct call with one converter, and the others go through ucnv_convertEx
// with both.
Run run_icu(const char* from, const char* to) {
    UErrorCode e = U_ZERO_ERROR;
    UConverter* s = ucnv_open(from, &e);
    UConverter* t = ucnv_open(to, &e);
    if (U_FAILURE(e)) fatal(std::string("ICU cannot open ") + from + " or " + to);
    const bool to_utf16 = std::strcmp(to, "UTF-16LE") == 0;
    const bool from_utf16 = std::strcmp(from, "UTF-16LE") == 0;
    return [s, t, to_utf16, from_utf16](const Bytes& in, Bytes& out) {
        UErrorCode err = U_ZERO_ERROR;
        char* target = reinterpret_cast<char*>(out.data());
        const char* source = reinterpret_cast<const char*>(in.data());
        if (to_utf16) {
            ucnv_resetToUnicode(s);
            // ICU counts this buffer in 16-bit units, hence the halved size. The advanced pointer
            // goes back into target so that the shared return below yields bytes.
            UChar* u = reinterpret_cast<UChar*>(out.data());
            ucnv_toUnicode(s, &u, u + out.size() / 2, &source, source + in.size(), nullptr, true, &err);
            target = reinterpret_cast<char*>(u);
        } else if (from_utf16) {
            ucnv_resetFromUnicode(t);
            const UChar* u = reinterpret_cast<const UChar*>(in.data());
            ucnv_fromUnicode(t, &target, target + out.size(), &u, u + in.size() / 2, nullptr, true, &err);
        } else {
            ucnv_convertEx(t, s, &target, target + out.size(), &source, source + in.size(), nullptr, nullptr,
                           nullptr, nullptr, true, true, &err);
        }
        if (U_FAILURE(err)) fatal("ICU failed");
        return static_cast<std::size_t>(target - reinterpret_cast<char*>(out.data()));
    };
}

// Returns an empty function when glibc does not offer the pair; callers must test it before
// calling. Note that iconv_open takes the target name first.
Run run_glibc(const char* from, const char* to) {
    iconv_t cd = iconv_open(to, from);
    if (cd == reinterpret_cast<iconv_t>(-1)) return nullptr;
    return [cd](const Bytes& in, Bytes& out) {
        // Puts the descriptor back in its initial shift state, since the same one serves every
        // repetition.
        iconv(cd, nullptr, nullptr, nullptr, nullptr);
        char* source = reinterpret_cast<char*>(const_cast<uint8_t*>(in.data()));
        std::size_t left = in.size();
        char* target = reinterpret_cast<char*>(out.data());
        std::size_t room = out.size();
        // The second call, without input, writes the sequence that returns a stateful code set to
        // its initial state. Without it, ISO-2022-JP text ending in kanji would lack its closing
        // escape.
        if (iconv(cd, &source, &left, &target, &room) == static_cast<std::size_t>(-1) ||
            iconv(cd, nullptr, nullptr, &target, &room) == static_cast<std::size_t>(-1))
            fatal("glibc iconv failed");
        return out.size() - room;
    };
}

// Needs reps of at least 1, since the median is read from the collected rates.
double measure(const Run& run, const Bytes& input, int reps) {
    Bytes out(4 * input.size() + 64);
    std::vector<double> rates;
    for (int r = 0; r < reps; ++r) {
        int calls = 0;
        const double start = cpu_seconds();
        double now = start;
        // Repeats the conversion until 0.2 s of CPU time has passed, so a short input is not lost
        // in the clock's resolution. For example, 50 calls on 1 MiB in 0.2 s give 250 MiB/s.
        do {
            run(input, out);
            ++calls;
            now = cpu_seconds();
        } while (now - start < 0.2);
        rates.push_back(static_cast<double>(input.size()) * calls / (now - start) / (1 << 20));
    }
    std::sort(rates.begin(), rates.end());
    // With an even count this is the upper of the two middle values: index 2 of 4.
    return rates[rates.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    // Set before any converter is opened, and replaces a value from the environment. An empty
    // first argument selects the default, so REPS and SIZE can be given without a directory.
    setenv("LOCPATH", argc > 1 && argv[1][0] != 0 ? argv[1] : ZEQ_BENCH_DEFAULT_DATA_DIR, 1);
    const int reps = argc > 2 ? std::atoi(argv[2]) : 5;
    const std::size_t size = argc > 3 ? std::strtoul(argv[3], nullptr, 10) : std::size_t{1} << 20;
    const CodeSet sets[] = {
        // ASCII, GB 2312 hanzi (two bytes), CJK extension A (four bytes),
        // Latin (four bytes), and above U+FFFF (four bytes).
        {"GB18030", "gb18030", "GB18030",
         {{{0x20, 0x7E}, 30}, {{0x4E00, 0x9FA5}, 50}, {{0x3400, 0x4DB5}, 8}, {{0x00C0, 0x017F}, 6},
          {{0x20000, 0x2A6D6}, 6}}},
        {"ISO-2022-JP", "ISO_2022,locale=ja,version=0", "ISO-2022-JP",
         {{{0x20, 0x7E}, 40}, {{0x3041, 0x3093}, 20}, {{0x4E00, 0x9FA0}, 40}}},
        {"ISO-2022-JP-2", "ISO_2022,locale=ja,version=2", "ISO-2022-JP-2",
         {{{0x20, 0x7E}, 40}, {{0x3041, 0x3093}, 15}, {{0x4E00, 0x9FA0}, 30}, {{0x00E0, 0x00FF}, 10},
          {{0xAC00, 0xD7A3}, 5}}},
        {"ISO-2022-KR", "ISO_2022,locale=ko,version=0", "ISO-2022-KR",
         {{{0x20, 0x7E}, 40}, {{0xAC00, 0xD7A3}, 60}}},
    };
    std::printf("Input %zu bytes of UTF-16 text per code set, %d repetitions (median), MiB/s of input.\n\n",
                size, reps);
    std::printf("| conversion | zeqiconv | ICU | glibc | zeqiconv / ICU | zeqiconv / glibc |\n");
    std::printf("|---|---|---|---|---|---|\n");
    for (const CodeSet& c : sets) {
        const std::u16string text = make_text(c, size);
        const Bytes ucs2 = utf16le(text);
        const Bytes bytes = icu_convert("UTF-16LE", c.icu, ucs2);
        const Bytes utf8 = icu_convert("UTF-16LE", "UTF-8", ucs2);
        // The input pointer refers to the buffers of the current code set, so a Direction is valid
        // only within this iteration.
        struct Direction {
            const char* from_ours;
            const char* to_ours;
            const char* from_peer;  // ICU and glibc name the Unicode side alike
            const char* to_peer;
            const char* from_glibc;
            const char* to_glibc;
            const Bytes* input;
        };
        const Direction directions[] = {
            {c.ours, "UCS-2", c.icu, "UTF-16LE", c.glibc, "UTF-16LE", &bytes},
            {"UCS-2", c.ours, "UTF-16LE", c.icu, "UTF-16LE", c.glibc, &ucs2},
            {c.ours, "UTF-8", c.icu, "UTF-8", c.glibc, "UTF-8", &bytes},
            {"UTF-8", c.ours, "UTF-8", c.icu, "UTF-8", c.glibc, &utf8},
        };
        for (const Direction& d : directions) {
            const Run z = run_ours(d.from_ours, d.to_ours);
            const Run i = run_icu(d.from_peer, d.to_peer);
            const Run g = run_glibc(d.from_glibc, d.to_glibc);
            // Every output reads back (by ICU) as the text.
            const char* target_icu = d.to_peer;
            // Holds the addresses of z, i and g, which lets the check below recognise the
            // library's own run by pointer.
            const std::vector<std::pair<const char*, const Run*>> runs = {{"zeqiconv", &z}, {"ICU", &i}, {"glibc", &g}};
            std::string differs;
            for (const auto& [who, run] : runs) {
                if (!*run) continue;
                Bytes out(4 * d.input->size() + 64);
                // The run sees the full buffer size as its room; only afterwards is the buffer
                // trimmed to the bytes written.
                out.resize((*run)(*d.input, out));
                // Compares the text read back, not the bytes, so outputs that place escape
                // sequences differently still agree.
                if (icu_convert(target_icu, "UTF-16LE", out) == ucs2) continue;
                // A peer that reads or writes some characters otherwise is
                // still timed, and marked.
                if (run == &z) fatal(std::string("zeqiconv converts ") + d.from_ours + " to " + d.to_ours + " otherwise");
                differs += std::string(" (") + who + " differs)";
            }
            const double zr = measure(z, *d.input, reps);
            const double ir = measure(i, *d.input, reps);
            // The 0 is a placeholder that is neither printed nor divided by, because the row below
            // tests g again.
            const double gr = g ? measure(g, *d.input, reps) : 0;
            // The glibc ratio is cut to four characters, not rounded: 1.238 shows as 1.23x and
            // 12.38 as 12.3x. The ICU ratio is rounded to two decimals.
            std::printf("| %s -> %s%s | %.0f | %.0f | %s | %.2fx | %s |\n", d.from_ours, d.to_ours,
                        differs.c_str(), zr, ir, g ? std::to_string(static_cast<int>(gr + 0.5)).c_str() : "-",
                        zr / ir, g ? (std::to_string(zr / gr).substr(0, 4) + "x").c_str() : "-");
            std::fflush(stdout);
        }
    }
    return 0;
}
