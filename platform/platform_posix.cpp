// POSIX implementation of the platform layer.
#include "platform/platform.h"

#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <pthread.h>
#include <sys/stat.h>
#include <stdlib.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstring>

#include "platform/alloc.h"

namespace zeq {

namespace {

// Table paths hold at most 260 characters, so they and every name the
// library builds for the environment fit here; only a long configuration
// directory needs the heap.
constexpr std::size_t kLocalTextSize = 512;

// A copy of the first `length` bytes of `text`, NUL-terminated, with every
// backslash made a slash when `slashes` is set. Kept on the stack when it
// fits, otherwise in a platform_alloc block; c_str() is null when that block
// cannot be had. No std::string: its memory would bypass the
// allocation hook and could throw through the exported functions.
class LocalText {
public:
    LocalText(const char* text, std::size_t length, bool slashes) {
        char* target = local_;
        if (length >= sizeof local_) {
            heap_ = static_cast<char*>(platform_alloc(length + 1));
            if (heap_ == nullptr) return;
            target = heap_;
        }
        if (slashes) {
            for (std::size_t i = 0; i < length; ++i) {
                const char c = text[i];
                target[i] = c == '\\' ? '/' : c;
            }
        } else {
            std::memcpy(target, text, length);
        }
        target[length] = '\0';
        text_ = target;
    }
    ~LocalText() { platform_free(heap_); }
    LocalText(const LocalText&) = delete;
    LocalText& operator=(const LocalText&) = delete;

    const char* c_str() const { return text_; }

private:
    char local_[kLocalTextSize];
    char* heap_ = nullptr;
    const char* text_ = nullptr;
};

// Paths keep their backslashes everywhere in the library; only the name that
// reaches the file system uses slashes.
class NativePath : public LocalText {
public:
    explicit NativePath(const char* path) : LocalText(path, std::strlen(path), true) {}
};

}  // namespace

const char* platform_getenv(const char* name) { return std::getenv(name); }

namespace {

inline uint16_t head_of(const char* text) {
    uint16_t head;
    std::memcpy(&head, text, sizeof head);
    return head;
}

// The value of `entry` ("NAME=value") when its name is `name` (`length`
// characters); null otherwise.
inline const char* value_if_named(const char* entry, const char* name, std::size_t length) {
    if (std::strncmp(entry, name, length) != 0 || entry[length] != '=') return nullptr;
    return entry + length + 1;
}

}  // namespace

// getenv walks the whole environment for each name, and every open asks for
// two that are usually unset; one walk answers both, and most entries are
// passed on their first two bytes. The first entry of a name counts, as for
// getenv.
void platform_getenv_both(const char* first, const char* second, const char** first_value,
                          const char** second_value) {
    const std::size_t first_length = std::strlen(first);
    const std::size_t second_length = std::strlen(second);
    if (environ == nullptr || first_length < 2 || second_length < 2) {
        *first_value = std::getenv(first);
        *second_value = std::getenv(second);
        return;
    }
    const uint16_t first_head = head_of(first);
    const uint16_t second_head = head_of(second);
    const char* a = nullptr;
    const char* b = nullptr;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        // An entry shorter than two bytes ("" or "X") ends within them: its
        // NUL never matches a name's second character.
        const char* e = *entry;
        if (e[0] == '\0') continue;
        const uint16_t head = head_of(e);
        if (head != first_head && head != second_head) continue;
        if (a == nullptr && head == first_head) a = value_if_named(e, first, first_length);
        if (b == nullptr && head == second_head) b = value_if_named(e, second, second_length);
        if (a != nullptr && b != nullptr) break;
    }
    *first_value = a;
    *second_value = b;
}

int platform_putenv(const char* assignment) {
    const char* eq = std::strchr(assignment, '=');
    if (eq == nullptr || eq == assignment) return -1;
    const LocalText name(assignment, static_cast<std::size_t>(eq - assignment), false);
    if (name.c_str() == nullptr) return -1;
    if (eq[1] == '\0') return unsetenv(name.c_str()) == 0 ? 0 : -1;
    return setenv(name.c_str(), eq + 1, 1) == 0 ? 0 : -1;
}

bool platform_config_in_environment() { return false; }

// open with O_NONBLOCK so that a FIFO without writer returns at once, fstat
// to refuse what is not a regular file, then the descriptor made blocking
// again (reads of a regular file never block anyway) and wrapped in a FILE.

namespace {

std::FILE* no_file(FileOpenFailure* failure, FileOpenFailure why) {
    if (failure != nullptr) *failure = why;
    return nullptr;
}

// What a failed system call's errno says, in the layer's own terms.
FileOpenFailure failure_of_errno() {
    return errno == ENOMEM ? FileOpenFailure::kNoMemory : FileOpenFailure::kCannotOpen;
}

}  // namespace

