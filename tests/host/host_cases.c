/* The cases that both host programs run through the loaded library, as data.
 * Add a conversion to conversion_cases[], a name to name_cases[]; both run in
 * table order after the interface cases. Expected bytes of the table-driven
 * cases are those of ICU's converter of the same number, which the bundled
 * tables are built from. */
#include "host_cases.h"

#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

/* Limits the input and the expected output of a case, counted in bytes after parsing. The output
   buffer holds twice as much, plus the guard. */
#define ZEQ_HOST_MAX_BYTES 256
#define ZEQ_HOST_GUARD 16
#define ZEQ_HOST_SENTINEL 0xA5
/* AMPLE belongs in the capacity field and UNCHECKED in output_length. They share the value -1,
   which is no valid size for either. */
#define AMPLE (-1)
#define UNCHECKED (-1)

/* One conversion and all that must hold after it. run_conversion_case checks the result code
   first, then the output bytes or the bare length, then which bytes of the buffer were left alone. */
typedef struct ConversionCase {
    const char *name;
    unsigned scenarios;  /* S_ bits the case runs in */
    const char *tables;  /* table files it needs, blank-separated; NULL: none */
    uint32_t from, to;
    const char *input;   /* hex bytes; "" is an empty input */
    int capacity;        /* output capacity; AMPLE: room for everything */
    ResultCode rc;
    const char *output;  /* expected bytes and length (hex), also after a failure; NULL: */
    int output_length;   /* ... expected *output_length instead, or UNCHECKED */
    int untouched;       /* 1: nothing written at all; else nothing past *output_length */
} ConversionCase;

/* A row with expected bytes checks them even when the call fails: "one unit short" has room for 3
   bytes, gets one whole unit, E5 65, and still reports RC_OUTPUT_TOO_SMALL. A row with NULL output
   checks the length alone: the size query for twelve input bytes expects 14, seven UCS-2 units of
   two bytes. The built-in and table rows use different scenario bits because the same pair can
   give different bytes by each route. */
