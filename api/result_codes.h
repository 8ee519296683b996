// Where the outcome of a conversion becomes the host's result.
//
// The way up, layer by layer:
//   table layer   a kernel and the table object's calls return a TableResult
//                 (table/uconv_object.h) and nothing else;
//   converter     every class's exec returns one ExecResult
//                 (converter/converter.h): its status (exec_status_of,
//                 converter/converter_internal.h, from a table's result),
//                 how far it read and wrote, its substitutions and where it
//                 stopped; a pivot passes its stages' results on;
//   host          the two functions below are the one place each where a
//                 status becomes the result of the five QorICONV_ functions
//                 (step_convert, api/conversion_step.cpp) or of the streaming
//                 interface (api/stream.cpp).
//
// Opens report through OpenOutcome (locate/open_outcome.h) instead; of its
// statuses only kNoMemory fails an open (RC_NO_MEMORY, ZEQ_NO_MEMORY).
#pragma once

#include "converter/converter.h"
#include "zeqiconv.h"
#include "zeqiconv_stream.h"

namespace zeq {

inline ResultCode result_code_of(ExecStatus status) {
    switch (status) {
        case ExecStatus::kOk: return RC_OK;
        case ExecStatus::kOutputFull: return RC_OUTPUT_TOO_SMALL;
        case ExecStatus::kIncomplete: return RC_INCOMPLETE_INPUT;
        case ExecStatus::kStopped: return RC_ILLEGAL_SEQUENCE;
        case ExecStatus::kNoMemory: return RC_NO_MEMORY;
        default: return RC_FAILED;
    }
}

// A stop (kStopped) is made ZEQ_ILLEGAL_INPUT here and told apart from an
// unmappable character where the stream records it.
inline ZeqStatus stream_status_of(ExecStatus status) {
    switch (status) {
        case ExecStatus::kOk: return ZEQ_OK;
        case ExecStatus::kOutputFull: return ZEQ_OUTPUT_FULL;
        case ExecStatus::kStopped: return ZEQ_ILLEGAL_INPUT;
        case ExecStatus::kIncomplete: return ZEQ_INCOMPLETE_INPUT;
        case ExecStatus::kNoMemory: return ZEQ_NO_MEMORY;
        default: return ZEQ_FAILED;
    }
}

}  // namespace zeq
