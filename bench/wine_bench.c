/* Throughput of a ZEQICONV.dll under Wine (or Windows): IBM-037 <-> UCS-2
 * and IBM-850 -> IBM-037 on one text, and Japanese text in IBM-943, IBM-930
 * and EUC-JP to UCS-2 and UCS-2 to IBM-943 and IBM-930, through the exported
 * functions of the DLL named on the command line (EUC-JP, which no code page
 * names, through the streaming functions), so that two builds of the DLL,
 * or the 32-bit and the 64-bit DLL, can be compared on the same machine:
 *   wine wine_bench.exe DLL [DLL...] DATA_DIR
 * Prints MiB/s of input, the median of 15 timed runs per figure. The
 * Japanese inputs are cut at line ends, at most the size of the column. */
#include <windows.h>

#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "zeqiconv.h"
#include "zeqiconv_stream.h"

typedef ResultCode(ZEQICONV_CALL* InitFn)(uint32_t, uint32_t, ConversionHandle**);
typedef ResultCode(ZEQICONV_CALL* ConvertFn)(ConversionHandle*, const void*, uint32_t, void*, uint32_t*);
typedef ResultCode(ZEQICONV_CALL* TermFn)(ConversionHandle*);
typedef ResultCode(ZEQICONV_CALL* ConfigFn)(const char*);

typedef ZeqStatus(ZEQICONV_CALL* OpenFn)(const char*, const char*, const ZeqOptions*, ZeqStream**,
                                         ZeqDescription*);
typedef ZeqStatus(ZEQICONV_CALL* StreamConvertFn)(ZeqStream*, const void*, size_t, void*, size_t,
                                                  uint32_t, size_t*, size_t*);
typedef void(ZEQICONV_CALL* CloseFn)(ZeqStream*);