static const ConversionCase conversion_cases[] = {
    /* Identity: equal code pages, and the two UCS-2 numbers. */
    {"identity 37->37 copies, NUL included", S_ALL, NULL, 37, 37, "C1 00 C2 FF", AMPLE, RC_OK,
     "C1 00 C2 FF", 0, 0},
    {"identity 1200->13488 swaps no byte", S_ALL, NULL, 1200, 13488, "41 00 00 30 AC 20", AMPLE,
     RC_OK, "41 00 00 30 AC 20", 0, 0},
    {"identity exact capacity", S_ALL, NULL, 37, 37, "01 02 03 04 05 06 07 08 09 0A", 10, RC_OK,
     "01 02 03 04 05 06 07 08 09 0A", 0, 0},
    {"identity one byte short", S_ALL, NULL, 37, 37, "01 02 03 04 05 06 07 08 09 0A", 9,
     RC_OUTPUT_TOO_SMALL, NULL, 9, 1},
    {"identity capacity 0 is no size query", S_ALL, NULL, 37, 37, "01 02", 0,
     RC_OUTPUT_TOO_SMALL, NULL, 0, 1},

    /* Zero-length input on every kind of handle. */
    {"zero length 37->37", S_ALL, NULL, 37, 37, "", 8, RC_OK, NULL, 0, 1},
    {"zero length 850->37", S_ALL, NULL, 850, 37, "", 8, RC_OK, NULL, 0, 1},
    {"zero length 1200->37", S_ALL, NULL, 1200, 37, "", 8, RC_OK, NULL, 0, 1},
    {"zero length 930->1200", S_ALL, NULL, 930, 1200, "", 8, RC_OK, NULL, 0, 1},

    /* Conversions on which the built-in tables and the bundled tables agree. */
    {"850->37 Hello", S_ALL, NULL, 850, 37, "48 65 6C 6C 6F", AMPLE, RC_OK, "C8 85 93 93 96", 0,
     0},
    {"37->850 Hello", S_ALL, NULL, 37, 850, "C8 85 93 93 96", AMPLE, RC_OK, "48 65 6C 6C 6F", 0,
     0},
    {"1200->37 A [", S_ALL, NULL, 1200, 37, "41 00 5B 00", AMPLE, RC_OK, "C1 BA", 0, 0},
    {"37->1200 A currency sign", S_ALL, NULL, 37, 1200, "C1 9F", AMPLE, RC_OK, "41 00 A4 00", 0,
     0},

    /* Built-in byte conversions: only where no table can be found. */
    {"built-in 850->37 controls and box drawing", S_BUILTIN, NULL, 850, 37, "1A 1C 7F B0 C4",
     AMPLE, RC_OK, "1C 07 3F 3F 3F", 0, 0},
    {"built-in 37->850 3F and FF", S_BUILTIN, NULL, 37, 850, "3F FF", AMPLE, RC_OK, "7F 7F", 0,
     0},
    {"built-in 37->277 exchanges brackets and at", S_BUILTIN, NULL, 37, 277, "BA BB 7C C1 4A",
     AMPLE, RC_OK, "9E 9F 80 C1 4A", 0, 0},
    {"built-in 930->37 copies", S_BUILTIN, NULL, 930, 37, "0E 45 62 0F 00", AMPLE, RC_OK,
     "0E 45 62 0F 00", 0, 0},
    {"built-in 1200->850 keeps low bytes", S_BUILTIN, NULL, 1200, 850, "E9 00 20 AC", AMPLE,
     RC_OK, "E9 20", 0, 0},
    {"built-in 850->1200 as ISO-8859-1", S_BUILTIN, NULL, 850, 1200, "E9", AMPLE, RC_OK,
     "E9 00", 0, 0},
    {"built-in 4711 is a PC code page", S_BUILTIN, NULL, 4711, 1200, "C1 81", AMPLE, RC_OK,
     "C1 00 81 00", 0, 0},
    {"built-in 1200 odd length", S_BUILTIN, NULL, 1200, 37, "41 00 42", 8, RC_ILLEGAL_SEQUENCE,
     NULL, 8, 1},
    {"built-in 850->37 exact capacity", S_BUILTIN, NULL, 850, 37, "48 65", 2, RC_OK, "C8 85", 0,
     0},
    {"built-in 850->37 one byte short", S_BUILTIN, NULL, 850, 37, "48 65", 1,
     RC_OUTPUT_TOO_SMALL, NULL, 1, 1},
    {"built-in 37->1200 exact capacity", S_BUILTIN, NULL, 37, 1200, "C1 C2", 4, RC_OK,
     "41 00 42 00", 0, 0},
    {"built-in 37->1200 one byte short", S_BUILTIN, NULL, 37, 1200, "C1 C2", 3,
     RC_OUTPUT_TOO_SMALL, NULL, 3, 1},
    {"built-in 1200->37 exact capacity", S_BUILTIN, NULL, 1200, 37, "41 00 42 00", 2, RC_OK,
     "C1 C2", 0, 0},
    {"built-in 1200->37 one byte short", S_BUILTIN, NULL, 1200, 37, "41 00 42 00", 1,
     RC_OUTPUT_TOO_SMALL, NULL, 1, 1},
    {"built-in capacity 0 is no size query", S_BUILTIN, NULL, 850, 37, "48", 0,
     RC_OUTPUT_TOO_SMALL, NULL, 0, 1},

    /* Table-driven: only a table converts these ("日本語 ABC"). */
    {"table 930->1200", S_DATA, "IBM-930", 930, 1200, "0E 45 62 45 66 48 E7 0F 40 C1 C2 C3",
     AMPLE, RC_OK, "E5 65 2C 67 9E 8A 20 00 41 00 42 00 43 00", 0, 0},
    {"table 1200->930", S_DATA, "IBM-930", 1200, 930,
     "E5 65 2C 67 9E 8A 20 00 41 00 42 00 43 00", AMPLE, RC_OK,
     "0E 45 62 45 66 48 E7 0F 40 C1 C2 C3", 0, 0},
    {"table 943->1200", S_DATA, "IBM-943", 943, 1200, "93 FA 96 7B 8C EA 20 41 42 43", AMPLE,
     RC_OK, "E5 65 2C 67 9E 8A 20 00 41 00 42 00 43 00", 0, 0},
    {"table 1200->943", S_DATA, "IBM-943", 1200, 943, "E5 65 2C 67 9E 8A 20 00 41 00 42 00 43 00",
     AMPLE, RC_OK, "93 FA 96 7B 8C EA 20 41 42 43", 0, 0},
    {"table 943->930 through UCS-2", S_DATA, "IBM-943 IBM-930", 943, 930,
     "93 FA 96 7B 8C EA 20 41 42 43", AMPLE, RC_OK, "0E 45 62 45 66 48 E7 0F 40 C1 C2 C3", 0, 0},
    {"table 930->1200 size query", S_DATA, "IBM-930", 930, 1200,
     "0E 45 62 45 66 48 E7 0F 40 C1 C2 C3", 0, RC_OK, NULL, 14, 1},
    {"table 930->1200 exact capacity", S_DATA, "IBM-930", 930, 1200, "0E 45 62 0F C1", 4, RC_OK,
     "E5 65 41 00", 0, 0},
    {"table 930->1200 one unit short", S_DATA, "IBM-930", 930, 1200, "0E 45 62 0F C1", 3,
     RC_OUTPUT_TOO_SMALL, "E5 65", 0, 0},
    {"table 930->1200 input cut after shift-out", S_DATA, "IBM-930", 930, 1200, "C1 0E 45", AMPLE,
     RC_INCOMPLETE_INPUT, NULL, UNCHECKED, 0},
    {"table 930->1200 shift-in in single-byte state", S_DATA, "IBM-930", 930, 1200, "0F C1",
     AMPLE, RC_ILLEGAL_SEQUENCE, NULL, 0, 1},
    {"table 943->1200 input cut after lead byte", S_DATA, "IBM-943", 943, 1200, "41 93", AMPLE,
     RC_INCOMPLETE_INPUT, NULL, UNCHECKED, 0},
    {"table 4711 named IBM-037 by oxtcpcs.cfg", S_DATA, "IBM-037", 4711, 1200, "C1 81", AMPLE,
     RC_OK, "41 00 61 00", 0, 0},
};

