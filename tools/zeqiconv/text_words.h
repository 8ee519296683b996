// Short texts a word at a time, for the record layouts' lines: copies of
// known small bounds in fixed blocks, and the bytes of eight that equal a
// character. The callers' buffers have kCopySlack bytes of room past what
// they hold, so that a copy or a load may run past the end.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace zeq::cli::words {

constexpr std::size_t kCopySlack = 32;

// Copies n bytes; reads and writes up to kCopySlack - 1 bytes past the end
// of both. One fixed block for the short texts of fields, without a branch
// on their length.
inline void copy_short(char* dst, const char* src, std::size_t n) {
    std::memcpy(dst, src, kCopySlack);
    for (std::size_t i = kCopySlack; i < n; i += kCopySlack) std::memcpy(dst + i, src + i, kCopySlack);
}

// Eight bytes, the first in the lowest bits.
inline uint64_t load8(const char* p) {
    uint64_t x;
    std::memcpy(&x, p, 8);
    if constexpr (std::endian::native == std::endian::big) x = __builtin_bswap64(x);
    return x;
}

constexpr uint64_t kOnes = 0x0101010101010101u, kHighs = 0x8080808080808080u;

// The high bit of each byte of x that equals c, and of no other.
inline uint64_t bytes_equal(uint64_t x, char c) {
    const uint64_t low7 = ~kHighs;
    uint64_t y = x ^ (static_cast<unsigned char>(c) * kOnes);
    return ~(((y & low7) + low7) | y | low7);
}

// The first n bytes' bits of a word (n < 8).
inline uint64_t first_bytes(std::size_t n) { return (uint64_t{1} << (8 * n)) - 1; }

// How many of the n bytes at p are c before the first that is not (reads
// up to 7 bytes past the n).
inline std::size_t count_leading(const char* p, std::size_t n, char c) {
    for (std::size_t at = 0;; at += 8) {
        uint64_t other = ~bytes_equal(load8(p + at), c) & kHighs;
        if (n - at < 8) other &= first_bytes(n - at);
        if (other != 0) return at + static_cast<std::size_t>(std::countr_zero(other)) / 8;
        if (n - at <= 8) return n;
    }
}

}  // namespace zeq::cli::words
