// End-to-end helpers: conversions through the exported interface, ICU as
// the oracle, and the list of bundled tables.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "support/icu_oracle.h"
#include "zeqiconv.h"

namespace zeq::e2e {

using Bytes = std::vector<uint8_t>;

struct BundledTable {
    std::string code_set;  // IBM-037
    std::string icu;       // ibm-37_P100-1995
    uint32_t code_page;    // 37
};

// The bundled tables, from the build's table list.
const std::vector<BundledTable>& bundled_tables();
const BundledTable& bundled(uint32_t code_page);

// True when the tables of this build are there (LOCPATH names them).
bool tables_present();

// Every test: LOCPATH is the build's share directory and the code set names
// are the defaults. Skips when the tables are missing.
class E2eTest : public ::testing::Test {
protected:
    void SetUp() override;
};

struct Converted {
    ResultCode rc;
    uint32_t length;  // *output_length after the call
    Bytes out;        // the bytes written (length of them, when it fits the capacity)
    bool guard_intact;
};

// One QorICONV_Convert into a buffer of `capacity` bytes.
Converted convert(ConversionHandle* handle, const Bytes& input, uint32_t capacity);
// Init, one Convert with room enough, Term.
Converted convert_once(uint32_t from, uint32_t to, const Bytes& input, uint32_t capacity);

// RAII handle.
class Handle {
public:
    Handle(uint32_t from, uint32_t to);
    ~Handle();
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    ResultCode init_result() const { return rc_; }
    ConversionHandle* get() const { return h_; }
    operator ConversionHandle*() const { return h_; }

private:
    ConversionHandle* h_ = nullptr;
    ResultCode rc_;
};

// ICU conversions with the stop callbacks: an unconvertible character is a
// test failure, never a substitution.
using test_support::icu_decode;
using test_support::icu_encode;
// The BMP code points (no surrogates) of the converter's round-trip set.
std::u16string icu_roundtrip_repertoire(const std::string& converter);
// True when every unit of `text` is in the round-trip set.
bool icu_roundtrips(const std::string& converter, const std::u16string& text);

using test_support::from_ucs2le;
using test_support::hex;
using test_support::ucs2le;

}  // namespace zeq::e2e
