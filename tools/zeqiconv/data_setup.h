// Where the library will look for its data, and the command's private
// configuration. The library reads "oxtcpcs.cfg" once per process, from the
// first data directory, at the first code page lookup; everything here runs
// before that lookup.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace zeq::cli {

// A path as the file system wants it: the library builds paths with
// backslashes, which mean directory separators on Windows and become slashes
// on POSIX (as the library's own platform layer does).
std::string native_path(const std::string& path);

// The bundled table set beside the program: <exe dir>/../share/zeqiconv
// (build tree and installed layout; when installed, the path from the
// program's directory to the data directory of the installation), else the
// program's own directory when it holds a "uconvTab" (the Windows package).
// Empty when there is none.
std::string find_bundled_data_dir(const std::string& exe_path);

// The first element of a ";"-separated directory list.
std::string first_list_element(const std::string& list);

// The directories that the table search walks for the current LOCPATH, in
// order, "\OXT" included.
std::vector<std::string> table_search_directories();

// "oxtcpcs.cfg" in `dir`, joined the way the library joins it.
std::string config_file_path(const std::string& dir);

// One line of "oxtcpcs.cfg" that the library takes as an entry.
struct ConfigEntry {
    int32_t code_page;
    std::string name;  // at most 64 characters
    int line;
};

struct ConfigFile {
    bool found = false;
    std::string path;
    std::string text;                  // the file's bytes
    std::vector<ConfigEntry> entries;  // in file order
    std::vector<int> malformed_lines;  // line numbers the library ignores
};

// Reads a configuration file with the library's rules (comments and lines
// starting with white space skipped, CR LF and trailing white space removed,
// a decimal number, white space, a name of at most 64 characters).
ConfigFile read_config_file(const std::string& path);

// The name the library will give `code_page` with that configuration: the
// last entry for it, else "UCS-2" for 1200 and 13488, else IBM-%03d.
std::string code_set_name_for(const ConfigFile& config, uint32_t code_page);

// The part of a code set name before its "@" modifiers.
std::string plain_code_set_name(const std::string& name);

// `name` with its "sub" modifier set to `value` ("no" or "yes"), any other
// modifiers kept. Empty when the result would exceed 64 characters.
std::string with_sub_modifier(const std::string& name, const char* value);

// Writes `dir`/oxtcpcs.cfg: the site's file unchanged, then one line naming
// `code_page` as `name` (the last entry for a code page wins). False on
// failure.
bool write_private_config(const std::string& dir, const ConfigFile& site, uint32_t code_page,
                          const std::string& name);

}  // namespace zeq::cli
