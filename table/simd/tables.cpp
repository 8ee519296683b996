// Building the single-byte tables, and the reference loops.
#include <cstring>

#include "table/simd/kernels.h"
#include "table/simd/mbcs_window.h"
#include "locate/uconv_table_file.h"

namespace zeq {

// Works from value alone, so it has to run again whenever value changes. The builders below call
// it last for that reason.
void byte_table_slice(ByteTable* table) {
    // Each half of the table as eight 16-byte slices of differences, so that
    // the XOR of slices 0..h is row h of the half.
    const uint8_t* t = table->value;
    for (unsigned half = 0; half < 2; ++half)
        for (unsigned k = 0; k < 8; ++k)
            for (unsigned low = 0; low < 16; ++low) {
                const unsigned at = 128 * half + 16 * k + low;
                // Slice 0 of each half is stored unchanged, which restarts the XOR chain at 128
                // and keeps at - 16 inside the half. For byte 0x25, slices 0 to 2 at column 5 give
                // t[0x05] ^ (t[0x15] ^ t[0x05]) ^ (t[0x25] ^ t[0x15]) = t[0x25].
                table->sliced[at] = static_cast<uint8_t>(k == 0 ? t[at] : t[at] ^ t[at - 16]);
            }
}

// Flattens both directions of the image so that a character costs one lookup, and derives flags
// that let a kernel drop a check: scalar_to_ucs skips its test for unmapped bytes when
// to_all_mapped is set.
void sbcs_tables_build(const uint8_t* image, SbcsTables* tables) {
    using namespace uconv_table_file;
    tables->to_all_mapped = true;
    tables->to_below_0100 = true;
    tables->to_has_surrogate = false;
    for (unsigned b = 0; b < 256; ++b) {
        const uint16_t u = load_u16le(image + kToUcsIndex + 2 * b);
        tables->to_ucs[b] = u;
        tables->to_low.value[b] = static_cast<uint8_t>(u);
        tables->to_high.value[b] = static_cast<uint8_t>(u >> 8);
        // An unmapped byte clears to_all_mapped only. to_below_0100 speaks of the mapped bytes
        // alone, so it can be true while to_ucs still holds kNoMapping entries.
        if (u == kNoMapping) {
            tables->to_all_mapped = false;
        } else if (u >= 0x100) {
            tables->to_below_0100 = false;
            if ((u & 0xF800) == 0xD800) tables->to_has_surrogate = true;
        }
    }
    for (unsigned high = 0; high < 256; ++high) {
        // The index counts four-byte steps from the start of the image. Copying the row of every
        // high byte, shared or not, makes from_flat directly indexable by the unit: 0x20AC is
        // found at 256 * 0x20 + 0xAC.
        const uint8_t* row = image + 4 * std::size_t{table_from_ucs_index(image, high)};
        std::memcpy(tables->from_flat + 256 * high, row, 256);
    }
    std::memcpy(tables->from_row0.value, tables->from_flat, 256);
    // from_flat gives unmapped_byte both for units without a mapping and for the one unit that
    // really maps to it. Keeping that unit here is what lets the loops tell the two apart.
    tables->unmapped_ucs = table_unmapped_byte_ucs(image);
    tables->unmapped_byte = table_unmapped_byte(image);
    byte_table_slice(&tables->to_low);
    byte_table_slice(&tables->to_high);
    byte_table_slice(&tables->from_row0);
}

// Expects out and stop to be filled in. Encodes the stops in out itself, so that a kernel can find
// them by comparing its output with one byte value instead of making a second lookup.
void byte_map_finish(ByteMap* map) {
    map->none_stop = true;
    bool used[256] = {};
    for (unsigned b = 0; b < 256; ++b) {
        if (map->stop.value[b] != 0) {
            map->none_stop = false;
        } else {
            // Only outputs of bytes that do not stop count as used; what out holds for a stopping
            // byte is overwritten below.
            used[map->out.value[b]] = true;
        }
    }
    map->sentinel = 0;
    // With at least one stopping byte, at most 255 values are used, so a free one is found. If
    // only 0x80 stops and the rest map to themselves, the sentinel is 0x80. With none_stop the
    // sentinel stays 0 and may equal a real output, so none_stop must be tested first.
    for (unsigned v = 0; v < 256 && !map->none_stop; ++v) {
        if (used[v]) continue;
        map->sentinel = static_cast<uint8_t>(v);
        for (unsigned b = 0; b < 256; ++b)
            if (map->stop.value[b] != 0) map->out.value[b] = map->sentinel;
        break;
    }
    byte_table_slice(&map->out);
}

// Returns how many bytes were converted, which is also the index of the first unmapped byte, or n.
// Nothing is stored for that byte. The scalar kernel hands its last bytes and any step it gave up
// to this loop.
std::size_t reference_sbcs_to_ucs(const SbcsTables* t, const uint8_t* source, std::size_t n,
                                  uint8_t* target) {
    for (std::size_t i = 0; i < n; ++i) {
        const uint16_t u = t->to_ucs[source[i]];
        if (u == uconv_table_file::kNoMapping) return i;
        store_u16le(target + 2 * i, u);
    }
    return n;
}

std::size_t reference_sbcs_from_ucs(const SbcsTables* t, const uint8_t* source, std::size_t n,
                                    uint8_t* target) {
    for (std::size_t i = 0; i < n; ++i) {
        const uint16_t u = load_u16le(source + 2 * i);
        const uint8_t b = t->from_flat[u];
        // The byte alone does not prove a failure: unmapped_ucs legitimately converts to
        // unmapped_byte and must pass.
        if (b == t->unmapped_byte && u != t->unmapped_ucs) return i;
        target[i] = b;
    }
    return n;
}

// Like reference_sbcs_from_ucs, but an unmapped unit is stopped at, skipped or replaced as the
// actions say, and the output is bounded by room.
void reference_sbcs_from_ucs_act(const SbcsTables* t, const SbcsFromUcsActions* a,
                                 const uint8_t* source, std::size_t n, uint8_t* target,
                                 std::size_t room, SbcsFromUcsProgress* progress) {
    std::size_t i = 0;
    std::size_t out = 0;
    std::size_t subs = 0;
    for (; i < n; ++i) {
        const uint16_t u = load_u16le(source + 2 * i);
        uint8_t b = t->from_flat[u];
        if (b == t->unmapped_byte && u != t->unmapped_ucs) {
            // 0xFFFF has an action of its own, but reaches it only when the table has no mapping
            // for it.
            const UnitAction what = u == 0xFFFF ? a->mark : a->unmapped;
            if (what == UnitAction::kStop) break;
            // A skipped unit needs no room, so it is consumed even when the target is full. With
            // room 1 and the units mapped, skipped, mapped, the result is two consumed and one
            // written.
            if (what == UnitAction::kSkip) continue;
            if (out == room) break;
            b = a->sub;
            ++subs;
        } else if (out == room) {
            break;
        }
        target[out++] = b;
    }
    progress->consumed = i;
    progress->written = out;
    // Added to the caller's count, whereas consumed and written are replaced by the figures of
    // this call.
    progress->substitutions += subs;
}

// Consults stop rather than the sentinel, so its result does not depend on the choice made in
// byte_map_finish.
std::size_t reference_byte_map(const ByteMap* map, const uint8_t* source, std::size_t n,
                               uint8_t* target) {
    for (std::size_t i = 0; i < n; ++i) {
        if (map->stop.value[source[i]] != 0) return i;
        target[i] = map->out.value[source[i]];
    }
    return n;
}

std::size_t reference_find_surrogate(const uint8_t* units, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i)
        if ((load_u16le(units + 2 * i) & 0xF800) == 0xD800) return i;
    return n;
}

