/*
 * Finds the data directory by probing places relative to the program for a "uconvTab" directory,
 * and adapts path strings for the file system.
 */
#include "data_setup.h"

#include <filesystem>
#include <system_error>

namespace zeq::cli {

namespace fs = std::filesystem;

std::string native_path(const std::string& path) {
#if defined(_WIN32)
    return path;
#else
    std::string p = path;
    for (char& c : p)
        if (c == '\\') c = '/';
    return p;
#endif
}

std::string find_bundled_data_dir(const std::string& exe_path) {
    if (exe_path.empty()) return {};
    std::error_code ec;
    fs::path dir = fs::path(exe_path).parent_path();
#ifndef ZEQ_DATA_FROM_BIN
#define ZEQ_DATA_FROM_BIN "../share/zeqiconv"
#endif
    // Tried in order, the first match wins. An absolute ZEQ_DATA_FROM_BIN replaces dir altogether,
    // as operator/ does with absolute paths.
    const fs::path candidates[] = {dir / ZEQ_DATA_FROM_BIN, dir / ".." / "share" / "zeqiconv",
                                   dir};
    for (const auto& c : candidates) {
        if (fs::is_directory(c / "uconvTab", ec)) {
            // Resolves the "..", so /opt/bin/../share/zeqiconv becomes /opt/share/zeqiconv; if
            // that fails, the unresolved path serves.
            fs::path normal = fs::weakly_canonical(c, ec);
            return (ec ? c : normal).string();
        }
    }
    return {};
}

std::string first_list_element(const std::string& list) {
    std::size_t semi = list.find(';');
    return semi == std::string::npos ? list : list.substr(0, semi);
}

}  // namespace zeq::cli
