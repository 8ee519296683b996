// Finding the table file of a code set: LOCPATH, then "\OXT"; in each the
// subdirectory "uconvTab", the file named like the code set, then "ucstbl.lst".
#pragma once

#include <cstddef>
#include <cstdint>

namespace zeq {

constexpr std::size_t kTablePathMax = 260;  // characters, NUL not counted

// 0 found (path_out, >= 261 bytes); 6 E2BIG name too long; 5 EINVAL not
// found; 100 ENAMETOOLONG not found and a directory was skipped as too long.
int table_search(const char* code_set_name, char* path_out);

// The index list, one heap block: header, then entry_count records sorted by
// code_set. A record holds the code set name from its first byte and the file
// name from byte longest_code_set + 1, both NUL-terminated.
struct TableIndexList {
    uint32_t total_size;
    uint32_t record_size;
    uint32_t header_size;
    uint32_t entry_count;
    uint32_t longest_code_set;
    uint32_t longest_file_name;
};

int index_list_load(const char* dir, std::size_t dir_length, const char* list_name,
                    TableIndexList** list_out);
int index_list_find(const char* code_set_name, const char** file_name_out,
                    const TableIndexList* list);
void index_list_free(TableIndexList** list);
int index_list_compare(const void* a, const void* b);

}  // namespace zeq
