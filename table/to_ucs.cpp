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
// unit per character never exceeds the 32-bit byte count offered. Long
// inputs of kinds 2 and 3 go first through the window kernel of the chosen
// level (table/simd; AVX-512) or, at the levels without one, through the
// window path below; both leave every stop and the end of the input to that
// loop.
#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "table/simd/kernels.h"
#include "table/table_extension.h"
#include "table/uconv_object.h"
#include "locate/uconv_table_file.h"

namespace zeq {

// Kind 3: the bad run at `c` (a character of `length` bytes of which
// `available` are there), or 0 when those bytes can still go on.
std::size_t trie_bad_length(UconvObject* object, const uint8_t* c, std::size_t available,
                            std::size_t length);

namespace {

using namespace uconv_table_file;

constexpr uint32_t kMeasureRoom = 0xFFFFFFFFu;

constexpr int kOk = kTableOk;
constexpr int kFull = kTableOutputFull;
constexpr int kNoMap = kTableNoMapping;
constexpr int kIncomplete = kTableIncomplete;
// A per-character loop hands the rest back to the window kernel.
constexpr int kResume = -1;

// Indexes are size_t throughout so that address arithmetic folds into the
// loads instead of being done, and wrapped, in 32 bits.
inline const uint8_t* row_of(const uint8_t* t, const uint8_t* index, unsigned byte) {
    return t + 4 * std::size_t{load_u16le(index + 2 * std::size_t{byte})};
}

// Substitution to UCS-2 happens when sub is neither 0 nor 2.
bool substitutes_to_ucs(const UconvObject* o) { return sub_to_ucs(o->sub); }

// A table with an extension section: the characters that the rows leave
// unmapped may be the section's, which only the per-character loops look
// up. So the windows and kernels stop at such characters instead of
// substituting them, and after one the loop goes on alone for a while
// (kAfterBad), as after bad bytes.
inline bool extended_to_ucs(const UconvObject* o) { return o->ext.to_count != 0; }
bool windows_substitute(const UconvObject* o) { return substitutes_to_ucs(o) && !extended_to_ucs(o); }

// The extension section's units for the character of `length` bytes at `c`
// that the rows leave unmapped, written (unless measuring) and counted: 1,
// or 0 when the section has none for it, -1 when they do not fit the room.
template <bool Measure>
inline int extension_units(const UconvObject* o, const uint8_t* c, std::size_t length, uint8_t* dst,
                           std::size_t room, std::size_t& out) {
    if (!extended_to_ucs(o)) return 0;
    uint16_t units[uconv_table_ext::kMaxUnits];
    const unsigned k = extension_to_units(o->ext, c, length, units);
    if (k == 0) return 0;
    if constexpr (!Measure) {
        if (room - out < k) return -1;
        for (unsigned j = 0; j < k; ++j) store_u16le(dst + 2 * (out + j), units[j]);
    }
    out += k;
    return 1;
}

// After a per-character loop took bytes that are no character under a
// skip or substitute action, it goes on alone this far before it hands the
// input back to the window kernel: in dirty text the kernel's setup would
// cost more than its windows save.
constexpr std::size_t kAfterBad = 512;

int finish(int rc, std::size_t consumed, std::size_t produced, uint32_t* source_count,
           uint32_t* target_count) {
    *source_count = static_cast<uint32_t>(consumed);
    *target_count = static_cast<uint32_t>(produced);
    return rc;
}

// ---- The window path of kinds 2 and 3 --------------------------------------
//
// Long inputs are taken 64 bytes at a time. The bytes of a window are classed
// into bit masks first (by the kernel chosen at load, table/simd), and the characters' first
// bytes are found from the masks with integer arithmetic, so that no branch
// and no load of a length stands between one character and the next. Then
// the window is converted as runs of one-byte characters, each followed by
// the multi-byte character that ends it; a run is converted several
// characters per step without a test between them, and widened eight at a
// time when its bytes stand for themselves. This takes about half the
// instructions per character of the per-character loop, whose branch between
// one- and two-byte characters also mispredicts at many changes between
// single- and double-byte fields.
//
// A run's last step may write up to kSpill units past the run; the next
// character, run or window overwrites them. What the last window of a call
// leaves past the count, and everything a window wrote when it holds a stop,
// is put back from a copy of the output taken before the window, so nothing
// past the unit count written back is ever changed. A window that holds a
// stop (a character without mapping while substitution is off) is left to
// the per-character loop, which stops at it with the exact counts; so is a
// byte that cannot start a character. Windows run only while at least
// kWindowInput bytes are left (every character that starts in a window, and
// every byte a step reads, lies in the input) and, unless measuring, while
// kWindowRoom units of room are left; the per-character loop does the rest,
// so the window path decides no stop of its own.
//
// The lookups go through small tables derived from the image once per call,
// on the stack (O(256)); for short inputs the per-character loop alone is
// cheaper.

constexpr std::size_t kWindow = 64;
// One-byte characters per step: looked up, or (bytes below 0x80 that stand
// for themselves, "plain") widened.
static_assert(kWindowBytes == 64);
constexpr std::size_t kChunk = 4;
constexpr std::size_t kWide = 8;
constexpr std::size_t kSpill = (kWide > kChunk ? kWide : kChunk) - 1;
constexpr std::size_t kWindowInput = kWindow + 32;  // a kind-3 character is at most 32 bytes
constexpr std::size_t kWindowRoom = kWindow + kSpill;
// Windows only pay with 256-bit or wider classing and 64-bit registers:
// measured with byte-by-byte classing, with SSE2 (four 16-byte parts: 943
// to UCS-2 at 528 MiB/s against the per-character loop's 698 at 64 KiB, EUC-JP
// 330 against 348), and on 32-bit x86 (where each operation on a 64-bit mask
// takes two), the per-character loops are faster. Below these input sizes
// the per-character loop alone is cheaper than building the window tables
// (kind 2's is the faster one).
bool use_windows() {
    return sizeof(std::size_t) >= sizeof(uint64_t) && kernels().isa >= Isa::kAvx2;
}
constexpr std::size_t kPairWindowMinInput = 1024;
constexpr std::size_t kTrieWindowMinInput = 512;
// The two-byte characters' first bytes among a window's leads: see
// window_pair_starts (table/simd/kernels.h).
inline uint64_t pair_starts(uint64_t leads) { return window_pair_starts(leads); }

inline std::size_t lowest_bit(uint64_t bits) {
    return static_cast<unsigned>(std::countr_zero(bits));
}

// A set of byte values for classing a window's bytes. When the set is at
// most kMaxRanges ranges of values (the lead bytes of every code set we know
// are one to three), the window kernel classes the bytes by range compares;
// otherwise each byte is looked up in `member`. Each class of a path has its
// slot among the kernel's classes (`slot`).
constexpr unsigned kMaxRanges = kWindowMaxRanges;

struct ByteClass {
    uint8_t member[256];  // 1 for a byte of the set
    unsigned ranges;      // kMaxRanges + 1: too many, use `member`
    unsigned slot;
};

// Sets `ranges` from `member` and, when they are few enough, enters them in
// `classes` at the class's slot (which it takes).
void find_ranges(ByteClass& c, WindowClasses& classes) {
    c.slot = classes.count++;
    WindowClass& out = classes.of[c.slot];
    out.ranges = 0;
    c.ranges = 0;
    for (unsigned b = 0; b < 256;) {
        if (c.member[b] == 0) { ++b; continue; }
        unsigned end = b + 1;
        while (end < 256 && c.member[end] != 0) ++end;
        if (c.ranges == kMaxRanges) {
            c.ranges = kMaxRanges + 1;
            out.ranges = 0;
            return;
        }
        out.low[c.ranges] = static_cast<uint8_t>(b);
        out.span[c.ranges] = static_cast<uint8_t>(end - 1 - b);
        ++c.ranges;
        b = end;
    }
    out.ranges = c.ranges;
}

// The bytes of a window, classed once for all the classes of a path.
struct WindowBytes {
    const uint8_t* src;
    WindowMasks masks;  // masks.high: the bytes from 0x80 up
    WindowBytes(const uint8_t* s, const WindowClasses& classes, ClassifyWindowKernel classify)
        : src(s) {
        classify(&classes, s, &masks);
    }
};

// Bit k set when src[k] is in the set, for the kWindow bytes at `src`.
inline uint64_t class_mask(const ByteClass& c, const WindowBytes& w) {
    if (c.ranges <= kMaxRanges) return w.masks.mask[c.slot];
    uint64_t mask = 0;
    for (std::size_t k = 0; k < kWindow; ++k) mask |= uint64_t{c.member[w.src[k]]} << k;
    return mask;
}

// One-byte characters: their values (through the table, or a copy with
// 0x00-0x7F as themselves under "irv"), those without mapping, and the
// bytes below 0x80 that are not plain (not a one-byte character of their own
// value); `has_plain` when these are few enough ranges to class.
struct SingleTables {
    const uint8_t* values;
    ByteClass unmapped;
    ByteClass not_plain;
    bool has_plain;
    uint8_t irv_row[512];
};

// `row`: 256 u16 values of the one-byte characters (little-endian, like the
// image); `single[b]`: b is a one-byte character.
void build_single_tables(SingleTables& p, const uint8_t* row, const uint8_t* single, bool irv,
                         WindowClasses& classes) {
    if (irv) {
        for (unsigned b = 0; b < 256; ++b)
            store_u16le(p.irv_row + 2 * b, b < 0x80 ? static_cast<uint16_t>(b) : load_u16le(row + 2 * b));
    }
    p.values = irv ? p.irv_row : row;
    for (unsigned b = 0; b < 256; ++b)
        p.unmapped.member[b] = single[b] & (load_u16le(p.values + 2 * b) == kNoMapping);
    for (unsigned b = 0; b < 0x80; ++b)
        p.not_plain.member[b] = (single[b] ^ 1) | (load_u16le(p.values + 2 * b) != b);
    std::memset(p.not_plain.member + 0x80, 0, 0x80);
    find_ranges(p.unmapped, classes);
    find_ranges(p.not_plain, classes);
    p.has_plain = p.not_plain.ranges <= kMaxRanges;
}

// True when every one-byte character starting at a bit of `singles` is plain.
inline bool all_plain(const SingleTables& p, uint64_t singles, const WindowBytes& w) {
    if (!p.has_plain) return false;
    return (singles & w.masks.high) == 0 && (singles & class_mask(p.not_plain, w)) == 0;
}

// One step of a run at src[x]: kWide plain bytes widened, or kChunk bytes
// looked up in `values`; the units go to `q`.
template <bool Plain>
inline void run_step(const uint8_t* values, const uint8_t* src, uint8_t* q) {
    if constexpr (Plain) {  // the compiler widens these in one step
        uint8_t units[2 * kWide];
        for (std::size_t u = 0; u < kWide; ++u) {
            units[2 * u] = src[u];
            units[2 * u + 1] = 0;
        }
        std::memcpy(q, units, 2 * kWide);
        return;
    }
    for (std::size_t u = 0; u < kChunk; ++u)
        store_u16le(q + 2 * u, load_u16le(values + 2 * std::size_t{src[u]}));
}

template <bool Plain>
constexpr std::size_t kStep = Plain ? kWide : kChunk;

// Where the unit of a character starting at byte x of the window goes:
// base + 2x, `base` being the address of the window's first unit less twice
// the bytes that earlier characters have beyond their first. Kept as an
// integer: it may lie before the output.
inline uint8_t* unit_at(std::uintptr_t base, std::size_t x) {
    return reinterpret_cast<uint8_t*>(base + 2 * x);
}

// Converts the one-byte characters src[a..e) (a < e, or a == e for one step
// of no use), placed by `base`. Up to kSpill units past them are written with
// values of no meaning.
template <bool Plain>
inline void convert_run(const uint8_t* values, const uint8_t* src, std::size_t a, std::size_t e,
                        std::uintptr_t base) {
    if constexpr (Plain) {  // one step mostly: plain runs are short
        run_step<Plain>(values, src + a, unit_at(base, a));
        for (std::size_t x = a + kStep<Plain>; x < e; x += kStep<Plain>) [[unlikely]]
            run_step<Plain>(values, src + x, unit_at(base, x));
        return;
    }
    std::size_t x = a;
    do {
        run_step<Plain>(values, src + x, unit_at(base, x));
        x += kStep<Plain>;
    } while (x < e);
}

// Bit 16 of the OR of v + 1 over a window's units is set when one of them is
// 0xFFFF.
constexpr uint32_t kMissingBit = 0x10000u;

// Converts the characters of a window whose multi-byte characters start at
// the bits of `multi` and whose last character ends at `end`: the one-byte
// characters before each, then the multi-byte one through
// `multi_value(e, length)`, which returns its value and sets its length.
// ORs v + 1 of the multi-byte characters into `seen`; returns the units.
// Plain runs take their first step even when empty: a widening step costs
// less than the branch that would skip it.
template <bool Plain, class MultiValue>
inline std::size_t convert_pieces(const uint8_t* values, const uint8_t* src, uint64_t multi,
                                  std::size_t end, uint8_t* units, uint32_t& seen,
                                  const MultiValue& multi_value) {
    std::uintptr_t base = reinterpret_cast<std::uintptr_t>(units);
    std::size_t a = 0;
    uint32_t found = 0;  // local: the stores through `units` could alias `seen`
    for (; multi != 0; multi &= multi - 1) {
        const std::size_t e = lowest_bit(multi);
        if (Plain || e > a) convert_run<Plain>(values, src, a, e, base);
        std::size_t length;
        const uint16_t v = multi_value(e, length);
        store_u16le(unit_at(base, e), v);
        found |= uint32_t{v} + 1u;
        base -= 2 * (length - 1);
        a = e + length;
    }
    if (end > a) convert_run<Plain>(values, src, a, end, base);
    seen |= found;
    return static_cast<std::size_t>(unit_at(base, end) - units) / 2;
}

// The window's one-byte characters start at the bits of `singles`: checks
// them for missing mappings (into `seen`) and converts the window as
// convert_pieces does, plain runs widened when all of them are plain.
template <class MultiValue>
inline std::size_t convert_window(const SingleTables& p, const WindowBytes& w, uint64_t singles,
                                  uint64_t multi, std::size_t end, uint8_t* units,
                                  uint32_t& seen, const MultiValue& multi_value) {
    const uint8_t* src = w.src;
    if ((class_mask(p.unmapped, w) & singles) != 0) seen |= kMissingBit;
    if (all_plain(p, singles, w))
        return convert_pieces<true>(p.values, src, multi, end, units, seen, multi_value);
    return convert_pieces<false>(p.values, src, multi, end, units, seen, multi_value);
}

// Replaces the 0xFFFF units among the `count` at `units`; returns how many.
uint32_t substitute_missing(uint8_t* units, std::size_t count, uint16_t value) {
    uint32_t missing = 0;
    for (std::size_t j = 0; j < count; ++j) {
        if (load_u16le(units + 2 * j) != kNoMapping) continue;
        store_u16le(units + 2 * j, value);
        ++missing;
    }
    return missing;
}

// The outcome of one window: `count` units converted from the `used` bytes
// of the characters that start in it; `missing` is kMissingBit when one of
// them has no mapping (else 0); `stop` when a byte that cannot start a
// character ends the window early (at `used`).
struct WindowResult {
    std::size_t count;
    std::size_t used;
    uint32_t missing;
    bool stop;
};

// Runs windows from `i` and `out` while the input and the room allow, or up
// to a window that holds a stop (which is then not converted). `window`
// converts the window at its first argument into units at its second,
// writing at most kSpill units past them.
template <bool Measure, class Window>
void run_windows(const uint8_t* src, uint32_t n, uint8_t* dst, uint32_t room, bool can_sub,
                 uint16_t sub_value, std::size_t& i, std::size_t& out, uint32_t& subs,
                 const Window& window) {
    // Measuring converts into `scratch`. Otherwise a window goes straight to
    // the output; saved[w] holds what the output had under it before any
    // window wrote there (the spill of the window before is patched out).
    uint8_t scratch[2 * kWindowRoom];
    uint8_t saved[2][2 * kWindowRoom];
    unsigned w = 0;
    bool first = true;
    std::size_t count = 0;  // of the window before
    while (n - i >= kWindowInput && (Measure || room - out >= kWindowRoom)) {
        uint8_t* units = Measure ? scratch : dst + 2 * out;
        if constexpr (!Measure) {
            std::memcpy(saved[w], units, sizeof saved[w]);
            if (!first) std::memcpy(saved[w], saved[w ^ 1] + 2 * count, 2 * kSpill);
        }
        const WindowResult r = window(src + i, units);
        if (r.missing != 0) [[unlikely]] {
            if (!can_sub) {
                if constexpr (!Measure) std::memcpy(units, saved[w], sizeof saved[w]);
                return;
            }
            subs += substitute_missing(units, r.count, sub_value);
        }
        out += r.count;
        i += r.used;
        count = r.count;
        first = false;
        w ^= 1;
        if (r.stop) break;
    }
    if constexpr (!Measure) {
        if (!first) std::memcpy(dst + 2 * out, saved[w ^ 1] + 2 * count, 2 * kSpill);
    }
}

// Kind 2: the one-byte characters, the row of each lead byte, and the lead
// bytes.
struct PairTables {
    SingleTables single;
    const uint8_t* row[256];
    ByteClass lead;
    WindowClasses classes;
    ClassifyWindowKernel classify;
};

void build_pair_tables(PairTables& p, const uint8_t* t, bool irv) {
    const uint8_t* lead = t + kLeadLength;
    const uint8_t* index = t + kToUcsIndex;
    uint8_t single[256];
    for (unsigned b = 0; b < 256; ++b) {
        const bool is_lead = load_u16le(lead + 2 * b) != 1;
        p.lead.member[b] = is_lead;
        single[b] = !is_lead;
        p.row[b] = row_of(t, index, is_lead ? b : 0);
    }
    p.classes.count = 0;
    p.classify = kernels().classify_window;
    find_ranges(p.lead, p.classes);
    build_single_tables(p.single, row_of(t, index, 0), single, irv, p.classes);
}

inline WindowResult pair_window(const PairTables& p, const uint8_t* src, uint8_t* units) {
    const WindowBytes w(src, p.classes, p.classify);
    const uint64_t pairs = pair_starts(class_mask(p.lead, w));
    const std::size_t end = kWindow + static_cast<std::size_t>(pairs >> 63);
    uint32_t seen = 0;
    const std::size_t count =
        convert_window(p.single, w, ~(pairs | pairs << 1), pairs, end, units, seen,
                       [&p, src](std::size_t e, std::size_t& length) {
                           length = 2;
                           return load_u16le(p.row[src[e]] + 2 * std::size_t{src[e + 1]});
                       });
    return {count, end, seen & kMissingBit, false};
}

// Where the per-character loop of kind 2 takes over from the windows (or
// starts); the loop is a function of its own, so that its code is laid out
// apart from theirs (measured faster, on x86-64 and 32-bit x86).
struct Progress {
    std::size_t i;
    std::size_t out;
    uint32_t subs;
};

template <bool Measure>
[[gnu::noinline]] int dbcs_chars(UconvObject* o, const uint8_t* src, uint32_t n, uint8_t* dst,
                                 uint32_t room, Progress& at) {
    const uint8_t* t = o->entry->table_data;
    const uint8_t* lead = t + kLeadLength;
    const uint8_t* index = t + kToUcsIndex;
    const uint8_t* single_row = row_of(t, index, 0);
    const bool irv = o->map == 1;
    const bool can_sub = substitutes_to_ucs(o);
    const uint16_t sub_value = o->to_ucs_subchar;
    const uint8_t bad = o->bad_action;
    std::size_t resume = SIZE_MAX;
    uint32_t subs = at.subs;
    std::size_t out = at.out;
    std::size_t i = at.i;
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
            // Entry 0 of to_ucs_index is the single-byte row: a pair led by
            // 0x00 would read it. No such pair exists, whatever sub says.
            v = b == 0x00 ? kNoMapping : load_u16le(row_of(t, index, b) + 2 * std::size_t{src[i + 1]});
            length = 2;
            if (b == 0x00 && bad == kBadStop) [[unlikely]] { rc = kNoMap; break; }
        }
        if (v == kNoMapping) [[unlikely]] {
            if (length == 2) {
                const int taken = extension_units<Measure>(o, src + i, 2, dst, room, out);
                if (taken < 0) { rc = kFull; break; }
                if (taken > 0) {
                    i += 2;
                    resume = i + kAfterBad;
                    continue;
                }
            }
            if (bad != kBadStop) {
                // A pair, or the lead alone when its next byte is no trail.
                if (length == 2) length = uconv_bad_length(o, src + i, 2);
                resume = i + kAfterBad;
                if (bad == kBadSkip) { i += length; continue; }
                v = o->bad_unit;
            } else if (!can_sub) {
                rc = kNoMap;
                break;
            } else {
                v = sub_value;
                if (extended_to_ucs(o)) resume = i + kAfterBad;
            }
            ++subs;
        }
        if constexpr (!Measure) {
            if (out == room) { rc = kFull; break; }
            store_u16le(dst + 2 * out, v);
        }
        ++out;
        i += length;
        if (i > resume) [[unlikely]] { rc = kResume; break; }
    }
    at = {i, out, subs};
    return rc;
}

