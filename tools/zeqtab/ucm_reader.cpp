// Reads a ".ucm" mapping file into a Charmap.
//
// Header lines "<key> value" before CHARMAP; the keys used are code_set_name,
// uconv_class, subchar, subchar1, mb_cur_max and mb_min, every other key
// (icu:state and the like) is skipped. Mapping lines between CHARMAP and
// END CHARMAP: "<UXXXX> \xNN\xNN |F" with the precision flag F:
//   |0 (or no flag) round trip: both directions,
//   |1 fallback from Unicode: from UCS-2 only,
//   |3 to Unicode only,
//   |2 the character converts to <subchar1> in place of <subchar>. Our tables
//      carry one substitution string per converter, so such a character is
//      simply left without a mapping and substitution (when the converter asks
//      for it) writes the table's one substitution string. With substitution
//      off it is reported as unmappable, as ICU does with a stop callback.
// Characters beyond U+FFFF and mappings of several code points are dropped
// and counted.
#include "ucm_reader.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>

namespace zeq::zeqtab {
namespace {

std::string trim(const std::string& s) {
    size_t a = 0, b = s.size();
    while (a < b && std::isspace(static_cast<unsigned char>(s[a]))) ++a;
    while (b > a && std::isspace(static_cast<unsigned char>(s[b - 1]))) --b;
    return s.substr(a, b - a);
}

// Drops a "#" comment; a "#" inside a quoted value is kept.
std::string strip_comment(const std::string& s) {
    bool quoted = false;
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '"') quoted = !quoted;
        else if (s[i] == '#' && !quoted) return s.substr(0, i);
    }
    return s;
}

int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Parses "\xNN\xNN..." (optionally "+" between bytes) starting at *pos.
bool parse_bytes(const std::string& s, size_t* pos, Bytes* out) {
    size_t i = *pos;
    out->clear();
    while (i + 1 < s.size() && s[i] == '\\' && (s[i + 1] == 'x' || s[i + 1] == 'X')) {
        if (i + 4 > s.size()) return false;
        int hi = hex_digit(s[i + 2]), lo = hex_digit(s[i + 3]);
        if (hi < 0 || lo < 0) return false;
        out->push_back(static_cast<char>(hi * 16 + lo));
        i += 4;
        if (i < s.size() && s[i] == '+') ++i;
    }
    *pos = i;
    return !out->empty();
}

std::string unquote(const std::string& v) {
    if (v.size() >= 2 && v.front() == '"' && v.back() == '"') return v.substr(1, v.size() - 2);
    return v;
}

}  // namespace

