/*
 * Lets a caller write a file without touching the final path until the content is complete.
 * create_temp_beside hands out an open stream and its name; the caller writes and closes it, then
 * passes that name to replace_file. If writing or renaming fails, the temporary is the caller's to
 * remove.
 */
#include "temp_file.h"

#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <random>

#if defined(_WIN32)
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace zeq::tools {

namespace {

// The generator is seeded once per process. The address of `rng` is mixed in so that the seed does
// not rest on random_device alone. 36 is the length of `digits`, 26 letters and 10 figures.
std::string random_suffix() {
    static std::mt19937_64 rng{std::random_device{}() ^
                               static_cast<uint64_t>(reinterpret_cast<uintptr_t>(&rng))};
    static const char digits[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    std::string s;
    for (int i = 0; i < 10; ++i) s += digits[rng() % 36];
    return s;
}

}  // namespace

std::FILE* create_temp_beside(const std::string& final_path, std::string* temp_path) {
    std::filesystem::path final_p(final_path);
    std::string stem = final_p.filename().string();
    std::filesystem::path dir = final_p.parent_path();
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::filesystem::path candidate = dir / ("." + stem + ".zeq-" + random_suffix());
        // Exclusive creation, so that nothing of anyone else is truncated; the
        // mode follows the umask as for any new file.
#if defined(_WIN32)
        int fd = _open(candidate.string().c_str(), _O_CREAT | _O_EXCL | _O_WRONLY | _O_BINARY,
                       _S_IREAD | _S_IWRITE);
#else
        int fd = ::open(candidate.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, 0666);
#endif
        if (fd >= 0) {
#if !defined(_WIN32)
            // Replacing a file keeps its permissions.
            struct stat old;
            // fchmod is not subject to the umask, so the old mode is taken over exactly.
            if (::stat(final_path.c_str(), &old) == 0 && S_ISREG(old.st_mode))
                ::fchmod(fd, old.st_mode & 07777);
#endif
#if defined(_WIN32)
            std::FILE* f = _fdopen(fd, "wb");
#else
            std::FILE* f = ::fdopen(fd, "wb");
#endif
            if (f == nullptr) {
                // Closing and unlinking may change errno, and the caller needs the reason fdopen
                // failed.
                int saved = errno;
#if defined(_WIN32)
                _close(fd);
                _unlink(candidate.string().c_str());
#else
                ::close(fd);
                ::unlink(candidate.c_str());
#endif
                errno = saved;
                return nullptr;
            }
            *temp_path = candidate.string();
            return f;
        }
        // Only a name already taken is worth another try; a missing directory or denied access
        // would fail each time.
        if (errno != EEXIST) return nullptr;
    }
    errno = EEXIST;
    return nullptr;
}

bool replace_file(const std::string& from, const std::string& to) {
#if defined(_WIN32)
    if (MoveFileExA(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING)) return true;
    // MoveFileExA reports through GetLastError and leaves errno alone, so a fixed value is set for
    // callers that read errno.
    errno = EACCES;
    return false;
#else
    return std::rename(from.c_str(), to.c_str()) == 0;
#endif
}

}  // namespace zeq::tools
