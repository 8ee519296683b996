// Win32 implementation of the platform layer: the real runtime calls.
#include "platform/platform.h"

#include <windows.h>
#include <sys/stat.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "platform/alloc.h"

namespace zeq {

// The pointer leads into the runtime's own environment storage, so a later change to the
// environment can invalidate it; null means the variable is not set.
const char* platform_getenv(const char* name) { return std::getenv(name); }

void platform_getenv_both(const char* first, const char* second, const char** first_value,
                          const char** second_value) {
    *first_value = std::getenv(first);
    *second_value = std::getenv(second);
}

// The argument has the form NAME=value; with nothing after the equals sign, this runtime removes
// the variable.
int platform_putenv(const char* assignment) { return _putenv(assignment) == 0 ? 0 : -1; }

bool platform_config_in_environment() { return true; }

// A data file must be a regular file; the runtime's fopen does not block on
// one, and what else can stand at a path is refused after the open.
std::FILE* platform_fopen(const char* path, const char* mode, FileOpenFailure* failure) {
    FileOpenFailure why = FileOpenFailure::kNone;
    std::FILE* file = nullptr;
    // Asked before the open, so that a refusal reports kNoMemory and leaves no file to close.
    if (!platform_system_allocation()) {
        why = FileOpenFailure::kNoMemory;
    } else if ((file = std::fopen(path, mode)) == nullptr) {
        // The runtime reports its own lack of memory through errno.
        why = errno == ENOMEM ? FileOpenFailure::kNoMemory : FileOpenFailure::kCannotOpen;
    } else {
        struct _stat st;
        // The test runs on the opened file and not on the path, so what is tested is what the
        // caller gets.
        if (_fstat(_fileno(file), &st) == 0 && (st.st_mode & _S_IFMT) != _S_IFREG) {
            std::fclose(file);
            file = nullptr;
            why = FileOpenFailure::kNotRegular;
        }
    }
    if (failure != nullptr) *failure = why;
    return file;
}

bool platform_path_exists(const char* path) {
    struct _stat st;
    return _stat(path, &st) == 0;
}

// The path is left as it came.
void platform_display_path(char*) {}

struct PlatformMutex;  // a HANDLE in disguise

// Returns 0 when the listing ran, even if visit ended it early with a nonzero result;
// kPlatformNoMemory and -1 tell the failures apart.
int platform_list_files(const char* path, int (*visit)(void* context, const char* name),
                        void* context) {
    char pattern[MAX_PATH + 3];
    const std::size_t length = std::strlen(path);
    // The 3 counts the backslash, the star and the terminating zero: with MAX_PATH at 260 the
    // buffer has 263 bytes, and a path of 260 bytes just fits.
    if (length + 3 > sizeof pattern) return -1;
    std::memcpy(pattern, path, length);
    std::memcpy(pattern + length, "\\*", 3);
    WIN32_FIND_DATAA data;
    if (!platform_system_allocation()) return kPlatformNoMemory;  // the search handle
    HANDLE find = FindFirstFileA(pattern, &data);
    if (find == INVALID_HANDLE_VALUE)
        return GetLastError() == ERROR_NOT_ENOUGH_MEMORY ? kPlatformNoMemory : -1;
    do {
        // In a do-while loop, continue goes to the condition, so FindNextFileA still moves on past
        // a directory.
        if ((data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) continue;
        if (visit(context, data.cFileName) != 0) break;
    } while (FindNextFileA(find, &data));
    FindClose(find);
    return 0;
}

std::size_t platform_library_path(char* path, std::size_t room) {
    HMODULE module = nullptr;
    // The function's own address names the module it was linked into, be it a DLL or the program.
    // The reference count stays as it was, so no FreeLibrary is owed.
    if (!GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS |
                                GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                            reinterpret_cast<LPCSTR>(&platform_library_path), &module))
        return 0;
    // The size is passed as a 32-bit DWORD, so a larger room must not reach the cast.
    if (room == 0 || room > 0xFFFFFFFFu) return 0;
    const DWORD length = GetModuleFileNameA(module, path, static_cast<DWORD>(room));
    // A name cut to the room comes back with the room's length.
    if (length == 0 || length >= room) return 0;
    return length;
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

// Waiters sleep a millisecond at a time: a first run is rare and short.
void platform_once(PlatformOnce* once, void (*init)()) {
    // The state is 0 before the first run, 1 while init runs and 2 when it is done.
    volatile LONG* state = reinterpret_cast<volatile LONG*>(&once->state);
    for (;;) {
        // Exchanging 2 for 2 changes nothing: it is an atomic read with a full barrier, so a
        // caller that sees 2 also sees what init wrote.
        if (InterlockedCompareExchange(state, 2, 2) == 2) return;
        if (InterlockedCompareExchange(state, 1, 0) == 0) {
            init();
            InterlockedExchange(state, 2);
            return;
        }
        while (InterlockedCompareExchange(state, 1, 1) == 1) Sleep(1);
    }
}

void platform_once_retry(PlatformOnce* once, bool (*init)()) {
    volatile LONG* state = reinterpret_cast<volatile LONG*>(&once->state);
    for (;;) {
        if (InterlockedCompareExchange(state, 2, 2) == 2) return;
        if (InterlockedCompareExchange(state, 1, 0) == 0) {
            // A failed init puts the state back to 0. This caller returns all the same, and one of
            // the waiters, or a later caller, claims the next try.
            InterlockedExchange(state, init() ? 2 : 0);
            return;
        }
        while (InterlockedCompareExchange(state, 1, 1) == 1) Sleep(1);
    }
}

bool platform_once_done(const PlatformOnce* once) {
    volatile LONG* state = reinterpret_cast<volatile LONG*>(const_cast<volatile long*>(&once->state));
    return InterlockedCompareExchange(state, 2, 2) == 2;
}

bool platform_is_space(unsigned char c) { return std::isspace(c) != 0; }

}  // namespace zeq
