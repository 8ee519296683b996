// From a code set name to a loaded table: the directory list to search, the
// search, the cache, and a memo that lets a table found once be opened again
// without touching the file system.
//
// After the directories of the list and the default root the search goes on
// to the tables installed with the library, found from the library's own
// file (platform_library_path): ../share/zeqiconv beside its directory (the
// installed layout, wherever the prefix was moved), share/zeqiconv in it (the
// build tree), the directory itself (the unpacked Windows package), then the
// data directory the installation was configured with. The environment
// variable ZEQICONV_NO_INSTALLED_TABLES, set and not empty, ends the
// search at the default root.
#pragma once

#include <cstddef>

namespace zeq {

struct OpenOutcome;
struct TableCacheEntry;

// The table directory list, in search order: the directories added through
// QorICONV_Config where the library keeps them (newest first, each call's
// text whole), then the environment's ZEQICONV_PATH, then its LOCPATH (an
// unset or empty variable adds nothing), joined with ";".
//
// Prepends `directory` to the library's own part: 0, or 6 without memory
// (the list is then as it was).
int table_directories_prepend(const char* directory);
// Copies the whole list, NUL-terminated, into a new platform_alloc block
// (*text_out, freed by the caller). 0, or 6 without memory.
int table_directory_list(char** text_out);
// Calls `visit` with every directory that the table search walks, in its
// order: the elements of the list above (an empty one is "."), "\OXT" unless
// the list is just that, then the directories of the tables installed with
// the library that exist (unless ZEQICONV_NO_INSTALLED_TABLES is set and
// not empty). A non-zero return stops the walk. 0, or 6 without memory.
int table_directories_walk(int (*visit)(void* context, const char* directory), void* context);
// The directory in which "oxtcpcs.cfg" is looked for when QorICONV_Config
// named none: the first element of ZEQICONV_PATH when that is set and not
// empty, else that of LOCPATH when it is set; null when neither. The text is
// the environment's own, up to the first ";" or its end (*length_out).
const char* table_config_directory_default(std::size_t* length_out);

// Finds and loads the table of `code_set_name` (no modifiers): 0 with one
// more use of the cache entry in *entry_out; otherwise the result of the
// search (5, 6, 100) or of the cache (4, 5, 6), *entry_out null. *outcome
// (may be null) records what happened either way.
//
// A table once found and loaded is remembered under its name together with
// the directory list text it was found through: while the list reads the
// same, the next open takes the entry from the memo and makes no file-system
// call at all. Any change of the text (QorICONV_Config, either variable)
// forgets every such memo. A name whose table was not found is searched
// again every time.
int table_locate(const char* code_set_name, TableCacheEntry** entry_out, OpenOutcome* outcome);

#ifdef ZEQ_TEST_SEAMS
// Tests only (built into the tests' library alone): forgets the library's
// own directories and the memo.
void table_locate_reset_for_test();
#endif

}  // namespace zeq
