// Kernels from UCS-2 to a code set, one per table kind.
//
// Table areas read (offsets in the image, row numbers count 4-byte units):
//   from_ucs_index (628): 256 row numbers, indexed by the high byte of a unit.
//   from-UCS-2 rows, entry = low byte of the unit:
//     kind 1: 1 byte per entry, the code set byte; unmapped_byte (1654) marks
//             a missing mapping unless the unit is unmapped_byte_ucs (1652).
//     kinds 2, 4: 2 bytes per entry, most significant first; 0xFFFF none.
//     kind 3: 4 bytes per entry, prefix number then code (little-endian);
//             code < 0x100 is one byte, else prefix 0xFFFF is none, else the
//             prefix record's bytes then the code's high and low byte.
//   prefix records (kind 3, 2164 + 32 x p): 30 prefix bytes, u16 length.
// uconv_table_validate has checked at load that every row and prefix record
// lies inside the image, so nothing here is bounds-checked.
//
// All kernels share one shape: per unit, look up, decide substitution, check
// that the whole output of the unit fits, write, advance; counts are written
// back on every exit. Measuring (room 0) runs the same loop instantiated
// without writes and with a room of 2^32 - 1: a source whose output would
// not fit a 32-bit count stops with E2BIG instead of wrapping the count.
// Kind 1 measures without reading the source at all.
#include <cerrno>
#include <cstring>

#include "locate/table_cache.h"
#include "table/uconv_object.h"
#include "table/uconv_table_file.h"

