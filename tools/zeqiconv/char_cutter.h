// Where the characters of the source text begin. The command feeds the
// library one piece at a time, and every piece must end on a character
// boundary of the source: the library takes each call as a whole text and
// reports a character cut off at the end of a call as incomplete input.
#pragma once

#include <cstddef>
#include <cstdint>

namespace zeq::cli {

enum class CutMode {
    Anywhere,  // single-byte sources, identity copies, built-in conversions
    Even,      // UCS-2: whole 16-bit units
    LeadByte,  // table kind 2: lead_length 1 is one byte, anything else two
    Length,    // table kind 3: lead_length gives the length of the character
    Shifted,   // table kind 4: single bytes, pairs between 0x0E and 0x0F
};

// The longest character a table can describe (a kind-3 prefix of 30 bytes and
// a two-byte code). Longer lead_length entries are not sound tables; the
// scanner still moves over them so that the library reports them.
constexpr std::size_t kMaxCharLength = 32;

class CharCutter {
public:
    CharCutter() = default;
    // `lead_length` points at the table's 256 little-endian lead_length
    // entries (modes LeadByte and Length) and must outlive the cutter.
    CharCutter(CutMode mode, const uint8_t* lead_length) : mode_(mode), lead_length_(lead_length) {}

    CutMode mode() const { return mode_; }

    // Length of the character that starts with `byte` in shift state `state`
    // (kind 4: 0 single-byte, 1 double-byte). Shift bytes and bytes that
    // cannot start a character count as one byte; `state` moves over shifts.
    std::size_t char_length(uint8_t byte, uint32_t* state) const;

    // Scans `count` bytes from shift state *state and returns how many of them
    // form whole characters; *state becomes the state at that point.
    std::size_t whole_prefix(const uint8_t* bytes, std::size_t count, uint32_t* state) const;

    // The first character boundary at or after `at` (counted from `bytes`,
    // which starts on a boundary in state *state), or `count` when none lies
    // before the end. *state becomes the state at the returned boundary.
    std::size_t boundary_from(const uint8_t* bytes, std::size_t count, std::size_t at,
                              uint32_t* state) const;

private:
    CutMode mode_ = CutMode::Anywhere;
    const uint8_t* lead_length_ = nullptr;
};

}  // namespace zeq::cli
