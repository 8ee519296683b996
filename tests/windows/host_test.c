/* Windows host: loads ZEQICONV.dll with LoadLibraryA, finds the five
 * functions by name with GetProcAddress and runs the shared case table
 * (tests/host/host_cases.c), then the streaming functions and their case
 * table (tests/host/stream_cases.c), then checks the calling convention.
 *
 *   host_test.exe DLL-PATH SCENARIO DIR
 *
 * SCENARIO and DIR as in host_cases.h; tests/windows/CMakeLists.txt prepares
 * the Wine prefix and the environment of each scenario. */
#include <windows.h>
#include <direct.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "host_cases.h"
#include "stream_cases.h"

int host_path_exists(const char *path) { return GetFileAttributesA(path) != INVALID_FILE_ATTRIBUTES; }

int host_change_directory(const char *dir) { return _chdir(dir); }

/* The runtime's own environment, which the DLL's _putenv updates. */
const char *host_getenv(const char *name) { return getenv(name); }

typedef void (*AnyFn)(void);

static AnyFn find(HMODULE library, const char *name, int *missing) {
    AnyFn fn = (AnyFn)GetProcAddress(library, name);
    if (fn == NULL) {
        printf("FAIL  load: %s not found (error %lu)\n", name, (unsigned long)GetLastError());
        *missing = 1;
    }
    return fn;
}

#if defined(__i386__)
/* Calls `fn` with `n` 32-bit arguments pushed right to left, as a cdecl
 * caller does, and tells whether the callee returned with the arguments still
 * on the stack: under cdecl the caller removes them, whereas a stdcall callee
 * pops them itself. The stack is 16-byte aligned at the call. */
static uint32_t call_pushed(AnyFn fn, uint32_t n, const uint32_t *args, int *caller_cleans) {
    uint32_t result, expected;
    uintptr_t edx = (uintptr_t)args;
    __asm__ volatile(
        "movl %%esp, %%esi\n\t"
        "leal 0(,%%ecx,4), %%edi\n\t"
        "movl %%esp, %%eax\n\t"
        "subl %%edi, %%eax\n\t"
        "andl $-16, %%eax\n\t"   /* eax: the stack pointer at the call */
        "addl %%eax, %%edi\n\t"
        "xchgl %%edi, %%eax\n\t" /* edi: at the call, eax: before the pushes */
        "movl %%eax, %%esp\n\t"
        "1:\n\t"
        "testl %%ecx, %%ecx\n\t"
        "jz 2f\n\t"
        "pushl -4(%%edx,%%ecx,4)\n\t"
        "decl %%ecx\n\t"
        "jmp 1b\n\t"
        "2:\n\t"
        "call *%%ebx\n\t"
        "movl %%esp, %%edx\n\t"
        "movl %%esi, %%esp\n\t"
        : "=a"(result), "+d"(edx), "=D"(expected), "+c"(n)
        : "b"(fn)
        : "esi", "memory", "cc");
    *caller_cleans = edx == expected;
    return result;
}

#define ARG(p) ((uint32_t)(uintptr_t)(p))