// The window kernel of the chosen level (kinds 2 and 3), when it has one:
// converts from `at` as far as its windows go, and returns true; the exact
// loop does the rest. Below kKernelMinInput bytes the per-character loops
// are faster: the kernel's tables and a window's chain of lookups, gathers
// and compresses cost more than they save over one to three windows
// (measured, 943 at 80 bytes: 459 against 869 MiB/s; about even at 256).
// In 32-bit code (8 vector registers, the tables kept on the stack) the
// kernels of kinds 3 and 4 beat the per-character loops by 1.5-1.7x from
// 4 KiB on, but kind 2's only from longer inputs (943 under Wine: 0.93x at
// 4 KiB, 1.08-1.16x at 64 KiB).
constexpr std::size_t kKernelMinInput = 256;
constexpr std::size_t kPairKernelMinInput = sizeof(std::size_t) < sizeof(uint64_t) ? 16384 : 256;

bool run_window_kernel(const UconvObject* o, bool trie, const uint8_t* src, uint32_t n,
                       uint8_t* dst, uint32_t room, Progress& at) {
    if (n - at.i < (trie ? kKernelMinInput : kPairKernelMinInput)) return false;
    const MbcsToUcsKernel kernel = kernels().mbcs_to_ucs;
    if (kernel == nullptr) return false;
    MbcsToUcsSetup setup{o->entry->table_data, trie, o->map == 1, windows_substitute(o),
                         o->to_ucs_subchar};
    // Under the skip and substitute actions the kernel takes the bytes that
    // are no character when they are single bytes, and goes on.
    if (o->bad_action == kBadSkip) setup.bad_single = BadSingle::kSkip;
    if (o->bad_action == kBadSubstitute) setup.bad_single = BadSingle::kSubstitute;
    setup.bad_unit = o->bad_unit;
    MbcsToUcsProgress p{at.i, at.out, at.subs, 0};
    kernel(&setup, src, n, dst, room, &p);
    at = {p.consumed, p.produced, p.substitutions};
    return true;
}

