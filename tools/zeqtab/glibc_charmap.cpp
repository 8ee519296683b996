// Reads a POSIX locale charmap (the format of glibc's /usr/share/i18n/charmaps)
// into a Charmap.
//
// Header lines before CHARMAP: <code_set_name>, <comment_char>, <escape_char>,
// <mb_cur_max>, <mb_cur_min>; lines starting with the comment character
// ("% alias ..." among them) are skipped. Between CHARMAP and END CHARMAP:
//   <Uxxxx>            bytes  [comment]
//   <Uxxxx>..<Uyyyy>   bytes  [comment]   a range: the bytes count up with
//                                         the code point, the last byte first
// where bytes are escape sequences /xNN (hex), /dNNN (decimal) or /NNN
// (octal), "/" standing for the escape character. A line maps both ways, one
// marked "%IRREVERSIBLE%" (glibc's mark) to Unicode only. When
// a value or a byte sequence comes a second time, the first mapping stays and
// the later line maps the other way only. What follows END CHARMAP (WIDTH
// sections) is ignored. A charmap names no substitution character: the table
// gets the byte that U+001A (SUB) maps to, else the bytes of "?".
#include "glibc_charmap.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>

#ifdef ZEQTAB_HAVE_ZLIB
#include <zlib.h>
#endif

namespace zeq::zeqtab {
namespace {

// The whole file, decompressed when it is gzip'd (zlib reads plain files as
// they are).
bool read_text(const std::string& path, std::string* text, std::string* error) {
#ifdef ZEQTAB_HAVE_ZLIB
    gzFile f = gzopen(path.c_str(), "rb");
    if (!f) {
        *error = path + ": cannot open";
        return false;
    }
    char buffer[65536];
    int n;
    while ((n = gzread(f, buffer, sizeof buffer)) > 0) text->append(buffer, static_cast<size_t>(n));
    bool bad = n < 0;
    gzclose(f);
#else
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) {
        *error = path + ": cannot open";
        return false;
    }
    char buffer[65536];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) text->append(buffer, n);
    bool bad = std::ferror(f);
    std::fclose(f);
    if (text->size() >= 2 && (*text)[0] == '\x1F' && (*text)[1] == '\x8B') {
        *error = path + ": gzip'd, and this zeqtab was built without zlib";
        return false;
    }
#endif
    if (bad) *error = path + ": read error";
    return !bad;
}

std::string trim(const std::string& s) {
    size_t a = 0, b = s.size();
    while (a < b && std::isspace(static_cast<unsigned char>(s[a]))) ++a;
    while (b > a && std::isspace(static_cast<unsigned char>(s[b - 1]))) --b;
    return s.substr(a, b - a);
}

int digit_value(char c, int base) {
    int v = c >= '0' && c <= '9' ? c - '0'
            : c >= 'a' && c <= 'f' ? c - 'a' + 10
            : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                   : 99;
    return v < base ? v : -1;
}

// Escape sequences from *pos: /xNN, /dNNN, /NNN. False on a malformed one or
// none at all.
bool parse_bytes(const std::string& s, size_t* pos, char escape, Bytes* out) {
    size_t i = *pos;
    out->clear();
    while (i < s.size() && s[i] == escape) {
        ++i;
        int base = 8;
        size_t longest = 3;
        if (i < s.size() && (s[i] == 'x' || s[i] == 'X')) {
            base = 16;
            longest = 2;
            ++i;
        } else if (i < s.size() && (s[i] == 'd' || s[i] == 'D')) {
            base = 10;
            ++i;
        }
        unsigned value = 0;
        size_t digits = 0;
        while (digits < longest && i < s.size() && digit_value(s[i], base) >= 0) {
            value = value * static_cast<unsigned>(base) + static_cast<unsigned>(digit_value(s[i], base));
            ++i;
            ++digits;
        }
        if (digits == 0 || (base == 16 && digits != 2) || value > 255) return false;
        out->push_back(static_cast<char>(value));
    }
    *pos = i;
    return !out->empty();
}

// <Uxxxx> at *pos; false when the symbol is not of that form.
bool parse_ucs(const std::string& s, size_t* pos, uint32_t* u) {
    size_t i = *pos;
    if (i + 3 > s.size() || s[i] != '<' || s[i + 1] != 'U') return false;
    size_t close = s.find('>', i);
    if (close == std::string::npos || close - i - 2 < 4 || close - i - 2 > 8) return false;
    uint32_t value = 0;
    for (size_t k = i + 2; k < close; ++k) {
        int d = digit_value(s[k], 16);
        if (d < 0) return false;
        value = value * 16 + static_cast<uint32_t>(d);
    }
    if (value > 0x10FFFF) return false;
    *u = value;
    *pos = close + 1;
    return true;
}

// The next byte sequence of a range: the last byte counts up, carrying left.
bool next_bytes(Bytes* b) {
    for (size_t k = b->size(); k-- > 0;) {
        unsigned char c = static_cast<unsigned char>((*b)[k]);
        (*b)[k] = static_cast<char>(c + 1);
        if (c != 0xFF) return true;
    }
    return false;
}

}  // namespace

