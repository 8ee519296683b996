// From a code set name to a loaded table: the directory list to search, the
// search, the cache, and a memo that lets a table found once be opened again
// without touching the file system.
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

// Tests only: forgets the library's own directories and the memo.
void table_locate_reset_for_test();

}  // namespace zeq