/* A code page may have two rows with different names, as 4711 has, provided their scenario bits do
   not overlap. */
typedef struct NameCase {
    unsigned scenarios;
    uint32_t code_page;
    const char *name;
} NameCase;

/* The data directories' "oxtcpcs.cfg" (tests/host/oxtcpcs.cfg) names 4711 and 4713. */
static const NameCase name_cases[] = {
    {S_ALL, 37, "IBM-037"},
    {S_ALL, 850, "IBM-850"},
    {S_ALL, 5, "IBM-005"},
    {S_ALL, 1388, "IBM-1388"},
    {S_ALL, 1200, "UCS-2"},
    {S_ALL, 13488, "UCS-2"},
    {S_BUILTIN, 4711, "IBM-4711"},
    {S_DATA, 4711, "IBM-037"},
    {S_DATA, 4712, "IBM-4712"}, /* its line begins with a blank */
    {S_DATA, 4713, "NAME WITH BLANKS"},
};

/* ---- reporting ----------------------------------------------------------- */

void host_pass(HostContext *ctx, const char *name) {
    ctx->passed++;
    printf("PASS  %s\n", name);
    /* Flushed at once, so the lines printed so far survive if a later call into the library
       crashes the process. */
    fflush(stdout);
}

/* format and its arguments give the reason, printed on the same line as the case name. It does not
   end the case: the caller must return or remember the failure, or a pass could be counted as
   well. */
void host_fail(HostContext *ctx, const char *name, const char *format, ...) {
    va_list args;
    ctx->failed++;
    printf("FAIL  %s: ", name);
    va_start(args, format);
    vprintf(format, args);
    va_end(args);
    printf("\n");
    fflush(stdout);
}

