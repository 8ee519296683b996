#include "data_setup.h"

#include <cerrno>
#include <cctype>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "zeqiconv.h"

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
    const fs::path candidates[] = {dir / ZEQ_DATA_FROM_BIN, dir / ".." / "share" / "zeqiconv",
                                   dir};
    for (const auto& c : candidates) {
        if (fs::is_directory(c / "uconvTab", ec)) {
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

namespace {
std::string g_configured;  // the directories given to QorICONV_Config, newest first
}  // namespace

bool configure_data_directory(const std::string& directory) {
    if (QorICONV_Config(directory.c_str()) != RC_OK) return false;
    g_configured = g_configured.empty() ? directory : directory + ";" + g_configured;
    return true;
}

std::vector<std::string> table_search_directories() {
    // The walk of the library's table search over its directory list (the
    // directories given to QorICONV_Config, ZEQICONV_PATH, LOCPATH): elements
    // verbatim, an empty one meaning ".", no element for a trailing ";", then
    // "\OXT" unless the list is exactly "\OXT"; "\OXT" alone when it is empty.
    std::vector<std::string> dirs;
    std::string value;
    auto join = [&value](const char* part) {
        if (part == nullptr || *part == '\0') return;
        if (!value.empty()) value += ';';
        value += part;
    };
#if !defined(_WIN32)
    // Where the library keeps QorICONV_Config's directories itself; on
    // Windows they stand in LOCPATH.
    join(g_configured.c_str());
#endif
    join(std::getenv("ZEQICONV_PATH"));
    join(std::getenv("LOCPATH"));
    if (!value.empty()) {
        std::size_t pos = 0;
        while (pos < value.size()) {
            std::size_t semi = value.find(';', pos);
            std::size_t end = semi == std::string::npos ? value.size() : semi;
            std::string d = value.substr(pos, end - pos);
            dirs.push_back(d.empty() ? "." : d);
            pos = semi == std::string::npos ? value.size() : semi + 1;
        }
    }
    if (value != "\\OXT") dirs.push_back("\\OXT");
    return dirs;
}

std::string config_file_path(const std::string& dir) {
    std::string sep = (dir.empty() || dir.back() == '\\') ? "" : "\\";
    return dir + sep + "oxtcpcs.cfg";
}

namespace {

bool is_space(unsigned char c) { return std::isspace(c) != 0; }

}  // namespace

ConfigFile read_config_file(const std::string& path) {
    ConfigFile cfg;
    cfg.path = path;
    std::FILE* f = std::fopen(native_path(path).c_str(), "rb");
    if (f == nullptr) return cfg;
    cfg.found = true;
    char chunk[65536];
    std::size_t n;
    while ((n = std::fread(chunk, 1, sizeof chunk, f)) > 0) cfg.text.append(chunk, n);
    std::fclose(f);

    // Lines as the library reads them (in pieces of at most 4095 characters;
    // each piece counts as a line of its own).
    std::size_t pos = 0;
    int line_number = 0;
    bool continuing = false;  // the previous piece had no line end
    while (pos < cfg.text.size()) {
        std::size_t nl = cfg.text.find('\n', pos);
        std::size_t end = nl == std::string::npos ? cfg.text.size() : nl + 1;
        if (end - pos > 4095) end = pos + 4095;
        std::string line = cfg.text.substr(pos, end - pos);
        pos = end;
        if (!continuing) ++line_number;
        continuing = line.empty() || line.back() != '\n';

        if (line.empty() || line[0] == '#' || is_space(static_cast<unsigned char>(line[0])) ||
            line.size() <= 1)
            continue;
        if (line.back() == '\n') {
            line.pop_back();
            if (!line.empty() && line.back() == '\r') line.pop_back();
        }
        while (line.size() > 1 && is_space(static_cast<unsigned char>(line.back()))) line.pop_back();
        const char* start = line.c_str();
        char* after = nullptr;
        errno = 0;
        long value = std::strtol(start, &after, 10);
        if (value > INT32_MAX) value = INT32_MAX;
        if (value < INT32_MIN) value = INT32_MIN;
        if (after == start || *after == '\0' || !is_space(static_cast<unsigned char>(*after))) {
            cfg.malformed_lines.push_back(line_number);
            continue;
        }
        while (*after != '\0' && is_space(static_cast<unsigned char>(*after))) ++after;
        std::string name(after);
        if (name.size() > 64) name.resize(64);
        cfg.entries.push_back({static_cast<int32_t>(value), name, line_number});
    }
    return cfg;
}

}  // namespace zeq::cli
