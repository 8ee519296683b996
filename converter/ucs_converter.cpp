// The UCS converter. It adapts the converter interface (byte counts of the
// platform's size type, UCS-2 as bytes in either order) to the table object
// (UCS-2 in little-endian units, 32-bit counts). Counts above UINT32_MAX are
// never cut short: the table is called repeatedly with at most UINT32_MAX
// units or bytes offered each time until the input is done or the conversion
// stops for a real reason.
#include "converter/ucs_converter.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <new>

#include "converter/converter_internal.h"
#include "converter/modifiers.h"
#include "converter/stream_support.h"
#include "converter/table_object.h"
#include "locate/open_outcome.h"
#include "platform/alloc.h"
#include "table/simd/kernels.h"
#include "table/table_extension.h"
#include "table/uconv_object.h"
#include "locate/uconv_table_file.h"

namespace zeq {

ConverterClass ucs_converter_class = {
    10, {'C', 'L'}, 0x40000001, 28, ucs_converter_open, nullptr, ucs_converter_close, 0,
};

namespace {

void output_little_endian(Converter* cd) { as_ucs_converter(cd)->to_ucs_order = kUcsOrderLittle; }
void input_little_endian(Converter* cd) { as_ucs_converter(cd)->from_ucs_order = kUcsOrderLittle; }

// The operations of the streaming interface, towards UCS-2: the source is
// code set bytes, read through the table; the target is UCS-2.
void table_source_char(Converter* base, const uint8_t* bytes, std::size_t count, SourceChar* out) {
    UconvObject* table = as_ucs_converter(base)->table;
    bool no_character = false;
    const std::size_t length = uconv_char_length(table, bytes[0], &no_character);
    if (length > count) {
        // Cut by the end, unless its bytes already cannot go on.
        const std::size_t bad = uconv_bad_prefix(table, bytes, count, length);
        out->length = bad != 0 ? bad : count;
        out->complete = bad != 0;
        return;
    }
    out->length = length;
    if (no_character) return;
    uint32_t code_point = 0;
    if (uconv_char_code_point(table, bytes, length, &code_point)) {
        out->mapped = true;
        out->code_point = code_point;
    } else {
        out->length = uconv_bad_length(table, bytes, length);
    }
}

ExecStatus unit_write_substitution(Converter* base, uint8_t** output,
                                  std::size_t* output_count) {
    const UcsConverter* cd = as_ucs_converter(base);
    return ucs2_write_substitution(output, output_count, cd->table->bad_unit,
                                   cd->to_ucs_order == kUcsOrderBig);
}

// From UCS-2: the source is UCS-2, the target written through the table.
void unit_source_char(Converter* base, const uint8_t* bytes, std::size_t count, SourceChar* out) {
    ucs2_source_char(bytes, count, as_ucs_converter(base)->from_ucs_order == kUcsOrderBig, out);
}

ExecStatus table_write_substitution(Converter* base, uint8_t** output,
                                   std::size_t* output_count) {
    return exec_status_of(
        uconv_write_substitution(as_ucs_converter(base)->table, output, output_count));
}

std::size_t table_pass_to_unit(Converter* base, const uint8_t* bytes, std::size_t count) {
    return uconv_pass_to_unit(as_ucs_converter(base)->table, bytes, count);
}

// Towards UCS-2 only invalid input has an action: the table's kernels
// skip or substitute the bad bytes.
ActionsResult to_ucs_set_actions(Converter* base, const ConverterActions& a) {
    const UcsConverter* cd = as_ucs_converter(base);
    TableActions t{kBadStop, ucs2_bad_unit(a, cd->to_ucs_order == kUcsOrderBig), false, false};
    if (a.invalid == Action::kSkip) t.bad = kBadSkip;
    if (a.invalid == Action::kSubstitute) t.bad = kBadSubstitute;
    uconv_set_actions(cd->table, t);
    return ActionsResult::kOk;
}

// From UCS-2 the table's kernels stop at, drop or substitute a unit without
// mapping (the default keeps the setting of the name's modifiers).
ActionsResult from_ucs_set_actions(Converter* base, const ConverterActions& a) {
    UconvObject* table = as_ucs_converter(base)->table;
    int enable = -1;
    if (a.unmappable == Action::kStop || a.unmappable == Action::kSkip) enable = 0;
    if (a.unmappable == Action::kSubstitute) enable = 1;
    if (!uconv_set_substitution(table, enable, a.bytes, a.length)) return ActionsResult::kUnsuitable;
    uconv_set_actions(table, TableActions{kBadStop, 0, a.unmappable == Action::kSkip, a.mark});
    return ActionsResult::kOk;
}

// The table alone does the converter's work when the UCS-2 side is
// little-endian and no newline is swapped.
UconvObject* direct_table_to_ucs(const Converter* base) {
    const UcsConverter* cd = as_ucs_converter(base);
    return cd->to_ucs_order != kUcsOrderBig && !cd->newline_swap ? cd->table : nullptr;
}

UconvObject* direct_table_from_ucs(const Converter* base) {
    const UcsConverter* cd = as_ucs_converter(base);
    return cd->from_ucs_order != kUcsOrderBig && !cd->newline_swap ? cd->table : nullptr;
}

bool whole_to_ucs(Converter* base, const uint8_t* input, std::size_t input_count, uint8_t* output,
                  std::size_t output_count, std::size_t* written);
bool whole_from_ucs(Converter* base, const uint8_t* input, std::size_t input_count, uint8_t* output,
                    std::size_t output_count, std::size_t* written);

void from_ucs_text_continues(Converter* base, bool continues) {
    as_ucs_converter(base)->text_continues = continues;
}

// To UCS-2 the table reads code set bytes; from UCS-2 it writes them.
constexpr ConverterOperations kToUcsOperations = {
    .ucs2_little_endian = output_little_endian,
    .kind = ConverterKind::kUcs,
    .to_ucs2 = true,
    .reading_side = converter_itself,
    .writing_side = converter_itself,
    .source_char = table_source_char,
    .write_substitution = unit_write_substitution,
    .set_actions = to_ucs_set_actions,
    .pass_to_unit = table_pass_to_unit,
    .direct_table = direct_table_to_ucs,
    .whole_call = whole_to_ucs,
};
constexpr ConverterOperations kFromUcsOperations = {
    .ucs2_little_endian = input_little_endian,
    .kind = ConverterKind::kUcs,
    .to_ucs2 = false,
    .reading_side = converter_itself,
    .writing_side = converter_itself,
    .source_char = unit_source_char,
    .write_substitution = table_write_substitution,
    .set_actions = from_ucs_set_actions,
    .pass_to_unit = nullptr,
    .direct_table = direct_table_from_ucs,
    .set_text_continues = from_ucs_text_continues,
    .whole_call = whole_from_ucs,
};

constexpr uint16_t kToUcsSubstitute = 0x001A;

constexpr uint16_t kLineFeed = 0x000A;
constexpr uint16_t kNextLine = 0x0085;
constexpr uint8_t kEbcdicLineFeed = 0x25;
constexpr uint8_t kEbcdicNewLine = 0x15;

// A unit gives at most 32 bytes, so a limit of 64 lets every from-UCS-2
// call take at least two units.
constexpr uint32_t kMinCallLimit = 64;
constexpr std::size_t kMaxBytesPerUnit = 32;
#ifdef ZEQ_TEST_SEAMS
uint32_t g_call_limit = UINT32_MAX;  // ucs_converter_set_call_limit_for_test
#else
constexpr uint32_t g_call_limit = UINT32_MAX;
#endif

struct TableRun {
    int result;                // the table layer's result of the last call (0: all done)
    std::size_t consumed;      // from UCS-2: units; to UCS-2: bytes
    std::size_t produced;      // from UCS-2: bytes; to UCS-2: units (written or, measuring, needed)
    std::size_t substitutions;
};

// The chunks are cut so that the outcome is the one a single table call over
// everything would give: a chunk is never offered less room than its output
// can need unless the room offered is the caller's real rest, so "output
// full" only comes from the real end of the room. When the room is used up
// exactly at a chunk boundary, a probe into scratch space (with the shift
// state put back) tells "output full" from what the table would have said
// first about the next character.

// Converts `units` UCS-2 units at `source` into at most `room` bytes at
// `target`; a room of 0 measures (target is then not used). `run` holds what
// earlier calls of this conversion did (nothing, or a first call that
// stopped short without a reason).
[[gnu::noinline]] TableRun continue_from_ucs(UconvObject* table, const uint8_t* source,
                                             std::size_t units, uint8_t* target,
                                             std::size_t room, TableRun run) {
    const bool measuring = room == 0;
    const std::size_t limit = g_call_limit;
    for (;;) {
        std::size_t offer = std::min(units - run.consumed, limit);
        std::size_t space = 0;
        if (!measuring) {
            const std::size_t left = room - run.produced;
            if (left == 0) {
                // Units remain: the next character is refused (no mapping) or
                // does not fit. A table with characters beyond U+FFFF is
                // offered a surrogate pair whole: its first unit alone has no
                // mapping.
                uint8_t scratch[kMaxBytesPerUnit];
                const uint8_t* next = source + 2 * run.consumed;
                const bool pair = uconv_extended_from_ucs(table) && units - run.consumed >= 2 &&
                                  (next[1] & 0xFC) == 0xD8 && (next[3] & 0xFC) == 0xDC;
                uint32_t offered = pair ? 2 : 1;
                uint32_t scratch_room = sizeof scratch;
                uint32_t substituted = 0;
                const uint32_t state = uconv_shift_save(table);
                const int rc = uconv_from_ucs(table, next, &offered, scratch,
                                              &scratch_room, &substituted);
                uconv_shift_restore(table, state);
                run.result = rc == kTableNoMapping ? kTableNoMapping : kTableOutputFull;
                // As one table call counts a substitution chosen for the unit
                // that does not fit.
                if (run.result == kTableOutputFull) run.substitutions += substituted;
                return run;
            }
            if (left > limit) {
                space = limit;
                offer = std::min(offer, limit / kMaxBytesPerUnit);
            } else {
                space = left;
            }
        }
        uint32_t source_count = static_cast<uint32_t>(offer);
        uint32_t target_count = static_cast<uint32_t>(space);
        uint32_t substitutions = 0;
        const int rc = uconv_from_ucs(table, source + 2 * run.consumed, &source_count,
                                      measuring ? nullptr : target + run.produced, &target_count,
                                      &substitutions);
        if (rc == kTableBadArgument) {
            // Counts left as offered: nothing was done.
            run.result = rc;
            return run;
        }
        run.consumed += source_count;
        run.produced += target_count;
        run.substitutions += substitutions;
        if (rc != 0 || run.consumed == units) {
            run.result = rc;
            return run;
        }
    }
}

// Converts `bytes` code set bytes at `source` into at most `room_units` UCS-2
// units at `target`; a room of 0 measures. A unit needs at least one byte, so
// a chunk of at most `limit` bytes never needs more than `limit` units. `run`
// as for continue_from_ucs.
[[gnu::noinline]] TableRun continue_to_ucs(UconvObject* table, const uint8_t* source,
                                           std::size_t bytes, uint8_t* target,
                                           std::size_t room_units, TableRun run) {
    const bool measuring = room_units == 0;
    const std::size_t limit = g_call_limit;
    for (;;) {
        const std::size_t left_in = bytes - run.consumed;
        const std::size_t offer = std::min(left_in, limit);
        const uint8_t* chunk = source + run.consumed;
        std::size_t space = 0;
        if (!measuring) {
            const std::size_t left_out = room_units - run.produced;
            if (left_out == 0) {
                // Bytes remain. Shift bytes still pass, and an illegal, cut or
                // refused character is reported as such; a character with a
                // value is where the output is full.
                uint8_t scratch[2];
                uint32_t source_count = static_cast<uint32_t>(offer);
                uint32_t one = 1;
                uint32_t ignored = 0;
                const uint32_t state = uconv_shift_save(table);
                const int rc = uconv_to_ucs(table, chunk, &source_count, scratch, &one, &ignored);
                if (one == 0) {
                    run.consumed += source_count;
                    const bool chunk_cut = rc == kTableIncomplete && left_in > limit && source_count != 0;
                    if ((rc == 0 || chunk_cut) && run.consumed < bytes) continue;
                    run.result = rc;
                    return run;
                }
                uconv_shift_restore(table, state);
                if (uconv_stateful(table)) {
                    // The kernel passed these shift bytes before the character.
                    run.consumed += uconv_shift_pass(table, chunk, source_count);
                }
                run.result = kTableOutputFull;
                return run;
            }
            space = std::min(left_out, limit);
        }
        uint32_t source_count = static_cast<uint32_t>(offer);
        uint32_t target_count = static_cast<uint32_t>(space);
        uint32_t substitutions = 0;
        const int rc = uconv_to_ucs(table, chunk, &source_count,
                                    measuring ? nullptr : target + 2 * run.produced, &target_count,
                                    &substitutions);
        if (rc == kTableBadArgument) {
            run.result = rc;
            return run;
        }
        run.consumed += source_count;
        run.produced += target_count;
        run.substitutions += substitutions;
        if (rc == 0 && run.consumed < bytes) continue;
        // A character cut by the end of this chunk, not by the input's end.
        if (rc == kTableIncomplete && left_in > limit && (source_count != 0 || target_count != 0)) {
            continue;
        }
        run.result = rc;
        return run;
    }
}

// The two directions of the table calls, for the code they share: the
// table call and the chunking loop that continues it.
struct FromUcs {
    static constexpr auto convert = uconv_from_ucs;
    static constexpr auto resume = continue_from_ucs;
};
struct ToUcs {
    static constexpr auto convert = uconv_to_ucs;
    static constexpr auto resume = continue_to_ucs;
};

// Every call of a host's buffer fits one table call (counts below the
// call limit): that call is made here, in line in the exec operations, and
// the chunking loop only runs when counts are larger or the call stopped
// short without a reason. The loop's first pass would make the same call.
// `offered` and `room` count what the table counts: from UCS-2 units in and
// bytes out, to UCS-2 bytes in and units out; a room of 0 measures.
template <class Direction>
inline TableRun run_table(UconvObject* table, const uint8_t* source, std::size_t offered,
                          uint8_t* target, std::size_t room) {
    const std::size_t limit = g_call_limit;
    if (offered > limit || room > limit) [[unlikely]]
        return Direction::resume(table, source, offered, target, room, TableRun{0, 0, 0, 0});
    uint32_t source_count = static_cast<uint32_t>(offered);
    uint32_t target_count = static_cast<uint32_t>(room);
    uint32_t substitutions = 0;
    const int rc = Direction::convert(table, source, &source_count, room == 0 ? nullptr : target,
                                      &target_count, &substitutions);
    // Counts left as offered: nothing was done.
    if (rc == kTableBadArgument) [[unlikely]] return TableRun{rc, 0, 0, 0};
    const TableRun run{rc, source_count, target_count, substitutions};
    if (rc != 0 || source_count == offered) [[likely]] return run;
    return Direction::resume(table, source, offered, target, room, run);
}

// Units that a table cannot be given as they stand: surrogates (a pair is
// one character above U+FFFF) and, with the newline swap, U+000A and U+0085.
inline uint16_t unit_at(const uint8_t* units, std::size_t k) {
    return static_cast<uint16_t>(units[2 * k] | units[2 * k + 1] << 8);
}
inline bool is_surrogate(uint16_t u) { return (u & 0xF800) == 0xD800; }
inline bool is_high_surrogate(uint16_t u) { return (u & 0xFC00) == 0xD800; }
inline bool is_low_surrogate(uint16_t u) { return (u & 0xFC00) == 0xDC00; }
inline bool is_newline(uint16_t u) { return u == kLineFeed || u == kNextLine; }

// The first unit from `k` on that needs handling of its own, or `units`.
std::size_t find_special(const uint8_t* source, std::size_t k, std::size_t units, bool newline) {
    // Surrogates only: the scan of the chosen instruction set.
    if (!newline) return k + kernels().find_surrogate(source + 2 * k, units - k);
    for (; k < units; ++k) {
        const uint16_t u = unit_at(source, k);
        if (is_surrogate(u) || (newline && is_newline(u))) return k;
    }
    return units;
}

// Long texts are scanned a piece at a time just before the table converts
// that piece, so that the piece is still in the cache when the table reads
// it; a piece boundary is handled like the end of a run.
constexpr std::size_t kScanPiece = 4096;

std::size_t find_special_near(const uint8_t* source, std::size_t k, std::size_t units, bool newline) {
    return find_special(source, k, units - k > kScanPiece ? k + kScanPiece : units, newline);
}

// True when the table has no mapping for the unit (it would substitute,
// skip or refuse it). The shift state is left as it was.
bool unit_unmapped(UconvObject* table, uint16_t unit) {
    const uint8_t source[2] = {static_cast<uint8_t>(unit), static_cast<uint8_t>(unit >> 8)};
    uint8_t scratch[kMaxBytesPerUnit];
    uint32_t one = 1;
    uint32_t room = sizeof scratch;
    uint32_t substitutions = 0;
    const uint32_t state = uconv_shift_save(table);
    const int rc = uconv_from_ucs(table, source, &one, scratch, &room, &substitutions);
    uconv_shift_restore(table, state);
    // Skipped, it gives nothing.
    return rc != 0 || substitutions != 0 || room == 0;
}

// Converts `units` units at `segment` (a part of the text, or a unit of its
// own) after what `run` already holds, into the same target and room.
TableRun segment_from_ucs(UconvObject* table, const uint8_t* segment, std::size_t units,
                          uint8_t* target, std::size_t room, TableRun run) {
    const std::size_t before = run.consumed;
    run.consumed = 0;
    run = continue_from_ucs(table, segment, units, target, room, run);
    run.consumed += before;
    return run;
}

// run_table<FromUcs> over a text that may hold special units: the runs between
// them go to the table as they are; a surrogate pair or lone surrogate is
// offered as its first unit alone, which the table substitutes or refuses
// like any unit without mapping, and a pair then consumes both; a newline
// unit is offered as its partner.
[[gnu::noinline]] TableRun run_from_ucs_special(UconvObject* table, const uint8_t* source,
                                                std::size_t units, uint8_t* target,
                                                std::size_t room, bool newline,
                                                std::size_t next) {
    TableRun run{0, 0, 0, 0};
    for (;;) {
        if (next > run.consumed) {
            run = segment_from_ucs(table, source + 2 * run.consumed, next - run.consumed, target,
                                   room, run);
            if (run.result != 0) return run;
        }
        if (next == units) return run;
        const uint16_t u = unit_at(source, next);
        std::size_t length = 1;
        if (!is_surrogate(u) && !(newline && is_newline(u))) {
            // The end of a piece of the scan, not a special unit.
            next = find_special_near(source, next, units, newline);
            continue;
        }
        if (newline && is_newline(u)) {
            const uint8_t partner[2] = {static_cast<uint8_t>(u == kLineFeed ? kNextLine : kLineFeed), 0};
            run = segment_from_ucs(table, partner, 1, target, room, run);
        } else if (!unit_unmapped(table, u)) {
            run = segment_from_ucs(table, source + 2 * next, 1, target, room, run);
        } else {
            if (is_high_surrogate(u)) {
                if (next + 1 == units) {
                    // The pair is cut by the end of the input.
                    run.result = kTableIncomplete;
                    return run;
                }
                if (is_low_surrogate(unit_at(source, next + 1))) length = 2;
            }
            // A table with characters beyond U+FFFF takes the pair whole (and
            // one without an entry for it as one character without mapping).
            const bool whole = length == 2 && uconv_extended_from_ucs(table);
            run = segment_from_ucs(table, source + 2 * next, whole ? 2 : 1, target, room, run);
            if (run.result == 0 && !whole) run.consumed += length - 1;
        }
        if (run.result != 0) return run;
        next = find_special_near(source, run.consumed, units, newline);
    }
}

inline TableRun run_from_ucs_text(const UcsConverter* cd, const uint8_t* source, std::size_t units,
                                  uint8_t* target, std::size_t room) {
    // The table holds back at the end of this input only (not at the end of
    // a run or chunk inside it).
    cd->table->text_pause = cd->text_continues ? source + 2 * units : nullptr;
    const std::size_t next = find_special_near(source, 0, units, cd->newline_swap);
    if (next == units) [[likely]] return run_table<FromUcs>(cd->table, source, units, target, room);
    return run_from_ucs_special(cd->table, source, units, target, room, cd->newline_swap, next);
}

// The newline swap towards UCS-2: the table gives U+000A only for 0x25 and
// U+0085 only for 0x15, so exchanging the two units in its output is the swap.
void swap_newline_units(uint8_t* units, std::size_t count) {
    for (std::size_t k = 0; k < count; ++k) {
        const uint16_t u = unit_at(units, k);
        if (is_newline(u)) {
            units[2 * k] = static_cast<uint8_t>(u == kLineFeed ? kNextLine : kLineFeed);
            units[2 * k + 1] = 0;
        }
    }
}

// True when the table has the EBCDIC newlines that the swap exchanges, in
// the direction of the converter: U+000A to the byte 0x25 and U+0085 to
// 0x15 (from UCS-2), or the bytes to the units (to UCS-2), each without
// substitution. The shift state is left as it was.
bool has_ebcdic_newlines(UconvObject* table, bool to_ucs) {
    const struct {
        uint16_t unit;
        uint8_t byte;
    } kPairs[] = {{kLineFeed, kEbcdicLineFeed}, {kNextLine, kEbcdicNewLine}};
    const uint32_t state = uconv_shift_save(table);
    bool found = true;
    for (const auto& pair : kPairs) {
        uint8_t out[kMaxBytesPerUnit] = {};
        uint32_t substitutions = 0;
        int rc;
        uint32_t produced;
        if (to_ucs) {
            uint32_t one = 1;
            produced = 1;
            rc = uconv_to_ucs(table, &pair.byte, &one, out, &produced, &substitutions);
            found = found && rc == 0 && substitutions == 0 && produced == 1 &&
                    unit_at(out, 0) == pair.unit;
        } else {
            const uint8_t source[2] = {static_cast<uint8_t>(pair.unit), 0};
            uint32_t one = 1;
            produced = sizeof out;
            rc = uconv_from_ucs(table, source, &one, out, &produced, &substitutions);
            found = found && rc == 0 && substitutions == 0 && produced == 1 && out[0] == pair.byte;
        }
        uconv_shift_restore(table, state);
    }
    return found;
}

// The result of convert_from_ucs when the swapped copy cannot be allocated:
// nothing was done, and exec_status_of gives kNoMemory for it.
constexpr int kNoMemoryForCopy = kCreateNoMemory;

// From UCS-2 in the converter's byte order: `units` units at `source` into
// `room` bytes at `target` (0: measures, target unused); big-endian text
// goes through a swapped copy. The exec and status operations share it.
inline TableRun convert_from_ucs(const UcsConverter* cd, const uint8_t* source, std::size_t units,
                                 uint8_t* target, std::size_t room) {
    if (cd->from_ucs_order != kUcsOrderBig || units == 0) [[likely]]
        return run_from_ucs_text(cd, source, units, target, room);
    uint8_t* swapped =
        units <= SIZE_MAX / 2 ? static_cast<uint8_t*>(platform_alloc(2 * units)) : nullptr;
    if (swapped == nullptr) return TableRun{kNoMemoryForCopy, 0, 0, 0};
    swap_byte_pairs(swapped, source, 2 * units);
    const TableRun run = run_from_ucs_text(cd, swapped, units, target, room);
    platform_free(swapped);
    return run;
}

// To UCS-2 in the converter's byte order and newline convention: `bytes`
// bytes at `source` into `room_units` units at `target` (0: measures, target
// unused).
inline TableRun convert_to_ucs(const UcsConverter* cd, const uint8_t* source, std::size_t bytes,
                               uint8_t* target, std::size_t room_units) {
    const bool measuring = room_units == 0;
    const TableRun run =
        run_table<ToUcs>(cd->table, source, bytes, measuring ? nullptr : target, room_units);
    if (!measuring) {
        if (cd->newline_swap) swap_newline_units(target, run.produced);
        if (cd->to_ucs_order == kUcsOrderBig) swap_byte_pairs(nullptr, target, 2 * run.produced);
    }
    return run;
}

// uconv_reset over a size_t output room: what ends the shift state is
// written (from UCS-2), and the object is in its initial state.
ExecResult reset_table(UconvObject* table, uint8_t* output, std::size_t room, int direction) {
    const uint32_t offered = static_cast<uint32_t>(std::min<std::size_t>(room, UINT32_MAX));
    uint32_t count = offered;
    uint8_t* out = output;
    const TableResult rc = uconv_reset(table, &out, &count, direction);
    return exec_result(exec_status_of(rc), 0, offered - count, 0);
}

// The whole-call operations (ConverterOperations::whole_call) of a single-byte table: one
// kernel call over the whole input. They serve only where the general exec
// would make that same single table call and convert everything: UCS-2 in
// the machine's order, no newline swap, counts within the call limit, room
// for all, and no byte or unit that stops the kernel (a byte or unit without
// mapping, which the general exec substitutes or refuses) nor, from UCS-2, an
// odd byte count. Surrogates need no scan here: the general exec converts a
// surrogate unit that the table maps on its own, as the kernel does, and
// one without mapping stops the kernel. The kernel writes only the output of
// what it converted, which the general exec then writes the same.
// Only calls up to this size: beyond it the general path's bookkeeping is
// small beside the conversion, and a text that stops late would be
// converted twice up to its stop.
constexpr std::size_t kWholeCallMaxBytes = 65536;

bool whole_to_ucs(Converter* base, const uint8_t* input, std::size_t input_count, uint8_t* output,
                  std::size_t output_count, std::size_t* written) {
    const UcsConverter* cd = as_ucs_converter(base);
    if (cd->sbcs == nullptr || input_count > kWholeCallMaxBytes || input_count > output_count / 2 ||
        input_count > g_call_limit ||
        cd->to_ucs_order != kUcsOrderLittle || cd->newline_swap)
        return false;
    if (kernels().sbcs_to_ucs(cd->sbcs, input, input_count, output) != input_count) return false;
    *written = 2 * input_count;
    return true;
}

bool whole_from_ucs(Converter* base, const uint8_t* input, std::size_t input_count, uint8_t* output,
                    std::size_t output_count, std::size_t* written) {
    const UcsConverter* cd = as_ucs_converter(base);
    const std::size_t units = input_count / 2;
    if (cd->sbcs == nullptr || input_count > kWholeCallMaxBytes || input_count % 2 != 0 ||
        units > output_count ||
        units > g_call_limit ||
        cd->from_ucs_order != kUcsOrderLittle || cd->newline_swap)
        return false;
    if (kernels().sbcs_from_ucs(cd->sbcs, input, units, output) != units) return false;
    *written = units;
    return true;
}

}  // namespace

#ifdef ZEQ_TEST_SEAMS
void ucs_converter_set_call_limit_for_test(uint32_t limit) {
    g_call_limit = limit == 0 ? UINT32_MAX : std::max(limit, kMinCallLimit);
}
#endif

void swap_byte_pairs(uint8_t* destination, const uint8_t* source, std::size_t count) {
    const std::size_t even = count - count % 2;
    if (destination == nullptr) {
        uint8_t* p = const_cast<uint8_t*>(source);
        for (std::size_t i = 0; i < even; i += 2) std::swap(p[i], p[i + 1]);
        return;
    }
    for (std::size_t i = 0; i < even; i += 2) {
        const uint8_t first = source[i];
        destination[i] = source[i + 1];
        destination[i + 1] = first;
    }
}

Converter* ucs_converter_open(ConverterClass* cls, const char* to, const char* from) {
    return ucs_converter_open_full(cls, to, from, nullptr, nullptr);
}

Converter* ucs_converter_open_detailed(ConverterClass* cls, const char* to, const char* from,
                                       OpenOutcome* outcome) {
    return ucs_converter_open_full(cls, to, from, nullptr, outcome);
}

Converter* ucs_converter_open_full(ConverterClass* cls, const char* to, const char* from,
                                   const ConverterOpenOptions* options, OpenOutcome* outcome) {
    ModifierSettings settings;
    modifier_settings_init(&settings);

    if (from == nullptr) from = "";
    if (to == nullptr) to = "";
    const bool from_given = from[0] != '\0';
    // One pass over `to` for the "@" and the length of the name part; a
    // source name is split only when it carries a newline convention.
    const char* named = to;
    const char* at = to;
    std::size_t name_length;
    if (from_given) {
        named = from;
        name_length = source_name_length(from, &at);
        if (at == nullptr) at = "";
    } else {
        while (*at != '\0' && *at != '@') ++at;
        name_length = static_cast<std::size_t>(at - to);
    }
    const bool has_modifiers = *at == '@';

    if (!from_given && name_length == 0) {
        open_outcome_set(outcome, OpenStatus::kUnknownCodeSet, "", nullptr, "no code set name");
        return invalid_converter();
    }
    // The name part goes into a fixed buffer: a longer one is refused.
    if ((!from_given || has_modifiers) && name_length >= kModifierBufferSize) {
        open_outcome_set(outcome, OpenStatus::kUnknownCodeSet, named, nullptr,
                         "the code set name is too long");
        return invalid_converter();
    }
    // A name without modifiers is its own name part and needs no copy.
    char name[kModifierBufferSize];
    const char* code_set = named;
    if (has_modifiers) {
        std::memcpy(name, named, name_length);
        name[name_length] = '\0';
        code_set = name;
    }

    // Without modifier text there is nothing to read (read_modifiers would
    // give 0 at once), so the keyword table is only built for a text.
    if (has_modifiers) {
        ModifierKeywordTable keywords;
        modifier_keywords_build(&settings, keywords);
        if (read_modifiers(at, keywords) < 0) {
            open_outcome_set(outcome, OpenStatus::kMalformedModifier, code_set, nullptr,
                             "the modifiers of the name cannot be read");
                return invalid_converter();
        }
    }

    // Substitution from UCS-2 (flag 2 of sub) left off where it is not
    // wanted or cannot be used; towards UCS-2 (flag 1) stays as it is.
    if (options != nullptr && ((from_given && options->readers_without_substitution) ||
                               (!from_given && options->substitution_off)))
        settings.sub &= 1u;

    // The record is constructed in place below; no zero-fill here.
    void* memory = platform_alloc(sizeof(UcsConverter));
    if (memory == nullptr) {
        open_outcome_set(outcome, OpenStatus::kNoMemory, code_set, nullptr,
                         "no memory for the converter");
        return invalid_converter();
    }
    UconvObject* table = nullptr;
    const int created =
        table_object_open(code_set, settings.map, settings.sub, kToUcsSubstitute, settings.subchar,
                          &table, outcome, from_given ? kTableUseToUcs : kTableUseFromUcs);
    if (created != kCreateOk) {
        platform_free(memory);
        return invalid_converter();
    }

    // Every field is set below: no value-initialisation, which clears the
    // record with a string store that costs more than the rest of this.
    UcsConverter* cd = new (memory) UcsConverter;
    cd->base.head = class_copy(cls);
    cd->base.head.exec = from_given ? exec_to_ucs : exec_from_ucs;
    cd->base.ops = from_given ? &kToUcsOperations : &kFromUcsOperations;
    cd->base.reading_table = from_given ? table : nullptr;
    cd->base.writing_table = from_given ? nullptr : table;
    cd->table = table;
    cd->from_ucs_order = settings.from_ucs_order;
    cd->to_ucs_order = settings.to_ucs_order;
    const bool newline_unix =
        settings.newline == kNewlineUnix || (options != nullptr && options->newline_unix);
    cd->newline_swap = newline_unix && has_ebcdic_newlines(table, from_given);
    cd->sbcs = uconv_sbcs_tables(table);
    cd->text_continues = false;
    return &cd->base;
}

int ucs_converter_close(Converter* base) {
    UcsConverter* cd = as_ucs_converter(base);
    const int rc = table_object_close(cd->table);
    platform_free(cd);
    return rc == 0 ? 0 : -1;
}

// While measuring (no output room) nothing is written; `written` is the size
// needed.
ExecResult exec_from_ucs(Converter* base, const uint8_t* input, std::size_t input_count,
                         uint8_t* output, std::size_t output_room) {
    UcsConverter* cd = as_ucs_converter(base);
    if (input == nullptr) return reset_table(cd->table, output, output_room, 1);

    const std::size_t units = input_count / 2;
    const bool odd = input_count % 2 != 0;
    const bool measuring = output_room == 0;

    // A failed copy gives kNoMemoryForCopy with nothing consumed.
    const TableRun run =
        convert_from_ucs(cd, input, units, measuring ? nullptr : output, output_room);
    ExecStatus status = exec_status_of(run.result);
    // All whole units done; the odd byte stays.
    if (status == ExecStatus::kOk && odd) status = ExecStatus::kIncomplete;
    return exec_result(status, 2 * run.consumed, run.produced, run.substitutions);
}

ExecResult exec_to_ucs(Converter* base, const uint8_t* input, std::size_t input_count,
                       uint8_t* output, std::size_t output_room) {
    UcsConverter* cd = as_ucs_converter(base);
    if (input == nullptr) return reset_table(cd->table, output, output_room, 0);

    // An odd last byte of room holds no unit and is never used.
    const std::size_t room_units = output_room / 2;
    const TableRun run = convert_to_ucs(cd, input, input_count, output, room_units);
    return exec_result(exec_status_of(run.result), run.consumed, 2 * run.produced,
                       run.substitutions);
}

}  // namespace zeq
