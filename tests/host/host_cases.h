/* The host programs' shared part: the five entry points as a host finds them,
 * the run context and the case runner. host_cases.c holds the case tables;
 * host_test.c (Linux, dlopen) and tests/windows/host_test.c (Windows,
 * LoadLibraryA) supply the loading and the few platform calls below. */
#ifndef ZEQ_HOST_CASES_H
#define ZEQ_HOST_CASES_H

#include <stdint.h>

#include "zeqiconv.h"

typedef ResultCode(ZEQICONV_CALL *ZeqInitFn)(uint32_t, uint32_t, ConversionHandle **);
typedef ResultCode(ZEQICONV_CALL *ZeqConvertFn)(ConversionHandle *, const void *, uint32_t,
                                                void *, uint32_t *);
typedef ResultCode(ZEQICONV_CALL *ZeqTermFn)(ConversionHandle *);
typedef ResultCode(ZEQICONV_CALL *ZeqConfigFn)(const char *);
typedef ResultCode(ZEQICONV_CALL *ZeqCodeSetFn)(uint32_t, char *);

typedef struct ZeqApi {
    ZeqInitFn init;
    ZeqConvertFn convert;
    ZeqTermFn term;
    ZeqConfigFn config;
    ZeqCodeSetFn code_page_to_code_set;
} ZeqApi;

/* Scenarios: one process each, since LOCPATH, the remembered data directory
 * and the once-loaded "oxtcpcs.cfg" live for the whole process.
 *   builtin  no LOCPATH, no data directory: names are the defaults and every
 *            conversion without identity uses the built-in byte tables.
 *   config   QorICONV_Config(dir) before anything else.
 *   locpath  LOCPATH names dir (set by the caller).
 *   oxt      no LOCPATH; the working directory holds "oxtcpcs.cfg" and its
 *            drive the default root "\OXT" with the tables. */
enum {
    S_BUILTIN = 1,
    S_CONFIG = 2,
    S_LOCPATH = 4,
    S_OXT = 8,
    S_DATA = S_CONFIG | S_LOCPATH | S_OXT, /* "oxtcpcs.cfg" and tables reachable */
    S_ALL = S_BUILTIN | S_DATA
};

typedef struct HostContext {
    ZeqApi api;
    unsigned scenario;           /* one S_ value */
    const char *dir;             /* data directory (config, locpath) or working directory */
    const char *table_dir;       /* where the tables of this scenario are probed for */
    const char *default_root;    /* "<root>/uconvTab" of the default root, as probed */
    char separator;              /* for probing paths: '\\' or '/' */
    int require_converters;      /* a table present but not used by the library fails */
    /* filled by host_run */
    int passed, failed, skipped;
} HostContext;

/* Supplied by each host program. */
int host_path_exists(const char *path);
int host_change_directory(const char *dir);
const char *host_getenv(const char *name);

/* Per-case reporting, also for the programs' own extra cases. */
void host_pass(HostContext *ctx, const char *name);
void host_fail(HostContext *ctx, const char *name, const char *format, ...);
void host_skip(HostContext *ctx, const char *name, const char *reason);

/* Parses a scenario name; 0 when unknown. */
unsigned host_scenario(const char *name);

/* Runs every case of ctx->scenario in table order, printing one line per case.
 * Returns the exit status: 0 all passed (some may be skipped), 1 a failure,
 * 77 nothing ran because everything was skipped. */
int host_run(HostContext *ctx);
int host_exit_status(const HostContext *ctx);

#endif
