#include "charmap.h"

#include <cstdio>

namespace zeq::zeqtab {

std::string bytes_text(const Bytes& bytes) {
    std::string text;
    char piece[8];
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
    std::snprintf(piece, sizeof piece, "U+%04X", static_cast<unsigned>(u));
    return piece;
}

void report_dropped(const Charmap& map, const std::string& prefix) {
    if (map.dropped_supplementary > 0)
        std::fprintf(stderr, "%s: dropped %ld mapping%s of characters beyond U+FFFF (UCS-2 only)\n",
                     prefix.c_str(), map.dropped_supplementary, map.dropped_supplementary == 1 ? "" : "s");
    if (map.dropped_multi > 0)
        std::fprintf(stderr, "%s: dropped %ld mapping%s of several code points or characters\n",
                     prefix.c_str(), map.dropped_multi, map.dropped_multi == 1 ? "" : "s");
}

}  // namespace zeq::zeqtab
