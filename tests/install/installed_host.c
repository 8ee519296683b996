/* A host that names no data directory and runs with no environment of the
 * library's: the tables installed with the library convert UTF-8 (1208) to
 * and from stateful EBCDIC 939, through the five functions and through a
 * stream. On POSIX it is linked against an installed prefix; on Windows it
 * loads ZEQICONV.dll from the unpacked package with LoadLibraryA and finds
 * the functions with GetProcAddress.
 *
 *   installed_host            (POSIX)
 *   installed_host.exe DLL    (Windows)
 */
#include <stdio.h>
#include <string.h>

#include <zeqiconv.h>
#include <zeqiconv_stream.h>

#if defined(_WIN32)
#include <windows.h>
#endif

/* Converts one short Japanese text from UTF-8 to EBCDIC 939 and back, once through the handle
   functions and once through a stream, and compares the bytes with fixed ones. load fills a table
   of function pointers, from a DLL on Windows and from the linked library elsewhere, and main
   makes its library calls through that table alone. A last block asks for a code page without a
   table, where the handle functions must still convert and the stream must refuse. Any mismatch is
   printed and remembered, so the later checks still run before the program exits with 1. */
typedef struct Api {
    ResultCode(ZEQICONV_CALL *init)(uint32_t, uint32_t, ConversionHandle **);
    ResultCode(ZEQICONV_CALL *convert)(ConversionHandle *, const void *, uint32_t, void *,
                                       uint32_t *);
    ResultCode(ZEQICONV_CALL *term)(ConversionHandle *);
    ZeqStatus(ZEQICONV_CALL *open_code_pages)(uint32_t, uint32_t, const ZeqOptions *,
                                              ZeqStream **, ZeqDescription *);
    ZeqStatus(ZEQICONV_CALL *stream_convert)(ZeqStream *, const void *, size_t, void *, size_t,
                                             uint32_t, size_t *, size_t *);
    void(ZEQICONV_CALL *close)(ZeqStream *);
} Api;

/* Returns 1 with all six pointers set, or 0, after which api must not be used because it may be
   partly filled. */
static int load(Api *api, int argc, char **argv) {
#if defined(_WIN32)
    HMODULE library;
    if (argc < 2) return 0;
    library = LoadLibraryA(argv[1]);
    if (library == NULL) {
        printf("FAILED: cannot load %s (error %lu)\n", argv[1], (unsigned long)GetLastError());
        return 0;
    }
/* Copies the bytes of the pointer, which avoids a cast between unlike function pointer types. No
   compiler check ties the field to the export, so the field types must be kept equal to the
   library's declarations by hand. A missing name returns 0 from load itself. */
#define FIND(field, name)                                    \
    {                                                        \
        FARPROC found = GetProcAddress(library, name);       \
        if (found == NULL) {                                 \
            printf("FAILED: %s not found\n", name);              \
            return 0;                                        \
        }                                                    \
        memcpy(&api->field, &found, sizeof found);           \
    }
    FIND(init, "QorICONV_Init")
    FIND(convert, "QorICONV_Convert")
    FIND(term, "QorICONV_Term")
    FIND(open_code_pages, "zeq_open_code_pages")
    FIND(stream_convert, "zeq_convert")
    FIND(close, "zeq_close")
#undef FIND
#else
    (void)argc;
    (void)argv;
    /* Plain assignments here let the compiler compare the field types with the installed headers,
       and a missing function already fails the link. */
    api->init = QorICONV_Init;
    api->convert = QorICONV_Convert;
    api->term = QorICONV_Term;
    api->open_code_pages = zeq_open_code_pages;
    api->stream_convert = zeq_convert;
    api->close = zeq_close;
#endif
    return 1;
}

/* Returns 1 for a match, so that main can combine results with &=. The lengths are compared first,
   which keeps memcmp within the expected bytes. */
static int same(const char *what, const unsigned char *got, size_t length,
                const unsigned char *want, size_t want_length) {
    size_t i;
    if (length == want_length && memcmp(got, want, length) == 0) {
        printf("ok %s\n", what);
        return 1;
    }
    printf("FAILED %s:", what);
    for (i = 0; i < length; i++) printf(" %02x", got[i]);
    printf("\n");
    return 0;
}

