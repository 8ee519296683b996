// Where a failure of a conversion becomes the host's result code.
//
// The way up, layer by layer:
//   table layer   a kernel returns a TableResult (table/uconv_object.h) and
//                 nothing else; table_error_number there is the one
//                 translation into an error number: kTableOutputFull E2BIG,
//                 kTableNoMapping EILSEQ, kTableIncomplete EINVAL,
//                 kTableBadArgument EBADF. uconv_from_ucs and uconv_to_ucs
//                 set errno from it for their callers;
//   converter     the class's exec reads the result, stores its number in the
//                 descriptor's error word (the UCS converter from the
//                 TableRun, converter/ucs_converter.cpp; the UTF-8 converter
//                 and the pivot their own reasons) and returns
//                 kConverterError; converter_exec (converter/converter.cpp)
//                 is the one place that puts the word into errno, and leaves
//                 the caller's errno alone on success;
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
