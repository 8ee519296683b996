// POSIX implementation of the platform layer.
#include "platform/platform.h"

#include <pthread.h>
#include <sys/stat.h>

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/alloc.h"

namespace zeq {

namespace {
// Paths keep their backslashes everywhere in the library; only the name that
// reaches the file system uses slashes.
std::string native_path(const char* path) {
    std::string p(path);
    for (char& c : p)
        if (c == '\\') c = '/';
    return p;
}
}  // namespace

const char* platform_getenv(const char* name) { return std::getenv(name); }

int platform_putenv(const char* assignment) {
    const char* eq = std::strchr(assignment, '=');
    if (eq == nullptr || eq == assignment) return -1;
    std::string name(assignment, static_cast<std::size_t>(eq - assignment));
    if (eq[1] == '\0') return unsetenv(name.c_str()) == 0 ? 0 : -1;
    return setenv(name.c_str(), eq + 1, 1) == 0 ? 0 : -1;
}

std::FILE* platform_fopen(const char* path, const char* mode) {
    return std::fopen(native_path(path).c_str(), mode);
}

bool platform_path_exists(const char* path) {
    struct stat st;
    return ::stat(native_path(path).c_str(), &st) == 0;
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

void platform_once(PlatformOnce* once, void (*init)()) {
    // A tiny once-flag on the shared word; std::call_once would need a
    // std::once_flag per call site and can throw.
    auto* state = reinterpret_cast<volatile long*>(&once->state);
    if (__atomic_load_n(state, __ATOMIC_ACQUIRE) == 2) return;
    long expected = 0;
    if (__atomic_compare_exchange_n(state, &expected, 1L, false, __ATOMIC_ACQ_REL,
                                    __ATOMIC_ACQUIRE)) {
        init();
        __atomic_store_n(state, 2L, __ATOMIC_RELEASE);
        return;
    }
    while (__atomic_load_n(state, __ATOMIC_ACQUIRE) != 2) sched_yield();
}

bool platform_is_space(unsigned char c) { return std::isspace(c) != 0; }

}  // namespace zeq