template <bool Measure>
int dbcs_loop(UconvObject* o, const uint8_t* src, uint32_t n, uint8_t* dst, uint32_t room,
              uint32_t* source_count, uint32_t* target_count, uint32_t* substitutions) {
    Progress at{0, 0, 0};
    int rc;
    do {
        if (run_window_kernel(o, false, src, n, Measure ? nullptr : dst, room, at)) {
            // the exact loop below from where the kernel stopped
        } else if (use_windows() && n - at.i >= kPairWindowMinInput) {
            PairTables p;
            build_pair_tables(p, o->entry->table_data, o->map == 1);
            run_windows<Measure>(src, n, dst, room, windows_substitute(o), o->to_ucs_subchar, at.i,
                                 at.out, at.subs,
                                 [&p](const uint8_t* w, uint8_t* units) { return pair_window(p, w, units); });
        }
        rc = dbcs_chars<Measure>(o, src, n, dst, room, at);
    } while (rc == kResume);
    *substitutions = at.subs;
    return finish(rc, at.i, at.out, source_count, target_count);
}

// The value of the kind-3 character of `length` bytes at `c` (length 2 or
// more), kNoMapping when it has none.
inline uint16_t trie_value(const uint8_t* t, const uint8_t* index, const uint8_t* c,
                           std::size_t length) {
    uint16_t v = load_u16le(index + 2 * std::size_t{c[0]});
    for (std::size_t k = 1; k < length; ++k) {
        if (v == kNoMapping) break;
        const uint8_t* node = t + 4 * std::size_t{v};
        const uint32_t slot = static_cast<uint32_t>(c[k]) - load_u16le(node + 2);
        if (slot >= load_u16le(node)) return kNoMapping;
        v = load_u16le(node + 4 + 2 * std::size_t{slot});
    }
    return v;
}

