/*
 * Builds conversion table images byte by byte and runs the conversion calls over them.
 * TableBuilder starts with the fixed area of the kind and appends rows and nodes behind it, which
 * the indexes name by unit number, the byte offset divided by 4. TableFixture copies a finished
 * image to the heap and, when it validates, attaches the derived tables to the object. The run
 * functions then call through that object with odd-aligned buffers and guard bytes, and collect
 * the results in a KernelRun.
 */
#include "support_table_builder.h"

#include "table/table_extension.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <stdexcept>

namespace zeq::test {

using namespace uconv_table_file;

namespace {

// Misuse of the builder throws, so a wrong test setup stops there even in builds that compile
// assert out.
void require(bool condition, const char* what) {
    if (!condition) throw std::logic_error(what);
}

// Size of the fixed area, after which append places the first row. Only kind 3 has prefix records
// in it, so the count has no effect on other kinds.
uint32_t fixed_end(uint16_t kind, unsigned prefix_records) {
    switch (kind) {
        case UCONV_SBCS: return kUnmappedByte + 1;
        case UCONV_MBCS: return kPrefixRecords + kPrefixRecordSize * prefix_records;
        case UCONV_EBCDIC_STATEFUL: return kToUcsIndex + 512;
        default: return kLeadLength + 512;
    }
}

}  // namespace

TableBuilder::TableBuilder(uint16_t kind, unsigned prefix_records) : kind_(kind) {
    bytes_.assign(fixed_end(kind, prefix_records), 0);
    bytes_[4] = 0xFE;
    bytes_[5] = 0xFF;
    bytes_[6] = 1;
    bytes_[7] = 0;
    set_kind(kind);
    // Must come before new_from_row below, which fills kind 1 rows with the unmapped byte read
    // from the image.
    if (kind == UCONV_SBCS) unmapped(0x3F, 0x001A);
    if (kind == UCONV_DBCS || kind == UCONV_MBCS)
        for (unsigned b = 0; b < 256; ++b) lead_length(b, 1);
    empty_from_row_ = new_from_row();
    for (unsigned h = 0; h < 256; ++h) from_index(h, empty_from_row_);
    if (kind == UCONV_DBCS || kind == UCONV_EBCDIC_STATEFUL) {
        empty_to_row_ = new_to_row();
        for (unsigned b = 0; b < 256; ++b) to_index(b, empty_to_row_);
    } else {
        // Kinds 1 and 3 have no shared to-UCS row: the index entry itself holds the value or, for
        // kind 3, the root node.
        for (unsigned b = 0; b < 256; ++b) to_index(b, kNoMapping);
    }
}

void TableBuilder::put_u16(uint32_t offset, uint16_t value) {
    require(offset + 2 <= bytes_.size(), "put_u16 outside the image");
    store_u16le(bytes_.data() + offset, value);
}

uint16_t TableBuilder::get_u16(uint32_t offset) const {
    require(offset + 2 <= bytes_.size(), "get_u16 outside the image");
    return load_u16le(bytes_.data() + offset);
}

// Rounds the end up to a multiple of 4 before adding the block: an image of 1026 bytes grows to
// 1028 and the block gets unit 257. Callers multiply the unit by 4 to get the offset back. Growth
// may move the bytes, so the builder keeps offsets across calls, not pointers.
uint16_t TableBuilder::append(uint32_t size, uint8_t fill) {
    bytes_.resize((bytes_.size() + 3) & ~std::size_t{3}, 0);
    require(bytes_.size() / 4 <= 0xFFFF, "unit number above 0xFFFF");
    const uint16_t unit = static_cast<uint16_t>(bytes_.size() / 4);
    bytes_.resize(bytes_.size() + size, fill);
    return unit;
}

void TableBuilder::pad_to(uint32_t offset) {
    require(offset % 4 == 0 && offset >= bytes_.size(), "pad_to needs a later multiple of 4");
    bytes_.resize(offset, 0);
}

void TableBuilder::from_index(unsigned high, uint16_t row) { put_u16(kFromUcsIndex + 2 * high, row); }
uint16_t TableBuilder::from_index(unsigned high) const { return get_u16(kFromUcsIndex + 2 * high); }
void TableBuilder::to_index(unsigned byte, uint16_t value) { put_u16(kToUcsIndex + 2 * byte, value); }
uint16_t TableBuilder::to_index(unsigned byte) const { return get_u16(kToUcsIndex + 2 * byte); }
void TableBuilder::lead_length(unsigned byte, uint16_t length) {
    put_u16(kLeadLength + 2 * byte, length);
}

// Rows made earlier keep the byte they were filled with, the shared empty row included; only later
// rows take the new one.
void TableBuilder::unmapped(uint8_t byte, uint16_t ucs) {
    put_u16(kUnmappedByteUcs, ucs);
    bytes_[kUnmappedByte] = byte;
}

void TableBuilder::default_subchar(const std::string& text) {
    require(text.size() < 32, "default_subchar holds at most 31 bytes");
    std::memset(bytes_.data() + kDefaultSubchar, 0, 32);
    std::memcpy(bytes_.data() + kDefaultSubchar, text.data(), text.size());
}

// A row has 256 entries: one byte each in kind 1, four in kind 3 (prefix number and code), two in
// the others.
uint32_t TableBuilder::from_row_bytes() const {
    switch (kind_) {
        case UCONV_SBCS: return 256;
        case UCONV_MBCS: return 1024;
        default: return 512;
    }
}

uint16_t TableBuilder::new_from_row() {
    const uint8_t fill = kind_ == UCONV_SBCS ? bytes_[kUnmappedByte] : 0xFF;
    return append(from_row_bytes(), fill);
}

uint16_t TableBuilder::new_to_row() { return append(512, 0xFF); }

// Gives a high byte its own row the first time it is written, since writing to the shared empty
// row would map the same low byte under every high byte still naming it. A row already set by
// from_index is written in place.
uint16_t TableBuilder::own_from_row(unsigned high) {
    uint16_t row = from_index(high);
    if (row == empty_from_row_) {
        row = new_from_row();
        from_index(high, row);
    }
    return row;
}

uint16_t TableBuilder::own_to_row(unsigned lead) {
    uint16_t row = to_index(lead);
    if (row == empty_to_row_) {
        row = new_to_row();
        to_index(lead, row);
    }
    return row;
}

void TableBuilder::from(uint16_t unit, uint16_t code) {
    const uint32_t row = 4u * own_from_row(unit >> 8);
    const unsigned low = unit & 0xFF;
    switch (kind_) {
        case UCONV_SBCS:
            require(code < 0x100, "kind 1 codes are bytes");
            bytes_[row + low] = static_cast<uint8_t>(code);
            break;
        case UCONV_MBCS:
            from3(unit, code < 0x100 ? kNoMapping : 0, code);
            break;
        default:
            // These codes are stored in the order the bytes are output, unlike the little-endian
            // words of put_u16. For from(0x3042, 0x8140), the row of 0x30 gets 0x81 at byte 0x84
            // and 0x40 at 0x85; a single byte 0xC1 is stored as 00 C1.
            bytes_[row + 2 * low] = static_cast<uint8_t>(code >> 8);  // first byte first
            bytes_[row + 2 * low + 1] = static_cast<uint8_t>(code);
            break;
    }
}

void TableBuilder::from3(uint16_t unit, uint16_t prefix_number, uint16_t code) {
    require(kind_ == UCONV_MBCS, "from3 is for kind 3");
    // Entries take four bytes, so 0x4E02 lies 8 bytes into the row of 0x4E, with the prefix number
    // first and the code after it.
    const uint32_t entry = 4u * own_from_row(unit >> 8) + 4 * (unit & 0xFF);
    put_u16(entry, prefix_number);
    put_u16(entry + 2, code);
}

void TableBuilder::prefix(uint16_t p, const std::vector<uint8_t>& prefix_bytes) {
    const uint32_t record = kPrefixRecords + kPrefixRecordSize * p;
    require(prefix_bytes.size() <= 30 && record + 32 <= bytes_.size(), "prefix record");
    // Clears the whole prefix field, so a shorter prefix leaves no bytes of a longer one behind.
    std::memset(bytes_.data() + record, 0, 30);
    if (!prefix_bytes.empty()) std::memcpy(bytes_.data() + record, prefix_bytes.data(), prefix_bytes.size());
    prefix_length(p, static_cast<uint16_t>(prefix_bytes.size()));
}

void TableBuilder::prefix_length(uint16_t p, uint16_t length) {
    put_u16(kPrefixRecords + kPrefixRecordSize * p + kPrefixLengthOffset, length);
}

void TableBuilder::to1(uint8_t byte, uint16_t value) { to_index(byte, value); }

// Single bytes live in the row that index 0 names, the same row to_double uses for lead byte 0.
void TableBuilder::to_single(uint8_t byte, uint16_t value) {
    put_u16(4u * own_to_row(0) + 2 * byte, value);
}

void TableBuilder::to_double(uint8_t lead, uint8_t trail, uint16_t value) {
    // The constructor gives every byte length 1, so a kind 2 test has to call lead_length for the
    // lead byte first.
    if (kind_ == UCONV_DBCS) require(load_u16le(bytes_.data() + kLeadLength + 2 * lead) != 1,
                                     "kind 2 lead byte needs a lead_length other than 1");
    put_u16(4u * own_to_row(lead) + 2 * trail, value);
}

// A node is its count, its first byte and then count values, each 0xFFFF until set. With first
// 0x40 and count 3 it covers bytes 0x40 to 0x42 and takes 10 bytes.
uint16_t TableBuilder::new_node(uint16_t first, uint16_t count) {
    const uint16_t node = append(4 + 2u * count, 0xFF);
    put_u16(4u * node, count);
    put_u16(4u * node + 2, first);
    return node;
}

void TableBuilder::node_entry(uint16_t node, uint8_t byte, uint16_t value) {
    const uint16_t count = get_u16(4u * node);
    const uint16_t first = get_u16(4u * node + 2);
    require(byte >= first && byte - first < count, "byte outside the node");
    put_u16(4u * node + 4 + 2 * (byte - first), value);
}

void TableBuilder::to_multi(const std::vector<uint8_t>& seq, uint16_t value) {
    require(kind_ == UCONV_MBCS && seq.size() >= 2 && seq.size() <= 32, "to_multi");
    const uint8_t lead = seq[0];
    // All characters of a lead byte share one length. Adding one of another length drops the
    // lead's old root node, and with it the characters added before.
    if (get_u16(kLeadLength + 2 * lead) != seq.size()) {
        lead_length(lead, static_cast<uint16_t>(seq.size()));
        to_index(lead, kNoMapping);
    }
    uint16_t node = to_index(lead);
    if (node == kNoMapping) {
        node = new_node(0, 256);
        to_index(lead, node);
    }
    // Walks the middle bytes, making missing nodes on the way; the last byte holds the value
    // instead of a node. For 8F 8F A1 B2 the root is indexed by the second 8F, the next node by A1
    // and the last by B2. A two-byte character skips the loop.
    for (std::size_t k = 1; k + 1 < seq.size(); ++k) {
        const uint16_t first = get_u16(4u * node + 2);
        uint16_t next = get_u16(4u * node + 4 + 2 * (seq[k] - first));
        if (next == kNoMapping) {
            next = new_node(0, 256);
            node_entry(node, seq[k], next);
        }
        node = next;
    }
    node_entry(node, seq.back(), value);
}

std::vector<uint8_t> TableBuilder::image() const {
    std::vector<uint8_t> out = bytes_;
    // The size goes into the copy only, low half first, so the builder can be extended and imaged
    // again. A declared size of 0 means the real length.
    const uint32_t size = declared_size_ != 0 ? declared_size_ : static_cast<uint32_t>(out.size());
    store_u16le(out.data(), static_cast<uint16_t>(size));
    store_u16le(out.data() + 2, static_cast<uint16_t>(size >> 16));
    return out;
}

TableFixture::TableFixture(const TableBuilder& builder, uint32_t map, uint32_t sub,
                           uint16_t to_ucs_subchar, const std::string& subchar)
    : TableFixture(builder.image(), map, sub, to_ucs_subchar, subchar) {}

// An empty image still gets a one-byte block, because malloc(0) may return null, while size_ stays
// 0. The object points into this fixture's own members.
TableFixture::TableFixture(const std::vector<uint8_t>& image, uint32_t map, uint32_t sub,
                           uint16_t to_ucs_subchar, const std::string& subchar)
    : data_(static_cast<uint8_t*>(std::malloc(image.empty() ? 1 : image.size()))),
      size_(image.size()) {
    require(data_ != nullptr, "no memory for the image");
    if (!image.empty()) std::memcpy(data_, image.data(), image.size());
    table_.table_data = data_;
    table_.path = "fixture";
    object_ = UconvObject{};
    object_.entry = &table_;
    // Reads the kind only when the image is long enough to contain it, so a cut image gets kind 0.
    object_.kind = size_ >= kKind + 2 ? table_kind(data_) : 0;
    object_.map = map;
    object_.sub = sub;
    object_.to_ucs_subchar = to_ucs_subchar;
    require(subchar.size() <= sizeof object_.subchar, "subchar too long");
    std::memcpy(object_.subchar, subchar.data(), subchar.size());
    object_.subchar_length = static_cast<uint32_t>(subchar.size());
    // As uconv_create takes it from a table that passed the load check.
    if (uconv_table_header_ok(data_, size_) && validate()) {
        table_extension(data_, &object_.ext);
        object_.ext_cuts = extension_cut_ranges(object_.ext);
    }
    if (object_.kind == UCONV_SBCS && uconv_table_header_ok(data_, size_) && validate()) {
        sbcs_ = std::make_unique<SbcsTables>();
        sbcs_tables_build(data_, sbcs_.get());
        object_.sbcs = sbcs_.get();
    }
    if ((object_.kind == UCONV_DBCS || object_.kind == UCONV_EBCDIC_STATEFUL) &&
        uconv_table_header_ok(data_, size_) && validate()) {
        dbcs_from_ = std::make_unique<DbcsFromUcsTables>();
        dbcs_singles_build(data_, false, &dbcs_from_->plain);
        dbcs_singles_build(data_, true, &dbcs_from_->irv);
        // Sized before its address is taken, since a later resize could move the codes and leave
        // the object with a stale pointer.
        dbcs_codes_.resize(kDbcsCodesUnits);
        dbcs_codes_build(data_, dbcs_codes_.data());
        dbcs_from_->codes = dbcs_codes_.data();
        object_.dbcs_from = dbcs_from_.get();
        if (object_.kind == UCONV_EBCDIC_STATEFUL) {
            ebcdic_pairs_ = std::make_unique<EbcdicPairs>();
            ebcdic_pairs_build(data_, ebcdic_pairs_.get());
            object_.ebcdic_pairs = ebcdic_pairs_.get();
        }
    }
}

TableFixture::~TableFixture() { std::free(data_); }

bool TableFixture::validate(const char** why) const {
    const char* ignored = nullptr;
    return uconv_table_validate(data_, size_, why != nullptr ? why : &ignored);
}

int call_from_ucs(UconvObject& o, const uint8_t* s, uint32_t* sc, uint8_t* t, uint32_t* tc,
                  uint32_t* subs) {
    return uconv_from_ucs(&o, s, sc, t, tc, subs);
}

int call_to_ucs(UconvObject& o, const uint8_t* s, uint32_t* sc, uint8_t* t, uint32_t* tc,
                uint32_t* subs) {
    return uconv_to_ucs(&o, s, sc, t, tc, subs);
}

namespace {

constexpr uint8_t kGuard = 0xCC;
constexpr std::size_t kGuardBytes = 8;

// Source bytes at an odd address, ending exactly at the end of the block.
std::unique_ptr<uint8_t[]> odd_copy(const uint8_t* bytes, std::size_t size, const uint8_t** at) {
    auto block = std::make_unique<uint8_t[]>(size + 1);
    if (size != 0) std::memcpy(block.get() + 1, bytes, size);
    *at = block.get() + 1;
    return block;
}

}  // namespace

KernelRun run_from_ucs(UconvObject& object, const std::vector<uint16_t>& units, uint32_t room) {
    std::vector<uint8_t> le(2 * units.size());
    for (std::size_t i = 0; i < units.size(); ++i) store_u16le(le.data() + 2 * i, units[i]);
    const uint8_t* source;
    auto source_block = odd_copy(le.data(), le.size(), &source);
    std::vector<uint8_t> out(room + kGuardBytes, kGuard);
    KernelRun run;
    // Both counts go in as limits and come back as results: units available and room before the
    // call, units consumed and bytes produced after it.
    run.consumed = static_cast<uint32_t>(units.size());
    run.produced = room;
    run.substitutions = kUntouched;
    errno = 0;
    // Room 0 passes a null target, which asks the call to measure only.
    run.rc = call_from_ucs(object, source, &run.consumed, room == 0 ? nullptr : out.data(),
                           &run.produced, &run.substitutions);
    run.err = errno;
    for (std::size_t i = room; i < out.size(); ++i) run.guard_intact &= out[i] == kGuard;
    // The minimum keeps a reported count above the room from copying guard bytes into the result.
    // After a measuring call bytes stays empty, and produced alone tells the size.
    if (room != 0) run.bytes.assign(out.begin(), out.begin() + std::min(run.produced, room));
    return run;
}

KernelRun run_to_ucs(UconvObject& object, const std::vector<uint8_t>& bytes, uint32_t room) {
    const uint8_t* source;
    auto source_block = odd_copy(bytes.data(), bytes.size(), &source);
    // Output at an odd address as well: host buffers need not be aligned.
    std::vector<uint8_t> out(1 + 2 * room + kGuardBytes, kGuard);
    KernelRun run;
    run.consumed = static_cast<uint32_t>(bytes.size());
    run.produced = room;
    run.substitutions = kUntouched;
    errno = 0;
    run.rc = call_to_ucs(object, source, &run.consumed, room == 0 ? nullptr : out.data() + 1,
                         &run.produced, &run.substitutions);
    run.err = errno;
    // Room counts units here, so with room 3 the output takes bytes 1 to 6 and the guard starts at
    // 7.
    for (std::size_t i = 1 + 2 * room; i < out.size(); ++i) run.guard_intact &= out[i] == kGuard;
    if (room != 0)
        for (uint32_t i = 0; i < std::min(run.produced, room); ++i)
            run.units.push_back(load_u16le(out.data() + 1 + 2 * i));
    return run;
}

std::string hex(const std::vector<uint8_t>& bytes) {
    std::string s;
    // Two digits, a space and the terminating null fill the four bytes exactly. The last space is
    // removed at the end, and empty input gives an empty string.
    char buf[4];
    for (uint8_t b : bytes) {
        std::snprintf(buf, sizeof buf, "%02X ", b);
        s += buf;
    }
    if (!s.empty()) s.pop_back();
    return s;
}

std::string hex(const std::vector<uint16_t>& units) {
    std::string s;
    char buf[6];
    for (uint16_t u : units) {
        std::snprintf(buf, sizeof buf, "%04X ", u);
        s += buf;
    }
    if (!s.empty()) s.pop_back();
    return s;
}

}  // namespace zeq::test
