// The command's data directories: paths as the file system wants them, and
// what to say when a pair has no tables.
#pragma once

#include <string>

#include "zeqiconv_stream.h"

namespace zeq::cli {

// A path as the file system wants it: the library builds paths with
// backslashes, which mean directory separators on Windows and become slashes
// on POSIX (as the library's own platform layer does).
std::string native_path(const std::string& path);

// --no-installed-tables: the library searches only the directories given
// (--data, ZEQICONV_PATH, LOCPATH, \OXT), not the tables installed with it.
// Before the first lookup. False when the environment refuses.
bool search_given_directories_only();

// Why an open was refused for want of tables: the library's reason (the
// table missing) and the directories it searched, and, when the built-in
// tables could stand in (`builtin_possible`), the option that asks for them.
std::string no_tables_text(const ZeqDescription& d, bool builtin_possible);

// The first element of a ";"-separated directory list.
std::string first_list_element(const std::string& list);

}  // namespace zeq::cli
