// Builds conversion table images in memory and runs the kernels over them,
// so the table layer is tested without files or the cache.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "locate/table_cache.h"
#include "table/simd/kernels.h"
#include "table/uconv_object.h"
#include "locate/uconv_table_file.h"

namespace zeq::test {

// A table image of one kind. Every index starts out naming one shared
// "nothing maps" row; setting a mapping gives the affected high byte (or
// lead byte) a row of its own. Kind 1 starts with unmapped_byte 0x3F for
// U+001A; kinds 2 and 3 with every lead_length 1.
class TableBuilder {
public:
    explicit TableBuilder(uint16_t kind, unsigned prefix_records = 8);

    uint16_t kind() const { return kind_; }
    std::vector<uint8_t>& bytes() { return bytes_; }
    const std::vector<uint8_t>& bytes() const { return bytes_; }

    // Raw access, for malformed tables.
    void put_u16(uint32_t offset, uint16_t value);
    uint16_t get_u16(uint32_t offset) const;
    // Appends `size` bytes of `fill` at the next multiple of 4; returns its unit number.
    uint16_t append(uint32_t size, uint8_t fill = 0);
    // Zero bytes up to `offset` (a multiple of 4).
    void pad_to(uint32_t offset);
    // table_size written by image(); by default the length of the image.
    void declare_size(uint32_t size) { declared_size_ = size; }

    // Fixed areas.
    void set_kind(uint16_t kind) { put_u16(uconv_table_file::kKind, kind); }
    void from_index(unsigned high, uint16_t row);
    uint16_t from_index(unsigned high) const;
    void to_index(unsigned byte, uint16_t value);
    uint16_t to_index(unsigned byte) const;
    void lead_length(unsigned byte, uint16_t length);
    void unmapped(uint8_t byte, uint16_t ucs);  // kind 1
    void default_subchar(const std::string& bytes);

    // Rows, filled with "no mapping" for the kind.
    uint16_t new_from_row();
    uint16_t new_to_row();
    uint16_t empty_from_row() const { return empty_from_row_; }
    uint16_t empty_to_row() const { return empty_to_row_; }

    // From UCS-2. Kind 1: `code` is the byte; kinds 2 and 4: the pair
    // (below 0x100 a single byte); kind 3: prefix number and code.
    void from(uint16_t unit, uint16_t code);
    void from3(uint16_t unit, uint16_t prefix, uint16_t code);
    // Kind 3 prefix record p.
    void prefix(uint16_t p, const std::vector<uint8_t>& bytes);
    void prefix_length(uint16_t p, uint16_t length);

    // To UCS-2. Kind 1 and kind-3 one-byte characters: to_ucs_index[b].
    void to1(uint8_t byte, uint16_t value);
    // Kinds 2 and 4: the single-byte row and the row of a lead byte.
    void to_single(uint8_t byte, uint16_t value);
    void to_double(uint8_t lead, uint8_t trail, uint16_t value);
    // Kind 3 trie: nodes, their entries, and whole characters (lead_length
    // set from the length; missing nodes made with node_first 0, count 256).
    uint16_t new_node(uint16_t first, uint16_t count);
    void node_entry(uint16_t node, uint8_t byte, uint16_t value);
    void to_multi(const std::vector<uint8_t>& bytes, uint16_t value);

    // The image with table_size filled in.
    std::vector<uint8_t> image() const;

private:
    uint32_t from_row_bytes() const;
    uint16_t own_from_row(unsigned high);
    uint16_t own_to_row(unsigned lead);

    uint16_t kind_;
    std::vector<uint8_t> bytes_;
    uint16_t empty_from_row_ = 0;
    uint16_t empty_to_row_ = 0;
    uint32_t declared_size_ = 0;
};

// A table image in a heap block of exactly its size (so that ASan sees any
// read past it), a cache entry pointing at it and a table object on it. A
// sound single-byte image gets its derived tables, as at load, so that the
// kernels of the chosen level run.
class TableFixture {
public:
    explicit TableFixture(const TableBuilder& builder, uint32_t map = 0, uint32_t sub = 0,
                          uint16_t to_ucs_subchar = 0xFFFD, const std::string& subchar = "");
    explicit TableFixture(const std::vector<uint8_t>& image, uint32_t map = 0, uint32_t sub = 0,
                          uint16_t to_ucs_subchar = 0xFFFD, const std::string& subchar = "");
    ~TableFixture();
    TableFixture(const TableFixture&) = delete;
    TableFixture& operator=(const TableFixture&) = delete;

    UconvObject& object() { return object_; }
    const uint8_t* data() const { return data_; }
    std::size_t size() const { return size_; }
    // Kind 4: the flat table of pairs, as at load (null for other kinds).
    const EbcdicPairs* ebcdic_pairs() const { return ebcdic_pairs_.get(); }
    // uconv_table_validate over the image.
    bool validate(const char** why = nullptr) const;

private:
    uint8_t* data_;
    std::size_t size_;
    LoadedTable table_;
    UconvObject object_;
    std::unique_ptr<SbcsTables> sbcs_;
    std::unique_ptr<DbcsFromUcsTables> dbcs_from_;
    std::vector<uint16_t> dbcs_codes_;
    std::unique_ptr<EbcdicPairs> ebcdic_pairs_;
};

// One kernel call. The source lies at an odd address in a block of exactly
// its size; the output has `room` bytes or units and guard bytes after them.
struct KernelRun {
    int rc = -1;
    int err = 0;  // errno after the call (0 before it; the table layer leaves it)
    uint32_t consumed = 0;
    uint32_t produced = 0;
    uint32_t substitutions = 0;
    bool guard_intact = true;       // nothing written past the room
    std::vector<uint8_t> bytes;     // from UCS-2: the bytes written
    std::vector<uint16_t> units;    // to UCS-2: the units written
};

constexpr uint32_t kUntouched = 0xA5A5A5A5u;  // substitutions before the call

KernelRun run_from_ucs(UconvObject& object, const std::vector<uint16_t>& units, uint32_t room);
KernelRun run_to_ucs(UconvObject& object, const std::vector<uint8_t>& bytes, uint32_t room);

// The kernel of the object's kind, through the table object's call, which
// also sets errno on failure.
int call_from_ucs(UconvObject& object, const uint8_t* source, uint32_t* source_count,
                  uint8_t* target, uint32_t* target_count, uint32_t* substitutions);
int call_to_ucs(UconvObject& object, const uint8_t* source, uint32_t* source_count,
                uint8_t* target, uint32_t* target_count, uint32_t* substitutions);

std::string hex(const std::vector<uint8_t>& bytes);
std::string hex(const std::vector<uint16_t>& units);

}  // namespace zeq::test