void host_skip(HostContext *ctx, const char *name, const char *reason) {
    ctx->skipped++;
    printf("SKIP  %s: %s\n", name, reason);
    fflush(stdout);
}

/* Each name gives a single bit. The combined values S_DATA and S_ALL are for the case tables and
   cannot be chosen by name. */
unsigned host_scenario(const char *name) {
    if (strcmp(name, "builtin") == 0) return S_BUILTIN;
    if (strcmp(name, "config") == 0) return S_CONFIG;
    if (strcmp(name, "locpath") == 0) return S_LOCPATH;
    if (strcmp(name, "oxt") == 0) return S_OXT;
    return 0;
}

/* ---- helpers ------------------------------------------------------------- */

/* Parses blank-separated hex bytes; returns the count or -1. */
static int parse_hex(const char *text, unsigned char *out, int room) {
    /* Counts the bytes stored so far, so empty text returns 0, which is a valid empty input and
       not an error. */
    int n = 0;
    while (*text != '\0') {
        char *end;
        unsigned long v;
        if (*text == ' ') {
            text++;
            continue;
        }
        v = strtoul(text, &end, 16);
        /* Refuses text that is no number, a value above one byte and a byte that no longer fits.
           Bytes therefore need blanks between them: "C100" reads as one number, 0xC100, and fails. */
        if (end == text || v > 0xFF || n == room) return -1;
        out[n++] = (unsigned char)v;
        /* strtoul left end behind the last digit, so the next round starts at the blank or at the
           end of the text. */
        text = end;
    }
    return n;
}

static void format_hex(const unsigned char *bytes, uint32_t n, char *out, size_t room) {
    size_t used = 0;
    uint32_t i;
    /* Makes the result an empty string when there are no bytes to show. */
    out[0] = '\0';
    /* A step adds up to three characters and a NUL, so four places must remain. Long output is cut
       short: in a room of 768, 255 bytes take 764 characters and the loop stops. */
    for (i = 0; i < n && used + 4 < room; i++)
        used += (size_t)snprintf(out + used, room - used, i ? " %02X" : "%02X", bytes[i]);
}

static int same_text(const char *a, const char *b) {
    /* Two missing strings are equal and one missing string differs from any text; strcmp must not
       see NULL. */
    if (a == NULL || b == NULL) return a == b;
    return strcmp(a, b) == 0;
}

/* Why a table-driven case cannot run here, or NULL when it can. */
static const char *missing_table(HostContext *ctx, const char *tables, char *why, size_t room) {
    /* Room for a name of 64 characters and its NUL. */
    char name[65];
    const char *p = tables;
    while (*p != '\0') {
        /* Takes the name up to the next blank or the end. "IBM-943 IBM-930" is probed as two files
           of seven characters each, and the first one absent decides the answer. */
        size_t len = strcspn(p, " ");
        char path[1024];
        if (len > 0 && len < sizeof name) {
            memcpy(name, p, len);
            name[len] = '\0';
            snprintf(path, sizeof path, "%s%c%s", ctx->table_dir, ctx->separator, name);
            if (!host_path_exists(path)) {
                /* The message goes into the caller's buffer, and the returned pointer is that
                   buffer, so it lives as long as the caller keeps it. */
                snprintf(why, room, "table %s not present", path);
                return why;
            }
        }
        p += len;
        while (*p == ' ') p++;
    }
    return NULL;
}

/* ---- interface cases ----------------------------------------------------- */

/* On Windows the directory goes in front of LOCPATH; elsewhere the library
 * keeps it itself and the environment (LOCPATH is also the C library's
 * locale path there) stays as it was. The cases that follow show that the
 * tables are found either way. */
