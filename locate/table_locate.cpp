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

bool memo_matches_locked(const ListText& list) {
    return g_memo_list != nullptr && g_memo_length == list.length() &&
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
                   TableCacheEntry* entry) {
    platform_mutex_wait(mutex);
    if (!memo_matches_locked(list)) {
        memo_forget_locked();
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
    return table_search_list(code_set_name, list.text(), list.length(), path_out, nullptr);
}

int table_locate(const char* code_set_name, TableCacheEntry** entry_out, OpenOutcome* outcome) {
    *entry_out = nullptr;
    PlatformMutex* mutex = table_cache_mutex();
    if (mutex == nullptr) {
        no_memory(outcome, code_set_name, "no memory for the cache's mutex");
        return 6;
    }
    if (code_set_name == nullptr) return table_search_list(nullptr, nullptr, 0, nullptr, outcome);

    ListText list;
    platform_mutex_wait(mutex);
    if (!build_list(&list)) {
        platform_mutex_release(mutex);
        no_memory(outcome, code_set_name, "no memory for the directory list");
        return 6;
    }
    if (memo_matches_locked(list)) {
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
    int rc = table_search_list(code_set_name, list.text(), list.length(), path, outcome);
    if (rc != 0) return rc;
    open_outcome_set(outcome, OpenStatus::kOpened, code_set_name, path, "");
    TableCacheEntry* entry = nullptr;
    rc = table_cache_acquire_detailed(path, &entry, outcome);
    if (rc != 0) return rc;
    memo_remember(mutex, code_set_name, list, entry);
    *entry_out = entry;
    return 0;
}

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

}  // namespace zeq
