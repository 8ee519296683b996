// zeq_open_bench: the cost of opening converters, zeqiconv against ICU, in
// one run: opens and closes of cached pairs on 1, 4 and 8 threads; the first
// open of each bundled double-byte, multi-byte and stateful table in a fresh
// process; opens of UTF-8 pairs. Through the exported interface only.
//
// zeq_open_bench [--data=DIR] [--seconds=S] [--processes=N] [--only=threads|utf8|first]
#include <unicode/ucnv.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "zeqiconv.h"
#include "zeqiconv_stream.h"

namespace {

using Clock = std::chrono::steady_clock;

// Ends the whole process, even when called from a worker thread. In a child started by first_open
// the non-zero exit status makes the parent count the open as failed.
[[noreturn]] void fatal(const std::string& what) {
    std::fprintf(stderr, "zeq_open_bench: %s\n", what.c_str());
    std::exit(1);
}

double seconds_since(Clock::time_point t) {
    return std::chrono::duration<double>(Clock::now() - t).count();
}

// The program's own path as given in argv[0]; first_open runs it again through the shell.
std::string g_self;
std::string g_data = ZEQ_BENCH_DEFAULT_DATA_DIR;
// How long each thread of rate() runs. The worker threads read it without a lock, which works
// because main sets it before any of them starts.
double g_seconds = 0.5;
// main keeps this at 1 or more, since first_open takes the middle element of that many results.
int g_processes = 7;
std::string g_only;  // threads, utf8 or first; empty: all

// Changes the environment, so it runs while the process still has a single thread. Both main and
// the zeqiconv child modes call it before their first open.
void configure() {
    setenv("ZEQICONV_NO_INSTALLED_TABLES", "1", 1);
    if (QorICONV_Config(g_data.c_str()) != RC_OK) fatal("QorICONV_Config failed");
}

// ---- cached opens on several threads ---------------------------------------

struct CachedPair {
    const char* name;
    uint32_t from, to;         // for QorICONV_Init
    // ICU converts between one code page and UTF-16, so a pair with UCS-2 on one side needs one
    // converter and the second entry is null. A pair of two code pages needs both.
    const char* icu[2];        // what a host opens in ICU for the pair
};

const CachedPair kCached[] = {
    {"IBM-037 -> UCS-2", 37, 1200, {"ibm-37_P100-1995", nullptr}},
    {"IBM-943 -> UCS-2", 943, 1200, {"ibm-943_P130-1999", nullptr}},
    {"UCS-2 -> IBM-930", 1200, 930, {"ibm-930_P120-1999", nullptr}},
    {"IBM-850 -> IBM-037", 850, 37, {"ibm-850_P100-1995", "ibm-37_P100-1995"}},
    {"IBM-943 -> IBM-930", 943, 930, {"ibm-943_P130-1999", "ibm-930_P120-1999"}},
};

// Opens and closes per second of all `threads` threads together, each
// running `one` for g_seconds after a common start.
template <typename F>
double rate(int threads, F one) {
    // Workers report here and then wait for go, so the time taken to create threads stays out of
    // the measurement.
    std::atomic<int> ready{0};
    std::atomic<bool> go{false};
    std::atomic<long> total{0};
    std::vector<std::thread> pool;
    for (int t = 0; t < threads; ++t)
        pool.emplace_back([&] {
            ready.fetch_add(1);
            while (!go.load()) std::this_thread::yield();
            // Each worker times its own run, so one that is scheduled late still works for the
            // full g_seconds.
            const Clock::time_point start = Clock::now();
            long n = 0;
            while (seconds_since(start) < g_seconds) {
                // Reading the clock once per 64 operations keeps its cost small beside theirs; a
                // worker may overrun its time by up to one batch.
                for (int i = 0; i < 64; ++i) one();
                n += 64;
            }
            // Each worker counts in a local and adds to the shared total once at the end, so the
            // counter itself causes no contention while the clock runs.
            total.fetch_add(n);
        });
    while (ready.load() < threads) std::this_thread::yield();
    // Taken before go is set, so the span covers every worker's run up to the last join. Four
    // threads with 1,000,000 operations each in 0.5 s give about 8,000,000 per second.
    const Clock::time_point start = Clock::now();
    go.store(true);
    for (std::thread& th : pool) th.join();
    return static_cast<double>(total.load()) / seconds_since(start);
}

// Measures a cached open only if the pair was opened before, which is why the tables call it once
// ahead of timing. Several threads run it at the same time, each with its own handle.
void zeq_cached(const CachedPair& p) {
    ConversionHandle* h = nullptr;
    if (QorICONV_Init(p.from, p.to, &h) != RC_OK) fatal(std::string("QorICONV_Init of ") + p.name);
    QorICONV_Term(h);
}

// Holds both converters open together, as a conversion between two code pages would. Slots that
// stay null are skipped when closing.
void icu_cached(const CachedPair& p) {
    UConverter* c[2] = {nullptr, nullptr};
    for (int i = 0; i < 2 && p.icu[i] != nullptr; ++i) {
        UErrorCode err = U_ZERO_ERROR;
        c[i] = ucnv_open(p.icu[i], &err);
        if (U_FAILURE(err)) fatal(std::string("ucnv_open ") + p.icu[i]);
    }
    for (UConverter* u : c)
        if (u != nullptr) ucnv_close(u);
}

void table_threads() {
    std::printf("\nOpens and closes of cached pairs per second (all threads together; %.1f s each)\n\n",
                g_seconds);
    std::printf("| %-20s | %-8s | %10s | %10s | %10s | %6s | %6s | %-16s | %-4s |\n", "pair", "engine",
                "1 thread", "4 threads", "8 threads", "4/1", "8/1", "goal", "met");
    // Each run of dashes is the column width plus the two spaces around it: 20 becomes 22.
    std::printf("|%s|%s|%s|%s|%s|%s|%s|%s|%s|\n", std::string(22, '-').c_str(),
                std::string(10, '-').c_str(), std::string(12, '-').c_str(),
                std::string(12, '-').c_str(), std::string(12, '-').c_str(),
                std::string(8, '-').c_str(), std::string(8, '-').c_str(),
                std::string(18, '-').c_str(), std::string(6, '-').c_str());
    {
        // What the machine gives threads at the moment: a loop that shares
        // nothing, the ceiling of every row below.
        std::atomic<unsigned> sink{0};
        // Testing x gives the loop's result a use, and the shared sink is written only if x ends
        // at 0, so threads normally touch no common memory.
        auto spin = [&] {
            unsigned x = 1;
            for (int i = 0; i < 200; ++i) x = x * 1664525u + 1013904223u;
            if (x == 0) sink.fetch_add(1);
        };
        const double r1 = rate(1, spin), r4 = rate(4, spin), r8 = rate(8, spin);
        std::printf("| %-20s | %-8s | %10.0f | %10.0f | %10.0f | %6.2f | %6.2f | %-16s | %-4s |\n",
                    "(shares nothing)", "machine", r1, r4, r8, r4 / r1, r8 / r1, "-", "-");
    }
    for (const CachedPair& p : kCached) {
        zeq_cached(p);  // loads the tables
        icu_cached(p);
        for (int engine = 0; engine < 2; ++engine) {
            double r[3];
            const int counts[3] = {1, 4, 8};
            // The single-thread rate in r[0] is the base for both ratios, so each engine is
            // compared with itself.
            for (int i = 0; i < 3; ++i)
                r[i] = engine == 0 ? rate(counts[i], [&] { zeq_cached(p); })
                                   : rate(counts[i], [&] { icu_cached(p); });
            // Both ratios must reach the goal. Rates of 1,000,000, 3,600,000 and 5,500,000 give
            // 3.6 and 5.5, which prints NO because 5.5 is below 6.
            const double s4 = r[1] / r[0], s8 = r[2] / r[0];
            std::printf("| %-20s | %-8s | %10.0f | %10.0f | %10.0f | %6.2f | %6.2f | %-16s | %-4s |\n",
                        p.name, engine == 0 ? "zeqiconv" : "ICU", r[0], r[1], r[2], s4, s8,
                        engine == 0 ? ">= 3.5x / >= 6x" : "-",
                        engine == 0 ? (s4 >= 3.5 && s8 >= 6 ? "yes" : "NO") : "-");
        }
    }
}

// ---- first opens, one fresh process each -----------------------------------

// Child modes: the microseconds of one first open, on stdout. "cold-" modes
// time the first open of the process; the others first open another
// converter, so that what is timed is the table's first open alone.
int first_open_child(std::string mode, const std::string& name) {
    // The prefix is stripped once noted, so "cold-zeq-to" is handled as "zeq-to" without the
    // warm-up open.
    const bool cold = mode.rfind("cold-", 0) == 0;
    if (cold) mode = mode.substr(5);
    if (mode == "icu") {
        UErrorCode err = U_ZERO_ERROR;
        if (!cold) ucnv_close(ucnv_open("ibm-37_P100-1995", &err));  // ICU's own first use
        // ICU calls return at once when the error code already holds a failure, so a failed
        // warm-up must not leak into the timed open.
        err = U_ZERO_ERROR;
        const Clock::time_point t = Clock::now();
        UConverter* c = ucnv_open(name.c_str(), &err);
        // The clock stops before the check and the close, so only the open is timed. A failure
        // returns 3 and prints nothing, which first_open sees as a failed run.
        const double us = seconds_since(t) * 1e6;
        if (U_FAILURE(err)) return 3;
        ucnv_close(c);
        std::printf("%.2f\n", us);
        return 0;
    }
    // Runs before the clock starts, so the configuration call is left out of the cold times as
    // well.
    configure();
    // The library's own first use (the configuration file, a single-byte
    // table), not the table's.
    ZeqStream* s = nullptr;
    if (!cold) {
        if (zeq_open("IBM-037", "UCS-2", nullptr, &s, nullptr) != ZEQ_OK) return 3;
        zeq_close(s);
    }
    ZeqOptions options{};
    options.size = sizeof options;
    options.flags = ZEQ_TABLES_REQUIRED;
    // Any mode other than "zeq-to" times the opposite direction, from UCS-2 to the table.
    const bool to_ucs = mode == "zeq-to";
    const Clock::time_point t = Clock::now();
    const ZeqStatus rc = to_ucs ? zeq_open(name.c_str(), "UCS-2", &options, &s, nullptr)
                                : zeq_open("UCS-2", name.c_str(), &options, &s, nullptr);
    const double us = seconds_since(t) * 1e6;
    if (rc != ZEQ_OK) return 3;
    zeq_close(s);
    std::printf("%.2f\n", us);
    return 0;
}

// The median over g_processes fresh processes; 0 when the open failed.
double first_open(const char* mode, const std::string& name) {
    std::vector<double> v;
    for (int i = 0; i < g_processes; ++i) {
        // The mode must come before the name, because main accepts a bare word as a name only
        // after --first-open. The quotes keep paths with spaces in one piece.
        const std::string command = "'" + g_self + "' --data='" + g_data + "' --first-open=" + mode +
                                    " '" + name + "'";
        std::FILE* p = popen(command.c_str(), "r");
        if (p == nullptr) fatal("popen");
        double us = 0;
        const int got = std::fscanf(p, "%lf", &us);
        // pclose comes first in the test so that the child is waited for even when nothing could
        // be read. One failed run discards the whole series and gives 0.
        if (pclose(p) != 0 || got != 1) return 0;
        v.push_back(us);
    }
    std::sort(v.begin(), v.end());
    // With seven runs this is the fourth smallest; with an even count it is the upper of the two
    // middle values.
    return v[v.size() / 2];
}

struct Bundled {
    std::string name;
    std::string icu;
    int kind;
};

int kind_visit(void* context, const char* code_set, int32_t kind, const char*) {
    (*static_cast<std::map<std::string, int>*>(context))[code_set] = kind;
    return 0;
}

// The bundled tables of kinds 2 to 4 with the ICU converter each was made
// from (tools/zeqtab/bundled_tables.lst).
std::vector<Bundled> bundled_tables() {
    // Maps each code set the library lists to its kind; kind_visit fills it.
    std::map<std::string, int> kinds;
    if (zeq_list_code_sets(kind_visit, &kinds) != ZEQ_OK) fatal("zeq_list_code_sets");
    std::ifstream list(ZEQ_BENCH_BUNDLED_LIST);
    if (!list) fatal(std::string("cannot read ") + ZEQ_BENCH_BUNDLED_LIST);
    std::vector<Bundled> out;
    for (std::string line; std::getline(list, line);) {
        if (line.empty() || line[0] == '#') continue;
        std::istringstream fields(line);
        std::string name, source;
        fields >> name >> source;
        // Keeps tables the library lists with a kind from 2 to 4. Those whose source starts with
        // "glibc:" are dropped, as they have no ICU converter to be timed against.
        const auto k = kinds.find(name);
        if (k == kinds.end() || k->second < 2 || k->second > 4 || source.rfind("glibc:", 0) == 0)
            continue;
        out.push_back({name, source, k->second});
    }
    return out;
}

// Each row starts six series of g_processes processes, 42 with the default of seven, one after
// another so that they do not compete with each other.
void table_first_opens() {
    std::printf("\nFirst open of each table in a fresh process (microseconds, median of %d "
                "processes): the first open of the process (cold), and the first open of the\n"
                "table after another converter was opened (table alone)\n\n", g_processes);
    std::printf("| %-14s | %4s | %-20s | %8s | %8s | %8s | %7s | %7s | %-11s | %-4s | %8s | %8s | %8s |\n",
                "table", "kind", "ICU converter", "to UCS-2", "from", "ICU", "to/ICU", "from/ICU",
                "goal", "met", "alone to", "from", "ICU");
    std::printf("|%s|%s|%s|%s|%s|%s|%s|%s|%s|%s|\n", std::string(16, '-').c_str(),
                std::string(6, '-').c_str(), std::string(22, '-').c_str(),
                std::string(10, '-').c_str(), std::string(10, '-').c_str(),
                std::string(10, '-').c_str(), std::string(9, '-').c_str(),
                std::string(10, '-').c_str(), std::string(13, '-').c_str(),
                std::string(6, '-').c_str());
    std::printf("|%s|%s|%s|\n", std::string(10, '-').c_str(), std::string(10, '-').c_str(),
                std::string(10, '-').c_str());
    int met = 0, rows = 0;
    for (const Bundled& b : bundled_tables()) {
        const double to = first_open("cold-zeq-to", b.name);
        const double from = first_open("cold-zeq-from", b.name);
        const double icu = first_open("cold-icu", b.icu);
        const double alone_to = first_open("zeq-to", b.name);
        const double alone_from = first_open("zeq-from", b.name);
        const double alone_icu = first_open("icu", b.icu);
        // A time of 0 means a failed open, so it must not pass as a fast one. The slower direction
        // decides: 80 and 120 microseconds against 100 for ICU is NO.
        const bool ok = to > 0 && from > 0 && icu > 0 && std::max(to, from) <= icu;
        // Rows without an ICU time or a "to" time are left out of the total. A row where just
        // "from" failed still counts, as not met.
        if (icu > 0 && to > 0) {
            ++rows;
            met += ok;
        }
        // Without an ICU time the ratios print as 0 instead of dividing by zero.
        std::printf("| %-14s | %4d | %-20s | %8.1f | %8.1f | %8.1f | %7.2f | %7.2f | %-11s | %-4s | %8.1f | %8.1f | %8.1f |\n",
                    b.name.c_str(), b.kind, b.icu.c_str(), to, from, icu, icu > 0 ? to / icu : 0,
                    icu > 0 ? from / icu : 0, "<= ICU", ok ? "yes" : "NO", alone_to, alone_from,
                    alone_icu);
    }
    std::printf("\n%d of %d tables within the goal (cold, both directions).\n", met, rows);
}

// ---- UTF-8 pairs, cached ---------------------------------------------------

struct Utf8Pair {
    const char* name;
    const char* from;
    const char* to;
    uint32_t from_cp, to_cp;  // the same pair for QorICONV_Init (1208: UTF-8)
    const char* icu[2];
};

const Utf8Pair kUtf8[] = {
    {"IBM-037 -> UTF-8", "IBM-037", "UTF-8", 37, 1208, {"ibm-37_P100-1995", "UTF-8"}},
    {"UTF-8 -> IBM-037", "UTF-8", "IBM-037", 1208, 37, {"UTF-8", "ibm-37_P100-1995"}},
    {"IBM-930 -> UTF-8", "IBM-930", "UTF-8", 930, 1208, {"ibm-930_P120-1999", "UTF-8"}},
    {"UTF-8 -> IBM-930", "UTF-8", "IBM-930", 1208, 930, {"UTF-8", "ibm-930_P120-1999"}},
    {"IBM-943 -> UTF-8", "IBM-943", "UTF-8", 943, 1208, {"ibm-943_P130-1999", "UTF-8"}},
};

void table_utf8() {
    std::printf("\nOpens and closes of cached UTF-8 pairs (ns each, one thread)\n\n");
    std::printf("| %-18s | %10s | %10s | %10s | %8s | %8s | %-14s | %-4s |\n", "pair", "zeq_open",
                "Init", "ICU", "open/ICU", "Init/ICU", "goal", "met");
    std::printf("|%s|%s|%s|%s|%s|%s|%s|%s|\n", std::string(20, '-').c_str(), std::string(12, '-').c_str(),
                std::string(12, '-').c_str(), std::string(12, '-').c_str(),
                std::string(10, '-').c_str(), std::string(10, '-').c_str(),
                std::string(16, '-').c_str(), std::string(6, '-').c_str());
    for (const Utf8Pair& p : kUtf8) {
        // Opens by name through the streaming interface, while zeq_cached opens the same pair by
        // number, so the two ways can be compared.
        auto zeq = [&] {
            ZeqStream* s = nullptr;
            if (zeq_open(p.from, p.to, nullptr, &s, nullptr) != ZEQ_OK)
                fatal(std::string("zeq_open ") + p.name);
            zeq_close(s);
        };
        // Reuses CachedPair for both helpers, each filling only what its helper reads: icu_cached
        // takes the converter names and zeq_cached the numbers.
        const CachedPair icu_pair{p.name, 0, 0, {p.icu[0], p.icu[1]}};
        const CachedPair five{p.name, p.from_cp, p.to_cp, {nullptr, nullptr}};
        // One untimed open each way, so that the rates below measure repeated opens and not the
        // first load.
        zeq();
        zeq_cached(five);
        icu_cached(icu_pair);
        // Turns a rate into nanoseconds per open and close: 2,000,000 per second is 500 ns.
        const double z = 1e9 / rate(1, zeq);
        const double f = 1e9 / rate(1, [&] { zeq_cached(five); });
        const double i = 1e9 / rate(1, [&] { icu_cached(icu_pair); });
        // The faster of the two zeqiconv ways decides the goal. With 150 and 110 ns against 100
        // for ICU, 110 is within 120 and the row says yes.
        std::printf("| %-18s | %10.0f | %10.0f | %10.0f | %8.2f | %8.2f | %-14s | %-4s |\n", p.name, z,
                    f, i, z / i, f / i, "<= 1.2x ICU", std::min(z, f) <= 1.2 * i ? "yes" : "NO");
    }
}

}  // namespace