std::FILE* platform_fopen(const char* path, const char* mode, FileOpenFailure* failure) {
    if (failure != nullptr) *failure = FileOpenFailure::kNone;
    const NativePath native(path);
    if (native.c_str() == nullptr) return no_file(failure, FileOpenFailure::kNoMemory);
    if (!platform_system_allocation()) return no_file(failure, FileOpenFailure::kNoMemory);
    const int fd = open(native.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) return no_file(failure, failure_of_errno());
    struct stat st;
    if (fstat(fd, &st) != 0) {
        const FileOpenFailure why = failure_of_errno();
        close(fd);
        return no_file(failure, why);
    }
    if (!S_ISREG(st.st_mode)) {
        close(fd);
        return no_file(failure, FileOpenFailure::kNotRegular);
    }
    const int flags = fcntl(fd, F_GETFL);
    if (flags != -1) fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    std::FILE* file = fdopen(fd, mode);
    if (file == nullptr) {
        const FileOpenFailure why = failure_of_errno();
        close(fd);
        return no_file(failure, why);
    }
    return file;
}

// An existence test only: faccessat with F_OK resolves the path as stat does
// (following links, with the effective ids) but copies no status back, which
// makes the probe the table search makes per open measurably cheaper.
bool platform_path_exists(const char* path) {
    const NativePath native(path);
    if (native.c_str() == nullptr) return false;
    return faccessat(AT_FDCWD, native.c_str(), F_OK, AT_EACCESS) == 0;
}

void platform_display_path(char* path) {
    for (; *path != '\0'; ++path)
        if (*path == '\\') *path = '/';
}

int platform_list_files(const char* path, int (*visit)(void* context, const char* name),
                        void* context) {
    const NativePath native(path);
    if (native.c_str() == nullptr) return kPlatformNoMemory;
    if (!platform_system_allocation()) return kPlatformNoMemory;  // opendir's DIR
    DIR* dir = opendir(native.c_str());
    if (dir == nullptr) return errno == ENOMEM ? kPlatformNoMemory : -1;
    const int fd = dirfd(dir);
    while (const dirent* e = readdir(dir)) {
        struct stat st;
        if (fstatat(fd, e->d_name, &st, 0) != 0 || !S_ISREG(st.st_mode)) continue;
        if (visit(context, e->d_name) != 0) break;
    }
    closedir(dir);
    return 0;
}

struct PlatformMutex {
    pthread_mutex_t mutex;
};

PlatformMutex* platform_mutex_create() {
    auto* m = static_cast<PlatformMutex*>(platform_alloc(sizeof(PlatformMutex)));
    if (m == nullptr) return nullptr;
    pthread_mutex_init(&m->mutex, nullptr);
    return m;
}

void platform_mutex_wait(PlatformMutex* mutex) { pthread_mutex_lock(&mutex->mutex); }

void platform_mutex_release(PlatformMutex* mutex) { pthread_mutex_unlock(&mutex->mutex); }

namespace {

// Waiters of every once-flag sleep on one condition variable; a first run
// is rare, so sharing it costs nothing. Static initialisers: no allocation.
pthread_mutex_t g_once_mutex = PTHREAD_MUTEX_INITIALIZER;
pthread_cond_t g_once_done = PTHREAD_COND_INITIALIZER;

long once_state(const PlatformOnce* once) {
    return __atomic_load_n(&once->state, __ATOMIC_ACQUIRE);
}

void once_publish(PlatformOnce* once, long state) {
    pthread_mutex_lock(&g_once_mutex);
    __atomic_store_n(&once->state, state, __ATOMIC_RELEASE);
    pthread_cond_broadcast(&g_once_done);
    pthread_mutex_unlock(&g_once_mutex);
}

// Sleeps while another thread runs the flag's init; returns the state seen
// after it ended (2 done, 0 failed and to be run again).
long once_wait(PlatformOnce* once) {
    pthread_mutex_lock(&g_once_mutex);
    long state;
    while ((state = once_state(once)) == 1) pthread_cond_wait(&g_once_done, &g_once_mutex);
    pthread_mutex_unlock(&g_once_mutex);
    return state;
}

bool once_claim(PlatformOnce* once) {
    long expected = 0;
    return __atomic_compare_exchange_n(&once->state, &expected, 1L, false, __ATOMIC_ACQ_REL,
                                       __ATOMIC_ACQUIRE);
}

}  // namespace

// A tiny once-flag on the shared word; std::call_once would need a
// std::once_flag per call site and can throw.
void platform_once(PlatformOnce* once, void (*init)()) {
    for (;;) {
        if (once_state(once) == 2) return;
        if (once_claim(once)) {
            init();
            once_publish(once, 2);
            return;
        }
        if (once_wait(once) == 2) return;
    }
}

void platform_once_retry(PlatformOnce* once, bool (*init)()) {
    for (;;) {
        if (once_state(once) == 2) return;
        if (once_claim(once)) {
            once_publish(once, init() ? 2 : 0);
            return;
        }
        if (once_wait(once) == 2) return;
    }
}

bool platform_once_done(const PlatformOnce* once) {
    return __atomic_load_n(&once->state, __ATOMIC_ACQUIRE) == 2;
}

std::size_t platform_library_path(char* path, std::size_t room) {
    Dl_info info;
    if (dladdr(reinterpret_cast<void*>(&platform_library_path), &info) == 0 ||
        info.dli_fname == nullptr)
        return 0;
    const std::size_t length = std::strlen(info.dli_fname);
    if (length == 0 || length >= room) return 0;
    std::memcpy(path, info.dli_fname, length + 1);
    return length;
}

bool platform_is_space(unsigned char c) { return std::isspace(c) != 0; }

}  // namespace zeq