// Kind 3: the one-byte characters; per lead of a two-byte character its
// node's entries, first byte and entry count (0 when the lead has no node);
// the leads of two-byte characters, and the bytes of the other lengths and
// those that cannot start a character (`other`).
struct TrieTables {
    SingleTables single;
    const uint8_t* entries[256];
    uint32_t first[256];  // 32 bits: compared in place, with no widening load
    uint32_t count[256];
    ByteClass pair_lead;
    ByteClass other;
    // The bytes that break the usual pattern (one-byte characters below
    // 0x80, two-byte leads from 0x80 up): in a window without them the leads
    // are the bytes from 0x80 up, and no other class is needed.
    ByteClass irregular;
    bool high_leads;
    WindowClasses classes;
    ClassifyWindowKernel classify;
};

void build_trie_tables(TrieTables& p, const uint8_t* t, bool irv) {
    const uint8_t* lead = t + kLeadLength;
    const uint8_t* index = t + kToUcsIndex;
    uint8_t single[256];
    for (unsigned b = 0; b < 256; ++b) {
        const uint16_t length = load_u16le(lead + 2 * b);
        single[b] = length == 1;
        p.pair_lead.member[b] = length == 2;
        p.other.member[b] = length != 1 && length != 2;
        p.entries[b] = index;
        p.first[b] = 0;
        p.count[b] = 0;
        const uint16_t node_number = load_u16le(index + 2 * b);
        if (length != 2 || node_number == kNoMapping) continue;
        const uint8_t* node = t + 4 * std::size_t{node_number};
        p.entries[b] = node + 4;
        p.first[b] = load_u16le(node + 2);
        p.count[b] = load_u16le(node);
    }
    p.classes.count = 0;
    p.classify = kernels().classify_window;
    find_ranges(p.pair_lead, p.classes);
    find_ranges(p.other, p.classes);
    for (unsigned b = 0; b < 256; ++b)
        p.irregular.member[b] = b < 0x80 ? !single[b] : !p.pair_lead.member[b];
    find_ranges(p.irregular, p.classes);
    p.high_leads = p.irregular.ranges <= kMaxRanges;
    build_single_tables(p.single, index, single, irv, p.classes);
}

