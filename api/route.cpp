#include "api/route.h"

#include <cstring>

#include "api/builtin_convert.h"
#include "codeset/code_page_class.h"
#include "converter/bytes_converter.h"
#include "converter/utf8_converter.h"

namespace zeq {

namespace {

bool is_identity(const RouteRequest& r) {
    if (r.from.ucs2 && r.to.ucs2) return true;
    if (r.five)
        return r.from.code_page == r.to.code_page ||
               (is_ucs2_code_page(r.from.code_page) && is_ucs2_code_page(r.to.code_page));
    // UTF-16 and UTF-32 are checked on their way even to themselves (and a
    // mark is written for the mark read).
    return std::strcmp(r.from.name, r.to.name) == 0 && !r.from.unicode_form;
}

Route no_memory(RouteKind kind) {
    Route route{kind, invalid_converter(), {}, false};
    open_outcome_clear(&route.outcome);
    open_outcome_set(&route.outcome, OpenStatus::kNoMemory, nullptr, nullptr,
                     "no memory for the converter");
    return route;
}

Route identity(const RouteRequest& r) {
    // The stream copies UTF-8 through its converters, which check it and
    // apply the actions for invalid input.
    if (!r.five && is_utf8_target_name(r.from.name)) {
        Route route{RouteKind::kIdentity, invalid_converter(), {}, false};
        route.converter = converter_open_full(r.to.name, r.from.name, nullptr, &route.outcome);
        if (route.converter != invalid_converter() || route.outcome.status == OpenStatus::kNoMemory)
            return route;
    }
    BytesPlan plan{};
    plan.shape = !r.five && r.from.ucs2 ? BytesShape::kCopyUnits : BytesShape::kCopy;
    Converter* cd = bytes_converter_open(plan, r.five);
    if (cd == invalid_converter()) return no_memory(RouteKind::kIdentity);
    Route route{RouteKind::kIdentity, cd, {}, false};
    open_outcome_clear(&route.outcome);
    return route;
}

}  // namespace

bool route_two_steps_may_serve(uint32_t from_code_page, uint32_t to_code_page) {
    return from_code_page != to_code_page && !is_ucs2_code_page(from_code_page) &&
           !is_ucs2_code_page(to_code_page);
}

Route route_open(const RouteRequest& r) {
    if (is_identity(r)) return identity(r);

    Route route{RouteKind::kTables, invalid_converter(), {}, false};
    route.converter = converter_open_full(r.to.name, r.from.name, r.options, &route.outcome);
    if (route.converter == invalid_converter() && r.substitute_unmappable && r.options != nullptr &&
        route.outcome.status == OpenStatus::kNoSubstitution) {
        // Substitution asked for from a table that has no bytes for it: the
        // caller's bytes, or stops at unmappable characters that say why.
        ConverterOpenOptions without = *r.options;
        without.substitution_off = true;
        OpenOutcome again;
        route.converter = converter_open_full(r.to.name, r.from.name, &without, &again);
        if (route.converter != invalid_converter())
            route.substitution_missing = !r.own_substitution;
        else
            route.outcome = again;
    }
    if (route.converter != invalid_converter()) return route;
    // A lack of memory fails the open: the built-in tables would convert
    // other bytes than the tables that are there.
    if (route.outcome.status == OpenStatus::kNoMemory) return route;

    route.kind = RouteKind::kBuiltin;
    if (!r.from.has_code_page || !r.to.has_code_page) return route;
    route.converter = bytes_converter_open(builtin_plan(r.from.code_page, r.to.code_page), r.five);
    if (route.converter == invalid_converter()) return no_memory(RouteKind::kBuiltin);
    return route;
}

}  // namespace zeq
