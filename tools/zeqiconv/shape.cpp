/*
 * Derives, from a stream's description, the byte layout on each side of a conversion.
 * describe_shape settles the identity case first, then asks side about each code set, which goes
 * by the Unicode flags, then the route, then the kind of the table with the same name.
 */
#include "shape.h"

#include <cstring>

namespace zeq::cli {

namespace {

Layout from_kind(int32_t kind) {
    switch (kind) {
    case ZEQ_KIND_SINGLE_BYTE: return Layout::SingleByte;
    case ZEQ_KIND_DOUBLE_BYTE: return Layout::DoubleByte;
    case ZEQ_KIND_MULTI_BYTE: return Layout::MultiByte;
    case ZEQ_KIND_STATEFUL: return Layout::Stateful;
    default: return Layout::Unknown;
    }
}

Layout side(const ZeqDescription& d, const char* code_set, const Unicode& unicode) {
    if (unicode.utf8) return Layout::Utf8;
    if (unicode.utf16 || std::strcmp(code_set, "UCS-2") == 0) return Layout::Ucs2;
    // The built-in tables convert single-byte code pages alone.
    if (d.route == ZEQ_ROUTE_BUILTIN) return Layout::SingleByte;
    for (uint32_t i = 0; i < d.table_count && i < 2; ++i)
        if (std::strcmp(d.tables[i].code_set, code_set) == 0) return from_kind(d.tables[i].kind);
    return Layout::Unknown;
}

}  // namespace

ConversionShape describe_shape(const ZeqDescription& d, const Unicode& from, const Unicode& to) {
    ConversionShape s;
    s.identity = d.route == ZEQ_ROUTE_IDENTITY;
    // Both layouts stay Unknown for a copy, so stateless() is false there: test identity first.
    if (s.identity) return s;
    s.source = side(d, d.from_code_set, from);
    s.target = side(d, d.to_code_set, to);
    return s;
}

}  // namespace zeq::cli
