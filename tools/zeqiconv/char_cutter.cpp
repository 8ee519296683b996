/*
 * Finds character boundaries in raw source bytes, so that a text can be divided without splitting
 * a character. char_length judges one character from its first byte; whole_prefix and
 * boundary_from step through the bytes with it and carry the shift state along. The modes Anywhere
 * and Even are answered by arithmetic and leave the state alone.
 */
#include "char_cutter.h"

#include "table/uconv_table_file.h"

namespace zeq::cli {

std::size_t CharCutter::char_length(uint8_t byte, uint32_t* state) const {
    switch (mode_) {
    case CutMode::Anywhere:
        return 1;
    case CutMode::Even:
        return 2;
    case CutMode::LeadByte:
        // Entries are 16 bits wide, hence the doubled index: byte 0x81 reads at offset 0x102.
        return load_u16le(lead_length_ + 2u * byte) == 1 ? 1 : 2;
    case CutMode::Length: {
        uint16_t n = load_u16le(lead_length_ + 2u * byte);
        // 0xFFFF cannot start a character and 0 is not a length: the library
        // stops at such a byte, which is then a character of its own here.
        if (n == 0 || n == 0xFFFF) return 1;
        return n;
    }
    case CutMode::Shifted:
        if (byte == 0x0E) {
            *state = 1;
            return 1;
        }
        if (byte == 0x0F) {
            *state = 0;
            return 1;
        }
        return *state == 1 ? 2 : 1;
    }
    return 1;
}

std::size_t CharCutter::whole_prefix(const uint8_t* bytes, std::size_t count,
                                     uint32_t* state) const {
    if (mode_ == CutMode::Anywhere) return count;
    if (mode_ == CutMode::Even) return count & ~static_cast<std::size_t>(1);
    std::size_t at = 0;
    uint32_t st = *state;
    // In Shifted mode from state 0, the bytes 0E 45 66 45 give lengths 1, 2 and 2; the last one
    // has a single byte left, so the result is 3 and the state 1.
    while (at < count) {
        uint32_t next = st;
        std::size_t n = char_length(bytes[at], &next);
        if (n > count - at) break;  // cut off: the rest waits for more input
        at += n;
        st = next;
    }
    *state = st;
    return at;
}

std::size_t CharCutter::boundary_from(const uint8_t* bytes, std::size_t count, std::size_t at,
                                      uint32_t* state) const {
    if (at >= count) {
        // Called only for the state it leaves; the result is count even when the last character is
        // cut off.
        whole_prefix(bytes, count, state);
        return count;
    }
    if (mode_ == CutMode::Anywhere) return at;
    if (mode_ == CutMode::Even) {
        std::size_t b = (at + 1) & ~static_cast<std::size_t>(1);
        return b > count ? count : b;
    }
    std::size_t pos = 0;
    uint32_t st = *state;
    // Has to step from the known start, since a byte inside the text does not show whether it
    // begins a character.
    while (pos < at) {
        uint32_t next = st;
        std::size_t n = char_length(bytes[pos], &next);
        if (n > count - pos) {
            pos = count;
            break;
        }
        pos += n;
        st = next;
    }
    *state = st;
    return pos;
}

}  // namespace zeq::cli
