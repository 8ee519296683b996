// A minimal writer of small, valid conversion table files for the tests of
// the table object, the search and the cache (kinds 1, 3 and 4), plus file
// and environment helpers. Header-only, shared by tests/object and
// tests/locate.
#pragma once

#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "support/temp_dir.h"

namespace zeqtest {

namespace fs = std::filesystem;

// An image under construction: fixed areas first, rows appended at
// multiples of 4, table_size set by finish().
class ImageBuilder {
public:
    ImageBuilder(uint16_t kind, uint32_t fixed_end, const std::string& default_subchar)
        : bytes_(fixed_end, 0) {
        bytes_[4] = 0xFE;
        bytes_[5] = 0xFF;
        bytes_[6] = 1;
        bytes_[7] = 0;
        put16(78, kind);
        // Up to 32 bytes; a 32-byte string is written without its NUL.
        for (std::size_t i = 0; i < default_subchar.size() && i < 32; ++i)
            bytes_[82 + i] = static_cast<uint8_t>(default_subchar[i]);
    }
    // Appends `size` bytes filled with `fill`; returns the unit number.
    uint16_t add_area(std::size_t size, uint8_t fill) {
        while (bytes_.size() % 4 != 0) bytes_.push_back(0);
        const std::size_t at = bytes_.size();
        bytes_.resize(at + size, fill);
        return static_cast<uint16_t>(at / 4);
    }
    void put8(std::size_t at, uint8_t v) { bytes_[at] = v; }
    void put16(std::size_t at, uint16_t v) {
        bytes_[at] = static_cast<uint8_t>(v);
        bytes_[at + 1] = static_cast<uint8_t>(v >> 8);
    }
    void put16be(std::size_t at, uint16_t v) {
        bytes_[at] = static_cast<uint8_t>(v >> 8);
        bytes_[at + 1] = static_cast<uint8_t>(v);
    }
    std::vector<uint8_t> finish() {
        while (bytes_.size() % 4 != 0) bytes_.push_back(0);
        const auto size = static_cast<uint32_t>(bytes_.size());
        for (int i = 0; i < 4; ++i) bytes_[i] = static_cast<uint8_t>(size >> (8 * i));
        return bytes_;
    }

private:
    std::vector<uint8_t> bytes_;
};

// Kind 1. `to_ucs` maps bytes to UCS-2; the reverse rows are derived.
// unmapped_byte is 0x3F; unmapped_byte_ucs the value of byte 0x3F (or
// 0xFFFF when 0x3F is not mapped).
inline std::vector<uint8_t> sbcs_table(const std::map<uint8_t, uint16_t>& to_ucs,
                                       const std::string& default_subchar = "") {
    ImageBuilder b(1, 1655, default_subchar);
    const uint8_t unmapped = 0x3F;
    const auto q = to_ucs.find(unmapped);
    b.put16(1652, q == to_ucs.end() ? 0xFFFF : q->second);
    b.put8(1654, unmapped);
    for (unsigned i = 0; i < 256; ++i) b.put16(1140 + 2 * i, 0xFFFF);
    const uint16_t empty_row = b.add_area(256, unmapped);
    for (unsigned h = 0; h < 256; ++h) b.put16(628 + 2 * h, empty_row);
    std::map<unsigned, uint16_t> rows;
    for (const auto& [byte, ucs] : to_ucs) {
        b.put16(1140 + 2 * byte, ucs);
        const unsigned h = ucs >> 8;
        if (!rows.count(h)) {
            rows[h] = b.add_area(256, unmapped);
            b.put16(628 + 2 * h, rows[h]);
        }
        b.put8(4u * rows[h] + (ucs & 0xFF), byte);
    }
    return b.finish();
}

// Kind 4. `single` maps bytes of the single-byte state, `pairs` the
// double-byte codes (first byte x 256 + second) to UCS-2.
inline std::vector<uint8_t> ebcdic_table(const std::map<uint8_t, uint16_t>& single,
                                         const std::map<uint16_t, uint16_t>& pairs,
                                         const std::string& default_subchar = "") {
    ImageBuilder b(4, 1652, default_subchar);
    const uint16_t empty_from = b.add_area(512, 0xFF);
    for (unsigned h = 0; h < 256; ++h) b.put16(628 + 2 * h, empty_from);
    const uint16_t empty_to = b.add_area(512, 0xFF);
    const uint16_t single_row = b.add_area(512, 0xFF);
    b.put16(1140, single_row);
    for (unsigned i = 1; i < 256; ++i) b.put16(1140 + 2 * i, empty_to);
    std::map<unsigned, uint16_t> from_rows;
    std::map<unsigned, uint16_t> to_rows;
    auto from_entry = [&](uint16_t ucs) -> std::size_t {
        const unsigned h = ucs >> 8;
        if (!from_rows.count(h)) {
            from_rows[h] = b.add_area(512, 0xFF);
            b.put16(628 + 2 * h, from_rows[h]);
        }
        return 4u * from_rows[h] + 2u * (ucs & 0xFF);
    };
    for (const auto& [byte, ucs] : single) {
        b.put16(4u * single_row + 2u * byte, ucs);
        b.put16be(from_entry(ucs), byte);
    }
    for (const auto& [code, ucs] : pairs) {
        const unsigned lead = code >> 8;
        if (!to_rows.count(lead)) {
            to_rows[lead] = b.add_area(512, 0xFF);
            b.put16(1140 + 2 * lead, to_rows[lead]);
        }
        b.put16(4u * to_rows[lead] + 2u * (code & 0xFF), ucs);
        b.put16be(from_entry(ucs), code);
    }
    return b.finish();
}

// Kind 3, from UCS-2 only needing more than single bytes: `single` maps
// one-byte characters (lead_length 1) both ways; `multi` maps UCS-2 values
// to byte strings of 2 to 32 bytes (a prefix record and a two-byte code,
// whose first byte must not be 0), used from UCS-2 only. Other lead bytes
// cannot start a character.
inline std::vector<uint8_t> mbcs_table(const std::map<uint8_t, uint16_t>& single,
                                       const std::map<uint16_t, std::string>& multi,
                                       const std::string& default_subchar = "") {
    ImageBuilder b(3, 2164, default_subchar);
    for (unsigned i = 0; i < 256; ++i) {
        b.put16(1140 + 2 * i, 0xFFFF);
        b.put16(1652 + 2 * i, 0xFFFF);
    }
    // Prefix records sit at the fixed offset 2164, one per multi entry.
    const uint16_t first_prefix_unit = b.add_area(32 * (multi.size() + 1), 0);
    (void)first_prefix_unit;
    const uint16_t empty_from = b.add_area(1024, 0xFF);
    for (unsigned h = 0; h < 256; ++h) b.put16(628 + 2 * h, empty_from);
    std::map<unsigned, uint16_t> rows;
    auto entry = [&](uint16_t ucs) -> std::size_t {
        const unsigned h = ucs >> 8;
        if (!rows.count(h)) {
            rows[h] = b.add_area(1024, 0xFF);
            b.put16(628 + 2 * h, rows[h]);
        }
        return 4u * rows[h] + 4u * (ucs & 0xFF);
    };
    for (const auto& [byte, ucs] : single) {
        b.put16(1652 + 2 * byte, 1);
        b.put16(1140 + 2 * byte, ucs);
        const std::size_t e = entry(ucs);
        b.put16(e, 0xFFFF);
        b.put16(e + 2, byte);
    }
    uint16_t p = 0;
    for (const auto& [ucs, bytes] : multi) {
        const std::size_t prefix_length = bytes.size() - 2;
        const std::size_t record = 2164 + 32u * p;
        for (std::size_t i = 0; i < prefix_length; ++i)
            b.put8(record + i, static_cast<uint8_t>(bytes[i]));
        b.put16(record + 30, static_cast<uint16_t>(prefix_length));
        const std::size_t e = entry(ucs);
        b.put16(e, p);
        b.put16(e + 2, static_cast<uint16_t>((static_cast<uint8_t>(bytes[prefix_length]) << 8) |
                                             static_cast<uint8_t>(bytes[prefix_length + 1])));
        ++p;
    }
    return b.finish();
}

// ASCII letters, digits and a few marks, mapped to themselves.
inline std::map<uint8_t, uint16_t> ascii_map() {
    std::map<uint8_t, uint16_t> m;
    for (unsigned c = 0x20; c < 0x7F; ++c) m[static_cast<uint8_t>(c)] = static_cast<uint16_t>(c);
    return m;
}

inline void write_file(const fs::path& path, const std::vector<uint8_t>& bytes) {
    fs::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

inline void write_text(const fs::path& path, const std::string& text) {
    write_file(path, std::vector<uint8_t>(text.begin(), text.end()));
}

using TempDir = zeq::test_support::TempDir;

// Sets (or unsets, with nullopt) an environment variable for the scope.
class ScopedEnv {
public:
    ScopedEnv(const char* name, std::optional<std::string> value) : name_(name) {
        if (const char* old = std::getenv(name)) old_ = old;
        if (value) ::setenv(name, value->c_str(), 1);
        else ::unsetenv(name);
    }
    ~ScopedEnv() {
        if (old_) ::setenv(name_.c_str(), old_->c_str(), 1);
        else ::unsetenv(name_.c_str());
    }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    std::string name_;
    std::optional<std::string> old_;
};

// Changes the working directory for the scope.
class ScopedCwd {
public:
    explicit ScopedCwd(const fs::path& dir) : old_(fs::current_path()) { fs::current_path(dir); }
    ~ScopedCwd() {
        std::error_code ec;
        fs::current_path(old_, ec);
    }
    ScopedCwd(const ScopedCwd&) = delete;
    ScopedCwd& operator=(const ScopedCwd&) = delete;

private:
    fs::path old_;
};

}  // namespace zeqtest