std::size_t reference_find_units(const UnitRanges* r, const uint8_t* units, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) {
        const uint16_t u = load_u16le(units + 2 * i);
        // Ranges include both ends. The cast makes a unit below low wrap to a large value: with
        // low 0x3000 and span 0x3F, 0x2FFF gives 0xFFFF and fails. Without it the difference would
        // be the int -1 and would pass.
        for (unsigned k = 0; k < r->count; ++k)
            if (static_cast<uint16_t>(u - r->low[k]) <= r->span[k]) return i;
    }
    return n;
}

// Character by character, ending each window where the vector versions do:
// after 64 bytes (65 when a pair starts at the last), before a character
// that starts with an `other` byte (which take_long may then convert), or
// after a pair whose second byte is an `other` byte.
void reference_mbcs_to_ucs(const MbcsToUcsSetup* s, const uint8_t* source, std::size_t n,
                           uint8_t* target, std::size_t room, MbcsToUcsProgress* progress) {
    using namespace mbcs_window;
    // Leaves progress as the caller passed it, so nothing counts as consumed.
    if (lead_names_row_zero(*s, false)) return;
    const uint8_t* values = single_values(*s);
    std::size_t i = progress->consumed;
    std::size_t out = progress->produced;
    uint32_t subs = progress->substitutions;
    // Room is checked once for the whole window, and the stores below rely on it. A window yields
    // at most 64 units: one for each byte, or up to 63 before an other byte plus the one from
    // take_long. A null target only counts, and room is then ignored.
    while (n - i >= kMbcsWindowInput && (target == nullptr || room - out >= kMbcsWindowRoom)) {
        uint16_t units[kWindowBytes];
        bool pair[kWindowBytes];
        std::size_t count = 0;
        std::size_t k = 0;
        bool other = false;
        while (k < kWindowBytes) {
            const uint8_t* c = source + i + k;
            const ByteClass cls = byte_class(*s, c[0]);
            if (cls == kOther) {
                other = true;
                break;
            }
            if (cls == kOne) {
                pair[count] = false;
                units[count++] = single_value(*s, values, c[0]);
                k += 1;
                continue;
            }
            pair[count] = true;
            units[count++] = s->trie ? pair_value<true>(s->image, c) : pair_value<false>(s->image, c);
            // Has to be worked out before k moves past the pair. A second byte at position 64 lies
            // outside the window and is not classed here; k becomes 65 and the loop ends anyway.
            const bool second_other = k + 1 < kWindowBytes && byte_class(*s, c[1]) == kOther;
            k += 2;
            if (second_other) break;
        }
        uint32_t missing = 0;
        bool missing_pair = false;
        for (std::size_t j = 0; j < count; ++j) {
            missing += units[j] == kNoMapping;
            missing_pair |= units[j] == kNoMapping && pair[j];
        }
        std::size_t kept = count;
        if (missing != 0) {
            if (s->can_sub) {
                for (std::size_t j = 0; j < count; ++j)
                    if (units[j] == kNoMapping) units[j] = s->sub_value;
            } else {
                // Leaves the outer loop before i, out or subs move, so the whole window stays
                // unconsumed, including its mapped characters. Earlier windows stand.
                if (s->bad_single == BadSingle::kLeave || missing_pair) break;
                kept = 0;
                // Compacts in place; kept never passes j, so no unit is overwritten before it is
                // read. For the units 0x41, unmapped, 0x42, kSkip keeps two and counts no
                // substitution, while kSubstitute keeps three and counts one.
                for (std::size_t j = 0; j < count; ++j) {
                    if (units[j] != kNoMapping) {
                        units[kept++] = units[j];
                    } else if (s->bad_single == BadSingle::kSubstitute) {
                        units[kept++] = s->bad_unit;
                    }
                }
                if (s->bad_single == BadSingle::kSkip) missing = 0;  // dropped, not substituted
            }
        }
        if (target != nullptr)
            for (std::size_t j = 0; j < kept; ++j) store_u16le(target + 2 * (out + j), units[j]);
        out += kept;
        i += k;
        subs += missing;
        if (other) {
            uint16_t v;
            bool substituted;
            const std::size_t length = take_long(*s, source + i, n - i, &v, &substituted);
            // The characters before the other byte are already stored and counted, so i stops
            // exactly at that byte.
            if (length == 0) break;
            if (target != nullptr) store_u16le(target + 2 * out, v);
            ++out;
            i += length;
            subs += substituted;
        }
    }
    progress->consumed = i;
    progress->produced = out;
    progress->substitutions = subs;
}

