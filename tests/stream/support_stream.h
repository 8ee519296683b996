// Helpers of the streaming tests: ICU as the oracle, a stream that converts
// a text fed in pieces, and the test fixture that points the library at the
// bundled tables.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "support/icu_oracle.h"
#include "zeqiconv_stream.h"

namespace zeq::stream_test {

using Bytes = std::vector<uint8_t>;

// The bundled tables used here, one of each kind, with their ICU converters.
struct TableCase {
    uint32_t code_page;
    const char* code_set;
    const char* icu;
    int32_t kind;
};
const std::vector<TableCase>& table_cases();

// LOCPATH is the build's share directory and the code set names are loaded
// afresh; skips when the tables are not built.
class StreamTest : public ::testing::Test {
protected:
    void SetUp() override;
};

// Points LOCPATH at `dir` and forgets the loaded code set names.
void use_data_dir(const std::string& dir);

// ICU with stop callbacks: an unconvertible character fails the test.
using test_support::icu_decode;
using test_support::icu_encode;
// True when ICU decodes `bytes` whole without error.
bool icu_decodes(const std::string& converter, const Bytes& bytes);
// The BMP round-trip set of the converter (no surrogates, no controls below
// U+0040 other than space), every `step`th character.
std::u16string icu_repertoire(const std::string& converter, std::size_t step = 1);
// ICU's substitution bytes of the converter.
Bytes icu_substitution(const std::string& converter);

using test_support::hex;
using test_support::ucs2le;

// RAII stream.
class Stream {
public:
    Stream(const char* from, const char* to, const ZeqOptions* options = nullptr);
    Stream(uint32_t from, uint32_t to, const ZeqOptions* options = nullptr);
    ~Stream() { zeq_close(s_); }
    Stream(const Stream&) = delete;
    Stream& operator=(const Stream&) = delete;
    ZeqStatus open_status() const { return rc_; }
    ZeqStream* get() const { return s_; }
    const ZeqDescription& description() const { return d_; }

private:
    ZeqStream* s_ = nullptr;
    ZeqStatus rc_ = ZEQ_FAILED;
    ZeqDescription d_{};
};

// The outcome of converting a text fed in pieces.
struct Fed {
    ZeqStatus status = ZEQ_OK;  // the first status that is not a step of feeding
    Bytes out;
    uint64_t offset = 0;        // text offset of the stop (consumed before it)
    ZeqError error{};
};

// Feeds `text` in pieces of `piece` bytes (0: all at once) with output room
// of `room` bytes per call (0: plenty), carrying unconsumed bytes over to the
// next piece, the last piece with ZEQ_END. Stops at the first error.
Fed feed(ZeqStream* stream, const Bytes& text, std::size_t piece, std::size_t room = 0);
// The same over a fresh stream.
Fed feed_new(const char* from, const char* to, const Bytes& text, std::size_t piece,
             std::size_t room = 0, const ZeqOptions* options = nullptr);

// ICU's converter `icu` over a whole text with the callbacks of an action:
// decoding gives UCS-2 little-endian, encoding takes it; ICU's error code.
enum class IcuAction { kStop, kSkip, kSubstitute };
UErrorCode icu_convert(const char* icu, bool decode, const Bytes& in, IcuAction action, Bytes* out);

ZeqOptions options(ZeqAction unmappable, ZeqAction invalid);
// Default options that let a pair without tables convert through the
// built-in tables.
ZeqOptions allow_builtin();

}  // namespace zeq::stream_test
