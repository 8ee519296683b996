// A single-byte code set against UTF-8 in one pass: the tables built from
// the code set's own, and the reference loops that the vector kernels are
// held to.
#include "table/simd/kernels.h"
#include "table/simd/utf8_unit.h"

namespace zeq {

// Fills the lookup tables for both directions from the code set's own. The pointer is kept as
// well, since units from U+0100 up are still read through sbcs->from_flat, so sbcs must outlive t.
void sbcs_utf8_tables_build(const SbcsTables* sbcs, SbcsUtf8Tables* t) {
    t->sbcs = sbcs;
    t->to_latin1 = true;
    for (unsigned b = 0; b < 256; ++b) {
        const uint16_t u = sbcs->to_ucs[b];
        uint8_t bytes[3] = {0xFF, 0, 0};
        // A byte left to the caller keeps length 0, which stops the scalar loop, and first byte
        // 0xFF, which the vector kernel catches with its test for E0 and above.
        uint8_t length = 0;
        // No mapping, or a surrogate, which only its neighbour can make a
        // character of: the caller's.
        if (u != 0xFFFF && (u & 0xF800) != 0xD800)
            length = static_cast<uint8_t>(utf8_put_unit(bytes, u));
        t->to_first[b] = bytes[0];
        t->to_second[b] = length > 1 ? bytes[1] : 0;
        t->to_third[b] = length > 2 ? bytes[2] : 0;
        t->to_length[b] = length;
        // Holds the whole unit only while to_latin1 is true; U+20AC, for example, is cut to 0xAC.
        t->to_unit[b] = static_cast<uint8_t>(u);
        // An unmapped byte (0xFFFF) clears the flag too, so a true flag means that all 256 bytes
        // convert and the Latin1 path needs no check for bytes left over.
        t->to_latin1 = t->to_latin1 && u < 0x100;
    }
    t->from_low_all_plain = true;
    for (unsigned u = 0; u < 256; ++u) {
        const uint8_t b = sbcs->from_flat[u];
        // unmapped_byte is ambiguous: it counts as a real result only for unmapped_ucs. If both
        // were 0x1A, U+0041 giving 0x1A would not be plain, but U+001A would.
        const bool plain = b != sbcs->unmapped_byte || u == sbcs->unmapped_ucs;
        t->from_low[u] = b;
        t->from_low_plain[u] = plain ? 0xFF : 0;
        t->from_low_all_plain = t->from_low_all_plain && plain;
    }
}

std::size_t reference_sbcs_to_utf8(const SbcsUtf8Tables* t, const uint8_t* source, std::size_t n,
                                   uint8_t* target, std::size_t room, std::size_t* produced) {
    std::size_t o = 0;
    std::size_t i = 0;
    for (; i < n; ++i) {
        const uint8_t b = source[i];
        const std::size_t length = t->to_length[b];
        // A character is written whole or not at all. As o grows only by lengths that fit, room -
        // o cannot wrap.
        if (length == 0 || room - o < length) break;
        target[o] = t->to_first[b];
        if (length > 1) target[o + 1] = t->to_second[b];
        if (length > 2) target[o + 2] = t->to_third[b];
        o += length;
    }
    *produced = o;
    return i;
}

// The limit bounds where a character may start, not where it ends: with limit 64, a three-byte
// character at offset 63 is still taken and consumed becomes 66.
void reference_utf8_to_sbcs_act_upto(const SbcsUtf8Tables* t, const SbcsFromUcsActions* a,
                                     const uint8_t* source, std::size_t n, uint8_t* target,
                                     std::size_t room, SbcsFromUcsProgress* progress,
                                     std::size_t limit) {
    std::size_t o = 0;
    std::size_t i = 0;
    std::size_t subs = 0;
    // A full target ends the loop even before a character that would be skipped and need no room.
    while (i < n && i < limit && o < room) {
        const uint8_t b = source[i];
        uint32_t u;
        std::size_t length;
        if (b < 0x80) {
            u = b;
            length = 1;
        } else if (b >= 0xC2 && b < 0xE0) {
            if (n - i < 2 || (source[i + 1] & 0xC0) != 0x80) break;
            u = (b & 0x1Fu) << 6 | (source[i + 1] & 0x3Fu);
            length = 2;
        } else if ((b & 0xF0) == 0xE0) {
            if (n - i < 3) break;
            const uint8_t b1 = source[i + 1];
            // E0 needs A0-BF (no overlong form), ED 80-9F (no surrogate).
            const uint8_t low = b == 0xE0 ? 0xA0 : 0x80;
            const uint8_t high = b == 0xED ? 0x9F : 0xBF;
            if (b1 < low || b1 > high || (source[i + 2] & 0xC0) != 0x80) break;
            // E2 82 AC gives 0x2000 | 0x80 | 0x2C = U+20AC.
            u = (b & 0x0Fu) << 12 | (b1 & 0x3Fu) << 6 | (source[i + 2] & 0x3Fu);
            length = 3;
        } else {
            break;  // four bytes, or no lead
        }
        if (sbcs_utf8_unit_plain(t, u)) {
            target[o++] = u < 0x100 ? t->from_low[u] : t->sbcs->from_flat[u];
        } else {
            // U+FFFF is the pivot's mark, whose outcome is the caller's.
            if (u == 0xFFFF || a->unmapped == UnitAction::kStop) break;
            // With kSkip nothing is written or counted, yet the character is consumed below.
            if (a->unmapped == UnitAction::kSubstitute) {
                target[o++] = a->sub;
                ++subs;
            }
        }
        i += length;
    }
    progress->consumed = i;
    progress->written = o;
    // Added to, unlike the two fields above, so the caller must set it beforehand.
    progress->substitutions += subs;
}

void reference_utf8_to_sbcs_act(const SbcsUtf8Tables* t, const SbcsFromUcsActions* a,
                                const uint8_t* source, std::size_t n, uint8_t* target,
                                std::size_t room, SbcsFromUcsProgress* progress) {
    reference_utf8_to_sbcs_act_upto(t, a, source, n, target, room, progress, n);
}

std::size_t reference_utf8_to_sbcs(const SbcsUtf8Tables* t, const uint8_t* source, std::size_t n,
                                   uint8_t* target, std::size_t room, std::size_t* produced) {
    // With kStop the substitution byte 0 is never written, and conversion ends before the first
    // unmapped character.
    const SbcsFromUcsActions stop{UnitAction::kStop, UnitAction::kStop, 0};
    SbcsFromUcsProgress progress{0, 0, 0};
    reference_utf8_to_sbcs_act(t, &stop, source, n, target, room, &progress);
    *produced = progress.written;
    return progress.consumed;
}

}  // namespace zeq
