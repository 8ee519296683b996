// One converter_exec call over a byte vector, with the output in a buffer of
// exactly the room offered followed by guard bytes.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "converter/converter.h"

namespace zeq::test {

using Bytes = std::vector<uint8_t>;

struct Exec {
    std::size_t result = 0;    // the substitutions
    ExecStatus status = ExecStatus::kOk;
    std::size_t consumed = 0;  // input bytes
    std::size_t input_left = 0;
    std::size_t output_left = 0;  // the room less what was written (measuring: wraps)
    Bytes out;                 // the bytes written
    bool guard_intact = true;
};

inline Exec exec(Converter* cd, const Bytes& input, std::size_t room) {
    constexpr std::size_t kGuard = 16;
    Bytes buffer(room + kGuard, 0xEE);
    static const uint8_t kNothing = 0;
    const uint8_t* const start = input.empty() ? &kNothing : input.data();  // never a null pointer
    const ExecResult r = converter_exec(cd, start, input.size(), buffer.data(), room);
    Exec e;
    e.result = r.substitutions;
    e.status = r.status;
    e.consumed = r.consumed;
    e.input_left = input.size() - r.consumed;
    e.output_left = room - r.written;
    const std::size_t written = r.written;
    if (room != 0 && written <= room) e.out.assign(buffer.begin(), buffer.begin() + written);
    for (std::size_t i = room; i < buffer.size(); ++i) {
        if (buffer[i] != 0xEE) e.guard_intact = false;
    }
    if (room == 0) {
        for (uint8_t b : buffer) {
            if (b != 0xEE) e.guard_intact = false;
        }
    }
    return e;
}

// A reset request (a null input): the status and the bytes written.
inline ExecResult reset(Converter* cd, uint8_t* output = nullptr, std::size_t room = 0) {
    return converter_exec(cd, nullptr, 0, output, room);
}

// UCS-2 bytes of a text, little- or big-endian.
inline Bytes ucs2le(const std::u16string& s) {
    Bytes b;
    for (char16_t c : s) {
        b.push_back(static_cast<uint8_t>(c));
        b.push_back(static_cast<uint8_t>(c >> 8));
    }
    return b;
}
inline Bytes ucs2be(const std::u16string& s) {
    Bytes b;
    for (char16_t c : s) {
        b.push_back(static_cast<uint8_t>(c >> 8));
        b.push_back(static_cast<uint8_t>(c));
    }
    return b;
}

inline std::string hex(const Bytes& b) {
    static const char* digits = "0123456789ABCDEF";
    std::string s;
    for (uint8_t x : b) {
        if (!s.empty()) s += ' ';
        s += digits[x >> 4];
        s += digits[x & 15];
    }
    return s;
}

// Opens in the constructor, closes in the destructor.
class Open {
public:
    Open(const char* to, const char* from) : cd_(converter_open(to, from)) {}
    ~Open() {
        if (ok()) converter_close(cd_);
    }
    Open(const Open&) = delete;
    Open& operator=(const Open&) = delete;
    bool ok() const { return cd_ != nullptr && cd_ != invalid_converter(); }
    Converter* get() const { return cd_; }
    operator Converter*() const { return cd_; }

private:
    Converter* cd_;
};

}  // namespace zeq::test
