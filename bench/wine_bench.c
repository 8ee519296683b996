/* Throughput of a ZEQICONV.dll under Wine (or Windows): IBM-037 <-> UCS-2
 * and IBM-850 -> IBM-037 on one text, through the exported functions of the
 * DLL named on the command line, so that two builds of the DLL can be
 * compared on the same machine in one run:
 *   wine wine_bench.exe DLL [DLL...] DATA_DIR
 * Prints MiB/s of input, the median of 15 timed runs per figure. */
#include <windows.h>

#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "zeqiconv.h"

typedef ResultCode(ZEQICONV_CALL* InitFn)(uint32_t, uint32_t, ConversionHandle**);
typedef ResultCode(ZEQICONV_CALL* ConvertFn)(ConversionHandle*, const void*, uint32_t, void*, uint32_t*);
typedef ResultCode(ZEQICONV_CALL* TermFn)(ConversionHandle*);
typedef ResultCode(ZEQICONV_CALL* ConfigFn)(const char*);

struct Dll {
    InitFn init;
    ConvertFn convert;
    TermFn term;
};

static double now(void) {
    LARGE_INTEGER f, c;
    QueryPerformanceFrequency(&f);
    QueryPerformanceCounter(&c);
    return (double)c.QuadPart / (double)f.QuadPart;
}

static int compare(const void* a, const void* b) {
    double x = *(const double*)a, y = *(const double*)b;
    return x < y ? -1 : x > y;
}

/* MiB/s of input for `n` bytes converted from `from` to `to`, or 0 on failure. */
static double rate(const struct Dll* d, uint32_t from, uint32_t to, const uint8_t* in, uint32_t n,
                   uint8_t* out, uint32_t cap) {
    ConversionHandle* h = NULL;
    if (d->init(from, to, &h) != RC_OK) return 0;
    enum { kRuns = 15 };
    double mib_s[kRuns];
    /* Enough calls per run for about 20 ms on a 1 GB/s kernel. */
    int calls = (int)(20e6 / n) + 1;
    for (int r = 0; r < kRuns; ++r) {
        double t0 = now();
        for (int c = 0; c < calls; ++c) {
            uint32_t len = cap;
            if (d->convert(h, in, n, out, &len) != RC_OK) {
                d->term(h);
                return 0;
            }
        }
        double t = now() - t0;
        mib_s[r] = (double)n * calls / t / (1024.0 * 1024.0);
    }
    d->term(h);
    qsort(mib_s, kRuns, sizeof mib_s[0], compare);
    return mib_s[kRuns / 2];
}

int main(int argc, char** argv) {
    if (argc < 3) {
        fprintf(stderr, "usage: wine_bench DLL [DLL...] DATA_DIR\n");
        return 2;
    }
    const char* data = argv[argc - 1];
    const uint32_t sizes[] = {80, 4096, 65536, 4u << 20};
    uint8_t* text = malloc(4u << 20);
    uint8_t* text850 = malloc(4u << 20);
    uint8_t* units = malloc(8u << 20);
    uint8_t* out = malloc(16u << 20);
    /* Latin-1 letters, digits and blanks in IBM-037 (every byte maps). */
    uint32_t seed = 12345;
    for (uint32_t i = 0; i < (4u << 20); ++i) {
        seed = seed * 1103515245u + 12345u;
        static const uint8_t kBytes[] = {0x40, 0x40, 0x81, 0x85, 0x89, 0x96, 0xA4, 0xC1, 0xC5,
                                         0xF0, 0xF5, 0x4B, 0x6B, 0x43, 0x51, 0x54, 0xC9, 0xD5};
        text[i] = kBytes[(seed >> 16) % sizeof kBytes];
        /* The same kind of text in IBM-850: ASCII and accented letters. */
        static const uint8_t k850[] = {0x20, 0x20, 0x61, 0x65, 0x69, 0x6F, 0x75, 0x41, 0x45,
                                       0x30, 0x35, 0x2E, 0x2C, 0x84, 0x82, 0x81, 0x49, 0x4E};
        text850[i] = k850[(seed >> 16) % sizeof k850];
    }
    printf("| DLL | workload | 80 B | 4 KiB | 64 KiB | 4 MiB |\n|---|---|---:|---:|---:|---:|\n");
    for (int k = 1; k < argc - 1; ++k) {
        HMODULE lib = LoadLibraryA(argv[k]);
        if (lib == NULL) {
            fprintf(stderr, "cannot load %s\n", argv[k]);
            return 1;
        }
        struct Dll d = {(InitFn)(void*)GetProcAddress(lib, "QorICONV_Init"),
                        (ConvertFn)(void*)GetProcAddress(lib, "QorICONV_Convert"),
                        (TermFn)(void*)GetProcAddress(lib, "QorICONV_Term")};
        ConfigFn config = (ConfigFn)(void*)GetProcAddress(lib, "QorICONV_Config");
        if (!d.init || !d.convert || !d.term || !config || config(data) != RC_OK) {
            fprintf(stderr, "%s: functions or tables missing\n", argv[k]);
            return 1;
        }
        /* The UCS-2 text: the same characters, converted by this DLL. */
        ConversionHandle* h = NULL;
        uint32_t len = 8u << 20;
        if (d.init(37, 1200, &h) != RC_OK || d.convert(h, text, 4u << 20, units, &len) != RC_OK) {
            fprintf(stderr, "%s: 037 -> 1200 failed\n", argv[k]);
            return 1;
        }
        d.term(h);
        struct {
            const char* name;
            uint32_t from, to;
            const uint8_t* in;
            uint32_t scale;
        } work[] = {{"037 -> UCS-2", 37, 1200, text, 1},
                    {"UCS-2 -> 037", 1200, 37, units, 2},
                    {"850 -> 037", 850, 37, text850, 1}};
        for (int w = 0; w < 3; ++w) {
            printf("| %s | %s |", argv[k], work[w].name);
            for (int s = 0; s < 4; ++s)
                printf(" %.0f |", rate(&d, work[w].from, work[w].to, work[w].in,
                                       sizes[s] * work[w].scale, out, 16u << 20));
            printf("\n");
            fflush(stdout);
        }
    }
    return 0;
}
