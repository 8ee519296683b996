// Win32 implementation of the platform layer: the real runtime calls.
#include "platform/platform.h"

#include <windows.h>
#include <sys/stat.h>

#include <cctype>
#include <cstdlib>
#include <cstring>

namespace zeq {

const char* platform_getenv(const char* name) { return std::getenv(name); }

int platform_putenv(const char* assignment) { return _putenv(assignment) == 0 ? 0 : -1; }

std::FILE* platform_fopen(const char* path, const char* mode) { return std::fopen(path, mode); }

bool platform_path_exists(const char* path) {
    struct _stat st;
    return _stat(path, &st) == 0;
}

struct PlatformMutex;  // a HANDLE in disguise

int platform_list_files(const char* path, int (*visit)(void* context, const char* name),
                        void* context) {
    char pattern[MAX_PATH + 3];
    const std::size_t length = std::strlen(path);
    if (length + 3 > sizeof pattern) return -1;
    std::memcpy(pattern, path, length);
    std::memcpy(pattern + length, "\\*", 3);
    WIN32_FIND_DATAA data;
    HANDLE find = FindFirstFileA(pattern, &data);
    if (find == INVALID_HANDLE_VALUE) return -1;
    do {
        if ((data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) continue;
        if (visit(context, data.cFileName) != 0) break;
    } while (FindNextFileA(find, &data));
    FindClose(find);
    return 0;
}

PlatformMutex* platform_mutex_create() {
    return reinterpret_cast<PlatformMutex*>(CreateMutexA(nullptr, FALSE, nullptr));
}

void platform_mutex_wait(PlatformMutex* mutex) {
    WaitForSingleObject(reinterpret_cast<HANDLE>(mutex), INFINITE);
}

void platform_mutex_release(PlatformMutex* mutex) {
    ReleaseMutex(reinterpret_cast<HANDLE>(mutex));
}

void platform_once(PlatformOnce* once, void (*init)()) {
    volatile LONG* state = reinterpret_cast<volatile LONG*>(&once->state);
    if (InterlockedCompareExchange(state, 2, 2) == 2) return;
    if (InterlockedCompareExchange(state, 1, 0) == 0) {
        init();
        InterlockedExchange(state, 2);
        return;
    }
    while (InterlockedCompareExchange(state, 2, 2) != 2) Sleep(0);
}

bool platform_once_done(const PlatformOnce* once) {
    volatile LONG* state = reinterpret_cast<volatile LONG*>(const_cast<volatile long*>(&once->state));
    return InterlockedCompareExchange(state, 2, 2) == 2;
}

bool platform_is_space(unsigned char c) { return std::isspace(c) != 0; }

}  // namespace zeq
