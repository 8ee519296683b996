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

// dir + "\uconvTab\" + file into `path` (kTablePathMax + 1 bytes), when it
// fits; false (nothing written) when it would pass kTablePathMax.
bool build_path(char* path, const char* dir, std::size_t dir_length, const char* file,
                std::size_t file_length) {
    if (dir_length + kTableDirLength + file_length > kTablePathMax) return false;
    std::memcpy(path, dir, dir_length);
    std::memcpy(path + dir_length, kTableDir, kTableDirLength);
    std::memcpy(path + dir_length + kTableDirLength, file, file_length);
    path[dir_length + kTableDirLength + file_length] = '\0';
    return true;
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
    // cannot change the text under it. Without memory for the copy the
    // search reports no memory (6 with ENOMEM) rather than a missing table.
    const char* value = platform_getenv("LOCPATH");
    const char* list = kDefaultRoot;
    bool default_tried = true;
    char* copy = nullptr;
    if (value != nullptr && value[0] != '\0') {
        const std::size_t value_size = std::strlen(value) + 1;
        copy = static_cast<char*>(platform_alloc(value_size));
        if (copy == nullptr) {
            errno = ENOMEM;
            return 6;
        }
        std::memcpy(copy, value, value_size);
        list = copy;
        default_tried = std::strcmp(copy, kDefaultRoot) == 0;
    }

    char path[kTablePathMax + 1];
    bool found = false;
    bool skipped_too_long = false;
    const char* pos = list;
    while (!found) {
        if (*pos == '\0') {
            if (default_tried) break;
            pos = kDefaultRoot;
            default_tried = true;
        }
        const char* dir = pos;
        std::size_t dir_length = std::strcspn(pos, ";");
        pos += dir_length;
        if (*pos == ';') ++pos;
        if (dir_length == 0) {
            dir = ".";
            dir_length = 1;
        }

        if (!build_path(path, dir, dir_length, code_set_name, name_length)) {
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
            if (build_path(path, dir, dir_length, file_name, std::strlen(file_name))) {
                found = platform_path_exists(path);
            } else {
                errno = ENAMETOOLONG;
                skipped_too_long = true;
            }
        }
        index_list_free(&index);
    }
    platform_free(copy);

    if (found) {
        std::memcpy(path_out, path, std::strlen(path) + 1);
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