bool read_glibc_charmap(const std::string& path, Charmap* map, std::string* error) {
    std::string text;
    if (!read_text(path, &text, error)) return false;

    char comment = '#';
    char escape = '\\';
    enum { kHeader, kCharmap, kDone } section = kHeader;
    long line_number = 0;
    auto fail = [&](const std::string& what) {
        *error = path + ":" + std::to_string(line_number) + ": " + what;
        return false;
    };
    size_t start = 0;
    while (start < text.size() && section != kDone) {
        // In the CHARMAP section a line ending in the escape character goes
        // on in the next (not in the header, where "<escape_char> \" ends so).
        std::string line;
        for (;;) {
            size_t end = text.find('\n', start);
            if (end == std::string::npos) end = text.size();
            std::string piece = text.substr(start, end - start);
            if (!piece.empty() && piece.back() == '\r') piece.pop_back();
            start = end + 1;
            ++line_number;
            if (section == kCharmap && !piece.empty() && piece.back() == escape && start < text.size()) {
                piece.pop_back();
                line += piece;
                continue;
            }
            line += piece;
            break;
        }
        std::string trimmed = trim(line);
        // glibc marks a mapping to Unicode only with "%IRREVERSIBLE%" before it.
        const std::string one_way_mark = std::string(1, comment) + "IRREVERSIBLE" + comment;
        bool to_ucs_only = section == kCharmap && trimmed.rfind(one_way_mark, 0) == 0;
        if (to_ucs_only) trimmed = trim(trimmed.substr(one_way_mark.size()));
        if (trimmed.empty() || trimmed[0] == comment) continue;

        if (section == kHeader) {
            if (trimmed == "CHARMAP") {
                section = kCharmap;
                continue;
            }
            if (trimmed[0] != '<') return fail("unexpected text before CHARMAP: " + trimmed);
            size_t close = trimmed.find('>');
            if (close == std::string::npos) return fail("unterminated header key: " + trimmed);
            std::string key = trimmed.substr(1, close - 1);
            std::string value = trim(trimmed.substr(close + 1));
            if (key == "code_set_name") {
                map->name = value;
            } else if (key == "comment_char" || key == "escape_char") {
                if (value.size() != 1) return fail("<" + key + "> is not one character: " + value);
                (key == "comment_char" ? comment : escape) = value[0];
            } else if (key == "mb_cur_max" || key == "mb_cur_min") {
                char* stop = nullptr;
                long v = std::strtol(value.c_str(), &stop, 10);
                if (value.empty() || *stop != '\0' || v < 1 || v > 255)
                    return fail("<" + key + "> is not a number from 1 to 255: " + value);
                (key == "mb_cur_max" ? map->mb_cur_max : map->mb_min) = static_cast<int>(v);
            }
            continue;
        }

        if (trimmed == "END CHARMAP") {
            section = kDone;
            continue;
        }
        size_t pos = 0;
        uint32_t first = 0, last = 0;
        if (!parse_ucs(trimmed, &pos, &first))
            return fail("expected a <Uxxxx> symbol (other symbolic names are not read): " + trimmed);
        last = first;
        bool several = false;
        std::vector<uint32_t> sequence{first};
        if (trimmed.compare(pos, 2, "..") == 0) {
            pos += 2;
            if (!parse_ucs(trimmed, &pos, &last) || last < first) return fail("bad range: " + trimmed);
        } else {
            uint32_t more = 0;
            while (parse_ucs(trimmed, &pos, &more)) {
                several = true;
                sequence.push_back(more);
            }
        }
        while (pos < trimmed.size() && std::isspace(static_cast<unsigned char>(trimmed[pos]))) ++pos;
        Bytes bytes;
        if (!parse_bytes(trimmed, &pos, escape, &bytes)) return fail("expected bytes: " + trimmed);
        if (pos < trimmed.size() && !std::isspace(static_cast<unsigned char>(trimmed[pos])))
            return fail("bad byte sequence: " + trimmed);
        // Beyond the rows (several code points, or one above U+FFFF): the
        // extension section's, the first line staying as below.
        const auto add_ext = [&](const std::vector<uint32_t>& code_points) {
            const std::u16string units = utf16_of(code_points);
            if (!to_ucs_only) map->from_ext.emplace(units, bytes);
            if (!map->to_ucs.count(bytes)) map->to_ext.emplace(bytes, units);
        };
        if (several) {
            for (uint32_t c : sequence)
                if (c >= 0xD800 && c <= 0xDFFF) return fail("a surrogate code point: " + trimmed);
            add_ext(sequence);
            continue;
        }
        for (uint32_t u = first;; ++u) {
            if (u > 0xFFFF) {
                add_ext({u});
            } else if (u >= 0xD800 && u <= 0xDFFF) {
                return fail("a surrogate code point: " + trimmed);
            } else {
                if (!to_ucs_only && map->from_ucs[u].empty()) map->from_ucs[u] = bytes;
                if (!map->to_ext.count(bytes)) map->to_ucs.emplace(bytes, static_cast<uint16_t>(u));
            }
            if (u == last) break;
            if (!next_bytes(&bytes)) return fail("the range runs past the largest byte sequence: " + trimmed);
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
    if (map->mb_cur_max == 1) map->uconv_class = "SBCS";
    map->subchar = !map->from_ucs[0x1A].empty() ? map->from_ucs[0x1A] : map->from_ucs['?'];
    return true;
}

}  // namespace zeq::zeqtab