namespace zeq {

namespace {

using namespace uconv_table_file;

constexpr uint32_t kMeasureRoom = 0xFFFFFFFFu;

enum : int { kOk = 0, kFull = 7, kNoMap = 8 };

// Substitution from UCS-2 happens when sub is neither 0 nor 1. An object
// without substitution bytes (subchar_length 0) never substitutes: the unit
// stops the conversion as unmapped instead of producing invented bytes.
bool substitutes_from_ucs(const UconvObject* o) {
    return o->sub != 0 && o->sub != 1 && o->subchar_length != 0;
}

// Kinds 2 and 4 use one or two substitution bytes as a code.
uint16_t substitution_code(const UconvObject* o) {
    if (o->subchar_length == 1) return o->subchar[0];
    return static_cast<uint16_t>((o->subchar[0] << 8) | o->subchar[1]);
}

// Indexes are size_t throughout so that address arithmetic folds into the
// loads instead of being done, and wrapped, in 32 bits.
inline const uint8_t* from_row(const uint8_t* t, uint16_t unit) {
    return t + 4 * std::size_t{load_u16le(t + kFromUcsIndex + 2 * static_cast<std::size_t>(unit >> 8))};
}

int finish(int rc, std::size_t consumed, std::size_t produced, uint32_t* source_count,
           uint32_t* target_count) {
    *source_count = static_cast<uint32_t>(consumed);
    *target_count = static_cast<uint32_t>(produced);
    if (rc == kFull) errno = E2BIG;
    if (rc == kNoMap) errno = EILSEQ;
    return rc;
}

// Kind 1: converts up to `n` units; returns how many, fewer when a unit
// without mapping stops it. Kept apart and aligned: this loop's speed
// depends on where its code lies.
[[gnu::noinline, gnu::aligned(64)]] std::size_t sbcs_run(const uint8_t* t, const uint8_t* src,
                                                       std::size_t n, uint8_t* dst, uint8_t unmapped,
                                                       uint16_t unmapped_ucs, bool can_sub,
                                                       uint8_t sub_byte, uint32_t* subs) {
    const uint8_t* p = src;
    const uint8_t* const end = src + 2 * n;
    uint8_t* q = dst;
    for (; p != end; p += 2, ++q) {
        const uint16_t u = load_u16le(p);
        uint8_t b = from_row(t, u)[u & 0xFF];
        if (b == unmapped && u != unmapped_ucs) [[unlikely]] {
            if (!can_sub) break;
            b = sub_byte;
            ++*subs;
        }
        *q = b;
    }
    return static_cast<std::size_t>(q - dst);
}

int sbcs_loop(const UconvObject* o, const uint8_t* src, uint32_t n, uint8_t* dst, uint32_t room,
              uint32_t* source_count, uint32_t* target_count, uint32_t* substitutions) {
    const uint8_t* t = o->entry->table_data;
    const uint8_t unmapped = table_unmapped_byte(t);
    const uint16_t unmapped_ucs = table_unmapped_byte_ucs(t);
    const bool can_sub = substitutes_from_ucs(o);
    const uint8_t sub_byte = o->subchar[0];
    // Every unit gives one byte, so only the first `room` units can be written.
    const std::size_t fit = n < room ? n : room;
    uint32_t subs = 0;
    const std::size_t done = sbcs_run(t, src, fit, dst, unmapped, unmapped_ucs, can_sub, sub_byte, &subs);
    int rc = done < fit ? kNoMap : kOk;
    if (rc == kOk && fit < n) {
        // The unit that does not fit: unmapped without substitution is the
        // stronger reason; a substitution is counted when chosen.
        const uint16_t u = load_u16le(src + 2 * done);
        const uint8_t b = from_row(t, u)[u & 0xFF];
        if (b == unmapped && u != unmapped_ucs) {
            if (!can_sub) {
                rc = kNoMap;
            } else {
                ++subs;
                rc = kFull;
            }
        } else {
            rc = kFull;
        }
    }
    *substitutions = subs;
    return finish(rc, done, done, source_count, target_count);
}

template <bool Measure>
int dbcs_loop(const UconvObject* o, const uint8_t* src, uint32_t n, uint8_t* dst, uint32_t room,
              uint32_t* source_count, uint32_t* target_count, uint32_t* substitutions) {
    const uint8_t* t = o->entry->table_data;
    const bool irv = o->map == 1;
    const bool can_sub = substitutes_from_ucs(o);
    const uint16_t sub_code = substitution_code(o);
    uint32_t subs = 0;
    std::size_t out = 0;
    std::size_t i = 0;
    int rc = kOk;
    for (; i < n; ++i) {
        const uint16_t u = load_u16le(src + 2 * i);
        uint16_t c;
        if (irv && u < 0x80) {
            c = u;
        } else {
            c = load_u16be(from_row(t, u) + 2 * (u & 0xFF));
            if (c == kNoMapping) [[unlikely]] {
                if (!can_sub) { rc = kNoMap; break; }
                c = sub_code;
                ++subs;
            }
        }
        if (c < 0x100) {
            if (out == room) { rc = kFull; break; }
            if constexpr (!Measure) dst[out] = static_cast<uint8_t>(c);
            out += 1;
        } else {
            if (room - out < 2) { rc = kFull; break; }
            if constexpr (!Measure) {
                dst[out] = static_cast<uint8_t>(c >> 8);
                dst[out + 1] = static_cast<uint8_t>(c);
            }
            out += 2;
        }
    }
    *substitutions = subs;
    return finish(rc, i, out, source_count, target_count);
}

template <bool Measure>
int mbcs_loop(const UconvObject* o, const uint8_t* src, uint32_t n, uint8_t* dst, uint32_t room,
              uint32_t* source_count, uint32_t* target_count, uint32_t* substitutions) {
    const uint8_t* t = o->entry->table_data;
    const bool irv = o->map == 1;
    const bool can_sub = substitutes_from_ucs(o);
    const std::size_t sub_length =
        o->subchar_length < sizeof o->subchar ? o->subchar_length : sizeof o->subchar;
    uint32_t subs = 0;
    std::size_t out = 0;
    std::size_t i = 0;
    int rc = kOk;
    for (; i < n; ++i) {
        const uint16_t u = load_u16le(src + 2 * i);
        if (irv && u < 0x80) {
            if (out == room) { rc = kFull; break; }
            if constexpr (!Measure) dst[out] = static_cast<uint8_t>(u);
            out += 1;
            continue;
        }
        const uint8_t* e = from_row(t, u) + 4 * (u & 0xFF);
        const uint16_t c = load_u16le(e + 2);
        if (c < 0x100) {
            if (out == room) { rc = kFull; break; }
            if constexpr (!Measure) dst[out] = static_cast<uint8_t>(c);
            out += 1;
            continue;
        }
        const uint16_t p = load_u16le(e);
        if (p != kNoMapping) {
            // Prefix bytes, then the code's high and low byte; all or nothing.
            const uint8_t* record = t + kPrefixRecords + kPrefixRecordSize * p;
            const std::size_t prefix_length = load_u16le(record + kPrefixLengthOffset);
            if (room - out < prefix_length + 2) { rc = kFull; break; }
            if constexpr (!Measure) {
                std::memcpy(dst + out, record, prefix_length);
                dst[out + prefix_length] = static_cast<uint8_t>(c >> 8);
                dst[out + prefix_length + 1] = static_cast<uint8_t>(c);
            }
            out += prefix_length + 2;
            continue;
        }
        if (!can_sub) { rc = kNoMap; break; }
        ++subs;
        if (room - out < sub_length) { rc = kFull; break; }
        if constexpr (!Measure) std::memcpy(dst + out, o->subchar, sub_length);
        out += sub_length;
    }
    *substitutions = subs;
    return finish(rc, i, out, source_count, target_count);
}

template <bool Measure>
int ebcdic_loop(UconvObject* o, const uint8_t* src, uint32_t n, uint8_t* dst, uint32_t room,
                uint32_t* source_count, uint32_t* target_count, uint32_t* substitutions) {
    const uint8_t* t = o->entry->table_data;
    const bool can_sub = substitutes_from_ucs(o);
    const uint16_t sub_code = substitution_code(o);
    uint32_t state = o->shift_state;
    uint32_t subs = 0;
    std::size_t out = 0;
    std::size_t i = 0;
    int rc = kOk;
    for (; i < n; ++i) {
        const uint16_t u = load_u16le(src + 2 * i);
        uint16_t c = load_u16be(from_row(t, u) + 2 * (u & 0xFF));
        if (c == kNoMapping) [[unlikely]] {
            if (!can_sub) { rc = kNoMap; break; }
            c = sub_code;
            ++subs;
        }
        // The state moves only together with a unit that is written.
        if (c < 0x100) {
            if (state == 0) {
                if (out == room) { rc = kFull; break; }
                if constexpr (!Measure) dst[out] = static_cast<uint8_t>(c);
                out += 1;
            } else {
                if (room - out < 2) { rc = kFull; break; }
                if constexpr (!Measure) {
                    dst[out] = 0x0F;
                    dst[out + 1] = static_cast<uint8_t>(c);
                }
                out += 2;
                state = 0;
            }
        } else {
            if (state == 0) {
                if (room - out < 3) { rc = kFull; break; }
                if constexpr (!Measure) {
                    dst[out] = 0x0E;
                    dst[out + 1] = static_cast<uint8_t>(c >> 8);
                    dst[out + 2] = static_cast<uint8_t>(c);
                }
                out += 3;
                state = 1;
            } else {
                if (room - out < 2) { rc = kFull; break; }
                if constexpr (!Measure) {
                    dst[out] = static_cast<uint8_t>(c >> 8);
                    dst[out + 1] = static_cast<uint8_t>(c);
                }
                out += 2;
            }
        }
    }
    o->shift_state = state;
    *substitutions = subs;
    return finish(rc, i, out, source_count, target_count);
}

}  // namespace

int from_ucs_sbcs(UconvObject* object, const uint8_t* source, uint32_t* source_count,
                  uint8_t* target, uint32_t* target_count, uint32_t* substitutions) {
    // One byte per unit: a measuring request is answered without the source,
    // leaving source_count and substitutions as the caller set them.
    if (*target_count == 0) {
        *target_count = *source_count;
        return kOk;
    }
    return sbcs_loop(object, source, *source_count, target, *target_count, source_count,
                     target_count, substitutions);
}

int from_ucs_dbcs(UconvObject* object, const uint8_t* source, uint32_t* source_count,
                  uint8_t* target, uint32_t* target_count, uint32_t* substitutions) {
    if (*target_count == 0)
        return dbcs_loop<true>(object, source, *source_count, nullptr, kMeasureRoom, source_count,
                               target_count, substitutions);
    return dbcs_loop<false>(object, source, *source_count, target, *target_count, source_count,
                            target_count, substitutions);
}

int from_ucs_mbcs(UconvObject* object, const uint8_t* source, uint32_t* source_count,
                  uint8_t* target, uint32_t* target_count, uint32_t* substitutions) {
    if (*target_count == 0)
        return mbcs_loop<true>(object, source, *source_count, nullptr, kMeasureRoom, source_count,
                               target_count, substitutions);
    return mbcs_loop<false>(object, source, *source_count, target, *target_count, source_count,
                            target_count, substitutions);
}

int from_ucs_ebcdic(UconvObject* object, const uint8_t* source, uint32_t* source_count,
                    uint8_t* target, uint32_t* target_count, uint32_t* substitutions) {
    if (*target_count == 0)
        return ebcdic_loop<true>(object, source, *source_count, nullptr, kMeasureRoom,
                                 source_count, target_count, substitutions);
    return ebcdic_loop<false>(object, source, *source_count, target, *target_count, source_count,
                              target_count, substitutions);
}

}  // namespace zeq
