// Test helpers shared by tests/api and tests/codeset: temporary data
// directories, a scoped LOCPATH, files, allocation-failure control.
#pragma once

#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "codeset/code_set_names.h"
#include "platform/alloc.h"
#include "support/fault_alloc.h"
#include "support/temp_dir.h"

namespace zeq::test {

using Bytes = std::vector<uint8_t>;

using TempDir = zeq::test_support::TempDir;

inline void write_file(const std::string& path, const std::string& content) {
    std::ofstream out(path, std::ios::binary);
    out << content;
}

inline std::optional<std::string> get_env(const char* name) {
    const char* v = std::getenv(name);
    if (v == nullptr) return std::nullopt;
    return std::string(v);
}

inline void set_env(const char* name, const std::optional<std::string>& value) {
    if (value)
        setenv(name, value->c_str(), 1);
    else
        unsetenv(name);
}

// Sets (or unsets) an environment variable for one scope.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const std::optional<std::string>& value)
        : name_(name), saved_(get_env(name)) {
        set_env(name, value);
    }
    ~ScopedEnv() { set_env(name_, saved_); }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    const char* name_;
    std::optional<std::string> saved_;
};

// Every test starts with an unloaded code set name table and no remembered
// configuration directory, and leaves it that way.
class NamesReset {
public:
    NamesReset() { code_set_names_reset_for_test(); }
    ~NamesReset() {
        fault_alloc_fail_at(0);
        code_set_names_reset_for_test();
    }
    NamesReset(const NamesReset&) = delete;
    NamesReset& operator=(const NamesReset&) = delete;
};

inline std::string hex(const Bytes& b) {
    static const char digits[] = "0123456789ABCDEF";
    std::string s;
    for (uint8_t v : b) {
        if (!s.empty()) s += ' ';
        s += digits[v >> 4];
        s += digits[v & 15];
    }
    return s;
}

}  // namespace zeq::test
