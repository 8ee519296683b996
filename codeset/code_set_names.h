// Code page number to code set name, with the site's "oxtcpcs.cfg".
#pragma once

#include <cstdint>

#include "zeqiconv.h"

namespace zeq {

struct CodeSetNameEntry {
    int32_t code_page;
    char name[65];
};

struct CodeSetNameTable {
    int32_t count;
    CodeSetNameEntry* entries;
};

// Writes the name (at most 64 characters and a NUL) to name_out (>= 65 bytes).
ResultCode lookup_code_set(uint32_t code_page, char* name_out);
ResultCode load_code_set_names();

// One line of "oxtcpcs.cfg" that is not a comment or blank: an entry, or a
// malformed line (name null) that the load ignores.
struct CodeSetNameLine {
    int32_t line;  // 1-based line number in the file
    bool malformed;
    int32_t code_page;
    const char* name;  // NUL-terminated, valid during the visit only
};
// RC_OK goes on; any other result stops the read and becomes its result.
using CodeSetNameLineVisitor = ResultCode (*)(void* context, const CodeSetNameLine& line);
// Reads "oxtcpcs.cfg" of the configuration directory (below) with the
// load's rules, visiting each entry and malformed line in file order.
// path_out (4096 bytes) receives the file's path as built, or "" when the
// directory could not be chosen. RC_OK; RC_FAILED when the file cannot be
// opened or a line is malformed; RC_NO_MEMORY; or the visitor's stop.
ResultCode read_code_set_names(char* path_out, CodeSetNameLineVisitor visit, void* context);
// The code page that the configuration file gives the name `code_set` (its
// part before any "@" compared with each entry's): RC_OK with the first such
// entry's number, RC_FAILED when no entry gives it, or the load's failure.
ResultCode find_code_page_of_code_set(const char* code_set, uint32_t* code_page_out);
// Calls `visit` for every code page that the configuration file names, in
// ascending order, with the name a lookup gives it (the last entry for a
// number wins); a non-zero return from `visit` stops the walk. RC_OK, or
// RC_NO_MEMORY when the file or the walk ran out of memory.
ResultCode code_set_names_visit(int (*visit)(void* context, uint32_t code_page, const char* name),
                                void* context);

// The directory of the configuration file: set by QorICONV_Config, or by the
// first load from the first element of ZEQICONV_PATH, else of LOCPATH. Null when none. Owned (platform_alloc).
extern char* config_directory;

#ifdef ZEQ_TEST_SEAMS
// Tests only (built into the tests' library alone): forget the loaded table so that the next lookup loads again.
// Not thread-safe; frees config_directory too, and forgets the directories
// QorICONV_Config added to the table search (table_locate_reset_for_test).
void code_set_names_reset_for_test();
#endif

}  // namespace zeq
