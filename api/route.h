// The route of a pair of code sets, decided in this one place for both
// interfaces, and the one converter that carries it:
//   identity  the same code set on both sides, and UCS-2 to UCS-2 whatever
//             its code page: a copy (the streaming interface checks UTF-8 on
//             its way, through the UTF-8 converters, and takes UCS-2 in whole
//             units);
//   tables    the converter layer's classes over the two names;
//   built-in  no usable tables, but two known code pages: the built-in byte
//             tables (builtin_convert.h).
// The five take the built-in tables whenever the converter layer cannot
// open the pair (a lack of memory aside); the streaming interface gets them
// offered and decides from its options whether to take them.
#pragma once

#include <cstdint>

#include "converter/converter.h"
#include "locate/open_outcome.h"

namespace zeq {

enum class RouteKind : uint8_t { kTables, kIdentity, kBuiltin };

struct RouteSide {
    const char* name;    // as the converter layer takes it ("UCS-2" for UCS-2)
    bool ucs2;
    bool has_code_page;  // a known number, for the built-in tables
    uint32_t code_page;
    bool unicode_form;   // UTF-16 or UTF-32: never a copy, even to itself
};

struct RouteRequest {
    RouteSide from;
    RouteSide to;
    // The five functions' rules: identity when the code pages are equal (or
    // both UCS-2), whole-text calls on the identity and built-in routes, and
    // no open options. Otherwise the streaming interface's: identity when the
    // names are equal (or both UCS-2), `options` for the converter layer.
    bool five;
    const ConverterOpenOptions* options;
    // The stream substitutes unmappable characters: a target table without
    // substitution bytes then opens with substitution off (and
    // `substitution_missing` says so unless `own_substitution`).
    bool substitute_unmappable;
    bool own_substitution;
};

struct Route {
    RouteKind kind;
    Converter* converter;  // invalid_converter() when none could be opened
    OpenOutcome outcome;   // why the converter layer could not open the pair
    bool substitution_missing;
};

// Opens the pair's converter. Only a lack of memory leaves no converter on
// the identity and built-in routes (outcome kNoMemory); on the tables route
// the converter layer's failure is in `outcome`, and the route is kBuiltin
// with the built-in converter when both code pages are known, else kBuiltin
// without one.
Route route_open(const RouteRequest& request);

// The five's way around a direct open that lacked memory: two steps through
// UCS-2 (13488), for the pairs that are neither identity copies nor have a
// UCS-2 side already.
bool route_two_steps_may_serve(uint32_t from_code_page, uint32_t to_code_page);

}  // namespace zeq
