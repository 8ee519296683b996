// Why a converter could or could not be opened with conversion tables.
//
// Filled on the way down by the table search, the table cache, the table
// object and the converter opens, and handed back to whoever asked (see
// converter_open_detailed in converter/converter.h). Callers that only need
// a descriptor never look at it.
#pragma once

#include <cstdint>

#include "locate/table_search.h"

namespace zeq {

enum class OpenStatus : uint8_t {
    kOpened = 0,         // the converter opened with its tables
    // Reasons the library answers with its built-in tables instead:
    kNoTable,            // no directory holds a table for the code set
    kUnknownCodeSet,     // a name no table can have (empty, or too long to search for)
    kMalformedModifier,  // the "@..." part of the name could not be read
    // A table was found (path set) but cannot serve:
    kNotRegularFile,     // a directory, FIFO, device or socket stands at the path
    kUnreadable,         // could not be opened or read whole
    kMalformed,          // read, and refused by the validator (reason says why)
    kNoSubstitution,     // the modifiers ask for substitution bytes the table cannot give
    // Not a property of the data at all: the open must fail, never fall back.
    kNoMemory,
};

constexpr std::size_t kOutcomeCodeSetSize = 65;

struct OpenOutcome {
    OpenStatus status;
    char code_set[kOutcomeCodeSetSize];  // the code set the record is about; "" when none
    char path[kTablePathMax + 1];        // the table file found; "" when none was
    const char* reason;                  // a short static text; "" when there is nothing to add
};

// A fresh record: kOpened, no names, no reason.
void open_outcome_clear(OpenOutcome* outcome);
// Records a status (null outcome: nothing happens). `code_set`, `path` and
// `reason` may be null, which leaves the field as it was; longer names are cut.
void open_outcome_set(OpenOutcome* outcome, OpenStatus status, const char* code_set,
                      const char* path, const char* reason);
// Keeps the more telling of two records in `into`: a lack of memory wins
// over everything, otherwise the first failure stays.
void open_outcome_merge(OpenOutcome* into, const OpenOutcome* other);
// True for the statuses that leave the conversion to the built-in tables;
// false for kOpened and kNoMemory.
bool open_outcome_falls_back(OpenStatus status);
// A short English name of the status ("no table", "not a regular file", ...).
const char* open_status_name(OpenStatus status);

}  // namespace zeq