// Kind 4: byte by byte, the windows ending where the vector version ends
// them: after 64 bytes (65 when a pair starts at the last), and never taking
// a window with a shift byte out of place, a pair led by 0x00, or a pair
// whose second byte (within the 64) is a shift byte.
void reference_ebcdic_to_ucs(const MbcsToUcsSetup* s, const uint8_t* source, std::size_t n,
                             uint8_t* target, std::size_t room, MbcsToUcsProgress* progress) {
    using namespace mbcs_window;
    if (lead_names_row_zero(*s, true)) return;
    const uint8_t* values = single_values(*s);
    std::size_t i = progress->consumed;
    std::size_t out = progress->produced;
    uint32_t subs = progress->substitutions;
    uint32_t state = progress->shift_state;
    while (n - i >= kMbcsWindowInput && (target == nullptr || room - out >= kMbcsWindowRoom)) {
        uint16_t units[kWindowBytes];
        std::size_t count = 0;
        std::size_t k = 0;
        // The window runs on a copy of the state. If it is given up, the saved state still belongs
        // to the position i, where the conversion will resume.
        uint32_t st = state;
        bool irregular = false;
        while (k < kWindowBytes && !irregular) {
            const uint8_t* c = source + i + k;
            if (st == 0) {
                if (c[0] == kShiftOut) st = 1;
                else if (c[0] == kShiftIn) irregular = true;
                else units[count++] = load_u16le(values + 2 * std::size_t{c[0]});
                ++k;
                continue;
            }
            if (c[0] == kShiftIn) {
                st = 0;
                ++k;
                continue;
            }
            // The second byte is tested only inside the window. For a pair that starts at byte 63
            // it is byte 64, which is taken as it is, and k ends at 65.
            if (c[0] == kShiftOut || c[0] == 0x00 ||
                (k + 1 < kWindowBytes && (c[1] == kShiftOut || c[1] == kShiftIn))) {
                irregular = true;
                continue;
            }
            units[count++] = pair_value<false>(s->image, c);
            k += 2;
        }
        if (irregular) break;
        uint32_t missing = 0;
        for (std::size_t j = 0; j < count; ++j) missing += units[j] == kNoMapping;
        if (missing != 0) {
            // One unmapped unit without substitution gives up the whole window, just as an
            // irregular one does.
            if (!s->can_sub) break;
            for (std::size_t j = 0; j < count; ++j)
                if (units[j] == kNoMapping) units[j] = s->sub_value;
        }
        if (target != nullptr)
            for (std::size_t j = 0; j < count; ++j) store_u16le(target + 2 * (out + j), units[j]);
        out += count;
        i += k;
        subs += missing;
        // Position, output and state advance together, after the last point at which the window
        // can be refused.
        state = st;
    }
    progress->consumed = i;
    progress->produced = out;
    progress->substitutions = subs;
    progress->shift_state = state;
}

