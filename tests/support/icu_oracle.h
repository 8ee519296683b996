// ICU as the oracle of the test programs that link it: conversions with the
// stop callbacks (an unconvertible character is a test failure, never a
// substitution) and the byte helpers their messages use.
#pragma once

#include <unicode/ucnv.h>

#include <cstdint>
#include <string>
#include <vector>

namespace zeq::test_support {

using Bytes = std::vector<uint8_t>;

// Opens `name` with the stop callbacks; throws when ICU has no such converter.
UConverter* open_icu(const std::string& name);

Bytes icu_encode(const std::string& converter, const std::u16string& text);
// Decodes `bytes` whole; false (and *text untouched) when ICU reports an error.
bool icu_try_decode(const std::string& converter, const Bytes& bytes, std::u16string* text);
// icu_try_decode that fails the test on an error and then returns "".
std::u16string icu_decode(const std::string& converter, const Bytes& bytes);

Bytes ucs2le(const std::u16string& s);
std::u16string from_ucs2le(const Bytes& b);
std::string hex(const Bytes& b);

}  // namespace zeq::test_support
