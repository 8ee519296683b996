// Where the library will look for its data, and the site's "oxtcpcs.cfg" as
// the command reads it for its warnings and for -l (the library reads it once
// per process, from the first data directory, at the first code page lookup).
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

// The directories that the table search walks for the current directory
// list, in order, "\OXT" included.
std::vector<std::string> table_search_directories();
// QorICONV_Config(directory), noted for table_search_directories: false when
// the library refuses it.
bool configure_data_directory(const std::string& directory);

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

}  // namespace zeq::cli
