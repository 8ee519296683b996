// "icu:NAME" sources: an installed ICU converter enumerated into a Charmap,
// so that the table maps exactly as ICU's default converter of that name.
//
// From Unicode: every BMP code point but the surrogates, converted alone from
// the initial state with ICU's default fallback setting and a stop callback;
// what ICU writes is the mapping (for EBCDIC_STATEFUL without the shift bytes
// that frame a double-byte character).
// To Unicode: every byte sequence the code set's structure allows, found by
// probing: a byte sequence that ICU calls truncated is a prefix and is
// extended by every byte; one that converts to a single UCS-2 unit is a
// mapping; one that is unassigned still tells the length of the characters
// its lead byte starts. EBCDIC_STATEFUL: every single byte, and every pair
// after a shift-out.
#include "icu_source.h"

#ifdef ZEQTAB_HAVE_ICU

#include <unicode/ucnv.h>
#include <unicode/ucnv_err.h>
#include <unicode/utf16.h>

#include <algorithm>
#include <cstdio>
#include <set>

namespace zeq::zeqtab {
namespace {

constexpr size_t kLongestProbe = 8;  // no ICU code set has longer characters

class IcuSource {
public:
    IcuSource(UConverter* converter, Charmap* map) : cnv_(converter), map_(map) {}

    void read_from_unicode(bool stateful);
    void read_from_unicode_ext(bool stateful);
    Bytes from_unicode(const std::u16string& units, bool stateful, bool* several);
    void read_stateful_to_unicode();
    void probe(Bytes& prefix, std::array<std::set<int>, 256>& lengths, std::array<int, 256>& cut);

private:
    // Converts `bytes` from the initial state, flushing. Returns the ICU
    // status; `units` receives what was written.
    UErrorCode to_unicode(const Bytes& bytes, std::u16string* units);
    void add_to(const Bytes& bytes, const std::u16string& units);

