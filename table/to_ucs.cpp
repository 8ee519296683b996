// Kernels from a code set to UCS-2, one per table kind.
//
// Table areas read (offsets in the image, row and node numbers count 4-byte
// units):
//   to_ucs_index (1140): 256 u16 entries indexed by a byte.
//     kind 1: the UCS-2 value of the byte (0xFFFF none).
//     kinds 2, 4: the to-UCS-2 row of a lead byte; entry 0 is also the row of
//             the single-byte characters.
//     kind 3: for a one-byte character its value, for a lead byte of a longer
//             one its first trie node (0xFFFF none).
//   lead_length (1652, kinds 2 and 3): 256 u16 character lengths.
//   to-UCS-2 rows (kinds 2, 4): 256 u16 values indexed by the second byte.
//   trie nodes (kind 3): u16 node_count, u16 node_first, node_count u16
//     entries; the entry for the last byte of a character is its value.
// uconv_table_validate has checked at load that every row and every reachable
// node lies inside the image and that kind-3 lengths are 1 to 32 (or 0xFFFF),
// so nothing here is bounds-checked against the table.
//
// Kinds 2 to 4 share one loop shape: per character, find its length and
// value, decide substitution, check room for its unit, write, advance; a
// character is consumed whole or not at all and the counts are written back
// on every exit. Measuring (room 0) runs the same loop without writes; one
// unit per character never exceeds the 32-bit byte count offered.
#include <cerrno>
#include <cstddef>

#include "locate/table_cache.h"
#include "table/uconv_object.h"
#include "table/uconv_table_file.h"

