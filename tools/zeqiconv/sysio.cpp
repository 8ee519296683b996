/*
 * Gives the command its operating-system services, most of them with one body for Windows and one
 * for POSIX. open_output chooses between writing straight through a device, FIFO or socket and
 * writing a temporary file beside the final one. Paths to be removed sit in a fixed table, which
 * both the ordinary clean-up and the signal handler walk, so that a stopped run can remove them
 * too.
 */
#include "sysio.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <system_error>

#if defined(_WIN32)
#include <fcntl.h>
#include <io.h>
#include <process.h>
#include <sys/stat.h>
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#endif

namespace zeq::cli {

std::string executable_path() {
#if defined(_WIN32)
    char buffer[MAX_PATH + 1];
    DWORD n = GetModuleFileNameA(nullptr, buffer, MAX_PATH);
    // A path that does not fit is cut and reported with the buffer's size, so a count of MAX_PATH
    // means a truncated name and gives an empty result.
    if (n == 0 || n >= MAX_PATH) return {};
    return std::string(buffer, n);
#else
    std::error_code ec;
    auto p = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) return {};
    return p.string();
#endif
}

bool is_terminal(std::FILE* stream) {
#if defined(_WIN32)
    return _isatty(_fileno(stream)) != 0;
#else
    return isatty(fileno(stream)) != 0;
#endif
}

void set_binary_mode([[maybe_unused]] std::FILE* stream) {
#if defined(_WIN32)
    _setmode(_fileno(stream), _O_BINARY);
#endif
}

bool regular_file_size(std::FILE* stream, uint64_t* size) {
#if defined(_WIN32)
    struct _stat64 st;
    if (_fstat64(_fileno(stream), &st) != 0 || (st.st_mode & _S_IFMT) != _S_IFREG) return false;
#else
    struct stat st;
    // For a pipe or terminal st_size says nothing about the data to come, so the answer is false
    // and *size stays untouched.
    if (fstat(fileno(stream), &st) != 0 || !S_ISREG(st.st_mode)) return false;
#endif
    *size = static_cast<uint64_t>(st.st_size);
    return true;
}

bool can_read_at([[maybe_unused]] std::FILE* stream) {
#if defined(_WIN32)
    return false;  // the parts are read by one thread there
#else
    uint64_t size = 0;
    return regular_file_size(stream, &size);
#endif
}

long long read_at([[maybe_unused]] std::FILE* stream, [[maybe_unused]] uint64_t offset,
                  [[maybe_unused]] uint8_t* bytes, [[maybe_unused]] std::size_t count) {
#if defined(_WIN32)
    errno = ENOSYS;
    return -1;
#else
    std::size_t done = 0;
    while (done < count) {
        // pread may give fewer bytes than asked for, so the loop goes on where it stopped: with a
        // count of 100 and a first read of 60, the next asks for 40 bytes at offset + 60.
        const ssize_t got = pread(fileno(stream), bytes + done, count - done,
                                  static_cast<off_t>(offset + done));
        if (got < 0 && errno == EINTR) continue;
        // An error after some successful reads still returns -1; the bytes already stored are not
        // counted.
        if (got < 0) return -1;
        if (got == 0) break;
        done += static_cast<std::size_t>(got);
    }
    return static_cast<long long>(done);
#endif
}

