// libFuzzer target: patch a small sound table of some kind with fuzzed
// 16-bit words, validate it, and when it is accepted run both kernels of its
// kind over fuzzed text at several room sizes, and the window kernels to
// UCS-2 of kinds 2 to 4 against their reference loop. The image lies in a
// block of exactly its size, so ASan reports any read that validation let
// through (but for the kernels' gathers, which it does not see).
//
// Input: kind and options (2 bytes), patch count n, n patches of
// (offset u16, value u16), then the text.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "support_table_builder.h"

using namespace zeq;
using namespace zeq::test;

namespace {

std::vector<uint8_t> base_table(uint16_t kind) {
    TableBuilder t(kind, 4);
    switch (kind) {
        case UCONV_SBCS:
            for (unsigned b = 0x40; b < 0x80; ++b) {
                t.from(static_cast<uint16_t>(b), static_cast<uint16_t>(b + 0x80));
                t.to1(static_cast<uint8_t>(b + 0x80), static_cast<uint16_t>(b));
            }
            break;
        case UCONV_DBCS:
        case UCONV_EBCDIC_STATEFUL:
            if (kind == UCONV_DBCS) t.lead_length(0x81, 2);
            t.from(0x0041, 0x00C1);
            t.from(0x3042, 0x8181);
            t.to_single(0xC1, 0x0041);
            t.to_double(0x81, 0x81, 0x3042);
            break;
        case UCONV_MBCS:
            t.prefix(1, {0x8F, 0x8F});
            t.from3(0x0041, 0xFFFF, 0x0041);
            t.from3(0x3042, 0, 0xA4A2);
            t.from3(0x4E02, 1, 0xA1B2);
            t.to_multi({0xA4, 0xA2}, 0x3042);
            t.to_multi({0x8F, 0x8F, 0xA1, 0xB2}, 0x4E02);
            break;
    }
    return t.image();
}

// The window kernels to UCS-2 of every level that has them against the
// reference loop, from the start of the text with `room` units (0: measuring).
void check_window_kernels(const TableFixture& f, const uint8_t* text, uint32_t size, uint32_t room,
                          uint8_t options) {
    const uint16_t kind = table_kind(f.data());
    if (kind != UCONV_DBCS && kind != UCONV_MBCS && kind != UCONV_EBCDIC_STATEFUL) return;
    const bool stateful = kind == UCONV_EBCDIC_STATEFUL;
    MbcsToUcsSetup setup{f.data(), kind == UCONV_MBCS, !stateful && (options & 2) != 0,
                         (options & 4) != 0, 0xFFFD};
    // Kind 4: its pairs through the flat table built at load, or the image.
    if ((options & 8) != 0) setup.pairs = f.ebcdic_pairs();
    const auto run = [&](MbcsToUcsKernel kernel, std::vector<uint8_t>& out) {
        MbcsToUcsProgress p{0, 0, 0, stateful ? options & 1u : 0u};
        kernel(&setup, text, size, room == 0 ? nullptr : out.data(), room, &p);
        return p;
    };
    std::vector<uint8_t> want_out(2 * std::size_t{room}, 0x5A);
    const MbcsToUcsProgress want =
        run(stateful ? reference_ebcdic_to_ucs : reference_mbcs_to_ucs, want_out);
    for (int level = 0; level < kIsaCount; ++level) {
        const KernelSet* set = kernels_for(static_cast<Isa>(level));
        if (set == nullptr) continue;
        const MbcsToUcsKernel kernel = stateful ? set->ebcdic_to_ucs : set->mbcs_to_ucs;
        if (kernel == nullptr) continue;
        std::vector<uint8_t> got_out(2 * std::size_t{room}, 0x5A);
        const MbcsToUcsProgress got = run(kernel, got_out);
        if (got.consumed != want.consumed || got.produced != want.produced ||
            got.substitutions != want.substitutions || got.shift_state != want.shift_state ||
            got_out != want_out)
            std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 3) return 0;
    const uint16_t kind = static_cast<uint16_t>(data[0] % 4 + 1);
    const uint8_t options = data[1];
    const unsigned patches = data[2] % 16;
    size_t at = 3;
    static std::vector<uint8_t> bases[5];
    if (bases[kind].empty()) bases[kind] = base_table(kind);
    std::vector<uint8_t> image = bases[kind];
    for (unsigned i = 0; i < patches && at + 4 <= size; ++i, at += 4) {
        const uint32_t offset = (data[at] | (data[at + 1] << 8)) % (image.size() - 1);
        image[offset] = data[at + 2];
        image[offset + 1] = data[at + 3];
    }
    // Now and then a cut image as well.
    if (options & 0x80) image.resize(image.size() - (options & 0x7F));

    TableFixture f(image, (options >> 1) & 1, (options >> 2) & 3, 0xFFFD, (options & 8) ? "\x6F\x70" : "\x6F");
    if (!f.validate()) return 0;
    f.object().kind = table_kind(f.data());

    const uint8_t* text = data + at;
    const uint32_t text_size = static_cast<uint32_t>(size - at);
    std::vector<uint8_t> out(4 * text_size + 64);
    const uint32_t rooms[] = {0, 1u + (options & 7), static_cast<uint32_t>(out.size() / 2)};
    for (uint32_t room : rooms) {
        uint32_t consumed = text_size / 2, produced = room, subs = 0;
        f.object().shift_state = options & 1;
        call_from_ucs(f.object(), text, &consumed, out.data(), &produced, &subs);
        if (consumed > text_size / 2 || (room != 0 && produced > room)) std::abort();
        consumed = text_size;
        produced = room;
        call_to_ucs(f.object(), text, &consumed, out.data(), &produced, &subs);
        if (consumed > text_size || (room != 0 && produced > room)) std::abort();
        check_window_kernels(f, text, text_size, room, options);
    }
    return 0;
}
