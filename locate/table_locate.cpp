// The table locator. Its state (the library's own directories and the memo)
// is guarded by the table cache's mutex, taken once per open: the list is
// put together, compared with the memo's and, on a hit, the entry's use
// count raised, all in that one hold. The search itself runs without it.
#include "locate/table_locate.h"

#include <cerrno>
#include <cstring>

#include "locate/open_outcome.h"
#include "locate/table_cache.h"
#include "locate/table_search.h"
#include "platform/alloc.h"
#include "platform/platform.h"

namespace zeq {

namespace {

constexpr char kTableVariable[] = "ZEQICONV_PATH";
constexpr char kLocaleVariable[] = "LOCPATH";
// Set and not empty: the search ends at the default root, without the tables
// installed with the library.
constexpr char kGivenOnlyVariable[] = "ZEQICONV_NO_INSTALLED_TABLES";
constexpr char kDefaultRoot[] = "\\OXT";

// Where the tables installed with the library lie, from the library's own
// file: ","-separated directories relative to the directory holding it (the
// installed layout, the build tree, the unpacked Windows package with
// "uconvTab" beside the DLL); then the installation's data directory.
#ifndef ZEQ_DATA_FROM_LIBRARY
#define ZEQ_DATA_FROM_LIBRARY "../share/zeqiconv,share/zeqiconv,."
#endif
#ifndef ZEQ_INSTALL_DATA_DIR
#define ZEQ_INSTALL_DATA_DIR ""
#endif

// Guarded by the cache mutex.
char* g_own_list = nullptr;  // QorICONV_Config's directories; null: none
std::size_t g_own_length = 0;

struct MemoRecord {
    MemoRecord* next;
    TableCacheEntry* entry;
    const char* name;  // in the same block, behind the record
};
// The list text the memo's records were found through (a block of its own;
// null: no memo), and the records.
char* g_memo_list = nullptr;
std::size_t g_memo_length = 0;
MemoRecord* g_memo = nullptr;
bool g_memo_installed = false;  // whether the memo's search went on to them

// The installed directories that hold a "uconvTab", found once per process,
// in one block each (g_installed[i]); their count.
constexpr std::size_t kInstalledMax = 4;
const char* g_installed[kInstalledMax];
std::size_t g_installed_count = 0;
PlatformOnce g_installed_once = ZEQ_PLATFORM_ONCE_INIT;

// A growing text, on the stack while it fits; no std::string, whose memory
// would bypass the allocation hook.
class ListText {
public:
    ListText() { local_[0] = '\0'; }
    ~ListText() { platform_free(heap_); }
    ListText(const ListText&) = delete;
    ListText& operator=(const ListText&) = delete;

