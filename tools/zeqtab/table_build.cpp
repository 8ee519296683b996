// Lays a Charmap out as a table image of one of the four kinds.
//
// Every row and trie node is placed through one pool keyed by its content, so
// identical rows (the all-unmapped row above all) are stored once and shared
// by every index entry that needs them, across both directions. The pool
// refuses a start beyond kMaxUnitOffset instead of letting a 16-bit number
// wrap.
#include <algorithm>
#include <cstdio>
#include <map>
#include <set>

#include "locate/uconv_table_file.h"
#include "table_image.h"

namespace zeq::zeqtab {

namespace f = uconv_table_file;

namespace {

// Stores x least significant byte first, so 0x0141 becomes 41 01. It overwrites bytes that must
// already exist: the fixed areas are sized with image_.assign before anything is written into
// them.
void put16(std::vector<uint8_t>& v, size_t at, uint16_t x) {
    v[at] = static_cast<uint8_t>(x);
    v[at + 1] = static_cast<uint8_t>(x >> 8);
}
void put32(std::vector<uint8_t>& v, size_t at, uint32_t x) {
    for (int i = 0; i < 4; ++i) v[at + i] = static_cast<uint8_t>(x >> (8 * i));
}
// The growing counterpart of put16, with the same byte order, for rows, nodes and extension
// entries that are assembled as strings before they join the image.
void append16(std::string& s, uint16_t x) {
    s.push_back(static_cast<char>(x & 0xFF));
    s.push_back(static_cast<char>(x >> 8));
}

uint8_t byte_at(const Bytes& b, size_t i) { return static_cast<uint8_t>(b[i]); }

// One sequence of the source, with where it comes from, for messages.
struct Use {
    // Points into the Charmap, so the map has to outlive the Use and keep its entries unchanged.
    const Bytes* bytes;
    uint32_t u;
    bool from;  // a mapping from Unicode (else to Unicode)
};

std::string describe(const Use& use) {
    return bytes_text(*use.bytes) + (use.from ? " (from " : " (to ") + ucs_text(use.u) + ")";
}

// Builds one image per object. check_common() gathers uses_, one builder per kind sizes the fixed
// area and places its rows, then the extension section and the header are written. Problems are
// reported through error_, which the caller supplies and which must not be null.
class Builder {
public:
    Builder(const Charmap& map, int kind, std::string* error) : map_(map), kind_(kind), error_(error) {}

    bool build(std::vector<uint8_t>* out);

private:
    // Keeps the first message and ignores later ones, so the root cause survives when a failure
    // makes further steps fail too. It returns false so that callers can return its result
    // directly.
    bool fail(const std::string& what) {
        if (error_->empty()) *error_ = what;
        return false;
    }
    bool check_common();
    bool check_lead_lengths(int max_length);
    bool build_sbcs();
    bool build_dbcs();
    bool build_mbcs();
    bool build_ebcdic();
    bool write_header();
    bool write_extension();

    // Appends `content` (or finds it already placed) and returns its number.
    uint16_t place(const std::string& content, const char* what);
    std::string from_row2(unsigned high) const;  // kinds 2 and 4
    uint16_t build_node(std::map<Bytes, uint16_t>::const_iterator first,
                        std::map<Bytes, uint16_t>::const_iterator last, size_t depth, size_t length);

