// Many threads open, convert and close mixed pairs at once, through both
// interfaces, from a cold cache (the first opens of each table meet) to
// warm; every output must be the one a single thread gets afterwards. Built
// with ThreadSanitizer (tests/tsan/CMakeLists.txt), which fails the run on
// any data race; the run is bounded by a count of rounds.
//
// open_threads DATA_DIR [THREADS] [ROUNDS]
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "codeset/code_set_names.h"
#include "locate/table_cache.h"
#include "table/loaded_table.h"
#include "table/sbcs_pivot.h"
#include "zeqiconv.h"
#include "zeqiconv_stream.h"

namespace {

// Texts every code set of a pair holds.
const char kAscii[] = "Hello, world 0123456789 ABC abc !?#$%&*+-/<=>@ The quick brown fox.";
const char kLatin[] = "Hello, caf\xC3\xA9 na\xC3\xAFve \xC3\x84\xC3\x96\xC3\x9C\xC3\x9F 10\xC2\xB0 ABC 0123";
const char kJapanese[] =
    "Hello \xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E\xE3\x81\xAE\xE3\x83\x86\xE3\x82\xAD"
    "\xE3\x82\xB9\xE3\x83\x88 ABC 0123 \xE6\x97\xA5\xE6\x9C\xAC";

struct Pair {
    const char* from;   // streaming names
    const char* to;
    uint32_t from_cp;   // the same pair for the five (0: streaming only)
    uint32_t to_cp;
    const char* text;   // UTF-8
};

// Single-byte, double-byte, multi-byte and stateful tables, UTF-8, UCS-2,
// pivots of two tables (single-byte pairs take the composed byte table).
const Pair kPairs[] = {
    {"IBM-037", "UCS-2", 37, 1200, kLatin},         {"UCS-2", "IBM-037", 1200, 37, kLatin},
    {"IBM-943", "UCS-2", 943, 1200, kJapanese},     {"UCS-2", "IBM-943", 1200, 943, kJapanese},
    {"IBM-930", "UCS-2", 930, 1200, kJapanese},     {"UCS-2", "IBM-930", 1200, 930, kJapanese},
    {"IBM-939", "IBM-943", 939, 943, kJapanese},    {"IBM-850", "IBM-037", 850, 37, kLatin},
    {"IBM-037", "IBM-500", 37, 500, kLatin},        {"IBM-1047", "IBM-930", 1047, 930, kAscii},
    {"IBM-943", "UTF-8", 0, 0, kJapanese},          {"UTF-8", "IBM-930", 0, 0, kJapanese},
    {"UTF-8", "IBM-037", 0, 0, kLatin},             {"IBM-037", "UTF-8", 0, 0, kLatin},
    {"UTF-8", "UCS-2", 0, 0, kJapanese},            {"IBM-1390", "UTF-8", 0, 0, kJapanese},
};
constexpr std::size_t kPairCount = sizeof kPairs / sizeof kPairs[0];

using Bytes = std::string;

// One whole conversion through the streaming interface, unmappable and
// invalid input substituted; the status byte first, then the output.
Bytes stream_convert(const char* from, const char* to, const Bytes& input) {
    ZeqOptions options{};
    options.size = sizeof options;
    options.unmappable = ZEQ_ACTION_SUBSTITUTE;
    options.invalid = ZEQ_ACTION_SUBSTITUTE;
    ZeqStream* s = nullptr;
    const ZeqStatus opened = zeq_open(from, to, &options, &s, nullptr);
    if (opened != ZEQ_OK) return Bytes(1, static_cast<char>(100 + opened));
    Bytes out(8 * input.size() + 64, '\0');
    std::size_t consumed = 0;
    std::size_t written = 0;
    const ZeqStatus rc = zeq_convert(s, input.data(), input.size(), out.data(), out.size(), ZEQ_END,
                                     &consumed, &written);
    zeq_close(s);
    out.resize(written);
    return Bytes(1, static_cast<char>(rc)) + out;
}

// The same through the five functions.
Bytes five_convert(uint32_t from, uint32_t to, const Bytes& input) {
    ConversionHandle* h = nullptr;
    const ResultCode opened = QorICONV_Init(from, to, &h);
    if (opened != RC_OK) return Bytes(1, static_cast<char>(100 + opened));
    Bytes out(8 * input.size() + 64, '\0');
    uint32_t length = static_cast<uint32_t>(out.size());
    const ResultCode rc = QorICONV_Convert(h, input.data(), static_cast<uint32_t>(input.size()),
                                           out.data(), &length);
    QorICONV_Term(h);
    out.resize(rc == RC_OK ? length : 0);
    return Bytes(1, static_cast<char>(rc)) + out;
}

Bytes convert(const Pair& p, const Bytes& input, bool five) {
    return five && p.from_cp != 0 ? five_convert(p.from_cp, p.to_cp, input)
                                  : stream_convert(p.from, p.to, input);
}

}  // namespace

