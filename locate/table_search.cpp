// The table search: each directory of LOCPATH (";"-separated, an empty one
// meaning "."), then the default root "\OXT" unless LOCPATH is exactly that;
// in each, "uconvTab\<name>", then the file that "uconvTab\ucstbl.lst"
// names for it. Paths keep backslashes; the platform layer converts them.
#include <cerrno>
#include <cstring>

#include "locate/table_search.h"
#include "platform/alloc.h"
#include "platform/platform.h"

namespace zeq {

namespace {

constexpr char kDefaultRoot[] = "\\OXT";
constexpr char kTableDir[] = "\\uconvTab\\";
constexpr std::size_t kTableDirLength = sizeof kTableDir - 1;  // 10
constexpr char kIndexListName[] = "\\uconvTab\\ucstbl.lst";
// LOCPATH values up to this size (NUL included) are copied to the stack.
constexpr std::size_t kLocalPathListSize = 1024;

// dir + "\uconvTab\" + file into `path` (kTablePathMax + 1 bytes), when it
// fits: its length (never 0, the piece between has 10 characters); 0, with
// nothing written, when it would pass kTablePathMax.
std::size_t build_path(char* path, const char* dir, std::size_t dir_length, const char* file,
                       std::size_t file_length) {
    const std::size_t length = dir_length + kTableDirLength + file_length;
    if (length > kTablePathMax) return 0;
    std::memcpy(path, dir, dir_length);
    std::memcpy(path + dir_length, kTableDir, kTableDirLength);
    std::memcpy(path + dir_length + kTableDirLength, file, file_length);
    path[length] = '\0';
    return length;
}

}  // namespace

int table_search(const char* code_set_name, char* path_out) {
    if (code_set_name == nullptr) {
        errno = EINVAL;
        return 5;
    }
    const std::size_t name_length = std::strlen(code_set_name);
    if (name_length + kTableDirLength >= kTablePathMax) {
        errno = E2BIG;
        return 6;
    }

    // The walk runs over a copy, so that a QorICONV_Config on another thread
    // cannot change the text under it. The copy lives on the stack; only a
    // value longer than that buffer goes to the heap, and without memory for
    // it the search reports no memory (6 with ENOMEM) rather than a missing
    // table.
    const char* value = platform_getenv("LOCPATH");
    const char* list = kDefaultRoot;
    std::size_t list_length = sizeof kDefaultRoot - 1;
    bool default_tried = true;
    char local_copy[kLocalPathListSize];
    char* heap_copy = nullptr;
    if (value != nullptr && value[0] != '\0') {
        const std::size_t value_size = std::strlen(value) + 1;
        char* copy = local_copy;
        if (value_size > sizeof local_copy) {
            heap_copy = static_cast<char*>(platform_alloc(value_size));
            if (heap_copy == nullptr) {
                errno = ENOMEM;
                return 6;
            }
            copy = heap_copy;
        }
        std::memcpy(copy, value, value_size);
        list = copy;
        list_length = value_size - 1;
        default_tried = value_size == sizeof kDefaultRoot &&
                        std::memcmp(copy, kDefaultRoot, sizeof kDefaultRoot) == 0;
    }

    char path[kTablePathMax + 1];
    std::size_t path_length = 0;
    bool found = false;
    bool skipped_too_long = false;
    const char* pos = list;
    const char* end = list + list_length;
    while (!found) {
        if (pos == end) {
            if (default_tried) break;
            pos = kDefaultRoot;
            end = kDefaultRoot + sizeof kDefaultRoot - 1;
            default_tried = true;
        }
        const char* dir = pos;
        const auto* semicolon = static_cast<const char*>(
            std::memchr(pos, ';', static_cast<std::size_t>(end - pos)));
        std::size_t dir_length = static_cast<std::size_t>((semicolon ? semicolon : end) - pos);
        pos += dir_length;
        if (pos != end) ++pos;  // the ";"
        if (dir_length == 0) {
            dir = ".";
            dir_length = 1;
        }

        path_length = build_path(path, dir, dir_length, code_set_name, name_length);
        if (path_length == 0) {
            errno = ENAMETOOLONG;
            skipped_too_long = true;
            continue;
        }
        if (platform_path_exists(path)) {
            found = true;
            break;
        }

        TableIndexList* index = nullptr;
        if (index_list_load(dir, dir_length, kIndexListName, &index) != 0) continue;
        const char* file_name = nullptr;
        if (index_list_find(code_set_name, &file_name, index) == 0) {
            // A file name from the list can be longer than the code set
            // name: a path that would pass the limit skips the directory as
            // too long, like the check above.
            path_length = build_path(path, dir, dir_length, file_name, std::strlen(file_name));
            if (path_length != 0) {
                found = platform_path_exists(path);
            } else {
                errno = ENAMETOOLONG;
                skipped_too_long = true;
            }
        }
        index_list_free(&index);
    }
    platform_free(heap_copy);

    if (found) {
        std::memcpy(path_out, path, path_length + 1);
        return 0;
    }
    if (skipped_too_long) {
        errno = ENAMETOOLONG;
        return 100;
    }
    errno = EINVAL;
    return 5;
}

}  // namespace zeq