    bool append(const char* text, std::size_t length) {
        if (length_ + length + 1 > capacity_) {
            std::size_t capacity = 2 * capacity_;
            while (capacity < length_ + length + 1) capacity *= 2;
            auto* grown = static_cast<char*>(platform_alloc(capacity));
            if (grown == nullptr) return false;
            std::memcpy(grown, text_, length_);
            platform_free(heap_);
            heap_ = grown;
            text_ = grown;
            capacity_ = capacity;
        }
        std::memcpy(text_ + length_, text, length);
        length_ += length;
        text_[length_] = '\0';
        return true;
    }
    // Appends `part` behind a ";" when something stands before it.
    bool join(const char* part, std::size_t length) {
        if (length == 0) return true;
        if (length_ != 0 && !append(";", 1)) return false;
        return append(part, length);
    }
    const char* text() const { return text_; }
    std::size_t length() const { return length_; }

private:
    char local_[1024];  // not cleared: only the first length_ + 1 bytes are read
    char* heap_ = nullptr;
    char* text_ = local_;
    std::size_t length_ = 0;
    std::size_t capacity_ = sizeof local_;
};

// `dir` with the "name/.." pairs taken out and the "." elements dropped, so
// that one directory reached from two sides reads the same. Backslashes and
// slashes both separate; `separator` joins the elements.
std::size_t normalize_directory(char* dir, char separator) {
    auto is_separator = [](char c) { return c == '/' || c == '\\'; };
    char* out = dir;  // never passes `in`: each element is written where it
                      // stood or before, its separator in front of it
    const char* in = dir;
    if (is_separator(*in)) {
        *out++ = separator;
        ++in;
    }
    char* const base = out;
    while (*in != '\0') {
        const char* element = in;
        while (*in != '\0' && !is_separator(*in)) ++in;
        const std::size_t length = static_cast<std::size_t>(in - element);
        if (*in != '\0') ++in;
        if (length == 0 || (length == 1 && element[0] == '.')) continue;
        if (length == 2 && element[0] == '.' && element[1] == '.' && out != base) {
            char* last = out;  // the start of the last element kept
            while (last != base && !is_separator(last[-1])) --last;
            if (!(out - last == 2 && last[0] == '.' && last[1] == '.')) {
                out = last == base ? base : last - 1;
                continue;
            }
        }
        if (out != base) *out++ = separator;
        std::memmove(out, element, length);
        out += length;
    }
    if (out == dir) *out++ = '.';
    *out = '\0';
    return static_cast<std::size_t>(out - dir);
}

// Keeps `dir` (its first `length` bytes, then `tail`) when it holds a
// "uconvTab" and is not kept already.
void keep_installed(const char* dir, std::size_t length, const char* tail) {
    // The system's own separator, as the directory is written (Windows gives
    // backslashes).
    const char separator = std::memchr(dir, '\\', length) != nullptr ? '\\' : '/';
    if (g_installed_count == kInstalledMax) return;
    const std::size_t tail_length = std::strlen(tail);
    auto* copy = static_cast<char*>(platform_alloc(length + 1 + tail_length + sizeof "/uconvTab"));
    if (copy == nullptr) return;
    std::memcpy(copy, dir, length);
    std::size_t size = length;
    if (tail_length != 0) {
        if (size != 0) copy[size++] = '/';
        std::memcpy(copy + size, tail, tail_length);
        size += tail_length;
    }
    copy[size] = '\0';
    size = normalize_directory(copy, separator);
    copy[size] = separator;
    std::memcpy(copy + size + 1, "uconvTab", sizeof "uconvTab");
    bool keep = platform_path_exists(copy);
    copy[size] = '\0';
    for (std::size_t i = 0; keep && i < g_installed_count; ++i)
        keep = std::strcmp(g_installed[i], copy) != 0;
    if (keep)
        g_installed[g_installed_count++] = copy;
    else
        platform_free(copy);
}

void find_installed() {
    char path[4096];
    std::size_t length = platform_library_path(path, sizeof path);
    while (length != 0 && path[length - 1] != '/' && path[length - 1] != '\\') --length;
    if (length > 1) --length;  // the separator, unless it is the root
    if (length != 0) {
        const char* pos = ZEQ_DATA_FROM_LIBRARY;
        for (;;) {
            const char* semicolon = std::strchr(pos, ',');
            const std::size_t tail_length =
                semicolon != nullptr ? static_cast<std::size_t>(semicolon - pos) : std::strlen(pos);
            char tail[256];
            if (tail_length < sizeof tail) {
                std::memcpy(tail, pos, tail_length);
                tail[tail_length] = '\0';
                keep_installed(path, length, tail);
            }
            if (semicolon == nullptr) break;
            pos = semicolon + 1;
        }
    }
    if (ZEQ_INSTALL_DATA_DIR[0] != '\0')
        keep_installed(ZEQ_INSTALL_DATA_DIR, std::strlen(ZEQ_INSTALL_DATA_DIR), "");
}

// The installed directories the search goes on to now, and their count: none
// while ZEQICONV_NO_INSTALLED_TABLES is set.
std::size_t installed_directories(bool wanted, const char* const** dirs) {
    *dirs = g_installed;
    if (!wanted) return 0;
    platform_once(&g_installed_once, find_installed);
    return g_installed_count;
}

bool installed_wanted() {
    const char* value = platform_getenv(kGivenOnlyVariable);
    return value == nullptr || value[0] == '\0';
}

// Under the mutex.
bool build_list(ListText* list) {
    if (!list->join(g_own_list != nullptr ? g_own_list : "", g_own_length)) return false;
    const char* table_dirs = nullptr;
    const char* locale_dirs = nullptr;
    platform_getenv_both(kTableVariable, kLocaleVariable, &table_dirs, &locale_dirs);
    if (table_dirs != nullptr && !list->join(table_dirs, std::strlen(table_dirs))) return false;
    if (locale_dirs != nullptr && !list->join(locale_dirs, std::strlen(locale_dirs))) return false;
    return true;
}

void memo_forget_locked() {
    while (g_memo != nullptr) {
        MemoRecord* next = g_memo->next;
        platform_free(g_memo);
        g_memo = next;
    }
    platform_free(g_memo_list);
    g_memo_list = nullptr;
    g_memo_length = 0;
}

bool memo_matches_locked(const ListText& list, bool installed) {
    return g_memo_list != nullptr && g_memo_installed == installed &&
           g_memo_length == list.length() &&
           std::memcmp(g_memo_list, list.text(), g_memo_length) == 0;
}

TableCacheEntry* memo_find_locked(const char* name) {
    for (MemoRecord* r = g_memo; r != nullptr; r = r->next)
        if (std::strcmp(r->name, name) == 0) return r->entry;
    return nullptr;
}

// Remembers the entry found for `name` through `list`. Without memory the
// memo stays as it is: the next open searches again, nothing else changes.
void memo_remember(PlatformMutex* mutex, const char* name, const ListText& list,
                   bool installed, TableCacheEntry* entry) {
    platform_mutex_wait(mutex);
    if (!memo_matches_locked(list, installed)) {
        memo_forget_locked();
        g_memo_installed = installed;
        auto* copy = static_cast<char*>(platform_alloc(list.length() + 1));
        if (copy != nullptr) {
            std::memcpy(copy, list.text(), list.length() + 1);
            g_memo_list = copy;
            g_memo_length = list.length();
        }
    }
    if (g_memo_list != nullptr && memo_find_locked(name) == nullptr) {
        const std::size_t name_size = std::strlen(name) + 1;
        auto* block = static_cast<uint8_t*>(platform_alloc(sizeof(MemoRecord) + name_size));
        if (block != nullptr) {
            auto* record = reinterpret_cast<MemoRecord*>(block);
            char* name_copy = reinterpret_cast<char*>(block + sizeof(MemoRecord));
            std::memcpy(name_copy, name, name_size);
            record->entry = entry;
            record->name = name_copy;
            record->next = g_memo;
            g_memo = record;
        }
    }
    platform_mutex_release(mutex);
}

void no_memory(OpenOutcome* outcome, const char* name, const char* reason) {
    open_outcome_set(outcome, OpenStatus::kNoMemory, name, nullptr, reason);
    errno = ENOMEM;
}

}  // namespace

int table_directories_prepend(const char* directory) {
    PlatformMutex* mutex = table_cache_mutex();
    if (mutex == nullptr) return 6;
    const std::size_t length = std::strlen(directory);
    platform_mutex_wait(mutex);
    // Each call's text goes whole in front, as a ";" list of its own.
    const std::size_t size = length + (g_own_list != nullptr ? 1 + g_own_length : 0) + 1;
    auto* text = static_cast<char*>(platform_alloc(size));
    if (text == nullptr) {
        platform_mutex_release(mutex);
        return 6;
    }
    std::memcpy(text, directory, length);
    if (g_own_list != nullptr) {
        text[length] = ';';
        std::memcpy(text + length + 1, g_own_list, g_own_length);
    }
    text[size - 1] = '\0';
    platform_free(g_own_list);
    g_own_list = text;
    g_own_length = size - 1;
    platform_mutex_release(mutex);
    return 0;
}

int table_directory_list(char** text_out) {
    *text_out = nullptr;
    PlatformMutex* mutex = table_cache_mutex();
    if (mutex == nullptr) return 6;
    ListText list;
    platform_mutex_wait(mutex);
    const bool built = build_list(&list);
    platform_mutex_release(mutex);
    if (!built) return 6;
    auto* copy = static_cast<char*>(platform_alloc(list.length() + 1));
    if (copy == nullptr) return 6;
    std::memcpy(copy, list.text(), list.length() + 1);
    *text_out = copy;
    return 0;
}

const char* table_config_directory_default(std::size_t* length_out) {
    const char* value = platform_getenv(kTableVariable);
    if (value == nullptr || value[0] == '\0') value = platform_getenv(kLocaleVariable);
    if (value == nullptr) {
        *length_out = 0;
        return nullptr;
    }
    const char* semicolon = std::strchr(value, ';');
    *length_out = semicolon != nullptr ? static_cast<std::size_t>(semicolon - value)
                                       : std::strlen(value);
    return value;
}

int table_directories_walk(int (*visit)(void* context, const char* directory), void* context) {
    char* text = nullptr;
    if (table_directory_list(&text) != 0) return 6;
    const std::size_t length = std::strlen(text);
    // Each element NUL-terminated in a copy of its own: elements have no
    // length limit.
    auto* directory = static_cast<char*>(platform_alloc(length + 1));
    if (directory == nullptr) {
        platform_free(text);
        return 6;
    }
    bool stopped = false;
    const char* pos = text;
    const char* end = text + length;
    while (pos != end && !stopped) {
        const auto* semicolon =
            static_cast<const char*>(std::memchr(pos, ';', static_cast<std::size_t>(end - pos)));
        const std::size_t dir_length =
            static_cast<std::size_t>((semicolon != nullptr ? semicolon : end) - pos);
        std::memcpy(directory, pos, dir_length);
        directory[dir_length] = '\0';
        stopped = visit(context, dir_length == 0 ? "." : directory) != 0;
        pos += dir_length;
        if (pos != end) ++pos;  // the ";"
    }
    const bool only_default = std::strcmp(text, kDefaultRoot) == 0;
    platform_free(directory);
    platform_free(text);
    if (!stopped && !only_default) stopped = visit(context, kDefaultRoot) != 0;
    const char* const* after = nullptr;
    const std::size_t after_count = installed_directories(installed_wanted(), &after);
    for (std::size_t i = 0; i < after_count && !stopped; ++i)
        stopped = visit(context, after[i]) != 0;
    return 0;
}

int table_search(const char* code_set_name, char* path_out) {
    PlatformMutex* mutex = table_cache_mutex();
    if (mutex == nullptr) {
        errno = ENOMEM;
        return 6;
    }
    ListText list;
    platform_mutex_wait(mutex);
    const bool built = build_list(&list);
    platform_mutex_release(mutex);
    if (!built) {
        errno = ENOMEM;
        return 6;
    }
    const char* const* after = nullptr;
    const std::size_t after_count = installed_directories(installed_wanted(), &after);
    return table_search_list(code_set_name, list.text(), list.length(), path_out, nullptr, after,
                             after_count);
}

int table_locate(const char* code_set_name, TableCacheEntry** entry_out, OpenOutcome* outcome) {
    *entry_out = nullptr;
    PlatformMutex* mutex = table_cache_mutex();
    if (mutex == nullptr) {
        no_memory(outcome, code_set_name, "no memory for the cache's mutex");
        return 6;
    }
    if (code_set_name == nullptr) return table_search_list(nullptr, nullptr, 0, nullptr, outcome);

    const char* const* after = nullptr;
    const bool installed = installed_wanted();
    const std::size_t after_count = installed_directories(installed, &after);
    ListText list;
    platform_mutex_wait(mutex);
    if (!build_list(&list)) {
        platform_mutex_release(mutex);
        no_memory(outcome, code_set_name, "no memory for the directory list");
        return 6;
    }
    if (memo_matches_locked(list, installed)) {
        if (TableCacheEntry* entry = memo_find_locked(code_set_name)) {
            table_cache_hold_locked(entry);
            platform_mutex_release(mutex);
            open_outcome_set(outcome, OpenStatus::kOpened, code_set_name, entry->table.path, "");
            *entry_out = entry;
            return 0;
        }
    }
    platform_mutex_release(mutex);

    char path[kTablePathMax + 1];
    int rc = table_search_list(code_set_name, list.text(), list.length(), path, outcome, after,
                               after_count);
    if (rc != 0) return rc;
    open_outcome_set(outcome, OpenStatus::kOpened, code_set_name, path, "");
    TableCacheEntry* entry = nullptr;
    rc = table_cache_acquire_detailed(path, &entry, outcome);
    if (rc != 0) return rc;
    memo_remember(mutex, code_set_name, list, installed, entry);
    *entry_out = entry;
    return 0;
}

#ifdef ZEQ_TEST_SEAMS
void table_locate_reset_for_test() {
    PlatformMutex* mutex = table_cache_mutex();
    if (mutex == nullptr) return;
    platform_mutex_wait(mutex);
    memo_forget_locked();
    platform_free(g_own_list);
    g_own_list = nullptr;
    g_own_length = 0;
    platform_mutex_release(mutex);
}
#endif

}  // namespace zeq