inline uint16_t trie_pair_value(const TrieTables& p, const uint8_t* c) {
    const unsigned b = c[0];
    const uint32_t slot = c[1] - p.first[b];
    return slot < p.count[b] ? load_u16le(p.entries[b] + 2 * std::size_t{slot}) : kNoMapping;
}

[[gnu::always_inline]] inline WindowResult trie_window(const TrieTables& p, const uint8_t* t,
                                                       const uint8_t* src, uint8_t* units) {
    const uint8_t* lead = t + kLeadLength;
    const WindowBytes w(src, p.classes, p.classify);
    uint64_t pair_leads = w.masks.high;
    uint64_t others = 0;
    if (!p.high_leads || class_mask(p.irregular, w) != 0) {
        pair_leads = class_mask(p.pair_lead, w);
        others = class_mask(p.other, w);
    }
    uint32_t seen = 0;
    if (others == 0) [[likely]] {  // one- and two-byte characters only, as in kind 2
        const uint64_t pairs = pair_starts(pair_leads);
        const std::size_t end = kWindow + static_cast<std::size_t>(pairs >> 63);
        const std::size_t count =
            convert_window(p.single, w, ~(pairs | pairs << 1), pairs, end, units, seen,
                           [&p, src](std::size_t e, std::size_t& length) {
                               length = 2;
                               return trie_pair_value(p, src + e);
                           });
        return {count, end, seen & kMissingBit, false};
    }
    // The window ends early, at its first `other` byte q: the bytes before
    // it hold one- and two-byte characters only. If q is the second byte of a
    // pair the window ends after the pair; if q cannot start a character it
    // ends before q (the per-character loop reports it); otherwise it ends
    // after the character that q starts.
    const std::size_t q = lowest_bit(others);
    const uint64_t before = (uint64_t{1} << q) - 1;
    const uint64_t pairs = pair_starts(pair_leads & before);
    const auto pair_value = [&p, src](std::size_t e, std::size_t& length) {
        length = 2;
        return trie_pair_value(p, src + e);
    };
    const bool q_second = q > 0 && ((pairs >> (q - 1)) & 1) != 0;
    const std::size_t end = q_second ? q + 1 : q;
    const std::size_t count = convert_window(p.single, w, ~(pairs | pairs << 1) & before, pairs,
                                             end, units, seen, pair_value);
    if (q_second) return {count, end, seen & kMissingBit, false};
    const std::size_t length = load_u16le(lead + 2 * std::size_t{src[q]});
    if (length - 1 >= 0xFFFEu) return {count, q, seen & kMissingBit, true};  // 0xFFFF, or 0
    const uint16_t v = trie_value(t, t + kToUcsIndex, src + q, length);
    seen |= v + 1u;
    store_u16le(units + 2 * count, v);
    return {count + 1, q + length, seen & kMissingBit, false};
}