    const Charmap& map_;
    int kind_;
    std::string* error_;
    std::vector<uint8_t> image_;
    std::map<std::string, uint16_t> pool_;
    std::vector<Use> uses_;
    std::array<int, 256> lead_{};  // length of the characters each byte starts; 0 none
};

// Returns the offset divided by 4. A failure is not visible in the return type: 0xFFFF comes back,
// the builders carry on with it, and build() notices the message left in error_.
uint16_t Builder::place(const std::string& content, const char* what) {
    auto it = pool_.find(content);
    // The lookup comes before the size check, so content that is already placed can still be
    // shared after the image has grown past the limit.
    if (it != pool_.end()) return it->second;
    size_t at = image_.size();
    // Only the start has to be within reach. Content that starts at or below the limit may run
    // beyond it, because just its start is turned into a number.
    if (at > kMaxUnitOffset) {
        char text[160];
        std::snprintf(text, sizeof text,
                      "the table is too large for its format: a %s would start at offset %zu, "
                      "beyond 262,140 (16-bit row numbers)",
                      what, at);
        fail(text);
        return 0xFFFF;
    }
    // Padding keeps the next start a multiple of 4, without which the division below would lose
    // part of the offset. A trie node with three entries takes 4 + 6 = 10 bytes and is padded to
    // 12.
    image_.insert(image_.end(), content.begin(), content.end());
    while (image_.size() % 4) image_.push_back(0);
    uint16_t number = static_cast<uint16_t>(at / 4);
    pool_.emplace(content, number);
    return number;
}

// Has to run before the kind's builder, since it fills the uses_ list that the later checks and
// write_header() go through. The limits tested here hold for all four kinds.
bool Builder::check_common() {
    for (uint32_t u = 0; u < 65536; ++u)
        if (!map_.from_ucs[u].empty()) uses_.push_back({&map_.from_ucs[u], u, true});
    for (const auto& [b, u] : map_.to_ucs) uses_.push_back({&b, u, false});
    // A Use has room for one code point, so an extension mapping is represented by its first one.
    // That is enough for messages, and the length checks look at the bytes alone.
    for (const auto& [b, units] : map_.to_ext) uses_.push_back({&b, code_points_of(units)[0], false});
    for (const auto& [units, b] : map_.from_ext) uses_.push_back({&b, code_points_of(units)[0], true});
    for (const Use& use : uses_) {
        // This also guarantees that the longest and shortest lengths fit the single header bytes
        // they are stored in.
        if (use.bytes->size() > 32)
            return fail(describe(use) + ": a character of " + std::to_string(use.bytes->size()) +
                        " bytes; at most 32 (a prefix of at most 30 and two bytes)");
        // Concerns the to-Unicode direction only, where the code point is the stored value. From
        // Unicode, U+FFFF is merely a position in a row and can have a mapping.
        if (!use.from && use.u == 0xFFFF && map_.to_ucs.count(*use.bytes))
            return fail(describe(use) + ": U+FFFF cannot be stored, it marks a missing mapping");
    }
    if (map_.name.size() > header::kNameSize)
        return fail("code set name longer than 64 characters: " + map_.name);
    if (map_.subchar.size() > 31)
        return fail("substitution character " + bytes_text(map_.subchar) + " is longer than 31 bytes");
    // The reader ends the substitution character at the first NUL, so an embedded 0x00 would cut
    // it short.
    if (map_.subchar.find('\0') != std::string::npos)
        return fail("substitution character " + bytes_text(map_.subchar) +
                    " holds the byte 0x00, which the table cannot store");
    return true;
}

// Kinds 2 and 3: the lead byte alone decides the length of a character.
bool Builder::check_lead_lengths(int max_length) {
    // Remembers one mapping per lead byte so that a conflict can name both sides. The pointers go
    // into uses_, which must not grow while they are in use.
    std::array<const Use*, 256> example{};
    for (const Use& use : uses_) {
        int n = static_cast<int>(use.bytes->size());
        uint8_t b = byte_at(*use.bytes, 0);
        if (n > max_length)
            return fail(describe(use) + ": a character of " + std::to_string(n) + " bytes; kind " +
                        std::to_string(kind_) + " holds characters of at most " +
                        std::to_string(max_length));
        // Zero means the byte has not been seen yet. If 0x81 started both a one-byte and a
        // two-byte character, a single length per lead byte could not describe both.
        if (lead_[b] != 0 && lead_[b] != n) {
            char text[64];
            std::snprintf(text, sizeof text, "lead byte 0x%02X starts characters of %d and %d bytes: ", b,
                          lead_[b], n);
            return fail(text + describe(*example[b]) + " and " + describe(use));
        }
        lead_[b] = n;
        example[b] = &use;
    }
    for (int b = 0; b < 256; ++b) {
        int hint = map_.lead_length[b];
        // A hint of zero or less says nothing, and one that agrees with the mappings adds nothing.
        if (hint <= 0 || hint == lead_[b]) continue;
        char text[160];
        if (lead_[b] != 0) {
            std::snprintf(text, sizeof text,
                          "lead byte 0x%02X starts characters of %d bytes in the code set's structure, "
                          "and of %d bytes in ",
                          b, hint, lead_[b]);
            return fail(text + describe(*example[b]));
        }
        if (hint > max_length) {
            std::snprintf(text, sizeof text,
                          "lead byte 0x%02X starts characters of %d bytes; kind %d holds at most %d", b,
                          hint, kind_, max_length);
            return fail(text);
        }
        // No mapping starts with this byte, yet the source gives its length. With a hint of 2 for
        // 0x85, the table still records 0x85 as the start of two-byte characters, though none of
        // them is mapped.
        lead_[b] = hint;
    }
    return true;
}

bool Builder::build(std::vector<uint8_t>* out) {
    error_->clear();
    if (kind_ < 1 || kind_ > 4) return fail("table kind " + std::to_string(kind_) + ": kinds are 1 to 4");
    if (!check_common()) return false;
    bool ok = false;
    switch (kind_) {
        case 1: ok = build_sbcs(); break;
        case 2: ok = build_dbcs(); break;
        case 3: ok = build_mbcs(); break;
        case 4: ok = build_ebcdic(); break;
    }
    // A builder can return true although place() failed, so the message has to be checked as well.
    // Because fail() keeps an existing message, "internal error" appears only when a builder
    // returned false without giving a reason.
    if (!ok || !error_->empty()) return fail("internal error");
    // The extension goes first because the header records the total size of the image, which must
    // include that section.
    if (!write_extension() || !write_header()) return false;
    *out = std::move(image_);
    return true;
}

// Runs last, on an image whose fixed area is zero-filled. Fields that are shorter than their space
// therefore end in NULs without any being written.
bool Builder::write_header() {
    image_[4] = 0xFE;
    image_[5] = 0xFF;
    image_[6] = 1;
    image_[7] = 0;
    put32(image_, f::kTableSize, static_cast<uint32_t>(image_.size()));
    std::copy(map_.name.begin(), map_.name.end(), image_.begin() + header::kName);
    size_t longest = 0, shortest = 0;
    for (const Use& use : uses_) {
        longest = std::max(longest, use.bytes->size());
        // Zero stands for "no length seen yet", as otherwise the minimum would stay at zero. A
        // source without mappings leaves both lengths at 0.
        shortest = shortest == 0 ? use.bytes->size() : std::min(shortest, use.bytes->size());
    }
    image_[header::kLongest] = static_cast<uint8_t>(longest);
    image_[header::kShortest] = static_cast<uint8_t>(shortest);
    put16(image_, f::kKind, static_cast<uint16_t>(kind_));
    std::copy(map_.subchar.begin(), map_.subchar.end(), image_.begin() + f::kDefaultSubchar);
    // The two informational strings: cut to their field, never past a NUL.
    auto put_text = [&](uint32_t at, const std::string& s) {
        // At most 31 bytes are copied, so the last byte of the 32-byte field keeps its zero and
        // ends the string.
        size_t n = std::min<size_t>(s.find('\0') == std::string::npos ? s.size() : s.find('\0'),
                                    header::kTextField - 1);
        std::copy(s.begin(), s.begin() + static_cast<long>(n), image_.begin() + at);
    };
    put_text(header::kSubchar1, map_.subchar1);
    put_text(header::kClass, map_.uconv_class);
    return true;
}

// The extension section, after everything else (found through its offset
// in the header, so it may lie beyond the reach of row numbers).
bool Builder::write_extension() {
    namespace x = uconv_table_ext;
    // Without extension mappings neither the section nor its announcement is written, and the
    // reader takes the missing announcement to mean that there is none.
    if (map_.to_ext.empty() && map_.from_ext.empty()) return true;
    if (kind_ == 1) return fail("a kind 1 table cannot hold mappings beyond U+FFFF or of several code points");
    // Sizes are verified before anything is written because put_units and put_bytes silently cut
    // what exceeds their fixed width. drop_unfit_extension() applies the same limits, so a map
    // that went through it for this kind passes.
    for (const auto& [b, units] : map_.to_ext)
        if (b.size() > x::kMaxBytes || units.size() > x::kMaxUnits || units.size() > b.size())
            return fail(bytes_text(b) + " (to " + units_text(units) + "): the extension section holds characters of "
                        "at most 4 bytes that give at most 4 and at most as many UTF-16 units as bytes");
    for (const auto& [units, b] : map_.from_ext)
        if (b.size() > x::kMaxBytes || units.size() > x::kMaxUnits)
            return fail(units_text(units) + " (to " + bytes_text(b) +
                        "): the extension section holds at most 4 UTF-16 units and 4 bytes");
    while (image_.size() % 4) image_.push_back(0);
    const size_t at = image_.size();
    std::vector<std::pair<const Bytes*, const std::u16string*>> to;
    for (const auto& [b, units] : map_.to_ext) to.emplace_back(&b, &units);
    // Groups the entries by character length. The sort is stable and the map iterates in byte
    // order, so within one length the entries stay in byte order.
    std::stable_sort(to.begin(), to.end(), [](const auto& l, const auto& r) { return l.first->size() < r.first->size(); });
    std::string section;
    // Writes a fixed number of units and fills up with zeros. The real count is stored separately
    // in each entry, which is what tells padding from a genuine zero unit.
    const auto put_units = [&section](const std::u16string& units) {
        for (size_t k = 0; k < x::kMaxUnits; ++k) append16(section, k < units.size() ? units[k] : 0);
    };
    const auto put_bytes = [&section](const Bytes& b) {
        for (size_t k = 0; k < x::kMaxBytes; ++k) section.push_back(k < b.size() ? b[k] : '\0');
    };
    // Reserves eight bytes for the two entry counts, which are filled in once the entries have
    // been appended.
    std::string counts(8, '\0');
    section = counts;
    // With at most 4 bytes and 4 units, an entry takes 4 + 1 + 1 + 2 + 8 = 16 bytes: the
    // character, its length, the unit count, two zero bytes and the units. The entries from
    // Unicode below have the same size but put the units first.
    for (const auto& [b, units] : to) {
        put_bytes(*b);
        section.push_back(static_cast<char>(b->size()));
        section.push_back(static_cast<char>(units->size()));
        section.append(2, '\0');
        put_units(*units);
    }
    std::string starts(x::kStartsSize, '\0');
    for (const auto& [units, b] : map_.from_ext) {  // in the order of their units
        put_units(units);
        section.push_back(static_cast<char>(units.size()));
        section.push_back(static_cast<char>(b.size()));
        section.append(2, '\0');
        put_bytes(b);
        // Sets one bit per possible first unit, showing whether any entry starts with it. For
        // 0xD83D that is byte 0xD83D >> 3 = 0x1B07, bit 0xD83D & 7 = 5. Several entries with the
        // same first unit share the bit.
        starts[units[0] >> 3] = static_cast<char>(starts[units[0] >> 3] | (1 << (units[0] & 7)));
    }
    section += starts;
    for (int i = 0; i < 4; ++i) {
        section[i] = static_cast<char>(to.size() >> (8 * i));
        section[4 + i] = static_cast<char>(map_.from_ext.size() >> (8 * i));
    }
    image_.insert(image_.end(), section.begin(), section.end());
    // The signature, offset and size go into the header area, which lets the reader find the
    // section without a row number.
    std::copy(std::begin(x::kSignature), std::end(x::kSignature), image_.begin() + x::kAnnounce);
    put32(image_, x::kOffset, static_cast<uint32_t>(at));
    put32(image_, x::kSize, static_cast<uint32_t>(section.size()));
    return true;
}

}  // namespace

// Edits the caller's map in place, so it has to run before build_table(), which refuses the same
// mappings with an error instead of dropping them.
void drop_unfit_extension(Charmap* map, int kind) {
    namespace x = uconv_table_ext;
    // One count per mapping: a round trip is one, though both maps hold it.
    std::set<std::pair<std::u16string, Bytes>> dropped;
    for (auto it = map->to_ext.begin(); it != map->to_ext.end();) {
        const size_t n = it->second.size();
        // The two directions are judged separately. One byte that gives two units fails here
        // because 2 > 1, but the reverse mapping passes the loop below and stays, so a round trip
        // can become a mapping from Unicode only, while still being counted as dropped.
        if (kind == 1 || it->first.size() > x::kMaxBytes || n > x::kMaxUnits || n > it->first.size()) {
            dropped.emplace(it->second, it->first);
            it = map->to_ext.erase(it);
        } else {
            ++it;
        }
    }
    for (auto it = map->from_ext.begin(); it != map->from_ext.end();) {
        if (kind == 1 || it->second.size() > x::kMaxBytes || it->first.size() > x::kMaxUnits) {
            dropped.emplace(it->first, it->second);
            it = map->from_ext.erase(it);
        } else {
            ++it;
        }
    }
    // A sequence of several code points counts as dropped_multi and a single code point as
    // dropped_supplementary, however many units it takes.
    for (const auto& [units, bytes] : dropped)
        ++(code_points_of(units).size() > 1 ? map->dropped_multi : map->dropped_supplementary);
}

namespace {

// A kind 1 row has one byte per character and no spare value for "none", so one byte must serve as
// the marker, with a single code point exempted. If 0x1A is the marker and only U+001A maps to it,
// a cell holding 0x1A means "unmapped" everywhere except at U+001A.
bool Builder::build_sbcs() {
    for (const Use& use : uses_)
        if (use.bytes->size() != 1)
            return fail(describe(use) + ": kind 1 holds single bytes only");
    // The row byte that marks "no mapping" must be a byte that at most one
    // UCS-2 value really maps to; that one value is unmapped_byte_ucs.
    std::array<int, 256> count{};
    // Holds the last code point seen for each byte. It is read only for bytes whose count is 1,
    // where the last one is also the sole one.
    std::array<uint32_t, 256> only{};
    // 0x10000 lies just outside the loop's range, so it can mean "nothing found" without clashing
    // with a real code point.
    uint32_t any_mapped = 0x10000;
    for (uint32_t u = 0; u < 65536; ++u) {
        if (map_.from_ucs[u].empty()) continue;
        uint8_t b = byte_at(map_.from_ucs[u], 0);
        ++count[b];
        only[b] = u;
        if (any_mapped == 0x10000) any_mapped = u;
    }
    if (any_mapped == 0x10000)
        return fail("kind 1 needs at least one mapping from Unicode to mark unmapped values with");
    int unmapped = -1;
    // The substitution character is preferred when exactly one code point maps to it. Otherwise
    // the lowest byte with exactly one mapping is taken.
    if (map_.subchar.size() == 1 && count[byte_at(map_.subchar, 0)] == 1) unmapped = byte_at(map_.subchar, 0);
    for (int b = 0; b < 256 && unmapped < 0; ++b)
        if (count[b] == 1) unmapped = b;
    uint32_t unmapped_ucs = 0;
    if (unmapped >= 0) {
        unmapped_ucs = only[unmapped];
    } else {
        // No byte has exactly one mapping, so a byte that no code point maps to is used. Every
        // cell that holds it is then unmapped.
        for (int b = 0; b < 256 && unmapped < 0; ++b)
            if (count[b] == 0) unmapped = b;
        if (unmapped < 0)
            return fail("every byte has two or more mappings from Unicode: kind 1 needs one byte with "
                        "at most one to mark unmapped values with");
        unmapped_ucs = any_mapped;  // maps to another byte, so it never reads as this one
    }

    // The fixed area ends on a multiple of 4, as place() needs: the first row starts at 1656 and
    // gets number 414.
    image_.assign(1656, 0);
    for (unsigned high = 0; high < 256; ++high) {
        std::string row(256, static_cast<char>(unmapped));
        for (unsigned low = 0; low < 256; ++low) {
            const Bytes& b = map_.from_ucs[high * 256 + low];
            if (!b.empty()) row[low] = b[0];
        }
        // place() may reallocate the image while this argument is evaluated. That does no harm,
        // because put16 takes the vector and an offset rather than a pointer into it.
        put16(image_, f::kFromUcsIndex + 2 * high, place(row, "from-UCS-2 row"));
    }
    for (unsigned b = 0; b < 256; ++b) {
        auto it = map_.to_ucs.find(Bytes(1, static_cast<char>(b)));
        // In this kind the index entry is the UCS-2 value itself, not a row number.
        put16(image_, f::kToUcsIndex + 2 * b, it == map_.to_ucs.end() ? f::kNoMapping : it->second);
    }
    put16(image_, f::kUnmappedByteUcs, static_cast<uint16_t>(unmapped_ucs));
    image_[f::kUnmappedByte] = static_cast<uint8_t>(unmapped);
    return true;
}

// A from-UCS-2 row of kinds 2 and 4: most significant byte first pairs.
std::string Builder::from_row2(unsigned high) const {
    // Cells start as FF FF, the mark for a missing mapping. A single byte 0x41 is stored as 00 41
    // and the code 81 40 as 81 40, so a value below 0x100 identifies a single byte. Longer
    // characters would stay unmapped here, but both callers refuse them beforehand.
    std::string row(512, static_cast<char>(0xFF));
    for (unsigned low = 0; low < 256; ++low) {
        const Bytes& b = map_.from_ucs[high * 256 + low];
        if (b.size() == 1) {
            row[2 * low] = 0;
            row[2 * low + 1] = b[0];
        } else if (b.size() == 2) {
            row[2 * low] = b[0];
            row[2 * low + 1] = b[1];
        }
    }
    return row;
}

// Builds 256 UCS-2 values, 512 bytes, indexed by the last byte of the character. A negative lead
// selects the single-byte characters. Unlike the from-UCS-2 rows, the values are stored least
// significant byte first.
std::string to_row(const Charmap& map, int lead) {
    std::string row;
    for (unsigned b = 0; b < 256; ++b) {
        Bytes key = lead < 0 ? Bytes(1, static_cast<char>(b))
                             : Bytes{static_cast<char>(lead), static_cast<char>(b)};
        auto it = map.to_ucs.find(key);
        append16(row, it == map.to_ucs.end() ? f::kNoMapping : it->second);
    }
    return row;
}

bool Builder::build_dbcs() {
    if (!check_lead_lengths(2)) return false;
    for (const Use& use : uses_) {
        if (use.bytes->size() != 2) continue;
        // A code such as 00 41 would be stored exactly like the single byte 0x41.
        if (byte_at(*use.bytes, 0) == 0)
            return fail(describe(use) + ": a two-byte code below 0x100 would read as a single byte");
        // Only mappings from Unicode store the code as a value. In the other direction the bytes
        // FF FF merely select a row and a cell, so the code is allowed there.
        if (use.from && *use.bytes == "\xFF\xFF")
            return fail(describe(use) + ": the code 0xFFFF marks a missing mapping");
    }
    image_.assign(2164, 0);
    uint16_t single = place(to_row(map_, -1), "to-UCS-2 row");
    // Entry 0 is where the reader looks up the row for single bytes, whichever byte it is
    // decoding. The loop below therefore leaves this entry alone.
    put16(image_, f::kToUcsIndex, single);
    for (unsigned high = 0; high < 256; ++high)
        put16(image_, f::kFromUcsIndex + 2 * high, place(from_row2(high), "from-UCS-2 row"));
    for (unsigned b = 0; b < 256; ++b) {
        bool lead = lead_[b] == 2;
        // Bytes that start nothing are recorded with length 1. They share the single-byte row,
        // where their cell says unmapped.
        put16(image_, f::kLeadLength + 2 * b, lead ? 2 : 1);
        // A lead byte known only from a structure hint gets a row without mappings, and the pool
        // stores such a row once.
        if (b != 0) put16(image_, f::kToUcsIndex + 2 * b, lead ? place(to_row(map_, b), "to-UCS-2 row") : single);
    }
    return true;
}

// Does not call check_lead_lengths(): here the same byte may start both a one-byte and a two-byte
// character, because each lead has its own row next to the single-byte row in entry 0.
bool Builder::build_ebcdic() {
    for (const Use& use : uses_) {
        size_t n = use.bytes->size();
        uint8_t b = byte_at(*use.bytes, 0);
        if (n > 2) return fail(describe(use) + ": kind 4 holds characters of one or two bytes");
        if (b == 0x0E || b == 0x0F)
            return fail(describe(use) + ": 0x0E and 0x0F are the shift bytes and cannot start a character");
        if (n == 2 && b == 0)
            return fail(describe(use) + ": a two-byte code below 0x100 would read as a single byte");
        if (n == 2 && use.from && *use.bytes == "\xFF\xFF")
            return fail(describe(use) + ": the code 0xFFFF marks a missing mapping");
    }
    image_.assign(1652, 0);
    put16(image_, f::kToUcsIndex, place(to_row(map_, -1), "to-UCS-2 row"));
    for (unsigned high = 0; high < 256; ++high)
        put16(image_, f::kFromUcsIndex + 2 * high, place(from_row2(high), "from-UCS-2 row"));
    // Every byte but the shift bytes can be read as a lead in the double-byte
    // state, so each gets a whole row (the all-unmapped one when it leads nothing).
    for (unsigned b = 1; b < 256; ++b)
        put16(image_, f::kToUcsIndex + 2 * b,
              place(b == 0x0E || b == 0x0F ? std::string(512, static_cast<char>(0xFF)) : to_row(map_, b),
                    "to-UCS-2 row"));
    return true;
}

// A trie node for the characters in [first, last) (all `length` bytes long,
// alike up to `depth`): it selects by the byte at `depth`.
uint16_t Builder::build_node(std::map<Bytes, uint16_t>::const_iterator first,
                             std::map<Bytes, uint16_t>::const_iterator last, size_t depth, size_t length) {
    // An empty range has no last element for std::prev to reach. It occurs for a lead byte that
    // has a length but no mapping to UCS-2.
    if (first == last) return f::kNoMapping;
    unsigned low = byte_at(first->first, depth);
    unsigned high = byte_at(std::prev(last)->first, depth);
    // The node covers just the span between the lowest and highest byte used. For the bytes 0x40
    // and 0x42 it stores count 3, low 0x40 and three entries, the middle one marked as missing.
    std::vector<uint16_t> next(high - low + 1, f::kNoMapping);
    for (auto it = first; it != last;) {
        unsigned b = byte_at(it->first, depth);
        auto group_end = it;
        while (group_end != last && byte_at(group_end->first, depth) == b) ++group_end;
        // At the last byte the entry is the UCS-2 value, before that the number of a child node.
        // Nothing in the node tells them apart, so a reader has to keep track of the depth.
        next[b - low] = depth + 1 == length ? it->second : build_node(it, group_end, depth + 1, length);
        it = group_end;
    }
    std::string node;
    append16(node, static_cast<uint16_t>(next.size()));
    append16(node, static_cast<uint16_t>(low));
    for (uint16_t n : next) append16(node, n);
    return place(node, "trie node");
}

bool Builder::build_mbcs() {
    if (!check_lead_lengths(32)) return false;
    for (const Use& use : uses_) {
        size_t n = use.bytes->size();
        // The row stores the last two bytes as one code, and a code below 0x100 is read as a
        // single byte. The character 81 00 41 would come back as 0x41.
        if (n >= 2 && byte_at(*use.bytes, n - 2) == 0)
            return fail(describe(use) + ": its last two bytes form a code below 0x100, which would read "
                        "as a single byte");
    }
    // Prefix records: number 0 is the empty prefix of plain two-byte codes.
    std::map<Bytes, uint16_t> prefixes{{Bytes(), 0}};
    // Lists the prefixes by number. The pointers stay valid because inserting into a std::map does
    // not move existing keys.
    std::vector<const Bytes*> prefix_order{&prefixes.begin()->first};
    for (uint32_t u = 0; u < 65536; ++u) {
        const Bytes& b = map_.from_ucs[u];
        if (b.size() < 2) continue;
        // Everything but the last two bytes. The character 8F B0 A1 has the prefix 8F, and a
        // two-byte character has the empty prefix, number 0.
        Bytes prefix = b.substr(0, b.size() - 2);
        if (prefixes.count(prefix)) continue;
        // Keeps the highest number at 0xFFFE, since 0xFFFF in the prefix field means that there is
        // none.
        if (prefixes.size() >= 0xFFFF) return fail("more than 65,535 different prefixes");
        auto it = prefixes.emplace(prefix, static_cast<uint16_t>(prefixes.size())).first;
        prefix_order.push_back(&it->first);
    }
    // The number of prefixes must be final here. The records are found by number from a fixed
    // start, and the rows and nodes placed later follow them.
    image_.assign(f::kPrefixRecords + f::kPrefixRecordSize * prefixes.size(), 0);
    for (size_t p = 0; p < prefix_order.size(); ++p) {
        size_t at = f::kPrefixRecords + f::kPrefixRecordSize * p;
        std::copy(prefix_order[p]->begin(), prefix_order[p]->end(), image_.begin() + static_cast<long>(at));
        put16(image_, at + f::kPrefixLengthOffset, static_cast<uint16_t>(prefix_order[p]->size()));
    }

    for (unsigned b = 0; b < 256; ++b) {
        int length = lead_[b] != 0 ? lead_[b] : 0;
        // Unlike kind 2, a byte that starts nothing is marked as missing rather than given length
        // 1.
        put16(image_, f::kLeadLength + 2 * b, length == 0 ? f::kNoMapping : static_cast<uint16_t>(length));
        uint16_t entry = f::kNoMapping;
        if (length == 1) {
            auto it = map_.to_ucs.find(Bytes(1, static_cast<char>(b)));
            if (it != map_.to_ucs.end()) entry = it->second;
        } else if (length > 1) {
            auto first = map_.to_ucs.lower_bound(Bytes(1, static_cast<char>(b)));
            // The range covers the characters that start with b: for 0x81, from the first key not
            // below 81 up to the first not below 82. Byte 255 needs the end of the map, because
            // 256 would wrap to 0x00 and sort before everything.
            auto last = b == 255 ? map_.to_ucs.end() : map_.to_ucs.lower_bound(Bytes(1, static_cast<char>(b + 1)));
            // Starts at depth 1, since the index entry has already selected the first byte.
            entry = build_node(first, last, 1, static_cast<size_t>(length));
        }
        put16(image_, f::kToUcsIndex + 2 * b, entry);
    }
    for (unsigned high = 0; high < 256; ++high) {
        std::string row;
        for (unsigned low = 0; low < 256; ++low) {
            const Bytes& b = map_.from_ucs[high * 256 + low];
            if (b.empty()) {
                append16(row, f::kNoMapping);
                append16(row, f::kNoMapping);
            } else if (b.size() == 1) {
                // A single byte has no prefix number but a code below 0x100, so a reader must test
                // the code before the prefix. An unmapped cell has the missing mark in both
                // fields.
                append16(row, f::kNoMapping);
                append16(row, byte_at(b, 0));
            } else {
                size_t n = b.size();
                append16(row, prefixes.at(b.substr(0, n - 2)));
                // The code is combined with the first byte on top and then stored low byte first.
                // For 8F B0 A1 it is 0xB0A1, stored as A1 B0.
                append16(row, static_cast<uint16_t>(byte_at(b, n - 2) << 8 | byte_at(b, n - 1)));
            }
        }
        put16(image_, f::kFromUcsIndex + 2 * high, place(row, "from-UCS-2 row"));
    }
    return true;
}

}  // namespace

int choose_kind(const Charmap& map) {
    // The class decides before any length does, so a stateful source gets kind 4 even when all its
    // characters are single bytes.
    if (map.uconv_class == "EBCDIC_STATEFUL") return 4;
    size_t longest = 0;
    for (const Bytes& b : map.from_ucs) longest = std::max(longest, b.size());
    for (const auto& entry : map.to_ucs) longest = std::max(longest, entry.first.size());
    // Hints count too, so a source whose structure allows longer characters than it maps gets a
    // kind that can record them. Negative hints are raised to 0, as converting them to size_t
    // would give a huge length.
    for (int hint : map.lead_length) longest = std::max(longest, static_cast<size_t>(std::max(hint, 0)));
    // A source declared SBCS stays kind 1 even if it has longer characters, and build_sbcs() then
    // reports them as an error.
    if (map.uconv_class == "SBCS" || longest <= 1) return 1;
    return longest <= 2 ? 2 : 3;
}

// Clears *error first and assigns *image only on success, so after a failure the caller's vector
// is as it was.
bool build_table(const Charmap& map, int kind, std::vector<uint8_t>* image, std::string* error) {
    Builder builder(map, kind, error);
    return builder.build(image);
}

const char* kind_name(int kind) {
    switch (kind) {
        case 1: return "UCONV_SBCS";
        case 2: return "UCONV_DBCS";
        case 3: return "UCONV_MBCS";
        case 4: return "UCONV_EBCDIC_STATEFUL";
    }
    return "unknown kind";
}

}  // namespace zeq::zeqtab