struct Dll {
    InitFn init;
    ConvertFn convert;
    TermFn term;
    OpenFn open;
    StreamConvertFn stream_convert;
    CloseFn close;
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

/* The same through a stream of the streaming functions (code set names). */
static double stream_rate(const struct Dll* d, const char* from, const char* to,
                          const uint8_t* in, uint32_t n, uint8_t* out, uint32_t cap) {
    ZeqStream* s = NULL;
    if (d->open(from, to, NULL, &s, NULL) != ZEQ_OK) return 0;
    enum { kRuns = 15 };
    double mib_s[kRuns];
    int calls = (int)(20e6 / n) + 1;
    for (int r = 0; r < kRuns; ++r) {
        double t0 = now();
        for (int c = 0; c < calls; ++c) {
            size_t consumed = 0, written = 0;
            if (d->stream_convert(s, in, n, out, cap, ZEQ_END, &consumed, &written) != ZEQ_OK) {
                d->close(s);
                return 0;
            }
        }
        double t = now() - t0;
        mib_s[r] = (double)n * calls / t / (1024.0 * 1024.0);
    }
    d->close(s);
    qsort(mib_s, kRuns, sizeof mib_s[0], compare);
    return mib_s[kRuns / 2];
}

/* Japanese text: lines of kanji, kana, ASCII and digits, in one order for
 * every code set, each line ending with a line feed (a stateful code set is
 * back in its single-byte state there), so that every code set's text can
 * be cut at the same line ends. */
enum { kLines = 16, kLineUnits = 40, kTextLines = (4u << 20) / 48 };
struct Encoded {
    uint8_t* bytes;
    uint32_t* ends; /* end offset of each line of the text */
    uint32_t count;
};

static uint16_t line_units[kLines][kLineUnits];
static uint8_t line_order[kTextLines];

static void make_lines(void) {
    static const uint16_t kanji[] = {0x65E5, 0x672C, 0x8A9E, 0x6771, 0x4EAC, 0x90FD, 0x5343,
                                     0x4EE3, 0x7530, 0x533A, 0x5C71, 0x592A, 0x90CE, 0x96FB};
    static const uint16_t kana[] = {0x30AB, 0x30BF, 0x30CA, 0x3042, 0x3044, 0x3046, 0x306E};
    static const uint16_t ascii[] = {'A', 'B', 'c', 'd', '1', '2', '3', ' ', ' ', '-'};
    uint32_t seed = 777;
    for (int l = 0; l < kLines; ++l) {
        for (int u = 0; u < kLineUnits - 1; ++u) {
            seed = seed * 1103515245u + 12345u;
            uint32_t r = seed >> 16;
            /* Runs: the class changes every few units. */
            int cls = (u / 5 + l) % 3;
            line_units[l][u] = cls == 0   ? kanji[r % (sizeof kanji / 2)]
                               : cls == 1 ? kana[r % (sizeof kana / 2)]
                                          : ascii[r % sizeof ascii];
        }
        line_units[l][kLineUnits - 1] = '\n';
    }
    for (uint32_t i = 0; i < kTextLines; ++i) {
        seed = seed * 1103515245u + 12345u;
        line_order[i] = (uint8_t)((seed >> 16) % kLines);
    }
}

/* The text in code set `to` (a code page, or a name when to == 0), lines
 * encoded one by one. */
static int encode_text(const struct Dll* d, uint32_t to, const char* to_name, struct Encoded* e) {
    uint8_t line_bytes[kLines][4 * kLineUnits];
    uint32_t line_length[kLines];
    for (int l = 0; l < kLines; ++l) {
        if (to == 1200) {
            memcpy(line_bytes[l], line_units[l], 2 * kLineUnits);
            line_length[l] = 2 * kLineUnits;
            continue;
        }
        if (to != 0) {
            ConversionHandle* h = NULL;
            uint32_t len = sizeof line_bytes[l];
            if (d->init(1200, to, &h) != RC_OK) return 0;
            ResultCode rc = d->convert(h, line_units[l], 2 * kLineUnits, line_bytes[l], &len);
            d->term(h);
            if (rc != RC_OK) return 0;
            line_length[l] = len;
        } else {
            ZeqStream* s = NULL;
            size_t consumed = 0, written = 0;
            if (d->open("UCS-2", to_name, NULL, &s, NULL) != ZEQ_OK) return 0;
            ZeqStatus st = d->stream_convert(s, line_units[l], 2 * kLineUnits, line_bytes[l],
                                             sizeof line_bytes[l], ZEQ_END, &consumed, &written);
            d->close(s);
            if (st != ZEQ_OK) return 0;
            line_length[l] = (uint32_t)written;
        }
    }
    e->bytes = malloc(kTextLines * 4 * kLineUnits);
    e->ends = malloc(kTextLines * sizeof *e->ends);
    uint32_t at = 0;
    for (uint32_t i = 0; i < kTextLines; ++i) {
        memcpy(e->bytes + at, line_bytes[line_order[i]], line_length[line_order[i]]);
        at += line_length[line_order[i]];
        e->ends[i] = at;
    }
    e->count = kTextLines;
    return 1;
}

/* The longest run of whole lines of at most `size` bytes. */
static uint32_t cut(const struct Encoded* e, uint32_t size) {
    uint32_t best = e->ends[0];
    for (uint32_t i = 0; i < e->count && e->ends[i] <= size; ++i) best = e->ends[i];
    return best;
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
                        (TermFn)(void*)GetProcAddress(lib, "QorICONV_Term"),
                        (OpenFn)(void*)GetProcAddress(lib, "zeq_open"),
                        (StreamConvertFn)(void*)GetProcAddress(lib, "zeq_convert"),
                        (CloseFn)(void*)GetProcAddress(lib, "zeq_close")};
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
        if (!d.open || !d.stream_convert || !d.close) continue;
        /* Japanese text. */
        make_lines();
        struct {
            const char* name;
            uint32_t from, to;  /* 0: by name */
            const char* code_set;
            uint32_t encoded_in; /* the code page whose text is the input */
        } jwork[] = {{"943 -> UCS-2", 943, 1200, NULL, 943},
                     {"930 -> UCS-2", 930, 1200, NULL, 930},
                     {"EUC-JP -> UCS-2", 0, 1200, "EUC-JP", 0},
                     {"UCS-2 -> 943", 1200, 943, NULL, 1200},
                     {"UCS-2 -> 930", 1200, 930, NULL, 1200}};
        for (int w = 0; w < 5; ++w) {
            struct Encoded e;
            if (!encode_text(&d, jwork[w].encoded_in, jwork[w].code_set, &e)) {
                fprintf(stderr, "%s: cannot make the input of %s\n", argv[k], jwork[w].name);
                continue;
            }
            printf("| %s | %s |", argv[k], jwork[w].name);
            for (int s = 0; s < 4; ++s) {
                uint32_t n = cut(&e, sizes[s] * (jwork[w].from == 1200 ? 2 : 1));
                double r = jwork[w].from == 0
                               ? stream_rate(&d, jwork[w].code_set, "UCS-2", e.bytes, n, out,
                                             16u << 20)
                               : rate(&d, jwork[w].from, jwork[w].to, e.bytes, n, out, 16u << 20);
                printf(" %.0f |", r);
            }
            printf("\n");
            fflush(stdout);
            free(e.bytes);
            free(e.ends);
        }
    }
    return 0;
}
