// The two sides the bundled-table tests compare: ICU's converter of a table's
// name, and the library's table object for the table's code set.
#pragma once

#include <unicode/ucnv.h>

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "converter/table_object.h"
#include "table/uconv_object.h"

namespace zeq::test {

// One line of tools/zeqtab/bundled_tables.lst.
struct BundledTable {
    std::string code_set;
    std::string icu;    // the source column: an ICU converter, or glibc:NAME
    std::string kind;   // "-" or the forced kind
    std::string alias;  // the ICU alias of the code page, or "-"
    // glibc's charmap (and iconv converter) name of a glibc:NAME source, or "".
    std::string glibc() const { return icu.rfind("glibc:", 0) == 0 ? icu.substr(6) : std::string(); }
};
std::vector<BundledTable> bundled_tables();
void PrintTo(const BundledTable& entry, std::ostream* os);
// The tables made from ICU's converters, and those made from glibc's charmaps.
std::vector<BundledTable> icu_tables();
std::vector<BundledTable> glibc_tables();

// The first column of each line of tools/zeqtab/unbundled.lst.
std::vector<std::string> unbundled_sources();

// ICU's converter with stop callbacks: unmappable input is an error, never
// substituted.
class Icu {
public:
    explicit Icu(const std::string& name);
    ~Icu();
    Icu(const Icu&) = delete;
    Icu& operator=(const Icu&) = delete;
    bool ok() const { return cnv_ != nullptr; }
    bool stateful() const { return stateful_; }
    UConverter* converter() { return cnv_; }

    // One UCS-2 value from the initial state; a kind-4 double-byte result
    // without the shift-out and shift-in around it. nullopt: no mapping.
    std::optional<std::string> from_one(uint16_t u);
    // One character (kind 4: a two-byte one is read after a shift-out).
    // nullopt: no mapping, or not one UCS-2 unit.
    std::optional<uint16_t> to_one(const std::string& bytes);
    // One character that may give several units (beyond U+FFFF, several
    // code points); nullopt: no mapping or a lone surrogate.
    std::optional<std::u16string> to_units(const std::string& bytes);
    // Units from the initial state that ICU writes as one character (kind 4:
    // a pair without its shift bytes); nullopt: no mapping, or more than one.
    std::optional<std::string> from_units(const std::u16string& units);
    // True when ICU takes `bytes` for the start of a longer character.
    bool is_prefix(const std::string& bytes);

    // Whole texts, flushed; false when ICU stops.
    bool from_text(const std::u16string& text, std::string* out);
    bool to_text(const std::string& bytes, std::u16string* out);

private:
    UConverter* cnv_ = nullptr;
    bool stateful_ = false;
};

// The library's table object opened with LOCPATH set to the bundled data
// directory, no substitution and no "irv" mapping.
class Lib {
public:
    explicit Lib(const std::string& code_set);
    ~Lib();
    Lib(const Lib&) = delete;
    Lib& operator=(const Lib&) = delete;
    bool ok() const { return object_ != nullptr; }
    int create_result() const { return create_result_; }
    UconvObject* object() { return object_; }
    const uint8_t* image() const;

    std::optional<std::string> from_one(uint16_t u, std::string* problem);
    std::optional<uint16_t> to_one(const std::string& bytes, std::string* problem);
    // The same for characters of several units (the extension section's).
    std::optional<std::string> from_units(const std::u16string& units, std::string* problem);
    std::optional<std::u16string> to_units(const std::string& bytes, std::string* problem);

    // A text converted in pieces of `piece` units (bytes), the object's state
    // carried from piece to piece; a character cut at the end of a piece is
    // offered again with the next. from_text ends with uconv_reset, which
    // closes an open double-byte state. False with *problem on any failure.
    bool from_text(const std::u16string& text, size_t piece, std::string* out, std::string* problem);
    bool to_text(const std::string& bytes, size_t piece, std::u16string* out, std::string* problem);

private:
    UconvObject* object_ = nullptr;
    int create_result_ = -1;
};

std::string hex(const std::string& bytes);

}  // namespace zeq::test