static void case_config(HostContext *ctx) {
#ifdef _WIN32
    const char *name = "QorICONV_Config prepends to LOCPATH";
#else
    const char *name = "QorICONV_Config leaves LOCPATH alone";
#endif
    /* Read before the call, to have the earlier state to compare with. */
    const char *old = host_getenv("LOCPATH");
    char expected[2048];
    const char *now;
    ResultCode rc;
#ifdef _WIN32
    /* With an earlier value the directory comes first, then a semicolon: "D" in front of "X" gives
       "D;X". The text is built before the call, since a change of the environment may invalidate
       the pointer held in old. */
    if (old != NULL)
        snprintf(expected, sizeof expected, "%s;%s", ctx->dir, old);
    else
        snprintf(expected, sizeof expected, "%s", ctx->dir);
#else
    /* The expected text is the old value itself. An unset variable becomes an empty string here,
       so the checks below compare set and unset separately. */
    snprintf(expected, sizeof expected, "%s", old != NULL ? old : "");
#endif
    rc = ctx->api.config(ctx->dir);
    /* Fetched again, because the earlier pointer need not show a change. */
    now = host_getenv("LOCPATH");
    if (rc != RC_OK)
        host_fail(ctx, name, "result %d", (int)rc);
#ifndef _WIN32
    else if ((now == NULL) != (old == NULL))
        host_fail(ctx, name, "LOCPATH is \"%s\", expected it %s", now ? now : "(unset)",
                  old ? "set" : "unset");
#endif
    else if (now != NULL && !same_text(now, expected))
        host_fail(ctx, name, "LOCPATH is \"%s\", expected \"%s\"", now ? now : "(unset)",
                  expected);
#ifdef _WIN32
    else if (now == NULL)
        host_fail(ctx, name, "LOCPATH is unset, expected \"%s\"", expected);
#endif
    else
        host_pass(ctx, name);
}

static void case_config_null(HostContext *ctx) {
    const char *name = "QorICONV_Config(NULL) changes nothing";
    char before[2048];
    const char *old = host_getenv("LOCPATH");
    /* Kept apart from the copied text, which is empty both for an unset variable and for one set
       to nothing. */
    int was_set = old != NULL;
    ResultCode rc;
    snprintf(before, sizeof before, "%s", old ? old : "");
    rc = ctx->api.config(NULL);
    old = host_getenv("LOCPATH");
    if (rc != RC_OK)
        host_fail(ctx, name, "result %d", (int)rc);
    else if ((old != NULL) != was_set || (old != NULL && strcmp(old, before) != 0))
        host_fail(ctx, name, "LOCPATH changed to \"%s\"", old ? old : "(unset)");
    else
        host_pass(ctx, name);
}

static void case_term_null(HostContext *ctx) {
    /* Closing no handle counts as a success, so a host may call this after an open that failed. */
    ResultCode rc = ctx->api.term(NULL);
    if (rc != RC_OK)
        host_fail(ctx, "QorICONV_Term(NULL)", "result %d", (int)rc);
    else
        host_pass(ctx, "QorICONV_Term(NULL)");
}

static void case_null_arguments(HostContext *ctx) {
    const char *name = "null arguments give RC_FAILED";
    unsigned char in[4] = {0x48, 0x65, 0x6C, 0x6C};
    unsigned char out[16];
    uint32_t len = sizeof out;
    ConversionHandle *h = NULL;
    ResultCode rc;
    /* Set by a failed check so that the remaining ones still run. One run can report several
       failures, but it reports a pass only when there were none. */
    int bad = 0;

    rc = ctx->api.init(850, 37, NULL);
    if (rc != RC_FAILED) {
        host_fail(ctx, name, "QorICONV_Init(850, 37, NULL) gave %d", (int)rc);
        bad = 1;
    }
    rc = ctx->api.code_page_to_code_set(37, NULL);
    if (rc != RC_FAILED) {
        host_fail(ctx, name, "QorICONV_CodePageToCodeSet(37, NULL) gave %d", (int)rc);
        bad = 1;
    }
    rc = ctx->api.convert(NULL, in, sizeof in, out, &len);
    if (rc != RC_FAILED) {
        host_fail(ctx, name, "QorICONV_Convert with a NULL handle gave %d", (int)rc);
        bad = 1;
    }
    /* The checks below need a real handle: with a NULL one, RC_FAILED would prove nothing about
       the argument under test. If opening fails, the case ends here. */
    rc = ctx->api.init(850, 37, &h);
    if (rc != RC_OK || h == NULL) {
        host_fail(ctx, name, "QorICONV_Init(850, 37) gave %d", (int)rc);
        return;
    }
    /* Set again before the call because the length is also an output and an earlier call may have
       changed it. */
    len = sizeof out;
    rc = ctx->api.convert(h, NULL, sizeof in, out, &len);
    if (rc != RC_FAILED) {
        host_fail(ctx, name, "NULL input gave %d", (int)rc);
        bad = 1;
    }
    len = sizeof out;
    rc = ctx->api.convert(h, in, sizeof in, NULL, &len);
    if (rc != RC_FAILED) {
        host_fail(ctx, name, "NULL output gave %d", (int)rc);
        bad = 1;
    }
    rc = ctx->api.convert(h, in, sizeof in, out, NULL);
    if (rc != RC_FAILED) {
        host_fail(ctx, name, "NULL output length gave %d", (int)rc);
        bad = 1;
    }
    /* The handle must still close normally after the three refused calls. */
    rc = ctx->api.term(h);
    if (rc != RC_OK) {
        host_fail(ctx, name, "QorICONV_Term gave %d", (int)rc);
        bad = 1;
    }
    if (!bad) host_pass(ctx, name);
}