namespace zeq {

namespace {

using namespace uconv_table_file;

constexpr uint32_t kMeasureRoom = 0xFFFFFFFFu;

enum : int { kOk = 0, kFull = 7, kNoMap = 8, kIncomplete = 9 };

// Indexes are size_t throughout so that address arithmetic folds into the
// loads instead of being done, and wrapped, in 32 bits.
inline const uint8_t* row_of(const uint8_t* t, const uint8_t* index, unsigned byte) {
    return t + 4 * std::size_t{load_u16le(index + 2 * std::size_t{byte})};
}

// Substitution to UCS-2 happens when sub is neither 0 nor 2.
bool substitutes_to_ucs(const UconvObject* o) { return o->sub != 0 && o->sub != 2; }

int finish(int rc, std::size_t consumed, std::size_t produced, uint32_t* source_count,
           uint32_t* target_count) {
    *source_count = static_cast<uint32_t>(consumed);
    *target_count = static_cast<uint32_t>(produced);
    if (rc == kFull) errno = E2BIG;
    if (rc == kNoMap) errno = EILSEQ;
    if (rc == kIncomplete) errno = EINVAL;
    return rc;
}

template <bool Measure>
int dbcs_loop(const UconvObject* o, const uint8_t* src, uint32_t n, uint8_t* dst, uint32_t room,
              uint32_t* source_count, uint32_t* target_count, uint32_t* substitutions) {
    const uint8_t* t = o->entry->table_data;
    const uint8_t* lead = t + kLeadLength;
    const uint8_t* index = t + kToUcsIndex;
    const uint8_t* single_row = row_of(t, index, 0);
    const bool irv = o->map == 1;
    const bool can_sub = substitutes_to_ucs(o);
    const uint16_t sub_value = o->to_ucs_subchar;
    uint32_t subs = 0;
    std::size_t out = 0;
    std::size_t i = 0;
    int rc = kOk;
    while (i < n) {
        const uint8_t b = src[i];
        uint16_t v;
        std::size_t length;
        if (load_u16le(lead + 2 * b) == 1) {
            v = irv && b < 0x80 ? b : load_u16le(single_row + 2 * b);
            length = 1;
        } else {
            if (n - i < 2) { rc = kIncomplete; break; }
            v = load_u16le(row_of(t, index, b) + 2 * std::size_t{src[i + 1]});
            length = 2;
        }
        if (v == kNoMapping) [[unlikely]] {
            if (!can_sub) { rc = kNoMap; break; }
            v = sub_value;
            ++subs;
        }
        if constexpr (!Measure) {
            if (out == room) { rc = kFull; break; }
            store_u16le(dst + 2 * out, v);
        }
        ++out;
        i += length;
    }
    *substitutions = subs;
    return finish(rc, i, out, source_count, target_count);
}

template <bool Measure>
int mbcs_loop(const UconvObject* o, const uint8_t* src, uint32_t n, uint8_t* dst, uint32_t room,
              uint32_t* source_count, uint32_t* target_count, uint32_t* substitutions) {
    const uint8_t* t = o->entry->table_data;
    const uint8_t* lead = t + kLeadLength;
    const uint8_t* index = t + kToUcsIndex;
    const bool irv = o->map == 1;
    const bool can_sub = substitutes_to_ucs(o);
    const uint16_t sub_value = o->to_ucs_subchar;
    uint32_t subs = 0;
    std::size_t out = 0;
    std::size_t i = 0;
    int rc = kOk;
    while (i < n) {
        const uint8_t b = src[i];
        const std::size_t length = load_u16le(lead + 2 * b);
        // 0xFFFF: b cannot start a character, whatever sub says. A length of
        // 0 (refused at load) is taken the same way, so the loop always
        // advances.
        if (length - 1 >= 0xFFFEu) { rc = kNoMap; break; }
        if (n - i < length) { rc = kIncomplete; break; }
        uint16_t v;
        if (length == 1) {
            v = irv && b < 0x80 ? b : load_u16le(index + 2 * b);
        } else {
            v = load_u16le(index + 2 * b);
            for (std::size_t k = 1; k < length; ++k) {
                if (v == kNoMapping) break;
                const uint8_t* node = t + 4 * std::size_t{v};
                const uint32_t slot = static_cast<uint32_t>(src[i + k]) - load_u16le(node + 2);
                if (slot >= load_u16le(node)) { v = kNoMapping; break; }
                v = load_u16le(node + 4 + 2 * slot);
            }
        }
        if (v == kNoMapping) [[unlikely]] {
            if (!can_sub) { rc = kNoMap; break; }
            v = sub_value;
            ++subs;
        }
        if constexpr (!Measure) {
            if (out == room) { rc = kFull; break; }
            store_u16le(dst + 2 * out, v);
        }
        ++out;
        i += length;
    }
    *substitutions = subs;
    return finish(rc, i, out, source_count, target_count);
}

template <bool Measure>
int ebcdic_loop(UconvObject* o, const uint8_t* src, uint32_t n, uint8_t* dst, uint32_t room,
                uint32_t* source_count, uint32_t* target_count, uint32_t* substitutions) {
    const uint8_t* t = o->entry->table_data;
    const uint8_t* index = t + kToUcsIndex;
    const uint8_t* single_row = row_of(t, index, 0);
    const bool can_sub = substitutes_to_ucs(o);
    const uint16_t sub_value = o->to_ucs_subchar;
    uint32_t state = o->shift_state;
    uint32_t subs = 0;
    std::size_t out = 0;
    std::size_t i = 0;
    int rc = kOk;
    while (i < n) {
        const uint8_t b = src[i];
        uint16_t v;
        std::size_t length;
        if (state == 0) {
            if (b == 0x0E) { state = 1; ++i; continue; }
            if (b == 0x0F) { rc = kNoMap; break; }
            v = load_u16le(single_row + 2 * b);
            length = 1;
        } else {
            if (b == 0x0F) { state = 0; ++i; continue; }
            if (b == 0x0E) { rc = kNoMap; break; }
            // Only the byte at the current position is a shift candidate: the
            // second byte of a pair is always a trail byte.
            if (n - i < 2) { rc = kIncomplete; break; }
            v = load_u16le(row_of(t, index, b) + 2 * std::size_t{src[i + 1]});
            length = 2;
        }
        if (v == kNoMapping) [[unlikely]] {
            if (!can_sub) { rc = kNoMap; break; }
            v = sub_value;
            ++subs;
        }
        if constexpr (!Measure) {
            if (out == room) { rc = kFull; break; }
            store_u16le(dst + 2 * out, v);
        }
        ++out;
        i += length;
    }
    o->shift_state = state;
    *substitutions = subs;
    return finish(rc, i, out, source_count, target_count);
}

// Kind 1: converts up to `n` bytes; returns how many, fewer when a byte
// without mapping stops it. Kept apart and aligned: this loop's speed
// depends on where its code lies.
[[gnu::noinline, gnu::aligned(64)]] std::size_t sbcs_run(const uint8_t* index, const uint8_t* source,
                                                       std::size_t n, uint8_t* target, bool can_sub,
                                                       uint16_t sub_value, uint32_t* subs) {
    const uint8_t* p = source;
    const uint8_t* const end = source + n;
    uint8_t* q = target;
    for (; p != end; ++p, q += 2) {
        uint16_t v = load_u16le(index + 2 * std::size_t{*p});
        if (v == kNoMapping) [[unlikely]] {
            if (!can_sub) break;
            v = sub_value;
            ++*subs;
        }
        store_u16le(q, v);
    }
    return static_cast<std::size_t>(p - source);
}

}  // namespace

int to_ucs_sbcs(UconvObject* object, const uint8_t* source, uint32_t* source_count,
                uint8_t* target, uint32_t* target_count, uint32_t* substitutions) {
    const uint32_t n = *source_count;
    const uint32_t room = *target_count;
    // One unit per byte: a measuring request is answered without the source,
    // leaving source_count and substitutions as the caller set them.
    if (room == 0) {
        *target_count = n;
        return kOk;
    }
    const uint8_t* index = object->entry->table_data + kToUcsIndex;
    const bool can_sub = substitutes_to_ucs(object);
    const uint16_t sub_value = object->to_ucs_subchar;
    // Only `room` bytes can be converted; the outcome at the first byte that
    // does not fit is settled first (that byte is never substituted).
    std::size_t fit = n;
    int pending = kOk;
    if (n > room) {
        fit = room;
        pending = load_u16le(index + 2 * source[room]) == kNoMapping && !can_sub ? kNoMap : kFull;
    }
    uint32_t subs = 0;
    const std::size_t i = sbcs_run(index, source, fit, target, can_sub, sub_value, &subs);
    if (i < fit) pending = kNoMap;
    *substitutions = subs;
    return finish(pending, i, i, source_count, target_count);
}

int to_ucs_dbcs(UconvObject* object, const uint8_t* source, uint32_t* source_count,
                uint8_t* target, uint32_t* target_count, uint32_t* substitutions) {
    if (*target_count == 0)
        return dbcs_loop<true>(object, source, *source_count, nullptr, kMeasureRoom, source_count,
                               target_count, substitutions);
    return dbcs_loop<false>(object, source, *source_count, target, *target_count, source_count,
                            target_count, substitutions);
}

int to_ucs_mbcs(UconvObject* object, const uint8_t* source, uint32_t* source_count,
                uint8_t* target, uint32_t* target_count, uint32_t* substitutions) {
    if (*target_count == 0)
        return mbcs_loop<true>(object, source, *source_count, nullptr, kMeasureRoom, source_count,
                               target_count, substitutions);
    return mbcs_loop<false>(object, source, *source_count, target, *target_count, source_count,
                            target_count, substitutions);
}

int to_ucs_ebcdic(UconvObject* object, const uint8_t* source, uint32_t* source_count,
                  uint8_t* target, uint32_t* target_count, uint32_t* substitutions) {
    if (*target_count == 0)
        return ebcdic_loop<true>(object, source, *source_count, nullptr, kMeasureRoom,
                                 source_count, target_count, substitutions);
    return ebcdic_loop<false>(object, source, *source_count, target, *target_count, source_count,
                              target_count, substitutions);
}

}  // namespace zeq
