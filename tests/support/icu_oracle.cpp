/*
 * Converts whole buffers with ICU, opening and closing a converter for each call so that no shift
 * state carries over. Encoding reports an ICU error as a test failure, while icu_try_decode
 * returns it for the caller to judge.
 */
#include "support/icu_oracle.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace zeq::test_support {

UConverter* open_icu(const std::string& name) {
    UErrorCode err = U_ZERO_ERROR;
    UConverter* cnv = ucnv_open(name.c_str(), &err);
    if (U_FAILURE(err)) throw std::runtime_error("ICU cannot open " + name);
    // ICU functions do nothing when handed a failed code, and opening may leave a warning, so the
    // code starts afresh.
    err = U_ZERO_ERROR;
    ucnv_setFromUCallBack(cnv, UCNV_FROM_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &err);
    ucnv_setToUCallBack(cnv, UCNV_TO_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &err);
    return cnv;
}

Bytes icu_encode(const std::string& converter, const std::u16string& text) {
    UConverter* cnv = open_icu(converter);
    UErrorCode err = U_ZERO_ERROR;
    // Four bytes a unit cover a lone double-byte character in a stateful set: shift-out, the pair
    // and shift-in.
    std::vector<char> out(text.size() * 4 + 16);
    const int32_t n = ucnv_fromUChars(cnv, out.data(), static_cast<int32_t>(out.size()),
                                      reinterpret_cast<const UChar*>(text.data()),
                                      static_cast<int32_t>(text.size()), &err);
    ucnv_close(cnv);
    EXPECT_TRUE(U_SUCCESS(err)) << converter << ": " << u_errorName(err);
    // On overflow ICU returns the length it needed, which can exceed the buffer, so n counts only
    // on success.
    return Bytes(out.begin(), out.begin() + (U_SUCCESS(err) ? n : 0));
}

bool icu_try_decode(const std::string& converter, const Bytes& bytes, std::u16string* text) {
    UConverter* cnv = open_icu(converter);
    UErrorCode err = U_ZERO_ERROR;
    std::u16string out(bytes.size() + 16, u'\0');
    const int32_t n = ucnv_toUChars(cnv, reinterpret_cast<UChar*>(out.data()),
                                    static_cast<int32_t>(out.size()),
                                    reinterpret_cast<const char*>(bytes.data()),
                                    static_cast<int32_t>(bytes.size()), &err);
    ucnv_close(cnv);
    if (U_FAILURE(err)) return false;
    out.resize(n);
    *text = out;
    return true;
}

std::u16string icu_decode(const std::string& converter, const Bytes& bytes) {
    std::u16string text;
    EXPECT_TRUE(icu_try_decode(converter, bytes, &text))
        << converter << " cannot decode " << hex(bytes);
    return text;
}

Bytes ucs2le(const std::u16string& s) {
    Bytes b;
    b.reserve(2 * s.size());
    for (char16_t c : s) {
        // Low byte first: U+65E5 becomes E5 65. Surrogates are written as they stand, paired or
        // not.
        b.push_back(static_cast<uint8_t>(c));
        b.push_back(static_cast<uint8_t>(c >> 8));
    }
    return b;
}

std::u16string from_ucs2le(const Bytes& b) {
    std::u16string s;
    // An odd last byte is dropped. Adding to i, rather than subtracting from size(), keeps empty
    // input from wrapping around.
    for (std::size_t i = 0; i + 1 < b.size(); i += 2) {
        s += static_cast<char16_t>(b[i] | (b[i + 1] << 8));
    }
    return s;
}

std::string hex(const Bytes& b) {
    static const char* digits = "0123456789ABCDEF";
    std::string s;
    for (uint8_t x : b) {
        // The space goes before each byte but the first, so 41 and 0A give "41 0A" with none at
        // the end.
        if (!s.empty()) s += ' ';
        s += digits[x >> 4];
        s += digits[x & 15];
    }
    return s;
}

}  // namespace zeq::test_support
