// The loop of the kind-4 kernel from UCS-2 (DbcsFromUcsKernel) and the
// portable runs of singles (DbcsSinglesKernel), shared by the versions per
// instruction set: each passes its own `singles`, which converts a run of
// units of rows 0x00 and 0xFF that give one byte each (DbcsSingles), and
// compiles this loop with its own flags.
//
// Units other than such runs go one at a time through the two-level lookup:
// the entry is taken as it lies in the row (first byte low), so a pair is
// one 16-bit store, and a single byte is an entry whose first byte is 0.
//
// Everything here has internal linkage: each file that includes it is built
// with other instruction-set flags, and one shared copy of an inline
// function would run one set's code at every level.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "table/simd/kernels.h"
#include "locate/uconv_table_file.h"

namespace zeq {
namespace {

inline std::size_t unit_at(const uint8_t* p) {
    uint16_t v;
    std::memcpy(&v, p, 2);
    return v;
}
inline void put_pair(uint8_t* p, std::size_t entry) {
    const auto v = static_cast<uint16_t>(entry);
    std::memcpy(p, &v, 2);
}

// True when the unit at p (little-endian) lies in row 0x00 or 0xFF.
inline bool in_single_rows(const uint8_t* p) { return static_cast<uint8_t>(p[1] + 1) <= 1; }

// Runs of singles one unit at a time: the high byte picks the row (or ends
// the run), one lookup gives the byte or the sentinel.
struct ScalarSingles {
    const uint8_t* row0;
    const uint8_t* row_ff;
    uint8_t sentinel;
    explicit ScalarSingles(const DbcsSingles* s)
        : row0(s->row0.value), row_ff(s->row_ff.value), sentinel(s->sentinel) {}
    std::size_t operator()(const uint8_t* source, std::size_t n, uint8_t* target) const {
        std::size_t i = 0;
        for (; i < n; ++i) {
            const uint8_t high = source[2 * i + 1];
            if (static_cast<uint8_t>(high + 1) > 1) break;
            const uint8_t b = (high == 0 ? row0 : row_ff)[source[2 * i]];
            if (b == sentinel) break;
            target[i] = b;
        }
        return i;
    }
};

// The shift bytes go with the unit whose length differs from the state's; a
// run of singles is tried in the single-byte state after each single byte
// followed by a unit of rows 0x00 and 0xFF, and at the start.
template <typename Singles>
inline std::size_t ebcdic_from_ucs_loop(DbcsFromUcsCall* call, const uint8_t* source, std::size_t n,
                              uint8_t* target, std::size_t room, std::size_t* produced,
                              const Singles& singles) {
    using uconv_table_file::kFromUcsIndex, uconv_table_file::kNoMapping;
    const uint8_t* t = call->image;
    const uint8_t* index = t + kFromUcsIndex;
    const bool runs = call->singles->usable;
    uint32_t state = call->state;
    std::size_t i = 0;
    std::size_t out = 0;
    // The first few units of a run one at a time: most runs in text that
    // changes script every few characters are that short, and a vector step
    // would make the next unit wait for its result (measured on Japanese
    // records: 3-7% faster than sending every run to the vectors).
    constexpr std::size_t kFirst = 3;
    const ScalarSingles first(call->singles);
    auto run = [&] {
        const std::size_t m = n - i < room - out ? n - i : room - out;
        std::size_t k = first(source + 2 * i, m < kFirst ? m : kFirst, target + out);
        if (k == kFirst) k += singles(source + 2 * (i + k), m - k, target + out + k);
        i += k;
        out += k;
    };
    if (runs && state == 0 && n != 0 && in_single_rows(source)) run();
    while (i < n) {
        const std::size_t u = unit_at(source + 2 * i);
        const std::size_t e =
            unit_at(t + 4 * std::size_t{unit_at(index + 2 * (u >> 8))} + 2 * (u & 0xFF));
        if (e == kNoMapping) [[unlikely]] break;
        if ((e & 0xFF) == 0) {
            if (state != 0) {
                if (room - out < 2) break;
                target[out] = kShiftIn;
                target[out + 1] = static_cast<uint8_t>(e >> 8);
                out += 2;
                state = 0;
            } else {
                if (out == room) break;
                target[out] = static_cast<uint8_t>(e >> 8);
                out += 1;
            }
            ++i;
            if (runs && i < n && in_single_rows(source + 2 * i)) run();
        } else {
            if (state == 0) {
                if (room - out < 3) break;
                target[out] = kShiftOut;
                put_pair(target + out + 1, e);
                out += 3;
                state = 1;
            } else {
                if (room - out < 2) break;
                put_pair(target + out, e);
                out += 2;
            }
            ++i;
        }
    }
    call->state = state;
    *produced = out;
    return i;
}

}  // namespace
}  // namespace zeq
