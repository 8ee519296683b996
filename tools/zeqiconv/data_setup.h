// Where the command finds its data when it is told nothing: the bundled
// tables beside the program.
#pragma once

#include <string>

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

}  // namespace zeq::cli