int main(int argc, char** argv) {
    g_self = argv[0];
    std::string first_mode;
    std::string first_name;
    // A repeated option overrides the earlier one. A bare word is taken only as the table name
    // after --first-open; anything else prints the usage, with status 0 for --help and 2
    // otherwise.
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a.rfind("--data=", 0) == 0) g_data = a.substr(7);
        else if (a.rfind("--seconds=", 0) == 0) g_seconds = std::atof(a.c_str() + 10);
        else if (a.rfind("--processes=", 0) == 0) g_processes = std::max(1, std::atoi(a.c_str() + 12));
        else if (a.rfind("--first-open=", 0) == 0) first_mode = a.substr(13);
        else if (a.rfind("--only=", 0) == 0) g_only = a.substr(7);
        else if (!first_mode.empty() && first_name.empty()) first_name = a;
        else {
            std::printf("usage: zeq_open_bench [--data=DIR] [--seconds=S] [--processes=N]\n"
                        "                      [--only=threads|utf8|first]\n");
            return a == "--help" ? 0 : 2;
        }
    }
    // Must stay ahead of configure() and the banner: the ICU modes time a process that has not
    // used zeqiconv, and the parent expects the number to be the first thing on stdout.
    if (!first_mode.empty()) return first_open_child(first_mode, first_name);
    configure();
    std::printf("zeq_open_bench: data %s, %u hardware threads\n", g_data.c_str(),
                std::thread::hardware_concurrency());
    // An empty g_only runs all three tables; a word that matches none of them runs no table and
    // still returns 0.
    if (g_only.empty() || g_only == "threads") table_threads();
    if (g_only.empty() || g_only == "utf8") table_utf8();
    if (g_only.empty() || g_only == "first") table_first_opens();
    return 0;
}