int main(int argc, char** argv) {
    using namespace zeq;
    if (argc < 2) {
        std::fprintf(stderr, "usage: open_threads DATA_DIR [THREADS] [ROUNDS]\n");
        return 2;
    }
    const int threads = argc > 2 ? std::atoi(argv[2]) : 32;
    const int rounds = argc > 3 ? std::atoi(argv[3]) : 40;
    // Before any thread: the environment is not changed while they run.
    setenv("ZEQICONV_PATH", argv[1], 1);
    setenv("ZEQICONV_NO_INSTALLED_TABLES", "1", 1);

    // The inputs, each in its pair's source code set, made from the sample;
    // then everything this loaded is forgotten, so that the threads start
    // from a cold cache.
    std::vector<Bytes> inputs(kPairCount);
    for (std::size_t i = 0; i < kPairCount; ++i) {
        const Pair& p = kPairs[i];
        if (std::strcmp(p.from, "UTF-8") == 0) {
            inputs[i] = p.text;
        } else {
            const Bytes made = stream_convert("UTF-8", p.from, p.text);
            if (made.empty() || made[0] != ZEQ_OK) {
                std::fprintf(stderr, "cannot make the input of %s (status %d)\n", p.from,
                             made.empty() ? -1 : made[0]);
                return 1;
            }
            inputs[i] = made.substr(1);
        }
    }

    code_set_names_reset_for_test();
    sbcs_pivot_forget_for_test();
    table_cache_drop_unused_for_test(loaded_table_free_derived);

    // Every thread walks the pairs from its own place, alternating the two
    // interfaces, and keeps each output.
    std::vector<std::vector<Bytes>> outputs(threads);
    std::atomic<int> ready{0};
    std::vector<std::thread> pool;
    for (int t = 0; t < threads; ++t) {
        pool.emplace_back([&, t] {
            ready.fetch_add(1);
            while (ready.load() < threads) std::this_thread::yield();
            for (int r = 0; r < rounds; ++r)
                for (std::size_t k = 0; k < kPairCount; ++k) {
                    const std::size_t i = (k + static_cast<std::size_t>(t)) % kPairCount;
                    outputs[t].push_back(convert(kPairs[i], inputs[i], (r + t) % 2 == 0));
                }
        });
    }
    for (std::thread& th : pool) th.join();

    // The reference: one thread, the same calls. Each pair converts the
    // whole sample there, or the test would compare failures.
    int failures = 0;
    for (std::size_t i = 0; i < kPairCount; ++i)
        for (bool five : {false, true}) {
            const Bytes alone = convert(kPairs[i], inputs[i], five);
            if (alone.size() < 2 || alone[0] != 0) {
                std::fprintf(stderr, "%s -> %s does not convert alone (status %d)\n",
                             kPairs[i].from, kPairs[i].to, alone.empty() ? -1 : alone[0]);
                ++failures;
            }
        }
    for (int t = 0; t < threads; ++t) {
        std::size_t n = 0;
        for (int r = 0; r < rounds; ++r)
            for (std::size_t k = 0; k < kPairCount; ++k, ++n) {
                const std::size_t i = (k + static_cast<std::size_t>(t)) % kPairCount;
                const Bytes expected = convert(kPairs[i], inputs[i], (r + t) % 2 == 0);
                if (outputs[t][n] != expected && failures++ < 10)
                    std::fprintf(stderr, "thread %d round %d, %s -> %s: %zu bytes, status %d; "
                                 "alone: %zu bytes, status %d\n", t, r, kPairs[i].from,
                                 kPairs[i].to, outputs[t][n].size(), outputs[t][n][0],
                                 expected.size(), expected[0]);
            }
        if (n != outputs[t].size()) ++failures;
    }
    std::printf("%d threads x %d rounds x %zu pairs: %s\n", threads, rounds, kPairCount,
                failures == 0 ? "every output as one thread alone gets it" : "outputs differ");
    return failures == 0 ? 0 : 1;
}
