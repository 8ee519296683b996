// The index list "ucstbl.lst": pairs of code set name and table file name in
// a free-form text, read into one sorted block for a binary search.
//
// Text rules: tokens are separated by white space (the locale's class); at a
// token position "#" starts a comment up to the line feed and ";" ends the
// list. A code set name is dropped when a line feed stands between it and
// the next token (besides the byte that ended the name), or when the list
// ends behind it.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "locate/table_search.h"
#include "platform/alloc.h"
#include "platform/platform.h"

namespace zeq {

namespace {

constexpr uint32_t kHeaderSize = sizeof(TableIndexList);

uint8_t* records_of(TableIndexList* list) {
    return reinterpret_cast<uint8_t*>(list) + list->header_size;
}
const uint8_t* records_of(const TableIndexList* list) {
    return reinterpret_cast<const uint8_t*>(list) + list->header_size;
}

bool is_space(char c) { return platform_is_space(static_cast<unsigned char>(c)); }

// Reads the whole file into a new block; the size is at least 1. Null when
// it cannot, with *no_memory telling a lack of memory from a file that is
// missing, empty, unreadable or not a regular file.
char* read_whole_file(const char* path, std::size_t* size_out, bool* no_memory) {
    *no_memory = false;
    FileOpenFailure failure = FileOpenFailure::kNone;
    std::FILE* file = platform_fopen(path, "rb", &failure);
    if (file == nullptr) {
        *no_memory = failure == FileOpenFailure::kNoMemory;
        return nullptr;
    }
    char* text = nullptr;
    long end = -1;
    if (std::fseek(file, 0, SEEK_END) == 0) end = std::ftell(file);
    if (end > 0 && std::fseek(file, 0, SEEK_SET) == 0) {
        const auto size = static_cast<std::size_t>(end);
        text = static_cast<char*>(platform_alloc(size));
        if (text == nullptr) {
            *no_memory = true;
        } else if (std::fread(text, size, 1, file) != 1) {
            platform_free(text);
            text = nullptr;
        }
        *size_out = size;
    }
    // An empty file (end 0) is a failure like an unreadable one.
    std::fclose(file);
    return text;
}

}  // namespace

bool index_list_skip(IndexListCursor* c, bool* line_feed) {
    *line_feed = false;
    for (;;) {
        while (c->pos < c->size && is_space(c->text[c->pos])) {
            if (c->text[c->pos] == '\n') *line_feed = true;
            ++c->pos;
        }
        if (c->pos == c->size) return false;
        if (c->text[c->pos] != '#') break;
        // A comment runs to the line feed, which the white-space loop takes.
        while (c->pos < c->size && c->text[c->pos] != '\n') ++c->pos;
        if (c->pos == c->size) return false;
    }
    return c->text[c->pos] != ';';
}

std::size_t index_list_token(IndexListCursor* c, bool terminate, const char** token) {
    const std::size_t start = c->pos;
    while (c->pos < c->size && !is_space(c->text[c->pos])) ++c->pos;
    const std::size_t length = c->pos - start;
    // A last token without white space behind it ends at the end of the
    // text and still counts; nothing is written past the text.
    if (c->pos < c->size) {
        if (terminate) c->text[c->pos] = '\0';
        ++c->pos;
    }
    *token = c->text + start;
    return length;
}

void index_list_scan(char* text, std::size_t size, TableIndexList* list, uint8_t* records) {
    IndexListCursor cursor{text, size, 0};
    const bool filling = records != nullptr;
    uint32_t count = 0;
    bool line_feed = false;
    if (!index_list_skip(&cursor, &line_feed)) {
        if (!filling) list->entry_count = 0;
        return;
    }
    for (;;) {
        const char* code_set;
        const std::size_t code_set_length = index_list_token(&cursor, filling, &code_set);
        if (!index_list_skip(&cursor, &line_feed)) break;
        if (line_feed) continue;  // the name stood alone: the next token is a name
        const char* file_name;
        const std::size_t file_name_length = index_list_token(&cursor, filling, &file_name);
        if (filling) {
            // Both passes see the same text, so the count cannot be passed;
            // the check keeps the writes inside the block all the same.
            if (count == list->entry_count) return;
            uint8_t* record = records + std::size_t{list->record_size} * count;
            std::memcpy(record, code_set, code_set_length);
            record[code_set_length] = '\0';
            uint8_t* file_field = record + list->longest_code_set + 1;
            std::memcpy(file_field, file_name, file_name_length);
            file_field[file_name_length] = '\0';
        } else {
            // Lengths are bounded by the text, which a 32-bit count covers
            // once the block size check in index_list_load has passed.
            if (code_set_length > list->longest_code_set)
                list->longest_code_set = static_cast<uint32_t>(code_set_length);
            if (file_name_length > list->longest_file_name)
                list->longest_file_name = static_cast<uint32_t>(file_name_length);
        }
        ++count;
        if (!index_list_skip(&cursor, &line_feed)) break;
    }
    if (!filling) list->entry_count = count;
}

int index_list_load(const char* dir, std::size_t dir_length, const char* list_name,
                    TableIndexList** list_out) {
    return index_list_load_status(dir, dir_length, list_name, list_out) == 0 ? 0 : 1;
}

int index_list_load_status(const char* dir, std::size_t dir_length, const char* list_name,
                           TableIndexList** list_out) {
    const std::size_t name_length = std::strlen(list_name);
    char* path = static_cast<char*>(platform_alloc(dir_length + name_length + 1));
    if (path == nullptr) return 6;
    std::memcpy(path, dir, dir_length);
    std::memcpy(path + dir_length, list_name, name_length + 1);
    std::size_t size = 0;
    bool no_memory = false;
    char* text = read_whole_file(path, &size, &no_memory);
    platform_free(path);
    if (text == nullptr) return no_memory ? 6 : 1;

    TableIndexList header{};
    index_list_scan(text, size, &header, nullptr);
    // The sizes are 32-bit fields: a list whose block would not fit them
    // (possible only for a text of gigabytes) is refused, never wrapped.
    const uint64_t record_size = uint64_t{header.longest_code_set} + header.longest_file_name + 2;
    const uint64_t total_size = record_size * header.entry_count + kHeaderSize;
    if (size > UINT32_MAX || total_size > UINT32_MAX || total_size > SIZE_MAX) {
        platform_free(text);
        return 1;
    }
    header.record_size = static_cast<uint32_t>(record_size);
    header.header_size = kHeaderSize;
    header.total_size = static_cast<uint32_t>(total_size);
    auto* list = static_cast<TableIndexList*>(platform_alloc(header.total_size));
    if (list == nullptr) {
        platform_free(text);
        return 6;
    }
    *list = header;
    index_list_scan(text, size, list, records_of(list));
    platform_free(text);
    if (list->entry_count > 1)
        std::qsort(records_of(list), list->entry_count, list->record_size, index_list_compare);
    *list_out = list;
    return 0;
}

int index_list_find(const char* code_set_name, const char** file_name_out,
                    const TableIndexList* list) {
    if (list == nullptr) {
        *file_name_out = nullptr;
        return 3;
    }
    const std::size_t name_size = std::strlen(code_set_name) + 1;
    const std::size_t key_size = name_size > list->record_size ? name_size : list->record_size;
    char* key = static_cast<char*>(platform_alloc(key_size));
    if (key == nullptr) return 1;
    std::memcpy(key, code_set_name, name_size);
    const void* found = nullptr;
    if (list->entry_count > 0)
        found = std::bsearch(key, records_of(list), list->entry_count, list->record_size,
                             index_list_compare);
    platform_free(key);
    if (found == nullptr) {
        *file_name_out = nullptr;
        return 4;
    }
    *file_name_out = static_cast<const char*>(found) + list->longest_code_set + 1;
    return 0;
}

void index_list_free(TableIndexList** list) {
    platform_free(*list);
    *list = nullptr;
}

int index_list_compare(const void* a, const void* b) {
    const auto* x = static_cast<const unsigned char*>(a);
    const auto* y = static_cast<const unsigned char*>(b);
    for (;; ++x, ++y) {
        if (*x != *y) return *x < *y ? -1 : 1;
        if (*x == '\0') return 0;
    }
}

}  // namespace zeq