template <bool Measure>
int mbcs_chars(UconvObject* o, const uint8_t* src, uint32_t n, uint8_t* dst, uint32_t room,
               Progress& at) {
    const uint8_t* t = o->entry->table_data;
    const uint8_t* lead = t + kLeadLength;
    const uint8_t* index = t + kToUcsIndex;
    const bool irv = o->map == 1;
    const bool can_sub = substitutes_to_ucs(o);
    const uint16_t sub_value = o->to_ucs_subchar;
    const uint8_t bad = o->bad_action;
    std::size_t resume = SIZE_MAX;
    uint32_t subs = at.subs;
    std::size_t out = at.out;
    std::size_t i = at.i;
    int rc = kOk;
    // Bytes that are no character, `length` of them under a skip or
    // substitute action: 0 to skip them, 1 to write bad_unit, -1 to stop.
    const auto take_bad = [&](std::size_t length) {
        if (bad == kBadStop) { rc = kNoMap; return -1; }
        resume = i + kAfterBad;
        if (bad == kBadSkip) {
            i += length;
            return 0;
        }
        ++subs;
        if constexpr (!Measure) {
            if (out == room) { rc = kFull; return -1; }
            store_u16le(dst + 2 * out, o->bad_unit);
        }
        ++out;
        i += length;
        return 0;
    };
    // Substitution, room and the write of one unit; false when the
    // conversion stops there (rc set).
    const auto put = [&](uint16_t v) {
        if (v == kNoMapping) [[unlikely]] {
            if (!can_sub) { rc = kNoMap; return false; }
            v = sub_value;
            ++subs;
            if (extended_to_ucs(o)) resume = i + kAfterBad;
        }
        if constexpr (!Measure) {
            if (out == room) { rc = kFull; return false; }
            store_u16le(dst + 2 * out, v);
        }
        ++out;
        return true;
    };
    // The common lengths have arms of their own that advance by a constant,
    // so that the next character's position need not wait for this one's
    // length to be loaded.
    while (i < n) {
        if (i > resume) [[unlikely]] { rc = kResume; break; }
        const uint8_t b = src[i];
        const std::size_t length = load_u16le(lead + 2 * b);
        if (length == 1) {
            const uint16_t v = irv && b < 0x80 ? b : load_u16le(index + 2 * b);
            if (v == kNoMapping && bad != kBadStop) [[unlikely]] {
                if (take_bad(1) < 0) break;
                continue;
            }
            if (!put(v)) break;
            i += 1;
            continue;
        }
        if (length == 2) {
            if (n - i < 2) { rc = kIncomplete; break; }
            const uint16_t v = trie_value(t, index, src + i, 2);
            if (v == kNoMapping && extended_to_ucs(o)) [[unlikely]] {
                const int taken = extension_units<Measure>(o, src + i, 2, dst, room, out);
                if (taken < 0) { rc = kFull; break; }
                if (taken > 0) {
                    i += 2;
                    resume = i + kAfterBad;
                    continue;
                }
            }
            if (v == kNoMapping && bad != kBadStop) [[unlikely]] {
                if (take_bad(uconv_bad_length(o, src + i, 2)) < 0) break;
                continue;
            }
            if (!put(v)) break;
            i += 2;
            continue;
        }
        // 0xFFFF: b cannot start a character, whatever sub says. A length of
        // 0 (refused at load) is taken the same way, so the loop always
        // advances.
        if (length - 1 >= 0xFFFEu) {
            if (take_bad(1) < 0) break;
            continue;
        }
        if (n - i < length) {
            // Under an action, bytes that cannot go on are bad already.
            const std::size_t cut = o->actions_set ? trie_bad_length(o, src + i, n - i, length) : 0;
            if (cut == 0) { rc = kIncomplete; break; }
            if (take_bad(cut) < 0) break;
            continue;
        }
        const uint16_t v = trie_value(t, index, src + i, length);
        if (v == kNoMapping && extended_to_ucs(o)) [[unlikely]] {
            const int taken = extension_units<Measure>(o, src + i, length, dst, room, out);
            if (taken < 0) { rc = kFull; break; }
            if (taken > 0) {
                i += length;
                resume = i + kAfterBad;
                continue;
            }
        }
        if (v == kNoMapping && bad != kBadStop) [[unlikely]] {
            if (take_bad(uconv_bad_length(o, src + i, length)) < 0) break;
            continue;
        }
        if (!put(v)) break;
        i += length;
    }
    at = {i, out, subs};
    return rc;
}

template <bool Measure>
int mbcs_loop(UconvObject* o, const uint8_t* src, uint32_t n, uint8_t* dst, uint32_t room,
              uint32_t* source_count, uint32_t* target_count, uint32_t* substitutions) {
    Progress at{0, 0, 0};
    int rc;
    do {
        if (run_window_kernel(o, true, src, n, Measure ? nullptr : dst, room, at)) {
            // the exact loop below from where the kernel stopped
        } else if (use_windows() && n - at.i >= kTrieWindowMinInput) {
            TrieTables p;
            const uint8_t* t = o->entry->table_data;
            build_trie_tables(p, t, o->map == 1);
            run_windows<Measure>(src, n, dst, room, windows_substitute(o), o->to_ucs_subchar, at.i,
                                 at.out, at.subs,
                                 [&p, t](const uint8_t* w, uint8_t* units) { return trie_window(p, t, w, units); });
        }
        rc = mbcs_chars<Measure>(o, src, n, dst, room, at);
    } while (rc == kResume);
    *substitutions = at.subs;
    return finish(rc, at.i, at.out, source_count, target_count);
}

