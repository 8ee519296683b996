// The library's only window on the operating system. Everything below wraps
// one Windows runtime interface; platform_win32.cpp makes the real calls,
// platform_posix.cpp the POSIX equivalents. On POSIX every backslash of a path
// becomes a slash when a file is opened or probed; the strings that callers
// build and keep are never changed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

namespace zeq {

// Environment (getenv, _putenv). platform_getenv returns null when unset.
const char* platform_getenv(const char* name);
// Two variables at once, each as platform_getenv gives it (null when unset),
// in one pass over the environment where the platform allows.
void platform_getenv_both(const char* first, const char* second, const char** first_value,
                          const char** second_value);
// `assignment` is "NAME=VALUE"; it is copied. As with _putenv, an empty value
// removes the variable. Returns 0 on success, -1 when the environment refuses
// (or, on POSIX, no memory can be had for a very long name).
int platform_putenv(const char* assignment);

// Where QorICONV_Config keeps the directories it is given: true on Windows,
// whose environment takes them into LOCPATH (_putenv); false on POSIX, where
// LOCPATH is also the C library's locale path and setenv races with other
// threads' getenv, so the library keeps them itself.
bool platform_config_in_environment();

// Files (fopen and friends). `mode` as for fopen ("r", "rb"). On POSIX a path
// too long for the layer's stack buffer is converted in a platform_alloc
// block; without one the file does not open (kNoMemory) and the path does
// not exist (false). Table paths (at most 260 characters) always fit the
// stack.
//
// Only for the library's data files, which are read and never written: the
// open never blocks (a FIFO without writer or a device does not stall the
// caller) and only a regular file is accepted; anything else fails with
// kNotRegular. Lack of memory, the C library's for its FILE included, fails
// with kNoMemory; the allocation hook counts the open as one allocation
// point. *failure (when given) says why the result is null (kNone with a
// file).
enum class FileOpenFailure : uint8_t {
    kNone,
    kCannotOpen,  // missing, not permitted, or any other refusal of the system
    kNotRegular,  // a directory, FIFO, device or the like stands at the path
    kNoMemory,
};
std::FILE* platform_fopen(const char* path, const char* mode, FileOpenFailure* failure = nullptr);
// _stat used as an existence test: true when the path exists (file or directory).
bool platform_path_exists(const char* path);
// Rewrites a path as the library keeps it (backslashes between its parts)
// into the system's own form, in place, for what the library shows callers:
// on POSIX each backslash becomes a slash, as at every open; on Windows the
// path stays as it is.
void platform_display_path(char* path);

// Calls `visit` with the name of every regular file (links followed) in the
// directory `path`, in no particular order; a non-zero return stops the walk.
// Returns 0, -1 when the directory cannot be read, or kPlatformNoMemory when
// there was no memory to read it (nothing visited).
constexpr int kPlatformNoMemory = 6;
int platform_list_files(const char* path, int (*visit)(void* context, const char* name),
                        void* context);

// The path of the file that the library's code was loaded from (the shared
// library, or the program it is linked into), as the system gives it, into
// `path` (`room` bytes): its length, or 0 when the system cannot tell or it
// does not fit. The tables installed with the library are found from it.
std::size_t platform_library_path(char* path, std::size_t room);

// The process-wide mutex (CreateMutexA unnamed and not owned,
// WaitForSingleObject without time-out, ReleaseMutex). Never closed.
struct PlatformMutex;
PlatformMutex* platform_mutex_create();
void platform_mutex_wait(PlatformMutex* mutex);
void platform_mutex_release(PlatformMutex* mutex);

// Runs `init` exactly once per process, also when first calls meet on
// several threads; later callers wait until it has run, asleep (never
// spinning: the first run may wait on the file system).
struct PlatformOnce {
    volatile long state;  // 0 not run, 1 running, 2 done
};
#define ZEQ_PLATFORM_ONCE_INIT {0}
void platform_once(PlatformOnce* once, void (*init)());
// True once `init` has run to its end: a caller on the fast path can skip
// what it only needs around a first run.
bool platform_once_done(const PlatformOnce* once);
// Like platform_once for an `init` that can fail for a passing reason (lack
// of memory): when it returns false the flag goes back to "not run", the
// waiters wake, and the next call runs it again. A run that returns true
// holds for the rest of the process.
void platform_once_retry(PlatformOnce* once, bool (*init)());

// White space of the current locale's classification, tested on an
// unsigned byte (isspace on the byte as unsigned char).
bool platform_is_space(unsigned char c);

}  // namespace zeq