// Tabulates pair_value for two-byte codes, indexed by lead << 8 | trail, so lead 0x42 with trail
// 0xC1 is at 0x42C1. Leads 0x00, kShiftOut and kShiftIn keep kNoMapping; reference_ebcdic_to_ucs
// refuses pairs led by them as well.
void ebcdic_pairs_build(const uint8_t* image, EbcdicPairs* pairs) {
    using namespace mbcs_window;
    for (std::size_t u = 0; u <= kEbcdicPairsUnits; ++u) pairs->value[u] = kNoMapping;
    for (unsigned lead = 1; lead < 256; ++lead) {
        if (lead == kShiftOut || lead == kShiftIn) continue;
        for (unsigned trail = 0; trail < 256; ++trail) {
            const uint8_t c[2] = {static_cast<uint8_t>(lead), static_cast<uint8_t>(trail)};
            pairs->value[lead << 8 | trail] = pair_value<false>(image, c);
        }
    }
}

}  // namespace zeq

namespace zeq {

// Collects the units 0x0000-0x00FF and 0xFF00-0xFFFF that convert to one byte, and marks the rest
// of both rows with a byte value that none of those units produces.
void dbcs_singles_build(const uint8_t* image, bool irv, DbcsSingles* singles) {
    using namespace uconv_table_file;
    const bool mbcs = table_kind(image) == UCONV_MBCS;
    bool used[256] = {};
    bool single[2][256] = {};
    uint8_t byte[2][256] = {};
    for (unsigned r = 0; r < 2; ++r) {
        const unsigned high = r == 0 ? 0x00 : 0xFF;
        const uint8_t* row = image + 4 * std::size_t{table_from_ucs_index(image, high)};
        for (unsigned low = 0; low < 256; ++low) {
            const unsigned u = high << 8 | low;
            unsigned c;
            // With irv, units below 0x80 convert to themselves whatever the image says. This can
            // only apply to row 0.
            if (irv && u < 0x80) {
                c = u;
            } else if (mbcs) {
                // Entries here are four bytes with the code in the upper two, low byte first; in
                // the other kinds they are two bytes, high byte first.
                c = load_u16le(row + 4 * low + 2);  // below 0x100: one byte, whatever the prefix
            } else {
                c = load_u16be(row + 2 * low);
            }
            if (c < 0x100) {
                single[r][low] = true;
                byte[r][low] = static_cast<uint8_t>(c);
                used[c] = true;
            }
        }
    }
    unsigned sentinel = 0;
    while (sentinel < 256 && used[sentinel]) ++sentinel;
    // If singles take all 256 values no marker is left; sentinel then wraps to 0, a real output,
    // and the rows must not be used. If they take 0x00-0x7F and 0xA1-0xDF, the sentinel is 0x80.
    singles->usable = sentinel < 256;
    singles->sentinel = static_cast<uint8_t>(sentinel);
    for (unsigned low = 0; low < 256; ++low) {
        singles->row0.value[low] = single[0][low] ? byte[0][low] : singles->sentinel;
        singles->row_ff.value[low] = single[1][low] ? byte[1][low] : singles->sentinel;
    }
    byte_table_slice(&singles->row0);
    byte_table_slice(&singles->row_ff);
}

// Returns the length of the leading run of units that convert to one byte. It ends at a unit
// outside both rows or at a sentinel, and is 0 when the tables are not usable.
std::size_t reference_dbcs_singles(const DbcsSingles* s, const uint8_t* source, std::size_t n,
                                   uint8_t* target) {
    for (std::size_t i = 0; i < n; ++i) {
        const uint8_t high = source[2 * i + 1];
        const uint8_t low = source[2 * i];
        if (high != 0x00 && high != 0xFF) return i;
        const uint8_t b = high == 0 ? s->row0.value[low] : s->row_ff.value[low];
        if (!s->usable || b == s->sentinel) return i;
        target[i] = b;
    }
    return n;
}

namespace {

// One unit at a time, every rule in the open.
std::size_t reference_ebcdic(DbcsFromUcsCall* call, const uint8_t* source, std::size_t n,
                           uint8_t* target, std::size_t room, std::size_t* produced) {
    using namespace uconv_table_file;
    const uint8_t* t = call->image;
    uint32_t state = call->state;
    std::size_t out = 0;
    std::size_t i = 0;
    for (; i < n; ++i) {
        const uint16_t u = load_u16le(source + 2 * i);
        uint16_t c;
        c = load_u16be(t + 4 * std::size_t{table_from_ucs_index(t, u >> 8)} + 2 * (u & 0xFF));
        if (c == kNoMapping) break;
        if (c < 0x100) {
            const bool shift = state != 0;
            // The shift byte and the code are counted together, so a full target never ends
            // between them. In state 0 a two-byte code needs three bytes; with two left, nothing
            // is written and the unit stays unconsumed.
            if (room - out < (shift ? 2u : 1u)) break;
            if (shift) target[out++] = kShiftIn;
            target[out++] = static_cast<uint8_t>(c);
            state = 0;
        } else {
            const bool shift = state == 0;
            if (room - out < (shift ? 3u : 2u)) break;
            if (shift) target[out++] = kShiftOut;
            target[out++] = static_cast<uint8_t>(c >> 8);
            target[out++] = static_cast<uint8_t>(c);
            state = 1;
        }
    }
    // No closing shift is written: the output may end in two-byte state, and the next call
    // continues from it.
    call->state = state;
    *produced = out;
    return i;
}

}  // namespace

std::size_t reference_ebcdic_from_ucs(DbcsFromUcsCall* call, const uint8_t* source, std::size_t n,
                                      uint8_t* target, std::size_t room, std::size_t* produced) {
    return reference_ebcdic(call, source, n, target, room, produced);
}

}  // namespace zeq

