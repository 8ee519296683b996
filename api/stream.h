// The record behind a ZeqStream, shared by the files of the streaming
// interface (stream.cpp: open, convert, finish; stream_describe.cpp:
// describe, list).
#pragma once

#include <cstddef>
#include <cstdint>

#include "api/conversion_step.h"
#include "converter/converter.h"
#include "zeqiconv_stream.h"

struct ZeqStream {
    ZeqRoute route;                // as described (api/route.h decides it)
    zeq::Converter* converter;     // the route's, owned
    bool target_ucs2;              // the target is UCS-2 (room in whole units)
    ZeqAction unmappable;
    ZeqAction invalid;
    bool substitution_missing;     // substitution asked for, but the target's table has no bytes
    ZeqError error;                // the last error; status ZEQ_OK when none
    ZeqDescription description;    // filled at open
};

namespace zeq {

struct OpenOutcome;

// Fills `d` (whose size field is already set) for a converter that is about
// to be returned by zeq_open, or for one that could not be opened.
void stream_describe_tables(const ZeqStream* stream, const char* from_code_set,
                            const char* to_code_set, ZeqDescription* d);

// The problem, its path and the reason of an open that did not get a
// converter with tables; `to` is the target name as given to the open.
void stream_describe_outcome(const OpenOutcome* outcome, const char* to, ZeqDescription* d);

// Copies a description into the caller's record, as far as its size allows.
void stream_copy_description(const ZeqDescription* from, ZeqDescription* to);

}  // namespace zeq
