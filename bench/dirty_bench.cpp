// dirty_bench: the streaming interface on texts with a character it cannot
// take every N characters (unmappable in the target, or bytes that are no
// character of the source), skipped or substituted, against the same text
// without them, in one run. Every figure is MiB/s of input from CPU time,
// the median of the repetitions; each call converts the whole input.
#include <time.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bench_text.h"
#include "zeqiconv_stream.h"

namespace {

using Bytes = std::vector<uint8_t>;

constexpr std::size_t kInput = std::size_t{4} << 20;

[[noreturn]] void fatal(const std::string& what) {
    std::fprintf(stderr, "dirty_bench: %s\n", what.c_str());
    std::exit(1);
}

double cpu_seconds() {
    timespec ts;
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

ZeqStream* open(const char* from, const char* to, ZeqAction action) {
    ZeqOptions o{};
    o.size = sizeof o;
    o.unmappable = action;
    o.invalid = action;
    ZeqStream* s = nullptr;
    if (zeq_open(from, to, &o, &s, nullptr) != ZEQ_OK) fatal(std::string("cannot open ") + from + " to " + to);
    return s;
}

// The whole text in one call; ZEQ_OK or the program stops.
std::size_t convert(ZeqStream* s, const Bytes& in, Bytes& out) {
    std::size_t consumed = 0;
    std::size_t written = 0;
    const ZeqStatus rc =
        zeq_convert(s, in.data(), in.size(), out.data(), out.size(), ZEQ_END, &consumed, &written);
    if (rc != ZEQ_OK || consumed != in.size()) fatal("conversion failed: status " + std::to_string(rc));
    return written;
}

Bytes encode(const char* to, const std::u16string& text) {
    Bytes in(reinterpret_cast<const uint8_t*>(text.data()),
             reinterpret_cast<const uint8_t*>(text.data()) + 2 * text.size());
    if (std::strcmp(to, "UCS-2") == 0) return in;
    ZeqStream* s = open("UCS-2", to, ZEQ_ACTION_STOP);
    Bytes out(4 * in.size() + 64);
    out.resize(convert(s, in, out));
    zeq_close(s);
    return out;
}

struct Workload {
    const char* from;
    const char* to;
    zeqbench::TextKind kind;
    // What stands every N characters: a character the target lacks, or
    // (bad_bytes) bytes that are no character of the source.
    char16_t unmappable;
    Bytes bad_bytes;
};

// About kInput bytes of the source: N characters of the text, then the bad
// one, again and again (N = 0: the text alone).
Bytes make_input(const Workload& w, std::size_t every) {
    zeqbench::Rng rng(42);
    Bytes input;
    std::u16string pending;
    const auto flush = [&]() {
        const Bytes b = encode(w.from, pending);
        input.insert(input.end(), b.begin(), b.end());
        pending.clear();
    };
    std::u16string text;
    while (input.size() < kInput) {
        if (text.empty()) text = zeqbench::make_record(w.kind, rng);
        const std::size_t take = every == 0 ? text.size() : std::min(text.size(), every - pending.size());
        pending.append(text, 0, take);
        text.erase(0, take);
        if (every != 0 && pending.size() == every) {
            if (w.bad_bytes.empty()) {
                pending += w.unmappable;
                flush();
            } else {
                flush();
                input.insert(input.end(), w.bad_bytes.begin(), w.bad_bytes.end());
            }
        } else if (pending.size() >= 4096) {
            flush();
        }
    }
    if (!pending.empty()) flush();
    return input;
}

double measure(const Workload& w, const Bytes& input, ZeqAction action, int reps) {
    ZeqStream* s = open(w.from, w.to, action);
    Bytes out(4 * input.size() + 64);
    std::vector<double> rates;
    for (int r = 0; r < reps; ++r) {
        int calls = 0;
        const double start = cpu_seconds();
        double now = start;
        do {
            convert(s, input, out);
            ++calls;
            now = cpu_seconds();
        } while (now - start < 0.2);
        rates.push_back(static_cast<double>(input.size()) * calls / (now - start) / (1 << 20));
    }
    zeq_close(s);
    std::sort(rates.begin(), rates.end());
    return rates[rates.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    if (argc > 1) setenv("LOCPATH", argv[1], 1);
    const int reps = argc > 2 ? std::atoi(argv[2]) : 5;
    const Workload workloads[] = {
        {"UTF-8", "IBM-930", zeqbench::TextKind::Japanese, u'\u0E01', {}},
        {"UCS-2", "IBM-930", zeqbench::TextKind::Japanese, u'\u0E01', {}},
        {"IBM-943", "UTF-8", zeqbench::TextKind::Japanese, 0, {0x80}},
        {"UCS-2", "IBM-037", zeqbench::TextKind::Latin, u'\u3042', {}},
        {"UTF-8", "IBM-037", zeqbench::TextKind::Latin, u'\u3042', {}},
    };
    std::printf("| pair | clean MiB/s | N | skip MiB/s | skip / clean | substitute MiB/s | substitute / clean |\n");
    std::printf("|---|---|---|---|---|---|---|\n");
    for (const Workload& w : workloads) {
        const Bytes clean = make_input(w, 0);
        const double base = measure(w, clean, ZEQ_ACTION_SKIP, reps);
        for (std::size_t every : {std::size_t{100}, std::size_t{10}}) {
            const Bytes dirty = make_input(w, every);
            const double skip = measure(w, dirty, ZEQ_ACTION_SKIP, reps);
            const double sub = measure(w, dirty, ZEQ_ACTION_SUBSTITUTE, reps);
            std::printf("| %s -> %s | %.0f | %zu | %.1f | %.2fx | %.1f | %.2fx |\n", w.from, w.to, base,
                        every, skip, skip / base, sub, sub / base);
            std::fflush(stdout);
        }
    }
    return 0;
}
