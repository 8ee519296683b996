// The table locator. Its state (the library's own directories and the memo)
// is read without a lock: an open of a table found before puts the list
// together, compares it with the memo's, finds the name's record and raises
// the entry's use count, all with atomic loads and one atomic add. What
// readers may be looking at is never changed or freed: a new list of
// directories or a new memo is a new block, published whole through an
// atomic pointer, and records are only added in front. The table cache's
// mutex orders the writers (QorICONV_Config, a memo's new record) among
// themselves; the search itself runs without it.
#include "locate/table_locate.h"

#include <atomic>
#include <cstdint>
#include <cstring>
#include <new>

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

// The directories added by QorICONV_Config (each call's text whole, newest
// first, ";"-joined), one block per call. A new block replaces the current
// one; the replaced ones stay (readers may still be copying them), linked
// through `older`, until the process ends.
struct OwnList {
    const OwnList* older;
    std::size_t length;
    char text[1];  // length + 1 bytes
};
std::atomic<const OwnList*> g_own{nullptr};

struct MemoRecord {
    const MemoRecord* next;
    TableCacheEntry* entry;
    const char* name;  // in the same block, behind the record
};
// The records found through one directory list text (and one choice about
// the installed tables), in one block with the text.
struct Memo {
    Memo* made_before;  // every memo made, for the tests' reset
    std::atomic<const MemoRecord*> records;
    bool installed;  // whether the memo's search went on to them
    std::size_t length;
    const char* list;
};
// The memo of the list last seen; null: none. A change of the list starts a
// new memo, which forgets every record of the old one; the old one stays
// allocated for readers that may still walk it. A process that changes its
// list more than kMemoMax times gets no further memos: its opens search.
std::atomic<Memo*> g_memo{nullptr};
Memo* g_memos = nullptr;  // under the cache mutex
int g_memo_count = 0;     // under the cache mutex
constexpr int kMemoMax = 64;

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

bool build_list(ListText* list) {
    const OwnList* own = g_own.load(std::memory_order_acquire);
    if (own != nullptr && !list->join(own->text, own->length)) return false;
    const char* table_dirs = nullptr;
    const char* locale_dirs = nullptr;
    platform_getenv_both(kTableVariable, kLocaleVariable, &table_dirs, &locale_dirs);
    if (table_dirs != nullptr && !list->join(table_dirs, std::strlen(table_dirs))) return false;
    if (locale_dirs != nullptr && !list->join(locale_dirs, std::strlen(locale_dirs))) return false;
    return true;
}

bool memo_matches(const Memo* memo, const ListText& list, bool installed) {
    return memo != nullptr && memo->installed == installed && memo->length == list.length() &&
           std::memcmp(memo->list, list.text(), memo->length) == 0;
}

TableCacheEntry* memo_find(const Memo* memo, const char* name) {
    for (const MemoRecord* r = memo->records.load(std::memory_order_acquire); r != nullptr; r = r->next)
        if (std::strcmp(r->name, name) == 0) return r->entry;
    return nullptr;
}

// Under the mutex: a new memo for `list`, published; null without memory or
// past kMemoMax (the current memo then stays, and matches no open).
Memo* memo_start_locked(const ListText& list, bool installed) {
    if (g_memo_count >= kMemoMax) return nullptr;
    auto* block = static_cast<uint8_t*>(platform_alloc_lines(sizeof(Memo) + list.length() + 1));
    if (block == nullptr) return nullptr;
    char* text = reinterpret_cast<char*>(block + sizeof(Memo));
    std::memcpy(text, list.text(), list.length() + 1);
    auto* memo = new (block) Memo{g_memos, {nullptr}, installed, list.length(), text};
    g_memos = memo;
    ++g_memo_count;
    g_memo.store(memo, std::memory_order_release);
    return memo;
}

