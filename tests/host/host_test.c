/* Linux host: loads libzeqiconv.so with dlopen, finds the five functions by
 * name with dlsym and runs the shared case table (host_cases.c), then finds
 * the streaming functions the same way and runs their case table
 * (stream_cases.c).
 *
 *   host_test LIBRARY SCENARIO DIR
 *
 * SCENARIO and DIR as in host_cases.h; tests/host/CMakeLists.txt sets up the
 * data directory and the environment of each scenario. */
#define _POSIX_C_SOURCE 200809L
#include <dlfcn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "host_cases.h"
#include "stream_cases.h"

int host_path_exists(const char *path) {
    struct stat st;
    return stat(path, &st) == 0;
}

int host_change_directory(const char *dir) { return chdir(dir); }

const char *host_getenv(const char *name) { return getenv(name); }

static void *find(void *library, const char *name, int *missing) {
    void *symbol = dlsym(library, name);
    if (symbol == NULL) {
        printf("FAIL  load: %s not found: %s\n", name, dlerror());
        *missing = 1;
    }
    return symbol;
}

int main(int argc, char **argv) {
    HostContext ctx;
    ZeqStreamApi stream_api;
    void *stream_fns[ZEQ_STREAM_FUNCTION_COUNT];
    int i;
    char table_dir[1024];
    void *library;
    int missing = 0;

    if (argc != 4 || host_scenario(argv[2]) == 0) {
        fprintf(stderr, "usage: %s LIBRARY builtin|config|locpath|oxt DIR\n", argv[0]);
        return 2;
    }
    /* Never closed: the library keeps its loaded tables for the process. */
    library = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
    if (library == NULL) {
        printf("FAIL  load: %s\n", dlerror());
        return 1;
    }
    memset(&ctx, 0, sizeof ctx);
    ctx.api.init = (ZeqInitFn)find(library, "QorICONV_Init", &missing);
    ctx.api.convert = (ZeqConvertFn)find(library, "QorICONV_Convert", &missing);
    ctx.api.term = (ZeqTermFn)find(library, "QorICONV_Term", &missing);
    ctx.api.config = (ZeqConfigFn)find(library, "QorICONV_Config", &missing);
    ctx.api.code_page_to_code_set =
        (ZeqCodeSetFn)find(library, "QorICONV_CodePageToCodeSet", &missing);
    if (missing) return 1;
    printf("PASS  load: the five functions found by name\n");

    ctx.scenario = host_scenario(argv[2]);
    ctx.dir = argv[3];
    ctx.separator = '/';
    /* "\OXT" is "/OXT" here, whatever the working directory. */
    ctx.default_root = "/OXT/uconvTab";
    if (ctx.scenario == S_OXT)
        snprintf(table_dir, sizeof table_dir, "%s", ctx.default_root);
    else
        snprintf(table_dir, sizeof table_dir, "%s/uconvTab", ctx.dir);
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
    return host_exit_status(&ctx);
}
