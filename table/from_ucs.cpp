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
// not fit a 32-bit count stops with kTableOutputFull instead of wrapping the count.
// Kind 1 measures without reading the source at all.
//
// Kinds 1, 2 and 4 convert most of a text on fast paths that take groups of
// units with fewer tests (kind 4 and the long runs of single bytes of kind 2
// through the kernels per instruction set, table/simd/, or all of kind 2 in
// blocks where the level has a block kernel), and leave every
// unit they do not handle in the ordinary way (a unit without mapping, the
// end of the room or of the source) to the exact per-unit loop. They give
// the same results and counts, and like the per-unit loop they never write
// a byte past the last unit converted.
#include <cstring>

#include "table/simd/kernels.h"
#include "table/table_extension.h"
#include "table/uconv_object.h"
#include "locate/uconv_table_file.h"

namespace zeq {

namespace {

using namespace uconv_table_file;

constexpr uint32_t kMeasureRoom = 0xFFFFFFFFu;

constexpr int kOk = kTableOk;
constexpr int kFull = kTableOutputFull;
constexpr int kNoMap = kTableNoMapping;

// Substitution from UCS-2 happens when sub is neither 0 nor 1. An object
// without substitution bytes (subchar_length 0) never substitutes: the unit
// stops the conversion as unmapped instead of producing invented bytes.
bool substitutes_from_ucs(const UconvObject* o) {
    return sub_from_ucs(o->sub) && o->subchar_length != 0;
}

// A unit without mapping: kSkipUnit to drop it (the skip action), kSubUnit
// to write the substitution bytes, kStopUnit to stop. The pivot's mark is
// substituted whatever `sub` says, when there are bytes for it.
enum UnmappedUnit { kStopUnit, kSkipUnit, kSubUnit };
inline UnmappedUnit unmapped_unit(const UconvObject* o, uint16_t u, bool can_sub) {
    if (u == kSubstituteMark && o->substitute_mark && o->subchar_length != 0) return kSubUnit;
    if (o->skip_unmapped) return kSkipUnit;
    return can_sub ? kSubUnit : kStopUnit;
}

// Kinds 2 and 4 use one or two substitution bytes as a code.
uint16_t substitution_code(const UconvObject* o) {
    if (o->subchar_length == 1) return o->subchar[0];
    return static_cast<uint16_t>((o->subchar[0] << 8) | o->subchar[1]);
}

// Indexes are size_t throughout so that address arithmetic folds into the
// loads instead of being done, and wrapped, in 32 bits.
inline const uint8_t* from_row(const uint8_t* t, std::size_t unit) {
    return t + 4 * std::size_t{load_u16le(t + kFromUcsIndex + 2 * (unit >> 8))};
}

inline UnitAction unit_action(UnmappedUnit what) {
    switch (what) {
        case kSkipUnit: return UnitAction::kSkip;
        case kSubUnit: return UnitAction::kSubstitute;
        default: return UnitAction::kStop;
    }
}

int finish(int rc, std::size_t consumed, std::size_t produced, uint32_t* source_count,
           uint32_t* target_count) {
    *source_count = static_cast<uint32_t>(consumed);
    *target_count = static_cast<uint32_t>(produced);
    return rc;
}

// Kind 1, one unit exactly: its byte, or false when it has no mapping and
// substitution is off.
inline bool sbcs_unit(const uint8_t* t, uint16_t u, uint8_t unmapped, uint16_t unmapped_ucs,
                      bool can_sub, uint8_t sub_byte, uint32_t* subs, uint8_t* byte) {
    uint8_t b = from_row(t, u)[u & 0xFF];
    if (b == unmapped && u != unmapped_ucs) {
        if (!can_sub) return false;
        b = sub_byte;
        ++*subs;
    }
    *byte = b;
    return true;
}

constexpr uint64_t kOnes = 0x0101010101010101u;
constexpr uint64_t kHighBits = 0x8080808080808080u;
constexpr uint64_t kUnitHighBytes = 0xFF00FF00FF00FF00u;  // of four little-endian units
constexpr std::size_t kGroup = 8;

inline uint64_t load_u64le(const uint8_t* p) {
    uint64_t v;
    std::memcpy(&v, p, 8);
    return v;
}
inline void store_u64le(uint8_t* p, uint64_t v) { std::memcpy(p, &v, 8); }
inline void store_u32le(uint8_t* p, uint32_t v) { std::memcpy(p, &v, 4); }

// True when some byte of w equals b (exact: no false answer either way).
inline bool has_byte(uint64_t w, uint8_t b) {
    const uint64_t x = w ^ (kOnes * b);
    return ((x - kOnes) & ~x & kHighBits) != 0;
}

// Kind 1: converts up to `n` units; returns how many, fewer when a unit
// without mapping stops it. Units go in groups of eight whose bytes are
// looked up without any test, gathered in a 64-bit word and stored at once
// when none of them is unmapped_byte (which in practice only the rare
// unmapped_byte_ucs and units without mapping give). A group that holds it
// is redone unit by unit with the exact rules. So nothing is ever written
// past the last unit converted. Kept apart and aligned: this loop's speed
// depends on where its code lies.
[[gnu::noinline, gnu::aligned(64)]] std::size_t sbcs_run(const uint8_t* t, const uint8_t* src,
                                                       std::size_t n, uint8_t* dst, uint8_t unmapped,
                                                       uint16_t unmapped_ucs, bool can_sub,
                                                       uint8_t sub_byte, uint32_t* subs) {
    std::size_t i = 0;
    for (;;) {
        for (; n - i >= kGroup; i += kGroup) {
            const uint8_t* p = src + 2 * i;
            const uint8_t high = p[1];
            // Eight units of one row (text of one script, most often the
            // first row) need the row index once.
            const uint64_t same = (kOnes * high) & kUnitHighBytes;
            uint64_t w = 0;
            if ((((load_u64le(p) ^ same) | (load_u64le(p + 8) ^ same)) & kUnitHighBytes) == 0) {
                const uint8_t* row = from_row(t, std::size_t{high} << 8);
                for (std::size_t k = 0; k < kGroup; ++k) w |= uint64_t{row[p[2 * k]]} << (8 * k);
            } else {
                for (std::size_t k = 0; k < kGroup; ++k) {
                    const uint16_t u = load_u16le(p + 2 * k);
                    w |= uint64_t{from_row(t, u)[u & 0xFF]} << (8 * k);
                }
            }
            if (has_byte(w, unmapped)) [[unlikely]] break;
            store_u64le(dst + i, w);
        }
        // The group that holds unmapped_byte, or the last units.
        const std::size_t end = n - i < kGroup ? n : i + kGroup;
        for (; i < end; ++i) {
            if (!sbcs_unit(t, load_u16le(src + 2 * i), unmapped, unmapped_ucs, can_sub, sub_byte,
                           subs, dst + i))
                return i;
        }
        if (i == n) return i;
    }
}

// Kind 1 under the skip action or the pivot's mark: the kernel runs between
// the units without mapping, each writing into the room left.
int sbcs_actions(const UconvObject* o, const uint8_t* src, uint32_t n, uint8_t* dst, uint32_t room,
                 uint32_t* source_count, uint32_t* target_count, uint32_t* substitutions) {
    const uint8_t* t = o->entry->table_data;
    const uint8_t unmapped = table_unmapped_byte(t);
    const uint16_t unmapped_ucs = table_unmapped_byte_ucs(t);
    const bool can_sub = substitutes_from_ucs(o);
    const SbcsTables* tables = o->sbcs;
    std::size_t i = 0;
    std::size_t out = 0;
    uint32_t subs = 0;
    int rc = kOk;
    const SbcsFromUcsActKernel act = tables != nullptr ? kernels().sbcs_from_ucs_act : nullptr;
    if (act != nullptr) {
        // The plain kernel as far as it goes (clean text loses nothing), then
        // the one that applies the actions itself, which stops only where
        // this loop would stop.
        const std::size_t fit = n < room ? n : room;
        i = out = kernels().sbcs_from_ucs(tables, src, fit, dst);
        const SbcsFromUcsActions actions{unit_action(unmapped_unit(o, 0, can_sub)),
                                         unit_action(unmapped_unit(o, kSubstituteMark, can_sub)),
                                         o->subchar[0]};
        SbcsFromUcsProgress progress{0, 0, 0};
        if (i < n) act(tables, &actions, src + 2 * i, n - i, dst + out, room - out, &progress);
        i += progress.consumed;
        out += progress.written;
        subs = static_cast<uint32_t>(progress.substitutions);
        if (i < n) {
            const uint16_t u = load_u16le(src + 2 * i);
            const uint8_t b = from_row(t, u)[u & 0xFF];
            if (b != unmapped || u == unmapped_ucs) {
                rc = kFull;
            } else if (unmapped_unit(o, u, can_sub) == kStopUnit) {
                rc = kNoMap;
            } else {
                ++subs;  // chosen, without room for it
                rc = kFull;
            }
        }
        *substitutions = subs;
        return finish(rc, i, out, source_count, target_count);
    }
    while (i < n) {
        const std::size_t fit = n - i < room - out ? n - i : room - out;
        const std::size_t k =
            tables != nullptr
                ? kernels().sbcs_from_ucs(tables, src + 2 * i, fit, dst + out)
                : sbcs_run(t, src + 2 * i, fit, dst + out, unmapped, unmapped_ucs, false, 0, &subs);
        i += k;
        out += k;
        if (i == n) break;
        const uint16_t u = load_u16le(src + 2 * i);
        const uint8_t b = from_row(t, u)[u & 0xFF];
        if (b != unmapped || u == unmapped_ucs) { rc = kFull; break; }
        const UnmappedUnit what = unmapped_unit(o, u, can_sub);
        if (what == kSkipUnit) { ++i; continue; }
        if (what == kStopUnit) { rc = kNoMap; break; }
        ++subs;
        if (out == room) { rc = kFull; break; }
        dst[out++] = o->subchar[0];
        ++i;
    }
    *substitutions = subs;
    return finish(rc, i, out, source_count, target_count);
}

int sbcs_loop(const UconvObject* o, const uint8_t* src, uint32_t n, uint8_t* dst, uint32_t room,
              uint32_t* source_count, uint32_t* target_count, uint32_t* substitutions) {
    const uint8_t* t = o->entry->table_data;
    const uint8_t unmapped = table_unmapped_byte(t);
    const uint16_t unmapped_ucs = table_unmapped_byte_ucs(t);
    const bool can_sub = substitutes_from_ucs(o);
    const uint8_t sub_byte = o->subchar[0];
    if (o->skip_unmapped || o->substitute_mark) [[unlikely]]
        return sbcs_actions(o, src, n, dst, room, source_count, target_count, substitutions);
    // Every unit gives one byte, so only the first `room` units can be written.
    const std::size_t fit = n < room ? n : room;
    uint32_t subs = 0;
    std::size_t done = 0;
    int rc = kOk;
    if (const SbcsTables* tables = o->sbcs) {
        // The kernel stops at each unit without mapping; substitution goes on.
        const SbcsFromUcsKernel kernel = kernels().sbcs_from_ucs;
        for (;;) {
            done += kernel(tables, src + 2 * done, fit - done, dst + done);
            if (done == fit) break;
            if (!can_sub) {
                rc = kNoMap;
                break;
            }
            if (const SbcsFromUcsActKernel act = kernels().sbcs_from_ucs_act) {
                // Text with units to substitute stays in the kernel that
                // substitutes them (one byte each, so all of it fits).
                const SbcsFromUcsActions actions{UnitAction::kSubstitute, UnitAction::kSubstitute,
                                                 sub_byte};
                SbcsFromUcsProgress progress{0, 0, 0};
                act(tables, &actions, src + 2 * done, fit - done, dst + done, fit - done, &progress);
                done += progress.consumed;
                subs += static_cast<uint32_t>(progress.substitutions);
                break;
            }
            dst[done] = sub_byte;
            ++subs;
            ++done;
        }
    } else {
        done = sbcs_run(t, src, fit, dst, unmapped, unmapped_ucs, can_sub, sub_byte, &subs);
        if (done < fit) rc = kNoMap;
    }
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

// Kind 2, the code of one unit: below 0x100 one byte, otherwise a pair
// (first byte high); kNoMapping when it has none.
template <bool Irv>
inline uint16_t dbcs_code(const uint8_t* t, std::size_t u) {
    if (Irv && u < 0x80) return static_cast<uint16_t>(u);
    return load_u16be(from_row(t, u) + 2 * (u & 0xFF));
}

constexpr std::size_t kDbcsGroup = 8;

// Kind 2, one unit of a group (see dbcs_groups); false when it has no mapping.
template <bool Irv>
inline bool dbcs_group_unit(const uint8_t* t, std::size_t u, uint8_t* dst, std::size_t* out) {
    // The entry as it lies in the row: first byte low.
    std::size_t pair;
    if (Irv && u < 0x80) {
        pair = u << 8;
    } else {
        pair = load_u16le(from_row(t, u) + 2 * (u & 0xFF));
        if (pair == kNoMapping) [[unlikely]] return false;
    }
    if ((pair & 0xFF) == 0) {
        dst[*out] = static_cast<uint8_t>(pair >> 8);
        *out += 1;
    } else {
        store_u16le(dst + *out, static_cast<uint16_t>(pair));
        *out += 2;
    }
    return true;
}

// A run of singles goes to the vector kernel only when it is long: after
// kSingleGroups groups in a row of nothing but single bytes, when the next
// kRunAhead units lie in rows 0x00 and 0xFF too (their high bytes plus one
// are 0 or 1, in 16-bit lanes that cannot carry). A kernel call costs about
// a hundred cycles before its first step (and its result decides where the
// next unit is read and written), which the groups spend on a few dozen
// units: measured, runs of 12 or more sent to the kernel made Japanese
// records 10-15% slower, and runs of 32 or more made ASCII with a pair every
// 40 units 40% slower.
constexpr unsigned kSingleGroups = 4;
constexpr std::size_t kRunAhead = 64;

inline bool long_run_ahead(const uint8_t* p) {
    uint64_t x = 0;
    for (std::size_t k = 0; k < kRunAhead; k += 4)
        x |= (((load_u64le(p + 2 * k) >> 8) & 0x00FF00FF00FF00FFu) + 0x0001000100010001u) &
             0x00FE00FE00FE00FEu;
    return x == 0;
}

// Kind 2, whole groups of kDbcsGroup units while the room left holds two
// bytes for every unit of a group, so that no unit needs a room test.
// Returns at the first unit without mapping, unconverted, for the exact loop
// to decide on. Nothing is written past the last unit converted.
//
// A group goes in quarters of four units. Four units of one row (ASCII,
// half-width katakana, ...) take the row index once, and when all four map
// to single bytes, which is the common case for such units, the four bytes
// go out in one store; with map "irv", four units below 0x80 are their own
// bytes. Any other quarter goes unit by unit. Returns true when it stops
// before a long run of singles of rows 0x00 and 0xFF, which the caller takes
// through the vector kernel (DbcsSinglesKernel); no call in this loop, whose
// registers a call would crowd.
template <bool Irv>
[[gnu::noinline]] bool dbcs_groups(const uint8_t* t, bool runs, const uint8_t* src, std::size_t n,
                                   uint8_t* dst, std::size_t room, std::size_t* i_io,
                                   std::size_t* out_io) {
    std::size_t i = *i_io;
    std::size_t out = *out_io;
    unsigned single_groups = 0;  // groups in a row of single bytes only
    while (n - i >= kDbcsGroup && room - out >= 2 * kDbcsGroup) {
        const std::size_t out_before = out;
#pragma GCC unroll 2
        for (std::size_t q = 0; q < kDbcsGroup; q += 4) {
            const uint8_t* p = src + 2 * (i + q);
            const uint64_t w = load_u64le(p);
            if (Irv && (w & 0xFF80FF80FF80FF80u) == 0) {
                store_u32le(dst + out, static_cast<uint32_t>((w & 0xFF) | ((w >> 8) & 0xFF00) |
                                                             ((w >> 16) & 0xFF0000) |
                                                             ((w >> 24) & 0xFF000000)));
                out += 4;
                continue;
            }
            const std::size_t high = p[1];
            if ((!Irv || high != 0) && ((w ^ (high * 0x0100010001000100u)) & kUnitHighBytes) == 0) {
                const uint8_t* row = from_row(t, high << 8);
                const uint32_t e0 = load_u16le(row + 2 * std::size_t{p[0]});
                const uint32_t e1 = load_u16le(row + 2 * std::size_t{p[2]});
                const uint32_t e2 = load_u16le(row + 2 * std::size_t{p[4]});
                const uint32_t e3 = load_u16le(row + 2 * std::size_t{p[6]});
                // The entries as they lie in the row, first byte low: a
                // single byte has first byte 0, which "no mapping" has not.
                if (((e0 | e1 | e2 | e3) & 0xFF) == 0) {
                    store_u32le(dst + out, (e0 >> 8) | e1 | (e2 << 8) | (e3 << 16));
                    out += 4;
                    continue;
                }
            }
            for (std::size_t k = 0; k < 4; ++k) {
                if (!dbcs_group_unit<Irv>(t, load_u16le(p + 2 * k), dst, &out)) [[unlikely]] {
                    *i_io = i + q + k;
                    *out_io = out;
                    return false;
                }
            }
        }
        i += kDbcsGroup;
        single_groups = out - out_before == kDbcsGroup ? single_groups + 1 : 0;
        if (runs && single_groups == kSingleGroups && n - i >= kRunAhead &&
            long_run_ahead(src + 2 * i)) {
            *i_io = i;
            *out_io = out;
            return true;
        }
    }
    *i_io = i;
    *out_io = out;
    return false;
}

// Kind 2, measuring or converting; the exact loop, with every rule checked
// per unit, takes whatever the groups leave.
template <bool Measure, bool Irv>
int dbcs_loop(const UconvObject* o, const uint8_t* src, uint32_t n, uint8_t* dst, uint32_t room,
              uint32_t* source_count, uint32_t* target_count, uint32_t* substitutions) {
    const uint8_t* t = o->entry->table_data;
    const bool can_sub = substitutes_from_ucs(o);
    const uint16_t sub_code = substitution_code(o);
    uint32_t subs = 0;
    std::size_t out = 0;
    std::size_t i = 0;
    int rc = kOk;
    const DbcsFromUcsTables* fast = o->dbcs_from;
    const DbcsSingles* singles = fast == nullptr ? nullptr : Irv ? &fast->irv : &fast->plain;
    const bool runs = singles != nullptr && singles->usable;
    // Where the level has the block kernel, it takes the whole blocks (and
    // the runs of singles with them), the groups what it leaves.
    const DbcsCodesKernel blocks =
        Measure || fast == nullptr || fast->codes == nullptr ? nullptr : kernels().dbcs_codes;
    const DbcsCodesSetup setup{t, fast == nullptr ? nullptr : fast->codes, singles, Irv};
    for (; i < n; ++i) {
        if (!Measure) {
            if (blocks != nullptr) {
                std::size_t produced;
                i += blocks(&setup, src + 2 * i, n - i, dst + out, room - out, &produced);
                out += produced;
            }
            // The groups take the units after the last block (short records
            // are mostly that). They stop before a long run of singles, for
            // the kernel.
            while (n - i >= kDbcsGroup && room - out >= 2 * kDbcsGroup &&
                   dbcs_groups<Irv>(t, runs, src, n, dst, room, &i, &out)) {
                const std::size_t m = n - i < room - out ? n - i : room - out;
                const std::size_t k = kernels().dbcs_singles(singles, src + 2 * i, m, dst + out);
                i += k;
                out += k;
            }
            if (i == n) break;
        }
        const uint16_t u = load_u16le(src + 2 * i);
        uint16_t c = dbcs_code<Irv>(t, u);
        if (c == kNoMapping) [[unlikely]] {
            const UnmappedUnit what = unmapped_unit(o, u, can_sub);
            if (what == kSkipUnit) continue;
            if (what == kStopUnit) { rc = kNoMap; break; }
            c = sub_code;
            ++subs;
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
        const UnmappedUnit what = unmapped_unit(o, u, can_sub);
        if (what == kSkipUnit) continue;
        if (what == kStopUnit) { rc = kNoMap; break; }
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
    const DbcsFromUcsTables* fast = Measure ? nullptr : o->dbcs_from;
    DbcsFromUcsCall call{t, fast == nullptr ? nullptr : &fast->plain, 0,
                         fast == nullptr ? nullptr : fast->codes};
    const DbcsFromUcsKernel kernel = kernels().ebcdic_from_ucs;
    for (; i < n; ++i) {
        if (fast != nullptr) {
            std::size_t produced;
            call.state = state;
            i += kernel(&call, src + 2 * i, n - i, dst + out, room - out, &produced);
            out += produced;
            state = call.state;
            if (i == n) break;
        }
        const uint16_t u = load_u16le(src + 2 * i);
        uint16_t c = load_u16be(from_row(t, u) + 2 * (u & 0xFF));
        if (c == kNoMapping) [[unlikely]] {
            const UnmappedUnit what = unmapped_unit(o, u, can_sub);
            if (what == kSkipUnit) continue;
            if (what == kStopUnit) { rc = kNoMap; break; }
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
                    dst[out] = kShiftIn;
                    dst[out + 1] = static_cast<uint8_t>(c);
                }
                out += 2;
                state = 0;
            }
        } else {
            if (state == 0) {
                if (room - out < 3) { rc = kFull; break; }
                if constexpr (!Measure) {
                    dst[out] = kShiftOut;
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

int from_ucs_extended(int (*kernel)(UconvObject*, const uint8_t*, uint32_t*, uint8_t*, uint32_t*, uint32_t*),
                      UconvObject* o, const uint8_t* src, uint32_t* source_count, uint8_t* dst,
                      uint32_t* target_count, uint32_t* substitutions) {
    const std::size_t n = *source_count;
    const bool measuring = *target_count == 0;
    const std::size_t room = measuring ? kMeasureRoom : *target_count;
    const TableExtension& ext = o->ext;
    std::size_t i = 0;
    std::size_t out = 0;
    uint32_t subs = 0;
    int rc = kOk;
    // The kernel over the units up to `end`, into the room left (measuring:
    // it measures); false when it stops.
    const auto run = [&](std::size_t end) {
        if (!measuring && out == room) {
            rc = kFull;
            return false;
        }
        uint32_t consumed = static_cast<uint32_t>(end - i);
        uint32_t produced = measuring ? 0 : static_cast<uint32_t>(room - out);
        uint32_t substituted = 0;
        rc = kernel(o, src + 2 * i, &consumed, measuring ? dst : dst + out, &produced, &substituted);
        if (measuring && produced > room - out) {
            rc = kFull;  // the count would not fit 32 bits
            return false;
        }
        out += produced;
        i += consumed;
        subs += substituted;
        return rc == kOk;
    };
    // The runs go to the kernel up to a pair (which the kernel would take as
    // two characters) or a unit that begins an entry and is followed by a
    // unit that may go on with it. The scan looks for the second units, which
    // are rare (marks, pairs), and asks the bitmap of first units only about
    // the unit before one, so that the common first units (kana before their
    // semi-voiced mark) neither cut the runs nor slow the scan.
    const UnitRanges& cuts = o->ext_cuts;
    const KernelSet& set = kernels();
    const auto next_special = [&](std::size_t from) {
        // Only pairs: the surrogate scan.
        if (cuts.count == 1) return from + set.find_surrogate(src + 2 * from, n - from);
        if ((load_u16le(src + 2 * from) & 0xF800) == 0xD800) return from;
        for (std::size_t k = from + 1; k < n;) {
            const std::size_t j = k + set.find_units(&cuts, src + 2 * k, n - k);
            if (j == n) break;
            if (extension_starts(ext, load_u16le(src + 2 * (j - 1)))) return j - 1;
            if ((load_u16le(src + 2 * j) & 0xF800) == 0xD800) return j;
            k = j + 1;
        }
        // The last unit, when it begins an entry, as the others.
        return extension_starts(ext, load_u16le(src + 2 * (n - 1))) ? n - 1 : n;
    };
    while (i < n) {
        const std::size_t s = next_special(i);
        if (s > i && !run(s)) break;
        if (i == n) break;
        // Where the rest could go on into a longer entry, the next input
        // decides (the longest match of one call over both).
        if (o->text_pause == src + 2 * n && n - i < uconv_table_ext::kMaxUnits &&
            extension_from_pending(ext, src + 2 * i, n - i)) {
            rc = kTableIncomplete;
            break;
        }
        const uint8_t* e = extension_from_match(ext, src + 2 * i, n - i);
        if (e == nullptr) {
            // The unit as the rows have it. A pair without an entry is one
            // character without mapping: substituted or dropped once.
            const uint16_t u = load_u16le(src + 2 * i);
            const bool pair = (u & 0xFC00) == 0xD800 && i + 1 < n && (load_u16le(src + 2 * (i + 1)) & 0xFC00) == 0xDC00;
            const std::size_t out_before = out;
            const uint32_t subs_before = subs;
            if (!run(i + 1)) break;
            if (pair && (subs != subs_before || out == out_before)) ++i;
            continue;
        }
        // The entry's bytes; kind 4 shifts as a double-byte character does.
        const unsigned length = extension_entry_length(e);
        const uint8_t* bytes = extension_entry_bytes(e);
        uint8_t put[2 + uconv_table_ext::kMaxBytes];
        std::size_t k = 0;
        uint32_t state = o->shift_state;
        if (o->kind == UCONV_EBCDIC_STATEFUL) {
            if (length == 1 && state != kShiftSingle) put[k++] = kShiftIn;
            if (length == 2 && state == kShiftSingle) put[k++] = kShiftOut;
            state = length == 1 ? kShiftSingle : kShiftDouble;
        }
        std::memcpy(put + k, bytes, length);
        k += length;
        if (room - out < k) {
            rc = kFull;
            break;
        }
        if (!measuring) std::memcpy(dst + out, put, k);
        out += k;
        o->shift_state = state;
        i += extension_entry_units(e);
    }
    *source_count = static_cast<uint32_t>(i);
    *target_count = static_cast<uint32_t>(out);
    *substitutions = subs;
    return rc;
}

void uconv_sbcs_actions(const UconvObject* o, SbcsFromUcsActions* actions) {
    const bool can_sub = substitutes_from_ucs(o);
    actions->unmapped = unit_action(unmapped_unit(o, 0, can_sub));
    actions->mark = unit_action(unmapped_unit(o, kSubstituteMark, can_sub));
    actions->sub = o->subchar[0];
}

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
    const uint32_t n = *source_count;
    const uint32_t room = *target_count;
    if (room == 0)
        return object->map == 1
                   ? dbcs_loop<true, true>(object, source, n, nullptr, kMeasureRoom, source_count,
                                           target_count, substitutions)
                   : dbcs_loop<true, false>(object, source, n, nullptr, kMeasureRoom, source_count,
                                            target_count, substitutions);
    return object->map == 1 ? dbcs_loop<false, true>(object, source, n, target, room, source_count,
                                                     target_count, substitutions)
                            : dbcs_loop<false, false>(object, source, n, target, room, source_count,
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
