/*
 * Turns a Charmap's separate from-Unicode and to-Unicode tables back into one list of flagged
 * mapping lines. Each direction is walked once and checked against the other, first for single
 * code units and then for the extension maps. Everything is collected before printing, because the
 * header may need the byte lengths measured on the way.
 */
#include <algorithm>
#include <tuple>

#include "ucm_reader.h"

namespace zeq::zeqtab {

void write_ucm(const Charmap& map, std::FILE* out) {
    // Lines: (code point, bytes, flag).
    std::vector<std::tuple<uint32_t, Bytes, int>> lines;
    int longest = 0, shortest = 0;
    auto measure = [&](const Bytes& b) {
        int n = static_cast<int>(b.size());
        longest = std::max(longest, n);
        // Zero means nothing measured yet; without that test the minimum would stay 0.
        shortest = shortest == 0 ? n : std::min(shortest, n);
    };
    for (uint32_t u = 0; u < 65536; ++u) {
        const Bytes& b = map.from_ucs[u];
        if (b.empty()) continue;
        measure(b);
        auto it = map.to_ucs.find(b);
        // If U+00A5 gives \x5C but \x5C gives U+005C, the U+00A5 line gets |1.
        lines.emplace_back(u, b, it != map.to_ucs.end() && it->second == u ? 0 : 1);
    }
    for (const auto& [b, u] : map.to_ucs) {
        measure(b);
        // Pairs that agree both ways were already added with |0 above, so only one-way ones are
        // left for |3.
        if (map.from_ucs[u] != b) lines.emplace_back(u, b, 3);
    }
    std::sort(lines.begin(), lines.end());
    // The extension section's: (units, bytes, flag), after the rows' lines.
    std::vector<std::tuple<std::u16string, Bytes, int>> ext;
    for (const auto& [units, b] : map.from_ext) {
        measure(b);
        auto it = map.to_ext.find(b);
        ext.emplace_back(units, b, it != map.to_ext.end() && it->second == units ? 0 : 1);
    }
    for (const auto& [b, units] : map.to_ext) {
        measure(b);
        auto it = map.from_ext.find(units);
        if (it == map.from_ext.end() || it->second != b) ext.emplace_back(units, b, 3);
    }
    std::sort(ext.begin(), ext.end());

    // A zero field means no header value, so lengths of 1 and 2 bytes give 2 here and 1 below. An
    // empty map gives 1, since read_ucm refuses 0.
    int mb_cur_max = map.mb_cur_max ? map.mb_cur_max : std::max(longest, 1);
    int mb_min = map.mb_min ? map.mb_min : std::max(shortest, 1);
    std::fprintf(out, "# Written by zeqtab dump.\n");
    std::fprintf(out, "<code_set_name>               \"%s\"\n", map.name.c_str());
    if (!map.uconv_class.empty())
        std::fprintf(out, "<uconv_class>                 \"%s\"\n", map.uconv_class.c_str());
    std::fprintf(out, "<mb_cur_max>                  %d\n", mb_cur_max);
    std::fprintf(out, "<mb_min>                      %d\n", mb_min);
    // read_ucm rejects a <subchar> without bytes, so an empty one is left out.
    if (!map.subchar.empty())
        std::fprintf(out, "<subchar>                     %s\n", bytes_text(map.subchar).c_str());
    if (!map.subchar1.empty())
        std::fprintf(out, "<subchar1>                    %s\n", bytes_text(map.subchar1).c_str());
    std::fprintf(out, "\nCHARMAP\n");
    for (const auto& [u, b, flag] : lines)
        std::fprintf(out, "<U%04X> %s |%d\n", static_cast<unsigned>(u), bytes_text(b).c_str(), flag);
    for (const auto& [units, b, flag] : ext)
        std::fprintf(out, "%s %s |%d\n", units_text(units).c_str(), bytes_text(b).c_str(), flag);
    std::fprintf(out, "END CHARMAP\n");
}

}  // namespace zeq::zeqtab
