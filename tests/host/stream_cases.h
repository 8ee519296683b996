/* The streaming interface as a host finds it (by name, in the shared library
 * or the DLL) and the host programs' streaming case table (stream_cases.c),
 * run after the case table of host_cases.c in the same scenario. */
#ifndef ZEQ_STREAM_CASES_H
#define ZEQ_STREAM_CASES_H

#include "host_cases.h"
#include "zeqiconv_stream.h"

typedef struct ZeqStreamApi {
    ZeqStatus(ZEQICONV_CALL *open)(const char *, const char *, const ZeqOptions *, ZeqStream **,
                                   ZeqDescription *);
    ZeqStatus(ZEQICONV_CALL *open_code_pages)(uint32_t, uint32_t, const ZeqOptions *,
                                              ZeqStream **, ZeqDescription *);
    ZeqStatus(ZEQICONV_CALL *convert)(ZeqStream *, const void *, size_t, void *, size_t,
                                      uint32_t, size_t *, size_t *);
    ZeqStatus(ZEQICONV_CALL *finish)(ZeqStream *, void *, size_t, size_t *);
    ZeqStatus(ZEQICONV_CALL *reset)(ZeqStream *);
    ZeqStatus(ZEQICONV_CALL *last_error)(const ZeqStream *, ZeqError *);
    ZeqStatus(ZEQICONV_CALL *describe)(const ZeqStream *, ZeqDescription *);
    void(ZEQICONV_CALL *close)(ZeqStream *);
    ZeqStatus(ZEQICONV_CALL *list_code_sets)(ZeqListVisitor, void *);
    const char *(ZEQICONV_CALL *version)(void);
} ZeqStreamApi;

/* The exported names, in the order of the fields above. */
#define ZEQ_STREAM_FUNCTION_COUNT 10
extern const char *const zeq_stream_function_names[ZEQ_STREAM_FUNCTION_COUNT];

/* Runs the streaming cases of ctx->scenario, counting in ctx. */
void stream_run(HostContext *ctx, const ZeqStreamApi *api);

#endif