// Kept apart and aligned, like sbcs_run: without it, changes elsewhere in
// this file moved its code and cost it about a tenth of its speed.
template <bool Measure>
[[gnu::noinline, gnu::aligned(64)]] int ebcdic_loop(UconvObject* o, const uint8_t* src, uint32_t n, uint8_t* dst, uint32_t room,
                uint32_t* source_count, uint32_t* target_count, uint32_t* substitutions) {
    const uint8_t* t = o->entry->table_data;
    const uint8_t* index = t + kToUcsIndex;
    const uint8_t* single_row = row_of(t, index, 0);
    const bool can_sub = substitutes_to_ucs(o);
    const uint16_t sub_value = o->to_ucs_subchar;
    const uint8_t bad = o->bad_action;
    uint32_t state = o->shift_state;
    uint32_t subs = 0;
    std::size_t out = 0;
    std::size_t i = 0;
    std::size_t resume = 0;
    int rc = kOk;
    const MbcsToUcsKernel kernel = kernels().ebcdic_to_ucs;
    while (i < n) {
        if (i >= resume && n - i >= kKernelMinInput && kernel != nullptr) [[unlikely]] {
            MbcsToUcsSetup setup{t, false, false, windows_substitute(o), sub_value};
            setup.pairs = o->ebcdic_pairs;
            MbcsToUcsProgress p{i, out, subs, state};
            kernel(&setup, src, n, Measure ? nullptr : dst, room, &p);
            i = p.consumed;
            out = p.produced;
            subs = p.substitutions;
            state = p.shift_state;
            resume = SIZE_MAX;
            if (i == n) break;
        }
        const uint8_t b = src[i];
        uint16_t v;
        std::size_t length;
        // A shift byte out of place gives no character: under an action it
        // is passed (the state it asks for holds already).
        if ((b == kShiftIn && state == 0) || (b == kShiftOut && state == 1)) [[unlikely]] {
            if (bad == kBadStop) { rc = kNoMap; break; }
            ++i;
            continue;
        }
        if (state == 0) {
            if (b == kShiftOut) { state = 1; ++i; continue; }
            v = b == kShiftIn ? kNoMapping : load_u16le(single_row + 2 * b);
            length = 1;
            if (b == kShiftIn && bad == kBadStop) { rc = kNoMap; break; }
        } else {
            if (b == kShiftIn) { state = 0; ++i; continue; }
            // Only the byte at the current position is a shift candidate: the
            // second byte of a pair is always a trail byte.
            if (b != kShiftOut && n - i < 2) { rc = kIncomplete; break; }
            // Entry 0 of to_ucs_index is the single-byte row: a pair led by
            // 0x00 would read it. No such pair exists, whatever sub says.
            const bool never = b == kShiftOut || b == 0x00;
            if (never && bad == kBadStop) [[unlikely]] { rc = kNoMap; break; }
            v = never ? kNoMapping : load_u16le(row_of(t, index, b) + 2 * std::size_t{src[i + 1]});
            length = 2;
        }
        if (v == kNoMapping) [[unlikely]] {
            if (length == 2 && b != kShiftOut && b != 0x00) {
                const int taken = extension_units<Measure>(o, src + i, 2, dst, room, out);
                if (taken < 0) { rc = kFull; break; }
                if (taken > 0) {
                    i += 2;
                    resume = i + kAfterBad;
                    continue;
                }
            }
            if (bad != kBadStop) {
                // A pair, or one byte: a lead followed by a shift byte, a
                // shift byte out of place.
                if (b == kShiftOut) {
                    length = 1;
                } else if (length == 2) {
                    length = uconv_bad_length(o, src + i, 2);
                }
                resume = i + kAfterBad;
                if (bad == kBadSkip) { i += length; continue; }
                v = o->bad_unit;
            } else if (!can_sub) {
                rc = kNoMap;
                break;
            } else {
                v = sub_value;
                if (extended_to_ucs(o)) resume = i + kAfterBad;
            }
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

// Kind 1 under a skip or substitute action for bytes without mapping: the
// kernel runs between them, each writing into the room left.
int sbcs_actions(const UconvObject* o, const uint8_t* src, uint32_t n, uint8_t* dst, uint32_t room,
                 uint32_t* source_count, uint32_t* target_count, uint32_t* substitutions) {
    const uint8_t* index = o->entry->table_data + kToUcsIndex;
    const SbcsTables* tables = o->sbcs;
    std::size_t i = 0;
    std::size_t out = 0;
    uint32_t subs = 0;
    int rc = kOk;
    while (i < n) {
        const std::size_t fit = n - i < room - out ? n - i : room - out;
        std::size_t k = tables != nullptr ? kernels().sbcs_to_ucs(tables, src + i, fit, dst + 2 * out)
                                          : sbcs_run(index, src + i, fit, dst + 2 * out, false, 0, &subs);
        i += k;
        out += k;
        if (i == n) break;
        if (load_u16le(index + 2 * std::size_t{src[i]}) != kNoMapping) { rc = kFull; break; }
        if (o->bad_action == kBadSkip) { ++i; continue; }
        ++subs;
        if (out == room) { rc = kFull; break; }
        store_u16le(dst + 2 * out, o->bad_unit);
        ++out;
        ++i;
    }
    *substitutions = subs;
    return finish(rc, i, out, source_count, target_count);
}

}  // namespace

namespace {

inline void set_bit(uint64_t* bits, unsigned b) { bits[b >> 6] |= uint64_t{1} << (b & 63); }
inline bool has_bit(const uint64_t* bits, unsigned b) { return (bits[b >> 6] >> (b & 63) & 1) != 0; }
// Sets bits `from` to `to` - 1 (those below 256), a word at a time: the
// nodes of a long EUC table are many.
inline void set_bits(uint64_t* bits, unsigned from, unsigned to) {
    if (to > 256) to = 256;
    for (unsigned w = from >> 6; from < to; ++w) {
        const unsigned end = to < (w + 1) * 64 ? to : (w + 1) * 64;
        const unsigned n = end - from;
        bits[w] |= (n == 64 ? ~uint64_t{0} : (uint64_t{1} << n) - 1) << (from & 63);
        from = end;
    }
}

// The byte classes of uconv_bad_length, found once per object. The table
// holds mappings, not the code set's byte structure, so kinds 2 and 3 take
// it from them. Kind 2: the trail bytes are the second bytes of the pairs
// that map; the leads are those its lengths make leads, from the first to
// the last that leads a pair that maps, and in a code set of pairs only
// the trail bytes (its two bytes share one range); its lengths say which
// bytes are single. Kind 3: its lengths say which bytes start a character;
// the trail bytes at each position are those of the nodes of the run of
// leads (lead_run). Kind 4, and kind 2 of pairs only whose single bytes
// are the shift bytes, have the structure of the host double-byte code
// sets: leads and trails 0x41-0xFE, and the pair 0x40 0x40.
void set_host_bytes(UconvObject* o) {
    for (unsigned b = 0x40; b <= 0xFE; ++b) {
        set_bit(o->leads, b);
        set_bit(o->starts, b);
        if (b > 0x40) set_bit(o->trails, b);
    }
    o->space_pair = true;
}

// Adds the ranges of `node` (position `position`, of a character of
// `length` bytes) and of the nodes under it to the run's trail bytes.
void add_run_trails(UconvObject* o, unsigned run, const uint8_t* t, uint16_t node_number,
                    std::size_t position, std::size_t length) {
    const uint8_t* node = t + 4 * std::size_t{node_number};
    const unsigned first = load_u16le(node + 2);
    // Only the entries that a byte can select: the load check covers no more.
    const unsigned count = first >= 256 ? 0 : std::min(unsigned{load_u16le(node)}, 256 - first);
    set_bits(o->run_trails[run][position - 1], first, first + count);
    if (position + 1 >= length || position >= UconvObject::kRunPositions) return;
    for (unsigned k = 0; k < count; ++k) {
        const uint16_t next = load_u16le(node + 4 + 2 * std::size_t{k});
        if (next != kNoMapping) add_run_trails(o, run, t, next, position + 1, length);
    }
}

void find_trie_bytes(UconvObject* o) {
    const uint8_t* t = o->entry->table_data;
    const uint8_t* index = t + kToUcsIndex;
    std::memset(o->lead_run, UconvObject::kNoLeadRun, sizeof o->lead_run);
    std::memset(o->run_trails, 0, sizeof o->run_trails);
    unsigned runs = 0;
    uint16_t previous = 0;
    for (unsigned b = 0; b < 256; ++b) {
        const uint16_t length = load_u16le(t + kLeadLength + 2 * b);
        const uint16_t before = previous;
        previous = length;
        if (uint32_t{length} - 1 < 32) set_bit(o->starts, b);
        if (length < 2 || length > 32) continue;
        if (length != before) ++runs;
        if (runs > UconvObject::kLeadRuns) continue;
        o->lead_run[b] = static_cast<uint8_t>(runs - 1);
        const uint16_t node_number = load_u16le(index + 2 * b);
        if (node_number != kNoMapping) add_run_trails(o, runs - 1, t, node_number, 1, length);
    }
}

void find_bytes(UconvObject* o) {
    const uint8_t* t = o->entry->table_data;
    const uint8_t* index = t + kToUcsIndex;
    std::memset(o->trails, 0, sizeof o->trails);
    std::memset(o->starts, 0, sizeof o->starts);
    std::memset(o->leads, 0, sizeof o->leads);
    o->space_pair = false;
    o->bytes_known = true;
    if (o->kind == UCONV_EBCDIC_STATEFUL) {
        set_host_bytes(o);
        set_bit(o->starts, kShiftOut);
        set_bit(o->starts, kShiftIn);
        return;
    }
    if (o->kind == UCONV_MBCS) {
        find_trie_bytes(o);
        return;
    }
    const uint16_t single_row = load_u16le(index);
    unsigned first_lead = 256;
    unsigned last_lead = 0;
    bool structural_lead[256] = {};
    // Pairs only: no single bytes but (in a host code set) the shift bytes.
    bool pairs_only = true;
    bool shift_singles = true;
    for (unsigned b = 0; b < 256; ++b) {
        const uint16_t length = load_u16le(t + kLeadLength + 2 * b);
        if (length == 1) {
            set_bit(o->starts, b);
            if (b != kShiftOut && b != kShiftIn) pairs_only = false;
            continue;
        }
        if (b == kShiftOut || b == kShiftIn) shift_singles = false;
        if (b == 0) continue;
        structural_lead[b] = true;
        // A lead without a row of its own reads the single-byte row.
        if (load_u16le(index + 2 * b) == single_row && single_row != 0) continue;
        const uint8_t* row = row_of(t, index, b);
        for (unsigned k = 0; k < 256; ++k) {
            if (load_u16le(row + 2 * k) == kNoMapping) continue;
            set_bit(o->trails, k);
            if (b < first_lead) first_lead = b;
            last_lead = b;
        }
    }
    if (pairs_only && shift_singles) {
        std::memset(o->trails, 0, sizeof o->trails);
        set_host_bytes(o);
        return;
    }
    for (unsigned b = 0; b < 256; ++b) {
        const bool lead = pairs_only ? has_bit(o->trails, b) : b >= first_lead && b <= last_lead;
        if (!lead || !structural_lead[b]) continue;
        set_bit(o->leads, b);
        set_bit(o->starts, b);
    }
}

// Byte k of the character at `c` cannot follow the bytes before it: the
// bad run ends before the first byte after the first that can start a
// character (read again from there), else takes byte k with it.
std::size_t bad_before(const UconvObject* o, const uint8_t* c, std::size_t k) {
    for (std::size_t i = 1; i <= k; ++i)
        if (has_bit(o->starts, c[i])) return i;
    return k + 1;
}

}  // namespace

std::size_t uconv_bad_length(UconvObject* object, const uint8_t* c, std::size_t length) {
    if (length < 2 || object->kind == UCONV_SBCS) return 1;
    if (!object->bytes_known) find_bytes(object);
    if (object->kind != UCONV_MBCS) {
        // A lead and a trail byte: one bad pair.
        const bool space = object->space_pair && c[0] == 0x40;
        const bool is_trail = has_bit(object->leads, c[0]) &&
                              (space ? c[1] == 0x40 : has_bit(object->trails, c[1]));
        return is_trail ? 2 : bad_before(object, c, 1);
    }
    return trie_bad_length(object, c, length, length);
}

std::size_t uconv_bad_prefix(UconvObject* object, const uint8_t* c, std::size_t available,
                             std::size_t length) {
    if (object->kind != UCONV_MBCS || available < 2 || available >= length) return 0;
    return trie_bad_length(object, c, available, length);
}

std::size_t trie_bad_length(UconvObject* object, const uint8_t* c, std::size_t available,
                            std::size_t length) {
    if (!object->bytes_known) find_bytes(object);
    // A cut character of the extension section goes on, whatever the trie
    // (which holds only the rows' characters) says.
    if (available < length && extension_to_prefix(object->ext, c, available, length)) return 0;
    const uint8_t* t = object->entry->table_data;
    uint16_t v = load_u16le(t + kToUcsIndex + 2 * std::size_t{c[0]});
    const unsigned run = object->lead_run[c[0]];
    for (std::size_t k = 1; k < available; ++k) {
        // Outside this character's node (or without one), a trail byte of
        // its run goes on, as a character without mapping.
        const auto run_trail = [&] {
            return run != UconvObject::kNoLeadRun && k <= UconvObject::kRunPositions &&
                   has_bit(object->run_trails[run][k - 1], c[k]);
        };
        if (v == kNoMapping) {
            if (!run_trail()) return bad_before(object, c, k);
            continue;
        }
        const uint8_t* node = t + 4 * std::size_t{v};
        const uint32_t slot = static_cast<uint32_t>(c[k]) - load_u16le(node + 2);
        if (slot >= load_u16le(node)) {
            if (!run_trail()) return bad_before(object, c, k);
            v = kNoMapping;
            continue;
        }
        v = load_u16le(node + 4 + 2 * std::size_t{slot});
    }
    return available < length ? 0 : length;
}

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
    const uint8_t bad = object->bad_action;
    uint32_t subs = 0;
    std::size_t i = 0;
    if (bad != kBadStop) {
        // Skipping makes the output shorter than the input: the exact loop.
        *substitutions = 0;
        return sbcs_actions(object, source, n, target, room, source_count, target_count,
                            substitutions);
    }
    if (const SbcsTables* tables = object->sbcs) {
        // The kernel stops at each byte without mapping; substitution goes on.
        const SbcsToUcsKernel kernel = kernels().sbcs_to_ucs;
        for (;;) {
            i += kernel(tables, source + i, fit - i, target + 2 * i);
            if (i == fit) break;
            if (!can_sub) {
                pending = kNoMap;
                break;
            }
            store_u16le(target + 2 * i, sub_value);
            ++subs;
            ++i;
        }
    } else {
        i = sbcs_run(index, source, fit, target, can_sub, sub_value, &subs);
        if (i < fit) pending = kNoMap;
    }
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