static void case_cdecl(HostContext *ctx, const AnyFn fns[5]) {
    static const char *const names[5] = {"QorICONV_Init", "QorICONV_Convert", "QorICONV_Term",
                                         "QorICONV_Config", "QorICONV_CodePageToCodeSet"};
    const char *label = "cdecl: the caller removes the arguments";
    ConversionHandle *h = NULL;
    unsigned char in[2] = {0xC1, 0xC2}, out[8] = {0};
    uint32_t out_len = sizeof out;
    char name[65] = {0};
    int clean[5] = {0, 0, 0, 0, 0};
    uint32_t rc[5];
    int i, bad = 0;

    {
        uint32_t a[3] = {37, 37, ARG(&h)};
        rc[0] = call_pushed(fns[0], 3, a, &clean[0]);
    }
    {
        uint32_t a[5] = {ARG(h), ARG(in), 2, ARG(out), ARG(&out_len)};
        rc[1] = call_pushed(fns[1], 5, a, &clean[1]);
    }
    {
        uint32_t a[1] = {ARG(h)};
        rc[2] = call_pushed(fns[2], 1, a, &clean[2]);
    }
    {
        uint32_t a[1] = {0};
        rc[3] = call_pushed(fns[3], 1, a, &clean[3]);
    }
    {
        uint32_t a[2] = {37, ARG(name)};
        rc[4] = call_pushed(fns[4], 2, a, &clean[4]);
    }
    for (i = 0; i < 5; i++) {
        if (!clean[i]) {
            host_fail(ctx, label, "%s removed its own arguments", names[i]);
            bad = 1;
        } else if (rc[i] != RC_OK) {
            host_fail(ctx, label, "%s gave %u", names[i], (unsigned)rc[i]);
            bad = 1;
        }
    }
    if (!bad && (out_len != 2 || out[0] != 0xC1 || out[1] != 0xC2 || strcmp(name, "IBM-037") != 0)) {
        host_fail(ctx, label, "wrong results through the pushed arguments");
        bad = 1;
    }
    if (!bad) host_pass(ctx, label);
}
#endif

int main(int argc, char **argv) {
    HostContext ctx;
    char table_dir[1024];
    AnyFn fns[5];
    AnyFn stream_fns[ZEQ_STREAM_FUNCTION_COUNT];
    ZeqStreamApi stream_api;
    HMODULE library;
    int i;
    int missing = 0;

    if (argc != 4 || host_scenario(argv[2]) == 0) {
        fprintf(stderr, "usage: %s DLL builtin|config|locpath|oxt DIR\n", argv[0]);
        return 2;
    }
    /* Never freed: the library keeps its loaded tables for the process. */
    library = LoadLibraryA(argv[1]);
    if (library == NULL) {
        printf("FAIL  load: LoadLibraryA(\"%s\") failed (error %lu)\n", argv[1],
               (unsigned long)GetLastError());
        return 1;
    }
    fns[0] = find(library, "QorICONV_Init", &missing);
    fns[1] = find(library, "QorICONV_Convert", &missing);
    fns[2] = find(library, "QorICONV_Term", &missing);
    fns[3] = find(library, "QorICONV_Config", &missing);
    fns[4] = find(library, "QorICONV_CodePageToCodeSet", &missing);
    if (missing) return 1;
    printf("PASS  load: the five functions found by name\n");

    memset(&ctx, 0, sizeof ctx);
    ctx.api.init = (ZeqInitFn)fns[0];
    ctx.api.convert = (ZeqConvertFn)fns[1];
    ctx.api.term = (ZeqTermFn)fns[2];
    ctx.api.config = (ZeqConfigFn)fns[3];
    ctx.api.code_page_to_code_set = (ZeqCodeSetFn)fns[4];
    ctx.scenario = host_scenario(argv[2]);
    ctx.dir = argv[3];
    ctx.separator = '\\';
    /* The default root on the current drive, which the scenario has chosen. */
    ctx.default_root = "\\OXT\\uconvTab";
    if (ctx.scenario == S_OXT)
        snprintf(table_dir, sizeof table_dir, "%s", ctx.default_root);
    else
        snprintf(table_dir, sizeof table_dir, "%s\\uconvTab", ctx.dir);
    ctx.table_dir = table_dir;
    ctx.require_converters = getenv("ZEQ_HOST_REQUIRE_CONVERTERS") != NULL &&
                             strcmp(getenv("ZEQ_HOST_REQUIRE_CONVERTERS"), "1") == 0;
    ctx.passed = 1; /* the load */

    host_run(&ctx);

    for (i = 0; i < ZEQ_STREAM_FUNCTION_COUNT; i++)
        stream_fns[i] = find(library, zeq_stream_function_names[i], &missing);
    if (missing) return 1;
    memcpy(&stream_api, stream_fns, sizeof stream_api);
    stream_run(&ctx, &stream_api);
#if defined(__i386__)
    case_cdecl(&ctx, fns);
#endif
    return host_exit_status(&ctx);
}
