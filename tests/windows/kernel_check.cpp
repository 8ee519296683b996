// The kernels of kinds 2 to 4 that a Windows build has at each level this
// processor runs (to UCS-2 the window kernels, from UCS-2 the block kernels
// of kinds 2 and 4), the action kernel of kind 1 from UCS-2, the single-byte kernels
// to and from UTF-8 (from UTF-8 also under each action), the UTF-8 kernels
// and the scan for units in ranges, against their reference loops, in that
// build's code (run under
// Wine: the 32-bit DLL's kernels are compiled for 8 vector registers), over
// the bundled tables named on the command line and texts made mostly of
// their characters with a stray byte or unit now and then, from several
// starts, at full and short room and measuring.
//   zeq_kernel_check TABLE_FILE...
// Exit status 0 when every kernel agrees, 1 otherwise.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include "table/simd/kernels.h"
#include "locate/uconv_table_file.h"

using namespace zeq;

namespace {

// A linear congruential generator modulo 2^32 that steps the caller's seed in place. The sequence
// depends on the seed alone, so a disagreement comes back on every run with the same tables.
uint32_t next(uint32_t* seed) {
    *seed = *seed * 1103515245u + 12345u;
    // The low bits of such a generator repeat after very few steps (bit 0 simply alternates), so
    // the lowest 8 are dropped. What is left is a number below 2^24, from which the callers take
    // several choices at once: remainders for the kind of character, higher bits for its value.
    return *seed >> 8;
}

// Bytes shaped like text of the kind: single bytes and pairs (kind 4 with
// its shift bytes), and now and then any byte.
std::vector<uint8_t> make_text(uint16_t kind, std::size_t size, uint32_t seed) {
    std::vector<uint8_t> t;
    // The shift state as the regular toggles leave it. A stray byte may itself be 0x0E or 0x0F and
    // does not change this flag, so the text can also hold repeated shifts and characters read in
    // the other state.
    bool shifted = false;
    while (t.size() < size) {
        uint32_t r = next(&seed);
        // About one draw in 97 gives a byte of any value, which may be a lead without its trail,
        // put the pairs after it out of step, or be a shift byte.
        if (r % 97 == 0) {
            t.push_back(static_cast<uint8_t>(r >> 8));
            continue;
        }
        switch (kind) {
        case UCONV_EBCDIC_STATEFUL:
            // One draw in 13 toggles the state: 0x0E (shift out) starts the double-byte part, 0x0F
            // (shift in) ends it. The runs between are therefore short and of uneven length, and
            // some are empty.
            if (r % 13 == 0) {
                t.push_back(shifted ? 0x0F : 0x0E);
                shifted = !shifted;
            } else if (shifted) {
                // Leads 0x45-0x54 and trails 0x41-0xFD. The two come from different bits of the
                // draw, so that the trail does not follow from the lead.
                t.push_back(static_cast<uint8_t>(0x45 + (r >> 4) % 16));
                t.push_back(static_cast<uint8_t>(0x41 + (r >> 12) % 0xBD));
            } else {
                t.push_back(static_cast<uint8_t>(0x40 + (r >> 4) % 0xBF));
            }
            break;
        case UCONV_MBCS:
            if (r % 3 == 0) {
                // Leads 0xB0-0xCF with trails 0xA1-0xFE; the single bytes of the other branch are
                // 0x20-0x7E.
                t.push_back(static_cast<uint8_t>(0xB0 + (r >> 4) % 0x20));
                t.push_back(static_cast<uint8_t>(0xA1 + (r >> 12) % 0x5E));
            } else {
                t.push_back(static_cast<uint8_t>(0x20 + (r >> 4) % 0x5F));
            }
            break;
        default:
            if (r % 3 == 0) {
                // Leads 0x88-0x9F with trails 0x40-0x7E. These trails overlap the range of the
                // single bytes (0x20-0x7E), so a kernel that loses step with the pairs reads a
                // trail as a character and gives other output.
                t.push_back(static_cast<uint8_t>(0x88 + (r >> 4) % 0x18));
                t.push_back(static_cast<uint8_t>(0x40 + (r >> 12) % 0x3F));
            } else {
                t.push_back(static_cast<uint8_t>(0x20 + (r >> 4) % 0x5F));
            }
        }
    }
    // A pair added at size - 1 overshoots by one byte; the cut then leaves a lead without its
    // trail at the very end, a case the kernels must treat as the reference does.
    t.resize(size);
    return t;
}

// Kind 4 reads its pairs through `pairs` (the flat table) or the image (null).
bool check(const char* name, const uint8_t* image, const std::vector<uint8_t>& text,
           std::size_t start, uint32_t room, bool irv, bool can_sub, uint32_t state,
           BadSingle bad, const EbcdicPairs* pairs, int* levels_run) {
    const uint16_t kind = table_kind(image);
    const bool stateful = kind == UCONV_EBCDIC_STATEFUL;
    // Kind 4 has no irv, so it is forced off here whatever the caller's flags say, and bad_single
    // is set for the other kinds only.
    MbcsToUcsSetup setup{image, kind == UCONV_MBCS, irv && !stateful, can_sub, 0xFFFD};
    if (!stateful) setup.bad_single = bad;
    setup.pairs = pairs;
    setup.bad_unit = 0xFFFF;
    // Starting inside the text shifts the alignment of the source and may begin in the middle of a
    // pair; n shrinks by the same amount, so the end stays the same.
    const uint8_t* src = text.data() + start;
    const std::size_t n = text.size() - start;
    // Both the reference and the kernels go through this one call, so they cannot differ in setup,
    // source or starting state. Room 0 passes a null output, which is the measuring call; for
    // kinds without shifts the state starts at 0.
    auto run = [&](MbcsToUcsKernel kernel, std::vector<uint8_t>* out) {
        MbcsToUcsProgress p{0, 0, 0, stateful ? state : 0u};
        kernel(&setup, src, n, room == 0 ? nullptr : out->data(), room, &p);
        return p;
    };
    // Room counts two-byte units, hence 2 * room bytes. The 64 bytes after it and all the
    // unwritten part hold 0x5A; as whole buffers are compared, a kernel that stores anything else
    // beyond what the reference wrote fails, even within the room.
    std::vector<uint8_t> want_out(2 * std::size_t{room} + 64, 0x5A);
    const MbcsToUcsProgress want =
        run(stateful ? reference_ebcdic_to_ucs : reference_mbcs_to_ucs, &want_out);
    for (int level = 0; level < kIsaCount; ++level) {
        const KernelSet* set = kernels_for(static_cast<Isa>(level));
        // A level without a kernel set, or whose set has no kernel for this kind, is passed over.
        // It is marked in levels_run only when a kernel is really called, so the list printed at
        // the end does not claim more than was compared.
        if (set == nullptr) continue;
        const MbcsToUcsKernel kernel = stateful ? set->ebcdic_to_ucs : set->mbcs_to_ucs;
        if (kernel == nullptr) continue;
        levels_run[level] = 1;
        std::vector<uint8_t> got_out(want_out.size(), 0x5A);
        const MbcsToUcsProgress got = run(kernel, &got_out);
        // The counts are compared as well as the bytes: a measuring call writes nothing, so there
        // only the counts and the final shift state can show a difference.
        if (got.consumed != want.consumed || got.produced != want.produced ||
            got.substitutions != want.substitutions || got.shift_state != want.shift_state ||
            got_out != want_out) {
            std::printf("FAILED: %s at level %s: start %zu, %zu bytes, room %u, irv %d, sub %d, "
                        "state %u, bad singles %d, flat pairs %d: consumed %zu/%zu produced %zu/%zu\n",
                        name, isa_name(static_cast<Isa>(level)), start, n, room, irv, can_sub,
                        state, static_cast<int>(bad), pairs != nullptr, got.consumed, want.consumed, got.produced,
                        want.produced);
            return false;
        }
    }
    return true;
}

// Kind 2 from UCS-2: the block kernel of every level that has one against
// its reference, over units mostly of the table's repertoire.
bool check_codes(const char* name, const uint8_t* image, const std::vector<uint16_t>& codes,
                 uint32_t seed, int* levels_run) {
    std::vector<uint8_t> units;
    // Taken before the generator advances the seed. Seed 1 gives 137 units, seed 31 gives 3007 %
    // 3000 + 40 = 47; the lengths thus vary, and most leave a remainder after whole blocks.
    const std::size_t count = seed * 97 % 3000 + 40;
    for (std::size_t i = 0; i < count; ++i) {
        uint32_t r = next(&seed);
        // The tests are made in order: a third of the draws are ideographs U+4E00-55FF, a fifth of
        // the rest kana U+3041-3090, a few any 16-bit value (surrogates included), and the others
        // ASCII 0x20-0x7E. A draw of 15 divides by both 3 and 5 and so gives an ideograph.
        uint16_t u = r % 3 == 0   ? static_cast<uint16_t>(0x4E00 + (r >> 4) % 0x800)
                     : r % 5 == 0 ? static_cast<uint16_t>(0x3041 + (r >> 4) % 0x50)
                     : r % 211 == 0 ? static_cast<uint16_t>(r >> 4)
                                    : static_cast<uint16_t>(0x20 + (r >> 4) % 0x5F);
        // Units are laid down low byte first, whatever the byte order of the machine.
        units.push_back(static_cast<uint8_t>(u));
        units.push_back(static_cast<uint8_t>(u >> 8));
    }
    for (bool irv : {false, true}) {
        const DbcsCodesSetup setup{image, codes.data(), nullptr, irv};
        // 2 * count has two bytes for each unit, the most this kind needs. With count bytes the
        // output can run out partway, also with a single byte left where a pair is due, which must
        // then not be half written.
        for (std::size_t room : {2 * count, count}) {
            std::vector<uint8_t> want_out(room + 64, 0x5A), got_out(room + 64, 0x5A);
            std::size_t want_bytes = 0;
            const std::size_t want = reference_dbcs_codes(&setup, units.data(), count,
                                                          want_out.data(), room, &want_bytes);
            for (int level = 0; level < kIsaCount; ++level) {
                const KernelSet* set = kernels_for(static_cast<Isa>(level));
                if (set == nullptr || set->dbcs_codes == nullptr) continue;
                levels_run[level] = 1;
                // The buffer serves all levels, so it is filled anew before each call; otherwise
                // the right output of the level before would hide bytes that this kernel failed to
                // write.
                std::fill(got_out.begin(), got_out.end(), 0x5A);
                std::size_t got_bytes = 0;
                const std::size_t got = set->dbcs_codes(&setup, units.data(), count,
                                                        got_out.data(), room, &got_bytes);
                // A kernel must stop at the same unit as the reference, not merely write the same
                // bytes: the number of units taken is part of its result.
                if (got != want || got_bytes != want_bytes || got_out != want_out) {
                    std::printf("FAILED: %s from UCS-2 at level %s: %zu units, room %zu, irv %d: "
                                "%zu/%zu units, %zu/%zu bytes\n",
                                name, isa_name(static_cast<Isa>(level)), count, room, irv, got,
                                want, got_bytes, want_bytes);
                    return false;
                }
            }
        }
    }
    return true;
}

// The same units for kind 4: the whole kernel from UCS-2 of every level,
// with the flat table of codes, from both shift states.
bool check_ebcdic_from(const char* name, const uint8_t* image, const std::vector<uint16_t>& codes,
                       const DbcsSingles* singles, uint32_t seed, int* levels_run) {
    std::vector<uint8_t> units;
    // The same lengths as in check_codes, again taken before the seed advances: between 40 and
    // 3039 units.
    const std::size_t count = seed * 97 % 3000 + 40;
    for (std::size_t i = 0; i < count; ++i) {
        uint32_t r = next(&seed);
        uint16_t u = r % 3 == 0   ? static_cast<uint16_t>(0x4E00 + (r >> 4) % 0x800)
                     : r % 5 == 0 ? static_cast<uint16_t>(0x3041 + (r >> 4) % 0x50)
                     : r % 211 == 0 ? static_cast<uint16_t>(r >> 4)
                                    : static_cast<uint16_t>(0x20 + (r >> 4) % 0x5F);
        units.push_back(static_cast<uint8_t>(u));
        units.push_back(static_cast<uint8_t>(u >> 8));
    }
    for (uint32_t state = 0; state < 2; ++state) {
        // Three bytes a unit is the worst case: a double-byte character after a single-byte one
        // takes a shift byte and its two bytes, the next single one a shift byte and itself. Room
        // count can run out between a shift byte and the character it is for.
        for (std::size_t room : {3 * count, count}) {
            std::vector<uint8_t> want_out(room + 64, 0x5A), got_out(room + 64, 0x5A);
            std::size_t want_bytes = 0;
            // The call structure carries the shift state in and out, so the reference changes
            // want_call. Its state afterwards is the expected final one.
            DbcsFromUcsCall want_call{image, singles, state, codes.data()};
            const std::size_t want = reference_ebcdic_from_ucs(&want_call, units.data(), count,
                                                               want_out.data(), room, &want_bytes);
            for (int level = 0; level < kIsaCount; ++level) {
                const KernelSet* set = kernels_for(static_cast<Isa>(level));
                // Only the set is tested: a level that has a set is taken to have this kernel too,
                // unlike dbcs_codes and mbcs_to_ucs, which may be null.
                if (set == nullptr) continue;
                levels_run[level] = 1;
                std::fill(got_out.begin(), got_out.end(), 0x5A);
                std::size_t got_bytes = 0;
                // A new structure for each level, from the starting state; reusing one would start
                // the next level in the state the last one ended in.
                DbcsFromUcsCall call{image, singles, state, codes.data()};
                const std::size_t got = set->ebcdic_from_ucs(&call, units.data(), count,
                                                             got_out.data(), room, &got_bytes);
                // The final state counts as output: the next call of a stream begins from it, so a
                // wrong one would only show in later text.
                if (got != want || got_bytes != want_bytes || got_out != want_out ||
                    call.state != want_call.state) {
                    std::printf("FAILED: %s from UCS-2 at level %s: %zu units, room %zu, state %u: "
                                "%zu/%zu units, %zu/%zu bytes\n",
                                name, isa_name(static_cast<Isa>(level)), count, room, state, got,
                                want, got_bytes, want_bytes);
                    return false;
                }
            }
        }
    }
    return true;
}

// UTF-8 text of characters of every length, with a stray byte now and then.
std::vector<uint8_t> make_utf8(std::size_t size, uint32_t seed) {
    std::vector<uint8_t> t;
    while (t.size() < size) {
        const uint32_t r = next(&seed);
        uint32_t c;
        // Of eight draws about one gives U+0080-07FF (two bytes), two U+3000-8FFF (three), one
        // U+10000-10FFFF (four) and four ASCII. No range touches the surrogates, so each character
        // encoded below is valid UTF-8.
        switch (r % 8) {
        case 0: c = 0x80 + (r >> 4) % 0x780; break;
        case 1: case 2: c = 0x3000 + (r >> 4) % 0x6000; break;
        case 3: c = 0x10000 + (r >> 4) % 0x100000; break;
        default: c = 0x20 + (r >> 4) % 0x5F;
        }
        // One draw in 89 puts a byte 0x80-0xFF in place of the character: a continuation byte
        // without a lead, a lead without its continuation, or a byte that UTF-8 never uses.
        if (r % 89 == 0) {
            t.push_back(static_cast<uint8_t>(0x80 + (r >> 8) % 0x80));
            continue;
        }
        if (c < 0x80) {
            t.push_back(static_cast<uint8_t>(c));
        } else if (c < 0x800) {
            t.push_back(static_cast<uint8_t>(0xC0 | c >> 6));
            t.push_back(static_cast<uint8_t>(0x80 | (c & 0x3F)));
        } else if (c < 0x10000) {
            // U+3042 shows the split: 0x3042 >> 12 is 3, giving 0xE3; the next six bits are 1,
            // giving 0x81; the last six are 2, giving 0x82. The shifts bind tighter than & and |,
            // so the unbracketed forms are as meant.
            t.push_back(static_cast<uint8_t>(0xE0 | c >> 12));
            t.push_back(static_cast<uint8_t>(0x80 | (c >> 6 & 0x3F)));
            t.push_back(static_cast<uint8_t>(0x80 | (c & 0x3F)));
        } else {
            t.push_back(static_cast<uint8_t>(0xF0 | c >> 18));
            t.push_back(static_cast<uint8_t>(0x80 | (c >> 12 & 0x3F)));
            t.push_back(static_cast<uint8_t>(0x80 | (c >> 6 & 0x3F)));
            t.push_back(static_cast<uint8_t>(0x80 | (c & 0x3F)));
        }
    }
    // The cut can fall inside a character and leave an unfinished sequence at the end of the text.
    t.resize(size);
    return t;
}

// The UTF-8 kernels of each level against their reference loops, both ways,
// at full and short room (the text's units serve as the other way's input).
bool check_utf8(uint32_t seed, int* levels_run) {
    // Between 100 and 3099 bytes: seed 1 gives 113, seed 16 gives 3328 % 3000 + 100 = 428.
    const std::size_t size = seed * seed * 13 % 3000 + 100;
    const std::vector<uint8_t> text = make_utf8(size, seed);
    for (bool big : {false, true})
        for (std::size_t room : {2 * size + 8, size / 3}) {
            // Room counts units here, so the buffers have 2 * room bytes and 64 more. A UTF-8 byte
            // never gives more than one unit (four bytes make a surrogate pair), so 2 * size + 8
            // is ample, while size / 3 can end the output early, also where only one unit is left
            // for a pair.
            std::vector<uint8_t> want(2 * room + 64, 0x5A), got(2 * room + 64, 0x5A);
            std::size_t want_units = 0;
            const std::size_t want_used =
                reference_utf8_to_utf16(text.data(), size, want.data(), room, big, &want_units);
            // Three bytes a unit always suffice on the way back: a unit alone takes at most three,
            // and a surrogate pair takes four for its two units.
            std::vector<uint8_t> want_back(3 * want_units + 64, 0x5A), got_back(3 * want_units + 64, 0x5A);
            std::size_t want_bytes = 0;
            const std::size_t want_back_units = reference_utf16_to_utf8(
                want.data(), want_units, want_back.data(), 3 * want_units, big, &want_bytes);
            for (int level = 0; level < kIsaCount; ++level) {
                const KernelSet* set = kernels_for(static_cast<Isa>(level));
                if (set == nullptr) continue;
                levels_run[level] = 1;
                // Both buffers are shared by the levels and filled again for each, so that nothing
                // of the level before can pass for this one's output.
                std::fill(got.begin(), got.end(), 0x5A);
                std::fill(got_back.begin(), got_back.end(), 0x5A);
                std::size_t got_units = 0;
                std::size_t got_bytes = 0;
                const std::size_t got_used =
                    set->utf8_to_utf16(text.data(), size, got.data(), room, big, &got_units);
                // The way back starts from the reference's units, not from those this kernel just
                // decoded, so that an error in decoding does not also appear as one in encoding.
                const std::size_t got_back_units = set->utf16_to_utf8(
                    want.data(), want_units, got_back.data(), 3 * want_units, big, &got_bytes);
                if (got_used != want_used || got_units != want_units || got != want ||
                    got_back_units != want_back_units || got_bytes != want_bytes ||
                    got_back != want_back) {
                    std::printf("FAILED: UTF-8 at level %s: seed %u, room %zu, big %d: "
                                "decode %zu/%zu bytes %zu/%zu units, encode %zu/%zu units %zu/%zu bytes\n",
                                isa_name(static_cast<Isa>(level)), seed, room, big, got_used, want_used,
                                got_units, want_units, got_back_units, want_back_units, got_bytes,
                                want_bytes);
                    return false;
                }
            }
        }
    return true;
}

// A single-byte table's kernels to and from UTF-8 at each level that has
// them: random bytes, and UTF-8 of characters of every length with a stray
// byte now and then (its Latin-1 part in runs the vector steps take whole),
// at full and short room.
bool check_sbcs_utf8(const char* name, const uint8_t* image, int* levels_run) {
    // Vectors of one element keep the tables on the heap. The UTF-8 tables are derived from the
    // single-byte ones, so sbcs_tables_build has to come first.
    std::vector<SbcsTables> sbcs(1);
    std::vector<SbcsUtf8Tables> utf8(1);
    sbcs_tables_build(image, &sbcs[0]);
    sbcs_utf8_tables_build(&sbcs[0], &utf8[0]);
    for (uint32_t seed = 1; seed <= 24; ++seed) {
        const std::size_t size = seed * seed * 11 % 3000 + 100;
        std::vector<uint8_t> bytes(size);
        // A copy of the seed runs the generator, as the loop and the failure messages still need
        // the seed itself.
        uint32_t r = seed;
        for (auto& b : bytes) b = static_cast<uint8_t>(next(&r));
        std::vector<uint8_t> text = make_utf8(size, seed);
        if (seed % 2 == 0)  // runs of ASCII and U+0080-00FF
            for (std::size_t k = 0; k + 1 < text.size(); k += 2) {
                // Even seeds overwrite the text two bytes at a time, leaving at most an odd last
                // byte of what make_utf8 made. About a third of the steps write one two-byte
                // character, the others the same ASCII character twice, so characters always begin
                // at even offsets.
                const uint32_t v = next(&r);
                if (v % 3 == 0) {
                    // Lead 0xC2 covers U+0080-00BF and 0xC3 covers U+00C0-00FF: 0xC3 0xA9 is
                    // U+00E9.
                    text[k] = static_cast<uint8_t>(0xC2 + (v >> 4) % 2);
                    text[k + 1] = static_cast<uint8_t>(0x80 + (v >> 8) % 0x40);
                } else {
                    text[k] = text[k + 1] = static_cast<uint8_t>(0x20 + (v >> 4) % 0x5F);
                }
            }
        for (const bool to_utf8 : {true, false})
            for (std::size_t room : {3 * size + 8, size / 3}) {
                // The text is what matters for the direction: to UTF-8 any byte is a character of
                // the table, so random bytes do; from UTF-8 the input has to be mostly well formed
                // or little of it would be converted.
                const std::vector<uint8_t>& in = to_utf8 ? bytes : text;
                std::vector<uint8_t> want(room + 64, 0x5A), got(room + 64, 0x5A);
                std::size_t want_bytes = 0;
                const std::size_t want_used =
                    to_utf8 ? reference_sbcs_to_utf8(&utf8[0], in.data(), size, want.data(), room, &want_bytes)
                            : reference_utf8_to_sbcs(&utf8[0], in.data(), size, want.data(), room, &want_bytes);
                for (int level = 0; level < kIsaCount; ++level) {
                    const KernelSet* set = kernels_for(static_cast<Isa>(level));
                    // One null test stands for both directions: a set with sbcs_to_utf8 is taken
                    // to have utf8_to_sbcs as well. The action kernel may be missing on its own
                    // and is tested further down.
                    if (set == nullptr || set->sbcs_to_utf8 == nullptr) continue;
                    levels_run[level] = 1;
                    std::fill(got.begin(), got.end(), 0x5A);
                    std::size_t got_bytes = 0;
                    const std::size_t got_used =
                        to_utf8 ? set->sbcs_to_utf8(&utf8[0], in.data(), size, got.data(), room, &got_bytes)
                                : set->utf8_to_sbcs(&utf8[0], in.data(), size, got.data(), room, &got_bytes);
                    if (got_used != want_used || got_bytes != want_bytes || got != want) {
                        std::printf("FAILED: %s %s UTF-8 at level %s: seed %u, room %zu: %zu/%zu bytes in, "
                                    "%zu/%zu out\n",
                                    name, to_utf8 ? "to" : "from", isa_name(static_cast<Isa>(level)), seed,
                                    room, got_used, want_used, got_bytes, want_bytes);
                        return false;
                    }
                    if (to_utf8 || set->utf8_to_sbcs_act == nullptr) continue;
                    // From UTF-8 under each action for the characters the
                    // table lacks (the text has many).
                    const UnitAction kinds[] = {UnitAction::kStop, UnitAction::kSkip, UnitAction::kSubstitute};
                    for (const UnitAction what : kinds) {
                        const SbcsFromUcsActions actions{what, UnitAction::kStop, 0x6F};
                        // Output and progress are new for each action, so neither needs a reset.
                        // The reference runs again too, since the expected result depends on the
                        // action.
                        std::vector<uint8_t> want_act(room + 64, 0x5A), got_act(room + 64, 0x5A);
                        SbcsFromUcsProgress w{0, 0, 0}, g{0, 0, 0};
                        reference_utf8_to_sbcs_act(&utf8[0], &actions, in.data(), size, want_act.data(), room, &w);
                        set->utf8_to_sbcs_act(&utf8[0], &actions, in.data(), size, got_act.data(), room, &g);
                        // The number of substitutions is compared separately, because a kernel
                        // could write the right bytes and still count them wrongly.
                        if (g.consumed != w.consumed || g.written != w.written ||
                            g.substitutions != w.substitutions || got_act != want_act) {
                            std::printf("FAILED: %s from UTF-8 under action %d at level %s: seed %u, room %zu: "
                                        "%zu/%zu bytes in, %zu/%zu out, %zu/%zu substituted\n",
                                        name, static_cast<int>(what), isa_name(static_cast<Isa>(level)), seed,
                                        room, g.consumed, w.consumed, g.written, w.written, g.substitutions,
                                        w.substitutions);
                            return false;
                        }
                    }
                }
            }
    }
    return true;
}

// The scan for units in ranges of each level against its reference: units
// near the ranges' ends, with one inside now and then.
bool check_find_units(uint32_t seed, int* levels_run) {
    // A range runs from low to low + span, both included: 0xD800 with 0x07FF is D800-DFFF, and
    // span 0 is a single unit. The first set uses two ranges and repeats its first one in the
    // spare places, so those places add no unit to the set.
    const UnitRanges sets[] = {
        {{0xD800, 0x309A, 0xD800, 0xD800}, {0x07FF, 0, 0x07FF, 0x07FF}, 2},
        {{0xD800, 0x02E5, 0x0300, 0x309A}, {0x07FF, 4, 1, 0}, 4},
    };
    for (const UnitRanges& r : sets) {
        // From 1 to 700 units; seed 1 gives 18 for the first set. The seed runs on into the second
        // set, whose length comes from where the generator then stands; unsigned overflow in the
        // product merely wraps.
        const std::size_t size = seed * seed * 17 % 700 + 1;
        std::vector<uint8_t> units(2 * size);
        for (std::size_t k = 0; k < size; ++k) {
            const uint32_t v = next(&seed);
            const unsigned range = (v >> 4) % r.count;
            // Odd draws give the unit just below a range, even ones the unit just above, so a
            // comparison off by one is found at once. One draw in 300 gives the lowest unit of the
            // range, and the next statement puts its highest in for another one in 300.
            uint16_t u = v % 300 == 0 ? r.low[range] : v % 2 ? static_cast<uint16_t>(r.low[range] - 1)
                                                             : static_cast<uint16_t>(r.low[range] + r.span[range] + 1);
            if (v % 300 == 1) u = static_cast<uint16_t>(r.low[range] + r.span[range]);
            units[2 * k] = static_cast<uint8_t>(u);
            units[2 * k + 1] = static_cast<uint8_t>(u >> 8);
        }
        // The steps grow with the position: 0, 1, 2, 3, 4, 6, 8, 11, 14 and so on. That tries many
        // alignments and remaining lengths, and starts beyond an early match, without scanning
        // from every unit.
        for (std::size_t from = 0; from < size; from += 1 + from / 4) {
            // The result counts from the start of this scan, not of the buffer; the kernel gets
            // the same start, so the two compare directly.
            const std::size_t want = reference_find_units(&r, units.data() + 2 * from, size - from);
            for (int level = 0; level < kIsaCount; ++level) {
                const KernelSet* set = kernels_for(static_cast<Isa>(level));
                if (set == nullptr) continue;
                levels_run[level] = 1;
                const std::size_t got = set->find_units(&r, units.data() + 2 * from, size - from);
                if (got != want) {
                    std::printf("FAILED: unit scan at level %s: seed %u, %zu units from %zu: %zu/%zu\n",
                                isa_name(static_cast<Isa>(level)), seed, size, from, got, want);
                    return false;
                }
            }
        }
    }
    return true;
}

}  // namespace