// Remembers the entry found for `name` through `list`. Without memory the
// memo stays as it is: the next open searches again, nothing else changes.
void memo_remember(PlatformMutex* mutex, const char* name, const ListText& list,
                   bool installed, TableCacheEntry* entry) {
    platform_mutex_wait(mutex);
    Memo* memo = g_memo.load(std::memory_order_relaxed);
    if (!memo_matches(memo, list, installed)) memo = memo_start_locked(list, installed);
    if (memo != nullptr && memo_find(memo, name) == nullptr) {
        const std::size_t name_size = std::strlen(name) + 1;
        auto* block = static_cast<uint8_t*>(platform_alloc_lines(sizeof(MemoRecord) + name_size));
        if (block != nullptr) {
            char* name_copy = reinterpret_cast<char*>(block + sizeof(MemoRecord));
            std::memcpy(name_copy, name, name_size);
            auto* record = new (block)
                MemoRecord{memo->records.load(std::memory_order_relaxed), entry, name_copy};
            memo->records.store(record, std::memory_order_release);
        }
    }
    platform_mutex_release(mutex);
}

void no_memory(OpenOutcome* outcome, const char* name, const char* reason) {
    open_outcome_set(outcome, OpenStatus::kNoMemory, name, nullptr, reason);
}

}  // namespace

int table_directories_prepend(const char* directory) {
    PlatformMutex* mutex = table_cache_mutex();
    if (mutex == nullptr) return 6;
    const std::size_t length = std::strlen(directory);
    platform_mutex_wait(mutex);
    const OwnList* current = g_own.load(std::memory_order_relaxed);
    // Each call's text goes whole in front, as a ";" list of its own.
    const std::size_t text_length = length + (current != nullptr ? 1 + current->length : 0);
    auto* own = static_cast<OwnList*>(platform_alloc_lines(sizeof(OwnList) + text_length));
    if (own == nullptr) {
        platform_mutex_release(mutex);
        return 6;
    }
    own->older = current;
    own->length = text_length;
    std::memcpy(own->text, directory, length);
    if (current != nullptr) {
        own->text[length] = ';';
        std::memcpy(own->text + length + 1, current->text, current->length);
    }
    own->text[text_length] = '\0';
    g_own.store(own, std::memory_order_release);
    platform_mutex_release(mutex);
    return 0;
}

int table_directory_list(char** text_out) {
    *text_out = nullptr;
    ListText list;
    if (!build_list(&list)) return 6;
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
    ListText list;
    if (!build_list(&list)) return kSearchNoMemory;
    const char* const* after = nullptr;
    const std::size_t after_count = installed_directories(installed_wanted(), &after);
    return table_search_list(code_set_name, list.text(), list.length(), path_out, nullptr, after,
                             after_count);
}

int table_locate(const char* code_set_name, TableCacheEntry** entry_out, OpenOutcome* outcome) {
    *entry_out = nullptr;
    if (code_set_name == nullptr) return table_search_list(nullptr, nullptr, 0, nullptr, outcome);

    const char* const* after = nullptr;
    const bool installed = installed_wanted();
    const std::size_t after_count = installed_directories(installed, &after);
    ListText list;
    if (!build_list(&list)) {
        no_memory(outcome, code_set_name, "no memory for the directory list");
        return 6;
    }
    const Memo* memo = g_memo.load(std::memory_order_acquire);
    if (memo_matches(memo, list, installed)) {
        if (TableCacheEntry* entry = memo_find(memo, code_set_name)) {
            table_cache_hold(entry);
            open_outcome_set(outcome, OpenStatus::kOpened, code_set_name, entry->table.path, "");
            *entry_out = entry;
            return 0;
        }
    }
    // A table not found before: the search, the load, and the mutex for the
    // memo's new record.
    PlatformMutex* mutex = table_cache_mutex();
    if (mutex == nullptr) {
        no_memory(outcome, code_set_name, "no memory for the cache's mutex");
        return 6;
    }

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
    g_memo.store(nullptr, std::memory_order_release);
    while (g_memos != nullptr) {
        Memo* before = g_memos->made_before;
        const MemoRecord* r = g_memos->records.load(std::memory_order_relaxed);
        while (r != nullptr) {
            const MemoRecord* next = r->next;
            platform_free_lines(const_cast<MemoRecord*>(r));
            r = next;
        }
        platform_free_lines(g_memos);
        g_memos = before;
    }
    g_memo_count = 0;
    const OwnList* own = g_own.exchange(nullptr, std::memory_order_acq_rel);
    while (own != nullptr) {
        const OwnList* older = own->older;
        platform_free_lines(const_cast<OwnList*>(own));
        own = older;
    }
    platform_mutex_release(mutex);
}
#endif

}  // namespace zeq