int main(int argc, char **argv) {
    /* "日本 A" */
    static const unsigned char utf8[] = {0xE6, 0x97, 0xA5, 0xE6, 0x9C, 0xAC, 0x20, 0x41};
    /* Shift-out 0E, the pairs 45 62 and 45 66, shift-in 0F, then space and A as single bytes. Both
       texts are 8 bytes long, so the length alone does not show that anything was converted. */
    static const unsigned char ebcdic[] = {0x0E, 0x45, 0x62, 0x45, 0x66, 0x0F, 0x40, 0xC1};
    static const struct {
        uint32_t from, to;
        const unsigned char *in, *want;
        size_t in_length, want_length;
        const char *name;
    } pairs[] = {
        {1208, 939, utf8, ebcdic, sizeof utf8, sizeof ebcdic, "1208 to 939"},
        {939, 1208, ebcdic, utf8, sizeof ebcdic, sizeof utf8, "939 to 1208"},
    };
    Api api;
    int ok = 1;
    size_t i;

    if (!load(&api, argc, argv)) return 1;
    for (i = 0; i < sizeof pairs / sizeof pairs[0]; i++) {
        /* Starts as NULL so that the handle is ended whenever init gave one, also after a failed
           conversion. */
        ConversionHandle *h = NULL;
        ZeqStream *s = NULL;
        unsigned char out[64];
        /* Room on the way in, bytes written on the way out. Being declared inside the loop, it is
           back at 64 for each pair. */
        uint32_t out_length = sizeof out;
        size_t consumed = 0, written = 0;
        char what[64];
        ResultCode rc;
        ZeqStatus status;

        snprintf(what, sizeof what, "QorICONV %s", pairs[i].name);
        rc = api.init(pairs[i].from, pairs[i].to, &h);
        /* rc keeps the first failure: convert runs only after a good init. */
        if (rc == RC_OK)
            rc = api.convert(h, pairs[i].in, (uint32_t)pairs[i].in_length, out, &out_length);
        if (h != NULL) api.term(h);
        if (rc != RC_OK) {
            printf("FAILED %s: result %d\n", what, (int)rc);
            ok = 0;
        } else {
            /* With &= an earlier failure stays, whatever the later comparisons give. */
            ok &= same(what, out, out_length, pairs[i].want, pairs[i].want_length);
        }

        /* The default options: refused without tables, never approximated. */
        snprintf(what, sizeof what, "stream %s", pairs[i].name);
        status = api.open_code_pages(pairs[i].from, pairs[i].to, NULL, &s, NULL);
        /* The whole text goes in with one call, so ZEQ_END is given at once and no finish call is
           needed. */
        if (status == ZEQ_OK)
            status = api.stream_convert(s, pairs[i].in, pairs[i].in_length, out, sizeof out,
                                        ZEQ_END, &consumed, &written);
        api.close(s);
        if (status != ZEQ_OK) {
            printf("FAILED %s: status %d\n", what, (int)status);
            ok = 0;
        } else {
            ok &= same(what, out, written, pairs[i].want, pairs[i].want_length);
        }
    }
    /* A code page with no table anywhere: the five take the built-in tables
     * (0xC1 is "A" whatever they take 4711 for); a stream refuses it. */
    {
        ConversionHandle *h = NULL;
        ZeqStream *s = NULL;
        unsigned char out[8];
        uint32_t out_length = sizeof out;
        /* 4711 stands for a target without a table; only the source side, 37, fixes the expected
           result, C1 being A there. */
        ResultCode rc = api.init(37, 4711, &h);
        if (rc == RC_OK) rc = api.convert(h, "\xC1", 1, out, &out_length);
        if (h != NULL) api.term(h);
        if (rc != RC_OK) {
            printf("FAILED QorICONV 37 to 4711 (built-in): result %d\n", (int)rc);
            ok = 0;
        } else {
            ok &= same("QorICONV 37 to 4711 through the built-in tables", out, out_length,
                       (const unsigned char *)"A", 1);
        }
        ZeqStatus status = api.open_code_pages(37, 4711, NULL, &s, NULL);
        api.close(s);
        /* Only this one refusal passes; a successful open counts as a failure just like any other
           status. */
        if (status != ZEQ_NO_TABLES) {
            printf("FAILED stream 37 to 4711: status %d, not ZEQ_NO_TABLES\n", (int)status);
            ok = 0;
        } else {
            printf("ok stream 37 to 4711 refused without tables\n");
        }
    }
    return ok ? 0 : 1;
}