/* ---- table cases --------------------------------------------------------- */

static void run_name_case(HostContext *ctx, const NameCase *c) {
    char label[160];
    char out[80];
    ResultCode rc;
    snprintf(label, sizeof label, "code set name of %u", (unsigned)c->code_page);
    /* Filled with a nonzero byte, so a NUL found later was written by the library. Without this, a
       name left unterminated could pass by chance. */
    memset(out, ZEQ_HOST_SENTINEL, sizeof out);
    /* The buffer has 80 bytes while the NUL must lie in the first 65, that is, after at most 64
       characters. strcmp runs only once that NUL has been found. */
    rc = ctx->api.code_page_to_code_set(c->code_page, out);
    if (rc != RC_OK)
        host_fail(ctx, label, "result %d", (int)rc);
    else if (memchr(out, '\0', 65) == NULL)
        host_fail(ctx, label, "no NUL within 65 bytes");
    else if (strcmp(out, c->name) != 0)
        host_fail(ctx, label, "\"%s\", expected \"%s\"", out, c->name);
    else
        host_pass(ctx, label);
}

/* A table-driven case needs its tables and a library that converts with them.
 * A converter-backed handle answers capacity 0 with the size it needs (or
 * with the input's own fault); a handle on the built-in tables answers it
 * with RC_OUTPUT_TOO_SMALL. */
static int converter_used(HostContext *ctx, const ConversionCase *c, const unsigned char *in,
                          int n) {
    ConversionHandle *h = NULL;
    /* A real address even though the capacity is 0; a NULL output would be refused as an argument
       and hide the answer wanted here. */
    unsigned char scratch[1] = {0};
    uint32_t len = 0;
    ResultCode rc;
    /* A pair that cannot be opened counts as not converted by a table. */
    if (ctx->api.init(c->from, c->to, &h) != RC_OK || h == NULL) return 0;
    rc = ctx->api.convert(h, in, (uint32_t)n, scratch, &len);
    /* The probe closes its own handle, so the case proper starts on a fresh one. */
    ctx->api.term(h);
    /* Faulty input counts as a converter too: for "C1 0E 45" the expected fault is
       RC_INCOMPLETE_INPUT, which differs from RC_OUTPUT_TOO_SMALL. */
    return rc != RC_OUTPUT_TOO_SMALL;
}

