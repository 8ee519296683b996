/*
 * Turns byte sequences, code points and UTF-16 units into readable text, and converts between the
 * last two. units_text goes through code_points_of, so a surrogate pair shows as one character.
 * report_dropped prints the counts that a reader left in the Charmap.
 */
#include "charmap.h"

#include <cstdio>

namespace zeq::zeqtab {

std::string bytes_text(const Bytes& bytes) {
    std::string text;
    char piece[8];
    // Taken as unsigned char, a byte from 0x80 up prints as two digits and is not sign-extended.
    for (unsigned char b : bytes) {
        std::snprintf(piece, sizeof piece, "\\x%02X", b);
        text += piece;
    }
    return text;
}

std::string shown(const std::string& text) {
    std::string out;
    char piece[8];
    for (unsigned char c : text) {
        if (c >= 0x20 && c < 0x7F) {
            out += static_cast<char>(c);
        } else {
            std::snprintf(piece, sizeof piece, "\\x%02X", c);
            out += piece;
        }
    }
    return out;
}

std::string ucs_text(uint32_t u) {
    char piece[16];
    // Four digits are the minimum, not the limit: 0x41 gives U+0041, 0x1F600 gives U+1F600.
    std::snprintf(piece, sizeof piece, "U+%04X", static_cast<unsigned>(u));
    return piece;
}

std::u16string utf16_of(const std::vector<uint32_t>& code_points) {
    std::u16string units;
    for (uint32_t c : code_points) {
        if (c < 0x10000) {
            units.push_back(static_cast<char16_t>(c));
        } else {
            // For U+1F600 the offset is 0xF600: its upper bits, 0x3D, give D83D and its low ten,
            // 0x200, give DE00.
            units.push_back(static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10)));
            units.push_back(static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF)));
        }
    }
    return units;
}

std::vector<uint32_t> code_points_of(const std::u16string& units) {
    std::vector<uint32_t> out;
    for (size_t k = 0; k < units.size(); ++k) {
        uint32_t u = units[k];
        // Only a high surrogate directly followed by a low one is joined; a lone surrogate passes
        // through as its own value.
        if (u >= 0xD800 && u <= 0xDBFF && k + 1 < units.size() && units[k + 1] >= 0xDC00 && units[k + 1] <= 0xDFFF) {
            u = 0x10000 + ((u - 0xD800) << 10) + (units[k + 1] - 0xDC00);
            ++k;
        }
        out.push_back(u);
    }
    return out;
}

std::string units_text(const std::u16string& units) {
    std::string text;
    char piece[16];
    for (uint32_t c : code_points_of(units)) {
        std::snprintf(piece, sizeof piece, "<U%04X>", static_cast<unsigned>(c));
        text += piece;
    }
    return text;
}

void report_dropped(const Charmap& map, const std::string& prefix) {
    // A count of zero prints nothing, so a source that dropped nothing stays silent.
    if (map.dropped_supplementary > 0)
        std::fprintf(stderr, "%s: dropped %ld mapping%s of characters beyond U+FFFF (beyond what the extension section holds)\n",
                     prefix.c_str(), map.dropped_supplementary, map.dropped_supplementary == 1 ? "" : "s");
    if (map.dropped_multi > 0)
        std::fprintf(stderr, "%s: dropped %ld mapping%s of several code points or characters\n",
                     prefix.c_str(), map.dropped_multi, map.dropped_multi == 1 ? "" : "s");
}

}  // namespace zeq::zeqtab
