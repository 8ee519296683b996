// Single-byte kernels in one version per instruction set, and the place that
// picks one set for the process.
//
// Every kernel converts up to `n` items and returns how many it converted;
// it stops before the first item it cannot convert plainly (a byte or unit
// without mapping, or a byte the table marks) and leaves that item to the
// caller's exact rules. It writes exactly the output of the items it counts
// and nothing past it, so `n` is also the room (bytes out, or units out).
// The tables are built once per loaded table (sbcs_tables_build) or per
// composed converter (byte_map_build) and are read only afterwards.
#pragma once

#include <cstddef>
#include <cstdint>

namespace zeq {

// A 256-entry byte table, with the same values arranged for 16-entry
// shuffles: each half (indexes 0-127, 128-255) as eight 16-byte slices, the
// first the half's first row and each later one its row XOR the row before.
// A shuffle of slice k by the index lowered by 16k (saturating, so that a
// negative index gives 0) reaches slices 0..h for an index in row h, whose
// XOR is the entry.
struct ByteTable {
    uint8_t value[256];
    uint8_t sliced[256];
};

// The tables of one single-byte code set.
struct alignas(64) SbcsTables {
    uint16_t to_ucs[256];     // unit of each byte; 0xFFFF none
    ByteTable to_low;         // low and high byte of to_ucs
    ByteTable to_high;
    ByteTable from_row0;      // from_flat[0..255], for the shuffle kernels
    uint8_t from_flat[65536];  // byte of each unit; unmapped_byte none unless unit == unmapped_ucs
    uint16_t unmapped_ucs;
    uint8_t unmapped_byte;
    bool to_all_mapped;       // every byte has a unit
    bool to_below_0100;       // every unit (of a mapped byte) is below U+0100
    bool to_has_surrogate;    // some byte gives a unit 0xD800 to 0xDFFF
};

// A byte-to-byte table (two single-byte code sets composed): `out` for the
// bytes that convert plainly, and `stop` 0xFF for those left to the caller.
// With any stopping byte at most 255 bytes are plain, so some byte value is
// the output of none of them: the sentinel, which out gives for every
// stopping byte, so that the kernels find stops and outputs in one lookup.
struct ByteMap {
    ByteTable out;
    ByteTable stop;  // for the reference loop and the callers
    bool none_stop;
    uint8_t sentinel;  // when !none_stop
};

// Builds the tables of a validated kind-1 image.
void sbcs_tables_build(const uint8_t* image, SbcsTables* tables);
// Fills the sliced form of table->value.
void byte_table_slice(ByteTable* table);
// Sets none_stop, the sentinel (writing it into out for the stopping bytes)
// and the sliced forms, after out.value and stop.value are set.
void byte_map_finish(ByteMap* map);

// Bytes to little-endian UCS-2 units; stops before a byte without mapping.
using SbcsToUcsKernel = std::size_t (*)(const SbcsTables*, const uint8_t* source, std::size_t n,
                                        uint8_t* target);
// Little-endian UCS-2 units to bytes; stops before a unit without mapping.
using SbcsFromUcsKernel = std::size_t (*)(const SbcsTables*, const uint8_t* source,
                                          std::size_t n, uint8_t* target);
// Little-endian UCS-2 units to bytes with an action for the units without
// mapping, so that text with many of them stays in the kernel: each such
// unit is written as `sub`, dropped, or stops the kernel before it; the
// unit 0xFFFF (the pivot's mark for a bad run to substitute, which no table
// maps) takes `mark` instead. Converts while units are left and the room
// holds the next unit's byte (a dropped unit needs none); stops before a
// unit whose action is to stop. Sets *consumed (units), *written (bytes,
// exactly those, nothing past them) and adds the substituted units to
// *substitutions.
enum class UnitAction : uint8_t { kStop, kSkip, kSubstitute };
struct SbcsFromUcsActions {
    UnitAction unmapped;
    UnitAction mark;
    uint8_t sub;
};
struct SbcsFromUcsProgress {
    std::size_t consumed;
    std::size_t written;
    std::size_t substitutions;
};
using SbcsFromUcsActKernel = void (*)(const SbcsTables*, const SbcsFromUcsActions*,
                                      const uint8_t* source, std::size_t n, uint8_t* target,
                                      std::size_t room, SbcsFromUcsProgress*);
// Bytes to bytes; stops before a byte marked in map->stop.
using ByteMapKernel = std::size_t (*)(const ByteMap*, const uint8_t* source, std::size_t n,
                                      uint8_t* target);

// Little-endian UCS-2 units: the index of the first surrogate (0xD800 to
// 0xDFFF) among the n units, or n.
using FindSurrogateKernel = std::size_t (*)(const uint8_t* units, std::size_t n);
// Four ranges of units, each low[k] to low[k] + span[k]; the first `count`
// are meant, the others repeat range 0 so that the vector versions test all
// four. Built once per converter (the places where runs from UCS-2 into a
// table with sequences must be cut).
struct UnitRanges {
    uint16_t low[4];
    uint16_t span[4];
    unsigned count;
};
// Little-endian UCS-2 units: the index of the first unit in one of the
// ranges among the n units, or n.
using FindUnitsKernel = std::size_t (*)(const UnitRanges*, const uint8_t* units, std::size_t n);

// Classing the 64 bytes of a window (the kind-2 and kind-3 paths to UCS-2):
// each class is up to kWindowMaxRanges ranges of byte values, low[r] to
// low[r] + span[r] (at most 0xFF); a class of no range holds no byte.
constexpr std::size_t kWindowBytes = 64;
constexpr unsigned kWindowMaxRanges = 4;
constexpr unsigned kWindowMaxClasses = 5;
struct WindowClass {
    unsigned ranges;
    uint8_t low[kWindowMaxRanges];
    uint8_t span[kWindowMaxRanges];
};
struct WindowClasses {
    unsigned count;  // at most kWindowMaxClasses
    WindowClass of[kWindowMaxClasses];
};
// Bit k of mask[c] set when window[k] is in class c, and bit k of `high`
// when window[k] is 0x80 or above.
struct WindowMasks {
    uint64_t high;
    uint64_t mask[kWindowMaxClasses];
};
// Classes the kWindowBytes bytes at `window` (all readable).
using ClassifyWindowKernel = void (*)(const WindowClasses*, const uint8_t* window, WindowMasks*);

// Kinds 2 and 3 to UCS-2, a 64-byte window at a time (the stretch of
// one- and two-byte characters between the longer ones, which are taken one
// by one). The kernel starts at progress->consumed and ->produced and
// converts whole windows while at least kMbcsWindowInput bytes are left and,
// unless dst is null (measuring: units counted, nothing written), at least
// kMbcsWindowRoom units of room; it leaves to the caller's exact loop a
// window that holds a character without mapping when substitution is off,
// a byte that starts no character, a character cut by the end of the input,
// and the rest of the input. It writes exactly the units it counts.
constexpr std::size_t kMbcsWindowInput = kWindowBytes + 1;  // a pair may end one byte past
constexpr std::size_t kMbcsWindowRoom = kWindowBytes;
// What the kernel does with a one-byte character without mapping when it
// does not substitute (can_sub false): leave its window to the caller, or,
// under the skip and substitute actions, drop it or write bad_unit for it (a
// byte that is no character is bad alone). A pair without mapping is always
// left to the caller, whose rules decide how many of its bytes are bad.
enum class BadSingle : uint8_t { kLeave, kSkip, kSubstitute };
struct EbcdicPairs;
struct MbcsToUcsSetup {
    const uint8_t* image;  // a validated kind-2 or kind-3 image
    bool trie;             // kind 3
    bool irv;              // one-byte characters 0x00-0x7F stand for themselves
    bool can_sub;
    uint16_t sub_value;
    BadSingle bad_single = BadSingle::kLeave;  // kinds 2 and 3
    uint16_t bad_unit = 0;
    // Kind 4: every pair's value in one flat table, for the kernels that
    // read it (EbcdicPairs); null: they read the image.
    const EbcdicPairs* pairs = nullptr;
};
struct MbcsToUcsProgress {
    std::size_t consumed;  // bytes
    std::size_t produced;  // units
    uint32_t substitutions;
    uint32_t shift_state;  // kind 4: 1 between a shift-out and a shift-in
};
using MbcsToUcsKernel = void (*)(const MbcsToUcsSetup*, const uint8_t* source, std::size_t n,
                                 uint8_t* target, std::size_t room, MbcsToUcsProgress*);
// The value of every pair of a kind-4 table, at (first byte << 8) | second
// byte (128 KiB; one entry more, so that a vector kernel may read each entry
// as the low half of a dword). Built at load for the AVX-512 kernel to UCS-2,
// which then reads one entry per pair instead of the row index and the row;
// the pairs led by 0x00 or a shift byte, which no window takes, have none.
constexpr std::size_t kEbcdicPairsUnits = 0x10000;
struct alignas(64) EbcdicPairs {
    uint16_t value[kEbcdicPairsUnits + 1];
};
// Builds them from a validated kind-4 image.
void ebcdic_pairs_build(const uint8_t* image, EbcdicPairs* pairs);

// Kind 4 (shift-out and shift-in around double-byte runs; setup.trie and
// setup.irv false) the same way; it also leaves to the caller a window where
// a shift byte is out of place, a pair starts with 0x00, or a pair's second
// byte is a shift byte (never in a real table's text).

// In a stretch of bytes of which the first starts a character and where
// every character is one or two bytes, `leads` marks the bytes whose length
// is 2. A byte of length 1 is a one-byte character or the second byte of a
// pair; either way the byte after it starts a character, so every run of
// marked bytes begins at a character and its bytes are first and second bytes
// by turns. Returns the bits of the bytes that start a two-byte character.
inline uint64_t window_pair_starts(uint64_t leads) {
    constexpr uint64_t kEvenBits = 0x5555555555555555u;
    constexpr uint64_t kOddBits = ~kEvenBits;
    const uint64_t run_starts = leads & ~(leads << 1);
    // Adding a run's lowest bit clears the run: the bits that change are the
    // runs that begin at an even position (and the bit after each).
    const uint64_t even_runs = ((leads + (run_starts & kEvenBits)) ^ leads) & leads;
    return (even_runs & kEvenBits) | (leads & ~even_runs & kOddBits);
}

// From UCS-2 into the double-byte (kind 2) and stateful (kind 4) tables.
// The units of rows 0x00 and 0xFF that the table writes as one byte (ASCII,
// Latin-1, half-width katakana), for the runs of them converted in vectors:
// row0/row_ff give each unit's byte, or `sentinel` (a byte value none of
// those units gives) for a unit written otherwise or not at all. Built at
// load; `usable` is false when no byte value is free, and then no runs are
// taken.
struct alignas(64) DbcsSingles {
    ByteTable row0;
    ByteTable row_ff;
    uint8_t sentinel;
    bool usable;
};
struct DbcsFromUcsTables {
    DbcsSingles plain;
    DbcsSingles irv;  // kind 2 with map "irv": units below U+0080 are their own bytes
    // The entry of every unit as it lies in its row (first byte low),
    // kDbcsCodesUnits of them (128 KiB) for the block kernels (kind 2 and
    // kind 4), which then take one load per unit instead of two; null where
    // the chosen level has no such kernel.
    const uint16_t* codes;
};
constexpr std::size_t kDbcsCodesUnits = 0x10000;
// Little-endian UCS-2 units to single bytes while each is one of the
// singles (a unit of row 0x00 or 0xFF that gives one byte); stops before the
// first other unit. Returns how many; their bytes are written, nothing more.
using DbcsSinglesKernel = std::size_t (*)(const DbcsSingles*, const uint8_t* source,
                                          std::size_t n, uint8_t* target);
// One call of the kind-4 kernel: the table, its singles, the shift state
// (0 single-byte, 1 double-byte) in and out, and the flat table of codes
// (DbcsFromUcsTables::codes) for the levels whose kernel reads it; null:
// the kernel looks the units up in the image.
struct DbcsFromUcsCall {
    const uint8_t* image;
    const DbcsSingles* singles;
    uint32_t state;
    const uint16_t* codes;
};
// Little-endian UCS-2 units to a kind-4 code set, with the shift bytes
// written as the state changes. Converts up to n units while each has a
// mapping and all its bytes (with a shift byte) fit in `room`; stops before
// the first unit that has none or does not fit, leaving it to the caller's
// exact rules. Returns the units converted and sets *produced to the bytes
// written: exactly theirs.
using DbcsFromUcsKernel = std::size_t (*)(DbcsFromUcsCall* call, const uint8_t* source,
                                          std::size_t n, uint8_t* target, std::size_t room,
                                          std::size_t* produced);

// Builds the singles of a validated kind-2, -3 or -4 image (irv: with units
// below U+0080 as their own bytes).
void dbcs_singles_build(const uint8_t* image, bool irv, DbcsSingles* singles);

// Fills codes[kDbcsCodesUnits] (DbcsFromUcsTables::codes) from a validated
// kind-2 or kind-4 image.
void dbcs_codes_build(const uint8_t* image, uint16_t* codes);

// The block kernel's tables: the kernels read `codes`, the reference loop
// the image.
struct DbcsCodesSetup {
    const uint8_t* image;
    const uint16_t* codes;
    const DbcsSingles* row0;  // the singles (with or without irv); null: none
    bool irv;
};
// Kind 2 from UCS-2, blocks of kDbcsCodesBlock units (whichever lengths
// their codes have) while a whole block is left and the room holds two bytes
// for each of its units; with irv, units below U+0080 are their own bytes.
// Stops before the first unit without mapping, and leaves it and the units
// after the last whole block to the caller's exact rules. Returns the units
// converted and sets *produced to the bytes written: exactly theirs.
constexpr std::size_t kDbcsCodesBlock = 32;
using DbcsCodesKernel = std::size_t (*)(const DbcsCodesSetup* setup, const uint8_t* source,
                                        std::size_t n, uint8_t* target, std::size_t room,
                                        std::size_t* produced);

// UTF-8 to UTF-16 units (little-endian, or big-endian when `big`): whole
// well-formed characters (a four-byte one as a surrogate pair) while the
// room (`room` units) holds their units. Stops before the first byte that is
// ill-formed or starts a character cut by the end of the n bytes, and before
// the first character whose units do not fit, leaving it to the caller's
// exact loop. Returns the bytes converted and sets *produced to the
// units written: exactly theirs, nothing past them.
using Utf8ToUtf16Kernel = std::size_t (*)(const uint8_t* source, std::size_t n, uint8_t* target,
                                          std::size_t room, bool big, std::size_t* produced);
// UTF-16 units (little-endian, or big-endian when `big`) to UTF-8: units
// outside the surrogates (one to three bytes each) while the room (`room`
// bytes) holds their bytes. Stops before the first surrogate and before the
// first unit that does not fit. Returns the units converted and sets
// *produced to the bytes written: exactly theirs.
using Utf16ToUtf8Kernel = std::size_t (*)(const uint8_t* source, std::size_t units,
                                          uint8_t* target, std::size_t room, bool big,
                                          std::size_t* produced);

// A single-byte code set against UTF-8 with no UCS-2 between (built the
// first time a converter joins the two, from the code set's SbcsTables).
// To UTF-8: each byte's character in UTF-8, its bytes in to_first,
// to_second and to_third (0 past its length), and its length, 0 for a byte
// left to the caller (no mapping, or a surrogate unit); to_first is then
// 0xFF, a value that starts no UTF-8; when every byte's unit lies below
// U+0100 (to_latin1), also the units themselves. From UTF-8: the byte of each unit
// U+0000-00FF and whether it converts plainly (from_low_plain 0xFF), the
// other units through the flat table of `sbcs`.
struct alignas(64) SbcsUtf8Tables {
    uint8_t to_first[256];
    uint8_t to_second[256];
    uint8_t to_third[256];
    uint8_t to_length[256];
    uint8_t to_unit[256];   // each byte's unit, when to_latin1
    bool to_latin1;         // every byte has a unit below U+0100
    uint8_t from_low[256];
    uint8_t from_low_plain[256];
    bool from_low_all_plain;
    const SbcsTables* sbcs;
};
// Builds them from the code set's single-byte tables (kept by the caller for
// as long as these are read).
void sbcs_utf8_tables_build(const SbcsTables* sbcs, SbcsUtf8Tables* tables);
// True when unit u (not a surrogate) converts plainly to the code set: it
// has a byte, and it is not U+FFFF, which a pivot's halves use as a mark.
inline bool sbcs_utf8_unit_plain(const SbcsUtf8Tables* t, uint32_t u) {
    if (u < 0x100) return t->from_low_plain[u] != 0;
    const SbcsTables* s = t->sbcs;
    return u != 0xFFFF && (s->from_flat[u] != s->unmapped_byte || u == s->unmapped_ucs);
}
// Single bytes to UTF-8, and UTF-8 to single bytes: whole characters while
// each converts plainly (to UTF-8: its byte has a length; from UTF-8: a
// well-formed character of one to three bytes whose unit converts plainly)
// and its bytes fit in `room`. Stops before the first other character
// (ill-formed, four bytes, cut by the end of the n bytes, without mapping,
// or not fitting), leaving it to the caller's exact rules. Returns the bytes
// converted and sets *produced to the bytes written: exactly theirs.
using SbcsToUtf8Kernel = std::size_t (*)(const SbcsUtf8Tables*, const uint8_t* source,
                                         std::size_t n, uint8_t* target, std::size_t room,
                                         std::size_t* produced);
using Utf8ToSbcsKernel = std::size_t (*)(const SbcsUtf8Tables*, const uint8_t* source,
                                         std::size_t n, uint8_t* target, std::size_t room,
                                         std::size_t* produced);
// UTF-8 to single bytes with an action for the characters whose unit the
// code set lacks (well-formed, one to three bytes, not U+FFFF), so that
// text with many of them stays in the kernel: a->unmapped drops such a
// character, writes a->sub for it, or stops before it (a->mark is not
// read). Otherwise as Utf8ToSbcsKernel: converts while the room holds a
// byte more (a dropped character stops there too, left to the caller),
// stops before anything else it cannot convert plainly. Sets *consumed
// (bytes), *written (exactly those, nothing past them) and adds the
// substitutions to *substitutions.
using Utf8ToSbcsActKernel = void (*)(const SbcsUtf8Tables*, const SbcsFromUcsActions* a,
                                     const uint8_t* source, std::size_t n, uint8_t* target,
                                     std::size_t room, SbcsFromUcsProgress* progress);

enum class Isa : int { kScalar = 0, kSse2 = 1, kAvx2 = 2, kAvx512 = 3 };
constexpr int kIsaCount = 4;

struct KernelSet {
    Isa isa;
    const char* name;  // "scalar", "sse2", "avx2", "avx512"
    SbcsToUcsKernel sbcs_to_ucs;
    SbcsFromUcsKernel sbcs_from_ucs;
    ByteMapKernel byte_map;
    FindSurrogateKernel find_surrogate;
    FindUnitsKernel find_units;
    ClassifyWindowKernel classify_window;
    MbcsToUcsKernel mbcs_to_ucs;  // null: the level has none (the callers' own window path)
    MbcsToUcsKernel ebcdic_to_ucs;  // kind 4; null: none
    DbcsSinglesKernel dbcs_singles;
    DbcsFromUcsKernel ebcdic_from_ucs;
    DbcsCodesKernel dbcs_codes;  // null: the level has none (the caller's groups of units)
    Utf8ToUtf16Kernel utf8_to_utf16;
    Utf16ToUtf8Kernel utf16_to_utf8;
    // null: the level has none (the caller's loop around sbcs_from_ucs)
    SbcsFromUcsActKernel sbcs_from_ucs_act = nullptr;
    // Null: the level has none (the pivot through UCS-2 serves those pairs).
    SbcsToUtf8Kernel sbcs_to_utf8 = nullptr;
    Utf8ToSbcsKernel utf8_to_sbcs = nullptr;
    Utf8ToSbcsActKernel utf8_to_sbcs_act = nullptr;  // null where utf8_to_sbcs is
};

// The set chosen when the library was loaded: the best the processor runs,
// capped by the environment variable ZEQ_ISA (scalar, sse2, avx2, avx512).
const KernelSet& kernels();
// The set of one level, or null when this processor cannot run it.
const KernelSet* kernels_for(Isa isa);
// The highest level the processor runs, without the cap.
Isa isa_supported();
const char* isa_name(Isa isa);

// The simplest loops, which every set is tested against.
std::size_t reference_sbcs_to_ucs(const SbcsTables*, const uint8_t*, std::size_t, uint8_t*);
std::size_t reference_sbcs_from_ucs(const SbcsTables*, const uint8_t*, std::size_t, uint8_t*);
void reference_sbcs_from_ucs_act(const SbcsTables*, const SbcsFromUcsActions*, const uint8_t*,
                                 std::size_t, uint8_t*, std::size_t, SbcsFromUcsProgress*);
// The AVX-512 version (table/simd/avx512_vbmi2.cpp: it compresses out the
// dropped units).
void avx512_sbcs_from_ucs_act(const SbcsTables*, const SbcsFromUcsActions*, const uint8_t*,
                              std::size_t, uint8_t*, std::size_t, SbcsFromUcsProgress*);
std::size_t reference_byte_map(const ByteMap*, const uint8_t*, std::size_t, uint8_t*);
std::size_t reference_find_surrogate(const uint8_t*, std::size_t);
std::size_t reference_find_units(const UnitRanges*, const uint8_t*, std::size_t);
void reference_classify_window(const WindowClasses*, const uint8_t*, WindowMasks*);
void reference_mbcs_to_ucs(const MbcsToUcsSetup*, const uint8_t*, std::size_t, uint8_t*,
                           std::size_t, MbcsToUcsProgress*);
void reference_ebcdic_to_ucs(const MbcsToUcsSetup*, const uint8_t*, std::size_t, uint8_t*,
                             std::size_t, MbcsToUcsProgress*);
// The AVX-512 versions (table/simd/avx512_vbmi2.cpp: they compress units).
void avx512_mbcs_to_ucs(const MbcsToUcsSetup*, const uint8_t*, std::size_t, uint8_t*,
                        std::size_t, MbcsToUcsProgress*);
void avx512_ebcdic_to_ucs(const MbcsToUcsSetup*, const uint8_t*, std::size_t, uint8_t*,
                          std::size_t, MbcsToUcsProgress*);
std::size_t reference_ebcdic_from_ucs(DbcsFromUcsCall*, const uint8_t*, std::size_t, uint8_t*,
                                      std::size_t, std::size_t*);
std::size_t reference_dbcs_codes(const DbcsCodesSetup* setup, const uint8_t* source,
                                 std::size_t n, uint8_t* target, std::size_t room,
                                 std::size_t* produced);
// The AVX-512 versions (table/simd/avx512_dbcs_from.cpp); the kind-4 one
// takes blocks of kDbcsCodesBlock units through call->codes and leaves the
// rest to the loop of table/simd/from_ucs_dbcs.h.
std::size_t avx512_ebcdic_from_ucs(DbcsFromUcsCall* call, const uint8_t* source, std::size_t n,
                                   uint8_t* target, std::size_t room, std::size_t* produced);
std::size_t avx512_dbcs_codes(const DbcsCodesSetup* setup, const uint8_t* source,
                              std::size_t n, uint8_t* target, std::size_t room,
                              std::size_t* produced);
// The runs of singles alone: units of n while each is one of the singles;
// returns how many (their bytes written).
std::size_t reference_dbcs_singles(const DbcsSingles*, const uint8_t*, std::size_t, uint8_t*);
// The 128-bit version (table/simd/sse2.cpp).
void sse2_classify_window(const WindowClasses*, const uint8_t*, WindowMasks*);
std::size_t sse2_find_units(const UnitRanges*, const uint8_t*, std::size_t);

std::size_t reference_utf8_to_utf16(const uint8_t* source, std::size_t n, uint8_t* target,
                                    std::size_t room, bool big, std::size_t* produced);
std::size_t reference_utf16_to_utf8(const uint8_t* source, std::size_t units, uint8_t* target,
                                    std::size_t room, bool big, std::size_t* produced);
// The UTF-8 kernels of the vector levels (table/simd/utf8_avx512.cpp,
// utf8_avx2.cpp, utf8_sse2.cpp).
std::size_t avx512_utf8_to_utf16(const uint8_t*, std::size_t, uint8_t*, std::size_t, bool,
                                 std::size_t*);
std::size_t avx512_utf16_to_utf8(const uint8_t*, std::size_t, uint8_t*, std::size_t, bool,
                                 std::size_t*);
std::size_t avx2_utf8_to_utf16(const uint8_t*, std::size_t, uint8_t*, std::size_t, bool,
                               std::size_t*);
std::size_t avx2_utf16_to_utf8(const uint8_t*, std::size_t, uint8_t*, std::size_t, bool,
                               std::size_t*);
std::size_t sse2_utf8_to_utf16(const uint8_t*, std::size_t, uint8_t*, std::size_t, bool,
                               std::size_t*);
std::size_t sse2_utf16_to_utf8(const uint8_t*, std::size_t, uint8_t*, std::size_t, bool,
                               std::size_t*);

std::size_t reference_sbcs_to_utf8(const SbcsUtf8Tables*, const uint8_t*, std::size_t, uint8_t*,
                                   std::size_t, std::size_t*);
std::size_t reference_utf8_to_sbcs(const SbcsUtf8Tables*, const uint8_t*, std::size_t, uint8_t*,
                                   std::size_t, std::size_t*);
void reference_utf8_to_sbcs_act(const SbcsUtf8Tables*, const SbcsFromUcsActions*,
                                const uint8_t*, std::size_t, uint8_t*, std::size_t,
                                SbcsFromUcsProgress*);
// The same, but ending after the character that reaches `limit` bytes
// consumed (for the vector kernels' blocks that they leave to the loop).
void reference_utf8_to_sbcs_act_upto(const SbcsUtf8Tables*, const SbcsFromUcsActions*,
                                     const uint8_t*, std::size_t, uint8_t*, std::size_t,
                                     SbcsFromUcsProgress*, std::size_t limit);
// The AVX-512 versions (table/simd/sbcs_utf8_avx512.cpp).
std::size_t avx512_sbcs_to_utf8(const SbcsUtf8Tables*, const uint8_t*, std::size_t, uint8_t*,
                                std::size_t, std::size_t*);
std::size_t avx512_utf8_to_sbcs(const SbcsUtf8Tables*, const uint8_t*, std::size_t, uint8_t*,
                                std::size_t, std::size_t*);
void avx512_utf8_to_sbcs_act(const SbcsUtf8Tables*, const SbcsFromUcsActions*, const uint8_t*,
                             std::size_t, uint8_t*, std::size_t, SbcsFromUcsProgress*);

// The versions per instruction set (each in its own file, built with that
// set's compiler flags; called only through kernels()).
extern const KernelSet kScalarKernels;
extern const KernelSet kSse2Kernels;
extern const KernelSet kAvx2Kernels;
extern const KernelSet kAvx512Kernels;

}  // namespace zeq