static void run_conversion_case(HostContext *ctx, const ConversionCase *c) {
    unsigned char in[ZEQ_HOST_MAX_BYTES];
    unsigned char expected[ZEQ_HOST_MAX_BYTES];
    unsigned char buffer[2 * ZEQ_HOST_MAX_BYTES + ZEQ_HOST_GUARD];
    char shown[3 * ZEQ_HOST_MAX_BYTES];
    int n = parse_hex(c->input, in, sizeof in);
    /* Without expected bytes the array stays unset; the comparison further down is then not
       reached. */
    int expected_n = c->output ? parse_hex(c->output, expected, sizeof expected) : 0;
    uint32_t capacity, len;
    ConversionHandle *h = NULL;
    ResultCode rc;
    uint32_t i;

    if (n < 0 || expected_n < 0) {
        host_fail(ctx, c->name, "bad hex in the case table");
        return;
    }
    /* Decides between running and skipping before anything is judged. An absent table is a skip. A
       table that is present but not used is a skip or a failure, depending on require_converters. */
    if (c->tables != NULL) {
        char why[1200];
        if (missing_table(ctx, c->tables, why, sizeof why) != NULL) {
            host_skip(ctx, c->name, why);
            return;
        }
        if (!converter_used(ctx, c, in, n)) {
            if (ctx->require_converters)
                host_fail(ctx, c->name, "the tables are present but the library converts "
                                        "with its built-in tables");
            else
                host_skip(ctx, c->name, "the library does not open table converters yet");
            return;
        }
    }

    /* AMPLE becomes 512 bytes, which leaves the last 16 bytes of the buffer as guard. */
    capacity = c->capacity == AMPLE ? 2 * ZEQ_HOST_MAX_BYTES : (uint32_t)c->capacity;
    /* Bytes that still hold the sentinel count as not written. The checks below cannot see a write
       of the sentinel value itself. */
    memset(buffer, ZEQ_HOST_SENTINEL, sizeof buffer);
    rc = ctx->api.init(c->from, c->to, &h);
    if (rc != RC_OK || h == NULL) {
        host_fail(ctx, c->name, "QorICONV_Init(%u, %u) gave %d", (unsigned)c->from,
                  (unsigned)c->to, (int)rc);
        return;
    }
    len = capacity;
    rc = ctx->api.convert(h, in, (uint32_t)n, buffer, &len);
    /* Closed before the results are checked, so the early returns below leave no handle open. */
    if (ctx->api.term(h) != RC_OK) {
        host_fail(ctx, c->name, "QorICONV_Term failed");
        return;
    }

    /* Covers all of the buffer behind the capacity, not just the last 16 bytes: with a capacity of
       9 it starts at byte 9. */
    for (i = capacity; i < sizeof buffer; i++) {
        if (buffer[i] != ZEQ_HOST_SENTINEL) {
            host_fail(ctx, c->name, "wrote past the capacity of %u bytes", (unsigned)capacity);
            return;
        }
    }
    /* Checked before the output, since a wrong code explains most differences in length; the
       length is printed to help. */
    if (rc != c->rc) {
        host_fail(ctx, c->name, "result %d, expected %d (output length %u)", (int)rc, (int)c->rc,
                  (unsigned)len);
        return;
    }
    if (c->output != NULL) {
        /* The length is compared first and must match exactly; extra bytes fail even when the
           beginning is right. */
        if (len != (uint32_t)expected_n || memcmp(buffer, expected, (size_t)expected_n) != 0) {
            /* The reported length may exceed the capacity, so what is shown is limited to the
               bytes the call was allowed to write. */
            format_hex(buffer, len <= capacity ? len : capacity, shown, sizeof shown);
            host_fail(ctx, c->name, "output [%s] (%u bytes), expected [%s]", shown,
                      (unsigned)len, c->output);
            return;
        }
    } else if (c->output_length != UNCHECKED && len != (uint32_t)c->output_length) {
        /* Reached by rows without expected bytes. A length of 9 after a refused call with room for
           9 means the library left the value as it was. */
        host_fail(ctx, c->name, "output length %u, expected %d", (unsigned)len, c->output_length);
        return;
    }
    /* Stricter than the check in the other branch: no byte within the capacity may change,
       whatever length was reported. With capacity 0 the loop has nothing to look at and the guard
       check above does the work. */
    if (c->untouched) {
        for (i = 0; i < capacity; i++) {
            if (buffer[i] != ZEQ_HOST_SENTINEL) {
                host_fail(ctx, c->name, "wrote byte %u although it must write nothing",
                          (unsigned)i);
                return;
            }
        }
    } else if (len <= capacity) {
        /* Bytes between the reported length and the capacity must be unchanged. With a capacity of
           3 and a length of 2, byte 2 must still hold the sentinel. */
        for (i = len; i < capacity; i++) {
            if (buffer[i] != ZEQ_HOST_SENTINEL) {
                host_fail(ctx, c->name, "wrote byte %u beyond the output length %u", (unsigned)i,
                          (unsigned)len);
                return;
            }
        }
    }
    host_pass(ctx, c->name);
}

