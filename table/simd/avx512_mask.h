// 32-bit compare masks of the AVX-512 kernels as plain integers.
//
// In 32-bit x86 code GCC 12 may widen a 32-bit mask that sits in a mask
// register to 64 bits by storing its four bytes into an eight-byte stack
// slot and then reading the slot whole, the other four bytes never written:
// the window kernels to UCS-2 counted characters that were not there. A
// mask taken through a general register first leaves nothing for that path
// to widen.
#pragma once

#include <immintrin.h>

#include <cstdint>

namespace zeq {

inline uint32_t mask_bits(__mmask32 m) {
    uint32_t v = _cvtmask32_u32(m);
#if defined(__i386__)
    __asm__("" : "+r"(v));
#endif
    return v;
}

// Lanes 0-31 from `low`, 32-63 from `high`.
inline uint64_t join_masks(__mmask32 low, __mmask32 high) {
    return uint64_t{mask_bits(low)} | uint64_t{mask_bits(high)} << 32;
}

}  // namespace zeq