uint64_t output_size_limit([[maybe_unused]] std::FILE* stream) {
    constexpr uint64_t kNone = ~uint64_t{0};
#if defined(_WIN32)
    return kNone;
#else
    rlimit limit{};
    if (::getrlimit(RLIMIT_FSIZE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return kNone;
    int fd = fileno(stream);
    struct stat st;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return kNone;
    int flags = ::fcntl(fd, F_GETFL);
    // In append mode each write goes to the file's end whatever the position, so the size counts.
    // Otherwise it is the descriptor's position, which knows nothing of bytes still in the
    // stream's buffer.
    off_t at = (flags >= 0 && (flags & O_APPEND) != 0) ? st.st_size : ::lseek(fd, 0, SEEK_CUR);
    if (at < 0) return kNone;
    uint64_t most = static_cast<uint64_t>(limit.rlim_cur);
    // With a limit of 1000 and 300 bytes behind the position, 700 remain. At or past the limit the
    // answer is 0, as the unsigned difference would wrap.
    return most > static_cast<uint64_t>(at) ? most - static_cast<uint64_t>(at) : 0;
#endif
}

namespace {

// Opens a device, FIFO or socket for writing. A FIFO's open waits for its
// reader, as a shell's redirection does.
std::FILE* open_through(const std::filesystem::path& path,
                        [[maybe_unused]] std::filesystem::file_type type) {
#if defined(_WIN32)
    return std::fopen(path.string().c_str(), "wb");
#else
    int fd = -1;
    if (type == std::filesystem::file_type::socket) {
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        const std::string& name = path.native();
        // The name needs room for its terminating NUL too, so one exactly as long as sun_path is
        // refused.
        if (name.size() >= sizeof address.sun_path) {
            errno = ENAMETOOLONG;
            return nullptr;
        }
        std::memcpy(address.sun_path, name.c_str(), name.size() + 1);
        fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
            // close may change errno, and the caller is to see why connect failed.
            int saved = errno;
            ::close(fd);
            errno = saved;
            return nullptr;
        }
    } else {
        // Without O_CREAT, a device or FIFO that vanished since the status call gives an error,
        // not a new regular file. O_NOCTTY keeps a terminal from becoming the process's
        // controlling one.
        fd = ::open(path.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
    }
    if (fd < 0) return nullptr;
    // On success the stream owns the descriptor, and fclose closes both; on failure it is still
    // ours to close.
    std::FILE* f = ::fdopen(fd, "wb");
    if (f == nullptr) {
        int saved = errno;
        ::close(fd);
        errno = saved;
    }
    return f;
#endif
}

}  // namespace

bool open_output(const std::string& path, OutputFile* out) {
    namespace fs = std::filesystem;
    std::error_code ec;
    fs::file_status st = fs::status(path, ec);  // through symbolic links
    // A missing file also sets ec, but it is a valid output that is yet to be created, so only
    // other errors end here.
    if (ec && st.type() != fs::file_type::not_found) {
        errno = ec.value();
        return false;
    }
    switch (st.type()) {
    case fs::file_type::directory:
        errno = EISDIR;
        return false;
    case fs::file_type::character:
    case fs::file_type::block:
    case fs::file_type::fifo:
    case fs::file_type::socket:
        // Opened by its own name, so that the system follows links such as
        // /dev/stdout that name no file.
        out->through = true;
        out->final_path = path;
        out->stream = open_through(path, st.type());
        return out->stream != nullptr;
    default:
        break;
    }
    // A regular file or none yet: the file that a chain of symbolic links
    // ends at (also a missing one) is the one written beside and replaced.
    fs::path target(path);
    // Each pass follows one link. Forty are followed; if the result is still a link, the call
    // fails with ELOOP, which also ends a cycle.
    for (int hops = 0;; ++hops) {
        if (fs::symlink_status(target, ec).type() != fs::file_type::symlink) break;
        if (hops == 40) {
            errno = ELOOP;
            return false;
        }
        fs::path next = fs::read_symlink(target, ec);
        if (ec) {
            errno = ec.value();
            return false;
        }
        // A relative link counts from the directory that holds the link: /a/out pointing to ../b/x
        // becomes /a/../b/x.
        target = next.is_absolute() ? next : target.parent_path() / next;
    }
    out->through = false;
    out->final_path = target.string();
    out->stream = create_temp_beside(out->final_path, &out->temp_path);
    return out->stream != nullptr;
}

void ignore_file_size_signal() {
#if defined(SIGXFSZ)
    std::signal(SIGXFSZ, SIG_IGN);
#endif
}

namespace {

// Fixed storage: the signal handler may only touch plain memory.
constexpr int kMaxRegistered = 4;
constexpr std::size_t kMaxRegisteredPath = 4096;
struct RegisteredPath {
    // The flag the handler tests; the other two fields mean something only while it is set.
    volatile std::sig_atomic_t used;
    bool is_directory;
    char path[kMaxRegisteredPath];
};
RegisteredPath registered[kMaxRegistered];
bool handlers_installed = false;

void remove_one(const RegisteredPath& r) {
#if defined(_WIN32)
    if (r.is_directory)
        RemoveDirectoryA(r.path);
    else
        DeleteFileA(r.path);
#else
    if (r.is_directory)
        ::rmdir(r.path);
    else
        ::unlink(r.path);
#endif
}

void remove_all_registered() {
    // Files go first because a directory can be removed only when it is empty.
    for (const auto& r : registered)
        if (r.used && !r.is_directory) remove_one(r);
    for (const auto& r : registered)
        if (r.used && r.is_directory) remove_one(r);
}

extern "C" void on_stop_signal(int sig) {
    remove_all_registered();
    // With the default action restored, raising the signal again ends the process by that signal,
    // so its parent sees a stop and not an ordinary exit.
    std::signal(sig, SIG_DFL);
    std::raise(sig);
}

}  // namespace

void register_path_for_removal(const std::string& path, bool is_directory) {
    // A path too long for its slot is left out without notice, as is one that finds every slot
    // taken.
    if (path.size() >= kMaxRegisteredPath) return;
    for (auto& r : registered) {
        if (r.used) continue;
        std::memcpy(r.path, path.c_str(), path.size() + 1);
        r.is_directory = is_directory;
        // Set last, so that a signal during the copy finds the slot still marked unused.
        r.used = 1;
        break;
    }
    if (!handlers_installed) {
        handlers_installed = true;
        std::signal(SIGINT, on_stop_signal);
        std::signal(SIGTERM, on_stop_signal);
    }
}

void unregister_path_for_removal(const std::string& path) {
    // Only the slot is freed; the file itself stays, as it must once it has become the real
    // output.
    for (auto& r : registered)
        if (r.used && path == r.path) r.used = 0;
}

void remove_registered_paths() {
    remove_all_registered();
    for (auto& r : registered) r.used = 0;
}

}  // namespace zeq::cli