    UConverter* cnv_;
    Charmap* map_;
};

UErrorCode IcuSource::to_unicode(const Bytes& bytes, std::u16string* units) {
    UChar out[16];
    UChar* target = out;
    const char* source = bytes.data();
    UErrorCode status = U_ZERO_ERROR;
    ucnv_resetToUnicode(cnv_);
    ucnv_toUnicode(cnv_, &target, out + 16, &source, bytes.data() + bytes.size(), nullptr, true, &status);
    units->assign(reinterpret_cast<const char16_t*>(out), static_cast<size_t>(target - out));
    if (U_SUCCESS(status) && source != bytes.data() + bytes.size()) status = U_ILLEGAL_CHAR_FOUND;
    return status;
}

void IcuSource::add_to(const Bytes& bytes, const std::u16string& units) {
    if (units.size() == 1 && !U16_IS_SURROGATE(units[0])) {
        map_->to_ucs[bytes] = units[0];
    } else {
        // A character beyond U+FFFF or several code points: the extension
        // section's (zeqtab drops what it cannot hold, with a count).
        map_->to_ext[bytes] = units;
    }
}

// Converts `units` from the initial state, flushing: the bytes ICU writes
// for them, empty when it has no mapping. For EBCDIC_STATEFUL the shift
// bytes around a pair are taken off; *several is set when the output is not
// one character.
Bytes IcuSource::from_unicode(const std::u16string& units, bool stateful, bool* several) {
    *several = false;
    const UChar* in = reinterpret_cast<const UChar*>(units.data());
    const UChar* source = in;
    char out[64];
    char* target = out;
    UErrorCode status = U_ZERO_ERROR;
    ucnv_resetFromUnicode(cnv_);
    ucnv_fromUnicode(cnv_, &target, out + sizeof out, &source, in + units.size(), nullptr, true, &status);
    if (U_FAILURE(status) || source != in + units.size() || target == out) return Bytes();
    Bytes bytes(out, static_cast<size_t>(target - out));
    if (!stateful) return bytes;
    // A single byte, or shift-out, a pair, shift-in.
    if (bytes.size() == 4 && bytes[0] == '\x0E' && bytes[3] == '\x0F') return bytes.substr(1, 2);
    if (bytes.size() != 1 || bytes[0] == '\x0E' || bytes[0] == '\x0F') *several = true;
    return bytes;
}

// From Unicode beyond the rows: every code point above U+FFFF, and the
// sequences of several code points that the code set gives to Unicode (ICU
// matches such a sequence whole when it has a mapping for it).
void IcuSource::read_from_unicode_ext(bool stateful) {
    std::vector<std::u16string> candidates;
    for (uint32_t c = 0x10000; c <= 0x10FFFF; ++c) candidates.push_back(utf16_of({c}));
    for (const auto& [bytes, units] : map_->to_ext)
        if (code_points_of(units).size() > 1) candidates.push_back(units);
    for (const std::u16string& units : candidates) {
        bool several = false;
        Bytes bytes = from_unicode(units, stateful, &several);
        if (several) {
            ++map_->dropped_multi;
        } else if (!bytes.empty()) {
            map_->from_ext[units] = bytes;
        }
    }
}

void IcuSource::read_from_unicode(bool stateful) {
    for (uint32_t u = 0; u < 0x10000; ++u) {
        if (U16_IS_SURROGATE(u)) continue;
        bool several = false;
        Bytes bytes = from_unicode(std::u16string(1, static_cast<char16_t>(u)), stateful, &several);
        if (several) {
            ++map_->dropped_multi;
            continue;
        }
        if (!bytes.empty()) map_->from_ucs[u] = bytes;
    }
}

void IcuSource::read_stateful_to_unicode() {
    std::u16string units;
    for (unsigned b = 0; b < 256; ++b) {
        if (b == 0x0E || b == 0x0F) continue;
        Bytes bytes(1, static_cast<char>(b));
        if (U_SUCCESS(to_unicode(bytes, &units)) && !units.empty()) add_to(bytes, units);
    }
    for (unsigned lead = 0; lead < 256; ++lead) {
        if (lead == 0x0E || lead == 0x0F) continue;
        for (unsigned trail = 0; trail < 256; ++trail) {
            Bytes bytes{'\x0E', static_cast<char>(lead), static_cast<char>(trail)};
            if (U_SUCCESS(to_unicode(bytes, &units)) && !units.empty()) add_to(bytes.substr(1), units);
        }
    }
}

// Extends `prefix` by every byte; records, per lead byte, the lengths of the
// characters the structure allows (assigned or not), and in `cut` the longest
// sequence that ICU takes for the start of a longer character.
void IcuSource::probe(Bytes& prefix, std::array<std::set<int>, 256>& lengths, std::array<int, 256>& cut) {
    std::u16string units;
    for (unsigned b = 0; b < 256; ++b) {
        prefix.push_back(static_cast<char>(b));
        UErrorCode status = to_unicode(prefix, &units);
        uint8_t lead = static_cast<uint8_t>(prefix[0]);
        int length = static_cast<int>(prefix.size());
        if (U_SUCCESS(status) && !units.empty()) {
            add_to(prefix, units);
            lengths[lead].insert(length);
        } else if (status == U_INVALID_CHAR_FOUND) {
            lengths[lead].insert(length);
        } else if (status == U_TRUNCATED_CHAR_FOUND && prefix.size() < kLongestProbe) {
            cut[lead] = std::max(cut[lead], length);
            probe(prefix, lengths, cut);
        }
        prefix.pop_back();
    }
}

}  // namespace

bool read_icu(const std::string& name, Charmap* map, std::string* error) {
    UErrorCode status = U_ZERO_ERROR;
    UConverter* cnv = ucnv_open(name.c_str(), &status);
    if (U_FAILURE(status)) {
        *error = "icu:" + name + ": ICU has no such converter (" + u_errorName(status) + ")";
        return false;
    }
    ucnv_setToUCallBack(cnv, UCNV_TO_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &status);
    ucnv_setFromUCallBack(cnv, UCNV_FROM_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &status);
    const char* real_name = ucnv_getName(cnv, &status);
    map->name = real_name ? real_name : name;
    char sub[32];
    int8_t sub_length = sizeof sub;
    UErrorCode sub_status = U_ZERO_ERROR;
    ucnv_getSubstChars(cnv, sub, &sub_length, &sub_status);
    if (U_SUCCESS(sub_status)) map->subchar.assign(sub, static_cast<size_t>(sub_length));

    UConverterType type = ucnv_getType(cnv);
    bool stateful = type == UCNV_EBCDIC_STATEFUL;
    bool single = ucnv_getMaxCharSize(cnv) == 1;
    map->uconv_class = stateful ? "EBCDIC_STATEFUL" : single ? "SBCS" : "MBCS";

    IcuSource source(cnv, map);
    source.read_from_unicode(stateful);
    if (stateful) {
        source.read_stateful_to_unicode();
    } else {
        std::array<std::set<int>, 256> lengths;
        std::array<int, 256> cut{};
        Bytes prefix;
        source.probe(prefix, lengths, cut);
        for (unsigned b = 0; b < 256; ++b) {
            if (lengths[b].empty() && cut[b] > 0) {
                // A lead whose every continuation is illegal (the unused rows
                // of a pure double-byte code set): still a lead, of one more
                // byte than its longest start.
                map->lead_length[b] = cut[b] + 1;
            } else if (lengths[b].empty()) {
                map->lead_length[b] = Charmap::kIllegal;
            } else if (lengths[b].size() == 1) {
                map->lead_length[b] = *lengths[b].begin();
            } else {
                ucnv_close(cnv);
                char text[96];
                std::snprintf(text, sizeof text, ": lead byte 0x%02X starts characters of %d and %d bytes", b,
                              *lengths[b].begin(), *lengths[b].rbegin());
                *error = "icu:" + name + text;
                return false;
            }
        }
    }
    source.read_from_unicode_ext(stateful);
    // ICU can write several characters for one code point (a mapping to a
    // sequence); a table holds one character per value.
    const auto several = [&](const Bytes& bytes) {
        int length = map->lead_length[static_cast<uint8_t>(bytes[0])];
        return length > 0 && static_cast<size_t>(length) != bytes.size();
    };
    for (uint32_t u = 0; u < 0x10000 && !stateful; ++u) {
        Bytes& bytes = map->from_ucs[u];
        if (bytes.empty()) continue;
        if (several(bytes)) {
            bytes.clear();
            ++map->dropped_multi;
        }
    }
    for (auto it = map->from_ext.begin(); it != map->from_ext.end() && !stateful;) {
        if (several(it->second)) {
            it = map->from_ext.erase(it);
            ++map->dropped_multi;
        } else {
            ++it;
        }
    }
    ucnv_close(cnv);
    return true;
}

}  // namespace zeq::zeqtab

#else

namespace zeq::zeqtab {
bool read_icu(const std::string& name, Charmap*, std::string* error) {
    *error = "icu:" + name + ": this zeqtab was built without ICU";
    return false;
}
}  // namespace zeq::zeqtab

#endif
