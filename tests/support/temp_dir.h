// Temporary directories of the tests: under the system's temporary
// directory (TMPDIR when set, else /tmp), never at a fixed place.
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

namespace zeq::test_support {

// A mkdtemp pattern under the temporary directory: ".../<prefix>-XXXXXX",
// NUL-terminated, to be passed to mkdtemp(pattern.data()).
inline std::vector<char> temp_dir_pattern(const std::string& prefix) {
    const std::string text = (std::filesystem::temp_directory_path() / (prefix + "-XXXXXX")).string();
    std::vector<char> pattern(text.begin(), text.end());
    pattern.push_back('\0');
    return pattern;
}

// A fresh empty directory, removed with everything in it when the object
// goes. path() is empty when it could not be made.
class TempDir {
public:
    explicit TempDir(const std::string& prefix = "zeq-test") {
        std::vector<char> pattern = temp_dir_pattern(prefix);
        if (::mkdtemp(pattern.data()) != nullptr) path_ = pattern.data();
    }
    ~TempDir() {
        std::error_code ec;
        if (!path_.empty()) std::filesystem::remove_all(path_, ec);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::string& path() const { return path_; }
    std::filesystem::path fs_path() const { return path_; }
    std::string str() const { return path_; }
    std::string file(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

}  // namespace zeq::test_support