// Kind 1 from UCS-2: the kernel that substitutes or drops the units without
// mapping, of every level that has one, against its reference, under each
// pairing of actions, over Latin text with units the table lacks (and the
// mark 0xFFFF) at several densities, at full and short room.
bool check_sbcs_actions(const char* name, const uint8_t* image, uint32_t seed, int* levels_run) {
    // Static, so the tables take no stack; they are built again on each call because the image may
    // be another one. The function must therefore not run in two threads at once.
    static SbcsTables tables;
    sbcs_tables_build(image, &tables);
    std::vector<uint8_t> units;
    const std::size_t count = seed * 97 % 3000 + 40;
    // One unit in this many is not plain Latin: one in 2, 10, 65 or 100 by the seed. It is fixed
    // before the loop, as the loop advances the seed.
    const uint32_t every = seed % 4 == 0 ? 2 : seed % 4 == 1 ? 10 : seed % 4 == 2 ? 65 : 100;
    for (std::size_t i = 0; i < count; ++i) {
        const uint32_t r = next(&seed);
        // The usual unit is 0x20-0xFF. The exceptions fall about evenly on the mark 0xFFFF, kana
        // U+3041-3090 and U+2000-20FF, so that the action for unmapped units and the one for the
        // mark both come up in the same text.
        const uint16_t u = r % every != 0 ? static_cast<uint16_t>(0x20 + (r >> 4) % 0xE0)
                           : r % 3 == 0   ? uint16_t{0xFFFF}
                           : r % 3 == 1   ? static_cast<uint16_t>(0x3041 + (r >> 4) % 0x50)
                                          : static_cast<uint16_t>(0x2000 + (r >> 4) % 0x100);
        units.push_back(static_cast<uint8_t>(u));
        units.push_back(static_cast<uint8_t>(u >> 8));
    }
    // All nine pairings are tried, since the two actions are set separately: a kernel that applied
    // one of them to both kinds of unit would agree only where they are the same.
    const UnitAction all[] = {UnitAction::kStop, UnitAction::kSkip, UnitAction::kSubstitute};
    for (UnitAction unmapped : all)
        for (UnitAction mark : all)
            for (std::size_t room : {count, count / 3}) {
                const SbcsFromUcsActions actions{unmapped, mark, 0x6F};
                // Each unit gives at most one byte, so room count is always enough; count / 3
                // makes the kernel stop on a full output, where units that are skipped need no
                // room but substituted ones do.
                std::vector<uint8_t> want_out(room + 64, 0x5A);
                SbcsFromUcsProgress want{0, 0, 0};
                reference_sbcs_from_ucs_act(&tables, &actions, units.data(), count, want_out.data(),
                                            room, &want);
                for (int level = 0; level < kIsaCount; ++level) {
                    const KernelSet* set = kernels_for(static_cast<Isa>(level));
                    if (set == nullptr || set->sbcs_from_ucs_act == nullptr) continue;
                    levels_run[level] = 1;
                    std::vector<uint8_t> got_out(want_out.size(), 0x5A);
                    SbcsFromUcsProgress got{0, 0, 0};
                    set->sbcs_from_ucs_act(&tables, &actions, units.data(), count, got_out.data(),
                                           room, &got);
                    if (got.consumed != want.consumed || got.written != want.written ||
                        got.substitutions != want.substitutions || got_out != want_out) {
                        std::printf("FAILED: %s kind 1 with actions %d/%d at level %s: %zu units, "
                                    "room %zu: consumed %zu/%zu written %zu/%zu\n",
                                    name, static_cast<int>(unmapped), static_cast<int>(mark),
                                    isa_name(static_cast<Isa>(level)), count, room, got.consumed,
                                    want.consumed, got.written, want.written);
                        return false;
                    }
                }
            }
    return true;
}

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: zeq_kernel_check TABLE_FILE...\n");
        return 2;
    }
    bool ok = true;
    // Shared by all the checks and never cleared: a level is listed at the end if any check
    // reached it.
    int levels_run[kIsaCount] = {};
    for (int a = 1; a < argc; ++a) {
        std::FILE* f = std::fopen(argv[a], "rb");
        if (f == nullptr) {
            std::printf("FAILED: cannot open %s\n", argv[a]);
            return 1;
        }
        std::vector<uint8_t> image;
        uint8_t buffer[65536];
        for (std::size_t got; (got = std::fread(buffer, 1, sizeof buffer, f)) > 0;)
            image.insert(image.end(), buffer, buffer + got);
        std::fclose(f);
        const char* why = nullptr;
        // Must come before anything reads the table: table_kind, the builders and the kernels get
        // the image's address without its size, so they rely on its contents having been checked.
        if (!uconv_table_validate(image.data(), image.size(), &why)) {
            std::printf("FAILED: %s: %s\n", argv[a], why != nullptr ? why : "invalid");
            return 1;
        }
        const uint16_t kind = table_kind(image.data());
        if (kind == UCONV_SBCS) {
            // Here the overall result is the loop condition: after a failure the remaining
            // single-byte tables are not checked, and a later success cannot turn ok back to true.
            for (uint32_t seed = 1; seed <= 24 && ok; ++seed)
                ok = check_sbcs_actions(argv[a], image.data(), seed, levels_run);
            ok = ok && check_sbcs_utf8(argv[a], image.data(), levels_run);
            continue;
        }
        // Tables of other kinds are passed over without affecting the result.
        if (kind != UCONV_DBCS && kind != UCONV_MBCS && kind != UCONV_EBCDIC_STATEFUL) continue;
        // The first disagreement of each table is shown.
        bool table_ok = true;
        // One element for kind 4 and none otherwise, so pairs.empty() also tells the loops below
        // that there is no flat table to try.
        std::vector<EbcdicPairs> pairs(kind == UCONV_EBCDIC_STATEFUL ? 1 : 0);
        if (!pairs.empty()) ebcdic_pairs_build(image.data(), pairs.data());
        for (uint32_t seed = 1; seed <= 24 && table_ok; ++seed) {
            // Between 200 and 5199 bytes; seed 1 gives 207.
            const std::size_t size = seed * seed * 7 % 5000 + 200;
            const std::vector<uint8_t> text = make_text(kind, size, seed);
            // Start 1 puts the source at an odd offset and may split the first pair; 63 is one
            // byte short of a 64-byte boundary of the text. The rooms are measuring only, ample,
            // and short enough to stop partway.
            for (std::size_t start : {std::size_t{0}, std::size_t{1}, std::size_t{63}})
                for (uint32_t room : {uint32_t(0), uint32_t(2 * size + 64), uint32_t(size / 3)})
                    for (int flags = 0; flags < 16 && table_ok; ++flags) {
                        // Without substitution, under the skip or substitute
                        // action too (flag 8).
                        const bool can_sub = (flags & 2) != 0;
                        // The four bits of flags are irv or the flat table (1), substitution (2),
                        // the starting shift state (4) and the action on bad single bytes (8).
                        // Flags 13 has 8, 4 and 1: no substitution, state 1, and skip at start 0
                        // but substitute at starts 1 and 63. Splitting the actions by the start
                        // saves a further round of runs.
                        const BadSingle bad = (flags & 8) == 0 || can_sub ? BadSingle::kLeave
                                              : (start & 1) != 0          ? BadSingle::kSubstitute
                                                                          : BadSingle::kSkip;
                        // Kind 4 (which has no irv) with the flat table of
                        // pairs under flag 1.
                        const EbcdicPairs* flat = (flags & 1) != 0 && !pairs.empty() ? pairs.data() : nullptr;
                        table_ok = check(argv[a], image.data(), text, start, room, flags & 1,
                                         can_sub, (flags >> 2) & 1u, bad, flat, levels_run);
                    }
        }
        if (kind == UCONV_DBCS) {
            // One entry for each possible 16-bit unit, so a unit indexes the table without a range
            // check.
            std::vector<uint16_t> codes(65536);
            dbcs_codes_build(image.data(), codes.data());
            for (uint32_t seed = 1; seed <= 40 && table_ok; ++seed)
                table_ok = check_codes(argv[a], image.data(), codes, seed, levels_run);
        }
        if (kind == UCONV_EBCDIC_STATEFUL) {
            // The same flat table of codes as for kind 2; the single-byte characters come from a
            // separate structure, since kind 4 has to know which shift state a character needs.
            std::vector<uint16_t> codes(65536);
            dbcs_codes_build(image.data(), codes.data());
            DbcsSingles singles;
            dbcs_singles_build(image.data(), false, &singles);
            for (uint32_t seed = 1; seed <= 40 && table_ok; ++seed)
                table_ok = check_ebcdic_from(argv[a], image.data(), codes, &singles, seed, levels_run);
        }
        // table_ok starts afresh with each table, so a failure in one does not keep the next from
        // being checked and reported, while ok keeps the failure for the exit status.
        ok = ok && table_ok;
    }
    // These two need no table, so they run once after all of them, and only if nothing has failed
    // so far.
    for (uint32_t seed = 1; seed <= 40 && ok; ++seed) ok = check_utf8(seed, levels_run);
    for (uint32_t seed = 1; seed <= 40 && ok; ++seed) ok = check_find_units(seed, levels_run);
    // Printed on failure too. A level absent here was never compared, so an "ok" speaks only for
    // the levels listed.
    std::printf("levels run:");
    for (int level = 0; level < kIsaCount; ++level)
        if (levels_run[level]) std::printf(" %s", isa_name(static_cast<Isa>(level)));
    std::printf("\n%s\n", ok ? "ok" : "FAILED");
    return ok ? 0 : 1;
}
