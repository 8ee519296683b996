// The table object: a converter's handle on one cached table, with the
// substitution options and the shift state of stateful conversions.
#pragma once

#include <cstddef>
#include <cstdint>

#include "table/loaded_table.h"
#include "table/simd/kernels.h"
#include "locate/uconv_table_file.h"

namespace zeq {

struct SbcsTables;
struct DbcsFromUcsTables;
struct SbcsUtf8Tables;
struct SbcsFromUcsActions;

// Results of the conversion calls of this layer (uconv_from_ucs,
// uconv_to_ucs, uconv_reset and the kernels), returned and nothing else
// (api/result_codes.h follows a result up to the host).
enum TableResult : int {
    kTableOk = 0,
    kTableBadArgument = 1,  // no object or source, or a kind without kernel
    kTableOutputFull = 7,   // the next character does not fit
    kTableNoMapping = 8,    // a character without mapping or bytes that are none, not substituted
    kTableIncomplete = 9,   // the input ends inside a character
};

// Results of uconv_create, one meaning each (the result is all it reports).
enum CreateResult : int {
    kCreateOk = 0,
    kCreateNullArgument = 2,     // no table or name, or nowhere to put the object
    kCreateSubcharTooLong = 3,   // the caller's substitution string is too long
    kCreateBadSubchar = 4,       // the table's default field or kind is unusable
    kCreateNoMemory = 6,
    kCreateNoSubchar = 100,      // the table maps U+001A to nothing usable
};
static_assert(kCreateNullArgument != kCreateNoSubchar && kCreateNullArgument != kCreateSubcharTooLong &&
              kCreateNullArgument != kCreateBadSubchar && kCreateNullArgument != kCreateNoMemory);

// The `sub` setting: which directions substitute a character without mapping.
enum UconvSub : uint32_t {
    UCONV_SUB_NO = 0,
    UCONV_SUB_TO_UCS = 1,
    UCONV_SUB_FROM_UCS = 2,
    UCONV_SUB_YES = 3,
};
inline bool sub_to_ucs(uint32_t sub) { return sub != UCONV_SUB_NO && sub != UCONV_SUB_FROM_UCS; }
inline bool sub_from_ucs(uint32_t sub) { return sub != UCONV_SUB_NO && sub != UCONV_SUB_TO_UCS; }

struct UconvObject {
    const LoadedTable* entry;  // the table; its holder keeps it loaded while the object lives
    // The derived tables that the object's directions read (table/loaded_table.h),
    // taken at creation; null: the kernels read the image alone.
    const SbcsTables* sbcs;
    const DbcsFromUcsTables* dbcs_from;
    const EbcdicPairs* ebcdic_pairs;
    uint32_t holds_use;        // set by the holder of the table's use (converter/table_object.cpp); 0 at creation
    uint16_t kind;            // UconvKind
    uint32_t shift_state;     // ShiftState; changed only by the kind-4 kernels and the operations below
    uint32_t map;             // 1 "irv": kinds 2 and 3 pass 0x00-0x7F unchanged
    uint32_t sub;             // UconvSub
    uint16_t to_ucs_subchar;
    uint8_t subchar[32];      // the first subchar_length bytes are used (at most 31)
    uint32_t subchar_length;
    // The actions a converter asked for beyond `sub` (uconv_set_actions);
    // zero, as uconv_create leaves them, is what the five functions do.
    uint8_t bad_action;       // BadAction: to UCS-2, bytes that are no character
    bool skip_unmapped;       // from UCS-2: a unit without mapping is dropped
    bool substitute_mark;     // from UCS-2: kSubstituteMark is always substituted
    uint16_t bad_unit;        // the unit written for them under kBadSubstitute
    bool actions_set;         // uconv_set_actions was called: bad runs are measured by the
                              // rule below also under kBadStop (a cut kind-3 character
                              // whose bytes cannot go on is bad, not incomplete)
    // What bad runs are measured by (uconv_bad_length), found at the first
    // one: bit b set when b is the second byte of some pair (kinds 2 and 4),
    // when b can start a character, when b is a lead (kinds 2 and 4).
    bool bytes_known;
    bool space_pair;          // kinds 2 and 4: the lead 0x40 takes only 0x40
    uint64_t trails[4];
    uint64_t starts[4];
    uint64_t leads[4];
    // Kind 3: the leads of one length next to each other form a run
    // (lead_run; kNoLeadRun: none, or past kLeadRuns); the bytes at
    // positions 1 to kRunPositions of its characters' nodes are the run's
    // trail bytes there.
    static constexpr unsigned kLeadRuns = 8;
    static constexpr unsigned kRunPositions = 3;
    static constexpr uint8_t kNoLeadRun = 0xFF;
    uint8_t lead_run[256];
    uint64_t run_trails[kLeadRuns][kRunPositions][4];
    // The table's extension section (characters beyond U+FFFF and of several
    // code points), taken at creation; empty when it has none.
    TableExtension ext;
    UnitRanges ext_cuts;  // extension_cut_ranges(ext), found at creation
    // Where the text of the current conversion from UCS-2 stops for now,
    // with more to follow (set by the UCS converter for each call; null:
    // the text ends there): at that end the units that may begin a longer
    // entry of `ext` are left unconverted, kTableIncomplete.
    const uint8_t* text_pause;
};

// True when the table has characters beyond U+FFFF or of several code
// points from UCS-2: a surrogate pair is then offered to it whole.
inline bool uconv_extended_from_ucs(const UconvObject* object) { return object->ext.from_count != 0; }

// To UCS-2, what becomes of bytes that are no character of the code set,
// taken as the smallest run that cannot start one: a lead byte whose next
// byte cannot be its trail is bad alone when that byte can start a
// character, and the next byte is read again as itself; past the second
// byte, the run ends before the first byte after the lead that can start a
// character. A trail byte is, for kind 2, a byte that is the second byte of
// some pair of the table (in a code set of pairs only the leads are the
// same bytes; one of pairs only with the shift bytes as its single bytes
// has the host structure of kind 4); for kind 4 one of 0x41-0xFE (after
// 0x40: 0x40); for kind 3 a byte within the node ranges at its position of
// the characters whose leads are next to its lead with the same length
// (uconv_bad_length). So a lead and a trail byte without mapping are one
// bad character of two bytes. kBadStop keeps the whole-character rules of
// `sub`.
enum BadAction : uint8_t { kBadStop = 0, kBadSkip = 1, kBadSubstitute = 2 };

// The unit a converter to UCS-2 writes for bad bytes when it feeds a
// converter from UCS-2 that is to write its substitution bytes there (a
// pivot's two halves): no table maps a character to it.
constexpr uint16_t kSubstituteMark = 0xFFFF;

struct TableActions {
    BadAction bad;
    uint16_t bad_unit;
    bool skip_unmapped;
    bool substitute_mark;
};
// Sets the actions; under kBadSkip and kBadSubstitute the to-UCS-2
// substitution of `sub` is off (it would take a whole bad pair as one).
void uconv_set_actions(UconvObject* object, const TableActions& actions);

// UCS-2 on this side of the layer: units in the machine's (little-endian)
// byte order, counted in units, read and written with explicit 16-bit loads
// and stores so that the host's buffers need no alignment.
//
// uconv_create makes an object over a loaded table for conversions in
// `uses` (TableUse), building the derived tables they read first: a
// CreateResult. The caller keeps the table loaded until uconv_destroy.
int uconv_create(LoadedTable* table, uint32_t uses, uint32_t map, uint32_t sub,
                 uint16_t to_ucs_subchar, const char* subchar, UconvObject** object_out);
void uconv_destroy(UconvObject* object);
// The tables derived at load from a single-byte table (table/simd/kernels.h),
// through which its kernels convert; null for the other kinds.
const SbcsTables* uconv_sbcs_tables(const UconvObject* object);
// The same tables against UTF-8 (built at the first call); null for the
// other kinds and without memory.
const SbcsUtf8Tables* uconv_sbcs_utf8_tables(const UconvObject* object);
// What a single-byte object converting from UCS-2 does with a unit it
// lacks and with the pivot's mark, as its own loop would (for the kernels
// that apply them where they meet the unit).
void uconv_sbcs_actions(const UconvObject* object, SbcsFromUcsActions* actions);
TableResult uconv_from_ucs(UconvObject* object, const uint8_t* source, uint32_t* source_count,
                           uint8_t* target, uint32_t* target_count, uint32_t* substitutions);
TableResult uconv_to_ucs(UconvObject* object, const uint8_t* source, uint32_t* source_count,
                         uint8_t* target, uint32_t* target_count, uint32_t* substitutions);
// direction 1: the object converts from UCS-2 (writes the shift-in byte);
// 0: to UCS-2 (only the state is reset).
// kTableOk, kTableOutputFull (no room for the shift-in byte; the state is
// reset all the same) or kTableBadArgument (no object).
TableResult uconv_reset(UconvObject* object, uint8_t** target, uint32_t* target_count,
                        int direction);

// The shift state of a stateful table (kind 4); every other kind stays in
// kShiftSingle. Outside the kernels it changes only through these.
enum ShiftState : uint32_t { kShiftSingle = 0, kShiftDouble = 1 };
inline bool uconv_stateful(const UconvObject* object) { return object->kind == UCONV_EBCDIC_STATEFUL; }
inline uint32_t uconv_shift_save(const UconvObject* object) { return object->shift_state; }
// Puts a saved state back (a stateless kind keeps its kShiftSingle).
inline void uconv_shift_restore(UconvObject* object, uint32_t state) {
    if (uconv_stateful(object)) object->shift_state = state;
}
// True when the output would have to be ended with the shift-in byte.
inline bool uconv_shift_pending(const UconvObject* object) {
    return uconv_stateful(object) && object->shift_state != kShiftSingle;
}
// Takes the shift bytes at the start of `bytes` (at most `count`) as the
// kernel would, moving the state; returns how many there were.
std::size_t uconv_shift_pass(UconvObject* object, const uint8_t* bytes, std::size_t count);
// Ends the output in the single-byte state: writes the shift-in byte when
// one is pending (measuring: only counts it, reducing *target_count, which
// may wrap). kTableOutputFull when there is no room (nothing written,
// state unchanged); otherwise kTableOk.
TableResult uconv_shift_finish(UconvObject* object, uint8_t** target, std::size_t* target_count,
                               bool measuring);

// One character of code set bytes, for the streaming interface's report of
// where a conversion stopped. Its length when it starts with byte `b` in the
// current shift state; a shift byte (out of place at a stop, since the
// kernel passes the others) and a byte that starts no character count as one
// byte with *no_character set.
std::size_t uconv_char_length(const UconvObject* object, uint8_t b, bool* no_character);
// The bad run at the start of the `length` bytes at `c`, a whole character
// (uconv_char_length) that has no mapping: the bytes before the first one
// that cannot be a trail byte there (BadAction), at least one.
std::size_t uconv_bad_length(UconvObject* object, const uint8_t* c, std::size_t length);
// For a character of `length` bytes of which only `available` are there:
// the bad run when those bytes already cannot go on (kind 3), else 0.
std::size_t uconv_bad_prefix(UconvObject* object, const uint8_t* c, std::size_t available,
                             std::size_t length);
// Passes what the kernel to UCS-2 would take before the first character
// that gives a unit: shift bytes in their places and, under kBadSkip, the
// bad runs; moves the state; returns how many bytes.
std::size_t uconv_pass_to_unit(UconvObject* object, const uint8_t* bytes, std::size_t count);
// Converts the `length` bytes at `bytes` (one character) to UCS-2 without
// substitution, the shift state left as it was: true with *unit when they
// give exactly one unit.
bool uconv_char_unit(UconvObject* object, const uint8_t* bytes, std::size_t length, uint16_t* unit);
// The same for a character that may give several units (the extension
// section's): true with its first code point (a pair joined) when it maps.
bool uconv_char_code_point(UconvObject* object, const uint8_t* bytes, std::size_t length, uint32_t* code_point);

// Writes the substitution bytes at *target as a kernel writes a substituted
// character (kind 4 shifts as needed, moving the state): kTableOk, advancing
// *target and lowering *target_count; kTableOutputFull without room and
// kTableNoMapping without substitution bytes (nothing written, state
// unchanged).
TableResult uconv_write_substitution(UconvObject* object, uint8_t** target, std::size_t* target_count);
// Substitution from UCS-2: `enable` 1 turns it on, 0 off, -1 keeps the
// setting; `bytes` (when not null) replace the substitution bytes. False
// when the length does not suit the kind (1 byte for kind 1, 1 or 2 for
// kinds 2 and 4, 1 to 31 for kind 3) or substitution is asked for without
// bytes (the bytes are then already replaced).
bool uconv_set_substitution(UconvObject* object, int enable, const uint8_t* bytes, std::size_t length);

// The kernels, one per kind and direction (same arguments as above).
int from_ucs_sbcs(UconvObject*, const uint8_t*, uint32_t*, uint8_t*, uint32_t*, uint32_t*);
int from_ucs_dbcs(UconvObject*, const uint8_t*, uint32_t*, uint8_t*, uint32_t*, uint32_t*);
int from_ucs_mbcs(UconvObject*, const uint8_t*, uint32_t*, uint8_t*, uint32_t*, uint32_t*);
int from_ucs_ebcdic(UconvObject*, const uint8_t*, uint32_t*, uint8_t*, uint32_t*, uint32_t*);
int to_ucs_sbcs(UconvObject*, const uint8_t*, uint32_t*, uint8_t*, uint32_t*, uint32_t*);
int to_ucs_dbcs(UconvObject*, const uint8_t*, uint32_t*, uint8_t*, uint32_t*, uint32_t*);
int to_ucs_mbcs(UconvObject*, const uint8_t*, uint32_t*, uint8_t*, uint32_t*, uint32_t*);
int to_ucs_ebcdic(UconvObject*, const uint8_t*, uint32_t*, uint8_t*, uint32_t*, uint32_t*);
// From UCS-2 through a table with an extension section: `kernel` (one of the
// above) converts the runs between the units that begin an entry; those are
// matched against the section, longest first (same arguments as above).
int from_ucs_extended(int (*kernel)(UconvObject*, const uint8_t*, uint32_t*, uint8_t*, uint32_t*, uint32_t*),
                      UconvObject*, const uint8_t*, uint32_t*, uint8_t*, uint32_t*, uint32_t*);

}  // namespace zeq