namespace zeq {

// Reads each code low byte first although the image stores the high byte first, so the first byte
// to output lands in the low half: a code stored as 81 40 becomes 0x4081. reference_dbcs_codes
// reads the same entry as 0x8140.
void dbcs_codes_build(const uint8_t* image, uint16_t* codes) {
    using namespace uconv_table_file;
    for (std::size_t u = 0; u < kDbcsCodesUnits; ++u)
        codes[u] = load_u16le(image + 4 * std::size_t{table_from_ucs_index(image, u >> 8)} +
                              2 * (u & 0xFF));
}

// Unit by unit, in the same whole blocks as the vector version.
std::size_t reference_dbcs_codes(const DbcsCodesSetup* setup, const uint8_t* source,
                                 std::size_t n, uint8_t* target, std::size_t room,
                                 std::size_t* produced) {
    using namespace uconv_table_file;
    const uint8_t* image = setup->image;
    const bool irv = setup->irv;
    std::size_t i = 0;
    std::size_t out = 0;
    // A block starts only with room for two bytes per unit, so the stores inside need no check.
    // Fewer units than a block are left unconverted, even if they would fit.
    while (n - i >= kDbcsCodesBlock && room - out >= 2 * kDbcsCodesBlock) {
        for (std::size_t k = 0; k < kDbcsCodesBlock; ++k, ++i) {
            const uint16_t u = load_u16le(source + 2 * i);
            const uint16_t c =
                irv && u < 0x80
                    ? u
                    : load_u16be(image + 4 * std::size_t{table_from_ucs_index(image, u >> 8)} +
                                 2 * (u & 0xFF));
            // The units before this one in the block are already written, so both counts end
            // exactly at the unmapped unit and not at the start of the block.
            if (c == kNoMapping) {
                *produced = out;
                return i;
            }
            if (c >= 0x100) target[out++] = static_cast<uint8_t>(c >> 8);
            target[out++] = static_cast<uint8_t>(c);
        }
    }
    *produced = out;
    return i;
}

}  // namespace zeq