bool read_ucm(const std::string& path, Charmap* map, std::string* error) {
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) {
        *error = path + ": cannot open";
        return false;
    }
    std::string text;
    char buffer[65536];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) text.append(buffer, n);
    std::fclose(f);

    enum { kHeader, kCharmap, kDone } section = kHeader;
    size_t start = 0;
    long line_number = 0;
    auto fail = [&](const std::string& what) {
        *error = path + ":" + std::to_string(line_number) + ": " + what;
        return false;
    };
    while (start < text.size() && section != kDone) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        std::string line = trim(strip_comment(text.substr(start, end - start)));
        start = end + 1;
        ++line_number;
        if (line.empty()) continue;

        if (section == kHeader) {
            if (line == "CHARMAP") {
                section = kCharmap;
                continue;
            }
            if (line[0] != '<') return fail("unexpected text before CHARMAP: " + line);
            size_t close = line.find('>');
            if (close == std::string::npos) return fail("unterminated header key: " + line);
            std::string key = line.substr(1, close - 1);
            std::string value = unquote(trim(line.substr(close + 1)));
            if (key == "code_set_name") {
                map->name = value;
            } else if (key == "uconv_class") {
                if (value != "SBCS" && value != "DBCS" && value != "MBCS" &&
                    value != "EBCDIC_STATEFUL")
                    return fail("unknown <uconv_class> (SBCS, DBCS, MBCS or EBCDIC_STATEFUL): " +
                                line);
                map->uconv_class = value;
            } else if (key == "subchar" || key == "subchar1") {
                size_t pos = 0;
                Bytes bytes;
                if (!parse_bytes(value, &pos, &bytes) || pos != value.size())
                    return fail("<" + key + "> is not a byte sequence: " + value);
                (key == "subchar" ? map->subchar : map->subchar1) = bytes;
            } else if (key == "mb_cur_max" || key == "mb_min") {
                char* stop = nullptr;
                long v = std::strtol(value.c_str(), &stop, 10);
                if (value.empty() || *stop != '\0' || v < 1 || v > 255)
                    return fail("<" + key + "> is not a number from 1 to 255: " + value);
                (key == "mb_cur_max" ? map->mb_cur_max : map->mb_min) = static_cast<int>(v);
            }
            continue;
        }

        if (line == "END CHARMAP") {
            section = kDone;
            continue;
        }
        // <UXXXX>[+<UXXXX>...] bytes [|F]
        std::vector<uint32_t> code_points;
        size_t pos = 0;
        while (pos < line.size() && line[pos] == '<') {
            if (pos + 1 >= line.size() || line[pos + 1] != 'U')
                return fail("expected <UXXXX>: " + line);
            size_t close = line.find('>', pos);
            if (close == std::string::npos) return fail("unterminated code point: " + line);
            std::string hex = line.substr(pos + 2, close - pos - 2);
            if (hex.empty() || hex.size() > 6) return fail("bad code point: " + line);
            uint32_t cp = 0;
            for (char c : hex) {
                int d = hex_digit(c);
                if (d < 0) return fail("bad code point: " + line);
                cp = cp * 16 + static_cast<uint32_t>(d);
            }
            if (cp > 0x10FFFF) return fail("code point beyond U+10FFFF: " + line);
            // A surrogate is half of a UTF-16 pair, no character: a table
            // holding one would join two characters' code units into one.
            if (cp >= 0xD800 && cp <= 0xDFFF) return fail("a surrogate code point: " + line);
            code_points.push_back(cp);
            pos = close + 1;
            if (pos < line.size() && line[pos] == '+') ++pos;
        }
        if (code_points.empty()) return fail("expected a mapping line: " + line);
        while (pos < line.size() && std::isspace(static_cast<unsigned char>(line[pos]))) ++pos;
        Bytes bytes;
        if (!parse_bytes(line, &pos, &bytes)) return fail("expected \\xNN bytes: " + line);
        while (pos < line.size() && std::isspace(static_cast<unsigned char>(line[pos]))) ++pos;
        int flag = 0;
        if (pos < line.size()) {
            if (line[pos] != '|' || pos + 2 != line.size() || line[pos + 1] < '0' || line[pos + 1] > '4')
                return fail("bad precision flag: " + line);
            flag = line[pos + 1] - '0';
        }
        if (flag == 4) return fail("precision flag |4 is not supported: " + line);
        if (code_points.size() > 1 || code_points[0] > 0xFFFF) {
            // Beyond the rows: the extension section's.
            if (flag == 2) {
                ++map->substitution_only;
                continue;
            }
            const std::u16string units = utf16_of(code_points);
            if (flag == 0 || flag == 1) {
                auto [it, inserted] = map->from_ext.emplace(units, bytes);
                if (!inserted && it->second != bytes)
                    return fail(units_text(units) + " has two mappings from Unicode: " + bytes_text(it->second) +
                                " and " + bytes_text(bytes));
            }
            if (flag == 0 || flag == 3) {
                auto [it, inserted] = map->to_ext.emplace(bytes, units);
                if ((!inserted && it->second != units) || map->to_ucs.count(bytes))
                    return fail(bytes_text(bytes) + " has two mappings to Unicode: " + line);
            }
            continue;
        }
        uint32_t u = code_points[0];
        if (flag == 2) {
            ++map->substitution_only;
            continue;
        }
        if (flag == 0 || flag == 1) {
            Bytes& from = map->from_ucs[u];
            if (!from.empty() && from != bytes)
                return fail(ucs_text(u) + " has two mappings from Unicode: " + bytes_text(from) +
                            " and " + bytes_text(bytes));
            from = bytes;
        }
        if (flag == 0 || flag == 3) {
            auto [it, inserted] = map->to_ucs.emplace(bytes, static_cast<uint16_t>(u));
            if ((!inserted && it->second != u) || map->to_ext.count(bytes))
                return fail(bytes_text(bytes) + " has two mappings to Unicode: " + ucs_text(it->second) +
                            " and " + ucs_text(u));
        }
    }
    if (section == kHeader) {
        *error = path + ": no CHARMAP section";
        return false;
    }
    if (section == kCharmap) {
        *error = path + ": CHARMAP without END CHARMAP";
        return false;
    }
    return true;
}

}  // namespace zeq::zeqtab
