// Writing a file whole: a temporary created exclusively beside it, under a
// random name, then renamed over it. For the tools (zeqiconv, zeqtab), on
// Linux and Windows (mingw).
#pragma once

#include <cstdio>
#include <string>

namespace zeq::tools {

// Creates a new, empty file next to `final_path` (same directory, so that the
// final rename stays on one file system), exclusively (O_EXCL: a file or link
// planted at the name is never opened) under a random name, and returns it
// opened for binary writing, with its name in *temp_path. A regular file at
// `final_path` lends it its permissions. Null on failure (errno set).
std::FILE* create_temp_beside(const std::string& final_path, std::string* temp_path);

// Renames `from` to `to`, replacing `to` if it exists. False on failure
// (errno set).
bool replace_file(const std::string& from, const std::string& to);

}  // namespace zeq::tools
