// Where a failure of a conversion becomes the host's result code.
//
// The way up, layer by layer:
//   table layer   a kernel returns a TableResult (table/uconv_object.h) and
//                 sets errno beside it: kTableOutputFull E2BIG,
//                 kTableNoMapping EILSEQ, kTableIncomplete EINVAL,
//                 kTableBadArgument EBADF;
//   converter     the class's exec keeps that errno in the descriptor's error
//                 word (converter/ucs_converter.cpp, converter/utf8_converter.cpp,
//                 converter/pivot_converter.cpp) and returns kConverterError;
//                 converter_exec (converter/converter.cpp) puts the word back
//                 into errno, and leaves the caller's errno alone on success;
//   host          the functions below turn that errno into the result of the
//                 five QorICONV_ functions (step_convert, api/conversion_step.cpp)
//                 or of the streaming interface (api/stream.cpp).
//
// Opens report through OpenOutcome (locate/open_outcome.h) instead; of its
// statuses only kNoMemory fails an open (RC_NO_MEMORY, ZEQ_NO_MEMORY).
#pragma once

#include <cerrno>

#include "zeqiconv.h"
#include "zeqiconv_stream.h"

namespace zeq {

inline ResultCode result_from_errno(int error) {
    switch (error) {
        case 0: return RC_OK;
        case E2BIG: return RC_OUTPUT_TOO_SMALL;
        case EINVAL: return RC_INCOMPLETE_INPUT;
        case EILSEQ: return RC_ILLEGAL_SEQUENCE;
        case ENOMEM: return RC_NO_MEMORY;
        default: return RC_FAILED;
    }
}

inline ZeqStatus stream_status_from_errno(int error) {
    switch (error) {
        case 0: return ZEQ_OK;
        case E2BIG: return ZEQ_OUTPUT_FULL;
        case EILSEQ: return ZEQ_ILLEGAL_INPUT;
        case EINVAL: return ZEQ_INCOMPLETE_INPUT;
        case ENOMEM: return ZEQ_NO_MEMORY;
        default: return ZEQ_FAILED;
    }
}

}  // namespace zeq
