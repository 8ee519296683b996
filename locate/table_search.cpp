// The table search: each directory of the list (";"-separated, an empty one
// meaning "."), then the default root "\OXT" unless the list is exactly that;
// in each, "uconvTab\<name>", then the file that "uconvTab\ucstbl.lst"
// names for it. Paths keep backslashes; the platform layer converts them.
// The list itself is put together by the table locator (table_locate.cpp).
#include <cerrno>
#include <cstring>

#include "locate/open_outcome.h"
#include "locate/table_cache.h"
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

int table_search_list(const char* code_set_name, const char* list, std::size_t list_length,
                      char* path_out, OpenOutcome* outcome) {
    if (code_set_name == nullptr) {
        open_outcome_set(outcome, OpenStatus::kUnknownCodeSet, "", nullptr, "no code set name");
        errno = EINVAL;
        return kSearchNotFound;
    }
    const std::size_t name_length = std::strlen(code_set_name);
    if (name_length + kTableDirLength >= kTablePathMax) {
        open_outcome_set(outcome, OpenStatus::kUnknownCodeSet, code_set_name, nullptr,
                         "the code set name is too long for a table path");
        errno = E2BIG;
        return kSearchNameTooLong;
    }

    bool default_tried = true;
    if (list == nullptr || list_length == 0) {
        list = kDefaultRoot;
        list_length = sizeof kDefaultRoot - 1;
    } else {
        default_tried = list_length == sizeof kDefaultRoot - 1 &&
                        std::memcmp(list, kDefaultRoot, list_length) == 0;
    }

    char path[kTablePathMax + 1];
    std::size_t path_length = 0;
    bool found = false;
    bool skipped_too_long = false;
    bool no_memory = false;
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
        // A path the cache has loaded counts as found whatever has become of
        // the file: a loaded table stays in service for the process's life.
        if (table_cache_contains(path) || platform_path_exists(path)) {
            found = true;
            break;
        }

        TableIndexList* index = nullptr;
        const int loaded = index_list_load_status(dir, dir_length, kIndexListName, &index);
        if (loaded == 6) {
            no_memory = true;
            break;
        }
        if (loaded != 0) continue;
        const char* file_name = nullptr;
        const int listed = index_list_find(code_set_name, &file_name, index);
        if (listed == 0) {
            // A file name from the list can be longer than the code set
            // name: a path that would pass the limit skips the directory as
            // too long, like the check above.
            path_length = build_path(path, dir, dir_length, file_name, std::strlen(file_name));
            if (path_length != 0) {
                found = table_cache_contains(path) || platform_path_exists(path);
            } else {
                errno = ENAMETOOLONG;
                skipped_too_long = true;
            }
        } else if (listed == 1) {
            no_memory = true;
        }
        index_list_free(&index);
        if (no_memory) break;
    }

    if (no_memory) {
        open_outcome_set(outcome, OpenStatus::kNoMemory, code_set_name, nullptr,
                         "no memory to read an index list");
        errno = ENOMEM;
        return kSearchNoMemory;
    }
    if (found) {
        std::memcpy(path_out, path, path_length + 1);
        return kSearchFound;
    }
    open_outcome_set(outcome, OpenStatus::kNoTable, code_set_name, "",
                     "no directory holds a table for the code set");
    if (skipped_too_long) {
        errno = ENAMETOOLONG;
        return kSearchDirectoryTooLong;
    }
    errno = EINVAL;
    return kSearchNotFound;
}

}  // namespace zeq
