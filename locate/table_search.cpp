// The table search: each directory of the list (";"-separated, an empty one
// meaning "."), then the default root "\OXT" unless the list is exactly that,
// then the directories given after it (the tables installed with the library);
// in each, "uconvTab\<name>", then the file that "uconvTab\ucstbl.lst"
// names for it. Paths keep backslashes; the platform layer converts them.
// The list itself is put together by the table locator (table_locate.cpp).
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

// What one directory's probe found.
enum class Probe { kNone, kFound, kTooLong, kNoMemory };

// One directory: "uconvTab\<name>", then the file that its index list names.
// On kFound `path` holds the path (*path_length its length).
Probe probe_directory(const char* dir, std::size_t dir_length, const char* code_set_name,
                      std::size_t name_length, char* path, std::size_t* path_length) {
    *path_length = build_path(path, dir, dir_length, code_set_name, name_length);
    if (*path_length == 0) return Probe::kTooLong;
    // A path the cache has loaded counts as found whatever has become of
    // the file: a loaded table stays in service for the process's life.
    if (table_cache_contains(path) || platform_path_exists(path)) return Probe::kFound;

    TableIndexList* index = nullptr;
    const int loaded = index_list_load_status(dir, dir_length, kIndexListName, &index);
    if (loaded == 6) return Probe::kNoMemory;
    if (loaded != 0) return Probe::kNone;
    Probe result = Probe::kNone;
    const char* file_name = nullptr;
    const int listed = index_list_find(code_set_name, &file_name, index);
    if (listed == 0) {
        // A file name from the list can be longer than the code set name: a
        // path that would pass the limit skips the directory as too long,
        // like the check of the name.
        *path_length = build_path(path, dir, dir_length, file_name, std::strlen(file_name));
        if (*path_length == 0)
            result = Probe::kTooLong;
        else if (table_cache_contains(path) || platform_path_exists(path))
            result = Probe::kFound;
    } else if (listed == 1) {
        result = Probe::kNoMemory;
    }
    index_list_free(&index);
    return result;
}

}  // namespace

int table_search_list(const char* code_set_name, const char* list, std::size_t list_length,
                      char* path_out, OpenOutcome* outcome, const char* const* after,
                      std::size_t after_count) {
    if (code_set_name == nullptr) {
        open_outcome_set(outcome, OpenStatus::kUnknownCodeSet, "", nullptr, "no code set name");
        return kSearchNotFound;
    }
    const std::size_t name_length = std::strlen(code_set_name);
    if (name_length + kTableDirLength >= kTablePathMax) {
        open_outcome_set(outcome, OpenStatus::kUnknownCodeSet, code_set_name, nullptr,
                         "the code set name is too long for a table path");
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
    Probe probe = Probe::kNone;
    bool skipped_too_long = false;
    const char* pos = list;
    const char* end = list + list_length;
    std::size_t next_after = 0;  // the directories after the default root
    for (;;) {
        const char* dir = pos;
        std::size_t dir_length = 0;
        if (pos == end && !default_tried) {
            pos = kDefaultRoot;
            end = kDefaultRoot + sizeof kDefaultRoot - 1;
            default_tried = true;
        }
        if (pos != end) {
            dir = pos;
            const auto* semicolon = static_cast<const char*>(
                std::memchr(pos, ';', static_cast<std::size_t>(end - pos)));
            dir_length = static_cast<std::size_t>((semicolon ? semicolon : end) - pos);
            pos += dir_length;
            if (pos != end) ++pos;  // the ";"
            if (dir_length == 0) {
                dir = ".";
                dir_length = 1;
            }
        } else if (next_after < after_count) {
            dir = after[next_after++];
            dir_length = std::strlen(dir);
        } else {
            break;
        }

        probe = probe_directory(dir, dir_length, code_set_name, name_length, path, &path_length);
        if (probe == Probe::kTooLong) skipped_too_long = true;
        if (probe == Probe::kFound || probe == Probe::kNoMemory) break;
    }

    if (probe == Probe::kNoMemory) {
        open_outcome_set(outcome, OpenStatus::kNoMemory, code_set_name, nullptr,
                         "no memory to read an index list");
        return kSearchNoMemory;
    }
    if (probe == Probe::kFound) {
        std::memcpy(path_out, path, path_length + 1);
        return kSearchFound;
    }
    open_outcome_set(outcome, OpenStatus::kNoTable, code_set_name, "",
                     "no directory holds a table for the code set");
    return skipped_too_long ? kSearchDirectoryTooLong : kSearchNotFound;
}

}  // namespace zeq