/* ---- the run ------------------------------------------------------------- */

static int check_setup(HostContext *ctx) {
    const char *locpath = host_getenv("LOCPATH");
    /* Checks that the process was started as its scenario demands. A wrong environment would send
       the library to other tables, and the cases would fail for reasons of their own. */
    switch (ctx->scenario) {
    case S_BUILTIN:
    case S_OXT:
        if (locpath != NULL) {
            host_fail(ctx, "setup", "LOCPATH must not be set in this scenario (it is \"%s\")",
                      locpath);
            return 0;
        }
        /* Relative lookups in the working directory then start from the directory given for this
           run. */
        if (host_change_directory(ctx->dir) != 0) {
            host_fail(ctx, "setup", "cannot change to the directory \"%s\"", ctx->dir);
            return 0;
        }
        break;
    case S_LOCPATH:
        /* Compares the beginning only, so further directories may follow in LOCPATH. */
        if (locpath == NULL || strncmp(locpath, ctx->dir, strlen(ctx->dir)) != 0) {
            host_fail(ctx, "setup", "LOCPATH must begin with \"%s\" (it is \"%s\")", ctx->dir,
                      locpath ? locpath : "(unset)");
            return 0;
        }
        break;
    /* The config scenario demands nothing here; case_config handles either state of LOCPATH. */
    default:
        break;
    }
    return 1;
}

/* Failures are looked at first. Then 77 needs skips and no pass at all: 0 passed and 3 skipped
   give 77, while 5 passed and 3 skipped give 0. host_run itself returns just 0 or 1, so the 77
   comes from here. */
int host_exit_status(const HostContext *ctx) {
    printf("%d passed, %d skipped, %d failed\n", ctx->passed, ctx->skipped, ctx->failed);
    fflush(stdout);
    if (ctx->failed > 0) return 1;
    if (ctx->passed == 0 && ctx->skipped > 0) return 77;
    return 0;
}

/* Adds to the counters in ctx without clearing them, so they must be zero before the first case. A
   failed setup returns at once, since the cases would then run under the wrong conditions. */
int host_run(HostContext *ctx) {
    size_t i;
    if (!check_setup(ctx)) return 1;

    /* Before the first lookup: the configuration file is read only once. */
    if (ctx->scenario == S_CONFIG) case_config(ctx);

    if (ctx->scenario == S_BUILTIN && host_path_exists(ctx->default_root)) {
        /* The built-in cases would meet real tables. */
        host_fail(ctx, "setup", "the default root \"%s\" exists on this machine",
                  ctx->default_root);
        return 1;
    }

    /* These three run in all scenarios, ahead of the tables, because they do not depend on which
       data is found. */
    case_config_null(ctx);
    case_term_null(ctx);
    case_null_arguments(ctx);
    /* A row runs when its bits include the current one: S_DATA is 2 + 4 + 8 = 14, so it matches
       S_LOCPATH, 4, but not S_BUILTIN, 1. */
    for (i = 0; i < sizeof name_cases / sizeof name_cases[0]; i++)
        if (name_cases[i].scenarios & ctx->scenario) run_name_case(ctx, &name_cases[i]);
    for (i = 0; i < sizeof conversion_cases / sizeof conversion_cases[0]; i++)
        if (conversion_cases[i].scenarios & ctx->scenario)
            run_conversion_case(ctx, &conversion_cases[i]);
    /* Skipped cases do not count against the run, and a failure counted in ctx before this call
       does. */
    return ctx->failed > 0 ? 1 : 0;
}
