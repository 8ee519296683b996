// Finding the table file of a code set: LOCPATH, then "\OXT", then the tables
// installed with the library; in each the subdirectory "uconvTab", the file
// named like the code set, then "ucstbl.lst".
#pragma once

#include <cstddef>
#include <cstdint>

namespace zeq {

constexpr std::size_t kTablePathMax = 260;  // characters, NUL not counted

struct OpenOutcome;

// Results of the search, one meaning each (the result is all it reports).
enum SearchResult : int {
    kSearchFound = 0,               // path_out holds the path
    kSearchNotFound = 5,            // no directory holds a table for the name
    kSearchNameTooLong = 10,        // the name cannot make a table path
    kSearchNoMemory = 6,            // an index list could not be read for want of memory
    kSearchDirectoryTooLong = 100,  // not found, and a directory was skipped
                                    // because its path would be too long
};

// A SearchResult; path_out holds at least 261 bytes. Searches the table directory list of table_directory_list (table_locate.h).
int table_search(const char* code_set_name, char* path_out);
// The same over the list text given (`list_length` bytes, not NUL-terminated;
// empty: the default root alone), then over the `after_count` directories of
// `after` (each one NUL-terminated, searched after the default root),
// recording a failure in *outcome (may be null).
int table_search_list(const char* code_set_name, const char* list, std::size_t list_length,
                      char* path_out, OpenOutcome* outcome, const char* const* after = nullptr,
                      std::size_t after_count = 0);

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

// Reads dir (its first dir_length bytes) + list_name. 0 with a new list in
// *list_out; 1 on any failure, nothing allocated and *list_out untouched.
int index_list_load(const char* dir, std::size_t dir_length, const char* list_name,
                    TableIndexList** list_out);
// The same, but 6 when the failure was a lack of memory (the open of the
// file included), 1 for every other failure.
int index_list_load_status(const char* dir, std::size_t dir_length, const char* list_name,
                           TableIndexList** list_out);
// 0 with *file_name_out inside `list`; 4 not listed (*file_name_out null);
// 3 no list (*file_name_out null); 1 no memory for the key (untouched).
int index_list_find(const char* code_set_name, const char** file_name_out,
                    const TableIndexList* list);
// Frees *list (null allowed) and sets it to null.
void index_list_free(TableIndexList** list);
// Byte-wise unsigned comparison of two NUL-terminated strings: -1, 0 or 1.
int index_list_compare(const void* a, const void* b);

// The reader of the index list text, exposed for its tests.
//
// A cursor over the text; `pos` never passes `size`, and nothing is read at
// or after text[size].
struct IndexListCursor {
    char* text;
    std::size_t size;
    std::size_t pos;
};
// Moves to the next token position: true there, false when the list ends
// (end of the text, or a ";" at a token position). *line_feed tells whether
// a line feed was passed on the way.
bool index_list_skip(IndexListCursor* cursor, bool* line_feed);
// Takes the token at the cursor: its start and length. The white-space byte
// that ends it is passed too, and with `terminate` it becomes a NUL. A token
// that runs to the end of the text ends there (nothing is written).
std::size_t index_list_token(IndexListCursor* cursor, bool terminate, const char** token);
// One pass over the text. With `records` null it measures into `list`
// (entry_count, longest_code_set, longest_file_name, which start at 0);
// otherwise it writes the entries into `records`, list->record_size apart.
void index_list_scan(char* text, std::size_t size, TableIndexList* list, uint8_t* records);

}  // namespace zeq
